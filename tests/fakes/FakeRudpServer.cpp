/*
 * Runs a loopback Rudp server on its own thread. Start binds the UDP transport and launches Run.
 * Each pass, Run waits briefly and lets AcceptRudp add peers to the string-keyed map. For each
 * peer, Serve echoes received messages and sends pings, Flush drains the session's output through
 * the fault dice onto the socket, and closed or idle peers are dropped. Other threads reach it
 * only through the _lock-guarded faults, injection queue and session snapshot, or through atomics
 * for reply mode, ping period and message count. Stop must end the thread before peers and
 * transport are freed.
 */
#include "fakes/FakeRudpServer.h"

#include <string.h>

#include "fakes/RudpAcceptor.h"
#include "rudp/session.h"
#include "rudp/transport.h"
#include "system/byteorder.h"
#include "system/inetbase.h"

namespace fakes {

namespace {

// hids stay distinct across restarts, as a real server's would
std::atomic<uint32_t> g_next_hid{1000};

// Run drops a peer whose last receive is this far behind the clock; the value is in iclock()
// units, the same units the ping period is compared in.
const uint32_t kIdleLimit = 30000;

}

// One client: the address datagrams go back to and its server-side session; last_ping holds the
// clock value of the last ping sent to it.
struct FakeRudpServer::Peer {
	System::PosixAddress address;
	std::unique_ptr<Rudp::Session> session;
	uint32_t last_ping = 0;
	std::vector<char> buffer;
};

// A zero seed becomes 1 because xorshift from state 0 stays 0 forever: every shift and xor of 0
// gives 0.
FakeRudpServer::FakeRudpServer(uint32_t seed)
	: _rng(seed ? seed : 1)
{
}

FakeRudpServer::~FakeRudpServer()
{
	Stop();
}

double FakeRudpServer::Random()
{
	// xorshift64*: reproducible for a given seed
	_rng ^= _rng >> 12;
	_rng ^= _rng << 25;
	_rng ^= _rng >> 27;
	// The multiplied state's top 53 bits divided by 2^53 give a double in [0, 1), compared against
	// each fault probability; each draw advances _rng, so the same seed and the same sequence of
	// sends give the same faults.
	return (double)((_rng * 2685821657736338717ULL) >> 11) / (double)(1ULL << 53);
}

bool FakeRudpServer::Start(int port)
{
	// Stop first, so Start on a running server restarts it with fresh sessions instead of running
	// a second thread.
	Stop();
	_transport.reset(new Rudp::ProtocolUdp(nullptr));
	if (!_transport->open("127.0.0.1", port)) {
		_transport.reset();
		return false;
	}
	// With port 0 the transport picks a free port; local_port reports the real one for Port().
	_port = _transport->local_port();
	// Reset before the thread starts, since Stop left it true.
	_stop = false;
	_thread = std::thread(&FakeRudpServer::Run, this);
	return true;
}

void FakeRudpServer::Stop()
{
	// Setting _stop and then waking the transport makes Run's wait return and its loop end; the
	// join must come before peers and transport are freed because Run uses them.
	_stop = true;
	if (_transport) _transport->wake();
	if (_thread.joinable()) _thread.join();
	_peers.clear();
	_transport.reset();
	std::lock_guard<std::mutex> guard(_lock);
	_info.clear();
	_injections.clear();
}

void FakeRudpServer::SetFaults(const Faults &faults)
{
	std::lock_guard<std::mutex> guard(_lock);
	_faults = faults;
}

std::vector<FakeRudpServer::SessionInfo> FakeRudpServer::Sessions()
{
	std::lock_guard<std::mutex> guard(_lock);
	return _info;
}

void FakeRudpServer::InjectRaw(const std::vector<uint8_t> &datagram)
{
	std::lock_guard<std::mutex> guard(_lock);
	// Queued for Run to send on its next pass; raw injections go to every peer whatever its state.
	_injections.push_back(Injection{true, 0, 0, datagram});
}

void FakeRudpServer::InjectPacket(int cmd, int protocol, const std::vector<uint8_t> &payload)
{
	std::lock_guard<std::mutex> guard(_lock);
	_injections.push_back(Injection{false, cmd, protocol, payload});
}

void FakeRudpServer::Receive(uint32_t now)
{
	// Hands the transport, the time, the shared hid counter and the peer map to AcceptRudp, which
	// may add entries to _peers.
	AcceptRudp(*_transport, now, g_next_hid, _peers);
}

void FakeRudpServer::Serve(Peer &peer, uint32_t now)
{
	Rudp::Session &session = *peer.session;
	// A NetError from the session ends this peer's pass silently; the peer stays until Run finds
	// it closed or idle.
	try {
		// Passing true runs the session on incoming data, which fills the receive queue drained
		// below.
		session.update(now, true);
		auto &queue = session.receive_queue();
		while (!queue.empty()) {
			Rudp::Session::Message message = std::move(queue.front());
			queue.pop_front();
			// Counted even when the reply mode is None, so MessagesReceived still reflects what
			// arrived.
			_messages++;
			const void *data = message.packet->data();
			int size = (int)message.packet->size();
			// The reply mode is read per message, so SetReply from another thread takes effect
			// between messages.
			switch (_reply.load()) {
			case Reply::Arq:
				session.send_arq(data, size);
				break;
			case Reply::Stream:
				session.send_stream(data, size);
				break;
			case Reply::Repeat:
				session.send_repeat(data, (size_t)size);
				break;
			case Reply::Raw:
				session.send_data(Rudp::ProtocolPacket::make(data, (size_t)size),
					Rudp::Session::CARRIER_RAW);
				break;
			case Reply::None:
				break;
			}
		}
		uint32_t period = _ping_period;
		if (period > 0 && session.state() == Rudp::Session::STATE_ESTABLISHED &&
			(int32_t)(now - peer.last_ping) >= (int32_t)period) {
			peer.last_ping = now;
			session.ping();
			// Runs the session again after queuing the ping, in this same pass, before Flush
			// drains the output queue.
			session.update(now, false);
		}
	} catch (const Rudp::NetError &) {
	}
}

void FakeRudpServer::Flush(Peer &peer)
{
	Faults faults;
	{
		std::lock_guard<std::mutex> guard(_lock);
		// Faults are copied once under the lock, so a SetFaults during the flush cannot change the
		// odds for part of a batch.
		faults = _faults;
	}
	auto &queue = peer.session->output_queue();
	while (!queue.empty()) {
		std::unique_ptr<Rudp::ProtocolPacket> packet = std::move(queue.front());
		queue.pop_front();
		bool data = packet->cmd == Rudp::Session::CMD_DATA;
		// Encoding comes before the dice, so the bad-checksum flip below alters the encoded bytes
		// that go on the wire.
		Rudp::ProtocolUdp::Encode(*packet, _transport->key());
		// Random is drawn only for nonzero probabilities, so turning one fault on shifts the
		// random sequence seen by the others.
		if (faults.loss > 0 && Random() < faults.loss) continue;
		if (faults.bad_checksum > 0 && Random() < faults.bad_checksum) {
			packet->data()[1] ^= 0x5a;
		}
		_transport->send_raw(packet->data(), packet->size(), peer.address);
		if (data && faults.truncated_combined > 0 && Random() < faults.truncated_combined) {
			// one good raw entry, then an entry claiming 100 bytes with 3 left
			uint8_t body[8 + 2 + 2 + 2 + 3];
			byteorder::putLe32(body, peer.session->conv());
			byteorder::putLe32(body + 4, peer.session->hid());
			byteorder::putLe16(body + 8, 2 << 4);
			body[10] = 'o';
			body[11] = 'k';
			uint16_t bad = (uint16_t)((100 << 4) | Rudp::Session::CARRIER_RAW);
			byteorder::putLe16(body + 12, bad);
			std::unique_ptr<Rudp::ProtocolPacket> combined =
				Rudp::ProtocolPacket::make(body, sizeof(body) - 1);
			combined->cmd = Rudp::Session::CMD_DATA;
			combined->protocol = Rudp::Session::CARRIER_COMBINED;
			combined->id = 0;
			_transport->send(*combined, peer.address);
		}
	}
}

void FakeRudpServer::Inject()
{
	std::vector<Injection> injections;
	{
		std::lock_guard<std::mutex> guard(_lock);
		// Swapping the queue out under the lock empties it for new injections and lets the sends
		// below run without holding the lock.
		injections.swap(_injections);
	}
	for (auto &injection : injections) {
		for (auto &item : _peers) {
			Peer &peer = *item.second;
			if (injection.raw) {
				_transport->send_raw(injection.bytes.data(), injection.bytes.size(), peer.address);
				continue;
			}
			// Packet injections skip peers not yet established, since each packet carries that
			// session's conv and hid.
			if (peer.session->state() != Rudp::Session::STATE_ESTABLISHED) continue;
			std::vector<uint8_t> body(8 + injection.bytes.size());
			byteorder::putLe32(body.data(), peer.session->conv());
			byteorder::putLe32(body.data() + 4, peer.session->hid());
			if (!injection.bytes.empty()) {
				memcpy(body.data() + 8, injection.bytes.data(), injection.bytes.size());
			}
			std::unique_ptr<Rudp::ProtocolPacket> packet =
				Rudp::ProtocolPacket::make(body.data(), body.size());
			packet->cmd = (uint8_t)injection.cmd;
			packet->protocol = (uint8_t)injection.protocol;
			// A random id byte per packet, still reproducible from the seed.
			packet->id = (uint8_t)(Random() * 256);
			_transport->send(*packet, peer.address);
		}
	}
}

void FakeRudpServer::Run()
{
	while (!_stop) {
		// Waits for traffic or wake() with 2 as the timeout argument, so Stop and due pings are
		// noticed quickly.
		_transport->wait(2);
		uint32_t now = iclock();
		Receive(now);
		std::vector<SessionInfo> info;
		for (auto it = _peers.begin(); it != _peers.end();) {
			Peer &peer = *it->second;
			Serve(peer, now);
			Flush(peer);
			int state = peer.session->state();
			// Same wrap-safe signed difference as the ping check.
			bool idle = (int32_t)(now - peer.session->last_receive()) >= (int32_t)kIdleLimit;
			if (state == Rudp::Session::STATE_CLOSED || idle) {
				it = _peers.erase(it);
				continue;
			}
			// The snapshot is rebuilt each pass from the surviving peers only.
			info.push_back(SessionInfo{peer.session->conv(), peer.session->hid(), state,
				peer.address.get_port()});
			++it;
		}
		Inject();
		std::lock_guard<std::mutex> guard(_lock);
		// Swapped in under the lock so Sessions() always returns one whole pass's list.
		_info.swap(info);
	}
}

}  // namespace fakes
