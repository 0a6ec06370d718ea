/*
 * Runs the stream player as one process-wide object. The engine pushes video and audio packets,
 * and the first video frame is probed through a custom-IO avformat context. Packets wait in rings
 * for a video decode thread and an audio decode thread. Decoded pictures wait in a small ring
 * until the main thread, woken by SDL user events, creates the window and renderer and draws them,
 * while decoded audio goes to a PcmBuffer that the SDL device callback drains. _playerLock guards
 * start, stop and probe state, and the recursive _renderLock guards the renderer, overlay widgets
 * and info texts; the order of use is markInitialised(), start(), pushes, then stop().
 */
#include "player/MediaPlayer.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <cmath>

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "CXLog.h"
#include "player/StatisticsRecord.h"
#include "player/AudioDecoder.h"
#include "player/HardwareDetectorClient.h"
#include "player/renderer/DXVA2Renderer.h"
#include "player/renderer/MessageBoxWidget.h"
#include "player/renderer/OverlayContext.h"
#include "player/renderer/Renderer.h"
#include "player/renderer/SdlRenderer.h"
#include "player/renderer/SettingsBall.h"
#include "player/renderer/WarningBoxWidget.h"
#include "player/renderer/Widget.h"
#include "PlatformThreads.h"

namespace {

typedef std::chrono::steady_clock Clock;

// Whole milliseconds from since to now, truncated by duration_cast. The result is negative if now
// is earlier.
int64_t millisSince(Clock::time_point since, Clock::time_point now)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
}

void sleepMs(int ms)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// NAL unit types as they appear in the first byte after a start code.
const uint8_t kH264Sps = 0x67;
// As NAL header bytes, kH264Sps and kH264Idr carry H.264 types 7 and 5, and kHevcVps and kHevcIdr
// carry HEVC types 32 and 19.
const uint8_t kH264Idr = 0x65;
const uint8_t kHevcVps = 0x40;
const uint8_t kHevcIdr = 0x26;

// The program's decoder behind the player's seam.
class VideoDecoderAdapter : public PlayerVideoDecoder {
public:
	int open(AVFormatContext *stream, bool hardware) override { return _decoder.open(stream, hardware); }
	int decode(const uint8_t *data, int length, std::shared_ptr<AVFrame> &picture) override
	{
		// The program's decoder fills the shared_ptr through its address.
		return _decoder.decode(data, length, &picture);
	}
	bool isOpen() const override { return _decoder.isOpen(); }
	AVCodecContext *codecContext() const override { return _decoder.codecContext(); }
	void freeContext() override { _decoder.closeContext(); }

private:
	VideoDecoder _decoder;
};

}  // namespace

//---------------------------------------------------------------------
// construction
//---------------------------------------------------------------------
MediaPlayer &MediaPlayer::instance()
{
	// Built on first use. C++ makes that construction thread-safe, and the object lives until
	// process exit.
	static MediaPlayer player;
	return player;
}

MediaPlayer::MediaPlayer()
	: _window(nullptr), _initialised(false), _running(false), _rendererReady(false),
	  _videoPackets(kPacketRingSize), _audioPackets(kPacketRingSize), _pictures(kPictureRingSize),
	  _probeInput(nullptr), _probeFormat(nullptr), _parsedStream(nullptr),
	  _requestIdr(false), _keyFrameSeen(false), _hardwareAllowed(false), _softwareHevc(false),
	  _audio(_pcm), _decodedFrames(0), _decodedEver(0), _decodingMs(0), _decodingFps(0),
	  _decodingTimePerFrame(0), _drawnFrames(0), _renderingFps(0), _videoFrameRate(0),
	  _fpsStarted(false), _fpsCeiling(0), _messagePriority(0), _warningPriority(0)
{
	// Hardware decoding stays off for a codec until probeHardwareDecoder() or
	// setHardwareCapability() marks it supported.
	for (auto &capability : _capabilities) capability.store(false);
	setDecoderFactory([] { return std::unique_ptr<PlayerVideoDecoder>(new VideoDecoderAdapter()); });
	_rendererFactory = [](int kind) -> Renderer * {
		if (kind == RENDERER_KIND_HARDWARE) return new DXVA2Renderer();
		return new SdlRenderer();
	};
	_preloadRenderer = [] { SdlRenderer::preloadDriver(); };
	// Allocated now so the first push can probe. probeStream() replaces these contexts on every
	// attempt.
	allocateProbeInput();
	_lastCount = Clock::now();
	_debugWidget = std::make_shared<DebugWidget>();
	_settingWidget = std::make_shared<SettingWidget>();
}

MediaPlayer::~MediaPlayer()
{
	// Not stop(): at process exit the voice bridge may be gone already, and
	// the start-up has stopped it with the player.
	stopThreads();
	// The decode threads are joined before anything they use is released.
	closeAudio();
	{
		std::lock_guard<std::recursive_mutex> guard(_renderLock);
		// A renderer outliving SDL (the player dies at process exit) has
		// nothing left to release.
		if (_renderer && SDL_WasInit(SDL_INIT_VIDEO) == 0) (void)_renderer.release();
		_renderer.reset();
		_lastPicture.reset();
	}
	if (_decoder) _decoder->freeContext();
	// closeProbeInput() changes probe state that _playerLock guards.
	std::lock_guard<std::mutex> guard(_playerLock);
	closeProbeInput();
}

