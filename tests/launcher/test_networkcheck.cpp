// The network check before a launch: the service's answer, the probe run,
// the verdict, the bitrate picked from the service's table, the report of
// the measurement, retry, and the check switched off.
#include "network/apiendpoint.h"
#include "ui/networkcheckwnd.h"

#include "support/widget_test_app.h"

#include "component/inimanager.h"
#include "component/payloadcipher.h"
#include "fakes/FakeHttpsApi.h"
#include "network/apitls.h"
#include "network/tcpsocketcontroller.h"
#include "platform/osutil.h"

#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStackedWidget>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include "support/launcher_fixtures.h"
#include "support/qt_programs.h"

#include <algorithm>
#include <functional>

namespace {

// Counts API clients handed to deferred deletion, so a test can wait until
// every client it caused has been released.
class ReleasedClients : public QObject
{
public:
    // Installed on the application, the filter sees each DeferredDelete as it is delivered, so
    // count rises when a client's deletion is carried out, not when deleteLater is called.
    ReleasedClients()
    {
        // The fixture's members are built before SetUp runs, so the application must be made here
        // before qApp can take the filter.
        widgetTestApp();
        qApp->installEventFilter(this);
    }
    ~ReleasedClients() override { qApp->removeEventFilter(this); }
    // Cumulative; tests that run several cases reset it to 0 between them.
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::DeferredDelete && qobject_cast<TcpSocketController*>(watched))
            ++count;
        // Only observes: the event still reaches the object.
        return false;
    }
};

// Keeps track of the API clients made while it exists (each takes its
// request's reply as a child), to tell how many are still alive.
class LiveClients : public QObject
{
public:
    // Relies on the application the fixture already made; it is built inside a test body, after
    // SetUp.
    LiveClients() { qApp->installEventFilter(this); }
    ~LiveClients() override { qApp->removeEventFilter(this); }
    int alive() const
    {
        return int(std::count_if(seen.begin(), seen.end(), [](const QPointer<QObject>& c) { return !c.isNull(); }));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A client is tracked only from the first child it takes while this object exists; the
        // QPointer turns null when the client is destroyed, which is what alive() counts on.
        if (event->type() == QEvent::ChildAdded && qobject_cast<TcpSocketController*>(watched) && !seen.contains(watched))
            seen << watched;
        return false;
    }

private:
    QList<QPointer<QObject>> seen;
};

// The data of a successful speed-test answer, with limits and table as strings as the service
// sends them; the "2000" bitrate is what the tests expect when no table row applies.
QJsonObject testSpeedData(const QString& maxSpeed, const QString& maxDelay, const QString& table,
                          int port = 4000)
{
    return QJsonObject{{"ip", "127.0.0.1"}, {"port", port}, {"testId", "t-42"}, {"maxNetSpeed", maxSpeed}, {"maxDelay", maxDelay}, {"enableStartRate", "1"}, {"bitrate", "2000"}, {"bitrateConfig", table}, {"enableHardwareSpeedup", "0"}};
}

class NetworkCheckTest : public support::ApiTest
{
protected:
    void SetUp() override
    {
        widgetTestApp();
        ASSERT_NO_FATAL_FAILURE(enterWithApi());
        // Points the endpoint at the fake API; TearDown undoes it before leaving the API, so no
        // later test reaches a closed server.
        ApiEndpoint::instance().setPortForTesting(api.port());
    }
    void TearDown() override
    {
        ApiEndpoint::instance().setPortForTesting(0);
        leaveApi();
    }

    // A stand-in probe program that records that it ran and prints body.
    void writeProbe(const QString& body) { support::writeShellProgram(dir.filePath("linkprobe"), "touch probe_ran\n" + body); }
    // The marker lands in dir only if the probe runs with dir as its working directory, which
    // these tests rely on.
    bool probeRan() const { return QFile::exists(dir.filePath("probe_ran")); }

