// RepeatedWarning: a log line that every datagram, frame or signal of a
// flood would repeat. The first of a period is written as it is, the others
// are only counted and one line carries their count when the period is
// over. Any thread may use an instance; whoever can, calls Tick now and then
// so that a count goes out when its period ends, not only with the next
// line or the Flush.
#ifndef PLAYWIRE_REPEATEDWARNING_H
#define PLAYWIRE_REPEATEDWARNING_H

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>

#include "CXLog.h"

class RepeatedWarning {
public:
	enum {
		PERIOD_MS = 1000
	};

	// level: the CXLog level of the line and of its counts.
	explicit RepeatedWarning(int level = CXLOG_WARN) : _level(level) {}
	// Lines that go through a log hook instead, read at each line (the
	// engine's: dropped while it is null).
	explicit RepeatedWarning(const CXLogHook *hook) : _level(CXLOG_INFO), _hook(hook) {}

	RepeatedWarning(const RepeatedWarning &) = delete;
	RepeatedWarning &operator=(const RepeatedWarning &) = delete;

	// Steady milliseconds, for callers without a clock of their own.
	static int64_t NowMs();

	// Writes the line, or counts it while a period is open.
	void Write(int64_t nowMs, const char *format, ...) CXLOG_PRINTF(3, 4);
	// Closes a period that is over: the count goes out when there is one.
	void Tick(int64_t nowMs);
	// Writes what is counted now.
	void Flush();
	// A period is open: Tick has something to look at.
	bool Open() const { return _open.load(); }

private:
	void TickLocked(int64_t nowMs);
	void FlushLocked();
	void Emit(const char *format, ...) CXLOG_PRINTF(2, 3);

	std::mutex _lock;
	int _level;
	const CXLogHook *_hook = nullptr;
	std::atomic<bool> _open{false};
	int64_t _start = 0;
	int64_t _last = 0;  // the latest line counted
	uint64_t _held = 0;
	std::string _text;  // the period's first line
};

#endif
