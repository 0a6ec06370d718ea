/*
 * Presents decoded video through a device reached via VideoBackendSelection and hands that
 * device's surfaces to FFmpeg. init runs in a fixed order. initDevice creates the GPU and device.
 * initDecoder vets the adapter, picks a decoder profile and configuration, and creates a fixed set
 * of surfaces. initProcessor sets up a video processor except on Intel, and the overlay is bound
 * last. attachDecoder then routes FFmpeg's frame allocation to those surfaces through a buffer
 * pool, and renderFrame copies each decoded surface to the back buffer, draws the overlay and
 * presents.
 */
#include "player/renderer/DXVA2Renderer.h"

#include <SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/pixfmt.h>
}

#include "CXLog.h"
#include "player/renderer/OverlayContext.h"

namespace {

const uint32_t kVendorIntel = 0x8086;
const uint32_t kVendorNvidia = 0x10de;
const uint32_t kVendorAmd = 0x1002;
const uint32_t kOpaqueBlack = 0xff000000;

bool isHevc(int codec)
{
	// Main and Main 10 both count as HEVC here, which selects 32-pixel alignment and the HEVC-only
	// adapter rules.
	return codec == RENDERER_CODEC_HEVC || codec == RENDERER_CODEC_HEVC_MAIN10;
}

// NVIDIA generations whose HEVC decoding is a hybrid of shaders and CPU.
bool nvidiaHybridHevc(uint32_t id)
{
	struct Range {
		uint32_t first, last;
	};
	static const Range ranges[] = {
		{0x0fc0, 0x103f},
		{0x1180, 0x11ff},
		{0x1280, 0x12bf},
		{0x1340, 0x13ff},
		{0x1617, 0x161a},
		{0x1667, 0x1667},
		{0x17c0, 0x17ff},
	};
	// The ranges are inclusive at both ends, and the device ID is checked against each in turn.
	for (const auto &range : ranges) {
		if (id >= range.first && id <= range.last) return true;
	}
	return false;
}

bool profileMatchesCodec(const VideoGuid &profile, int codec)
{
	// Only these decoder profiles are accepted; any other codec value matches nothing, so
	// initDecoder fails for it.
	switch (codec) {
	case RENDERER_CODEC_H264:
		return profile == VIDEO_PROFILE_H264_E || profile == VIDEO_PROFILE_H264_F ||
			profile == VIDEO_PROFILE_H264_FMOASO;
	case RENDERER_CODEC_HEVC:
		return profile == VIDEO_PROFILE_HEVC_MAIN;
	case RENDERER_CODEC_HEVC_MAIN10:
		return profile == VIDEO_PROFILE_HEVC_MAIN10;
	default:
		return false;
	}
}

void releaseSurfaceHolder(void *opaque, uint8_t *)
{
	// Free callback of each pool buffer: deleting the heap holder drops the pool's reference to
	// its surface.
	delete static_cast<VideoSurfacePtr *>(opaque);
}

}  // namespace

DXVA2Renderer::DXVA2Renderer(VideoBackendSelection &backends)
	: _backends(backends)
{
	enableOverlaySlots();
	// The compositor's scheduling boost has no counterpart here.
}

DXVA2Renderer::~DXVA2Renderer()
{
	// Teardown runs in order. The overlay is unbound while the device is still alive, the pool is
	// uninitialised before the surface list is cleared, and the device is reset before the GPU
	// that created it.
	releaseOverlay();
	av_buffer_pool_uninit(&_pool);
	_surfaces.clear();
	_device.reset();
	_gpu.reset();
}

bool DXVA2Renderer::overlayBoundHere() const
{
	// True only when an overlay device is bound and it is this renderer's device.
	return _device && overlayDevice() != nullptr && overlayDevice() == _device->overlayDevice();
}

void DXVA2Renderer::releaseOverlay()
{
	// Unbinding someone else's device would leave their overlay dead.
	if (overlayBoundHere()) shutdownOverlayBackends();
}

