#include "player/renderer/SdlRenderer.h"

#include <string.h>

#include <SDL.h>
#include <SDL_ttf.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "CXLog.h"
#include "player/renderer/OverlayContext.h"

SdlRenderer::SdlRenderer()
{
	enableOverlaySlots();
}

SdlRenderer::~SdlRenderer()
{
	releaseSlotResources();
	if (_texture) SDL_DestroyTexture(_texture);
	_texture = nullptr;
	// The overlay's textures belong to the SDL renderer: unbind first.
	if (overlayBoundHere()) shutdownOverlayBackends();
	if (_renderer) SDL_DestroyRenderer(_renderer);
	_renderer = nullptr;
}

bool SdlRenderer::overlayBoundHere() const
{
	return _renderer != nullptr && overlayDevice() == _renderer;
}

void SdlRenderer::releaseSlotResources()
{
	for (int i = 0; i < OVERLAY_SLOT_COUNT; i++) {
		if (_slotFonts[i]) TTF_CloseFont(_slotFonts[i]);
		if (_slotTextures[i]) SDL_DestroyTexture(_slotTextures[i]);
		if (_slotSurfaces[i]) SDL_FreeSurface(_slotSurfaces[i]);
		_slotFonts[i] = nullptr;
		_slotTextures[i] = nullptr;
		_slotSurfaces[i] = nullptr;
	}
	if (TTF_WasInit()) TTF_Quit();
}

void SdlRenderer::releaseOverlay()
{
	releaseSlotResources();
}

void SdlRenderer::setOverlayWidget(int index, bool visible, Widget *widget)
{
	if (_renderer == nullptr) return;
	Renderer::setOverlayWidget(index, visible, widget);
}

bool SdlRenderer::isGpuDriver(const char *name)
{
	// Direct3D where SDL has it; OpenGL (and OpenGL ES) here.
	return name != nullptr && (strstr(name, "direct3d") != nullptr || strncmp(name, "opengl", 6) == 0);
}

int SdlRenderer::gpuDriverIndex(uint32_t *flags, bool log)
{
	int chosen = -1;
	*flags = 0;
	int count = SDL_GetNumRenderDrivers();
	for (int i = 0; i < count; i++) {
		SDL_RendererInfo info;
		if (SDL_GetRenderDriverInfo(i, &info) != 0) continue;
		if (log) CXLogInfo("[SDL]: renderer(%d): %s", i, info.name);
		if (isGpuDriver(info.name)) {
			chosen = i;
			*flags = (info.flags & SDL_RENDERER_ACCELERATED) ? SDL_RENDERER_ACCELERATED : 0;
		}
	}
	return chosen;
}

namespace {

// The driver preload: its hidden window and renderer. Once the window is
// the game window it is the caller's, and the renderer waits for init.
SDL_Window *s_preloadWindow = nullptr;
SDL_Renderer *s_preloadRenderer = nullptr;
SDL_Window *s_shownWindow = nullptr;

// Drops the size events of the window's own resize: the renderer has
// followed it already, and it is no user's resize.
int dropOwnResize(void *window, SDL_Event *event)
{
	if (event->type != SDL_WINDOWEVENT || event->window.windowID != SDL_GetWindowID((SDL_Window *)window))
		return 1;
	return event->window.event != SDL_WINDOWEVENT_RESIZED && event->window.event != SDL_WINDOWEVENT_SIZE_CHANGED;
}

}  // namespace

