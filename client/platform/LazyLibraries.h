// The libraries playwire opens on first use: FFmpeg (libavformat and the
// libraries it depends on, which hold every codec and utility call) and
// libcurl.
#ifndef CLIENT_PLATFORM_LAZYLIBRARIES_H
#define CLIENT_PLATFORM_LAZYLIBRARIES_H

#include "linux/lazylink.h"

extern "C" __attribute__((visibility("hidden"))) platform::LazyLibrary playwire_ffmpeg;
extern "C" __attribute__((visibility("hidden"))) platform::LazyLibrary playwire_curl;

// Opens FFmpeg, for a thread of its own. A thread started while it loads
// waits for the loader: run it after the threads that are wanted at once,
// beside work that starts no thread.
void openMediaLibraries();

#endif  // CLIENT_PLATFORM_LAZYLIBRARIES_H
