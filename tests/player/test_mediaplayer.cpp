// The media player's stream probe, packet rings, decode threads, renderer
// choice, user events and overlay boxes, with a fake decoder and renderer
// behind its seams and real H.264 frames made at test time.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <opus/opus.h>

#include "ClientStaticInfo.h"
#include "player/MediaPlayer.h"
#include "player/renderer/MessageBoxWidget.h"
#include "player/renderer/Renderer.h"
#include "player/renderer/WarningBoxWidget.h"
#include "support/files.h"
#include "support/own_process.h"
#include "support/repeated_lines.h"
#include "support/scoped_env.h"
#include "support/threads.h"
#include "player/renderer/OverlayContext.h"
#include "player/video_fixture.h"

namespace {

// One encoded access unit or test packet, held by value so a test can copy a frame and edit its
// bytes before pushing it.
typedef std::vector<uint8_t> Bytes;

// Encoded H.264 access units, Annex B, the first carrying SPS, PPS and IDR.
// Empty when this FFmpeg has no H.264 encoder.
std::vector<Bytes> encodeH264(int frames, int width = 64, int height = 48)
{
	std::vector<Bytes> out;
	// Only libx264 is tried, and any failure to find or open it returns the empty list, which
	// every H.264 test reads as a reason to skip.
	const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
	if (codec == nullptr) return out;
	AVCodecContext *ctx = avcodec_alloc_context3(codec);
	ctx->width = width;
	ctx->height = height;
	ctx->pix_fmt = AV_PIX_FMT_YUV420P;
	ctx->time_base = AVRational{1, 30};
	ctx->framerate = AVRational{30, 1};
	// A group of pictures longer than the twelve frames made, with no B-frames, schedules frame 0
	// as the only key frame; the tests push later indexes as plain slices.
	ctx->gop_size = 100;
	ctx->max_b_frames = 0;
	// No flush is ever sent, so only the packets handed back inside the loop are kept; these
	// options make the encoder return a frame's packet while frames are still being sent.
	av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
	av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
	if (avcodec_open2(ctx, codec, nullptr) < 0) {
		avcodec_free_context(&ctx);
		return out;
	}
	AVFrame *frame = av_frame_alloc();
	frame->format = ctx->pix_fmt;
	frame->width = width;
	frame->height = height;
	// Alignment 0 lets FFmpeg choose it, so linesize can be wider than the picture and the rows
	// are filled by linesize, not width.
	av_frame_get_buffer(frame, 0);
	AVPacket *packet = av_packet_alloc();
	for (int i = 0; i < frames; i++) {
		// The encoder may still hold a reference to the last buffer, so it is made writable before
		// the planes are overwritten.
		av_frame_make_writable(frame);
		// Plane 0 is luma at full height and planes 1 and 2 are 4:2:0 chroma at half height; each
		// row gets a value that varies with frame, row and plane, e.g. frame 2, row 5, plane 1
		// gives (18 + 5 + 50) & 0xFF = 73.
		for (int p = 0; p < 3; p++) {
			int h = p == 0 ? height : height / 2;
			for (int y = 0; y < h; y++) memset(frame->data[p] + y * frame->linesize[p], (i * 9 + y + p * 50) & 0xFF, frame->linesize[p]);
		}
		frame->pts = i;
		avcodec_send_frame(ctx, frame);
		// Every packet ready so far is copied out before the unref, which releases its data.
		while (avcodec_receive_packet(ctx, packet) == 0) {
			out.emplace_back(packet->data, packet->data + packet->size);
			av_packet_unref(packet);
		}
	}
	av_packet_free(&packet);
	av_frame_free(&frame);
	avcodec_free_context(&ctx);
	return out;
}

const std::vector<Bytes> &h264Frames()
{
	// Encoded once per process on first use; the tests read indexes 0 to 4 of these twelve frames.
	static std::vector<Bytes> frames = encodeH264(12);
	return frames;
}

// What the fake decoder saw and did, read by the test thread.
struct DecoderLog {
	// Atomic because the player's decode thread writes these while the test thread polls them.
	std::atomic<int> opens{0};
	std::atomic<int> decodes{0};
	std::atomic<int> pictures{0};
	std::atomic<int> frees{0};
	std::atomic<bool> lastOpenHardware{false};
	// A packet whose first byte is this fails to decode.
	std::atomic<int> failByte{-1};
	// Copied into each context opened, so the player sees this codec whatever the packets hold.
	std::atomic<int> codecId{AV_CODEC_ID_H264};
	// No usable decoding device: every hardware open fails.
	std::atomic<bool> noHardwareDevice{false};
	// Counts refused hardware opens, so a test can tell how often the player tried the device.
	std::atomic<int> hardwareOpensRefused{0};
};

class FakeDecoder : public PlayerVideoDecoder {
public:
	// Shares the log with the test, so counts outlive each decoder the player makes and drops.
	explicit FakeDecoder(std::shared_ptr<DecoderLog> log) : _log(std::move(log)) {}
	~FakeDecoder() override { avcodec_free_context(&_context); }

