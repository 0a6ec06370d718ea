// Forward error correction: grouping, parity, recovery and what a receiver
// does with packets it cannot trust.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rudp/checksum.h"
#include "rudp/fec.h"
#include "rudp/options.h"

using Rudp::FecTransmission;
using Rudp::ProtocolPacket;

namespace {

typedef std::vector<unsigned char> Bytes;

// A sender and a receiver; the test decides which packets cross.
struct FecPair {
	// Every packet the sender emits lands in wire. The test chooses which entries reach the
	// receiver through Deliver, so loss and reordering are explicit.
	FecTransmission sender;
	FecTransmission receiver;
	std::vector<Bytes> wire;
	std::vector<std::string> delivered;

	FecPair()
	{
		// Both callbacks get this as owner, so the pair must stay at one address while packets
		// flow.
		sender.set_output(&FecPair::Output, this);
		receiver.set_input(&FecPair::Input, this);
	}
	static void Output(std::unique_ptr<ProtocolPacket> p, void *owner)
	{
		((FecPair *)owner)->wire.emplace_back(p->data(), p->data() + p->size());
	}
	// The IUINT32 argument is ignored; only the payload is recorded.
	static void Input(std::unique_ptr<ProtocolPacket> p, IUINT32, void *owner)
	{
		((FecPair *)owner)->delivered.emplace_back((const char *)p->data(), p->size());
	}
	void Send(const std::string &text)
	{
		sender.output(ProtocolPacket::make(text.data(), text.size()));
	}
	void Deliver(const Bytes &packet)
	{
		receiver.input(ProtocolPacket::make(packet.data(), packet.size()));
	}
};

// For example, Message(3) is "message-3" followed by 21 'd' characters.
std::string Message(int i)
{
	// sizes differ so that parity covers zero padding
	return "message-" + std::to_string(i) + std::string((size_t)(i * 7) % 50, (char)('a' + i % 26));
}

// kind, seq, isrc, layout, outer checksum over the body
Bytes FecPacket(IUINT32 seq, int index, int k, int n, const Bytes &body)
{
	// Bytes 5 to 8 stay zero. seq and both 16-bit fields are written least significant byte first.
	Bytes p(13 + body.size());
	p[0] = 0xED;
	for (int i = 0; i < 4; i++) p[1 + i] = (unsigned char)(seq >> (8 * i));
	// Index goes in the high byte, k in bits 4 to 7 and n in bits 0 to 3; index 1, k 4, n 6 gives
	// 0x0146.
	IUINT16 layout = (IUINT16)((index << 8) | (k << 4) | n);
	p[9] = (unsigned char)(layout & 0xff);
	p[10] = (unsigned char)(layout >> 8);
	std::copy(body.begin(), body.end(), p.begin() + 13);
	IUINT16 sum = Rudp::ByteSum16(body.data(), body.size());
	p[11] = (unsigned char)(sum & 0xff);
	p[12] = (unsigned char)(sum >> 8);
	return p;
}

Bytes DataBody(const std::string &text)
{
	// A data body is a 16-bit text length and a 16-bit sum of the text, followed by the text
	// itself.
	Bytes b(4);
	b[0] = (unsigned char)(text.size() & 0xff);
	b[1] = (unsigned char)(text.size() >> 8);
	IUINT16 sum = Rudp::ByteSum16(text.data(), text.size());
	b[2] = (unsigned char)(sum & 0xff);
	b[3] = (unsigned char)(sum >> 8);
	b.insert(b.end(), text.begin(), text.end());
	return b;
}

}

// With the (4,5) code, every fourth Send adds a parity packet, so 48 messages make 60 packets.
// Dropping the same position in each group of five, whether data or parity, must still deliver all
// 48, though possibly out of order.
TEST(FecGroups, FourOfFiveRecoversAnySingleLossPerGroup)
{
	const int groups = 12;
	for (int lost = 0; lost < 5; lost++) {
		SCOPED_TRACE("lost position " + std::to_string(lost));
		FecPair pair;
		for (int i = 0; i < groups * 4; i++) pair.Send(Message(i));
		ASSERT_EQ(pair.wire.size(), (size_t)groups * 5);
		for (size_t i = 0; i < pair.wire.size(); i++) {
			if ((int)(i % 5) != lost) pair.Deliver(pair.wire[i]);
		}
		ASSERT_EQ(pair.delivered.size(), (size_t)groups * 4);
		std::vector<std::string> sorted = pair.delivered;
		std::vector<std::string> expected;
		for (int i = 0; i < groups * 4; i++) expected.push_back(Message(i));
		std::sort(sorted.begin(), sorted.end());
		std::sort(expected.begin(), expected.end());
		EXPECT_EQ(sorted, expected);
	}
}

