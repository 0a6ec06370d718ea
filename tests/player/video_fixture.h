// Shared helpers of the renderer and video decoder tests: SDL on its dummy
// video driver with the simulated GPU selected, log capture, solid-colour
// pictures, pixel reads and small encoded streams made at test time.
#ifndef TESTS_PLAYER_VIDEO_FIXTURE_H
#define TESTS_PLAYER_VIDEO_FIXTURE_H

#include <gtest/gtest.h>

#include <SDL.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "CXLog.h"
#include "support/scoped_env.h"
#include "platform/videodevice.h"
#include "player/VideoDecoder.h"

// Collects what the process-wide logger prints while it lives.
class VideoLogCapture {
public:
	// The logger's current mask is saved, and text() puts it back once the capture ends.
	VideoLogCapture() : _saved(CXLog::Instance().LevelMask())
	{
		// A mask of 255 so the messages the tests look for are printed while capturing.
		CXLog::Instance().SetLevelMask(255);
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
	}
	~VideoLogCapture()
	{
		// Ends the capture if text() was never called, so stdout, stderr and the mask are
		// restored.
		if (!_done) text();
	}
	std::string text()
	{
		// Only the first call ends the capture; later calls return the cached text, so output
		// printed after that is not collected.
		if (_done) return _text;
		_done = true;
		_text = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
		CXLog::Instance().SetLevelMask(_saved);
		return _text;
	}

private:
	uint32_t _saved;
	bool _done = false;
	std::string _text;
};

