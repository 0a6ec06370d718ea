// system_timing: interval checks on a millisecond clock and round-trip
// smoothing.
#ifndef NETCORE_SYSTEM_SYSTEM_TIMING_H
#define NETCORE_SYSTEM_SYSTEM_TIMING_H

#include <stdint.h>

namespace System {

//---------------------------------------------------------------------
// IntervalCheck: fires once per interval of a millisecond clock. Times
// are compared as signed 32-bit differences so the clock's wrap every
// 49.7 days changes nothing.
//---------------------------------------------------------------------
class IntervalCheck {
public:
	IntervalCheck() : _state(0), _current(0), _timeslap(0), _interval(0) {}
	virtual ~IntervalCheck() {}

	void start(uint32_t interval)
	{
		_state = 1;
		_interval = interval;
	}
	void stop() { _state = 0; }

	bool check(uint32_t now)
	{
		_current = now;
		if (_state == 0 || _interval == 0) return false;
		if (_state == 1) {
			_timeslap = now + _interval;
			_state = 2;
		}
		int32_t late = (int32_t)(now - _timeslap);
		if (late < 0) return false;
		// skip the intervals nobody checked instead of firing for each
		_timeslap += ((uint32_t)late / _interval + 1) * _interval;
		return true;
	}

protected:
	int32_t _state;
	uint32_t _current;
	uint32_t _timeslap;
	uint32_t _interval;
};


//---------------------------------------------------------------------
// TimeRTO: smoothed round trip and retransmission time-out (ms)
//---------------------------------------------------------------------
class TimeRTO {
public:
	TimeRTO() { reset(); }
	virtual ~TimeRTO() {}

	void reset()
	{
		rx_srtt = 0;
		rx_rttval = 0;
		rx_rto = 0;
	}

	// Samples over a minute are refused: they come from a stale or forged
	// time stamp and would overflow the smoothing.
	static const int32_t MaxSample = 60000;

	int32_t update(int32_t rtt)
	{
		if (rtt > MaxSample) return rx_rto;
		if (rtt <= 0) rtt = 1;
		if (rx_srtt <= 0) {
			rx_srtt = rtt;
			rx_rttval = rtt / 2;
		} else {
			int32_t delta = rtt - rx_srtt;
			if (delta < 0) delta = -delta;
			rx_rttval = (3 * rx_rttval + delta) / 4;
			rx_srtt = (rtt + 7 * rx_srtt) / 8;
			if (rx_srtt < 1) rx_srtt = 1;
		}
		int32_t var = 4 * rx_rttval;
		rx_rto = rx_srtt + (var == 0 ? 2 : var);
		return rx_rto;
	}

	int32_t rto() const { return rx_rto; }
	int32_t rtt() const { return rx_srtt; }

public:
	int32_t rx_srtt;
	int32_t rx_rttval;
	int32_t rx_rto;
};


}  // namespace System

#endif
