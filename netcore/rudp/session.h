// A Rudp session: one reliable-UDP connection with its handshake, pings,
// orderly close and the carriers its messages travel on (unprotected, ARQ,
// the TCP-like stream, request repeat), optionally behind forward error
// correction. The same code answers as the server.
#ifndef NETCORE_RUDP_SESSION_H
#define NETCORE_RUDP_SESSION_H

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "network/TraceLog.h"
#include "rudp/fec.h"
#include "rudp/packetbuffer.h"
#include "rudp/requestrepeat.h"
#include "system/inetarq.h"
#include "system/inettcp.h"
#include "system/system.h"

namespace Rudp {

// Fires when enabled and due; each firing grows the interval by a
// percentage and sets the next deadline from now.
class GrowingTimer {
public:
	// first_delay 0: fires at the next check
	void arm(IUINT32 now, IUINT32 interval, IUINT32 percent, IUINT32 first_delay = 0);
	void stop() { _enabled = false; }
	bool fire(IUINT32 now);
	bool enabled() const { return _enabled; }
	IUINT32 interval() const { return _interval; }

private:
	bool _enabled = false;
	IUINT32 _deadline = 0;
	IUINT32 _interval = 0;
	IUINT32 _percent = 100;
};

// Packs small ARQ and request-repeat packets into one combined packet.
class Combinator {
public:
	typedef void (*PassFn)(std::unique_ptr<ProtocolPacket> packet, void *owner);

	enum {
		LIMIT_DEFAULT = 900,
		PERIOD_DEFAULT = 20,
		ALONE_SIZE = 4097,   // packets this large always pass alone
		ALONE_CARRIER = 16,  // carriers that do not fit the 4-bit field
	};

	Combinator(PassFn pass, void *owner) : _pass(pass), _owner(owner) {}
	virtual ~Combinator() {}

	void set_limit(int limit);
	void set_period(int period);
	int limit() const { return _limit; }
	int period() const { return _period; }
	void set_enable(bool enable) { _enable = enable; }
	bool enabled() const { return _enable; }

	// active: enabled and both ends can read combined packets
	void input(std::unique_ptr<ProtocolPacket> packet, bool active);
	void flush();

private:
	PassFn _pass;
	void *_owner;
	std::vector<std::unique_ptr<ProtocolPacket>> _pending;
	int _pending_bytes = 0;
	int _limit = LIMIT_DEFAULT;
	int _period = PERIOD_DEFAULT;
	bool _enable = false;
};

class Session {
public:
	enum State {
		STATE_CLOSED = 0,
		STATE_CONNECTING = 1,
		STATE_CONFIRMING = 2,
		STATE_ACCEPTING = 3,
		STATE_ESTABLISHED = 4,
		STATE_CLOSING = 5,
	};
	enum Command {
		CMD_DATA = 17,
		CMD_CONNECT_REPLY = 18,
		CMD_CLOSE_ACK = 19,
		CMD_PING_ECHO = 20,
		CMD_CLOSE = 21,
		CMD_CONNECT = 22,
		CMD_ACCEPTED = 23,
		CMD_PING = 24,
		CMD_CONFIRM = 25,
		CMD_PROBE = 26,
		CMD_PROBE_ANSWER = 27,
	};
	enum Carrier {
		CARRIER_RAW = 0,
		CARRIER_ARQ = 1,
		CARRIER_STREAM = 2,
		CARRIER_REPEAT = 3,
		CARRIER_COMBINED = 238,
		CARRIER_FEC = 255,
	};
	enum Reason {
		REASON_PING_TIMEOUT = 81,
		REASON_CONNECT_FAILED = 82,
	};
	enum {
		MTU = 1300,
		TRACE_SESSION = 32,
	};

	struct Message {
		int carrier;
		std::unique_ptr<ProtocolPacket> packet;
	};

	Session(IUINT32 hid, IUINT32 conv, NetKit::Trace *trace = nullptr);
	virtual ~Session();

	Session(const Session &) = delete;
	Session &operator=(const Session &) = delete;

	// 0, or -1 for a refused option
	int option(int id, int value);
	void set_fec(std::unique_ptr<Transmission> fec);
	Transmission *fec() { return _fec.get(); }
	Combinator &combinator() { return _combinator; }

	// client side: starts the handshake towards the server
	void connect(const System::PosixAddress &server, IUINT32 conv);
	// server side: waits for the peer's connect request
	void accept(const System::PosixAddress &peer, const std::string &token);

	// orderly close from any state but closed
	void close();
	void mark_close(int reason)
	{
		_to_close = true;
		_reason = reason;
	}

