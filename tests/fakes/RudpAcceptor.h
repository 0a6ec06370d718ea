// RudpAcceptor: the server side of the Rudp handshake that the fakes share.
// It reads the datagrams waiting on a socket, opens a server session for
// each new client's connect request and feeds every datagram to its
// client's session.
#ifndef TESTS_FAKES_RUDPACCEPTOR_H
#define TESTS_FAKES_RUDPACCEPTOR_H

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "rudp/session.h"
#include "rudp/transport.h"

namespace fakes {

// The next datagram waiting on udp, with its conv/hid header taken off:
// 1 when packet holds one, 0 for a datagram too short to use, -1 when
// none is waiting.
int ReceiveRudpDatagram(Rudp::ProtocolUdp &udp, std::unique_ptr<Rudp::ProtocolPacket> &packet,
	System::PosixAddress &from);

// A server session answering a client's connect request: FEC, the options
// the clients use, and the accept answer with token "token-<hid>" queued.
std::unique_ptr<Rudp::Session> AcceptRudpSession(const System::PosixAddress &from, uint32_t conv,
	uint32_t hid, uint32_t now);

// Hands a datagram to a session; one it refuses is dropped.
void FeedRudpSession(Rudp::Session &session, std::unique_ptr<Rudp::ProtocolPacket> packet);

// Reads every datagram waiting on udp into the peers (keyed by address).
// Peer is the fake's own record of a client, with members `address` and
// `session`; a new one is made for a connect request from an unknown
// address with the next hid from nextHid. Other datagrams from unknown
// addresses are dropped.
template <typename Peer>
void AcceptRudp(Rudp::ProtocolUdp &udp, uint32_t now, std::atomic<uint32_t> &nextHid,
	std::map<std::string, std::unique_ptr<Peer>> &peers)
{
	for (;;) {
		std::unique_ptr<Rudp::ProtocolPacket> packet;
		System::PosixAddress from(AF_INET);
		int hr = ReceiveRudpDatagram(udp, packet, from);
		if (hr < 0) break;
		if (hr == 0) continue;
		std::string key = from.string();
		auto it = peers.find(key);
		if (it == peers.end()) {
			// only a connect request opens a session
			if (packet->cmd != Rudp::Session::CMD_CONNECT) continue;
			std::unique_ptr<Peer> peer(new Peer);
			peer->address = from;
			peer->session = AcceptRudpSession(from, packet->conv, nextHid++, now);
			it = peers.emplace(key, std::move(peer)).first;
		}
		FeedRudpSession(*it->second->session, std::move(packet));
	}
}

}  // namespace fakes

#endif
