// The feedback dialog: when it may be submitted, the report it POSTs to a
// loopback fake of the service's API, the one-minute limit counted from
// answered sends, failures reported through sigErr, and the input-method
// guard of the full text box.
#include "network/apiendpoint.h"
#include "ui/feedbackdlg.h"

#include "component/inimanager.h"
#include "component/payloadcipher.h"
#include "fakes/FakeHttpsApi.h"
#include "network/apitls.h"
#include "platform/osutil.h"
#include "ui/widgets/texteditex.h"

#include "support/widget_test_app.h"

#include <QComboBox>
#include <QFile>
#include <QInputMethodEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include "support/launcher_fixtures.h"

namespace {

class FeedbackDlgTest : public support::ApiTest
{
protected:
    void SetUp() override
    {
        widgetTestApp();
        ASSERT_NO_FATAL_FAILURE(enterWithApi());
        ApiEndpoint::instance().setPortForTesting(api.port());
        // s_lastSentTime is static and shared by every dialog. It is reset on both sides of each
        // test so one test's send can't block the next for a minute.
        FeedbackDlg::s_lastSentTime = QDateTime();
    }
    void TearDown() override
    {
        FeedbackDlg::s_lastSentTime = QDateTime();
        ApiEndpoint::instance().setPortForTesting(0);
        leaveApi();
    }

    // Children are found by object name; a renamed widget would give nullptr here.
    static TextEditEx* edit(FeedbackDlg& d) { return d.findChild<TextEditEx*>("plainTextEdit"); }
    static QPushButton* submit(FeedbackDlg& d) { return d.findChild<QPushButton*>("pushButton_submit"); }

    QString user = "player one";
    QString token = "tok+/=1";
};

TEST_F(FeedbackDlgTest, SubmitNeedsTextBeyondWhiteSpace)
{
    struct Case
    {
        const char* text;
        bool enabled;
    };
    // Text of only spaces, tabs and newlines keeps submit disabled; one visible word enables it.
    const Case cases[] = {{"", false}, {"  \n \t\n", false}, {" lag \n", true}};
    FeedbackDlg dlg(user, token);
    EXPECT_FALSE(submit(dlg)->isEnabled());
    for (const Case& tc : cases) {
        edit(dlg)->setPlainText(tc.text);
        EXPECT_EQ(submit(dlg)->isEnabled(), tc.enabled) << tc.text;
    }
}

TEST_F(FeedbackDlgTest, ReportTextKeepsDetailUnescaped)
{
    const QString indent(27, ' ');
    // The type and the detail are wrapped in escaped quotes, but the detail is inserted as it is:
    // its quotes, backslash and newline stay raw. Each line of the template is indented 27 spaces.
    EXPECT_EQ(FeedbackDlg::reportText("Bug", "say \"hi\"\\\nbye"),
              "{\n" + indent + "\\\"types\\\": \\\"Bug\\\",\n" + indent +
                  "\\\"detail\\\": \\\"say \"hi\"\\\nbye\\\"\n" + indent + "}");
    // The template is 122 characters with its two placeholders.
    EXPECT_EQ(FeedbackDlg::reportText("%1", "%2").size(), 122);
}

TEST_F(FeedbackDlgTest, SubmitPostsPercentEncodedQueryAndAcceptsAtOnce)
{
    api.setApiReply("/data/feedback", 0);
    // The application name is process-wide and supplies eventId (checked below); before spans the
    // whole test around the change.
    const support::SavedApplicationSetUp before;
    QCoreApplication::setApplicationName("Nimbra");
    const QString detail = "screen \"froze\" at C:\\x\ncafé ~ok";

    FeedbackDlg dlg(user, token);
    // Index 1 is the "Network Issue" type, as the reportText call below confirms.
    dlg.findChild<QComboBox*>("comboBox")->setCurrentIndex(1);
    edit(dlg)->setPlainText(detail);
    dlg.show();
    QTest::mouseClick(submit(dlg), Qt::LeftButton);
    // The dialog is accepted and hidden on the click itself, before any answer arrives.
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());

    ASSERT_TRUE(api.waitForRequests(1));
    // The answer counts the send: it comes within this test, not in one
    // after it.
    EXPECT_TRUE(spinUntil([] { return !FeedbackDlg::s_lastSentTime.isNull(); }));
    const fakes::HttpRequest req = api.requests().first();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/data/feedback");
    EXPECT_TRUE(req.body.isEmpty());
    EXPECT_EQ(req.headers.value("content-type"), "application/x-www-form-urlencoded");
    // The order of the form items is checked, not just their names.
    EXPECT_EQ(req.itemNames(), QStringList({"user", "token", "eventId", "source", "data"}));

    const QString report = FeedbackDlg::reportText("Network Issue", detail);
    const std::pair<const char*, QString> items[] = {
        {"user", user}, {"token", token}, {"eventId", "Nimbra"}, {"source", "win"}, {"data", report}};
    for (const auto& it : items) {
        EXPECT_EQ(req.item(it.first), it.second) << it.first;
        // Everything but the unreserved characters travels escaped.
        EXPECT_EQ(req.rawItem(it.first), QString::fromLatin1(QUrl::toPercentEncoding(it.second))) << it.first;
    }
}

