// Timing wheel placement and cascading, the manager's clock handling,
// periodic and counted events, and the id-based kernel timer. Every clock
// here is handed in by the test.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "network/KernelTimer.h"
#include "system/itimer.h"

namespace {

// Wraps a wheel node and records the tick being processed at each callback.
struct Probe {
	itimer_node node;
	itimer_core *core = NULL;
	std::vector<IUINT32> ticks;  // tick being processed at each call

	static void Fired(void *data)
	{
		Probe *self = (Probe *)data;
		// During a callback, timer_jiffies has already moved past the tick being run, so the tick
		// is jiffies - 1. After running through due, jiffies is due + 1.
		self->ticks.push_back(self->core->timer_jiffies - 1);
	}

	explicit Probe(itimer_core *c) : core(c) { itimer_node_init(&node, Fired, this); }
	~Probe()
	{
		// Only a node still in the OK state is destroyed, so a node already marked bad is not
		// destroyed twice.
		if (node.state == ITIMER_NODE_STATE_OK) itimer_node_destroy(&node);
	}
};

}  // namespace

// Distances sit on either side of 256, 16384, 2^20 and 2^26, with two crossing the 32-bit wrap.
// The node must fire at exactly its tick wherever on the wheel it starts.
TEST(TimingWheel, NodeFiresExactlyAtItsTickFromEveryVector)
{
	struct {
		IUINT32 start, distance;
	} cases[] = {
		{0, 0}, {0, 1}, {0, 255}, {0, 256}, {3, 16383}, {3, 16384},
		{0xFFFFFF00u, 0x1FF},  // across the 32-bit wrap
		{0xFFFF0000u, (1u << 20) + 7},
		{77, (1u << 20) - 1},
		{5, (1u << 26) - 1},
		{0, (1u << 26) + 12345},  // starts in the outermost vector
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.start << " + " << c.distance);
		itimer_core core;
		itimer_core_init(&core, c.start);
		Probe probe(&core);
		const IUINT32 due = c.start + c.distance;
		itimer_node_add(&core, &probe.node, due);
		EXPECT_EQ(probe.node.core, &core);
		// Running to due - 1 must not fire. A distance of 0 skips this check, because due - 1
		// would come before the start.
		if (c.distance > 0) {
			itimer_core_run(&core, due - 1);
			EXPECT_TRUE(probe.ticks.empty());
		}
		itimer_core_run(&core, due);
		EXPECT_EQ(probe.ticks, std::vector<IUINT32>{due});
		EXPECT_EQ(probe.node.core, nullptr);
		EXPECT_EQ(core.timer_jiffies, due + 1);
		itimer_core_destroy(&core);
	}
}

// A node due before the wheel's current tick of 1000 fires on the first tick processed.
TEST(TimingWheel, OverdueNodeFiresAtTheNextTick)
{
	itimer_core core;
	itimer_core_init(&core, 1000);
	Probe probe(&core);
	itimer_node_add(&core, &probe.node, 900);
	itimer_core_run(&core, 1000);
	EXPECT_EQ(probe.ticks, std::vector<IUINT32>{1000});
	itimer_core_destroy(&core);
}

// del returns 1 only for a scheduled node. mod returns whether the node was already scheduled, and
// schedules it either way. So mod to 40 returns 0, mod to 25 returns 1 and replaces it, and only
// 25 fires.
TEST(TimingWheel, AddMovesDelAndModReportWhetherScheduled)
{
	itimer_core core;
	itimer_core_init(&core, 0);
	Probe probe(&core);
	EXPECT_EQ(itimer_node_del(&core, &probe.node), 0);
	itimer_node_add(&core, &probe.node, 10);
	itimer_node_add(&core, &probe.node, 20000);  // moved, not duplicated
	itimer_core_run(&core, 15);
	EXPECT_TRUE(probe.ticks.empty());
	EXPECT_EQ(itimer_node_del(&core, &probe.node), 1);
	EXPECT_EQ(itimer_node_del(&core, &probe.node), 0);
	EXPECT_EQ(itimer_node_mod(&core, &probe.node, 40), 0);
	EXPECT_EQ(itimer_node_mod(&core, &probe.node, 25), 1);
	itimer_core_run(&core, 30000);
	EXPECT_EQ(probe.ticks, std::vector<IUINT32>{25});

	// destroying the wheel unschedules what is left on it
	itimer_node_add(&core, &probe.node, 40000);
	// Destroying the wheel clears each remaining node's core, so a later del reports 0.
	itimer_core_destroy(&core);
	EXPECT_EQ(probe.node.core, nullptr);
	EXPECT_EQ(itimer_node_del(&core, &probe.node), 0);
}

