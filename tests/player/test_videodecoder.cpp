/*
 * Tests the player's video decoding path: the probe read callback that feeds one packet to
 * libavformat, VideoDecoder in software and hardware modes, the VA-API backend, decoder lookup by
 * name for the configuration reader, and the hardware detection probe. Streams are encoded at test
 * time; a Probe opens a format context from the first packet, and that context is what
 * VideoDecoder::open takes. Software pictures are checked by the luma of their centre row,
 * hardware ones by the pixel the renderer drew. Hardware tests run in the VideoTest fixture, which
 * selects the simulated GPU backend before each test.
 */
#include <gtest/gtest.h>

#include <glob.h>

#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

#include "configreader.h"
#include "player/HardwareDetectorClient.h"
#include "player/renderer/DXVA2Renderer.h"
#include "player/renderer/OverlayContext.h"
#include "video_fixture.h"

namespace {

const int kWidth = 320;
const int kHeight = 240;
const int kFrames = 24;  // more than the hardware renderer's surfaces

// Twelve red frames, then twelve blue ones.
std::vector<Yuv> streamColours()
{
	// Indices 12 to 23 turn blue, so with 24 frames the first half stays red.
	std::vector<Yuv> colours(kFrames, kYuvRed);
	for (int i = kFrames / 2; i < kFrames; i++) colours[i] = kYuvBlue;
	return colours;
}

const std::vector<std::vector<uint8_t>> &h264Stream()
{
	// Encoded once on first use and shared by every test in the process; the vector is empty if
	// libx264 is not available, because encodeStream then returns no packets.
	static const std::vector<std::vector<uint8_t>> packets =
		encodeStream("libx264", kWidth, kHeight, kFrames, streamColours());
	return packets;
}

// The player's probe: one frame through the read callback.
struct Probe {
	// Points at the caller's frame bytes, so that frame must outlive the probe's reads.
	ProbePacket packet;
	AVIOContext *input = nullptr;
	AVFormatContext *format = nullptr;

	bool open(const std::vector<uint8_t> &frame)
	{
		packet.data = frame.data();
		packet.length = (int)frame.size();
		// The buffer belongs to the AVIO context from here on; libavformat may swap it for another
		// one, which is why the destructor frees input->buffer rather than this pointer.
		const int size = 1024000;
		uint8_t *buffer = (uint8_t *)av_malloc(size);
		// Read-only (write flag 0) and without a seek callback, the input is a plain stream that
		// ends when readProbePacket returns -1.
		input = avio_alloc_context(buffer, size, 0, &packet, readProbePacket, nullptr, nullptr);
		format = avformat_alloc_context();
		format->pb = input;
		// With a null URL libavformat reads only through the custom pb set just above.
		if (avformat_open_input(&format, nullptr, nullptr, nullptr) < 0) return false;
		return avformat_find_stream_info(format, nullptr) >= 0;
	}
	~Probe()
	{
		// Order matters: the format context goes first, then the buffer it may have replaced, then
		// the AVIO context itself; the guard covers a probe whose open was never called.
		avformat_close_input(&format);
		if (input) av_freep(&input->buffer);
		avio_context_free(&input);
	}
};

// Mean luma of the picture's centre row.
int centreLuma(const AVFrame *picture)
{
	// Steps by linesize, not width, because decoded rows may be padded; a 240-row picture gives
	// row 120, and the integer mean is compared within ±3.
	const uint8_t *row = picture->data[0] + (picture->height / 2) * picture->linesize[0];
	int sum = 0;
	for (int x = 0; x < picture->width; x++) sum += row[x];
	return sum / picture->width;
}

}  // namespace

// The HEVC encoder keeps a few buffers for the life of the process.
extern "C" const char *__lsan_default_suppressions()
{
	// One suppression pattern per line, read by LeakSanitizer at start-up.
	return "leak:libx265.so\n";
}

