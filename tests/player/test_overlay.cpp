// The overlay framework: the message record, the renderer's overlay slots and
// pass, the binding to a window and device, and picture loading.
#include <gtest/gtest.h>

#include <stdio.h>

#include "imgui_internal.h"
#include "overlay_fixture.h"
#include "player/renderer/MessageBoxWidget.h"
#include "player/renderer/OverlayManager.h"
#include "OverlayMessage.h"
#include "player/renderer/Widget.h"

namespace {

// Records every draw it is asked for.
class RecordingWidget : public Widget {
public:
	// Every instance pushes its id into one shared order vector, so a test can read which widgets
	// a pass drew and in what order. It also keeps the last rectangle and text it was given.
	RecordingWidget(int id, std::vector<int> *order) : id(id), order(order) {}
	void draw(int32_t x, int32_t y, int32_t width, int32_t height, std::string text) override
	{
		// Hidden widgets record nothing, which lets a pass's skipping of them be seen.
		if (!visible) return;
		order->push_back(id);
		rect = {x, y, width, height};
		lastText = text;
	}
	int id;
	std::vector<int> *order;
	std::vector<int> rect;
	std::string lastText;
};

// The part of a renderer this framework defines.
class SlotRenderer : public OverlayManager {
public:
	using OverlayManager::runOverlayPass;
};

}  // namespace

// addLine returns false for a text already held, keeping the first colour and position.
TEST(OverlayMessageTest, NewRecordIsEmptyAndLinesKeepFirstOccurrenceInOrder)
{
	OverlayMessage message;
	EXPECT_EQ(nullptr, message.window);
	EXPECT_EQ(0, message.priority);
	EXPECT_FALSE(message.firstButtonShown || message.secondButtonShown || message.optionShown ||
		message.optionChecked || message.thirdButtonShown);
	EXPECT_FALSE(message.firstButtonAction || message.secondButtonAction || message.optionAction ||
		message.thirdButtonAction);

	EXPECT_TRUE(message.addLine("b", 0xff0000ffu));
	EXPECT_TRUE(message.addLine("a", 0xff00ff00u));
	EXPECT_FALSE(message.addLine("b", 0xffffffffu));
	ASSERT_EQ(2u, message.lines.size());
	EXPECT_EQ("b", message.lines[0].first);
	EXPECT_EQ(0xff0000ffu, message.lines[0].second);
	EXPECT_EQ("a", message.lines[1].first);
}

// Until enableOverlaySlots runs, setOverlayWidget changes nothing. Afterwards a null widget
// empties the slot, and each slot's text is replaced by the latest call.
TEST(OverlaySlotsTest, DisabledSlotsIgnoreWidgetsAndTextsAreKeptPerSlot)
{
	SlotRenderer slots;
	std::vector<int> order;
	RecordingWidget widget(0, &order);
	slots.setOverlayWidget(OVERLAY_SLOT_SETTINGS, true, &widget);
	EXPECT_FALSE(slots.overlaySlot(OVERLAY_SLOT_SETTINGS).visible);
	EXPECT_EQ(nullptr, slots.overlaySlot(OVERLAY_SLOT_SETTINGS).widget);

	slots.enableOverlaySlots();
	slots.setOverlayWidget(OVERLAY_SLOT_SETTINGS, true, &widget);
	EXPECT_TRUE(slots.overlaySlot(OVERLAY_SLOT_SETTINGS).visible);
	EXPECT_EQ(&widget, slots.overlaySlot(OVERLAY_SLOT_SETTINGS).widget);
	slots.setOverlayWidget(OVERLAY_SLOT_SETTINGS, false, nullptr);
	EXPECT_EQ(nullptr, slots.overlaySlot(OVERLAY_SLOT_SETTINGS).widget);

	slots.setOverlayText(OVERLAY_SLOT_DEBUG, "fps 60");
	slots.setOverlayText(OVERLAY_SLOT_DEBUG, "fps 59");
	EXPECT_EQ("fps 59", slots.overlaySlot(OVERLAY_SLOT_DEBUG).text);
	EXPECT_EQ("", slots.overlaySlot(OVERLAY_SLOT_MESSAGE).text);
	// Out of range indexes change nothing.
	slots.setOverlayText(OVERLAY_SLOT_COUNT, "x");
	slots.setOverlayWidget(-1, true, &widget);
}

