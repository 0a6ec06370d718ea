/*
 * Bridges the stream session to the shell's player. startMediaStream runs mediaStreamThreadProc on
 * its own thread. That function copies the server and user settings into a session configuration
 * and starts the connection with tables of the adapters below, which the engine's threads then
 * call. Video adapters go through the calling thread's DecodeUnitBuilder: it counts received and
 * skipped frame numbers, copies or takes the frame, adds it to the client context counters and
 * pushes it to the player. Audio samples are pushed the same way, and status updates become
 * overlay messages. stopMediaStream joins the start thread before stopping the connection.
 */
#include "MediaStream.h"

#include <stdio.h>
#include <string.h>

#include "PlatformThreads.h"
#include "SDL_timer.h"

#include <memory>
#include <string>
#include <thread>

#include "CXLog.h"
#include "ClientContext.h"
#include "ControlChannel.h"
#include "ControlStream.h"
#include "EngineLog.h"
#include "GlobalVariable.h"
#include "OverlayMessage.h"
#include "RtspConfig.h"
#include "ShellPlayer.h"
#include "StreamSession.h"
#include "VideoDemuxer.h"
#include "Watchdog.h"

namespace {

// Takes a copy of bytes, with room behind them the decoder may read into.
MediaPacket copyPacket(const void *data, int length, int padding)
{
	MediaPacket packet;
	// The buffer holds length plus padding bytes. For example, 1000 bytes with FRAME_PADDING 64
	// gives 1064, and the last 64 are zeroed below.
	std::shared_ptr<uint8_t> holder(new uint8_t[(size_t)length + (size_t)padding],
		std::default_delete<uint8_t[]>());
	if (length > 0) memcpy(holder.get(), data, (size_t)length);
	// The decoder's bitstream reader may look into the padding: zeros there
	// end any start code search.
	memset(holder.get() + (length > 0 ? length : 0), 0, (size_t)padding);
	// data points into the holder's array, so the bytes live as long as any copy of the packet
	// keeps the holder.
	packet.data = holder.get();
	packet.holder = holder;
	packet.length = length;
	return packet;
}

// One video frame of length bytes for the statistics counters.
void countVideoFrame(int length)
{
	ClientContext &c = g_clientContext;
	c.overlayVideoFrames++;
	c.overlayVideoBytes += length;
	c.secondVideoFrames++;
	c.secondVideoBytes += length;
	// Raises largestFrame to length without losing a larger value another thread stored. On
	// failure compare_exchange_weak reloads largest, and the loop ends once length is not above it
	// or the store succeeds.
	int32_t largest = c.largestFrame.load();
	while (length > largest && !c.largestFrame.compare_exchange_weak(largest, length)) {
	}
}

// The media-stream thread: started with the stream, joined by its stop.
struct MediaStreamThread {
	std::thread thread;
	~MediaStreamThread()
	{
		// The instance is destroyed at exit, and destroying a joinable std::thread would call
		// std::terminate.
		if (thread.joinable()) thread.join();
	}
} s_mediaStream;

std::string contextText(const char *field, size_t size)
{
	// A context field may fill its array with no terminator, so strnlen stops at size.
	return std::string(field, strnlen(field, size));
}

}  // namespace

//---------------------------------------------------------------------
// DecodeUnitBuilder
//---------------------------------------------------------------------
DecodeUnitBuilder::DecodeUnitBuilder() : framesReceived(0), framesExpected(0), framesMissing(0), firstFrameTime(0), lastFrameNumber(0)
{
}

DecodeUnitBuilder::~DecodeUnitBuilder()
{
	// The builder dies with its thread (see forThisThread), so refusals counted but not yet logged
	// are written out here.
	_refused.Flush();
}

DecodeUnitBuilder &DecodeUnitBuilder::forThisThread(void)
{
	// Because the builder is thread_local, each submitting thread has its own counters and needs
	// no lock. The unique_ptr destroys the builder when that thread exits.
	static thread_local std::unique_ptr<DecodeUnitBuilder> builder;
	if (!builder) builder.reset(new DecodeUnitBuilder());
	return *builder;
}

