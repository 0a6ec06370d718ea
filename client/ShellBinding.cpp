// The application shell's wiring: binds the player, the statistics, the
// file services, the session and the desktop into the tables the engine
// calls through. Only this library sees both the engine and the player.
#include "ShellServices.h"

#include <string.h>

#include <mutex>
#include <thread>

#include <SDL.h>

#include "CXLog.h"
#include "ClientContext.h"
#include "ControllerThread.h"
#include "DumperLoader.h"
#include "FileServices.h"
#include "PlayerCalls.h"
#include "MediaRecv.h"
#include "Statistics.h"
#include "StreamSession.h"
#include "VoiceBridge.h"
#include "Watchdog.h"
#include "ClientStaticInfo.h"
#include "configreader.h"
#include "platform/DesktopShell.h"
#include "player/HardwareDetectorClient.h"
#include "player/MediaPlayer.h"
#include "player/VideoDecoder.h"
#include "player/renderer/OverlayContext.h"
#include "player/renderer/Renderer.h"
#include "player/renderer/WarningBoxWidget.h"

namespace {

SDL_TimerID s_timers[3] = {0, 0, 0};

// The media-stream thread: started with the stream, joined by its stop.
struct MediaStreamThread {
	std::thread thread;
	~MediaStreamThread()
	{
		if (thread.joinable()) thread.join();
	}
} s_mediaStream;

MediaPlayer &player(void)
{
	return MediaPlayer::instance();
}

// The session's player: the media player over the client context.
class ProgramSessionPlayer : public SessionPlayer {
public:
	int pushVideoData(const MediaPacket &packet) override
	{
		return player().pushVideoData(packet.data, packet.length, packet.holder);
	}
	int pushAudioData(const MediaPacket &packet) override
	{
		// Audio alone keeps the watchdog quiet: it ends the client only
		// when both audio and video have stopped.
		watchdogFrameArrived();
		return player().pushAudioData(packet.data, packet.length, packet.holder);
	}
	int getAdaptiveFps() override { return player().getAdaptiveFps(); }
	int setStreamOptions(const PlayerOptions &options) override { return player().setStreamOptions(options); }
	int showMessage(bool show, const OverlayMessage *message) override { return player().showMessage(show, message); }

	SDL_Window *window() override { return g_clientContext.window.load(); }
	bool balanceExhausted() override { return g_clientContext.balanceExhausted.load() != 0; }
	void stopRunning() override { g_clientContext.running.store(0); }

	void countVideoFrame(int length) override
	{
		ClientContext &c = g_clientContext;
		c.overlayVideoFrames++;
		c.overlayVideoBytes += length;
		c.secondVideoFrames++;
		c.secondVideoBytes += length;
		int32_t largest = c.largestFrame.load();
		while (length > largest && !c.largestFrame.compare_exchange_weak(largest, length)) {
		}
	}

