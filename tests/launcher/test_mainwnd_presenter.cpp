// The main window's decisions and texts, without any widget: which launch
// refusal wins, when the launch button works, the progress and countdown
// lines, the friendly restore message and the close button's action.
#include "ui/mainwnd/mainwnd_presenter.h"

#include <gtest/gtest.h>

namespace {

using P = MainWndPresenter;

TEST(MainWndPresenter, LaunchRefusalsInOrderAndButtonState)
{
    struct Case
    {
        bool expl;
        bool valid;
        const char* balance;
        const char* refusal;
    };
    const Case cases[] = {
        {true, false, "", "Coming soon"},  // the quality is refused before the account
        {false, false, "12", "Invalid Account."},
        {false, true, "", "Couldpoint is used up."},
        {false, true, "0", "Couldpoint is used up."},
        {false, true, "x", "Couldpoint is used up."},  // not a number counts as none
        {false, true, "12", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.expl << c.valid << " '" << c.balance << "'");
        EXPECT_EQ(P::launchRefusal(c.expl, c.valid, QString::fromLatin1(c.balance)), QString::fromLatin1(c.refusal));
    }

    EXPECT_TRUE(P::launchEnabled(true, false, false, false));
    EXPECT_FALSE(P::launchEnabled(false, false, false, false));
    EXPECT_FALSE(P::launchEnabled(true, true, false, false));
    EXPECT_FALSE(P::launchEnabled(true, false, true, false));
    EXPECT_FALSE(P::launchEnabled(true, false, false, true));
}

TEST(MainWndPresenter, ProgressCountdownAndRestoreTexts)
{
    EXPECT_EQ(P::progressText(WebSocketController::PT_InitGame), "initializeing game");
    EXPECT_EQ(P::progressText(WebSocketController::PT_UpdateGame), "updating game");
    EXPECT_TRUE(P::progressText(WebSocketController::ProgressType(5)).isEmpty());
    EXPECT_TRUE(P::progressText(WebSocketController::ProgressType(-1)).isEmpty());

    struct Left
    {
        int sec;
        const char* shown;
    };
    const Left lefts[] = {{125, "2mins"}, {61, "1mins"}, {60, "60sec"}, {1, "1sec"}};
    for (const Left& l : lefts) {
        EXPECT_EQ(P::timeLeftText("bob", l.sec),
                  QString("User $bob,\nyou only have %1 left, please be careful").arg(l.shown));
    }
    EXPECT_EQ(P::balanceAlertText(true), "Sorry, the cloud point is run out.");
    EXPECT_EQ(P::balanceAlertText(false), "Cloud point is about to run out");

    const QString refused = "QWebSocketPrivate::processHandshake: Unhandled http status code: 403";
    EXPECT_EQ(P::restoreText(refused), "Please logout and try again.");
    EXPECT_EQ(P::restoreText("Server busy"), "Server busy");
    EXPECT_EQ(P::restoreText("x " + refused), "x " + refused);  // only as the message's start
    EXPECT_TRUE(P::restoreText(QString()).isEmpty());
}

TEST(MainWndPresenter, CloseActionFollowsBehaviourAndTray)
{
    EXPECT_EQ(P::closeAction(1, true), P::CloseWindow);
    EXPECT_EQ(P::closeAction(1, false), P::CloseWindow);
    EXPECT_EQ(P::closeAction(0, true), P::HideToTray);
    // No tray icon could bring a hidden window back.
    EXPECT_EQ(P::closeAction(0, false), P::Minimize);
}

}  // namespace
