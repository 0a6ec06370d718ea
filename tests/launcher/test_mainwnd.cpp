// The main window: picture-quality choice, the launch road's refusals, the
// balance and notice replies, the queue and progress windows it holds, and
// how it comes back after a game, a failure or a sign-in elsewhere.
#include "network/apiendpoint.h"
#include "ui/mainwnd/mainwnd.h"

#include "component/datacollector.h"
#include "component/inimanager.h"
#include "component/questionnaireencoder.h"
#include "component/payloadcipher.h"
#include "network/apitls.h"
#include "platform/osutil.h"
#include "ui/alerts/gametimealertdlg.h"
#include "ui/feedbackdlg.h"
#include "ui/launchingprogressdlg.h"
#include "ui/launchwaitingwnd.h"
#include "ui/mainwnd/paymentdlg.h"
#include "ui/msgbox.h"
#include "ui/networkcheckwnd.h"
#include "ui/settingsbuttonarea.h"
#include "ui/systemtrayicon.h"
#include "ui/widgets/aniprogressbar.h"
#include "ui/widgets/windowdrag.h"

#include "fakes/FakeHttpsApi.h"
#include "fakes/FakeLaunchChannel.h"
#include "support/widget_test_app.h"

#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QMenu>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include "support/launcher_fixtures.h"
#include "support/page_catcher.h"

#include <functional>

namespace {

// Key of the picture-quality entry. storedQuality reads it from the user file directly, so a
// missing entry shows as an invalid QVariant even where IniManager's value() still returns the
// comm.ini value, 6.
const QString kQuality = QStringLiteral("game/picture_quality");

// Answers every modal dialog that opens while it exists: a message box is
// recorded ("square" or "strip" plus its text) and confirmed, any other
// dialog is recorded by class name and rejected once ready() holds for it.
class DialogAnswerer : public QObject
{
public:
    // Modal dialogs run their own event loop, so the test's next line waits until the dialog
    // closes. The 5 ms timer still fires inside that nested loop, and that is where every dialog
    // gets answered.
    DialogAnswerer()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // `last` stops a dialog from being handled again while it is still closing. Being a
            // QPointer, it reads null once that dialog is deleted, so a later dialog that happens
            // to reuse the address is not mistaken for it.
            if (!modal || modal == last || !ready(modal))
                return;
            last = modal;
            if (auto* box = qobject_cast<MsgBox*>(modal)) {
                // The two message-box looks are told apart by the is_square property of the
                // widget_bg child. A box without that child counts as a strip.
                const bool square = box->findChild<QWidget*>("widget_bg") &&
                                    box->findChild<QWidget*>("widget_bg")->property("is_square").toBool();
                seen << QString(square ? "square:" : "strip:") + box->findChild<QLabel*>("label")->text();
                // Confirming through the OK button ends the box's exec, so the code that opened it
                // carries on.
                box->findChild<QPushButton*>("pushButton_ok")->click();
            } else if (auto* dlg = qobject_cast<QDialog*>(modal)) {
                // metaObject() gives the most derived class, so entries name the real dialog type,
                // e.g. "PaymentDlg" rather than QDialog.
                QString entry = QString::fromLatin1(dlg->metaObject()->className());
                // The alerts are told apart by their message.
                if (dlg->inherits("GameBalanceAlertDlg"))
                    entry += ":" + dlg->findChild<QLabel*>("label_msg")->text();
                else if (dlg->inherits("GameTimeAlertDlg"))
                    entry += ":" + dlg->findChild<QLabel*>("label")->text();
                seen << entry;
                // Recording happens before answering, so a custom answer that opens another dialog
                // still leaves the entries in order of appearance.
                answer(dlg);
            }
        });
        timer.start(5);
    }
    // One entry per dialog, in the order they appeared; the tests compare the whole list to prove
    // no extra message opened.
    QStringList seen;
    // Lets a test hold off answering until a dialog has reached a given state; the same dialog is
    // polled again on each tick until this returns true.
    std::function<bool(QWidget*)> ready = [](QWidget*) { return true; };
    // Default answer rejects, which for most dialogs means "cancel"; tests replace it to click a
    // given button first.
    std::function<void(QDialog*)> answer = [](QDialog* dlg) { dlg->reject(); };

private:
    QTimer timer;
    QPointer<QWidget> last;
};

using support::PageCatcher;

// Each test builds its own MainWnd through make() against the api server set up by enterWithApi,
// with a user instance and a default balance reply of 12.
class MainWndTest : public support::ApiTest
{
protected:
    void SetUp() override
    {
        // Widgets need an application object before any MainWnd is built.
        widgetTestApp();
        ASSERT_NO_FATAL_FAILURE(enterWithApi());
        comm()->setValue("sys/serverip_ws", "127.0.0.1");
        comm()->setValue("debug/speedtest", false);
        // The user instance must exist before make(), because the window reads the stored picture
        // quality from it while being built.
        IniManager::SetupUserInstance("u2001", false);
        ASSERT_NE(IniManager::UserInstance, nullptr);

        // Points every API call from the window at this test's server; TearDown puts the port back
        // to 0.
        ApiEndpoint::instance().setPortForTesting(api.port());
        // Every show asks for the notice; empty content keeps notice boxes out of tests that show
        // the window but count dialogs.
        api.setApiReply("/data/serverNotice", 0, QJsonObject{{"content", ""}});
        // Default balance of 12, which the launch tests wait to see in the balance label before
        // clicking launch.
        setBalance(12);
    }
    void TearDown() override
    {
        // wnd is a QPointer, so this is a no-op when a test already deleted the window or it
        // deleted itself.
        delete wnd.data();
        // Flushes windows queued with deleteLater, such as queue and progress windows, so none of
        // them outlive the user instance forgotten next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ApiEndpoint::instance().setPortForTesting(0);
        forgetUser();
        leaveApi();
    }

    // The balance reply goes out encrypted, as the window expects for this path.
    void setBalance(int coin) { api.setEncryptedReply("/user/queryCoin", 0, QJsonObject{{"coin", coin}}); }

