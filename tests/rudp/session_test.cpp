// Sessions in both roles joined in memory through the datagram codec:
// handshake, carriers, pings, close, and what malformed input does.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "lossylink.h"
#include "rudp/checksum.h"
#include "rudp/fec.h"
#include "rudp/options.h"
#include "rudp/session.h"
#include "rudp/transport.h"
#include "system/byteorder.h"

using Rudp::ProtocolPacket;
using Rudp::ProtocolUdp;
using Rudp::Session;

namespace {

typedef std::vector<unsigned char> Bytes;

// Sets cmd, protocol, conv and hid directly on the packet, bypassing the datagram codec, for
// feeding Session::input.
std::unique_ptr<ProtocolPacket> Packet(int cmd, int protocol, IUINT32 conv, IUINT32 hid,
	const Bytes &payload)
{
	std::unique_ptr<ProtocolPacket> p = ProtocolPacket::make(payload.data(), payload.size());
	p->cmd = (IUINT8)cmd;
	p->protocol = (IUINT8)protocol;
	p->conv = conv;
	p->hid = hid;
	return p;
}

// A client session and the server session its connect request creates,
// joined through encoded datagrams.
struct SessionPair {
	Session client{1, 2};
	std::unique_ptr<Session> server;
	IUINT32 now = 100000;
	bool fec;

	// The client is configured and clocked before connect, so its connect request sits in its
	// output queue. The server session is only made when that request arrives.
	explicit SessionPair(bool with_fec = true) : fec(with_fec)
	{
		Configure(client);
		client.update(now, true);
		client.connect(System::PosixAddress(AF_INET, "127.0.0.1", 9), now);
	}
	void Configure(Session &s)
	{
		// The FEC object is installed before the options are applied, so the FEC options are
		// accepted.
		if (fec) s.set_fec(std::unique_ptr<Rudp::Transmission>(new Rudp::FecTransmission()));
		std::vector<int> ids, values;
		Rudp::ParseOptions(Rudp::CLIENT_OPTIONS, ids, values);
		// without an FEC object its options are refused
		for (size_t i = 0; i < ids.size(); i++) {
			// Options with ids from OPT_FEC_MAXBUFSIZE up are treated as FEC options and must be
			// refused when no FEC object is installed.
			bool refused = !fec && ids[i] >= Rudp::OPT_FEC_MAXBUFSIZE;
			EXPECT_EQ(s.option(ids[i], values[i]), refused ? -1 : 0);
		}
	}
	// Datagrams go straight across, or through these links when set.
	LossyLink *up = nullptr;
	LossyLink *down = nullptr;

	void Carry(Session &from, bool to_server)
	{
		// Drains the sender's output queue, encoding each packet with key 0. Packets go onto the
		// link when one is set, otherwise straight to the other end.
		auto &queue = from.output_queue();
		LossyLink *link = to_server ? up : down;
		while (!queue.empty()) {
			std::unique_ptr<ProtocolPacket> p = std::move(queue.front());
			queue.pop_front();
			ProtocolUdp::Encode(*p, 0);
			if (link) link->send((const char *)p->data(), p->size(), now);
			else Receive(p->data(), p->size(), to_server);
		}
	}
	void Receive(const unsigned char *datagram, size_t size, bool to_server)
	{
		// Every datagram must decode with key 0. The first 8 body bytes are conv and hid with the
		// low byte first, and they are removed before input.
		std::unique_ptr<ProtocolPacket> in = ProtocolUdp::Decode(datagram, size, 0, nullptr);
		ASSERT_TRUE(in);
		in->conv = byteorder::getLe32(in->data());
		in->hid = byteorder::getLe32(in->data() + 4);
		in->pop_head(nullptr, 8);
		if (!to_server) {
			client.input(std::move(in));
			return;
		}
		// Until a connect request arrives, anything bound for the server is dropped. The server
		// session then gets hid 77, the client's conv and the token "the-token".
		if (!server) {
			if (in->cmd != Session::CMD_CONNECT) return;
			server.reset(new Session(77, in->conv));
			Configure(*server);
			server->update(now, true);
			server->accept(System::PosixAddress(AF_INET, "127.0.0.1", 10), "the-token");
		}
		server->input(std::move(in));
	}
	void Step(IUINT32 ms = 5)
	{
		// Order within a step: client update, client output, up-link delivery, server update and
		// output, down-link delivery. Without links, a server reply made in this step reaches the
		// client in the same step.
		now += ms;
		client.update(now, true);
		Carry(client, true);
		if (up) up->deliver(now, [&](const char *d, size_t n) { Receive((const unsigned char *)d, n, true); });
		if (server) {
			server->update(now, true);
			Carry(*server, false);
		}
		if (down) down->deliver(now, [&](const char *d, size_t n) { Receive((const unsigned char *)d, n, false); });
	}
	void Establish()
	{
		// Up to 20 steps of 5 ms for the handshake.
		for (int i = 0; i < 20 && client.state() != Session::STATE_ESTABLISHED; i++) Step();
		ASSERT_EQ(client.state(), Session::STATE_ESTABLISHED);
		ASSERT_EQ(server->state(), Session::STATE_ESTABLISHED);
	}
	std::vector<std::string> Take(Session &s, int carrier)
	{
		std::vector<std::string> out;
		auto &queue = s.receive_queue();
		while (!queue.empty()) {
			// Every queued message must be on the carrier the caller expects.
			EXPECT_EQ(queue.front().carrier, carrier);
			out.emplace_back((const char *)queue.front().packet->data(), queue.front().packet->size());
			queue.pop_front();
		}
		return out;
	}
};

}

