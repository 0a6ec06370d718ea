// RtpClient: the client end of the media protocol on one UDP socket. It
// authenticates with keep-alive records, measures the round trip, accepts
// media datagrams in transport-sequence order, asks the server to resend
// missing ones, reports reception quality and ends with a finish record.
// Accepted datagrams wait in an output queue for the owner.
#ifndef NETCORE_SOURCE_RTPCLIENT_H
#define NETCORE_SOURCE_RTPCLIENT_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "network/TraceLog.h"
#include "source/qualityanalyzer.h"
#include "source/ring.h"
#include "source/rtpmessage.h"
#include "source/rtpsocket.h"
#include "system/system.h"

namespace Brumeway {

// A password digest is a secret too: traces show only enough of it to
// tell two values apart.
std::string MaskSecret(const std::string &secret);

class RtpClient {
public:
	// The owner's receive buffer: longer datagrams never reach it.
	enum {
		MaxDatagram = 4112
	};
	// Datagrams read in one call; datagrams a poll reads once the pool has
	// no storage to spare; idle packet storage kept for reuse (four frames
	// of the largest layout) and made at connect.
	enum {
		Batch = 32,
		ReadBudget = 1024,
		PoolKeep = 4096,
		PoolPrepared = 512,
		RequestsKept = 256
	};

	// Trace channels.
	enum {
		TraceConnect = 1,
		TraceInput = 2,
		TraceOutput = 4,
		TraceRequest = 8,
		TraceActive = 16,
		TraceRtt = 32,
	};

	struct Counters {
		uint64_t lost = 0;       // datagrams found missing
		uint64_t recv = 0;       // new datagrams accepted in order
		uint64_t saved = 0;      // late datagrams that still arrived
		uint64_t in_count = 0;   // socket: datagrams read
		uint64_t in_size = 0;    // socket: bytes read
		uint64_t in_data = 0;    // socket: bytes with 42 bytes overhead each
		uint32_t rtt = 0;        // smoothed round trip, ms
		uint32_t lost_rate = 0;  // per 10,000 datagrams
		uint32_t save_rate = 0;
		uint32_t bandwidth = 0;  // bytes per second
		uint64_t foreign = 0;    // datagrams from another sender, dropped
		uint64_t malformed = 0;  // datagrams too short for what they announce
	};

	typedef IUINT32 (*Clock)(void *user);

	RtpClient();
	virtual ~RtpClient();

	RtpClient(const RtpClient &) = delete;
	RtpClient &operator=(const RtpClient &) = delete;

	// (Re)connects to the server's media port. False when the host is no
	// IPv4 address or no socket can be opened.
	bool connect(const char *host, int port, const char *password);

	// The poll step: sends the resend requests still waiting, reads the
	// waiting datagrams (once the pool has no storage to spare, ReadBudget
	// of them; the next call goes on), waiting up to 200 ms for the first
	// one when nothing is queued, and runs the timers. The owner calls it
	// in a loop.
	void update();

	// Moves the oldest accepted datagram, headers included, into buffer
	// (room for MaxDatagram bytes) and returns its length; -1 when nothing
	// waits. A null buffer returns the length and leaves it queued. A
	// datagram longer than MaxDatagram is dropped with a trace line and
	// reported as -2; the ones behind it follow on the next calls.
	int recv(void *buffer);

	// As recv, but hands out the packet itself (headers not read yet)
	// instead of copying it: *packet is set when the result is >= 0, and
	// the caller owns it.
	int take(RtpPacket **packet);
	// As take, for up to count packets at once under one lock: the number
	// put into packets (the caller owns them), oldest first. Datagrams
	// longer than MaxDatagram among them are dropped as recv drops them
	// and counted in *dropped.
	int take(RtpPacket **packets, int count, int *dropped);

	// Ends the connection; also done by connect and the destructor.
	void finish();

	// Settings; the defaults are nack on, 2 copies of each request, gaps
	// below 50 datagrams requested, a quality report every 200 ms.
	void set_nack(bool on) { _nack = on; }
	void set_request_repeat(int count) { _repeat = count; }
	void set_request_gap(int gap) { _max_gap = gap; }
	void set_quality_interval(int ms) { _quality_interval = ms; }
	// With deferral on (off by default), the resend requests a poll finds
	// wait for flush_requests or the next poll instead of leaving in the
	// middle of the read: an owner that takes the poll's datagrams first
	// finishes its frame before the server's resends compete with it.
	void set_request_deferral(bool on) { _defer_requests = on; }
	// Sends the requests that wait, each `repeat` times as always.
	void flush_requests();

