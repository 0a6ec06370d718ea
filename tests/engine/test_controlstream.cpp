// Control stream: what each request puts on the wire, the pacing of loss
// reports on a driven clock, and the send thread's start and stop.
#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "ControlStream.h"
#include "ControllerQueue.h"

namespace {

// One packet the stream handed to the sender: its type and a copy of its payload bytes, taken
// before the sender returns.
struct SentPacket {
	uint16_t type;
	std::vector<uint8_t> payload;
};

// Captures what the control stream sends and drives its clock.
struct Harness {
	// Guards sent and is the lock cv waits with; in the threaded test Send runs on the stream's
	// own thread, so every access to sent goes through it.
	std::mutex lock;
	std::condition_variable cv;
	std::vector<SentPacket> sent;
	// The driven clock in milliseconds, returned by Clock; tests move it by hand, and the
	// backwards-clock test takes it from 100000 down to 99000.
	int64_t now = 100000;
	// Number of upcoming sends to refuse; a refused packet is still recorded, so it shows up in
	// Take.
	int refuse = 0;

	// Records the packet and wakes WaitFor before deciding the result, then returns 0 while
	// refusals remain, else the payload length plus six, e.g. 38 for a 32-byte loss report.
	static int Send(uint16_t type, const void *payload, int length, void *user)
	{
		Harness *h = (Harness *)user;
		std::lock_guard<std::mutex> guard(h->lock);
		h->sent.push_back(SentPacket{type, std::vector<uint8_t>((const uint8_t *)payload, (const uint8_t *)payload + length)});
		h->cv.notify_all();
		if (h->refuse > 0) {
			h->refuse--;
			return 0;
		}
		return 4 + 2 + length;
	}
	static int64_t Clock(void *user) { return ((Harness *)user)->now; }

	// Captures what is sent; with driven, the clock is `now`, else the
	// steady clock.
	ControlStream::Environment Env(bool driven = true)
	{
		ControlStream::Environment env;
		env.sender = Send;
		env.senderUser = this;
		// With driven false the clock fields keep the Environment's defaults, which the real-clock
		// test relies on.
		if (driven) {
			env.clock = Clock;
			env.clockUser = this;
		}
		return env;
	}
	// Swaps the list out under the lock, so each call returns only what was sent since the
	// previous call and leaves sent empty.
	std::vector<SentPacket> Take()
	{
		std::lock_guard<std::mutex> guard(lock);
		std::vector<SentPacket> out;
		out.swap(sent);
		return out;
	}
	// Waits (generously) until a packet of the type was sent.
	bool WaitFor(uint16_t type)
	{
		std::unique_lock<std::mutex> guard(lock);
		// The predicate scans every captured packet, so one sent before the wait began also
		// counts; the result is false only after ten seconds without one.
		return cv.wait_for(guard, std::chrono::seconds(10), [&] {
			for (const SentPacket &p : sent)
				if (p.type == type) return true;
			return false;
		});
	}
};

// Reads width bytes at off as a little-endian number, e.g. bytes 07 00 00 00 01 00 00 00 with
// width 8 give 0x100000007.
uint64_t Le(const std::vector<uint8_t> &b, size_t off, int width)
{
	uint64_t v = 0;
	for (int i = 0; i < width; i++) v |= (uint64_t)b[off + i] << (8 * i);
	return v;
}

class ControlStreamTest : public ::testing::Test {
protected:
	// Every test starts at generation 7, whose packet types the single-generation tests below
	// expect.
	void SetUp() override { cs.init(7); }
	// Declared before cs so it is built first and cs's Environment points at a live Harness; cs is
	// also destroyed before it.
	Harness h;
	ControlStream cs{h.Env()};
};

}  // namespace

// Each generation gets a strict request, an IDR request and a loss report, sent in that order with
// its own three types; generations 5, 7 and 0 share one set.
TEST_F(ControlStreamTest, RequestsUseThePacketTypesOfTheServerGeneration)
{
	struct Case {
		int major;
		uint16_t strict, idr, stats;
		int statsLength;
	};
	const Case cases[] = {
		{3, 0x1407, 0x1404, 0x140C, 32},
		{4, 0x0606, 0x0604, 0x060A, 32},
		{5, 0x0305, 0x0301, 0x0201, 32},
		{7, 0x0305, 0x0301, 0x0201, 32},
		{0, 0x0305, 0x0301, 0x0201, 32},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.major);
		cs.init(c.major);
		cs.requestIdrOnDemandStrict();
		cs.dispatch();
		cs.markIdrRequest();
		cs.wake();
		cs.dispatch();
		// begin starts the report period at the current driven time, so 50 ms later step sends one
		// report; now keeps growing across cases but begin restarts the period each time.
		cs.begin();
		h.now += 50;
		cs.step();
		std::vector<SentPacket> sent = h.Take();
		ASSERT_EQ(sent.size(), 3u);
		EXPECT_EQ(sent[0].type, c.strict);
		EXPECT_EQ(sent[0].payload, std::vector<uint8_t>({0, 0}));
		EXPECT_EQ(sent[1].type, c.idr);
		EXPECT_EQ(sent[1].payload.size(), 24u);
		EXPECT_EQ(sent[2].type, c.stats);
		EXPECT_EQ((int)sent[2].payload.size(), c.statsLength);
	}
}