void MediaPlayer::allocateProbeInput()
{
	_probeFormat = avformat_alloc_context();
	if (_probeFormat == nullptr) CXLogError("[Video Parser] avformat_alloc_context() failed.\n");
	uint8_t *buffer = (uint8_t *)av_malloc(kProbeBufferSize);
	if (buffer == nullptr) {
		CXLogError("[Video Parser] av_malloc() failed.\n");
		return;
	}
	// The AVIOContext takes over buffer and is read-only (write flag 0). libavformat reads through
	// readProbePacket, with &_probePacket as its opaque pointer.
	_probeInput = avio_alloc_context(buffer, kProbeBufferSize, 0, &_probePacket, &readProbePacket,
		nullptr, nullptr);
	if (_probeInput == nullptr) {
		CXLogError("avio_alloc_context() failed.\n");
		// Freed here only because no context took the buffer. _probeInput stays null, and
		// probeStream() then refuses to go on.
		av_free(buffer);
	}
}

void MediaPlayer::closeProbeInput()
{
	if (_probeFormat != nullptr) {
		// Opened contexts are closed, never-opened ones only freed.
		if (_probeFormat->iformat != nullptr) avformat_close_input(&_probeFormat);
		else avformat_free_context(_probeFormat);
		_probeFormat = nullptr;
	}
	_parsedStream = nullptr;
	if (_probeInput != nullptr) {
		// The context may have swapped the buffer it was given for another, so the current one is
		// freed through the field.
		av_freep(&_probeInput->buffer);
		avio_context_free(&_probeInput);
	}
}

void MediaPlayer::markInitialised()
{
	std::lock_guard<std::mutex> guard(_playerLock);
	// Set under the player lock so that start() and stopThreads() see it in order with _running.
	_initialised.store(true);
}

bool MediaPlayer::initialised()
{
	return _initialised.load();
}

bool MediaPlayer::running()
{
	return _running.load();
}

void MediaPlayer::setHardwareCapability(int entry, bool supported)
{
	// Out-of-range entries are ignored.
	if (entry >= 0 && entry < CAPABILITY_COUNT) _capabilities[entry].store(supported);
}

bool MediaPlayer::probeHardwareDecoder(int codecId)
{
	const bool supported = HardwareDetectorClient(codecId);
	// Id 27 (H.264) marks the H.264 entry and any other id the HEVC one. A failed probe leaves the
	// entry as it was.
	if (supported) setHardwareCapability(codecId == 27 ? CAPABILITY_H264_HARDWARE : CAPABILITY_HEVC_HARDWARE, true);
	return supported;
}

void MediaPlayer::setDecoderFactory(DecoderFactory factory)
{
	_decoderFactory = std::move(factory);
	// The decoder is replaced at once and without a lock, so this call belongs before start(). A
	// factory that yields nothing leaves the video thread unable to open a decoder, and that
	// thread then ends.
	_decoder = _decoderFactory ? _decoderFactory() : nullptr;
}

void MediaPlayer::setRendererFactory(RendererFactory factory)
{
	_rendererFactory = std::move(factory);
	// Other renderers: nothing of SDL's to load ahead.
	_preloadRenderer = nullptr;
}

void MediaPlayer::setVoiceBridge(VoiceStop stop, VoiceStatus status)
{
	// Under the render lock, which stop() and composeDebugText() also take to read these
	// callbacks.
	std::lock_guard<std::recursive_mutex> guard(_renderLock);
	_voiceStop = std::move(stop);
	_voiceStatus = std::move(status);
}

//---------------------------------------------------------------------
// start and stop
//---------------------------------------------------------------------
int MediaPlayer::start(int playerFlags)
{
	{
		std::lock_guard<std::mutex> guard(_playerLock);
		// Returns -1 before markInitialised() or while already running. Bit 0 of playerFlags
		// allows hardware decoding. The threads start under the lock, so a concurrent
		// stopThreads() either sees running as false or joins both.
		if (!_initialised.load() || _running.load()) return -1;
		_running.store(true);
		_hardwareAllowed.store((playerFlags & 1) != 0);
		_videoThread = std::thread(&MediaPlayer::videoDecodeLoop, this);
		_audioThread = std::thread(&MediaPlayer::audioDecodeLoop, this);
	}
	// The render driver loads while the stream is being connected, not
	// when the first picture is waiting to be shown.
	if (_preloadRenderer) _preloadRenderer();
	return 0;
}

void MediaPlayer::stopThreads()
{
	// Only the call that turns running off joins, so a second stop, or one before start, joins
	// nothing.
	bool join = false;
	{
		std::lock_guard<std::mutex> guard(_playerLock);
		if (_initialised.load() && _running.load()) {
			_running.store(false);
			join = true;
		}
	}
	{
		// Each wait lock is taken and dropped before notifying. A thread that has checked its
		// predicate but not yet started waiting therefore cannot miss the wake-up.
		std::lock_guard<std::mutex> wait(_videoWaitLock);
	}
	_videoSignal.notify_all();
	{
		std::lock_guard<std::mutex> wait(_audioWaitLock);
	}
	_audioSignal.notify_all();
	// Joined outside the player lock: the video thread takes it.
	if (join) {
		if (_videoThread.joinable()) _videoThread.join();
		if (_audioThread.joinable()) _audioThread.join();
	}
	// Runs on every call, even when nothing was joined.
	flushWarnings();
}

void MediaPlayer::flushWarnings()
{
	// Names every RepeatedWarning the player writes to.
	for (RepeatedWarning *w : {&_dataInvalid, &_openInputFailed, &_streamInfoFailed, &_probeRead, &_parseFailed,
			 &_idrAsked, &_videoFull, &_videoDropped, &_decoderReset, &_audioDropped})
		w->Flush();
}

