/*
 * Runs a fake control server for one transport on a background thread. Start stops any earlier
 * run, binds a socket into a fresh State and starts that transport's loop. Stop raises _stop,
 * wakes and joins the thread, then frees the State, so only the loop touches State while it runs.
 * Each loop waits briefly, records whole incoming messages through Record, hands bytes from
 * TakeOutbox to every peer, and publishes its peer list into _clients. _received, _outbox and
 * _clients are guarded by _lock, and _changed wakes WaitReceived and WaitAccepted.
 */
#include "fakes/FakeControlServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>

#include <enet/enet.h>

#include "fakes/RudpAcceptor.h"
#include "rudp/session.h"
#include "rudp/transport.h"
#include "system/byteorder.h"
#include "system/inetbase.h"

namespace fakes {

namespace {

// hids stay distinct across restarts, as a real server's would
std::atomic<uint32_t> g_next_hid{5000};

// input holds bytes read but not yet cut into whole frames. fd -1 marks a peer to drop at the end
// of the loop pass.
struct TcpPeer {
	int fd = -1;
	int port = 0;
	std::string input;
};

struct RudpPeer {
	System::PosixAddress address;
	std::unique_ptr<Rudp::Session> session;
	// Makes a session add to the accepted count only once, on the first pass that finds it
	// established.
	bool counted = false;
};

}

// Only the fields of the chosen transport are filled in; the others keep their empty values, which
// Stop checks before it closes anything.
struct FakeControlServer::State {
	// TCP
	int listener = -1;
	std::vector<TcpPeer> tcpPeers;
	// ENet
	ENetHost *host = nullptr;
	// Rudp
	std::unique_ptr<Rudp::ProtocolUdp> udp;
	std::map<std::string, std::unique_ptr<RudpPeer>> rudpPeers;
};

FakeControlServer::FakeControlServer(Transport transport)
	: _transport(transport)
{
}

FakeControlServer::~FakeControlServer()
{
	Stop();
}

bool FakeControlServer::Start(const std::string &host, int port)
{
	// Stopping first lets a test call Start again on a running server, for example to restart it
	// on the same port.
	Stop();
	// On any failure below, the unique_ptr frees the half-built State and _state stays null.
	std::unique_ptr<State> state(new State);
	switch (_transport) {
	case Transport::Tcp: {
		System::PosixAddress address;
		if (address.make(AF_UNSPEC, host.c_str(), port) != 0) return false;
		int fd = socket(address.get_family(), SOCK_STREAM, 0);
		if (fd < 0) return false;
		int one = 1;
		// SO_REUSEADDR lets a restart bind the same port while the earlier connections are still
		// in TIME_WAIT.
		setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
		struct sockaddr_storage bound;
		socklen_t size = sizeof(bound);
		if (bind(fd, (const struct sockaddr *)&address.posix(), (socklen_t)address.size()) != 0 ||
			listen(fd, 8) != 0 || getsockname(fd, (struct sockaddr *)&bound, &size) != 0) {
			close(fd);
			return false;
		}
		// Reading the bound address back gives the real port when port 0 asked the system to pick
		// one.
		_port = System::PosixAddress((const struct sockaddr *)&bound).get_port();
		state->listener = fd;
		break;
	}
	case Transport::Enet: {
		if (enet_initialize() != 0) return false;
		ENetAddress address;
		memset(&address, 0, sizeof(address));
		if (enet_address_set_host_ip(&address, host.c_str()) != 0) return false;
		address.port = (enet_uint16)port;
		// Room for 8 peers and 2 channels, with no bandwidth limits.
		state->host = enet_host_create(&address, 8, 2, 0, 0);
		if (state->host == nullptr) return false;
		_port = state->host->address.port;
		break;
	}
	case Transport::Rudp:
		state->udp.reset(new Rudp::ProtocolUdp(nullptr));
		if (!state->udp->open(host.c_str(), port)) return false;
		_port = state->udp->local_port();
		break;
	}
	// The State is handed over only after binding succeeded, so a failed Start leaves the server
	// stopped.
	_state = state.release();
	_stop = false;
	switch (_transport) {
	case Transport::Tcp:
		_thread = std::thread(&FakeControlServer::RunTcp, this);
		break;
	case Transport::Enet:
		_thread = std::thread(&FakeControlServer::RunEnet, this);
		break;
	case Transport::Rudp:
		_thread = std::thread(&FakeControlServer::RunRudp, this);
		break;
	}
	return true;
}

void FakeControlServer::Stop()
{
	_stop = true;
	// The Rudp loop blocks in udp.wait, so it is woken before the join. The TCP and ENet loops
	// time out every 5 ms on their own.
	if (_state && _state->udp) _state->udp->wake();
	// The join must come before State is freed, because each loop says its goodbyes after its
	// while ends and uses State to do so.
	if (_thread.joinable()) _thread.join();
	if (_state) {
		if (_state->listener >= 0) close(_state->listener);
		for (auto &peer : _state->tcpPeers) close(peer.fd);
		if (_state->host) enet_host_destroy(_state->host);
		delete _state;
		_state = nullptr;
	}
	// Bytes queued for this run's clients are dropped. _received and _accepted are kept across
	// restarts.
	std::lock_guard<std::mutex> guard(_lock);
	_clients.clear();
	_outbox.clear();
}

void FakeControlServer::Send(const std::string &bytes)
{
	std::lock_guard<std::mutex> guard(_lock);
	_outbox.push_back(bytes);
}

std::vector<std::string> FakeControlServer::Received()
{
	std::lock_guard<std::mutex> guard(_lock);
	return _received;
}

bool FakeControlServer::WaitReceived(size_t count, int timeoutMs)
{
	std::unique_lock<std::mutex> lock(_lock);
	// The predicate form rechecks after spurious wakeups and returns false only if the count is
	// still short when the time runs out.
	return _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
		[&] { return _received.size() >= count; });
}

