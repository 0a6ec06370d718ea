// Video demultiplexer: waiting for the first IDR frame, reaction to skipped
// frames, loss windows, the frame-unit limit and the delivery queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ControlStream.h"
#include "VideoDemuxer.h"
#include "fakes/FakeMediaServer.h"

using streamCommon::FrameUnitMgr;
using streamCommon::VideoDemuxer;

namespace {

std::vector<uint8_t> IdrFrame(int size = 40)
{
	std::vector<uint8_t> f = {0, 0, 0, 1, 0x67};
	while ((int)f.size() < size) f.push_back((uint8_t)f.size());
	return f;
}

std::vector<uint8_t> PFrame(int size = 40)
{
	std::vector<uint8_t> f = {0, 0, 0, 1, 0x41};
	while ((int)f.size() < size) f.push_back((uint8_t)(f.size() * 3));
	return f;
}

std::vector<std::vector<uint8_t>> Shards(const std::vector<uint8_t> &frame, uint32_t number,
	int percentage = 0, int shardPayload = 64)
{
	std::vector<std::vector<uint8_t>> out;
	EXPECT_EQ(fakes::FakeMediaServer::BuildVideoFrame(frame, percentage, shardPayload, 0, number,
				  (uint16_t)(number * 8), out),
		0);
	return out;
}

Brumeway::RtpPacket *Packet(const std::vector<uint8_t> &datagram)
{
	Brumeway::RtpPacket *p = new Brumeway::RtpPacket(datagram.data(), (int)datagram.size());
	p->read_headers();
	return p;
}

struct Delivered {
	int32_t index;
	std::vector<uint8_t> bytes;
};

// The tables' slots are plain function pointers: the fixture's state is
// reached through this one pointer.
struct Sink;
Sink *g_sink = nullptr;

struct Sink {
	std::mutex lock;
	std::vector<Delivered> frames;
	int submitResult = 0;
	std::vector<int> quality;
	std::vector<float> losses;
	int64_t now = 0;
	std::vector<uint16_t> sent;
	std::vector<std::vector<uint8_t>> payloads;

	// While hold is set, the player sits on the frame it was given.
	std::atomic<bool> hold{false};
	std::atomic<bool> inside{false};

	static int Submit(const uint8_t *data, int length, int frame)
	{
		g_sink->inside = true;
		while (g_sink->hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
		std::lock_guard<std::mutex> guard(g_sink->lock);
		g_sink->frames.push_back(Delivered{frame, std::vector<uint8_t>(data, data + length)});
		return g_sink->submitResult;
	}
	static void Quality(int q) { g_sink->quality.push_back(q); }
	static void Loss(float x) { g_sink->losses.push_back(x); }
	static int64_t Clock(void *) { return g_sink->now; }
	static int Send(uint16_t type, const void *payload, int length, void *)
	{
		g_sink->sent.push_back(type);
		g_sink->payloads.emplace_back((const uint8_t *)payload, (const uint8_t *)payload + length);
		return 6 + length;
	}
	std::vector<int32_t> Indexes()
	{
		std::lock_guard<std::mutex> guard(lock);
		std::vector<int32_t> out;
		for (const Delivered &d : frames) out.push_back(d.index);
		return out;
	}
};

class DemuxTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		g_sink = &sink;
		control.init(7);
	}
	void TearDown() override
	{
		demux.reset();
		g_sink = nullptr;
	}

	void Make(int capabilities = 0, int formatMask = VIDEO_FORMAT_MASK_H264)
	{
		VideoDemuxer::Environment env;
		env.video.submitFrameData = Sink::Submit;
		env.video.capabilities = capabilities;
		env.networkQuality = Sink::Quality;
		env.videoLoss = Sink::Loss;
		env.formatMask = formatMask;
		env.control = &control;
		env.clock = Sink::Clock;
		demux.reset(new VideoDemuxer(env));
	}
	// Frames go to `submit` with their storage.
	void MakeHanding(decltype(VideoDemuxer::Environment::submitFrame) submit)
	{
		VideoDemuxer::Environment env;
		env.video.capabilities = CAPABILITY_DIRECT_SUBMIT;
		env.submitFrame = submit;
		env.control = &control;
		env.clock = Sink::Clock;
		demux.reset(new VideoDemuxer(env));
	}
	void Feed(const std::vector<uint8_t> &frame, uint32_t number, int percentage = 0)
	{
		for (const std::vector<uint8_t> &d : Shards(frame, number, percentage))
			demux->AddPacket(Packet(d));
	}
	void DeliverAll()
	{
		while (demux->DeliverOnce()) {}
	}

	static ControlStream::Environment Quiet()
	{
		ControlStream::Environment env;
		env.sender = Sink::Send;
		return env;
	}

	Sink sink;
	ControlStream control{Quiet()};
	std::unique_ptr<VideoDemuxer> demux;
};

}  // namespace