TEST(VideoProbeRead, ServesThePacketOnceThenEndsTheInput)
{
	const uint8_t frame[] = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0xda, 0x02};
	ProbePacket packet;
	packet.data = frame;
	packet.length = sizeof(frame);
	uint8_t buffer[16] = {};
	{
		VideoLogCapture log;
		// Only 4 of the 10 bytes fit, yet packet.length drops to 0 afterwards: the packet is
		// served once, and the rest is dropped rather than kept for the next read.
		EXPECT_EQ(readProbePacket(&packet, buffer, 4), 4);
		EXPECT_NE(log.text().find("[Video Parser] parser video frame data: 0 0 0 1 67 ... "), std::string::npos)
			<< log.text();
	}
	EXPECT_EQ(memcmp(buffer, frame, 4), 0);
	EXPECT_EQ(packet.length, 0);
	EXPECT_EQ(readProbePacket(&packet, buffer, sizeof(buffer)), -1);

	// A packet shorter than the logged head is not read past its end.
	const uint8_t shortFrame[] = {1, 2, 3};
	packet.data = shortFrame;
	packet.length = sizeof(shortFrame);
	// The 3-byte packet in a 16-byte buffer returns 3, and the logged head stops at the packet's
	// end.
	EXPECT_EQ(readProbePacket(&packet, buffer, sizeof(buffer)), 3);
	EXPECT_EQ(readProbePacket(&packet, buffer, sizeof(buffer)), -1);
}

TEST(VideoProbeRead, OneKeyFrameIsEnoughToFindTheStream)
{
	struct Case {
		const char *encoder;
		int codecId;
	};
	const Case cases[] = {{"libx264", VIDEO_CODEC_ID_H264}, {"libx265", VIDEO_CODEC_ID_HEVC}};
	for (const Case &c : cases) {
		// A missing encoder fails the test but does not stop the other codec from being checked.
		if (avcodec_find_encoder_by_name(c.encoder) == nullptr) {
			ADD_FAILURE() << c.encoder << " missing: no stream to probe";
			continue;
		}
		// Two frames are encoded, but only the first packet is probed: as the key frame carrying
		// the parameter sets, it alone must give the codec, width and height.
		std::vector<std::vector<uint8_t>> packets = encodeStream(c.encoder, kWidth, kHeight, 2, {kYuvRed});
		ASSERT_FALSE(packets.empty()) << c.encoder;
		Probe probe;
		ASSERT_TRUE(probe.open(packets[0])) << c.encoder;
		ASSERT_GE(probe.format->nb_streams, 1u);
		EXPECT_EQ(probe.format->streams[0]->codecpar->codec_id, c.codecId);
		EXPECT_EQ(probe.format->streams[0]->codecpar->width, kWidth);
		EXPECT_EQ(probe.format->streams[0]->codecpar->height, kHeight);
		EXPECT_EQ(probe.packet.length, 0);
	}
}

TEST(VideoDecoderOpen, FailuresAreLoggedAndLeaveItClosed)
{
	// No backend is selected, so the hardware case below fails with device type none.
	ASSERT_TRUE(selectVideoBackend(""));
	ASSERT_FALSE(h264Stream().empty());
	Probe probe;
	ASSERT_TRUE(probe.open(h264Stream()[0]));
	// A context with no streams, so no codec can be found for it.
	AVFormatContext *empty = avformat_alloc_context();
	struct Case {
		AVFormatContext *stream;
		bool hardware;
		const char *logged;
	};
	const Case cases[] = {
		{nullptr, false, "[Video Decoder] video format context is null."},
		{empty, false, "[Video Decoder] video codec not found."},
		{probe.format, true, "[Video Decoder] Device type none is not supported."},
	};
	// Each failed open leaves the decoder closed, and a decode on a closed decoder returns -1
	// without setting the picture.
	for (const Case &c : cases) {
		VideoDecoder decoder;
		VideoLogCapture log;
		EXPECT_EQ(decoder.open(c.stream, c.hardware), -1);
		EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
		EXPECT_FALSE(decoder.isOpen());
		EXPECT_EQ(decoder.codecContext(), nullptr);
		VideoFramePtr picture;
		EXPECT_EQ(decoder.decode(h264Stream()[0].data(), (int)h264Stream()[0].size(), &picture), -1);
		EXPECT_FALSE(picture);
	}
	// Probe's destructor frees the probed context; this empty one is freed here.
	avformat_free_context(empty);
}

