// The stream session: stages in order and unwound in reverse, the adapters
// between the engine and the player, status messages, the termination
// thread, and a whole session against the loopback media server.
#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ClientContext.h"
#include "ControlChannel.h"
#include "ControlStream.h"
#include "ControllerQueue.h"
#include "EngineLog.h"
#include "GlobalVariable.h"
#include "MediaRecv.h"
#include "NetworkMonitor.h"
#include "OverlayMessage.h"
#include "RtspConfig.h"
#include "StreamSession.h"
#include "fakes/FakeMediaServer.h"
#include "support/engine_capture.h"
#include "support/session_players.h"
#include "utility.h"

namespace {

//---------------------------------------------------------------------
// A player that records what the session hands it
//---------------------------------------------------------------------
struct ShownMessage {
	// True when showMessage was asked to show its box, false when asked to hide it.
	bool show;
	// False when showMessage received a null message; the stored message is then
	// default-constructed and carries nothing from the call.
	bool hasMessage;
	OverlayMessage message;
};

// Keeps a copy of each packet's bytes along with its holder, so a test can compare contents and
// also inspect the session's own buffer. videoResult and audioResult set what each push returns,
// and fps sets what getAdaptiveFps reports. Every vector is guarded by lock because receive and
// delivery threads push while the test thread reads.
class RecordingPlayer : public QuietPlayer {
public:
	int pushVideoData(const MediaPacket &packet) override
	{
		std::lock_guard<std::mutex> guard(lock);
		// The bytes are copied during the call. The shared holder keeps the session's buffer alive
		// after the call, so later checks can read the padding past packet.length.
		video.emplace_back(packet.data, packet.data + packet.length);
		holders.push_back(packet.holder);
		return videoResult;
	}
	int pushAudioData(const MediaPacket &packet) override
	{
		std::lock_guard<std::mutex> guard(lock);
		audio.emplace_back(packet.data, packet.data + packet.length);
		audioHolders.push_back(packet.holder);
		return audioResult;
	}
	// Atomic and read without the lock, because the frame adapter asks for the rate on its own
	// thread while the test changes it.
	int getAdaptiveFps() override { return fps.load(); }
	int setStreamOptions(const PlayerOptions &o) override
	{
		std::lock_guard<std::mutex> guard(lock);
		options.push_back(o);
		return 0;
	}
	int showMessage(bool show, const OverlayMessage *message) override
	{
		std::lock_guard<std::mutex> guard(lock);
		// The message is copied so later checks don't depend on the caller's object.
		messages.push_back({show, message != nullptr, message ? *message : OverlayMessage()});
		return 0;
	}

	// Locked because WaitFor polls this count while session threads are still pushing.
	size_t videoCount()
	{
		std::lock_guard<std::mutex> guard(lock);
		return video.size();
	}
	size_t audioCount()
	{
		std::lock_guard<std::mutex> guard(lock);
		return audio.size();
	}

