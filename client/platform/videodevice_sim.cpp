// The simulated GPU: adapter facts, profiles and failures come from
// SimGpuSettings; FFmpeg's software decoder writes into the surfaces and the
// window's SDL renderer does the processor's conversion and scaling.
#include "platform/videodevice.h"

#include <string.h>

#include <mutex>

#include <SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

namespace {

// Guards g_settings and g_counters, which every simulated GPU and device reads and writes.
std::mutex g_simLock;
SimGpuSettings g_settings;
SimGpuCounters g_counters;

// Step names must match the strings listed in SimGpuSettings exactly. The lock is taken on each
// call, so a device sees a new configuration on its next call.
bool failing(const char *step)
{
	std::lock_guard<std::mutex> guard(g_simLock);
	return g_settings.failing.count(step) != 0;
}

// Planar 4:2:0 as the software decoder lays it out; the memory is sized for
// the largest picture bound so far.
class SimSurface : public VideoSurface {
public:
	// Starts at NV12 size from createSurfaces and only ever grows, in bindFrame.
	std::vector<uint8_t> memory;
	// Null until bindFrame has run; after that they point into memory at 64-byte boundaries.
	uint8_t *planes[3] = {nullptr, nullptr, nullptr};
	int pitches[3] = {0, 0, 0};
	// The frame's own size, not the aligned size. copySurface clips against it and sizes its
	// texture by it.
	int pictureWidth = 0;
	int pictureHeight = 0;
};

// Byte alignment of each plane's start and of each pitch.
const int kPlaneAlign = 64;

class SimDevice : public VideoDevice {
public:
	// Takes ownership of renderer, which the destructor destroys.
	SimDevice(SDL_Renderer *renderer, const VideoPresentParams &params)
		: _renderer(renderer), _params(params) {}

	~SimDevice() override
	{
		// The texture belongs to the renderer, so it must be destroyed first.
		if (_texture) SDL_DestroyTexture(_texture);
		SDL_DestroyRenderer(_renderer);
		std::lock_guard<std::mutex> guard(g_simLock);
		// Balances the increment in SimGpu::createDevice.
		g_counters.devicesAlive--;
	}

	int setMaximumFrameLatency(int) override
	{
		return failing("SetMaximumFrameLatency") ? VIDEO_FAIL : VIDEO_OK;
	}

	int reset(const VideoPresentParams &params) override
	{
		// Checked before anything changes, so a failing reset keeps the old parameters and
		// counters.
		if (failing("Reset")) return VIDEO_FAIL;
		_params = params;
		std::lock_guard<std::mutex> guard(g_simLock);
		g_counters.resets++;
		g_counters.lastPresentParams = params;
		return VIDEO_OK;
	}

	int backBuffer(int *width, int *height) override
	{
		if (failing("GetBackBuffer")) return VIDEO_FAIL;
		if (SDL_GetRendererOutputSize(_renderer, width, height) != 0) return VIDEO_FAIL;
		return VIDEO_OK;
	}

	int clear(uint32_t argb) override
	{
		if (failing("Clear")) return VIDEO_FAIL;
		// Example: 0xff102030 sets red 0x10, green 0x20, blue 0x30 and alpha 0xff.
		SDL_SetRenderDrawColor(_renderer, (argb >> 16) & 0xff, (argb >> 8) & 0xff, argb & 0xff, argb >> 24);
		if (SDL_RenderClear(_renderer) != 0) return VIDEO_FAIL;
		std::lock_guard<std::mutex> guard(g_simLock);
		g_counters.clears++;
		return VIDEO_OK;
	}

	int beginScene() override { return failing("BeginScene") ? VIDEO_FAIL : VIDEO_OK; }
	int endScene() override { return failing("EndScene") ? VIDEO_FAIL : VIDEO_OK; }

	int present() override
	{
		{
			std::lock_guard<std::mutex> guard(g_simLock);
			g_counters.presentCalls++;
			// Example: with stillDrawingPresents at 2, the first two calls return
			// VIDEO_STILL_DRAWING without presenting and the third presents. Every call counts in
			// presentCalls.
			if (g_settings.stillDrawingPresents > 0) {
				g_settings.stillDrawingPresents--;
				return VIDEO_STILL_DRAWING;
			}
		}
		SDL_RenderPresent(_renderer);
		return VIDEO_OK;
	}

	int createDecoderService() override { return failing("CreateDecoderService") ? VIDEO_FAIL : VIDEO_OK; }

	int decoderProfiles(std::vector<VideoGuid> *profiles) override
	{
		if (failing("DecoderProfiles")) return VIDEO_FAIL;
		std::lock_guard<std::mutex> guard(g_simLock);
		*profiles = g_settings.decoderProfiles;
		return VIDEO_OK;
	}

