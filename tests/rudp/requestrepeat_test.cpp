/*
 * Tests a receiver that asks the sender to repeat missing sequence numbers. Carrier wraps a
 * RequestRepeat whose output callback parses each outgoing packet into a flag byte, a
 * little-endian sequence number and a body. Its input helper builds incoming packets with the same
 * five-byte header. The tests move the clock with update(now, rto), feed packets, read in-order
 * messages through next(), and check the pulls sent and the counters. The last test joins two
 * instances over seeded lossy links in both directions.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "lossylink.h"
#include "rudp/options.h"
#include "rudp/requestrepeat.h"

using namespace Rudp;

namespace {

// One outgoing packet as Record splits it: byte 0 is the flag, bytes 1 to 4 are sn with the low
// byte first, and the rest is data.
struct SentMessage {
	int flag;
	IUINT32 sn;
	std::string data;
};

// a carrier whose outgoing messages are recorded
struct Carrier {
	std::vector<SentMessage> out;
	RequestRepeat rr;

	// The owner pointer handed to rr is this Carrier, so Record can append every packet rr emits
	// to out.
	Carrier() : rr(Record, this) {}

	static void Record(std::unique_ptr<ProtocolPacket> packet, void *owner)
	{
		const unsigned char *p = packet->data();
		// Rebuilds sn from bytes 1 to 4, low byte first; bytes 03 00 00 00 give sn 3. The body
		// starts at byte 5.
		IUINT32 sn = (IUINT32)p[1] | ((IUINT32)p[2] << 8) | ((IUINT32)p[3] << 16) | ((IUINT32)p[4] << 24);
		static_cast<Carrier *>(owner)->out.push_back(
			SentMessage{p[0], sn, std::string((const char *)p + 5, packet->size() - 5)});
	}

	int input(int flag, IUINT32 sn, const std::string &data = "")
	{
		// Mirrors the layout Record reads. Each char cast keeps only the low eight bits, so sn
		// 0x40000000 is written as 00 00 00 40.
		std::string bytes = {(char)flag, (char)sn, (char)(sn >> 8), (char)(sn >> 16), (char)(sn >> 24)};
		bytes += data;
		// Passes through rr.input's result; the tests expect -1 for an unknown flag or a packet
		// shorter than the header.
		return rr.input(ProtocolPacket::make(bytes.data(), bytes.size()));
	}

	// every message next() hands out now
	std::vector<std::string> drain()
	{
		std::vector<std::string> got;
		// next() yields null once nothing more can be handed out in order, which ends the loop.
		while (std::unique_ptr<ProtocolPacket> packet = rr.next()) {
			got.emplace_back((const char *)packet->data(), packet->size());
		}
		return got;
	}

	std::vector<IUINT32> pulls() const
	{
		std::vector<IUINT32> sns;
		for (const SentMessage &m : out) {
			// Only pull requests are collected; data resent in answer to a pull carries flag 1 and
			// is left out.
			if (m.flag == RequestRepeat::FLAG_PULL) sns.push_back(m.sn);
		}
		return sns;
	}
};

}

// Sn 5 arriving after 2 exposes the gap 3 and 4. Each missing number is pulled twice at once,
// giving {3, 3, 4, 4}, and delivery stops after 2 until 3 arrives.
TEST(RequestRepeat, GapIsPulledTwiceAndDeliveryWaitsForIt)
{
	Carrier c;
	c.rr.update(1000, 0);  // wait 300 ms
	c.input(1, 1, "one");
	c.input(1, 2, "two");
	c.input(1, 5, "five");
	EXPECT_EQ((std::vector<IUINT32>{3, 3, 4, 4}), c.pulls());
	EXPECT_EQ((std::vector<std::string>{"one", "two"}), c.drain());

	c.input(1, 3, "three");
	EXPECT_EQ((std::vector<std::string>{"three"}), c.drain());

	// one more pull once 3/5 of the wait has passed, for what is still missing
	c.out.clear();
	// Three fifths of the 300 ms wait is 180 ms, so nothing is pulled at 179 ms. At 180 ms only 4
	// is pulled, because 3 has already arrived.
	c.rr.update(1000 + 179, 0);
	EXPECT_TRUE(c.pulls().empty());
	c.rr.update(1000 + 180, 0);
	EXPECT_EQ((std::vector<IUINT32>{4}), c.pulls());

	c.rr.update(1000 + 299, 0);
	EXPECT_TRUE(c.drain().empty());
	// At the full 300 ms, 4 is given up and counted lost, and 5 is released. pull_count is 5: the
	// four first pulls plus the later one.
	c.rr.update(1000 + 300, 0);
	EXPECT_EQ((std::vector<std::string>{"five"}), c.drain());
	EXPECT_EQ(1u, c.rr.stats().lost);
	EXPECT_EQ(5u, c.rr.recv_sn());
	EXPECT_EQ(5u, c.rr.pull_count());
}

TEST(RequestRepeat, WideGapIsGivenUpWithoutPulls)
{
	Carrier c;
	c.rr.update(1000, 120);  // wait 240 ms
	c.input(1, 1, "a");
	// Numbers 2 through 31 are missing, which is 30 numbers. A gap this wide is skipped at once,
	// without pulls, as one skip event of 30 lost.
	c.input(1, 32, "b");  // 30 missing, skip size 23
	EXPECT_TRUE(c.pulls().empty());
	EXPECT_EQ((std::vector<std::string>{"a", "b"}), c.drain());
	EXPECT_EQ(30u, c.rr.stats().lost);
	EXPECT_EQ(1u, c.rr.stats().skip_events);
	EXPECT_EQ(30u, c.rr.stats().skipped);
}

TEST(RequestRepeat, WaitTimeFollowsTheRoundTrip)
{
	struct Case {
		IINT32 rto, wait;
	} cases[] = {{0, 300}, {-5, 300}, {50, 200}, {100, 200}, {180, 360}, {250, 500}, {251, 500}};
	for (const Case &c : cases) {
		Carrier carrier;
		carrier.rr.update(10, c.rto);
		EXPECT_EQ(c.wait, carrier.rr.wait_time()) << c.rto;
	}
}

TEST(RequestRepeat, RepeatsAndLateArrivalsAreDropped)
{
	Carrier c;
	c.rr.update(1000, 0);
	c.input(1, 1, "one");
	c.input(1, 3, "three");
	// A second copy of a held sn counts as a duplicate, and sn 1 after its delivery counts as too
	// late; neither is delivered.
	c.input(1, 3, "three again");
	EXPECT_EQ(1u, c.rr.stats().duplicates);
	EXPECT_EQ((std::vector<std::string>{"one"}), c.drain());
	c.input(1, 1, "one again");
	EXPECT_EQ(1u, c.rr.stats().too_late);
	c.input(1, 2, "two");
	EXPECT_EQ((std::vector<std::string>{"two", "three"}), c.drain());
	// Flag 7 is refused, and a two-byte packet is shorter than the five-byte header, so both
	// return -1.
	EXPECT_EQ(-1, c.input(7, 4, "x"));
	std::unique_ptr<ProtocolPacket> shortPacket = ProtocolPacket::make("\x01\x04", 2);
	EXPECT_EQ(-1, c.rr.input(std::move(shortPacket)));
	EXPECT_TRUE(c.drain().empty());
}

TEST(RequestRepeat, PullsAreAnsweredFromTheNewestSentMessages)
{
	Carrier c;
	// The sent-message buffer is cut to 4 entries; OPT_ARQ_NC is not an option this object takes,
	// so it returns -1.
	ASSERT_EQ(0, c.rr.option(OPT_NACK_BUFSIZE, 4));
	EXPECT_EQ(-1, c.rr.option(OPT_ARQ_NC, 1));
	for (int i = 1; i <= 10; i++) c.rr.send(std::to_string(i).data(), std::to_string(i).size());
	// Only the newest four messages, 7 to 10, are kept. Each send still emits its flag-1 packet at
	// once, which is why out holds all ten.
	EXPECT_EQ(4u, c.rr.sent_count());
	ASSERT_EQ(10u, c.out.size());
	EXPECT_EQ(1, c.out[0].flag);
	EXPECT_EQ(1u, c.out[0].sn);
	c.out.clear();
	// A pull for 6 falls before the kept 7 to 10, so it gets no answer. A pull for 9 resends body
	// "9" with flag 1 and its own sn.
	c.input(2, 6);  // pruned
	EXPECT_TRUE(c.out.empty());
	c.input(2, 9);
	ASSERT_EQ(1u, c.out.size());
	EXPECT_EQ(1, c.out[0].flag);
	EXPECT_EQ(9u, c.out[0].sn);
	EXPECT_EQ(std::string("9"), c.out[0].data);
}

TEST(RequestRepeat, HugeGapKeepsTrackingBounded)
{
	Carrier c;
	c.rr.update(1000, 0);
	c.input(1, 1, "first");
	// A jump of about 2^30 numbers must not grow the tracking past MAX_GAP + 2. Sn 5 is then
	// behind the delivered point and dropped, and the next sn after "far" leaves nothing tracked.
	c.input(1, 0x40000000u, "far");
	EXPECT_LE(c.rr.expected_count(), (size_t)RequestRepeat::MAX_GAP + 2);
	EXPECT_EQ((std::vector<std::string>{"first", "far"}), c.drain());
	c.input(1, 5, "stale");
	EXPECT_TRUE(c.drain().empty());
	c.input(1, 0x40000001u, "next");
	EXPECT_EQ((std::vector<std::string>{"next"}), c.drain());
	EXPECT_EQ(0u, c.rr.expected_count());
}

TEST(RequestRepeat, LossyLinkLosesAlmostNothingInOrder)
{
	LossyLink::Config config;
	config.drop = 0.10;
	config.delay = 10;
	config.jitter = 10;
	LossyLink forward(31, config), backward(13, config);
	struct End {
		LossyLink *link;
		IUINT32 *now;
		std::unique_ptr<RequestRepeat> rr;
	};
	// 0xFFFFF800 is 2048 ms before the 32-bit wrap, so the 5000 steps cross it.
	IUINT32 now = 0xFFFFF800u;  // crosses the 32-bit wrap
	auto output = [](std::unique_ptr<ProtocolPacket> packet, void *owner) {
		End *end = static_cast<End *>(owner);
		end->link->send((const char *)packet->data(), packet->size(), *end->now);
	};
	// Each End is the owner of its own RequestRepeat. The output lambda sends on that End's link
	// at the shared now, and rr is built after the End exists so the owner pointer is set.
	End sender{&forward, &now, nullptr}, receiver{&backward, &now, nullptr};
	sender.rr.reset(new RequestRepeat(output, &sender));
	receiver.rr.reset(new RequestRepeat(output, &receiver));

	const int kMessages = 3000;
	std::vector<int> delivered;
	// One message per millisecond for 3000 steps, then 2000 more steps so pending pulls and
	// time-outs can settle.
	for (int step = 0; step < kMessages + 2000; step++, now++) {
		if (step < kMessages) {
			std::string m = std::to_string(step);
			sender.rr->send(m.data(), m.size());
		}
		sender.rr->update(now, 40);
		receiver.rr->update(now, 40);
		auto into = [](RequestRepeat &rr) {
			return [&rr](const char *d, size_t n) { rr.input(ProtocolPacket::make(d, n)); };
		};
		forward.deliver(now, into(*receiver.rr));
		backward.deliver(now, into(*sender.rr));
		while (std::unique_ptr<ProtocolPacket> p = receiver.rr->next()) {
			delivered.push_back(std::stoi(std::string((const char *)p->data(), p->size())));
		}
	}
	// Strictly increasing means no repeats and no reordering. The lost counter must equal the
	// shortfall exactly, so every undelivered message is accounted for.
	for (size_t i = 1; i < delivered.size(); i++) ASSERT_LT(delivered[i - 1], delivered[i]);
	EXPECT_GE(delivered.size(), (size_t)(kMessages * 0.995));
	EXPECT_GT(receiver.rr->pull_count(), (IUINT32)(kMessages * 0.05));
	EXPECT_EQ(kMessages - delivered.size(), receiver.rr->stats().lost);
}
