#include "player/renderer/OverlayContext.h"

#include <SDL.h>

#include <malloc.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_impl_sdl.h"
#include "imgui_impl_sdlrenderer.h"
#include "PlatformThreads.h"

#include "CXLog.h"
#include "linux/theme.h"
#include "player/renderer/OverlayFont.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

struct OverlayState {
	SDL_Window *window = nullptr;
	SDL_Renderer *device = nullptr;
	int lastWidth = 0;
	int lastHeight = 0;
	bool frameActive = false;
	// ImGui's draw data is from a finished frame and not drawn yet.
	bool frameFinished = false;
	bool exposed = false;
	// ImGui's backends for the bound window and device: made on the second
	// overlay frame, so their set-up (the system cursors among it) never
	// holds up the first picture.
	enum {
		BackendsBound,
		BackendsSized,
		BackendsUp
	} backends = BackendsBound;
	uint32_t generation = 1;
	// Textures created on the bound device; destroyed when it is unbound,
	// since SDL frees them with their renderer anyway.
	std::unordered_set<SDL_Texture *> textures;
	std::function<void(ImGuiIO &)> inputHook;
	std::function<void()> drawRequest;
	bool drawRequested = false;
};

OverlayState &state()
{
	static OverlayState s;
	return s;
}

std::once_flag g_contextOnce;

// The faces of the overlay's text styles; null until the font is loaded.
ImFont *g_fonts[OVERLAY_TEXT_STYLE_COUNT];
std::atomic<bool> g_pictureFailed[3];
// Set by the build thread once the first atlas is complete.
std::atomic<bool> g_fontsReady{false};

// An atlas built again for characters the one in use lacks, with its faces.
struct RebuiltFonts {
	ImFontAtlas *atlas = nullptr;
	ImFont *fonts[OVERLAY_TEXT_STYLE_COUNT] = {};
	~RebuiltFonts()
	{
		if (atlas != nullptr) IM_DELETE(atlas);
	}
};

// What the atlas is built for and the thread building it. The first build
// fills the context's own atlas before any overlay frame; a shown text with
// characters that atlas lacks has the thread build a new one beside it,
// which the main thread swaps in between two frames. Fields under the lock;
// beyond them the thread shares only ImGui's count of allocations with the
// frames, a statistic.
struct FontBuild {
	std::mutex lock;
	std::condition_variable firstBuilt;
	bool started = false;
	// The thread is at work; it ends once a build leaves nothing wanted.
	bool building = false;
	std::thread thread;
	// Every character asked for: the atlas in use holds it, or the one being
	// built or the next will.
	ImFontGlyphRangesBuilder wanted;
	// Characters were asked for since the running build read wanted.
	bool wantedMore = false;
	// The font files the first build found; without a regular face that
	// loads the atlas is ImGui's default font and has nothing to add.
	OverlayFontFile font;
	OverlayFontFile bold;
	// Built again, not yet swapped in.
	std::unique_ptr<RebuiltFonts> rebuilt;
	std::function<void()> rebuildHook;
	~FontBuild()
	{
		if (thread.joinable()) thread.join();
	}
} g_fontBuild;

// Latin and the characters of the overlay's button labels: what the bold
// face is built for. A label with other characters is drawn in the regular
// face (overlayFontFor).
const char *const kBoldSample = "确认取消关闭提示购买云点确定充值退出游戏保存";

ImFont *addFace(ImFontAtlas *atlas, const OverlayFontFile &font, int pixels, const ImWchar *ranges)
{
	ImFontConfig config;
	config.FontNo = font.index;
	// Some three thousand CJK glyphs in two sizes: without horizontal
	// oversampling the atlas is a third as large and builds three times
	// faster.
	config.OversampleH = 1;
	config.PixelSnapH = true;
	return atlas->AddFontFromFileTTF(font.path.c_str(), (float)pixels, &config, ranges);
}

