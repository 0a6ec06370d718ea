/*
 * Two start-up checks: a scan of the arguments for a help flag, and a look at the environment for
 * any display or Qt platform setting.
 */
#include "programstart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace platform {

bool askedForHelp(int argc, char* argv[])
{
    // Index 0 is the program's own name, so the scan starts at 1.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    }
    return false;
}

bool haveDisplay(const char* program)
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    std::fprintf(stderr, "%s: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n", program);
    return false;
}

}  // namespace platform
