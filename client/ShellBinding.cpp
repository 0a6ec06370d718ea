// The application shell's wiring: binds the statistics, the file services,
// the voice bridge, the session and the desktop into the shell's table of
// services.
#include "ShellServices.h"

#include <string.h>

#include <mutex>
#include <thread>

#include <SDL.h>

#include "CXLog.h"
#include "ControllerThread.h"
#include "DumperLoader.h"
#include "FileServices.h"
#include "MediaStream.h"
#include "MediaRecv.h"
#include "StreamSession.h"
#include "Statistics.h"
#include "VoiceBridge.h"
#include "Watchdog.h"
#include "platform/DesktopShell.h"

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

void bindStatistics(ShellServices &s)
{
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
	bindStatistics(s);
	bindFileServices(s);
	bindSession(s);
	bindPlatform(s);
}
