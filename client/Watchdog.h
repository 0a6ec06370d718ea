// The watchdog: warns once a second when audio and video stop arriving and
// ends the program with -1 when they do not come back within 3.6 seconds.
#ifndef PLAYWIRE_WATCHDOG_H
#define PLAYWIRE_WATCHDOG_H

#include <stdint.h>

enum {
	WATCHDOG_PERIOD_MS = 1000,
	WATCHDOG_WARN_AFTER_US = 600000,
	WATCHDOG_TERMINATE_AFTER_US = 3600000,
	WATCHDOG_TEXT_SIZE = 128,
	WATCHDOG_EXIT_CODE = -1,
};

// Stamps the last-frame time: called whenever audio or video data arrives.
void watchdogFrameArrived(void);

// What one check decided.
enum WatchdogVerdict {
	WATCHDOG_NO_FRAMES = 0,
	WATCHDOG_FLOWING = 1,
	WATCHDOG_STALLED = 2,  // stall text posted
	WATCHDOG_TERMINATE = 3,
};

// One check at `nowUs` (microseconds since 1970). A stall posts user event
// 8 with the stall text; termination clears the running flag, logs and
// marks the watchdog fired, and leaves the exit to the caller.
WatchdogVerdict watchdogCheck(int64_t nowUs);
// The stall text of the last warning.
const char *watchdogStallText(void);
// Forgets the last-frame time (tests).
void watchdogReset(void);

// The code the process ends with, called once on the way out: -1 when the
// watchdog has fired, else code. From this call on the watchdog no longer
// fires, so a termination and a normal exit cannot cross.
int watchdogExitCode(int code);

// The thread body: checks once a period until the thread is stopped, and
// ends the process with -1 on termination.
void WatchdogThread(void);
// Starts the watchdog thread (once: a running one is kept). The stop wakes
// it at once and joins it; on the way out the program stops it last, so it
// still ends a shutdown that hangs with the stream gone.
void startWatchdogThread(void);
void stopWatchdogThread(void);

#endif