TEST_F(ControlStreamTest, IdrRequestSpansTheLast32Frames)
{
	struct Case {
		int32_t lastCompleted;
		uint64_t first, last;
	};
	// The first frame is the last minus 32, floored at 0: 33 gives 1, 100 gives 68, and 32 or less
	// gives 0.
	const Case cases[] = {{20, 0, 20}, {31, 0, 31}, {32, 0, 32}, {33, 1, 33}, {100, 68, 100}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.lastCompleted);
		cs.setLastCompletedFrame(c.lastCompleted);
		cs.markIdrRequest();
		cs.wake();
		cs.dispatch();
		std::vector<SentPacket> sent = h.Take();
		ASSERT_EQ(sent.size(), 1u);
		EXPECT_EQ(Le(sent[0].payload, 0, 8), c.first);
		EXPECT_EQ(Le(sent[0].payload, 8, 8), c.last);
		// The last eight of the 24 bytes are zero in every case.
		EXPECT_EQ(Le(sent[0].payload, 16, 8), 0u);
	}
}

// With both requests pending, the first dispatch sends only the strict one; the IDR request stays
// wanted and goes out on the next wake and dispatch, which clears it.
TEST_F(ControlStreamTest, StrictRequestWinsAndIdrStaysWanted)
{
	cs.markIdrRequest();
	cs.requestIdrOnDemandStrict();
	EXPECT_TRUE(cs.pending());
	cs.dispatch();
	std::vector<SentPacket> sent = h.Take();
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].type, 0x0305);
	EXPECT_FALSE(cs.pending());
	EXPECT_TRUE(cs.idrWanted());

	cs.wake();
	cs.dispatch();
	sent = h.Take();
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].type, 0x0301);
	EXPECT_FALSE(cs.idrWanted());
}

TEST_F(ControlStreamTest, QueuedInvalidationsBecomeOneRequest)
{
	// Nothing queued: nothing sent.
	cs.wake();
	cs.dispatch();
	EXPECT_TRUE(h.Take().empty());

	// Ranges 5-7, 9 and 12-14 merge into one request from the lowest first frame to the highest
	// last, 5 to 14, and the queue empties.
	ASSERT_TRUE(cs.queueInvalidation(5, 7));
	ASSERT_TRUE(cs.queueInvalidation(9, 9));
	ASSERT_TRUE(cs.queueInvalidation(12, 14));
	cs.wake();
	cs.dispatch();
	std::vector<SentPacket> sent = h.Take();
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].type, 0x0301);
	EXPECT_EQ(Le(sent[0].payload, 0, 8), 5u);
	EXPECT_EQ(Le(sent[0].payload, 8, 8), 14u);
	EXPECT_EQ(cs.invalidationQueued(), 0);
}

TEST_F(ControlStreamTest, InvalidationQueueHoldsTwentyAndAnIdrRequestDiscardsIt)
{
	// Fills the queue to its size; one more entry is refused with false.
	for (int i = 0; i < CONTROL_STREAM_INVALIDATION_QUEUE_SIZE; i++)
		ASSERT_TRUE(cs.queueInvalidation(i, i));
	EXPECT_FALSE(cs.queueInvalidation(99, 99));

	// The IDR request's range ends at the last completed frame, 50, not at any queued entry, and
	// the queued entries are dropped with it.
	cs.setLastCompletedFrame(50);
	cs.markIdrRequest();
	cs.wake();
	cs.dispatch();
	std::vector<SentPacket> sent = h.Take();
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(Le(sent[0].payload, 8, 8), 50u);
	EXPECT_EQ(cs.invalidationQueued(), 0);

	// Shut down with the stream: further entries are refused.
	cs.stop();
	EXPECT_FALSE(cs.queueInvalidation(1, 1));
}

// begin at 100000: a step 49 ms later sends nothing, one at 50 ms sends a single 32-byte report.
TEST_F(ControlStreamTest, LossReportsLeaveEvery50msWithCounterDifferences)
{
	cs.begin();
	cs.setRtpCounters(40, 3);
	cs.setLastDeliveredFrame(0x100000007LL);

	h.now += 49;
	cs.step();  // waits out the rest of the period
	EXPECT_TRUE(h.Take().empty());

	h.now += 1;
	cs.step();
	std::vector<SentPacket> sent = h.Take();
	ASSERT_EQ(sent.size(), 1u);
	const std::vector<uint8_t> &p = sent[0].payload;
	ASSERT_EQ(p.size(), 32u);
	EXPECT_EQ(Le(p, 0, 4), 3u);   // lost since the previous report
	EXPECT_EQ(Le(p, 4, 4), 50u);  // ms since the previous report
	EXPECT_EQ(Le(p, 8, 4), 1000u);
	EXPECT_EQ(Le(p, 12, 8), 0x100000007ULL);
	EXPECT_EQ(Le(p, 20, 4), 40u);  // received since the previous report
	EXPECT_EQ(Le(p, 24, 4), 0u);
	EXPECT_EQ(Le(p, 28, 4), 20u);

	// The counters are running totals: going from 40 received and 3 lost to 100 and 4 yields 60
	// and 1, and a step 70 ms late reports 70 ms, not 50.
	cs.setRtpCounters(100, 4);
	h.now += 70;
	cs.step();
	sent = h.Take();
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(Le(sent[0].payload, 0, 4), 1u);
	EXPECT_EQ(Le(sent[0].payload, 4, 4), 70u);
	EXPECT_EQ(Le(sent[0].payload, 20, 4), 60u);
}