	int open(AVFormatContext *stream, bool hardware) override
	{
		// A null stream fails the open and leaves isOpen false.
		if (stream == nullptr) return -1;
		// A refused hardware open allocates nothing and leaves isOpen false, as a device failure
		// would.
		if (hardware && _log->noHardwareDevice.load()) {
			_log->hardwareOpensRefused++;
			return -1;
		}
		// A generic context with no codec; only its id and size are set, the size read from the
		// probed first stream, so the renderer config gets the encoded 64x48.
		_context = avcodec_alloc_context3(nullptr);
		_context->codec_id = (AVCodecID)_log->codecId.load();
		_context->width = _context->coded_width = stream->streams[0]->codecpar->width;
		_context->height = _context->coded_height = stream->streams[0]->codecpar->height;
		_log->lastOpenHardware = hardware;
		_log->opens++;
		return 0;
	}
	int decode(const uint8_t *data, int length, std::shared_ptr<AVFrame> &picture) override
	{
		_log->decodes++;
		// Returns an FFmpeg error for a packet whose first byte is failByte, without making a
		// picture.
		if (length > 0 && data[0] == _log->failByte.load()) return AVERROR_INVALIDDATA;
		picture = std::shared_ptr<AVFrame>(av_frame_alloc(), [](AVFrame *f) { av_frame_free(&f); });
		// The packet's last byte becomes the picture's pts, so a test can tell pictures apart: a
		// frame ending in 102 gives pts 102.
		picture->pts = data[length - 1];
		_log->pictures++;
		// Returning the whole length tells the player the packet was consumed in full.
		return length;
	}
	bool isOpen() const override { return _context != nullptr; }
	AVCodecContext *codecContext() const override { return _context; }
	// Counts a free only when a context exists, and avcodec_free_context nulls the pointer, so a
	// second free and the destructor count nothing more.
	void freeContext() override
	{
		if (_context != nullptr) _log->frees++;
		avcodec_free_context(&_context);
	}

private:
	std::shared_ptr<DecoderLog> _log;
	AVCodecContext *_context = nullptr;
};

// Plain fields, written by the fake renderer and read by the test after the player's calls return.
struct RendererLog {
	std::vector<int> kindsBuilt;
	std::vector<RendererConfig> configs;
	bool hardwareInitOk = true;
	bool softwareInitOk = true;
	std::string softwareName;
	int framesDrawn = 0;
	int framesWithPicture = 0;
	int refreshes = 0;
	// Returned by refreshFrame: 1 means nothing changed, 0 redraw without upload, -1 the last
	// picture must be uploaded again.
	int refreshResult = 1;
	int destroyed = 0;
};

class FakeRenderer : public Renderer {
public:
	FakeRenderer(RendererLog *log, int kind) : _log(log), _kind(kind)
	{
		// Enables the overlay slots, so tests can read overlaySlot from this renderer.
		enableOverlaySlots();
		// Only software renderers get the logged name, which lets a test give one the no-GPU name.
		if (kind == RENDERER_KIND_SOFTWARE) _name = log->softwareName;
	}
	~FakeRenderer() override { _log->destroyed++; }
	bool init(const RendererConfig &config) override
	{
		// Each config is kept even when init fails, so a test can check the last one the player
		// passed.
		_log->configs.push_back(config);
		// Hardware and software inits succeed or fail separately, so a test can make only the
		// hardware one fail.
		return _kind == RENDERER_KIND_HARDWARE ? _log->hardwareInitOk : _log->softwareInitOk;
	}
	bool attachDecoder(AVCodecContext *) override { return true; }
	int renderFrame(AVFrame *picture) override
	{
		// Counts each upload; a picture count separate from it shows uploads that carried a
		// picture.
		_log->framesDrawn++;
		if (picture != nullptr) _log->framesWithPicture++;
		return 0;
	}
	int refreshFrame() override
	{
		_log->refreshes++;
		return _log->refreshResult;
	}
	void resetTarget() override {}

private:
	RendererLog *_log;
	int _kind;
};

// Polls until the condition holds, draining nothing; generous bound so a
// slow machine only makes the test slower.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	while (!condition()) {
		if (std::chrono::steady_clock::now() > end) return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return true;
}

std::shared_ptr<uint8_t> holderOf(const Bytes &bytes)
{
	// Exactly the frame's bytes, so a read past its end is caught.
	std::shared_ptr<uint8_t> holder(new uint8_t[bytes.empty() ? 1 : bytes.size()], std::default_delete<uint8_t[]>());
	if (!bytes.empty()) memcpy(holder.get(), bytes.data(), bytes.size());
	return holder;
}

class MediaPlayerTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The dummy drivers come from the ScopedEnv members, which are built before SetUp runs.
		ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
		// Hidden and sized 64x48 like the encoded frames, so the renderer config matches the
		// stream.
		_window = SDL_CreateWindow("player", 0, 0, 64, 48, SDL_WINDOW_HIDDEN);
		ASSERT_NE(_window, nullptr) << SDL_GetError();
		// Drops events left by window creation or an earlier test, so each test sees only its own.
		takeEvents();
		_decoderLog = std::make_shared<DecoderLog>();
		_player.reset(new MediaPlayer());
		auto log = _decoderLog;
		// Each decoder shares the same log, so counts span every decoder the player opens after a
		// reset.
		_player->setDecoderFactory([log] { return std::unique_ptr<PlayerVideoDecoder>(new FakeDecoder(log)); });
		// Each build is logged by kind before the fake is made, so the test sees the order of
		// renderer attempts.
		_player->setRendererFactory([this](int kind) -> Renderer * {
			_rendererLog.kindsBuilt.push_back(kind);
			return new FakeRenderer(&_rendererLog, kind);
		});
	}
	void TearDown() override
	{
		// The player goes first, so its threads and renderer end before the window and SDL video
		// go.
		_player.reset();
		if (_window != nullptr) SDL_DestroyWindow(_window);
		// Drops the events the player posted while closing, so the next test starts with an empty
		// queue.
		takeEvents();
		SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
	}

	// The user-event codes posted since the last call, in order.
	std::vector<int> takeEvents(std::vector<void *> *data1 = nullptr)
	{
		std::vector<int> codes;
		// Pumping moves pending window events into the queue before every type is taken out.
		SDL_PumpEvents();
		SDL_Event event;
		while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
			// Every other event is taken and discarded, so only player codes are returned.
			if (event.type != SDL_USEREVENT) continue;
			codes.push_back(event.user.code);
			// data1 is kept parallel to the codes, one entry per user event.
			if (data1 != nullptr) data1->push_back(event.user.data1);
		}
		return codes;
	}

	// As the engine does: the data lives in the buffer the holder owns.
	int push(const Bytes &frame)
	{
		std::shared_ptr<uint8_t> holder = holderOf(frame);
		// The player gets the shared holder for the bytes; the local copy ends here, so only a
		// holder the player keeps keeps the bytes alive.
		return _player->pushVideoData(holder.get(), (int)frame.size(), holder);
	}

	void startPlayer(int flags = 0)
	{
		// start is refused until the player is marked initialised.
		_player->markInitialised();
		ASSERT_EQ(_player->start(flags), 0);
	}

	// Started, stream probed, decoder open and renderer created.
	void startPlaying(int flags = 0)
	{
		// All helpers that push real frames skip where no encoder exists.
		if (h264Frames().empty()) GTEST_SKIP() << "no H.264 encoder in this FFmpeg";
		startPlayer(flags);
		ASSERT_EQ(push(h264Frames()[0]), 0);
		// createRenderer fails while no decoder is open, so the test waits for the decode thread's
		// first open, which follows the probe of frame 0.
		ASSERT_TRUE(waitUntil([&] { return _decoderLog->opens.load() > 0; }));
		ASSERT_EQ(_player->createRenderer(_window), 0);
	}

	// Members, so the dummy drivers are set before SetUp starts SDL.
	support::ScopedEnv _videoDriver{"SDL_VIDEODRIVER", "dummy", false};
	support::ScopedEnv _audioDriver{"SDL_AUDIODRIVER", "dummy", false};
	SDL_Window *_window = nullptr;
	std::shared_ptr<DecoderLog> _decoderLog;
	RendererLog _rendererLog;
	std::unique_ptr<MediaPlayer> _player;
};

}  // namespace