void SdlRenderer::preloadDriver()
{
	if (s_preloadWindow != nullptr || SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
	uint32_t flags = 0;
	const int chosen = gpuDriverIndex(&flags, false);
	if (chosen < 0) return;
	// Made as the game window will be, so that it can become it.
	SDL_Window *window = SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 16, 16,
		SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
	if (window == nullptr) return;
	SDL_Renderer *renderer = SDL_CreateRenderer(window, chosen, flags);
	if (renderer == nullptr) {
		SDL_DestroyWindow(window);
		return;
	}
	// One small picture through the path every picture takes, so that the
	// driver has built what drawing one needs.
	SDL_Texture *texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_YV12, SDL_TEXTUREACCESS_STREAMING, 16, 16);
	if (texture != nullptr) {
		uint8_t plane[16 * 16];
		memset(plane, 128, sizeof(plane));
		SDL_UpdateYUVTexture(texture, nullptr, plane, 16, plane, 8, plane, 8);
		SDL_RenderClear(renderer);
		SDL_RenderCopy(renderer, texture, nullptr, nullptr);
		SDL_DestroyTexture(texture);
	}
	SDL_RenderPresent(renderer);
	s_preloadWindow = window;
	s_preloadRenderer = renderer;
}

void SdlRenderer::releaseDriverPreload()
{
	if (s_preloadRenderer != nullptr) SDL_DestroyRenderer(s_preloadRenderer);
	if (s_preloadWindow != nullptr) SDL_DestroyWindow(s_preloadWindow);
	s_preloadRenderer = nullptr;
	s_preloadWindow = nullptr;
	s_shownWindow = nullptr;
}

