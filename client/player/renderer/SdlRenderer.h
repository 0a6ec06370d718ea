// The software renderer: uploads decoded pictures into a streaming texture of
// SDL's 2D renderer and draws the overlay on top.
#ifndef PLAYWIRE_SDLRENDERER_H
#define PLAYWIRE_SDLRENDERER_H

#include <stdint.h>

#include "player/renderer/Renderer.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;
typedef struct _TTF_Font TTF_Font;

class SdlRenderer : public Renderer {
public:
	SdlRenderer();
	~SdlRenderer() override;

	void releaseOverlay() override;
	void setOverlayWidget(int index, bool visible, Widget *widget) override;
	bool init(const RendererConfig &config) override;
	bool attachDecoder(AVCodecContext *context) override;
	int renderFrame(AVFrame *picture) override;
	void resetTarget() override;

	// The SDL texture format for an FFmpeg pixel format, 0 when none fits.
	static uint32_t textureFormatFor(int pixelFormat);
	// True for SDL render drivers that draw with the GPU.
	static bool isGpuDriver(const char *name);

	SDL_Renderer *sdlRenderer() const { return _renderer; }
	SDL_Texture *texture() const { return _texture; }

private:
	bool overlayBoundHere() const;
	void releaseSlotResources();

	SDL_Window *_window = nullptr;
	int _width = 0;
	int _height = 0;
	SDL_Renderer *_renderer = nullptr;
	SDL_Texture *_texture = nullptr;
	uint32_t _textureFormat = 0;
	TTF_Font *_slotFonts[OVERLAY_SLOT_COUNT] = {};
	SDL_Surface *_slotSurfaces[OVERLAY_SLOT_COUNT] = {};
	SDL_Texture *_slotTextures[OVERLAY_SLOT_COUNT] = {};
};

#endif