// Adds the faces to an empty atlas: the regular font in the body and message
// sizes for the characters of ranges, the bold one for the button labels.
// The ranges must live until the atlas is built. False when it holds ImGui's
// default font instead.
bool loadOverlayFont(ImFontAtlas *atlas, const OverlayFontFile &font, const OverlayFontFile &bold,
	const ImWchar *ranges, ImVector<ImWchar> &boldRanges, ImFont **faces)
{
	// The atlas keeps a power-of-two height, though it holds the CJK set
	// twice and the rows past the last glyph go unused: the software
	// renderer rounds a texture row down, and only with such a height does a
	// glyph's edge row come out where it lies, in any atlas a rare character
	// makes.
	if (!font.path.empty()) {
		// The first face added is ImGui's default: body text.
		faces[OVERLAY_TEXT_BODY] = addFace(atlas, font, theme::kBody, ranges);
		if (faces[OVERLAY_TEXT_BODY] != nullptr) {
			faces[OVERLAY_TEXT_SUBTITLE] = addFace(atlas, font, theme::kSubtitle, ranges);
			if (!bold.path.empty()) {
				ImFontGlyphRangesBuilder builder;
				builder.AddRanges(atlas->GetGlyphRangesDefault());
				builder.AddText(kBoldSample);
				builder.BuildRanges(&boldRanges);
				faces[OVERLAY_TEXT_BODY_BOLD] = addFace(atlas, bold, theme::kBody, boldRanges.Data);
			}
			return true;
		}
	}
	CXLogWarn("[Overlay] font %s not loaded and no system font has the overlay's glyphs, using the default font.\n",
		OVERLAY_FONT_FILE);
	atlas->Clear();
	faces[OVERLAY_TEXT_BODY] = atlas->AddFontDefault();
	return false;
}

void createOverlayContext()
{
	IMGUI_CHECKVERSION();
	ImGui::CreateContext();
	ImGui::StyleColorsDark();
	ImGuiIO &io = ImGui::GetIO();
	io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
	ImGui::GetStyle().AntiAliasedLines = false;
	// The common simplified characters and those of the overlay's own texts,
	// not the whole CJK set: the atlas (kept in memory three times: its alpha
	// and colour pixels and the device's texture) is a seventh of the size.
	// A text with others has them added (requestOverlayGlyphs).
	std::lock_guard<std::mutex> guard(g_fontBuild.lock);
	g_fontBuild.wanted.AddRanges(io.Fonts->GetGlyphRangesChineseSimplifiedCommon());
	g_fontBuild.wanted.AddText(OVERLAY_FONT_SAMPLE);
	g_fontBuild.wanted.AddText(kBoldSample);
}

