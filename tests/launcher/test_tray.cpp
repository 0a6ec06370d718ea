// The tray icon: its menu, and which activations ask to show the window.
#include "ui/systemtrayicon.h"

#include "support/widget_test_app.h"

#include <QAction>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class TrayTest : public ::testing::Test
{
protected:
    void SetUp() override { widgetTestApp(); }
};

}  // namespace

// Each test gets the shared widget test app before it builds a SystemTrayIcon, so every tray, its
// menu and the signal spies below are made after that set-up has run.
TEST_F(TrayTest, MenuOffersShowThenQuit)
{
    // The tray is expected to show itself and attach its own menu as the context menu as soon as
    // it is built, with no further calls.
    SystemTrayIcon tray;
    QSignalSpy shown(&tray, &SystemTrayIcon::sigShow);
    QSignalSpy quit(&tray, &SystemTrayIcon::sigQuit);

    EXPECT_TRUE(tray.isVisible());
    ASSERT_EQ(tray.contextMenu(), tray.menu());
    EXPECT_EQ(tray.menu()->objectName(), "SystemTrayIconMenu");
    const QList<QAction*> actions = tray.menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), "Show");
    EXPECT_EQ(actions[1]->text(), "Quit");
    EXPECT_TRUE(actions[0]->shortcut().isEmpty());
    EXPECT_TRUE(actions[1]->shortcut().isEmpty());

    // The spies count cumulatively, so after Quit fires, sigShow must still read 1: each action
    // raises only its own signal.
    actions[0]->trigger();
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(quit.count(), 0);
    actions[1]->trigger();
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(quit.count(), 1);
}

TEST_F(TrayTest, ClicksAskToShowAndTheContextClickOpensTheMenu)
{
    struct Case
    {
        QSystemTrayIcon::ActivationReason reason;
        int shows;
        bool menuOpen;
    };
    // Every reason but Context, Unknown included, counts as one show request; Context raises no
    // sigShow and only opens the menu.
    const Case cases[] = {
        {QSystemTrayIcon::Trigger, 1, false},
        {QSystemTrayIcon::DoubleClick, 1, false},
        {QSystemTrayIcon::MiddleClick, 1, false},
        {QSystemTrayIcon::Unknown, 1, false},
        {QSystemTrayIcon::Context, 0, true},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(int(tc.reason));
        // A fresh tray for each reason keeps spy counts and menu visibility from one case out of
        // the next.
        SystemTrayIcon tray;
        QSignalSpy shown(&tray, &SystemTrayIcon::sigShow);
        emit tray.activated(tc.reason);
        EXPECT_EQ(shown.count(), tc.shows);
        EXPECT_EQ(tray.menu()->isVisible(), tc.menuOpen);

        // A second context activation while the menu is open opens no second one.
        if (tc.menuOpen) {
            // The position is kept so the repeat activation can be shown not to move or pop up the
            // menu again.
            const QPoint at = tray.menu()->pos();
            emit tray.activated(tc.reason);
            EXPECT_TRUE(tray.menu()->isVisible());
            EXPECT_EQ(tray.menu()->pos(), at);
            // Closes the menu this case opened before its tray goes out of scope.
            tray.menu()->hide();
        }
    }
}