void MediaPlayer::stop()
{
	stopThreads();
	closeAudio();
	if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
		SdlRenderer::releaseDriverPreload();
		// Released here, while SDL is still up: the program quits SDL next,
		// and a renderer left to the player's own end could free nothing.
		destroyRenderer();
	}
	VoiceStop voiceStop;
	{
		std::lock_guard<std::recursive_mutex> guard(_renderLock);
		// Copied under the lock and called outside it, so the render lock is not held while the
		// voice side stops.
		voiceStop = _voiceStop;
	}
	if (voiceStop) voiceStop();
	// After this, start() and pushes are refused until markInitialised() is called again.
	_initialised.store(false);
}

//---------------------------------------------------------------------
// engine side
//---------------------------------------------------------------------
int MediaPlayer::probeStream(const uint8_t *data, int length)
{
	// The fifth byte follows a four-byte start code, the fourth a three-byte
	// one; neither is read past the frame's end.
	bool parameterSet = false;
	// For example, 00 00 00 01 67 puts the SPS type at byte 4, and 00 00 01 40 puts the VPS type
	// at byte 3.
	if (length >= 5 && (data[4] == kH264Sps || data[4] == kHevcVps)) parameterSet = true;
	else if (length >= 4 && (data[3] == kH264Sps || data[3] == kHevcVps)) parameterSet = true;
	if (!parameterSet) {
		_dataInvalid.Write(RepeatedWarning::NowMs(), "[Video Parser] data invalid.\n");
		return -1;
	}

	// A failed open frees the format context, and a used input context has
	// its end of input reached: every attempt starts from fresh ones.
	closeProbeInput();
	allocateProbeInput();
	if (_probeFormat == nullptr || _probeInput == nullptr) return -1;
	// The frame libavformat reads during this probe. These fields are reset on every exit below.
	_probePacket.data = data;
	_probePacket.length = length;
	_probePacket.readLine = &_probeRead;
	_probeFormat->pb = _probeInput;
	// CUSTOM_IO tells libavformat that pb belongs to the player, so closing the input leaves pb to
	// closeProbeInput().
	_probeFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
	if (avformat_open_input(&_probeFormat, nullptr, nullptr, nullptr) < 0) {
		_openInputFailed.Write(RepeatedWarning::NowMs(), "avformat_open_input() failed.");
		_probeFormat = nullptr;  // freed by the failed open
		_probePacket = ProbePacket();
		return -1;
	}
	// Zero streams counts as failure, since the code after this reads streams[0].
	if (avformat_find_stream_info(_probeFormat, nullptr) < 0 || _probeFormat->nb_streams < 1) {
		_streamInfoFailed.Write(RepeatedWarning::NowMs(), "avformat_find_stream_info() failed.");
		_probePacket = ProbePacket();
		return -1;
	}
	_probePacket = ProbePacket();
	av_dump_format(_probeFormat, 0, "video stream info", 0);
	_parsedStream = _probeFormat;
	// The probed frame starts with a parameter set, so it and the packets after it pass the
	// key-frame gate in pushVideoData().
	_keyFrameSeen.store(true);
	if (_videoFrameRate.load() == 0) {
		AVRational rate = _probeFormat->streams[0]->avg_frame_rate;
		// A stream without timing keeps the rate at 0.
		if (rate.den > 0 && rate.num > 0) _videoFrameRate.store(rate.num / rate.den);
	}
	// The main loop gets the format context pointer and creates the window from it. The player
	// keeps owning the context.
	postUserEvent(SDL_USEREVENT_CREATE_WINDOW, _probeFormat);
	CXLogDebug("[MediaPlayer] Video parse succeed.\n");
	return 0;
}

int MediaPlayer::pushVideoData(const uint8_t *data, int length, std::shared_ptr<uint8_t> owner)
{
	std::lock_guard<std::mutex> guard(_playerLock);
	// Each gate below returns -1 without keeping the packet. 0 means the packet went into the
	// ring.
	if (!_initialised.load() || !_running.load() || data == nullptr || length <= 0) return -1;

	// Until a probe succeeds, each pushed packet is probed, and it is dropped when the probe
	// fails.
	if (_parsedStream == nullptr && probeStream(data, length) < 0) {
		_parseFailed.Write(RepeatedWarning::NowMs(), "[MediaPlayer] Video parse failed.\n");
		return -1;
	}
	// Set by recoverFromDecodeError(): the first push after a decoder reset is dropped with this
	// warning.
	if (_requestIdr.load()) {
		_requestIdr.store(false);
		_idrAsked.Write(RepeatedWarning::NowMs(), "[MediaPlayer] Request idr frame.\n");
		return -1;
	}
	if (!_keyFrameSeen.load()) {
		// After a reset, packets are dropped until one has an IDR or parameter-set type at its
		// first byte, or at byte 4 after a four-byte start code. That packet sets the flag and
		// also returns -1. The packets after it are queued.
		auto isKey = [](uint8_t b) { return b == kH264Idr || b == kH264Sps || b == kHevcIdr || b == kHevcVps; };
		if (isKey(data[0]) || (length >= 5 && isKey(data[4]))) _keyFrameSeen.store(true);
		return -1;
	}
	if (_videoPackets.full()) {
		_videoFull.Write(RepeatedWarning::NowMs(), "[MediaPlayer] Video buffer is full.\n");
		return -1;
	}
	Frame frame;
	frame.data = data;
	frame.length = length;
	// The owner keeps data alive until the decode thread has popped and used the frame.
	frame.owner = std::move(owner);
	_videoPackets.push(std::move(frame));
	{
		std::lock_guard<std::mutex> wait(_videoWaitLock);
	}
	_videoSignal.notify_one();
	return 0;
}