	int decoderConfigurations(const VideoGuid &, int, int, std::vector<VideoDecoderConfig> *configs) override
	{
		if (failing("DecoderConfigurations")) return VIDEO_FAIL;
		std::lock_guard<std::mutex> guard(g_simLock);
		*configs = g_settings.decoderConfigs;
		return VIDEO_OK;
	}

	int createSurfaces(int width, int height, int count, std::vector<VideoSurfacePtr> *surfaces) override
	{
		// Fails without touching the output vector.
		if (failing("CreateSurface") || width <= 0 || height <= 0 || count <= 0) return VIDEO_FAIL;
		surfaces->clear();
		std::lock_guard<std::mutex> guard(_surfaceLock);
		// Example: a size of 1920 by 1088 gives each surface 3,133,440 bytes.
		for (int i = 0; i < count; i++) {
			auto surface = std::make_shared<SimSurface>();
			surface->width = width;
			surface->height = height;
			// NV12 bytes: the same count as planar 4:2:0.
			surface->memory.resize((size_t)width * height * 3 / 2);
			// Registering the raw pointer is what lets ownSurface accept the surface later. Note
			// that g_simLock is taken below while _surfaceLock is still held.
			_surfaces.insert(surface.get());
			surfaces->push_back(surface);
		}
		std::lock_guard<std::mutex> counters(g_simLock);
		g_counters.surfacesCreated += count;
		// Only the size from the last call is kept.
		g_counters.surfaceWidth = width;
		g_counters.surfaceHeight = height;
		return VIDEO_OK;
	}

	int createDecoder(const VideoGuid &profile, const VideoDecoderConfig &, const std::vector<VideoSurfacePtr> &surfaces) override
	{
		// Records the profile for tests; the configuration is not checked.
		if (failing("CreateDecoder") || surfaces.empty()) return VIDEO_FAIL;
		std::lock_guard<std::mutex> guard(g_simLock);
		g_counters.decoderProfile = profile;
		return VIDEO_OK;
	}

	int createProcessorService() override { return failing("CreateProcessorService") ? VIDEO_FAIL : VIDEO_OK; }

	int processorCaps(VideoProcessorCaps *caps) override
	{
		if (failing("ProcessorCaps")) return VIDEO_FAIL;
		std::lock_guard<std::mutex> guard(g_simLock);
		*caps = g_settings.processorCaps;
		return VIDEO_OK;
	}

	int createProcessor() override { return failing("CreateProcessor") ? VIDEO_FAIL : VIDEO_OK; }

	int processorBlit(VideoSurface *surface, const VideoRect &source, const VideoRect &target,
		const VideoSampleFormat &sample, const float *, float) override
	{
		// procAmp and alpha are ignored, and copySurface does the conversion and scaling through
		// SDL.
		if (failing("Blit")) return VIDEO_FAIL;
		int result = copySurface(surface, source, target);
		if (result != VIDEO_OK) return result;
		std::lock_guard<std::mutex> guard(g_simLock);
		g_counters.blits++;
		// Recorded only after a successful copy, so a failed copy leaves the counters unchanged.
		g_counters.lastSample = sample;
		return VIDEO_OK;
	}

	int stretchRect(VideoSurface *surface, const VideoRect &source, const VideoRect &target) override
	{
		if (failing("StretchRect")) return VIDEO_FAIL;
		int result = copySurface(surface, source, target);
		if (result != VIDEO_OK) return result;
		std::lock_guard<std::mutex> guard(g_simLock);
		g_counters.stretchCopies++;
		return VIDEO_OK;
	}

