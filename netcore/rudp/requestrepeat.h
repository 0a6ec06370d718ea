// Receiver-driven retransmission: the sender numbers its messages, the
// receiver delivers them in order, pulls missing ones again and gives a
// missing one up after a wait derived from the round trip, so delivery
// goes on with a gap instead of stalling.
#ifndef NETCORE_RUDP_REQUESTREPEAT_H
#define NETCORE_RUDP_REQUESTREPEAT_H

#include <deque>
#include <map>
#include <memory>
#include <utility>

#include "rudp/packetbuffer.h"

namespace Rudp {

class RequestRepeat {
public:
	enum {
		FLAG_DATA = 1,
		FLAG_PULL = 2,
		HEADER_SIZE = 5,  // u8 flag, u32 sn (little-endian)
		LOG_EVENT = 2,
		LOG_ERROR = 4,
		// missing numbers tracked for one gap; older ones are given up at once
		MAX_GAP = 1024,
	};

	// output takes each message to send (flag, sn, data)
	typedef void (*OutputFn)(std::unique_ptr<ProtocolPacket> packet, void *owner);
	typedef void (*TraceFn)(const char *text, void *owner);

	struct Stats {
		IUINT32 duplicates = 0;
		IUINT32 too_late = 0;
		IUINT32 skip_events = 0;
		IUINT32 skipped = 0;
		IUINT32 lost = 0;
	};

	RequestRepeat(OutputFn output, void *owner);
	virtual ~RequestRepeat();

	void set_trace(TraceFn trace, void *owner)
	{
		_trace = trace;
		_trace_owner = owner;
	}

	// nack.bufsize, nack.log, nack.skipsize: 0, or -1 for another option
	int option(int id, int value);

	// numbers a message, keeps a copy for pulls and sends it
	void send(const void *data, size_t size);

	// 0, or -1 for an unknown flag or a packet too short for its header
	int input(std::unique_ptr<ProtocolPacket> packet);

	void update(IUINT32 now, IINT32 rto);

	// the next in-order message without its header, or null
	std::unique_ptr<ProtocolPacket> next();

	const Stats &stats() const { return _stats; }
	IUINT32 max_sn() const { return _max_sn; }
	IUINT32 recv_sn() const { return _recv_sn; }
	IUINT32 pull_count() const { return _pull_count; }
	IINT32 wait_time() const { return _wait; }
	size_t sent_count() const { return _sent.size(); }
	size_t expected_count() const { return _expected.size(); }

private:
	struct Entry {
		IUINT32 time;
		IUINT32 sn;
	};
	struct SnLess {
		bool operator()(IUINT32 a, IUINT32 b) const { return (IINT32)(a - b) < 0; }
	};

	void trace(int mask, const char *fmt, ...);
	void send_pull(IUINT32 sn);
	void emit(IUINT8 flag, IUINT32 sn, const void *data, size_t size);
	bool is_expected(IUINT32 sn) const;
	void input_data(std::unique_ptr<ProtocolPacket> packet, IUINT32 sn);
	void input_pull(IUINT32 sn);
	void purge_delivered();

	OutputFn _output;
	void *_owner;
	TraceFn _trace = nullptr;
	void *_trace_owner = nullptr;
	int _logmask = 0;

	IUINT32 _pull_count = 0;
	int _bufsize = 160;
	int _skipsize = 23;

	IUINT32 _send_sn = 0;
	IUINT32 _max_sn = 0;
	IUINT32 _recv_sn = 0;
	IUINT32 _now = 0;
	IINT32 _wait = 300;

	std::deque<Entry> _expected;  // in sn order
	std::deque<Entry> _repull;    // (deadline, sn)
	// sent messages in sn order, consecutive numbers
	std::deque<std::pair<IUINT32, std::unique_ptr<ProtocolPacket>>> _sent;
	std::map<IUINT32, std::unique_ptr<ProtocolPacket>, SnLess> _received;

	Stats _stats;
};

}

#endif