int MediaPlayer::pushVideoData(const MediaPacket &packet)
{
	return pushVideoData(packet.data, packet.length, packet.holder);
}

int MediaPlayer::pushAudioData(const MediaPacket &packet)
{
	return pushAudioData(packet.data, packet.length, packet.holder);
}

int MediaPlayer::pushAudioData(const uint8_t *data, int length, std::shared_ptr<uint8_t> owner)
{
	std::lock_guard<std::mutex> guard(_playerLock);
	// Audio is ignored, returning 0, until createRenderer() has set the window and marked the
	// renderer ready.
	if (_window == nullptr || !_rendererReady.load()) return 0;
	switch (_audio.state()) {
	case AUDIO_DEVICE_OPEN: {
		Frame frame;
		frame.data = data;
		frame.length = length;
		frame.owner = std::move(owner);
		_audioPackets.push(std::move(frame));  // a full ring drops it
		{
			std::lock_guard<std::mutex> wait(_audioWaitLock);
		}
		_audioSignal.notify_one();
		break;
	}
	case AUDIO_DEVICE_CLOSED:
		// A closed device asks the main thread to open it, and this packet is dropped. A failed
		// device drops every packet. 0 is returned in all cases.
		postUserEvent(SDL_USEREVENT_OPEN_AUDIO);
		break;
	default:
		break;
	}
	return 0;
}

int MediaPlayer::setStreamOptions(const PlayerOptions &options)
{
	std::lock_guard<std::recursive_mutex> guard(_renderLock);
	_options = options;
	_settingWidget->qualityIndex = options.qualityIndex;
	_settingWidget->onNotifyLauncher = options.onNotifyLauncher;
	_settingWidget->onUserSetImageBitrate = options.onUserSetImageBitrate;
	return 0;
}

int MediaPlayer::getAdaptiveFps()
{
	std::lock_guard<std::mutex> guard(_playerLock);
	Clock::time_point now = Clock::now();
	int rate = _videoFrameRate.load();
	// The ceiling starts at the first rate seen, and each lowering resets it, so raising only
	// climbs back up to it.
	if (!_fpsStarted) {
		_fpsStarted = true;
		_fpsLowerWatch = _fpsRaiseWatch = now;
		_fpsCeiling = rate;
	}
	int perFrame = _decodingTimePerFrame.load();
	if (millisSince(_fpsLowerWatch, now) >= 100) {
		_fpsLowerWatch = now;
		// Checked every 100 ms with more than 2 packets waiting. Rate 60 at 20 ms per frame
		// exceeds 1000/60+1 = 17, so the rate becomes 1000/20+1 = 51 and the ceiling (51+4)/5*5 =
		// 55. Below 30 the rate only drops by 2. perFrame is at least 1 here, so the division is
		// defined.
		if (_videoPackets.size() > 2 && rate > 9 && perFrame >= 1000 / rate + 1) {
			rate = rate < 30 ? rate - 2 : 1000 / perFrame + 1;
			_fpsCeiling = (rate + 4) / 5 * 5;
			_fpsRaiseWatch = now;
		}
	}
	if (millisSince(_fpsRaiseWatch, now) >= 30000) {
		_fpsRaiseWatch = now;
		// Every 30 s without a lowering, the rate climbs by 1 toward the ceiling while decoding
		// fits the frame time. For example, 51 climbs with 19 ms per frame, since 1000/51+1 = 20.
		if (rate > 0 && rate < _fpsCeiling && 1000 / rate + 1 >= perFrame) rate++;
	}
	// Software HEVC cannot keep up beyond 25 frames a second.
	if (_softwareHevc.load() && rate > 25) rate = 25;
	// A rate of 0 (no timing) passes through unchanged, since both branches need a rate above 9 or
	// above 0.
	_videoFrameRate.store(rate);
	return rate;
}

void MediaPlayer::resizeRenderer()
{
	std::lock_guard<std::recursive_mutex> guard(_renderLock);
	if (_renderer) _renderer->resetTarget();
}

void MediaPlayer::showDebugWidget(bool show)
{
	std::lock_guard<std::recursive_mutex> guard(_renderLock);
	if (_renderer) _renderer->setOverlayWidget(0, show, _debugWidget.get());
}

void MediaPlayer::overlayEvent(const SDL_Event *event)
{
	overlayProcessEvent(event);
}

bool MediaPlayer::overlayHitTest(int x, int y)
{
	std::lock_guard<std::recursive_mutex> guard(_renderLock);
	return _renderer && _renderer->overlayHitTest(x, y);
}

bool MediaPlayer::warningShown()
{
	std::lock_guard<std::recursive_mutex> guard(_renderLock);
	// The warning counts as shown when overlay slot 2 is visible and the current warning widget
	// can be drawn.
	return _renderer && _renderer->overlaySlot(2).visible && _warningWidget && _warningWidget->drawable();
}

