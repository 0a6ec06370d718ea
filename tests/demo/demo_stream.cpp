// demo_stream: the streaming engine against the loopback streaming server.
//
// The server plays a real H.264 clip with Opus audio, made when the demo
// starts, through seeded loss, duplicates and reordering; it drops one
// frame for good half-way, so the client has to ask for an IDR frame.
// The client side is the engine as playwire runs it: the controller
// thread on the chosen control transport and the stream session, with a
// player that counts what reaches it. Prints what arrived each second and
// a summary; exits 0 when every frame and audio packet that reached the
// player is byte-exact and in order.
//
// Usage: demo_stream [--transport tcp|enet|rudp] [--frames N] [--loss PERCENT]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

#include "ClientContext.h"
#include "ControlChannel.h"
#include "ControllerQueue.h"
#include "ControllerThread.h"
#include "Dispatcher.h"
#include "GlobalVariable.h"
#include "NetworkMonitor.h"
#include "RtspConfig.h"
#include "StreamSession.h"
#include "fakes/FakeStreamingServer.h"
#include "support/session_players.h"
#include "fakes/TestMedia.h"
#include "support/loopback_media.h"
#include "utility.h"

using fakes::FakeStreamingServer;
using MessageKind = FakeStreamingServer::MessageKind;

namespace {

const char kUser[] = "player";
const char kPassword[] = "secret";

// Keeps every frame and audio packet the session hands over, and says
// when the player would put up a connection message.
class CountingPlayer : public RecordingSessionPlayer {
public:
	CountingPlayer() : RecordingSessionPlayer(30, kUser, kPassword) {}
	int showMessage(bool show, const OverlayMessage *) override
	{
		if (show) printf("  the player would show a connection message now\n");
		return 0;
	}
};

bool WaitFor(const std::function<bool()> &done, int limitMs)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
	while (std::chrono::steady_clock::now() < deadline) {
		if (done()) return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return done();
}

std::atomic<int> g_connected{0};

void onStatus(int status)
{
	if (status == CONN_STATUS_CONNECTED) g_connected++;
}

int usage()
{
	fprintf(stderr, "usage: demo_stream [--transport tcp|enet|rudp] [--frames N] [--loss PERCENT]\n");
	return 2;
}

}  // namespace

