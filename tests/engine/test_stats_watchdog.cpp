// Statistics message, draw-handler warnings, balance and quit timers, and
// the watchdog's countdown.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClientContext.h"
#include "ControllerQueue.h"
#include "support/session_players.h"
#include "Statistics.h"
#include "Watchdog.h"
#include "OverlayMessage.h"
#include "support/engine_capture.h"
#include "support/threads.h"
#include "utility.h"

namespace {

// Fake millisecond clock given to every Statistics here, so tests advance time by adding to it
// instead of sleeping; SetUp sets it to 100000 before each test.
int64_t g_fakeNowMs = 0;
int64_t FakeClock(void) { return g_fakeNowMs; }

using support::Le32;
using support::Le64;
// Tests read what a send queued on the controller queue through this; calling it before an action
// leaves only that action's messages for the next call, as the launcher-command check relies on.
const auto DrainWatchdogQueue = support::DrainControllerQueue;

// True when every byte in [from, to) is zero; used to prove the gaps between the message's fields
// stay empty. Indices are not checked, so callers keep `to` within the string.
bool AllZero(const std::string &m, int from, int to)
{
	for (int i = from; i < to; i++) {
		if (m[i] != 0) return false;
	}
	return true;
}

// Records what the services ask of the player.
class PlayerRecorder : public QuietPlayer {
public:
	// Each shown box is copied here so a test can call its button and option actions after
	// showMessage has returned.
	std::vector<OverlayMessage> messages;
	std::vector<OverlayMessage> warnings;
	// Counts calls that pass show false or a null box, which are hide requests rather than boxes.
	int hiddenMessages = 0;
	int hiddenWarnings = 0;
	std::vector<std::string> rendered;
	std::vector<double> balances;
	// Tests set this to -1 to report that nothing new was drawn, which is what lets drawInterval
	// switch to its resting wait.
	int renderResult = 0;  // 0: a picture was drawn

	int render(const std::string &text) override
	{
		rendered.push_back(text);
		return renderResult;
	}
	void setBalanceText(double balance) override { balances.push_back(balance); }
	int showMessage(bool show, const OverlayMessage *m) override
	{
		if (show && m) messages.push_back(*m);
		else hiddenMessages++;
		return 0;
	}
	int showWarning(bool show, const OverlayMessage *m) override
	{
		if (show && m) warnings.push_back(*m);
		else hiddenWarnings++;
		return 0;
	}
};

class StatisticsTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		clientContextReset();
		// The queue must exist before anything sends, or the send and drain checks below would
		// have nowhere to go.
		ASSERT_EQ(0, ctrl_queue_init());
		g_fakeNowMs = 100000;
		shellSetPlayer(&player);
		// A window must exist for the draw handler; it is never used as one.
		g_clientContext.window.store(reinterpret_cast<SDL_Window *>(&windowStandIn));
		// With the low preset at 2000 and the encode bitrate at 6000, the bitrate warning stays
		// off unless a case drops the encode bitrate below 2000.
		g_bitratePresetKbps[1] = 2000;
		g_currentEncodeBitrateKbps = 6000;
	}
	void TearDown() override
	{
		// Undoes SetUp in reverse, and drains the queue so messages left by one test never reach
		// the next.
		g_clientContext.window.store(nullptr);
		shellSetPlayer(nullptr);
		DrainWatchdogQueue();
		clientContextReset();
	}
	// One draw after `ms` more milliseconds.
	void DrawAfter(int64_t ms)
	{
		// Time moves before the draw so onDraw reads the new time through FakeClock.
		g_fakeNowMs += ms;
		stats->onDraw(player);
	}
	// Statistics from their start state.
	void Fresh() { stats.reset(new Statistics(FakeClock)); }

	// Fresh replaces this object to restart its stopwatches and warned state; the shared client
	// context is left untouched and tests reset it themselves.
	std::unique_ptr<Statistics> stats{new Statistics(FakeClock)};
	PlayerRecorder player;
	int windowStandIn = 0;
};