TEST(VideoDecoderThreads, SoftwareDecoderUsesUpToFourSliceThreads)
{
	// From the table: above four cores the count is capped at 4, two to four are kept as they are,
	// and 1 or 0 (0 is what hardware_concurrency returns when unknown) give 4.
	const int cases[][2] = {{8, 4}, {5, 4}, {4, 4}, {3, 3}, {2, 2}, {1, 4}, {0, 4}};
	for (const auto &c : cases) EXPECT_EQ(VideoDecoder::softwareThreadCount(c[0]), c[1]) << c[0];
}

TEST(VideoDecoderSoftware, EveryFrameGivesItsPictureAtOnce)
{
	const auto &packets = h264Stream();
	ASSERT_EQ((int)packets.size(), kFrames);
	Probe probe;
	ASSERT_TRUE(probe.open(packets[0]));
	VideoDecoder decoder;
	ASSERT_EQ(decoder.open(probe.format, false), 0);
	// A second open fails but leaves the first one usable; the decode loop below depends on that.
	EXPECT_EQ(decoder.open(probe.format, false), -1) << "already open";
	EXPECT_FALSE(decoder.isHardware());
	EXPECT_EQ(decoder.hardwarePixelFormat(), -1);
	EXPECT_EQ(decoder.codecId(), VIDEO_CODEC_ID_H264);
	EXPECT_EQ(decoder.width(), kWidth);
	EXPECT_EQ(decoder.height(), kHeight);
	// Derived through the same function, so the result is right whatever machine runs the test.
	EXPECT_EQ(decoder.codecContext()->thread_count,
		VideoDecoder::softwareThreadCount((int)std::thread::hardware_concurrency()));

	for (int i = 0; i < kFrames; i++) {
		VideoFramePtr picture;
		int result = decoder.decode(packets[i].data(), (int)packets[i].size(), &picture);
		// The stream has no B-frames and comes from a zero-latency encoder, so each packet must
		// give its picture in the same call, and the result is the packet's size.
		ASSERT_EQ(result, (int)packets[i].size()) << "frame " << i;
		ASSERT_TRUE(picture);
		EXPECT_EQ(picture->width, kWidth);
		EXPECT_EQ(picture->height, kHeight);
		// Frames 0–11 should have red's luma of 81, frames 12–23 blue's luma of 41.
		int expected = i < kFrames / 2 ? kYuvRed.y : kYuvBlue.y;
		EXPECT_NEAR(centreLuma(picture.get()), expected, 3) << "frame " << i;
	}
	decoder.closeContext();
	EXPECT_FALSE(decoder.isOpen());
	// After closeContext a decode returns -1 before the picture pointer is touched, so null is
	// accepted here.
	EXPECT_EQ(decoder.decode(packets[0].data(), (int)packets[0].size(), nullptr), -1);
}

TEST(VideoDecoderSoftware, SendFailureReportsFfmpegsCodeAndText)
{
	const auto &packets = h264Stream();
	Probe probe;
	ASSERT_TRUE(probe.open(packets[0]));
	VideoDecoder decoder;
	ASSERT_EQ(decoder.open(probe.format, false), 0);
	VideoFramePtr picture;
	// An empty packet drains the decoder; it takes nothing afterwards.
	EXPECT_EQ(decoder.decode(nullptr, 0, &picture), 0);
	VideoLogCapture log;
	int result = decoder.decode(packets[0].data(), (int)packets[0].size(), &picture);
	EXPECT_EQ(result, AVERROR_EOF);
	char expected[128];
	snprintf(expected, sizeof(expected), "avcodec_send_packet failed, code:%d, info:End of file", AVERROR_EOF);
	EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
}

class VideoDecoderHardware : public VideoTest {
protected:
	// The hardware renderer for the decoder's H.264 stream in the test window.
	RendererConfig hardwareConfig(const VideoDecoder &decoder) const
	{
		RendererConfig config;
		config.window = window;
		config.kind = RENDERER_KIND_HARDWARE;
		config.codec = RENDERER_CODEC_H264;
		config.width = decoder.width();
		config.height = decoder.height();
		return config;
	}
};

