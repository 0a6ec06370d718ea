// Startup: playwire's entry. Opens the log, reads the configuration and the
// launcher's command line, starts the control channel, the media stream,
// the watchdog and the statistics, builds the player and runs the SDL event
// loop on the main thread until the running flag is cleared; then shuts
// everything down in order. Also the creation of the one window, which the
// player asks for once the first video stream is parsed.
#ifndef PLAYWIRE_STARTUP_H
#define PLAYWIRE_STARTUP_H

#include <stdint.h>

#include <string>

enum {
	PLAYWIRE_ARGUMENTS = 9,
	PLAYWIRE_EXIT_OK = 0,
	PLAYWIRE_EXIT_FAILURE = -1,
	PLAYWIRE_EXIT_CONTROL_CONNECT = -4,
	PASSWORD_MAX_LENGTH = 511,
	USER_NAME_MAX_LENGTH = 255,
	// How long the shutdown waits for file workers (dialogs, downloads).
	FILE_WORKER_STOP_MS = 1000,
};

// The process's exit code: 0, -1 or -4.
extern "C" int SDL_main(int argc, char *argv[]);

// The sanitizer build's runtime options (main.cpp). glibc gives a library
// loaded at run time thread-local storage from the heap; the sanitizer
// runtime cannot size such a block, and one that starts 16 bytes into a
// page it takes for an older glibc's, reading its own chunk header as the
// block's place and size. The leak check at exit then scans that range and
// fails the program. Such blocks are not recorded at all.
#define PLAYWIRE_SANITIZER_OPTIONS "intercept_tls_get_addr=0"

// The short usage text printed for --help and for too few arguments.
const char *playwireUsage(void);

// SIGINT and SIGTERM only note the signal; the start-up's waits and the main
// loop look at it and end the program through its normal shutdown.
void installStopSignals(void);
// The signal received since installStopSignals, or 0.
int stopSignalReceived(void);

// The ports argument: server port = N modulo 100000, controller port =
// N / 100000, a controller port of 0 becoming server port + 10000.
void splitPortsArgument(int ports, int *serverPort, int *controllerPort);
// (value x 8) x 0.7 truncated toward zero: the encode bitrate for a
// bandwidth figure (and for the quality presets).
int bitrateFromBandwidth(long value);

// The desktop's scale: the first display's horizontal DPI over 96; 1.0
// when SDL cannot tell (status not 0, or a DPI that is not a positive
// figure).
const double DISPLAY_BASE_DPI = 96.0;
double displayScaleFromDpi(int status, float horizontalDpi);
// Asks SDL (opening its video subsystem for the question when needed).
double displayScale(void);

// Applies arguments 3 to 9 of argv (argc of at least 10) to the stream
// configuration, the client context and the bitrate preset table; reads
// the three quality keys. Token and user name both given as "-" are read
// from standard input (readLaunchSecrets). 0, -1 for a password or user
// name too long, -2 when standard input ends before both lines.
int applyLaunchArguments(int argc, char *argv[]);

// The launch token (argument 7) and the user name (argument 8) given as
// this are read from standard input.
constexpr char LAUNCH_SECRET_FROM_INPUT[] = "-";
// The token on the first line of fd, the user name on the second (UTF-8; a
// "\r" before the line end is dropped; a stop signal ends the wait). 0,
// -1 when a line is longer than its argument may be, -2 when the input
// ends before both lines; each failure logged as for the arguments.
int readLaunchSecrets(int fd, std::string *token, std::string *user);

// False when SDL's video driver shows nothing (its offscreen or dummy
// driver, taken because no display answered) unless that driver was asked
// for by name.
bool videoDriverShows(void);

#endif