TEST(RudpDatagram, EncodeDecodeAndRefusals)
{
	// A 9-byte payload encodes to 13 bytes, so the codec adds 4 bytes, and the first byte is the
	// packet id 200.
	std::unique_ptr<ProtocolPacket> p = Packet(24, 3, 0, 0, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9});
	p->id = 200;
	ProtocolUdp::Encode(*p, 0);
	Bytes good(p->data(), p->data() + p->size());
	ASSERT_EQ(good.size(), 13u);
	EXPECT_EQ(good[0], 200);

	std::unique_ptr<ProtocolPacket> back = ProtocolUdp::Decode(good.data(), good.size(), 0, nullptr);
	ASSERT_TRUE(back);
	EXPECT_EQ(back->cmd, 24);
	EXPECT_EQ(back->protocol, 3);
	EXPECT_EQ(Bytes(back->data(), back->data() + back->size()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));

	// a command byte whose top bits are 100 with a checksum that holds
	Bytes badcmd = {7, 0, 0x80 | 17, 0, 1, 2, 3, 4, 5, 6, 7, 8};
	// The checksum is computed over the bytes from index 2. Every byte after the first is then
	// masked with the id XORed with SCRAMBLE_BYTE, so only the command check can refuse this
	// datagram.
	badcmd[1] = (unsigned char)(Rudp::FoldedSum(&badcmd[2], badcmd.size() - 2) & 0xff);
	unsigned char mask = (unsigned char)(7 ^ Rudp::SCRAMBLE_BYTE);
	for (size_t i = 1; i < badcmd.size(); i++) badcmd[i] ^= mask;

	Bytes flipped = good;
	// Flipping one bit of an encoded byte must fail the checksum. The intact datagram read with
	// key 0x33 must fail it too.
	flipped[6] ^= 0x10;
	struct Case {
		const char *name;
		Bytes datagram;
		IUINT8 key;
		const char *error;
	} cases[] = {
		{"bad command bits", badcmd, 0, "cmd"},
		{"damaged byte", flipped, 0, "checksum"},
		{"three bytes", Bytes{1, 2, 3}, 0, "short"},
		{"other key", good, 0x33, "checksum"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const char *error = nullptr;
		// A refused datagram returns null and sets error to a short reason such as "cmd",
		// "checksum" or "short".
		EXPECT_FALSE(ProtocolUdp::Decode(c.datagram.data(), c.datagram.size(), c.key, &error));
		ASSERT_NE(error, nullptr);
		EXPECT_STREQ(error, c.error);
	}
}

TEST(RudpSession, HandshakeEstablishesBothEnds)
{
	SessionPair pair;
	// Feature bits set on the client before the handshake reach the server as remote_features.
	pair.client.option(Rudp::OPT_FEATURE_LOCAL, 3);
	pair.Establish();
	EXPECT_EQ(pair.client.hid(), 77u);
	EXPECT_EQ(pair.server->conv(), pair.client.conv());
	EXPECT_EQ(pair.client.token(), "the-token");
	EXPECT_TRUE(pair.client.connected());
	EXPECT_EQ(pair.server->remote_features(), 3);
}