// The build thread: the first atlas into the context's own (first), then a
// new one for as long as characters were asked for meanwhile. The font files
// an atlas was built from are let go once it is built, since they are most
// of its memory.
void runFontBuild(ImFontAtlas *first)
{
	setThreadName("overlayFonts");
	// At the program's own priority: the build starts once the first picture
	// is on the screen, and a lower one would let any busy program on the
	// machine hold the settings ball and the close question back for minutes.
	FontBuild &build = g_fontBuild;
	if (first != nullptr) {
		const OverlayFontFile font = findOverlayFont(OVERLAY_FONT_SAMPLE);
		// A shipped font has no bold face beside it: its labels stay regular.
		const std::string shipped = OVERLAY_FONT_FILE;
		const bool own = font.path.size() >= shipped.size() &&
			font.path.compare(font.path.size() - shipped.size(), shipped.size(), shipped) == 0;
		const OverlayFontFile bold = own || font.path.empty() ? OverlayFontFile() : findSystemFont(kBoldSample, true);
		if (!font.path.empty()) CXLogInfo("[Overlay] font %s (face %d).\n", font.path.c_str(), font.index);
		std::lock_guard<std::mutex> guard(build.lock);
		build.font = font;
		build.bold = bold;
	}
	for (ImFontAtlas *atlas = first;; atlas = nullptr) {
		ImVector<ImWchar> ranges, boldRanges;
		OverlayFontFile font, bold;
		std::function<void()> hook;
		{
			std::lock_guard<std::mutex> guard(build.lock);
			build.wanted.BuildRanges(&ranges);
			build.wantedMore = false;
			font = build.font;
			bold = build.bold;
			if (atlas == nullptr) hook = build.rebuildHook;
		}
		if (hook) hook();
		std::unique_ptr<RebuiltFonts> rebuilt;
		ImFont *faces[OVERLAY_TEXT_STYLE_COUNT] = {};
		if (atlas == nullptr) {
			rebuilt.reset(new RebuiltFonts);
			rebuilt->atlas = atlas = IM_NEW(ImFontAtlas)();
		}
		const bool loaded = loadOverlayFont(atlas, font, bold, ranges.Data, boldRanges, faces);
		unsigned char *pixels = nullptr;
		int width = 0, height = 0;
		atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
		atlas->ClearInputData();
		// The build read the font files whole into the heap, a copy per face.
		// Freeing the first build's copies raised the allocator's threshold
		// for mapping such blocks on their own, so later copies come from the
		// heap, which would keep their tens of megabytes once they are freed:
		// they go back to the system.
		malloc_trim(0);

		std::lock_guard<std::mutex> guard(build.lock);
		if (rebuilt) {
			std::copy(std::begin(faces), std::end(faces), rebuilt->fonts);
			// One not swapped in yet is older: this one holds all it does.
			build.rebuilt = std::move(rebuilt);
		} else {
			std::copy(std::begin(faces), std::end(faces), g_fonts);
			g_fontsReady.store(true);
			build.firstBuilt.notify_all();
		}
		if (!loaded) build.font = OverlayFontFile();
		if (!build.wantedMore || build.font.path.empty()) {
			build.building = false;
			return;
		}
	}
}

// Call with g_fontBuild.lock held.
void startFontBuild()
{
	if (g_fontBuild.started) return;
	g_fontBuild.started = true;
	g_fontBuild.building = true;
	g_fontBuild.thread = std::thread(runFontBuild, ImGui::GetIO().Fonts);
}

// Main thread, between two frames: puts an atlas built again in place of
// the one in use. The next frame makes its texture, as after a reset.
void takeRebuiltFonts()
{
	std::unique_ptr<RebuiltFonts> rebuilt;
	{
		std::lock_guard<std::mutex> guard(g_fontBuild.lock);
		rebuilt = std::move(g_fontBuild.rebuilt);
	}
	if (!rebuilt) return;
	if (state().backends == OverlayState::BackendsUp) ImGui_ImplSDLRenderer_DestroyDeviceObjects();
	// The context owns the atlas in use and frees it at its end; the old one
	// goes with the holder.
	std::swap(ImGui::GetIO().Fonts, rebuilt->atlas);
	std::copy(std::begin(rebuilt->fonts), std::end(rebuilt->fonts), g_fonts);
}

}  // namespace

void ensureOverlayContext()
{
	std::call_once(g_contextOnce, createOverlayContext);
}

void buildOverlayFonts()
{
	ensureOverlayContext();
	std::lock_guard<std::mutex> guard(g_fontBuild.lock);
	startFontBuild();
}

bool overlayFontsReady()
{
	return g_fontsReady.load();
}

void waitOverlayFonts()
{
	if (g_fontsReady.load()) return;
	ensureOverlayContext();
	std::unique_lock<std::mutex> guard(g_fontBuild.lock);
	startFontBuild();
	g_fontBuild.firstBuilt.wait(guard, [] { return g_fontsReady.load(); });
}

void requestOverlayGlyphs(const std::string &text)
{
	ensureOverlayContext();
	FontBuild &build = g_fontBuild;
	std::lock_guard<std::mutex> guard(build.lock);
	bool added = false;
	const char *end = text.c_str() + text.size();
	for (const char *p = text.c_str(); p < end;) {
		unsigned int c = 0;
		const int used = ImTextCharFromUtf8(&c, p, end);
		if (used <= 0) break;
		p += used;
		// Control characters draw nothing; ImGui's characters end at 16 bits.
		if (c < 0x20 || c > IM_UNICODE_CODEPOINT_MAX || build.wanted.GetBit(c)) continue;
		build.wanted.AddChar((ImWchar)c);
		added = true;
	}
	if (!added) return;
	build.wantedMore = true;
	// Before the first build they go into it; a running build takes them
	// next; ImGui's default font has nothing to add.
	if (!build.started || build.building || build.font.path.empty()) return;
	if (build.thread.joinable()) build.thread.join();
	build.building = true;
	build.thread = std::thread(runFontBuild, nullptr);
}