TEST(FecGroups, DataArrivesAtOnceAndTheLostOneAfterParity)
{
	FecPair pair;
	for (const char *m : {"A", "B", "C", "D"}) pair.Send(m);
	ASSERT_EQ(pair.wire.size(), 5u);
	for (int i = 0; i < 5; i++) {
		const Bytes &p = pair.wire[i];
		// seq is read little-endian from bytes 1 to 4 and counts the parity packet too, so the
		// five packets carry 0 to 4.
		IUINT32 seq = p[1] | (p[2] << 8) | (p[3] << 16) | ((IUINT32)p[4] << 24);
		EXPECT_EQ(seq, (IUINT32)i);
		EXPECT_EQ(p[10], i) << "index";
		EXPECT_EQ(p[9], (4 << 4) | 5) << "k and n";
	}
	pair.Deliver(pair.wire[0]);
	pair.Deliver(pair.wire[2]);
	pair.Deliver(pair.wire[3]);
	// Data packets are delivered on arrival; B is rebuilt only once the parity at index 4 joins
	// the other three.
	EXPECT_EQ(pair.delivered, (std::vector<std::string>{"A", "C", "D"}));
	pair.Deliver(pair.wire[4]);
	EXPECT_EQ(pair.delivered, (std::vector<std::string>{"A", "C", "D", "B"}));
	// a late copy of B is not delivered twice
	pair.Deliver(pair.wire[1]);
	EXPECT_EQ(pair.delivered.size(), 4u);
}

TEST(FecGroups, TwoLossesLoseOnlyTheirGroup)
{
	FecPair pair;
	for (int i = 0; i < 8; i++) pair.Send(Message(i));
	ASSERT_EQ(pair.wire.size(), 10u);
	for (size_t i = 0; i < pair.wire.size(); i++) {
		// Packets 1 and 2 both belong to the first group, one loss more than its single parity can
		// repair. Packet 6 holds Message(5) of the second group and is rebuilt when parity packet
		// 9 arrives, which is why it comes last.
		if (i != 1 && i != 2 && i != 6) pair.Deliver(pair.wire[i]);
	}
	EXPECT_EQ(pair.delivered, (std::vector<std::string>{Message(0), Message(3), Message(4), Message(6), Message(7), Message(5)}));
}

TEST(FecGroups, DisabledSendsPlainPacketsThatStillArrive)
{
	FecPair pair;
	pair.sender.set_option(Rudp::OPT_FEC_ENABLE, 0);
	pair.Send("hello");
	ASSERT_EQ(pair.wire.size(), 1u);
	// With FEC off, a packet is one kind byte followed by the unchanged payload.
	EXPECT_EQ(pair.wire[0], (Bytes{0x13, 'h', 'e', 'l', 'l', 'o'}));
	pair.Deliver(pair.wire[0]);
	EXPECT_EQ(pair.delivered, (std::vector<std::string>{"hello"}));
}

TEST(FecOptions, CodeChangesFollowTheRules)
{
	struct Step {
		int id, value, result, k, n;
	};
	const Step steps[] = {
		{Rudp::OPT_FEC_N, 5, 0, 4, 5},  // the client's string keeps (4,5)
		{Rudp::OPT_FEC_K, 4, 0, 4, 5},
		{Rudp::OPT_FEC_N, 6, 0, 4, 6},
		{Rudp::OPT_FEC_K, 2, 0, 2, 4},   // 2 < 6 / 2
		{Rudp::OPT_FEC_N, 9, 0, 5, 9},   // 9 > 2 * 2
		{Rudp::OPT_FEC_K, 0, -1, 5, 9},  // no group of zero data packets
		{Rudp::OPT_FEC_K, -3, -1, 5, 9},
		{Rudp::OPT_FEC_N, 16, -1, 5, 9},  // n travels in 4 bits
		{Rudp::OPT_FEC_K, 14, -1, 5, 9},  // would need n = 16
		{Rudp::OPT_FEC_MAXK, 4, -1, 5, 9},
		{Rudp::OPT_FEC_MAXBUFSIZE, 4, -1, 5, 9},
		{Rudp::OPT_FEC_N, 15, 0, 8, 15},
	};
	FecTransmission fec;
	// Each step sets one option and then checks k and n together. A refused value returns -1 and
	// changes neither. An accepted one may move the other value; for example, n 15 with k 5 raises
	// k to 8, the smallest k with 2k ≥ 15.
	for (const Step &s : steps) {
		SCOPED_TRACE("option " + std::to_string(s.id) + "=" + std::to_string(s.value));
		EXPECT_EQ(fec.set_option(s.id, s.value), s.result);
		EXPECT_EQ(fec.get_option(Rudp::OPT_FEC_K), s.k);
		EXPECT_EQ(fec.get_option(Rudp::OPT_FEC_N), s.n);
	}
}

