// The renderer interface the player draws through: a picture into the
// window, then the overlay slots on top. Main thread only, under the
// player's render lock.
#ifndef PLAYWIRE_RENDERER_H
#define PLAYWIRE_RENDERER_H

#include <stdint.h>

#include <string>

#include "player/renderer/OverlayManager.h"

struct SDL_Window;
struct AVCodecContext;
struct AVFrame;

enum RendererKind {
	RENDERER_KIND_HARDWARE = 1,
	RENDERER_KIND_SOFTWARE = 2,
};

enum RendererCodec {
	RENDERER_CODEC_H264 = 1,
	RENDERER_CODEC_HEVC = 256,
	RENDERER_CODEC_HEVC_MAIN10 = 512,
};

struct RendererConfig {
	SDL_Window *window = nullptr;
	int32_t kind = RENDERER_KIND_SOFTWARE;
	int32_t codec = RENDERER_CODEC_H264;
	int32_t width = 0;
	int32_t height = 0;
	int32_t frameRate = 60;
	uint16_t presentSwitch = 0;  // flip-ex presentation; 0 from every caller
};

// The name SdlRenderer gives itself when SDL offers no GPU renderer: no
// overlay box can be shown over it.
#define RENDERER_NAME_NO_GPU "unkonw"

class Renderer : public OverlayManager {
public:
	Renderer() {}
	~Renderer() override {}

	virtual bool init(const RendererConfig &config) = 0;
	// Makes the renderer the supplier of the decoder's picture buffers.
	virtual bool attachDecoder(AVCodecContext *context) = 0;
	// Draws the picture (null: the last one again) and the overlay, and
	// presents. 0, or -1 when nothing could be drawn.
	virtual int renderFrame(AVFrame *picture) = 0;
	// Draws the last picture again with the overlay, but only when the
	// window would show something else than what was presented last: the
	// overlay's look changed or the window lost what it showed. 0 drawn,
	// 1 nothing to draw, -1 nothing could be drawn. The default always draws.
	virtual int refreshFrame();
	// The window's size changed.
	virtual void resetTarget() = 0;
	// The overlay pass over the picture.
	virtual void drawOverlay();
	// True when the settings ball is shown and takes the point.
	virtual bool overlayHitTest(int x, int y);

	const std::string &name() const { return _name; }

protected:
	std::string _name;
};

#endif
