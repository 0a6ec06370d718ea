// BrumeBasic: the probe's process-wide trace front end. One silent trace
// sink, written to by channel; nothing comes out until a program gives it
// an output (TraceSetup) and opens channels (TraceEnable).
#ifndef NETCORE_SOURCE_BRUMEBASIC_H
#define NETCORE_SOURCE_BRUMEBASIC_H

namespace Brumeway {

// Formats and writes when the channel is open and an output is set.
void Trace(int channel, const char *fmt, ...)
#if defined(__GNUC__)
	__attribute__((format(printf, 2, 3)))
#endif
	;

// Hex dump of size bytes under the same condition.
void TraceBinary(int channel, const void *data, int size);

// Opens (on) or closes (off) the channel's bits.
void TraceEnable(int channel, bool on);

// True when a call on this channel would write; test it before building
// an expensive message.
bool TraceCheck(int channel);

// Daily log file named from prefix (none: no file), and/or the console.
void TraceSetup(const char *prefix, bool console);

}  // namespace Brumeway

#endif
