// Message box and warning box: button wiring, placement, actions that keep
// or close the box, the check box, hit testing and missing pictures.
#include <gtest/gtest.h>

#include <memory>

#include "overlay_fixture.h"
#include "player/renderer/MessageBoxWidget.h"
#include "player/renderer/WarningBoxWidget.h"

namespace {

// The message box is 604 pixels wide, so half the window width minus 302 centres it across the
// window, and its top edge sits one tenth of the way down.
const int kMsgX = OverlayTest::kWidth / 2 - 302;
const int kMsgY = OverlayTest::kHeight / 10;
// The warning box is 505 by 276 and is centred both ways; integer division drops the half pixel
// when the spare width or height is odd.
const int kWarnX = (OverlayTest::kWidth - 505) / 2;
const int kWarnY = (OverlayTest::kHeight - 276) / 2;

// Adds drawing and clicking helpers on top of OverlayTest, whose scripted mouse supplies the input
// each frame reads.
class MessageBoxTest : public OverlayTest {
protected:
	void drawBox(MessageWidget &box)
	{
		// Each call is one complete overlay frame covering the whole window with empty slot text,
		// so pixels can be read straight after it.
		drawnFrame([&] { box.draw(0, 0, kWidth, kHeight, ""); });
	}
	// Points at (x, y), presses and releases, one frame each.
	void click(MessageWidget &box, float x, float y)
	{
		// The pointer first arrives with the button up, then presses, then releases, each in its
		// own frame, so the box sees the whole press and release over one spot.
		mouse.x = x;
		mouse.y = y;
		mouse.down = false;
		drawBox(box);
		mouse.down = true;
		drawBox(box);
		mouse.down = false;
		drawBox(box);
	}
	// Leftmost pixel of the colour in row y, -1 when none.
	int leftmost(Rgb colour, int y) const
	{
		// Scans the row from the left and stops at the first exact match, so anti-aliased edge
		// pixels of another shade do not count.
		for (int x = 0; x < pixelWidth; ++x) {
			if (pixel(x, y) == colour) return x;
		}
		return -1;
	}
};

}  // namespace

// Runs without drawing: it checks defaults and what each setter and clear leave behind.
TEST(MessageWidgetStateTest, LabelsActionsLinesAndCancel)
{
	MessageWidget box;
	EXPECT_TRUE(box.visible);
	EXPECT_EQ("确认", box.firstLabel());
	EXPECT_EQ("取消", box.secondLabel());
	EXPECT_FALSE(box.firstEnabled() || box.secondEnabled() || box.checkBoxShown() || box.checkBoxChecked());

	box.setFirstButton(true, nullptr, "好");
	EXPECT_EQ("好", box.firstLabel());
	// An empty label brings back the default caption instead of leaving the button blank.
	box.setFirstButton(true, nullptr, "");
	EXPECT_EQ("确认", box.firstLabel());
	box.setSecondButton(true, nullptr, "稍后");
	box.setSecondButton(true, nullptr, "");
	EXPECT_EQ("取消", box.secondLabel());

	box.setThirdButton(false, nullptr, "充值");
	EXPECT_TRUE(box.thirdShown());

	// A repeated text is dropped and its first colour is kept. The colour packs red in the low
	// byte, so 0xff0000ff is red 1.0 and blue 0.
	box.addLine("网络不稳定", 0xff0000ffu);
	box.addLine("网络不稳定", 0xffffffffu);
	box.addLine("正在重连", 0xffffffffu);
	ASSERT_EQ(2u, box.lines().size());
	EXPECT_EQ(1.0f, box.lines()[0].second.x);  // red of the first colour
	EXPECT_EQ(0.0f, box.lines()[0].second.z);

	// clear also resets the buttons and the check box, not only the lines.
	box.setCheckBox(true, true, nullptr);
	box.clear();
	EXPECT_TRUE(box.lines().empty());
	EXPECT_FALSE(box.firstEnabled() || box.secondEnabled() || box.checkBoxShown());

	// cancel runs the second action only while the second button is enabled, and with a null
	// action it must return without calling anything.
	int cancelled = 0;
	box.setSecondButton(
		false, [&] { ++cancelled; return true; }, "");
	box.cancel();
	EXPECT_EQ(0, cancelled);
	box.setSecondButton(
		true, [&] { ++cancelled; return true; }, "");
	box.cancel();
	EXPECT_EQ(1, cancelled);
	box.setSecondButton(true, nullptr, "");
	box.cancel();
}

