/*
 * Implements one session and two helpers. A session frames outgoing data with an 8-byte
 * little-endian conv/hid head into an output queue that its owner sends. Incoming datagrams pass
 * through input, which runs the handshake, ping and close commands and dispatches data by carrier
 * to the ARQ, stream and repeat engines; collect gathers what those engines deliver into the
 * receive queue. Outgoing carrier data may be packed by the Combinator into one combined datagram
 * and, when FEC is set, framed with a checksum and a carrier byte before the FEC layer.
 * GrowingTimer drives retries, pings and the close deadline, and update must be called with the
 * current clock for any of them to fire.
 */
#include "rudp/session.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "rudp/checksum.h"
#include "rudp/options.h"
#include "system/byteorder.h"

namespace Rudp {

namespace {

// Signed difference of two wrapping clock values: TimeDiff(5, 0xFFFFFFFB) is 10, so comparisons
// stay right across a wrap while the gap is under 2^31.
IINT32 TimeDiff(IUINT32 later, IUINT32 earlier)
{
	return (IINT32)(later - earlier);
}

}

//---------------------------------------------------------------------
// GrowingTimer
//---------------------------------------------------------------------
void GrowingTimer::arm(IUINT32 now, IUINT32 interval, IUINT32 percent, IUINT32 first_delay)
{
	// The first firing comes first_delay after now. Later ones use interval, scaled by percent at
	// each firing.
	_enabled = true;
	_interval = interval;
	_percent = percent;
	_deadline = now + first_delay;
}

bool GrowingTimer::fire(IUINT32 now)
{
	if (!_enabled || TimeDiff(now, _deadline) < 0) return false;
	// Worked: after arm(now, 300, 125), firings move the next deadline 375, then 468, then 585
	// later. Percent 100 keeps the interval fixed.
	IUINT64 next = (IUINT64)_interval * _percent / 100;
	// long runs of firings must not wrap the deadline comparison
	if (next > 0x3fffffff) next = 0x3fffffff;
	_interval = (IUINT32)next;
	_deadline = now + _interval;
	return true;
}

//---------------------------------------------------------------------
// Combinator
//---------------------------------------------------------------------
void Combinator::set_limit(int limit)
{
	// Values are clamped rather than refused, so option returns 0 for these.
	if (limit < 100) limit = 100;
	if (limit > 2048) limit = 2048;
	_limit = limit;
}

void Combinator::set_period(int period)
{
	if (period < 2) period = 2;
	if (period > 1000) period = 1000;
	_period = period;
}

void Combinator::flush()
{
	if (_pending.empty()) return;
	// A single pending packet goes out as itself, with its own carrier and without the 2-byte
	// entry head.
	if (_pending.size() == 1) {
		std::unique_ptr<ProtocolPacket> packet = std::move(_pending[0]);
		_pending.clear();
		_pending_bytes = 0;
		_pass(std::move(packet), _owner);
		return;
	}
	std::unique_ptr<ProtocolPacket> combined(new ProtocolPacket((size_t)_pending_bytes));
	for (auto &packet : _pending) {
		// Each entry is a 2-byte little-endian head, with the length in the upper 12 bits and the
		// carrier in the low 4, followed by the data. Packets of 10 and 20 bytes give a 34-byte
		// combined packet.
		IUINT16 entry = (IUINT16)((packet->size() << 4) | (packet->protocol & 15));
		unsigned char head[2];
		byteorder::putLe16(head, entry);
		combined->push_tail(head, 2);
		combined->push_tail(packet->data(), packet->size());
	}
	combined->protocol = Session::CARRIER_COMBINED;
	_pending.clear();
	_pending_bytes = 0;
	_pass(std::move(combined), _owner);
}

void Combinator::input(std::unique_ptr<ProtocolPacket> packet, bool active)
{
	// When combining is inactive, and for carriers at or above ALONE_CARRIER, packets pass through
	// untouched.
	if (!active || packet->protocol >= ALONE_CARRIER) {
		_pass(std::move(packet), _owner);
		return;
	}
	int size = (int)packet->size();
	// A large packet first flushes what is pending, so the order on the wire stays the order of
	// input.
	if (size >= ALONE_SIZE) {
		flush();
		_pass(std::move(packet), _owner);
		return;
	}
	// The 2 counts the entry head. With limit 100 and 90 bytes pending, a 10-byte packet (90 + 10
	// + 2 = 102) flushes the batch before it is added; reaching the limit exactly flushes at once.
	if (_pending_bytes + size + 2 > _limit) flush();
	_pending_bytes += size + 2;
	_pending.push_back(std::move(packet));
	if (_pending_bytes >= _limit) flush();
}

//---------------------------------------------------------------------
// Session
//---------------------------------------------------------------------
Session::Session(IUINT32 hid, IUINT32 conv, NetKit::Trace *trace)
	: _trace(trace), _hid(hid), _conv(conv),
	  _repeat(RepeatOutput, this), _combinator(CombinedOutput, this)
{
	_stream = itcp_create(this);
	_arq = iarq_create(this);
	// If either engine cannot be created, the other is released before throwing, since the
	// destructor does not run for a failed constructor.
	if (_stream == nullptr || _arq == nullptr) {
		if (_stream) itcp_release(_stream);
		if (_arq) iarq_release(_arq);
		throw NetError(__FILE__, __LINE__, PACKET_ENOMEM, "PacketBuffer: can not allocate memory");
	}
	_stream->output = StreamOutput;
	itcp_establish(_stream, MTU);
	_arq->output = ArqOutput;
	iarq_setmtu(_arq, MTU);
	_repeat.set_trace(RepeatTrace, this);
}

Session::~Session()
{
	itcp_release(_stream);
	iarq_release(_arq);
}

void Session::trace(const char *fmt, ...)
{
	if (_trace == nullptr || !_trace->available(TRACE_SESSION)) return;
	char text[1024];
	va_list args;
	va_start(args, fmt);
	vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	_trace->out(TRACE_SESSION, "%s", text);
}

void Session::set_fec(std::unique_ptr<Transmission> fec)
{
	_fec = std::move(fec);
	// The FEC layer sends through FecOutput and hands decoded packets to FecInput; a null argument
	// removes FEC.
	if (_fec) {
		_fec->set_output(FecOutput, this);
		_fec->set_input(FecInput, this);
	}
}

int Session::option(int id, int value)
{
	switch (id) {
	case OPT_SESSION_NODELAY: _nodelay = value != 0; return 0;
	case OPT_ARQ_INTERVAL: return iarq_interval(_arq, value);
	case OPT_ARQ_NODELAY: return iarq_nodelay(_arq, value);
	case OPT_ARQ_RESEND: return iarq_resend(_arq, value);
	case OPT_ARQ_NC: return iarq_nocwnd(_arq, value);
	case OPT_ARQ_SNDWND: return iarq_wndsize(_arq, value, 0);
	case OPT_ARQ_RCVWND: return iarq_wndsize(_arq, 0, value);
	case OPT_ARQ_MINRTO: return iarq_minrto(_arq, value);
	case OPT_ARQ_LOG: return iarq_logmask(_arq, value);
	case OPT_ARQ_STREAM: return iarq_setstream(_arq, value);
	case OPT_TCP_NODELAY: return itcp_nodelay(_stream, value) < 0 ? -1 : 0;
	case OPT_TCP_BUFSIZE: return itcp_setbuf(_stream, value) < 0 ? -1 : 0;
	case OPT_NACK_BUFSIZE:
	case OPT_NACK_LOG:
	case OPT_NACK_SKIPSIZE:
		return _repeat.option(id, value);
	case OPT_COMBINE_LIMIT: _combinator.set_limit(value); return 0;
	case OPT_COMBINE_PERIOD: _combinator.set_period(value); return 0;
	// Only the two low bits are kept. Value 2 lets this side combine, provided the peer announced
	// value 1.
	case OPT_FEATURE_LOCAL: _local_features = value & 3; return 0;
	}
	// FEC options are a range of ids and are refused while no FEC layer is set.
	if (id >= OPT_FEC_MAXBUFSIZE && id <= OPT_FEC_DYNAMIC && _fec) {
		return _fec->set_option(id, value);
	}
	return -1;
}

void Session::connect(const System::PosixAddress &server, IUINT32 conv)
{
	_conv = conv;
	_peer = server;
	_send_to = server;
	_state = STATE_CONNECTING;
	_connect_start = _now;
	// Retries start at 300 ms and grow 25% per firing. Output still queued and messages not yet
	// taken are discarded.
	_retry.arm(_now, 300, 125);
	_connected = false;
	_to_close = false;
	_reason = 0;
	_output.clear();
	_received.clear();
}

void Session::accept(const System::PosixAddress &peer, const std::string &token)
{
	_peer = peer;
	_send_to = peer;
	_token = token;
	_state = STATE_ACCEPTING;
	_connect_start = _now;
}

void Session::close()
{
	if (_state == STATE_CLOSED) return;
	_state = STATE_CLOSING;
	// CMD_CLOSE goes out twice at once and then at each retry. _close_timer ends the wait after
	// 3000 ms even without CMD_CLOSE_ACK.
	send_command(CMD_CLOSE, nullptr, 0);
	send_command(CMD_CLOSE, nullptr, 0);
	_retry.arm(_now, 300, 125);
	_close_timer.arm(_now, 3000, 100, 3000);
}

void Session::ping()
{
	// update sends the ping when _retry fires, at intervals growing 20%, until a valid
	// CMD_PING_ECHO clears _ping_pending.
	_ping_pending = true;
	_retry.arm(_now, 1000, 120);
}

//---------------------------------------------------------------------
// output
//---------------------------------------------------------------------
void Session::queue(std::unique_ptr<ProtocolPacket> packet, int cmd, int protocol)
{
	unsigned char head[8];
	byteorder::putLe32(head, _conv);
	byteorder::putLe32(head + 4, _hid);
	// Every packet leaves with the 8-byte conv/hid head. The same values and a running id are also
	// kept in the packet fields.
	packet->push_head(head, 8);
	packet->cmd = (IUINT8)cmd;
	packet->protocol = (IUINT8)protocol;
	packet->conv = _conv;
	packet->hid = _hid;
	packet->id = _counter++;
	_output.push_back(std::move(packet));
}

void Session::send_command(int cmd, const void *payload, size_t size)
{
	std::unique_ptr<ProtocolPacket> packet(new ProtocolPacket(size));
	if (size > 0) packet->push_tail(payload, size);
	queue(std::move(packet), cmd, 0);
}

void Session::send_data(std::unique_ptr<ProtocolPacket> packet, int carrier)
{
	if (_fec) {
		IUINT8 c = (IUINT8)carrier;
		// With FEC, the carrier byte and then a byte sum over carrier and payload go in front,
		// giving [sum][carrier][data]; FecInput checks them in that order.
		packet->push_head(&c, 1);
		IUINT8 sum = ByteSum8(packet->data(), packet->size());
		packet->push_head(&sum, 1);
		_fec->output(std::move(packet));
		return;
	}
	queue(std::move(packet), CMD_DATA, carrier);
}

void Session::carrier_output(std::unique_ptr<ProtocolPacket> packet, int carrier)
{
	packet->protocol = (IUINT8)carrier;
	// Combining needs an enabled combinator, value 2 in the local features and value 1 in the
	// peer's announced features.
	bool active = _combinator.enabled() && (_local_features & 2) && (_remote_features & 1);
	_combinator.input(std::move(packet), active);
}

int Session::ArqOutput(const char *buf, int len, IARQCB *arq, void *user)
{
	Session *self = (Session *)user;
	// ARQ and repeat segments go through the combinator, while stream output goes straight to
	// send_data.
	self->carrier_output(ProtocolPacket::make(buf, (size_t)len), CARRIER_ARQ);
	return 0;
}

int Session::StreamOutput(const char *buf, int len, ITCPCB *tcp, void *user)
{
	Session *self = (Session *)user;
	self->send_data(ProtocolPacket::make(buf, (size_t)len), CARRIER_STREAM);
	return ITCP_OUT_OK;
}

void Session::RepeatOutput(std::unique_ptr<ProtocolPacket> packet, void *owner)
{
	((Session *)owner)->carrier_output(std::move(packet), CARRIER_REPEAT);
}

void Session::RepeatTrace(const char *text, void *owner)
{
	Session *self = (Session *)owner;
	self->trace("[NACK] hid:%d %s", (int)self->_hid, text);
}

void Session::CombinedOutput(std::unique_ptr<ProtocolPacket> packet, void *owner)
{
	Session *self = (Session *)owner;
	int carrier = packet->protocol;
	self->send_data(std::move(packet), carrier);
}

void Session::FecOutput(std::unique_ptr<ProtocolPacket> packet, void *owner)
{
	((Session *)owner)->queue(std::move(packet), CMD_DATA, CARRIER_FEC);
}

int Session::send_arq(const void *data, int size)
{
	int hr = iarq_send(_arq, (const char *)data, size);
	if (hr < 0) return hr;
	// With nodelay, the ARQ clock is set to the session's time and flushed at once instead of
	// waiting for the next update.
	if (_nodelay) {
		_arq->current = _now;
		iarq_flush(_arq);
	}
	return 0;
}

int Session::send_stream(const void *data, int size)
{
	if (size < 0) return -1;
	// The 4-byte length prefix counts itself, so 10 bytes of data are framed as 14. A frame is
	// written only when all of it fits the stream send buffer.
	long need = (long)size + 4;
	long room = (long)(_stream->bufsize - iring_dsize(&_stream->sndbuf));
	if (_stream->state != ITCP_ESTAB || need > room) return -1;
	unsigned char head[4];
	byteorder::putLe32(head, (IUINT32)need);
	itcp_write(_stream, (const char *)head, 4);
	if (size > 0) itcp_write(_stream, (const char *)data, size);
	return 0;
}

void Session::send_repeat(const void *data, size_t size)
{
	_repeat.send(data, size);
}

//---------------------------------------------------------------------
// input
//---------------------------------------------------------------------
void Session::FecInput(std::unique_ptr<ProtocolPacket> packet, IUINT32 source, void *owner)
{
	Session *self = (Session *)owner;
	const unsigned char *p = packet->data();
	size_t size = packet->size();
	// Fewer than two bytes cannot hold the checksum and the carrier. A packet failing the sum is
	// dropped after both values are printed.
	if (size < 2) return;
	IUINT8 sum = ByteSum8(p + 1, size - 1);
	if (sum != p[0]) {
		printf("ERROR FEC CHECKSUM-----------------------> %d %d\n", (int)p[0], (int)sum);
		fprintf(stderr, "ERROR FEC CHECKSUM-----------------------> %d %d\n", (int)p[0], (int)sum);
		return;
	}
	int carrier = p[1];
	packet->pop_head(nullptr, 2);
	if (carrier == CARRIER_FEC) return;  // no FEC inside FEC
	self->dispatch(std::move(packet), carrier);
}

void Session::split_combined(std::unique_ptr<ProtocolPacket> packet)
{
	const unsigned char *p = packet->data();
	size_t size = packet->size();
	size_t pos = 0;
	// A trailing single byte cannot hold an entry head and is ignored.
	while (pos + 2 <= size) {
		IUINT16 entry = byteorder::getLe16(p + pos);
		size_t length = entry >> 4;
		int carrier = entry & 15;
		pos += 2;
		// a length that does not fit ends the packet; what came before stands
		if (length > size - pos) {
			trace("[SESSION] combined entry of %d bytes with %d left, dropped", (int)length,
				(int)(size - pos));
			return;
		}
		dispatch(ProtocolPacket::make(p + pos, length), carrier);
		pos += length;
	}
}

void Session::dispatch(std::unique_ptr<ProtocolPacket> packet, int carrier)
{
	// Raw data is delivered at once. ARQ, stream and repeat data feed their engines, whose
	// messages collect gathers later. Unknown carriers are dropped.
	switch (carrier) {
	case CARRIER_RAW:
		_received.push_back(Message{CARRIER_RAW, std::move(packet)});
		break;
	case CARRIER_ARQ:
		iarq_input(_arq, (const char *)packet->data(), (long)packet->size());
		break;
	case CARRIER_STREAM:
		itcp_input(_stream, (const char *)packet->data(), (long)packet->size());
		break;
	case CARRIER_REPEAT:
		_repeat.input(std::move(packet));
		break;
	case CARRIER_COMBINED:
		split_combined(std::move(packet));
		break;
	default:
		break;
	}
}

void Session::rtt_sample(IINT32 sample)
{
	// The first sample sets srtt and half of it as the variance; later samples weigh 1/8 and 1/4.
	// Samples of 100 then 140 give srtt 105, rttval 47 and rto 105 + 188 = 293, kept within 1 to
	// 60000.
	if (_srtt == 0) {
		_srtt = sample;
		_rttval = sample / 2;
	} else {
		IINT32 delta = sample - _srtt;
		if (delta < 0) delta = -delta;
		_rttval = (delta + 3 * _rttval) / 4;
		_srtt = (7 * _srtt + sample) / 8;
	}
	if (_srtt < 1) _srtt = 1;
	IINT32 var = 4 * _rttval;
	IINT32 rto = _srtt + (var == 0 ? 1 : var);
	if (rto < 1) rto = 1;
	if (rto > 60000) rto = 60000;
	_rto = rto;
}

void Session::input_command(std::unique_ptr<ProtocolPacket> packet)
{
	const unsigned char *p = packet->data();
	size_t size = packet->size();
	switch (packet->cmd) {
	case CMD_DATA:
		// Data that arrives before the session is established is ignored. FEC data is dropped
		// while no FEC layer is set.
		if (_state != STATE_ESTABLISHED) return;
		if (packet->protocol == CARRIER_FEC) {
			if (_fec) _fec->input(std::move(packet));
		} else {
			int carrier = packet->protocol;
			dispatch(std::move(packet), carrier);
		}
		break;
	case CMD_CONNECT_REPLY:
		if (_state != STATE_CONNECTING) return;
		// The reply carries the hid the server assigned; input lets foreign conv/hid through while
		// connecting so that this reply is taken.
		_hid = packet->hid;
		_state = STATE_CONFIRMING;
		_retry.arm(_now, 300, 125);
		break;
	case CMD_CLOSE_ACK:
		_state = STATE_CLOSED;
		_connected = false;
		break;
	case CMD_PING_ECHO:
		// The echo returns the clock value that update wrote into the ping, so now minus that
		// value is one round trip. A valid sample also clears the pending ping.
		if (size < 4) return;
		// the stamp comes back from the wire: one we cannot have sent is no sample
		{
			IINT32 sample = TimeDiff(_now, byteorder::getLe32(p));
			if (sample < 0 || sample > 60000) return;
			rtt_sample(sample);
		}
		_ping_pending = false;
		break;
	case CMD_CLOSE:
		_state = STATE_CLOSED;
		_reason = 0;
		_connected = false;
		// A close from the peer ends the session at once and is acknowledged.
		send_command(CMD_CLOSE_ACK, nullptr, 0);
		break;
	case CMD_CONNECT:
		if (_state == STATE_ACCEPTING) send_command(CMD_CONNECT_REPLY, nullptr, 0);
		break;
	case CMD_ACCEPTED:
		if (_state != STATE_CONFIRMING) return;
		_state = STATE_ESTABLISHED;
		_retry.stop();
		_ping_pending = false;
		// The token sent with CMD_ACCEPTED is kept; probes and probe answers must repeat it byte
		// for byte.
		_token.assign((const char *)p, size);
		_connected = true;
		break;
	case CMD_PING:
		if (size < 4) return;
		// An 8-byte ping also carries the peer's feature bits; only the 4-byte stamp is echoed.
		if (size == 8) _remote_features = (int)byteorder::getLe32(p + 4);
		send_command(CMD_PING_ECHO, p, 4);
		break;
	case CMD_CONFIRM:
		if (_state == STATE_ACCEPTING) {
			_state = STATE_ESTABLISHED;
			_connected = true;
			if (size == 4) _remote_features = (int)byteorder::getLe32(p);
			send_command(CMD_ACCEPTED, _token.data(), _token.size());
		} else if (_state == STATE_ESTABLISHED) {
			send_command(CMD_ACCEPTED, _token.data(), _token.size());
		}
		break;
	case CMD_PROBE:
		if (_state == STATE_ESTABLISHED && size == _token.size() &&
			memcmp(p, _token.data(), size) == 0) {
			send_command(CMD_PROBE_ANSWER, p, size);
		}
		break;
	default:
		break;
	}
}

void Session::input(std::unique_ptr<ProtocolPacket> packet)
{
	// _last_recv is refreshed for every datagram given to input, before the conv/hid check; the
	// client's ping time-out reads it.
	if (_clock_started) _last_recv = _now;
	bool ours = packet->hid == _hid && packet->conv == _conv;
	// While connecting or accepting, packets with another conv or hid are still handled.
	if (!ours && _state != STATE_CONNECTING && _state != STATE_ACCEPTING) return;
	input_command(std::move(packet));
}

//---------------------------------------------------------------------
// update
//---------------------------------------------------------------------
void Session::collect()
{
	for (;;) {
		// A negative size means no whole message is ready. A short read stops collection until the
		// next update.
		int size = iarq_peeksize(_arq);
		if (size < 0) break;
		std::unique_ptr<ProtocolPacket> packet(new ProtocolPacket((size_t)size));
		packet->push_tail(nullptr, (size_t)size);
		if (iarq_recv(_arq, (char *)packet->data(), size) != size) break;
		_received.push_back(Message{CARRIER_ARQ, std::move(packet)});
	}
	for (;;) {
		long size = itcp_msgsize(_stream);
		if (size < 0) break;  // -2: broken framing closed the stream
		std::unique_ptr<ProtocolPacket> packet(new ProtocolPacket((size_t)size));
		packet->push_tail(nullptr, (size_t)size);
		if (itcp_recvmsg(_stream, (char *)packet->data(), size) != size) break;
		_received.push_back(Message{CARRIER_STREAM, std::move(packet)});
	}
	// Repeat messages are taken until next returns null.
	while (std::unique_ptr<ProtocolPacket> packet = _repeat.next()) {
		_received.push_back(Message{CARRIER_REPEAT, std::move(packet)});
	}
}

void Session::update(IUINT32 now, bool carriers)
{
	_now = now;
	// The first update fixes the clock base, so the ping time-out and the combine period count
	// from here.
	if (!_clock_started) {
		_clock_started = true;
		_last_recv = now;
		_last_combine = now;
	}
	// Retries and the close deadline run on every call; the carriers and collection run only when
	// carriers is true.
	if (_retry.fire(now)) {
		switch (_state) {
		case STATE_CONNECTING:
			send_command(CMD_CONNECT, nullptr, 0);
			break;
		case STATE_CONFIRMING: {
			unsigned char features[4];
			byteorder::putLe32(features, (IUINT32)_local_features);
			send_command(CMD_CONFIRM, features, 4);
			break;
		}
		case STATE_ESTABLISHED:
			if (_ping_pending) {
				unsigned char body[8];
				byteorder::putLe32(body, now);
				byteorder::putLe32(body + 4, (IUINT32)_local_features);
				send_command(CMD_PING, body, 8);
			}
			break;
		case STATE_CLOSING:
			send_command(CMD_CLOSE, nullptr, 0);
			break;
		}
	}
	// The close deadline forces STATE_CLOSED when no CMD_CLOSE_ACK came.
	if (_state == STATE_CLOSING && _close_timer.fire(now)) {
		_close_timer.stop();
		_retry.stop();
		_state = STATE_CLOSED;
		_connected = false;
	}
	if (!carriers) return;

	itcp_update(_stream, now);
	iarq_update(_arq, now);
	// The rto measured from ping echoes feeds the repeat engine.
	_repeat.update(now, _rto);
	collect();
	// Partial batches are flushed at least once per combine period, every 2 ms at the smallest
	// setting.
	if (TimeDiff(now, _last_combine) >= _combinator.period()) {
		_last_combine = now;
		_combinator.flush();
	}
	if (_fec) _fec->update(now);
	_arq->current = now;
	_stream->current = now;
}

}
