// Controller queue: limits, ring order, log lines, wake-up, and the bytes
// of the messages the engine builds itself.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ControllerQueue.h"
#include "RtspConfig.h"
#include "support/engine_capture.h"

namespace {

// Short names for the shared log and queue helpers; countLogLines gives how many captured log
// lines equal the text.
const auto clearLines = support::ClearEngineLog;
const auto countLogLines = support::EngineLogLinesEqual;

// Takes the oldest message off the global queue as a byte string.
bool popMessage(std::string *out)
{
	// Peek returns the oldest unit, or null when empty; the bytes are copied before release
	// because release gives the unit back to the ring for later writes.
	const char *unit = ctrl_queue_peek_msg();
	if (unit == nullptr) return false;
	out->assign(ctrl_queue_unit_message(unit), (size_t)ctrl_queue_unit_length(unit));
	ctrl_queue_release_msg(unit);
	return true;
}

const auto drainAll = support::DrainControllerQueue;

class ControllerQueueTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Log capture starts before init so the init line can be counted.
		support::StartEngineLog();
		ASSERT_EQ(0, ctrl_queue_init());
	}
	void TearDown() override
	{
		support::StopEngineLog();
		// Re-initialising empties the global queue, and resetting the frame rate forgets the last
		// rate sent, so neither leaks into the next test.
		ctrl_queue_init();
		ctrl_reset_frame_rate();
	}
};

TEST_F(ControllerQueueTest, InitLogsSizeAndUnits)
{
	// 212 units of 1542 bytes, the unit size named in the size-limit lines: 212 × 1542 = 326904.
	EXPECT_EQ(1, countLogLines("controller queue: initialized size=326904 (212 units)\n"));
	EXPECT_EQ(212, CTRL_QUEUE_UNITS);
	EXPECT_EQ(nullptr, ctrl_queue_peek_msg());
}

TEST_F(ControllerQueueTest, HoldsAtMost211MessagesThenDropsWithLogLines)
{
	// Only 211 of the 212 units take messages; the next send returns 0 and logs two lines, one
	// from the queue and one from the client send.
	for (int i = 0; i < 211; i++) {
		uint32_t body = (uint32_t)i;
		ASSERT_EQ(4, ctrl_client_sendmsg(&body, 4)) << "message " << i;
	}
	uint32_t extra = 999;
	EXPECT_EQ(0, ctrl_client_sendmsg(&extra, 4));
	EXPECT_EQ(1, countLogLines("controller queue: queue is full.\n"));
	EXPECT_EQ(1, countLogLines("controller client-sendmsg: queue full, message dropped.\n"));

	std::vector<std::string> out = drainAll();
	ASSERT_EQ(211u, out.size());
	// Drained messages come back in the order they were sent.
	for (int i = 0; i < 211; i++) {
		uint32_t body;
		memcpy(&body, out[i].data(), 4);
		EXPECT_EQ((uint32_t)i, body);
	}
}

TEST_F(ControllerQueueTest, MessageSizeLimits)
{
	struct Case {
		int length;
		int accepted;
		const char *line;
	};
	// The logged figure is the length plus 1026, e.g. 1025 gives 2051, set against the unit size
	// 1542; accepted calls return the length, so length 0 returns 0 yet still queues an empty
	// unit.
	const Case cases[] = {
		{0, 0, nullptr},  // queued as an empty unit
		{1, 1, nullptr},
		{1024, 1024, nullptr},
		{1025, 0, "controller queue: msg size exceeded (2051 > 1542).\n"},
		{4000, 0, "controller queue: msg size exceeded (5026 > 1542).\n"},
		{-1, 0, "controller queue: msg size exceeded (1025 > 1542).\n"},
	};
	std::vector<char> big(4000, 'x');
	for (const Case &c : cases) {
		SCOPED_TRACE(c.length);
		clearLines();
		// Re-initialised for each case so peek sees only this case's unit.
		ctrl_queue_init();
		EXPECT_EQ(c.accepted, ctrl_queue_write_msg(&g_ctrlQueue, big.data(), c.length));
		const char *unit = ctrl_queue_peek_msg();
		if (c.line) {
			EXPECT_EQ(1, countLogLines(c.line));
			EXPECT_EQ(nullptr, unit);
		} else {
			ASSERT_NE(nullptr, unit);
			EXPECT_EQ(c.length, ctrl_queue_unit_length(unit));
		}
	}
}

