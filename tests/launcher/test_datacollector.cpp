// Click statistics and sign-in reports: the statistics document posted to
// a loopback TLS fake of "/data/collect", and the usage events queued with it.
#include "component/datacollector.h"
#include "component/eventreportcontroller.h"
#include "component/payloadcipher.h"
#include "fakes/FakeHttpsApi.h"
#include "network/apitls.h"
#include "support/launcher_app.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using fakes::FakeHttpsApi;

namespace {

class DataCollectorTest : public ::testing::Test
{
protected:
    // The certificate trust must be set before any report connects, because the fake speaks TLS
    // with its own certificate. The reply for "/data/collect" is registered before the collector
    // is pointed at it. The final takeEvents drains the process-wide queue, so events left by
    // earlier tests or by application setup don't inflate the exact counts the tests assert.
    void SetUp() override
    {
        launcherTestApp();
        ASSERT_TRUE(api.start());
        ApiTls::setTrustedCertificates({api.tlsCertificate()});
        api.setApiReply("/data/collect", 0);
        dc.setCollectUrl(QUrl(api.url("/data/collect")));
        takeEvents();
    }

    // Empties the process-wide event queue, returning what it held.
    static QList<QJsonObject> takeEvents()
    {
        QList<QJsonObject> events;
        // takeNextEvent returning an empty object is taken as the end of the queue, so the loop
        // stops at the first empty object.
        for (QJsonObject e = EventReportController::instance()->takeNextEvent(); !e.isEmpty();
             e = EventReportController::instance()->takeNextEvent())
            events << e;
        return events;
    }

    // Runs one report and returns the request it posted.
    template <class Report>
    fakes::HttpRequest post(Report report)
    {
        // Counting the requests first lets post find the new request by index when one test posts
        // several. In the third test, the second reportMainWndClicks sees before = 3, waits for 4
        // requests and returns requests()[3].
        const int before = api.requests().size();
        report();
        EXPECT_TRUE(api.waitForRequests(before + 1));
        // QList::value gives a default request if the wait above failed (EXPECT, not ASSERT), so
        // the test goes on to fail on empty fields instead of indexing out of range.
        return api.requests().value(before);
    }

    static QJsonObject statistics(const fakes::HttpRequest& req)
    {
        // The statistics travel as JSON text inside the "data" form item. Text that does not
        // parse, or is not an object, gives an empty object, which then fails the key-count
        // checks.
        return QJsonDocument::fromJson(req.item("data").toUtf8()).object();
    }

    // Each custom event names a statistics key and carries its value.
    static void expectEventsMatch(const QList<QJsonObject>& events, const QJsonObject& stats,
                                  const QStringList& ids)
    {
        // An ASSERT here returns only from this helper, not from the calling test.
        ASSERT_EQ(events.size(), ids.size());
        for (int i = 0; i < events.size(); ++i) {
            const QJsonObject& e = events[i];
            SCOPED_TRACE(ids[i].toStdString());
            EXPECT_EQ(e.value("msgType").toString(), "custom.event");
            EXPECT_EQ(e.value("eventId").toString(), ids[i]);
            // eventBody is itself JSON text, so it is parsed a second time. Events are matched to
            // ids by position, but their values are compared with the statistics by key.
            const QJsonObject body = QJsonDocument::fromJson(e.value("eventBody").toString().toUtf8()).object();
            const QString key = body.value("key").toString();
            EXPECT_TRUE(stats.contains(key)) << key.toStdString();
            EXPECT_EQ(body.value("value"), stats.value(key));
        }
    }

