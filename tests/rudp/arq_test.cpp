/*
 * Drives the IARQ engine directly, without sockets. Each end's output callback appends the
 * datagrams it emits to a Capture. Tests feed segments built by Segment into iarq_input, and set
 * engine fields such as current, updated and nocwnd directly so that sends happen at chosen clock
 * values. The tests cover the wire layout, option limits, input checks, round-trip timing, receive
 * buffering and the timers. A long run over the seeded LossyLink must deliver every message
 * exactly once and in order.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "lossylink.h"
#include "system/byteorder.h"
#include "system/inetarq.h"

namespace {

// collects every datagram an ARQ end emits
struct Capture {
	std::vector<std::string> datagrams;

	// The user pointer is the Capture given to iarq_create; returning 0 reports the datagram as
	// sent.
	static int Output(const char *buf, int len, IARQCB *, void *user)
	{
		static_cast<Capture *>(user)->datagrams.emplace_back(buf, (size_t)len);
		return 0;
	}
};

struct ArqEnd {
	IARQCB *arq;
	Capture capture;
	ArqEnd()
	{
		// The Capture's address becomes the engine's user pointer. The destructor body releases
		// arq before the member capture is destroyed.
		arq = iarq_create(&capture);
		arq->output = Capture::Output;
	}
	~ArqEnd() { iarq_release(arq); }
};

// Builds one segment as a 24-byte header followed by the data. The header holds conv, cmd, frg, a
// 16-bit wnd, ts, sn, una and the length, with every multi-byte field least significant byte
// first.
std::string Segment(IUINT32 conv, int cmd, int frg, int wnd, IUINT32 ts, IUINT32 sn, IUINT32 una,
	const std::string &data, long claimed = -1)
{
	std::string s;
	auto put32 = [&](IUINT32 v) {
		char b[4];
		byteorder::putLe32(b, v);
		s.append(b, 4);
	};
	put32(conv);
	s.push_back((char)cmd);
	s.push_back((char)frg);
	s.push_back((char)(wnd & 0xff));
	s.push_back((char)((wnd >> 8) & 0xff));
	put32(ts);
	put32(sn);
	put32(una);
	// A negative claimed value means "use the real size". For example, data "hi" with claimed 3
	// declares one byte more than actually follows.
	put32(claimed < 0 ? (IUINT32)data.size() : (IUINT32)claimed);
	return s + data;
}

// the command bytes of the segments of one datagram
std::vector<int> Commands(const std::string &datagram)
{
	std::vector<int> cmds;
	size_t pos = 0;
	// Walks the datagram one segment at a time: byte 4 is the command and bytes 20 to 23 the
	// payload length, so the next header starts 24 + len bytes further on.
	while (pos + 24 <= datagram.size()) {
		cmds.push_back((unsigned char)datagram[pos + 4]);
		IUINT32 len;
		// The length is copied in host byte order, so this walk assumes a little-endian host.
		memcpy(&len, datagram.data() + pos + 20, 4);
		pos += 24 + len;
	}
	return cmds;
}

}

TEST(ArqSegments, DataSegmentLayoutIsLittleEndian)
{
	ArqEnd end;
	// nocwnd lets the single segment leave on the first update, whatever the congestion window.
	iarq_nocwnd(end.arq, 1);
	ASSERT_EQ(0, iarq_send(end.arq, "abc", 3));
	iarq_update(end.arq, 0x01020304);
	ASSERT_EQ(1u, end.capture.datagrams.size());
	// The fields come in the order Segment writes them. The ts field carries the update clock
	// 0x01020304 as the bytes 04 03 02 01, sn and una are zero, and the length is 3.
	const std::string expected = std::string("\x44\x33\x22\x11", 4) + '\x51' + '\x00' + std::string("\x40\x00", 2) +
		std::string("\x04\x03\x02\x01", 4) + std::string(4, '\0') + std::string(4, '\0') +
		std::string("\x03\x00\x00\x00", 4) + "abc";
	EXPECT_EQ(expected, end.capture.datagrams[0]);
}

TEST(ArqSegments, FragmentCountLimitsAMessage)
{
	ArqEnd end;
	// An MTU of 1300 leaves an mss of 1276, which is 24 bytes less: the size of the header Segment
	// writes.
	ASSERT_EQ(0, iarq_setmtu(end.arq, 1300));
	ASSERT_EQ(1276u, end.arq->mss);
	struct Case {
		int len;
		int result;
	} cases[] = {{63 * 1276, 0}, {64 * 1276, -2}, {63 * 1276 + 1, -2}, {0, 0}, {-1, -1}};
	std::vector<char> data(64 * 1276, 'x');
	for (const Case &c : cases) {
		EXPECT_EQ(c.result, iarq_send(end.arq, data.data(), c.len)) << c.len;
	}
	EXPECT_EQ(-1, iarq_setmtu(end.arq, 49));
}

TEST(ArqSegments, OptionSettersApplyTheirLimits)
{
	ArqEnd end;
	IARQCB *arq = end.arq;
	// A send window of 0 and a receive window of 10 still leave 32 and 64, while 100 and 200 are
	// applied as given.
	iarq_wndsize(arq, 0, 10);
	EXPECT_EQ(64u, arq->rcv_wnd);
	EXPECT_EQ(32u, arq->snd_wnd);
	iarq_wndsize(arq, 100, 200);
	EXPECT_EQ(200u, arq->rcv_wnd);
	EXPECT_EQ(100u, arq->snd_wnd);
	// nodelay 1 lowers the minimum time-out to 30 and 0 restores 100; a negative value leaves
	// nodelay at 1.
	iarq_nodelay(arq, 1);
	EXPECT_EQ(30, arq->rx_minrto);
	iarq_nodelay(arq, -1);
	EXPECT_EQ(1u, arq->nodelay);
	iarq_nodelay(arq, 0);
	EXPECT_EQ(100, arq->rx_minrto);
	// Negative resend and log-mask values end up as 0, and a stream value of 3 is stored as 1.
	iarq_resend(arq, -2);
	EXPECT_EQ(0, arq->fastresend);
	iarq_logmask(arq, -5);
	EXPECT_EQ(0, arq->logmask);
	iarq_setstream(arq, 3);
	EXPECT_EQ(1, arq->stream);
	iarq_interval(arq, 0);
	EXPECT_EQ(0u, arq->interval);
}

TEST(ArqInput, MalformedDatagramsAreRejected)
{
	// good is a well-formed two-byte push. It serves as the base of the short case and as the
	// control at the end.
	const std::string good = Segment(IARQ_CONV, IARQ_CMD_PUSH, 0, 64, 1, 0, 0, "hi");
	struct Case {
		const char *name;
		std::string datagram;
		int result;
	} cases[] = {
		{"short", good.substr(0, 23), -1},
		{"other conversation", Segment(0x11223345, IARQ_CMD_PUSH, 0, 64, 1, 0, 0, "hi"), -1},
		{"length past the end", Segment(IARQ_CONV, IARQ_CMD_PUSH, 0, 64, 1, 0, 0, "hi", 3), -2},
		{"huge length", Segment(IARQ_CONV, IARQ_CMD_PUSH, 0, 64, 1, 0, 0, "hi", 0xFFFFFFFF), -2},
		{"unknown command", Segment(IARQ_CONV, 85, 0, 64, 1, 0, 0, "hi"), -3},
	};
	// Each case uses a fresh end, and a rejected datagram must leave nothing to read and no
	// acknowledgement queued. The codes are -1 for too short or a foreign conversation, -2 for a
	// length past the end (even 0xFFFFFFFF), and -3 for an unknown command.
	for (const Case &c : cases) {
		ArqEnd end;
		EXPECT_EQ(c.result, iarq_input(end.arq, c.datagram.data(), (long)c.datagram.size())) << c.name;
		EXPECT_EQ(-1, iarq_peeksize(end.arq)) << c.name;
		EXPECT_EQ(0u, end.arq->acklist.size) << c.name;
	}
	ArqEnd end;
	EXPECT_EQ(0, iarq_input(end.arq, good.data(), (long)good.size()));
	// The control is accepted, and its two-byte payload becomes readable.
	EXPECT_EQ(2, iarq_peeksize(end.arq));
}

// An acknowledgement echoes the time stamp of the segment: one ahead of the
// clock or over a minute old is no round trip and must not reach the
// smoothing, where it would overflow.
TEST(ArqInput, RoundTripSamplesAheadOrOverAMinuteAreRefused)
{
	struct Case {
		const char *name;
		std::vector<IINT32> ages;
		IINT32 srtt, rto;
	} cases[] = {
		{"stale echoes", {2000000000, 2000000000}, 0, IARQ_RTO_DEF},
		{"echo ahead of the clock", {-5}, 0, IARQ_RTO_DEF},
		{"a minute is the longest", {60000}, 60000, 60000},
		{"one refused among good ones", {100, 60001, 100}, 100, 248},
	};
	for (const Case &c : cases) {
		ArqEnd end;
		// now - age is the time stamp the segment carries; the negative age of -5 puts that stamp
		// 5 ms ahead of the clock.
		const IUINT32 now = 0x90000000u;
		end.arq->updated = 1;  // flushes go out as called,
		end.arq->nocwnd = 1;   // whatever the window
		IUINT32 sn = 0;
		for (IINT32 age : c.ages) {
			// a segment sent age ms ago, and its acknowledgement now
			ASSERT_EQ(0, iarq_send(end.arq, "x", 1));
			end.arq->current = now - (IUINT32)age;
			iarq_flush(end.arq);
			end.arq->current = now;
			// With una = sn, each acknowledgement clears the segment just sent before the next one
			// goes out.
			std::string ack = Segment(IARQ_CONV, IARQ_CMD_ACK, 0, 64, now - (IUINT32)age, sn, sn, "");
			EXPECT_EQ(0, iarq_input(end.arq, ack.data(), (long)ack.size())) << c.name;
			// Every acknowledgement removes its segment, whether or not its sample is refused:
			// refusal only skips the timing.
			EXPECT_EQ(0u, end.arq->nsnd_buf) << c.name;
			sn++;
		}
		// Refused samples leave srtt at 0 and rto at its default. An age of exactly 60000 is still
		// taken, while 60001 is dropped from the smoothing.
		EXPECT_EQ(c.srtt, end.arq->rx_srtt) << c.name;
		EXPECT_EQ(c.rto, end.arq->rx_rto) << c.name;
	}
}

// A copy that arrives late (a duplicate, or one rebuilt by the error
// correction below long after it was sent) is acknowledged with the time
// stamp of an earlier sending. Taken as a round trip it inflated the
// estimate, and with it every time-out, until a lossy link answered
// messages after seconds or not at all.
TEST(ArqInput, OnlyTheLatestSendingOfAWaitingSegmentIsTimed)
{
	ArqEnd end;
	end.arq->updated = 1;  // flushes go out as called,
	end.arq->nocwnd = 1;   // whatever the window
	ASSERT_EQ(0, iarq_send(end.arq, "one", 3));
	end.arq->current = 1000;
	iarq_flush(end.arq);  // sent at 1000
	end.arq->current = 1300;
	iarq_flush(end.arq);  // time-out: sent again at 1300
	ASSERT_EQ(2u, end.capture.datagrams.size());
	// The second sending counts as one retransmission, so xmit is 1.
	ASSERT_EQ(2u, end.arq->xmit + 1);

	// the first sending's acknowledgement turns up late: it acknowledges,
	// but times nothing
	end.arq->current = 1450;
	// ts 1000 matches the first sending, not the latest at 1300, so this clears sn 0 but adds no
	// sample.
	std::string late = Segment(IARQ_CONV, IARQ_CMD_ACK, 0, 64, 1000, 0, 0, "");
	EXPECT_EQ(0, iarq_input(end.arq, late.data(), (long)late.size()));
	EXPECT_EQ(0u, end.arq->nsnd_buf);
	EXPECT_EQ(0, end.arq->rx_srtt);
	EXPECT_EQ(IARQ_RTO_DEF, end.arq->rx_rto);

	// nor does the latest one's, once nothing waits for it
	std::string again = Segment(IARQ_CONV, IARQ_CMD_ACK, 0, 64, 1300, 0, 1, "");
	EXPECT_EQ(0, iarq_input(end.arq, again.data(), (long)again.size()));
	EXPECT_EQ(0, end.arq->rx_srtt);

	// the latest sending of a waiting segment is timed, also when its
	// acknowledgement's una field covers it
	ASSERT_EQ(0, iarq_send(end.arq, "two", 3));
	iarq_flush(end.arq);  // sn 1 sent at 1450
	end.arq->current = 1490;
	// sn 1 with una 2 covers the segment both directly and through una. 1490 - 1450 gives a 40 ms
	// sample, and as the first sample it becomes srtt.
	std::string fresh = Segment(IARQ_CONV, IARQ_CMD_ACK, 0, 64, 1450, 1, 2, "");
	EXPECT_EQ(0, iarq_input(end.arq, fresh.data(), (long)fresh.size()));
	EXPECT_EQ(40, end.arq->rx_srtt);
}

TEST(ArqInput, MessageTooFragmentedForTheWindowIsRefused)
{
	ArqEnd end;
	// Against a window of 64, fragment number 64 is dropped with nothing queued and nothing
	// acknowledged, while 63 is kept.
	std::string refused = Segment(IARQ_CONV, IARQ_CMD_PUSH, 64, 64, 1, 0, 0, "x");
	EXPECT_EQ(0, iarq_input(end.arq, refused.data(), (long)refused.size()));
	EXPECT_EQ(0u, end.arq->nrcv_buf + end.arq->nrcv_que);
	EXPECT_EQ(0u, end.arq->acklist.size);

	std::string accepted = Segment(IARQ_CONV, IARQ_CMD_PUSH, 63, 64, 1, 0, 0, "x");
	EXPECT_EQ(0, iarq_input(end.arq, accepted.data(), (long)accepted.size()));
	EXPECT_EQ(1u, end.arq->nrcv_que);
	EXPECT_EQ(8u, end.arq->acklist.size);
}

TEST(ArqReceive, ShortBufferKeepsTheMessage)
{
	ArqEnd sender, receiver;
	iarq_nocwnd(sender.arq, 1);
	std::string message(3000, 'm');
	ASSERT_EQ(0, iarq_send(sender.arq, message.data(), (int)message.size()));
	// nocwnd lets every segment of the 3000-byte message leave on this first update, and all of
	// them reach the receiver before any read.
	iarq_update(sender.arq, 100);
	for (const std::string &d : sender.capture.datagrams) {
		ASSERT_EQ(0, iarq_input(receiver.arq, d.data(), (long)d.size()));
	}
	std::vector<char> buffer(3000);
	// A 2999-byte buffer gets -3 and the message stays whole: peeksize still reports 3000, and a
	// full-size read then takes it.
	EXPECT_EQ(-3, iarq_recv(receiver.arq, buffer.data(), 2999));
	EXPECT_EQ(3000, iarq_peeksize(receiver.arq));
	EXPECT_EQ(3000, iarq_recv(receiver.arq, buffer.data(), 3000));
	EXPECT_EQ(message, std::string(buffer.data(), buffer.size()));
	// -1 once nothing is left to read.
	EXPECT_EQ(-1, iarq_recv(receiver.arq, buffer.data(), 3000));
}

TEST(ArqTimers, UnansweredSegmentEndsInDeadLink)
{
	ArqEnd end;
	iarq_send(end.arq, "x", 1);
	IUINT32 now = 0xFFFFF000u;  // crosses the 32-bit wrap on the way
	// Nothing ever acknowledges the segment, so updates every 10 ms keep resending it until the
	// end gives up. That is 20 datagrams, the first plus 19 retransmissions, ending in state -1.
	// The 200000 steps cap the loop.
	for (int i = 0; i < 200000 && end.arq->state == 0; i++, now += 10) {
		iarq_update(end.arq, now);
	}
	EXPECT_EQ(-1, end.arq->state);
	EXPECT_EQ(20u, end.capture.datagrams.size());
	EXPECT_EQ(19u, end.arq->xmit);
}

TEST(ArqTimers, ClosedRemoteWindowIsProbed)
{
	ArqEnd end;
	iarq_interval(end.arq, 0);  // every update flushes
	iarq_update(end.arq, 1000);
	// A window of 0 from the peer must make the end stay silent for 7000 ms and then send one
	// probe.
	std::string closed = Segment(IARQ_CONV, IARQ_CMD_WINS, 0, 0, 1000, 0, 0, "");
	ASSERT_EQ(0, iarq_input(end.arq, closed.data(), (long)closed.size()));
	end.capture.datagrams.clear();
	iarq_update(end.arq, 1200);  // starts the probe wait
	// 6999 ms after the wait began, nothing has been sent; at exactly 7000 the probe goes out.
	iarq_update(end.arq, 1200 + 6999);
	EXPECT_TRUE(end.capture.datagrams.empty());
	iarq_update(end.arq, 1200 + 7000);
	ASSERT_EQ(1u, end.capture.datagrams.size());
	EXPECT_EQ(std::vector<int>{IARQ_CMD_WASK}, Commands(end.capture.datagrams[0]));
	// The next wait is half as long again: 7000 × 1.5 = 10500.
	EXPECT_EQ(10500u, end.arq->probe_wait);

	// a probe from the peer is answered with our window
	end.capture.datagrams.clear();
	std::string ask = Segment(IARQ_CONV, IARQ_CMD_WASK, 0, 64, 1000, 0, 0, "");
	iarq_input(end.arq, ask.data(), (long)ask.size());
	// The answer goes out on the next flush as a single window segment.
	iarq_flush(end.arq);
	ASSERT_EQ(1u, end.capture.datagrams.size());
	EXPECT_EQ(std::vector<int>{IARQ_CMD_WINS}, Commands(end.capture.datagrams[0]));
}

TEST(ArqTimers, SkippedSegmentIsResentAfterTwoLaterAcks)
{
	ArqEnd end;
	iarq_nodelay(end.arq, 1);
	iarq_resend(end.arq, 2);
	iarq_nocwnd(end.arq, 1);
	// Four one-byte segments, sn 0 to 3, leave on the first update.
	for (int i = 0; i < 4; i++) iarq_send(end.arq, "d", 1);
	iarq_update(end.arq, 1000);
	end.capture.datagrams.clear();
	// sn 1 and 2 acknowledged (in separate datagrams): sn 0 skipped twice
	for (IUINT32 sn = 1; sn <= 2; sn++) {
		// Acks for sn 1 and 2 with una 0 leave sn 0 waiting. Each ack counts as one skip, and
		// resend 2 sends it again after two skips.
		std::string ack = Segment(IARQ_CONV, IARQ_CMD_ACK, 0, 64, 1000, sn, 0, "");
		iarq_input(end.arq, ack.data(), (long)ack.size());
	}
	iarq_update(end.arq, 1100);
	ASSERT_EQ(1u, end.capture.datagrams.size());
	const std::string &d = end.capture.datagrams[0];
	IUINT32 sn;
	// The sn field is bytes 12 to 15 of the header, read in host order. The datagram holds only sn
	// 0: one header and one byte.
	memcpy(&sn, d.data() + 12, 4);
	EXPECT_EQ(0u, sn);
	EXPECT_EQ(24u + 1u, d.size());
}

TEST(ArqLink, LossyLinkDeliversEveryMessageOnceInOrder)
{
	const int kMessages = 10000;
	const int kMaxSize = 60 * 1024;
	LossyLink::Config config;
	config.drop = 0.10;
	config.duplicate = 0.05;
	config.delay = 5;
	config.jitter = 8;
	LossyLink forward(12345, config), backward(54321, config);

	struct Side {
		IARQCB *arq;
		LossyLink *link;
		IUINT32 *now;
	};
	// Starting just below 2^31, the clock passes 0x80000000 after 4096 steps.
	IUINT32 now = 0x7FFFF000u;
	// The lambda captures nothing, so it converts to the engine's function-pointer callback. The
	// Side passed as user supplies the link and the shared clock.
	auto output = [](const char *buf, int len, IARQCB *, void *user) {
		Side *side = static_cast<Side *>(user);
		side->link->send(buf, (size_t)len, *side->now);
		return 0;
	};
	// Both Sides exist before iarq_create, which is given their addresses.
	Side a{nullptr, &forward, &now}, b{nullptr, &backward, &now};
	a.arq = iarq_create(&a);
	b.arq = iarq_create(&b);
	for (IARQCB *arq : {a.arq, b.arq}) {
		arq->output = output;
		iarq_setmtu(arq, 1300);
		iarq_interval(arq, 1);
		iarq_nodelay(arq, 1);
		iarq_resend(arq, 2);
		iarq_nocwnd(arq, 1);
		iarq_wndsize(arq, 128, 128);
	}

	std::mt19937 sizes(777);
	// Bytes depend only on the message index and the offset, so the receiver can rebuild the
	// expected content from the index alone.
	auto fill = [](std::vector<char> &m, int index, int size) {
		m.resize((size_t)size);
		for (int j = 0; j < size; j++) m[(size_t)j] = (char)(index * 131 + j * 7);
	};
	std::vector<int> expected_sizes;
	// Sizes from 0 to kMaxSize inclusive are drawn once, up front, from a fixed seed, so every run
	// uses the same sequence.
	for (int i = 0; i < kMessages; i++) expected_sizes.push_back((int)(sizes() % (kMaxSize + 1)));

	std::vector<char> message, buffer(kMaxSize + 1), expected;
	int sent = 0, received = 0;
	// Each step is one millisecond of the shared clock; 2,000,000 steps cap a stalled run.
	for (int step = 0; step < 2000000 && received < kMessages; step++, now++) {
		// Tops the sender up while nsnd_que is below 256.
		while (sent < kMessages && a.arq->nsnd_que < 256) {
			fill(message, sent, expected_sizes[(size_t)sent]);
			ASSERT_EQ(0, iarq_send(a.arq, message.data(), (int)message.size()));
			sent++;
		}
		iarq_update(a.arq, now);
		iarq_update(b.arq, now);
		// Datagrams due at now cross the links after both updates, so what they trigger goes out
		// on the next step's update.
		forward.deliver(now, [&](const char *d, size_t n) { iarq_input(b.arq, d, (long)n); });
		backward.deliver(now, [&](const char *d, size_t n) { iarq_input(a.arq, d, (long)n); });
		for (;;) {
			// Drains every complete message; a negative return ends the drain.
			int n = iarq_recv(b.arq, buffer.data(), (int)buffer.size());
			if (n < 0) break;
			ASSERT_LT(received, kMessages);
			ASSERT_EQ(expected_sizes[(size_t)received], n) << "message " << received;
			fill(expected, received, n);
			ASSERT_EQ(0, memcmp(expected.data(), buffer.data(), (size_t)n)) << "message " << received;
			received++;
		}
		// Despite 10% drops, the sender must never reach the dead-link state.
		ASSERT_EQ(0, a.arq->state);
	}
	EXPECT_EQ(kMessages, received);
	EXPECT_GT(a.arq->xmit, 0u);  // the loss was real and repaired
	iarq_release(a.arq);
	iarq_release(b.arq);
}
