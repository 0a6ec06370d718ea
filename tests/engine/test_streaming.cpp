// The whole engine against the loopback streaming server with real media:
// the stream session and the controller thread together, a real H.264
// clip and Opus audio through loss, duplicates and reordering, the wait for
// the first IDR frame, the IDR request after a frame that cannot be
// repaired, each control transport carrying queued and scripted messages
// across a server restart, and a stop that leaves no thread behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <string.h>

#include <filesystem>
#include <iostream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CXLog.h"
#include "ClientContext.h"
#include "ControlChannel.h"
#include "ControllerQueue.h"
#include "ControllerThread.h"
#include "Dispatcher.h"
#include "GlobalVariable.h"
#include "InputEvents.h"
#include "NetworkMonitor.h"
#include "RtspConfig.h"
#include "StreamSession.h"
#include "fakes/FakeStreamingServer.h"
#include "fakes/TestMedia.h"
#include "support/control_timings.h"
#include "support/files.h"
#include "support/repeated_lines.h"
#include "support/session_players.h"
#include "support/wait.h"
#include "utility.h"

using fakes::AccessUnit;
using fakes::FakeStreamingServer;
using Transport = FakeStreamingServer::Transport;
using MessageKind = FakeStreamingServer::MessageKind;

namespace {

const int kGop = 15;

// Encoded once per run; a missing encoder throws in every test that asks.
const std::vector<AccessUnit> &Clip()
{
	static const std::vector<AccessUnit> clip = [] {
		fakes::TestClipSettings s;
		s.frames = 3 * kGop;
		s.gop = kGop;
		return fakes::EncodeTestClip(s);
	}();
	return clip;
}

const std::vector<std::vector<uint8_t>> &Tone()
{
	static const std::vector<std::vector<uint8_t>> tone = fakes::EncodeTestTone(400);
	return tone;
}

bool WaitFor(const std::function<bool()> &done, int limitMs = 15000)
{
	return support::WaitUntil(done, limitMs, 2);
}

int ProtocolNumber(Transport transport)
{
	switch (transport) {
	case Transport::Enet: return CTRL_PROTO_ENET;
	case Transport::Tcp: return CTRL_PROTO_TCP;
	case Transport::Rudp: return CTRL_PROTO_RUDP;
	}
	return CTRL_PROTO_RUDP;
}

std::mutex g_statusLock;
std::vector<int> g_statuses;

void CaptureStatus(int status)
{
	std::lock_guard<std::mutex> guard(g_statusLock);
	g_statuses.push_back(status);
}

std::vector<int> Statuses()
{
	std::lock_guard<std::mutex> guard(g_statusLock);
	return g_statuses;
}

void PutLe32(std::string &m, size_t at, uint32_t v)
{
	for (int i = 0; i < 4; i++) m[at + (size_t)i] = (char)(v >> (8 * i));
}

// The server's statistics reply; the dispatcher stores these two fields.
std::string StatisticsReply(uint32_t processId, uint32_t encodingLatency)
{
	std::string m = ControlMessage(SDL_EVENT_MSGTYPE_GETSTATIC_S2C, std::string(STATISTICS_REPLY_SIZE - 4, '\0'));
	PutLe32(m, 12, 1);
	PutLe32(m, 28, encodingLatency);
	PutLe32(m, 32, processId);
	return m;
}

char g_serverName[] = "127.0.0.1";

// The controller thread's settings and run flag; each run gets its own
// pair, which lives as long as the process.
struct ControllerLink {
	ControlChannelSettings settings;
	std::atomic<int32_t> running{0};
};

ControllerLink *NewControllerLink()
{
	static std::vector<ControllerLink *> *links = new std::vector<ControllerLink *>();
	links->push_back(new ControllerLink());
	return links->back();
}

// The program-wide logger opened as playwire opens it, for a scope: then
// shut down and set as it was, so that the tests after it find it as before.
class OpenedProgramLog {
public:
	OpenedProgramLog()
		: _log(CXLog::Instance()), _name(_log.Name()), _folder(_log.Folder()), _channelName(_log.ChannelName(0)),
		  _options(_log.Options()), _levelMask(_log.LevelMask()), _channelFlags(_log.ChannelFlags(0))
	{
		_opened = _log.Open("./logs/streaming-log", "strieaming");
	}
	~OpenedProgramLog()
	{
		_log.Shutdown();
		_log.SetName(_name);
		_log.SetFolder(_folder);
		_log.SetChannelName(0, _channelName);
		_log.SetOptions(_options);
		_log.SetLevelMask(_levelMask);
		_log.SetChannelFlags(0, _channelFlags);
	}
	OpenedProgramLog(const OpenedProgramLog &) = delete;
	OpenedProgramLog &operator=(const OpenedProgramLog &) = delete;