// The lower button is 120 by 30 at box offset 424, 87, so the click at 430, 90 lands inside it. It
// carries the first action when that is enabled, otherwise the second. With neither enabled no
// button is drawn and the background shows.
TEST_F(MessageBoxTest, LowerButtonRunsFirstActionElseSecond)
{
	const struct {
		bool first, second;
		int expectFirst, expectSecond;
		bool drawn;
	} cases[] = {
		{true, true, 1, 0, true},
		{true, false, 1, 0, true},
		{false, true, 0, 1, true},
		{false, false, 0, 0, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "first " << c.first << " second " << c.second);
		MessageWidget box;
		int first = 0, second = 0;
		box.setFirstButton(
			c.first, [&] { ++first; return true; }, "");
		box.setSecondButton(
			c.second, [&] { ++second; return true; }, "");
		click(box, kMsgX + 430, kMsgY + 90);
		EXPECT_EQ(c.expectFirst, first);
		EXPECT_EQ(c.expectSecond, second);
		// A default mouse moves the pointer away with the button up, so the redraw shows the
		// normal look rather than the pointed-at or held one.
		mouse = ScriptedMouse();
		drawBox(box);
		const Rgb expected = c.drawn ? colourOf("blue_button1.png") : colourOf("background1.png");
		EXPECT_EQ(expected, pixel(kMsgX + 426, kMsgY + 89));
		// Only one lower button: nothing at the upper button's place.
		EXPECT_EQ(colourOf("background1.png"), pixel(kMsgX + 426, kMsgY + 49));
	}
}

// Away from the button, a held mouse button still gives the normal look. The third case points at
// offset 544, 117, the button's far corner, so the pointed-at area includes that edge. Holding the
// mouse button over the button gives the held look.
TEST_F(MessageBoxTest, ButtonLooksFollowThePointerAndTheLeftButton)
{
	MessageWidget box;
	box.setFirstButton(
		true, [] { return true; }, "");
	const struct {
		float x, y;
		bool down;
		const char *look;
	} cases[] = {
		{10, 10, false, "blue_button1.png"},
		{10, 10, true, "blue_button1.png"},
		{kMsgX + 424 + 120, kMsgY + 87 + 30, false, "blue_button2.png"},
		{kMsgX + 500, kMsgY + 100, true, "blue_button3.png"},
	};
	for (const auto &c : cases) {
		mouse.x = c.x;
		mouse.y = c.y;
		mouse.down = c.down;
		drawBox(box);
		EXPECT_EQ(colourOf(c.look), pixel(kMsgX + 426, kMsgY + 89)) << c.look;
	}
}

// A true result keeps the box visible and a false one hides it. This holds for the lower button,
// the upper (third) button at box y 50, and the warning box's second button.
TEST_F(MessageBoxTest, ActionResultDecidesWhetherTheBoxStays)
{
	for (bool result : {true, false}) {
		SCOPED_TRACE(result);
		MessageWidget lower;
		lower.setFirstButton(
			true, [&] { return result; }, "");
		click(lower, kMsgX + 430, kMsgY + 90);
		EXPECT_EQ(result, lower.visible);

		MessageWidget upper;
		upper.setThirdButton(
			true, [&] { return result; }, "充值");
		click(upper, kMsgX + 430, kMsgY + 50);
		EXPECT_EQ(result, upper.visible);

		WarningWidget warning;
		warning.setSecondButton(
			true, [&] { return result; }, "退出");
		click(warning, kWarnX + 320, kWarnY + 200);
		EXPECT_EQ(result, warning.visible);
	}
	// A hidden box draws nothing.
	MessageWidget hidden;
	hidden.hide();
	drawBox(hidden);
	EXPECT_EQ((Rgb{0, 0, 0}), pixel(kMsgX + 6, kMsgY + 6));
}