// With no device bound, no frame begins and the pass draws nothing, yet the slots keep their
// widget and text. Texture loading fails with -1 and leaves the texture null.
TEST(OverlayUnboundTest, NoDeviceDrawsNothingWhileSlotsKeepTheirState)
{
	SlotRenderer slots;
	slots.enableOverlaySlots();
	std::vector<int> order;
	RecordingWidget widget(0, &order);
	slots.setOverlayWidget(OVERLAY_SLOT_DEBUG, true, &widget);
	slots.setOverlayText(OVERLAY_SLOT_DEBUG, "kept");
	EXPECT_FALSE(beginOverlayFrame());
	slots.runOverlayPass();
	EXPECT_TRUE(order.empty());
	EXPECT_EQ(&widget, slots.overlaySlot(OVERLAY_SLOT_DEBUG).widget);
	EXPECT_EQ("kept", slots.overlaySlot(OVERLAY_SLOT_DEBUG).text);

	SDL_Texture *texture = nullptr;
	int w = 0, h = 0;
	EXPECT_EQ(-1, loadOverlayTexture("config/ui/image/win/background1.png", &texture, &w, &h));
	EXPECT_EQ(nullptr, texture);
}

class OverlayFrameTest : public OverlayTest {};

// Slots are drawn in index order 0, 1, 3 whatever order they were filled in; slot 2 is set
// invisible. Each widget gets the whole window and its slot's text.
TEST_F(OverlayFrameTest, PassDrawsVisibleSlotsInOrderOverTheWholeWindow)
{
	SlotRenderer slots;
	slots.enableOverlaySlots();
	std::vector<int> order;
	RecordingWidget w0(0, &order), w1(1, &order), w2(2, &order), w3(3, &order);
	slots.setOverlayWidget(3, true, &w3);
	slots.setOverlayWidget(1, true, &w1);
	slots.setOverlayWidget(0, true, &w0);
	slots.setOverlayWidget(2, false, &w2);
	slots.setOverlayText(0, "debug text");

	// Up to two passes are allowed so that a first pass drawing nothing does not fail the test.
	for (int i = 0; i < 2 && order.empty(); ++i) slots.runOverlayPass();
	EXPECT_EQ((std::vector<int>{0, 1, 3}), order);
	EXPECT_EQ((std::vector<int>{0, 0, kWidth, kHeight}), w0.rect);
	EXPECT_EQ("debug text", w0.lastText);
	EXPECT_FALSE(overlayFrameActive());

	// A hidden widget in a visible slot is not drawn.
	order.clear();
	w1.hide();
	slots.runOverlayPass();
	EXPECT_EQ((std::vector<int>{0, 3}), order);
}

// Two passes first settle the frame size. After the resize, the first pass draws nothing and each
// pass after it draws once, at the new 800 by 600 size.
TEST_F(OverlayFrameTest, WindowResizeSkipsExactlyOneFrame)
{
	SlotRenderer slots;
	slots.enableOverlaySlots();
	std::vector<int> order;
	RecordingWidget widget(0, &order);
	slots.setOverlayWidget(0, true, &widget);
	slots.runOverlayPass();
	slots.runOverlayPass();
	order.clear();

	SDL_SetWindowSize(window, 800, 600);
	std::vector<size_t> drawsAfterEachFrame;
	for (int i = 0; i < 3; ++i) {
		slots.runOverlayPass();
		drawsAfterEachFrame.push_back(order.size());
	}
	EXPECT_EQ((std::vector<size_t>{0, 1, 2}), drawsAfterEachFrame);
	EXPECT_EQ((std::vector<int>{0, 0, 800, 600}), widget.rect);
}

