// The sign-in window against a loopback fake of the service's API: when the
// sign-in button may be pressed, what the edits accept, the sign-in road to
// sigSigninSucceed and its failures, the settings kept in "comm.ini", the
// web pages, the click counters and dragging the frameless window.
#include "network/apiendpoint.h"
#include "ui/loginwnd.h"

#include "component/datacollector.h"
#include "component/inimanager.h"
#include "component/payloadcipher.h"
#include "fakes/FakeHttpsApi.h"
#include "network/apitls.h"
#include "network/tcpsocketcontroller.h"
#include "platform/osutil.h"
#include "ui/launcherresources.h"
#include "ui/widgets/qcheckboxwithlink.h"

#include "support/widget_test_app.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "support/launcher_fixtures.h"
#include "support/page_catcher.h"

namespace {

using support::PageCatcher;

// Fixture on support::ApiTest, which runs the fake HTTPS API `api`. SetUp points ApiEndpoint at
// the fake's port and at this fixture's list of accounts signed in elsewhere, and TearDown resets
// both so that later tests do not inherit them.
class LoginWndTest : public support::ApiTest
{
protected:
    void SetUp() override
    {
        widgetTestApp();
        // ASSERT_NO_FATAL_FAILURE stops SetUp when the fake fails to start, rather than testing
        // with no API.
        ASSERT_NO_FATAL_FAILURE(enterWithApi());
        ApiEndpoint::instance().setPortForTesting(api.port());
        // The lambda captures this, so a test can change otherLaunchers after SetUp and the next
        // sign-in reads the new list.
        ApiEndpoint::instance().setSignedInIdsSourceForTesting([this] { return otherLaunchers; });
    }
    void TearDown() override
    {
        // The window is closed first, so its close work runs while the test endpoint is still
        // configured.
        closeWnd();
        ApiEndpoint::instance().setSignedInIdsSourceForTesting(nullptr);
        ApiEndpoint::instance().setPortForTesting(0);
        leaveApi();
    }

    // A window as the launcher opens it: no parent, shown and active.
    LoginWnd* openWnd()
    {
        // Any earlier window goes first, so there is one LoginWnd at a time and child lookups find
        // the new one.
        closeWnd();
        wnd = new LoginWnd;
        wnd->show();
        wnd->activateWindow();
        // Key clicks and the focus checks need the window to be active.
        EXPECT_TRUE(QTest::qWaitForWindowActive(wnd));
        return wnd;
    }
    // Closes it as the player would and waits until it has deleted itself.
    void closeWnd()
    {
        if (!wnd)
            return;
        // close returns before deletion, because the deferred delete posted from the close event
        // is still queued.
        wnd->close();
        // Posted from inside the close event: carried out from the top level.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // If the window did not delete itself, wnd stays set and the next openWnd closes it again.
        EXPECT_TRUE(wnd.isNull()) << "the window did not delete itself";
    }

    // Looks a child up by object name in the open window, so it needs openWnd to have run first.
    template <class T>
    T* child(const char* name) { return wnd->findChild<T*>(name); }
    QLineEdit* nameEdit() { return child<QLineEdit>("lineEdit_name"); }
    QLineEdit* pwdEdit() { return child<QLineEdit>("lineEdit_pwd"); }
    QPushButton* signinButton() { return child<QPushButton>("pushButton_signin"); }
    QLabel* errLabel() { return child<QLabel>("label_signin_err"); }
    // The agreement rows are QCheckboxWithLink widgets. box reaches the inner check box, and link
    // reaches the QLabel named "label" that carries the link.
    QCheckBox* box(const char* name) { return child<QCheckboxWithLink>(name)->checkBox(); }
    QLabel* link(const char* name) { return child<QCheckboxWithLink>(name)->findChild<QLabel*>("label"); }
    // A running request shows up as a TcpSocketController child of the window, so the list empties
    // once the request is released.
    bool pendingRequest() { return !wnd->findChildren<TcpSocketController*>().isEmpty(); }