int main(int argc, char **argv)
{
	FakeStreamingServer::Transport transport = FakeStreamingServer::Transport::Tcp;
	int protocol = CTRL_PROTO_TCP;
	std::string transportName = "tcp";
	int frames = 150;
	double loss = 5;
	for (int i = 1; i < argc; i++) {
		std::string arg = argv[i];
		if (i + 1 >= argc) return usage();
		std::string value = argv[++i];
		if (arg == "--transport") {
			transportName = value;
			if (value == "tcp") {
				transport = FakeStreamingServer::Transport::Tcp;
				protocol = CTRL_PROTO_TCP;
			} else if (value == "enet") {
				transport = FakeStreamingServer::Transport::Enet;
				protocol = CTRL_PROTO_ENET;
			} else if (value == "rudp") {
				transport = FakeStreamingServer::Transport::Rudp;
				protocol = CTRL_PROTO_RUDP;
			} else {
				return usage();
			}
		} else if (arg == "--frames") {
			frames = atoi(value.c_str());
			if (frames < 10 || frames > 100000) return usage();
		} else if (arg == "--loss") {
			loss = atof(value.c_str());
			if (loss < 0 || loss > 50) return usage();
		} else {
			return usage();
		}
	}

	// Real media: an IDR frame every two seconds, three Opus packets
	// behind each frame.
	support::LoopbackMedia media;
	std::string mediaError;
	if (!support::MakeLoopbackMedia(60, 360, media, mediaError)) {
		fprintf(stderr, "demo_stream: cannot make the test media: %s\n", mediaError.c_str());
		return 1;
	}
	const fakes::TestClipSettings &clipSettings = media.clipSettings;
	const std::vector<fakes::AccessUnit> &clip = media.clip;

	FakeStreamingServer server(transport, 7);
	if (!server.Start(joinedStringsMd5Hex(kPassword, kUser))) {
		fprintf(stderr, "demo_stream: the loopback streaming server cannot start\n");
		return 1;
	}
	server.SetClip(clip);
	server.SetAudio(media.tone);
	fakes::MediaImpairment impairment;
	impairment.loss = loss / 100.0;
	impairment.duplicate = loss / 200.0;
	impairment.reorder = loss / 100.0;
	server.Media().SetImpairment(impairment);
	printf("loopback streaming server: media on 127.0.0.1:%d, control (%s) on 127.0.0.1:%d\n", server.MediaPort(),
		transportName.c_str(), server.ControlPort());
	printf("clip: %zu H.264 frames of %dx%d, an IDR frame every %d; %.1f%% of media datagrams lost, some duplicated "
		   "or reordered\n",
		clip.size(), clipSettings.width, clipSettings.height, clipSettings.gop, loss);

	// The client, as playwire sets it up.
	CountingPlayer player;
	if (ctrl_queue_init() != 0) return 1;
	NetworkMonitor::Instance();
	GlobalVariable::Instance();
	UseSessionPlayer(&player);
	ctrl_client_set_receive_callback(sdlmsg_client_replay_callback);
	ctrl_client_set_status_callback(onStatus);
	char serverName[] = "127.0.0.1";
	g_rtspConfig = &g_rtspConfigRecord;
	g_rtspConfigRecord.serverName = serverName;
	g_rtspConfigRecord.videoPort = server.MediaPort();
	g_rtspConfigRecord.encodeBitrateKbps = 6000;
	g_rtspConfigRecord.loadPerfModule = 0;

	// The controller thread's settings stay alive until the process ends.
	static ControlChannelSettings settings;
	static std::atomic<int32_t> running{1};
	settings.serverName = "127.0.0.1";
	settings.controllerPort = server.ControlPort();
	settings.running = &running;
	FirstConnectResultPtr result = std::make_shared<FirstConnectResult>();
	std::thread controller([protocol, result] { ControllerThread(protocol, &settings, result); });
	// ENet and Rudp drop what was queued before their own "connected".
	if (!server.Control().WaitAccepted(1, 15000) ||
		(protocol != CTRL_PROTO_TCP && !WaitFor([] { return g_connected.load() > 0; }, 15000))) {
		fprintf(stderr, "demo_stream: the control channel did not connect\n");
		return 1;
	}
	std::thread stream([] { mediaStreamThreadProc(); });
	stream.join();
	if (!server.Media().WaitForClient(15000)) {
		fprintf(stderr, "demo_stream: the media connection did not come up\n");
		return 1;
	}
	printf("client connected: control channel up, media keep-alive authenticated\n\n");

	// Play at 30 frames a second in one-second steps, printing what the
	// player got in each; one frame half-way is never sent at all.
	const int perStep = 30;
	size_t shownFrames = 0, shownAudio = 0;
	int played = 0, second = 0;
	bool skipped = false;
	while (played < frames) {
		int now = std::min(perStep, frames - played);
		if (!skipped && played + now > frames / 2) {
			int before = frames / 2 - played;
			if (before > 0) played += server.PlayClip(before, 20, 33, 3);
			server.SkipFrame();
			skipped = true;
			printf("  (server: one frame left out for good; the client must ask for an IDR frame)\n");
			now -= before;
		}
		played += server.PlayClip(now, 20, 33, 3);
		std::this_thread::sleep_for(std::chrono::milliseconds(60));
		std::vector<DeliveredFrame> got = player.Frames();
		size_t audio = player.Audio().size();
		size_t bytes = 0, idr = 0;
		for (size_t i = shownFrames; i < got.size(); i++) {
			bytes += got[i].bytes.size();
			std::vector<int> types = fakes::NalUnitTypes(got[i].bytes);
			idr += std::count(types.begin(), types.end(), 5) > 0;
		}
		printf("second %2d: player got %3zu video frames (%zu IDR, %6.1f KB) and %3zu audio packets; "
			   "server holds %zu control messages, %d IDR requests\n",
			++second, got.size() - shownFrames, idr,
			bytes / 1024.0, audio - shownAudio, server.Received().size(), server.IdrRequests());
		shownFrames = got.size();
		shownAudio = audio;
	}

	// Let the tail arrive, then check every frame against what was sent.
	std::vector<FakeStreamingServer::SentFrame> sent = server.SentFrames();
	const int last = sent.empty() ? -1 : (int)sent.back().number;
	WaitFor([&] {
		std::vector<DeliveredFrame> got = player.Frames();
		return !got.empty() && got.back().number == last;
	},
		5000);
	std::vector<DeliveredFrame> got = player.Frames();
	std::map<int, const FakeStreamingServer::SentFrame *> byNumber;
	for (const auto &s : sent) byNumber[(int)s.number] = &s;
	int exact = 0, wrong = 0, answers = 0;
	int previous = -1;
	for (const DeliveredFrame &f : got) {
		auto it = byNumber.find(f.number);
		bool ok = it != byNumber.end() && f.number > previous &&
			f.bytes == clip[(size_t)it->second->clipIndex].bytes;
		exact += ok;
		wrong += !ok;
		previous = f.number;
	}
	for (const auto &s : sent) answers += s.answer;
	std::vector<std::vector<uint8_t>> audioGot = player.Audio();
	std::vector<std::vector<uint8_t>> audioSent = server.SentAudio();
	// Audio may lose packets the network loses; what arrives keeps its order.
	size_t matched = 0;
	for (size_t i = 0, j = 0; i < audioGot.size(); i++) {
		while (j < audioSent.size() && audioSent[j] != audioGot[i]) j++;
		if (j == audioSent.size()) break;
		matched++;
		j++;
	}
	std::vector<FakeStreamingServer::ControlMessage> rates = server.Received(MessageKind::FrameRate);
	std::vector<FakeStreamingServer::ControlMessage> packets = server.Received(MessageKind::ControlStream);

	stopConnection();
	running = 0;
	g_ctrlQueueWakeup.notify_all();
	controller.join();
	const auto counters = server.Media().Counters();
	server.Stop();

	printf("\nsummary\n");
	printf("  video: %zu frames sent (%d to answer IDR requests), %zu reached the player, %d byte-exact and in "
		   "order, %d not\n",
		sent.size(), answers, got.size(), exact, wrong);
	printf("  %zu frames after the one lost for good were held back until the answering IDR frame\n",
		sent.size() > got.size() ? sent.size() - got.size() : (size_t)0);
	printf("  audio: %zu Opus packets sent, %zu reached the player, %zu of them in sending order\n",
		audioSent.size(), audioGot.size(), matched);
	printf("  media link: %llu datagrams dropped by the impairment, %llu resent on request\n",
		(unsigned long long)counters.dropped, (unsigned long long)counters.resent);
	printf("  control channel (%s): %zu control-stream packets (loss reports, IDR requests), %zu frame-rate "
		   "messages, %d IDR requests\n",
		transportName.c_str(), packets.size(), rates.size(), server.IdrRequests());
	bool good = wrong == 0 && exact > 0 && matched == audioGot.size() && server.IdrRequests() > 0;
	printf("%s\n", good ? "result: ok" : "result: FAILED");
	return good ? 0 : 1;
}