void setOverlayFontRebuildHook(std::function<void()> hook)
{
	std::lock_guard<std::mutex> guard(g_fontBuild.lock);
	g_fontBuild.rebuildHook = std::move(hook);
}

void initOverlayBackends(SDL_Window *window, SDL_Renderer *device)
{
	OverlayState &s = state();
	if (s.device != nullptr) return;
	if (window == nullptr || device == nullptr) return;
	ensureOverlayContext();
	s.window = window;
	s.device = device;
	s.backends = OverlayState::BackendsBound;
	++s.generation;
}

void shutdownOverlayBackends()
{
	OverlayState &s = state();
	if (s.device == nullptr) return;
	if (s.frameActive) {
		ImGui::EndFrame();
		s.frameActive = false;
	}
	s.frameFinished = false;
	for (SDL_Texture *texture : s.textures) SDL_DestroyTexture(texture);
	s.textures.clear();
	s.device = nullptr;
	++s.generation;
	if (s.backends == OverlayState::BackendsUp) {
		ImGui_ImplSDLRenderer_Shutdown();
		ImGui_ImplSDL2_Shutdown();
	}
	s.backends = OverlayState::BackendsBound;
}

void overlayProcessEvent(const SDL_Event *event)
{
	OverlayState &s = state();
	if (event == nullptr || s.device == nullptr) return;
	bool draw = false;
	switch (event->type) {
	case SDL_WINDOWEVENT:
		switch (event->window.event) {
		case SDL_WINDOWEVENT_EXPOSED:
		case SDL_WINDOWEVENT_SHOWN:
		case SDL_WINDOWEVENT_RESTORED:
		case SDL_WINDOWEVENT_MAXIMIZED:
		case SDL_WINDOWEVENT_SIZE_CHANGED:
			s.exposed = true;
			draw = true;
			break;
		case SDL_WINDOWEVENT_ENTER:
		case SDL_WINDOWEVENT_LEAVE:
		case SDL_WINDOWEVENT_FOCUS_GAINED:
		case SDL_WINDOWEVENT_FOCUS_LOST:
			draw = true;
			break;
		default:
			break;
		}
		break;
	case SDL_MOUSEMOTION:
	case SDL_MOUSEBUTTONDOWN:
	case SDL_MOUSEBUTTONUP:
	case SDL_MOUSEWHEEL:
	case SDL_KEYDOWN:
	case SDL_KEYUP:
	case SDL_TEXTINPUT:
		draw = true;
		break;
	default:
		break;
	}
	if (s.backends == OverlayState::BackendsUp) ImGui_ImplSDL2_ProcessEvent(event);
	if (draw && !s.drawRequested && s.drawRequest) {
		s.drawRequested = true;
		s.drawRequest();
	}
}

bool beginOverlayFrame()
{
	OverlayState &s = state();
	if (s.device == nullptr || s.window == nullptr) return false;
	if (s.frameActive) return true;
	waitOverlayFonts();
	takeRebuiltFonts();
	s.drawRequested = false;
	int width = 0, height = 0;
	SDL_GetWindowSize(s.window, &width, &height);
	if (s.backends == OverlayState::BackendsBound) {
		// The first frame after binding goes without the overlay, as a new
		// window size does.
		s.lastWidth = width;
		s.lastHeight = height;
		s.backends = OverlayState::BackendsSized;
		return false;
	}
	if (s.backends == OverlayState::BackendsSized) {
		ImGui_ImplSDL2_InitForSDLRenderer(s.window);
		ImGui_ImplSDLRenderer_Init(s.device);
		s.backends = OverlayState::BackendsUp;
	}
	if (width != s.lastWidth || height != s.lastHeight) {
		s.lastWidth = width;
		s.lastHeight = height;
		ImGui_ImplSDLRenderer_DestroyDeviceObjects();
		return false;
	}
	if (ImGui::GetIO().Fonts->TexID == nullptr) ImGui_ImplSDLRenderer_CreateDeviceObjects();
	ImGui_ImplSDLRenderer_NewFrame();
	ImGui_ImplSDL2_NewFrame();
	if (s.inputHook) s.inputHook(ImGui::GetIO());
	ImGui::NewFrame();
	s.frameActive = true;
	return true;
}

