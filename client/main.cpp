// playwire, the streaming client.
#include <stdio.h>
#include <unistd.h>

#include <SDL.h>

#include "ShellServices.h"
#include "Startup.h"
#include "Watchdog.h"

int main(int argc, char *argv[])
{
	SDL_SetMainReady();
	shellBindServices();
	int code = SDL_main(argc, argv);
	fflush(stdout);
	fflush(stderr);
	// The detached threads (statistics, watchdog, voice SDK pump) run until
	// the process ends: leave without destroying the objects they use.
	_exit(watchdogExitCode(code));
}
