/*
 * Runs the client end of a connection. connect builds a fresh Session and opens the UDP transport.
 * Each update call reads datagrams, applies time-outs, keep-alive pings and transfer probes, then
 * sends whatever the session queued. Incoming datagrams lose their 8-byte conv/hid head here
 * before reaching the session, and probe answers are handled here without reaching it. A router
 * transfer arrives through set_transfer under its own read-write lock and is applied only inside
 * update; the other state is guarded by _lock.
 */
#include "rudp/rudpclient.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "rudp/options.h"
#include "system/byteorder.h"
#include "system/inetbase.h"

namespace Rudp {

namespace {

// Accepts only IPv4 text addresses parsed by isockaddr_set_ip_text. A null or empty host, or one
// that does not parse, leaves address untouched and returns false.
bool Resolve(const char *host, int port, System::PosixAddress &address)
{
	struct sockaddr_in sin;
	memset(&sin, 0, sizeof(sin));
	sin.sin_family = AF_INET;
	if (host == nullptr || *host == 0) return false;
	if (isockaddr_set_ip_text((struct sockaddr *)&sin, host) != 0) return false;
	address.set_family(AF_INET);
	address.set_ip(&sin.sin_addr);
	address.set_port(port);
	return true;
}

}

RudpClient::RudpClient(NetKit::Trace *trace)
	: _trace(trace), _transport(trace)
{
	// A session exists from construction, with hid 0 and the current clock as conv; connect
	// replaces it.
	_now = iclock();
	_session.reset(new Session(0, _now, _trace));
	// Each session that connect creates gets its own FecTransmission from this factory, writing to
	// the client's trace.
	_fec_factory = [this]() -> std::unique_ptr<Transmission> {
		return std::unique_ptr<Transmission>(new FecTransmission(_trace));
	};
}

RudpClient::~RudpClient()
{
}

void RudpClient::trace(int channel, const char *fmt, ...)
{
	if (_trace == nullptr || !_trace->available(channel)) return;
	char text[1024];
	va_list args;
	va_start(args, fmt);
	vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	_trace->out(channel, "%s", text);
}

// Worked: with the defaults 50000 and 70000 the period is capped at 70000 / 3 = 23333. A ping
// time-out of 2 gives 0, which is raised to 1.
IUINT32 RudpClient::keepalive_period() const
{
	// The keep-alive period can exceed the ping time-out (10 s against 5 s
	// for the control channel); an idle link is then judged dead between
	// two pings. Ping often enough that answers arrive within the time-out.
	IINT32 period = _keepalive_period;
	if (_ping_timeout > 0 && period > _ping_timeout / 3) period = _ping_timeout / 3;
	if (period < 1) period = 1;
	return (IUINT32)period;
}

bool RudpClient::connect(const char *host, int port)
{
	System::CriticalScope scope(_lock);
	// The old session is closed and the socket reopened, so a repeated connect starts from a new
	// socket and a new session.
	if (_session) _session->close();
	_transport.close();
	if (!_transport.open()) return false;
	_now = iclock();
	_transport.set_buffers(16 * 1024, 16 * 1024);
	_transport.set_buffers(SOCKET_BUFFER, SOCKET_BUFFER);

	_session.reset(new Session(1, 2, _trace));
	if (_fec_factory) _session->set_fec(_fec_factory());
	// One update starts the session clock. The check below refuses the connect when the clock did
	// not start or the session is no longer in STATE_CLOSED.
	_session->update(_now, true);

	System::PosixAddress server(AF_INET);
	if (!Resolve(host, port, server) || _session->state() != Session::STATE_CLOSED ||
		!_session->clock_started()) {
		_transport.close();
		return false;
	}
	// The current clock value becomes the session's conv. connect arms its retry timer, and update
	// sends CMD_CONNECT each time that timer fires.
	_session->connect(server, _now);
	_connected = false;

	// Percent 100 keeps the keep-alive interval fixed. _transfer_address starts as the server, so
	// replies from it pass the filter in receive_all.
	_keepalive.arm(_now, keepalive_period(), 100);
	_transfer_address = server;
	_probe.stop();

	_connected = true;
	trace(TRACE_CLIENT, "[CLIENT] connecting to %s:%d", host, port);
	return true;
}

void RudpClient::disconnect()
{
	System::CriticalScope scope(_lock);
	// Closing only starts the CMD_CLOSE exchange; the session still needs update calls to send it
	// and to reach STATE_CLOSED.
	if (_session) _session->close();
	trace(TRACE_CLIENT, "[CLIENT] disconnect");
	_connected = false;
}

int RudpClient::set_options()
{
	std::vector<int> ids, values;
	// Options are parsed before the lock is taken. Every pair is applied even after one is
	// refused, and any refusal, or a missing session, makes the result -2.
	ParseOptions(CLIENT_OPTIONS, ids, values);
	System::CriticalScope scope(_lock);
	int result = 0;
	for (size_t i = 0; i < ids.size(); i++) {
		if (!_session || _session->option(ids[i], values[i]) != 0) result = -2;
	}
	return result;
}

void RudpClient::receive_all()
{
	for (;;) {
		std::unique_ptr<ProtocolPacket> packet;
		System::PosixAddress from(AF_INET);
		int hr = _transport.recv(packet, from);
		// A negative result ends the loop; zero skips to the next read.
		if (hr < 0) break;
		if (hr == 0) continue;

		// Probe answers count only from the transfer address. Anything else also passes from the
		// session's current send address, so datagrams from other hosts never reach the session.
		bool from_transfer = from == _transfer_address;
		if (packet->cmd == Session::CMD_PROBE_ANSWER) {
			if (!from_transfer) continue;
		} else if (!from_transfer && from != _session->send_address()) {
			continue;
		}
		// Fewer than 8 bytes cannot hold the little-endian conv and hid that head every datagram.
		if (packet->size() < 8) {
			trace(TRACE_WARNING, "[WARNING] error packet from %s", AddressText(from).c_str());
			continue;
		}
		packet->conv = byteorder::getLe32(packet->data());
		packet->hid = byteorder::getLe32(packet->data() + 4);
		packet->pop_head(nullptr, 8);

		// A probe answer that echoes this session's conv, hid and token shows the transfer address
		// reaches the same server, so sends move there. Any answer stops the probe timer.
		if (packet->cmd == Session::CMD_PROBE_ANSWER) {
			_probe.stop();
			const std::string &token = _session->token();
			if (_session->state() == Session::STATE_ESTABLISHED &&
				packet->conv == _session->conv() && packet->hid == _session->hid() &&
				packet->size() == token.size() &&
				memcmp(packet->data(), token.data(), token.size()) == 0) {
				_session->set_send_address(_transfer_address);
			}
			continue;
		}
		// A NetError from session input is caught for each datagram, so the rest of the batch is
		// still read.
		try {
			_session->input(std::move(packet));
		} catch (const NetError &) {
			// a malformed datagram is dropped; the connection goes on
		}
	}
}

void RudpClient::update()
{
	// The transfer target is copied under the read lock so that the session work below does not
	// hold it. It is cleared afterwards, whether or not it could be applied.
	std::string host;
	int port = 0;
	iposix_rwlock_r_lock(_transfer_lock.rwlock());
	host = _transfer_host;
	port = _transfer_port;
	iposix_rwlock_r_unlock(_transfer_lock.rwlock());
	if (!host.empty() && port != 0) {
		NetKit::Trace::Global.out(TRACE_ROUTER,
			"[IP_TUNEL_ROUTER], [Success]=Transfered, [Transfer-Host]=%s,[Transfer-Port]=%d",
			host.c_str(), port);
		{
			System::CriticalScope scope(_lock);
			System::PosixAddress target(AF_INET);
			// Only an established session is moved. Its send address is reset and probes to the
			// new target start, growing 50% per firing (200, 300, 450 ms). receive_all switches
			// sends to the target only once a probe is answered.
			if (_session && _session->state() == Session::STATE_ESTABLISHED &&
				Resolve(host.c_str(), port, target)) {
				_transfer_address = target;
				_session->reset_send_address();
				_probe.arm(_now, 200, 150);
			}
		}
		iposix_rwlock_w_lock(_transfer_lock.rwlock());
		_transfer_host.clear();
		_transfer_port = 0;
		iposix_rwlock_w_unlock(_transfer_lock.rwlock());
	}

	System::CriticalScope scope(_lock);
	if (!_session || _session->to_close()) return;

	_now = iclock();
	try {
		// The first update, without carriers, only advances the clock and retries. The second,
		// after the time-outs, runs the carriers and collects messages.
		_session->update(_now, false);
		receive_all();

		int state = _session->state();
		if (state == Session::STATE_CONNECTING || state == Session::STATE_CONFIRMING) {
			// Elapsed time is a signed difference of the wrapping clock. With the default 700000,
			// a session still connecting 700000 ms after connect_start is marked to close.
			if ((IINT32)(_now - _session->connect_start()) >= _connect_timeout) {
				_session->mark_close(Session::REASON_CONNECT_FAILED);
				trace(TRACE_SESSION, "[SESSION] session failed to connect");
			}
		} else if (state == Session::STATE_ESTABLISHED) {
			if ((IINT32)(_now - _session->last_receive()) >= _ping_timeout) {
				_session->mark_close(Session::REASON_PING_TIMEOUT);
				trace(TRACE_SESSION, "[SESSION] session lost connection, ping timeout [hid]=%d",
					(int)_session->hid());
			}
		}

		_session->update(_now, true);

		if (_session->state() == Session::STATE_ESTABLISHED) {
			// After each ping the timer is rearmed with the capped period as its first delay, so
			// pings follow one another at that fixed spacing.
			if (_keepalive.fire(_now) && _session->clock_started()) {
				_session->ping();
				_keepalive.arm(_now, keepalive_period(), 100, keepalive_period());
			}
			if (_probe.fire(_now)) {
				const std::string &token = _session->token();
				// The probe carries the same 8-byte conv/hid head as session packets, then the
				// token. It goes straight to the transfer address instead of through the session
				// output queue.
				std::unique_ptr<ProtocolPacket> probe(new ProtocolPacket(8 + token.size()));
				unsigned char head[8];
				for (int i = 0; i < 4; i++) {
					head[i] = (unsigned char)(_session->conv() >> (8 * i));
					head[4 + i] = (unsigned char)(_session->hid() >> (8 * i));
				}
				probe->push_tail(head, 8);
				probe->push_tail(token.data(), token.size());
				probe->cmd = Session::CMD_PROBE;
				probe->protocol = 0;
				probe->id = _probe_counter++;
				_transport.send(*probe, _transfer_address);
			}
		}

		// mark_close only sets the flag; the close starts here, and the early return at the top of
		// update skips later steps for this session.
		if (_session->state() != Session::STATE_CLOSED && _session->to_close()) {
			_session->close();
			trace(TRACE_SESSION, "[SESSION] session closed, [hid]=%d", (int)_session->hid());
		}
	} catch (const NetError &) {
		// nothing a peer sends may end the update step
	}

	// The queue is drained outside the try, so packets queued before a NetError are still sent,
	// all to the one send address read here.
	auto &queue = _session->output_queue();
	const System::PosixAddress &to = _session->send_address();
	while (!queue.empty()) {
		std::unique_ptr<ProtocolPacket> packet = std::move(queue.front());
		queue.pop_front();
		trace(TRACE_OUTPUT, "[CLIENT] [PACKET] output %d bytes", (int)packet->size());
		_transport.send(*packet, to);
	}
	_transport.update_rates(_now);
}

void RudpClient::wait(long ms)
{
	System::CriticalScope scope(_lock);
	// A message already waiting makes the wait zero, so the caller can take it without sleeping on
	// the socket.
	if (_session && !_session->receive_queue().empty()) ms = 0;
	_transport.wait(ms);
}

bool RudpClient::send(const void *data, int size)
{
	if (!_session || _session->to_close() || !_session->clock_started()) return false;
	// The message goes onto the ARQ carrier; a negative result from it is printed and reported as
	// false.
	int hr = _session->send_arq(data, size);
	if (hr < 0) {
		printf("arq failed %d\n", hr);
		return false;
	}
	return true;
}

int RudpClient::recv(int *carrier, void *buffer)
{
	System::CriticalScope scope(_lock);
	if (!_session) return -1;
	auto &queue = _session->receive_queue();
	if (queue.empty()) return -1;
	Session::Message &message = queue.front();
	int size = (int)message.packet->size();
	if (size > RECV_LIMIT) {
		// a message the caller cannot take must not block the ones behind it
		fprintf(stderr, "[CLIENT] message of %d bytes on carrier %d exceeds %d, dropped\n", size,
			message.carrier, (int)RECV_LIMIT);
		queue.pop_front();
		return -2;
	}
	if (carrier) *carrier = message.carrier;
	// A null buffer leaves the message queued, so a caller can size its buffer and call again.
	if (buffer == nullptr) return size;
	if (size > 0) memcpy(buffer, message.packet->data(), (size_t)size);
	queue.pop_front();
	return size;
}

int RudpClient::state()
{
	System::CriticalScope scope(_lock);
	return _session ? _session->state() : Session::STATE_CLOSED;
}

bool RudpClient::connected()
{
	System::CriticalScope scope(_lock);
	return _connected;
}

int RudpClient::keepalive()
{
	System::CriticalScope scope(_lock);
	return _keepalive_period;
}

void RudpClient::set_keepalive(int ms)
{
	System::CriticalScope scope(_lock);
	_keepalive_period = ms;
}

int RudpClient::connect_timeout()
{
	System::CriticalScope scope(_lock);
	return _connect_timeout;
}

void RudpClient::set_connect_timeout(int ms)
{
	System::CriticalScope scope(_lock);
	_connect_timeout = ms;
}

int RudpClient::ping_timeout()
{
	System::CriticalScope scope(_lock);
	return _ping_timeout;
}

void RudpClient::set_ping_timeout(int ms)
{
	System::CriticalScope scope(_lock);
	_ping_timeout = ms;
}

void RudpClient::set_transfer(const std::string &host, int port)
{
	iposix_rwlock_w_lock(_transfer_lock.rwlock());
	// Only records the target; update applies and clears it, so a later call before that update
	// replaces an earlier one.
	_transfer_host = host;
	_transfer_port = port;
	iposix_rwlock_w_unlock(_transfer_lock.rwlock());
}

IUINT32 RudpClient::session_conv()
{
	System::CriticalScope scope(_lock);
	return _session ? _session->conv() : 0;
}

IUINT32 RudpClient::session_hid()
{
	System::CriticalScope scope(_lock);
	return _session ? _session->hid() : 0;
}

ProtocolUdp::Rates RudpClient::rates()
{
	System::CriticalScope scope(_lock);
	return _transport.rates();
}

}