namespace {

// reschedules itself a few times and deletes its partner when it fires
struct Rescheduler {
	itimer_node node;
	itimer_core *core;
	itimer_node *partner;
	std::vector<IUINT32> ticks;

	// Each call deletes the partner and re-adds itself three ticks later, until three calls have
	// run: 5, 8, 11.
	static void Fired(void *data)
	{
		Rescheduler *self = (Rescheduler *)data;
		IUINT32 now = self->core->timer_jiffies - 1;
		self->ticks.push_back(now);
		itimer_node_del(self->core, self->partner);
		if (self->ticks.size() < 3) itimer_node_add(self->core, &self->node, now + 3);
	}
};

}  // namespace

TEST(TimingWheel, CallbacksMayRescheduleThemselvesAndDeleteNodesDueWithThem)
{
	itimer_core core;
	itimer_core_init(&core, 0);
	Probe partner(&core);
	Rescheduler r;
	r.core = &core;
	r.partner = &partner.node;
	itimer_node_init(&r.node, Rescheduler::Fired, &r);
	itimer_node_add(&core, &r.node, 5);
	itimer_node_add(&core, &partner.node, 5);  // due in the same tick, after r
	itimer_core_run(&core, 100);
	EXPECT_EQ(r.ticks, (std::vector<IUINT32>{5, 8, 11}));
	// The partner was due in the same tick but is deleted by r's callback before its own callback
	// can run.
	EXPECT_TRUE(partner.ticks.empty());
	itimer_node_destroy(&r.node);
	itimer_core_destroy(&core);
}

// Once destroyed, a node is marked bad, and add or del on it must fail the state assertion.
// Clearing core by hand on a scheduled node makes del fail its core assertion.
TEST(TimingWheelDeathTest, MisusedNodesStop)
{
	itimer_core core;
	itimer_core_init(&core, 0);
	itimer_node node;
	itimer_node_init(&node, NULL, NULL);
	itimer_node_destroy(&node);
	EXPECT_EQ(node.state, (IUINT32)ITIMER_NODE_STATE_BAD);
	EXPECT_DEATH(itimer_node_add(&core, &node, 1), "node->state == ITIMER_NODE_STATE_OK");
	EXPECT_DEATH(itimer_node_del(&core, &node), "node->state == ITIMER_NODE_STATE_OK");

	itimer_node_init(&node, NULL, NULL);
	itimer_node_add(&core, &node, 1);
	node.core = NULL;
	EXPECT_DEATH(itimer_node_del(&core, &node), "node->core != NULL");
	itimer_core_destroy(&core);
}

namespace {

// Records the manager's current time at each call. When the call count reaches stop_after, it
// stops the event through the user pointer.
struct EventLog {
	itimer_mgr *mgr = NULL;
	std::vector<IUINT32> at;  // logical time of each call
	int stop_after = -1;      // stops the event at this call count

	static void Fired(void *data, void *user)
	{
		EventLog *log = (EventLog *)data;
		log->at.push_back(log->mgr->current);
		if ((int)log->at.size() == log->stop_after) {
			itimer_evt_stop(log->mgr, (itimer_evt *)user);
		}
	}
};

struct EventFixture {
	itimer_mgr mgr;
	itimer_evt evt;
	EventLog log;

	explicit EventFixture(IUINT32 interval)
	{
		itimer_mgr_init(&mgr, 0, interval);
		log.mgr = &mgr;
		// The event's own address is passed as the user pointer, so the callback can stop it.
		itimer_evt_init(&evt, EventLog::Fired, &log, &evt);
	}
	~EventFixture()
	{
		itimer_evt_destroy(&evt);
		itimer_mgr_destroy(&mgr);
	}
};

}  // namespace

// With 1 ms ticks, a period of 100 and a count of 3, the event fires at 100, 200 and 300. It then
// detaches, leaving mgr null and running 0.
TEST(TimerEvent, CountedEventFiresOncePerPeriodThenStops)
{
	EventFixture f(1);
	itimer_evt_start(&f.mgr, &f.evt, 100, 3);
	for (IUINT32 ms = 0; ms <= 500; ms++) itimer_mgr_run(&f.mgr, ms);
	EXPECT_EQ(f.log.at, (std::vector<IUINT32>{100, 200, 300}));
	EXPECT_EQ(f.evt.mgr, nullptr);
	EXPECT_EQ(f.evt.running, 0);
}

