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
#include "PlatformThreads.h"
#include "utility.h"

namespace {

Watchdog s_watchdog;

int64_t NowUs(void)
{
	struct timeval tv;
	get_time_of_day(&tv);
	return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

}  // namespace

void Watchdog::frameArrived()
{
	struct timeval tv;
	get_time_of_day(&tv);
	std::lock_guard<std::mutex> guard(_lock);
	_lastFrame = tv;
}

int Watchdog::exitCode(int code)
{
	std::lock_guard<std::mutex> guard(_lock);
	_processEnding = true;
	return _fired ? WATCHDOG_EXIT_CODE : code;
}

WatchdogVerdict Watchdog::check(int64_t nowUs)
{
	std::lock_guard<std::mutex> guard(_lock);
	if (_processEnding && !_fired) return WATCHDOG_FLOWING;
	if (_lastFrame.tv_sec == 0 && _lastFrame.tv_usec == 0) {
		CXLogInfo("watchdog: initialized, but no frames received ...");
		return WATCHDOG_NO_FRAMES;
	}
	const int64_t last = (int64_t)_lastFrame.tv_sec * 1000000 + _lastFrame.tv_usec;
	const int64_t elapsed = nowUs - last;
	if (elapsed > WATCHDOG_TERMINATE_AFTER_US) {
		// Marked before the flag is cleared: the normal shutdown that the flag
		// starts may reach the exit first, and must then end with -1 too.
		_fired = true;
		g_clientContext.running.store(0);
		CXLogInfo("watchdog: terminated.");
		return WATCHDOG_TERMINATE;
	}
	if (elapsed > WATCHDOG_WARN_AFTER_US) {
		snprintf(_stallText, sizeof(_stallText),
			"Audio/video stall detected, waiting for %d second(s) to terminate ...",
			(int)((WATCHDOG_TERMINATE_AFTER_US - elapsed) / 1000000));
		SDL_Event event;
		memset(&event, 0, sizeof(event));
		event.type = SDL_USEREVENT;
		event.user.code = SDL_USEREVENT_STALL_TEXT;
		event.user.data1 = _stallText;
		SDL_PushEvent(&event);
		CXLogInfo("watchdog: %s", _stallText);
		return WATCHDOG_STALLED;
	}
	return WATCHDOG_FLOWING;
}

void Watchdog::run()
{
	CXLogInfo("watchdog: launched, waiting for audio/video frames ...");
	while (_thread.waitFor(WATCHDOG_PERIOD_MS)) {
		if (check(NowUs()) == WATCHDOG_TERMINATE) {
			// No orderly shutdown: the stream has been gone too long. The log
			// writer empties its queue every 50 ms; give it that long. The
			// main thread may get to its exit first: it ends with -1 as well.
			// A stop asked meanwhile waits for this exit, which is the end.
			std::this_thread::sleep_for(std::chrono::milliseconds(200));
			_exit(exitCode(WATCHDOG_EXIT_CODE));
		}
	}
}

void Watchdog::start()
{
	_thread.start([this] {
		setThreadName("watchdog");
		run();
	});
}

void Watchdog::stop()
{
	_thread.stop();
}

Watchdog &programWatchdog(void)
{
	return s_watchdog;
}

void watchdogFrameArrived(void)
{
	s_watchdog.frameArrived();
}

int watchdogExitCode(int code)
{
	return s_watchdog.exitCode(code);
}

void WatchdogThread(void)
{
	s_watchdog.run();
}

void startWatchdogThread(void)
{
	s_watchdog.start();
}

void stopWatchdogThread(void)
{
	s_watchdog.stop();
}
