// The video device layer: what the hardware renderer needs of a GPU, in the
// order it uses it: adapter facts, a device bound to the window, a decoder
// service with its profiles and a pool of NV12 surfaces, a video processor
// that blits a surface onto the back buffer, and presentation. Pictures reach
// the screen through an SDL renderer of the window, which is also the device
// the overlay draws with.
//
// Backends live behind one table: a simulated GPU (FFmpeg's software decoder
// writes into its surfaces, SDL's renderer blits them) and, where built, a
// VA-API one. The renderer does not know which one it drives.
//
// Results follow the hardware API's habit: 0 success, negative failure.
#ifndef PLAYWIRE_PLATFORM_VIDEODEVICE_H
#define PLAYWIRE_PLATFORM_VIDEODEVICE_H

#include <stdint.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct SDL_Window;
struct SDL_Renderer;
struct AVCodecContext;
struct AVFrame;

enum {
	VIDEO_OK = 0,
	VIDEO_STILL_DRAWING = 1,  // present: the GPU is busy, try again
	VIDEO_FAIL = -1,
	VIDEO_NOT_AVAILABLE = -2,
};

struct VideoGuid {
	uint32_t data1;
	uint16_t data2;
	uint16_t data3;
	uint8_t data4[8];
	bool operator==(const VideoGuid &other) const;
	bool operator!=(const VideoGuid &other) const { return !(*this == other); }
};

// Decoder profiles (the published mode identifiers) and the
// no-encryption identifier of a decoder configuration.
extern const VideoGuid VIDEO_PROFILE_H264_E;
extern const VideoGuid VIDEO_PROFILE_H264_F;
extern const VideoGuid VIDEO_PROFILE_H264_FMOASO;
extern const VideoGuid VIDEO_PROFILE_HEVC_MAIN;
extern const VideoGuid VIDEO_PROFILE_HEVC_MAIN10;
extern const VideoGuid VIDEO_NO_ENCRYPTION;

struct VideoAdapterIdentifier {
	std::string description;
	std::string driver;
	uint32_t vendorId = 0;
	uint32_t deviceId = 0;
	uint16_t driverVersion[4] = {0, 0, 0, 0};  // high part first
};

struct VideoDisplayMode {
	int width = 0;
	int height = 0;
	int refreshRate = 0;
	uint32_t format = 0;  // SDL pixel format
};

struct VideoDeviceCaps {
	bool hardwareTransformAndLight = false;
};

struct VideoPresentParams {
	int backBufferWidth = 0;
	int backBufferHeight = 0;
	int backBufferCount = 1;
	uint32_t backBufferFormat = 0;
	int refreshRate = 0;
	bool windowed = true;
	bool flipEx = false;    // flip-ex swap instead of discard
	bool immediate = true;  // no wait for vertical sync
	bool videoHint = true;
};

struct VideoDecoderConfig {
	int rawBitstreamType = 0;
	VideoGuid encryption{};
};

struct VideoProcessorCaps {
	bool hardware = false;
	bool yuvToRgb = false;
	bool yuvToRgbExtended = false;
	bool stretchX = false;
	bool stretchY = false;
};

enum VideoProcAmp {
	VIDEO_PROCAMP_BRIGHTNESS = 0,
	VIDEO_PROCAMP_CONTRAST = 1,
	VIDEO_PROCAMP_HUE = 2,
	VIDEO_PROCAMP_SATURATION = 3,
	VIDEO_PROCAMP_COUNT = 4,
};

struct VideoProcAmpRange {
	float minimum = 0;
	float maximum = 0;
	float defaultValue = 0;
	float step = 0;
};

struct VideoRect {
	int x = 0;
	int y = 0;
	int width = 0;
	int height = 0;
};

