#include "RepeatedWarning.h"

#include <stdarg.h>
#include <stdio.h>

void RepeatedWarning::Write(int64_t nowMs, const char *format, ...)
{
	Tick(nowMs);
	if (_open) {
		_held++;
		_last = nowMs;
		return;
	}
	char line[512];
	va_list args;
	va_start(args, format);
	vsnprintf(line, sizeof(line), format, args);
	va_end(args);
	CXLogAt(_level, "%s", line);
	_text = line;
	while (!_text.empty() && _text.back() == '\n') _text.pop_back();
	_open = true;
	_start = _last = nowMs;
	_held = 0;
}

void RepeatedWarning::Tick(int64_t nowMs)
{
	// a clock that went back ends the period too
	int64_t age = nowMs - _start;
	if (_open && (age >= PERIOD_MS || age < 0)) Flush();
}

void RepeatedWarning::Flush()
{
	if (_open && _held > 0) {
		CXLogAt(_level, "%s: %llu more like it in %lld ms\n", _text.c_str(), (unsigned long long)_held,
			(long long)(_last - _start));
	}
	_open = false;
	_held = 0;
}