	int bindFrame(VideoSurface *surface, AVCodecContext *context, AVFrame *frame) override
	{
		// Rejects any surface that this device did not create.
		SimSurface *sim = ownSurface(surface);
		if (sim == nullptr) return AVERROR(EINVAL);
		// The texture is planar IYUV, so only planar 4:2:0 frames can be held.
		if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) return AVERROR(ENOSYS);
		int width = frame->width;
		int height = frame->height;
		int strideAlign[AV_NUM_DATA_POINTERS];
		// Rounds the width and height up to what the codec needs; for example, 1920 by 1080 may
		// become 1920 by 1088.
		avcodec_align_dimensions2(context, &width, &height, strideAlign);
		int linesizes[4] = {0, 0, 0, 0};
		if (av_image_fill_linesizes(linesizes, (AVPixelFormat)frame->format, width) < 0) return AVERROR(EINVAL);
		ptrdiff_t pitches[4] = {0, 0, 0, 0};
		// Each pitch is the plane's line size rounded up to 64 bytes. Line sizes of 1920 and 960
		// are already multiples of 64.
		for (int i = 0; i < 3; i++) pitches[i] = FFALIGN(linesizes[i], kPlaneAlign);
		size_t sizes[4] = {0, 0, 0, 0};
		if (av_image_fill_plane_sizes(sizes, (AVPixelFormat)frame->format, height, pitches) < 0) return AVERROR(EINVAL);
		// The first 64 bytes leave room to move the start up to a 64-byte boundary. At 1920 by
		// 1088 the planes take 2,088,960 bytes and twice 522,240 bytes, all multiples of 64, plus
		// these 64 bytes and FFmpeg's padding.
		size_t total = kPlaneAlign;
		for (int i = 0; i < 3; i++) total += FFALIGN(sizes[i], (size_t)kPlaneAlign);
		total += AV_INPUT_BUFFER_PADDING_SIZE;
		// The memory only grows. A resize may move the buffer, which is why the planes are set
		// afresh on every bind.
		if (sim->memory.size() < total) sim->memory.resize(total);
		// Rounds the vector's address up to the next 64-byte boundary.
		uintptr_t base = FFALIGN((uintptr_t)sim->memory.data(), (uintptr_t)kPlaneAlign);
		uint8_t *at = (uint8_t *)base;
		for (int i = 0; i < 3; i++) {
			frame->data[i] = at;
			frame->linesize[i] = (int)pitches[i];
			sim->planes[i] = at;
			sim->pitches[i] = (int)pitches[i];
			at += FFALIGN(sizes[i], (size_t)kPlaneAlign);
		}
		// For planar formats FFmpeg also reads the planes through extended_data.
		frame->extended_data = frame->data;
		sim->pictureWidth = frame->width;
		sim->pictureHeight = frame->height;
		// FFmpeg's success value, which equals VIDEO_OK.
		return 0;
	}

	VideoSurface *surfaceOfFrame(const AVFrame *frame) override
	{
		// The frame's first buffer carries the surface pointer; a frame without that buffer maps
		// to no surface.
		if (frame == nullptr || frame->buf[0] == nullptr) return nullptr;
		// A pointer that this device never created yields null through ownSurface.
		return ownSurface((VideoSurface *)frame->buf[0]->data);
	}

	// Video and overlay draw with one renderer, so the overlay lands on the same back buffer as
	// the picture.
	SDL_Renderer *overlayDevice() override { return _renderer; }

private:
	SimSurface *ownSurface(VideoSurface *surface)
	{
		// bindFrame runs on the decode thread while blits run on the renderer's thread, so the set
		// is read under its own lock.
		std::lock_guard<std::mutex> guard(_surfaceLock);
		if (_surfaces.count(surface) == 0) return nullptr;
		return static_cast<SimSurface *>(surface);
	}

	int copySurface(VideoSurface *surface, const VideoRect &source, const VideoRect &target)
	{
		SimSurface *sim = ownSurface(surface);
		// A surface that the decoder never wrote into has no planes, so the copy fails.
		if (sim == nullptr || sim->planes[0] == nullptr) return VIDEO_FAIL;
		// Never read past the picture the decoder wrote.
		VideoRect clipped = source;
		// Example: a source of 0,0,1920,1088 on a 1920 by 1080 picture is clipped to height 1080.
		if (clipped.x + clipped.width > sim->pictureWidth) clipped.width = sim->pictureWidth - clipped.x;
		if (clipped.y + clipped.height > sim->pictureHeight) clipped.height = sim->pictureHeight - clipped.y;
		// Also fails when the source starts at or beyond the picture's edge.
		if (clipped.width <= 0 || clipped.height <= 0) return VIDEO_FAIL;
		// The texture is kept across calls and rebuilt only when the picture size changes.
		if (_texture == nullptr || _textureWidth != sim->pictureWidth || _textureHeight != sim->pictureHeight) {
			if (_texture) SDL_DestroyTexture(_texture);
			_texture = SDL_CreateTexture(_renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
				sim->pictureWidth, sim->pictureHeight);
			if (_texture == nullptr) return VIDEO_FAIL;
			_textureWidth = sim->pictureWidth;
			_textureHeight = sim->pictureHeight;
		}
		// The whole picture is uploaded each time; only the clipped part is then drawn, scaled by
		// SDL to the target.
		if (SDL_UpdateYUVTexture(_texture, nullptr, sim->planes[0], sim->pitches[0], sim->planes[1], sim->pitches[1],
				sim->planes[2], sim->pitches[2]) != 0)
			return VIDEO_FAIL;
		SDL_Rect src = {clipped.x, clipped.y, clipped.width, clipped.height};
		SDL_Rect dst = {target.x, target.y, target.width, target.height};
		if (SDL_RenderCopy(_renderer, _texture, &src, &dst) != 0) return VIDEO_FAIL;
		std::lock_guard<std::mutex> guard(g_simLock);
		// Records the clipped source, not the requested one.
		g_counters.lastSource = clipped;
		g_counters.lastTarget = target;
		return VIDEO_OK;
	}