    // Types text key by key, also characters that have no key of their own.
    static void type(QWidget* w, const QString& text)
    {
        // ASCII characters go through keyClick with their Latin-1 key. Others, such as the
        // ideographs in the edit cases, have no key code and are sent as Key_unknown carrying the
        // character as the event's text.
        for (QChar c : text) {
            if (c.unicode() < 0x80)
                QTest::keyClick(w, c.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }

    void fillIn(const QString& name, const QString& pwd)
    {
        // Both edits are cleared first, so text from a previous case does not carry over.
        // keyClicks is enough here because the inputs are plain ASCII.
        nameEdit()->clear();
        pwdEdit()->clear();
        QTest::keyClicks(nameEdit(), name);
        QTest::keyClicks(pwdEdit(), pwd);
    }

    // Accounts that the endpoint reports as signed in by another launcher, read through the SetUp
    // lambda.
    QStringList otherLaunchers;
    // The QPointer becomes null when the window deletes itself, which closeWnd relies on.
    QPointer<LoginWnd> wnd;
};

}  // namespace

// --- The sign-in button ------------------------------------------------------

TEST_F(LoginWndTest, SigninButtonNeedsAccountPasswordAndBothAgreements)
{
    struct Case
    {
        const char* name;
        QString account;
        QString pwd;
        bool privacy;
        bool eula;
        bool enabled;
    };
    // The limits follow from the pairs. A 3-character account fails where 4 passes, so the account
    // needs at least 4 characters; 5 password characters fail where 6 pass, so the password needs
    // at least 6, up to 32.
    const Case cases[] = {
        {"minimal", "abcd", "123456", true, true, true},
        {"longest password", "abcd", QString(32, 'p'), true, true, true},
        {"3-character account", "abc", "123456", true, true, false},
        {"5-character password", "abcd", "12345", true, true, false},
        {"privacy unticked", "abcd", "123456", false, true, false},
        {"agreement unticked", "abcd", "123456", true, false, false},
    };
    // One window serves all cases and the boxes keep their state, so each case clicks a box only
    // when it differs from the wanted state.
    openWnd();
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        fillIn(tc.account, tc.pwd);
        if (box("checkBox_privacy")->isChecked() != tc.privacy)
            QTest::mouseClick(box("checkBox_privacy"), Qt::LeftButton);
        if (box("checkBox_vnsa")->isChecked() != tc.eula)
            QTest::mouseClick(box("checkBox_vnsa"), Qt::LeftButton);
        EXPECT_EQ(signinButton()->isEnabled(), tc.enabled);
        // The button's picture follows its enabled state through two stylesheet images.
        EXPECT_EQ(signinButton()->styleSheet(), tc.enabled
                                                    ? "border-image: url(://pix/login.png);"
                                                    : "border-image: url(://pix/login_disabled.png);");
    }
}

TEST_F(LoginWndTest, EditsRefuseWhatTheAccountAndPasswordMayNotHold)
{
    struct Case
    {
        const char* edit;
        QString typed;
        QString kept;
    };
    // The account edit keeps only the characters shown in the third case and drops spaces, "!",
    // "#" and ideographs. The password edit keeps spaces and "!". Both edits stop at 32
    // characters, so 40 typed gives 32.
    const Case cases[] = {
        {"lineEdit_name", "al ice", "alice"},
        {"lineEdit_name", QString::fromUtf8("ali\u4e2dce"), "alice"},
        {"lineEdit_name", "a.b_c-d@e9", "a.b_c-d@e9"},
        {"lineEdit_name", "al!ce#", "alce"},
        {"lineEdit_name", QString(40, 'n'), QString(32, 'n')},
        {"lineEdit_pwd", QString::fromUtf8("pa ss\u4e2d\u9fa5!"), "pa ss!"},
        // Only the unified ideographs are refused.
        {"lineEdit_pwd", QString::fromUtf8("p\u3042\u9fa6w"), QString::fromUtf8("p\u3042\u9fa6w")},
        {"lineEdit_pwd", QString(40, 'p'), QString(32, 'p')},
    };
    openWnd();
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.typed.toStdString());
        QLineEdit* edit = child<QLineEdit>(tc.edit);
        edit->clear();
        type(edit, tc.typed);
        EXPECT_EQ(edit->text(), tc.kept);
    }
    for (QLineEdit* edit : {nameEdit(), pwdEdit()}) {
        // Input methods are off and there is no context menu in either edit.
        EXPECT_FALSE(edit->testAttribute(Qt::WA_InputMethodEnabled));
        EXPECT_EQ(edit->contextMenuPolicy(), Qt::NoContextMenu);
    }
    EXPECT_EQ(pwdEdit()->echoMode(), QLineEdit::Password);
}