int MediaPlayer::getStaticInfo(ClientStaticInfo *info)
{
	if (info == nullptr) return 0;
	std::string type, size, decoder;
	{
		std::lock_guard<std::recursive_mutex> guard(_renderLock);
		// The texts are copied under the render lock and formatted outside it. The counters are
		// read from atomics and the buffers directly.
		type = _streamType;
		size = _resolution;
		decoder = _decoderType;
	}
	info->videoFrameRate = _videoFrameRate.load();
	info->videoPacketsWaiting = _videoPackets.size();
	info->audioPacketsWaiting = _audioPackets.size();
	info->pcmBytes = _pcm.buffered();
	info->decodingTimePerFrame = _decodingTimePerFrame.load();
	// snprintf writes at most CLIENT_INFO_SHORT_TEXT_MAX characters plus a terminator into each
	// field.
	const int cut = CLIENT_INFO_SHORT_TEXT_MAX + 1;
	snprintf(info->streamType, cut, "%s", type.c_str());
	snprintf(info->resolution, cut, "%s", size.c_str());
	snprintf(info->decoderType, cut, "%s", decoder.c_str());
	CXLogInfo("%s szStreamType:%s szResolution:%s szDecoderType:%s nVideoFramerate:%d nVideoBufferSize:%d,"
			  "nDecodingTimePerFrame:%d nAudioBufferSize:%d nPCMBuffer:%d\n",
		"MediaPlayer::getStaticInfo", info->streamType, info->resolution, info->decoderType, info->videoFrameRate,
		info->videoPacketsWaiting, info->decodingTimePerFrame, info->audioPacketsWaiting, info->pcmBytes);
	return 0;
}

int MediaPlayer::getStaticInfo(uint8_t *record)
{
	// The caller's record must have the ClientStaticInfo layout. A null record returns 0 without
	// writing.
	return getStaticInfo(reinterpret_cast<ClientStaticInfo *>(record));
}

//---------------------------------------------------------------------
// decode threads
//---------------------------------------------------------------------
bool MediaPlayer::rendererExists()
{
	std::lock_guard<std::recursive_mutex> guard(_renderLock);
	return (bool)_renderer;
}

void MediaPlayer::videoDecodeLoop()
{
	setThreadName("videoDecode");
	while (_running.load()) {
		AVFormatContext *stream;
		{
			std::lock_guard<std::mutex> guard(_playerLock);
			// Read under the player lock because probeStream() sets it from the pushing thread.
			stream = _parsedStream;
		}
		if (stream == nullptr) {
			// The stream is parsed by the push of its first frame, which
			// wakes this thread.
			std::unique_lock<std::mutex> wait(_videoWaitLock);
			// Wakes on a push or on stop, and at the latest after 1 s to look at the parsed stream
			// again.
			_videoSignal.wait_for(wait, std::chrono::milliseconds(1000),
				[this] { return !_videoPackets.empty() || !_running.load(); });
			continue;
		}
		if (!_decoder || !_decoder->isOpen()) {
			if (!openDecoder(stream)) {
				CXLogError("[MediaPlayer] Init video decoder failed.");
				// A decoder that opens neither way ends this thread. The codec context is freed
				// after the loop.
				break;
			}
		}
		// A software decoder needs nothing of the renderer: the first picture
		// is decoded while the main thread makes it, and drawn the moment it
		// exists. A hardware decoder waits for the renderer's surfaces.
		const bool renderer = rendererExists();
		const bool waiting = !_videoPackets.empty() || !_pictures.empty();
		if (!renderer && waiting) {
			// Posted on every pass while the renderer is missing and work waits. The 10 ms sleep
			// below paces the requests.
			postUserEvent(SDL_USEREVENT_CREATE_RENDERER);
		}
		// Without a renderer, only a software decoder goes ahead, and only while no picture waits.
		// At most one picture is therefore decoded ahead of the renderer.
		const bool decodeNow = renderer || (!_hardwareAllowed.load() && _pictures.empty());
		if (!_videoPackets.empty() && decodeNow) {
			Frame frame;
			_videoPackets.pop(frame);
			// Cleared by recoverFromDecodeError(). Packets queued before the reset are popped and
			// discarded until a push sees a key frame again.
			if (_keyFrameSeen.load()) {
				Clock::time_point begin = Clock::now();
				std::shared_ptr<AVFrame> picture;
				// rc above 0 gives a picture, rc below 0 resets the decoder, and 0 does neither.
				int rc = _decoder->decode(frame.data, frame.length, picture);
				if (rc > 0) {
					_decodedFrames.fetch_add(1);
					_decodedEver.fetch_add(1);
					// With two pictures waiting the new one is dropped. A draw is still asked for
					// so the main thread catches up.
					if (_pictures.size() > 1) {
						_videoDropped.Write(RepeatedWarning::NowMs(),
							"[MediaPlayer] computer seems too slow ? drop video frame!");
					} else {
						_pictures.push(std::move(picture));
					}
					postUserEvent(SDL_USEREVENT_RENDER);
				} else if (rc < 0) {
					recoverFromDecodeError(stream);
				}
				// Adding 1 per decode counts sub-millisecond decodes too: three 0 ms decodes add
				// 3.
				_decodingMs.fetch_add((int)millisSince(begin, Clock::now()) + 1);
			}
		}
		if (!renderer && waiting) {
			// Asked for again every 10 ms: the window it needs may come
			// after the first request.
			sleepMs(10);
			continue;
		}
		// Until the next packet or the stop: a stream at rest costs nothing.
		std::unique_lock<std::mutex> wait(_videoWaitLock);
		// No timeout is needed: stopThreads() and each push notify after touching the wait lock.
		_videoSignal.wait(wait, [this] { return !_videoPackets.empty() || !_running.load(); });
	}
	// The codec context is freed on this thread once it stops decoding.
	if (_decoder) _decoder->freeContext();
}

bool MediaPlayer::openDecoder(AVFormatContext *stream)
{
	if (!_decoder) return false;
	if (_decoder->open(stream, _hardwareAllowed.load()) == 0) return true;
	if (!_hardwareAllowed.load()) return false;
	// No usable decoding device: the stream still plays, decoded in software.
	_hardwareAllowed.store(false);
	CXLogError("[MediaPlayer] Hardware video decoder unavailable, falling back to software decoding.");
	return _decoder->open(stream, false) == 0;
}