TEST_F(ControllerQueueTest, OrderSurvivesTheWrapOfTheRing)
{
	// Keep 5 messages in flight while writing past the end of the ring
	// several times.
	int next = 0, expected = 0;
	// Five messages stay queued while 3 × 212 more pass through, so writes cross the end of the
	// ring three times and each pop must still return the next number.
	for (int i = 0; i < 5; i++, next++) ASSERT_EQ(4, ctrl_client_sendmsg(&next, 4));
	for (int round = 0; round < 3 * CTRL_QUEUE_UNITS; round++) {
		std::string m;
		ASSERT_TRUE(popMessage(&m));
		int value;
		memcpy(&value, m.data(), 4);
		ASSERT_EQ(expected++, value);
		ASSERT_EQ(4, ctrl_client_sendmsg(&next, 4));
		next++;
	}
	EXPECT_EQ(5u, drainAll().size());
}

TEST_F(ControllerQueueTest, ReleasingAnotherUnitWarnsAndStillReleasesTheOldest)
{
	const char a = 'a', b = 'b';
	ctrl_client_sendmsg(&a, 1);
	ctrl_client_sendmsg(&b, 1);
	const char *oldest = ctrl_queue_peek_msg();
	// Releasing the second unit instead of the oldest logs a warning yet frees the oldest, so the
	// next pop returns "b".
	ctrl_queue_release_msg(oldest + CTRL_QUEUE_UNIT_SIZE);
	EXPECT_EQ(1, countLogLines("controller queue: WARNING - release an incorrect msg?\n"));
	std::string m;
	ASSERT_TRUE(popMessage(&m));
	EXPECT_EQ("b", m);
	// Releasing an empty queue changes nothing.
	ctrl_queue_release_msg(oldest);
	EXPECT_EQ(nullptr, ctrl_queue_peek_msg());
}

TEST_F(ControllerQueueTest, QueueWithoutBufferRefusesEverything)
{
	// A queue with only its sizes set has no buffer: write, peek and release each log the
	// released-buffer line and do nothing, three lines in all.
	ControllerQueue bare;
	bare.totalSize = CTRL_QUEUE_TOTAL_SIZE;
	bare.unitSize = CTRL_QUEUE_UNIT_SIZE;
	EXPECT_EQ(0, ctrl_queue_write_msg(&bare, "x", 1));
	EXPECT_EQ(nullptr, ctrl_queue_peek_msg(&bare));
	ctrl_queue_release_msg(nullptr, &bare);
	EXPECT_EQ(3, countLogLines("controller queue: buffer released.\n"));

	// A unit too small for the largest message refuses before anything else.
	bare.unitSize = 1000;
	// One byte plus 1026 is 1027, above the unit size of 1000, so the size line is logged.
	EXPECT_EQ(0, ctrl_queue_write_msg(&bare, "x", 1));
	EXPECT_EQ(1, countLogLines("controller queue: msg size exceeded (1027 > 1000).\n"));
}

TEST_F(ControllerQueueTest, PeekRecordsTheUnitInTheChannelSettings)
{
	ctrl_client_sendmsg("m", 1);
	const char *unit = ctrl_queue_peek_msg();
	// Peek records the unit it returned in g_controlChannelSettings.lastUnit, and release sets it
	// back to null.
	EXPECT_EQ(unit, g_controlChannelSettings.lastUnit);
	ctrl_queue_release_msg(unit);
	EXPECT_EQ(nullptr, ctrl_queue_peek_msg());
	EXPECT_EQ(nullptr, g_controlChannelSettings.lastUnit);
}