TEST_F(VideoDecoderHardware, DecodesIntoTheRenderersSurfacesAndDrawsThem)
{
	const auto &packets = h264Stream();
	Probe probe;
	ASSERT_TRUE(probe.open(packets[0]));
	VideoDecoder decoder;
	ASSERT_EQ(decoder.open(probe.format, true), 0);
	EXPECT_TRUE(decoder.isHardware());
	// Hardware decoding runs on one thread, not on the software thread count.
	EXPECT_EQ(decoder.codecContext()->thread_count, 1);
	EXPECT_EQ(decoder.hardwarePixelFormat(), AV_PIX_FMT_YUV420P);

	DXVA2Renderer renderer;
	ASSERT_TRUE(renderer.init(hardwareConfig(decoder)));
	// The renderer binds itself to the codec context before the first packet is decoded.
	ASSERT_TRUE(renderer.attachDecoder(decoder.codecContext()));

	SDL_Renderer *screen = overlayDevice();
	for (int i = 0; i < kFrames; i++) {
		VideoFramePtr picture;
		ASSERT_GT(decoder.decode(packets[i].data(), (int)packets[i].size(), &picture), 0) << "frame " << i;
		ASSERT_EQ(renderer.renderFrame(picture.get()), 0) << "frame " << i;
		// One blit per frame shows that each picture went through a renderer surface; 24 frames
		// are more than the surfaces, so surfaces are reused along the way.
		EXPECT_EQ(simGpuCounters().blits, i + 1) << "frame " << i << " is not in a surface";
		Pixel pixel = readPixel(screen, kWidth / 2, kHeight / 2);
		EXPECT_TRUE(i < kFrames / 2 ? looksRed(pixel) : looksBlue(pixel)) << "frame " << i;
	}
	decoder.closeContext();
}

// Without a device the VA-API open still succeeds: the device is bound by
// the renderer before the first packet.
TEST_F(VideoDecoderHardware, VaapiOpenTakesTheVaapiPixelFormat)
{
	ASSERT_TRUE(selectVideoBackend("vaapi"));
	Probe probe;
	ASSERT_TRUE(probe.open(h264Stream()[0]));
	VideoDecoder decoder;
	ASSERT_EQ(decoder.open(probe.format, true), 0);
	EXPECT_EQ(decoder.hardwarePixelFormat(), AV_PIX_FMT_VAAPI);
	decoder.closeContext();
}

TEST_F(VideoDecoderHardware, VaapiDecodesAndDrawsOnARenderNode)
{
	glob_t nodes;
	// glob returns 0 only when something matched, and only then is there a result to free.
	bool haveNode = glob("/dev/dri/renderD*", 0, nullptr, &nodes) == 0;
	if (haveNode) globfree(&nodes);
	if (!haveNode) GTEST_SKIP() << "no DRM render node (/dev/dri/renderD*) on this machine";
	ASSERT_TRUE(selectVideoBackend("vaapi"));
	if (!HardwareDetectorClient(VIDEO_CODEC_ID_H264)) GTEST_SKIP() << "the GPU does not decode H.264 through VA-API";

	const auto &packets = h264Stream();
	Probe probe;
	ASSERT_TRUE(probe.open(packets[0]));
	VideoDecoder decoder;
	ASSERT_EQ(decoder.open(probe.format, true), 0);
	DXVA2Renderer renderer;
	ASSERT_TRUE(renderer.init(hardwareConfig(decoder)));
	ASSERT_TRUE(renderer.attachDecoder(decoder.codecContext()));

	SDL_Renderer *screen = overlayDevice();
	int shown = 0;
	for (int i = 0; i < kFrames; i++) {
		VideoFramePtr picture;
		int result = decoder.decode(packets[i].data(), (int)packets[i].size(), &picture);
		ASSERT_GE(result, 0) << "frame " << i;
		// A result of 0 means the packet was taken but no picture came out yet; the hardware
		// decoder may hold pictures back.
		if (result == 0) continue;
		EXPECT_EQ(picture->format, AV_PIX_FMT_VAAPI) << "frame " << i;
		ASSERT_EQ(renderer.renderFrame(picture.get()), 0) << "frame " << i;
		Pixel pixel = readPixel(screen, kWidth / 2, kHeight / 2);
		// Only frames well before the colour change are checked, since delayed output may show a
		// later picture; the last pixel after all 24 frames must be blue.
		if (i < kFrames / 2 - 2) {
			EXPECT_TRUE(looksRed(pixel)) << "frame " << i;
		}
		shown++;
	}
	EXPECT_GT(shown, kFrames / 2);
	Pixel last = readPixel(screen, kWidth / 2, kHeight / 2);
	EXPECT_TRUE(looksBlue(last));
	decoder.closeContext();
}