    FakeHttpsApi api{&encryptString};
    // Members are destroyed in reverse order, so dc goes before the fake it posts to.
    DataCollector dc;
};

TEST_F(DataCollectorTest, SignInReportPostsStatisticsAndQueuesEvents)
{
    dc.standingTimeMs = 1234;
    dc.privacyPolicyClicks = 1;
    dc.serviceAgreementClicks = 2;
    dc.forgetPasswordClicks = 3;
    dc.registerClicks = 4;
    dc.signInClicks = 5;
    // Every counter is set to a distinct value first, so each statistic below can be traced to the
    // field it came from.
    const fakes::HttpRequest req = post([&] { dc.reportLogin("Alice", "tok+/=", true); });

    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/data/collect");
    // The body is empty although the content type is form-urlencoded: the items are read from the
    // request's query. itemNames checks their order as well as their names.
    EXPECT_TRUE(req.body.isEmpty());
    EXPECT_EQ(req.headers.value("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(req.itemNames(), (QStringList{"user", "token", "data", "eventId", "source"}));
    EXPECT_EQ(req.item("user"), "Alice");
    // rawItem shows the wire form of the token. '+' becomes %2B, '/' becomes %2F and '=' becomes
    // %3D, so the '+' cannot be read back as a space.
    EXPECT_EQ(req.rawItem("token"), "tok%2B%2F%3D");
    EXPECT_EQ(req.item("eventId"), "login");
    EXPECT_EQ(req.item("source"), "win");

    // One line of indented JSON collapsed, all values strings.
    const QString text = req.item("data");
    EXPECT_FALSE(text.contains('\n'));
    // The text is one line, with a space inside each brace: the same layout as the event body
    // checked at the end of the test.
    EXPECT_TRUE(text.startsWith("{ \"") && text.endsWith("\" }")) << text.toStdString();
    const QJsonObject stats = statistics(req);
    // Twelve keys: the nine listed below plus cpu, gpu and memory. Those three depend on the
    // machine, so only their type (and the memory suffix) is checked.
    EXPECT_EQ(stats.keys().size(), 12);
    const QPair<const char*, QString> expected[] = {
        {"standing_time_user", "1234"},
        {"user_id", "Alice"},
        {"tick_save_user_id", "True"},
        {"click_privacy_protocol_of_varrick", "1"},
        {"click_network_protocol_of_varrick", "2"},
        {"click_forget_password", "3"},
        {"click_registered", "4"},
        {"click_log_on", "5"},
        {"ip", DataCollector::localIPv4()},
    };
    for (const auto& kv : expected)
        EXPECT_EQ(stats.value(kv.first).toString(), kv.second) << kv.first;
    for (const char* key : {"cpu", "gpu", "memory"})
        EXPECT_TRUE(stats.value(key).isString()) << key;
    EXPECT_TRUE(stats.value("memory").toString().endsWith(" G"));

    // reportLogin keeps the account and the unencoded token on dc. The main-window reports reuse
    // them, as the third test shows.
    EXPECT_EQ(dc.accountId, "Alice");
    EXPECT_EQ(dc.token, "tok+/=");

    const QList<QJsonObject> events = takeEvents();
    // 14 events: two login events followed by twelve custom events, one per statistics key.
    ASSERT_EQ(events.size(), 14);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i].value("msgType").toString(), i == 0 ? "account.login" : "role.login");
        EXPECT_EQ(events[i].value("accountId").toString(), "Alice");
        EXPECT_EQ(events[i].value("loginFlag").toString(), "login");
    }
    expectEventsMatch(events.mid(2), stats,
                      {"A0101", "A0102", "A0103", "A0104", "A0105", "A0106", "A0107", "A0108", "A0109",
                       "A0110", "A0111", "A0112"});
    EXPECT_EQ(events[2].value("eventDesc").toString(), QStringLiteral("CPU信息收集"));
    EXPECT_EQ(events[13].value("eventDesc").toString(), QStringLiteral("点击登录"));
    // Index 2 holds A0101, so index 7 holds A0106. Its body text is compared byte for byte, which
    // pins the spacing of the JSON.
    EXPECT_EQ(events[7].value("eventBody").toString(), R"({ "key": "user_id", "value": "Alice" })");
    EXPECT_EQ(events[7].value("accountId").toString(), "Alice");
}