	// Open's result.
	int opened() const { return _opened; }
	CXLog &log() { return _log; }

private:
	CXLog &_log;
	const std::string _name, _folder, _channelName;
	const uint32_t _options, _levelMask, _channelFlags;
	int _opened = -1;
};

//---------------------------------------------------------------------
// Fixture: the streaming server, the controller thread and the session
//---------------------------------------------------------------------
class StreamingTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(ctrl_queue_init(), 0);
		ctrl_reset_frame_rate();
		{
			std::lock_guard<std::mutex> guard(g_statusLock);
			g_statuses.clear();
		}
		clientContextReset();
		g_mouseButtonsSwapped = false;
		networkChangeState.store(NETWORK_CHANGE_NONE);
		UseSessionPlayer(&_player);
		ctrl_client_set_receive_callback(sdlmsg_client_replay_callback);
		ctrl_client_set_status_callback(CaptureStatus);
		_savedConfig = g_rtspConfigRecord;
		g_rtspConfig = &g_rtspConfigRecord;
		g_rtspConfigRecord.loadPerfModule = 0;
		// Process-wide services that outlive any session.
		NetworkMonitor::Instance();
		GlobalVariable::Instance();
	}

	void TearDown() override
	{
		stopConnection();
		StopController();
		if (_server) _server->Stop();
		ctrl_client_set_receive_callback(nullptr);
		ctrl_client_set_status_callback(nullptr);
		UseSessionPlayer(nullptr);
		while (const char *unit = ctrl_queue_peek_msg()) ctrl_queue_release_msg(unit);
		g_rtspConfigRecord = _savedConfig;
		networkChangeState.store(NETWORK_CHANGE_NONE);
		clientContextReset();
		g_mouseButtonsSwapped = false;
	}

	void StartServer(Transport transport, uint32_t seed = 1)
	{
		_transport = transport;
		_server.reset(new FakeStreamingServer(transport, seed));
		// the digest the session makes of the player's name and password
		ASSERT_TRUE(_server->Start(joinedStringsMd5Hex("secret", "player")));
		_server->SetClip(Clip());
		_server->SetAudio(Tone());
	}

	void StartController()
	{
		_link = NewControllerLink();
		_link->settings.serverName = "127.0.0.1";
		_link->settings.controllerPort = _server->ControlPort();
		_link->settings.running = &_link->running;
		_link->settings.timings = support::QuickControlTimings(ControlChannelTimings(), 2000);
		_link->running = 1;
		FirstConnectResultPtr result = std::make_shared<FirstConnectResult>();
		const int protocol = ProtocolNumber(_transport);
		ControllerLink *link = _link;
		_controller = std::thread([link, protocol, result] { ControllerThread(protocol, &link->settings, result); });
		WaitLinked(1);
	}

	void StopController()
	{
		if (!_controller.joinable()) return;
		_link->running = 0;
		g_ctrlQueueWakeup.notify_all();
		_controller.join();
	}

	// ENet and Rudp drop what was queued before each connect, so wait for
	// the transport's own "connected" too.
	void WaitLinked(int connections)
	{
		ASSERT_TRUE(_server->Control().WaitAccepted(connections, 15000));
		if (_transport != Transport::Tcp) {
			ASSERT_TRUE(WaitFor([&] {
				std::vector<int> s = Statuses();
				return std::count(s.begin(), s.end(), (int)CONN_STATUS_CONNECTED) >= connections;
			}));
		}
	}

	void StartSession()
	{
		g_rtspConfigRecord.serverName = g_serverName;
		g_rtspConfigRecord.videoPort = _server->MediaPort();
		g_rtspConfigRecord.encodeBitrateKbps = 6000;
		std::thread stream([] { mediaStreamThreadProc(); });
		stream.join();
		ASSERT_EQ(streamSessionStage(), STAGE_INPUT_STREAM_START);
		ASSERT_TRUE(_server->Media().WaitForClient(15000));
	}

	// Waits until the player holds the last frame sent.
	bool WaitForLastFrame()
	{
		std::vector<FakeStreamingServer::SentFrame> sent = _server->SentFrames();
		if (sent.empty()) return false;
		const int64_t last = sent.back().number;
		return WaitFor([&] { return _player.HasFrame(last); });
	}

	// Every frame the player got is byte-exact, in order, an IDR first,
	// and none sent from the first one on is missing.
	void ExpectWholeStreamFromFirstDelivered()
	{
		const std::vector<DeliveredFrame> got = _player.Frames();
		const std::vector<FakeStreamingServer::SentFrame> sent = _server->SentFrames();
		ASSERT_FALSE(got.empty());
		std::vector<FakeStreamingServer::SentFrame> expected;
		for (const auto &s : sent) {
			if (s.number >= got[0].number) expected.push_back(s);
		}
		ASSERT_EQ(got.size(), expected.size()) << "first delivered frame " << got[0].number;
		EXPECT_TRUE(expected[0].idr);
		for (size_t i = 0; i < got.size(); i++) {
			ASSERT_EQ(got[i].number, expected[i].number) << i;
			EXPECT_TRUE(got[i].bytes == Clip()[(size_t)expected[i].clipIndex].bytes) << "frame " << got[i].number;
		}
	}

	// Streams small frames as fast as loopback takes them for two seconds,
	// each an IDR frame or each after a skipped frame number, with the run's
	// log in a file as playwire keeps it; that log once everything stopped.
	void RunFlood(bool gaps, std::string *log, int *frames)
	{
		support::ScopedWorkFolder work;
		ASSERT_TRUE(work.ok());
		OpenedProgramLog opened;
		ASSERT_EQ(opened.opened(), 0);
		CXLog &logger = opened.log();
		logger.SetChannelFlags(0, CXLOG_CHANNEL_NO_CONSOLE);
		ASSERT_NO_FATAL_FAILURE(StartServer(Transport::Tcp));
		_server->SetAnswerIdrRequests(false);
		ASSERT_NO_FATAL_FAILURE(StartController());
		ASSERT_NO_FATAL_FAILURE(StartSession());

		const std::vector<uint8_t> idr = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1f};
		const std::vector<uint8_t> other = {0, 0, 0, 1, 0x41, 0x9a, 0, 1};
		ASSERT_GE(_server->Media().SendVideoFrame(idr, 0), 0);
		*frames = 0;
		const auto start = std::chrono::steady_clock::now();
		while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
			if (gaps) _server->Media().SkipVideoFrame();
			if (_server->Media().SendVideoFrame(gaps ? other : idr, 0) >= 0) ++*frames;
			// now and then a moment for the client, so that most arrive
			if (*frames % 32 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		stopConnection();
		StopController();
		logger.Shutdown();

		std::vector<std::filesystem::path> files;
		for (const auto &entry : std::filesystem::recursive_directory_iterator("./logs/streaming-log"))
			if (entry.is_regular_file()) files.push_back(entry.path());
		ASSERT_EQ(files.size(), 1u);
		*log = support::ReadFile(files[0]);
		std::cout << (gaps ? "a gap before each of " : "") << *frames << " frames: log of " << log->size()
				  << " bytes" << std::endl;
	}

	// The log holds the line each frame used to repeat as the first of each
	// second and a count; returns the frames they stand for.
	unsigned long long ExpectOnceASecond(const std::string &log, const char *text)
	{
		SCOPED_TRACE(text);
		const support::RepeatedLines found = support::ReadRepeatedLines(log, text);
		EXPECT_TRUE(found.malformed.empty()) << found.malformed[0];
		EXPECT_GE(found.summaries, 1);
		// two seconds and the stop's count: a line and a count a second
		EXPECT_LE(found.lines.size(), 2u * 4u) << log.substr(0, 4000);
		return found.firsts + found.summarised;
	}

	RecordingSessionPlayer _player;
	std::unique_ptr<FakeStreamingServer> _server;
	Transport _transport = Transport::Tcp;
	ControllerLink *_link = nullptr;
	std::thread _controller;
	RtspConfig _savedConfig;
};

}  // namespace

