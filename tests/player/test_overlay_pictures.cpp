// playwire's overlay pictures as the build installs them beside the program:
// each one the message box, the warning box and the settings ball load is
// there, at the size the widgets count, and shows something.
#include "picture_checks.h"
#include "player/renderer/OverlayContext.h"
#include "player/renderer/Widget.h"

#include <QImage>
#include <QSize>

#include <gtest/gtest.h>

TEST(OverlayPicturesTest, EveryPictureTheWidgetsLoadIsInstalled)
{
	struct Picture {
		QString name;
		QSize size;
	};
	std::vector<Picture> pictures = {
		{"background1.png", {604, 147}},
		{"background2.png", {380, 110}},
		{"background3.png", {505, 276}},
		{"icon.png", {45, 45}},
		{"cloud.png", {30, 22}},
		{"cloud_background.png", {110, 20}},
		{"check1.png", {19, 17}},
		{"check2.png", {19, 17}},
		{"floating_button1.png", {150, 150}},
		{"floating_button2.png", {150, 150}},
	};
	for (int i = 1; i <= 4; ++i) {
		pictures.push_back({QStringLiteral("blue_button%1.png").arg(i), {120, 30}});
		pictures.push_back({QStringLiteral("yellow_button%1.png").arg(i), {120, 30}});
		pictures.push_back({QStringLiteral("recharge%1.png").arg(i), {33, 20}});
		pictures.push_back({QStringLiteral("close%1.png").arg(i), {25, 25}});
	}
	const QString folder = QStringLiteral(NC_BIN_DIR "/" OVERLAY_PICTURE_FOLDER);
	for (const Picture &p : pictures) {
		const QString path = folder + p.name;
		EXPECT_EQ(QImage(path).size(), p.size) << path.toStdString();
		const QString fault = pictureFault(path);
		EXPECT_TRUE(fault.isEmpty()) << path.toStdString() << " " << fault.toStdString();
	}
	// Normal, pointed-at and held looks of a button differ.
	for (const char *set : {"blue_button", "yellow_button", "recharge", "close"}) {
		const QImage normal(folder + set + "1.png");
		EXPECT_NE(normal, QImage(folder + set + "2.png")) << set;
		EXPECT_NE(normal, QImage(folder + set + "3.png")) << set;
	}
}

TEST(OverlayPicturesTest, TheTextsDrawnOnThePicturesRead)
{
	// Where the widgets write on a picture, and in which theme colour.
	const struct {
		const char *picture;
		int x, y;
		theme::Rgba text;
	} places[] = {
		{"background1.png", 60, 60, theme::kText},             // message lines
		{"background1.png", 340, 100, theme::kTextSecondary},  // "不再提示"
		{"background3.png", 277, 118, theme::kText},           // warning lines
		{"background2.png", 64, 42, theme::kTextSecondary},    // "服务器: "
		{"background2.png", 200, 42, theme::kText},            // "延迟: 10ms"
		{"cloud_background.png", 55, 10, theme::kText},        // the balance
		{"floating_button1.png", 70, 75, theme::kText},        // the latency
		{"floating_button2.png", 70, 75, theme::kText},
		{"blue_button1.png", 60, 15, theme::kOnAccent},
		{"blue_button2.png", 60, 15, theme::kOnAccent},
		{"blue_button3.png", 60, 15, theme::kOnAccent},
		{"yellow_button1.png", 60, 15, theme::kOnBuy},
		{"yellow_button2.png", 60, 15, theme::kOnBuy},
		{"yellow_button3.png", 60, 15, theme::kOnBuy},
	};
	const QString folder = QStringLiteral(NC_BIN_DIR "/" OVERLAY_PICTURE_FOLDER);
	for (const auto &p : places) {
		const QImage image(folder + p.picture);
		ASSERT_FALSE(image.isNull()) << p.picture;
		const QRgb back = image.pixel(p.x, p.y);
		EXPECT_EQ(255, qAlpha(back)) << p.picture << " is see-through where text goes";
		const ImVec4 behind(qRed(back) / 255.0f, qGreen(back) / 255.0f, qBlue(back) / 255.0f, 1.0f);
		EXPECT_GE(overlay::contrast(overlay::floats(p.text), behind), 4.5f) << p.picture << " at " << p.x << "," << p.y;
	}
}

TEST(OverlayPicturesTest, TheOpenBallsMarkIsCentredOnTheBall)
{
	// The mark is drawn 51, 52 over the ball drawn at 0, 0: its disc must
	// share the ball's centre, or it hangs off to one side.
	const QString folder = QStringLiteral(NC_BIN_DIR "/" OVERLAY_PICTURE_FOLDER);
	auto centre = [](const QImage &image, int dx, int dy, bool (*inside)(QRgb)) {
		double sx = 0, sy = 0;
		int n = 0;
		for (int y = 0; y < image.height(); ++y)
			for (int x = 0; x < image.width(); ++x)
				if (inside(image.pixel(x, y))) sx += x + dx, sy += y + dy, ++n;
		return n ? QPointF(sx / n, sy / n) : QPointF(-1, -1);
	};
	const QPointF mark = centre(QImage(folder + "icon.png"), 51, 52, [](QRgb p) { return qAlpha(p) > 128; });
	// The ball's ring: its opaque blue-ish pixels.
	const QPointF ball = centre(QImage(folder + "floating_button1.png"), 0, 0,
		[](QRgb p) { return qAlpha(p) > 200 && qBlue(p) > 200 && qRed(p) < 120; });
	EXPECT_NEAR(ball.x(), mark.x(), 1.5);
	EXPECT_NEAR(ball.y(), mark.y(), 1.5);
}