void endOverlayFrame()
{
	finishOverlayFrame();
	drawOverlayFrame();
}

namespace {

// FNV-1a over a run of bytes, folded into a running hash.
uint64_t hashBytes(uint64_t hash, const void *data, size_t size)
{
	const unsigned char *p = static_cast<const unsigned char *>(data);
	for (size_t i = 0; i < size; i++) {
		hash ^= p[i];
		hash *= 1099511628211ull;
	}
	return hash;
}

}  // namespace

uint64_t finishOverlayFrame()
{
	OverlayState &s = state();
	if (!s.frameActive) return 0;
	s.frameActive = false;
	ImGui::Render();
	s.frameFinished = true;
	const ImDrawData *data = ImGui::GetDrawData();
	uint64_t hash = 14695981039346656037ull;
	if (data == nullptr) return hash;
	hash = hashBytes(hash, &data->DisplayPos, sizeof(data->DisplayPos));
	hash = hashBytes(hash, &data->DisplaySize, sizeof(data->DisplaySize));
	for (int i = 0; i < data->CmdListsCount; i++) {
		const ImDrawList *list = data->CmdLists[i];
		hash = hashBytes(hash, list->VtxBuffer.Data, (size_t)list->VtxBuffer.Size * sizeof(ImDrawVert));
		hash = hashBytes(hash, list->IdxBuffer.Data, (size_t)list->IdxBuffer.Size * sizeof(ImDrawIdx));
		for (const ImDrawCmd &cmd : list->CmdBuffer) {
			hash = hashBytes(hash, &cmd.ClipRect, sizeof(cmd.ClipRect));
			hash = hashBytes(hash, &cmd.TextureId, sizeof(cmd.TextureId));
			hash = hashBytes(hash, &cmd.VtxOffset, sizeof(cmd.VtxOffset));
			hash = hashBytes(hash, &cmd.IdxOffset, sizeof(cmd.IdxOffset));
			hash = hashBytes(hash, &cmd.ElemCount, sizeof(cmd.ElemCount));
		}
	}
	// 0 stays free for "no overlay drawn".
	return hash == 0 ? 1 : hash;
}

void drawOverlayFrame()
{
	OverlayState &s = state();
	if (!s.frameFinished) return;
	s.frameFinished = false;
	ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
}

bool takeOverlayWindowExposed()
{
	OverlayState &s = state();
	const bool exposed = s.exposed;
	s.exposed = false;
	// A draw that looked at the window answers every request before it.
	s.drawRequested = false;
	return exposed;
}

void releaseOverlayDeviceObjects()
{
	if (state().backends == OverlayState::BackendsUp) ImGui_ImplSDLRenderer_DestroyDeviceObjects();
}

