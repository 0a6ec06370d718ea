#include "player/HardwareDetectorClient.h"

#include <SDL.h>

#include "CXLog.h"
#include "player/VideoDecoder.h"
#include "player/renderer/DXVA2Renderer.h"

// Tells whether the hardware renderer initialises for H.264 or HEVC on this GPU by building one on
// a hidden 1280x720 window. Any other codec id returns false.
bool HardwareDetectorClient(int codecId, VideoBackendSelection &backends)
{
	SDL_Window *window = SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720,
		SDL_WINDOW_HIDDEN);
	if (window == nullptr) {
		CXLogError("[HardwareDetectorClient] create window failed.\n");
		return false;
	}
	int codec = 0;
	if (codecId == VIDEO_CODEC_ID_HEVC) {
		codec = RENDERER_CODEC_HEVC;
	} else if (codecId == VIDEO_CODEC_ID_H264) {
		codec = RENDERER_CODEC_H264;
	} else {
		CXLogError("[HardwareDetectorClient] codec id error.\n");
		SDL_DestroyWindow(window);
		return false;
	}
	RendererConfig config;
	config.window = window;
	config.kind = RENDERER_KIND_HARDWARE;
	config.codec = codec;
	config.width = 1280;
	config.height = 720;
	config.frameRate = 60;
	bool supported;
	{
		// Scoped so the renderer is destroyed before its window.
		DXVA2Renderer renderer(backends);
		supported = renderer.init(config);
	}
	SDL_DestroyWindow(window);
	return supported;
}