// The text is yellow because 0xff00ffff reads on the dark box and keeps its colour, which lets
// leftmost find it. The three-pixel tolerance allows for the glyph's side bearing.
TEST_F(MessageBoxTest, LinesStartAtSixtyWhenTheThirdButtonIsShown)
{
	const Rgb yellow{255, 255, 0};
	for (bool third : {false, true}) {
		SCOPED_TRACE(third);
		MessageWidget box;
		box.addLine("WWWWWWWWWW", 0xff00ffffu);
		if (third) box.setThirdButton(
			true, [] { return true; }, "");
		drawBox(box);
		int left = -1;
		for (int y = kMsgY + 30; y < kMsgY + 80 && left < 0; ++y) left = leftmost(yellow, y);
		ASSERT_GE(left, 0);
		if (third) {
			EXPECT_NEAR(kMsgX + 60, left, 3);
		} else {
			// With no third button the line is centred in the 604-pixel box. For example, a text
			// 200 wide should start 202 pixels in. The width is measured with the subtitle font at
			// its own size.
			ImFont *font = overlayFont(OVERLAY_TEXT_SUBTITLE);
			const float width = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, "WWWWWWWWWW").x;
			EXPECT_NEAR(kMsgX + (604 - width) / 2, left, 3);
		}
	}
}

// Lines written in black or near black are drawn in the theme's text colour, while yellow is kept
// as given. closest picks the drawn colour in the box nearest the expectation, and a distance
// under 30 counts as a match.
TEST_F(MessageBoxTest, LinesGivenForALightBoxReadOnTheDarkOne)
{
	// The producers write their lines in black; a colour of its own stays
	// when it reads and is lightened when it does not.
	const Rgb text{theme::kText.r, theme::kText.g, theme::kText.b};
	const struct {
		uint32_t colour;
		bool textColour;
		Rgb kept;
	} cases[] = {
		{0xff000000u, true, {}},
		{0xff202020u, true, {}},
		{0xff00ffffu, false, {255, 255, 0}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.colour);
		for (bool warning : {false, true}) {
			// WarningWidget is used through a MessageWidget pointer, so one loop body covers both
			// boxes.
			std::unique_ptr<MessageWidget> box(warning ? new WarningWidget() : new MessageWidget());
			box->addLine("是否退出游戏", c.colour);
			drawBox(*box);
			const int left = warning ? kWarnX : kMsgX, top = warning ? kWarnY : kMsgY;
			const Rgb expected = c.textColour ? text : c.kept;
			const Rgb drawn = closest(expected, left, top, left + (warning ? 505 : 604), top + (warning ? 276 : 147));
			EXPECT_LT(distance(drawn, expected), 30) << (warning ? "warning box: " : "message box: ") << drawn;
		}
	}
	// Red does not read on the surface: it comes out lighter, still red, and readable.
	const ImVec4 red = overlay::readableOnSurface(ImVec4(1, 0, 0, 1));
	EXPECT_GE(overlay::contrast(red, overlay::floats(theme::kSurface)), 4.5f);
	EXPECT_EQ(1.0f, red.x);
	EXPECT_LT(red.y, 0.7f);
	EXPECT_EQ(red.y, red.z);
}

// Both boxes are drawn in one frame. Each sampled pixel lies on the first or last row or column of
// its picture, which is 604 by 147 or 505 by 276, so a trimmed or shrunk edge would show the
// window instead.
TEST_F(MessageBoxTest, BoxesAreDrawnToTheirEdges)
{
	MessageWidget message;
	WarningWidget warning;
	drawnFrame([&] {
		message.draw(0, 0, kWidth, kHeight, "");
		warning.draw(0, 0, kWidth, kHeight, "");
	});
	const struct {
		int x, y;
		const char *picture;
	} edges[] = {
		{kMsgX, kMsgY + 70, "background1.png"},
		{kMsgX + 603, kMsgY + 70, "background1.png"},
		{kMsgX + 300, kMsgY, "background1.png"},
		{kMsgX + 300, kMsgY + 146, "background1.png"},
		{kWarnX, kWarnY + 130, "background3.png"},
		{kWarnX + 504, kWarnY + 130, "background3.png"},
		{kWarnX + 250, kWarnY + 275, "background3.png"},
	};
	for (const auto &e : edges) EXPECT_EQ(colourOf(e.picture), pixel(e.x, e.y)) << e.x << "," << e.y;
}

// The 19 by 17 check picture is drawn at box offset 311, 94. One click flips the box to checked
// and reports the new state, true, exactly once.
TEST_F(MessageBoxTest, CheckBoxFlipsAndReportsTheNewState)
{
	MessageWidget box;
	std::vector<bool> reported;
	box.setCheckBox(true, false, [&](bool checked) { reported.push_back(checked); });
	drawBox(box);
	EXPECT_EQ(colourOf("check1.png"), pixel(kMsgX + 311, kMsgY + 94));
	click(box, kMsgX + 315, kMsgY + 99);
	EXPECT_EQ(std::vector<bool>{true}, reported);
	EXPECT_TRUE(box.checkBoxChecked());
	drawBox(box);
	EXPECT_EQ(colourOf("check2.png"), pixel(kMsgX + 311, kMsgY + 94));
}