    template <class T>
    static T* child(NetworkCheckWnd& wnd, const char* name) { return wnd.findChild<T*>(name); }
    static QWidget* currentPage(NetworkCheckWnd& wnd)
    {
        return child<QStackedWidget>(wnd, "stackedWidget")->currentWidget();
    }
    static bool onCheckPage(NetworkCheckWnd& wnd) { return currentPage(wnd)->objectName() == "page_check"; }

    // Runs the dialog as the opener does. While it is open, whileOnCheckPage
    // runs each time the result page comes up and may act on it; the
    // dialog is ended with "Okay" when it returns true.
    void runCheck(NetworkCheckWnd& wnd, std::function<bool()> whileOnCheckPage)
    {
        // Waits up to 60 seconds for the result page or for the dialog to close; a callback that
        // returns false must take the dialog off the check page, as Retry does, or it is called
        // again at once.
        QTimer::singleShot(0, &wnd, [&] {
            for (;;) {
                EXPECT_TRUE(spinUntil([&] { return !wnd.isVisible() || onCheckPage(wnd); }, 60000));
                if (!wnd.isVisible())
                    return;
                if (whileOnCheckPage()) {
                    QTest::mouseClick(child<QPushButton>(wnd, "pushButton_r"), Qt::LeftButton);
                    return;
                }
            }
        });
        wnd.exec();
    }
    // Waits until the clients of one check are released. A check with the
    // real probe runs for several seconds of its own, which a loaded
    // two-core machine under the sanitizers can stretch well past the
    // usual limit.
    void waitReleased(int clients)
    {
        // Counts accumulate over one case: one client per request the check made.
        EXPECT_TRUE(spinUntil([&] { return released.count >= clients; }, 60000));
    }

    ReleasedClients released;
};

}  // namespace

TEST_F(NetworkCheckTest, StartsOnTheBusyPageWithTheRequestOfTheSignedInPlayer)
{
    api.setApiReply("/user/testSpeed", 22003);
    NetworkCheckWnd wnd("alice", "tok-1", true, nullptr);
    // The busy page is up straight after construction, before exec().
    EXPECT_EQ(currentPage(wnd)->objectName(), "page_progress");
    EXPECT_EQ(child<QLabel>(wnd, "label_progress_text")->text(), "Checking for the network...");
    EXPECT_EQ(wnd.minimumSize(), QSize(505, 276));
    EXPECT_EQ(wnd.maximumSize(), QSize(505, 276));
    runCheck(wnd, [] { return true; });

    const auto requests = api.requestsTo("/user/testSpeed");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].item("user"), "alice");
    EXPECT_EQ(requests[0].item("token"), "tok-1");
    // Only the speed-test request was made, so one client.
    waitReleased(1);
}

TEST_F(NetworkCheckTest, AnswerWithoutAProbeServerShowsItsTextAndRunsNothing)
{
    struct Case
    {
        const char* name;
        int code;  // -1: a reply that is not JSON
        const char* text;
    };
    // Each code keeps its own text; an unreadable reply and an answer without an address get the
    // generic failure. In all of them Retry is offered and neither the probe nor the report runs.
    const Case cases[] = {
        {"service maintenance", 22003, "Cirro server is maintaining."},
        {"launcher maintenance", 22006, "Tavi is maintaining."},
        {"unreadable reply", -1, "Failed to measure the speed of network."},
        {"no probe server in the answer", 0, "Failed to measure the speed of network."},
    };
    writeProbe("printf '4096\\n10\\n'");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api.clearRequests();
        released.count = 0;
        if (c.code == -1) {
            fakes::HttpReply garbage;
            garbage.body = "<html>busy</html>";
            api.setReply("/user/testSpeed", garbage);
        } else {
            QJsonObject data = testSpeedData("20", "50", "");
            // Code 0 but no address, so there is nothing to probe.
            if (c.code == 0)
                data.remove("ip");
            api.setApiReply("/user/testSpeed", c.code, data);
        }
        NetworkCheckWnd wnd("alice", "tok-1", true, nullptr);
        runCheck(wnd, [&] {
            EXPECT_EQ(child<QLabel>(wnd, "label_msg")->text(), c.text);
            EXPECT_EQ(child<QPushButton>(wnd, "pushButton_l")->text(), "Retry");
            return true;
        });
        EXPECT_FALSE(wnd.isPassed());
        waitReleased(1);
        EXPECT_FALSE(probeRan());
        EXPECT_TRUE(api.requestsTo("/user/endTestSpeed").isEmpty());
    }
}