TEST_F(LoginWndTest, CopyIsRefusedInBothEditsPasteIsNot)
{
    openWnd();
    for (QLineEdit* edit : {nameEdit(), pwdEdit()}) {
        // Password echo alone stops copying, so echo is switched to Normal to show that the window
        // itself refuses the copy.
        edit->setEchoMode(QLineEdit::Normal);  // a plain edit would copy
        edit->setText("secret1");
        edit->selectAll();
        // The clipboard is preset so that an unchanged value proves nothing was copied. The same
        // text is then pasted to show that paste still works.
        QApplication::clipboard()->setText("before");
        QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), "before");

        edit->clear();
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(edit->text(), "before");
    }
}

TEST_F(LoginWndTest, ReturnMovesToPasswordThenSignsInOnlyWhenAllowed)
{
    // The fake answers /login with result code 0 and this enciphered payload, which the window
    // treats as a success.
    api.setEncryptedReply("/login", 0, QJsonObject{{"token", "T"}, {"uid", "7"}});
    openWnd();
    QSignalSpy succeeded(wnd.data(), &LoginWnd::sigSigninSucceed);
    nameEdit()->setFocus();
    QTest::keyClicks(nameEdit(), "alice");
    QTest::keyClick(nameEdit(), Qt::Key_Return);
    // Return in the account edit only moves focus to the password edit.
    EXPECT_TRUE(pwdEdit()->hasFocus());

    QTest::keyClicks(pwdEdit(), "12345");
    QTest::keyClick(pwdEdit(), Qt::Key_Return);
    // Five password characters leave the button off, so Return starts no request.
    EXPECT_FALSE(pendingRequest());

    QTest::keyClicks(pwdEdit(), "6");
    QTest::keyClick(pwdEdit(), Qt::Key_Return);
    EXPECT_TRUE(pendingRequest());
    // spinUntil runs the event loop until the condition holds and gives false if it never does.
    EXPECT_TRUE(spinUntil([&] { return succeeded.count() == 1; }));
}

// --- Signing in --------------------------------------------------------------

