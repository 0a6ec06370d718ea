#include "source/BrumeBasic.h"

#include <stdarg.h>
#include <stdio.h>

#include "network/TraceLog.h"
#include "system/system.h"

namespace Brumeway {

namespace {

// Silent until TraceSetup gives it an output and TraceEnable opens channels.
NetKit::Trace _trace_obj(NULL, false, -1);
System::CriticalSection _trace_lock;

// One shared format buffer, used only under _trace_lock.
char _trace_text[8192];

}  // namespace

void Trace(int channel, const char *fmt, ...)
{
	if (!_trace_obj.available(channel)) return;
	System::CriticalScope scope(_trace_lock);
	va_list args;
	va_start(args, fmt);
	// vsnprintf cuts a long text at the buffer's end
	vsnprintf(_trace_text, sizeof(_trace_text), fmt, args);
	va_end(args);
	_trace_obj.out(channel, "%s", _trace_text);
}

void TraceBinary(int channel, const void *data, int size)
{
	if (!_trace_obj.available(channel)) return;
	System::CriticalScope scope(_trace_lock);
	_trace_obj.binary(channel, data, size);
}

void TraceEnable(int channel, bool on)
{
	if (on) _trace_obj.enable(channel);
	else _trace_obj.disable(channel);
}

bool TraceCheck(int channel)
{
	return _trace_obj.available(channel);
}

void TraceSetup(const char *prefix, bool console)
{
	System::CriticalScope scope(_trace_lock);
	_trace_obj.open(prefix, console);
}

}  // namespace Brumeway