//---------------------------------------------------------------------
// The media the other tests stand on
//---------------------------------------------------------------------
TEST(StreamingMedia, TheClipHasIdrFramesOnItsGopWithParameterSetsFirstAndFramesThatNeedManyShards)
{
	const std::vector<AccessUnit> &clip = Clip();
	ASSERT_EQ(clip.size(), (size_t)(3 * kGop));
	size_t largest = 0;
	for (size_t i = 0; i < clip.size(); i++) {
		const std::vector<uint8_t> &b = clip[i].bytes;
		EXPECT_EQ(clip[i].idr, i % kGop == 0) << i;
		// the client knows a key frame by a sequence parameter set up front
		ASSERT_GE(b.size(), 5u);
		const bool spsFirst = b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1 && b[4] == 0x67;
		EXPECT_EQ(spsFirst, clip[i].idr) << i;
		if (i > 0) {
			EXPECT_NE(b, clip[i - 1].bytes) << i;
		}
		largest = std::max(largest, b.size());
	}
	EXPECT_GE(largest, (size_t)(8 * 1400));
	const std::vector<std::vector<uint8_t>> &tone = Tone();
	for (size_t i = 1; i < tone.size(); i++) ASSERT_NE(tone[i], tone[i - 1]) << i;
}

//---------------------------------------------------------------------
// Video and audio through an impaired link
//---------------------------------------------------------------------
TEST_F(StreamingTest, ARealClipThroughLossDuplicatesAndReorderingReachesThePlayerWholeAndInOrder)
{
	StartServer(Transport::Rudp, 7);
	StartController();
	StartSession();

	fakes::MediaImpairment impairment;
	impairment.loss = 0.05;
	impairment.duplicate = 0.05;
	impairment.reorder = 0.05;
	_server->Media().SetImpairment(impairment);
	// audio after every frame, as a server interleaves it
	EXPECT_EQ(_server->PlayClip(3 * kGop, 20, 15, 3), 3 * kGop);
	// a clean tail shows the client what is still missing
	_server->Media().SetImpairment(fakes::MediaImpairment());
	_server->Media().Flush();
	_server->PlayAudio(3);
	ASSERT_TRUE(WaitForLastFrame());

	fakes::MediaServerCounters counters = _server->Media().Counters();
	EXPECT_GT(counters.dropped, 0u);
	EXPECT_GT(counters.duplicated, 0u);
	EXPECT_GT(counters.reordered, 0u);
	EXPECT_GT(counters.resent, 0u);
	ExpectWholeStreamFromFirstDelivered();
	EXPECT_GE(_player.Frames().size(), _server->SentFrames().size() / 2);

	// Audio keeps its order; a packet may only be missing, never moved.
	const std::vector<std::vector<uint8_t>> sentAudio = _server->SentAudio();
	const std::vector<std::vector<uint8_t>> gotAudio = _player.Audio();
	EXPECT_GE(gotAudio.size(), sentAudio.size() / 2);
	size_t at = 0;
	for (size_t i = 0; i < gotAudio.size(); i++) {
		while (at < sentAudio.size() && sentAudio[at] != gotAudio[i]) at++;
		ASSERT_LT(at, sentAudio.size()) << "audio packet " << i << " out of order or unknown";
		at++;
	}

	// The player's frame rate went to the server once.
	std::vector<FakeStreamingServer::ControlMessage> rates = _server->Received(MessageKind::FrameRate);
	ASSERT_EQ(rates.size(), 1u);
	EXPECT_EQ(rates[0].bytes, std::string("\x00\x05\xfe\x04\x1e", 5));
	EXPECT_GT(_server->ReceivedPackets(FakeStreamingServer::PACKET_LOSS_STATS).size(), 0u);
}