	std::string userName() override
	{
		return std::string(g_clientContext.userName, strnlen(g_clientContext.userName, sizeof(g_clientContext.userName)));
	}
	std::string password() override
	{
		return std::string(g_clientContext.password, strnlen(g_clientContext.password, sizeof(g_clientContext.password)));
	}
};

PlayerCalls forwardingPlayerCalls()
{
	PlayerCalls calls;
	calls.render = [](const std::string &text) { return player().render(text); };
	calls.setBalanceText = [](double balance) { player().setBalanceText(balance); };
	calls.setLossText = [](int loss) { player().setLossText(std::to_string(loss)); };
	calls.setLatencyText = [](int latency) { player().setLatencyText(std::to_string(latency)); };
	calls.showMessage = [](bool show, const OverlayMessage *message) { return player().showMessage(show, message); };
	calls.showWarning = [](bool show, const OverlayMessage *message) { return player().showWarning(show, message); };
	calls.getStaticInfo = [](ClientStaticInfo *info) {
		return player().getStaticInfo(reinterpret_cast<uint8_t *>(info));
	};
	return calls;
}

void bindPlayer(ShellServices &s)
{
	static ProgramSessionPlayer sessionPlayer;
	setSessionPlayer(&sessionPlayer);
	playerCallsSetDefault(forwardingPlayerCalls());

	s.showWarning = [](bool show, const OverlayMessage *message) { return player().showWarning(show, message); };
	s.showMessage = [](bool show, const OverlayMessage *message) { return player().showMessage(show, message); };
	s.pauseAudio = [](bool pause) { player().pauseAudio(pause); };
	s.closeAudio = []() { player().closeAudio(); };
	s.openAudio = []() { return player().openAudio(); };
	s.createRenderer = [](SDL_Window *window) { return player().createRenderer(window); };
	s.resizeRenderer = []() { player().resizeRenderer(); };
	s.showDebugWidget = [](bool show) { player().showDebugWidget(show); };
	s.overlayEvent = [](const SDL_Event *event) { overlayProcessEvent(event); };
	s.overlayHitTest = [](int x, int y) { return player().overlayHitTest(x, y); };
	s.warningShown = []() { return player().warningShown(); };
	s.videoSize = [](int *width, int *height) {
		player().videoSize(width, height);
		return *width > 0 && *height > 0;
	};
	s.ensurePlayer = []() { player(); };
	s.probeHardwareDecoder = [](int codecId) {
		bool supported = HardwareDetectorClient(codecId);
		if (supported) {
			player().setHardwareCapability(codecId == 27 ? MediaPlayer::CAPABILITY_H264_HARDWARE : MediaPlayer::CAPABILITY_HEVC_HARDWARE, true);
		}
		return supported;
	};
	s.startPlayer = [](int flags) {
		player().setVoiceBridge([]() { VoiceBridge::instance().stop(); },
			[](bool *room, bool *mic, bool *speaker) {
				VoiceBridge &voice = VoiceBridge::instance();
				*room = voice.roomEntered();
				*mic = voice.micOn();
				*speaker = voice.speakerOn();
			});
		player().markInitialised();
		return player().start(flags);
	};
	s.stopPlayer = []() { player().stop(); };
	s.ensureOverlayContext = []() { ensureOverlayContext(); };
	s.installDecoderLookup = []() { config_set_decoder_lookup(findDecoderByName); };
}

void bindStatistics(ShellServices &s)
{
	s.drawHandler = []() { onDrawEvent(); };
	s.installEngineHooks = []() {
		setVideoLossHook(onVideoLossRate);
		setReceivedBytesHook(addReceivedBytes);
	};
	s.sendStatistics = [](const char *password, const char *user) { getTimeStaticInfo(password, user); };
	s.startWatchdog = []() { startWatchdogThread(); };
	s.stopWatchdog = []() { stopWatchdogThread(); };
	s.startStatisticsThread = []() { startStatisticsThread(); };
	s.stopStatisticsThread = []() { stopStatisticsThread(); };
	s.addTimers = []() {
		s_timers[0] = SDL_AddTimer(DRAW_TIMER_WAIT_WINDOW_MS, drawTimerCallback, nullptr);
		s_timers[1] = SDL_AddTimer(BALANCE_TIMER_INTERVAL_MS, balanceTimerCallback, nullptr);
		s_timers[2] = SDL_AddTimer(QUIT_TIMER_INTERVAL_MS, quitTimerCallback, nullptr);
	};
	s.removeTimers = []() {
		for (SDL_TimerID &id : s_timers) {
			if (id != 0) SDL_RemoveTimer(id);
			id = 0;
		}
	};
}

void bindFileServices(ShellServices &s)
{
	s.exportFile = ClientProcessExportFileMsg;
	s.saveToLocal = ClientProcessSaveToLocalRequest;
	s.importFileWorker = [](SDL_Window *, MessageCopy m) { ClientProcessImportFile(m->data(), (int)m->size()); };
	s.savePictureWorker = [](MessageCopy m, SDL_Window *) { ClientProcessSavePicture(m->data(), (int)m->size()); };
	s.saveFileWorker = [](MessageCopy m) { ClientProcessSaveFile(m->data(), (int)m->size()); };
}

void bindSession(ShellServices &s)
{
	s.startVoice = []() { VoiceBridge::instance().start(); };
	s.stopVoice = []() { VoiceBridge::instance().stop(); };
	s.queueVoiceCommand = [](const char *message, size_t length) {
		return VoiceBridge::instance().enqueueCommand(message, length);
	};
	s.startMediaStream = []() {
		if (s_mediaStream.thread.joinable()) s_mediaStream.thread.join();
		s_mediaStream.thread = std::thread(mediaStreamThreadProc, nullptr);
	};
	s.stopMediaStream = []() {
		// The start runs to its end first: a stop that overtook it would
		// leave the session it then starts running.
		if (s_mediaStream.thread.joinable()) s_mediaStream.thread.join();
		stopConnection();
	};
	s.controllerThread = [](int protocol, ControlChannelSettings *settings, FirstConnectResultPtr result) {
		ControllerThread(protocol, settings, result);
	};
	s.startCrashDumper = []() { DumperStart(); };
	s.releaseCrashDumper = []() { DumperRelease(); };
}

void bindPlatform(ShellServices &s)
{
	s.setClipboardText = desktopSetClipboardText;
	s.warpMouse = desktopWarpMouse;
	s.openUrl = [](const std::string &url) { desktopOpenUrl(url); };
	s.openFolder = [](const std::string &path, bool select) {
		const std::string folder = desktopFolderToOpen(path, select);
		for (const std::string &root : exportFolderPaths()) {
			if (!desktopFolderInside(folder, root)) continue;
			if (!desktopOpenFolder(path, select, root))
				CXLogError("%s failed path:%s", "desktopOpenFolder", path.c_str());
			return;
		}
		CXLogError("%s refused path:%s", "desktopOpenFolder", path.c_str());
	};
}

}  // namespace

void shellBindServices(void)
{
	ShellServices &s = shellServices();
	bindPlayer(s);
	bindStatistics(s);
	bindFileServices(s);
	bindSession(s);
	bindPlatform(s);
}
