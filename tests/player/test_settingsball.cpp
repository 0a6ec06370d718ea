// The settings ball: opening and folding, dragging inside the window, the hit
// area, the balance line and a missing picture.
#include <gtest/gtest.h>

#include <algorithm>

#include "overlay_fixture.h"
#include "player/renderer/SettingsBall.h"

namespace {

class SettingsBallTest : public OverlayTest {
protected:
	void SetUp() override
	{
		OverlayTest::SetUp();
		ball.reset(new SettingWidget());
		ball->onNotifyLauncher = [this] { ++notified; };
		ball->onUserSetImageBitrate = [this](int) { ++bitrateChanges; };
	}
	void TearDown() override
	{
		ball.reset();
		OverlayTest::TearDown();
	}
	void drawBall(int width = kWidth, int height = kHeight)
	{
		drawnFrame([&] { ball->draw(0, 0, width, height, ""); });
	}
	// Holds the left button for `frames` frames of `seconds` each, then
	// releases it, without moving.
	void press(float x, float y, int frames, float seconds)
	{
		mouse.x = x;
		mouse.y = y;
		mouse.frameSeconds = seconds;
		drawBall();
		mouse.down = true;
		for (int i = 0; i < frames; ++i) drawBall();
		mouse.down = false;
		drawBall();
		mouse.frameSeconds = 1.0f / 60.0f;
	}

	// Frames until the ball rests: a panel that would leave the window is
	// pulled back inside on the next frame, seen by the one after.
	void settle()
	{
		mouse = ScriptedMouse();
		drawBall();
		drawBall();
	}
	// A short click on the ball wherever it rests.
	void clickBall()
	{
		settle();
		press(ball->windowX() + 60, ball->windowY() + 70, 2, 0.05f);
		settle();
	}

	std::unique_ptr<SettingWidget> ball;
	int notified = 0;
	int bitrateChanges = 0;
	// Where the ball starts in a 1280 × 720 window, and a point on it.
	const float startX = kWidth - kWidth / 4;
	const float startY = kHeight / 4;
	const float onBallX = startX + 60;
	const float onBallY = startY + 70;
};

}  // namespace

TEST_F(SettingsBallTest, StartsFoldedAtTheQuarterWithItsTexts)
{
	EXPECT_FALSE(ball->expanded());
	EXPECT_EQ("1", ball->lossText);
	EXPECT_EQ("10", ball->latencyText);
	EXPECT_EQ("华南", ball->regionText);
	EXPECT_EQ("9999", ball->balanceText);
	EXPECT_EQ(1, ball->qualityIndex);
	drawBall();
	EXPECT_EQ(startX, ball->windowX());
	EXPECT_EQ(startY, ball->windowY());
	EXPECT_EQ(colourOf("floating_button1.png"), pixel((int)startX + 5, (int)startY + 5));
}

TEST_F(SettingsBallTest, ShortClickOpensAndLongPressDoesNot)
{
	const struct {
		int frames;
		float seconds;
		bool opens;
	} cases[] = {
		{2, 0.05f, true},  // held 0.05 s
		{3, 0.1f, false},  // held 0.2 s
		{8, 0.1f, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.frames << " frames of " << c.seconds);
		ball.reset(new SettingWidget());
		press(onBallX, onBallY, c.frames, c.seconds);
		EXPECT_EQ(c.opens, ball->expanded());
	}
	// Click by click it opens and folds; a click off the ball does nothing.
	clickBall();
	EXPECT_TRUE(ball->expanded());
	clickBall();
	EXPECT_FALSE(ball->expanded());
	press(ball->windowX() + 20, ball->windowY() + 70, 2, 0.05f);
	EXPECT_FALSE(ball->expanded());
}