int DXVA2Renderer::alignedDecoderSize(int size, int codec)
{
	// Rounds up to the block size, 16 for H.264 and 32 for HEVC. 1080 becomes 1088 either way:
	// (1080 + 15) / 16 * 16 and (1080 + 31) / 32 * 32. 720 stays 720 for H.264 but becomes 736 for
	// HEVC.
	int align = isHevc(codec) ? 32 : 16;
	return (size + align - 1) / align * align;
}

bool DXVA2Renderer::init(const RendererConfig &config)
{
	_window = config.window;
	_codec = config.codec;
	_width = config.width;
	_height = config.height;
	// _width and _height keep the stream size for the blit's source rectangle; only the decoder
	// and its surfaces use the aligned size.
	_decoderWidth = alignedDecoderSize(_width, _codec);
	_decoderHeight = alignedDecoderSize(_height, _codec);
	_params = VideoPresentParams();
	// initDevice reads flipEx to choose the back buffer count, so it must be set before that call.
	_params.flipEx = config.presentSwitch != 0;

	// The order matters: initDecoder uses the GPU that initDevice creates and sets _vendorId,
	// which initProcessor reads. A failure leaves whatever was created for the destructor to free.
	if (!initDevice(config.window)) {
		CXLogError("[DXVA2] hw renderer init device failed.");
		return false;
	}
	if (!initDecoder()) {
		CXLogError("[DXVA2] hw renderer init decoder failed.");
		return false;
	}
	if (!initProcessor()) {
		CXLogError("[DXVA2] hw renderer init renderer failed.");
		return false;
	}
	// Keeps SDL from minimising the window when it loses focus, and overrides any other setting of
	// this hint.
	SDL_SetHintWithPriority("SDL_VIDEO_MINIMIZE_ON_FOCUS_LOSS", "0", SDL_HINT_OVERRIDE);
	initOverlayBackends(_window, _device->overlayDevice());
	return true;
}