int loadOverlayTexture(const char *path, SDL_Texture **texture, int *width, int *height)
{
	OverlayState &s = state();
	if (path == nullptr || texture == nullptr) return -1;
	*texture = nullptr;
	if (s.device == nullptr) return -1;
	int w = 0, h = 0, channels = 0;
	unsigned char *pixels = stbi_load(path, &w, &h, &channels, 4);
	if (pixels == nullptr) {
		CXLogError("[Overlay] cannot load picture %s: %s\n", path, stbi_failure_reason());
		return -1;
	}
	SDL_Texture *created = SDL_CreateTexture(s.device, SDL_PIXELFORMAT_RGBA32,
		SDL_TEXTUREACCESS_STATIC, w, h);
	if (created == nullptr) {
		CXLogError("[Overlay] cannot create texture for %s: %s\n", path, SDL_GetError());
		stbi_image_free(pixels);
		return -1;
	}
	SDL_UpdateTexture(created, nullptr, pixels, w * 4);
	SDL_SetTextureBlendMode(created, SDL_BLENDMODE_BLEND);
	stbi_image_free(pixels);
	s.textures.insert(created);
	*texture = created;
	if (width) *width = w;
	if (height) *height = h;
	return 0;
}

SDL_Window *overlayWindow() { return state().window; }
SDL_Renderer *overlayDevice() { return state().device; }
bool overlayFrameActive() { return state().frameActive; }

void setOverlayInputHook(std::function<void(ImGuiIO &)> hook)
{
	state().inputHook = std::move(hook);
}

void setOverlayDrawRequest(std::function<void()> request)
{
	state().drawRequest = std::move(request);
	state().drawRequested = false;
}

bool OverlayPicture::loaded() const
{
	return texture != nullptr && generation == state().generation;
}

int OverlayPicture::load(const char *file, int countedWidth, int countedHeight)
{
	release();
	std::string path = std::string(OVERLAY_PICTURE_FOLDER) + file;
	int w = 0, h = 0;
	if (loadOverlayTexture(path.c_str(), &texture, &w, &h) != 0) return -1;
	width = countedWidth;
	height = countedHeight;
	generation = state().generation;
	return 0;
}

void OverlayPicture::release()
{
	OverlayState &s = state();
	if (texture != nullptr && generation == s.generation && s.textures.erase(texture) > 0) {
		SDL_DestroyTexture(texture);
	}
	texture = nullptr;
	width = height = 0;
	generation = 0;
}

bool overlayPictureFailed(OverlayWidgetKind kind) { return g_pictureFailed[kind].load(); }
void setOverlayPictureFailed(OverlayWidgetKind kind) { g_pictureFailed[kind].store(true); }

void clearOverlayPictureFailures()
{
	for (auto &flag : g_pictureFailed) flag.store(false);
}

ImFont *overlayFont(OverlayTextStyle style)
{
	waitOverlayFonts();
	ImFont *font = style >= 0 && style < OVERLAY_TEXT_STYLE_COUNT ? g_fonts[style] : nullptr;
	if (font == nullptr) font = g_fonts[OVERLAY_TEXT_BODY];
	return font != nullptr ? font : ImGui::GetFont();
}

ImFont *overlayFontFor(OverlayTextStyle style, const char *text)
{
	ImFont *font = overlayFont(style);
	if (style != OVERLAY_TEXT_BODY_BOLD || font != g_fonts[OVERLAY_TEXT_BODY_BOLD] || text == nullptr) return font;
	const char *end = text + strlen(text);
	for (const char *p = text; p < end;) {
		unsigned int c = 0;
		const int used = ImTextCharFromUtf8(&c, p, end);
		if (used <= 0) break;
		p += used;
		if (c > 0xFFFF || (c != ' ' && font->FindGlyphNoFallback((ImWchar)c) == nullptr))
			return overlayFont(OVERLAY_TEXT_BODY);
	}
	return font;
}

bool overlayPointerIn(float x, float y, float width, float height)
{
	ImGuiWindow *window = ImGui::GetCurrentWindow();
	const ImVec2 mouse = ImGui::GetIO().MousePos;
	const ImVec2 origin = window->Pos;
	const float x0 = origin.x + x, y0 = origin.y + y;
	const float x1 = x0 + width, y1 = y0 + height;
	if (mouse.x < x0 || mouse.x > x1 || mouse.y < y0 || mouse.y > y1) return false;
	const ImRect &clip = window->ClipRect;
	return mouse.x >= clip.Min.x && mouse.x <= clip.Max.x && mouse.y >= clip.Min.y && mouse.y <= clip.Max.y;
}
