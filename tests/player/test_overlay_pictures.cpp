// playwire's overlay pictures as the build installs them beside the program:
// each one the message box, the warning box and the settings ball load is
// there, at the size the widgets count, and shows something.
#include "picture_checks.h"
#include "player/renderer/OverlayContext.h"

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
