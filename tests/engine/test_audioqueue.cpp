// Audio path: reordering by sequence number, the audio packet queue and its
// overflow, the AudioDec thread with loss concealment, and the platform
// threads and blocking queue beneath them.
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioStream.h"
#include "BlockingQueue.h"
#include "EngineLog.h"
#include "PlatformThreads.h"

namespace {

const int CONCEAL = -1;

std::mutex g_lock;
std::condition_variable g_changed;
std::vector<int> g_decoded;  // sequence numbers, CONCEAL for a concealment call
std::vector<std::string> g_lines;
uint64_t g_now = 1000;

uint64_t fakeClock(void) { return g_now; }

// The payload of every test packet is its own sequence number.
int recordingSlot(const char *data, int length)
{
	std::lock_guard<std::mutex> guard(g_lock);
	if (data == nullptr) {
		EXPECT_EQ(0, length);
		g_decoded.push_back(CONCEAL);
	} else {
		EXPECT_EQ(2, length);
		g_decoded.push_back(((uint8_t)data[0] << 8) | (uint8_t)data[1]);
	}
	g_changed.notify_all();
	return 0;
}

void captureLog(const char *format, ...)
{
	char text[256];
	va_list args;
	va_start(args, format);
	vsnprintf(text, sizeof(text), format, args);
	va_end(args);
	std::lock_guard<std::mutex> guard(g_lock);
	g_lines.push_back(text);
}

int countLines(const char *line)
{
	std::lock_guard<std::mutex> guard(g_lock);
	int n = 0;
	for (const std::string &l : g_lines) n += (l == line);
	return n;
}

std::vector<int> decoded()
{
	std::lock_guard<std::mutex> guard(g_lock);
	return g_decoded;
}

class AudioPathTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		{
			std::lock_guard<std::mutex> guard(g_lock);
			g_decoded.clear();
			g_lines.clear();
		}
		g_now = 1000;
		g_engineLogHook = captureLog;
		// Direct submission decodes on the calling thread, so the order the
		// reorder queue produces is seen without a decoder thread.
		audioStreamSetRenderer(recordingSlot, AUDIO_CAPABILITY_DIRECT_SUBMIT);
		audioStreamInit();
	}
	void TearDown() override
	{
		audioStreamStop();
		audioStreamCleanup();
		reorder.release();
		audioStreamSetRenderer(nullptr, 0);
		g_engineLogHook = nullptr;
	}

	// Feeds one audio datagram the way the receive thread does: a record it
	// keeps reusing until the audio path keeps it, into the test's own
	// reorder queue.
	int feed(uint16_t seq, char type = 'a')
	{
		MediaReceiveRecord *record = mediaRecordAlloc();
		memset(record->data, 0, 14);
		record->data[0] = 2;
		record->data[1] = type;
		record->data[2] = (char)(seq >> 8);
		record->data[3] = (char)(seq & 0xFF);
		record->data[12] = (char)(seq >> 8);
		record->data[13] = (char)(seq & 0xFF);
		int result = reorder.take(record, 14);
		if (result != 1) mediaRecordFree(record);
		return result;
	}

	// Arrival times come from the test's clock.
	AudioReorderQueue reorder{fakeClock};
};