// Each row makes one late run call, and the call count must be until / period. That gives 1000/100
// = 10, 100/10 = 10 even with 25 ms ticks, and 100/25 = 4. A zero period gives 50 calls over 50
// ms. A count of 0 keeps the event attached.
TEST(TimerEvent, LateRunCallsOnceForEveryElapsedPeriod)
{
	struct {
		IUINT32 interval, period, until;
		size_t calls;
	} cases[] = {
		{1, 100, 1000, 10},
		{25, 10, 100, 10},  // several periods per tick
		{10, 25, 100, 4},
		{1, 0, 50, 50},  // a zero period is taken as 1 ms
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.interval << "/" << c.period);
		EventFixture f(c.interval);
		itimer_evt_start(&f.mgr, &f.evt, c.period, 0);
		itimer_mgr_run(&f.mgr, c.until);
		EXPECT_EQ(f.log.at.size(), c.calls);
		EXPECT_EQ(f.evt.mgr, &f.mgr);
	}
}

TEST(TimerEvent, StoppingInsideTheCallbackEndsTheBatch)
{
	EventFixture f(25);
	f.log.stop_after = 1;
	// With 25 ms ticks and a 10 ms period, several calls are due per tick. A stop inside the first
	// call ends the rest of the batch.
	itimer_evt_start(&f.mgr, &f.evt, 10, 0);
	itimer_mgr_run(&f.mgr, 100);
	EXPECT_EQ(f.log.at.size(), 1u);
	EXPECT_EQ(f.evt.mgr, nullptr);

	// restarting replaces the old schedule
	itimer_evt_start(&f.mgr, &f.evt, 1000, 0);
	itimer_evt_start(&f.mgr, &f.evt, 50, 1);
	// Only the 50 ms single-shot schedule remains, adding one call to the earlier one.
	itimer_mgr_run(&f.mgr, 2000);
	EXPECT_EQ(f.log.at.size(), 2u);
}

// After the warm-up, ten calls have run at 100 ms. A forward jump of up to 300064 is caught up
// tick by tick: running from 1001 to 301065 inclusive is 300065 ticks, firing 3000 more calls. One
// more millisecond, or a large backward jump, processes a single tick instead.
TEST(TimerManager, ClockJumpsBeyondTheLimitResynchroniseInsteadOfCatchingUp)
{
	// after the warm-up the next tick is due at wall-clock 1001
	struct {
		IINT64 jump;
		IUINT32 ticks;
	} cases[] = {
		{300064, 300065},  // within 64 ticks + 300 s: caught up
		{300065, 1},
		{600000, 1},
		{-600000, 1},
		{-1000, 0},  // slightly behind: waits for the clock
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.jump);
		EventFixture f(1);
		itimer_evt_start(&f.mgr, &f.evt, 100, 0);
		itimer_mgr_run(&f.mgr, 1000);
		ASSERT_EQ(f.log.at.size(), 10u);
		// jiffies counts processed ticks, so the difference is the number of ticks run.
		IUINT32 before = f.mgr.jiffies;
		itimer_mgr_run(&f.mgr, (IUINT32)(1001 + c.jump));
		EXPECT_EQ(f.mgr.jiffies - before, c.ticks);
		EXPECT_EQ(f.log.at.size(), 10u + c.ticks / 100);
	}
}

namespace {

// Logs each expiry's id and tag. On the first expiry it kills every id in kill_on_first.
struct Expiries {
	std::vector<std::pair<int, int>> calls;  // (id, tag)
	NetKit::KernelTimer *timer = NULL;
	std::vector<int> kill_on_first;

	static void Fired(void *object, int id, int tag)
	{
		Expiries *self = (Expiries *)object;
		self->calls.emplace_back(id, tag);
		if (self->calls.size() == 1) {
			for (int victim : self->kill_on_first) EXPECT_EQ(self->timer->kill(victim), 0);
		}
	}
};

// Exposes _index so the test can move the id counter near its limit.
class TestKernelTimer : public NetKit::KernelTimer {
public:
	using NetKit::KernelTimer::KernelTimer;
	void set_index(int index) { _index = index; }
};

}  // namespace

