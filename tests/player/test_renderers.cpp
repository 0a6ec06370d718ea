/*
 * Exercises the two video renderers against a simulated GPU and the SDL window supplied by the
 * VideoTest fixture. Hardware tests set up the simulation with SimGpuSettings before each init.
 * They then read back SimGpuCounters and captured log text to see which step ran or failed, how
 * decoder surfaces are sized and pooled, and how presentation copes with resizes, busy devices and
 * lost scenes. A DecoderContext plays the decoder: once attachDecoder has run, the context's
 * get_buffer2 hands out the renderer's surfaces. Software tests upload pictures of several
 * layouts, read pixels back, and check when refreshFrame redraws and how the shared overlay binds
 * to a renderer's SDL_Renderer.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player/renderer/DXVA2Renderer.h"
#include "player/renderer/OverlayContext.h"
#include "player/renderer/SdlRenderer.h"
#include "video_fixture.h"

namespace {

// Fills only the fields these tests vary. The defaults, H.264 at 320x240, match the pictures most
// tests make, so any scaling seen on screen comes from the window and not from the stream size.
RendererConfig rendererConfig(SDL_Window *window, int kind, int codec = RENDERER_CODEC_H264, int width = 320,
	int height = 240)
{
	RendererConfig config;
	config.window = window;
	config.kind = kind;
	config.codec = codec;
	config.width = width;
	config.height = height;
	return config;
}

// A decoder context as FFmpeg's H.264 decoder has it when it asks for a
// picture buffer.
struct DecoderContext {
	// The H.264 decoder is looked up only so the context is allocated with that codec's defaults.
	// pix_fmt, width and height are then set to what get_buffer2 reads for a 4:2:0 picture of the
	// given size.
	DecoderContext(int width, int height)
	{
		context = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
		context->pix_fmt = AV_PIX_FMT_YUV420P;
		context->width = width;
		context->height = height;
	}
	// avcodec_free_context takes the pointer's address so it can free the context and null the
	// member in one call.
	~DecoderContext() { avcodec_free_context(&context); }
	// A picture held by one of the attached renderer's surfaces, or null.
	VideoFramePtr surfacePicture(Yuv colour)
	{
		VideoFramePtr frame = makeFrameHolder(av_frame_alloc());
		frame->format = AV_PIX_FMT_YUV420P;
		frame->width = context->width;
		frame->height = context->height;
		// Asks for a buffer the way the decoder does, with flags 0. Any negative result gives
		// null, for example AVERROR(ENOMEM) once every surface is out. Otherwise the buffer is
		// painted with colour so render tests can recognise it on screen.
		if (context->get_buffer2(context, frame.get(), 0) < 0) return nullptr;
		fillPicture(frame.get(), colour);
		return frame;
	}
	// Owned by this struct and freed in the destructor. Tests pass it to attachDecoder, which must
	// point its opaque field at the renderer.
	AVCodecContext *context;
};

// Only vendor, device and the last driver version element vary. The first three elements stay
// fixed at 20, 19 and 15, so the build value alone decides the driver-version cases.
VideoAdapterIdentifier adapter(uint32_t vendor, uint32_t device, uint16_t build = 5000)
{
	VideoAdapterIdentifier identifier;
	identifier.description = "test adapter";
	identifier.driver = "testdrv";
	identifier.vendorId = vendor;
	identifier.deviceId = device;
	identifier.driverVersion[0] = 20;
	identifier.driverVersion[1] = 19;
	identifier.driverVersion[2] = 15;
	identifier.driverVersion[3] = build;
	return identifier;
}

}  // namespace

// Each case checks both the verdict and a fragment of the log. An empty expected fragment always
// matches, because std::string::find of an empty string succeeds at position 0, so those cases
// rely on the check that nothing says "blacklisted for format". Worked pair: device 0x3e92 with
// build 4800 is refused for HEVC and logs id:4800, while build 4836 on the same device passes.
// Device 0x1626 refuses HEVC but accepts H.264, so the verdict depends on the codec as well as the
// adapter.
TEST(HardwareRendererBlacklist, HybridHevcGpusAndOldIntelDriversRefuseHevcOnly)
{
	struct Case {
		uint32_t vendor, device;
		uint16_t build;
		int codec;
		bool blacklisted;
		const char *logged;
	};
	const Case cases[] = {
		{0x8086, 0x1626, 5000, RENDERER_CODEC_HEVC, true, "[DXVA2] GPU blacklisted for HEVC due to hybrid decode"},
		{0x8086, 0x1626, 5000, RENDERER_CODEC_H264, false, ""},
		{0x8086, 0x0a16, 5000, RENDERER_CODEC_HEVC_MAIN10, true, "[DXVA2] GPU blacklisted for format 200"},
		{0x8086, 0x3e92, 4800, RENDERER_CODEC_HEVC, true, "[DXVA2] Intel driver version blacklisted for HEVC, id:4800"},
		{0x8086, 0x3e92, 4836, RENDERER_CODEC_HEVC, false, ""},
		{0x10de, 0x13c2, 5000, RENDERER_CODEC_HEVC, true, "[DXVA2] GPU blacklisted for format 100"},
		{0x10de, 0x13c2, 5000, RENDERER_CODEC_H264, false, ""},
		{0x10de, 0x1b80, 5000, RENDERER_CODEC_HEVC, false, ""},
		{0x10de, 0x1667, 5000, RENDERER_CODEC_HEVC, true, "hybrid decode"},
		{0x1002, 0x67df, 100, RENDERER_CODEC_HEVC, false, ""},
		{0x1234, 0x0001, 5000, RENDERER_CODEC_HEVC, false, "[DXVA2] Unrecognized vendor ID: 1234"},
	};
	for (const Case &c : cases) {
		// A fresh capture per case keeps each case's log text apart from the others.
		VideoLogCapture log;
		bool blacklisted = DXVA2Renderer::isBlacklisted(adapter(c.vendor, c.device, c.build), c.codec);
		std::string text = log.text();
		// Vendor and device are streamed in hex so a failure names the adapter the way the table
		// writes it.
		EXPECT_EQ(blacklisted, c.blacklisted) << std::hex << c.vendor << ":" << c.device << " codec " << c.codec;
		EXPECT_NE(text.find(c.logged), std::string::npos) << text;
		if (!c.blacklisted) {
			EXPECT_EQ(text.find("blacklisted for format"), std::string::npos) << text;
		}
	}
}

// The first picture mixes BT.709 primaries with SMPTE 170M transfer and matrix. The transfer comes
// out as 709 while the matrix comes out as BT.601, which shows that describeSample maps each
// FFmpeg property from its own field.
TEST(HardwareRendererSample, ColourPropertiesMapToProcessorValues)
{
	VideoFramePtr picture = makeFrameHolder(av_frame_alloc());
	picture->color_range = AVCOL_RANGE_MPEG;
	picture->color_primaries = AVCOL_PRI_BT709;
	picture->color_trc = AVCOL_TRC_SMPTE170M;
	picture->colorspace = AVCOL_SPC_SMPTE170M;
	picture->chroma_location = AVCHROMA_LOC_LEFT;
	VideoSampleFormat sample = DXVA2Renderer::describeSample(picture.get());
	EXPECT_EQ(sample.nominalRange, VIDEO_RANGE_16_235);
	EXPECT_EQ(sample.primaries, VIDEO_PRIMARIES_BT709);
	EXPECT_EQ(sample.transfer, VIDEO_TRANSFER_709);
	EXPECT_EQ(sample.matrix, VIDEO_MATRIX_BT601);
	EXPECT_EQ(sample.chromaSiting, VIDEO_CHROMA_MPEG2);

	// Second pass: full range maps to 0-255, the IEC 61966-2-1 transfer to SRGB, the BT.709
	// colorspace to the BT.709 matrix, and top-left chroma to cosited. Primaries the processor has
	// no value for fall back to UNKNOWN instead of failing.
	picture->color_range = AVCOL_RANGE_JPEG;
	picture->color_primaries = AVCOL_PRI_BT2020;  // not one the processor knows
	picture->color_trc = AVCOL_TRC_IEC61966_2_1;
	picture->colorspace = AVCOL_SPC_BT709;
	picture->chroma_location = AVCHROMA_LOC_TOPLEFT;
	sample = DXVA2Renderer::describeSample(picture.get());
	EXPECT_EQ(sample.nominalRange, VIDEO_RANGE_0_255);
	EXPECT_EQ(sample.primaries, VIDEO_PRIMARIES_UNKNOWN);
	EXPECT_EQ(sample.transfer, VIDEO_TRANSFER_SRGB);
	EXPECT_EQ(sample.matrix, VIDEO_MATRIX_BT709);
	EXPECT_EQ(sample.chromaSiting, VIDEO_CHROMA_COSITED);
}

class HardwareRendererTest : public VideoTest {};

// Each case breaks one simulated call or capability. Init must then return false and log both that
// step's own message and its stage line (device, decoder or renderer). It must also leave no
// overlay device bound and no simulated device alive.
TEST_F(HardwareRendererTest, InitFailureLogsTheFailingStepAndItsStage)
{
	const char *device = "[DXVA2] hw renderer init device failed.";
	const char *decoder = "[DXVA2] hw renderer init decoder failed.";
	const char *processor = "[DXVA2] hw renderer init renderer failed.";
	struct Case {
		std::function<void(SimGpuSettings &)> change;
		int codec;
		const char *step;
		const char *stage;
	};
	// failing(name) builds a settings change that adds name to the set of simulated calls made to
	// fail.
	auto failing = [](const char *name) { return [name](SimGpuSettings &s) { s.failing.insert(name); }; };
	const Case cases[] = {
		{[](SimGpuSettings &s) { s.available = false; }, RENDERER_CODEC_H264, "[DXVA2] Direct3DCreate9Ex() failed.", device},
		{failing("CreateDevice"), RENDERER_CODEC_H264, "[DXVA2] CreateDeviceEx() failed.", device},
		{failing("SetMaximumFrameLatency"), RENDERER_CODEC_H264, "[DXVA2] SetMaximumFrameLatency() failed.", device},
		{[](SimGpuSettings &s) { s.adapter.vendorId = 0x8086; s.adapter.deviceId = 0x1626; }, RENDERER_CODEC_HEVC,
			"[DXVA2] is decoder blacklisted.", decoder},
		{failing("CreateDecoderService"), RENDERER_CODEC_H264,
			"[DXVA2] DXVA2CreateVideoService(IID_IDirectXVideoDecoderService) failed.", decoder},
		{failing("DecoderProfiles"), RENDERER_CODEC_H264, "[DXVA2] GetDecoderDeviceGuids() failed.", decoder},
		{[](SimGpuSettings &s) { s.decoderProfiles = {VIDEO_PROFILE_HEVC_MAIN}; }, RENDERER_CODEC_H264,
			"[DXVA2] No matching decoder device GUIDs.", decoder},
		{failing("DecoderConfigurations"), RENDERER_CODEC_H264, "[DXVA2] GetDecoderConfigurations() failed.", decoder},
		{[](SimGpuSettings &s) {
			 // Neither the first configuration, with raw bitstream type 0, nor the added encrypted
			 // one with type 1 is accepted, so the search ends with no match.
			 s.decoderConfigs[0].rawBitstreamType = 0;
			 VideoDecoderConfig encrypted;
			 encrypted.rawBitstreamType = 1;
			 encrypted.encryption = VIDEO_PROFILE_H264_E;
			 s.decoderConfigs.push_back(encrypted);
		 },
			RENDERER_CODEC_H264, "[DXVA2] No matching decoder configurations.", decoder},
		{failing("CreateSurface"), RENDERER_CODEC_H264, "[DXVA2] CreateSurface() failed.", decoder},
		{failing("CreateDecoder"), RENDERER_CODEC_H264, "[DXVA2] CreateVideoDecoder() failed.", decoder},
		{failing("GetBackBuffer"), RENDERER_CODEC_H264, "[DXVA2] GetBackBuffer() failed.", processor},
		{failing("CreateProcessorService"), RENDERER_CODEC_H264,
			"[DXVA2] DXVA2CreateVideoService(IID_IDirectXVideoProcessorService) failed failed.", processor},
		{failing("ProcessorCaps"), RENDERER_CODEC_H264,
			"[DXVA2] GetVideoProcessorCaps() failed for DXVA2_VideoProcProgressiveDevice.", processor},
		{[](SimGpuSettings &s) { s.processorCaps.hardware = false; }, RENDERER_CODEC_H264,
			"[DXVA2] DXVA2_VideoProcProgressiveDevice is not hardware.", processor},
		{[](SimGpuSettings &s) { s.processorCaps.yuvToRgb = false; }, RENDERER_CODEC_H264,
			"[DXVA2] DXVA2_VideoProcProgressiveDevice can't convert YUV2RGB.", processor},
		{[](SimGpuSettings &s) { s.processorCaps.stretchY = false; }, RENDERER_CODEC_H264,
			"[DXVA2] DXVA2_VideoProcProgressiveDevice can't stretch video.", processor},
		{failing("CreateProcessor"), RENDERER_CODEC_H264,
			"[DXVA2] CreateVideoProcessor() failed for DXVA2_VideoProcProgressiveDevice.", processor},
	};
	for (const Case &c : cases) {
		// Each case starts from default settings, so only its own change is in force.
		SimGpuSettings settings;
		c.change(settings);
		simGpuConfigure(settings);
		VideoLogCapture log;
		{
			// The renderer is destroyed at the end of this scope, before the checks run, so
			// overlayDevice and devicesAlive show what a failed init leaves once teardown is done.
			DXVA2Renderer renderer;
			EXPECT_FALSE(renderer.init(rendererConfig(window, RENDERER_KIND_HARDWARE, c.codec))) << c.step;
		}
		std::string text = log.text();
		EXPECT_NE(text.find(c.step), std::string::npos) << text;
		EXPECT_NE(text.find(c.stage), std::string::npos) << text;
		EXPECT_EQ(overlayDevice(), nullptr) << c.step;
		EXPECT_EQ(simGpuCounters().devicesAlive, 0) << c.step;
	}
	// The extended conversion is as good as the plain one.
	SimGpuSettings extended;
	// With only the extended YUV-to-RGB capability, init must still pass the processor checks that
	// rejected yuvToRgb = false in the table.
	extended.processorCaps.yuvToRgb = false;
	extended.processorCaps.yuvToRgbExtended = true;
	simGpuConfigure(extended);
	DXVA2Renderer renderer;
	EXPECT_TRUE(renderer.init(rendererConfig(window, RENDERER_KIND_HARDWARE)));
}

TEST_F(HardwareRendererTest, WithoutAVideoBackendInitFails)
{
	// An empty backend name is accepted, while an unknown one is refused. After the refusal, init
	// fails at Direct3DCreate9Ex and devicesCreated stays 0.
	ASSERT_TRUE(selectVideoBackend(""));
	EXPECT_FALSE(selectVideoBackend("no-such-gpu"));
	VideoLogCapture log;
	DXVA2Renderer renderer;
	EXPECT_FALSE(renderer.init(rendererConfig(window, RENDERER_KIND_HARDWARE)));
	EXPECT_NE(log.text().find("[DXVA2] Direct3DCreate9Ex() failed."), std::string::npos);
	EXPECT_EQ(simGpuCounters().devicesCreated, 0);
}

TEST_F(HardwareRendererTest, DecoderSurfacesAreAlignedPerCodec)
{
	struct Case {
		int codec, width, height, surfaceWidth, surfaceHeight;
	};
	// Worked sizes: H.264 pads 1000x700 to 1008x704, the next multiples of 16. HEVC pads the same
	// input further, to 1024x704. Main10 pads 720 rows to 736. Every case must create exactly
	// kSurfaceCount surfaces.
	const Case cases[] = {
		{RENDERER_CODEC_HEVC, 1920, 1080, 1920, 1088},
		{RENDERER_CODEC_H264, 1920, 1080, 1920, 1088},
		{RENDERER_CODEC_HEVC, 1000, 700, 1024, 704},
		{RENDERER_CODEC_H264, 1000, 700, 1008, 704},
		{RENDERER_CODEC_HEVC_MAIN10, 1280, 720, 1280, 736},
	};
	for (const Case &c : cases) {
		// Counters are reset per case so the surface count and size belong to this init alone.
		simGpuResetCounters();
		DXVA2Renderer renderer;
		ASSERT_TRUE(renderer.init(rendererConfig(window, RENDERER_KIND_HARDWARE, c.codec, c.width, c.height)));
		SimGpuCounters counters = simGpuCounters();
		EXPECT_EQ(counters.surfacesCreated, DXVA2Renderer::kSurfaceCount);
		EXPECT_EQ(counters.surfaceWidth, c.surfaceWidth) << c.codec << " " << c.width;
		EXPECT_EQ(counters.surfaceHeight, c.surfaceHeight) << c.codec << " " << c.height;
	}
	// Only the last case, Main10, is left in the counters after the loop, so the recorded decoder
	// profile must be the Main10 one.
	EXPECT_EQ(simGpuCounters().decoderProfile, VIDEO_PROFILE_HEVC_MAIN10);
}

TEST_F(HardwareRendererTest, DeviceIsWindowedImmediateWithOneFrameOfLatency)
{
	SimGpuSettings settings;
	// With hardware transform-and-light off in the simulated caps, the device must fall back to
	// software vertex processing.
	settings.hardwareTransformAndLight = false;
	simGpuConfigure(settings);
	DXVA2Renderer renderer;
	ASSERT_TRUE(renderer.init(rendererConfig(window, RENDERER_KIND_HARDWARE)));
	SimGpuCounters counters = simGpuCounters();
	EXPECT_FALSE(counters.hardwareVertexProcessing);
	// The presentation must be windowed and immediate, with a single back buffer sized 320x240.
	// The overlay binds to the window's SDL renderer, and the minimize-on-focus-loss hint is set
	// to "0".
	EXPECT_TRUE(counters.lastPresentParams.windowed);
	EXPECT_TRUE(counters.lastPresentParams.immediate);
	EXPECT_EQ(counters.lastPresentParams.backBufferCount, 1);
	EXPECT_EQ(counters.lastPresentParams.backBufferWidth, 320);
	EXPECT_EQ(counters.lastPresentParams.backBufferHeight, 240);
	EXPECT_EQ(overlayDevice(), SDL_GetRenderer(window));
	EXPECT_STREQ(SDL_GetHint("SDL_VIDEO_MINIMIZE_ON_FOCUS_LOSS"), "0");
}

TEST_F(HardwareRendererTest, BlitsSurfacePicturesOverTheWholeWindowAndFollowsResizes)
{
	DXVA2Renderer renderer;
	ASSERT_TRUE(renderer.init(rendererConfig(window, RENDERER_KIND_HARDWARE)));
	DecoderContext decoder(320, 240);
	ASSERT_TRUE(renderer.attachDecoder(decoder.context));
	// attachDecoder must point the context's opaque field at the renderer.
	EXPECT_EQ(decoder.context->opaque, &renderer);

	VideoFramePtr red = decoder.surfacePicture(kYuvRed);
	ASSERT_TRUE(red);
	// The picture's BT.709 colorspace must reach the processor as the sample matrix, following
	// describeSample's mapping.
	red->colorspace = AVCOL_SPC_BT709;
	ASSERT_EQ(renderer.renderFrame(red.get()), 0);
	SimGpuCounters counters = simGpuCounters();
	// One processor blit and no stretch copy means the processor path drew the frame. Red at both
	// corners shows it covers the whole 320x240 window.
	EXPECT_EQ(counters.blits, 1);
	EXPECT_EQ(counters.stretchCopies, 0);
	EXPECT_EQ(counters.lastSample.matrix, VIDEO_MATRIX_BT709);
	SDL_Renderer *screen = overlayDevice();
	EXPECT_TRUE(looksRed(readPixel(screen, 0, 0)));
	EXPECT_TRUE(looksRed(readPixel(screen, 319, 239)));

	// After the window grows to 480x360, the next frame resets the device once with a 480x360 back
	// buffer. It then blits the 320-wide source into a 480x360 target, so the far corner turns
	// blue.
	SDL_SetWindowSize(window, 480, 360);
	VideoFramePtr blue = decoder.surfacePicture(kYuvBlue);
	ASSERT_EQ(renderer.renderFrame(blue.get()), 0);
	counters = simGpuCounters();
	EXPECT_EQ(counters.resets, 1);
	EXPECT_EQ(counters.lastPresentParams.backBufferWidth, 480);
	EXPECT_EQ(counters.lastPresentParams.backBufferHeight, 360);
	EXPECT_EQ(counters.lastTarget.width, 480);
	EXPECT_EQ(counters.lastTarget.height, 360);
	EXPECT_EQ(counters.lastSource.width, 320);
	EXPECT_TRUE(looksBlue(readPixel(screen, 479, 359)));

	// A second frame at the unchanged size must not reset again.
	ASSERT_EQ(renderer.renderFrame(blue.get()), 0);
	EXPECT_EQ(simGpuCounters().resets, 1) << "same size: no second reset";
}

TEST_F(HardwareRendererTest, FailedBlitDegradesToStretchCopiesForGood)
{
	DXVA2Renderer renderer;
	ASSERT_TRUE(renderer.init(rendererConfig(window, RENDERER_KIND_HARDWARE)));
	DecoderContext decoder(320, 240);
	ASSERT_TRUE(renderer.attachDecoder(decoder.context));
	VideoFramePtr red = decoder.surfacePicture(kYuvRed);

	// Only the processor blit is made to fail, and only while these settings are in force.
	SimGpuSettings settings;
	settings.failing.insert("Blit");
	simGpuConfigure(settings);
	{
		VideoLogCapture log;
		// The failed frame still returns 0, and the log names VideoProcessBlt.
		EXPECT_EQ(renderer.renderFrame(red.get()), 0);
		EXPECT_NE(log.text().find("[DXVA2] VideoProcessBlt() failed."), std::string::npos);
	}
	// The failure drops the processor itself, not just that one frame's blit.
	EXPECT_FALSE(renderer.hasProcessor());

	// Even with the simulation working again, both frames use stretch copies: 0 blits and 2
	// copies. The processor does not come back for the rest of this renderer's life.
	simGpuConfigure(SimGpuSettings());
	ASSERT_EQ(renderer.renderFrame(red.get()), 0);
	ASSERT_EQ(renderer.renderFrame(red.get()), 0);
	SimGpuCounters counters = simGpuCounters();
	EXPECT_EQ(counters.blits, 0);
	EXPECT_EQ(counters.stretchCopies, 2);
	EXPECT_TRUE(looksRed(readPixel(overlayDevice(), 160, 120)));
}

TEST_F(HardwareRendererTest, IntelGpuAvoidsTheProcessor)
{
	SimGpuSettings settings;
	// On this Intel adapter init must log that it avoids the processor, then log the adapter's
	// description, ids and driver version, and finish without a processor.
	settings.adapter.vendorId = 0x8086;
	settings.adapter.deviceId = 0x3e92;
	simGpuConfigure(settings);
	VideoLogCapture log;
	DXVA2Renderer renderer;
	ASSERT_TRUE(renderer.init(rendererConfig(window, RENDERER_KIND_HARDWARE)));
	std::string text = log.text();
	EXPECT_NE(text.find("Avoiding IDirectXVideoProcessor API on Intel GPU"), std::string::npos);
	EXPECT_NE(text.find("[DXVA2] Detected GPU: Simulated GPU (8086:3e92)"), std::string::npos) << text;
	EXPECT_NE(text.find("[DXVA2] GPU driver: simgpu 8.17.10.1404"), std::string::npos) << text;
	EXPECT_FALSE(renderer.hasProcessor());

	DecoderContext decoder(320, 240);
	ASSERT_TRUE(renderer.attachDecoder(decoder.context));
	VideoFramePtr red = decoder.surfacePicture(kYuvRed);
	// Without a processor, one frame means one stretch copy, and the window still shows the red
	// picture.
	ASSERT_EQ(renderer.renderFrame(red.get()), 0);
	EXPECT_EQ(simGpuCounters().stretchCopies, 1);
	EXPECT_TRUE(looksRed(readPixel(overlayDevice(), 10, 10)));
}

TEST_F(HardwareRendererTest, UnreadableAdapterFactsDoNotBlacklist)
{
	struct Case {
		std::function<void(SimGpuSettings &)> change;
		const char *logged;
	};
	// GetDeviceCaps failing with -5 and the identifier query failing with -7 are logged as 32-bit
	// hex, fffffffb and fffffff9. Init still succeeds for HEVC, the codec these blacklist checks
	// concern.
	const Case cases[] = {
		{[](SimGpuSettings &s) { s.capsResult = -5; }, "[DXVA2] GetDeviceCaps() failed: fffffffb"},
		{[](SimGpuSettings &s) { s.identifierResult = -7; }, "[DXVA2] GetDirect3D() failed: fffffff9"},
	};
	for (const Case &c : cases) {
		SimGpuSettings settings;
		c.change(settings);
		simGpuConfigure(settings);
		VideoLogCapture log;
		DXVA2Renderer renderer;
		EXPECT_TRUE(renderer.init(rendererConfig(window, RENDERER_KIND_HARDWARE, RENDERER_CODEC_HEVC)));
		EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
	}
}

TEST_F(HardwareRendererTest, SurfacePoolHandsOutNineteenSurfacesAndTakesThemBack)
{
	DXVA2Renderer renderer;
	ASSERT_TRUE(renderer.init(rendererConfig(window, RENDERER_KIND_HARDWARE)));
	DecoderContext decoder(320, 240);
	ASSERT_TRUE(renderer.attachDecoder(decoder.context));
	std::vector<VideoFramePtr> held;
	// Every one of the kSurfaceCount requests must succeed while earlier pictures are still held.
	for (int i = 0; i < DXVA2Renderer::kSurfaceCount; i++) {
		held.push_back(decoder.surfacePicture(kYuvRed));
		ASSERT_TRUE(held.back()) << i;
	}
	// Only neighbouring pictures are compared: consecutive requests must get different surface
	// memory.
	for (size_t i = 1; i < held.size(); i++) EXPECT_NE(held[i]->buf[0]->data, held[i - 1]->buf[0]->data);
	VideoFramePtr extra = makeFrameHolder(av_frame_alloc());
	extra->format = AV_PIX_FMT_YUV420P;
	extra->width = 320;
	extra->height = 240;
	// With all surfaces out, the next request fails with AVERROR(ENOMEM) instead of waiting or
	// allocating.
	EXPECT_EQ(decoder.context->get_buffer2(decoder.context, extra.get(), 0), AVERROR(ENOMEM));

	// Releasing held[5] returns its surface to the pool. The next request must get that very
	// memory back.
	const uint8_t *returned = held[5]->buf[0]->data;
	held[5].reset();
	VideoFramePtr again = decoder.surfacePicture(kYuvBlue);
	ASSERT_TRUE(again);
	EXPECT_EQ(again->buf[0]->data, returned);
}

TEST_F(HardwareRendererTest, HeldPicturesOutliveTheRenderer)
{
	DecoderContext decoder(320, 240);
	VideoFramePtr held;
	{
		DXVA2Renderer renderer;
		ASSERT_TRUE(renderer.init(rendererConfig(window, RENDERER_KIND_HARDWARE)));
		ASSERT_TRUE(renderer.attachDecoder(decoder.context));
		held = decoder.surfacePicture(kYuvRed);
		ASSERT_TRUE(held);
		EXPECT_NE(overlayDevice(), nullptr);
	}
	// Destroying the renderer unbinds the overlay and releases the simulated device, yet writing
	// to the held picture and then freeing it must still work.
	EXPECT_EQ(overlayDevice(), nullptr);
	EXPECT_EQ(simGpuCounters().devicesAlive, 0);
	// The surface memory is still the picture's (the sanitizer checks).
	fillPicture(held.get(), kYuvBlue);
	held.reset();
}

TEST_F(HardwareRendererTest, PresentationWaitsWhileStillDrawingAndReportsLostScenes)
{
	DXVA2Renderer renderer;
	ASSERT_TRUE(renderer.init(rendererConfig(window, RENDERER_KIND_HARDWARE)));
	DecoderContext decoder(320, 240);
	ASSERT_TRUE(renderer.attachDecoder(decoder.context));
	VideoFramePtr red = decoder.surfacePicture(kYuvRed);

	SimGpuSettings busy;
	// Three presents report "still drawing", so renderFrame keeps retrying. The fourth present
	// succeeds and the frame returns 0.
	busy.stillDrawingPresents = 3;
	simGpuConfigure(busy);
	int before = simGpuCounters().presentCalls;
	EXPECT_EQ(renderer.renderFrame(red.get()), 0);
	EXPECT_EQ(simGpuCounters().presentCalls - before, 4);

	SimGpuSettings lost;
	// A failing EndScene makes the frame return -1 without presenting. It must also leave exactly
	// one SDL_RENDER_TARGETS_RESET event, which is why older ones are flushed first and this one
	// afterwards.
	lost.failing.insert("EndScene");
	simGpuConfigure(lost);
	SDL_FlushEvent(SDL_RENDER_TARGETS_RESET);
	before = simGpuCounters().presentCalls;
	EXPECT_EQ(renderer.renderFrame(red.get()), -1);
	EXPECT_EQ(simGpuCounters().presentCalls, before);
	SDL_PumpEvents();
	EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_RENDER_TARGETS_RESET, SDL_RENDER_TARGETS_RESET), 1);
	SDL_FlushEvent(SDL_RENDER_TARGETS_RESET);

	// A null frame is refused with -1 on the hardware renderer.
	EXPECT_EQ(renderer.renderFrame(nullptr), -1);
}

class SdlRendererTest : public VideoTest {};

TEST_F(SdlRendererTest, DrawsEveryUploadablePixelFormat)
{
	// For each layout, a red picture must show red. A blue picture in another layout must then
	// replace the texture, using NV21 after NV12 and NV12 after every other layout.
	const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_NV12, AV_PIX_FMT_NV21};
	for (AVPixelFormat format : formats) {
		SdlRenderer renderer;
		ASSERT_TRUE(renderer.init(rendererConfig(window, RENDERER_KIND_SOFTWARE)));
		VideoFramePtr red = makePicture(format, 320, 240, kYuvRed);
		ASSERT_EQ(renderer.renderFrame(red.get()), 0) << av_get_pix_fmt_name(format);
		Pixel pixel = readPixel(renderer.sdlRenderer(), 100, 100);
		EXPECT_TRUE(looksRed(pixel)) << av_get_pix_fmt_name(format) << " " << pixel.r << "," << pixel.g << ","
									 << pixel.b;
		// A picture of another layout replaces the texture.
		VideoFramePtr blue = makePicture(format == AV_PIX_FMT_NV12 ? AV_PIX_FMT_NV21 : AV_PIX_FMT_NV12, 320, 240,
			kYuvBlue);
		ASSERT_EQ(renderer.renderFrame(blue.get()), 0);
		EXPECT_TRUE(looksBlue(readPixel(renderer.sdlRenderer(), 100, 100))) << av_get_pix_fmt_name(format);
	}
}

TEST_F(SdlRendererTest, RedrawsTheLastPictureAndRefusesWhatItCannotDraw)
{
	SdlRenderer renderer;
	ASSERT_TRUE(renderer.init(rendererConfig(window, RENDERER_KIND_SOFTWARE)));
	// The software renderer accepts a null decoder context, and a null frame with nothing uploaded
	// yet gives -1.
	EXPECT_TRUE(renderer.attachDecoder(nullptr));
	EXPECT_EQ(renderer.renderFrame(nullptr), -1) << "nothing drawn yet";
	VideoFramePtr rgb = makeFrameHolder(av_frame_alloc());
	rgb->format = AV_PIX_FMT_RGB24;
	rgb->width = 320;
	rgb->height = 240;
	ASSERT_EQ(av_frame_get_buffer(rgb.get(), 0), 0);
	// RGB24 is refused with -1 and leaves no texture behind.
	EXPECT_EQ(renderer.renderFrame(rgb.get()), -1);
	EXPECT_EQ(renderer.texture(), nullptr);

	VideoFramePtr red = makePicture(AV_PIX_FMT_YUV420P, 320, 240, kYuvRed);
	ASSERT_EQ(renderer.renderFrame(red.get()), 0);
	// The target is cleared blue, so red after renderFrame(nullptr) shows the last picture really
	// was drawn again.
	SDL_SetRenderDrawColor(renderer.sdlRenderer(), 0, 0, 255, 255);
	SDL_RenderClear(renderer.sdlRenderer());
	EXPECT_EQ(renderer.renderFrame(nullptr), 0);
	EXPECT_TRUE(looksRed(readPixel(renderer.sdlRenderer(), 5, 5)));
}

TEST_F(SdlRendererTest, WithoutANewPictureOnlyAChangedOverlayOrALostWindowIsDrawnAgain)
{
	SdlRenderer renderer;
	ASSERT_TRUE(renderer.init(rendererConfig(window, RENDERER_KIND_SOFTWARE)));
	// refreshFrame returns -1 until a picture has been drawn.
	EXPECT_EQ(renderer.refreshFrame(), -1) << "nothing drawn yet";
	VideoFramePtr red = makePicture(AV_PIX_FMT_YUV420P, 320, 240, kYuvRed);
	ASSERT_EQ(renderer.renderFrame(red.get()), 0);
	// Paints the target blue: a refresh that draws makes it red again.
	auto drawnAfter = [&](const std::function<void()> &change) {
		change();
		SDL_SetRenderDrawColor(renderer.sdlRenderer(), 0, 0, 255, 255);
		SDL_RenderClear(renderer.sdlRenderer());
		int first = renderer.refreshFrame();
		// A resized overlay sits out its first frame; the next one shows it.
		int second = renderer.refreshFrame();
		EXPECT_NE(first, -1);
		EXPECT_NE(second, -1);
		// Neither refresh may return -1. Any other non-zero value means nothing was drawn, so red
		// is checked only when one of the two returned 0.
		return first == 0 || second == 0 ? looksRed(readPixel(renderer.sdlRenderer(), 319, 239)) : false;
	};
	EXPECT_FALSE(drawnAfter([] {})) << "same picture, no overlay: nothing to present";
	// The overlay joins the pictures once its fonts are built.
	waitOverlayFonts();
	DebugWidget widget;
	EXPECT_TRUE(drawnAfter([&] {
		// Showing the debug slot with text must cause a redraw, as must changed text, an exposed
		// window and the slot being hidden. An unchanged overlay causes none.
		renderer.setOverlayWidget(OVERLAY_SLOT_DEBUG, true, &widget);
		renderer.setOverlayText(OVERLAY_SLOT_DEBUG, "fps 30");
	})) << "the overlay appeared";
	EXPECT_FALSE(drawnAfter([] {})) << "the overlay looks the same";
	EXPECT_TRUE(drawnAfter([&] { renderer.setOverlayText(OVERLAY_SLOT_DEBUG, "fps 29"); })) << "its text changed";
	EXPECT_TRUE(drawnAfter([&] {
		SDL_Event exposed;
		SDL_zero(exposed);
		exposed.type = SDL_WINDOWEVENT;
		exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
		overlayProcessEvent(&exposed);
	})) << "the window lost what it showed";
	EXPECT_TRUE(drawnAfter([&] { renderer.setOverlayWidget(OVERLAY_SLOT_DEBUG, false, nullptr); }))
		<< "the overlay went away";
	EXPECT_FALSE(drawnAfter([] {}));
	// resetTarget drops the uploaded picture along with the target, so refreshFrame has nothing to
	// draw.
	renderer.resetTarget();
	EXPECT_EQ(renderer.refreshFrame(), -1) << "the picture went with the target: it has to be uploaded again";
}

TEST_F(SdlRendererTest, AfterAResizeThePictureCoversTheNewWindow)
{
	SdlRenderer renderer;
	ASSERT_TRUE(renderer.init(rendererConfig(window, RENDERER_KIND_SOFTWARE)));
	VideoFramePtr red = makePicture(AV_PIX_FMT_YUV420P, 320, 240, kYuvRed);
	ASSERT_EQ(renderer.renderFrame(red.get()), 0);

	SDL_SetWindowSize(window, 640, 480);
	// resetTarget frees the texture. The next renderFrame must upload it again, at the output's
	// new 640x480 size, and fill it from corner to corner.
	renderer.resetTarget();
	EXPECT_EQ(renderer.texture(), nullptr);
	ASSERT_EQ(renderer.renderFrame(red.get()), 0);
	EXPECT_NE(renderer.texture(), nullptr);
	int width = 0, height = 0;
	SDL_GetRendererOutputSize(renderer.sdlRenderer(), &width, &height);
	ASSERT_EQ(width, 640);
	ASSERT_EQ(height, 480);
	EXPECT_TRUE(looksRed(readPixel(renderer.sdlRenderer(), 639, 479)));
	EXPECT_TRUE(looksRed(readPixel(renderer.sdlRenderer(), 0, 0)));
}

TEST_F(SdlRendererTest, PictureSmallerThanConfiguredIsDrawnWithoutOverreading)
{
	SdlRenderer renderer;
	// Pictures of 64x48, smaller than the configured 320x240, in planar and NV12 layouts must be
	// uploaded from their own planes only and still show red.
	ASSERT_TRUE(renderer.init(rendererConfig(window, RENDERER_KIND_SOFTWARE, RENDERER_CODEC_H264, 320, 240)));
	const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12};
	for (AVPixelFormat format : formats) {
		VideoFramePtr small = makePicture(format, 64, 48, kYuvRed);
		EXPECT_EQ(renderer.renderFrame(small.get()), 0);
		EXPECT_TRUE(looksRed(readPixel(renderer.sdlRenderer(), 2, 2)));
	}
}

TEST_F(SdlRendererTest, OverlaySlotsNeedTheSdlRendererAndBindToIt)
{
	DebugWidget widget;
	{
		SdlRenderer renderer;
		// Before init there is no SDL_Renderer, so asking to show a slot leaves it hidden.
		renderer.setOverlayWidget(OVERLAY_SLOT_DEBUG, true, &widget);
		EXPECT_FALSE(renderer.overlaySlot(OVERLAY_SLOT_DEBUG).visible);

		ASSERT_TRUE(renderer.init(rendererConfig(window, RENDERER_KIND_SOFTWARE)));
		EXPECT_EQ(renderer.name(), "") << "a GPU driver is listed, so overlays can be shown";
		// After init the shared overlay binds to this renderer's SDL_Renderer, and the same
		// request now makes the slot visible.
		EXPECT_EQ(overlayDevice(), renderer.sdlRenderer());
		renderer.setOverlayWidget(OVERLAY_SLOT_DEBUG, true, &widget);
		EXPECT_TRUE(renderer.overlaySlot(OVERLAY_SLOT_DEBUG).visible);
		renderer.setOverlayText(OVERLAY_SLOT_DEBUG, "stats");
		VideoFramePtr red = makePicture(AV_PIX_FMT_YUV420P, 320, 240, kYuvRed);
		// Two frames with the overlay showing must both succeed.
		EXPECT_EQ(renderer.renderFrame(red.get()), 0);
		EXPECT_EQ(renderer.renderFrame(red.get()), 0);

		// Only the settings ball takes clicks.
		renderer.setOverlayWidget(OVERLAY_SLOT_SETTINGS, true, &widget);
		// At (10,10) the hit test is false both with the settings slot shown and with it hidden.
		EXPECT_FALSE(renderer.overlayHitTest(10, 10));
		renderer.setOverlayWidget(OVERLAY_SLOT_SETTINGS, false, nullptr);
		EXPECT_FALSE(renderer.overlayHitTest(10, 10));
	}
	// Destroying the software renderer unbinds the overlay.
	EXPECT_EQ(overlayDevice(), nullptr);
}

TEST_F(SdlRendererTest, AThrowAwayRendererLeavesAnotherRenderersOverlayBound)
{
	SdlRenderer renderer;
	ASSERT_TRUE(renderer.init(rendererConfig(window, RENDERER_KIND_SOFTWARE)));
	SDL_Window *hidden = SDL_CreateWindow("", 0, 0, 1280, 720, SDL_WINDOW_HIDDEN);
	ASSERT_NE(hidden, nullptr);
	{
		DXVA2Renderer probe;
		// The hardware probe on a hidden 1280x720 window must succeed without taking the overlay
		// from the software renderer. The overlay stays bound to the software renderer both while
		// the probe lives and after it is destroyed.
		EXPECT_TRUE(probe.init(rendererConfig(hidden, RENDERER_KIND_HARDWARE, RENDERER_CODEC_H264, 1280, 720)));
		EXPECT_EQ(overlayDevice(), renderer.sdlRenderer());
	}
	SDL_DestroyWindow(hidden);
	EXPECT_EQ(overlayDevice(), renderer.sdlRenderer());
}