// After the clock jumps back 1000 ms a step sends nothing and the period restarts at the new time,
// so 50 ms later one report goes out.
TEST_F(ControlStreamTest, ClockGoingBackwardsRestartsThePeriod)
{
	cs.begin();
	h.now -= 1000;
	cs.step();
	EXPECT_TRUE(h.Take().empty());
	h.now += 50;
	cs.step();
	EXPECT_EQ(h.Take().size(), 1u);
}

TEST_F(ControlStreamTest, StrictIdrRefreshEvery180Seconds)
{
	cs.begin();
	// Thousands of periods have passed, yet one step sends a single report, not one per missed
	// period.
	h.now += CONTROL_STREAM_REFRESH_INTERVAL_MS - 1;
	cs.step();
	std::vector<SentPacket> sent = h.Take();
	ASSERT_EQ(sent.size(), 1u);  // only the loss report
	EXPECT_EQ(sent[0].type, 0x0201);

	h.now += 1;
	cs.step();  // too early for a report: no refresh yet
	EXPECT_TRUE(h.Take().empty());

	// The refresh goes out only right behind a loss report, so it waits for the next 50 ms period.
	h.now += 50;
	cs.step();
	sent = h.Take();
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[0].type, 0x0201);
	EXPECT_EQ(sent[1].type, 0x0305);  // the strict request right behind it
}

TEST_F(ControlStreamTest, RefusedReportStillAdvancesTheSnapshots)
{
	cs.begin();
	cs.setRtpCounters(10, 2);
	// Refuse only the first report; Send still records it, hence two packets below.
	h.refuse = 1;
	h.now += 50;
	cs.step();  // refused: the thread backs off 500 ms
	cs.setRtpCounters(15, 2);
	h.now += 50;
	cs.step();
	std::vector<SentPacket> sent = h.Take();
	ASSERT_EQ(sent.size(), 2u);
	// The refused report still moved the snapshots: lost 2 to 2 gives 0 and received 10 to 15
	// gives 5.
	EXPECT_EQ(Le(sent[1].payload, 0, 4), 0u);
	EXPECT_EQ(Le(sent[1].payload, 20, 4), 5u);
}

// On the steady clock the started thread sends loss reports by itself, and a strict request made
// on another thread is picked up and sent by the stream's thread.
TEST_F(ControlStreamTest, SendThreadAnswersRequestsAndStopsOnRequest)
{
	// The real clock: the thread reports on its own and answers a request.
	ControlStream real(h.Env(false));
	real.init(7);
	ASSERT_EQ(real.start(), 0);
	EXPECT_TRUE(h.WaitFor(0x0201));
	std::thread other([&real] { real.requestIdrOnDemandStrict(); });
	other.join();
	EXPECT_TRUE(h.WaitFor(0x0305));

	// A second start replaces the running thread.
	ASSERT_EQ(real.start(), 0);
	EXPECT_TRUE(real.running());
	// After stop returns, running is false and nothing more is sent: Take drops what came before,
	// and 120 ms covers more than two 50 ms periods.
	real.stop();
	EXPECT_FALSE(real.running());
	h.Take();
	std::this_thread::sleep_for(std::chrono::milliseconds(120));
	EXPECT_TRUE(h.Take().empty());
}

TEST(ControlStreamWire, RequestIsQueuedAsTunnelledControlMessage)
{
	ASSERT_EQ(ctrl_queue_init(), 0);
	// Built without an Environment the stream hands packets to the global controller queue, which
	// ctrl_queue_init has just emptied.
	ControlStream cs;
	cs.init(7);
	cs.requestIdrOnDemandStrict();
	cs.dispatch();

	const char *unit = ctrl_queue_peek_msg();
	ASSERT_NE(unit, nullptr);
	ASSERT_EQ(ctrl_queue_unit_length(unit), 8);
	const uint8_t *m = (const uint8_t *)ctrl_queue_unit_message(unit);
	// Big-endian size 8, type 253 and a zero, the packet type 0x0305 low byte first, then the two
	// zero payload bytes: the layout ctrl_send_stream_packet produces.
	const uint8_t expected[8] = {0x00, 0x08, 253, 0, 0x05, 0x03, 0x00, 0x00};
	EXPECT_EQ(memcmp(m, expected, sizeof(expected)), 0);
	ctrl_queue_release_msg(unit);
	EXPECT_EQ(ctrl_queue_peek_msg(), nullptr);
}
