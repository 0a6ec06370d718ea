/*
 * Tests the stream protocol behind inettcp through its C interface, with no network. Tests feed
 * raw segment bytes to itcp_input, and an output callback captures every segment the protocol
 * sends. This lets them check the wire format, state changes, timers and loss recovery. StreamEnd
 * owns one control block and records what it sends and the code it closed with, while Segment and
 * Framed build the bytes a peer would send. Time moves only when a test sets tcp->current or
 * passes a clock value to itcp_update. The last test runs two ends against each other over
 * simulated lossy links.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "lossylink.h"
#include "system/byteorder.h"
#include "system/inettcp.h"

namespace {

// Header fields of one sent segment as StreamEnd decodes them; len is the payload size after the
// 24-byte header.
struct Sent {
	IUINT32 seq, ack, wnd;
	int flags;
	size_t len;
};

// one stream end whose output is recorded and whose close code is kept
struct StreamEnd {
	ITCPCB *tcp;
	std::vector<Sent> sent;
	std::vector<std::string> raw;
	int closed = 0;

	// With established true the block goes straight to ITCP_ESTAB with an MTU of 1300; false
	// leaves it in the state the connect and read tests treat as listening.
	explicit StreamEnd(bool established = true)
	{
		tcp = itcp_create(this);
		// Decodes the layout Segment writes: conversation at 0, sequence at 4, acknowledgement at
		// 8, then the window's high byte at 12 and its low two bytes at 14-15, with the flags at
		// 13 between them. The user pointer is this object, as given to itcp_create.
		tcp->output = [](const char *buf, int len, ITCPCB *, void *user) {
			const unsigned char *p = (const unsigned char *)buf;
			auto get32 = [&](int o) { return byteorder::getBe32(p + o); };
			Sent s{get32(4), get32(8), ((IUINT32)p[12] << 16) | ((IUINT32)p[14] << 8) | p[15], p[13],
				(size_t)len - 24};
			static_cast<StreamEnd *>(user)->sent.push_back(s);
			static_cast<StreamEnd *>(user)->raw.emplace_back(buf, (size_t)len);
			return ITCP_OUT_OK;
		};
		// Keeps the close code, so 0 means on_closed never ran.
		tcp->on_closed = [](ITCPCB *, int code, void *user) { static_cast<StreamEnd *>(user)->closed = code; };
		if (established) itcp_establish(tcp, 1300);
	}
	~StreamEnd() { itcp_release(tcp); }

	int input(const std::string &segment) { return itcp_input(tcp, segment.data(), (long)segment.size()); }
};

// Builds a segment as a peer would send it: ts and echo fill bytes 16-23, and echo is the time
// stamp the receiver subtracts from its clock for a round-trip sample. The default conv is the
// conversation an end accepts.
std::string Segment(IUINT32 seq, IUINT32 ack, IUINT32 wnd, int flags, const std::string &data = "",
	IUINT32 ts = 0, IUINT32 echo = 0, IUINT32 conv = ITCP_CONV)
{
	std::string s;
	auto put32 = [&](IUINT32 v) {
		char b[4];
		byteorder::putBe32(b, v);
		s.append(b, 4);
	};
	put32(conv);
	put32(seq);
	put32(ack);
	// The 24-bit window is split around the flags: 100000 = 0x0186A0 gives 0x01, flags, 0x86,
	// 0xA0.
	s.push_back((char)((wnd >> 16) & 0xff));
	s.push_back((char)flags);
	s.push_back((char)((wnd >> 8) & 0xff));
	s.push_back((char)(wnd & 0xff));
	put32(ts);
	put32(echo);
	return s + data;
}

// The length prefix is little-endian and counts its own four bytes, so "body" gets 8 and an empty
// body 4.
std::string Framed(const std::string &body)
{
	IUINT32 n = (IUINT32)body.size() + 4;
	std::string s;
	for (int i = 0; i < 4; i++) s.push_back((char)((n >> (8 * i)) & 0xff));
	return s + body;
}

}

TEST(StreamSegments, HeaderIsBigEndianWithSplitWindow)
{
	StreamEnd end;
	ASSERT_EQ(0, itcp_setbuf(end.tcp, 100000));  // window 0x0186A0
	// The clock value becomes the time stamp, bytes 16-19 of the expected segment.
	end.tcp->current = 0x0A0B0C0D;
	ASSERT_EQ(3, itcp_write(end.tcp, "abc", 3));
	ASSERT_EQ(1u, end.raw.size());
	const std::string expected = std::string("\x11\x22\x33\x44", 4) + std::string(8, '\0') +
		std::string("\x01\x00\x86\xA0", 4) + std::string("\x0A\x0B\x0C\x0D", 4) + std::string(4, '\0') + "abc";
	EXPECT_EQ(expected, end.raw[0]);
}

TEST(StreamSegments, TooBigDatagramLowersTheMtuUntilItFits)
{
	StreamEnd end;
	// A lambda that captures cannot convert to the output function pointer, so the record must be
	// static.
	static std::vector<int> tried;
	tried.clear();
	end.tcp->output = [](const char *, int len, ITCPCB *, void *) {
		tried.push_back(len);
		return len > 1000 ? ITCP_OUT_TOOBIG : ITCP_OUT_OK;
	};
	// 1276 is 1300 minus the header, so the first try is a full 1300-byte datagram. Each refusal
	// lowers the MTU to four fifths (1300, 1040, 832) until 832 fits, leaving an MSS of 808 and
	// one 808-byte segment sent.
	std::string data(1276, 'b');
	ASSERT_EQ(1276, itcp_write(end.tcp, data.data(), 1276));
	EXPECT_EQ((std::vector<int>{1300, 1040, 832}), tried);
	EXPECT_EQ(832u, end.tcp->mtu);
	EXPECT_EQ(808u, end.tcp->mss);
	EXPECT_EQ(808u, end.tcp->snd_nxt);
}

TEST(StreamInput, BadSegmentsAreRefused)
{
	// Refusal codes: -5 shorter than the header, -1 another conversation, -3 reset (closing with
	// ITCP_ECONNRESET), -4 a control segment with no or an unknown command; only the reset leaves
	// ITCP_ESTAB.
	struct Case {
		const char *name;
		std::string segment;
		int result;
		int closed;
	} cases[] = {
		{"short", Segment(0, 0, 8192, 0).substr(0, 23), -5, 0},
		{"other conversation", Segment(0, 0, 8192, 0, "x", 0, 0, 0x11223345), -1, 0},
		{"reset", Segment(0, 0, 8192, ITCP_FLAG_RST), -3, ITCP_ECONNRESET},
		{"empty control", Segment(0, 0, 8192, ITCP_FLAG_CTL), -4, 0},
		{"unknown control", Segment(0, 0, 8192, ITCP_FLAG_CTL, "\x01"), -4, 0},
	};
	for (const Case &c : cases) {
		StreamEnd end;
		EXPECT_EQ(c.result, end.input(c.segment)) << c.name;
		EXPECT_EQ(c.closed, end.closed) << c.name;
		EXPECT_EQ(c.closed ? ITCP_CLOSED : ITCP_ESTAB, end.tcp->state) << c.name;
	}
	// Once a reset has closed the end, any segment is refused with -2.
	StreamEnd end;
	end.input(Segment(0, 0, 8192, ITCP_FLAG_RST));
	EXPECT_EQ(-2, end.input(Segment(0, 0, 8192, 0, "x")));
}

TEST(StreamInput, ConnectInListenAnswersAndEstablishesOnItsAck)
{
	StreamEnd end(false);
	// Command byte 0 asks to connect; the reply acknowledges 1, so the request takes one sequence
	// number, and the peer's ack of that reply establishes.
	EXPECT_EQ(0, end.input(Segment(0, 0, 8192, ITCP_FLAG_CTL, std::string(1, '\0'))));
	EXPECT_EQ(ITCP_SYN_RECV, end.tcp->state);
	ASSERT_FALSE(end.sent.empty());
	EXPECT_TRUE(end.sent.back().flags & ITCP_FLAG_CTL);
	EXPECT_EQ(1u, end.sent.back().ack);
	EXPECT_EQ(0, end.input(Segment(1, 1, 8192, 0)));
	EXPECT_EQ(ITCP_ESTAB, end.tcp->state);
}

TEST(StreamRead, ErrorsSayWhyNothingWasRead)
{
	char buffer[16];
	StreamEnd listening(false);
	EXPECT_EQ(-1, itcp_read(listening.tcp, buffer, sizeof(buffer)));
	EXPECT_EQ(ITCP_ENOTCONN, listening.tcp->error);

	StreamEnd end;
	EXPECT_EQ(-1, itcp_read(end.tcp, buffer, sizeof(buffer)));
	EXPECT_EQ(ITCP_EWOULDBLOCK, end.tcp->error);

	end.input(Segment(0, 0, 8192, 0, "hello"));
	// A negative length peeks: -2 copies 2 bytes without taking them, so the next read still gets
	// all 5.
	EXPECT_EQ(2, itcp_read(end.tcp, buffer, -2));  // peek
	EXPECT_EQ(5, itcp_read(end.tcp, buffer, sizeof(buffer)));
	EXPECT_EQ(std::string("hello"), std::string(buffer, 5));
}

TEST(StreamInput, OutOfOrderDataIsHeldUntilTheGapFills)
{
	StreamEnd end;
	// "world" covers 5..9 and is held; "lowo" covers 3..6 and overlaps it. Each out-of-order
	// segment is acked at once with ack 0, and reads fail while byte 0 is missing.
	EXPECT_EQ(0, end.input(Segment(5, 0, 8192, 0, "world")));
	EXPECT_EQ(0, end.input(Segment(3, 0, 8192, 0, "lowo")));  // overlaps the held range
	ASSERT_FALSE(end.sent.empty());
	EXPECT_EQ(0u, end.sent.back().ack);  // immediate duplicate ack
	char buffer[32];
	EXPECT_EQ(-1, itcp_read(end.tcp, buffer, sizeof(buffer)));
	// "hel" fills 0..2 and joins both held ranges, so rcv_nxt jumps to 10.
	EXPECT_EQ(0, end.input(Segment(0, 0, 8192, 0, "hel")));
	EXPECT_EQ(10u, end.tcp->rcv_nxt);
	EXPECT_EQ(10, itcp_read(end.tcp, buffer, sizeof(buffer)));
	EXPECT_EQ(std::string("helloworld"), std::string(buffer, 10));
	// data beyond the window is cut off
	end.input(Segment(10, 0, 8192, 0, std::string(9000, 'z')));
	EXPECT_EQ(8192u + 10u, end.tcp->rcv_nxt);
	EXPECT_EQ(0, end.tcp->rcv_wnd);
}

TEST(StreamRecovery, ThirdDuplicateAckRetransmitsOnceAndFourthGrowsWindow)
{
	StreamEnd end;
	IUINT32 mss = end.tcp->mss;
	std::string data(6 * mss, 'd');
	ASSERT_EQ((long)data.size(), itcp_write(end.tcp, data.data(), (long)data.size()));
	ASSERT_GE(end.sent.size(), 2u);
	// Counts sends of the first segment beyond its original one.
	auto retransmissions = [&] {
		int n = 0;
		for (const Sent &s : end.sent) n += (s.seq == 0 && s.len > 0);
		return n - 1;
	};
	// Ack 0 repeats snd_una, so each of these is a duplicate.
	for (int i = 0; i < 2; i++) end.input(Segment(0, 0, 8192, 0));
	EXPECT_EQ(0, retransmissions());
	end.input(Segment(0, 0, 8192, 0));
	EXPECT_EQ(1, retransmissions());
	// The fourth duplicate sends nothing again but grows cwnd by one MSS.
	IUINT32 cwnd = end.tcp->cwnd;
	end.input(Segment(0, 0, 8192, 0));
	EXPECT_EQ(1, retransmissions());
	EXPECT_EQ(cwnd + mss, end.tcp->cwnd);
}

// An acknowledgement echoes our time stamp: one ahead of the clock or over a
// minute old is no round trip and must not reach the smoothing, where it
// would overflow.
TEST(StreamInput, RoundTripSamplesAheadOrOverAMinuteAreRefused)
{
	// When every sample is refused, srtt stays 0 and rto stays at ITCP_RTO_DEF. A 60000 ms sample
	// is kept, but the rto is capped at ITCP_RTO_MAX.
	struct Case {
		const char *name;
		std::vector<IINT32> ages;
		IINT32 srtt, rto;
	} cases[] = {
		{"stale echoes", {2000000000, 2000000000}, 0, ITCP_RTO_DEF},
		{"echo ahead of the clock", {-5}, 0, ITCP_RTO_DEF},
		{"a minute is the longest", {60000}, 60000, ITCP_RTO_MAX},
		{"one refused among good ones", {400, 60001, 400}, 400, 1000},
	};
	for (const Case &c : cases) {
		StreamEnd end;
		end.tcp->current = 0x90000000u;
		ASSERT_EQ(8, itcp_write(end.tcp, "abcdefgh", 8));
		IUINT32 acked = 0;
		for (IINT32 age : c.ages) {
			// each acknowledges one more byte, so each is a new ack
			end.input(Segment(0, ++acked, 8192, 0, "", 0, end.tcp->current - (IUINT32)age));
		}
		// Refused samples still move snd_una; only their timing is dropped.
		EXPECT_EQ(acked, end.tcp->snd_una) << c.name;
		EXPECT_EQ(c.srtt, end.tcp->rx_srtt) << c.name;
		EXPECT_EQ(c.rto, end.tcp->rx_rto) << c.name;
	}
}

TEST(StreamTimers, ClosedPeerWindowIsProbedAfterOneRto)
{
	StreamEnd end;
	end.tcp->current = 1000;
	itcp_write(end.tcp, "abc", 3);
	end.tcp->current = 1010;
	// Acks all 3 bytes with a zero window, and echoes 1000 for a 10 ms sample.
	end.input(Segment(0, 3, 0, 0, "", 0, 1000));
	ASSERT_EQ(0u, end.tcp->snd_wnd);
	itcp_write(end.tcp, "more", 4);
	IINT32 rto = end.tcp->rx_rto;
	size_t before = end.sent.size();
	// The probe is due one rto after 1000: nothing a millisecond earlier, one segment at it.
	itcp_update(end.tcp, 1000 + rto - 1);
	EXPECT_EQ(before, end.sent.size());
	itcp_update(end.tcp, 1000 + rto);
	ASSERT_EQ(before + 1, end.sent.size());
	// The probe repeats the already acknowledged byte 2 with no data, and the rto doubles for the
	// next one.
	EXPECT_EQ(2u, end.sent.back().seq);  // one before the next
	EXPECT_EQ(0u, end.sent.back().len);
	EXPECT_EQ(2 * rto, end.tcp->rx_rto);

	// a silent peer ends the probing
	itcp_update(end.tcp, 1010 + 15000);
	EXPECT_EQ(ITCP_ECONNABORTED, end.closed);
}

TEST(StreamTimers, UnacknowledgedDataGivesUpAfterThirtySends)
{
	StreamEnd end;
	// The clock starts 256 ms before the 32-bit wrap, so the retransmission timers must count
	// across it.
	end.tcp->current = 0xFFFFFF00u;
	itcp_write(end.tcp, "lost", 4);
	IUINT32 now = end.tcp->current;
	for (int i = 0; i < 5000 && !end.closed; i++) itcp_update(end.tcp, now += 1000);
	EXPECT_EQ(ITCP_ECONNABORTED, end.closed);
	// 30 sends are the original and 29 retransmissions; after the abort, writes fail with -1.
	EXPECT_EQ(30u, end.sent.size());
	EXPECT_EQ(ITCP_RTO_MAX, end.tcp->rx_rto);
	EXPECT_EQ(-1, itcp_write(end.tcp, "more", 4));
}

TEST(StreamTimers, DelayedAckGoesOutAfter500Ms)
{
	StreamEnd end;
	end.tcp->current = 100;
	end.input(Segment(0, 0, 8192, 0, "x"));
	EXPECT_TRUE(end.sent.empty());
	// Data arrived at 100, so the delayed ack is due at 600 and not a millisecond sooner.
	itcp_update(end.tcp, 599);
	EXPECT_TRUE(end.sent.empty());
	itcp_update(end.tcp, 600);
	ASSERT_EQ(1u, end.sent.size());
	EXPECT_EQ(1u, end.sent[0].ack);
}

TEST(StreamMessages, LengthFieldsFrameMessagesOrCloseTheStream)
{
	// itcp_msgsize gives the body length, or -1 while bytes are missing. It gives -2, closing with
	// ITCP_EMSGSIZE, when a prefix cannot be valid. Lengths 0 and 3 are below the prefix's own 4,
	// and 0x2001 exceeds the 8192-byte buffer, while 0x2000 can still arrive.
	struct Case {
		const char *name;
		std::string bytes;
		long size;  // itcp_msgsize
		int closed;
	} cases[] = {
		{"empty message", Framed(""), 0, 0},
		{"whole message", Framed("body"), 4, 0},
		{"incomplete", Framed("body").substr(0, 6), -1, 0},
		{"length 0", std::string(4, '\0'), -2, ITCP_EMSGSIZE},
		{"length 3", std::string("\x03\0\0\0", 4), -2, ITCP_EMSGSIZE},
		{"longer than the buffer", std::string("\x01\x20\0\0", 4), -2, ITCP_EMSGSIZE},
		{"exactly the buffer", std::string("\x00\x20\0\0", 4), -1, 0},
	};
	for (const Case &c : cases) {
		StreamEnd end;
		end.input(Segment(0, 0, 8192, 0, c.bytes));
		EXPECT_EQ(c.size, itcp_msgsize(end.tcp)) << c.name;
		EXPECT_EQ(c.closed, end.closed) << c.name;
	}
	StreamEnd end;
	end.input(Segment(0, 0, 8192, 0, Framed("first") + Framed("second")));
	char buffer[16];
	// A 4-byte buffer is too small for "first": -3, and the message stays for the next call.
	EXPECT_EQ(-3, itcp_recvmsg(end.tcp, buffer, 4));
	EXPECT_EQ(5, itcp_recvmsg(end.tcp, buffer, sizeof(buffer)));
	EXPECT_EQ(std::string("first"), std::string(buffer, 5));
	EXPECT_EQ(6, itcp_recvmsg(end.tcp, buffer, sizeof(buffer)));
	EXPECT_EQ(-1, itcp_recvmsg(end.tcp, buffer, sizeof(buffer)));
}

TEST(StreamBuffers, BufferSizeHasAFloorAndKeepsHeldBytes)
{
	StreamEnd end;
	// A size of 100 is raised to the 1024 floor, and rcvbuf takes 8 bytes more.
	EXPECT_EQ(0, itcp_setbuf(end.tcp, 100));
	EXPECT_EQ(1024, end.tcp->bufsize);
	EXPECT_EQ(1024 + 4 + 4, end.tcp->rcvbuf.size);
	EXPECT_EQ(1024, end.tcp->rcv_wnd);
	EXPECT_EQ(0, itcp_setbuf(end.tcp, 4096));
	end.input(Segment(0, 0, 8192, 0, std::string(3000, 'h')));
	end.input(Segment(3100, 0, 8192, 0, "later"));  // out of order: dropped by a resize
	// 2999 cannot hold the 3000 bytes already read in, so it is refused and nothing changes. 3000
	// fits exactly and closes the window, and the resize drops the held "later".
	EXPECT_EQ(-1, itcp_setbuf(end.tcp, 2999));
	EXPECT_EQ(4096, end.tcp->bufsize);
	EXPECT_EQ(0, itcp_setbuf(end.tcp, 3000));
	EXPECT_EQ(0, end.tcp->rcv_wnd);
	std::vector<char> buffer(3000);
	EXPECT_EQ(3000, itcp_read(end.tcp, buffer.data(), 3000));
	EXPECT_EQ(std::string(3000, 'h'), std::string(buffer.data(), 3000));
	EXPECT_EQ(3000, end.tcp->rcv_wnd);
	EXPECT_TRUE(ilist_is_empty(&end.tcp->rlist));
	// Mode 3 is refused; mode 2 is taken and sets rx_minrto to 1.
	EXPECT_EQ(-1, itcp_nodelay(end.tcp, 3));
	EXPECT_EQ(0, itcp_nodelay(end.tcp, 2));
	EXPECT_EQ(1, end.tcp->rx_minrto);
}

TEST(StreamLink, OneMegabyteCrossesTenPercentLossByteExact)
{
	const size_t kTotal = 1 << 20;
	// Each direction has its own link with fixed seeds, so every run loses and duplicates the same
	// segments.
	LossyLink::Config config;
	config.drop = 0.10;
	config.duplicate = 0.02;
	config.delay = 10;
	config.jitter = 10;
	LossyLink forward(2024, config), backward(4202, config);

	struct Side {
		ITCPCB *tcp;
		LossyLink *link;
	};
	Side a{itcp_create(nullptr), &forward}, b{itcp_create(nullptr), &backward};
	for (Side *side : {&a, &b}) {
		side->tcp->user = side;
		side->tcp->output = [](const char *buf, int len, ITCPCB *tcp, void *user) {
			static_cast<Side *>(user)->link->send(buf, (size_t)len, tcp->current);
			return ITCP_OUT_OK;
		};
		itcp_establish(side->tcp, 1300);
	}

	std::mt19937 random(99);
	std::vector<char> data(kTotal);
	for (char &c : data) c = (char)random();
	std::vector<char> received;
	size_t written = 0;
	// Starting at 0xFFFF0000 with 2 ms steps, the clock wraps after 32768 steps.
	IUINT32 now = 0xFFFF0000u;
	std::vector<char> buffer(8192);
	// The step cap makes a stalled transfer fail instead of hanging.
	for (int step = 0; step < 3000000 && received.size() < kTotal; step++, now += 2) {
		itcp_update(a.tcp, now);
		itcp_update(b.tcp, now);
		if (written < kTotal) {
			// Writes take only what the send buffer has room for; the next step resumes at
			// written.
			long n = itcp_write(a.tcp, data.data() + written, (long)(kTotal - written));
			if (n > 0) written += (size_t)n;
		}
		forward.deliver(now, [&](const char *d, size_t n) { itcp_input(b.tcp, d, (long)n); });
		backward.deliver(now, [&](const char *d, size_t n) { itcp_input(a.tcp, d, (long)n); });
		long n;
		while ((n = itcp_read(b.tcp, buffer.data(), (long)buffer.size())) > 0) {
			received.insert(received.end(), buffer.begin(), buffer.begin() + n);
		}
		// Any abort or reset on either end fails the test at that step.
		ASSERT_EQ(ITCP_ESTAB, a.tcp->state);
		ASSERT_EQ(ITCP_ESTAB, b.tcp->state);
	}
	ASSERT_EQ(kTotal, received.size());
	EXPECT_TRUE(data == received);
	itcp_release(a.tcp);
	itcp_release(b.tcp);
}