TEST_F(StatisticsTest, MessageCarriesSignedStatisticsInItsFixedLayout)
{
	g_clientContext.lastSecondVideoFrames.store(29);
	// 5*1024+1000 = 6120 bytes, yet the field at offset 40 must read 5, so bytes are reported in
	// whole KB rounded down.
	g_clientContext.lastSecondVideoBytes.store(5 * 1024 + 1000);
	g_clientContext.controlLatency.store(17);
	g_clientContext.videoLossRate.store(2.5f);
	stats->setIndex(40);

	const uint64_t before = wallClockMs();
	ASSERT_GT(stats->send("token", "alice"), 0);
	const uint64_t after = wallClockMs();
	const std::vector<std::string> sent = DrainWatchdogQueue();
	ASSERT_EQ(1u, sent.size());
	const std::string &m = sent[0];
	ASSERT_EQ((size_t)STATISTICS_MESSAGE_SIZE, m.size());

	// Layout checked below: type at byte 2, zero at 3, send time at 4..11, index at 12, latency at
	// 36, KB at 40, frames at 44, float loss at 48, 32 hex signature characters at 180, zeros
	// elsewhere.
	EXPECT_EQ(420, sdlmsg_header_size(m.data()));
	EXPECT_EQ(27, (uint8_t)m[2]);
	EXPECT_EQ(0, m[3]);
	const uint64_t sendTime = Le64(m, 4);
	// The send time must fall between two wall-clock readings, so it comes from the real clock,
	// not from FakeClock.
	EXPECT_GE(sendTime, before);
	EXPECT_LE(sendTime, after);
	EXPECT_EQ(40u, Le32(m, 12));
	EXPECT_EQ(17u, Le32(m, 36));
	EXPECT_EQ(5u, Le32(m, 40));
	EXPECT_EQ(29u, Le32(m, 44));
	float loss;
	memcpy(&loss, m.data() + 48, 4);
	EXPECT_FLOAT_EQ(2.5f, loss);
	// The signature is the MD5 hex of the token-and-user digest joined with the decimal send time,
	// so it changes with every send.
	const std::string expected =
		joinedStringsMd5Hex(joinedStringsMd5Hex("token", "alice"), std::to_string((unsigned long long)sendTime));
	EXPECT_EQ(expected, m.substr(180, 32));
	EXPECT_TRUE(AllZero(m, 16, 36));
	EXPECT_TRUE(AllZero(m, 52, 180));
	EXPECT_TRUE(AllZero(m, 212, 420));
	// The index is written first and then advanced: 40 goes out and 41 is next.
	EXPECT_EQ(41, stats->index());
}

TEST_F(StatisticsTest, IndexWrapsAfter999999)
{
	stats->setIndex(999999);
	stats->send("", "");
	stats->send("", "");
	const std::vector<std::string> sent = DrainWatchdogQueue();
	ASSERT_EQ(2u, sent.size());
	EXPECT_EQ(999999u, Le32(sent[0], 12));
	// After 999999 the next message carries 0, so the index stays within six decimal digits.
	EXPECT_EQ(0u, Le32(sent[1], 12));
	// Without password and user the signature digests the time alone.
	EXPECT_EQ(joinedStringsMd5Hex("", std::to_string((unsigned long long)Le64(sent[1], 4))),
		sent[1].substr(180, 32));
}