void MediaPlayer::recoverFromDecodeError(AVFormatContext *stream)
{
	// A decoder that never produced a picture will not with the hardware.
	if (_decodedEver.load() == 0) _hardwareAllowed.store(false);
	// The renderer goes first, before the codec context it was built from is freed.
	destroyRenderer();
	// The next push is dropped with the IDR warning. Packets then stay dropped until one carries a
	// key frame.
	_requestIdr.store(true);
	_keyFrameSeen.store(false);
	{
		// Renderer creation reads the codec context under this lock.
		std::lock_guard<std::recursive_mutex> guard(_renderLock);
		_decoder->freeContext();
		// With the renderer gone, the loop asks the main thread for a new one built from the
		// reopened context.
		openDecoder(stream);
	}
	_decoderReset.Write(RepeatedWarning::NowMs(), "[MediaPlayer] Decoder error, reset decoder!");
}

void MediaPlayer::audioDecodeLoop()
{
	setThreadName("audioDecode");
	// The Opus decoder lives on this thread's stack and ends with the loop.
	Audio::OpusDecoder decoder;
	// Default settings are 48 kHz stereo with in-band FEC, so each packet's audio comes out one
	// packet later.
	decoder.create();
	// Holds 50000 samples, the 100000 bytes decode() may fill.
	std::vector<int16_t> output(Audio::OpusDecoder::kOutputBufferBytes / sizeof(int16_t));
	while (_running.load()) {
		Frame packet;
		if (!_audioPackets.pop(packet)) {
			std::unique_lock<std::mutex> wait(_audioWaitLock);
			_audioSignal.wait(wait, [this] { return !_audioPackets.empty() || !_running.load(); });
			continue;
		}
		// Packets arriving while paused are discarded without reaching the decoder.
		if (_audio.paused()) continue;
		int samples = decoder.decode(packet.data, packet.length, output.data());
		// With two channels, 960 samples give 3840 bytes. A result of 0 (nothing yet, as for the
		// first FEC packet) or -1 (no decoder) is skipped.
		int bytes = samples * kAudioChannels * 2;
		if (bytes <= 0) continue;
		if (!_pcm.append((const uint8_t *)output.data(), bytes))
			_audioDropped.Write(RepeatedWarning::NowMs(), "[MediaPlayer] computer seems too slow ? drop audio frame!\n");
	}
	decoder.destroy();
}

//---------------------------------------------------------------------
// main thread
//---------------------------------------------------------------------
int MediaPlayer::createRenderer(SDL_Window *window)
{
	std::lock_guard<std::recursive_mutex> guard(_renderLock);
	// A request while a renderer exists succeeds without change.
	if (_renderer) return 0;
	// Needs an open decoder, because the size and codec come from its context.
	if (!_initialised.load() || !_running.load() || !_decoder || !_decoder->isOpen()) return -1;
	AVCodecContext *context = _decoder->codecContext();
	if (context == nullptr) return -1;

	RendererConfig config;
	config.window = window;
	config.kind = RENDERER_KIND_SOFTWARE;
	config.codec = RENDERER_CODEC_H264;
	config.width = context->width;
	config.height = context->height;
	config.frameRate = 60;
	config.presentSwitch = 0;
	{
		std::lock_guard<std::mutex> playerGuard(_playerLock);
		// Set under the player lock because pushAudioData() tests it there. The lock order is the
		// render lock, then the player lock.
		_window = window;
	}
	_streamType = "H264";
	char text[64];
	// The coded size, which may be larger than the width and height given to the renderer.
	snprintf(text, sizeof(text), "%dx%d", context->coded_width, context->coded_height);
	_resolution = text;
	int entry = CAPABILITY_H264_HARDWARE;
	if ((int)context->codec_id == VIDEO_CODEC_ID_HEVC) {
		_streamType = "HEVC";
		config.codec = RENDERER_CODEC_HEVC;
		entry = CAPABILITY_HEVC_HARDWARE;
	}

	// Hardware needs both permission and a probe that found this codec supported. Without that
	// probe, hardware is turned off for good.
	if (_hardwareAllowed.load() && !_capabilities[entry].load()) _hardwareAllowed.store(false);
	if (_hardwareAllowed.load() && _rendererFactory) {
		// The hardware device makes its own renderer on the window.
		SdlRenderer::releaseDriverPreload();
		config.kind = RENDERER_KIND_HARDWARE;
		std::unique_ptr<Renderer> hardware(_rendererFactory(RENDERER_KIND_HARDWARE));
		_decoderType = "dxva2";
		// The hardware renderer must also attach to the decoder's context. Either failure turns
		// hardware off and falls through to software below.
		if (hardware && hardware->init(config) && hardware->attachDecoder(context)) {
			_renderer = std::move(hardware);
		} else {
			_hardwareAllowed.store(false);
			CXLogError("[MediaPlayer] Hardware renderer init failed!");
		}
	}
	if (!_renderer) {
		config.kind = RENDERER_KIND_SOFTWARE;
		// Without a factory, or when init fails, no renderer exists and -1 is returned. The video
		// thread keeps asking.
		std::unique_ptr<Renderer> software(_rendererFactory ? _rendererFactory(RENDERER_KIND_SOFTWARE) : nullptr);
		_decoderType = "software";
		if (!software || !software->init(config)) {
			CXLogError("[MediaPlayer] SDL renderer init failed!");
			_softwareHevc.store(false);
			return -1;
		}
		_renderer = std::move(software);
	}
	// HEVC decoded in software, for example, caps getAdaptiveFps() at 25.
	_softwareHevc.store(_decoderType != "dxva2" && _streamType == "HEVC");
	// Opens the gate in pushAudioData().
	_rendererReady.store(true);
	// The renderer holds the driver now.
	SdlRenderer::releaseDriverPreload();
	_renderer->setOverlayWidget(OVERLAY_SLOT_SETTINGS, true, _settingWidget.get());
	// Input over the overlay is drawn at once, not at the draw timer's pace.
	setOverlayDrawRequest([] { postUserEvent(SDL_USEREVENT_RENDER); });
	// Learn now whether a warning box can be drawn at all, so that a close
	// request never waits on a box nobody sees.
	if (overlayDevice() != nullptr && !overlayPictureFailed(OVERLAY_KIND_WARNING)) WarningWidget().loadPictures();
	// Pictures decoded while it was being made are drawn now.
	if (!_pictures.empty()) postUserEvent(SDL_USEREVENT_RENDER);
	return 0;
}