//---------------------------------------------------------------------
// stream probe and the video ring
//---------------------------------------------------------------------
TEST_F(MediaPlayerTest, FramesAreRefusedUnlessInitialisedAndRunning)
{
	// Starts like a parameter set but is pushed before the player may take anything.
	Bytes frame = {0, 0, 0, 1, 0x67, 1, 2, 3};
	EXPECT_EQ(push(frame), -1);
	// Running needs markInitialised first, whatever the flags.
	EXPECT_EQ(_player->start(1), -1) << "not initialised";
	_player->markInitialised();
	EXPECT_EQ(push(frame), -1) << "not running";
	// Refused pushes post no user events.
	EXPECT_TRUE(takeEvents().empty());
}

TEST_F(MediaPlayerTest, ProbeTakesOnlyAFrameStartingWithAParameterSet)
{
	if (h264Frames().empty()) GTEST_SKIP() << "no H.264 encoder in this FFmpeg";
	const Bytes &first = h264Frames()[0];
	// Checks the encoder's first unit has a four-byte start code followed by the byte the probe
	// looks for; the rest of the test depends on it.
	ASSERT_EQ(Bytes(first.begin(), first.begin() + 5), (Bytes{0, 0, 0, 1, 0x67}));
	startPlayer();

	// Refused without a probe: a slice, and frames too short to hold a NAL
	// header after the start code (read within their own bytes only).
	const Bytes refused[] = {{0, 0, 0, 1, 0x41, 0x9a, 0x00}, {0, 0, 0, 1}, {0, 0, 1}, {0x67}};
	for (const Bytes &frame : refused) {
		EXPECT_EQ(push(frame), -1);
		// Start at -1, so a call that wrote nothing would show.
		int w = -1, h = -1;
		_player->videoSize(&w, &h);
		EXPECT_EQ(w, 0);
		EXPECT_EQ(h, 0);
	}
	EXPECT_TRUE(takeEvents().empty());

	EXPECT_EQ(push(first), 0) << "the probed frame is queued";
	std::vector<void *> data;
	std::vector<int> codes = takeEvents(&data);
	ASSERT_FALSE(codes.empty());
	// The first event asks for a window and carries the probed AVFormatContext in data1.
	EXPECT_EQ(codes[0], SDL_USEREVENT_CREATE_WINDOW);
	ASSERT_NE(data[0], nullptr);
	EXPECT_EQ(((AVFormatContext *)data[0])->streams[0]->codecpar->codec_id, AV_CODEC_ID_H264);
	int w = 0, h = 0;
	_player->videoSize(&w, &h);
	// The probe reads the encoded 64x48.
	EXPECT_EQ(w, 64);
	EXPECT_EQ(h, 48);

	// Later frames are not probed again.
	EXPECT_EQ(push(h264Frames()[1]), 0);
	// The second frame is queued without another window request.
	for (int code : takeEvents()) EXPECT_NE(code, SDL_USEREVENT_CREATE_WINDOW);
}

// A server can send frames that never parse, one after the other: each
// refusal's lines are written once a second with a count.
TEST_F(MediaPlayerTest, FramesThatNeverParseAreLoggedOnceASecondWithTheirCount)
{
	startPlayer();
	const Bytes slice = {0, 0, 0, 1, 0x41, 0x9a, 0x00};
	// Starts like a parameter set but holds bytes the probe cannot turn into a stream.
	const Bytes noStream = {0, 0, 0, 1, 0x67, 0xff, 0xff, 0xff};
	const int rounds = 100;
	const auto start = std::chrono::steady_clock::now();
	VideoLogCapture capture;
	for (int i = 0; i < rounds; i++) {
		EXPECT_EQ(push(slice), -1);
		EXPECT_EQ(push(noStream), -1);
	}
	// Stop writes out the repeat counts still held, so every refusal is in the captured log.
	_player->stop();  // the counts held go out
	const std::string log = capture.text();
	const int seconds = (int)std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();

	struct Case {
		const char *text;
		unsigned long long frames;
	} cases[] = {
		{"[Video Parser] data invalid.", rounds},
		{"[MediaPlayer] Video parse failed.", 2 * rounds},
		{"[Video Parser] parser video frame data", rounds},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		const support::RepeatedLines found = support::ReadRepeatedLines(log, c.text);
		// A malformed repeated line would make the counts below unreliable.
		EXPECT_TRUE(found.malformed.empty()) << found.malformed[0];
		// Lines written in full plus repeats folded into summaries equal the number of refusals.
		EXPECT_EQ(found.firsts + found.summarised, c.frames);
		// At most two lines per second begun, so the hundred rounds cannot flood the log.
		EXPECT_LE(found.lines.size(), 2u * (seconds + 1)) << log.substr(0, 3000);
	}
}

