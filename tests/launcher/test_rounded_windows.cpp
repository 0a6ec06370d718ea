// The rounded windows on an X11 desktop without a compositing manager,
// where a see-through pixel shows black: the close-behaviour dialog (its
// picture has open strips above and below) and the message box are drawn
// opaque with square corners, and a compositor makes them see-through again.
#include "ui/mainwnd/closebehaviordlg.h"
#include "ui/msgbox.h"

#include "linux/qttheme.h"

#include "support/compositor_standin.h"
#include "support/widget_test_app.h"
#include "support/x_desktop.h"

#include <gtest/gtest.h>

namespace {

const char kOnDisplay[] = "NIMBRA_ROUNDED_WINDOWS_ON_X11";

// The corners of the window and of the part of it that it keeps, as the
// screen shows them.
void expectNoBlackCorners(QWidget* window, const char* name)
{
    SCOPED_TRACE(name);
    const QImage shot = support::shownOnScreen(window);
    ASSERT_FALSE(shot.isNull());
    ASSERT_EQ(shot.size(), window->size());
    const QRect kept = window->mask().isEmpty() ? window->rect() : window->mask().boundingRect();
    EXPECT_EQ(support::blackCorners(shot, window->rect()), "");
    EXPECT_EQ(support::blackCorners(shot, kept), "");
}

}  // namespace

// Runs only on the display that the test below starts.
TEST(RoundedWindowsOnX11, DrawnOpaqueUnlessACompositorRuns)
{
    if (!qEnvironmentVariableIsSet(kOnDisplay))
        GTEST_SKIP() << "runs only on the test's own X server";
    widgetTestApp();
    theme::apply(*qApp, ":/def.qss");
    ASSERT_FALSE(theme::translucentWindows());
    {
        CloseBehaviorDlg close;
        EXPECT_FALSE(close.testAttribute(Qt::WA_TranslucentBackground));
        expectNoBlackCorners(&close, "close behaviour");
        // The open strips above and below its picture are cut away.
        const QRect kept = close.mask().boundingRect();
        const QRect picture = close.findChild<QWidget*>("widget_bg")->geometry();
        EXPECT_TRUE(kept == picture) << "keeps " << kept.y() << "+" << kept.height() << " of the picture's "
                                     << picture.y() << "+" << picture.height();
    }
    {
        MsgBox box(false, nullptr);
        box.setText("Are you sure to quit?");
        expectNoBlackCorners(&box, "message box");
    }

    support::CompositorStandIn compositor;
    ASSERT_TRUE(compositor.owns());
    theme::apply(*qApp, ":/def.qss");
    EXPECT_TRUE(theme::translucentWindows());
    MsgBox box(false, nullptr);
    EXPECT_TRUE(box.testAttribute(Qt::WA_TranslucentBackground));
}

TEST(RoundedWindows, HaveNoBlackCornersWithoutACompositor)
{
    bool noServer = false;
    const QByteArray failures = support::failuresOnOwnDisplay("RoundedWindowsOnX11.*", kOnDisplay, &noServer);
    if (noServer)
        GTEST_SKIP() << "Xvfb is not installed";
    EXPECT_EQ(failures, "");
}