TEST(VideoDecoderLookup, ConfigurationFindsDecodersByName)
{
	DecoderLookupResult found = {nullptr, nullptr, nullptr};
	// An unknown name returns 0 and leaves the result alone.
	EXPECT_EQ(findDecoderByName("no-such-decoder", &found), 0);
	ASSERT_EQ(findDecoderByName("h264", &found), 1);
	EXPECT_EQ(found.codec, avcodec_find_decoder_by_name("h264"));
	EXPECT_STREQ(found.name, "h264");
	ASSERT_NE(found.longName, nullptr);

	// Installs the lookup for the configuration reader; it is reset to null at the end so other
	// tests do not see it.
	config_set_decoder_lookup(findDecoderByName);
	const char *names[RTSPCONF_MAX_DECODERS + 1];
	const AVCodec *slot = nullptr;
	// The first name that resolves fills the slot: "bogus" is passed over and hevc is chosen
	// before h264.
	EXPECT_EQ(find_decoder_list("video-decoder", "bogus hevc h264", names, &slot), 0);
	EXPECT_EQ(slot, avcodec_find_decoder_by_name("hevc"));
	config_set_decoder_lookup(nullptr);
}

class HardwareDetection : public VideoTest {};

TEST_F(HardwareDetection, AnswersWhetherAHardwareRendererInitialises)
{
	// A simulated adapter with these ids: H.264 passes, but HEVC is refused by the blacklist check
	// after one device has already been created.
	SimGpuSettings intelHybrid;
	intelHybrid.adapter.vendorId = 0x8086;
	intelHybrid.adapter.deviceId = 0x1626;
	struct Case {
		const char *backend;
		SimGpuSettings settings;
		int codecId;
		bool supported;
		int devicesCreated;
		const char *logged;
	};
	// Codec id 96 is neither H.264 nor HEVC and is rejected before any device exists; an empty
	// backend fails at device creation, so no device is counted.
	const Case cases[] = {
		{"sim", SimGpuSettings(), 96, false, 0, "[HardwareDetectorClient] codec id error."},
		{"sim", SimGpuSettings(), VIDEO_CODEC_ID_H264, true, 1, ""},
		{"sim", SimGpuSettings(), VIDEO_CODEC_ID_HEVC, true, 1, ""},
		{"sim", intelHybrid, VIDEO_CODEC_ID_H264, true, 1, ""},
		{"sim", intelHybrid, VIDEO_CODEC_ID_HEVC, false, 1, "[DXVA2] is decoder blacklisted."},
		{"", SimGpuSettings(), VIDEO_CODEC_ID_H264, false, 0, "[DXVA2] Direct3DCreate9Ex() failed."},
	};
	for (const Case &c : cases) {
		ASSERT_TRUE(selectVideoBackend(c.backend));
		simGpuConfigure(c.settings);
		// Counters are reset in each case, so devicesCreated counts only this probe.
		simGpuResetCounters();
		VideoLogCapture log;
		EXPECT_EQ(HardwareDetectorClient(c.codecId), c.supported) << c.codecId;
		EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
		SimGpuCounters counters = simGpuCounters();
		EXPECT_EQ(counters.devicesCreated, c.devicesCreated) << c.codecId;
		// Each probe destroys its renderer before it returns, whatever the answer.
		EXPECT_EQ(counters.devicesAlive, 0) << "the probe's renderer is destroyed";
		EXPECT_EQ(overlayDevice(), nullptr);
	}
}