TEST_F(DemuxTest, NothingPassesBeforeTheFirstIdrFrame)
{
	Make();
	Feed(PFrame(), 3);
	EXPECT_FALSE(demux->FirstIdrSeen());
	EXPECT_EQ(demux->Units().Units(), 0);

	std::vector<uint8_t> hevc = IdrFrame(300);
	hevc[4] = 0x40;
	Feed(hevc, 4);
	Feed(PFrame(), 5);
	DeliverAll();
	ASSERT_EQ(sink.Indexes(), std::vector<int32_t>({4, 5}));
	EXPECT_EQ(sink.frames[0].bytes, hevc);
	EXPECT_FALSE(demux->WaitingForIdr());
	EXPECT_EQ(demux->LastDelivered(), 5);
	EXPECT_FALSE(control.idrWanted());
}

TEST_F(DemuxTest, IdrSignatureNeedsFiveBytesAfterTheHeaders)
{
	struct Case {
		std::vector<uint8_t> payload;
		bool idr;
	};
	const Case cases[] = {
		{{0, 0, 0, 1, 0x67}, true},
		{{0, 0, 0, 1, 0x40, 9}, true},
		{{0, 0, 0, 1, 0x41}, false},
		{{0, 0, 1, 0x67, 0}, false},
		{{0, 0, 0, 1}, false},  // start code alone: the type byte is not there
		{{}, false},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(VideoDemuxer::IsIdrPayload(c.payload.data(), (int)c.payload.size()), c.idr)
			<< ::testing::PrintToString(c.payload);
	}

	// A first shard cut after the start code is dropped, not read past.
	Make();
	std::vector<uint8_t> d = Shards(IdrFrame(), 1)[0];
	d.resize(Brumeway::VIDEO_PAYLOAD_OFFSET + 4);
	demux->AddPacket(Packet(d));
	EXPECT_FALSE(demux->FirstIdrSeen());
}

TEST_F(DemuxTest, SkippedFrameAsksForIdrAndHoldsFramesUntilOne)
{
	Make();
	Feed(IdrFrame(), 10);
	Feed(PFrame(), 11);
	Feed(PFrame(), 13);
	EXPECT_TRUE(control.idrWanted());
	EXPECT_TRUE(control.pending());
	EXPECT_TRUE(demux->WaitingForIdr());
	Feed(PFrame(), 14);
	Feed(PFrame(), 15);
	// Late shards of a frame before the next expected one are ignored.
	Feed(PFrame(), 12);
	Feed(IdrFrame(), 16);
	Feed(PFrame(), 17);
	DeliverAll();
	EXPECT_EQ(sink.Indexes(), std::vector<int32_t>({10, 11, 16, 17}));
	EXPECT_FALSE(demux->WaitingForIdr());
	EXPECT_EQ(demux->NextExpected(), 18);
	EXPECT_EQ(control.lastCompletedFrame(), 17);
	EXPECT_EQ(control.lastDeliveredFrame(), 17);

	control.dispatch();
	ASSERT_EQ(sink.sent.size(), 1u);
	EXPECT_EQ(sink.sent[0], 0x0301);
}