TEST_F(MediaPlayerTest, FullVideoRingRefusesTheFrame)
{
	if (h264Frames().empty()) GTEST_SKIP() << "no H.264 encoder in this FFmpeg";
	// Without a renderer the decode thread takes the first picture's packet
	// and then nothing more from the ring.
	startPlayer();
	ASSERT_EQ(push(h264Frames()[0]), 0);
	// One picture waiting shows the decode thread has taken frame 0's packet.
	ASSERT_TRUE(waitUntil([&] { return _player->picturesWaiting() == 1; }));
	Bytes slice = h264Frames()[1];
	int accepted = 0;
	while (push(slice) == 0) accepted++;
	// Exactly the ring's size is accepted, so the ring was empty when filling began.
	EXPECT_EQ(accepted, MediaPlayer::kPacketRingSize);
	EXPECT_EQ(_player->videoPacketsWaiting(), MediaPlayer::kPacketRingSize);
}

//---------------------------------------------------------------------
// decode thread, picture ring and user events
//---------------------------------------------------------------------
TEST_F(MediaPlayerTest, EventsAskForWindowThenRendererThenDrawing)
{
	if (h264Frames().empty()) GTEST_SKIP() << "no H.264 encoder in this FFmpeg";
	startPlayer();
	ASSERT_EQ(push(h264Frames()[0]), 0);
	ASSERT_EQ(push(h264Frames()[1]), 0);
	std::vector<int> codes;
	auto count = [&](int code) { return (int)std::count(codes.begin(), codes.end(), code); };
	// The renderer is asked for until it exists (the window it needs may
	// come after the first request).
	ASSERT_TRUE(waitUntil([&] {
		for (int c : takeEvents()) codes.push_back(c);
		return count(SDL_USEREVENT_CREATE_RENDERER) >= 3;
	}));
	// One decode only: the picture made while waiting is not followed by more.
	EXPECT_EQ(_decoderLog->decodes.load(), 1)
		<< "a software decoder decodes the first picture while the renderer is made, and no more";
	EXPECT_EQ(_player->picturesWaiting(), 1);
	ASSERT_EQ(_player->createRenderer(_window), 0);
	// After the renderer, frame 1 is decoded and draws are asked for.
	ASSERT_TRUE(waitUntil([&] {
		for (int c : takeEvents()) codes.push_back(c);
		return _decoderLog->pictures.load() == 2 && count(SDL_USEREVENT_RENDER) >= 3;
	}));
	// Window first; the renderer asked for before the first draw; the
	// renderer's creation asks for the waiting picture to be drawn at once.
	ASSERT_FALSE(codes.empty());
	EXPECT_EQ(codes[0], SDL_USEREVENT_CREATE_WINDOW);
	auto first = [&](int code) { return std::find(codes.begin(), codes.end(), code) - codes.begin(); };
	// Positions in the collected order; the first renderer request comes before the first draw
	// request.
	EXPECT_LT(first(SDL_USEREVENT_CREATE_RENDERER), first(SDL_USEREVENT_RENDER));
	// Audio before a device exists asks the main loop to open one.
	EXPECT_EQ(_player->pushAudioData(nullptr, 0, nullptr), 0);
	EXPECT_EQ(takeEvents(), std::vector<int>{SDL_USEREVENT_OPEN_AUDIO});
}

TEST_F(MediaPlayerTest, HardwareDecodingWaitsForTheRenderersSurfaces)
{
	if (h264Frames().empty()) GTEST_SKIP() << "no H.264 encoder in this FFmpeg";
	// Hardware needs both this capability and start flag 1.
	_player->setHardwareCapability(MediaPlayer::CAPABILITY_H264_HARDWARE, true);
	startPlayer(1);
	ASSERT_EQ(push(h264Frames()[0]), 0);
	int requests = 0;
	ASSERT_TRUE(waitUntil([&] {
		for (int c : takeEvents()) requests += c == SDL_USEREVENT_CREATE_RENDERER;
		return requests >= 3;
	}));
	EXPECT_TRUE(_decoderLog->lastOpenHardware.load());
	// The hardware decoder is opened but fed nothing until the renderer exists.
	EXPECT_EQ(_decoderLog->decodes.load(), 0) << "nothing reaches a hardware decoder before its surfaces exist";
	ASSERT_EQ(_player->createRenderer(_window), 0);
	ASSERT_TRUE(waitUntil([&] { return _decoderLog->pictures.load() == 1; }));
	// The type reported once the hardware renderer took the decoder.
	EXPECT_EQ(_player->decoderType(), "dxva2");
}