//---------------------------------------------------------------------
// The first IDR frame
//---------------------------------------------------------------------
TEST_F(StreamingTest, FramesBeforeTheFirstIdrFrameNeverReachThePlayer)
{
	StartServer(Transport::Tcp);
	StartController();
	// only the clip's own key frame may start the stream
	_server->SetAnswerIdrRequests(false);
	StartSession();

	_server->SetClipPosition(kGop / 2);
	const int before = kGop - kGop / 2;
	EXPECT_EQ(_server->PlayClip(before + 5, 20, 5), before + 5);
	ASSERT_TRUE(WaitForLastFrame());

	const std::vector<DeliveredFrame> got = _player.Frames();
	const std::vector<FakeStreamingServer::SentFrame> sent = _server->SentFrames();
	ASSERT_EQ(sent.size(), (size_t)(before + 5));
	ASSERT_TRUE(sent[(size_t)before].idr);
	for (int i = 0; i < before; i++) ASSERT_FALSE(sent[(size_t)i].idr);
	ASSERT_EQ(got.size(), 5u);
	ExpectWholeStreamFromFirstDelivered();
	EXPECT_EQ(got[0].number, sent[(size_t)before].number);
	// the client asked for a clean start all the same
	EXPECT_GE(_server->IdrRequests(), 1);
}