int MediaPlayer::destroyRenderer()
{
	std::lock_guard<std::recursive_mutex> guard(_renderLock);
	if (!_renderer) return -1;
	std::shared_ptr<AVFrame> picture;
	// Waiting pictures are released one by one, 1 ms apart, before the renderer goes.
	while (_pictures.pop(picture)) {
		picture.reset();
		sleepMs(1);
	}
	// Audio pushes stop at once, and a renderer must be created again.
	_rendererReady.store(false);
	_renderer.reset();
	_lastPicture.reset();
	return 0;
}

void MediaPlayer::composeDebugText(const std::string &statisticsText)
{
	bool room = false, mic = false, speaker = false;
	// Without a voice bridge all three read off.
	if (_voiceStatus) _voiceStatus(&room, &mic, &speaker);
	// Text beyond 4095 characters is cut by snprintf.
	std::vector<char> text(4096);
	snprintf(text.data(), text.size(),
		"%s  \n  Video: %s  %s\n  Video decoder: %s\n  Video framerate: %d\n  Video buffer: %d\n"
		"  Decoding time: %d ms\n  Decoding fps: %d \n  Rendering fps: %d \n  Audio buffer: %d  %d\n  \n"
		"  GME - EnterRoom: %s\n  GME - Mic: %s\n  GME - Speaker: %s\n",
		statisticsText.c_str(), _streamType.c_str(), _resolution.c_str(), _decoderType.c_str(),
		_videoFrameRate.load(), _videoPackets.size(), _decodingTimePerFrame.load(), _decodingFps.load(),
		_renderingFps.load(), _audioPackets.size(), _pcm.buffered(), room ? "on" : "off", mic ? "on" : "off",
		speaker ? "on" : "off");
	_settingWidget->latencyText = _latencyText;
	_settingWidget->lossText = _lossText;
	_settingWidget->balanceText = _balanceText;
	// Called only from render(), under the render lock, with a renderer present.
	_renderer->setOverlayText(OVERLAY_SLOT_DEBUG, text.data());
}

int MediaPlayer::render(const std::string &statisticsText)
{
	std::lock_guard<std::recursive_mutex> guard(_renderLock);
	if (!_renderer) return -1;
	// Widgets replaced since the previous draw are released here, at the start of this one, not
	// where they were replaced.
	_retiredWidgets.clear();
	if (!statisticsText.empty()) composeDebugText(statisticsText);

	Clock::time_point now = Clock::now();
	std::shared_ptr<AVFrame> picture;
	int drawn;
	if (_pictures.pop(picture)) {
		_lastPicture = picture;
		drawn = _renderer->renderFrame(picture.get());
		// The overlay's fonts wait for the first picture: building them
		// beside the start would hold it up.
		if (drawn == 0) buildOverlayFonts();
	} else {
		// Nothing new: the window keeps what it shows unless the overlay
		// changed or the window lost it. A renderer that dropped its
		// texture (a resize) gets the last picture once more.
		picture = _lastPicture;
		if (!picture) return -1;
		drawn = _renderer->refreshFrame();
		if (drawn < 0) drawn = _renderer->renderFrame(picture.get());
	}
	if (drawn == 0) _drawnFrames++;
	// Updated once a second or later. 50 pictures and 600 ms of decoding give 50 fps and 12 ms per
	// frame. With no pictures, fps reads 1 and the time is the whole sum.
	if (millisSince(_lastCount, now) >= 1000) {
		int decoded = _decodedFrames.exchange(0);
		int decodingMs = _decodingMs.exchange(0);
		_decodingFps.store(decoded > 0 ? decoded : 1);
		_decodingTimePerFrame.store(decodingMs / (decoded > 0 ? decoded : 1));
		_renderingFps.store(_drawnFrames);
		_drawnFrames = 0;
		_lastCount = now;
	}
	// Returns -1 both when nothing could be drawn and when the draw failed.
	return drawn == 0 ? 0 : -1;
}

int MediaPlayer::openAudio()
{
	// Runs on the main thread for SDL_USEREVENT_OPEN_AUDIO. A device already open or failed makes
	// open() return -1.
	if (!_initialised.load() || !_running.load()) return -1;
	return _audio.open();
}

void MediaPlayer::closeAudio()
{
	_audio.close();
}

void MediaPlayer::pauseAudio(bool pause)
{
	_audio.pause(pause);
}