TEST_F(MediaPlayerTest, ThirdWaitingPictureIsDroppedAndDrawingTakesThemInOrder)
{
	// Sets room and speaker on and leaves mic as passed; the debug text below shows mic off.
	_player->setVoiceBridge(nullptr, [](bool *room, bool *mic, bool *speaker) { *room = *speaker = true; });
	startPlaying();
	for (int i = 1; i <= 3; i++) {
		Bytes frame = h264Frames()[i];
		// Last bytes 101 to 103 become the pictures' pts through the fake decoder.
		frame.back() = (uint8_t)(100 + i);  // the fake stamps it on the picture
		ASSERT_EQ(push(frame), 0);
	}
	// Four pictures: frame 0 and the three pushed here.
	ASSERT_TRUE(waitUntil([&] { return _decoderLog->pictures.load() == 4; }));
	// The picture ring keeps two; the third is dropped.
	EXPECT_EQ(_player->picturesWaiting(), 2) << "more than one waiting: the new picture is dropped";
	int draws = 0;
	for (int code : takeEvents()) draws += code == SDL_USEREVENT_RENDER;
	// The first picture may have waited for the renderer, whose creation
	// asks for one more draw.
	EXPECT_GE(draws, 4) << "a draw is asked for even for the dropped picture";

	// Each render draws one waiting picture, oldest first, until none wait.
	EXPECT_EQ(_player->render(""), 0);
	EXPECT_EQ(_player->render(""), 0);
	EXPECT_EQ(_rendererLog.framesWithPicture, 2);
	EXPECT_EQ(_player->picturesWaiting(), 0);
	int drawn = _rendererLog.framesDrawn;
	_rendererLog.refreshResult = 1;
	// With refreshResult 1 and no waiting picture, render returns -1 and uploads nothing.
	EXPECT_EQ(_player->render("stats"), -1) << "no new picture and nothing else changed: nothing drawn";
	EXPECT_EQ(_rendererLog.refreshes, 1);
	EXPECT_EQ(_rendererLog.framesDrawn, drawn) << "the last picture is not uploaded again";
	_rendererLog.refreshResult = 0;
	// Refresh result 0 redraws without calling renderFrame.
	EXPECT_EQ(_player->render(""), 0) << "the overlay changed: drawn without an upload";
	EXPECT_EQ(_rendererLog.framesDrawn, drawn);
	_rendererLog.refreshResult = -1;
	// Refresh result -1 uploads the last picture once more, with a picture.
	EXPECT_EQ(_player->render(""), 0) << "the renderer lost the picture: the last one is uploaded once more";
	EXPECT_EQ(_rendererLog.framesDrawn, drawn + 1);
	EXPECT_EQ(_rendererLog.framesWithPicture, 3);
	std::string debug;
	_player->withRenderer([&](Renderer *r) { debug = r->overlaySlot(OVERLAY_SLOT_DEBUG).text; });
	// The debug text starts with the string passed to render, then the stream and decoder lines.
	EXPECT_EQ(debug.find("stats  \n  Video: H264  64x48\n  Video decoder: software\n"), 0u) << debug;
	EXPECT_NE(debug.find("GME - EnterRoom: on\n  GME - Mic: off\n  GME - Speaker: on\n"), std::string::npos) << debug;
}

TEST_F(MediaPlayerTest, OverlayFontsAreBuiltOnceTheFirstPictureIsDrawn)
{
	if (h264Frames().empty()) GTEST_SKIP() << "no H.264 encoder in this FFmpeg";
	// The fonts are built once per process, so in a process where no test
	// has drawn yet.
	support::expectInOwnProcess([this] {
		ASSERT_FALSE(overlayFontsReady()) << "nothing has drawn in this process";
		ASSERT_FALSE(ProcessHasThreadNamed("overlayFonts"));
		ASSERT_NO_FATAL_FAILURE(startPlaying());
		ASSERT_EQ(push(h264Frames()[1]), 0);
		ASSERT_TRUE(waitUntil([&] { return _player->picturesWaiting() > 0; }));
		EXPECT_FALSE(overlayFontsReady());
		// A picture that is waiting but not drawn starts no font build.
		EXPECT_FALSE(ProcessHasThreadNamed("overlayFonts")) << "a picture waits to be drawn: nothing builds the fonts yet";
		EXPECT_EQ(_player->render(""), 0);
		// A long bound, since building the fonts can take far longer than one picture.
		EXPECT_TRUE(waitUntil(overlayFontsReady, 120000)) << "the first picture drawn starts the build";
	});
}

TEST_F(MediaPlayerTest, DecodeErrorResetsDecoderAndWaitsForTheNextKeyFrame)
{
	startPlaying(1);
	ASSERT_TRUE(waitUntil([&] { return _decoderLog->pictures.load() == 1; }));
	// Flag 1 without the capability does not allow hardware decoding.
	EXPECT_TRUE(_player->hardwareDecodingAllowed() == false) << "no hardware capability was probed";

	Bytes broken = h264Frames()[1];
	// Overwrites the start code's first byte with the byte the fake fails on.
	broken[0] = 0xEE;
	_decoderLog->failByte = 0xEE;
	ASSERT_EQ(push(broken), 0);
	// The failure frees the decoder, opens a new one and drops the renderer.
	ASSERT_TRUE(waitUntil([&] { return _decoderLog->opens.load() == 2; }));
	ASSERT_TRUE(waitUntil([&] { return _player->withRenderer([](Renderer *r) { return r == nullptr; }); }));
	EXPECT_EQ(_decoderLog->frees.load(), 1);

	// The next frame asks for an IDR frame, slices are refused, the first
	// key frame only marks the stream, and the frame after it is queued.
	struct Case {
		const char *what;
		Bytes frame;
		int result;
	};
	// After an error: the next frame asks for a key frame and is refused, a slice is refused, the
	// key frame only marks the stream, and the next frame is queued.
	const Case cases[] = {
		{"frame after the error", h264Frames()[2], -1},
		{"slice", h264Frames()[3], -1},
		{"key frame", h264Frames()[0], -1},
		{"frame after the key frame", h264Frames()[4], 0},
	};
	for (const Case &c : cases) EXPECT_EQ(push(c.frame), c.result) << c.what;
}

