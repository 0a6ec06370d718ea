/*
 * Covers the packet buffer, the error it throws, option-string parsing and the byte checksums.
 * CodeOf runs an action and returns the code of a thrown NetError, or 0 if nothing is thrown. Each
 * violation can then be compared as a value, and the packet inspected afterwards.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "rudp/checksum.h"
#include "rudp/options.h"
#include "rudp/packetbuffer.h"

using namespace Rudp;

namespace {

int CodeOf(const std::function<void()> &action)
{
	try {
		action();
	} catch (const NetError &error) {
		return error.code();
	}
	return 0;
}

}

TEST(PacketBuffer, HeadroomTakesExactly48BytesOfPushes)
{
	// Even with an argument of 0, 48 one-byte head pushes fit; the 49th throws and the size stays
	// 48.
	ProtocolPacket packet(0);
	for (int i = 0; i < 48; i++) {
		unsigned char byte = (unsigned char)i;
		packet.push_head(&byte, 1);
	}
	EXPECT_EQ(48u, packet.size());
	unsigned char byte = 0;
	EXPECT_EQ(PACKET_EPUSH_HEAD, CodeOf([&] { packet.push_head(&byte, 1); }));
	EXPECT_EQ(48u, packet.size());
}

TEST(PacketBuffer, ViolationsThrowTheirCodesAndLeaveTheWindow)
{
	struct Case {
		const char *name;
		std::function<void(ProtocolPacket &)> action;
		int code;
	} cases[] = {
		{"pop head past window", [](ProtocolPacket &p) { char b[4]; p.pop_head(b, 4); }, PACKET_EPOP_HEAD},
		{"pop tail past window", [](ProtocolPacket &p) { char b[4]; p.pop_tail(b, 4); }, PACKET_EPOP_TAIL},
		{"push tail past limit", [](ProtocolPacket &p) { p.push_tail(nullptr, 6); }, PACKET_EPUSH_TAIL},
		{"pop tail u32 from 3", [](ProtocolPacket &p) { p.pop_tail_uint32(); }, PACKET_EPOP_TAIL},
	};
	for (const Case &c : cases) {
		// The packet has 8 bytes of room with 3 in use. Pushing 6 more at the tail exceeds the
		// room, and popping 4 bytes, or a 32-bit value, exceeds the 3 held. Each failure must
		// leave the packet as it was.
		ProtocolPacket packet(8);
		packet.push_tail("abc", 3);
		EXPECT_EQ(c.code, CodeOf([&] { c.action(packet); })) << c.name;
		EXPECT_EQ(3u, packet.size()) << c.name;
		EXPECT_EQ(0, memcmp(packet.data(), "abc", 3)) << c.name;
	}
}

TEST(PacketBuffer, HeadersPushedInFrontReadBackInOrder)
{
	ProtocolPacket packet(16);
	packet.push_tail("payload", 7);
	packet.push_head_uint32(0x01020304u);
	packet.push_head("\xA1\x02", 2);
	ASSERT_EQ(13u, packet.size());
	unsigned char head[2];
	// Headers pushed in front come off in reverse push order: the last pushed, A1 02, pops first.
	packet.pop_head(head, 2);
	EXPECT_EQ(0xA1, head[0]);
	IUINT32 value;
	packet.pop_head(&value, 4);
	EXPECT_EQ(0x01020304u, value);
	EXPECT_EQ(std::string("payload"), std::string((const char *)packet.data(), packet.size()));
	packet.push_tail("\x11\x22\x33\x44", 4);
	// The tail bytes 11 22 33 44 read back as 0x44332211, least significant byte first.
	EXPECT_EQ(0x44332211u, packet.pop_tail_uint32());
}

TEST(NetError, TextNamesFileLineCodeAndCopiesShareIt)
{
	NetError error("packet.cpp", 42, 1007, "PacketBuffer: pop head size error");
	EXPECT_STREQ("packet.cpp:42: error(1007): PacketBuffer: pop head size error", error.what());
	NetError copy = error;
	// EXPECT_EQ compares the two char pointers themselves, so the copy must return the very same
	// text buffer.
	EXPECT_EQ(error.what(), copy.what());
	EXPECT_EQ(1007, copy.code());
}

TEST(Options, ParsesKnownKeysInOrder)
{
	struct Case {
		const char *text;
		std::vector<int> ids;
		std::vector<int> values;
	} cases[] = {
		{"  a.b = 1 ; ARQ.INTERVAL = 10 , fec.k=true ", {OPT_ARQ_INTERVAL, OPT_FEC_K}, {10, 1}},
		{"arq.nodelay;arq.resend=0x10", {OPT_ARQ_RESEND}, {16}},
		{"arq.nc=false\r\narq.sndwnd=0b101\ntcp.bufsize=017", {OPT_ARQ_NC, OPT_ARQ_SNDWND, OPT_TCP_BUFSIZE}, {0, 5, 15}},
		{"arq.log=-3;;,=5;nack.skipsize=\t7\t", {OPT_ARQ_LOG, OPT_NACK_SKIPSIZE}, {-3, 7}},
		{"", {}, {}},
	};
	// Keys are matched without regard to case, with spaces trimmed, and entries end at ';', ',' or
	// a line break. Unknown keys such as a.b, keys without a value and entries with an empty key
	// are skipped. Values may be decimal, 0x hex, 0b binary, octal with a leading zero (017 is
	// 15), true or false.
	for (const Case &c : cases) {
		std::vector<int> ids, values;
		EXPECT_TRUE(ParseOptions(c.text, ids, values)) << c.text;
		EXPECT_EQ(c.ids, ids) << c.text;
		EXPECT_EQ(c.values, values) << c.text;
	}
}

TEST(Options, ClientStringYieldsSevenSettings)
{
	std::vector<int> ids, values;
	ParseOptions(CLIENT_OPTIONS, ids, values);
	EXPECT_EQ((std::vector<int>{OPT_SESSION_NODELAY, OPT_ARQ_INTERVAL, OPT_ARQ_NODELAY, OPT_ARQ_RESEND,
				  OPT_ARQ_NC, OPT_FEC_N, OPT_FEC_K}),
		ids);
	EXPECT_EQ((std::vector<int>{1, 1, 1, 2, 1, 5, 4}), values);
}

TEST(Checksum, SumsOverByteRanges)
{
	struct Case {
		std::vector<unsigned char> bytes;
		IUINT32 sum;
		IUINT8 sum8;
		IUINT16 sum16;
		IUINT16 folded;
	} cases[] = {
		{{0x01, 0x02}, 3, 3, 3, 0xFFFC},
		{{}, 0, 0, 0, 0xFFFF},
		{{0xFF, 0xFF, 0x02}, 0x200, 0x00, 0x200, 0xFDFF},
	};
	// ByteSum adds every byte into 32 bits, and ByteSum8 and ByteSum16 keep its low 8 and 16 bits.
	// FoldedSum complements the 16-bit sum: {0xFF, 0xFF, 0x02} sums to 0x200, giving 0xFDFF, and
	// an empty range gives 0xFFFF.
	for (const Case &c : cases) {
		EXPECT_EQ(c.sum, ByteSum(c.bytes.data(), c.bytes.size()));
		EXPECT_EQ(c.sum8, ByteSum8(c.bytes.data(), c.bytes.size()));
		EXPECT_EQ(c.sum16, ByteSum16(c.bytes.data(), c.bytes.size()));
		EXPECT_EQ(c.folded, FoldedSum(c.bytes.data(), c.bytes.size()));
	}
	// a sum past 16 bits folds its carry back in
	std::vector<unsigned char> big(300, 0xFF);  // 76500 = 0x12AD4
	EXPECT_EQ(76500u, ByteSum(big.data(), big.size()));
	// 76500 is 0x12AD4, so the carry 1 is added to 0x2AD4 before complementing.
	EXPECT_EQ((IUINT16) ~(0x2AD4 + 1), FoldedSum(big.data(), big.size()));
	// Only the low byte 0xD4 survives in the 8-bit sum.
	EXPECT_EQ(0xD4, ByteSum8(big.data(), big.size()));
}