int MediaPlayer::showMessage(bool show, const OverlayMessage *message)
{
	std::lock_guard<std::recursive_mutex> guard(_renderLock);
	if (!_renderer) return -1;
	if (!show) {
		// The hidden widget is retired, not freed, until the next render().
		if (_messageWidget) _retiredWidgets.push_back(_messageWidget);
		_messageWidget.reset();
		_messagePriority = 0;
		_renderer->setOverlayWidget(OVERLAY_SLOT_MESSAGE, false, nullptr);
		return 0;
	}
	if (message == nullptr || message->window == nullptr) return 0;
	// A new message replaces the box when its priority is at least the shown one's, or when no box
	// is visible. Priority 1 cannot replace a visible priority 2 box.
	if (message->priority >= _messagePriority || !_messageWidget || !_messageWidget->visible) {
		_messagePriority = message->priority;
		auto widget = std::make_shared<MessageWidget>();
		for (const auto &line : message->lines) widget->addLine(line.first, line.second);
		// The box has one lower button: the first when shown, else the second.
		if (message->firstButtonShown) widget->setFirstButton(true, message->firstButtonAction, "");
		else if (message->secondButtonShown) widget->setSecondButton(true, message->secondButtonAction, "");
		if (message->optionShown) widget->setCheckBox(true, message->optionChecked, message->optionAction);
		if (message->thirdButtonShown)
			widget->setThirdButton(true, message->thirdButtonAction, message->thirdButtonLabel);
		widget->show();
		_renderer->setOverlayWidget(OVERLAY_SLOT_MESSAGE, true, widget.get());
		if (_messageWidget) _retiredWidgets.push_back(_messageWidget);
		_messageWidget = widget;
	}
	return 0;
}

int MediaPlayer::showWarning(bool show, const OverlayMessage *message)
{
	std::lock_guard<std::recursive_mutex> guard(_renderLock);
	// Returns -1 without a renderer or on the no-GPU renderer.
	if (!_renderer || _renderer->name() == RENDERER_NAME_NO_GPU) return -1;
	// Without its pictures no warning box can be drawn either.
	if (show && overlayPictureFailed(OVERLAY_KIND_WARNING)) return -1;
	if (!show) {
		if (_warningWidget) _retiredWidgets.push_back(_warningWidget);
		_warningWidget.reset();
		_warningPriority = 0;
		_renderer->setOverlayWidget(OVERLAY_SLOT_WARNING, false, nullptr);
		return 0;
	}
	// Lower priorities are ignored. Hiding resets the priority to 0, so any next warning shows.
	if (message == nullptr || message->priority < _warningPriority) return 0;
	if (message->priority == _warningPriority && _warningWidget) {
		// Keep the old box alive while its cancel action runs.
		std::shared_ptr<WarningWidget> old = _warningWidget;
		old->cancel();
		// The render lock is recursive, so the cancel action may have called destroyRenderer() on
		// this thread.
		if (!_renderer) return 0;  // the action tore the renderer down
	}
	_warningPriority = message->priority;
	auto widget = std::make_shared<WarningWidget>();
	for (const auto &line : message->lines) widget->addLine(line.first, line.second);
	if (message->firstButtonShown)
		widget->setFirstButton(true, message->firstButtonAction, message->firstButtonLabel);
	if (message->secondButtonShown)
		widget->setSecondButton(true, message->secondButtonAction, message->secondButtonLabel);
	_renderer->setOverlayWidget(OVERLAY_SLOT_WARNING, true, widget.get());
	if (_warningWidget) _retiredWidgets.push_back(_warningWidget);
	_warningWidget = widget;
	return 0;
}

void MediaPlayer::setBalanceText(double balance)
{
	char text[32];
	// llround rounds halves away from zero: 2.5 shows 3 and -2.5 shows -3.
	snprintf(text, sizeof(text), "%lld", (long long)llround(balance));
	std::lock_guard<std::recursive_mutex> guard(_renderLock);
	// Formatted outside the lock and stored under it. composeDebugText() reads it with the lock
	// held.
	_balanceText = text;
}

void MediaPlayer::setLossText(const std::string &text)
{
	std::lock_guard<std::recursive_mutex> guard(_renderLock);
	_lossText = text;
}

void MediaPlayer::setLatencyText(const std::string &text)
{
	std::lock_guard<std::recursive_mutex> guard(_renderLock);
	_latencyText = text;
}

void MediaPlayer::setLossText(int lossPercent)
{
	setLossText(std::to_string(lossPercent));
}

void MediaPlayer::setLatencyText(int latencyMs)
{
	setLatencyText(std::to_string(latencyMs));
}

void MediaPlayer::videoSize(int *width, int *height)
{
	std::lock_guard<std::mutex> guard(_playerLock);
	int w = 0, h = 0;
	// Reads 0 x 0 until a probe succeeds. Either pointer may be null.
	if (_parsedStream != nullptr && _parsedStream->nb_streams > 0) {
		w = _parsedStream->streams[0]->codecpar->width;
		h = _parsedStream->streams[0]->codecpar->height;
	}
	if (width != nullptr) *width = w;
	if (height != nullptr) *height = h;
}

std::string MediaPlayer::decoderType()
{
	std::lock_guard<std::recursive_mutex> guard(_renderLock);
	return _decoderType;
}

std::string MediaPlayer::streamType()
{
	std::lock_guard<std::recursive_mutex> guard(_renderLock);
	return _streamType;
}

std::string MediaPlayer::resolution()
{
	std::lock_guard<std::recursive_mutex> guard(_renderLock);
	return _resolution;
}

void MediaPlayer::postUserEvent(int code, void *data1, void *data2)
{
	SDL_Event event;
	SDL_zero(event);
	event.type = SDL_USEREVENT;
	// Seconds from time(), not SDL's millisecond ticks.
	event.user.timestamp = (Uint32)time(nullptr);
	event.user.code = code;
	event.user.data1 = data1;
	event.user.data2 = data2;
	// SDL_PushEvent may be called from any thread. A failed push is not reported.
	SDL_PushEvent(&event);
}
