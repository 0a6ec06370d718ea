// The VA-API backend: FFmpeg's VA-API device on the first DRM render node
// decodes into its own hardware frames; each shown frame is copied back to
// NV12 and drawn through the window's SDL renderer, which does the
// conversion and scaling the video processor stands for.
#include "platform/videodevice.h"

#ifdef PLAYWIRE_HAVE_VAAPI

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <mutex>

#include <SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_vaapi.h>
}
#include <va/va.h>

#include "CXLog.h"

namespace {

// Pictures the player may hold beyond what the decoder keeps for reference:
// the picture ring and the frame being shown.
const int kExtraHardwareFrames = 4;

// What the decoder entry points of the device decode, in the profile
// identifiers the renderer matches.
std::vector<VideoGuid> decodeProfilesOf(VADisplay display)
{
	std::vector<VideoGuid> out;
	int capacity = vaMaxNumProfiles(display);
	// A driver that reports no profiles gives an empty list.
	if (capacity <= 0) return out;
	std::vector<VAProfile> profiles(capacity);
	int count = 0;
	if (vaQueryConfigProfiles(display, profiles.data(), &count) != VA_STATUS_SUCCESS) return out;
	// Holds at least one slot, so data() stays usable even if the driver reports no entry points.
	std::vector<VAEntrypoint> entrypoints(vaMaxNumEntrypoints(display) > 0 ? vaMaxNumEntrypoints(display) : 1);
	bool h264 = false, hevc = false, hevc10 = false;
	// The driver's count is capped by the buffer size.
	for (int i = 0; i < count && i < capacity; i++) {
		int entries = 0;
		if (vaQueryConfigEntrypoints(display, profiles[i], entrypoints.data(), &entries) != VA_STATUS_SUCCESS)
			continue;
		bool decodes = false;
		for (int e = 0; e < entries && e < (int)entrypoints.size(); e++) {
			// Only decoding (VLD) entry points count; a profile that is usable only for other
			// entry points is skipped.
			if (entrypoints[e] == VAEntrypointVLD) decodes = true;
		}
		if (!decodes) continue;
		switch (profiles[i]) {
		// Each of the three H.264 profiles maps to the single H.264 identifier added below.
		case VAProfileH264ConstrainedBaseline:
		case VAProfileH264Main:
		case VAProfileH264High:
			h264 = true;
			break;
		case VAProfileHEVCMain:
			hevc = true;
			break;
		case VAProfileHEVCMain10:
			hevc10 = true;
			break;
		default:
			break;
		}
	}
	// Each identifier appears at most once, in this fixed order, whatever order the driver
	// reports.
	if (h264) out.push_back(VIDEO_PROFILE_H264_E);
	if (hevc) out.push_back(VIDEO_PROFILE_HEVC_MAIN);
	if (hevc10) out.push_back(VIDEO_PROFILE_HEVC_MAIN10);
	return out;
}

// Reads the first word of the file as hexadecimal, with or without a 0x prefix. A missing or empty
// file gives 0.
uint32_t readSysfsHex(const std::string &path)
{
	std::ifstream in(path);
	std::string text;
	if (!(in >> text)) return 0;
	return (uint32_t)strtoul(text.c_str(), nullptr, 16);
}

// Stands for the frame being shown; FFmpeg's pool owns the real surfaces.
class VaapiSurface : public VideoSurface {
public:
	// The clone holds a reference to the hardware frame, so the VA surface stays valid while this
	// object is shown.
	~VaapiSurface() override { av_frame_free(&frame); }
	AVFrame *frame = nullptr;
};

class VaapiDevice : public VideoDevice {
public:
	// Takes its own reference to the FFmpeg device, so the device outlives the VaapiGpu that
	// created it. The device also takes ownership of the renderer.
	VaapiDevice(SDL_Renderer *renderer, AVBufferRef *hardwareDevice)
		: _renderer(renderer), _hardwareDevice(av_buffer_ref(hardwareDevice)) {}

	~VaapiDevice() override
	{
		// Releases the shown frame before the device reference it depends on; the texture likewise
		// goes before its renderer.
		_shown.reset();
		if (_texture) SDL_DestroyTexture(_texture);
		SDL_DestroyRenderer(_renderer);
		av_frame_free(&_download);
		av_buffer_unref(&_hardwareDevice);
	}

