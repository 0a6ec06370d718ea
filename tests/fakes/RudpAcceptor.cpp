/*
 * Server-side Rudp helpers for the fakes. ReceiveRudpDatagram takes the 8-byte little-endian
 * conv/hid prefix off each datagram. AcceptRudpSession builds a server session with FEC and the
 * client option set. FeedRudpSession passes later datagrams in and swallows NetError.
 */
#include "fakes/RudpAcceptor.h"

#include <vector>

#include "rudp/fec.h"
#include "rudp/options.h"
#include "system/byteorder.h"

namespace fakes {

int ReceiveRudpDatagram(Rudp::ProtocolUdp &udp, std::unique_ptr<Rudp::ProtocolPacket> &packet,
	System::PosixAddress &from)
{
	int hr = udp.recv(packet, from);
	if (hr < 0) return -1;
	// An empty read or a datagram shorter than the 8-byte header returns 0 rather than -1, so
	// AcceptRudp skips it and keeps reading.
	if (hr == 0 || packet->size() < 8) return 0;
	packet->conv = byteorder::getLe32(packet->data());
	packet->hid = byteorder::getLe32(packet->data() + 4);
	packet->pop_head(nullptr, 8);
	return 1;
}

std::unique_ptr<Rudp::Session> AcceptRudpSession(const System::PosixAddress &from, uint32_t conv,
	uint32_t hid, uint32_t now)
{
	std::unique_ptr<Rudp::Session> session(new Rudp::Session(hid, conv, nullptr));
	session->set_fec(std::unique_ptr<Rudp::Transmission>(new Rudp::FecTransmission()));
	std::vector<int> ids, values;
	Rudp::ParseOptions(Rudp::CLIENT_OPTIONS, ids, values);
	for (size_t i = 0; i < ids.size(); i++) session->option(ids[i], values[i]);
	session->update(now, true);
	session->accept(from, "token-" + std::to_string(hid));
	return session;
}

void FeedRudpSession(Rudp::Session &session, std::unique_ptr<Rudp::ProtocolPacket> packet)
{
	try {
		session.input(std::move(packet));
	} catch (const Rudp::NetError &) {
	}
}

}  // namespace fakes