bool FakeControlServer::WaitAccepted(int count, int timeoutMs)
{
	std::unique_lock<std::mutex> lock(_lock);
	return _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
		[&] { return _accepted.load() >= count; });
}

std::vector<FakeControlServer::Client> FakeControlServer::Clients()
{
	std::lock_guard<std::mutex> guard(_lock);
	return _clients;
}

void FakeControlServer::SetHooks(std::function<void(const std::string &)> onMessage,
	std::function<void()> onAccepted)
{
	_onMessage = std::move(onMessage);
	_onAccepted = std::move(onAccepted);
}

// Notifying after the lock is released and calling the hook last lets the hook call Send, which
// takes _lock, without deadlocking.
void FakeControlServer::Record(const char *data, size_t size)
{
	{
		std::lock_guard<std::mutex> guard(_lock);
		_received.emplace_back(data, size);
	}
	_changed.notify_all();
	if (_onMessage) _onMessage(std::string(data, size));
}

void FakeControlServer::CountAccepted()
{
	_accepted++;
	// taking the lock orders the count before a waiter's check
	{
		std::lock_guard<std::mutex> guard(_lock);
	}
	_changed.notify_all();
	if (_onAccepted) _onAccepted();
}

std::vector<std::string> FakeControlServer::TakeOutbox()
{
	std::vector<std::string> out;
	std::lock_guard<std::mutex> guard(_lock);
	// Swapping empties the outbox in one step, so each queued entry goes out in exactly one pass.
	out.swap(_outbox);
	return out;
}

