// FrameUnit: collects the shards of one video frame, repairs lost data
// shards from parity once every coding group can be decoded, checks the
// result and hands the frame's bytes out.
#ifndef NETCORE_SOURCE_FRAMEUNIT_H
#define NETCORE_SOURCE_FRAMEUNIT_H

#include <stdint.h>

#include <vector>

#include "source/erasurecode.h"
#include "source/rtpmessage.h"

namespace Brumeway {

class FrameUnit {
public:
	enum State {
		EMPTY = 0,
		COLLECTING = 1,
		COMPLETE = 2,
		FAILED = 3
	};

	// Largest frame layout and datagram the media path carries.
	enum {
		MAX_SHARDS = 1024,
		MAX_DATAGRAM = 4112
	};

	FrameUnit();
	virtual ~FrameUnit();

	FrameUnit(const FrameUnit &) = delete;
	FrameUnit &operator=(const FrameUnit &) = delete;

	// Back to EMPTY for another frame: the packets go, the codecs and
	// tables stay for a frame of the same layout.
	void reset();

	// Takes ownership of the packet whatever the result. 0 accepted; 1 the
	// unit is complete or failed already; 2 duplicate shard; -1 the first
	// shard announces no data shards or a layout beyond the limits (unit
	// failed); -3 seq outside the frame; -4 seq does not match the shard's
	// index; -5 block size differs; -6 recovery failed (unit failed);
	// -7 the datagram is shorter than its headers or its payload.
	int add(RtpPacket *packet);

	// Complete unit: the frame's length, and with a buffer the data shards'
	// payloads back to back. -1 when not complete.
	int output(void *buffer) const;
	// The same bytes appended to out, copied once without clearing their
	// place first; the frame's length, or -1 when not complete.
	int output(RawBytes &out) const;

	uint32_t frame() const { return _frame; }
	int state() const { return _state; }
	int received() const { return _received; }
	uint16_t base_sequence() const { return _base; }
	int data_shards() const { return _data_shards; }
	int parity_shards() const { return _parity_shards; }
	int total_shards() const { return _total; }
	int block_size() const { return _bs; }
	// Shard `index`, or null while missing.
	const RtpPacket *packet(int index) const;

protected:
	int recover();
	void clear_slots();

protected:
	uint32_t _frame;
	uint16_t _base;
	int _data_shards;
	int _parity_shards;
	int _total;
	int _received;
	int _percentage;
	int _bs;
	int _datagram_size;
	int _state;
	std::vector<RtpPacket *> _slots;
	ErasureCode _ec;
	// Scratch of the repair, kept from frame to frame.
	std::vector<uint8_t> _missing;
	std::vector<uint8_t *> _shard_bytes;
};

}

#endif
