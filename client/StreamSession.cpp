#include "StreamSession.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "AudioStream.h"
#include "ControlChannel.h"
#include "ControlStream.h"
#include "ControllerQueue.h"
#include "EngineLog.h"
#include "MediaRecv.h"
#include "NetworkMonitor.h"
#include "PlatformThreads.h"
#include "RtspConfig.h"

const AudioStreamDescription g_streamAudioDescription = {
	48000,
	2,
	1,
	1,
	240,
	{0, 1, 0, 0, 0, 0, 0, 0},
};

namespace {

//---------------------------------------------------------------------
// The default slots of the tables
//---------------------------------------------------------------------
int noSetup(void) { return 0; }
void noAction(void) {}
int noDecodeUnit(DecodeUnit *) { return 0; }
int noAudioInit(const AudioStreamDescription *, void *, int) { return 0; }
void noStage(int) {}
void noStageFailed(int, int) {}
void noLog(const char *, ...) {}

struct SessionState {
	// Start and stop run one at a time: the program may stop the stream
	// while the media-stream thread is still starting it. Recursive because
	// a failed start unwinds through stopConnection.
	std::recursive_mutex lifecycle;
	std::mutex lock;  // the marks and the termination thread
	bool terminated = false;
	bool stopping = false;
	int terminationError = 0;
	PltThread termination;
	std::list<PltThread> retired;  // ended themselves; not joined yet