TEST(RudpSession, CommandsOutOfTurnAreIgnored)
{
	// a cmd 23 while connecting, a cmd 18 while confirming
	Session s(1, 2);
	s.update(1000, false);
	s.connect(System::PosixAddress(AF_INET, "127.0.0.1", 9), 1000);
	// The accept command is ignored while connecting. The first connect reply moves the session to
	// confirming with hid 5, and a second reply with hid 9 does not replace it.
	s.input(Packet(Session::CMD_ACCEPTED, 0, 1000, 5, Bytes{'t'}));
	EXPECT_EQ(s.state(), Session::STATE_CONNECTING);
	s.input(Packet(Session::CMD_CONNECT_REPLY, 0, 1000, 5, Bytes()));
	EXPECT_EQ(s.state(), Session::STATE_CONFIRMING);
	s.input(Packet(Session::CMD_CONNECT_REPLY, 0, 1000, 9, Bytes()));
	EXPECT_EQ(s.hid(), 5u);

	// established: a packet with another hid does nothing
	SessionPair pair;
	pair.Establish();
	// The established client's hid is 77, so a close for hid 78 changes nothing.
	pair.client.input(Packet(Session::CMD_CLOSE, 0, pair.client.conv(), 78, Bytes()));
	EXPECT_EQ(pair.client.state(), Session::STATE_ESTABLISHED);
}

