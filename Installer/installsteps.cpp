/*
 * Holds one process-wide watcher in an atomic; reached() calls it when one is set, and otherwise
 * does nothing.
 */
#include "installsteps.h"

#include <atomic>

namespace InstallSteps {

namespace {
std::atomic<Watcher> g_watcher{nullptr};
}  // namespace

void setWatcher(Watcher watcher)
{
    g_watcher = watcher;
}

void reached(const char* step)
{
    if (const Watcher w = g_watcher)
        w(step);
}

}  // namespace InstallSteps