void DecodeUnitBuilder::countFrame(int frameNumber)
{
	// A lastFrameNumber of 0 means no frame yet, so the first frame only starts the clock.
	// Example: last 10, now 13 gives skipped 2, so framesMissing rises by 2, framesExpected by 3
	// and framesReceived by 1.
	if (lastFrameNumber != 0) {
		int32_t skipped = frameNumber - lastFrameNumber - 1;
		framesMissing += skipped;
		framesExpected += skipped;
	} else {
		firstFrameTime = SDL_GetTicks();
	}
	lastFrameNumber = frameNumber;
	framesReceived++;
	framesExpected++;
}

int DecodeUnitBuilder::deliver(const MediaPacket &packet)
{
	Player &player = shellPlayer();
	countVideoFrame(packet.length);
	// A negative return means the player wants an IDR frame. The warning is rate-limited and the
	// -1 goes back to the engine.
	if (player.pushVideoData(packet) < 0) {
		_refused.Write(RepeatedWarning::NowMs(), "Codec return need IDR");
		return -1;
	}
	ctrl_send_frame_rate_on_change(player.getAdaptiveFps());
	return 0;
}

int DecodeUnitBuilder::submitFrameData(const uint8_t *data, int length, int frameNumber)
{
	// A negative length, or bytes claimed without a pointer, is dropped before countFrame and
	// leaves the counters untouched.
	if (length < 0 || (length > 0 && data == nullptr)) {
		ENGINE_LOG("%s drops frame %d of %d bytes\n", "drSubmitFrameData", frameNumber, length);
		return -1;
	}
	countFrame(frameNumber);
	// The caller keeps its buffer, so the bytes are copied with FRAME_PADDING zeros behind them.
	return deliver(copyPacket(data, length, FRAME_PADDING));
}

// Frames the demultiplexer hands over carry the padding a copy would get.
static_assert((int)streamCommon::VideoDemuxer::FramePadding >= (int)DecodeUnitBuilder::FRAME_PADDING,
	"handed-over frames need the decoder's padding");

int DecodeUnitBuilder::submitFrame(const MediaPacket &packet, int frameNumber)
{
	if (packet.length < 0 || (packet.length > 0 && packet.data == nullptr)) {
		ENGINE_LOG("%s drops frame %d of %d bytes\n", "drSubmitFrameData", frameNumber, packet.length);
		return -1;
	}
	countFrame(frameNumber);
	return deliver(packet);
}

int DecodeUnitBuilder::submitDecodeUnit(const DecodeUnit *unit)
{
	// The buffers must fit the length the unit claims, or the copy would
	// run past its end.
	int64_t total = 0;
	// The total is 64-bit so that many large buffers cannot overflow the sum. A bad buffer sets it
	// to -1 and stops the loop.
	for (const DecodeUnitBuffer *b = unit->bufferList; b != nullptr; b = b->next) {
		if (b->length < 0 || (b->length > 0 && b->data == nullptr)) {
			total = -1;
			break;
		}
		total += b->length;
	}
	// Example: buffers of 100 and 50 bytes with fullLength 200 pass (150 is at most 200). The copy
	// fills 150 bytes and the other 50 stay zero. Buffers totalling 250 would be dropped.
	if (unit->fullLength < 0 || total < 0 || total > unit->fullLength) {
		ENGINE_LOG("%s drops frame %d: its buffers do not fit %d bytes\n", "drSubmitDecodeUnit",
			unit->frameNumber, unit->fullLength);
		return -1;
	}
	countFrame(unit->frameNumber);
	MediaPacket packet = copyPacket(nullptr, 0, unit->fullLength + FRAME_PADDING);
	uint8_t *out = packet.holder.get();
	int32_t offset = 0;
	for (const DecodeUnitBuffer *b = unit->bufferList; b != nullptr; b = b->next) {
		if (b->length > 0) memcpy(out + offset, b->data, (size_t)b->length);
		offset += b->length;
	}
	// The packet claims fullLength even when the buffers filled less.
	packet.length = unit->fullLength;
	return deliver(packet);
}

//---------------------------------------------------------------------
// Adapters
//---------------------------------------------------------------------
int drSubmitDecodeUnit(DecodeUnit *unit)
{
	if (unit == nullptr) return 0;
	return DecodeUnitBuilder::forThisThread().submitDecodeUnit(unit);
}

int drSubmitFrameData(const uint8_t *data, int length, int frameNumber)
{
	return DecodeUnitBuilder::forThisThread().submitFrameData(data, length, frameNumber);
}