// Buttons lie at box y 196 and are 30 high, so y + 15 samples their middle row. A lone first
// button covers x 225 to 325 but not 337; the press test below also aims 20 pixels past 215.
TEST_F(MessageBoxTest, WarningButtonsArePlacedAndLookedByTheirAction)
{
	// Buttons are 120 wide: each case samples every button and places that
	// no button covers. The one main action is primary, or the warm
	// purchase look when it buys; the other is secondary.
	const Rgb buy = colourOf("yellow_button1.png");
	const Rgb primary = colourOf("blue_button1.png");
	const Rgb secondary{theme::kRaised.r, theme::kRaised.g, theme::kRaised.b};
	const Rgb none = colourOf("background3.png");
	const struct {
		bool first, second;
		const char *firstLabel, *secondLabel;
		std::vector<std::pair<int, Rgb>> samples;  // box x, colour
	} cases[] = {
		{true, false, "", "", {{127, none}, {225, primary}, {325, primary}, {337, none}}},
		{false, true, "", "", {{127, none}, {225, none}, {313, none}, {325, primary}}},
		// The quit question: its first button quits, it buys nothing.
		{true, true, "", "", {{135, primary}, {280, none}, {325, secondary}}},
		{true, true, "购买云点", "确定", {{135, buy}, {280, none}, {325, secondary}}},
	};
	// The label "购买云点" alone switches the first button to the yellow purchase look. Empty labels
	// keep the primary blue.
	const int buttonY = kWarnY + 196 + 15;
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "first " << c.first << " second " << c.second << " " << c.firstLabel);
		WarningWidget box;
		box.setFirstButton(
			c.first, [] { return true; }, c.firstLabel);
		box.setSecondButton(
			c.second, [] { return true; }, c.secondLabel);
		drawBox(box);
		// The corner pixel proves the background picture itself was drawn.
		EXPECT_EQ(none, pixel(kWarnX + 6, kWarnY + 6));
		for (const auto &sample : c.samples) {
			EXPECT_EQ(sample.second, pixel(kWarnX + sample.first, buttonY)) << "at " << sample.first;
		}
	}
}

// With no third button, the upper place shows only background. A purchase label on the third
// button makes the upper button yellow and demotes the lower one to the raised secondary colour.
// Any other third label makes the upper button primary.
TEST_F(MessageBoxTest, MessageButtonsTakeOneMainAction)
{
	// Alone, the lower button is the main one; beside a purchase it is not.
	const Rgb secondary{theme::kRaised.r, theme::kRaised.g, theme::kRaised.b};
	const struct {
		const char *third;  // null: no third button
		Rgb upper, lower;
	} cases[] = {
		{nullptr, colourOf("background1.png"), colourOf("blue_button1.png")},
		{"购买云点", colourOf("yellow_button1.png"), secondary},
		{"稍后再说", colourOf("blue_button1.png"), secondary},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.third ? c.third : "none");
		MessageWidget box;
		box.setSecondButton(
			true, [] { return true; }, "");
		if (c.third) box.setThirdButton(
			true, [] { return true; }, c.third);
		drawBox(box);
		EXPECT_EQ(c.upper, pixel(kMsgX + 434, kMsgY + 47 + 15));
		EXPECT_EQ(c.lower, pixel(kMsgX + 434, kMsgY + 87 + 15));
	}
}