	std::atomic<int> stage{STAGE_NONE};
	ConnectionListenerCallbacks listener{};
	void (*ownTerminated)(int) = noStage;
	DecoderRendererCallbacks video{};
	AudioRendererCallbacks audio{};
	SessionConfiguration config{};
	char *serverAddress = nullptr;
	// The media and control streams' network-change callbacks are this
	// session's: its stop takes them back.
	bool networkCallbacks = false;
};

SessionState s_session;

// The stored listener's log slot; nothing before a table was stored.
#define SESSION_LOG(...) \
	do { \
		void (*sessionLog_)(const char *, ...) = s_session.listener.logMessage; \
		if (sessionLog_) sessionLog_(__VA_ARGS__); \
	} while (0)

// Set on the termination threads, and while a thread holds the lifecycle
// lock: a retired termination thread may be waiting for either, so neither
// joins one.
thread_local bool t_onTerminationThread = false;
thread_local int t_lifecycleHeld = 0;

struct LifecycleLock {
	LifecycleLock()
	{
		s_session.lifecycle.lock();
		t_lifecycleHeld++;
	}
	~LifecycleLock()
	{
		t_lifecycleHeld--;
		s_session.lifecycle.unlock();
	}
	LifecycleLock(const LifecycleLock &) = delete;
	LifecycleLock &operator=(const LifecycleLock &) = delete;
};

// Joins the termination thread. One that releases itself (the listener's
// slot may itself stop or restart the session) cannot: it is retired, and
// joined by the next release on a thread that holds nothing the retired
// one may wait for, at the latest by the program's final stop. Called once
// no new one can start: the session is terminated.
void releaseTerminationThread(void)
{
	std::list<PltThread> ending;
	{
		std::lock_guard<std::mutex> guard(s_session.lock);
		PltThread &current = s_session.termination;
		if (current.started) {
			std::list<PltThread> &to = PltIsCurrentThread(&current) ? s_session.retired : ending;
			to.emplace_back();
			to.back().handle = current.handle;
			to.back().started = true;
			PltCloseThread(&current);
		}
		if (!t_onTerminationThread && t_lifecycleHeld == 0) ending.splice(ending.end(), s_session.retired);
	}
	for (PltThread &thread : ending) {
		PltJoinThread(&thread);
		PltCloseThread(&thread);
	}
}

// From here on no new termination thread starts.
void markStopping(void)
{
	std::lock_guard<std::mutex> guard(s_session.lock);
	s_session.terminated = true;
	s_session.stopping = true;
}

void terminationThreadProc(void *)
{
	t_onTerminationThread = true;
	int error;
	void (*slot)(int);
	{
		std::lock_guard<std::mutex> guard(s_session.lock);
		error = s_session.terminationError;
		slot = s_session.ownTerminated;
	}
	slot(error);
}

void storeTables(const ConnectionListenerCallbacks *listener, const DecoderRendererCallbacks *video,
	const AudioRendererCallbacks *audio)
{
	DecoderRendererCallbacks v = video ? *video : DecoderRendererCallbacks{};
	if (!v.setup) v.setup = noSetup;
	if (!v.start) v.start = noAction;
	if (!v.stop) v.stop = noAction;
	if (!v.cleanup) v.cleanup = noAction;
	if (!v.submitDecodeUnit) v.submitDecodeUnit = noDecodeUnit;

	AudioRendererCallbacks a = audio ? *audio : AudioRendererCallbacks{};
	if (!a.init) a.init = noAudioInit;
	if (!a.start) a.start = noAction;
	if (!a.stop) a.stop = noAction;
	if (!a.cleanup) a.cleanup = noAction;

	ConnectionListenerCallbacks l = listener ? *listener : ConnectionListenerCallbacks{};
	if (!l.stageStarting) l.stageStarting = noStage;
	if (!l.stageComplete) l.stageComplete = noStage;
	if (!l.stageFailed) l.stageFailed = noStageFailed;
	if (!l.connectionStarted) l.connectionStarted = noAction;
	if (!l.connectionTerminated) l.connectionTerminated = noStage;
	if (!l.networkQuality) l.networkQuality = noStage;
	if (!l.connectionStatusUpdate) l.connectionStatusUpdate = noStage;
	// The engine logs through the process-wide hook and reports failures
	// through the termination thread; the listener's own slot is kept for it.
	l.logMessage = g_engineLogHook ? g_engineLogHook : noLog;

	std::lock_guard<std::mutex> guard(s_session.lock);
	s_session.ownTerminated = l.connectionTerminated;
	l.connectionTerminated = AsyncTerm;
	s_session.listener = l;
	s_session.video = v;
	s_session.audio = a;
}

bool parseAppVersion(const std::string &text, int numbers[4])
{
	char tail;
	return sscanf(text.c_str(), "%d.%d.%d.%d%c", &numbers[0], &numbers[1], &numbers[2],
			   &numbers[3], &tail) == 4;
}

// Ends a failed start: the stage is reported, everything started is undone.
int failStage(int stage, int error)
{
	SESSION_LOG("failed: %d\n", error);
	s_session.listener.stageFailed(stage, error);
	stopConnection();
	return error;
}

void beginStage(int stage, const char *text)
{
	SESSION_LOG("%s", text);
	s_session.listener.stageStarting(stage);
}

void completeStage(int stage)
{
	s_session.stage.store(stage);
	SESSION_LOG("done\n");
	s_session.listener.stageComplete(stage);
}

}  // namespace

//---------------------------------------------------------------------
// The session
//---------------------------------------------------------------------
int streamQualityIndex(uint32_t kbps)
{
	int index = 0;
	for (int i = 1; i <= 3; i++) {
		if (g_bitratePresetKbps[i] >= 0 && (uint32_t)g_bitratePresetKbps[i] == kbps) index = i;
	}
	return index;
}

int streamSessionStage(void)
{
	return s_session.stage.load();
}