TEST(FecOptions, DynamicCodeFollowsTheLossRate)
{
	FecPair pair;
	pair.sender.set_option(Rudp::OPT_FEC_DYNAMIC, 1);
	pair.sender.set_option(Rudp::OPT_FEC_LOSTRATE, -30);
	// A negative loss rate is stored as its magnitude.
	EXPECT_EQ(pair.sender.get_option(Rudp::OPT_FEC_LOSTRATE), 30);
	for (int i = 0; i < 4; i++) pair.Send(Message(i));
	// the least redundant code of at least 30 percent
	EXPECT_EQ(pair.sender.k(), 4);
	EXPECT_EQ(pair.sender.n(), 6);
	pair.sender.set_option(Rudp::OPT_FEC_LOSTRATE, 90);
	for (int i = 0; i < 4; i++) pair.Send(Message(i));
	EXPECT_EQ(pair.sender.k(), 2);
	EXPECT_EQ(pair.sender.n(), 4);
}

TEST(FecReceive, BadInnerChecksumIsDroppedAndRebuiltFromOthers)
{
	FecPair pair;
	pair.sender.set_option(Rudp::OPT_FEC_N, 6);
	for (int i = 0; i < 4; i++) pair.Send(Message(i));
	ASSERT_EQ(pair.wire.size(), 6u);
	// damage the message but keep the outer checksum right
	Bytes body(pair.wire[1].begin() + 13, pair.wire[1].end());
	body.back() ^= 0x01;
	Bytes damaged = FecPacket(1, 1, 4, 6, body);
	pair.Deliver(damaged);
	EXPECT_TRUE(pair.delivered.empty());
	pair.Deliver(pair.wire[0]);
	pair.Deliver(pair.wire[2]);
	pair.Deliver(pair.wire[3]);
	pair.Deliver(pair.wire[4]);
	// Message 1 is rebuilt from the three other data packets and the first parity packet (index 4)
	// of the (4,6) group.
	EXPECT_EQ(pair.delivered, (std::vector<std::string>{Message(0), Message(2), Message(3), Message(1)}));
}

TEST(FecReceive, MalformedPacketsAreDropped)
{
	Bytes good = DataBody("payload");
	Bytes short_body = {0x20, 0x00, 0x00, 0x00, 'x'};  // claims 32 bytes
	struct Case {
		const char *name;
		Bytes packet;
	} cases[] = {
		{"k zero", FecPacket(0, 0, 0, 5, good)},
		{"n zero", FecPacket(0, 0, 4, 0, good)},
		{"n below k", FecPacket(0, 0, 5, 4, good)},
		{"index past n", FecPacket(0, 7, 4, 5, good)},
		{"length past body", FecPacket(0, 0, 4, 5, short_body)},
		{"header without checksum room", Bytes{0xED, 0, 0, 0, 0, 0, 0, 0, 0, 0x45, 0, 0}},
		{"bad outer checksum", [&] { Bytes p = FecPacket(0, 0, 4, 5, good); p[11] ^= 1; return p; }()},
		{"oversized body", FecPacket(0, 0, 4, 5, Bytes(3000, 0))},
		{"empty parity body", FecPacket(1, 1, 1, 2, Bytes())},
		{"empty unchecked parity body", Bytes{0xEC, 1, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x01}},
	};
	// Each malformed packet goes to a fresh pair and must deliver nothing. The twelve-byte case is
	// one byte short of the 13-byte header FecPacket builds.
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		FecPair pair;
		pair.Deliver(c.packet);
		EXPECT_TRUE(pair.delivered.empty());
	}
	// and a parity packet of nonsense never yields a message
	FecPair pair;
	pair.Deliver(FecPacket(1, 1, 1, 2, Bytes(40, 0xAB)));
	EXPECT_TRUE(pair.delivered.empty());
}

// Sorted mode delivers messages strictly in order, holding later ones back. Wire packets 1, 5 and
// 7 arrive after later data and after parity, yet delivery still runs from 0 to 7.
TEST(FecReceive, SortedModeDeliversInOrder)
{
	FecPair pair;
	pair.receiver.set_option(Rudp::OPT_FEC_SORTED, 1);
	for (int i = 0; i < 8; i++) pair.Send(Message(i));
	const int order[] = {0, 2, 3, 1, 4, 6, 5, 8, 9, 7};
	for (int i : order) pair.Deliver(pair.wire[i]);
	std::vector<std::string> expected;
	for (int i = 0; i < 8; i++) expected.push_back(Message(i));
	EXPECT_EQ(pair.delivered, expected);
}