TEST_F(NetworkCheckTest, VerdictBitrateAndReportFollowTheMeasurement)
{
    struct Case
    {
        const char* name;
        const char* probe;  // body of the stand-in probe
        const char* maxSpeed;
        const char* maxDelay;
        const char* table;
        bool passed;
        const char* bitrate;
        const char* reported;
    };
    const char* table = "10,3000|20,6000|50,15000";
    const Case cases[] = {
        {"32 Mbps, delay at the limit", "printf '4096\\n50\\n'", "20", "50", table, true, "6000", "4096,50"},
        {"delay over the limit", "printf '4096\\n51\\n'", "20", "50", table, false, "6000", "4096,51"},
        {"19 Mbps too slow", "printf '2432\\n10\\n'", "20", "50", table, false, "3000", "2432,10"},
        {"below every threshold", "printf '1024\\n10\\n'", "5", "50", table, true, "2000", "1024,10"},
        {"bitrate -1 in the table", "printf '4096\\n10\\n'", "20", "50", "10,-1", true, "2000", "4096,10"},
        {"probe failed, no speed needed", "exit 2", "0", "50", table, true, "2000", "-1,-1"},
        {"probe failed", "exit 2", "20", "50", table, false, "2000", "-1,-1"},
        {"limits not numbers", "printf '1024\\n10\\n'", "fast", "soon", "", false, "2000", "1024,10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api.clearRequests();
        released.count = 0;
        writeProbe(c.probe);
        api.setApiReply("/user/testSpeed", 0, testSpeedData(c.maxSpeed, c.maxDelay, c.table));
        api.setApiReply("/user/endTestSpeed", 0);
        NetworkCheckWnd wnd("alice", "tok-1", true, nullptr);
        QString shown;
        runCheck(wnd, [&] {
            shown = child<QLabel>(wnd, "label_msg")->text();
            return true;
        });

        EXPECT_EQ(wnd.isPassed(), c.passed);
        EXPECT_EQ(wnd.bitrate(), c.bitrate);
        EXPECT_EQ(wnd.enableBitrate(), "1");
        EXPECT_EQ(wnd.enableHardwareSpeedup(), "0");
        if (!c.passed && QString(c.reported) == "-1,-1") {
            // No figures to show: a sentence, never "-1ms".
            EXPECT_EQ(shown, "Failed to measure the speed of network.");
        } else if (!c.passed) {
            EXPECT_TRUE(shown.startsWith("Sorry, your network could not meet the requirements.<br/>Bandwidth:"))
                << shown.toStdString();
            // The limits appear in the text with HTML-escaped > and <.
            EXPECT_TRUE(shown.contains(QString(" (&gt;%1Mbps)").arg(c.maxSpeed))) << shown.toStdString();
            EXPECT_TRUE(shown.contains(QString(" (&lt;%1ms)").arg(c.maxDelay))) << shown.toStdString();
        }
        // The report may reach the server after the dialog has ended, hence the wait for both
        // requests.
        ASSERT_TRUE(api.waitForRequests(2));
        const auto reports = api.requestsTo("/user/endTestSpeed");
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(reports[0].item("testId"), "t-42");
        EXPECT_EQ(reports[0].item("testResult"), c.reported);
        EXPECT_EQ(reports[0].item("user"), "alice");
        // Two clients: the speed-test request and the report.
        waitReleased(2);
    }
}

TEST_F(NetworkCheckTest, FailureShowsMeasuredValuesInItsText)
{
    writeProbe("printf '1536\\n35\\n'");
    api.setApiReply("/user/testSpeed", 0, testSpeedData("20", "50", ""));
    api.setApiReply("/user/endTestSpeed", 0);
    NetworkCheckWnd wnd("alice", "tok-1", true, nullptr);
    runCheck(wnd, [&] {
        // 1536 shows as 12Mbps (1536 × 8 / 1024); the measured values are coloured, each followed
        // by its limit.
        EXPECT_EQ(child<QLabel>(wnd, "label_msg")->text(),
                  "Sorry, your network could not meet the requirements.<br/>Bandwidth:"
                  "<span style=\"color:#f5b83d;\">12Mbps</span> (&gt;20Mbps)<br/>Delay:"
                  "<span style=\"color:#f5b83d;\">35ms</span> (&lt;50ms)");
        return true;
    });
    EXPECT_FALSE(wnd.isPassed());
    waitReleased(2);
}

TEST_F(NetworkCheckTest, RetryRepeatsTheWholeCheck)
{
    writeProbe("printf '4096\\n10\\n'");
    api.setApiReply("/user/testSpeed", 22003);
    api.setApiReply("/user/endTestSpeed", 0);
    NetworkCheckWnd wnd("alice", "tok-1", true, nullptr);
    int failures = 0;
    // The first answer fails; the callback swaps in a passing answer before clicking Retry, so the
    // repeated check asks again and passes.
    runCheck(wnd, [&] {
        ++failures;
        api.setApiReply("/user/testSpeed", 0, testSpeedData("20", "50", ""));
        QTest::mouseClick(child<QPushButton>(wnd, "pushButton_l"), Qt::LeftButton);
        EXPECT_EQ(currentPage(wnd)->objectName(), "page_progress");
        return false;
    });
    // One failure only: the passing second check ends the dialog before runCheck sees a result
    // page again.
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(wnd.isPassed());
    EXPECT_EQ(api.requestsTo("/user/testSpeed").size(), 2);
    // Three clients: the failed speed test, the second one and its report.
    waitReleased(3);
}

TEST_F(NetworkCheckTest, SwitchedOffPassesOnTheAnswerWithoutProbe)
{
    writeProbe("printf '4096\\n10\\n'");
    api.setApiReply("/user/testSpeed", 0, testSpeedData("20", "50", "10,3000|20,6000"));
    // With the check switched off the answer alone passes it: the table is ignored and the
    // answer's 2000 stays, no probe runs and no report is sent.
    NetworkCheckWnd wnd("alice", "tok-1", false, nullptr);
    runCheck(wnd, [] { return true; });
    EXPECT_TRUE(wnd.isPassed());
    EXPECT_EQ(wnd.bitrate(), "2000");
    EXPECT_EQ(wnd.enableBitrate(), "1");
    waitReleased(1);
    EXPECT_FALSE(probeRan());
    EXPECT_TRUE(api.requestsTo("/user/endTestSpeed").isEmpty());
}

TEST_F(NetworkCheckTest, EscapeDoesNotCloseTheDialog)
{
    api.setApiReply("/user/testSpeed", 22006);
    NetworkCheckWnd wnd("alice", "tok-1", true, nullptr);
    runCheck(wnd, [&] {
        QTest::keyClick(&wnd, Qt::Key_Escape);
        // Escape on the result page leaves the dialog open.
        EXPECT_TRUE(wnd.isVisible());
        return true;
    });
    waitReleased(1);
}

TEST_F(NetworkCheckTest, MeasuresWithTheRealProbeAgainstALoopbackServer)
{
    const QString program = QStringLiteral(NC_BIN_DIR "/linkprobe");
    if (!QFile::exists(program))
        GTEST_SKIP() << "linkprobe is not built";
    ASSERT_TRUE(QFile::link(program, dir.filePath("linkprobe")));

    QProcess server;
    const quint16 port = support::startProbeServer(server, program);
    // startProbeServer gives 0 when the server did not start.
    ASSERT_NE(port, 0) << "the probe server did not come up";

    // A speed limit of 0 and a delay limit of 100000 let any loopback measurement pass, and the
    // single row 0,1000 gives 1000.
    api.setApiReply("/user/testSpeed", 0, testSpeedData("0", "100000", "0,1000", port));
    api.setApiReply("/user/endTestSpeed", 0);
    NetworkCheckWnd wnd("alice", "tok-1", true, nullptr);
    runCheck(wnd, [] { return true; });
    // Stopped only after the dialog has ended, so the probe could finish against it.
    server.kill();
    server.waitForFinished();

    EXPECT_TRUE(wnd.isPassed());
    EXPECT_EQ(wnd.bitrate(), "1000");
    ASSERT_TRUE(api.waitForRequests(2));
    const auto reports = api.requestsTo("/user/endTestSpeed");
    ASSERT_EQ(reports.size(), 1);
    const QRegularExpressionMatch m = QRegularExpression("^(\\d+),(\\d+)$").match(reports[0].item("testResult"));
    ASSERT_TRUE(m.hasMatch()) << reports[0].item("testResult").toStdString();
    EXPECT_GT(m.captured(1).toInt(), 0);
    waitReleased(2);
}

// A request still under way when the launcher quits goes with it: the
// check's own with the check (a quit hides the dialog), the report of the
// measurement, which outlives the check, with the shared network manager
// (at the application's end). Neither client is left behind, and the
// service sees the connection close.
TEST_F(NetworkCheckTest, RequestsUnderWayGoWithTheCheckOrTheNetworkManager)
{
    writeProbe("printf '4096\\n10\\n'");
    fakes::HttpReply never;
    never.hold = true;
    // Each pass holds one request forever: the speed test, so the check's own client is pending,
    // or the report, so its client outlives the dialog.
    for (const QString held : {"/user/testSpeed", "/user/endTestSpeed"}) {
        SCOPED_TRACE(held.toStdString());
        api.clearRequests();
        api.setApiReply("/user/testSpeed", 0, testSpeedData("20", "50", ""));
        api.setReply(held, never);
        // Built per pass so only this pass's clients are counted.
        LiveClients clients;
        {
            NetworkCheckWnd wnd("alice", "tok-1", true, nullptr);
            QTimer::singleShot(0, &wnd, [&] {
                EXPECT_TRUE(spinUntil([&] { return !api.requestsTo(held).isEmpty(); }, 60000));
                // Hiding ends exec() as a quit would, once the held request has reached the
                // server.
                wnd.hide();
            });
            wnd.exec();
        }
        // The held report's client survives the dialog until the shared network manager is
        // released.
        if (held == "/user/endTestSpeed") {
            EXPECT_EQ(clients.alive(), 1);
            ApiEndpoint::releaseNetwork();
        }
        EXPECT_EQ(clients.alive(), 0);
        // The fake server drops its sockets once the launcher's side closes the connection.
        EXPECT_TRUE(spinUntil([&] { return api.findChildren<QTcpSocket*>().isEmpty(); }, 30000));
    }
}

TEST(BitrateTable, ParsesEntriesAndSkipsBadOnes)
{
    struct Case
    {
        const char* text;
        QMap<int, int> table;
    };
    // Entries are "threshold,bitrate" split by "|": empty entries and ones without exactly two
    // fields are skipped, a repeated threshold takes the later bitrate, and a threshold that is
    // not a number reads as 0.
    const Case cases[] = {
        {"10,3000|20,6000|50,15000", {{10, 3000}, {20, 6000}, {50, 15000}}},
        {"10,3000||20,6000", {{10, 3000}, {20, 6000}}},
        {"30|10,3000|1,2,3", {{10, 3000}}},
        {"10,3000|10,4000", {{10, 4000}}},
        {"x,3000|", {{0, 3000}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NetworkCheckWnd::parseBitrateTable(c.text), c.table);
    }
}