int startConnection(const ServerInformation *serverInfo, const SessionConfiguration *config,
	const ConnectionListenerCallbacks *listener, const DecoderRendererCallbacks *video,
	const AudioRendererCallbacks *audio, int (*submitFrame)(const MediaPacket &packet, int frameNumber))
{
	// A termination thread of an earlier session has long been told to end.
	releaseTerminationThread();
	LifecycleLock lifecycle;
	{
		std::lock_guard<std::mutex> guard(s_session.lock);
		s_session.terminated = false;
		s_session.stopping = false;
	}
	s_session.stage.store(STAGE_NONE);

	ServerInformation info = serverInfo ? *serverInfo : ServerInformation{};
	if (config) s_session.config = *config;
	else memset(&s_session.config, 0, sizeof(s_session.config));
	s_session.config.userName[sizeof(s_session.config.userName) - 1] = 0;
	s_session.config.password[sizeof(s_session.config.password) - 1] = 0;
	free(s_session.serverAddress);
	s_session.serverAddress = strdup(info.address.c_str());
	storeTables(listener, video, audio);

	ctrl_client_set_status_callback(s_session.listener.connectionStatusUpdate);
	audioStreamSetRenderer(s_session.audio.decodeAndPlaySample, s_session.audio.capabilities);
	MediaStreamContext media;
	media.serverAddress = info.address;
	media.videoPort = s_session.config.videoPort;
	media.userName = s_session.config.userName;
	media.password = s_session.config.password;
	media.format = s_session.config.format;
	media.video = s_session.video;
	media.submitFrame = submitFrame;
	media.listener = s_session.listener;
	mediaStreamConfigure(media);

	int version[4];
	if (!parseAppVersion(info.appVersion, version)) {
		SESSION_LOG("Invalid appversion string: %s\n", info.appVersion.c_str());
		stopConnection();
		return -1;
	}

	beginStage(STAGE_PLATFORM_INIT, "Initializing platform...");
	int err = initializePlatform();
	if (err != 0) return failStage(STAGE_PLATFORM_INIT, err);
	completeStage(STAGE_PLATFORM_INIT);

	SESSION_LOG("Resolving host name..., name=%s, videoPort=%d", s_session.serverAddress,
		(int)s_session.config.videoPort);
	s_session.listener.stageStarting(STAGE_NAME_RESOLUTION);
	err = resolveHostName(s_session.serverAddress);
	if (err != 0) return failStage(STAGE_NAME_RESOLUTION, err);
	completeStage(STAGE_NAME_RESOLUTION);

	beginStage(STAGE_CONTROL_STREAM_INIT, "Initializing control stream...");
	controlStream().init(version[0]);
	completeStage(STAGE_CONTROL_STREAM_INIT);

	beginStage(STAGE_VIDEO_STREAM_INIT, "Initializing video stream...");
	ctrl_reset_frame_rate();
	completeStage(STAGE_VIDEO_STREAM_INIT);

	beginStage(STAGE_AUDIO_STREAM_INIT, "Initializing audio stream...");
	audioStreamInit();
	completeStage(STAGE_AUDIO_STREAM_INIT);

	beginStage(STAGE_INPUT_STREAM_INIT, "Initializing input stream...");
	completeStage(STAGE_INPUT_STREAM_INIT);

	beginStage(STAGE_CONTROL_STREAM_START, "Starting control stream...");
	err = startControlStream();
	if (err != 0) return failStage(STAGE_CONTROL_STREAM_START, err);
	completeStage(STAGE_CONTROL_STREAM_START);

	beginStage(STAGE_VIDEO_STREAM_START, "Starting video stream...");
	s_session.video.start();
	completeStage(STAGE_VIDEO_STREAM_START);

	beginStage(STAGE_AUDIO_STREAM_START, "Starting audio stream...");
	err = s_session.audio.init(&g_streamAudioDescription, nullptr, 0);
	if (err == 0) {
		s_session.audio.start();
		err = audioStreamStartDecoder();
		if (err != 0) {
			s_session.audio.stop();
			s_session.audio.cleanup();
		}
	}
	if (err != 0) {
		SESSION_LOG("Audio stream start failed: %d\n", err);
		s_session.listener.stageFailed(STAGE_AUDIO_STREAM_START, err);
		stopConnection();
		return err;
	}
	// Without the receive thread the session still runs; it has logged why.
	startMediaRecv();
	RegisterNetworkChangeCallback(NETWORK_CHANGE_CALLBACK_MEDIA_STREAM, mediaStreamOnNetChange);
	RegisterNetworkChangeCallback(NETWORK_CHANGE_CALLBACK_CONTROL_STREAM, controlStreamOnNetChange);
	s_session.networkCallbacks = true;
	completeStage(STAGE_AUDIO_STREAM_START);

	beginStage(STAGE_INPUT_STREAM_START, "Starting input stream...");
	completeStage(STAGE_INPUT_STREAM_START);
	std::this_thread::sleep_for(std::chrono::milliseconds(10));
	s_session.listener.connectionStarted();
	return 0;
}

