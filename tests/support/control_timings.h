// Control channel timings short enough for tests over loopback.
#ifndef TESTS_SUPPORT_CONTROL_TIMINGS_H
#define TESTS_SUPPORT_CONTROL_TIMINGS_H

#include "ControlChannel.h"

namespace support {

// base with quick connect attempts, reconnects and idle passes; the first
// Rudp connection is given rudpFirstConnectTimeoutMs.
inline ControlChannelTimings QuickControlTimings(ControlChannelTimings base, int rudpFirstConnectTimeoutMs)
{
	base.enetAttemptMs = 100;
	base.enetDisconnectWaitMs = 500;
	base.rudpFirstConnectTimeoutMs = rudpFirstConnectTimeoutMs;
	base.rudpReconnectTimeoutMs = 10000;
	base.tcpReconnectIntervalMs = 100;
	base.idleSleepMs = 20;
	return base;
}

}  // namespace support

#endif
