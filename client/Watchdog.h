// The watchdog: warns once a second when audio and video stop arriving and
// ends the program with -1 when they do not come back within 3.6 seconds.
#ifndef PLAYWIRE_WATCHDOG_H
#define PLAYWIRE_WATCHDOG_H

#include <stdint.h>
#include <sys/time.h>

#include <mutex>

#include "OwnedThreads.h"

enum {
	WATCHDOG_PERIOD_MS = 1000,
	WATCHDOG_WARN_AFTER_US = 600000,
	WATCHDOG_TERMINATE_AFTER_US = 3600000,
	WATCHDOG_TEXT_SIZE = 128,
	WATCHDOG_EXIT_CODE = -1,
};

// What one check decided.
enum WatchdogVerdict {
	WATCHDOG_NO_FRAMES = 0,
	WATCHDOG_FLOWING = 1,
	WATCHDOG_STALLED = 2,  // stall text posted
	WATCHDOG_TERMINATE = 3,
};

// The program has one (below); tests build their own.
class Watchdog {
public:
	Watchdog() = default;
	Watchdog(const Watchdog &) = delete;
	Watchdog &operator=(const Watchdog &) = delete;

	// Stamps the last-frame time: called whenever audio or video data arrives.
	void frameArrived();
	// One check at `nowUs` (microseconds since 1970). A stall posts user
	// event 8 with the stall text; termination clears the running flag, logs
	// and marks the watchdog fired, and leaves the exit to the caller.
	WatchdogVerdict check(int64_t nowUs);
	// The stall text of the last warning.
	const char *stallText() const { return _stallText; }
	// The code the process ends with, called once on the way out: -1 when
	// the watchdog has fired, else code. From this call on the watchdog no
	// longer fires, so a termination and a normal exit cannot cross.
	int exitCode(int code);

	// The thread body: checks once a period until the thread is stopped, and
	// ends the process with -1 on termination.
	void run();
	// Starts the thread (once: a running one is kept). The stop wakes it at
	// once and joins it; on the way out the program stops it last, so it
	// still ends a shutdown that hangs with the stream gone.
	void start();
	void stop();

private:
	std::mutex _lock;
	// Seconds and microseconds since 1970 of the last audio or video data;
	// zero until the first arrives.
	struct timeval _lastFrame = {0, 0};
	// Set when the watchdog decides to end the program; once the process is
	// on its way out the watchdog no longer fires.
	bool _fired = false;
	bool _processEnding = false;
	// Handed to the main loop as data1 of user event 8, so it stays put.
	char _stallText[WATCHDOG_TEXT_SIZE] = {0};
	// Last, so that it is destroyed (and its thread joined) before what the
	// thread uses.
	LoopThread _thread;
};

// The program's watchdog, alive for the whole process, and the calls the
// program makes on it.
Watchdog &programWatchdog(void);
void watchdogFrameArrived(void);
int watchdogExitCode(int code);
void WatchdogThread(void);
void startWatchdogThread(void);
void stopWatchdogThread(void);

#endif