    MainWnd* make()
    {
        // Kept in a QPointer so tests can see whether the window deleted itself, and TearDown
        // never deletes it twice.
        wnd = new MainWnd("tok-1", "alice", "pw", "2001");
        return wnd;
    }
    template <class T>
    T* child(const char* name) const
    {
        return wnd->findChild<T*>(QString::fromLatin1(name));
    }
    QPushButton* launchButton() const { return child<QPushButton>("pushButton_launch_game"); }
    // The agreement checkbox sits inside the settings area widget, not directly under the window.
    QCheckBox* agreement() const { return child<MainWndIniArea>("widget_ini")->checkBox(); }
    QVariant storedQuality() const
    {
        // Opens the file afresh. Callers sync IniManager first so that its pending writes have
        // reached the disk.
        QSettings file(IniManager::UserInstance->fileName(), QSettings::IniFormat);
        return file.value(kQuality);
    }
    static QList<QWidget*> topLevels(const char* className)
    {
        // Queue and progress windows are separate top-level windows, not children of the main
        // window, so they are counted here. inherits() also counts subclasses.
        QList<QWidget*> found;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->inherits(className))
                found << w;
        }
        return found;
    }

    QPointer<MainWnd> wnd;
};

// Each case gives the raw value put into the user file, the radio expected after construction, and
// what the file holds afterwards, with -1 meaning no user entry. The efficiency radio is hidden in
// every case. Stored 5 and 3 both end on the film radio with the entry gone, the same as having
// nothing stored.
TEST_F(MainWndTest, StoredQualityPicksRadioAndHiddenEfficiencyFallsBackToFilm)
{
    struct Case
    {
        QVariant stored;
        const char* checked;
        int storedAfter;
    };
    const Case cases[] = {
        {QVariant(), "radioButton_film", -1},  // default 6 from comm.ini, nothing of the user's
        {0, "radioButton_expl", 0},
        {5, "radioButton_film", -1},  // 6 equals comm.ini, so the user entry goes
        {3, "radioButton_film", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        // Cleared before each case, so the previous round's write cannot decide the next one.
        IniManager::UserInstance->remove(kQuality);
        if (c.stored.isValid())
            IniManager::UserInstance->QSettings::setValue(kQuality, c.stored);
        IniManager::UserInstance->sync();
        make();
        EXPECT_TRUE(child<QRadioButton>(c.checked)->isChecked());
        EXPECT_TRUE(child<QRadioButton>("radioButton_efficiency")->isHidden());
        // Flushes the window's own rewrite of the entry to disk before storedQuality reads the
        // file.
        IniManager::UserInstance->sync();
        // An IniFormat file returns numbers as strings, so the expected value is built with
        // QString::number.
        EXPECT_EQ(storedQuality(), c.storedAfter < 0 ? QVariant() : QVariant(QString::number(c.storedAfter)));
        // Deleted each round so the next make() reads the entry again from a fresh window.
        delete wnd.data();
    }
}

// A click is written at once, with no OK step. Choosing the value that comm.ini already gives
// removes the user entry instead of storing a duplicate.
TEST_F(MainWndTest, QualityClickStoresAtOnceAndDropsEntryEqualToComm)
{
    make();
    child<QRadioButton>("radioButton_expl")->click();
    IniManager::UserInstance->sync();
    EXPECT_EQ(storedQuality().toInt(), 0);
    EXPECT_TRUE(storedQuality().isValid());

    child<QRadioButton>("radioButton_film")->click();
    IniManager::UserInstance->sync();
    EXPECT_FALSE(storedQuality().isValid());
    // With no user entry, IniManager's value() falls back to 6, while the raw file has nothing.
    EXPECT_EQ(IniManager::UserInstance->value(kQuality).toInt(), 6);
}

TEST_F(MainWndTest, AgreementAndLaunchWindowsGateTheLaunchButton)
{
    make();
    EXPECT_TRUE(launchButton()->isEnabled());
    // Unchecking the agreement disables launching, and checking it again restores it.
    agreement()->click();
    EXPECT_FALSE(launchButton()->isEnabled());
    agreement()->click();
    EXPECT_TRUE(launchButton()->isEnabled());

    // A queue window counts as a running launch: isLaunched turns true and the button turns off,
    // both checked after an explicit updateUIStatus.
    wnd->onShowQueueDlg(3);
    wnd->updateUIStatus();
    EXPECT_FALSE(launchButton()->isEnabled());
    EXPECT_TRUE(wnd->isLaunched());
    wnd->onCloseQueueDlg();
    wnd->updateUIStatus();
    EXPECT_TRUE(launchButton()->isEnabled());
    EXPECT_FALSE(wnd->isLaunched());
}

TEST_F(MainWndTest, LaunchRoadRefusalsInOrder)
{
    enum Reply {
        None,
        Invalid,
        Coins
    };
    struct Case
    {
        const char* name;
        Reply reply;
        int coin;
        bool expl;
        QString message;
    };
    // The order of the cases follows the order of the checks. The explorer quality is refused even
    // with a balance of 12, and a missing balance reply gives the same message as an invalid
    // account.
    const Case cases[] = {
        {"explorer quality", Coins, 12, true, "strip:Coming soon"},
        {"no balance reply yet", None, 0, false, "strip:Invalid Account."},
        {"invalid account", Invalid, 0, false, "strip:Invalid Account."},
        {"zero balance", Coins, 0, false, "strip:Couldpoint is used up."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        // 22005 is the error code the api reply carries for this case.
        if (c.reply == Invalid)
            api.setApiReply("/user/queryCoin", 22005);
        else
            setBalance(c.coin);
        if (c.reply != None) {
            LogCapture log;
            // The click must come after the reply is handled, so the test waits for the log line;
            // "CloudPonit" is spelled as the log prints it.
            wnd->updateCloudPointBalance();
            ASSERT_TRUE(spinUntil([&] { return log.contains("tcp respond: CloudPonitBalance"); }));
        }
        child<QRadioButton>(c.expl ? "radioButton_expl" : "radioButton_film")->click();
        // Made after the balance reply, so only what the launch click opens is recorded.
        DialogAnswerer answers;
        launchButton()->click();
        // Exactly one message per case: the first refusal ends the road, so later checks add
        // nothing.
        EXPECT_EQ(answers.seen, QStringList{c.message});
        delete wnd.data();
        // Each round counts requests from zero.
        api.clearRequests();
    }
}

TEST_F(MainWndTest, PositiveBalancePassesToTheNetworkCheckAndAFailedCheckLaunchesNothing)
{
    make();
    wnd->updateCloudPointBalance();
    QLabel* num = child<QLabel>("label_account_balance_num");
    ASSERT_TRUE(spinUntil([&] { return num->text() == "12"; }));
    // The purchase button appears once a balance has arrived.
    EXPECT_TRUE(child<QPushButton>("pushButton_cp_purchase")->isVisibleTo(wnd));

    // The check fails on the service's side; the dialog is closed only after
    // it has shown that, so its request is finished.
    fakes::HttpReply broken;
    broken.status = 500;
    api.setReply("/user/testSpeed", broken);
    DialogAnswerer answers;
    // The network check dialog is answered only once its left button reads "Retry". Other dialogs
    // are answered at once.
    answers.ready = [](QWidget* dlg) {
        auto* retry = dlg->findChild<QPushButton*>("pushButton_l");
        return !dlg->inherits("NetworkCheckWnd") || (retry && retry->text() == "Retry");
    };
    launchButton()->click();
    EXPECT_EQ(answers.seen, QStringList{"NetworkCheckWnd"});
    // One speed test request, with no retry after the failure, and no progress dialog because
    // nothing launched.
    EXPECT_EQ(api.requestsTo("/user/testSpeed").size(), 1);
    EXPECT_FALSE(wnd->isLaunched());
    EXPECT_TRUE(topLevels("LaunchingProgressDlg").isEmpty());
}

TEST_F(MainWndTest, BalanceRepliesInvalidAndFailedKeepOrClear)
{
    make();
    QLabel* num = child<QLabel>("label_account_balance_num");
    setBalance(0);
    wnd->updateCloudPointBalance();
    ASSERT_TRUE(spinUntil([&] { return num->text() == "0"; }));

    // A failed request keeps the last balance.
    fakes::HttpReply broken;
    broken.status = 500;
    broken.body = "oops";
    api.setReply("/user/queryCoin", broken);
    wnd->updateCloudPointBalance();
    // A failed reply changes nothing visible, so the test waits for the request itself and then
    // gives the reply 100 ms to be handled.
    ASSERT_TRUE(api.waitForRequests(2));
    QTest::qWait(100);
    EXPECT_EQ(num->text(), "0");

    api.setApiReply("/user/queryCoin", 22005);
    wnd->updateCloudPointBalance();
    // An invalid-account reply clears the number rather than keeping the last value.
    ASSERT_TRUE(spinUntil([&] { return num->text().isEmpty(); }));
    // The purchase button stays once shown.
    EXPECT_TRUE(child<QPushButton>("pushButton_cp_purchase")->isVisibleTo(wnd));
}

TEST_F(MainWndTest, EveryShowAsksBalanceButNoticeOnlyOnce)
{
    // A non-empty notice is shown as a square box.
    api.setApiReply("/data/serverNotice", 0, QJsonObject{{"content", "Maintenance at 3"}});
    make();
    DialogAnswerer answers;
    wnd->show();
    ASSERT_TRUE(spinUntil([&] { return answers.seen.contains("square:Maintenance at 3"); }));
    wnd->hide();
    wnd->show();
    // The second show asks for the balance again, so two balance requests arrive; the following
    // wait gives a second notice request time to appear if one were sent.
    ASSERT_TRUE(spinUntil([&] { return api.requestsTo("/user/queryCoin").size() == 2; }));
    QTest::qWait(100);
    EXPECT_EQ(api.requestsTo("/data/serverNotice").size(), 1);
    EXPECT_EQ(answers.seen.count("square:Maintenance at 3"), 1);
    const fakes::HttpRequest balance = api.requestsTo("/user/queryCoin").first();
    // The balance request carries the user name given as make()'s second argument.
    EXPECT_EQ(balance.item("user"), "alice");
}

TEST_F(MainWndTest, QueueAndProgressWindowsReplaceEachOther)
{
    make();
    wnd->onShowQueueDlg(12);
    // A second queue report reuses the one window and updates the number it shows (12, then 7).
    wnd->onShowQueueDlg(7);
    ASSERT_EQ(topLevels("LaunchWaitingWnd").size(), 1);
    auto* queue = static_cast<LaunchWaitingWnd*>(topLevels("LaunchWaitingWnd").first());
    EXPECT_TRUE(queue->findChild<QLabel*>("label_waiting_info")->text().contains("7"));
    EXPECT_TRUE(launchButton()->property("is_queuing").toBool());

    // A hidden queue window comes back over the main window on a launch click.
    queue->hide();
    // The queue window disables the button, so it is re-enabled by hand to reach the click.
    launchButton()->setEnabled(true);
    launchButton()->click();
    EXPECT_TRUE(queue->isVisible());

    // Progress closes the queue window (deleted later) and clears the picture.
    QPointer<QWidget> queueGuard = queue;
    // The queue window goes through deleteLater, hence the spin, while the queuing look of the
    // button is cleared at once.
    wnd->showLaunchProgress(0);
    EXPECT_TRUE(spinUntil([&] { return queueGuard.isNull(); }));
    EXPECT_FALSE(launchButton()->property("is_queuing").toBool());
    ASSERT_EQ(topLevels("LaunchingProgressDlg").size(), 1);

    // A queue report while the progress dialog is open deletes it at once.
    QPointer<QWidget> progressGuard = topLevels("LaunchingProgressDlg").first();
    // Unlike the queue window, the progress dialog is gone right after the call, with no spin
    // needed.
    wnd->onShowQueueDlg(4);
    EXPECT_TRUE(progressGuard.isNull());
    EXPECT_EQ(topLevels("LaunchWaitingWnd").size(), 1);

    // A progress report while only queuing turns the queue into progress.
    wnd->onLaunchingProgress(WebSocketController::PT_DownloadGame, 40);
    EXPECT_EQ(topLevels("LaunchingProgressDlg").size(), 1);
    wnd->onCloseProgressDlg();
    EXPECT_TRUE(topLevels("LaunchingProgressDlg").isEmpty());
    // The deferred deletes are flushed first, so isLaunched is checked with no launch window left
    // over.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(wnd->isLaunched());
}

TEST_F(MainWndTest, ProgressFillsOnceFromFirstNonZeroReport)
{
    make();
    // Reports of 0, even repeated, leave the bar still at 0 with no animation.
    wnd->showLaunchProgress(0);
    auto* dlg = static_cast<LaunchingProgressDlg*>(topLevels("LaunchingProgressDlg").first());
    AniProgressBar* bar = dlg->progressBar();
    wnd->showLaunchProgress(0);
    EXPECT_NE(bar->animation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(bar->value(), 0);

    // The first non-zero report starts one glide up to the maximum of 1000 over 30000 ms, whatever
    // the reported figure.
    wnd->showLaunchProgress(30);
    ASSERT_EQ(bar->animation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(bar->maximum(), 1000);
    EXPECT_EQ(bar->duration, 30000);
    const int startedAt = bar->animation()->currentTime();
    QTest::qWait(20);
    // 20 ms later a report of 70 leaves that glide running: its current time has not gone back,
    // and it still ends at 1000.
    wnd->showLaunchProgress(70);
    // Still the same glide, not restarted.
    EXPECT_GE(bar->animation()->currentTime(), startedAt);
    EXPECT_EQ(bar->animation()->endValue().toInt(), 1000);
    wnd->onCloseProgressDlg();
}

TEST_F(MainWndTest, ProgressWithoutLaunchWindowOnlyLogs)
{
    make();
    LogCapture log;
    // With neither a queue nor a progress window, a progress report opens nothing; only a log line
    // comes from the window's source file.
    wnd->onLaunchingProgress(WebSocketController::PT_InitGame, 5);
    EXPECT_TRUE(log.contains("src/ui/mainwnd/mainwnd"));
    EXPECT_FALSE(wnd->isLaunched());
}

TEST_F(MainWndTest, RestoreShowsWindowAndFriendlyMessages)
{
    struct Case
    {
        QString msg;
        QStringList boxes;
    };
    // Empty text shows no box. The websocket 403 handshake text is replaced by a logout hint, and
    // any other text is shown as it is.
    const Case cases[] = {
        {"", {}},
        {"QWebSocketPrivate::processHandshake: Unhandled http status code: 403", {"strip:Please logout and try again."}},
        {"Server busy", {"strip:Server busy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msg.toStdString());
        make();
        DialogAnswerer answers;
        wnd->restoreUI(c.msg);
        EXPECT_TRUE(wnd->isVisible());
        EXPECT_EQ(answers.seen, c.boxes);
        delete wnd.data();
    }
}

TEST_F(MainWndTest, GameExitShowsErrorAndDuplicateLoginSwitchesUser)
{
    make();
    // The exit text goes to the error label; a null text clears it.
    wnd->onGameExited("Stream lost");
    EXPECT_EQ(child<QLabel>("label_launch_err")->text(), "Stream lost");
    wnd->onGameExited(QString());
    EXPECT_TRUE(child<QLabel>("label_launch_err")->text().isEmpty());

    QSignalSpy switched(wnd.data(), &MainWnd::sigSwitchUser);
    DialogAnswerer answers;
    // A sign-in elsewhere brings the window back, shows one box, and asks for a user switch once.
    wnd->onDuplicateLogin();
    EXPECT_TRUE(wnd->isVisible());
    EXPECT_EQ(answers.seen, QStringList{"strip:Game exited\nUser has logined elsewhere."});
    EXPECT_EQ(switched.count(), 1);
}

TEST_F(MainWndTest, CloseButtonFollowsStoredBehaviour)
{
    struct Case
    {
        int stored;
        bool tray;
        bool visibleAfter;
        bool minimized;
        bool destroyed;
        QStringList dialogs;
    };
    // stored is the close_panel_behavior value and tray forces tray availability. With -1 the
    // window asks, and a rejected question leaves it shown. With 0 it hides to the tray, or
    // minimises with no tray. With 1 it destroys itself either way.
    const Case cases[] = {
        {-1, true, true, false, false, {"CloseBehaviorDlg"}},  // asked, then rejected: nothing happens
        {0, true, false, false, false, {}},
        // No tray icon could bring a hidden window back: minimised instead.
        {0, false, true, true, false, {}},
        {1, true, false, false, true, {}},
        {1, false, false, false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored << (c.tray ? " with tray" : " without tray"));
        SystemTrayIcon::overrideAvailabilityForTesting(c.tray ? 1 : 0);
        IniManager::UserInstance->QSettings::setValue("sys/close_panel_behavior", c.stored);
        make();
        wnd->show();
        DialogAnswerer answers;
        child<QPushButton>("pushButton_close")->click();
        EXPECT_EQ(answers.seen, c.dialogs);
        // Destruction goes through deleteLater, so it only shows in wnd.isNull() after this flush.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(wnd.isNull(), c.destroyed);
        if (!c.destroyed) {
            EXPECT_EQ(wnd->isVisible(), c.visibleAfter);
            EXPECT_EQ(wnd->isMinimized(), c.minimized);
        }
        delete wnd.data();
    }
    // -1 hands tray availability back to the real check, so the forced value does not reach later
    // tests.
    SystemTrayIcon::overrideAvailabilityForTesting(-1);
}

TEST_F(MainWndTest, PlayTimeAlertTexts)
{
    struct Case
    {
        int sec;
        QString shown;
    };
    // More than 60 seconds is shown in whole minutes, rounded down (125 → 2, 61 → 1). At 60 it is
    // shown in seconds, and 0 opens the daily-limit alert instead.
    const Case cases[] = {
        {125, "GameTimeAlertDlg:User $alice,\nyou only have 2mins left, please be careful"},
        {61, "GameTimeAlertDlg:User $alice,\nyou only have 1mins left, please be careful"},
        {60, "GameTimeAlertDlg:User $alice,\nyou only have 60sec left, please be careful"},
        {0, "GameBalanceAlertDlg:You may only play 2 hours per day\nWelcome back tomorrow"},
    };
    make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sec);
        // The flag is static and outlives the window, so every case starts with alerts allowed.
        MainWnd::s_noMoreTimeAlert = false;
        DialogAnswerer answers;
        wnd->onAlertTime(c.sec);
        EXPECT_EQ(answers.seen, QStringList{c.shown});
    }
}

TEST_F(MainWndTest, DoNotShowAgainSilencesCountdownButNotDailyLimit)
{
    make();
    MainWnd::s_noMoreTimeAlert = false;
    {
        DialogAnswerer answers;
        answers.answer = [](QDialog* dlg) {
            // Ticking the box before rejecting is enough to set the static flag; no other button
            // is needed.
            dlg->findChild<QCheckBox*>("checkBox")->click();
            dlg->reject();
        };
        wnd->onAlertTime(300);
        ASSERT_EQ(answers.seen.size(), 1);
    }
    EXPECT_TRUE(MainWnd::s_noMoreTimeAlert);

    DialogAnswerer answers;
    LogCapture log;
    // A countdown after the tick is only logged; the daily-limit alert at 0 still opens.
    wnd->onAlertTime(90);
    EXPECT_TRUE(answers.seen.isEmpty());
    EXPECT_TRUE(log.contains("s left. no more notification"));
    wnd->onAlertTime(0);
    EXPECT_EQ(answers.seen.size(), 1);
    // Reset so the static flag does not silence alerts in later tests.
    MainWnd::s_noMoreTimeAlert = false;
}

TEST_F(MainWndTest, BalanceAlertOpensPaymentOnlyFromItsBuyButton)
{
    // No button: the alert is closed, as at the game's end.
    struct Case
    {
        bool over;
        const char* button;
        QString shown;
        int purchaseClicks;
    };
    // Only the left button, the buy button, leads to a click on the window's purchase button.
    // Either text still shows the left button, as the answer checks.
    const Case cases[] = {
        {true, "pushButton_r", "GameBalanceAlertDlg:Sorry, the cloud point is run out.", 0},
        {false, "pushButton_r", "GameBalanceAlertDlg:Cloud point is about to run out", 0},
        {false, nullptr, "GameBalanceAlertDlg:Cloud point is about to run out", 0},
        {true, "pushButton_l", "GameBalanceAlertDlg:Sorry, the cloud point is run out.", 1},
        {false, "pushButton_l", "GameBalanceAlertDlg:Cloud point is about to run out", 1},
    };
    make();
    // Keeps the purchase click from opening a real payment dialog.
    MainWnd::s_paymentOpen = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button ? c.button : "closed");
        QSignalSpy purchase(child<QPushButton>("pushButton_cp_purchase"), &QPushButton::clicked);
        DialogAnswerer answers;
        answers.answer = [&](QDialog* dlg) {
            EXPECT_TRUE(dlg->findChild<QPushButton*>("pushButton_l")->isVisibleTo(dlg));
            if (c.button)
                dlg->findChild<QPushButton*>(c.button)->click();
            else
                dlg->close();
        };
        wnd->onAlertBalance(c.over);
        EXPECT_EQ(answers.seen, QStringList{c.shown});
        // The purchase click may arrive after the alert closes, so it is waited for. Without one,
        // 200 ms gives a stray click time to appear before the count is checked.
        if (c.purchaseClicks)
            EXPECT_TRUE(purchase.wait(2000));
        else
            QTest::qWait(200);
        EXPECT_EQ(purchase.count(), c.purchaseClicks);
    }
    MainWnd::s_paymentOpen = false;
}

TEST_F(MainWndTest, LaunchWindowsGoWithTheMainWindow)
{
    for (bool queuing : {false, true}) {
        SCOPED_TRACE(queuing ? "queue" : "progress");
        make();
        if (queuing)
            wnd->onShowQueueDlg(3);
        else
            wnd->showLaunchProgress(0);
        delete wnd.data();
        // Both kinds of launch window are gone once the main window is deleted and deferred
        // deletes are flushed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(topLevels("LaunchingProgressDlg").isEmpty());
        EXPECT_TRUE(topLevels("LaunchWaitingWnd").isEmpty());
    }
}

// Launches from the window against a loopback launch server; the stand-in
// streaming client runs until it is killed.
class MainWndLaunchTest : public MainWndTest
{
protected:
    void SetUp() override
    {
        MainWndTest::SetUp();
        // An ASSERT inside the base SetUp only leaves that function, so its failure is checked
        // here before going on.
        if (HasFatalFailure())
            return;
        // The default client never ends by itself, so a game lasts until the window stops it.
        ASSERT_NO_FATAL_FAILURE(writeClient("while :; do sleep 0.05; done\n"));
        ASSERT_TRUE(channel.start());
        // Both servers use TLS, so their certificates are trusted for the window's connections.
        ApiTls::setTrustedCertificates({api.tlsCertificate(), channel.tlsCertificate()});
        GameController::setLaunchServerPortForTesting(channel.port());
        // The speed test reply passes the network check, so the launch road reaches the launch
        // server.
        api.setApiReply("/user/testSpeed", 0,
                        QJsonObject{{"ip", "127.0.0.1"}, {"port", 9000}, {"testId", "t-1"}, {"maxNetSpeed", "4096"}, {"maxDelay", "80"}, {"enableStartRate", "1"}, {"bitrate", "8000"}});
        MainWnd::s_paymentOpen = true;  // a purchase click opens no payment dialog
    }
    void TearDown() override
    {
        // The window is deleted in the base TearDown, before the launch server port is reset.
        MainWndTest::TearDown();
        GameController::setLaunchServerPortForTesting(0);
        MainWnd::s_paymentOpen = false;
    }

    // The stand-in streaming client runs the shell lines.
    void writeClient(const QByteArray& lines)
    {
        // `dir` is where the window looks for the client; the file is rewritten each time and made
        // executable by its owner only.
        QFile client(dir.filePath("playwire"));
        ASSERT_TRUE(client.open(QIODevice::WriteOnly | QIODevice::Truncate));
        client.write("#!/bin/sh\n" + lines);
        client.close();
        client.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Up to the launch data request, with the progress dialog open.
    void launch()
    {
        make();
        wnd->updateCloudPointBalance();
        // Launching needs a known positive balance, so the click waits for the 12 to show.
        ASSERT_TRUE(spinUntil([&] { return child<QLabel>("label_account_balance_num")->text() == "12"; }));
        launchButton()->click();  // the network check passes and closes itself
        // Waits for the window's 101 request before answering it, then for its 203 request; the
        // progress dialog is open at that point.
        ASSERT_TRUE(channel.waitForRequest("101"));
        channel.sendCommand(101);
        ASSERT_TRUE(channel.waitForRequest("203"));
        ASSERT_EQ(topLevels("LaunchingProgressDlg").size(), 1);
    }
    void play()
    {
        launch();
        if (HasFatalFailure())
            return;
        // The 203 answer carries the stream data, after which the window is launched and the
        // progress dialog closes.
        channel.sendCommand(203, 0,
                            QJsonObject{{"ip", "10.1.2.3"}, {"rtspPort", "554"}, {"ctrlPort", "8000"}, {"token", "S-1"}, {"testPort", "9000"}});
        ASSERT_TRUE(spinUntil([&] { return wnd->isLaunched() && topLevels("LaunchingProgressDlg").isEmpty(); }));
    }

    // Frames in both directions go through encryptString and decryptString, the same pair the
    // window uses.
    fakes::FakeLaunchChannel channel{fakes::FakeLaunchChannel::Transport::Tls, encryptString, decryptString};
};

TEST_F(MainWndLaunchTest, SignInElsewhereShowsOneMessageAndLeavesNoLaunchWindow)
{
    enum Stage {
        Waiting,
        Queuing,
        Playing
    };
    const struct
    {
        const char* name;
        Stage stage;
    } cases[] = {
        {"waiting", Waiting},
        {"queuing", Queuing},
        {"playing", Playing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each stage is a fresh window: launch() stops at the progress dialog, and play() goes on
        // into the game.
        if (c.stage == Playing)
            play();
        else
            launch();
        ASSERT_FALSE(HasFatalFailure());
        if (c.stage == Queuing) {
            channel.sendCommand(96, 0, QJsonObject{{"number", 3}});
            ASSERT_TRUE(spinUntil([&] { return !topLevels("LaunchWaitingWnd").isEmpty(); }));
        }
        // Only frames sent after this point are checked, so the no-102 check covers just the
        // reaction to command 100.
        channel.clearFrames();
        QSignalSpy switched(wnd.data(), &MainWnd::sigSwitchUser);
        DialogAnswerer answers;
        channel.sendCommand(100);
        ASSERT_TRUE(spinUntil([&] { return switched.count() == 1; }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The launch winds down after the switch signal, hence the separate wait of up to 5000 ms.
        EXPECT_TRUE(spinUntil([&] { return !wnd->isLaunched(); }, 5000));
        // A condition that never holds turns spinUntil into a plain 300 ms wait, long enough for a
        // second message to show.
        spinUntil([] { return false; }, 300);  // room for late messages
        EXPECT_EQ(answers.seen, QStringList{"strip:Game exited\nUser has logined elsewhere."});
        EXPECT_TRUE(topLevels("LaunchingProgressDlg").isEmpty());
        EXPECT_TRUE(topLevels("LaunchWaitingWnd").isEmpty());
        // The service ended the game itself: no end report.
        EXPECT_TRUE(channel.framesOf("102").isEmpty());
        delete wnd.data();
    }
}

TEST_F(MainWndLaunchTest, AnAlertThatEndsTheGameIsItsOnlyMessage)
{
    const struct
    {
        int cmdType;
        QString shown;
    } cases[] = {
        {98, "GameBalanceAlertDlg:Sorry, the cloud point is run out."},
        {93, "GameBalanceAlertDlg:You may only play 2 hours per day\nWelcome back tomorrow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmdType);
        play();
        ASSERT_FALSE(HasFatalFailure());
        // Only frames sent after the alert command count, so exactly one 102 frame means one end
        // report from this game.
        channel.clearFrames();
        DialogAnswerer answers;
        channel.sendCommand(c.cmdType);
        // The alert, the end of the launch and the client's disconnection may come in any order,
        // so all three are awaited together.
        ASSERT_TRUE(spinUntil([&] {
            return !wnd->isLaunched() && !answers.seen.isEmpty() && !channel.clientConnected();
        }));
        spinUntil([] { return false; }, 300);
        EXPECT_EQ(answers.seen, QStringList{c.shown});
        EXPECT_EQ(channel.framesOf("102").size(), 1);
        delete wnd.data();
    }
}

// A streaming client that crashes on its own: its message opens once the
// client's end is through (nothing runs any more while the player reads
// it), and the launch button is open again once it is answered.
TEST_F(MainWndLaunchTest, ACrashedClientsMessageComesAfterItsEndAndLeavesLaunchOpen)
{
    // It crashes (without a core file) once the test says so.
    ASSERT_NO_FATAL_FAILURE(writeClient("ulimit -c 0\nwhile [ ! -f crash ]; do sleep 0.02; done\nkill -SEGV $$\n"));
    play();
    ASSERT_FALSE(HasFatalFailure());
    DialogAnswerer answers;
    // Starts true, so the check fails if no message is ever answered. The ready hook records
    // isLaunched at the moment the message opens.
    bool launchedDuringMessage = true;
    answers.ready = [&](QWidget*) {
        launchedDuringMessage = wnd->isLaunched();
        return true;
    };
    // Creating the file makes the client's loop end and the client crash.
    ASSERT_TRUE(QFile(dir.filePath("crash")).open(QIODevice::WriteOnly));
    ASSERT_TRUE(spinUntil([&] {
        return !answers.seen.isEmpty() && !QApplication::activeModalWidget() && !wnd->isLaunched();
    }));
    EXPECT_EQ(answers.seen, QStringList{"strip:The game closed unexpectedly. Please start it again."});
    EXPECT_FALSE(launchedDuringMessage);
    EXPECT_TRUE(launchButton()->isEnabled());
    // Even after a crash, the window still sends one 102 report to the launch server.
    EXPECT_TRUE(channel.waitForRequest("102"));
}

TEST_F(MainWndLaunchTest, QuittingDuringAGameOpensNoMessage)
{
    play();
    ASSERT_FALSE(HasFatalFailure());
    DialogAnswerer answers;
    // Deleting the window mid-game must close the client's connection without opening any message.
    delete wnd.data();
    EXPECT_TRUE(spinUntil([&] { return !channel.clientConnected(); }));
    EXPECT_TRUE(answers.seen.isEmpty()) << answers.seen.join('|').toStdString();
}

TEST_F(MainWndTest, PurchaseOpensOnePaymentDialogThenAsksBalance)
{
    make();
    ApiEndpoint::instance().setPortForTesting(api.port());
    // With the flag already set, a purchase click opens nothing.
    MainWnd::s_paymentOpen = true;
    {
        DialogAnswerer answers;
        wnd->on_pushButton_cp_purchase_clicked();
        EXPECT_TRUE(answers.seen.isEmpty());
    }
    MainWnd::s_paymentOpen = false;

    DialogAnswerer answers;
    bool openDuringDialog = false;
    // Reads the static flag while the payment dialog is open: it is set for as long as the dialog
    // runs and cleared after.
    answers.answer = [&](QDialog* dlg) {
        openDuringDialog = MainWnd::s_paymentOpen;
        dlg->reject();
    };
    wnd->on_pushButton_cp_purchase_clicked();
    EXPECT_EQ(answers.seen, QStringList{"PaymentDlg"});
    EXPECT_TRUE(openDuringDialog);
    EXPECT_FALSE(MainWnd::s_paymentOpen);
    // Once the payment dialog closes, the window asks for the balance again.
    EXPECT_TRUE(spinUntil([&] { return !api.requestsTo("/user/queryCoin").isEmpty(); }));
    ApiEndpoint::instance().setPortForTesting(0);
}

TEST_F(MainWndTest, ClickCountersFollowTheirControls)
{
    // Behaviour 0 means the close click neither asks nor deletes the window, so all later cases
    // still have it.
    IniManager::UserInstance->QSettings::setValue("sys/close_panel_behavior", 0);
    make();
    DataCollector* dc = DataCollector::instance();
    QList<QAction*> actions = child<QPushButton>("pushButton_menu")->menu()->actions();
    ASSERT_EQ(actions.size(), 4);
    struct Case
    {
        const char* name;
        // A pointer to the DataCollector counter each control should raise by one.
        quint16 DataCollector::*counter;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"menu", &DataCollector::functionListClicks, [&] { emit child<QPushButton>("pushButton_menu")->clicked(); }},
        {"min", &DataCollector::minimizeClicks, [&] { child<QPushButton>("pushButton_min")->click(); }},
        {"close", &DataCollector::closeButtonClicks, [&] { child<QPushButton>("pushButton_close")->click(); }},
        {"agreement", &DataCollector::userAgreementClicks, [&] { agreement()->click(); }},
        {"settings area", &DataCollector::setupButtonClicks,
         [&] { emit child<MainWndIniArea>("widget_ini")->sigIniBtnClicked(); }},
        {"general settings", &DataCollector::personalSettingClicks, [&] { actions[0]->trigger(); }},
        {"system settings", &DataCollector::systemSetupClicks, [&] { actions[1]->trigger(); }},
    };
    DialogAnswerer answers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared with the value before, since the collector is shared and its counters may
        // already be above zero.
        const quint16 before = dc->*c.counter;
        c.act();
        EXPECT_EQ(dc->*c.counter, before + 1);
    }
    // The two settings entries opened the settings dialog; nothing else asked.
    EXPECT_EQ(answers.seen, QStringList({"MainIniWnd", "MainIniWnd"}));
}

TEST_F(MainWndTest, MenuSwitchAccountAndChangedServerAskForSignIn)
{
    make();
    QSignalSpy switched(wnd.data(), &MainWnd::sigSwitchUser);
    // The third menu action asks for a switch of user at once, with no dialog.
    child<QPushButton>("pushButton_menu")->menu()->actions()[2]->trigger();
    EXPECT_EQ(switched.count(), 1);

    DialogAnswerer answers;
    // Closing system settings with nothing changed asks for no sign-in.
    wnd->onSysSettingsAction();
    EXPECT_EQ(switched.count(), 1);

    answers.answer = [](QDialog* dlg) {
        // A server address changed while the dialog is open makes the window ask for sign-in once
        // it closes.
        comm()->setValue("sys/serverip", "127.0.0.2");
        dlg->reject();
    };
    wnd->onSysSettingsAction();
    EXPECT_EQ(switched.count(), 2);
}

TEST_F(MainWndTest, AgreementDialogAnswerDrivesCheckbox)
{
    struct Case
    {
        const char* answer;
        bool checkedAfter;
    };
    // Only "yes" leaves the box checked and launching enabled.
    const Case cases[] = {
        {nullptr, false},  // closed without an answer counts as no
        {"pushButton_yes", true},
        {"pushButton_no", false},
    };
    make();
#ifdef __SANITIZE_ADDRESS__
    // The agreement text's fonts land in fontconfig's cache, kept for the process.
    __lsan::ScopedDisabler fontCache;
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer ? c.answer : "none");
        DialogAnswerer answers;
        answers.answer = [&](QDialog* dlg) {
            if (c.answer)
                dlg->findChild<QPushButton*>(c.answer)->click();
            else
                dlg->reject();
        };
        wnd->onUserAgreementClicked();
        EXPECT_EQ(answers.seen, QStringList{"EUADlg"});
        EXPECT_EQ(agreement()->isChecked(), c.checkedAfter);
        EXPECT_EQ(launchButton()->isEnabled(), c.checkedAfter);
    }
}

TEST_F(MainWndTest, AccountPageOpensOnlyWithALink)
{
    PageCatcher pages;
    make();
    // The first reply carries the link to open; the request also gives a redirect_uri ending in
    // /profile-settings.
    api.setApiReply("/loginArdentAuth", 0, "https://passport.example/once?k=1");
    wnd->onGeneralSettingsRequested();
    ASSERT_TRUE(spinUntil([&] { return !pages.opened.isEmpty(); }));
    EXPECT_EQ(pages.opened.first(), QUrl("https://passport.example/once?k=1"));
    const fakes::HttpRequest sent = api.requestsTo("/loginArdentAuth").first();
    EXPECT_TRUE(sent.item("redirect_uri").endsWith("/profile-settings"));

    fakes::HttpReply broken;
    broken.status = 500;
    api.setReply("/loginArdentAuth", broken);
    LogCapture log;
    wnd->onGeneralSettingsRequested();
    // A failed reply is only logged, and no second page opens.
    ASSERT_TRUE(spinUntil([&] { return log.contains("tcp respond: Website_Access"); }));
    EXPECT_EQ(pages.opened.size(), 1);
}

TEST_F(MainWndTest, QuestionnaireLinkCarriesScrambledInfo)
{
    PageCatcher pages;
    make();
    child<QPushButton>("pushButton_questionnaire")->click();
    ASSERT_EQ(pages.opened.size(), 1);
    const QByteArray link = pages.opened.first().toEncoded();
    // indexOf returns -1 when the parameter is absent, which the next check catches. Everything
    // after "ext=" (4 characters) is taken, so ext must be the last parameter.
    const int at = link.indexOf("ext=");
    ASSERT_GT(at, 0);
    const QByteArray ext = QByteArray::fromPercentEncoding(link.mid(at + 4));
    // Base64 of the scrambled "alice|cpu|gpus|ramG"; unscrambling gives it back.
    QByteArray plain = QByteArray::fromBase64(ext);
    // The same seed used when scrambling gives the text back.
    xorScramble(plain.size(), reinterpret_cast<unsigned char*>(plain.data()), questionnaireSeed());
    EXPECT_TRUE(plain.startsWith("alice|"));
    EXPECT_TRUE(plain.endsWith("G"));
    EXPECT_FALSE(plain.contains(' '));
}

TEST_F(MainWndTest, FeedbackIsRateLimited)
{
    make();
    // A send time of now falls inside the 60 s limit, so a strip box refuses the feedback.
    FeedbackDlg::s_lastSentTime = QDateTime::currentDateTime();
    {
        DialogAnswerer answers;
        wnd->onFeedbackDlgRequired();
        EXPECT_EQ(answers.seen, QStringList{"strip:You may only submit feedback msg in every 60s."});
    }
    // A null time counts as never sent, so the feedback dialog opens.
    FeedbackDlg::s_lastSentTime = QDateTime();
    DialogAnswerer answers;
    wnd->onFeedbackDlgRequired();
    EXPECT_EQ(answers.seen, QStringList{"FeedbackDlg"});
}

TEST_F(MainWndTest, QueueActivationAndQualitySwitch)
{
    make();
    wnd->onShowQueueDlg(5);
    QPointer<QWidget> queue = topLevels("LaunchWaitingWnd").first();

    // With the queue window hidden, activation shows the main window.
    queue->hide();
    wnd->hide();
    // The hidden queue window stays hidden; activation falls back to showing the main window.
    wnd->activateLaunchedWnd();
    EXPECT_TRUE(wnd->isVisible());
    EXPECT_FALSE(queue->isVisible());

    // An unknown value keeps the current radio.
    wnd->onQueueSwitchQuality(9);
    EXPECT_TRUE(child<QRadioButton>("radioButton_film")->isChecked());
    wnd->onQueueSwitchQuality(0);
    EXPECT_TRUE(child<QRadioButton>("radioButton_expl")->isChecked());
    IniManager::UserInstance->sync();
    EXPECT_EQ(storedQuality().toInt(), 0);
    EXPECT_TRUE(storedQuality().isValid());
    wnd->onCloseQueueDlg();
}

}  // namespace

// The settings picture opens the settings dialog on its press; the release
// goes to the dialog. Once the dialog is closed the window must not start a
// move from that old press, or it follows the mouse with no button held.
TEST_F(MainWndTest, SettingsPressDoesNotLeaveTheWindowDragging)
{
    make();
    wnd->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wnd.data()));
    QWindow* window = wnd->windowHandle();
    ASSERT_NE(window, nullptr);
    int moves = 0;
    // Counts each system move the window starts, instead of really moving it.
    WindowDrag::setSystemMoveForTesting([&moves](QWindow*) {
        ++moves;
        return true;
    });
    // Restores the default move handler even when an ASSERT leaves the test early.
    struct Restore
    {
        ~Restore() { WindowDrag::setSystemMoveForTesting({}); }
    } restore;

    // A press on the bare background while it is held starts a move.
    auto* background = child<QWidget>("widget_bg");
    const QPoint bare = background->mapTo(wnd.data(), QPoint(40, background->height() / 2));
    // A press and release on the bare background makes one move.
    QTest::mousePress(window, Qt::LeftButton, {}, bare);
    QTest::mouseRelease(window, Qt::LeftButton, {}, bare);
    EXPECT_EQ(moves, 1);

    QWidget* picture = child<MainWndIniArea>("widget_ini")->findChild<QWidget*>("widget_bg");
    ASSERT_NE(picture, nullptr);
    const QPoint onPicture = picture->mapTo(wnd.data(), QPoint(40, picture->height() / 2));
    QWidget* hit = wnd->childAt(onPicture);
    // The point must land on the settings picture or its button, or the press would not reach the
    // settings area.
    ASSERT_TRUE(hit == picture || hit->objectName() == "widget_btn") << hit->objectName().toStdString();
    DialogAnswerer answers;
    answers.answer = [](QDialog* dlg) {
        // The release goes to the dialog, as it would with the dialog under the mouse, and the
        // press on the picture then opens the dialog.
        QTest::mouseRelease(dlg->windowHandle(), Qt::LeftButton, {}, dlg->rect().center());
        dlg->reject();
    };
    QTest::mousePress(window, Qt::LeftButton, {}, onPicture);
    EXPECT_EQ(answers.seen, QStringList({"MainIniWnd"}));
    // Still one move after the dialog closes, and no mouse button is left held.
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(QGuiApplication::mouseButtons(), Qt::NoButton);
}

// The function menu opens under its button with the right edges aligned, so
// it stays inside the window instead of hanging past its edge.
TEST_F(MainWndTest, FunctionMenuOpensInsideTheWindow)
{
    make();
    wnd->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wnd.data()));
    auto* button = child<QPushButton>("pushButton_menu");
    QMenu* menu = button->menu();
    ASSERT_NE(menu, nullptr);
    // Opened at the button's bottom-left corner, as a plain popup call would place it.
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    const QPoint buttonCorner = button->mapToGlobal(QPoint(button->width(), button->height()));
    // QRect::right() is x + width - 1, so a menu of width 200 at x 100 ends at 299, and the +1
    // gives 300, the button's right edge.
    EXPECT_EQ(menu->geometry().right() + 1, buttonCorner.x());
    EXPECT_GE(menu->geometry().top(), buttonCorner.y());
    EXPECT_TRUE(wnd->geometry().contains(menu->geometry()));
    menu->hide();
}