	SDL_Renderer *_renderer;
	VideoPresentParams _params;
	// Cached streaming texture; _textureWidth and _textureHeight hold its size.
	SDL_Texture *_texture = nullptr;
	int _textureWidth = 0;
	int _textureHeight = 0;
	std::mutex _surfaceLock;
	// Raw pointers of every surface that createSurfaces made, used to check surfaces passed back
	// in.
	std::set<VideoSurface *> _surfaces;
};

class SimGpu : public VideoGpu {
public:
	int adapterForWindow(SDL_Window *window) override
	{
		// A failed lookup, which gives a negative index, falls back to adapter 0.
		int index = SDL_GetWindowDisplayIndex(window);
		return index < 0 ? 0 : index;
	}

	int adapterIdentifier(int, VideoAdapterIdentifier *identifier) override
	{
		std::lock_guard<std::mutex> guard(g_simLock);
		// The configured code is returned as given, so a test can choose any failure.
		if (g_settings.identifierResult != VIDEO_OK) return g_settings.identifierResult;
		*identifier = g_settings.adapter;
		return VIDEO_OK;
	}

	int deviceCaps(int, VideoDeviceCaps *caps) override
	{
		std::lock_guard<std::mutex> guard(g_simLock);
		if (g_settings.capsResult != VIDEO_OK) return g_settings.capsResult;
		caps->hardwareTransformAndLight = g_settings.hardwareTransformAndLight;
		return VIDEO_OK;
	}

	int createDevice(int, SDL_Window *window, const VideoPresentParams &params, bool hardwareVertexProcessing,
		std::unique_ptr<VideoDevice> *device) override
	{
		if (failing("CreateDevice") || window == nullptr) return VIDEO_FAIL;
		// The first renderer driver that fits is used, and the new device takes ownership of it.
		SDL_Renderer *renderer = SDL_CreateRenderer(window, -1, 0);
		if (renderer == nullptr) return VIDEO_FAIL;
		device->reset(new SimDevice(renderer, params));
		std::lock_guard<std::mutex> guard(g_simLock);
		g_counters.devicesCreated++;
		g_counters.devicesAlive++;
		// Only the value from the last call is kept.
		g_counters.hardwareVertexProcessing = hardwareVertexProcessing;
		g_counters.lastPresentParams = params;
		return VIDEO_OK;
	}
};

}  // namespace

// Default facts; tests change them by passing a modified copy to simGpuConfigure.
SimGpuSettings::SimGpuSettings()
{
	adapter.description = "Simulated GPU";
	adapter.driver = "simgpu";
	adapter.vendorId = 0x1002;
	adapter.deviceId = 0x67df;
	adapter.driverVersion[0] = 8;
	adapter.driverVersion[1] = 17;
	adapter.driverVersion[2] = 10;
	adapter.driverVersion[3] = 1404;
	decoderProfiles = {VIDEO_PROFILE_H264_E, VIDEO_PROFILE_HEVC_MAIN, VIDEO_PROFILE_HEVC_MAIN10};
	VideoDecoderConfig config;
	config.rawBitstreamType = 2;
	config.encryption = VIDEO_NO_ENCRYPTION;
	decoderConfigs = {config};
	// yuvToRgbExtended is left false.
	processorCaps.hardware = true;
	processorCaps.yuvToRgb = true;
	processorCaps.stretchX = true;
	processorCaps.stretchY = true;
}

// The simulated GPU needs no render node.
std::unique_ptr<VideoGpu> createSimGpu(const std::string &)
{
	std::lock_guard<std::mutex> guard(g_simLock);
	// When the GPU is unavailable, createGpu and createVideoGpu return null.
	if (!g_settings.available) return nullptr;
	return std::unique_ptr<VideoGpu>(new SimGpu());
}

void simGpuConfigure(const SimGpuSettings &settings)
{
	std::lock_guard<std::mutex> guard(g_simLock);
	// Replaces every setting, including the still-drawing count and the failing set. Existing
	// devices see the new settings on their next call.
	g_settings = settings;
}

SimGpuCounters simGpuCounters()
{
	std::lock_guard<std::mutex> guard(g_simLock);
	// Returns a copy taken under the lock.
	return g_counters;
}

void simGpuResetCounters()
{
	std::lock_guard<std::mutex> guard(g_simLock);
	// devicesAlive is kept because live devices decrement it when they are destroyed; zeroing it
	// would let the count go negative.
	int alive = g_counters.devicesAlive;
	g_counters = SimGpuCounters();
	g_counters.devicesAlive = alive;
}
