/*
 * Each public call takes the lock and then runs the Locked helpers, which expect it held. Write
 * first closes a period that is over, so a line that comes after PERIOD_MS opens a fresh period
 * and the old count goes out before it.
 */
#include "RepeatedWarning.h"

#include <stdarg.h>
#include <stdio.h>

#include <chrono>

int64_t RepeatedWarning::NowMs()
{
	using namespace std::chrono;
	return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void RepeatedWarning::Write(int64_t nowMs, const char *format, ...)
{
	std::lock_guard<std::mutex> lock(_lock);
	TickLocked(nowMs);
	// While a period is open the line is only counted, not formatted; _last keeps the latest time
	// seen.
	if (_open.load()) {
		_held++;
		if (nowMs > _last) _last = nowMs;
		return;
	}
	char line[512];
	va_list args;
	va_start(args, format);
	vsnprintf(line, sizeof(line), format, args);
	va_end(args);
	Emit("%s", line);
	_text = line;
	while (!_text.empty() && _text.back() == '\n') _text.pop_back();
	_open.store(true);
	_start = _last = nowMs;
	_held = 0;
}

void RepeatedWarning::Tick(int64_t nowMs)
{
	std::lock_guard<std::mutex> lock(_lock);
	TickLocked(nowMs);
}

void RepeatedWarning::Flush()
{
	std::lock_guard<std::mutex> lock(_lock);
	FlushLocked();
}

void RepeatedWarning::TickLocked(int64_t nowMs)
{
	// A clock that went back a period ends the period too. A little back is
	// another thread that read the clock just before this one.
	int64_t age = nowMs - _start;
	// Example: a Write at 5000 opens the period and Writes at 5200 and 5900 leave _held 2; a Tick
	// at 6000 gives age 1000 and writes "text: 2 more like it in 900 ms".
	if (_open.load() && (age >= PERIOD_MS || age <= -PERIOD_MS)) FlushLocked();
}

void RepeatedWarning::FlushLocked()
{
	// A period with nothing counted closes without a line.
	if (_open.load() && _held > 0) {
		Emit("%s: %llu more like it in %lld ms\n", _text.c_str(), (unsigned long long)_held,
			(long long)(_last - _start));
	}
	_open.store(false);
	_held = 0;
}

void RepeatedWarning::Emit(const char *format, ...)
{
	char line[640];
	va_list args;
	va_start(args, format);
	vsnprintf(line, sizeof(line), format, args);
	va_end(args);
	if (_hook == nullptr) {
		CXLogAt(_level, "%s", line);
	} else if (CXLogHook hook = *_hook) {
		hook("%s", line);
	}
}