// Colour description of a sample, in the hardware API's numbering.
enum {
	VIDEO_RANGE_UNKNOWN = 0,
	VIDEO_RANGE_0_255 = 1,
	VIDEO_RANGE_16_235 = 2,
};
enum {
	VIDEO_PRIMARIES_UNKNOWN = 0,
	VIDEO_PRIMARIES_BT709 = 2,
	VIDEO_PRIMARIES_BT470_M = 3,
	VIDEO_PRIMARIES_BT470_BG = 4,
	VIDEO_PRIMARIES_SMPTE170M = 5,
	VIDEO_PRIMARIES_SMPTE240M = 6,
};
enum {
	VIDEO_TRANSFER_UNKNOWN = 0,
	VIDEO_TRANSFER_10 = 1,
	VIDEO_TRANSFER_22 = 4,
	VIDEO_TRANSFER_709 = 5,
	VIDEO_TRANSFER_240M = 6,
	VIDEO_TRANSFER_SRGB = 7,
	VIDEO_TRANSFER_28 = 8,
};
enum {
	VIDEO_MATRIX_UNKNOWN = 0,
	VIDEO_MATRIX_BT709 = 1,
	VIDEO_MATRIX_BT601 = 2,
	VIDEO_MATRIX_SMPTE240M = 3,
};
enum {
	VIDEO_CHROMA_UNKNOWN = 0,
	VIDEO_CHROMA_MPEG1 = 1,
	VIDEO_CHROMA_MPEG2 = 5,
	VIDEO_CHROMA_COSITED = 7,
};

struct VideoSampleFormat {
	int nominalRange = VIDEO_RANGE_UNKNOWN;
	int primaries = VIDEO_PRIMARIES_UNKNOWN;
	int transfer = VIDEO_TRANSFER_UNKNOWN;
	int matrix = VIDEO_MATRIX_UNKNOWN;
	int chromaSiting = VIDEO_CHROMA_UNKNOWN;
};

// One decoder render target. Backends derive their own.
class VideoSurface {
public:
	virtual ~VideoSurface();
	int width = 0;  // allocated (aligned) size
	int height = 0;
};
typedef std::shared_ptr<VideoSurface> VideoSurfacePtr;

// A device bound to one window.
class VideoDevice {
public:
	virtual ~VideoDevice();

	virtual int setMaximumFrameLatency(int frames) = 0;
	virtual int reset(const VideoPresentParams &params) = 0;
	// The current back buffer's size.
	virtual int backBuffer(int *width, int *height) = 0;
	virtual int clear(uint32_t argb) = 0;
	virtual int beginScene() = 0;
	virtual int endScene() = 0;
	// VIDEO_STILL_DRAWING while the GPU has not taken the frame yet.
	virtual int present() = 0;

	// Decoder service.
	virtual int createDecoderService() = 0;
	virtual int decoderProfiles(std::vector<VideoGuid> *profiles) = 0;
	virtual int decoderConfigurations(const VideoGuid &profile, int width, int height,
		std::vector<VideoDecoderConfig> *configs) = 0;
	// `count` NV12 render targets of the given size.
	virtual int createSurfaces(int width, int height, int count, std::vector<VideoSurfacePtr> *surfaces) = 0;
	virtual int createDecoder(const VideoGuid &profile, const VideoDecoderConfig &config,
		const std::vector<VideoSurfacePtr> &surfaces) = 0;

	// Video processor service.
	virtual int createProcessorService() = 0;
	virtual int processorCaps(VideoProcessorCaps *caps) = 0;
	// The processor's colour controls; the default gives the usual ranges
	// (brightness, contrast, hue, saturation).
	virtual int procAmpRange(VideoProcAmp which, VideoProcAmpRange *range);
	virtual int createProcessor() = 0;
	// Converts and scales the surface's source rectangle onto the back
	// buffer's destination rectangle.
	virtual int processorBlit(VideoSurface *surface, const VideoRect &source, const VideoRect &target,
		const VideoSampleFormat &sample, const float procAmp[VIDEO_PROCAMP_COUNT], float alpha) = 0;
	// The plain copy used without a processor.
	virtual int stretchRect(VideoSurface *surface, const VideoRect &source, const VideoRect &target) = 0;

	// FFmpeg side (decode thread): describes `frame` as a picture held by
	// `surface`, so that the decoder writes into the surface.
	virtual int bindFrame(VideoSurface *surface, AVCodecContext *context, AVFrame *frame) = 0;
	// The surface of this device that holds the decoded frame, or null.
	virtual VideoSurface *surfaceOfFrame(const AVFrame *frame) = 0;

	// The SDL renderer that draws into the window (the overlay's device).
	virtual SDL_Renderer *overlayDevice() = 0;

	// A device whose decoder allocates its own surfaces (FFmpeg's hardware
	// frames) binds the codec context here and answers VIDEO_OK; the
	// default VIDEO_NOT_AVAILABLE asks for the renderer's surface pool.
	virtual int attachDecoder(AVCodecContext *context);
};

