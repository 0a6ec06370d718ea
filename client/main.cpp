// playwire, the streaming client.
#include <stdio.h>

#include <SDL.h>

#include "CXLog.h"
#include "ShellPlayer.h"
#include "Startup.h"
#include "Watchdog.h"

#ifdef __SANITIZE_ADDRESS__
#include <dlfcn.h>

// The sanitizer build keeps every library loaded until the process ends.
// SDL's quit unloads the GL driver, and what the driver still held in its own
// variables would be reported as leaked at exit, ending the program with an
// abort: a library's state is its own to keep.
extern "C" int dlclose(void *handle) noexcept
{
	(void)handle;
	return 0;
}

// The sanitizer runtime's options for playwire (Startup.h says why); it reads
// ASAN_OPTIONS after them, so a run can still set them otherwise.
extern "C" const char *__asan_default_options()
{
	return PLAYWIRE_SANITIZER_OPTIONS;
}
#endif

int main(int argc, char *argv[])
{
	SDL_SetMainReady();
	shellUseMediaPlayer();
	int code = SDL_main(argc, argv);
	// Every way out of SDL_main has joined the threads it started; the
	// logger goes last (a start that failed early has not shut it down yet).
	CXLog::Instance().Shutdown();
	fflush(stdout);
	fflush(stderr);
	return watchdogExitCode(code);
}