// A dummy-driver window and a fresh simulated GPU for every test.
class VideoTest : public ::testing::Test {
protected:
	// SDL is initialised here, after the videoDriver member has set SDL_VIDEODRIVER at fixture
	// construction, so SDL picks the dummy driver.
	void SetUp() override
	{
		ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
		ASSERT_TRUE(selectVideoBackend("sim"));
		simGpuConfigure(SimGpuSettings());
		simGpuResetCounters();
		// 320 × 240 matches the decoder tests' picture size, so the picture's centre is the
		// window's centre.
		window = SDL_CreateWindow("video", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
		ASSERT_NE(window, nullptr) << SDL_GetError();
	}
	void TearDown() override
	{
		if (window) SDL_DestroyWindow(window);
		// Puts the default simulated GPU settings back so one test's settings do not leak into the
		// next.
		simGpuConfigure(SimGpuSettings());
		SDL_QuitSubSystem(SDL_INIT_VIDEO);
	}
	support::ScopedEnv videoDriver{"SDL_VIDEODRIVER", "dummy", false};
	SDL_Window *window = nullptr;
};

struct Yuv {
	uint8_t y, u, v;
};
// Limited-range BT.601 colours.
const Yuv kYuvRed = {81, 90, 240};
const Yuv kYuvBlue = {41, 240, 110};

struct Pixel {
	int r, g, b;
};

// Reads one pixel of what the renderer last drew.
inline Pixel readPixel(SDL_Renderer *renderer, int x, int y)
{
	uint32_t argb = 0;
	SDL_Rect rect = {x, y, 1, 1};
	// Reads a 1×1 rectangle as ARGB8888 with a pitch of 4 bytes; on failure the -1 channels fail
	// both looksRed and looksBlue.
	if (SDL_RenderReadPixels(renderer, &rect, SDL_PIXELFORMAT_ARGB8888, &argb, 4) != 0) return {-1, -1, -1};
	return {(int)((argb >> 16) & 0xff), (int)((argb >> 8) & 0xff), (int)(argb & 0xff)};
}

// Loose thresholds allow for the rounding of the YUV to RGB conversion.
inline bool looksRed(const Pixel &p) { return p.r > 200 && p.g < 60 && p.b < 60; }
inline bool looksBlue(const Pixel &p) { return p.b > 200 && p.r < 60 && p.g < 60; }

inline void fillPicture(AVFrame *frame, Yuv colour)
{
	// Chroma planes are half the height, rounded up: 240 rows give 120, and 5 give 3.
	int chromaHeight = (frame->height + 1) / 2;
	for (int row = 0; row < frame->height; row++) memset(frame->data[0] + row * frame->linesize[0], colour.y, frame->width);
	// NV12 and NV21 share one interleaved chroma plane, U then V for NV12 and V then U for NV21;
	// other formats take the planar branch, which uses planes 1 and 2.
	if (frame->format == AV_PIX_FMT_NV12 || frame->format == AV_PIX_FMT_NV21) {
		uint8_t first = frame->format == AV_PIX_FMT_NV12 ? colour.u : colour.v;
		uint8_t second = frame->format == AV_PIX_FMT_NV12 ? colour.v : colour.u;
		for (int row = 0; row < chromaHeight; row++) {
			uint8_t *line = frame->data[1] + row * frame->linesize[1];
			// Covers every chroma pair: a width of 5 writes 6 bytes, so 3 pairs.
			for (int x = 0; x < 2 * ((frame->width + 1) / 2); x += 2) {
				line[x] = first;
				line[x + 1] = second;
			}
		}
	} else {
		int chromaWidth = (frame->width + 1) / 2;
		for (int row = 0; row < chromaHeight; row++) {
			memset(frame->data[1] + row * frame->linesize[1], colour.u, chromaWidth);
			memset(frame->data[2] + row * frame->linesize[2], colour.v, chromaWidth);
		}
	}
}

inline VideoFramePtr makePicture(AVPixelFormat format, int width, int height, Yuv colour)
{
	VideoFramePtr frame = makeFrameHolder(av_frame_alloc());
	frame->format = format;
	frame->width = width;
	frame->height = height;
	// Alignment 0 lets libavutil choose; if allocation fails the caller gets null.
	if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
	fillPicture(frame.get(), colour);
	return frame;
}

// Encodes `count` frames of one colour each (colours used in turn) with the
// named encoder; every packet is one whole frame, the first carries the
// parameter sets and is a key frame.
inline std::vector<std::vector<uint8_t>> encodeStream(const char *encoderName, int width, int height, int count,
	const std::vector<Yuv> &colours)
{
	std::vector<std::vector<uint8_t>> packets;
	const AVCodec *codec = avcodec_find_encoder_by_name(encoderName);
	// A missing encoder gives an empty vector, which callers check for.
	if (codec == nullptr) return packets;
	AVCodecContext *context = avcodec_alloc_context3(codec);
	context->width = width;
	context->height = height;
	context->pix_fmt = AV_PIX_FMT_YUV420P;
	context->time_base = AVRational{1, 30};
	context->framerate = AVRational{30, 1};
	// With a GOP longer than any stream here, only the first frame is a key frame; no B-frames
	// keep packets in frame order.
	context->gop_size = 1000;
	context->max_b_frames = 0;
	av_opt_set(context->priv_data, "preset", "ultrafast", 0);
	av_opt_set(context->priv_data, "tune", "zerolatency", 0);
	if (strcmp(encoderName, "libx265") == 0) av_opt_set(context->priv_data, "x265-params", "log-level=error", 0);
	if (avcodec_open2(context, codec, nullptr) < 0) {
		avcodec_free_context(&context);
		return packets;
	}
	AVPacket *packet = av_packet_alloc();
	// Runs count + 1 times: the last pass sends null to flush the encoder, so the frames it still
	// holds come out as packets.
	for (int i = 0; i <= count; i++) {
		if (i < count) {
			// Colours are used in turn, so a single colour paints every frame.
			VideoFramePtr frame = makePicture(AV_PIX_FMT_YUV420P, width, height, colours[i % colours.size()]);
			frame->pts = i;
			avcodec_send_frame(context, frame.get());
		} else {
			avcodec_send_frame(context, nullptr);
		}
		// Drains everything ready after each send; the loop stops when the encoder wants more
		// input or has finished.
		while (avcodec_receive_packet(context, packet) == 0) {
			// The bytes are copied because av_packet_unref releases the packet's data.
			packets.emplace_back(packet->data, packet->data + packet->size);
			av_packet_unref(packet);
		}
	}
	av_packet_free(&packet);
	avcodec_free_context(&context);
	return packets;
}

#endif