// The GPU as seen before a device exists.
class VideoGpu {
public:
	virtual ~VideoGpu();
	virtual int adapterForWindow(SDL_Window *window) = 0;
	virtual int adapterIdentifier(int adapter, VideoAdapterIdentifier *identifier) = 0;
	// The desktop mode of the adapter's display, as SDL sees it.
	virtual int displayMode(int adapter, VideoDisplayMode *mode);
	virtual int deviceCaps(int adapter, VideoDeviceCaps *caps) = 0;
	virtual int createDevice(int adapter, SDL_Window *window, const VideoPresentParams &params,
		bool hardwareVertexProcessing, std::unique_ptr<VideoDevice> *device) = 0;
};

// How FFmpeg decodes for the selected backend.
struct VideoDecodeTarget {
	// FFmpeg's hardware device type whose decoder configuration gives the
	// pixel format ("vaapi"); "none" without a backend.
	const char *deviceTypeName;
	// True when the backend takes the software decoder's frames into its
	// surfaces: the decoder then runs in software with the surfaces as its
	// buffers, and its pixel format is planar 4:2:0.
	bool softwareFrames;
};

struct VideoBackend;

// A choice from the backend table. Until a caller selects, the first query
// decides: the environment variable PLAYWIRE_VIDEO_DEVICE ("sim", "vaapi";
// an empty or unknown value selects none), or without the variable "vaapi"
// when it is built and a DRM render node exists in the render-node folder,
// otherwise none, so hardware rendering is unavailable.
class VideoBackendSelection {
public:
	explicit VideoBackendSelection(const std::string &renderNodeFolder);
	VideoBackendSelection(const VideoBackendSelection &) = delete;
	VideoBackendSelection &operator=(const VideoBackendSelection &) = delete;

	// False for an unknown name (the selection is then unchanged); "" or
	// null selects none.
	bool select(const char *name);
	const char *selected();  // "" when none
	// The lowest-numbered render node of the folder, "" when none.
	std::string firstRenderNode() const;
	// The selected backend's GPU, or null when none is selected or available.
	std::unique_ptr<VideoGpu> createGpu();
	VideoDecodeTarget decodeTarget();

private:
	const VideoBackend *decided();

	const std::string _folder;
	std::mutex _lock;
	const VideoBackend *_selected = nullptr;
	bool _made = false;
};

// The program's selection, searching "/dev/dri"; the calls below act on it.
VideoBackendSelection &videoBackends();
bool selectVideoBackend(const char *name);
const char *selectedVideoBackend();
std::unique_ptr<VideoGpu> createVideoGpu();
VideoDecodeTarget videoDecodeTarget();

// Whether the named backend was built into this program.
bool videoBackendBuilt(const char *name);
// The lowest-numbered render node in folder ("<folder>/renderD128"), ""
// when none.
std::string firstVideoRenderNode(const std::string &folder);

// Simulated GPU: its facts and failures are set by tests.
struct SimGpuSettings {
	bool available = true;
	VideoAdapterIdentifier adapter;
	int identifierResult = VIDEO_OK;  // a failure code makes reading the identifier fail
	int capsResult = VIDEO_OK;
	bool hardwareTransformAndLight = true;
	std::vector<VideoGuid> decoderProfiles;
	std::vector<VideoDecoderConfig> decoderConfigs;
	VideoProcessorCaps processorCaps;
	// Device calls that fail: "CreateDevice", "SetMaximumFrameLatency",
	// "Reset", "GetBackBuffer", "Clear", "BeginScene", "EndScene",
	// "CreateDecoderService", "DecoderProfiles", "DecoderConfigurations",
	// "CreateSurface", "CreateDecoder", "CreateProcessorService",
	// "ProcessorCaps", "CreateProcessor", "Blit", "StretchRect".
	std::set<std::string> failing;
	int stillDrawingPresents = 0;  // presents answered "still drawing" first
	SimGpuSettings();              // an AMD-like adapter that does everything
};

struct SimGpuCounters {
	int devicesCreated = 0;
	int devicesAlive = 0;
	int surfacesCreated = 0;
	int surfaceWidth = 0;  // size of the last surfaces created
	int surfaceHeight = 0;
	int blits = 0;
	int stretchCopies = 0;
	int presentCalls = 0;
	int resets = 0;
	int clears = 0;
	bool hardwareVertexProcessing = false;
	VideoPresentParams lastPresentParams;
	VideoRect lastSource;
	VideoRect lastTarget;
	VideoSampleFormat lastSample;
	VideoGuid decoderProfile{};
};

void simGpuConfigure(const SimGpuSettings &settings);
SimGpuCounters simGpuCounters();
void simGpuResetCounters();

#endif