	// There is no latency control here, so this always succeeds.
	int setMaximumFrameLatency(int) override { return VIDEO_OK; }
	// The SDL renderer follows the window's size by itself.
	int reset(const VideoPresentParams &) override { return VIDEO_OK; }

	int backBuffer(int *width, int *height) override
	{
		return SDL_GetRendererOutputSize(_renderer, width, height) == 0 ? VIDEO_OK : VIDEO_FAIL;
	}

	int clear(uint32_t argb) override
	{
		SDL_SetRenderDrawColor(_renderer, (argb >> 16) & 0xff, (argb >> 8) & 0xff, argb & 0xff, argb >> 24);
		return SDL_RenderClear(_renderer) == 0 ? VIDEO_OK : VIDEO_FAIL;
	}

	int beginScene() override { return VIDEO_OK; }
	int endScene() override { return VIDEO_OK; }

	// Never returns VIDEO_STILL_DRAWING.
	int present() override
	{
		SDL_RenderPresent(_renderer);
		return VIDEO_OK;
	}

	// Fails only when taking the device reference in the constructor failed.
	int createDecoderService() override { return _hardwareDevice ? VIDEO_OK : VIDEO_FAIL; }

	// Queries the driver afresh on every call.
	int decoderProfiles(std::vector<VideoGuid> *profiles) override
	{
		*profiles = decodeProfilesOf(display());
		return VIDEO_OK;
	}

	int decoderConfigurations(const VideoGuid &, int, int, std::vector<VideoDecoderConfig> *configs) override
	{
		// Gives one fixed configuration for any profile or size.
		VideoDecoderConfig config;
		config.rawBitstreamType = 2;
		config.encryption = VIDEO_NO_ENCRYPTION;
		*configs = {config};
		return VIDEO_OK;
	}

	// FFmpeg allocates the VA surfaces when the stream's size is known; these
	// only stand in for the renderer's count.
	int createSurfaces(int width, int height, int count, std::vector<VideoSurfacePtr> *surfaces) override
	{
		// Checks the same things as the simulated device, but allocates no memory for the
		// surfaces.
		if (width <= 0 || height <= 0 || count <= 0) return VIDEO_FAIL;
		surfaces->clear();
		for (int i = 0; i < count; i++) {
			auto surface = std::make_shared<VideoSurface>();
			surface->width = width;
			surface->height = height;
			surfaces->push_back(surface);
		}
		return VIDEO_OK;
	}

	int createDecoder(const VideoGuid &profile, const VideoDecoderConfig &, const std::vector<VideoSurfacePtr> &) override
	{
		// Accepts a profile only if the driver lists it at the time of the call; the configuration
		// and surfaces are ignored.
		for (const auto &listed : decodeProfilesOf(display())) {
			if (listed == profile) return VIDEO_OK;
		}
		return VIDEO_FAIL;
	}

	int createProcessorService() override { return VIDEO_OK; }

	int processorCaps(VideoProcessorCaps *caps) override
	{
		// Fixed capabilities, because SDL does the conversion and scaling; yuvToRgbExtended stays
		// false.
		caps->hardware = true;
		caps->yuvToRgb = true;
		caps->stretchX = true;
		caps->stretchY = true;
		return VIDEO_OK;
	}

	int createProcessor() override { return VIDEO_OK; }

	int processorBlit(VideoSurface *surface, const VideoRect &source, const VideoRect &target,
		const VideoSampleFormat &, const float *, float) override
	{
		// The sample format, procAmp and alpha have no effect, so both paths draw the same way.
		return draw(surface, source, target);
	}

	int stretchRect(VideoSurface *surface, const VideoRect &source, const VideoRect &target) override
	{
		return draw(surface, source, target);
	}

	// The hardware frames come from FFmpeg's pool, never from the renderer's.
	int bindFrame(VideoSurface *, AVCodecContext *, AVFrame *) override { return AVERROR(ENOSYS); }

