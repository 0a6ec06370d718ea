// The installer's and the uninstaller's message box on an X11 desktop
// without a compositing manager, where a see-through pixel shows black: it
// is drawn opaque, with square corners.
#include "installerapp.h"
#include "mainwindow.h"
#include "setupwindows.h"

#include "linux/qttheme.h"

#include "support/qt_app.h"
#include "support/x_desktop.h"

#include <gtest/gtest.h>

namespace {

const char kOnDisplay[] = "INSTALLER_ROUNDED_WINDOWS_ON_X11";

}  // namespace

// Runs only on the display that the test below starts.
TEST(RoundedWindowsOnX11, MessageBoxIsDrawnOpaque)
{
    if (!qEnvironmentVariableIsSet(kOnDisplay))
        GTEST_SKIP() << "runs only on the test's own X server";
    support::offscreenTestApp("test_installer");
    initInstallerLook();
    ASSERT_FALSE(theme::translucentWindows());
    MsgBox4Setup box(false);
    box.setText(MainWindow::tr("The Installer is already running."));
    box.setButtonTexts(MainWindow::tr("Okay"), QString());
    EXPECT_FALSE(box.testAttribute(Qt::WA_TranslucentBackground));
    const QImage shot = support::shownOnScreen(&box);
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(support::blackCorners(shot, shot.rect()), "");
}

TEST(RoundedWindows, HaveNoBlackCornersWithoutACompositor)
{
    bool noServer = false;
    const QByteArray failures = support::failuresOnOwnDisplay("RoundedWindowsOnX11.*", kOnDisplay, &noServer);
    if (noServer)
        GTEST_SKIP() << "Xvfb is not installed";
    EXPECT_EQ(failures, "");
}