TEST_F(SettingsBallTest, OpenedPanelStaysInsideAndItsCloseButtonFoldsIt)
{
	drawBall();
	clickBall();
	ASSERT_TRUE(ball->expanded());
	// 447 wide once opened: pulled back from 960 to fit.
	const int px = kWidth - 447, py = (int)startY;
	EXPECT_EQ(px, ball->windowX());
	EXPECT_EQ(colourOf("background2.png"), pixel(px + 200, py + 100));
	EXPECT_EQ(colourOf("close1.png"), pixel(px + 362, py + 67));
	mouse.x = px + 390;
	mouse.y = py + 90;
	drawBall();
	EXPECT_EQ(colourOf("close2.png"), pixel(px + 362, py + 67));
	mouse.down = true;
	drawBall();
	mouse.down = false;
	EXPECT_FALSE(ball->expanded());
	drawBall();
	EXPECT_EQ(px, ball->windowX());
}

TEST_F(SettingsBallTest, NothingOnTheBallChangesQualityOrNotifiesTheLauncher)
{
	drawBall();
	clickBall();
	const float px = ball->windowX(), py = ball->windowY();
	for (float y = py; y < py + 150; y += 25) {
		for (float x = px; x < px + 450; x += 40) press(x, y, 1, 0.05f);
	}
	EXPECT_EQ(0, notified);
	EXPECT_EQ(0, bitrateChanges);
	EXPECT_EQ(1, ball->qualityIndex);
}

TEST_F(SettingsBallTest, DraggingConfinesTheCursorAndKeepsTheBallInside)
{
	mouse.x = onBallX;
	mouse.y = onBallY;
	drawBall();
	mouse.down = true;
	drawBall();
	mouse.x += 10;
	mouse.y += 10;
	drawBall();
	EXPECT_EQ(startX + 10, ball->windowX());
	EXPECT_TRUE(ball->cursorConfined());
	// The pointer keeps its offset into the 130 × 132 window and may travel
	// as far as keeps the window inside.
	const SDL_Rect *rect = SDL_GetWindowMouseRect(window);
	ASSERT_NE(nullptr, rect);
	EXPECT_EQ(60, rect->x);
	EXPECT_EQ(70, rect->y);
	EXPECT_EQ(kWidth - 130 + 1, rect->w);
	EXPECT_EQ(kHeight - 132 + 1, rect->h);

	// Pushed past the edge anyway: while held it may hang out, once
	// released it comes back inside.
	mouse.x += 1000;
	mouse.y += 1000;
	drawBall();
	mouse.down = false;
	drawBall();
	EXPECT_FALSE(ball->cursorConfined());
	EXPECT_EQ(nullptr, SDL_GetWindowMouseRect(window));
	EXPECT_FALSE(ball->expanded());
	for (int i = 0; i < 2; ++i) drawBall();
	EXPECT_EQ(kWidth - 150, ball->windowX());
	EXPECT_EQ(kHeight - 150, ball->windowY());
	EXPECT_EQ(colourOf("floating_button1.png"), pixel(kWidth - 150 + 5, kHeight - 150 + 5));
}

TEST_F(SettingsBallTest, ResizeBringsAnOutsideBallBackWithoutAPress)
{
	drawBall();
	SDL_SetWindowSize(window, 800, 600);
	for (int i = 0; i < 3; ++i) frame([&] { ball->draw(0, 0, 800, 600, ""); });
	EXPECT_EQ(800 - 150, ball->windowX());
	EXPECT_EQ(startY, ball->windowY());
}

TEST_F(SettingsBallTest, HitAreaIsTheBallSquareOrThePanelStrip)
{
	// Offsets from the window's corner.
	const struct {
		int x, y;
		bool folded, expanded;
	} cases[] = {
		{30, 40, true, true},
		{29, 40, false, false},
		{30, 39, false, false},
		{100, 110, true, true},
		{101, 60, false, true},
		{100, 111, false, false},
		{410, 110, false, true},
		{411, 60, false, false},
	};
	drawBall();
	for (bool open : {false, true}) {
		if (open) clickBall();
		ASSERT_EQ(open, ball->expanded());
		const int px = (int)ball->windowX(), py = (int)ball->windowY();
		for (const auto &c : cases) {
			EXPECT_EQ(open ? c.expanded : c.folded, ball->hitTest(px + c.x, py + c.y))
				<< (open ? "open " : "folded ") << c.x << "," << c.y;
		}
	}
}

