/*
 * Stands in for rename, renameat and renameat2 across the whole test program. Each call first
 * hands its from and to paths to the hook given to set, then passes on to the definition that
 * follows this program's, the C library's. The hook is guarded by a mutex, so set and renames on
 * other threads may overlap.
 */
#include "installer/rename_hook.h"

#include <cstdio>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>

namespace renamehook {

namespace {

std::mutex g_lock;
Hook g_hook;

void call(const char* from, const char* to)
{
    Hook hook;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // The hook is copied under the lock and called after the lock is released. Otherwise a
        // hook that itself renames, or calls set, would block forever on g_lock.
        hook = g_hook;
    }
    if (hook)
        hook(from, to);
}

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

void set(Hook hook)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_hook = std::move(hook);
}

}  // namespace renamehook

// The program's own definitions come before the C library's for every
// caller, Qt's saves included.
extern "C" int rename(const char* from, const char* to) __THROW
{
    renamehook::call(from, to);
    // Looked up once, on the first call. RTLD_NEXT skips this definition and finds the next one,
    // the library's.
    static const auto real = renamehook::next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) __THROW
{
    renamehook::call(from, to);
    static const auto real = renamehook::next<int (*)(int, const char*, int, const char*)>("renameat");
    return real(fromFolder, from, toFolder, to);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) __THROW
{
    renamehook::call(from, to);
    static const auto real = renamehook::next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return real(fromFolder, from, toFolder, to, flags);
}