TEST_F(LoginWndTest, SuccessfulSigninReportsLowerCaseAccountAndTheServiceValues)
{
    api.setEncryptedReply("/login", 0, QJsonObject{{"token", "T-1"}, {"uid", "42"}});
    DataCollector* stats = DataCollector::instance();
    // The counter is a quint16, and the later check wraps the same way, so it also holds at the
    // top of the range: 65535 + 1 gives 0.
    const quint16 clicksBefore = stats->signInClicks;
    openWnd();
    QSignalSpy succeeded(wnd.data(), &LoginWnd::sigSigninSucceed);
    // A mixed-case account checks the lowering. The "+" and "/" in the password must reach the
    // service unchanged through the cipher.
    fillIn("Alice_01", "s3cret+/pw");

    QTest::mouseClick(signinButton(), Qt::LeftButton);
    // While the request runs the inputs take no mouse and the button stays off.
    EXPECT_TRUE(pendingRequest());
    EXPECT_FALSE(signinButton()->isEnabled());
    EXPECT_TRUE(nameEdit()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(pwdEdit()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(box("checkBox_ksi")->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(box("checkBox_privacy")->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(box("checkBox_vnsa")->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(stats->signInClicks, quint16(clicksBefore + 1));
    // The click also starts the standing timer.
    EXPECT_TRUE(stats->standingTimer.isValid());

    ASSERT_TRUE(spinUntil([&] { return succeeded.count() == 1; }));
    // The signal carries the account in lower case, the password as typed, and the token and uid
    // from the reply.
    EXPECT_EQ(succeeded.first(), (QVariantList{"alice_01", "s3cret+/pw", "T-1", "42"}));
    EXPECT_FALSE(nameEdit()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(box("checkBox_vnsa")->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The request object must go away after it finishes, or pendingRequest would stay true.
    EXPECT_TRUE(spinUntil([&] { return !pendingRequest(); })) << "the finished request was not released";

    ASSERT_EQ(api.requestsTo("/login").size(), 1);
    const fakes::HttpRequest req = api.requestsTo("/login").first();
    EXPECT_EQ(req.item("passportId"), "alice_01");
    // The password travels enciphered, and decryptString must recover it exactly.
    EXPECT_EQ(decryptString(req.item("password")), "s3cret+/pw");
    EXPECT_EQ(req.item("deviceId"), "1");
    // The version sent matches the app/version default and the label in
    // FirstStartTicksBothAgreementsButNotKeep.
    EXPECT_EQ(req.item("version"), "0.0.986");
    EXPECT_EQ(req.item("appId"), "10112");
}

TEST_F(LoginWndTest, RefusedSigninWrapsTheMessageAndReopensTheInputs)
{
    const QString message = "Account or password is wrong!!";
    // The length is pinned because the expected text breaks after 18 characters, so 30 characters
    // give two lines of 18 and 12.
    ASSERT_EQ(message.length(), 30);
    api.setEncryptedReply("/login", 1, QJsonValue(message));
    openWnd();
    QSignalSpy succeeded(wnd.data(), &LoginWnd::sigSigninSucceed);
    fillIn("alice", "123456");
    QTest::mouseClick(signinButton(), Qt::LeftButton);

    ASSERT_TRUE(spinUntil([&] { return !errLabel()->text().isEmpty(); }));
    EXPECT_EQ(errLabel()->text(), message.left(18) + "\n" + message.mid(18));
    // Two lines of 18 pixels each fix the label at 36.
    EXPECT_EQ(errLabel()->minimumHeight(), 36);
    EXPECT_EQ(errLabel()->maximumHeight(), 36);
    EXPECT_TRUE(signinButton()->isEnabled());
    EXPECT_FALSE(nameEdit()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(succeeded.count(), 0);

    // Any typing clears the error and shrinks the label back to one line of 18.
    QTest::keyClicks(nameEdit(), "x");
    EXPECT_TRUE(errLabel()->text().isEmpty());
    EXPECT_EQ(errLabel()->maximumHeight(), 18);
}

TEST_F(LoginWndTest, UnreachableServiceShowsTheErrorOnOneOrTwoLines)
{
    // A port nobody listens on: the reply is a network error.
    QTcpServer probe;
    // Listening gets a free port, and closing it right after leaves that port with no listener, so
    // the connection is refused.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    ApiEndpoint::instance().setPortForTesting(probe.serverPort());
    probe.close();

    openWnd();
    fillIn("alice", "123456");
    QTest::mouseClick(signinButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !errLabel()->text().isEmpty(); }));
    const QString shown = errLabel()->text();
    // The error text depends on the platform, so the expectation is derived from the text itself.
    // Characters are counted without line breaks: more than 18 means two lines and 36 pixels,
    // otherwise one line and 18.
    const int chars = shown.length() - shown.count('\n');
    EXPECT_EQ(errLabel()->maximumHeight(), chars > 18 ? 36 : 18) << shown.toStdString();
    EXPECT_EQ(shown.contains('\n'), chars > 18);
    EXPECT_TRUE(signinButton()->isEnabled());
    EXPECT_FALSE(pwdEdit()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(LoginWndTest, AccountSignedInByAnotherLauncherIsRefusedWithoutARequest)
{
    // The list holds the typed account in upper case, so the comparison ignores case.
    otherLaunchers = QStringList{"bob", "ALICE"};
    openWnd();
    fillIn("alice", "123456");
    QTest::mouseClick(signinButton(), Qt::LeftButton);
    // The message is checked without spinning because the refusal happens within the click itself,
    // before any request.
    EXPECT_EQ(errLabel()->text(), "This ID has logined already.");
    EXPECT_FALSE(pendingRequest());
    EXPECT_FALSE(nameEdit()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(signinButton()->isEnabled());
}

// --- Settings ----------------------------------------------------------------

TEST_F(LoginWndTest, FirstStartTicksBothAgreementsButNotKeep)
{
    openWnd();
    // With a fresh comm.ini the defaults apply: both agreements ticked, login/keep false, so no
    // account is loaded.
    EXPECT_TRUE(box("checkBox_privacy")->isChecked());
    EXPECT_TRUE(box("checkBox_vnsa")->isChecked());
    EXPECT_FALSE(box("checkBox_ksi")->isChecked());
    EXPECT_TRUE(nameEdit()->text().isEmpty());
    EXPECT_TRUE(nameEdit()->hasFocus());
    EXPECT_FALSE(signinButton()->isEnabled());
    // The label is "Beta v" followed by the app/version default.
    EXPECT_EQ(child<QLabel>("label_version")->text(), "Beta v0.0.986");
}

TEST_F(LoginWndTest, CloseKeepsTheChoicesAndTheTrimmedAccountWhenAsked)
{
    comm()->setValue("login/keep", true);
    comm()->setValue("login/name", "  bob  ");
    openWnd();
    // The stored account is loaded as it is, spaces included. Trimming happens only when it is
    // saved on close.
    EXPECT_EQ(nameEdit()->text(), "  bob  ");
    EXPECT_TRUE(box("checkBox_ksi")->isChecked());
    QTest::mouseClick(box("checkBox_privacy"), Qt::LeftButton);
    closeWnd();
    EXPECT_EQ(comm()->value("login/name").toString(), "bob");
    EXPECT_TRUE(comm()->value("login/keep").toBool());
    // The click at 496 unticked privacy, and close stores that as false.
    EXPECT_FALSE(comm()->value("login/privacy").toBool());
    EXPECT_TRUE(comm()->value("login/eula").toBool());

    // Unticking keep stores false and leaves the account in the file unused.
    openWnd();
    EXPECT_FALSE(box("checkBox_privacy")->isChecked());
    QTest::mouseClick(box("checkBox_ksi"), Qt::LeftButton);
    nameEdit()->clear();
    QTest::keyClicks(nameEdit(), "dave");
    closeWnd();
    EXPECT_FALSE(comm()->value("login/keep").toBool());
    // With keep off, close stores no account, so the newly typed one is lost and the old one stays
    // in the file.
    EXPECT_EQ(comm()->value("login/name").toString(), "bob");

    openWnd();
    // Keep is false, so the stored account is not loaded either.
    EXPECT_TRUE(nameEdit()->text().isEmpty());
    EXPECT_FALSE(box("checkBox_ksi")->isChecked());
}

TEST_F(LoginWndTest, StoredPasswordIsReadOnlyInItsEncipheredForm)
{
    struct Case
    {
        const char* name;
        QString stored;
        QString shown;
    };
    // Only a value that decrypts fills the password edit, and a value in the clear leaves the edit
    // empty.
    const Case cases[] = {
        {"enciphered", encryptString("hunter22"), "hunter22"},
        {"in the clear", "hunter22", ""},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        comm()->setValue("login/pwd", tc.stored);
        openWnd();
        EXPECT_EQ(pwdEdit()->text(), tc.shown);
        closeWnd();
        // The window never writes the password.
        EXPECT_EQ(comm()->value("login/pwd").toString(), tc.stored);
    }
}

// --- Pages and counters -------------------------------------------------------

TEST_F(LoginWndTest, LinksOpenTheirPagesAndCountClicks)
{
    PageCatcher pages;
    DataCollector* stats = DataCollector::instance();
    // DataCollector is one instance for the whole process, so the counters are compared against
    // snapshots rather than zero.
    const quint16 forgot = stats->forgetPasswordClicks, signup = stats->registerClicks;
    const quint16 privacy = stats->privacyPolicyClicks, service = stats->serviceAgreementClicks;
    openWnd();

    QTest::mouseClick(child<QPushButton>("pushButton_forgot_pwd"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("pushButton_signup"), Qt::LeftButton);
    // Pressing the label opens a page without counting, and the two box clicks that follow count
    // without opening anything.
    QTest::mouseClick(link("checkBox_privacy"), Qt::LeftButton);
    QTest::mouseClick(link("checkBox_vnsa"), Qt::LeftButton);
    QTest::mouseClick(box("checkBox_privacy"), Qt::LeftButton);
    QTest::mouseClick(box("checkBox_vnsa"), Qt::LeftButton);

    // Four pages in click order: the two buttons, then the two links. The box clicks open none.
    ASSERT_EQ(pages.opened.size(), 4);
    struct Expected
    {
        const char* path;
        const char* name;  // the "name" query item, or null
    };
    const Expected expected[] = {
        {"/forget-password", nullptr},
        {"/signup", nullptr},
        {"/agreement", "varrick-online-privacy-policy"},
        {"/agreement", "varrick-network-service-agreement"},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(pages.opened[i].scheme(), "https");
        // Only a non-empty host is required, so the service's address may change.
        EXPECT_FALSE(pages.opened[i].host().isEmpty());
        EXPECT_EQ(pages.opened[i].path(), expected[i].path);
        // queryItemValue returns a null QString when the item is absent, which matches QString()
        // for a null name.
        EXPECT_EQ(QUrlQuery(pages.opened[i]).queryItemValue("name"),
                  expected[i].name ? QString(expected[i].name) : QString());
    }
    EXPECT_EQ(stats->forgetPasswordClicks, quint16(forgot + 1));
    EXPECT_EQ(stats->registerClicks, quint16(signup + 1));
    // Pressing a link counts nothing; clicking its box does.
    EXPECT_EQ(stats->privacyPolicyClicks, quint16(privacy + 1));
    EXPECT_EQ(stats->serviceAgreementClicks, quint16(service + 1));
}

// --- Window ------------------------------------------------------------------

TEST_F(LoginWndTest, DraggingTheBackgroundMovesTheWindowButNotFromAnEdit)
{
    openWnd();
    EXPECT_TRUE(wnd->windowFlags() & Qt::FramelessWindowHint);
    // The window is frameless with a fixed size, the same size as the background picture compared
    // in PanelShowsItsBackgroundPicture.
    EXPECT_EQ(wnd->size(), QSize(1031, 751));
    QWidget* bg = child<QWidget>("widget_bg");
    const QPoint start = wnd->pos();

    auto dragOn = [&](QWidget* target, QPoint local, QPoint by) {
        QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, local);
        const QPoint to = local + by;
        // The move event is built by hand so that it carries the held left button and a global
        // position.
        QMouseEvent move(QEvent::MouseMove, to, target->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, to);
    };

    dragOn(nameEdit(), QPoint(5, 5), QPoint(40, 30));
    // A drag that starts in an edit leaves the window where it was.
    EXPECT_EQ(wnd->pos(), start);

    dragOn(bg, QPoint(5, 5), QPoint(40, 30));
    // The window moves by exactly the drag distance of 40 by 30.
    EXPECT_EQ(wnd->pos(), start + QPoint(40, 30));
}

TEST_F(LoginWndTest, PanelShowsItsBackgroundPicture)
{
    // Decoded ahead, as the launcher does before it opens the window.
    startLoginBackground();
    openWnd();
    // Both images are converted to one format so that their pixel values compare directly.
    const QImage shown = wnd->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage picture =
        QImage(":/pix/bg_login.png").convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The grabbed window and the picture must match in size before pixels are compared.
    ASSERT_EQ(shown.size(), picture.size());
    // Where no child covers it: the clear corner, the shadow, the title
    // strip and the picture panel on the right.
    for (const QPoint at : {QPoint(2, 2), QPoint(30, 740), QPoint(300, 100), QPoint(700, 200), QPoint(805, 447),
                            QPoint(900, 650)})
        EXPECT_EQ(shown.pixel(at), picture.pixel(at)) << at.x() << "," << at.y();
}
