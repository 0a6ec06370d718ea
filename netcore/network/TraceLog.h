// Trace: masked trace sink of the network code, writing to a caller's
// output function or, by default, to a daily log file and/or the console.
#ifndef NETCORE_NETWORK_TRACELOG_H
#define NETCORE_NETWORK_TRACELOG_H

#include <stdio.h>

#include "system/system.h"

namespace NetKit {

class Trace {
public:
	typedef void (*TraceOut)(const char *text, void *user);

	// packed local date and time, as iposix_datetime gives it
	typedef IINT64 (*DateClock)(void);

	enum {
		BufferSize = 8192
	};

	// Opens the default output when a prefix or the console flag is given;
	// the mask starts at 0, so nothing is written until a channel is enabled.
	Trace(const char *prefix = NULL, bool STDOUT = false, int color = -1);
	virtual ~Trace();

	Trace(const Trace &) = delete;
	Trace &operator=(const Trace &) = delete;

	// Installs the default output: lines go to prefix + "YYYYMMDD.log"
	// (appended, one file a day) when prefix is given, and to the console
	// when STDOUT is set.
	void open(const char *prefix, bool STDOUT);
	void close();

	void setout(TraceOut out, void *user);
	void setmask(int mask) { _mask = mask; }
	void enable(int bits) { _mask |= bits; }
	void disable(int bits) { _mask &= ~bits; }
	int getmask() const { return _mask; }

	// true when the channel meets the mask and an output is set
	bool available(int channel) const
	{
		return (channel & _mask) != 0 && _output != NULL;
	}

	// printf-style line, at most BufferSize - 1 characters
	void out(int channel, const char *fmt, ...)
#ifdef __GNUC__
		__attribute__((format(printf, 3, 4)))
#endif
		;

	// hex dump, 16 bytes a line
	void binary(int channel, const void *data, int size);

	// returns the previous colour; -1 means none
	int color(int c);

	// the date source of the default output (tests hand in their own)
	void setclock(DateClock clock) { _clock = clock; }

	static void StaticOut(const char *text, void *user);

public:
	static Trace Global;
	static Trace Null;
	static Trace ConsoleWhite;
	static Trace LogFile;
	static Trace ConsoleMagenta;
	static Trace ConsoleGreen;

protected:
	void write_line(const char *text);

protected:
	TraceOut _output;
	IINT64 _saved_date;
	void *_user;
	char *_buffer;
	char *_prefix;
	bool _stdout;
	int _saved_day;
	FILE *_fp;
	char _tmtext[64];
	char _fntext[1024];
	int _color;
	System::CriticalSection _lock;
	int _mask;
	DateClock _clock;
};

}  // namespace NetKit

#endif