SDL_Window *SdlRenderer::showPreloadedWindow(const char *title, int width, int height, uint32_t flags)
{
	if (s_preloadWindow == nullptr || s_preloadRenderer == nullptr) return nullptr;
	SDL_Window *window = s_preloadWindow;
	s_preloadWindow = nullptr;
	s_shownWindow = window;
	SDL_SetWindowTitle(window, title != nullptr ? title : "");
	SDL_SetWindowResizable(window, (flags & SDL_WINDOW_RESIZABLE) ? SDL_TRUE : SDL_FALSE);
	SDL_SetWindowBordered(window, (flags & SDL_WINDOW_BORDERLESS) ? SDL_FALSE : SDL_TRUE);
	// As SDL_CreateWindow does with a size it cannot make.
	SDL_SetWindowSize(window, width > 0 ? width : 1, height > 0 ? height : 1);
	SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
	if ((flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP)
		SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
	SDL_FilterEvents(dropOwnResize, window);
	SDL_ShowWindow(window);
	if (flags & SDL_WINDOW_INPUT_GRABBED) SDL_SetWindowGrab(window, SDL_TRUE);
	return window;
}

bool SdlRenderer::driverPreloaded()
{
	return s_preloadRenderer != nullptr;
}

bool SdlRenderer::init(const RendererConfig &config)
{
	_window = config.window;
	_width = config.width;
	_height = config.height;

	uint32_t flags = 0;
	const int chosen = gpuDriverIndex(&flags, true);
	bool bindOverlay = true;
	if (chosen < 0) {
		_name = RENDERER_NAME_NO_GPU;
		flags = SDL_RENDERER_SOFTWARE;
		bindOverlay = false;
	}
	const bool madeAhead =
		chosen >= 0 && _window != nullptr && _window == s_shownWindow && s_preloadRenderer != nullptr;
	if (madeAhead) {
		// The window came from the preload: its renderer is ready.
		_renderer = s_preloadRenderer;
		s_preloadRenderer = nullptr;
		s_shownWindow = nullptr;
	} else {
		_renderer = SDL_CreateRenderer(_window, chosen, flags);
	}
	if (_renderer == nullptr && chosen >= 0) {
		// A GPU driver is listed but the window system cannot give it a
		// context (no display server's GL): SDL's own renderer still draws
		// both the picture and the overlay.
		_renderer = SDL_CreateRenderer(_window, -1, SDL_RENDERER_SOFTWARE);
	}
	if (_renderer == nullptr) {
		CXLogError("[SDL]: SDL_CreateRenderer() failed.");
		return false;
	}
	SDL_SetRenderDrawColor(_renderer, 0, 0, 0, 255);
	// A window made ahead is shown only when a picture waits for it: that
	// picture is its first frame, not a black one before it.
	if (!madeAhead) {
		SDL_RenderClear(_renderer);
		SDL_RenderPresent(_renderer);
	}
	SDL_SetHintWithPriority("SDL_VIDEO_MINIMIZE_ON_FOCUS_LOSS", "0", SDL_HINT_OVERRIDE);
	if (bindOverlay) initOverlayBackends(_window, _renderer);
	return true;
}

bool SdlRenderer::attachDecoder(AVCodecContext *)
{
	return true;
}

uint32_t SdlRenderer::textureFormatFor(int pixelFormat)
{
	switch (pixelFormat) {
	case AV_PIX_FMT_YUV420P:
	case AV_PIX_FMT_YUVJ420P:
		return SDL_PIXELFORMAT_YV12;
	case AV_PIX_FMT_NV12:
		return SDL_PIXELFORMAT_NV12;
	case AV_PIX_FMT_NV21:
		return SDL_PIXELFORMAT_NV21;
	default:
		return 0;
	}
}

int SdlRenderer::renderFrame(AVFrame *picture)
{
	if (_renderer == nullptr) return -1;
	if (picture != nullptr) {
		uint32_t format = textureFormatFor(picture->format);
		if (format == 0) return -1;
		if (_texture != nullptr && format != _textureFormat) {
			SDL_DestroyTexture(_texture);
			_texture = nullptr;
		}
		if (_texture == nullptr) {
			_texture = SDL_CreateTexture(_renderer, format, SDL_TEXTUREACCESS_STREAMING, _width, _height);
			if (_texture == nullptr) {
				CXLogError("[SDL]: SDL_CreateTexture() failed.");
				return -1;
			}
			_textureFormat = format;
		}
		// Never read past a picture smaller than the configured size.
		SDL_Rect area = {0, 0, SDL_min(_width, picture->width), SDL_min(_height, picture->height)};
		if (area.w <= 0 || area.h <= 0) return -1;
		if (format == SDL_PIXELFORMAT_YV12) {
			SDL_UpdateYUVTexture(_texture, &area, picture->data[0], picture->linesize[0], picture->data[1],
				picture->linesize[1], picture->data[2], picture->linesize[2]);
		} else {
			SDL_UpdateNVTexture(_texture, &area, picture->data[0], picture->linesize[0], picture->data[1],
				picture->linesize[1]);
		}
	} else if (_texture == nullptr) {
		return -1;
	}
	present(buildOverlayPass());
	return 0;
}

int SdlRenderer::refreshFrame()
{
	if (_renderer == nullptr || _texture == nullptr) return -1;
	// The overlay is laid out every time (its widgets follow the pointer and
	// the clock), but drawn and presented only when it looks different.
	const uint64_t overlay = buildOverlayPass();
	const bool exposed = takeOverlayWindowExposed();
	if (!exposed && !_redrawNeeded && overlay == _presentedOverlay) return 1;
	present(overlay);
	return 0;
}

void SdlRenderer::present(uint64_t overlay)
{
	SDL_SetRenderDrawColor(_renderer, 0, 0, 0, 255);
	SDL_RenderClear(_renderer);
	SDL_RenderCopy(_renderer, _texture, nullptr, nullptr);
	if (overlay != 0) submitOverlayPass();
	SDL_RenderPresent(_renderer);
	_presentedOverlay = overlay;
	_redrawNeeded = false;
	takeOverlayWindowExposed();
}

void SdlRenderer::resetTarget()
{
	_redrawNeeded = true;
	if (_texture) SDL_DestroyTexture(_texture);
	_texture = nullptr;
	if (overlayDevice() != nullptr) releaseOverlayDeviceObjects();
	if (_renderer) {
		SDL_SetRenderDrawColor(_renderer, 0, 0, 0, 255);
		SDL_RenderClear(_renderer);
		SDL_RenderPresent(_renderer);
	}
}
