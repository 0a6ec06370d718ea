// Usage events against a loopback fake of the analytics endpoint: the
// request each tick sends, the common fields, and the device events that
// follow once an account is known. Ticks are driven by hand.
#include "component/eventreportcontroller.h"
#include "fakes/FakeHttpsApi.h"
#include "support/launcher_app.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

using fakes::FakeHttpServer;
using fakes::HttpReply;

namespace {

// Builds the smallest custom event the tests enqueue; the reporter adds the common fields itself
// when it sends.
QJsonObject customEvent(const QString& id, const QString& desc = QStringLiteral("desc"))
{
    return QJsonObject{{"msgType", "custom.event"}, {"eventId", id}, {"eventDesc", desc}};
}

// Points one reporter at a plain-HTTP loopback analytics fake and stops the reporter's own timer,
// so only the test's calls to send() cause requests.
class UsageEventsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        launcherTestApp();
        ASSERT_TRUE(analytics.start());
        // The fake answers /jspush with status 200 and a JavaScript body that calls the callback
        // name the reporter passes, wrapping an empty object.
        analytics.setReply("/jspush", HttpReply{200, "PellamDcLogger.handleResponse({})", "text/javascript", false});
        // The base URL has an empty path; the request-path check below shows the reporter adds
        // /jspush itself.
        reporter.init(analytics.url(QString()));
        // The tests tick by hand.
        reporter.findChild<QTimer*>()->stop();
    }

    // Ticks that send nothing.
    void tick(int n = 1)
    {
        // Each call is one send() tick; it advances the reporter's tick counting even when there
        // is nothing to send.
        for (int i = 0; i < n; ++i)
            reporter.send();
    }

    // One tick that sends an event, waiting for it to arrive (requests sent
    // at once could overtake one another on parallel connections).
    bool tickAndDeliver()
    {
        // Waits for exactly one more request than before, so the event checked next comes from
        // this tick alone.
        const int before = analytics.requests().size();
        reporter.send();
        return analytics.waitForRequests(before + 1);
    }

    // The event carried by the i-th request that reached the endpoint.
    QJsonObject sent(int i) const
    {
        // The data item of each request is a JSON array of events; every request here must hold
        // exactly one.
        const QJsonArray batch =
            QJsonDocument::fromJson(analytics.requests().value(i).item("data").toUtf8()).array();
        EXPECT_EQ(batch.size(), 1);
        return batch.first().toObject();
    }

    // Labels each request as msgType:eventId; device events have no eventId, so they read
    // "device.connect:" and "device.heartbeat:".
    QStringList sentTypes() const
    {
        QStringList types;
        for (int i = 0; i < analytics.requests().size(); ++i) {
            const QJsonObject e = sent(i);
            types << e.value("msgType").toString() + ":" + e.value("eventId").toString();
        }
        return types;
    }

    FakeHttpServer analytics{FakeHttpServer::Transport::Plain};
    // Declared after the fake, so the reporter is destroyed first while the endpoint is still up.
    EventReportController reporter;
};

TEST_F(UsageEventsTest, TickSendsOneEventWithTheCommonFields)
{
    QJsonObject event = customEvent("A0000", QStringLiteral("客户端启动成功"));
    // A stale appId in the event proves the reporter's common fields overwrite what the event
    // already holds.
    event.insert("appId", "stale");  // common fields overwrite
    reporter.enqueue(event);
    ASSERT_TRUE(tickAndDeliver());

    const fakes::HttpRequest& req = analytics.requests().first();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.path, "/jspush");
    // The query items must come in this exact order, and no others.
    EXPECT_EQ(req.itemNames(), (QStringList{"appId", "data", "df", "callback"}));
    EXPECT_EQ(req.item("appId"), "999073");
    EXPECT_EQ(req.item("df"), "js_batch");
    EXPECT_EQ(req.item("callback"), "PellamDcLogger.handleResponse");

    const QJsonObject e = sent(0);
    // clientIp and deviceId are compared with values the test computes through the same helpers,
    // not with fixed text.
    const QPair<const char*, QString> fixed[] = {
        {"msgType", "custom.event"},
        {"eventId", "A0000"},
        {"eventDesc", QStringLiteral("客户端启动成功")},
        {"appId", "999073"},
        {"appVersion", "1.2.3"},
        {"msgVersion", "3.0.0"},
        {"dataSdkVersion", "2.0.0"},
        {"datasource", "client"},
        {"os", "windows"},
        {"clientIp", firstNonLoopbackIPv4()},
        {"deviceId", EventReportController::computeDeviceId()},
    };
    for (const auto& field : fixed)
        EXPECT_EQ(e.value(field.first).toString(), field.second) << field.first;
    EXPECT_TRUE(e.value("channel").toString().startsWith("windows_"));
    EXPECT_EQ(e.value("channelId"), e.value("channel"));
    // The timestamp is local date and time with milliseconds, for example 2024-01-02 03:04:05.678.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$)")
                    .match(e.value("timestamp").toString())
                    .hasMatch())
        << e.value("timestamp").toString().toStdString();
    // One tick drains a queue holding one event.
    EXPECT_EQ(reporter.queuedCount(), 0);
}