TEST_F(StatisticsTest, NetworkWarningConditions)
{
	struct Case {
		const char *name;
		float loss;
		int latency;
		uint32_t bitrate;
		bool warns;
	};
	// Thresholds these cases pin down: latency above 50 warns, loss of 20 or more warns, and an
	// encode bitrate below the low preset of 2000 warns.
	const Case cases[] = {
		{"quiet", 5.0f, 50, 6000, false},
		{"latency 51", 0.0f, 51, 6000, true},
		{"loss 20", 20.0f, 0, 6000, true},
		{"loss 19.9", 19.9f, 0, 6000, false},
		{"bitrate below low preset", 0.0f, 0, 1999, true},
		{"bitrate at low preset", 0.0f, 0, 2000, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Fresh();
		player.messages.clear();
		g_clientContext.videoLossRate.store(c.loss);
		g_clientContext.controlLatency.store(c.latency);
		g_currentEncodeBitrateKbps = c.bitrate;
		DrawAfter(0);  // starts the stopwatches
		DrawAfter(4999);
		EXPECT_TRUE(player.messages.empty()) << "warned before 5 s";
		DrawAfter(1);
		// Trace: the draws at 100000 and 104999 stay quiet, and the draw at 105000 warns, so
		// exactly 5000 ms of a held condition are needed.
		EXPECT_EQ(c.warns ? 1u : 0u, player.messages.size());
	}
}

TEST_F(StatisticsTest, SteadyLossWarnsOnceAndTheCheckBoxMutes)
{
	g_clientContext.videoLossRate.store(25.0f);
	DrawAfter(0);
	// Twenty seconds of the same loss still yield one box, so a condition that persists is not
	// announced again.
	for (int i = 0; i < 4; i++) DrawAfter(5000);
	ASSERT_EQ(1u, player.messages.size());
	const OverlayMessage &box = player.messages[0];
	EXPECT_EQ(0, box.priority);
	ASSERT_EQ(1u, box.lines.size());
	EXPECT_EQ("大侠延迟较高, 影响出招速度, 请对网络环境进行检查", box.lines[0].first);
	EXPECT_EQ(0xff000000u, box.lines[0].second);
	EXPECT_TRUE(box.secondButtonShown);
	// The second button's action returns false, and the box offers a check option that starts
	// unticked.
	EXPECT_FALSE(box.secondButtonAction());
	EXPECT_TRUE(box.optionShown);
	EXPECT_FALSE(box.optionChecked);

	// A new loss warns again.
	g_clientContext.videoLossRate.store(30.0f);
	DrawAfter(5000);
	ASSERT_EQ(2u, player.messages.size());

	// Ticking the box mutes every further warning, whatever holds.
	player.messages[1].optionAction(true);
	// Ticking sets warningsMuted, after which latency 500 and loss 60, both past their thresholds,
	// add no box.
	EXPECT_EQ(1, g_clientContext.warningsMuted.load());
	g_clientContext.controlLatency.store(500);
	g_clientContext.videoLossRate.store(60.0f);
	for (int i = 0; i < 3; i++) DrawAfter(5000);
	EXPECT_EQ(2u, player.messages.size());
}

TEST_F(StatisticsTest, OverlayTextRefreshesOncePerSecondAndClearsItsCounters)
{
	g_clientContext.serverAddressText = "127.0.0.1";
	// 10*1024+5 bytes shows as "10 KB/s": the overlay also reports whole KB.
	g_clientContext.overlayReceivedBytes.store(10 * 1024 + 5);
	g_clientContext.overlayVideoBytes.store(3 * 1024);
	g_clientContext.overlayVideoFrames.store(60);
	g_clientContext.controlLatency.store(12);
	g_clientContext.videoLossRate.store(1.5f);
	DrawAfter(0);
	DrawAfter(999);
	ASSERT_EQ(2u, player.rendered.size());
	// At 999 ms the draw renders an empty text, so the statistics text is only rebuilt once a full
	// second has passed since the previous one.
	EXPECT_EQ("", player.rendered[1]);
	DrawAfter(1);
	ASSERT_EQ(3u, player.rendered.size());
	EXPECT_EQ("  Server IP: 127.0.0.1\n  Dll Version: \n  Loss rate: 1.50%\n  Bandwidth(total): 10 KB/s\n"
			  "  Bandwidth(pure data): 3 KB/s\n  Bitrate : 6000 Kbps\n  Recv: 60fps\n  Control-Latency: 12ms\n"
			  "  Encoding-Latency: 0ms\n",
		player.rendered[2]);
	// Building the text zeroes all three overlay counters, so each refresh shows only the last
	// second's traffic.
	EXPECT_EQ(0, g_clientContext.overlayReceivedBytes.load());
	EXPECT_EQ(0, g_clientContext.overlayVideoBytes.load());
	EXPECT_EQ(0, g_clientContext.overlayVideoFrames.load());
}

TEST_F(StatisticsTest, NothingIsDrawnBeforeTheWindowExists)
{
	// Without a window no draw renders anything, and the timer falls back to its wait-for-window
	// period.
	g_clientContext.window.store(nullptr);
	DrawAfter(10000);
	EXPECT_TRUE(player.rendered.empty());
	EXPECT_EQ((uint32_t)DRAW_TIMER_WAIT_WINDOW_MS, stats->drawInterval());
}

TEST_F(StatisticsTest, DrawTimerSleepsUntilTheStatisticsTextOnceASecondPassedWithNothingDrawn)
{
	auto next = [this] { return stats->drawInterval(); };
	EXPECT_EQ((uint32_t)DRAW_TIMER_INTERVAL_MS, next()) << "nothing drawn yet: the first picture is awaited";
	DrawAfter(0);
	EXPECT_EQ((uint32_t)DRAW_TIMER_INTERVAL_MS, next());
	player.renderResult = -1;  // nothing new to draw from here on
	// One millisecond short of the active span without a new picture, the timer keeps its short
	// interval.
	DrawAfter(DRAW_TIMER_ACTIVE_MS - 1);
	EXPECT_EQ((uint32_t)DRAW_TIMER_INTERVAL_MS, next());
	DrawAfter(1);
	// A second without a draw; the statistics text has just been refreshed.
	EXPECT_EQ((uint32_t)(STATISTICS_TEXT_PERIOD_MS + DRAW_TIMER_REST_SLACK_MS), next());
	// 400 ms into the rest the wait shrinks by exactly 400, so it tracks the next statistics
	// refresh instead of restarting a fixed period.
	DrawAfter(400);
	EXPECT_EQ((uint32_t)(STATISTICS_TEXT_PERIOD_MS - 400 + DRAW_TIMER_REST_SLACK_MS), next());
	DrawAfter(STATISTICS_TEXT_PERIOD_MS);  // a late tick
	EXPECT_EQ((uint32_t)(STATISTICS_TEXT_PERIOD_MS + DRAW_TIMER_REST_SLACK_MS), next());
	player.renderResult = 0;  // a picture or an overlay change
	// A successful render brings the timer back to its short interval at once.
	DrawAfter(DRAW_TIMER_REST_MS);
	EXPECT_EQ((uint32_t)DRAW_TIMER_INTERVAL_MS, next());
}

TEST_F(StatisticsTest, BalanceNearZeroCountsAsEmpty)
{
	struct Case {
		double balance;
		bool exhausted;
	};
	// On a fresh Statistics only the tiny positive balance flags exhaustion; exactly 0.0, a tiny
	// negative value and 3.0 do not. The later test shows that 0.0 following a positive balance
	// does.
	const Case cases[] = {{0.0000005, true}, {0.0, false}, {-0.0000002, false}, {3.0, false}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.balance);
		Fresh();
		// Fresh leaves the context alone, so the flag left by the previous case must be cleared
		// here.
		g_clientContext.balanceExhausted.store(0);
		player.warnings.clear();
		g_clientContext.balance.store(c.balance);
		stats->balanceTick();
		EXPECT_EQ(c.exhausted ? 1 : 0, g_clientContext.balanceExhausted.load());
		EXPECT_EQ(c.exhausted ? 1u : 0u, player.warnings.size());
	}
}