bool DXVA2Renderer::initDevice(SDL_Window *window)
{
	if (window == nullptr) return false;
	_gpu = _backends.createGpu();
	if (!_gpu) {
		CXLogError("[DXVA2] Direct3DCreate9Ex() failed.");
		return false;
	}
	int adapter = _gpu->adapterForWindow(window);
	VideoDisplayMode mode;
	_gpu->displayMode(adapter, &mode);
	VideoDeviceCaps caps;
	_gpu->deviceCaps(adapter, &caps);

	_params.videoHint = true;
	_params.immediate = true;
	// Flip-ex presentation gets two back buffers; otherwise there is one.
	_params.backBufferCount = _params.flipEx ? 2 : 1;
	uint32_t flags = SDL_GetWindowFlags(window);
	// SDL_WINDOW_FULLSCREEN_DESKTOP contains the SDL_WINDOW_FULLSCREEN bit, so this masked test
	// holds only for exclusive fullscreen. Exclusive fullscreen takes the display mode's size,
	// format and refresh rate; desktop fullscreen and windowed take the window size.
	if ((flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN) {
		_params.windowed = false;
		_params.backBufferWidth = mode.width;
		_params.backBufferHeight = mode.height;
		_params.backBufferFormat = mode.format;
		_params.refreshRate = mode.refreshRate;
	} else {
		_params.windowed = true;
		SDL_GetWindowSize(window, &_params.backBufferWidth, &_params.backBufferHeight);
	}
	if (_gpu->createDevice(adapter, window, _params, caps.hardwareTransformAndLight, &_device) != VIDEO_OK ||
		!_device) {
		CXLogError("[DXVA2] CreateDeviceEx() failed.");
		return false;
	}
	// Allows at most one frame to be queued ahead of the display.
	if (_device->setMaximumFrameLatency(1) != VIDEO_OK) {
		CXLogError("[DXVA2] SetMaximumFrameLatency() failed.");
		return false;
	}
	return true;
}

bool DXVA2Renderer::isBlacklisted(const VideoAdapterIdentifier &identifier, int codec)
{
	// Only HEVC is ever refused, because each rule sets blacklisted from isHevc; H.264 passes
	// every vendor check, though the matching lines are still logged. Intel is judged by the
	// device ID masked with 0xff00, and otherwise by the last driver version field. AMD passes
	// with no check, and an unknown vendor is logged but passes.
	bool blacklisted = false;
	uint32_t id = identifier.deviceId;
	if (identifier.vendorId == kVendorIntel) {
		uint32_t family = id & 0xff00;
		if (family == 0x0400 || family == 0x0a00 || family == 0x0d00 || family == 0x1600 || family == 0x2200) {
			CXLogError("[DXVA2] GPU blacklisted for HEVC due to hybrid decode");
			blacklisted = isHevc(codec);
		} else if (identifier.driverVersion[3] < 4836) {
			CXLogError("[DXVA2] Intel driver version blacklisted for HEVC, id:%u", identifier.driverVersion[3]);
			blacklisted = isHevc(codec);
		}
	} else if (identifier.vendorId == kVendorNvidia) {
		if (nvidiaHybridHevc(id)) {
			CXLogError("[DXVA2] GPU blacklisted for HEVC due to hybrid decode");
			blacklisted = isHevc(codec);
		}
	} else if (identifier.vendorId != kVendorAmd) {
		CXLogError("[DXVA2] Unrecognized vendor ID: %x", identifier.vendorId);
	}
	if (blacklisted) CXLogError("[DXVA2] GPU blacklisted for format %x", codec);
	return blacklisted;
}

bool DXVA2Renderer::isDecoderBlacklisted()
{
	int adapter = _gpu->adapterForWindow(_window);
	VideoDeviceCaps caps;
	int result = _gpu->deviceCaps(adapter, &caps);
	// A failed query returns false, which treats the adapter as allowed and lets init go on.
	if (result != VIDEO_OK) {
		CXLogError("[DXVA2] GetDeviceCaps() failed: %x", (unsigned)result);
		return false;
	}
	VideoAdapterIdentifier identifier;
	result = _gpu->adapterIdentifier(adapter, &identifier);
	if (result != VIDEO_OK) {
		CXLogError("[DXVA2] GetDirect3D() failed: %x", (unsigned)result);
		return false;
	}
	// Recorded here for initProcessor's Intel check.
	_vendorId = identifier.vendorId;
	CXLogInfo("[DXVA2] Detected GPU: %s (%x:%x)", identifier.description.c_str(), identifier.vendorId,
		identifier.deviceId);
	CXLogInfo("[DXVA2] GPU driver: %s %d.%d.%d.%d", identifier.driver.c_str(), identifier.driverVersion[0],
		identifier.driverVersion[1], identifier.driverVersion[2], identifier.driverVersion[3]);
	return isBlacklisted(identifier, _codec);
}

bool DXVA2Renderer::initDecoder()
{
	if (isDecoderBlacklisted()) {
		CXLogError("[DXVA2] is decoder blacklisted.");
		return false;
	}
	if (_device->createDecoderService() != VIDEO_OK) {
		CXLogError("[DXVA2] DXVA2CreateVideoService(IID_IDirectXVideoDecoderService) failed.");
		return false;
	}
	std::vector<VideoGuid> profiles;
	if (_device->decoderProfiles(&profiles) != VIDEO_OK) {
		CXLogError("[DXVA2] GetDecoderDeviceGuids() failed.");
		return false;
	}
	bool found = false;
	// The first profile in the device's own order that fits the codec is taken.
	for (const auto &profile : profiles) {
		if (profileMatchesCodec(profile, _codec)) {
			_decoderProfile = profile;
			found = true;
			break;
		}
	}
	if (!found) {
		CXLogError("[DXVA2] No matching decoder device GUIDs.");
		return false;
	}
	std::vector<VideoDecoderConfig> configs;
	if (_device->decoderConfigurations(_decoderProfile, _decoderWidth, _decoderHeight, &configs) != VIDEO_OK) {
		CXLogError("[DXVA2] GetDecoderConfigurations() failed.");
		return false;
	}
	found = false;
	for (const auto &config : configs) {
		// Only unencrypted configurations with raw bitstream type 1 or 2 are usable, and the first
		// one found is kept.
		if ((config.rawBitstreamType == 1 || config.rawBitstreamType == 2) &&
			config.encryption == VIDEO_NO_ENCRYPTION) {
			_decoderConfig = config;
			found = true;
			break;
		}
	}
	if (!found) {
		CXLogError("[DXVA2] No matching decoder configurations.");
		return false;
	}
	// All kSurfaceCount surfaces must exist at the aligned size. A short set is discarded, so
	// attachDecoder then sees an empty list and refuses.
	if (_device->createSurfaces(_decoderWidth, _decoderHeight, kSurfaceCount, &_surfaces) != VIDEO_OK ||
		(int)_surfaces.size() != kSurfaceCount) {
		_surfaces.clear();
		CXLogError("[DXVA2] CreateSurface() failed.");
		return false;
	}
	// The decoder is created over exactly these surfaces, which the buffer pool later hands to
	// FFmpeg.
	if (_device->createDecoder(_decoderProfile, _decoderConfig, _surfaces) != VIDEO_OK) {
		CXLogError("[DXVA2] CreateVideoDecoder() failed.");
		return false;
	}
	return true;
}

bool DXVA2Renderer::initProcessor()
{
	if (_device->backBuffer(&_backBufferWidth, &_backBufferHeight) != VIDEO_OK) {
		CXLogError("[DXVA2] GetBackBuffer() failed.");
		return false;
	}
	_hasProcessor = false;
	// On Intel no processor is created, and renderFrame falls back to stretchRect.
	if (_vendorId == kVendorIntel) {
		CXLogInfo("Avoiding IDirectXVideoProcessor API on Intel GPU");
	} else {
		// On other vendors each missing capability fails init instead of falling back to
		// stretchRect.
		if (_device->createProcessorService() != VIDEO_OK) {
			CXLogError("[DXVA2] DXVA2CreateVideoService(IID_IDirectXVideoProcessorService) failed failed.");
			return false;
		}
		VideoProcessorCaps caps;
		if (_device->processorCaps(&caps) != VIDEO_OK) {
			CXLogError("[DXVA2] GetVideoProcessorCaps() failed for DXVA2_VideoProcProgressiveDevice.");
			return false;
		}
		if (!caps.hardware) {
			CXLogError("[DXVA2] DXVA2_VideoProcProgressiveDevice is not hardware.");
			return false;
		}
		if (!caps.yuvToRgb && !caps.yuvToRgbExtended) {
			CXLogError("[DXVA2] DXVA2_VideoProcProgressiveDevice can't convert YUV2RGB.");
			return false;
		}
		if (!caps.stretchX || !caps.stretchY) {
			CXLogError("[DXVA2] DXVA2_VideoProcProgressiveDevice can't stretch video.");
			return false;
		}
		// Every ProcAmp range is read, and renderFrame passes each range's default value to the
		// blit.
		for (int i = 0; i < VIDEO_PROCAMP_COUNT; i++) {
			if (_device->procAmpRange((VideoProcAmp)i, &_procAmp[i]) != VIDEO_OK) return false;
		}
		if (_device->createProcessor() != VIDEO_OK) {
			CXLogError("[DXVA2] CreateVideoProcessor() failed for DXVA2_VideoProcProgressiveDevice.");
			return false;
		}
		_hasProcessor = true;
	}
	// One black frame is presented. The window size is recorded as the output size so the first
	// renderFrame does not reset the device.
	_device->clear(kOpaqueBlack);
	_device->present();
	SDL_GetWindowSize(_window, &_outputWidth, &_outputHeight);
	return true;
}

AVBufferRef *DXVA2Renderer::allocPoolBuffer(void *opaque, size_t)
{
	DXVA2Renderer *self = static_cast<DXVA2Renderer *>(opaque);
	// Each surface goes to the pool once, in order. After all kSurfaceCount have gone, null makes
	// av_buffer_pool_get fail, and the pool reuses the buffers returned to it.
	if (self->_poolNext >= self->_surfaces.size()) return nullptr;
	VideoSurfacePtr *holder = new VideoSurfacePtr(self->_surfaces[self->_poolNext++]);
	// The buffer's data is the surface object itself, not pixel memory; getBuffer casts it back.
	AVBufferRef *buffer = av_buffer_create(reinterpret_cast<uint8_t *>(holder->get()), sizeof(VideoSurface),
		releaseSurfaceHolder, holder, 0);
	// The holder is deleted here because, on failure, the free callback never received it.
	if (buffer == nullptr) delete holder;
	return buffer;
}

int DXVA2Renderer::getBuffer(AVCodecContext *context, AVFrame *frame, int)
{
	// opaque is the renderer, set by attachDecoder together with this callback.
	DXVA2Renderer *self = static_cast<DXVA2Renderer *>(context->opaque);
	AVBufferRef *buffer = av_buffer_pool_get(self->_pool);
	if (buffer == nullptr) return AVERROR(ENOMEM);
	VideoSurface *surface = reinterpret_cast<VideoSurface *>(buffer->data);
	int result = self->_device->bindFrame(surface, context, frame);
	// A failed bind returns the buffer, and with it the surface, to the pool.
	if (result < 0) {
		av_buffer_unref(&buffer);
		return result;
	}
	// The frame owns the buffer from here on; releasing the frame returns the surface to the pool.
	frame->buf[0] = buffer;
	return 0;
}

bool DXVA2Renderer::attachDecoder(AVCodecContext *context)
{
	if (context == nullptr || !_device || _surfaces.empty()) return false;
	// A device with its own hardware frames needs no surface pool.
	int own = _device->attachDecoder(context);
	// VIDEO_NOT_AVAILABLE selects the pool path; any other error fails the attach.
	if (own == VIDEO_OK) return true;
	if (own != VIDEO_NOT_AVAILABLE) {
		CXLogError("[DXVA2] Failed create buffer pool.");
		return false;
	}
	// Each attach makes a fresh pool and resets _poolNext, so every surface is offered again.
	av_buffer_pool_uninit(&_pool);
	_poolNext = 0;
	_pool = av_buffer_pool_init2(sizeof(VideoSurface), this, allocPoolBuffer, nullptr);
	if (_pool == nullptr) {
		CXLogError("[DXVA2] Failed create buffer pool.");
		return false;
	}
	context->opaque = this;
	context->get_buffer2 = getBuffer;
	return true;
}

VideoSampleFormat DXVA2Renderer::describeSample(const AVFrame *picture)
{
	VideoSampleFormat sample;
	// Any field left unmatched keeps the value that VideoSampleFormat starts with.
	switch (picture->color_range) {
	case AVCOL_RANGE_MPEG: sample.nominalRange = VIDEO_RANGE_16_235; break;
	case AVCOL_RANGE_JPEG: sample.nominalRange = VIDEO_RANGE_0_255; break;
	default: break;
	}
	switch (picture->color_primaries) {
	case AVCOL_PRI_BT709: sample.primaries = VIDEO_PRIMARIES_BT709; break;
	case AVCOL_PRI_BT470M: sample.primaries = VIDEO_PRIMARIES_BT470_M; break;
	case AVCOL_PRI_BT470BG: sample.primaries = VIDEO_PRIMARIES_BT470_BG; break;
	case AVCOL_PRI_SMPTE170M: sample.primaries = VIDEO_PRIMARIES_SMPTE170M; break;
	case AVCOL_PRI_SMPTE240M: sample.primaries = VIDEO_PRIMARIES_SMPTE240M; break;
	default: break;
	}
	switch (picture->color_trc) {
	case AVCOL_TRC_BT709:
	// SMPTE 170M uses the same transfer curve as BT.709, so both map to it.
	case AVCOL_TRC_SMPTE170M: sample.transfer = VIDEO_TRANSFER_709; break;
	case AVCOL_TRC_GAMMA22: sample.transfer = VIDEO_TRANSFER_22; break;
	case AVCOL_TRC_GAMMA28: sample.transfer = VIDEO_TRANSFER_28; break;
	case AVCOL_TRC_SMPTE240M: sample.transfer = VIDEO_TRANSFER_240M; break;
	case AVCOL_TRC_LINEAR: sample.transfer = VIDEO_TRANSFER_10; break;
	case AVCOL_TRC_IEC61966_2_1: sample.transfer = VIDEO_TRANSFER_SRGB; break;
	default: break;
	}
	switch (picture->colorspace) {
	case AVCOL_SPC_BT709: sample.matrix = VIDEO_MATRIX_BT709; break;
	case AVCOL_SPC_BT470BG:
	// BT.470BG and SMPTE 170M both use the BT.601 matrix.
	case AVCOL_SPC_SMPTE170M: sample.matrix = VIDEO_MATRIX_BT601; break;
	case AVCOL_SPC_SMPTE240M: sample.matrix = VIDEO_MATRIX_SMPTE240M; break;
	default: break;
	}
	switch (picture->chroma_location) {
	case AVCHROMA_LOC_LEFT: sample.chromaSiting = VIDEO_CHROMA_MPEG2; break;
	case AVCHROMA_LOC_CENTER: sample.chromaSiting = VIDEO_CHROMA_MPEG1; break;
	case AVCHROMA_LOC_TOPLEFT: sample.chromaSiting = VIDEO_CHROMA_COSITED; break;
	default: break;
	}
	return sample;
}

int DXVA2Renderer::renderFrame(AVFrame *picture)
{
	if (!_device || picture == nullptr) return -1;
	int windowWidth = 0, windowHeight = 0;
	SDL_GetWindowSize(_window, &windowWidth, &windowHeight);
	// When the window size changes, the device is reset to the new back buffer size. A failed
	// reset leaves the recorded size unchanged, so the next frame tries again.
	if (windowWidth != _outputWidth || windowHeight != _outputHeight) {
		_params.backBufferWidth = windowWidth;
		_params.backBufferHeight = windowHeight;
		if (_device->reset(_params) == VIDEO_OK) {
			_outputWidth = windowWidth;
			_outputHeight = windowHeight;
		}
	}
	VideoSampleFormat sample = describeSample(picture);

	if (_device->backBuffer(&_backBufferWidth, &_backBufferHeight) != VIDEO_OK) {
		CXLogError("[DXVA2] GetBackBuffer() failed.");
		return -1;
	}
	if (_device->clear(kOpaqueBlack) != VIDEO_OK) {
		CXLogError("[DXVA2] Clear() failed.");
		return -1;
	}
	if (_device->beginScene() != VIDEO_OK) {
		CXLogError("[DXVA2] BeginScene() failed.");
		return -1;
	}

	VideoSurface *surface = _device->surfaceOfFrame(picture);
	// The source is the stream size, not the aligned surface size, so the alignment rows are
	// cropped: a 1920×1080 stream sits in a 1920×1088 surface.
	VideoRect source{0, 0, _width, _height};
	VideoRect target{0, 0, _backBufferWidth, _backBufferHeight};
	if (surface == nullptr) {
		// Not one of our surfaces (decoded before this renderer was attached):
		// nothing to copy, the overlay still draws.
	} else if (_hasProcessor) {
		float procAmp[VIDEO_PROCAMP_COUNT];
		for (int i = 0; i < VIDEO_PROCAMP_COUNT; i++) procAmp[i] = _procAmp[i].defaultValue;
		if (_device->processorBlit(surface, source, target, sample, procAmp, 1.0f) != VIDEO_OK) {
			CXLogError("[DXVA2] VideoProcessBlt() failed.");
			// A failed processor blit switches this renderer to stretchRect for every later frame.
			_hasProcessor = false;
		}
	} else if (_device->stretchRect(surface, source, target) != VIDEO_OK) {
		CXLogError("[DXVA2] StretchRect() failed.");
	}

	// The overlay is drawn inside the scene even when no video was copied.
	drawOverlay();
	// A failed endScene is posted as SDL_RENDER_TARGETS_RESET for the main loop to handle.
	// Otherwise present is retried every millisecond while the device reports that it is still
	// drawing.
	if (_device->endScene() != VIDEO_OK) {
		SDL_Event event;
		SDL_zero(event);
		event.type = SDL_RENDER_TARGETS_RESET;
		SDL_PushEvent(&event);
		return -1;
	}
	while (_device->present() == VIDEO_STILL_DRAWING) SDL_Delay(1);
	return 0;
}

void DXVA2Renderer::resetTarget()
{
	// Clears and presents black, then releases the overlay's device objects whenever an overlay
	// device is bound, even one that is not this renderer's.
	if (_device) {
		_device->clear(kOpaqueBlack);
		_device->present();
	}
	if (overlayDevice() != nullptr) releaseOverlayDeviceObjects();
}