TEST_F(MediaPlayerTest, NoHardwareDeviceFallsBackToSoftwareDecoding)
{
	if (h264Frames().empty()) GTEST_SKIP() << "no H.264 encoder in this FFmpeg";
	// Every hardware open is refused from here on.
	_decoderLog->noHardwareDevice = true;
	VideoLogCapture capture;
	startPlaying(1);
	// One hardware try, then a software open.
	EXPECT_EQ(_decoderLog->hardwareOpensRefused.load(), 1);
	EXPECT_FALSE(_decoderLog->lastOpenHardware.load());
	EXPECT_FALSE(_player->hardwareDecodingAllowed());
	// Pictures flow: the stream is not left black.
	ASSERT_EQ(push(h264Frames()[1]), 0);
	ASSERT_TRUE(waitUntil([&] { return _decoderLog->pictures.load() >= 1; }));
	EXPECT_EQ(_player->decoderType(), "software");

	// A later decoder reset stays in software instead of trying the device again.
	Bytes broken = h264Frames()[2];
	broken[0] = 0xEE;
	_decoderLog->failByte = 0xEE;
	ASSERT_EQ(push(broken), 0);
	ASSERT_TRUE(waitUntil([&] { return _decoderLog->opens.load() == 2; }));
	EXPECT_EQ(_decoderLog->hardwareOpensRefused.load(), 1);
	_player->stop();
	std::string log = capture.text();
	// The log shows the fallback and no decoder-init failure.
	EXPECT_NE(log.find("falling back to software decoding"), std::string::npos) << log;
	EXPECT_EQ(log.find("Init video decoder failed"), std::string::npos) << log;
}

TEST_F(MediaPlayerTest, StopJoinsBothThreadsAndFreesTheDecoder)
{
	int voiceStops = 0;
	// The first callback counts voice stops; no state callback is given.
	_player->setVoiceBridge([&] { voiceStops++; }, nullptr);
	startPlaying();
	ASSERT_TRUE(waitUntil([&] { return _decoderLog->pictures.load() == 1; }));
	_player->stop();
	EXPECT_FALSE(_player->running());
	EXPECT_FALSE(_player->initialised());
	// The video thread's exit frees the context once, and the renderer is destroyed once.
	EXPECT_EQ(_decoderLog->frees.load(), 1) << "the video thread's exit frees the codec context";
	EXPECT_EQ(_rendererLog.destroyed, 1) << "the renderer goes with the player, before the program quits SDL";
	int decodes = _decoderLog->decodes.load();
	// A stopped player refuses frames, and no decode happens within 20 ms after.
	EXPECT_EQ(push(h264Frames()[1]), -1);
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_EQ(_decoderLog->decodes.load(), decodes);
	EXPECT_EQ(voiceStops, 1) << "the voice bridge stops with the player";
	_player->stop();  // a second stop joins nothing
	EXPECT_EQ(_player->start(0), -1) << "stopped players need initialising again";
}

