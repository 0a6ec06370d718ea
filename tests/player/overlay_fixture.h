// Shared fixture of the overlay tests: a dummy-driver SDL window with a
// software renderer bound to the overlay, a private working folder holding
// solid-colour overlay pictures, scripted mouse input and frame time, and
// pixel reads of what a frame drew.
#ifndef TESTS_PLAYER_OVERLAY_FIXTURE_H
#define TESTS_PLAYER_OVERLAY_FIXTURE_H

#include <gtest/gtest.h>

#include <SDL.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/scoped_env.h"
#include "imgui.h"
#include "player/renderer/OverlayContext.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

struct Rgb {
	uint8_t r, g, b;
	bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

// The distance of two colours, channel by channel.
inline int distance(const Rgb &a, const Rgb &b)
{
	return abs(a.r - b.r) + abs(a.g - b.g) + abs(a.b - b.b);
}

inline std::ostream &operator<<(std::ostream &os, const Rgb &c)
{
	return os << "rgb(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

// Every overlay picture and the solid colour the fixture paints it in.
inline const std::map<std::string, Rgb> &overlayPictureColours()
{
	static const std::map<std::string, Rgb> colours = {
		{"background1.png", {40, 40, 40}},
		{"background2.png", {50, 50, 50}},
		{"background3.png", {60, 60, 60}},
		{"icon.png", {70, 10, 10}},
		{"cloud.png", {10, 70, 10}},
		{"cloud_background.png", {10, 10, 70}},
		{"blue_button1.png", {0, 0, 201}},
		{"blue_button2.png", {0, 0, 202}},
		{"blue_button3.png", {0, 0, 203}},
		{"blue_button4.png", {0, 0, 204}},
		{"yellow_button1.png", {201, 201, 0}},
		{"yellow_button2.png", {202, 202, 0}},
		{"yellow_button3.png", {203, 203, 0}},
		{"yellow_button4.png", {204, 204, 0}},
		{"check1.png", {0, 120, 0}},
		{"check2.png", {0, 121, 0}},
		{"floating_button1.png", {150, 0, 150}},
		{"floating_button2.png", {151, 0, 151}},
		{"close1.png", {0, 150, 150}},
		{"close2.png", {0, 151, 151}},
		{"close3.png", {0, 152, 152}},
		{"close4.png", {0, 153, 153}},
		{"recharge1.png", {90, 90, 0}},
		{"recharge2.png", {91, 91, 0}},
		{"recharge3.png", {92, 92, 0}},
		{"recharge4.png", {93, 93, 0}},
	};
	return colours;
}

inline bool writeSolidPng(const std::string &path, Rgb colour, int width = 8, int height = 8)
{
	std::vector<uint8_t> pixels((size_t)width * height * 4);
	for (size_t i = 0; i < pixels.size(); i += 4) {
		pixels[i] = colour.r;
		pixels[i + 1] = colour.g;
		pixels[i + 2] = colour.b;
		pixels[i + 3] = 255;
	}
	return stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4) != 0;
}

// Scripted input for the next frames.
struct ScriptedMouse {
	float x = -1000.0f;
	float y = -1000.0f;
	bool down = false;
	float frameSeconds = 1.0f / 60.0f;
};

class OverlayTest : public ::testing::Test {
public:
	static constexpr int kWidth = 1280;
	static constexpr int kHeight = 720;

protected:
	// Pictures left out of the folder.
	virtual std::set<std::string> missingPictures() const { return {}; }

	void SetUp() override
	{
		ASSERT_TRUE(folder.ok());
		ASSERT_EQ(0, SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
		mkdir("config", 0700);
		mkdir("config/ui", 0700);
		mkdir("config/ui/image", 0700);
		mkdir(OVERLAY_PICTURE_FOLDER, 0700);
		const std::set<std::string> missing = missingPictures();
		for (const auto &entry : overlayPictureColours()) {
			if (missing.count(entry.first)) continue;
			ASSERT_TRUE(writeSolidPng(std::string(OVERLAY_PICTURE_FOLDER) + entry.first, entry.second));
		}
		window = SDL_CreateWindow("overlay", 0, 0, kWidth, kHeight, 0);
		ASSERT_NE(nullptr, window) << SDL_GetError();
		renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
		ASSERT_NE(nullptr, renderer) << SDL_GetError();
		clearOverlayPictureFailures();
		// The renderers' overlay pass goes without the overlay until its
		// fonts are built; the frames checked here come after that.
		waitOverlayFonts();
		initOverlayBackends(window, renderer);
		setOverlayInputHook([this](ImGuiIO &io) {
			io.MousePos = ImVec2(mouse.x, mouse.y);
			io.MouseDown[0] = mouse.down;
			io.DeltaTime = mouse.frameSeconds;
		});
	}

	void TearDown() override
	{
		setOverlayInputHook(nullptr);
		shutdownOverlayBackends();
		if (renderer) SDL_DestroyRenderer(renderer);
		if (window) SDL_DestroyWindow(window);
		SDL_Quit();
		clearOverlayPictureFailures();
	}

	// One overlay frame over a black target; false when the overlay skipped
	// it. The body draws the widgets.
	bool frame(const std::function<void()> &body)
	{
		SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
		SDL_RenderClear(renderer);
		if (!beginOverlayFrame()) return false;
		body();
		endOverlayFrame();
		readPixels();
		return true;
	}

	// A frame that is drawn, skipping the one a new window size costs.
	void drawnFrame(const std::function<void()> &body)
	{
		if (!frame(body)) {
			ASSERT_TRUE(frame(body));
		}
	}

	void readPixels()
	{
		int w = 0, h = 0;
		SDL_GetRendererOutputSize(renderer, &w, &h);
		pixelWidth = w;
		pixels.assign((size_t)w * h * 4, 0);
		SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGBA32, pixels.data(), w * 4);
	}

	// The pixel of the rectangle closest to a colour: for text, whose thin
	// strokes are blended with what lies behind them.
	Rgb closest(Rgb colour, int left, int top, int right, int bottom) const
	{
		Rgb best = pixel(left, top);
		for (int y = top; y < bottom; ++y)
			for (int x = left; x < right; ++x)
				if (distance(pixel(x, y), colour) < distance(best, colour)) best = pixel(x, y);
		return best;
	}

	Rgb pixel(int x, int y) const
	{
		const size_t i = ((size_t)y * pixelWidth + x) * 4;
		return Rgb{pixels[i], pixels[i + 1], pixels[i + 2]};
	}

	static Rgb colourOf(const std::string &file) { return overlayPictureColours().at(file); }

	support::ScopedEnv videoDriver{"SDL_VIDEODRIVER", "dummy"};
	support::ScopedEnv audioDriver{"SDL_AUDIODRIVER", "dummy"};
	support::ScopedWorkFolder folder;
	SDL_Window *window = nullptr;
	SDL_Renderer *renderer = nullptr;
	ScriptedMouse mouse;
	std::vector<uint8_t> pixels;
	int pixelWidth = 0;
};

#endif