	// a packet whose conv and hid fields are set and whose window holds
	// the payload
	void input(std::unique_ptr<ProtocolPacket> packet);

	// timers and the state machine; with carriers also the carriers
	void update(IUINT32 now, bool carriers);

	// the messages of the carriers; negative results are the carrier's
	int send_arq(const void *data, int size);
	// one length-framed message on the stream; -1 when it does not fit now
	int send_stream(const void *data, int size);
	void send_repeat(const void *data, size_t size);
	// a packet on the given carrier, past the combinator
	void send_data(std::unique_ptr<ProtocolPacket> packet, int carrier);

	// asks for a ping answer: the retry timer sends pings until it comes
	void ping();

	// a command packet for the output queue
	void send_command(int cmd, const void *payload, size_t size);

	std::deque<std::unique_ptr<ProtocolPacket>> &output_queue() { return _output; }
	std::deque<Message> &receive_queue() { return _received; }

	int state() const { return _state; }
	IUINT32 hid() const { return _hid; }
	IUINT32 conv() const { return _conv; }
	const std::string &token() const { return _token; }
	void set_token(const std::string &token) { _token = token; }
	bool connected() const { return _connected; }
	bool to_close() const { return _to_close; }
	int reason() const { return _reason; }
	bool clock_started() const { return _clock_started; }
	bool ping_pending() const { return _ping_pending; }
	IUINT32 now() const { return _now; }
	IUINT32 connect_start() const { return _connect_start; }
	IUINT32 last_receive() const { return _last_recv; }
	IINT32 srtt() const { return _srtt; }
	IINT32 rto() const { return _rto; }
	int remote_features() const { return _remote_features; }
	bool nodelay() const { return _nodelay; }

	const System::PosixAddress &peer_address() const { return _peer; }
	const System::PosixAddress &send_address() const { return _send_to; }
	void set_send_address(const System::PosixAddress &address) { _send_to = address; }
	void reset_send_address() { _send_to = _peer; }

	IARQCB *arq() { return _arq; }
	ITCPCB *stream() { return _stream; }
	RequestRepeat &repeat() { return _repeat; }

private:
	static int ArqOutput(const char *buf, int len, IARQCB *arq, void *user);
	static int StreamOutput(const char *buf, int len, ITCPCB *tcp, void *user);
	static void RepeatOutput(std::unique_ptr<ProtocolPacket> packet, void *owner);
	static void RepeatTrace(const char *text, void *owner);
	static void CombinedOutput(std::unique_ptr<ProtocolPacket> packet, void *owner);
	static void FecOutput(std::unique_ptr<ProtocolPacket> packet, void *owner);
	static void FecInput(std::unique_ptr<ProtocolPacket> packet, IUINT32 source, void *owner);

	void queue(std::unique_ptr<ProtocolPacket> packet, int cmd, int protocol);
	void carrier_output(std::unique_ptr<ProtocolPacket> packet, int carrier);
	void dispatch(std::unique_ptr<ProtocolPacket> packet, int carrier);
	void split_combined(std::unique_ptr<ProtocolPacket> packet);
	void input_command(std::unique_ptr<ProtocolPacket> packet);
	void rtt_sample(IINT32 sample);
	void collect();
	void trace(const char *fmt, ...)
#ifdef __GNUC__
		__attribute__((format(printf, 2, 3)))
#endif
		;

	NetKit::Trace *_trace;
	IUINT32 _hid;
	IUINT32 _conv;
	System::PosixAddress _peer;
	System::PosixAddress _send_to;
	std::string _token;
	int _state = STATE_CLOSED;
	bool _to_close = false;
	int _reason = 0;
	bool _connected = false;
	bool _ping_pending = false;

	IUINT32 _now = 0;
	IUINT32 _connect_start = 0;
	IUINT32 _last_recv = 0;
	bool _clock_started = false;
	IUINT32 _last_combine = 0;

	IINT32 _srtt = 0;
	IINT32 _rttval = 0;
	IINT32 _rto = 0;

	int _local_features = 0;
	int _remote_features = 0;
	bool _nodelay = false;
	IUINT8 _counter = 1;

	GrowingTimer _retry;
	GrowingTimer _close_timer;

	std::deque<std::unique_ptr<ProtocolPacket>> _output;
	std::deque<Message> _received;

	ITCPCB *_stream = nullptr;
	IARQCB *_arq = nullptr;
	RequestRepeat _repeat;
	Combinator _combinator;
	std::unique_ptr<Transmission> _fec;
	std::vector<char> _scratch;
};

}

#endif