TEST_F(ControllerQueueTest, SendWakesATransportWaitingOnTheCondition)
{
	std::string received;
	// The thread waits on g_ctrlQueueWakeup under the queue's own mutex; the predicate read !=
	// write also covers a send that lands before the wait starts, and join returns only once the
	// send has woken it.
	std::thread transport([&received] {
		std::unique_lock<std::mutex> lock(g_ctrlQueue.mutex);
		g_ctrlQueueWakeup.wait(lock, [] { return g_ctrlQueue.readOffset != g_ctrlQueue.writeOffset; });
		lock.unlock();
		popMessage(&received);
	});
	ASSERT_EQ(5, ctrl_client_sendmsg("hello", 5));
	transport.join();
	EXPECT_EQ("hello", received);
}

TEST_F(ControllerQueueTest, SendersOnManyThreadsLoseNothing)
{
	// Four threads of fifty make 200 messages, under the 211 the ring holds, so none is dropped.
	const int threads = 4, each = 50;  // 200 messages fit in the ring
	std::vector<std::thread> senders;
	for (int t = 0; t < threads; t++) {
		senders.emplace_back([t] {
			for (int i = 0; i < each; i++) {
				uint16_t body[2] = {(uint16_t)t, (uint16_t)i};
				ctrl_client_sendmsg(body, sizeof(body));
			}
		});
	}
	for (std::thread &s : senders) s.join();
	std::vector<std::string> out = drainAll();
	ASSERT_EQ((size_t)(threads * each), out.size());
	// Messages from different threads may interleave, so order is checked per sender: body[0]
	// names the thread and body[1] counts its messages.
	int nextOf[threads] = {0};
	for (const std::string &m : out) {
		uint16_t body[2];
		memcpy(body, m.data(), sizeof(body));
		EXPECT_EQ(nextOf[body[0]]++, body[1]) << "each sender's messages stay in order";
	}
}

//---------------------------------------------------------------------
// Messages
//---------------------------------------------------------------------
std::string bytes(std::initializer_list<int> list)
{
	// Builds a byte string from small integers, e.g. {0, 9, 253} gives three bytes.
	std::string s;
	for (int b : list) s.push_back((char)b);
	return s;
}

TEST_F(ControllerQueueTest, HeaderSizeIsBigEndian)
{
	uint8_t m[4];
	// Two size bytes, high byte first, then the two given bytes: 0x1234 is written 12 34.
	sdlmsg_header_set(m, 0x1234, 253, 7);
	EXPECT_EQ(bytes({0x12, 0x34, 253, 7}), std::string((char *)m, 4));
	EXPECT_EQ(0x1234, sdlmsg_header_size(m));
}

TEST_F(ControllerQueueTest, EncodeBitrateRequestPicksPresetOrConfiguration)
{
	// The configuration and preset table are globals, so the test swaps in its own and puts both
	// back at the end.
	RtspConfig *savedConfig = g_rtspConfig;
	RtspConfig config;
	memset(&config, 0, sizeof(config));
	config.encodeBitrateKbps = 12345;
	g_rtspConfig = &config;
	int presets[4] = {0, 2000, 4000, 0x00ABCDEF};
	memcpy(g_bitratePresetKbps, presets, sizeof(presets));

	struct Case {
		int index;
		uint32_t kbps;
	};
	// Index 0 holds 0 and falls back; 1 to 3 use the table; 4 and -1 lie outside the four entries
	// and take encodeBitrateKbps; 0x00ABCDEF has distinct bytes so their order shows.
	const Case cases[] = {
		{0, 6000},  // an unset preset falls back to 6000
		{1, 2000},
		{2, 4000},
		{3, 0x00ABCDEF},
		{4, 12345},  // outside the table: the configured rate
		{-1, 12345},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.index);
		onUserSetImageBitrate(c.index);
		std::string m;
		ASSERT_TRUE(popMessage(&m));
		// Size 10, type 253, then 0x09 0x03 and the rate as four little-endian bytes, e.g. 2000
		// gives D0 07 00 00.
		std::string expected = bytes({0, 10, 253, 0, 0x09, 0x03});
		for (int i = 0; i < 4; i++) expected.push_back((char)((c.kbps >> (8 * i)) & 0xFF));
		EXPECT_EQ(expected, m);
		EXPECT_EQ(c.kbps, g_currentEncodeBitrateKbps);
	}
	memset(g_bitratePresetKbps, 0, sizeof(presets));
	g_rtspConfig = savedConfig;
}