//---------------------------------------------------------------------
// A frame that never comes
//---------------------------------------------------------------------
TEST_F(StreamingTest, AMissingFrameBringsAnIdrRequestAndTheStreamResumesAtTheAnsweredIdrFrame)
{
	StartServer(Transport::Enet);
	StartController();
	StartSession();

	ASSERT_EQ(_server->PlayClip(6, 20, 5), 6);
	ASSERT_TRUE(WaitForLastFrame());
	const size_t requestsBefore = _server->ReceivedPackets(FakeStreamingServer::PACKET_IDR_REQUEST).size();
	const size_t framesBefore = _player.Frames().size();

	const int64_t gap = _server->SkipFrame();
	// a few P frames, not reaching the clip's next key frame by themselves
	ASSERT_EQ(_server->PlayClip(3, 20, 5), 3);
	ASSERT_TRUE(_server->WaitReceived(MessageKind::ControlStream, requestsBefore + 1, 15000,
		FakeStreamingServer::PACKET_IDR_REQUEST));
	ASSERT_TRUE(WaitFor([&] {
		for (const auto &s : _server->SentFrames()) {
			if (s.number > gap && s.answer) return true;
		}
		return false;
	}));
	ASSERT_EQ(_server->PlayClip(4, 20, 5), 4);
	ASSERT_TRUE(WaitForLastFrame());

	// The request names the frames since the last completed one.
	const std::string request = _server->ReceivedPackets(FakeStreamingServer::PACKET_IDR_REQUEST).back().bytes;
	ASSERT_EQ(request.size(), 4u + 2u + 24u);
	int64_t lastFrame = 0;
	memcpy(&lastFrame, request.data() + 14, 8);
	EXPECT_GT(lastFrame, gap);

	const std::vector<DeliveredFrame> got = _player.Frames();
	const std::vector<FakeStreamingServer::SentFrame> sent = _server->SentFrames();
	// Resumed at the answered IDR frame, nothing from the gap up to it.
	size_t resumed = framesBefore;
	ASSERT_LT(resumed, got.size());
	EXPECT_LT(got[resumed - 1].number, gap);
	const FakeStreamingServer::SentFrame *answer = nullptr;
	for (const auto &s : sent) {
		if (s.number == got[resumed].number) answer = &s;
	}
	ASSERT_NE(answer, nullptr);
	EXPECT_TRUE(answer->idr);
	EXPECT_TRUE(answer->answer);
	int skippedSent = 0;
	for (const auto &s : sent) skippedSent += s.number > gap && s.number < answer->number;
	EXPECT_GE(skippedSent, 1);
	// Everything before the gap and from the answer on arrived whole.
	std::vector<int64_t> expected, numbers;
	for (const auto &s : sent) {
		if (s.number < gap || s.number >= answer->number) expected.push_back(s.number);
	}
	for (const DeliveredFrame &f : got) numbers.push_back(f.number);
	ASSERT_LE(numbers.size(), expected.size());
	EXPECT_EQ(numbers, std::vector<int64_t>(expected.end() - (long)numbers.size(), expected.end()));
	for (const DeliveredFrame &f : got) {
		for (const auto &s : sent) {
			if (s.number == f.number) {
				EXPECT_TRUE(f.bytes == Clip()[(size_t)s.clipIndex].bytes) << f.number;
			}
		}
	}
}

