// The process-wide glue between Dear ImGui and the window: one ImGui context
// for the whole process, the SDL window and the SDL renderer the overlay is
// bound to (the drawing device), the per-frame start and end, and the
// loading of overlay pictures into textures of the bound device.
// Main thread only, except ensureOverlayContext and requestOverlayGlyphs.
#ifndef PLAYWIRE_OVERLAYCONTEXT_H
#define PLAYWIRE_OVERLAYCONTEXT_H

#include <stdint.h>

#include <functional>
#include <string>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;
struct ImGuiIO;
struct ImFont;

// Folder of the overlay pictures, relative to the working directory.
#define OVERLAY_PICTURE_FOLDER "config/ui/image/win/"
// Font of the overlay, looked up in the working directory, then beside the
// program; without it the suite's family or a system font with Chinese
// glyphs (OverlayFont.h), at the sizes of the theme's type scale.
#define OVERLAY_FONT_FILE "fzht_GBK.TTF"

// Creates the ImGui context once per process, from any thread, however
// often it is called.
void ensureOverlayContext();
// Starts loading the context's fonts on a thread of their own, once per
// process, from any thread. They take the processor for a good while: the
// player starts them once its first picture is on the screen, before which
// no overlay is drawn.
void buildOverlayFonts();
// Makes the context and waits until its fonts are loaded (starting them if
// nothing has); overlay frames and the font lookups below wait by
// themselves.
void waitOverlayFonts();
// True once the fonts are loaded: from then on nothing waits for them.
bool overlayFontsReady();
// For a text the overlay is to show, from any thread, without waiting: the
// characters the font atlas lacks (it starts with the common simplified set
// and every character of the overlay's own texts) are added by building the
// atlas again on the font thread. The overlay frame after that build takes
// the new atlas; until then they draw as ImGui's fallback character.
void requestOverlayGlyphs(const std::string &text);
// Called on the font thread before each build after the first, so tests can
// hold one. Empty: none.
void setOverlayFontRebuildHook(std::function<void()> hook);

// Binds ImGui to the window and the device (the SDL renderer that draws into
// the window). Does nothing while a device is already bound.
void initOverlayBackends(SDL_Window *window, SDL_Renderer *device);

// Unbinds them and destroys every texture loaded for the bound device. Call
// it before the SDL renderer itself is destroyed: SDL frees a renderer's
// textures with it. The window stays remembered; the context lives on.
void shutdownOverlayBackends();

// Hands one window event to ImGui's SDL input backend, so that a press and
// release within one frame still reach the widgets. Nothing while no device
// is bound.
void overlayProcessEvent(const SDL_Event *event);

// True when an overlay frame has started and widgets may draw. A window size
// different from the one the last frame saw skips this frame.
bool beginOverlayFrame();

// Ends the frame begun by beginOverlayFrame and draws ImGui's draw data with
// the bound device.
void endOverlayFrame();

// The two halves of endOverlayFrame, for a renderer that presents only when
// the overlay's look changed: finishOverlayFrame ends the frame and returns
// a fingerprint of what it would draw (equal fingerprints draw the same);
// drawOverlayFrame then draws it with the bound device.
uint64_t finishOverlayFrame();
void drawOverlayFrame();

// Called (main thread) for input that may change the overlay's look and for
// a window that lost what it showed, at most once until the next overlay
// frame starts: the player asks for a draw there. Empty: none.
void setOverlayDrawRequest(std::function<void()> request);

// True once after the window was exposed, shown, restored or resized (seen
// by overlayProcessEvent): what was presented may be gone. Renderers ask on
// every draw; that also ends the wait for the requested draw.
bool takeOverlayWindowExposed();

// Releases the backend's device objects (font texture); the next overlay
// frame rebuilds them. Renderers call it when their target is reset.
void releaseOverlayDeviceObjects();

// Loads a picture file into a texture of the bound device and reports the
// size of the picture. 0, or -1 when it cannot be loaded (no device, no
// file, not a picture).
int loadOverlayTexture(const char *path, SDL_Texture **texture, int *width, int *height);

// What the overlay is bound to; null when nothing is.
SDL_Window *overlayWindow();
SDL_Renderer *overlayDevice();
// True while a frame begun by beginOverlayFrame is open.
bool overlayFrameActive();

// Called at the start of every overlay frame, after the window's input has
// been read and before ImGui starts the frame, so tests can set the mouse and
// the frame time. Empty: none.
void setOverlayInputHook(std::function<void(ImGuiIO &)> hook);

// One overlay picture: its texture on the device of one binding and the size
// the widget counts it as.
struct OverlayPicture {
	SDL_Texture *texture = nullptr;
	int width = 0;
	int height = 0;
	uint32_t generation = 0;

	// False for a texture of an earlier binding.
	bool loaded() const;
	// Loads OVERLAY_PICTURE_FOLDER + file; on success the picture counts as
	// width × height whatever its own size. 0 or -1. A texture of an earlier
	// binding is forgotten, never destroyed: it died with its device.
	int load(const char *file, int countedWidth, int countedHeight);
	// Destroys the texture when it still belongs to the bound device; forgets
	// it in any case.
	void release();
};

// Widget kinds whose picture failures are remembered for the whole process:
// once a picture of a kind fails to load, widgets of that kind draw nothing.
enum OverlayWidgetKind {
	OVERLAY_KIND_MESSAGE = 0,
	OVERLAY_KIND_WARNING = 1,
	OVERLAY_KIND_SETTINGS = 2,
};
bool overlayPictureFailed(OverlayWidgetKind kind);
void setOverlayPictureFailed(OverlayWidgetKind kind);
// For tests that run several widget lifetimes in one process.
void clearOverlayPictureFailures();

// The overlay's text styles, on the theme's type scale: body text (labels,
// buttons; ImGui's default font), body text in bold (the labels of primary
// and purchase buttons) and message lines.
enum OverlayTextStyle {
	OVERLAY_TEXT_BODY = 0,
	OVERLAY_TEXT_BODY_BOLD = 1,
	OVERLAY_TEXT_SUBTITLE = 2,
	OVERLAY_TEXT_STYLE_COUNT = 3,
};
// The face of a style; the body face when that style could not be loaded.
// Needs the overlay context.
ImFont *overlayFont(OverlayTextStyle style);
// The same, but the body face for a bold text the bold face has no glyph for.
ImFont *overlayFontFor(OverlayTextStyle style, const char *text);

// True when ImGui's mouse position lies inside the rectangle given as an
// offset from the current ImGui window's top-left corner (bounds included)
// and inside that window's clip rectangle.
bool overlayPointerIn(float x, float y, float width, float height);

#endif