// The window sits at x 0 and is 320 wide. Its top is at a third of the height and its height is
// half, both by integer division: 601 gives top 200 and height 300.
TEST_F(OverlayFrameTest, DebugWindowTakesHalfTheHeightFromOneThird)
{
	DebugWidget debug;
	const struct {
		int width, height;
	} sizes[] = {{kWidth, kHeight}, {800, 601}};
	for (const auto &size : sizes) {
		SDL_SetWindowSize(window, size.width, size.height);
		drawnFrame([&] { debug.draw(0, 0, size.width, size.height, "line"); });
		ImGuiWindow *win = ImGui::FindWindowByName("debug info");
		ASSERT_NE(nullptr, win);
		EXPECT_EQ(0.0f, win->Pos.x);
		EXPECT_EQ((float)(size.height / 3), win->Pos.y);
		EXPECT_EQ(320.0f, win->Size.x);
		EXPECT_EQ((float)(size.height / 2), win->Size.y);
	}
}

// A second binding leaves the first device and window in place. Shutting down clears the device
// but keeps the window, and no frame can begin.
TEST_F(OverlayFrameTest, SecondBindingKeepsTheFirstDevice)
{
	SDL_Window *other = SDL_CreateWindow("other", 0, 0, 320, 200, 0);
	ASSERT_NE(nullptr, other);
	SDL_Renderer *otherDevice = SDL_CreateRenderer(other, -1, SDL_RENDERER_SOFTWARE);
	ASSERT_NE(nullptr, otherDevice);
	initOverlayBackends(other, otherDevice);
	EXPECT_EQ(renderer, overlayDevice());
	EXPECT_EQ(window, overlayWindow());
	SDL_DestroyRenderer(otherDevice);
	SDL_DestroyWindow(other);

	// Unbinding keeps the window but no frame starts.
	shutdownOverlayBackends();
	EXPECT_EQ(nullptr, overlayDevice());
	EXPECT_EQ(window, overlayWindow());
	EXPECT_FALSE(beginOverlayFrame());
}

// A readable picture gives 0 and its true size, here 37 by 5. A missing file or plain text gives
// -1, a null texture and sizes of 0.
TEST_F(OverlayFrameTest, TextureLoadingReportsThePictureSizeOrFails)
{
	ASSERT_TRUE(writeSolidPng("wide.png", {1, 2, 3}, 37, 5));
	FILE *fp = fopen("not-a-picture.png", "wb");
	ASSERT_NE(nullptr, fp);
	fputs("plain text", fp);
	fclose(fp);

	const struct {
		const char *path;
		int result, width, height;
	} cases[] = {
		{"wide.png", 0, 37, 5},
		{"missing.png", -1, 0, 0},
		{"not-a-picture.png", -1, 0, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		SDL_Texture *texture = nullptr;
		int w = 0, h = 0;
		EXPECT_EQ(c.result, loadOverlayTexture(c.path, &texture, &w, &h));
		EXPECT_EQ(c.result == 0, texture != nullptr);
		EXPECT_EQ(c.width, w);
		EXPECT_EQ(c.height, h);
	}
}

// After the renderer is replaced, the same box draws its background picture again, so it must have
// loaded its pictures anew on the new device.
TEST_F(OverlayFrameTest, WidgetOutlivingItsDeviceReloadsOnTheNextOne)
{
	// SDL frees a renderer's textures with it: a widget kept across a renderer
	// change must neither touch nor draw the old ones.
	MessageWidget box;
	box.addLine("hello", 0xffffffffu);
	drawnFrame([&] { box.draw(0, 0, kWidth, kHeight, ""); });
	const int boxX = kWidth / 2 - 302, boxY = kHeight / 10;
	EXPECT_EQ(colourOf("background1.png"), pixel(boxX + 6, boxY + 6));

	shutdownOverlayBackends();
	SDL_DestroyRenderer(renderer);
	renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
	ASSERT_NE(nullptr, renderer);
	initOverlayBackends(window, renderer);
	drawnFrame([&] { box.draw(0, 0, kWidth, kHeight, ""); });
	EXPECT_EQ(colourOf("background1.png"), pixel(boxX + 6, boxY + 6));
}