TEST_F(StatisticsTest, BalanceTextFollowsAnyBalanceTheServerReports)
{
	// A balance past the int range counts as positive, not as whatever a
	// plain cast makes of it.
	struct Case {
		double balance;
		bool shown;
	};
	// 5.0 and the huge positive values are shown, while 0.5, -1e300 and NaN push no balance text.
	const Case cases[] = {
		{3e9, true},
		{1e300, true},
		{5.0, true},
		{0.5, false},
		{-1e300, false},
		{NAN, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.balance);
		Fresh();
		player.balances.clear();
		g_clientContext.balance.store(c.balance);
		// A single draw is enough to push the balance text when it is shown.
		DrawAfter(0);
		EXPECT_EQ(c.shown ? 1u : 0u, player.balances.size());
	}
}

TEST_F(StatisticsTest, EmptyBalanceShowsTheNoticeAndQuitsNineSecondsLater)
{
	g_clientContext.running.store(1);
	g_clientContext.balance.store(12.0);
	stats->balanceTick();
	EXPECT_EQ(1, player.hiddenWarnings);  // the first positive balance hides a warning
	// While the balance is positive the quit timer does nothing and the flag stays 0.
	stats->quitTick();
	EXPECT_EQ(0, g_clientContext.balanceExhausted.load());

	g_clientContext.balance.store(0.0);
	// The fall to 0 sets the flag, hides the message box, shows the priority-1 warning and sets
	// the balance text to 0.
	stats->balanceTick();
	EXPECT_EQ(1, g_clientContext.balanceExhausted.load());
	EXPECT_EQ(1, player.hiddenMessages);
	ASSERT_EQ(1u, player.warnings.size());
	const OverlayMessage &box = player.warnings[0];
	EXPECT_EQ(1, box.priority);
	EXPECT_EQ("抱歉，云点消耗完了，期待与你再次相遇", box.lines.at(0).first);
	EXPECT_EQ("购买云点", box.firstButtonLabel);
	EXPECT_EQ("确定", box.secondButtonLabel);
	ASSERT_EQ(1u, player.balances.size());
	EXPECT_EQ(0.0, player.balances[0]);

	// Buying keeps the box open and asks the launcher (command 0).
	DrainWatchdogQueue();
	// Returning true keeps the box; the action queues exactly one launcher message whose command
	// field holds 0.
	EXPECT_TRUE(box.firstButtonAction());
	const std::vector<std::string> sent = DrainWatchdogQueue();
	ASSERT_EQ(1u, sent.size());
	EXPECT_EQ(SDL_EVENT_MSGTYPE_LAUNCHER_COMMAND_C2S, (uint8_t)sent[0][2]);
	EXPECT_EQ(0u, Le32(sent[0], LAUNCHER_COMMAND_OFFSET));

	// A second tick with the balance still 0 does not show the notice again.
	stats->balanceTick();
	EXPECT_EQ(1u, player.warnings.size());

	stats->quitTick();  // starts the stopwatch
	g_fakeNowMs += 8999;
	// 8999 ms after the stopwatch started the program still runs; at 9000 ms the quit clears
	// `running`.
	stats->quitTick();
	EXPECT_EQ(1, g_clientContext.running.load());
	g_fakeNowMs += 1;
	stats->quitTick();
	EXPECT_EQ(0, g_clientContext.running.load());

	g_clientContext.running.store(1);
	// The second button also clears `running` and returns false.
	EXPECT_FALSE(box.secondButtonAction());
	EXPECT_EQ(0, g_clientContext.running.load());
}