//---------------------------------------------------------------------
// Floods a server can make the log repeat every frame
//---------------------------------------------------------------------
TEST_F(StreamingTest, AFloodOfSmallIdrFramesIsLoggedOnceASecondWithItsCount)
{
	std::string log;
	int frames = 0;
	ASSERT_NO_FATAL_FAILURE(RunFlood(false, &log, &frames));
	ASSERT_GT(frames, 1000);
	EXPECT_LE((int64_t)log.size(), CXLog::kFileLimit);
	const unsigned long long idr = ExpectOnceASecond(log, "get IDR");
	EXPECT_GE(idr, (unsigned long long)_player.Frames().size());
	EXPECT_LE(idr, (unsigned long long)frames + 1);
	// the log grows with the seconds, not with the frames
	EXPECT_LT(log.size(), 16384u) << log.substr(0, 4000);
}

TEST_F(StreamingTest, AFloodOfFrameGapsIsLoggedOnceASecondWithItsCount)
{
	std::string log;
	int frames = 0;
	ASSERT_NO_FATAL_FAILURE(RunFlood(true, &log, &frames));
	ASSERT_GT(frames, 1000);
	EXPECT_LE((int64_t)log.size(), CXLog::kFileLimit);
	const unsigned long long gaps = ExpectOnceASecond(log, "detect packet loss");
	EXPECT_GT(gaps, (unsigned long long)frames / 2);
	EXPECT_LE(gaps, (unsigned long long)frames);
	// a request for a gap, or for several the sender found at once; the
	// last ones may still be queued when the channel stops
	const unsigned long long requests = ExpectOnceASecond(log, "IDR frame request sent");
	EXPECT_GE(requests, _server->ReceivedPackets(FakeStreamingServer::PACKET_IDR_REQUEST).size());
	EXPECT_LE(requests, gaps);
	EXPECT_LT(log.size(), 16384u) << log.substr(0, 4000);
}

