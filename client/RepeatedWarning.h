// RepeatedWarning: a log line that every datagram or signal of a flood
// would repeat. The first of a period is written as it is, the others are
// only counted and one line carries their count when the period is over.
// One thread uses an instance.
#ifndef PLAYWIRE_REPEATEDWARNING_H
#define PLAYWIRE_REPEATEDWARNING_H

#include <stdint.h>

#include <string>

#include "CXLog.h"

class RepeatedWarning {
public:
	enum {
		PERIOD_MS = 1000
	};

	// level: the CXLog level of the line and of its counts.
	explicit RepeatedWarning(int level = CXLOG_WARN) : _level(level) {}

	// Writes the line, or counts it while a period is open.
	void Write(int64_t nowMs, const char *format, ...) CXLOG_PRINTF(3, 4);
	// Closes a period that is over: the count goes out when there is one.
	void Tick(int64_t nowMs);
	// Writes what is counted now.
	void Flush();
	// A period is open: Tick has something to look at.
	bool Open() const { return _open; }

private:
	int _level;
	bool _open = false;
	int64_t _start = 0;
	int64_t _last = 0;  // the latest line counted
	uint64_t _held = 0;
	std::string _text;  // the period's first line
};

#endif