	VideoSurface *surfaceOfFrame(const AVFrame *frame) override
	{
		// Accepts only VA-API frames made on this device's FFmpeg device. Comparing the data
		// pointers tells whether two references share one device.
		if (frame == nullptr || frame->format != AV_PIX_FMT_VAAPI || frame->hw_frames_ctx == nullptr) return nullptr;
		const AVHWFramesContext *frames = (const AVHWFramesContext *)frame->hw_frames_ctx->data;
		if (frames->device_ref == nullptr || frames->device_ref->data != _hardwareDevice->data) return nullptr;
		// Each call replaces the shown surface and releases the previous clone, so a pointer
		// returned earlier is no longer valid.
		auto shown = std::make_shared<VaapiSurface>();
		shown->frame = av_frame_clone(frame);
		// If the clone fails, the previous shown surface stays in place.
		if (shown->frame == nullptr) return nullptr;
		shown->width = frame->width;
		shown->height = frame->height;
		_shown = shown;
		return _shown.get();
	}

	SDL_Renderer *overlayDevice() override { return _renderer; }

	int attachDecoder(AVCodecContext *context) override
	{
		// A device context already set on the codec is kept.
		if (context->hw_device_ctx == nullptr) {
			context->hw_device_ctx = av_buffer_ref(_hardwareDevice);
			if (context->hw_device_ctx == nullptr) return VIDEO_FAIL;
		}
		// Lets FFmpeg's pool allocate kExtraHardwareFrames frames beyond the decoder's own needs.
		context->extra_hw_frames = kExtraHardwareFrames;
		return VIDEO_OK;
	}

private:
	VADisplay display() const
	{
		// The VADisplay that FFmpeg opened for the render node.
		const AVHWDeviceContext *device = (const AVHWDeviceContext *)_hardwareDevice->data;
		return ((const AVVAAPIDeviceContext *)device->hwctx)->display;
	}

	int draw(VideoSurface *surface, const VideoRect &source, const VideoRect &target)
	{
		// Only the most recent surface from surfaceOfFrame can be drawn; older pointers fail.
		if (surface == nullptr || surface != _shown.get() || _shown->frame == nullptr) return VIDEO_FAIL;
		const AVFrame *frame = _shown->frame;
		// The download frame is allocated once and reused. av_frame_unref then drops the previous
		// download's buffers, so the transfer allocates fresh ones.
		if (_download == nullptr && (_download = av_frame_alloc()) == nullptr) return VIDEO_FAIL;
		av_frame_unref(_download);
		// Asks the transfer for NV12, which matches the texture format below.
		_download->format = AV_PIX_FMT_NV12;
		int result = av_hwframe_transfer_data(_download, frame, 0);
		if (result < 0) {
			char text[AV_ERROR_MAX_STRING_SIZE] = {0};
			av_strerror(result, text, sizeof(text));
			CXLogError("[VAAPI] av_hwframe_transfer_data failed: %s", text);
			return VIDEO_FAIL;
		}
		// Rebuilt only when the downloaded size changes.
		if (_texture == nullptr || _textureWidth != _download->width || _textureHeight != _download->height) {
			if (_texture) SDL_DestroyTexture(_texture);
			_texture = SDL_CreateTexture(_renderer, SDL_PIXELFORMAT_NV12, SDL_TEXTUREACCESS_STREAMING,
				_download->width, _download->height);
			if (_texture == nullptr) return VIDEO_FAIL;
			_textureWidth = _download->width;
			_textureHeight = _download->height;
		}
		// Takes the Y plane and the interleaved UV plane of the download.
		if (SDL_UpdateNVTexture(_texture, nullptr, _download->data[0], _download->linesize[0], _download->data[1],
				_download->linesize[1]) != 0)
			return VIDEO_FAIL;
		// Never read past the picture the decoder wrote.
		VideoRect clipped = source;
		// Example: a source of 0,0,1920,1088 on a 1920 by 1080 download is clipped to height 1080.
		if (clipped.x + clipped.width > _textureWidth) clipped.width = _textureWidth - clipped.x;
		if (clipped.y + clipped.height > _textureHeight) clipped.height = _textureHeight - clipped.y;
		// Also fails when the source starts at or beyond the picture's edge.
		if (clipped.width <= 0 || clipped.height <= 0) return VIDEO_FAIL;
		SDL_Rect src = {clipped.x, clipped.y, clipped.width, clipped.height};
		SDL_Rect dst = {target.x, target.y, target.width, target.height};
		return SDL_RenderCopy(_renderer, _texture, &src, &dst) == 0 ? VIDEO_OK : VIDEO_FAIL;
	}