static void unwindSession(void);

void stopConnection(void)
{
	markStopping();
	releaseTerminationThread();
	unwindSession();
	// Outside the lifecycle lock: a termination thread that retired itself
	// meanwhile may be waiting for it.
	releaseTerminationThread();
}

static void unwindSession(void)
{
	LifecycleLock lifecycle;
	// Again, for a start that ran while this stop waited.
	markStopping();
	releaseTerminationThread();

	int stage = s_session.stage.load();
	if (stage >= STAGE_AUDIO_STREAM_START) {
		// A stopped session hears no network change: the next one would
		// start by reconnecting for a change it never saw.
		if (s_session.networkCallbacks) {
			RegisterNetworkChangeCallback(NETWORK_CHANGE_CALLBACK_MEDIA_STREAM, nullptr);
			RegisterNetworkChangeCallback(NETWORK_CHANGE_CALLBACK_CONTROL_STREAM, nullptr);
			s_session.networkCallbacks = false;
		}
		SESSION_LOG("Stopping input stream...");
		stopMediaRecv();
		SESSION_LOG("done\n");

		SESSION_LOG("Stopping audio stream...");
		s_session.audio.stop();
		if (!(s_session.audio.capabilities & CAPABILITY_DIRECT_SUBMIT)) audioStreamStop();
		s_session.audio.cleanup();
		SESSION_LOG("done\n");
	}
	if (stage >= STAGE_VIDEO_STREAM_START) {
		SESSION_LOG("Stopping video stream...");
		s_session.video.stop();
		s_session.video.cleanup();
		SESSION_LOG("done\n");
	}
	if (stage >= STAGE_CONTROL_STREAM_START) {
		SESSION_LOG("Stopping control stream...");
		stopControlStream();
		SESSION_LOG("done\n");
	}
	{
		std::lock_guard<std::mutex> guard(s_session.lock);
		s_session.stopping = false;
	}
	if (stage >= STAGE_INPUT_STREAM_INIT) {
		SESSION_LOG("Cleaning up input stream...");
		SESSION_LOG("done\n");
	}
	if (stage >= STAGE_AUDIO_STREAM_INIT) {
		SESSION_LOG("Cleaning up audio stream...");
		audioStreamCleanup();
		SESSION_LOG("done\n");
	}
	if (stage >= STAGE_VIDEO_STREAM_INIT) {
		SESSION_LOG("Cleaning up video stream...");
		SESSION_LOG("done\n");
	}
	if (stage >= STAGE_CONTROL_STREAM_INIT) {
		// The invalidation queue was shut down with the send thread; its
		// entries go with the next initialisation.
		SESSION_LOG("Cleaning up control stream...");
		SESSION_LOG("done\n");
	}
	if (stage >= STAGE_PLATFORM_INIT) {
		SESSION_LOG("Cleaning up platform...");
		cleanupPlatform();
		SESSION_LOG("done\n");
	}
	s_session.stage.store(STAGE_NONE);
	free(s_session.serverAddress);
	s_session.serverAddress = nullptr;
}

void AsyncTerm(int error)
{
	std::lock_guard<std::mutex> guard(s_session.lock);
	if (s_session.terminated || s_session.stopping) return;
	s_session.terminated = true;
	s_session.terminationError = error;
	int err = PltCreateThread("AsyncTerm", terminationThreadProc, &s_session.termination);
	if (err != 0) SESSION_LOG("Failed to create termination thread: %d\n", err);
}