	// The default trace is the process's global one.
	void set_trace(NetKit::Trace *trace) { _trace = trace ? trace : &NetKit::Trace::Global; }
	// The millisecond clock; the default is iclock.
	void set_clock(Clock clock, void *user);

	bool connected() const { return _connected; }
	bool active() const { return _active; }
	const Counters &counters() const { return _counters; }
	// Datagrams waiting in the output queue.
	int pending();
	// Datagrams recv dropped for being longer than MaxDatagram.
	uint64_t oversized();
	const std::string &passwd() const { return _passwd; }
	const MsgRtpQuality &quality() const { return _quality; }
	const QualityAnalyzer &analyzer() const { return _analyzer; }
	const System::TimeRTO &rto() const { return _rto; }
	uint16_t base() const { return _base; }
	uint16_t window() const { return _window; }
	// The storage of the packets this client reads into.
	RtpPacketPool &pool() { return *_pool; }
	// The local address of the media socket.
	void local(System::PosixAddress &addr) const { _socket.local(addr); }

protected:
	// One slot a sequence number; a slot holds an entry while its epoch
	// is the table's, so starting over costs nothing per datagram.
	struct Entry {
		uint32_t epoch;
		IUINT32 ts;
		bool requested;
		bool received;
	};

	// Reads the datagrams waiting now; with wait, the first read waits for
	// one (and `now` is read again once it came). The number read.
	int read_waiting(bool wait);
	// A media datagram's packet is taken out of slot; anything else is
	// read in place and the packet stays for the next read.
	void input(std::unique_ptr<RtpPacket> &slot);
	void track(RtpPacket *packet);
	void output(RtpPacket *packet);
	// Moves the accepted packets into the queue.
	void publish();
	// Counts, logs and frees a queued packet larger than a datagram may be;
	// false (and nothing done) for any other. Runs under _queue_lock.
	bool drop_oversized(RtpPacket *packet);
	void report();
	// Sends the record `copies` times (one system call).
	void send_message(const System::Marshallable &msg, int copies = 1);
	void send_signed(MsgRtpSigned &msg);
	void clear_queue();
	void table_clear();
	bool table_has(uint16_t sn) const { return _table[sn].epoch == _epoch; }
	void table_set(uint16_t sn, bool requested, bool received)
	{
		_table[sn] = Entry{_epoch, _now, requested, received};
	}
	void table_erase(uint16_t sn) { _table[sn].epoch = 0; }
	IUINT32 clock() const { return _clock(_clock_user); }

protected:
	NetKit::Trace *_trace;
	RtpSocket _socket;
	System::PosixAddress _remote;

	System::ByteArray _send_buffer;
	System::CriticalSection _send_lock;
	// Datagrams are read straight into these packets' storage.
	std::shared_ptr<RtpPacketPool> _pool;
	std::unique_ptr<RtpPacket> _batch[Batch];
	// The storage of each slot's packet, kept beside it for the socket.
	RawBytes *_arrays[Batch];
	System::PosixAddress _from[Batch];

	std::string _passwd;
	std::string _sign;

	System::IntervalCheck _keepalive;
	System::IntervalCheck _quality_check;
	System::TimeRTO _rto;
	IUINT32 _now;
	Clock _clock;
	void *_clock_user;

	bool _connected;
	bool _active;

	bool _nack;
	bool _defer_requests;
	int _repeat;
	int _max_gap;
	int _quality_interval;

	uint64_t _count;
	uint16_t _base;
	uint16_t _window;
	std::vector<Entry> _table;
	uint32_t _epoch;

	Counters _counters;
	Counters _snapshot;
	IUINT32 _snapshot_ts;  // when the snapshot was taken
	MsgRtpQuality _quality;
	QualityAnalyzer _analyzer;

	// Reused from datagram to datagram: no allocation per packet queued.
	Ring<RtpPacket *> _queue{PoolPrepared};
	// The queue's length, written under _queue_lock: the poll reads it
	// without taking the lock.
	std::atomic<size_t> _queued{0};
	// The packets a batch read accepted; they join the queue together.
	std::vector<RtpPacket *> _accepted;
	// Sequence numbers of the requests that wait for flush_requests.
	std::vector<uint16_t> _requests;
	System::CriticalSection _queue_lock;
	uint64_t _oversized;
	// The read slots that may hold other packets than at the last read.
	int _changed;
};

}

#endif
