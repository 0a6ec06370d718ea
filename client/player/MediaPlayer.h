// The streaming client's one player: takes whole video frames and Opus
// packets from the engine's threads, probes the video stream once, decodes
// video and audio on a thread each, and on the main thread creates the
// renderer, opens the audio device and draws every picture with the overlay.
// The main loop is reached through SDL user events.
#ifndef PLAYWIRE_MEDIAPLAYER_H
#define PLAYWIRE_MEDIAPLAYER_H

#include <stdint.h>

#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "callbacks.h"
#include "player/AudioPlayer.h"
#include "player/MainLoopEvents.h"
#include "player/PacketRing.h"
#include "player/Player.h"
#include "player/VideoDecoder.h"
#include "RepeatedWarning.h"
#include "OverlayMessage.h"

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVFrame;
class Renderer;
struct ClientStaticInfo;
class Widget;
class DebugWidget;
class SettingWidget;
class MessageWidget;
class WarningWidget;

// The video decoder as the decode thread and renderer creation drive it.
class PlayerVideoDecoder {
public:
	virtual ~PlayerVideoDecoder() {}
	// Opens a decoder for the probed stream; 0 or -1.
	virtual int open(AVFormatContext *stream, bool hardware) = 0;
	// Above 0: a picture came out; 0: none yet; below 0: the decoder failed.
	virtual int decode(const uint8_t *data, int length, std::shared_ptr<AVFrame> &picture) = 0;
	virtual bool isOpen() const = 0;
	// The open decoder's codec context (sizes, codec id), or null.
	virtual AVCodecContext *codecContext() const = 0;
	// Frees the codec context; the decoder is closed afterwards.
	virtual void freeContext() = 0;
};

class MediaPlayer : public Player {
public:
	// One queued frame or packet; owner keeps the engine's buffer alive.
	struct Frame {
		const uint8_t *data = nullptr;
		int32_t length = 0;
		std::shared_ptr<uint8_t> owner;
	};

	// Entries of the hardware capability table.
	enum Capability {
		CAPABILITY_H264_HARDWARE = 0,
		CAPABILITY_HEVC_HARDWARE = 1,
		CAPABILITY_COUNT = 2,
	};

	static constexpr int kPacketRingSize = 1000;
	static constexpr int kPictureRingSize = 3;
	static constexpr int kProbeBufferSize = 1024000;
	static constexpr int kAudioSampleRate = 48000;
	static constexpr int kAudioChannels = 2;

	typedef std::function<std::unique_ptr<PlayerVideoDecoder>()> DecoderFactory;
	// Builds an uninitialised renderer of a kind (RENDERER_KIND_*).
	typedef std::function<Renderer *(int kind)> RendererFactory;
	// The voice bridge as the player sees it: stopped with the player, and
	// its room, microphone and speaker state shown in the debug text.
	typedef std::function<void()> VoiceStop;
	typedef std::function<void(bool *room, bool *mic, bool *speaker)> VoiceStatus;

	// The process-wide player, built on first use.
	static MediaPlayer &instance();

	// Separate players exist for tests; the program uses instance().
	MediaPlayer();
	~MediaPlayer() override;
	MediaPlayer(const MediaPlayer &) = delete;
	MediaPlayer &operator=(const MediaPlayer &) = delete;

	// The start-up marks the player initialised before start.
	void markInitialised() override;
	bool initialised();
	bool running();
	void setHardwareCapability(int entry, bool supported);
	// Probes the hardware decoder of a codec id (27 H.264, 173 HEVC) and
	// marks its capability entry when supported.
	bool probeHardwareDecoder(int codecId) override;

	// 0, or -1 when not initialised or already running. Starts both decode
	// threads; bit 0 of the flags allows hardware decoding.
	int start(int playerFlags) override;
	// Joins the decode threads, closes audio, stops the voice bridge and
	// clears initialised.
	void stop() override;