TEST_F(StatisticsTest, StatisticsAndWatchdogThreadsStopWithinAFractionOfTheirPeriodAndAreJoined)
{
	struct Case {
		const char *name;
		std::function<void()> start;
		std::function<void()> stop;
		size_t messagesSent;  // the statistics send once right away
	};
	Watchdog watchdog;
	// Gives the watchdog a frame stamp before its thread starts.
	watchdog.frameArrived();
	const Case cases[] = {
		{"statistics", [this] { stats->start(); }, [this] { stats->stop(); }, 1},
		{"watchdog", [&] { watchdog.start(); }, [&] { watchdog.stop(); }, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		DrainWatchdogQueue();
		const int baseline = ThreadBaseline();
		c.start();
		c.start();  // a running one is kept
		// Exactly one extra thread after two starts shows that the second start spawned none.
		EXPECT_EQ(ProcessThreadCount(), baseline + 1);
		// Well into its first one-second wait.
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		const auto begin = std::chrono::steady_clock::now();
		c.stop();
		const auto took = std::chrono::steady_clock::now() - begin;
		// Stop returns within 300 ms even though the thread is inside a one-second wait, so the
		// wait is cut short and not sat out.
		EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 300);
		// The count is back to baseline, so stop has joined the thread before returning.
		EXPECT_EQ(ProcessThreadCount(), baseline);
		EXPECT_EQ(DrainWatchdogQueue().size(), c.messagesSent);
		c.stop();  // nothing left to stop
	}
}

class WatchdogTest : public ::testing::Test {
protected:
	void SetUp() override { clientContextReset(); }
	Watchdog watchdog;
};