TEST_F(AudioPathTest, ReorderQueuePutsPacketsBackInSequence)
{
	struct Case {
		const char *name;
		std::vector<int> in;
		std::vector<int> out;
	};
	const Case cases[] = {
		{"in order", {10, 11, 12}, {10, 11, 12}},
		{"one swapped", {10, 12, 11}, {10, 11, 12}},
		{"16-bit wrap", {65534, 65535, 0, 1}, {65534, 65535, 0, 1}},
		{"swap across the wrap", {65535, 1, 0}, {65535, 0, 1}},
		{"late packet dropped", {10, 11, 9, 12}, {10, 11, 12}},
		{"duplicate while waiting", {10, 12, 12, 11}, {10, 11, 12}},
		{"duplicate after delivery", {10, 11, 11, 12}, {10, 11, 12}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		audioStreamInit();
		reorder.reset();
		{
			std::lock_guard<std::mutex> guard(g_lock);
			g_decoded.clear();
		}
		for (int seq : c.in) feed((uint16_t)seq);
		EXPECT_EQ(c.out, decoded());
		EXPECT_EQ(0, reorder.count());
	}
}

TEST_F(AudioPathTest, AGapThatNeverFillsIsSkippedAfter40ms)
{
	EXPECT_EQ(0, feed(10));  // handed on at once: the record is given back
	EXPECT_EQ(1, feed(12));  // kept waiting for 11
	g_now += 40;
	EXPECT_EQ(1, feed(14));  // 40 ms is not yet too long
	EXPECT_EQ((std::vector<int>{10}), decoded());
	g_now += 1;
	EXPECT_EQ(0, feed(13));  // jumps to 12 and drains 12, 13, 14
	EXPECT_EQ((std::vector<int>{10, CONCEAL, 12, 13, 14}), decoded());
	EXPECT_EQ(0, reorder.count());
	// The hole stays behind: a late 11 is dropped.
	EXPECT_EQ(0, feed(11));
	EXPECT_EQ(5u, decoded().size());
}

TEST_F(AudioPathTest, OvergrownQueueGivesUpOnTheMissingPacket)
{
	feed(1);
	for (int seq = 3; seq < 3 + AUDIO_REORDER_OVERGROWTH; seq++) EXPECT_EQ(1, feed((uint16_t)seq));
	EXPECT_EQ(AUDIO_REORDER_OVERGROWTH, reorder.count());
	EXPECT_EQ(0, countLines("Returning RTP packet after queue overgrowth\n"));

	feed(3 + AUDIO_REORDER_OVERGROWTH);
	EXPECT_EQ(1, countLines("Returning RTP packet after queue overgrowth\n"));
	std::vector<int> expected = {1, CONCEAL};
	for (int seq = 3; seq <= 3 + AUDIO_REORDER_OVERGROWTH; seq++) expected.push_back(seq);
	EXPECT_EQ(expected, decoded());
	EXPECT_EQ(0, reorder.count());
}

TEST_F(AudioPathTest, PacketBehindTheMovedWindowIsDropped)
{
	feed(10);
	feed(13);
	g_now += 41;
	// The window moves to 13; 12 is now late.
	EXPECT_EQ(0, feed(12));
	EXPECT_EQ((std::vector<int>{10, CONCEAL, 13}), decoded());
}

TEST_F(AudioPathTest, ANewConnectionStartsTheSequenceAfresh)
{
	feed(5000);
	EXPECT_EQ(1, feed(5002));  // waiting for 5001
	reorder.reset();
	EXPECT_EQ(0, reorder.count());
	// The restarted server counts from 1 again: not "late", played at once.
	EXPECT_EQ(0, feed(1));
	EXPECT_EQ(0, feed(2));
	EXPECT_EQ((std::vector<int>{5000, CONCEAL, 1, 2}), decoded());
}

TEST_F(AudioPathTest, OnlyAudioDatagramsAreTaken)
{
	MediaReceiveRecord *record = mediaRecordAlloc();
	memset(record->data, 0, 16);
	record->data[1] = 'a';
	struct Case {
		int length;
		char type;
		int result;
	};
	const Case cases[] = {
		{-1, 'a', -1},
		{0, 'a', 0},
		{11, 'a', 0},  // no room for the RTP header
		{14, 'p', 0},
		{14, 0, 0},
		{MediaReceiveRecord::CAPACITY + 1, 'a', 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.length);
		record->data[1] = c.type;
		EXPECT_EQ(c.result, reorder.take(record, c.length));
	}
	mediaRecordFree(record);
	EXPECT_TRUE(decoded().empty());
}

TEST_F(AudioPathTest, FullPacketQueueDropsEverythingWaitingAndTheNewPacket)
{
	audioStreamSetRenderer(recordingSlot, 0);  // queued for a decoder thread that is not running
	audioStreamInit();
	for (int seq = 1; seq <= AUDIO_PACKET_QUEUE_SIZE; seq++) ASSERT_EQ(1, feed((uint16_t)seq));
	EXPECT_EQ(AUDIO_PACKET_QUEUE_SIZE, audioPacketQueueCount());
	EXPECT_EQ(0, feed(AUDIO_PACKET_QUEUE_SIZE + 1));
	EXPECT_EQ(1, countLines("Audio packet queue overflow\n"));
	EXPECT_EQ(0, audioPacketQueueCount());
	EXPECT_EQ(1, feed(AUDIO_PACKET_QUEUE_SIZE + 2));
	EXPECT_TRUE(decoded().empty());
}

TEST_F(AudioPathTest, DecoderThreadPlaysPayloadsAndConcealsEachGapOnce)
{
	audioStreamSetRenderer(recordingSlot, 0);
	audioStreamInit();
	ASSERT_EQ(0, audioStreamStartDecoder());
	const int in[] = {5, 6, 9, 10, 20, 21};
	for (int seq : in) {
		feed((uint16_t)seq);
		g_now += 50;  // never wait for the holes
	}
	{
		std::unique_lock<std::mutex> lock(g_lock);
		g_changed.wait_for(lock, std::chrono::seconds(30), [] { return g_decoded.size() >= 8; });
	}
	audioStreamStop();
	EXPECT_EQ((std::vector<int>{5, 6, CONCEAL, 9, 10, CONCEAL, 20, 21}), decoded());
}

TEST_F(AudioPathTest, StoppingEndsAnIdleDecoderThread)
{
	audioStreamSetRenderer(recordingSlot, 0);
	audioStreamInit();
	ASSERT_EQ(0, audioStreamStartDecoder());
	audioStreamStop();  // joins; a hang here is the fault
	// The shut-down queue refuses further packets; the record is given back.
	EXPECT_EQ(0, feed(1));
	EXPECT_EQ(0, audioPacketQueueCount());
	EXPECT_TRUE(decoded().empty());
}

//---------------------------------------------------------------------
// Blocking queue and platform threads
//---------------------------------------------------------------------
TEST(BlockingQueueTest, OfferPollFullAndShutdown)
{
	BlockingQueue queue;
	blockingQueueInit(&queue, 2);
	BlockingQueueEntry entries[3];
	int values[3] = {1, 2, 3};
	EXPECT_FALSE(queue.event.isSet());
	EXPECT_EQ(nullptr, blockingQueuePoll(&queue));
	EXPECT_EQ(BLOCKING_QUEUE_OK, blockingQueueOffer(&queue, &values[0], &entries[0]));
	EXPECT_TRUE(queue.event.isSet());
	EXPECT_EQ(BLOCKING_QUEUE_OK, blockingQueueOffer(&queue, &values[1], &entries[1]));
	EXPECT_EQ(BLOCKING_QUEUE_FULL, blockingQueueOffer(&queue, &values[2], &entries[2]));
	EXPECT_EQ(&values[0], blockingQueuePoll(&queue));
	EXPECT_TRUE(queue.event.isSet());
	EXPECT_EQ(&values[1], blockingQueuePoll(&queue));
	EXPECT_FALSE(queue.event.isSet()) << "the event is reset when the list empties";

	EXPECT_EQ(BLOCKING_QUEUE_OK, blockingQueueOffer(&queue, &values[2], &entries[2]));
	blockingQueueShutdown(&queue);
	EXPECT_EQ(BLOCKING_QUEUE_SHUTDOWN, blockingQueueOffer(&queue, &values[0], &entries[0]));
	EXPECT_EQ(nullptr, blockingQueuePoll(&queue));
	EXPECT_EQ(nullptr, blockingQueueWaitPoll(&queue)) << "a shut-down queue never blocks";
	EXPECT_EQ(&entries[2], blockingQueueDrain(&queue));
}

TEST(BlockingQueueTest, WaitingConsumerGetsEveryEntryInOrder)
{
	BlockingQueue queue;
	blockingQueueInit(&queue, 1000);
	const int count = 500;
	std::vector<BlockingQueueEntry> entries(count);
	std::vector<int> values(count);
	std::vector<int> got;
	std::thread consumer([&] {
		while (void *data = blockingQueueWaitPoll(&queue)) {
			got.push_back(*(int *)data);
			if ((int)got.size() == count) break;
		}
	});
	for (int i = 0; i < count; i++) {
		values[i] = i;
		ASSERT_EQ(BLOCKING_QUEUE_OK, blockingQueueOffer(&queue, &values[i], &entries[i]));
	}
	consumer.join();
	ASSERT_EQ((size_t)count, got.size());
	for (int i = 0; i < count; i++) EXPECT_EQ(i, got[i]);
}

PltThread g_named;
char g_seenName[32];

void namedEntry(void *context)
{
	EXPECT_EQ(nullptr, context);
	pthread_getname_np(pthread_self(), g_seenName, sizeof(g_seenName));
	while (!PltIsThreadInterrupted(&g_named)) std::this_thread::yield();
}

TEST(PlatformThreadTest, ThreadNamesItselfAndEndsOnItsStopFlag)
{
	g_seenName[0] = 0;
	ASSERT_EQ(0, PltCreateThread("averyverylongthreadname", namedEntry, &g_named));
	PltInterruptThread(&g_named);
	PltJoinThread(&g_named);
	PltCloseThread(&g_named);
	EXPECT_STREQ("averyverylongth", g_seenName);  // 15 characters kept
}

TEST(PlatformTest, StartResolveAndByteOrder)
{
	EXPECT_EQ(0, initializePlatform());
	cleanupPlatform();
	EXPECT_EQ(0, resolveHostName("127.0.0.1"));

	const uint64_t v = 0x0102030405060708ull;
	EXPECT_EQ(v, byteSwapLongLong(BYTE_ORDER_LITTLE, v));
	EXPECT_EQ(0x0807060504030201ull, byteSwapLongLong(BYTE_ORDER_BIG, v));
}

}  // namespace