TEST(RudpSession, EachCarrierDeliversInOrder)
{
	enum Kind {
		ARQ,
		STREAM,
		REPEAT,
		RAW
	};
	struct Case {
		const char *name;
		Kind kind;
		int carrier;
		bool fec;
	} cases[] = {
		{"arq with fec", ARQ, Session::CARRIER_ARQ, true},
		{"arq plain", ARQ, Session::CARRIER_ARQ, false},
		{"stream", STREAM, Session::CARRIER_STREAM, true},
		{"request repeat", REPEAT, Session::CARRIER_REPEAT, true},
		{"unprotected", RAW, Session::CARRIER_RAW, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		SessionPair pair(c.fec);
		pair.Establish();
		std::vector<std::string> sent;
		for (int i = 0; i < 30; i++) {
			// Each message grows by 13 bytes, up to 377 filler bytes for message 29, so larger
			// messages are covered too.
			std::string m = "m" + std::to_string(i) + std::string((size_t)i * 13, 'x');
			sent.push_back(m);
			switch (c.kind) {
			case ARQ: ASSERT_EQ(pair.server->send_arq(m.data(), (int)m.size()), 0); break;
			case STREAM: ASSERT_EQ(pair.server->send_stream(m.data(), (int)m.size()), 0); break;
			case REPEAT: pair.server->send_repeat(m.data(), m.size()); break;
			case RAW: pair.server->send_data(ProtocolPacket::make(m.data(), m.size()), 0); break;
			}
		}
		std::vector<std::string> got;
		// Up to 200 steps, stopping as soon as every message has arrived.
		for (int i = 0; i < 200 && got.size() < sent.size(); i++) {
			pair.Step();
			for (auto &m : pair.Take(pair.client, c.carrier)) got.push_back(m);
		}
		EXPECT_EQ(got, sent);
	}
}

TEST(RudpSession, StreamFramingEdges)
{
	struct Case {
		const char *name;
		IUINT32 length;
		bool closes;
	} cases[] = {
		{"length 4 is an empty message", 4, false},
		{"length below 4", 2, true},
		{"length past the buffer", 1u << 20, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		SessionPair pair;
		pair.Establish();
		unsigned char head[4] = {(unsigned char)c.length, (unsigned char)(c.length >> 8),
			(unsigned char)(c.length >> 16), (unsigned char)(c.length >> 24)};
		// Only a 4-byte little-endian length is written into the server's stream. The cases show
		// that the length counts the header itself: 4 is an empty message, while below 4 or past
		// the buffer closes the client's stream.
		itcp_write(pair.server->stream(), (const char *)head, 4);
		for (int i = 0; i < 20; i++) pair.Step();
		auto got = pair.Take(pair.client, Session::CARRIER_STREAM);
		if (c.closes) {
			EXPECT_TRUE(got.empty());
			EXPECT_EQ(pair.client.stream()->state, ITCP_CLOSED);
		} else {
			EXPECT_EQ(got, (std::vector<std::string>{""}));
		}
	}
}

TEST(RudpSession, CombinedPacketsSplitAndTruncatedEntriesDrop)
{
	SessionPair pair;
	pair.Establish();
	// (5 bytes, raw) (3 bytes, arq) then an entry claiming 50 bytes with 2 left
	Bytes body = {5 << 4, 0, 'h', 'e', 'l', 'l', 'o', (3 << 4) | 1, 0, 1, 2, 3,
		(unsigned char)((50 << 4) & 0xff), (unsigned char)((50 << 4) >> 8), 'z', 'z'};
	pair.client.input(Packet(Session::CMD_DATA, Session::CARRIER_COMBINED, pair.client.conv(),
		pair.client.hid(), body));
	EXPECT_EQ(pair.Take(pair.client, Session::CARRIER_RAW), (std::vector<std::string>{"hello"}));
	EXPECT_EQ(pair.client.state(), Session::STATE_ESTABLISHED);
}

TEST(RudpSession, CombinatorPacksSmallPacketsBothEndsRead)
{
	SessionPair pair;
	pair.client.option(Rudp::OPT_FEATURE_LOCAL, 3);
	pair.Establish();
	pair.server->option(Rudp::OPT_FEATURE_LOCAL, 3);
	// The combinator is enabled on the server only after both ends set feature bits 3.
	pair.server->combinator().set_enable(true);
	// the server learns the client's bits from a ping
	pair.client.ping();
	pair.Step();
	pair.Step();
	ASSERT_EQ(pair.server->remote_features(), 3);
	std::vector<std::string> sent;
	for (int i = 0; i < 10; i++) {
		sent.push_back("small-" + std::to_string(i));
		pair.server->send_repeat(sent.back().data(), sent.back().size());
	}
	std::vector<std::string> got;
	for (int i = 0; i < 50 && got.size() < sent.size(); i++) {
		// 25 ms steps, up to 50 of them, until all ten small messages arrive in order.
		pair.Step(25);
		for (auto &m : pair.Take(pair.client, Session::CARRIER_REPEAT)) got.push_back(m);
	}
	EXPECT_EQ(got, sent);
}

TEST(RudpSession, PingMeasuresRoundTrip)
{
	SessionPair pair;
	pair.Establish();
	// With no ping answered yet, rto is 0.
	EXPECT_EQ(pair.client.rto(), 0);
	pair.client.ping();
	// The ping crosses, 40 ms pass, the server replies and the client updates before the reply is
	// carried, so the measured round trip is exactly 40 ms. The expected rto is 120: 40 plus four
	// times 20, half the first sample.
	pair.client.update(pair.now, true);
	pair.Carry(pair.client, true);
	pair.now += 40;
	pair.server->update(pair.now, true);
	pair.client.update(pair.now, true);
	pair.Carry(*pair.server, false);
	EXPECT_FALSE(pair.client.ping_pending());
	EXPECT_EQ(pair.client.srtt(), 40);
	EXPECT_EQ(pair.client.rto(), 40 + 4 * 20);
}

// A quiet control channel over a lossy link: the server's acknowledgements
// fill an FEC group slowly, so a lost one is rebuilt long after its segment
// was sent again and acknowledged. Timing that late copy as a round trip
// drove the time-out to seconds and every later loss waited that long.
TEST(RudpSession, LateRebuiltAcknowledgementsLeaveTheTimeOutAtTheRoundTrip)
{
	// 10 to 14 ms each way, 10% loss each way
	LossyLink::Config config;
	config.drop = 0.10;
	config.delay = 10;
	config.jitter = 4;
	LossyLink up(11, config), down(22, config);
	SessionPair pair;
	pair.up = &up;
	pair.down = &down;
	// 1 ms steps, up to 5000, until the handshake gets through the loss.
	for (int i = 0; i < 5000 && pair.client.state() != Session::STATE_ESTABLISHED; i++) pair.Step(1);
	ASSERT_EQ(pair.client.state(), Session::STATE_ESTABLISHED);

	std::map<std::string, IUINT32> sent_at;
	std::vector<IUINT32> delays;
	std::vector<IINT32> rtos;
	int sent = 0;
	for (int t = 0; t < 120000; t++) {
		// One message of at least 60 bytes every 500 ms over 120 s, which is 240 messages.
		if (t % 500 == 0) {
			std::string m = std::to_string(sent++) + std::string(60, 'm');
			sent_at[m] = pair.now;
			ASSERT_EQ(pair.client.send_arq(m.data(), (int)m.size()), 0);
		}
		pair.Step(1);
		for (const std::string &m : pair.Take(*pair.server, Session::CARRIER_ARQ)) {
			ASSERT_EQ(sent_at.count(m), 1u);
			// Delay is measured from send_arq to the server's delivery, and each message must
			// arrive exactly once.
			delays.push_back(pair.now - sent_at[m]);
			sent_at.erase(m);
		}
		// The client's ARQ rto is sampled every millisecond for the percentiles below.
		rtos.push_back(pair.client.arq()->rx_rto);
	}
	ASSERT_EQ((int)delays.size(), sent);
	// A nonzero xmit count shows that segments were actually sent again.
	ASSERT_GT(pair.client.arq()->xmit, 0u);  // the loss was real and repaired
	std::sort(delays.begin(), delays.end());
	std::sort(rtos.begin(), rtos.end());
	// Timing every acknowledgement gave a median time-out of 302 ms, one of
	// 1.4 s at the 90th percentile and deliveries of up to 2 s here; timing
	// only the latest sending of a waiting segment gives 30, 33 and 94 ms.
	EXPECT_LE(rtos[rtos.size() / 2], 40);
	EXPECT_LE(rtos[rtos.size() * 9 / 10], 60);
	EXPECT_LE(delays.back(), 250u);
}

TEST(RudpSession, CloseIsAcknowledged)
{
	SessionPair pair;
	pair.Establish();
	// Closing queues two close requests. Carrying them closes the server, and carrying the
	// server's answer closes the client.
	pair.client.close();
	EXPECT_EQ(pair.client.state(), Session::STATE_CLOSING);
	int closes = 0;
	for (auto &p : pair.client.output_queue()) closes += p->cmd == Session::CMD_CLOSE;
	EXPECT_EQ(closes, 2);
	pair.Carry(pair.client, true);
	EXPECT_EQ(pair.server->state(), Session::STATE_CLOSED);
	pair.Carry(*pair.server, false);
	EXPECT_EQ(pair.client.state(), Session::STATE_CLOSED);
	EXPECT_FALSE(pair.client.connected());
}

TEST(RudpSession, MalformedBodiesAreDropped)
{
	SessionPair pair;
	pair.Establish();
	IUINT32 conv = pair.client.conv(), hid = pair.client.hid();
	struct Case {
		const char *name;
		int cmd, protocol;
		Bytes body;
	} cases[] = {
		{"ping echo of 2 bytes", Session::CMD_PING_ECHO, 0, Bytes{1, 2}},
		{"ping of 1 byte", Session::CMD_PING, 0, Bytes{1}},
		{"empty fec packet", Session::CMD_DATA, Session::CARRIER_FEC, Bytes()},
		{"fec packet of one byte", Session::CMD_DATA, Session::CARRIER_FEC, Bytes{0x13}},
		{"fec sum that fails", Session::CMD_DATA, Session::CARRIER_FEC, Bytes{0x13, 9, 0, 'a'}},
		{"fec inside fec", Session::CMD_DATA, Session::CARRIER_FEC, Bytes{0x13, 255, 255}},
		{"short arq segment", Session::CMD_DATA, Session::CARRIER_ARQ, Bytes{1, 2, 3}},
		{"short stream segment", Session::CMD_DATA, Session::CARRIER_STREAM, Bytes{1}},
		{"short repeat packet", Session::CMD_DATA, Session::CARRIER_REPEAT, Bytes{1, 2}},
		{"lone combined byte", Session::CMD_DATA, Session::CARRIER_COMBINED, Bytes{0x50}},
		{"unknown carrier", Session::CMD_DATA, 99, Bytes{1, 2, 3}},
		{"unknown command", 30, 0, Bytes{1}},
	};
	// Each body is too short or inconsistent for its command or carrier. Input must not throw or
	// queue anything, the session must stay established, and rto must stay 0, so no bogus ping
	// echo counts as a round-trip sample.
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_NO_THROW(pair.client.input(Packet(c.cmd, c.protocol, conv, hid, c.body)));
		EXPECT_TRUE(pair.client.receive_queue().empty());
	}
	EXPECT_EQ(pair.client.state(), Session::STATE_ESTABLISHED);
	EXPECT_EQ(pair.client.rto(), 0);
}
