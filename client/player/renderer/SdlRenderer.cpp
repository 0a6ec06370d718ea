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

bool SdlRenderer::init(const RendererConfig &config)
{
	_window = config.window;
	_width = config.width;
	_height = config.height;

	int chosen = -1;
	uint32_t flags = 0;
	int count = SDL_GetNumRenderDrivers();
	for (int i = 0; i < count; i++) {
		SDL_RendererInfo info;
		if (SDL_GetRenderDriverInfo(i, &info) != 0) continue;
		CXLogInfo("[SDL]: renderer(%d): %s", i, info.name);
		if (isGpuDriver(info.name)) {
			chosen = i;
			flags = (info.flags & SDL_RENDERER_ACCELERATED) ? SDL_RENDERER_ACCELERATED : 0;
		}
	}
	bool bindOverlay = true;
	if (chosen < 0) {
		_name = RENDERER_NAME_NO_GPU;
		flags = SDL_RENDERER_SOFTWARE;
		bindOverlay = false;
	}
	_renderer = SDL_CreateRenderer(_window, chosen, flags);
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
	SDL_RenderClear(_renderer);
	SDL_RenderPresent(_renderer);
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
		SDL_SetRenderDrawColor(_renderer, 0, 0, 0, 255);
		SDL_RenderClear(_renderer);
	} else if (_texture == nullptr) {
		return -1;
	}
	SDL_RenderCopy(_renderer, _texture, nullptr, nullptr);
	drawOverlay();
	SDL_RenderPresent(_renderer);
	return 0;
}

void SdlRenderer::resetTarget()
{
	if (_texture) SDL_DestroyTexture(_texture);
	_texture = nullptr;
	if (overlayDevice() != nullptr) releaseOverlayDeviceObjects();
	if (_renderer) {
		SDL_SetRenderDrawColor(_renderer, 0, 0, 0, 255);
		SDL_RenderClear(_renderer);
		SDL_RenderPresent(_renderer);
	}
}