TEST_F(MediaPlayerTest, AudioPacketsAreDecodedIntoTheBufferOnceTheDeviceIsOpen)
{
	// Audio is started only here, so other tests run without an audio subsystem.
	ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
	startPlaying();
	ASSERT_EQ(_player->openAudio(), 0);
	ASSERT_EQ(_player->audioState(), AUDIO_DEVICE_OPEN);

	int error = 0;
	// 48 kHz stereo; each frame is 960 samples per channel, 20 ms.
	OpusEncoder *encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
	// Interleaved, 960 samples times 2 channels, all set to 1000.
	std::vector<int16_t> pcm(960 * 2, 1000);
	for (int i = 0; i < 3; i++) {
		Bytes packet(1500);
		int n = opus_encode(encoder, pcm.data(), 960, packet.data(), (opus_int32)packet.size());
		ASSERT_GT(n, 0);
		packet.resize(n);
		std::shared_ptr<uint8_t> holder = holderOf(packet);
		EXPECT_EQ(_player->pushAudioData(holder.get(), n, holder), 0);
	}
	opus_encoder_destroy(encoder);
	// Two packets out (one is held back); too little for the device to start.
	EXPECT_TRUE(waitUntil([&] { return _player->pcmBytesBuffered() == 2 * 960 * 4; }))
		<< _player->pcmBytesBuffered();
	EXPECT_EQ(_player->audioPacketsWaiting(), 0);
	_player->stop();
	// Stop closes the audio device.
	EXPECT_EQ(_player->audioState(), AUDIO_DEVICE_CLOSED);
	SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

//---------------------------------------------------------------------
// renderer choice
//---------------------------------------------------------------------
TEST_F(MediaPlayerTest, RendererFallsBackToSoftwareUnlessHardwareIsAllowedAndWorks)
{
	if (h264Frames().empty()) GTEST_SKIP() << "no H.264 encoder in this FFmpeg";
	struct Case {
		const char *what;
		int flags;
		bool capability;
		bool hardwareInitOk;
		std::vector<int> built;
		const char *decoderType;
		bool hardwareAllowedAfter;
	};
	// Hardware needs flag 1, the capability and a working init; any other case builds software,
	// and a failed hardware init builds both in order.
	const Case cases[] = {
		{"hardware works", 1, true, true, {RENDERER_KIND_HARDWARE}, "dxva2", true},
		{"hardware fails", 1, true, false, {RENDERER_KIND_HARDWARE, RENDERER_KIND_SOFTWARE}, "software", false},
		{"no capability", 1, false, true, {RENDERER_KIND_SOFTWARE}, "software", false},
		{"not allowed", 0, true, true, {RENDERER_KIND_SOFTWARE}, "software", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// A fresh player, window and logs for each case.
		TearDown();
		_rendererLog = RendererLog();
		SetUp();
		_rendererLog.hardwareInitOk = c.hardwareInitOk;
		_player->setHardwareCapability(MediaPlayer::CAPABILITY_H264_HARDWARE, c.capability);
		startPlaying(c.flags);
		EXPECT_EQ(_rendererLog.kindsBuilt, c.built);
		EXPECT_EQ(_player->decoderType(), c.decoderType);
		EXPECT_EQ(_player->hardwareDecodingAllowed(), c.hardwareAllowedAfter);
		ASSERT_FALSE(_rendererLog.configs.empty());
		const RendererConfig &config = _rendererLog.configs.back();
		EXPECT_EQ(config.window, _window);
		EXPECT_EQ(config.codec, RENDERER_CODEC_H264);
		EXPECT_EQ(config.width, 64);
		EXPECT_EQ(config.height, 48);
		// The player asks the renderer for 60, whatever the stream's 30.
		EXPECT_EQ(config.frameRate, 60);
		// A second request builds no renderer.
		EXPECT_EQ(_player->createRenderer(_window), 0) << "a second request keeps the renderer";
		EXPECT_EQ(_rendererLog.kindsBuilt.size(), c.built.size());
		// Each renderer shows the settings overlay once it is made.
		_player->withRenderer([](Renderer *r) { EXPECT_TRUE(r->overlaySlot(OVERLAY_SLOT_SETTINGS).visible); });
	}
}

TEST_F(MediaPlayerTest, StatisticsRecordGetsThePlayersFieldsOnly)
{
	startPlaying();
	ASSERT_TRUE(waitUntil([&] { return _decoderLog->pictures.load() == 1; }));
	ClientStaticInfo info;
	// Fills every byte with 0x5A, so fields the player leaves alone keep the pattern.
	memset(&info, 0x5A, sizeof(info));
	ASSERT_EQ(_player->getStaticInfo(&info), 0);
	EXPECT_STREQ(info.streamType, "H264");
	EXPECT_STREQ(info.resolution, "64x48");
	EXPECT_STREQ(info.decoderType, "software");
	EXPECT_EQ(info.videoPacketsWaiting, 0);
	EXPECT_EQ(info.audioPacketsWaiting, 0);
	EXPECT_EQ(info.pcmBytes, 0);
	// Four 0x5A bytes read as one int give 0x5A5A5A5A.
	EXPECT_EQ(info.controlLatency, 0x5A5A5A5A) << "not the player's field";
	EXPECT_EQ((uint8_t)info.serverAddress[0], 0x5A);
}

TEST_F(MediaPlayerTest, RendererNeedsARunningPlayerWithAnOpenDecoder)
{
	// Refused before init, and after start until a decoder is open; destroy and render fail too.
	EXPECT_EQ(_player->createRenderer(_window), -1);
	_player->markInitialised();
	ASSERT_EQ(_player->start(0), 0);
	EXPECT_EQ(_player->createRenderer(_window), -1) << "decoder not open yet";
	EXPECT_EQ(_player->destroyRenderer(), -1);
	EXPECT_EQ(_player->render(""), -1);
	EXPECT_TRUE(_rendererLog.kindsBuilt.empty());
}

//---------------------------------------------------------------------
// message and warning boxes
//---------------------------------------------------------------------
namespace {

OverlayMessage boxMessage(SDL_Window *window, int priority, const std::string &line,
	std::function<bool()> second = nullptr)
{
	OverlayMessage m;
	m.window = window;
	m.priority = priority;
	// One line in opaque black.
	m.addLine(line, 0xff000000);
	// The second button is shown only when an action is given.
	if (second) {
		m.secondButtonShown = true;
		m.secondButtonAction = second;
	}
	return m;
}

std::string firstLine(const MessageWidget *widget)
{
	// Empty for no widget or a widget without lines.
	return widget == nullptr || widget->lines().empty() ? "" : widget->lines()[0].first;
}

}  // namespace

TEST_F(MediaPlayerTest, BoxesNeedARenderer)
{
	OverlayMessage m = boxMessage(_window, 0, "x");
	// Both kinds of box fail with no renderer.
	EXPECT_EQ(_player->showMessage(true, &m), -1);
	EXPECT_EQ(_player->showWarning(true, &m), -1);
}

TEST_F(MediaPlayerTest, WarningPriorityDecidesReplacementAndEqualOnesCancelTheOld)
{
	startPlaying();
	int cancelled = 0;
	// The action counts its runs and returns false.
	OverlayMessage high = boxMessage(_window, 1, "high", [&] { cancelled++; return false; });
	OverlayMessage low = boxMessage(_window, 0, "close?");
	ASSERT_EQ(_player->showWarning(true, &high), 0);
	ASSERT_EQ(_player->showWarning(true, &low), 0);
	// A lower priority does not replace a higher one.
	EXPECT_EQ(firstLine(_player->warningWidget()), "high") << "lower priority does not replace";

	OverlayMessage again = boxMessage(_window, 1, "again");
	ASSERT_EQ(_player->showWarning(true, &again), 0);
	EXPECT_EQ(cancelled, 1) << "the replaced box's second action ran";
	EXPECT_EQ(firstLine(_player->warningWidget()), "again");

	// A warning the user closed keeps its priority until it is hidden.
	_player->warningWidget()->hide();
	ASSERT_EQ(_player->showWarning(true, &low), 0);
	EXPECT_EQ(firstLine(_player->warningWidget()), "again");
	ASSERT_EQ(_player->showWarning(false, nullptr), 0);
	EXPECT_EQ(_player->warningWidget(), nullptr);
	ASSERT_EQ(_player->showWarning(true, &low), 0);
	EXPECT_EQ(firstLine(_player->warningWidget()), "close?");
	_player->withRenderer([&](Renderer *r) {
		EXPECT_EQ(r->overlaySlot(OVERLAY_SLOT_WARNING).widget, _player->warningWidget());
	});
}

TEST_F(MediaPlayerTest, WarningBoxWithoutItsPicturesIsRefusedFromTheStart)
{
	// An empty working folder: no overlay pictures at all.
	support::ScopedWorkFolder folder;
	ASSERT_TRUE(folder.ok());
	// A software SDL renderer that the overlay back ends draw with.
	SDL_Renderer *device = SDL_CreateRenderer(_window, -1, SDL_RENDERER_SOFTWARE);
	ASSERT_NE(device, nullptr) << SDL_GetError();
	// Clears failures marked by earlier tests in this process.
	clearOverlayPictureFailures();
	initOverlayBackends(_window, device);
	startPlaying();
	// Known as soon as the renderer exists, before any box was asked for:
	// a close request is refused at once and so ends the program.
	EXPECT_TRUE(overlayPictureFailed(OVERLAY_KIND_WARNING));
	OverlayMessage close = boxMessage(_window, 0, "close?");
	EXPECT_EQ(_player->showWarning(true, &close), -1);
	EXPECT_EQ(_player->warningWidget(), nullptr);
	EXPECT_EQ(_player->showWarning(false, nullptr), 0) << "hiding still works";
	// The player goes before the back ends it uses, then the device; failures are cleared for
	// later tests.
	_player.reset();
	shutdownOverlayBackends();
	SDL_DestroyRenderer(device);
	clearOverlayPictureFailures();
}

TEST_F(MediaPlayerTest, MessageBoxClosedByTheUserIsReplacedWhateverThePriority)
{
	startPlaying();
	OverlayMessage high = boxMessage(_window, 1, "reconnecting");
	OverlayMessage low = boxMessage(_window, 0, "latency");
	// A message with no window, ignored even at priority 5.
	OverlayMessage stray = boxMessage(nullptr, 5, "no window");
	ASSERT_EQ(_player->showMessage(true, &high), 0);
	ASSERT_EQ(_player->showMessage(true, &low), 0);
	EXPECT_EQ(firstLine(_player->messageWidget()), "reconnecting");
	ASSERT_EQ(_player->showMessage(true, &stray), 0);
	EXPECT_EQ(firstLine(_player->messageWidget()), "reconnecting") << "a message without window is ignored";
	// A message the user closed is replaced by any priority.
	_player->messageWidget()->hide();
	ASSERT_EQ(_player->showMessage(true, &low), 0);
	EXPECT_EQ(firstLine(_player->messageWidget()), "latency");

	ASSERT_EQ(_player->showMessage(false, nullptr), 0);
	_player->withRenderer([](Renderer *r) {
		EXPECT_FALSE(r->overlaySlot(OVERLAY_SLOT_MESSAGE).visible);
		EXPECT_EQ(r->overlaySlot(OVERLAY_SLOT_MESSAGE).widget, nullptr);
	});
}

TEST_F(MediaPlayerTest, WarningsNeedARendererThatCanDrawTheOverlay)
{
	// A software renderer with this name cannot draw warnings; it still takes messages.
	_rendererLog.softwareName = RENDERER_NAME_NO_GPU;
	startPlaying();
	OverlayMessage m = boxMessage(_window, 0, "x");
	EXPECT_EQ(_player->showWarning(true, &m), -1);
	EXPECT_EQ(_player->showMessage(true, &m), 0);
}

//---------------------------------------------------------------------
// the program's own decoder and software renderer
//---------------------------------------------------------------------
TEST(MediaPlayerProgramTest, DecodesRealFramesAndDrawsThemWithTheSoftwareRenderer)
{
	if (h264Frames().empty()) GTEST_SKIP() << "no H.264 encoder in this FFmpeg";
	// The working folder has no overlay pictures: the renderer marks them
	// missing for the process, and the tests after this one start unmarked.
	struct ForgetMissingPictures {
		// Clears the failure marks on every exit, even when an ASSERT returns early.
		~ForgetMissingPictures() { clearOverlayPictureFailures(); }
	} forget;
	support::ScopedEnv videoDriver("SDL_VIDEODRIVER", "dummy", false);
	ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
	SDL_Window *window = SDL_CreateWindow("player", 0, 0, 64, 48, SDL_WINDOW_HIDDEN);
	ASSERT_NE(window, nullptr);
	{
		// Scoped, so the player is gone before the window and SDL video.
		MediaPlayer player;
		player.markInitialised();
		ASSERT_EQ(player.start(0), 0);
		for (int i = 0; i < 4; i++) {
			const Bytes &frame = h264Frames()[i];
			std::shared_ptr<uint8_t> holder = holderOf(frame);
			ASSERT_EQ(player.pushVideoData(holder.get(), (int)frame.size(), holder), 0) << i;
		}
		// The main loop's part: a renderer when asked, then draws.
		bool created = false;
		int drawn = 0;
		ASSERT_TRUE(waitUntil([&] {
			SDL_Event event;
			SDL_PumpEvents();
			// Only user events are taken; other events stay queued.
			while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_USEREVENT, SDL_USEREVENT) == 1) {
				// Creates the renderer once, on the first request that succeeds.
				if (event.user.code == SDL_USEREVENT_CREATE_RENDERER && !created)
					created = player.createRenderer(window) == 0;
				// A draw counts only when render returns 0.
				if (event.user.code == SDL_USEREVENT_RENDER && player.render("") == 0) drawn++;
			}
			return drawn >= 1;
		}));
		EXPECT_EQ(player.decoderType(), "software");
		EXPECT_EQ(player.streamType(), "H264");
		EXPECT_EQ(player.resolution(), "64x48");
		player.stop();
		EXPECT_FALSE(player.running());
	}
	SDL_DestroyWindow(window);
	SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}
