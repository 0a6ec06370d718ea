// The hardware renderer: decodes into a GPU's surfaces (handed to FFmpeg as
// picture buffers) and converts and scales them onto the window with the
// GPU's video processor, then draws the overlay. The GPU is whatever video
// device backend the selection it is given holds (platform/videodevice.h),
// the program's unless said otherwise.
#ifndef PLAYWIRE_DXVA2RENDERER_H
#define PLAYWIRE_DXVA2RENDERER_H

#include <memory>
#include <vector>

#include "platform/videodevice.h"
#include "player/renderer/Renderer.h"

struct AVBufferPool;
struct AVBufferRef;

class DXVA2Renderer : public Renderer {
public:
	static constexpr int kSurfaceCount = 19;  // 18 back buffers plus one

	explicit DXVA2Renderer(VideoBackendSelection &backends = videoBackends());
	~DXVA2Renderer() override;

	void releaseOverlay() override;
	bool init(const RendererConfig &config) override;
	bool attachDecoder(AVCodecContext *context) override;
	int renderFrame(AVFrame *picture) override;
	void resetTarget() override;

	// Decoder surfaces are the video size aligned up to 32 for HEVC and to
	// 16 for H.264.
	static int alignedDecoderSize(int size, int codec);
	// The vendor and device checks of a GPU for one codec; logs why.
	static bool isBlacklisted(const VideoAdapterIdentifier &identifier, int codec);
	// The picture's colour description in the processor's terms.
	static VideoSampleFormat describeSample(const AVFrame *picture);

	bool hasProcessor() const { return _hasProcessor; }
	int decoderWidth() const { return _decoderWidth; }
	int decoderHeight() const { return _decoderHeight; }

private:
	bool initDevice(SDL_Window *window);
	bool initDecoder();
	bool initProcessor();
	bool isDecoderBlacklisted();
	bool overlayBoundHere() const;
	static int getBuffer(AVCodecContext *context, AVFrame *frame, int flags);
	static AVBufferRef *allocPoolBuffer(void *opaque, size_t size);

	SDL_Window *_window = nullptr;
	int _codec = 0;
	int _width = 0;
	int _height = 0;
	int _decoderWidth = 0;
	int _decoderHeight = 0;
	uint32_t _vendorId = 0;

	VideoBackendSelection &_backends;
	std::unique_ptr<VideoGpu> _gpu;
	std::unique_ptr<VideoDevice> _device;
	VideoPresentParams _params;
	int _backBufferWidth = 0;
	int _backBufferHeight = 0;

	VideoGuid _decoderProfile{};
	VideoDecoderConfig _decoderConfig;
	std::vector<VideoSurfacePtr> _surfaces;

	bool _hasProcessor = false;
	VideoProcAmpRange _procAmp[VIDEO_PROCAMP_COUNT];

	AVBufferPool *_pool = nullptr;
	size_t _poolNext = 0;
	int _outputWidth = 0;
	int _outputHeight = 0;
};

#endif