	// Engine threads. -1 asks the engine for an IDR frame.
	int pushVideoData(const uint8_t *data, int length, std::shared_ptr<uint8_t> owner);
	int pushAudioData(const uint8_t *data, int length, std::shared_ptr<uint8_t> owner);
	int pushVideoData(const MediaPacket &packet) override;
	int pushAudioData(const MediaPacket &packet) override;
	int setStreamOptions(const PlayerOptions &options) override;
	int getAdaptiveFps() override;
	// Fills the player's fields of the client statistics record: frame
	// rate, packets waiting, PCM bytes, decoding time and the stream type,
	// resolution and decoder type texts. 0.
	int getStaticInfo(ClientStaticInfo *info) override;
	// The same record as raw bytes.
	int getStaticInfo(uint8_t *record);

	// Main thread.
	int createRenderer(SDL_Window *window) override;
	int destroyRenderer();
	int render(const std::string &statisticsText) override;
	int openAudio() override;
	void closeAudio() override;
	void pauseAudio(bool pause) override;
	int showMessage(bool show, const OverlayMessage *message) override;
	int showWarning(bool show, const OverlayMessage *message) override;
	void setBalanceText(double balance) override;
	void setLossText(const std::string &text);
	void setLatencyText(const std::string &text);
	// The loss in percent and the latency in ms, as the overlay shows them.
	void setLossText(int lossPercent) override;
	void setLatencyText(int latencyMs) override;

	// The parsed stream's video size, 0 × 0 before the first probe.
	void videoSize(int *width, int *height) override;
	// The renderer follows a new window size.
	void resizeRenderer() override;
	// Shows or hides the debug widget in overlay slot 0.
	void showDebugWidget(bool show) override;
	// Every window event, for the overlay's own input.
	void overlayEvent(const SDL_Event *event) override;
	// True when the overlay takes a mouse button at that window point.
	bool overlayHitTest(int x, int y) override;
	// True while a warning box is shown.
	bool warningShown() override;
	// Runs inspect with the renderer (null when there is none) under the
	// render lock, which never leaves the player.
	template <typename Inspect>
	auto withRenderer(Inspect inspect) -> decltype(inspect(static_cast<Renderer *>(nullptr)))
	{
		std::lock_guard<std::recursive_mutex> guard(_renderLock);
		return inspect(_renderer.get());
	}
	DebugWidget *debugWidget() { return _debugWidget.get(); }
	SettingWidget *settingWidget() { return _settingWidget.get(); }
	MessageWidget *messageWidget() { return _messageWidget.get(); }
	WarningWidget *warningWidget() { return _warningWidget.get(); }

	// Waiting work, for the overlay and the statistics.
	int videoPacketsWaiting() const { return _videoPackets.size(); }
	int audioPacketsWaiting() const { return _audioPackets.size(); }
	int picturesWaiting() const { return _pictures.size(); }
	int pcmBytesBuffered() { return _pcm.buffered(); }
	int audioState() const { return _audio.state(); }
	bool hardwareDecodingAllowed() const { return _hardwareAllowed.load(); }
	int videoFrameRate() const { return _videoFrameRate.load(); }
	std::string decoderType();
	std::string streamType();
	std::string resolution();

	// Seams: the decoder and renderers the player builds. Set before start.
	void setDecoderFactory(DecoderFactory factory);
	void setRendererFactory(RendererFactory factory);
	// Installed by the start-up; without them the voice state reads "off".
	void setVoiceBridge(VoiceStop stop, VoiceStatus status);

private:
	void stopThreads();
	void allocateProbeInput();
	void videoDecodeLoop();
	// Opens the decoder with the hardware flag; a failed hardware open falls
	// back to software for the rest of the session.
	bool openDecoder(AVFormatContext *stream);
	void recoverFromDecodeError(AVFormatContext *stream);
	void audioDecodeLoop();
	int probeStream(const uint8_t *data, int length);
	void closeProbeInput();
	bool rendererExists();
	void composeDebugText(const std::string &statisticsText);
	static void postUserEvent(int code, void *data1 = nullptr, void *data2 = nullptr);