// With 4 reserved ids, create starts at 4. Killing a reserved id stops it but keeps it existing.
// Near the top, 0x7FFFFFFF is handed out, then the count wraps to 4. Because 4 is in use, create
// returns 5, which was freed by the earlier kill.
TEST(KernelTimer, IdsStartAboveTheReservedOnesAndReservedIdsSurviveKill)
{
	Expiries log;
	TestKernelTimer timer(Expiries::Fired, &log, 4);
	// create's argument is the tag reported with each expiry.
	EXPECT_EQ(timer.create(10), 4);
	EXPECT_EQ(timer.create(11), 5);
	EXPECT_EQ(timer.create(12), 6);
	EXPECT_EQ(timer.kill(5), 0);
	EXPECT_FALSE(timer.check_exists(5));
	EXPECT_EQ(timer.kill(5), -1);
	EXPECT_EQ(timer.create(13), 7);

	ASSERT_EQ(timer.start(2, 10, 0), 0);
	EXPECT_TRUE(timer.check_started(2));
	EXPECT_EQ(timer.kill(2), 0);
	EXPECT_TRUE(timer.check_exists(2));
	EXPECT_FALSE(timer.check_started(2));

	for (int id : {-1, 5, 99}) {
		EXPECT_FALSE(timer.check_exists(id)) << id;
		EXPECT_EQ(timer.start(id, 10, 0), -1) << id;
		EXPECT_EQ(timer.stop(id), -1) << id;
		EXPECT_EQ(timer.set_tag(id, 1), -1) << id;
		EXPECT_EQ(timer.kill(id), -1) << id;
	}

	// after the largest id the count wraps to the reserved limit, skipping ids in use
	timer.set_index(0x7FFFFFFE);
	EXPECT_EQ(timer.create(0), 0x7FFFFFFF);
	EXPECT_EQ(timer.create(0), 5);
}

// With one reserved id, id 0 can be started without create. A count of 0 or -1 repeats, so over
// 1500 ms the 100 ms timer fires 15 times and the 250 ms one fires 6 times. The counted timer
// stops after 3 calls but still exists. set_tag changes the tag that later expiries report.
TEST(KernelTimer, ExpiriesReportIdAndCurrentTag)
{
	Expiries log;
	NetKit::KernelTimer timer(Expiries::Fired, &log, 1);
	int periodic = timer.create(7);
	int counted = timer.create(8);
	ASSERT_EQ(timer.start(periodic, 100, 0), 0);
	ASSERT_EQ(timer.start(counted, 300, 3), 0);
	ASSERT_EQ(timer.start(0, 250, -1), 0);
	ASSERT_EQ(timer.set_tag(0, 42), 0);
	timer.run(1000);
	timer.run(1500);

	int seen_periodic = 0, seen_counted = 0, seen_reserved = 0;
	for (const auto &call : log.calls) {
		if (call.first == periodic) {
			EXPECT_EQ(call.second, 7);
			seen_periodic++;
		}
		if (call.first == counted) {
			EXPECT_EQ(call.second, 8);
			seen_counted++;
		}
		if (call.first == 0) {
			EXPECT_EQ(call.second, 42);
			seen_reserved++;
		}
	}
	EXPECT_EQ(seen_periodic, 15);
	EXPECT_EQ(seen_counted, 3);
	EXPECT_EQ(seen_reserved, 6);
	EXPECT_TRUE(timer.check_exists(counted));
	EXPECT_FALSE(timer.check_started(counted));
	EXPECT_TRUE(timer.check_started(periodic));

	// A stopped timer must produce no more calls.
	ASSERT_EQ(timer.stop(periodic), 0);
	size_t before = log.calls.size();
	timer.run(1600);
	EXPECT_EQ(log.calls.size(), before);
}

// a and b are due at the same moment. a's callback kills both, so b never fires and neither id
// exists afterwards. The next create continues from the counter rather than reusing a freed id.
TEST(KernelTimer, CallbackMayKillItsOwnTimerAndOneDueWithIt)
{
	Expiries log;
	NetKit::KernelTimer timer(Expiries::Fired, &log, 0);
	log.timer = &timer;
	int a = timer.create(1);
	int b = timer.create(2);
	timer.start(a, 10, 0);
	timer.start(b, 10, 0);
	log.kill_on_first = {a, b};
	timer.run(100);
	ASSERT_EQ(log.calls.size(), 1u);
	EXPECT_EQ(log.calls[0].first, a);
	EXPECT_FALSE(timer.check_exists(a));
	EXPECT_FALSE(timer.check_exists(b));
	EXPECT_EQ(timer.create(3), b + 1);
}

// The first run at a wall-clock time lies far beyond the jump limit, so it resynchronises without
// firing. The next 1000 ms then fire ten times at the 100 ms period.
TEST(KernelTimer, WallClockStartResynchronisesOnTheFirstRun)
{
	Expiries log;
	NetKit::KernelTimer timer(Expiries::Fired, &log, 0);
	timer.start(timer.create(0), 100, 0);
	const IINT64 wall = 1700000000123LL;
	timer.run(wall);
	EXPECT_TRUE(log.calls.empty());
	timer.run(wall + 1000);
	EXPECT_EQ(log.calls.size(), 10u);
}