//---------------------------------------------------------------------
// Stop
//---------------------------------------------------------------------
TEST_F(StreamingTest, StopConnectionJoinsEveryThreadItStarted)
{
	StartServer(Transport::Tcp, 3);
	const int withoutController = ProcessThreadCount();
	StartController();
	const int withController = ProcessThreadCount();
	StartSession();

	fakes::MediaImpairment impairment;
	impairment.loss = 0.05;
	_server->Media().SetImpairment(impairment);
	EXPECT_EQ(_server->PlayClip(kGop, 20, 5, 2), kGop);
	ASSERT_TRUE(WaitFor([&] { return !_player.Frames().empty(); }));

	stopConnection();
	EXPECT_EQ(streamSessionStage(), STAGE_NONE);
	EXPECT_TRUE(WaitFor([&] { return ProcessThreadCount() == withController; }))
		<< ProcessThreadCount() << " vs " << withController;
	EXPECT_TRUE(WaitFor([&] { return _server->Media().Counters().finishes >= 1; }));

	StopController();
	EXPECT_TRUE(WaitFor([&] { return ProcessThreadCount() == withoutController; }))
		<< ProcessThreadCount() << " vs " << withoutController;
}

//---------------------------------------------------------------------
// The control channel over each transport
//---------------------------------------------------------------------
class StreamingControlTest : public StreamingTest, public ::testing::WithParamInterface<Transport> {};

INSTANTIATE_TEST_SUITE_P(Transports, StreamingControlTest,
	::testing::Values(Transport::Tcp, Transport::Enet, Transport::Rudp),
	[](const ::testing::TestParamInfo<Transport> &info) { return std::string(fakes::TransportName(info.param)); });

TEST_P(StreamingControlTest, QueuedAndScriptedMessagesFlowBothWaysAndSurviveAServerRestart)
{
	StartServer(GetParam());
	_server->SetScript({StatisticsReply(101, 7), ControlMessage(SDL_EVENT_MSGTYPE_SWAPMOUSE_S2C, "\x01"),
		StatisticsReply(103, 9)});
	StartController();

	// The script reaches the dispatcher, in order.
	ASSERT_TRUE(WaitFor([] { return g_clientContext.serverProcessId.load() == 103; }));
	EXPECT_EQ(g_clientContext.encodingLatency.load(), 9);
	EXPECT_TRUE(g_mouseButtonsSwapped.load());

	std::vector<std::string> sent;
	for (int i = 0; i < 200; i++) {
		sent.push_back(ControlMessage(3, std::to_string(i) + std::string((size_t)(i % 50), 'k')));
		ASSERT_GT(ctrl_client_sendmsg(sent.back().data(), (int)sent.back().size()), 0) << i;
	}
	ASSERT_TRUE(_server->WaitReceived(MessageKind::Input, 200, 15000));
	std::vector<std::string> got;
	for (const auto &m : _server->Received(MessageKind::Input)) got.push_back(m.bytes);
	EXPECT_EQ(got, sent);

	clientContextReset();
	g_mouseButtonsSwapped = false;
	ASSERT_TRUE(_server->RestartControl());
	WaitLinked(2);
	// the script comes again over the new link
	ASSERT_TRUE(WaitFor([] { return g_clientContext.serverProcessId.load() == 103; }));
	EXPECT_TRUE(g_mouseButtonsSwapped.load());
	const std::string after = ControlMessage(3, "after restart");
	ASSERT_GT(ctrl_client_sendmsg(after.data(), (int)after.size()), 0);
	ASSERT_TRUE(_server->WaitReceived(MessageKind::Input, 201, 15000));
	EXPECT_EQ(_server->Received(MessageKind::Input).back().bytes, after);

	const std::map<Transport, std::vector<int>> statuses = {
		{Transport::Tcp, {}},
		// ENet reconnects quietly within its loop
		{Transport::Enet, {CONN_STATUS_STARTING, CONN_STATUS_CONNECTED, CONN_STATUS_CONNECTED}},
		// Rudp ends the attempt and starts a reconnecting one
		{Transport::Rudp, {CONN_STATUS_STARTING, CONN_STATUS_CONNECTING, CONN_STATUS_CONNECTED, CONN_STATUS_LOST, CONN_STATUS_STARTING, CONN_STATUS_RECONNECTING, CONN_STATUS_CONNECTED}},
	};
	EXPECT_EQ(Statuses(), statuses.at(GetParam()));
}
