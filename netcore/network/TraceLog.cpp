/*
 * Carries trace lines from a masked channel to an output function, by default to a daily log file
 * and/or the console. out and binary check the mask, format into the object's own buffer under
 * _lock and pass each line to _output with _user. open installs StaticOut with the object itself
 * as _user, so each line reaches write_line. write_line stamps the line with the time from _clock,
 * switches log files when the day changes and colours console output. The static instances differ
 * only in prefix, console flag and colour.
 */
#include "network/TraceLog.h"

#include <stdarg.h>
#include <string.h>

namespace NetKit {

// Built in this order and destroyed in reverse.
Trace Trace::Global(NULL, false, -1);
Trace Trace::Null(NULL, false, -1);
Trace Trace::ConsoleWhite(NULL, true, 7);
Trace Trace::LogFile("Trace_", false, 7);
Trace Trace::ConsoleMagenta(NULL, true, 13);
Trace Trace::ConsoleGreen(NULL, true, 10);

static IINT64 LocalDate(void)
{
	IINT64 now = 0;
	iposix_datetime(0, &now);
	return now;
}

Trace::Trace(const char *prefix, bool STDOUT, int color) : _output(NULL), _saved_date(0), _user(NULL), _buffer(NULL), _prefix(NULL),
														   _stdout(false), _saved_day(-1), _fp(NULL), _color(-1), _mask(0),
														   _clock(LocalDate)
{
	_tmtext[0] = 0;
	_fntext[0] = 0;
	// One formatting buffer per object, reused for every line under _lock.
	_buffer = (char *)ikmem_malloc(BufferSize);
	IASSERT(_buffer);
	if (prefix || STDOUT) open(prefix, STDOUT);
	// The colour is set after open; open and close never touch it.
	if (color >= 0) _color = color;
}

Trace::~Trace()
{
	close();
	ikmem_free(_buffer);
	_buffer = NULL;
	_mask = 0;
	_output = NULL;
	_user = NULL;
}

void Trace::open(const char *prefix, bool STDOUT)
{
	close();
	if (prefix) {
		size_t size = strlen(prefix) + 1;
		_prefix = (char *)ikmem_malloc(size);
		IASSERT(_prefix);
		// The prefix is copied, so the caller's string need not outlive the object.
		memcpy(_prefix, prefix, size);
	}
	_tmtext[0] = 0;
	// Clearing the file name makes the next line open a file for the current day.
	_fntext[0] = 0;
	_saved_date = 0;
	_saved_day = -1;
	_stdout = STDOUT;
	_output = StaticOut;
	_user = this;
}

void Trace::close()
{
	if (_fp) fclose(_fp);
	_fp = NULL;
	if (_prefix) ikmem_free(_prefix);
	_prefix = NULL;
	_tmtext[0] = 0;
	_fntext[0] = 0;
	_stdout = false;
	_output = NULL;
	_user = NULL;
}

void Trace::setout(TraceOut out, void *user)
{
	_output = out;
	_user = user;
}

int Trace::color(int c)
{
	int old = _color;
	_color = c;
	return old;
}

void Trace::out(int channel, const char *fmt, ...)
{
	// The mask is checked before taking the lock, so a disabled channel costs no locking or
	// formatting.
	if (!available(channel)) return;
	System::CriticalScope scope(_lock);
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(_buffer, BufferSize, fmt, ap);
	va_end(ap);
	_output(_buffer, _user);
}

// Each line: the offset as 4 upper-case hex digits, two blanks, then each
// byte as 2 hex digits and a blank, with "-" instead of the blank between
// the 8th and the 9th byte.
void Trace::binary(int channel, const void *data, int size)
{
	static const char digits[] = "0123456789ABCDEF";
	if (!available(channel)) return;
	System::CriticalScope scope(_lock);
	const unsigned char *src = (const unsigned char *)data;
	for (int offset = 0; offset < size; offset += 16) {
		char *p = _buffer;
		// Offsets wrap at 16 bits; 65536 prints as 0000.
		unsigned int mark = (unsigned int)offset & 0xffff;
		for (int shift = 12; shift >= 0; shift -= 4) *p++ = digits[(mark >> shift) & 15];
		*p++ = ' ';
		*p++ = ' ';
		// The last line may be short; with 20 bytes, the second line holds 4 bytes and has no "-".
		int count = (size - offset < 16) ? (size - offset) : 16;
		for (int i = 0; i < count; i++) {
			unsigned char ch = src[offset + i];
			*p++ = digits[ch >> 4];
			*p++ = digits[ch & 15];
			*p++ = (i == 7 && count > 8) ? '-' : ' ';
		}
		*p = 0;
		_output(_buffer, _user);
	}
}

void Trace::StaticOut(const char *text, void *user)
{
	Trace *self = (Trace *)user;
	if (self) self->write_line(text);
}

void Trace::write_line(const char *text)
{
	IINT64 now = _clock ? _clock() : LocalDate();
	// The time text is rebuilt only when the clock value changes.
	if (now != _saved_date) {
		_saved_date = now;
		snprintf(_tmtext, sizeof(_tmtext), "%02d:%02d:%02d:%03d",
			iposix_time_hour(now), iposix_time_min(now),
			iposix_time_sec(now), iposix_time_ms(now));
		// Month times 32 plus day gives a distinct key for each date within a year, since a day
		// never exceeds 31; 5 March gives 101.
		int day = iposix_time_mon(now) * 32 + iposix_time_mday(now);
		if (day != _saved_day) {
			_saved_day = day;
			_fntext[0] = 0;
		}
	}

	if (_prefix) {
		// A file that cannot be opened is tried again only the next day.
		if (_fntext[0] == 0) {
			if (_fp) fclose(_fp);
			_fp = NULL;
			snprintf(_fntext, sizeof(_fntext), "%s%04d%02d%02d.log", _prefix,
				iposix_time_year(now), iposix_time_mon(now), iposix_time_mday(now));
			_fp = fopen(_fntext, "a");
			// Each line is flushed so that the file stays current.
			if (_fp) fseek(_fp, 0, SEEK_END);
		}
		if (_fp) {
			fprintf(_fp, "[%s] %s\n", _tmtext, text);
			fflush(_fp);
		}
	}

	if (_stdout) {
		// the console functions emit colour codes only to a terminal
		if (_color >= 0) console_set_color(_color);
		printf("[%s] %s\n", _tmtext, text);
		if (_color >= 0) console_reset();
		fflush(stdout);
	}
}

}  // namespace NetKit