TEST_F(UsageEventsTest, EventTextWithQueryCharactersArrivesUnchanged)
{
    // Each of &, =, #, +, space and %20 means something in a query string; the text must survive
    // encoding unchanged.
    const QString desc = QStringLiteral("a&b=c#d+e f%20g");
    reporter.enqueue(customEvent("A0403", desc));
    ASSERT_TRUE(tickAndDeliver());
    EXPECT_EQ(sent(0).value("eventDesc").toString(), desc);
    // No extra items appear, so the & and = inside the text did not split the query.
    EXPECT_EQ(analytics.requests().first().itemNames(), (QStringList{"appId", "data", "df", "callback"}));
}

// Trace: an empty tick queues nothing; A1 goes out with the first sent event and leaves A2 plus
// connect and heartbeat, three in the queue; three ticks send them; then A3 is sent and adds no
// device events.
TEST_F(UsageEventsTest, DeviceEventsFollowTheFirstEventSentOnceAnAccountIsKnown)
{
    reporter.setAccountId("alice");
    tick();  // empty queue: nothing sent, nothing queued
    EXPECT_EQ(reporter.queuedCount(), 0);

    reporter.enqueue(customEvent("A1"));
    reporter.enqueue(customEvent("A2"));
    ASSERT_TRUE(tickAndDeliver());
    EXPECT_EQ(reporter.queuedCount(), 3);  // A2, then the two device events
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(tickAndDeliver());
    tick();
    EXPECT_EQ(reporter.queuedCount(), 0);
    reporter.enqueue(customEvent("A3"));
    ASSERT_TRUE(tickAndDeliver());
    EXPECT_EQ(reporter.queuedCount(), 0);  // never a second connect

    // Five requests in total: the idle tick sent nothing and no second device.connect was queued.
    EXPECT_EQ(analytics.requests().size(), 5);
    EXPECT_EQ(sentTypes(), (QStringList{"custom.event:A1", "custom.event:A2", "device.connect:",
                                        "device.heartbeat:", "custom.event:A3"}));
    // Both device events carry the account id set before they were queued.
    EXPECT_EQ(sent(2).value("accountId").toString(), "alice");
    EXPECT_EQ(sent(3).value("accountId").toString(), "alice");
}

// A one-letter account id queues no device events after the first event is sent.
TEST_F(UsageEventsTest, OneCharacterAccountNeverConnects)
{
    reporter.setAccountId("a");
    reporter.enqueue(customEvent("A1"));
    ASSERT_TRUE(tickAndDeliver());
    EXPECT_EQ(reporter.queuedCount(), 0);
    EXPECT_EQ(sentTypes(), QStringList{"custom.event:A1"});
}

TEST_F(UsageEventsTest, HeartbeatEveryThreeHundredTicksAfterConnecting)
{
    reporter.setAccountId("bob");
    reporter.enqueue(customEvent("A1"));
    // A1, device.connect, device.heartbeat; counting starts with the 2nd tick.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(tickAndDeliver());

    // Trace: ticks 2 and 3 above were counted (2), and 300 - 3 = 297 idle ticks bring the count to
    // 299, with the queue still empty.
    tick(EventReportController::kHeartbeatTicks - 3);
    EXPECT_EQ(reporter.queuedCount(), 0);
    ASSERT_TRUE(tickAndDeliver());  // the 300th counted tick queues and sends a heartbeat
    // Four requests: no heartbeat was sent during the idle ticks.
    EXPECT_EQ(analytics.requests().size(), 4);
    EXPECT_EQ(sentTypes(), (QStringList{"custom.event:A1", "device.connect:", "device.heartbeat:",
                                        "device.heartbeat:"}));
    EXPECT_EQ(sent(3).value("accountId").toString(), "bob");
}

TEST(UsageEvents, FailedSendIsLoggedAndNotQueuedAgain)
{
    launcherTestApp();
    // Listening on a free port and closing it leaves an address where the connection is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString endpoint = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();

    LogCapture log;
    EventReportController reporter;
    reporter.init(endpoint);
    reporter.findChild<QTimer*>()->stop();
    reporter.enqueue(customEvent("A1"));
    reporter.send();
    // spinUntil keeps the event loop running until the failed request shows up in the log.
    EXPECT_TRUE(spinUntil([&] { return log.contains("request fail"); }));
    // The failed event is dropped, not put back in the queue.
    EXPECT_EQ(reporter.queuedCount(), 0);
}

}  // namespace