	std::mutex _playerLock;
	// Recursive: a widget action run while the overlay draws may show or
	// hide a box.
	std::recursive_mutex _renderLock;
	SDL_Window *_window;
	std::atomic<bool> _initialised;
	std::atomic<bool> _running;
	// A renderer exists; read where the render lock cannot be taken.
	std::atomic<bool> _rendererReady;
	std::atomic<bool> _capabilities[CAPABILITY_COUNT];

	PacketRing<Frame> _videoPackets;
	// The video thread waits here for the next packet (or the stop).
	std::mutex _videoWaitLock;
	std::condition_variable _videoSignal;
	PacketRing<Frame> _audioPackets;
	// The audio thread waits here for the next packet (or the stop).
	std::mutex _audioWaitLock;
	std::condition_variable _audioSignal;
	PacketRing<std::shared_ptr<AVFrame>> _pictures;
	std::shared_ptr<AVFrame> _lastPicture;

	PcmBuffer _pcm;

	ProbePacket _probePacket;
	AVIOContext *_probeInput;
	AVFormatContext *_probeFormat;
	AVFormatContext *_parsedStream;  // the probe's context once it succeeded

	std::atomic<bool> _requestIdr;
	std::atomic<bool> _keyFrameSeen;
	std::atomic<bool> _hardwareAllowed;
	std::atomic<bool> _softwareHevc;  // caps the adaptive frame rate

	DecoderFactory _decoderFactory;
	RendererFactory _rendererFactory;
	// Loads the default renderers' driver ahead (start).
	std::function<void()> _preloadRenderer;
	std::unique_ptr<PlayerVideoDecoder> _decoder;
	std::unique_ptr<Renderer> _renderer;
	VoiceStop _voiceStop;
	VoiceStatus _voiceStatus;

	AudioOutput _audio;

	std::thread _videoThread;
	std::thread _audioThread;

	// Lines a stream could make the player repeat every frame (frames that
	// do not parse or decode, frames faster than they can be shown).
	RepeatedWarning _dataInvalid{CXLOG_ERROR};
	RepeatedWarning _openInputFailed{CXLOG_ERROR};
	RepeatedWarning _streamInfoFailed{CXLOG_ERROR};
	RepeatedWarning _probeRead{CXLOG_DEBUG};
	RepeatedWarning _parseFailed{CXLOG_DEBUG};
	RepeatedWarning _idrAsked{CXLOG_DEBUG};
	RepeatedWarning _videoFull{CXLOG_DEBUG};
	RepeatedWarning _videoDropped{CXLOG_ERROR};
	RepeatedWarning _decoderReset{CXLOG_ERROR};
	RepeatedWarning _audioDropped{CXLOG_ERROR};
	void flushWarnings();

	// statistics
	std::atomic<int> _decodedFrames;  // this second
	std::atomic<int64_t> _decodedEver;
	std::atomic<int> _decodingMs;  // this second
	std::atomic<int> _decodingFps;
	std::atomic<int> _decodingTimePerFrame;
	int _drawnFrames;
	std::atomic<int> _renderingFps;
	std::atomic<int> _videoFrameRate;
	std::string _streamType;
	std::string _resolution;
	std::string _decoderType;
	std::string _latencyText;
	std::string _lossText;
	std::string _balanceText;
	std::chrono::steady_clock::time_point _lastCount;

	// adaptive frame rate, under the player lock
	bool _fpsStarted;
	std::chrono::steady_clock::time_point _fpsLowerWatch;
	std::chrono::steady_clock::time_point _fpsRaiseWatch;
	int _fpsCeiling;

	PlayerOptions _options;

	std::shared_ptr<WarningWidget> _warningWidget;
	std::shared_ptr<MessageWidget> _messageWidget;
	std::shared_ptr<DebugWidget> _debugWidget;
	std::shared_ptr<SettingWidget> _settingWidget;
	// Boxes replaced or dropped while the overlay may still be drawing
	// them (a box's own action can replace it); freed by the next render.
	std::vector<std::shared_ptr<Widget>> _retiredWidgets;
	int32_t _messagePriority;
	int32_t _warningPriority;
};

#endif