	SDL_Renderer *_renderer;
	AVBufferRef *_hardwareDevice;
	// The one frame being shown; draw checks surfaces against its pointer.
	std::shared_ptr<VaapiSurface> _shown;
	// Reused as the target of each NV12 copy.
	AVFrame *_download = nullptr;
	SDL_Texture *_texture = nullptr;
	int _textureWidth = 0;
	int _textureHeight = 0;
};

class VaapiGpu : public VideoGpu {
public:
	// Takes over the reference from createVaapiGpu, which the destructor releases; node is the
	// render-node path.
	VaapiGpu(AVBufferRef *hardwareDevice, const std::string &node)
		: _hardwareDevice(hardwareDevice), _node(node) {}

	~VaapiGpu() override { av_buffer_unref(&_hardwareDevice); }

	int adapterForWindow(SDL_Window *window) override
	{
		// A failed lookup, which gives a negative index, falls back to adapter 0.
		int index = SDL_GetWindowDisplayIndex(window);
		return index < 0 ? 0 : index;
	}

	int adapterIdentifier(int, VideoAdapterIdentifier *identifier) override
	{
		const AVHWDeviceContext *device = (const AVHWDeviceContext *)_hardwareDevice->data;
		VADisplay display = ((const AVVAAPIDeviceContext *)device->hwctx)->display;
		const char *vendor = vaQueryVendorString(display);
		identifier->description = vendor ? vendor : "";
		identifier->driver = "vaapi";
		// The PCI ids of the node's device, as the kernel lists them.
		std::string name = _node.substr(_node.rfind('/') + 1);
		std::string sysfs = "/sys/class/drm/" + name + "/device/";
		identifier->vendorId = readSysfsHex(sysfs + "vendor");
		identifier->deviceId = readSysfsHex(sysfs + "device");
		// The VA-API version that the program was compiled against.
		identifier->driverVersion[0] = VA_MAJOR_VERSION;
		identifier->driverVersion[1] = VA_MINOR_VERSION;
		identifier->driverVersion[2] = 0;
		// VA drivers have no build number for the Intel HEVC driver check to
		// refuse; what they decode is told by their profile list.
		identifier->driverVersion[3] = 0xffff;
		return VIDEO_OK;
	}

	int deviceCaps(int, VideoDeviceCaps *caps) override
	{
		// Always reported as true.
		caps->hardwareTransformAndLight = true;
		return VIDEO_OK;
	}

	int createDevice(int, SDL_Window *window, const VideoPresentParams &, bool,
		std::unique_ptr<VideoDevice> *device) override
	{
		if (window == nullptr) return VIDEO_FAIL;
		// The present parameters and vertex processing are ignored. The device owns the renderer
		// and adds its own device reference.
		SDL_Renderer *renderer = SDL_CreateRenderer(window, -1, 0);
		if (renderer == nullptr) return VIDEO_FAIL;
		device->reset(new VaapiDevice(renderer, _hardwareDevice));
		return VIDEO_OK;
	}

private:
	AVBufferRef *_hardwareDevice;
	std::string _node;
};

}  // namespace

std::unique_ptr<VideoGpu> createVaapiGpu(const std::string &renderNodeFolder)
{
	// Uses the lowest-numbered node; if there is none, no GPU is made and the failure is logged.
	std::string node = firstVideoRenderNode(renderNodeFolder);
	if (node.empty()) {
		CXLogError("[VAAPI] no render node in %s", renderNodeFolder.c_str());
		return nullptr;
	}
	AVBufferRef *device = nullptr;
	// Opens FFmpeg's VA-API device on that node. A failure is logged with FFmpeg's error text and
	// gives null.
	int result = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0);
	if (result < 0) {
		char text[AV_ERROR_MAX_STRING_SIZE] = {0};
		av_strerror(result, text, sizeof(text));
		CXLogError("[VAAPI] cannot open %s: %s", node.c_str(), text);
		return nullptr;
	}
	return std::unique_ptr<VideoGpu>(new VaapiGpu(device, node));
}

#endif