//---------------------------------------------------------------------
// TCP
//---------------------------------------------------------------------
void FakeControlServer::RunTcp()
{
	State &state = *_state;
	while (!_stop) {
		std::vector<struct pollfd> fds;
		fds.push_back(pollfd{state.listener, POLLIN, 0});
		for (auto &peer : state.tcpPeers) fds.push_back(pollfd{peer.fd, POLLIN, 0});
		// The 5 ms time-out bounds how long a raised _stop or a new outbox entry waits to be seen.
		poll(fds.data(), fds.size(), 5);

		// fds[0] is the listener and fds[i] is tcpPeers[i - 1]. A peer accepted here is appended
		// at the end, so those indices still match the peers that were polled.
		if (fds[0].revents & POLLIN) {
			struct sockaddr_storage from;
			socklen_t size = sizeof(from);
			int fd = accept(state.listener, (struct sockaddr *)&from, &size);
			if (fd >= 0) {
				TcpPeer peer;
				peer.fd = fd;
				peer.port = System::PosixAddress((const struct sockaddr *)&from).get_port();
				state.tcpPeers.push_back(peer);
				CountAccepted();
			}
		}
		for (size_t i = 1; i < fds.size(); i++) {
			if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
			TcpPeer &peer = state.tcpPeers[i - 1];
			char chunk[4096];
			ssize_t n = recv(peer.fd, chunk, sizeof(chunk), 0);
			// 0 means the client closed its end and a negative value is an error; either way the
			// peer is marked for removal.
			if (n <= 0) {
				close(peer.fd);
				peer.fd = -1;
				continue;
			}
			peer.input.append(chunk, (size_t)n);
			while (peer.input.size() >= 2) {
				// The size counts its own 2 bytes. With 10 buffered bytes starting 00 06, the
				// first 6 bytes are recorded with their header and 4 stay for the next frame.
				size_t frame = byteorder::getBe16(peer.input.data());
				if (frame < 4) {
					// the stream is out of step: drop the client
					close(peer.fd);
					peer.fd = -1;
					break;
				}
				if (peer.input.size() < frame) break;
				Record(peer.input.data(), frame);
				peer.input.erase(0, frame);
			}
		}
		// Dead peers are removed only after the frame loop, so the fds indices stay in step while
		// it runs.
		for (auto it = state.tcpPeers.begin(); it != state.tcpPeers.end();) {
			it = (it->fd < 0) ? state.tcpPeers.erase(it) : it + 1;
		}
		// Each entry is written in full to each peer in turn, and a failed send only cuts that
		// entry short for that peer. MSG_NOSIGNAL avoids SIGPIPE from a client that has gone.
		for (const std::string &bytes : TakeOutbox()) {
			for (auto &peer : state.tcpPeers) {
				size_t done = 0;
				while (done < bytes.size()) {
					ssize_t n = send(peer.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
					if (n <= 0) break;
					done += (size_t)n;
				}
			}
		}
		std::vector<Client> clients;
		// TCP has no session identifiers, so conv and hid are 0.
		for (auto &peer : state.tcpPeers) clients.push_back(Client{peer.port, 0, 0});
		std::lock_guard<std::mutex> guard(_lock);
		_clients.swap(clients);
	}
	// Closing the connections is the TCP goodbye of a restarting server.
	for (auto &peer : state.tcpPeers) close(peer.fd);
	state.tcpPeers.clear();
}

//---------------------------------------------------------------------
// ENet
//---------------------------------------------------------------------
void FakeControlServer::RunEnet()
{
	ENetHost *host = _state->host;
	std::vector<ENetPeer *> peers;
	while (!_stop) {
		ENetEvent event;
		// The inner loop drains every pending event before the outbox is sent.
		while (enet_host_service(host, &event, 5) > 0) {
			switch (event.type) {
			case ENET_EVENT_TYPE_CONNECT:
				peers.push_back(event.peer);
				CountAccepted();
				break;
			case ENET_EVENT_TYPE_RECEIVE:
				Record((const char *)event.packet->data, event.packet->dataLength);
				// The packet is freed once Record has copied its bytes.
				enet_packet_destroy(event.packet);
				break;
			case ENET_EVENT_TYPE_DISCONNECT:
				for (auto it = peers.begin(); it != peers.end(); ++it) {
					if (*it == event.peer) {
						peers.erase(it);
						break;
					}
				}
				break;
			default:
				break;
			}
		}
		for (const std::string &bytes : TakeOutbox()) {
			for (ENetPeer *peer : peers) {
				ENetPacket *packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
				// enet_peer_send takes the packet only when it succeeds, so a failed send frees it
				// here.
				if (packet && enet_peer_send(peer, 0, packet) < 0) enet_packet_destroy(packet);
			}
		}
		// Flushing pushes the queued packets out now rather than at the next service call.
		enet_host_flush(host);
		std::vector<Client> clients;
		for (ENetPeer *peer : peers) clients.push_back(Client{peer->address.port, 0, 0});
		std::lock_guard<std::mutex> guard(_lock);
		_clients.swap(clients);
	}
	// a restarting server tells its clients
	for (ENetPeer *peer : peers) enet_peer_disconnect_now(peer, 0);
	// Sends the disconnect notices before Stop destroys the host.
	enet_host_flush(host);
}

//---------------------------------------------------------------------
// Rudp
//---------------------------------------------------------------------
void FakeControlServer::RunRudp()
{
	Rudp::ProtocolUdp &udp = *_state->udp;
	auto &peers = _state->rudpPeers;
	// Sends every datagram the session has queued to that peer's address, emptying the queue.
	auto flush = [&udp](RudpPeer &peer) {
		auto &queue = peer.session->output_queue();
		while (!queue.empty()) {
			udp.send(*queue.front(), peer.address);
			queue.pop_front();
		}
	};
	while (!_stop) {
		udp.wait(2);
		uint32_t now = iclock();
		AcceptRudp(udp, now, g_next_hid, peers);
		// The outbox is taken once per pass, so every established session gets the same messages.
		// A session that is not yet established misses them.
		std::vector<std::string> outbox = TakeOutbox();
		std::vector<Client> clients;
		for (auto it = peers.begin(); it != peers.end();) {
			RudpPeer &peer = *it->second;
			Rudp::Session &session = *peer.session;
			try {
				session.update(now, true);
				auto &queue = session.receive_queue();
				while (!queue.empty()) {
					Record((const char *)queue.front().packet->data(), queue.front().packet->size());
					queue.pop_front();
				}
				if (session.state() == Rudp::Session::STATE_ESTABLISHED) {
					if (!peer.counted) {
						peer.counted = true;
						CountAccepted();
					}
					// Updating again after send_arq lets the new messages reach output_queue in
					// time for this pass's flush.
					for (const std::string &bytes : outbox) session.send_arq(bytes.data(), (int)bytes.size());
					session.update(now, true);
				}
			} catch (const Rudp::NetError &) {
			}
			flush(peer);
			// Closed sessions leave peers and are not listed in _clients.
			if (session.state() == Rudp::Session::STATE_CLOSED) {
				it = peers.erase(it);
				continue;
			}
			clients.push_back(Client{peer.address.get_port(), session.conv(), session.hid()});
			++it;
		}
		std::lock_guard<std::mutex> guard(_lock);
		_clients.swap(clients);
	}
	// a restarting server closes its sessions
	for (auto &item : peers) {
		// Closing and then flushing gets the close datagrams out before the peers are cleared.
		item.second->session->close();
		flush(*item.second);
	}
	peers.clear();
}

const char *TransportName(FakeControlServer::Transport transport)
{
	switch (transport) {
	case FakeControlServer::Transport::Tcp: return "Tcp";
	case FakeControlServer::Transport::Enet: return "Enet";
	case FakeControlServer::Transport::Rudp: return "Rudp";
	}
	// Reached only for a value outside the three enumerators.
	return "?";
}

void PrintTo(FakeControlServer::Transport transport, std::ostream *os)
{
	*os << TransportName(transport);
}

}  // namespace fakes