TEST_F(SettingsBallTest, BalanceLineStartsAtItsWidthBeforeTwoSixty)
{
	drawBall();
	clickBall();
	ASSERT_TRUE(ball->expanded());
	drawBall();
	const int px = (int)ball->windowX(), py = (int)ball->windowY();
	const int x0 = 260 - (int)ImGui::CalcTextSize("9999").x;
	EXPECT_EQ(colourOf("cloud.png"), pixel(px + x0 + 1, py + 60));
	EXPECT_EQ(colourOf("background2.png"), pixel(px + x0 - 2, py + 60));

	ball->balanceText = "1234567890123456";
	drawBall();
	EXPECT_EQ("     ", ball->balanceText);
	ball->balanceText = "123456789012345";
	drawBall();
	EXPECT_EQ("123456789012345", ball->balanceText);
}

TEST_F(SettingsBallTest, ABalanceNotComeYetShowsAPlaceholderInThePill)
{
	// The player hands over an empty text until the first balance arrives;
	// an over-long one is blanked. Either way the pill says "--".
	drawBall();
	clickBall();
	ASSERT_TRUE(ball->expanded());
	const int px = (int)ball->windowX(), py = (int)ball->windowY();
	const int x0 = 260 - (int)ImGui::CalcTextSize("--").x;
	for (const char *balance : {"", "1234567890123456"}) {
		SCOPED_TRACE(balance);
		ball->balanceText = balance;
		drawBall();
		EXPECT_EQ(colourOf("cloud.png"), pixel(px + x0 + 1, py + 60));
		// The placeholder's dashes in the pill, light as the text colour:
		// lighter than any picture of the fixture.
		const Rgb text{theme::kText.r, theme::kText.g, theme::kText.b};
		const Rgb drawn = closest(text, px + x0 + 30, py + 43, px + 320, py + 63);
		EXPECT_GT(std::min({drawn.r, drawn.g, drawn.b}), 100) << drawn;
	}
}

TEST_F(SettingsBallTest, TheLatencyIsCentredOnTheBallWhateverItsWidth)
{
	// Text pixels: light on every picture of the fixture.
	auto light = [](const Rgb &p) { return std::min({p.r, p.g, p.b}) > 100; };
	for (const char *latency : {"8", "128", "1024"}) {
		SCOPED_TRACE(latency);
		ball->latencyText = latency;
		drawBall();
		int left = kWidth, right = -1;
		for (int y = (int)startY + 60; y < (int)startY + 90; ++y) {
			for (int x = (int)startX; x < (int)startX + 150; ++x) {
				if (!light(pixel(x, y))) continue;
				left = std::min(left, x);
				right = std::max(right, x);
			}
		}
		ASSERT_GE(right, left);
		// The ball's disc is centred 70 from the window's corner, 28 around.
		EXPECT_NEAR(startX + 70, (left + right) / 2.0, 2.0);
		EXPECT_GT(left, startX + 42);
		EXPECT_LT(right, startX + 98);
	}
}

namespace {

class MissingBallPictureTest : public SettingsBallTest {
protected:
	std::set<std::string> missingPictures() const override { return {"floating_button2.png"}; }
};

}  // namespace

TEST_F(MissingBallPictureTest, BallStopsDrawingForTheProcess)
{
	drawBall();
	EXPECT_TRUE(overlayPictureFailed(OVERLAY_KIND_SETTINGS));
	EXPECT_EQ((Rgb{0, 0, 0}), pixel((int)startX + 5, (int)startY + 5));
	EXPECT_FALSE(overlayPictureFailed(OVERLAY_KIND_MESSAGE));
	// An undrawn ball takes no clicks: neither at the window's corner nor
	// where it would have started.
	EXPECT_FALSE(ball->drawable());
	EXPECT_FALSE(ball->hitTest(60, 70));
	EXPECT_FALSE(ball->hitTest((int)onBallX, (int)onBallY));
}

TEST_F(SettingsBallTest, NoClicksAreTakenBeforeTheFirstDrawOrWhileHidden)
{
	EXPECT_FALSE(ball->hitTest(60, 70)) << "not drawn yet";
	drawBall();
	EXPECT_TRUE(ball->hitTest((int)onBallX, (int)onBallY));
	ball->hide();
	EXPECT_FALSE(ball->hitTest((int)onBallX, (int)onBallY));
}