TEST_F(DemuxTest, FrameIndexesWrapAtTheEndsOfTheirRange)
{
	struct Case {
		const char *name;
		std::vector<uint32_t> frames;  // the first is an IDR frame
	};
	const Case cases[] = {
		{"IdrAtTheLowestSignedIndex", {0x80000000u, 0x80000001u}},
		{"AcrossTheSignedEnd", {0x7FFFFFFEu, 0x7FFFFFFFu, 0x80000000u, 0x80000001u}},
		{"AcrossTheUnsignedEnd", {0xFFFFFFFEu, 0xFFFFFFFFu, 0u, 1u}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		control.init(7);
		sink.frames.clear();
		Make();
		std::vector<int32_t> expected;
		for (size_t i = 0; i < c.frames.size(); i++) {
			Feed(i == 0 ? IdrFrame() : PFrame(), c.frames[i]);
			expected.push_back((int32_t)c.frames[i]);
		}
		DeliverAll();
		EXPECT_EQ(sink.Indexes(), expected);
		EXPECT_FALSE(control.idrWanted());
		EXPECT_FALSE(demux->WaitingForIdr());
		EXPECT_EQ(demux->NextExpected(), (int32_t)(c.frames.back() + 1u));
	}
}

TEST_F(DemuxTest, ReferenceInvalidationDependsOnFormatAndCapability)
{
	struct Case {
		int formatMask;
		int capabilities;
		bool invalidate;
	};
	const Case cases[] = {
		{VIDEO_FORMAT_MASK_H264, CAPABILITY_REFERENCE_FRAME_INVALIDATION_AVC, true},
		{VIDEO_FORMAT_MASK_H265, CAPABILITY_REFERENCE_FRAME_INVALIDATION_HEVC, true},
		{VIDEO_FORMAT_MASK_H264, CAPABILITY_REFERENCE_FRAME_INVALIDATION_HEVC, false},
		{VIDEO_FORMAT_MASK_H265, CAPABILITY_REFERENCE_FRAME_INVALIDATION_AVC, false},
		{VIDEO_FORMAT_MASK_H264, 0, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(::testing::Message() << c.formatMask << "/" << c.capabilities);
		control.init(7);
		sink.frames.clear();
		Make(c.capabilities, c.formatMask);
		Feed(IdrFrame(), 10);
		Feed(PFrame(), 11);
		Feed(PFrame(), 13);
		DeliverAll();
		EXPECT_EQ(control.invalidationQueued(), c.invalidate ? 1 : 0);
		EXPECT_EQ(control.idrWanted(), !c.invalidate);
		EXPECT_EQ(demux->WaitingForIdr(), !c.invalidate);
		EXPECT_EQ(sink.Indexes().back(), c.invalidate ? 13 : 11);
		if (c.invalidate) {
			// The request spans the last delivered frame to the one before
			// the frame that arrived.
			sink.payloads.clear();
			control.dispatch();
			ASSERT_EQ(sink.payloads.size(), 1u);
			EXPECT_EQ(sink.payloads[0][0], 11);
			EXPECT_EQ(sink.payloads[0][8], 12);
		}
	}
}

TEST_F(DemuxTest, FullInvalidationQueueFallsBackToIdr)
{
	Make(CAPABILITY_REFERENCE_FRAME_INVALIDATION_AVC);
	for (int i = 0; i < CONTROL_STREAM_INVALIDATION_QUEUE_SIZE; i++)
		ASSERT_TRUE(control.queueInvalidation(i, i));
	Feed(IdrFrame(), 10);
	Feed(PFrame(), 12);
	EXPECT_TRUE(control.idrWanted());
	EXPECT_FALSE(demux->WaitingForIdr());
}

TEST_F(DemuxTest, LossWindowsReportQualityChanges)
{
	struct Window {
		int expected;
		int delivered;
		float loss;
		std::vector<int> quality;  // reports at the end of this window
	};
	const Window windows[] = {
		{100, 65, 35.0f, {1}},  // bad
		{25, 24, 4.0f, {0}},    // good again
		{10, 9, 10.0f, {}},
		{10, 8, 20.0f, {}},    // 20 % after 10 %: not bad yet
		{20, 17, 15.0f, {1}},  // 15 % after 20 %: bad
		{10, 9, 10.0f, {}},    // bad stays until 5 % or less
		{20, 19, 5.0f, {0}},
	};
	// Reference invalidation keeps every completed frame delivered, so the
	// counts are exactly those of the table.
	Make(CAPABILITY_REFERENCE_FRAME_INVALIDATION_AVC);
	int32_t last = 0;
	bool first = true;
	for (const Window &w : windows) {
		for (int k = 1; k < w.delivered; k++) Feed(first && k == 1 ? IdrFrame() : PFrame(), last + k);
		first = false;
		Feed(PFrame(), last + w.expected);
		last += w.expected;
		control.init(7);  // keep the invalidation queue from filling
		sink.now += VideoDemuxer::LossWindowMs;
	}
	Feed(PFrame(), last + 1);  // closes the last window
	ASSERT_EQ(sink.losses.size(), sizeof(windows) / sizeof(windows[0]));
	std::vector<int> quality;
	for (size_t i = 0; i < sink.losses.size(); i++) {
		EXPECT_FLOAT_EQ(sink.losses[i], windows[i].loss) << "window " << i;
		quality.insert(quality.end(), windows[i].quality.begin(), windows[i].quality.end());
	}
	EXPECT_EQ(sink.quality, quality);
}

TEST_F(DemuxTest, FirstWindowCountsFromTheFirstFrameNotFromZero)
{
	Make();
	sink.now = 5000;
	Feed(IdrFrame(), 1000);
	sink.now += VideoDemuxer::LossWindowMs;
	Feed(PFrame(), 1001);
	ASSERT_EQ(sink.losses.size(), 1u);
	EXPECT_FLOAT_EQ(sink.losses[0], 0.0f);
	EXPECT_TRUE(sink.quality.empty());
}

TEST_F(DemuxTest, RecoveredFirstShardStillMarksAnIdrFrame)
{
	Make();
	Feed(IdrFrame(), 1);
	Feed(PFrame(), 3);  // skipped frame 2: waiting for IDR
	ASSERT_TRUE(demux->WaitingForIdr());

	std::vector<uint8_t> idr = IdrFrame(200);
	std::vector<std::vector<uint8_t>> shards = Shards(idr, 4, 50);
	ASSERT_GT(shards.size(), 4u);
	for (size_t i = 1; i < shards.size(); i++) demux->AddPacket(Packet(shards[i]));
	DeliverAll();
	ASSERT_EQ(sink.Indexes(), std::vector<int32_t>({1, 4}));
	EXPECT_EQ(sink.frames[1].bytes, idr);
	EXPECT_FALSE(demux->WaitingForIdr());
}

TEST_F(DemuxTest, AThirdFrameEvictsTheOldestIncompleteOne)
{
	Make();
	Feed(IdrFrame(), 19);
	std::vector<std::vector<uint8_t>> f20 = Shards(PFrame(200), 20);
	std::vector<std::vector<uint8_t>> f21 = Shards(PFrame(200), 21);
	std::vector<std::vector<uint8_t>> f22 = Shards(PFrame(200), 22);
	ASSERT_GT(f20.size(), 1u);
	demux->AddPacket(Packet(f20[0]));
	demux->AddPacket(Packet(f21[0]));
	EXPECT_EQ(demux->Units().Units(), 2);
	demux->AddPacket(Packet(f22[0]));
	EXPECT_EQ(demux->Units().Units(), 2);
	EXPECT_FALSE(demux->Units().GetFrameUnit(20));
	EXPECT_TRUE(demux->Units().GetFrameUnit(21));
	EXPECT_EQ(demux->Units().ToBeRescued(), 2u);

	// Frame 21 completes while 22 is under way: a rescued frame.
	for (size_t i = 1; i < f21.size(); i++) demux->AddPacket(Packet(f21[i]));
	EXPECT_EQ(demux->Units().Rescued(), 1u);
	EXPECT_EQ(demux->Units().LastCompleted(), 21);
	// 21 completed after 20 was given up: a skipped frame.
	EXPECT_TRUE(control.idrWanted());
}

TEST_F(DemuxTest, FailedUnitIsRemoved)
{
	FrameUnitMgr mgr;
	std::vector<uint8_t> d = Shards(PFrame(), 7)[0];
	// A first shard announcing no data shards fails its unit.
	d[Brumeway::VIDEO_FEC_INFO_OFFSET + 3] = 0;
	d[Brumeway::VIDEO_FEC_INFO_OFFSET + 2] &= 0x3F;
	EXPECT_EQ(mgr.AddPacket(Packet(d)), -1);
	EXPECT_EQ(mgr.Units(), 0);
}

TEST_F(DemuxTest, RejectedFrameAsksForStrictIdr)
{
	Make();
	Feed(IdrFrame(), 1);
	sink.submitResult = -1;
	EXPECT_TRUE(demux->DeliverOnce());
	EXPECT_TRUE(demux->WaitingForIdr());
	EXPECT_TRUE(control.strictIdrWanted());
	EXPECT_EQ(demux->QueuedFrames(), 0);

	// Frames that complete now are held back until an IDR frame.
	sink.submitResult = 0;
	Feed(PFrame(), 2);
	EXPECT_EQ(demux->QueuedFrames(), 0);
	Feed(IdrFrame(), 3);
	EXPECT_EQ(demux->QueuedFrames(), 1);
}

TEST_F(DemuxTest, DirectSubmissionHandsFramesOverOnTheReceivingThread)
{
	Make(CAPABILITY_DIRECT_SUBMIT);
	Feed(IdrFrame(), 1);
	EXPECT_EQ(sink.Indexes(), std::vector<int32_t>({1}));
	EXPECT_EQ(demux->QueuedFrames(), 0);
	sink.submitResult = -1;
	Feed(PFrame(), 2);
	EXPECT_TRUE(demux->WaitingForIdr());
	EXPECT_TRUE(control.strictIdrWanted());
}

// Frames handed over with their storage: the player may keep them as long
// as it likes; the bytes stay put, the padding behind them is zero, and
// storage comes back for later frames only once the player let go of it.
std::vector<MediaPacket> g_held;

int HoldFrame(const MediaPacket &packet, int)
{
	g_held.push_back(packet);
	return 0;
}

TEST_F(DemuxTest, HandedOverFramesKeepTheirBytesUntilReleased)
{
	g_held.clear();
	MakeHanding(HoldFrame);

	// Frames of different sizes, so storage written again would show.
	std::vector<std::vector<uint8_t>> sent = {IdrFrame(300), PFrame(90), PFrame(500), PFrame(40)};
	for (size_t i = 0; i < sent.size(); i++) {
		for (uint8_t &b : sent[i]) b = b == 0 ? 0 : (uint8_t)(b + i);  // start codes stay
		sent[i][4] = i == 0 ? 0x67 : 0x41;
		Feed(sent[i], (uint32_t)(10 + i), 20);
	}
	ASSERT_EQ(g_held.size(), sent.size());
	for (size_t i = 0; i < sent.size(); i++) {
		const MediaPacket &p = g_held[i];
		ASSERT_EQ(p.length, (int32_t)sent[i].size());
		EXPECT_EQ(std::vector<uint8_t>(p.data, p.data + p.length), sent[i]) << "frame " << i;
		EXPECT_EQ(std::vector<uint8_t>(p.data + p.length, p.data + p.length + VideoDemuxer::FramePadding),
			std::vector<uint8_t>(VideoDemuxer::FramePadding, 0))
			<< "frame " << i;
		EXPECT_TRUE(p.holder);
	}

	// Released storage serves the next frames; what is still held does not.
	const uint8_t *held = g_held[3].data;
	std::vector<uint8_t> last = sent[3];
	std::set<const uint8_t *> released;
	for (size_t i = 0; i < 3; i++) released.insert(g_held[i].data);
	g_held.erase(g_held.begin(), g_held.begin() + 3);
	for (uint32_t n = 14; n < 17; n++) Feed(PFrame(80), n, 20);  // fits every released one
	ASSERT_EQ(g_held.size(), 4u);
	for (size_t i = 1; i < 4; i++) {
		EXPECT_NE(g_held[i].data, held);
		EXPECT_EQ(released.count(g_held[i].data), 1u) << "frame " << i << " got fresh storage";
	}
	EXPECT_EQ(std::vector<uint8_t>(g_held[0].data, g_held[0].data + g_held[0].length), last);

	// The player may outlive the demultiplexer.
	demux.reset();
	EXPECT_EQ(std::vector<uint8_t>(g_held[0].data, g_held[0].data + g_held[0].length), last);
	g_held.clear();
}

TEST_F(DemuxTest, AFramesStorageIsMadeAtItsFirstShard)
{
	auto owned = std::make_shared<streamCommon::FrameStore>();
	EXPECT_EQ(owned->Ready(), 0u);
	owned->Reserve(5000);
	EXPECT_EQ(owned->Ready(), 5000u);
	owned->Reserve(9000);  // idle storage is there already: nothing made
	EXPECT_EQ(owned->Idle(), 1);
	EXPECT_EQ(owned->Ready(), 5000u);
	{
		MediaPacket p = owned->Take(4000, 64, [](uint8_t *to) { memset(to, 7, 4000); });
		EXPECT_EQ(owned->Ready(), 0u);
	}
	EXPECT_EQ(owned->Ready(), 5000u);  // the same storage, not grown

	// Through the demultiplexer: storage for the whole frame is ready once
	// its first shard is in, before the frame is.
	g_held.clear();
	MakeHanding(HoldFrame);
	std::vector<uint8_t> frame = IdrFrame(5000);
	std::vector<std::vector<uint8_t>> shards = Shards(frame, 3, 20);
	ASSERT_GT(shards.size(), 2u);
	EXPECT_EQ(demux->Store().Ready(), 0u);
	demux->AddPacket(Packet(shards[0]));
	EXPECT_GE(demux->Store().Ready(), frame.size() + VideoDemuxer::FramePadding);
	for (size_t i = 1; i < shards.size(); i++) demux->AddPacket(Packet(shards[i]));
	ASSERT_EQ(g_held.size(), 1u);
	EXPECT_EQ(std::vector<uint8_t>(g_held[0].data, g_held[0].data + g_held[0].length), frame);
	g_held.clear();
}

TEST_F(DemuxTest, FullFrameQueueIsFlushedForAnIdrFrame)
{
	Make();
	Feed(IdrFrame(), 1);
	for (uint32_t i = 2; i < VideoDemuxer::FrameQueueLimit; i++) Feed(PFrame(), i);
	ASSERT_EQ(demux->QueuedFrames(), VideoDemuxer::FrameQueueLimit - 1);
	EXPECT_TRUE(demux->DeliverOnce());  // 14 waiting: the oldest goes out
	EXPECT_EQ(sink.Indexes(), std::vector<int32_t>({1}));

	Feed(PFrame(), 15);
	Feed(PFrame(), 16);
	ASSERT_EQ(demux->QueuedFrames(), VideoDemuxer::FrameQueueLimit);
	EXPECT_FALSE(demux->DeliverOnce());
	EXPECT_EQ(demux->QueuedFrames(), 0);
	EXPECT_TRUE(demux->WaitingForIdr());
	EXPECT_TRUE(control.idrWanted());
	EXPECT_TRUE(control.pending());
}

TEST_F(DemuxTest, DeliveryThreadDeliversInOrderAndStopsWithItsOwner)
{
	Make();
	std::atomic<int> stop(0);
	ASSERT_EQ(demux->StartDelivery(&stop), 0);
	EXPECT_TRUE(control.strictIdrWanted());  // the player starts from a fresh IDR frame
	Feed(IdrFrame(), 1);
	for (uint32_t i = 2; i <= 6; i++) Feed(PFrame(), i);
	for (int spins = 0; spins < 10000 && sink.Indexes().size() < 6; spins++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	EXPECT_EQ(sink.Indexes(), std::vector<int32_t>({1, 2, 3, 4, 5, 6}));
	stop.store(true);
	demux.reset();  // joins the delivery thread
}

// The idle thread sleeps until a frame comes or its owner stops it: a frame
// is handed out at once, and the owner's stop ends the thread without its
// flag having to be polled.
TEST_F(DemuxTest, IdleDeliveryThreadWakesForAFrameAndForItsOwnersStop)
{
	Make();
	std::atomic<int> stop(0);
	ASSERT_EQ(demux->StartDelivery(&stop), 0);
	std::this_thread::sleep_for(std::chrono::milliseconds(30));
	Feed(IdrFrame(), 1);
	for (int spins = 0; spins < 10000 && sink.Indexes().empty(); spins++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	EXPECT_EQ(sink.Indexes(), std::vector<int32_t>({1}));

	stop.store(1);
	auto start = std::chrono::steady_clock::now();
	demux->StopDelivery();
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
	Feed(PFrame(), 2);  // queued, but nobody hands it out now
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_EQ(sink.Indexes(), std::vector<int32_t>({1}));
	EXPECT_EQ(demux->QueuedFrames(), 1);
	demux.reset();
}

TEST_F(DemuxTest, ASlowPlayerDoesNotHoldUpTheReceivingThread)
{
	Make();
	std::atomic<int> stop(0);
	ASSERT_EQ(demux->StartDelivery(&stop), 0);
	sink.hold = true;
	Feed(IdrFrame(), 1);
	for (int spins = 0; spins < 10000 && !sink.inside.load(); spins++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	ASSERT_TRUE(sink.inside.load());

	// The player has frame 1; the next frames still queue meanwhile.
	std::atomic<bool> fed{false};
	std::thread receiver([&] {
		Feed(PFrame(), 2);
		Feed(PFrame(), 3);
		fed = true;
	});
	for (int spins = 0; spins < 10000 && !fed.load(); spins++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	EXPECT_TRUE(fed.load());
	EXPECT_EQ(demux->QueuedFrames(), 2);
	sink.hold = false;
	receiver.join();
	for (int spins = 0; spins < 10000 && sink.Indexes().size() < 3; spins++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	EXPECT_EQ(sink.Indexes(), std::vector<int32_t>({1, 2, 3}));
	stop.store(true);
	demux.reset();
}

//---------------------------------------------------------------------
// Media receive thread
//---------------------------------------------------------------------
#include <string.h>

#include "AudioStream.h"
#include "CXLog.h"
#include "MediaRecv.h"
#include "network/SocketUdp.h"
#include "support/repeated_lines.h"
#include "support/wait.h"
#include "utility.h"

namespace {

struct MediaSink {
	std::mutex lock;
	std::vector<int32_t> frames;
	std::vector<std::vector<uint8_t>> frameBytes;
	std::vector<std::vector<uint8_t>> audio;
	std::atomic<int> bytes{0};
	std::atomic<int> terminated{0};
};
MediaSink *g_media = nullptr;

int MediaSubmit(const uint8_t *data, int length, int frame)
{
	std::lock_guard<std::mutex> guard(g_media->lock);
	g_media->frames.push_back(frame);
	g_media->frameBytes.emplace_back(data, data + length);
	return 0;
}

int MediaAudio(const char *data, int length)
{
	std::lock_guard<std::mutex> guard(g_media->lock);
	if (data) g_media->audio.emplace_back((const uint8_t *)data, (const uint8_t *)data + length);
	return 0;
}

void MediaBytes(int n) { g_media->bytes += n; }
void MediaTerminated(int) { g_media->terminated++; }

class MediaRecvTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		g_media = &sink;
		context.serverAddress = "127.0.0.1";
		context.userName = "player";
		context.password = "secret";
		context.video.submitFrameData = MediaSubmit;
		context.listener.connectionTerminated = MediaTerminated;
		// The server knows the digest the client authenticates with.
		ASSERT_TRUE(server.Start(joinedStringsMd5Hex("secret", "player")));
		context.videoPort = server.Port();
		controlStream().init(7);
		audioStreamInit();
		audioStreamSetRenderer(MediaAudio, AUDIO_CAPABILITY_DIRECT_SUBMIT);
		setReceivedBytesHook(MediaBytes);
	}
	void TearDown() override
	{
		stopMediaRecv();
		server.Stop();
		setReceivedBytesHook(nullptr);
		audioStreamSetRenderer(nullptr, 0);
		g_media = nullptr;
	}
	// Waits (generously) until the sink holds n frames.
	bool WaitFrames(size_t n)
	{
		for (int i = 0; i < 10000; i++) {
			{
				std::lock_guard<std::mutex> guard(sink.lock);
				if (sink.frames.size() >= n) return true;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return false;
	}

	MediaSink sink;
	MediaStreamContext context;
	fakes::FakeMediaServer server;
};

// A receive loop on its own thread whose server is a socket the test
// scripts; stopped and joined however the test ends.
struct ReceiverOnScriptedPeer {
	NetKit::SocketUdp peer;
	System::PosixAddress client;
	std::atomic<int> stop{0};  // outlives both threads that read it
	std::unique_ptr<MediaReceiver> receiver;
	std::thread thread;

	bool Start(MediaStreamContext context)
	{
		if (!peer.open(0, "127.0.0.1")) return false;
		System::PosixAddress local;
		peer.local(local);
		context.videoPort = local.get_port();
		receiver.reset(new MediaReceiver(context, controlStream()));
		if (!receiver->Start(&stop)) return false;
		// the client's keep-alive tells where it listens
		uint8_t buffer[2048];
		if (!(peer.poll(1, 10000) & 1) || peer.recv(buffer, sizeof(buffer), client) <= 0) return false;
		thread = std::thread([this] { receiver->Run(&stop); });
		return true;
	}
	int Send(const std::vector<uint8_t> &datagram)
	{
		return peer.send(datagram.data(), (int)datagram.size(), client);
	}
	void Stop()
	{
		stop.store(1);
		if (thread.joinable()) thread.join();
	}
	~ReceiverOnScriptedPeer()
	{
		Stop();
		receiver.reset();
	}
};

}  // namespace

TEST_F(MediaRecvTest, FramesAndAudioFlowOverLoopbackAndStopJoins)
{
	mediaStreamConfigure(context);
	ASSERT_EQ(startMediaRecv(), 0);
	ASSERT_TRUE(server.WaitForClient(10000));

	ASSERT_EQ(server.SendVideoFrame(PFrame(), 0), 0);  // before any IDR: dropped
	ASSERT_EQ(server.SendVideoFrame(IdrFrame(3000), 20), 1);
	ASSERT_EQ(server.SendVideoFrame(PFrame(500), 20), 2);
	ASSERT_GE(server.SendAudio({1, 2, 3, 4}), 0);
	ASSERT_TRUE(WaitFrames(2));
	{
		std::lock_guard<std::mutex> guard(sink.lock);
		EXPECT_EQ(sink.frames, std::vector<int32_t>({1, 2}));
	}
	for (int i = 0; i < 10000; i++) {
		{
			std::lock_guard<std::mutex> guard(sink.lock);
			if (!sink.audio.empty()) break;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	{
		std::lock_guard<std::mutex> guard(sink.lock);
		ASSERT_EQ(sink.audio.size(), 1u);
		EXPECT_EQ(sink.audio[0], std::vector<uint8_t>({1, 2, 3, 4}));
	}
	EXPECT_GT(sink.bytes.load(), 3000);
	EXPECT_TRUE(controlStream().strictIdrWanted());
	EXPECT_EQ(controlStream().lastDeliveredFrame(), 2);

	stopMediaRecv();
	EXPECT_EQ(sink.terminated.load(), 0);
	// The client ends its connection on the way out.
	for (int i = 0; i < 10000 && server.Counters().finishes == 0; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	EXPECT_GE(server.Counters().finishes, 1u);
}

// Datagrams up to the client's 4,112 bytes reach the frame units whole, data
// and parity alike; a longer one is refused and the intake goes on.
TEST_F(MediaRecvTest, DatagramsUpToTheClientsBoundArriveDataAndParity)
{
	ReceiverOnScriptedPeer running;
	ASSERT_TRUE(running.Start(context));
	MediaReceiver &receiver = *running.receiver;

	struct Case {
		int size;     // every datagram of the frame
		bool parity;  // a frame of two data shards and one parity shard, data shard 1 lost
		bool arrives;
	};
	const Case cases[] = {
		{4096, false, true},
		{4097, false, true},
		{4112, false, true},
		{4113, false, false},
		{4096, true, true},
		{4097, true, true},
		{4112, true, true},
		{4113, true, false},
	};
	uint16_t sn = 0;
	uint32_t number = 1;
	size_t delivered = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.size) + (c.parity ? " parity" : " data"));
		const int payload = std::min(c.size, (int)Brumeway::RtpClient::MaxDatagram) - Brumeway::VIDEO_PAYLOAD_OFFSET;
		std::vector<uint8_t> frame = IdrFrame(c.parity ? 2 * payload : payload);
		std::vector<std::vector<uint8_t>> datagrams;
		ASSERT_EQ(fakes::FakeMediaServer::BuildVideoFrame(frame, c.parity ? 50 : 0, payload, 0, number,
					  (uint16_t)(number * 8), datagrams),
			0);
		ASSERT_EQ(datagrams.size(), c.parity ? 3u : 1u);
		if (c.parity) datagrams.erase(datagrams.begin() + 1);
		const uint64_t oversized = receiver.Client().oversized();
		for (std::vector<uint8_t> &d : datagrams) {
			if ((int)d.size() < c.size) {
				// one byte more than the fake server lays out: the block size
				// and a data shard's payload size grow with it
				d.push_back(0);
				uint16_t bs = (uint16_t)(((d[4] << 8) | d[5]) + 1);
				d[4] = (uint8_t)(bs >> 8);
				d[5] = (uint8_t)bs;
				d[21]++;
			}
			ASSERT_EQ((int)d.size(), c.size);
			d[6] = (uint8_t)(sn >> 8);
			d[7] = (uint8_t)sn;
			sn++;
			ASSERT_EQ(running.Send(d), c.size);
		}
		if (c.arrives) {
			ASSERT_TRUE(WaitFrames(++delivered));
			std::lock_guard<std::mutex> guard(sink.lock);
			EXPECT_EQ(sink.frames.back(), (int32_t)number);
			EXPECT_EQ(sink.frameBytes.back(), frame);
		} else {
			ASSERT_TRUE(support::WaitUntil(
				[&] { return receiver.Client().oversized() == oversized + datagrams.size(); }));
			std::lock_guard<std::mutex> guard(sink.lock);
			EXPECT_EQ(std::count(sink.frames.begin(), sink.frames.end(), (int32_t)number), 0);
		}
		number++;
	}
	{
		std::lock_guard<std::mutex> guard(sink.lock);
		EXPECT_EQ(sink.frames, std::vector<int32_t>({1, 2, 3, 5, 6, 7}));
	}
}

TEST_F(MediaRecvTest, NetworkChangeReconnectsAndAsksForAStrictIdr)
{
	mediaStreamConfigure(context);
	ASSERT_EQ(startMediaRecv(), 0);
	ASSERT_TRUE(server.WaitForClient(10000));
	ASSERT_EQ(server.SendVideoFrame(IdrFrame(), 0), 0);
	ASSERT_TRUE(WaitFrames(1));
	uint64_t actives = server.Counters().actives;

	controlStream().init(7);
	mediaStreamOnNetChange();
	for (int i = 0; i < 10000 && mediaStreamNetChangePending(); i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	ASSERT_FALSE(mediaStreamNetChangePending());
	// the flag clears first, the request follows it
	for (int i = 0; i < 10000 && !controlStream().strictIdrWanted(); i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	EXPECT_TRUE(controlStream().strictIdrWanted());
	ASSERT_TRUE(server.WaitForClient(10000));
	for (int i = 0; i < 10000 && server.Counters().actives == actives; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	EXPECT_GT(server.Counters().actives, actives);

	// The stream goes on through the new connection.
	ASSERT_EQ(server.SendVideoFrame(PFrame(), 0), 1);
	EXPECT_TRUE(WaitFrames(2));
}

TEST_F(MediaRecvTest, MalformedDatagramsAreDroppedWithoutLeavingTheLoop)
{
	MediaReceiver receiver(context, controlStream());
	std::atomic<int> stop(1);
	ASSERT_TRUE(receiver.Start(&stop));
	MediaReceiveRecord record;
	auto handle = [&](const std::vector<uint8_t> &bytes) {
		memset(record.data, 0, sizeof(record.data));
		memcpy(record.data, bytes.data(), bytes.size());
		return receiver.HandleDatagram(&record, (int)bytes.size());
	};

	std::vector<uint8_t> idr = Shards(IdrFrame(), 9)[0];
	struct Case {
		const char *what;
		std::vector<uint8_t> bytes;
	};
	const Case cases[] = {
		{"one byte", {2}},
		{"video shorter than its headers", std::vector<uint8_t>(idr.begin(), idr.begin() + 20)},
		{"video with a header and no payload",
			std::vector<uint8_t>(idr.begin(), idr.begin() + Brumeway::VIDEO_PAYLOAD_OFFSET)},
		{"unknown payload type", {2, 'x', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 9}},
		{"audio without payload", {2, 'a', 0, 1}},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(handle(c.bytes), 0) << c.what;
		EXPECT_FALSE(receiver.Demuxer()->FirstIdrSeen()) << c.what;
	}
	EXPECT_EQ(receiver.HandleDatagram(&record, -1), 0);
	EXPECT_EQ(receiver.HandleDatagram(&record, (int)sizeof(record.data) + 1), 0);

	// A sound shard after all that still reaches the demultiplexer.
	EXPECT_EQ(handle(idr), 0);
	EXPECT_TRUE(receiver.Demuxer()->FirstIdrSeen());
}

// A flood of datagrams the intake or the demultiplexer does not want: the
// first of each second is logged as it is, the rest only counted, and the
// counts add up to what arrived; the log grows with the time, not with the
// datagrams.
TEST_F(MediaRecvTest, AFloodOfUnwantedDatagramsIsLoggedOnceASecondWithItsCount)
{
	struct Case {
		const char *text;  // the line each datagram used to log
		int size;
		uint8_t type;
	};
	const Case cases[] = {
		{"mediaRecvProc should NOT enter", 12, 'x'},
		{"mediaRecvProc drop datagram longer than 4112 bytes", 5000, 'a'},
		// video headers and a payload too short to open an IDR frame
		{"drop non idr packet", 32, 'p'},
	};
	const uint32_t savedMask = CXLog::Instance().LevelMask();
	CXLog::Instance().SetLevelMask(255);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		ReceiverOnScriptedPeer running;
		ASSERT_TRUE(running.Start(context));
		std::vector<uint8_t> datagram((size_t)c.size, 0);
		datagram[0] = Brumeway::RTP_HEADER_MEDIA;
		datagram[1] = c.type;

		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		const auto start = std::chrono::steady_clock::now();
		const auto length = std::chrono::milliseconds(1500);
		for (uint16_t sn = 0; std::chrono::steady_clock::now() - start < length; sn++) {
			datagram[6] = (uint8_t)(sn >> 8);
			datagram[7] = (uint8_t)sn;
			running.Send(datagram);
			// now and then a moment for the receiver, so that most arrive
			if (sn % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		running.Stop();
		const double seconds =
			std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();

		// every datagram the socket read reached the intake: no sender but the peer, no repeats
		const uint64_t arrived = running.receiver->Client().counters().in_count;
		ASSERT_GT(arrived, 1000u);
		const support::RepeatedLines found = support::ReadRepeatedLines(log, c.text);
		ASSERT_TRUE(found.malformed.empty()) << found.malformed[0];
		EXPECT_EQ(found.firsts + found.summarised, arrived);
		EXPECT_GE(found.summaries, 1);
		// one line and one count a second, and a period cut short at the end
		EXPECT_LE((int)found.lines.size(), 2 * ((int)seconds + 2)) << log.substr(0, 2000);
	}
	CXLog::Instance().SetLevelMask(savedMask);
}
