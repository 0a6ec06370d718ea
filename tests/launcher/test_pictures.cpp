// The launcher's pictures: every one in its resources shows something, and
// every one its style sheet and code name is there.
#include "support/widget_test_app.h"
#include "picture_checks.h"
#include "ui/launcherresources.h"

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>

#include <gtest/gtest.h>

namespace {

// Fixture for the picture tests: SetUp calls widgetTestApp() before each test, because the QIcon
// and QPixmap work below needs a running Qt application.
class LauncherPicturesTest : public ::testing::Test
{
protected:
    void SetUp() override { widgetTestApp(); }
};

}  // namespace

TEST_F(LauncherPicturesTest, EveryResourcePictureShowsSomething)
{
    const QStringList pictures = resourcePictures();
    // The lower bound stops the test passing without checking anything when resourcePictures()
    // returns an empty or shortened list.
    EXPECT_GE(pictures.size(), 85);
    expectVisiblePictures(pictures);
}

TEST_F(LauncherPicturesTest, EveryNamedPictureIsThere)
{
    QStringList named = styleSheetPictures(QStringLiteral(":/def.qss"));
    // A floor on the style sheet's count, so that a parse returning few or no names fails instead
    // of checking nothing.
    EXPECT_GE(named.size(), 40);
    // Named by code rather than by the style sheet.
    named << ":/pix/app.png"
          << ":/pix/bg_login.png"
          << ":/pix/settings_btn.png"
          << ":/pix/settings_btn_hovrt.png"
          << ":/pix/settings_btn_pressed.png"
          << ":/pix/login.png"
          << ":/pix/login_disabled.png"
          << ":/pix/purchase/item.png"
          << ":/pix/purchase/item_selected.png"
          << ":/pix/purchase/item_disabled.png";
    // QFile::exists on a ":/" path looks in the compiled resource tree, and the name goes into the
    // failure message so each missing picture is reported by itself.
    for (const QString& name : named) {
        EXPECT_TRUE(QFile::exists(name)) << name.toStdString();
    }
    expectVisiblePictures(named);
}

TEST_F(LauncherPicturesTest, ButtonStatesLookDifferent)
{
    // Each row holds a base name and then up to three state suffixes, and nullptr ends a row
    // early. For example, the "submit" row compares :/pix/submit_hover.png, submit_pressed.png and
    // submit_disabled.png against :/pix/submit.png.
    const char* families[][4] = {
        {"alert_msg_cloudpoint", "_hover", "_pressed", nullptr},
        {"alert_msg_ok", "_hover", "_pressed", nullptr},
        {"close_tip", "_hover", "_pressed", nullptr},
        {"queue_cancel", "_hover", "_pressed", nullptr},
        {"submit", "_hover", "_pressed", "_disabled"},
        {"feedback_close_btn", "_hover", "_pressed", nullptr},
        {"purchase/pay", "_hover", "_pressed", nullptr},
        {"login", "_hover", "_pressed", "_disabled"},
        {"launch_game", "_hover", "_pressed", "_disabled"},
        {"msgbox_btn_empyt", "_hover", "_pressed", "_disabled"},
    };
    for (const auto& family : families) {
        const QString base = QStringLiteral(":/pix/") + family[0];
        const QImage normal(base + ".png");
        ASSERT_FALSE(normal.isNull()) << family[0];
        // Stops after the third suffix or at the first nullptr, whichever comes first.
        for (int i = 1; i < 4 && family[i]; ++i) {
            const QImage state(base + family[i] + ".png");
            ASSERT_FALSE(state.isNull()) << family[0] << family[i];
            // Each state must have the normal picture's size but different pixels. QImage equality
            // compares the pixel data, so a state file that only copies the normal picture fails
            // here.
            EXPECT_EQ(state.size(), normal.size()) << family[0] << family[i];
            EXPECT_NE(state, normal) << family[0] << family[i];
        }
    }
}

TEST_F(LauncherPicturesTest, ProgramIconScalesToTraySizes)
{
    const QIcon icon(QStringLiteral("://pix/app.png"));
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 32, 64}) {
        // QIcon::pixmap returns a pixmap no larger than the request, so the width assertion checks
        // that the icon really fills 16, 32 and 64 pixels.
        const QImage image = icon.pixmap(size, size).toImage();
        ASSERT_EQ(image.width(), size);
        // Scans pixels only until it finds one with non-zero alpha, so a fully transparent scaled
        // icon fails.
        bool visible = false;
        for (int y = 0; y < image.height() && !visible; ++y)
            for (int x = 0; x < image.width() && !visible; ++x) visible = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(visible) << size;
    }
}

TEST_F(LauncherPicturesTest, WindowsAndTrayShareTheApplicationIcon)
{
    // Keeps the current application icon and clears it, so the first call must build an icon even
    // when the application has none.
    const QIcon before = QGuiApplication::windowIcon();
    QGuiApplication::setWindowIcon(QIcon());
    const QIcon own = launcherIcon();
    EXPECT_FALSE(own.isNull());
    QGuiApplication::setWindowIcon(own);
    // The same icon, not the picture read again.
    EXPECT_EQ(launcherIcon().cacheKey(), own.cacheKey());
    // Restores the saved icon. A failed EXPECT does not return early, so this line still runs and
    // later tests see the original icon.
    QGuiApplication::setWindowIcon(before);
}
