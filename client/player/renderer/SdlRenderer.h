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
	int refreshFrame() override;
	void resetTarget() override;

	// The SDL texture format for an FFmpeg pixel format, 0 when none fits.
	static uint32_t textureFormatFor(int pixelFormat);
	// True for SDL render drivers that draw with the GPU.
	static bool isGpuDriver(const char *name);
	// Loads the GPU render driver before any window needs it: a hidden
	// window whose renderer has drawn and presented one picture, kept until
	// releaseDriverPreload. Nothing without a GPU driver. Main thread.
	static void preloadDriver();
	static void releaseDriverPreload();
	static bool driverPreloaded();
	// The game window made of the preload's hidden window: titled, sized,
	// centred, given the flags' full screen, border and grab, and shown. Its
	// renderer is kept for the next SdlRenderer made on it, which then
	// draws at once with what the preload's picture built. Null (and
	// nothing done) without a preload. Main thread.
	static SDL_Window *showPreloadedWindow(const char *title, int width, int height, uint32_t flags);

	SDL_Renderer *sdlRenderer() const { return _renderer; }
	SDL_Texture *texture() const { return _texture; }

private:
	// The GPU driver init chooses (the last listed), -1 when none; flags get
	// the renderer flags to create it with.
	static int gpuDriverIndex(uint32_t *flags, bool log);
	bool overlayBoundHere() const;
	// Draws the texture and the built overlay pass, and presents.
	void present(uint64_t overlay);
	void releaseSlotResources();

	SDL_Window *_window = nullptr;
	int _width = 0;
	int _height = 0;
	SDL_Renderer *_renderer = nullptr;
	SDL_Texture *_texture = nullptr;
	uint32_t _textureFormat = 0;
	// The overlay fingerprint presented last, and whether the window needs
	// drawing whatever it is (its target was reset).
	uint64_t _presentedOverlay = 0;
	bool _redrawNeeded = true;
	TTF_Font *_slotFonts[OVERLAY_SLOT_COUNT] = {};
	SDL_Surface *_slotSurfaces[OVERLAY_SLOT_COUNT] = {};
	SDL_Texture *_slotTextures[OVERLAY_SLOT_COUNT] = {};
};

#endif