	std::mutex lock;
	std::vector<std::vector<uint8_t>> video;
	std::vector<std::shared_ptr<uint8_t>> holders;
	std::vector<std::vector<uint8_t>> audio;
	std::vector<std::shared_ptr<uint8_t>> audioHolders;
	std::vector<PlayerOptions> options;
	std::vector<ShownMessage> messages;
	// Any nonzero value makes the frame adapter treat the push as a refusal; the IDR test sets it
	// before each frame.
	int videoResult = 0;
	int audioResult = 0;
	std::atomic<int> fps{0};
};

// The client context's video counters that the frame adapter adds to.
int FramesCounted()
{
	// These counters live in the shared client context, not in a per-thread builder, so they add
	// up across threads until clientContextReset clears them.
	return g_clientContext.secondVideoFrames.load();
}
int BytesCounted()
{
	return g_clientContext.secondVideoBytes.load();
}

//---------------------------------------------------------------------
// Log lines through the engine's hook
//---------------------------------------------------------------------
const auto LogCount = support::EngineLogLinesEqual;

// Every message waiting in the controller queue, taken out.
std::vector<std::vector<uint8_t>> DrainControllerQueue()
{
	// ctrl_queue_peek_msg returns the head unit, or null once the queue is empty. Each unit is
	// copied and then released so the next peek moves on. The queue is left empty, and TearDown
	// relies on that.
	std::vector<std::vector<uint8_t>> out;
	while (const char *unit = ctrl_queue_peek_msg()) {
		const uint8_t *m = (const uint8_t *)ctrl_queue_unit_message(unit);
		out.emplace_back(m, m + ctrl_queue_unit_length(unit));
		ctrl_queue_release_msg(unit);
	}
	return out;
}

// The frame rates of the 254/4 messages among them.
std::vector<int> FrameRatesSent()
{
	// Draining throws away every other queued message too, so each call sees only what was queued
	// since the previous drain. The rate is the single byte at index 4.
	std::vector<int> rates;
	for (const std::vector<uint8_t> &m : DrainControllerQueue()) {
		if (m.size() == FRAME_RATE_MESSAGE_SIZE && m[2] == SDL_EVENT_MSGTYPE_PLAYER_INFO &&
			m[3] == SDL_EVENT_PLAYER_INFO_FRAMERATE)
			rates.push_back(m[4]);
	}
	return rates;
}

bool WaitFor(const std::function<bool()> &done)
{
	// Up to 10000 polls with a 1 ms sleep between them, a little over ten seconds in all. The
	// final check still counts a condition that became true during the last sleep.
	for (int i = 0; i < 10000; i++) {
		if (done()) return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return done();
}

// Runs body on a new thread (adapters keep per-thread state) and waits.
void OnFreshThread(const std::function<void()> &body)
{
	// Joining also ends the thread's DecodeUnitBuilder, which is when a pending summary log line
	// gets written.
	std::thread t(body);
	t.join();
}

// Starts with the 0,0,0,1 start code and the unit type byte, then fills with (index*7) truncated
// to a byte until size is reached. For example, Frame(0x41, 20) is 20 bytes and byte 5 is 35. A
// size of 5 or less still gives the 5 header bytes.
std::vector<uint8_t> Frame(uint8_t unitType, int size)
{
	std::vector<uint8_t> f = {0, 0, 0, 1, unitType};
	while ((int)f.size() < size) f.push_back((uint8_t)(f.size() * 7));
	return f;
}

class SessionTest : public ::testing::Test {
protected:
	// The controller queue is initialised and the last sent frame rate reset, so the first
	// accepted frame of each test reports its rate again.
	void SetUp() override
	{
		clientContextReset();
		UseSessionPlayer(&player);
		support::StartEngineLog();
		ASSERT_EQ(ctrl_queue_init(), 0);
		ctrl_reset_frame_rate();
	}
	// The connection is stopped first, so no session thread is still using the player or the queue
	// while they are cleared and uninstalled.
	void TearDown() override
	{
		stopConnection();
		DrainControllerQueue();
		ctrl_client_set_status_callback(nullptr);
		support::StopEngineLog();
		UseSessionPlayer(nullptr);
		clientContextReset();
	}

	RecordingPlayer player;
};

//---------------------------------------------------------------------
// A recording listener and tables for startConnection
//---------------------------------------------------------------------
struct ListenerRecord {
	std::mutex lock;
	std::vector<int> starting, complete;
	std::vector<std::pair<int, int>> failed;
	// Counts connectionStarted calls. The listener is left unchanged on a failed start, so this
	// stays 0 there.
	int started = 0;
	std::vector<int> terminated;
	std::string terminationThread;
	int audioInitResult = 0;
	// Filled by Record from the renderer slots, so tests can check start order and teardown order
	// in one list.
	std::vector<std::string> calls;  // renderer slots in call order
};
// The callback lambdas capture nothing, so they reach the record through this pointer. It must
// point at a live record whenever a session can still call back, including during TearDown's stop.
ListenerRecord *g_listener = nullptr;

void Record(const char *what)
{
	std::lock_guard<std::mutex> guard(g_listener->lock);
	g_listener->calls.push_back(what);
}

ConnectionListenerCallbacks RecordingListener()
{
	ConnectionListenerCallbacks l{};
	l.stageStarting = [](int s) { std::lock_guard<std::mutex> g(g_listener->lock); g_listener->starting.push_back(s); };
	l.stageComplete = [](int s) { std::lock_guard<std::mutex> g(g_listener->lock); g_listener->complete.push_back(s); };
	l.stageFailed = [](int s, int e) { std::lock_guard<std::mutex> g(g_listener->lock); g_listener->failed.push_back({s, e}); };
	l.connectionStarted = []() { std::lock_guard<std::mutex> g(g_listener->lock); g_listener->started++; };
	l.connectionTerminated = [](int e) {
		// Sixteen bytes holds the longest Linux thread name of 15 characters plus its terminator.
		char name[16] = {0};
		pthread_getname_np(pthread_self(), name, sizeof(name));
		std::lock_guard<std::mutex> g(g_listener->lock);
		g_listener->terminated.push_back(e);
		g_listener->terminationThread = name;
	};
	return l;
}

DecoderRendererCallbacks RecordingVideo()
{
	DecoderRendererCallbacks v{};
	v.start = []() { Record("video start"); };
	v.stop = []() { Record("video stop"); };
	v.cleanup = []() { Record("video cleanup"); };
	// The real adapter, not a recorder, so frames from a started session reach RecordingPlayer.
	v.submitFrameData = drSubmitFrameData;
	return v;
}

AudioRendererCallbacks RecordingAudio()
{
	AudioRendererCallbacks a{};
	// Checks the stream description (48000 Hz, 2 channels, 240 samples per frame) and returns
	// audioInitResult, which lets a case make audio init refuse.
	a.init = [](const AudioStreamDescription *d, void *, int) {
		EXPECT_EQ(d->sampleRate, 48000);
		EXPECT_EQ(d->channelCount, 2);
		EXPECT_EQ(d->samplesPerFrame, 240);
		Record("audio init");
		return g_listener->audioInitResult;
	};
	a.start = []() { Record("audio start"); };
	a.stop = []() { Record("audio stop"); };
	a.cleanup = []() { Record("audio cleanup"); };
	a.decodeAndPlaySample = arDecodeAndPlaySample;
	return a;
}

class StartConnectionTest : public SessionTest {
protected:
	void SetUp() override
	{
		SessionTest::SetUp();
		g_listener = &record;
		info.address = "127.0.0.1";
		info.appVersion = STREAM_APP_VERSION;
		info.secondVersion = STREAM_SECOND_VERSION;
		// Zeroed so videoPort, pointed at the loopback server, is the only setting the session
		// sees.
		memset(&config, 0, sizeof(config));
		ASSERT_TRUE(server.Start(""));
		config.videoPort = (uint16_t)server.Port();
	}
	void TearDown() override
	{
		SessionTest::TearDown();
		server.Stop();
		g_listener = nullptr;
	}
	int Start()
	{
		ConnectionListenerCallbacks l = RecordingListener();
		DecoderRendererCallbacks v = RecordingVideo();
		AudioRendererCallbacks a = RecordingAudio();
		// Builds fresh callback tables on every call, so a test can call Start again after a stop.
		return startConnection(&info, &config, &l, &v, &a);
	}

	ListenerRecord record;
	ServerInformation info;
	SessionConfiguration config;
	fakes::FakeMediaServer server;
};

}  // namespace

//---------------------------------------------------------------------
// Stages
//---------------------------------------------------------------------
TEST_F(StartConnectionTest, StagesRunInOrderAndUnwindInReverse)
{
	ASSERT_EQ(Start(), 0);
	// Ten stages, with 3 never reported; each one is both started and completed in this order.
	const std::vector<int> stages = {1, 2, 4, 5, 6, 7, 8, 9, 10, 11};
	EXPECT_EQ(record.starting, stages);
	EXPECT_EQ(record.complete, stages);
	EXPECT_TRUE(record.failed.empty());
	EXPECT_EQ(record.started, 1);
	EXPECT_EQ(streamSessionStage(), STAGE_INPUT_STREAM_START);
	EXPECT_TRUE(controlStream().running());
	// One "done" line per completed stage. The stop below logs nine more, one fewer than the ten
	// started.
	EXPECT_EQ(LogCount("done\n"), 10);

	stopConnection();
	EXPECT_EQ(streamSessionStage(), STAGE_NONE);
	EXPECT_FALSE(controlStream().running());
	// Audio is stopped and cleaned up before video, the reverse of how they started.
	EXPECT_EQ(record.calls, std::vector<std::string>({"video start", "audio init", "audio start", "audio stop", "audio cleanup", "video stop", "video cleanup"}));
	EXPECT_EQ(LogCount("done\n"), 10 + 9);

	// A second stop finds nothing left to undo.
	stopConnection();
	// The count stays unchanged: after the first stop the stage is STAGE_NONE and nothing is left
	// to undo.
	EXPECT_EQ(LogCount("done\n"), 10 + 9);
}

// A running session reconnects its media for a network change; a stopped
// one no longer hears of them, or the next would start by reconnecting for
// a change it never saw.
TEST_F(StartConnectionTest, OnlyARunningSessionHearsNetworkChanges)
{
	ASSERT_EQ(Start(), 0);
	ASSERT_TRUE(server.WaitForClient(10000));
	// Activations counted before the change, so a reconnect shows up as an increase.
	const uint64_t actives = server.Counters().actives;
	NetworkChangeNotifyToRegister();
	// Waits up to about ten seconds for both the pending flag to clear and the server to count a
	// new activation.
	for (int i = 0; i < 10000 && (mediaStreamNetChangePending() || server.Counters().actives == actives); i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	EXPECT_GT(server.Counters().actives, actives);
	ASSERT_FALSE(mediaStreamNetChangePending());

	stopConnection();
	// After the stop the notification sets no pending flag, so a later session would not start by
	// reconnecting.
	NetworkChangeNotifyToRegister();
	EXPECT_FALSE(mediaStreamNetChangePending());
}

TEST_F(StartConnectionTest, AFailedStartReportsItsStageAndUndoesWhatRan)
{
	struct Case {
		const char *what;
		std::string address;
		std::string version;
		int audioInit;
		// Zero marks a case that startConnection rejects before any stage: it returns -1, and no
		// stage is started or reported failed.
		int failedStage;  // 0: none reported
		std::vector<int> complete;
		std::vector<std::string> calls;
	};
	const Case cases[] = {
		{"three-part version", "127.0.0.1", "7.1.415", 0, 0, {}, {}},
		{"version with a word", "127.0.0.1", "7.1.x.0", 0, 0, {}, {}},
		{"unresolvable host", "", STREAM_APP_VERSION, 0, STAGE_NAME_RESOLUTION, {1}, {}},
		{"audio renderer refuses", "127.0.0.1", STREAM_APP_VERSION, -7, STAGE_AUDIO_STREAM_START,
			{1, 2, 4, 5, 6, 7, 8, 9},
			{"video start", "audio init", "video stop", "video cleanup"}},
	};
	// Each case gets its own record, so stage lists from earlier cases don't mix in. Address and
	// version are set anew every time.
	for (const Case &c : cases) {
		ListenerRecord fresh;
		g_listener = &fresh;
		fresh.audioInitResult = c.audioInit;
		info.address = c.address;
		info.appVersion = c.version;
		int result = Start();
		EXPECT_NE(result, 0) << c.what;
		if (c.failedStage == 0) {
			EXPECT_EQ(result, -1) << c.what;
			EXPECT_TRUE(fresh.failed.empty()) << c.what;
			EXPECT_TRUE(fresh.starting.empty()) << c.what;
		} else {
			ASSERT_EQ(fresh.failed.size(), 1u) << c.what;
			EXPECT_EQ(fresh.failed[0].first, c.failedStage) << c.what;
			// The code handed to stageFailed is the same value startConnection returns.
			EXPECT_EQ(fresh.failed[0].second, result) << c.what;
		}
		EXPECT_EQ(fresh.complete, c.complete) << c.what;
		EXPECT_EQ(fresh.calls, c.calls) << c.what;
		EXPECT_EQ(fresh.started, 0) << c.what;
		EXPECT_EQ(streamSessionStage(), STAGE_NONE) << c.what;
		EXPECT_FALSE(controlStream().running()) << c.what;
	}
	// LogCount matches a whole line, so each check counts only its own case's line.
	EXPECT_EQ(LogCount("Invalid appversion string: 7.1.415\n"), 1);
	EXPECT_EQ(LogCount("Audio stream start failed: -7\n"), 1);
	// fresh is gone after each iteration, and TearDown's stop may call the listener, so the
	// pointer goes back to the fixture's record.
	g_listener = &record;
}

// Shared between the blocking video start slot and the test thread, which moves it from 1 to 2.
std::atomic<int> g_startPhase{0};  // 1 the video start slot runs, 2 it may go on

TEST_F(StartConnectionTest, AStopDuringTheStartWaitsForItAndUndoesEverything)
{
	ConnectionListenerCallbacks l = RecordingListener();
	DecoderRendererCallbacks v = RecordingVideo();
	// Holds startConnection inside the video start slot for up to about five seconds, until the
	// test sets phase 2.
	v.start = []() {
		g_startPhase = 1;
		for (int i = 0; i < 5000 && g_startPhase != 2; i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	};
	AudioRendererCallbacks a = RecordingAudio();
	g_startPhase = 0;
	// The start is expected to finish with 0 even though a stop arrives while it runs; started
	// becomes 1 before the stop unwinds it.
	std::thread starter([&] { EXPECT_EQ(startConnection(&info, &config, &l, &v, &a), 0); });
	ASSERT_TRUE(WaitFor([] { return g_startPhase == 1; }));
	// Issued while the start is blocked; it must wait for the start and then undo every stage.
	std::thread stopper([] { stopConnection(); });
	// Give the stop a chance to overtake the start before it goes on.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	g_startPhase = 2;
	starter.join();
	stopper.join();
	EXPECT_EQ(streamSessionStage(), STAGE_NONE);
	EXPECT_FALSE(controlStream().running());
	EXPECT_EQ(record.started, 1);
}

//---------------------------------------------------------------------
// Termination thread
//---------------------------------------------------------------------
TEST_F(StartConnectionTest, TerminationReportsReachTheListenerOnceOnTheirOwnThread)
{
	ASSERT_EQ(Start(), 0);
	AsyncTerm(-3);
	// Reports after the first are dropped, so only -3 reaches the listener.
	AsyncTerm(-5);  // the session is already terminated
	ASSERT_TRUE(WaitFor([&] {
		std::lock_guard<std::mutex> g(record.lock);
		return !record.terminated.empty();
	}));
	// After this stop, a further AsyncTerm is ignored rather than starting a new report.
	stopConnection();  // joins the termination thread
	AsyncTerm(-9);     // stopped: ignored
	std::lock_guard<std::mutex> g(record.lock);
	EXPECT_EQ(record.terminated, std::vector<int>({-3}));
	// The report runs on its own thread, named "AsyncTerm", not on the caller's thread.
	EXPECT_EQ(record.terminationThread, "AsyncTerm");
}

TEST_F(StartConnectionTest, ANewStartTakesTerminationReportsAgain)
{
	ASSERT_EQ(Start(), 0);
	AsyncTerm(-3);
	stopConnection();
	// A new start accepts reports again, so -4 is delivered after -3.
	ASSERT_EQ(Start(), 0);
	AsyncTerm(-4);
	stopConnection();
	std::lock_guard<std::mutex> g(record.lock);
	EXPECT_EQ(record.terminated, std::vector<int>({-3, -4}));
}

TEST_F(StartConnectionTest, ATerminationThreadThatStopsTheSessionIsJoinedByTheNextStop)
{
	// Process-wide services that outlive any session.
	NetworkMonitor::Instance();
	// Created before the baseline so their long-lived threads are already included in it.
	GlobalVariable::Instance();
	const int baseline = ThreadBaseline();
	ConnectionListenerCallbacks l = RecordingListener();
	// The stop runs on the termination thread before anything is recorded. Once terminated is
	// non-empty, that nested stop has already returned.
	l.connectionTerminated = [](int e) {
		stopConnection();
		std::lock_guard<std::mutex> g(g_listener->lock);
		g_listener->terminated.push_back(e);
	};
	DecoderRendererCallbacks v = RecordingVideo();
	AudioRendererCallbacks a = RecordingAudio();
	ASSERT_EQ(startConnection(&info, &config, &l, &v, &a), 0);
	AsyncTerm(-7);
	ASSERT_TRUE(WaitFor([&] {
		std::lock_guard<std::mutex> g(record.lock);
		return !record.terminated.empty();
	}));
	// The nested stop has already unwound the session.
	EXPECT_EQ(streamSessionStage(), STAGE_NONE);
	// The program's own stop finds the thread done with its slot and joins it.
	stopConnection();
	// Back at the baseline means the termination thread has ended and was joined.
	EXPECT_EQ(ProcessThreadCount(), baseline);
	std::lock_guard<std::mutex> g(record.lock);
	EXPECT_EQ(record.terminated, std::vector<int>({-7}));
}

//---------------------------------------------------------------------
// Frame adapter
//---------------------------------------------------------------------
TEST_F(SessionTest, FrameNumbersGiveReceivedExpectedAndMissingFrames)
{
	OnFreshThread([&] {
		std::vector<uint8_t> f = Frame(0x41, 20);
		// Frames 5, 6 and 9 arrive: 3 received, 9 - 5 + 1 = 5 expected, and 5 - 3 = 2 missing (7
		// and 8).
		for (int number : {5, 6, 9}) EXPECT_EQ(drSubmitFrameData(f.data(), (int)f.size(), number), 0);
		DecodeUnitBuilder &b = DecodeUnitBuilder::forThisThread();
		EXPECT_EQ(b.framesReceived, 3);
		EXPECT_EQ(b.framesExpected, 5);
		EXPECT_EQ(b.framesMissing, 2);
		EXPECT_EQ(b.lastFrameNumber, 9);
	});
	// Another thread keeps its own count.
	OnFreshThread([&] { EXPECT_EQ(DecodeUnitBuilder::forThisThread().framesReceived, 0); });
	EXPECT_EQ(FramesCounted(), 3);
	// Three frames of 20 bytes give 60 bytes.
	EXPECT_EQ(BytesCounted(), 60);
}

TEST_F(SessionTest, FramesAreCopiedWithPaddingAndRefusalsAskForAnIdrFrame)
{
	struct Step {
		int playerResult;
		int fps;
		int expected;
	};
	// The frame rate goes to the server only after accepted frames, and
	// only when it changes.
	const Step steps[] = {
		{0, 30, 0},
		{0, 30, 0},
		{-1, 25, -1},
		{0, 25, 0},
		{-2, 20, -1},
		{0, 0, 0},
	};
	std::vector<uint8_t> frame = Frame(0x67, 100);
	OnFreshThread([&] {
		int number = 1;
		for (const Step &s : steps) {
			player.videoResult = s.playerResult;
			player.fps = s.fps;
			// Frame numbers run 1 to 6 with no gaps.
			EXPECT_EQ(drSubmitFrameData(frame.data(), (int)frame.size(), number++), s.expected);
		}
	});
	EXPECT_EQ(FrameRatesSent(), std::vector<int>({30, 25}));
	// The second refusal comes within the first one's second: counted, and
	// the count written when the thread's builder goes with the thread.
	EXPECT_EQ(LogCount("Codec return need IDR"), 1);
	// The second refusal is folded into a count and written as a single summary line.
	EXPECT_EQ(support::EngineLogLinesWith("Codec return need IDR: 1 more like it in"), 1);
	ASSERT_EQ(player.video.size(), 6u);
	EXPECT_EQ(player.video[0], frame);
	// The copy is the session's own, with room behind it for the decoder.
	EXPECT_NE((const void *)player.holders[0].get(), (const void *)frame.data());
	// The buffer holds the frame plus at least FRAME_PADDING bytes, and those padding bytes are
	// zero.
	EXPECT_GE(malloc_usable_size(player.holders[0].get()), frame.size() + DecodeUnitBuilder::FRAME_PADDING);
	const uint8_t *padding = player.holders[0].get() + frame.size();
	EXPECT_EQ(std::vector<uint8_t>(padding, padding + DecodeUnitBuilder::FRAME_PADDING),
		std::vector<uint8_t>(DecodeUnitBuilder::FRAME_PADDING, 0));
	// Refused frames are counted too: six in all.
	EXPECT_EQ(FramesCounted(), 6);
}

TEST_F(SessionTest, DecodeUnitsAreJoinedInListOrderAndMustFitTheirLength)
{
	// The arrays include their terminators, but the lengths given are 3 and 5, so only the letters
	// are used.
	char a[] = "abc", b[] = "defgh";
	struct Case {
		const char *what;
		int32_t fullLength;
		int32_t lengthA, lengthB;
		int expected;
		std::string delivered;  // empty: nothing reaches the player
	};
	// 3 + 5 = 8 fits exactly. With a unit length of 6 the buffers overflow the unit, and negative
	// lengths are refused. No refused case reaches the player.
	const Case cases[] = {
		{"exact fit", 8, 3, 5, 0, "abcdefgh"},
		{"buffers longer than the unit", 6, 3, 5, -1, ""},
		{"negative buffer length", 8, 3, -5, -1, ""},
		{"negative unit length", -1, 0, 0, -1, ""},
	};
	for (const Case &c : cases) {
		player.video.clear();
		// second is built first because first links to it, so the list delivers a then b.
		DecodeUnitBuffer second = {nullptr, b, c.lengthB, 0};
		DecodeUnitBuffer first = {&second, a, c.lengthA, 0};
		DecodeUnit unit{};
		unit.frameNumber = 1;
		unit.fullLength = c.fullLength;
		unit.bufferList = &first;
		// A fresh thread each time, so no builder state from an earlier case carries over.
		OnFreshThread([&] { EXPECT_EQ(drSubmitDecodeUnit(&unit), c.expected) << c.what; });
		if (c.delivered.empty()) {
			EXPECT_TRUE(player.video.empty()) << c.what;
		} else {
			ASSERT_EQ(player.video.size(), 1u) << c.what;
			EXPECT_EQ(std::string(player.video[0].begin(), player.video[0].end()), c.delivered) << c.what;
		}
	}
}

//---------------------------------------------------------------------
// Audio adapter
//---------------------------------------------------------------------
TEST_F(SessionTest, AudioPacketsAreCopiedAndThePlayersResultReturned)
{
	const char packet[] = {1, 2, 3, 4, 5};
	player.audioResult = 7;
	// The adapter returns the player's result unchanged.
	EXPECT_EQ(arDecodeAndPlaySample(packet, 5), 7);
	// A null buffer of length 0 still reaches the player, with no holder and empty bytes.
	EXPECT_EQ(arDecodeAndPlaySample(nullptr, 0), 7);  // loss concealment: no buffer
	ASSERT_EQ(player.audio.size(), 2u);
	EXPECT_EQ(player.audio[0], std::vector<uint8_t>({1, 2, 3, 4, 5}));
	EXPECT_NE((const void *)player.audioHolders[0].get(), (const void *)packet);
	EXPECT_TRUE(player.audio[1].empty());
	EXPECT_EQ(player.audioHolders[1], nullptr);
}

//---------------------------------------------------------------------
// Connection status
//---------------------------------------------------------------------
TEST_F(SessionTest, ConnectionStatusBecomesOverlayMessages)
{
	struct Case {
		int status;
		// When true, the shows list expects a hide first and then the reconnecting message.
		bool exhausted;
		std::vector<bool> shows;  // each showMessage call in order
		const char *line;         // of the shown message
		bool buttonEndsProgram;
	};
	const Case cases[] = {
		{CONN_STATUS_RECONNECTING, false, {true}, "网络断开, 正在重连 ...", false},
		{CONN_STATUS_CONNECTED, false, {false}, nullptr, false},
		{CONN_STATUS_GIVEN_UP, false, {true}, "连接失败, 请检查网络后, 再次启动", true},
		{CONN_STATUS_STARTING, false, {false}, nullptr, false},
		{CONN_STATUS_LOST, false, {false}, nullptr, false},
		{CONN_STATUS_RECONNECTING, true, {false, true}, "网络断开, 正在重连 ...", false},
	};
	for (const Case &c : cases) {
		player.messages.clear();
		// The player's address stands in as a window pointer; it is only compared with the
		// message's window.
		g_clientContext.window.store((SDL_Window *)&player);
		g_clientContext.balanceExhausted.store(c.exhausted ? 1 : 0);
		g_clientContext.running.store(1);
		// Cleared before each case, so only a case that sets it can show as 1.
		GlobalVariable::Instance().cursorVisible.store(0);
		clConnectionStatusUpdate(c.status);

		ASSERT_EQ(player.messages.size(), c.shows.size()) << c.status;
		for (size_t i = 0; i < c.shows.size(); i++) EXPECT_EQ(player.messages[i].show, c.shows[i]) << c.status;
		const ShownMessage &last = player.messages.back();
		// Only CONN_STATUS_GIVEN_UP makes the cursor visible.
		EXPECT_EQ(GlobalVariable::Instance().cursorVisible.load(), c.status == CONN_STATUS_GIVEN_UP ? 1 : 0)
			<< c.status;
		if (!c.line) {
			EXPECT_FALSE(last.hasMessage) << c.status;
			continue;
		}
		ASSERT_TRUE(last.hasMessage) << c.status;
		const OverlayMessage &m = last.message;
		EXPECT_EQ(m.window, (SDL_Window *)&player) << c.status;
		EXPECT_EQ(m.priority, 1) << c.status;
		ASSERT_EQ(m.lines.size(), 1u) << c.status;
		EXPECT_EQ(m.lines[0].first, c.line) << c.status;
		EXPECT_EQ(m.lines[0].second, 0xFF000000u) << c.status;
		ASSERT_TRUE(m.firstButtonShown && m.firstButtonAction) << c.status;
		// The button action returns false, and for CONN_STATUS_GIVEN_UP it also clears running.
		EXPECT_FALSE(m.firstButtonAction()) << c.status;  // the box closes
		EXPECT_EQ(g_clientContext.running.load(), c.buttonEndsProgram ? 0 : 1) << c.status;
	}
	// Left visible after the test.
	GlobalVariable::Instance().cursorVisible.store(1);
}

TEST(SessionQuality, TheQualityIndexIsTheLastPresetMatchingTheBitrate)
{
	int saved[4];
	memcpy(saved, g_bitratePresetKbps, sizeof(saved));
	// 4000 appears at both index 2 and index 3, so the last match, 3, wins. 6000 gives 0. 5000 and
	// 0 match no preset and also give 0.
	const int presets[4] = {6000, 2000, 4000, 4000};
	memcpy(g_bitratePresetKbps, presets, sizeof(presets));
	const std::pair<uint32_t, int> cases[] = {{2000, 1}, {4000, 3}, {6000, 0}, {5000, 0}, {0, 0}};
	for (const auto &c : cases) EXPECT_EQ(streamQualityIndex(c.first), c.second) << c.first;
	memcpy(g_bitratePresetKbps, saved, sizeof(saved));
}

//---------------------------------------------------------------------
// A whole session over loopback
//---------------------------------------------------------------------
TEST_F(SessionTest, AStreamOverLoopbackReachesThePlayerAndStopJoinsEveryThread)
{
	fakes::FakeMediaServer server;
	// The server knows the digest the command line's user and password give.
	ASSERT_TRUE(server.Start(joinedStringsMd5Hex("secret", "player")));

	RtspConfig savedConfig = g_rtspConfigRecord;
	int savedPresets[4];
	memcpy(savedPresets, g_bitratePresetKbps, sizeof(savedPresets));
	// 4000 sits only at index 2, so the options below report quality index 2.
	const int presets[4] = {6000, 2000, 4000, 8000};
	memcpy(g_bitratePresetKbps, presets, sizeof(presets));
	char serverName[] = "127.0.0.1";
	g_rtspConfigRecord.serverName = serverName;
	g_rtspConfigRecord.videoPort = server.Port();
	g_rtspConfigRecord.encodeBitrateKbps = 4000;
	player.fps = 30;

	// Process-wide services that outlive any session.
	NetworkMonitor::Instance();
	GlobalVariable::Instance();
	// Taken after the process-wide singletons exist, so only session threads should come and go.
	const int baseline = ProcessThreadCount();

	// The thread procedure returns once the session has started; the session keeps running after
	// the join.
	std::thread streamThread([] { mediaStreamThreadProc(); });
	streamThread.join();
	EXPECT_EQ(streamSessionStage(), STAGE_INPUT_STREAM_START);
	{
		std::lock_guard<std::mutex> guard(player.lock);
		ASSERT_EQ(player.options.size(), 1u);
		EXPECT_EQ(player.options[0].qualityIndex, 2);
		EXPECT_EQ(player.options[0].flag, 0);
		EXPECT_TRUE(player.options[0].onUserSetImageBitrate && player.options[0].onNotifyLauncher);
	}

	ASSERT_TRUE(server.WaitForClient(10000));
	std::vector<uint8_t> idr = Frame(0x67, 3000), inter = Frame(0x41, 500);
	ASSERT_EQ(server.SendVideoFrame(idr, 20), 0);
	ASSERT_EQ(server.SendVideoFrame(inter, 20), 1);
	ASSERT_GE(server.SendAudio({9, 8, 7}), 0);
	ASSERT_TRUE(WaitFor([&] { return player.videoCount() >= 2 && player.audioCount() >= 1; }));
	{
		std::lock_guard<std::mutex> guard(player.lock);
		EXPECT_EQ(player.video[0], idr);
		EXPECT_EQ(player.video[1], inter);
		EXPECT_EQ(player.audio[0], std::vector<uint8_t>({9, 8, 7}));
	}
	// Both delivered frames are counted once.
	EXPECT_EQ(FramesCounted(), 2);

	// The control channel's reports arrive through the status slot.
	ctrl_client_report_status(CONN_STATUS_RECONNECTING);
	ctrl_client_report_status(CONN_STATUS_CONNECTED);
	{
		std::lock_guard<std::mutex> guard(player.lock);
		ASSERT_EQ(player.messages.size(), 2u);
		EXPECT_TRUE(player.messages[0].show);
		EXPECT_FALSE(player.messages[1].show);
	}

	stopConnection();
	EXPECT_EQ(streamSessionStage(), STAGE_NONE);
	EXPECT_FALSE(controlStream().running());
	// Receive, delivery, audio and control threads are all gone.
	EXPECT_TRUE(WaitFor([&] { return ProcessThreadCount() == baseline; })) << ProcessThreadCount() << " vs " << baseline;
	EXPECT_TRUE(WaitFor([&] { return server.Counters().finishes >= 1; }));
	// fps stayed at 30 throughout, so exactly one rate message was queued.
	EXPECT_EQ(FrameRatesSent(), std::vector<int>({30}));

	server.Stop();
	// Presets and the configuration record are restored for the tests that follow.
	memcpy(g_bitratePresetKbps, savedPresets, sizeof(savedPresets));
	g_rtspConfigRecord = savedConfig;
}
