#include "Watchdog.h"

#include <SDL2/SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "CXLog.h"
#include "ClientContext.h"
#include "OwnedThreads.h"
#include "utility.h"

namespace {

std::mutex s_watchdogLock;
// Seconds and microseconds since 1970 of the last audio or video data;
// zero until the first arrives.
struct timeval s_lastFrame = {0, 0};
// Set when the watchdog decides to end the program; once the process is on
// its way out the watchdog no longer fires.
bool s_fired = false;
bool s_processEnding = false;
// Handed to the main loop as data1 of user event 8, so it stays put.
char s_stallText[WATCHDOG_TEXT_SIZE];
// Defined after what its thread uses, so that it is destroyed (and its
// thread joined) before those are.
LoopThread s_watchdogThread;

int64_t NowUs(void)
{
	struct timeval tv;
	get_time_of_day(&tv);
	return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

}  // namespace

void watchdogFrameArrived(void)
{
	struct timeval tv;
	get_time_of_day(&tv);
	std::lock_guard<std::mutex> guard(s_watchdogLock);
	s_lastFrame = tv;
}

void watchdogReset(void)
{
	std::lock_guard<std::mutex> guard(s_watchdogLock);
	s_lastFrame.tv_sec = 0;
	s_lastFrame.tv_usec = 0;
	s_stallText[0] = 0;
	s_fired = false;
	s_processEnding = false;
}

int watchdogExitCode(int code)
{
	std::lock_guard<std::mutex> guard(s_watchdogLock);
	s_processEnding = true;
	return s_fired ? WATCHDOG_EXIT_CODE : code;
}

const char *watchdogStallText(void)
{
	return s_stallText;
}

WatchdogVerdict watchdogCheck(int64_t nowUs)
{
	std::lock_guard<std::mutex> guard(s_watchdogLock);
	if (s_processEnding && !s_fired) return WATCHDOG_FLOWING;
	if (s_lastFrame.tv_sec == 0 && s_lastFrame.tv_usec == 0) {
		CXLogInfo("watchdog: initialized, but no frames received ...");
		return WATCHDOG_NO_FRAMES;
	}
	const int64_t last = (int64_t)s_lastFrame.tv_sec * 1000000 + s_lastFrame.tv_usec;
	const int64_t elapsed = nowUs - last;
	if (elapsed > WATCHDOG_TERMINATE_AFTER_US) {
		// Marked before the flag is cleared: the normal shutdown that the flag
		// starts may reach the exit first, and must then end with -1 too.
		s_fired = true;
		g_clientContext.running.store(0);
		CXLogInfo("watchdog: terminated.");
		return WATCHDOG_TERMINATE;
	}
	if (elapsed > WATCHDOG_WARN_AFTER_US) {
		snprintf(s_stallText, sizeof(s_stallText),
			"Audio/video stall detected, waiting for %d second(s) to terminate ...",
			(int)((WATCHDOG_TERMINATE_AFTER_US - elapsed) / 1000000));
		SDL_Event event;
		memset(&event, 0, sizeof(event));
		event.type = SDL_USEREVENT;
		event.user.code = SDL_USEREVENT_STALL_TEXT;
		event.user.data1 = s_stallText;
		SDL_PushEvent(&event);
		CXLogInfo("watchdog: %s", s_stallText);
		return WATCHDOG_STALLED;
	}
	return WATCHDOG_FLOWING;
}

void WatchdogThread(void)
{
	CXLogInfo("watchdog: launched, waiting for audio/video frames ...");
	while (s_watchdogThread.waitFor(WATCHDOG_PERIOD_MS)) {
		if (watchdogCheck(NowUs()) == WATCHDOG_TERMINATE) {
			// No orderly shutdown: the stream has been gone too long. The log
			// writer empties its queue every 50 ms; give it that long. The
			// main thread may get to its exit first: it ends with -1 as well.
			// A stop asked meanwhile waits for this exit, which is the end.
			std::this_thread::sleep_for(std::chrono::milliseconds(200));
			_exit(watchdogExitCode(WATCHDOG_EXIT_CODE));
		}
	}
}

void startWatchdogThread(void)
{
	s_watchdogThread.start(WatchdogThread);
}

void stopWatchdogThread(void)
{
	s_watchdogThread.stop();
}
