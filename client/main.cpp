// playwire, the streaming client.
#include <stdio.h>

#include <SDL.h>

#include "CXLog.h"
#include "ShellPlayer.h"
#include "Startup.h"
#include "Watchdog.h"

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