// The hook feeds only the pointer position and the frame time, so the scripted mouse.down is
// ignored and the button state comes only from the SDL events processed below.
TEST_F(MessageBoxTest, PressAndReleaseWithinOneFrameStillClicks)
{
	WarningWidget box;
	int clicks = 0;
	box.setFirstButton(
		true, [&] { return ++clicks, true; }, "");
	// The button state now comes from the window's events only.
	setOverlayInputHook([this](ImGuiIO &io) {
		io.MousePos = ImVec2(mouse.x, mouse.y);
		io.DeltaTime = mouse.frameSeconds;
	});
	mouse.x = kWarnX + 215 + 20;
	mouse.y = kWarnY + 196 + 10;
	drawBox(box);
	// Both events are queued before the next frame. Two frames follow, and exactly one click must
	// come of the press and release that shared a frame.
	SDL_Event event;
	SDL_zero(event);
	event.button.windowID = SDL_GetWindowID(window);
	event.button.button = SDL_BUTTON_LEFT;
	event.button.clicks = 1;
	event.type = SDL_MOUSEBUTTONDOWN;
	event.button.state = SDL_PRESSED;
	overlayProcessEvent(&event);
	event.type = SDL_MOUSEBUTTONUP;
	event.button.state = SDL_RELEASED;
	overlayProcessEvent(&event);
	drawBox(box);
	drawBox(box);
	EXPECT_EQ(1, clicks);
}

// Before any draw the box has no area, so even the window centre misses. After drawing, hits run
// from cx - 252 to cx + 253 and from cy - 138 to cy + 138, both ends included.
TEST_F(MessageBoxTest, WarningHitTestCoversTheCentredBoxBoundsIncluded)
{
	WarningWidget box;
	const int cx = kWidth / 2, cy = kHeight / 2;
	EXPECT_FALSE(box.hitTest(cx, cy)) << "nothing drawn yet";
	drawBox(box);
	const struct {
		int x, y;
		bool hit;
	} cases[] = {
		{cx - 252, cy, true},
		{cx - 253, cy, false},
		{cx + 253, cy, true},
		{cx + 254, cy, false},
		{cx, cy - 138, true},
		{cx, cy - 139, false},
		{cx, cy + 138, true},
		{cx, cy + 139, false},
	};
	for (const auto &c : cases) EXPECT_EQ(c.hit, box.hitTest(c.x, c.y)) << c.x << "," << c.y;
	box.hide();
	EXPECT_FALSE(box.hitTest(cx, cy));
}

namespace {

// Leaves check2.png out of the picture folder the fixture prepares.
class MissingCheckPictureTest : public MessageBoxTest {
protected:
	std::set<std::string> missingPictures() const override { return {"check2.png"}; }
};

}  // namespace

// Only the message kind is marked failed: its boxes draw nothing, and the failure stays for the
// process even after the picture is written later. Warning boxes still draw.
TEST_F(MissingCheckPictureTest, MessageBoxesStopForTheProcessWarningBoxesGoOn)
{
	MessageWidget box;
	box.setFirstButton(
		true, [] { return true; }, "");
	drawBox(box);
	EXPECT_EQ((Rgb{0, 0, 0}), pixel(kMsgX + 6, kMsgY + 6));
	EXPECT_TRUE(overlayPictureFailed(OVERLAY_KIND_MESSAGE));

	// The picture turning up later changes nothing for this process.
	ASSERT_TRUE(writeSolidPng(std::string(OVERLAY_PICTURE_FOLDER) + "check2.png", {1, 1, 1}));
	MessageWidget later;
	drawBox(later);
	EXPECT_EQ((Rgb{0, 0, 0}), pixel(kMsgX + 6, kMsgY + 6));

	WarningWidget warning;
	drawBox(warning);
	EXPECT_EQ(colourOf("background3.png"), pixel(kWarnX + 6, kWarnY + 6));
	EXPECT_TRUE(warning.drawable());
	EXPECT_FALSE(later.drawable());
}

namespace {

// Leaves the warning box's blue_button4.png out of the picture folder.
class MissingWarningPictureTest : public MessageBoxTest {
protected:
	std::set<std::string> missingPictures() const override { return {"blue_button4.png"}; }
};

}  // namespace

// The box stays visible, so its content is kept, but it is not drawable and hitTest misses, so
// clicks go to whatever is underneath.
TEST_F(MissingWarningPictureTest, InvisibleWarningBoxTakesNoClicks)
{
	WarningWidget box;
	box.setFirstButton(
		true, [] { return false; }, "");
	drawBox(box);
	EXPECT_TRUE(overlayPictureFailed(OVERLAY_KIND_WARNING));
	EXPECT_EQ((Rgb{0, 0, 0}), pixel(kWarnX + 6, kWarnY + 6));
	EXPECT_TRUE(box.visible) << "the message is kept";
	EXPECT_FALSE(box.drawable());
	EXPECT_FALSE(box.hitTest(kWidth / 2, kHeight / 2));
}