TEST_F(DataCollectorTest, MainWindowReportSendsCountersChoicesAndFixedValues)
{
    dc.functionListClicks = 1;
    dc.minimizeClicks = 2;
    dc.closeButtonClicks = 3;
    dc.userAgreementClicks = 4;
    dc.setupButtonClicks = 5;
    dc.personalSettingClicks = 6;
    dc.systemSetupClicks = 7;
    dc.gameSettingClicks = 8;
    dc.setSystemSetupClicks = 9;
    dc.resolution = "1920x1080";
    dc.autoStart = true;
    dc.hardwareAcceleration = "auto";
    dc.displayMode = QStringLiteral("全屏");
    dc.videoDecoder = "h264";
    dc.frameRate = "60";
    dc.closeChoice = "Min";
    dc.keepCloseChoice = true;
    // Nine counters, six setting texts and two flags are set. exitOnClose is left unset, so
    // tick_set_minimize reads "0" here.
    const fakes::HttpRequest req = post([&] { dc.reportMainWndClicks(); });

    const QJsonObject stats = statistics(req);
    // Twenty keys, each checked both for being a string and for its text, so counters and flags
    // must be sent as text.
    EXPECT_EQ(stats.keys().size(), 20);
    const QPair<const char*, QString> expected[] = {
        {"click_function_list", "1"},
        {"click_minimize", "2"},
        {"click_close_button", "3"},
        {"click_user_agreement", "4"},
        {"click_setup_button", "5"},
        {"click_persional_setting", "6"},
        {"click_system_setup", "7"},
        {"click_switch_user", "1"},
        {"click_game_setting", "8"},
        {"click_set_system_setup", "9"},
        {"click_code_rate", ""},
        {"click_resolving_power", "1920x1080"},
        {"tick_auto_start", "1"},
        {"click_hardware_acceleration", "auto"},
        {"click_display_mode", QStringLiteral("全屏")},
        {"click_video_decoder", "h264"},
        {"click_fps", "60"},
        {"tick_set_minimize", "0"},
        {"click_close_setting", "Min"},
        {"tick_always_close_setting", "1"},
    };
    for (const auto& kv : expected) {
        EXPECT_TRUE(stats.value(kv.first).isString()) << kv.first;
        EXPECT_EQ(stats.value(kv.first).toString(), kv.second) << kv.first;
    }

    const QList<QJsonObject> events = takeEvents();
    expectEventsMatch(events, stats,
                      {"A0201", "A0202", "A0203", "A0204", "A0205", "A0301", "A0302", "A0303", "A0401",
                       "A0402", "A0403", "A0404", "A0405", "A0406", "A0407", "A0408", "A0409", "A0410",
                       "A0501", "A0502"});
    ASSERT_EQ(events.size(), 20);
    EXPECT_EQ(events[6].value("eventDesc").toString(), QStringLiteral("点击系统设置"));
    // Index 6 is A0302 and index 9 is A0402: the two ids share one description text.
    EXPECT_EQ(events[9].value("eventDesc").toString(), events[6].value("eventDesc").toString());
}

TEST_F(DataCollectorTest, LaterReportsCarryTheNewAccountAndTheGrownCounters)
{
    post([&] { dc.reportLogin("alice", "t1", false); });
    // saveUserId false is written as "False".
    EXPECT_EQ(statistics(api.requests().last()).value("tick_save_user_id").toString(), "False");
    dc.minimizeClicks = 2;
    // 65535 is the largest 16-bit unsigned value. The second case expects the increment below to
    // give "0".
    dc.closeButtonClicks = 65535;
    const fakes::HttpRequest first = post([&] { dc.reportMainWndClicks(); });

    dc.minimizeClicks++;
    dc.closeButtonClicks++;  // wraps
    dc.exitOnClose = true;
    post([&] { dc.reportLogin("bob", "t2", false); });
    const fakes::HttpRequest second = post([&] { dc.reportMainWndClicks(); });

    struct Case
    {
        // Case holds references; first and second outlive the loop, so the references stay valid.
        const fakes::HttpRequest& req;
        QString user, token, minimize, close, exitOnClose;
    };
    const Case cases[] = {
        {first, "alice", "t1", "2", "65535", "0"},
        {second, "bob", "t2", "3", "0", "1"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.user.toStdString());
        EXPECT_EQ(tc.req.item("user"), tc.user);
        EXPECT_EQ(tc.req.item("token"), tc.token);
        const QJsonObject stats = statistics(tc.req);
        EXPECT_EQ(stats.value("click_minimize").toString(), tc.minimize);
        EXPECT_EQ(stats.value("click_close_button").toString(), tc.close);
        EXPECT_EQ(stats.value("tick_set_minimize").toString(), tc.exitOnClose);
    }
    const QList<QJsonObject> events = takeEvents();
    ASSERT_FALSE(events.isEmpty());
    // The last queued event carries "bob", so the latest reportLogin account reaches events queued
    // after it.
    EXPECT_EQ(events.last().value("accountId").toString(), "bob");
}

}  // namespace