TEST_F(ControllerQueueTest, BitrateIsRecordedEvenWhenTheQueueRefuses)
{
	// All 211 slots are filled, so the bitrate message is dropped, yet g_currentEncodeBitrateKbps
	// still takes 3000.
	for (int i = 0; i < 211; i++) ctrl_client_sendmsg("x", 1);
	g_bitratePresetKbps[1] = 3000;
	onUserSetImageBitrate(1);
	EXPECT_EQ(3000u, g_currentEncodeBitrateKbps);
	EXPECT_EQ(1, countLogLines("controller client-sendmsg: queue full, message dropped.\n"));
	g_bitratePresetKbps[1] = 0;
}

TEST_F(ControllerQueueTest, StreamPacketIsTunnelledInType253)
{
	const uint8_t payload[3] = {1, 2, 3};
	// The return is the queued length: 4 header bytes, 2 type bytes and the payload, 9 for 3
	// payload bytes.
	EXPECT_EQ(9, ctrl_send_stream_packet(0x0305, payload, 3));
	std::string m;
	ASSERT_TRUE(popMessage(&m));
	EXPECT_EQ(bytes({0, 9, 253, 0, 0x05, 0x03, 1, 2, 3}), m);

	// The packet (type and payload) holds at most 124 bytes.
	uint8_t large[123] = {0};
	// 122 payload bytes give 128, the largest accepted; 123 make the packet 125 bytes, and the
	// call returns 0 without queueing, so one message is drained.
	EXPECT_EQ(128, ctrl_send_stream_packet(0x0201, large, 122));
	EXPECT_EQ(0, ctrl_send_stream_packet(0x0201, large, 123));
	EXPECT_EQ(1u, drainAll().size());
}

TEST_F(ControllerQueueTest, FrameRateIsSentOnlyWhenItChangesToANewPositiveValue)
{
	// Zero and negative rates are skipped, as is a rate equal to the last one sent, leaving 30,
	// 25, 60, 30; the final 30 differs from the 60 before it.
	const int rates[] = {0, 30, 30, -5, 25, 25, 0, 60, 30};
	for (int r : rates) ctrl_send_frame_rate_on_change(r);
	std::vector<std::string> out = drainAll();
	ASSERT_EQ(4u, out.size());
	const int sent[] = {30, 25, 60, 30};
	// Size 5, type 254 and 4, then the rate as a single byte.
	for (int i = 0; i < 4; i++) EXPECT_EQ(bytes({0, 5, 254, 4, sent[i]}), out[i]);
}

TEST_F(ControllerQueueTest, LauncherCommandLayout)
{
	LauncherCommand command;
	memset(&command, 0, sizeof(command));
	command.command = 0x01020304;
	command.data[0] = 'g';
	command.data[255] = 'z';
	// Returns 0 here though the command is queued; the next test gets 0 when it is dropped, so the
	// result does not tell the two apart.
	EXPECT_EQ(0, SendCommandToLauncher(command));
	onNotifyLauncher();

	std::vector<std::string> out = drainAll();
	ASSERT_EQ(2u, out.size());
	// 504 bytes: size 0x01F8, type 35 at byte 2, zeros, the command copied from byte 24 on, and
	// zeros after it.
	std::string expected(504, '\0');
	expected[0] = (char)0x01;
	expected[1] = (char)0xF8;  // 504 big-endian
	expected[2] = 35;
	memcpy(&expected[24], &command, sizeof(command));
	EXPECT_EQ(expected, out[0]);

	// The notify message has the same header and an all-zero body.
	std::string notify(504, '\0');
	notify[0] = (char)0x01;
	notify[1] = (char)0xF8;
	notify[2] = 35;
	EXPECT_EQ(notify, out[1]);
}

TEST_F(ControllerQueueTest, LauncherCommandReturnsZeroWhenDropped)
{
	// Filling the ring makes the command's message the one dropped.
	for (int i = 0; i < 211; i++) ctrl_client_sendmsg("x", 1);
	LauncherCommand command;
	memset(&command, 0, sizeof(command));
	EXPECT_EQ(0, SendCommandToLauncher(command));
	EXPECT_EQ(1, countLogLines("controller queue: queue is full.\n"));
}

}  // namespace