int drSubmitFrame(const MediaPacket &packet, int frameNumber)
{
	return DecodeUnitBuilder::forThisThread().submitFrame(packet, frameNumber);
}

int arDecodeAndPlaySample(const char *data, int length)
{
	MediaPacket packet;
	// A null or empty sample still pushes an empty packet and still feeds the watchdog.
	if (data != nullptr && length > 0) packet = copyPacket(data, length, 0);
	// Audio alone keeps the watchdog quiet: it ends the client only when
	// both audio and video have stopped.
	watchdogFrameArrived();
	return shellPlayer().pushAudioData(packet);
}

void clConnectionStatusUpdate(int status)
{
	Player &player = shellPlayer();
	// With the balance exhausted, the shown message is hidden before any status box.
	if (g_clientContext.balanceExhausted.load() != 0) player.showMessage(false, nullptr);

	OverlayMessage message;
	message.window = g_clientContext.window.load();
	message.priority = 1;
	message.firstButtonShown = true;
	// The default first button stops the client by clearing running and then closes the box. The
	// reconnecting case replaces it with one that only closes.
	message.firstButtonAction = []() {
		g_clientContext.running.store(0);
		return false;
	};
	CXLogInfo("[Brume] connection status update: %d", status);

	switch (status) {
	case CONN_STATUS_RECONNECTING:
		message.addLine("网络断开, 正在重连 ...", 0xFF000000);
		message.firstButtonAction = []() { return false; };
		player.showMessage(true, &message);
		break;
	case CONN_STATUS_GIVEN_UP:
		message.addLine("连接失败, 请检查网络后, 再次启动", 0xFF000000);
		player.showMessage(true, &message);
		GlobalVariable::Instance().cursorVisible.store(1);
		break;
	default:
		// Any other status hides the box.
		player.showMessage(false, nullptr);
		break;
	}
}

int mediaStreamThreadProc(void *)
{
	g_rtspConfig = &g_rtspConfigRecord;
	ClientContext &context = g_clientContext;

	ServerInformation info;
	info.address = g_rtspConfig->serverName ? g_rtspConfig->serverName : "";
	info.appVersion = STREAM_APP_VERSION;
	info.secondVersion = STREAM_SECOND_VERSION;

	SessionConfiguration config;
	memset(&config, 0, sizeof(config));
	config.serverPort = (uint16_t)g_rtspConfig->serverPort;
	config.videoPort = (uint16_t)g_rtspConfig->videoPort;
	config.audioPort = (uint16_t)g_rtspConfig->audioPort;
	// snprintf truncates to the configuration field's size and always terminates it.
	snprintf(config.userName, sizeof(config.userName), "%s",
		contextText(context.userName, sizeof(context.userName)).c_str());
	snprintf(config.password, sizeof(config.password), "%s",
		contextText(context.password, sizeof(context.password)).c_str());

	ConnectionListenerCallbacks listener{};
	listener.connectionStatusUpdate = clConnectionStatusUpdate;
	DecoderRendererCallbacks video{};
	video.submitDecodeUnit = drSubmitDecodeUnit;
	video.submitFrameData = drSubmitFrameData;
	AudioRendererCallbacks audio{};
	audio.decodeAndPlaySample = arDecodeAndPlaySample;

	// A failed start leaves the program running without media.
	startConnection(&info, &config, &listener, &video, &audio, drSubmitFrame);

	PlayerOptions options;
	options.flag = 0;
	options.qualityIndex = streamQualityIndex(g_rtspConfig->encodeBitrateKbps);
	options.onUserSetImageBitrate = onUserSetImageBitrate;
	options.onNotifyLauncher = onNotifyLauncher;
	shellPlayer().setStreamOptions(options);

	CXLogInfo("[BrumeClient] start connect ...");
	return 0;
}

void startMediaStream(void)
{
	// Assigning to a joinable std::thread calls std::terminate, so an earlier start thread is
	// joined first.
	if (s_mediaStream.thread.joinable()) s_mediaStream.thread.join();
	s_mediaStream.thread = std::thread([] {
		setThreadName("mediaStart");
		mediaStreamThreadProc(nullptr);
	});
}

void stopMediaStream(void)
{
	// The start runs to its end first: a stop that overtook it would leave
	// the session it then starts running.
	if (s_mediaStream.thread.joinable()) s_mediaStream.thread.join();
	stopConnection();
}