TEST_F(WatchdogTest, CountsDownOnceStalledAndTerminatesAfterThreePointSixSeconds)
{
	const int64_t start = 4000000000000000LL;
	// Before any frame has arrived, check reports that no frames have arrived, even at a time this
	// far ahead.
	EXPECT_EQ(WATCHDOG_NO_FRAMES, watchdog.check(start));

	// The stamp lies at most a few microseconds before `stamped`.
	watchdog.frameArrived();
	struct timeval tv;
	get_time_of_day(&tv);
	const int64_t stamped = (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;

	g_clientContext.running.store(1);
	EXPECT_EQ(WATCHDOG_FLOWING, watchdog.check(stamped + 500000));
	struct Step {
		int64_t afterUs;
		const char *text;
	};
	const Step steps[] = {
		{1000000, "Audio/video stall detected, waiting for 2 second(s) to terminate ..."},
		{2000000, "Audio/video stall detected, waiting for 1 second(s) to terminate ..."},
		{3000000, "Audio/video stall detected, waiting for 0 second(s) to terminate ..."},
	};
	for (const Step &step : steps) {
		// The countdown falls by one per whole second since the stamp: 2 at 1 s and 0 at 3 s, with
		// the program still running.
		EXPECT_EQ(WATCHDOG_STALLED, watchdog.check(stamped + step.afterUs));
		EXPECT_STREQ(step.text, watchdog.stallText());
	}
	EXPECT_EQ(1, g_clientContext.running.load());
	// At 3.7 s the check reports termination and clears `running` itself.
	EXPECT_EQ(WATCHDOG_TERMINATE, watchdog.check(stamped + 3700000));
	EXPECT_EQ(0, g_clientContext.running.load());
}

TEST_F(WatchdogTest, ReceivedMediaStampsTheProgramsWatchdog)
{
	// Anything stamped before `before` is over 0.6 s old at the check below;
	// only a stamp from addReceivedBytes keeps it flowing.
	const int64_t before = (int64_t)wallClockMs() * 1000;
	std::this_thread::sleep_for(std::chrono::milliseconds(5));
	addReceivedBytes(1200);
	// addReceivedBytes also adds to the running total.
	EXPECT_EQ(1200, g_clientContext.totalReceivedBytes.load());
	// 602000 µs after `before` is past the 0.6 s mark, so FLOWING proves addReceivedBytes stamped
	// the program's watchdog.
	EXPECT_EQ(WATCHDOG_FLOWING, programWatchdog().check(before + 602000));
}

TEST_F(WatchdogTest, ExitCodeIsMinusOneOnceTheWatchdogFired)
{
	struct Case {
		const char *name;
		bool firedFirst;
		int code, expected;
	};
	const Case cases[] = {
		{"fired, then the normal exit", true, 0, WATCHDOG_EXIT_CODE},
		{"fired, then a failed start's exit", true, -4, WATCHDOG_EXIT_CODE},
		{"normal exit before any stall", false, 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Watchdog fresh;
		g_clientContext.running.store(1);
		fresh.frameArrived();
		// 3.7 s past the stamp, beyond the point where a check terminates.
		const int64_t stale = (int64_t)wallClockMs() * 1000 + 3700000;
		if (c.firedFirst) {
			EXPECT_EQ(WATCHDOG_TERMINATE, fresh.check(stale));
		}
		// Once fired, exitCode returns WATCHDOG_EXIT_CODE whatever code it is given; otherwise the
		// code passes through unchanged.
		EXPECT_EQ(c.expected, fresh.exitCode(c.code));
		// On the way out the watchdog keeps quiet.
		if (!c.firedFirst) {
			// After exitCode has been asked, a stale check no longer terminates and leaves
			// `running` alone.
			EXPECT_NE(WATCHDOG_TERMINATE, fresh.check(stale));
			EXPECT_EQ(1, g_clientContext.running.load());
		}
	}
}

TEST(WatchdogDeathTest, EndsWithMinusOneAlsoWhenTheNormalShutdownExitsFirst)
{
	::testing::FLAGS_gtest_death_test_style = "threadsafe";
	// An exit status of -1 reads as 255 in the 8-bit process status. After the one frame none
	// follow, so the watchdog thread clears `running`, the loop ends, and exitCode turns 0 into
	// -1.
	EXPECT_EXIT(
		{
			// The main thread's part: leave as soon as the flag clears, the
			// way the program's main does.
			Watchdog watchdog;
			g_clientContext.running.store(1);
			watchdog.frameArrived();
			watchdog.start();
			while (g_clientContext.running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
			// The shutdown stops the watchdog last; that stop does not cut
			// its exit short.
			watchdog.stop();
			_exit(watchdog.exitCode(0));
		},
		::testing::ExitedWithCode(255), "");
}

TEST(WatchdogDeathTest, EndsTheProcessWithMinusOneWhenMediaStops)
{
	::testing::FLAGS_gtest_death_test_style = "threadsafe";
	// run() works on the calling thread; with no frame after the first it ends the process itself
	// with status 255.
	EXPECT_EXIT(
		{
			Watchdog watchdog;
			watchdog.frameArrived();
			watchdog.run();
		},
		::testing::ExitedWithCode(255), "");
}

}  // namespace