TEST_F(FeedbackDlgTest, OnlyAnAnsweredSendStartsTheMinute)
{
    struct Case
    {
        int status;
        bool counted;
    };
    // Status 200 counts the send. Status 500 does not, even though its body carries code 0.
    for (const Case tc : {Case{200, true}, Case{500, false}}) {
        SCOPED_TRACE(tc.status);
        FeedbackDlg::s_lastSentTime = QDateTime();
        api.clearRequests();
        fakes::HttpReply reply;
        reply.status = tc.status;
        reply.body = "{\"code\":0}";
        api.setReply("/data/feedback", reply);

        LogCapture log;
        FeedbackDlg dlg(user, token);
        QSignalSpy errors(&dlg, &FeedbackDlg::sigErr);
        edit(dlg)->setPlainText("slow");
        QTest::mouseClick(submit(dlg), Qt::LeftButton);
        // Waits for either outcome: a counted send or an error signal.
        ASSERT_TRUE(spinUntil([&] { return !FeedbackDlg::s_lastSentTime.isNull() || errors.count() > 0; }));

        EXPECT_EQ(!FeedbackDlg::s_lastSentTime.isNull(), tc.counted);
        // A counted send blocks a new submit for the next minute.
        EXPECT_EQ(FeedbackDlg::canSubmit(), !tc.counted);
        EXPECT_EQ(errors.count(), tc.counted ? 0 : 1);
        // "feedback res:" is logged only when the send failed.
        EXPECT_EQ(log.contains("feedback res:"), !tc.counted);
    }
}

TEST_F(FeedbackDlgTest, LateFailureAfterTheDialogIsGoneIsOnlyLogged)
{
    fakes::HttpReply reply;
    reply.status = 500;
    api.setReply("/data/feedback", reply);
    LogCapture log;
    {
        FeedbackDlg dlg(user, token);
        edit(dlg)->setPlainText("crash");
        // The dialog is destroyed right after the click, before the 500 answer arrives.
        QTest::mouseClick(submit(dlg), Qt::LeftButton);
    }
    ASSERT_TRUE(spinUntil([&] { return log.contains("feedback res:"); }));
    // The failure is logged, but the dialog is gone and the send is not counted.
    EXPECT_TRUE(FeedbackDlg::s_lastSentTime.isNull());
}

TEST_F(FeedbackDlgTest, MinuteCountsInWholeSecondsAcrossMidnight)
{
    struct Case
    {
        const char* sent;
        const char* now;
        bool allowed;
    };
    // The gap is counted in whole seconds and must exceed 60. 10:00:00.900 to 10:01:00.950 is
    // 60.05 s and still refused, 60 s is refused and 61 s allowed. The span across midnight,
    // 23:59:30 to 00:00:30, is also 60 s, so the full date and time are used, not the time of day.
    const Case cases[] = {
        {"2026-03-01T10:00:00", "2026-03-01T10:00:59", false},
        {"2026-03-01T10:00:00", "2026-03-01T10:01:00", false},
        {"2026-03-01T10:00:00.900", "2026-03-01T10:01:00.950", false},
        {"2026-03-01T10:00:00", "2026-03-01T10:01:01", true},
        {"2026-03-01T23:59:30", "2026-03-02T00:00:30", false},
        {"2026-03-01T23:59:30", "2026-03-02T00:00:31", true},
    };
    for (const Case& tc : cases) {
        FeedbackDlg::s_lastSentTime = QDateTime::fromString(tc.sent, Qt::ISODateWithMs);
        EXPECT_EQ(FeedbackDlg::canSubmit(QDateTime::fromString(tc.now, Qt::ISODateWithMs)), tc.allowed)
            << tc.sent << " -> " << tc.now;
    }
    FeedbackDlg::s_lastSentTime = QDateTime();
    // A null send time always allows a submit.
    EXPECT_TRUE(FeedbackDlg::canSubmit());
}

TEST_F(FeedbackDlgTest, FullTextBoxRefusesInputMethodComposition)
{
    FeedbackDlg dlg(user, token);
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    edit(dlg)->setFocus();
    // The test waits until the editor has focus before it sends composition events.
    ASSERT_TRUE(spinUntil([&] { return edit(dlg)->hasFocus(); }, 2000));

    // 200 characters is the limit. At 200, a committed "b" is refused; at 199 it is accepted. The
    // cursor is moved to the start so an accepted commit shows up as the first character.
    for (int length : {200, 199}) {
        SCOPED_TRACE(length);
        edit(dlg)->setPlainText(QString(length, 'a'));
        edit(dlg)->moveCursor(QTextCursor::Start);
        QInputMethodEvent commit;
        commit.setCommitString("b");
        QApplication::sendEvent(edit(dlg), &commit);
        EXPECT_EQ(edit(dlg)->toPlainText().startsWith('b'), length < 200);
        EXPECT_LE(edit(dlg)->toPlainText().size(), 200);
    }
}

}  // namespace
