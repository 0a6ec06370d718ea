// The launch channel against a loopback launch server: the exact text of
// the envelopes it sends, the signal each incoming command raises, the
// heartbeat and the suppressed game-end report after a sign-in elsewhere.
#include "fakes/FakeLaunchChannel.h"
#include "support/launcher_app.h"

#include "component/payloadcipher.h"
#include "network/websocketcontroller.h"
#include "platform/osutil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

using fakes::FakeLaunchChannel;
using fakes::LaunchFrame;

// Starts a plain-transport loopback launch server given the same cipher functions as the
// controller, then records every controller signal before connecting so none sent at connect time
// are lost.
class LaunchChannel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        launcherTestApp();
        // Given encryptString and decryptString, the fake can read the inner documents the
        // controller sends and encipher the commands it sends back.
        server = std::make_unique<FakeLaunchChannel>(FakeLaunchChannel::Transport::Plain,
                                                     encryptString, decryptString);
        ASSERT_TRUE(server->start());
        ws = std::make_unique<WebSocketController>();
        recordSignals();
        connectChannel();
    }

    // Waits until both the controller and the fake see the connection; the heartbeat test calls
    // this again after the server closes the client.
    void connectChannel()
    {
        ws->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/websocket?token=tok").arg(server->port())));
        ASSERT_TRUE(spinUntil([&] {
            return ws->state() == QAbstractSocket::ConnectedState && server->clientConnected();
        }));
    }

    // Every signal of the channel as one text, in order.
    void recordSignals()
    {
        // Each handler writes its signal as one formatted line into events, in the order the
        // signals arrive.
        auto* w = ws.get();
        auto add = [this](const QString& s) { events << s; };
        QObject::connect(w, &WebSocketController::sigLaunchDataReceived,
                         [add](QString ip, QString rtsp, QString ctrl, QString token, QString test) {
                             add(QStringLiteral("launchData(%1,%2,%3,%4,%5)")
                                     .arg(ip, rtsp, ctrl, token, test));
                         });
        QObject::connect(w, &WebSocketController::sigLaunchDataErr,
                         [add](QString m) { add("dataErr(" + m + ")"); });
        QObject::connect(w, &WebSocketController::sigLaunchDataProgress,
                         [add](WebSocketController::ProgressType t, int p) {
                             // ProgressType is logged as its integer value, so the case table can
                             // name it as a number.
                             add(QStringLiteral("progress(%1,%2)").arg(int(t)).arg(p));
                         });
        QObject::connect(w, &WebSocketController::sigLaunchLoginSucceed,
                         [add] { add("loginSucceed"); });
        QObject::connect(w, &WebSocketController::sigGameLoginedElsewhere,
                         [add] { add("loginedElsewhere"); });
        QObject::connect(w, &WebSocketController::sigNeed2Wait,
                         [add](int n) { add(QStringLiteral("wait(%1)").arg(n)); });
        QObject::connect(w, &WebSocketController::sigBalanceAlert, [add](bool over, int minutes) {
            add(QStringLiteral("balance(%1,%2)").arg(over ? "true" : "false").arg(minutes));
        });
        QObject::connect(w, &WebSocketController::sigTimeAlert,
                         [add](int s) { add(QStringLiteral("time(%1)").arg(s)); });
        QObject::connect(w, &WebSocketController::sigPurchaseRequest, [add] { add("purchase"); });
        QObject::connect(w, &WebSocketController::sigQueueExited, [add] { add("queueExited"); });
        QObject::connect(w, &WebSocketController::sigQueuedElseWhere,
                         [add] { add("queuedElsewhere"); });
        QObject::connect(w, &WebSocketController::sigGameCrashed, [add] { add("crashed"); });
        QObject::connect(w, &WebSocketController::sigShowMsgDlg,
                         [add](QString m) { add("msg(" + m + ")"); });
    }

    // Sends a sentinel (95) after what the test sent and waits for it, so
    // everything before it has been handled; returns the events before it.
    QStringList settle()
    {
        // Command 95 raises queuedElsewhere, so its arrival as the last event shows that
        // everything sent before it has been handled.
        const int before = events.size();
        server->sendCommand(95);
        const bool seen = spinUntil([&] {
            // A rise in the count alone is not enough, because an earlier command could still be
            // arriving.
            return events.size() > before && events.last() == QLatin1String("queuedElsewhere");
        });
        EXPECT_TRUE(seen);
        QStringList out = events;
        // If the sentinel never came, the whole list is returned so the failing comparison shows
        // everything that arrived.
        if (seen)
            out.removeLast();
        // Cleared so the next settle() returns only events raised after this point.
        events.clear();
        return out;
    }

    // The exact envelope text, spacing included: an empty index, then flag, cmdType and the
    // enciphered inner text as data. Requests use flag 1, the launch-data request after sign-in
    // uses 2, and the heartbeat uses 3.
    QString expectedEnvelope(const QString& flag, const QString& cmd, const QString& data)
    {
        return QStringLiteral("{ \"index\": \"\", \"flag\": \"%1\", \"cmdType\": \"%2\", \"data\": \"%3\" }")
            .arg(flag, cmd, data);
    }

    std::unique_ptr<FakeLaunchChannel> server;
    std::unique_ptr<WebSocketController> ws;
    QStringList events;
};

// One outgoing request: the call that sends it, its expected cmdType and the plain inner document
// before enciphering.
struct OutgoingCase
{
    const char* name;
    std::function<void(WebSocketController&)> send;
    const char* cmdType;
    const char* inner;
};

TEST_F(LaunchChannel, RequestsAreExactEnvelopesWithEncipheredInnerDocuments)
{
    // Each command has its own key order (103 quality, 104 reconnect, 105 quit queue, 102 game
    // exited), and the comparison is exact text, so the order counts.
    const OutgoingCase cases[] = {
        {"quality", [](WebSocketController& w) { w.switchQuality("alice", "tok", "5"); }, "103",
         R"({ "phone": "alice", "token": "tok", "picture": "5" })"},
        {"reconnect", [](WebSocketController& w) { w.requireReconnection("alice"); }, "104",
         R"({ "phone": "alice" })"},
        {"quit queue",
         [](WebSocketController& w) { w.quitQueue("alice", "tok", "127.0.0.1", "10112", "6"); },
         "105",
         R"({ "phone": "alice", "appId": "10112", "token": "tok", "ip": "127.0.0.1", "picture": "6" })"},
        {"game exited",
         [](WebSocketController& w) { w.handleGameExited("alice", "tok", "127.0.0.1", "10112"); },
         "102", R"({ "phone": "alice", "appId": "10112", "token": "tok", "ip": "127.0.0.1" })"},
        // White space inside values collapses; quotes and backslashes are escaped.
        {"odd values", [](WebSocketController& w) { w.switchQuality("al  ice", "t\"k\\", "5"); },
         "103", R"({ "phone": "al ice", "token": "t\"k\\", "picture": "5" })"},
    };
    for (const OutgoingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears earlier frames so framesOf() sees only this case's request.
        server->clearFrames();
        c.send(*ws);
        ASSERT_TRUE(server->waitForRequest(c.cmdType));
        const LaunchFrame f = server->framesOf(c.cmdType).first();
        EXPECT_EQ(f.inner, QString::fromUtf8(c.inner));
        // The envelope's data must equal encryptString of the inner text the fake received, so the
        // controller enciphers exactly the document it built.
        EXPECT_EQ(f.text, expectedEnvelope("1", c.cmdType, encryptString(f.inner)));
    }
}

TEST_F(LaunchChannel, LaunchRequestNestsParamAndDebugDocuments)
{
    // The encoder text has two spaces, which collapse to one in param; the video size of 1920x1016
    // and the screen size of 1920x1080 go into separate fields.
    ws->loginGame("alice", "tok", "127.0.0.1", "10112", "10.0.0.9", "7", "nv-encoder  = hevc",
                  "60", "1920", "1016", "auto", "6", "1920", "1080", "1", "0", "500", "50", "30",
                  "2", 1);
    ASSERT_TRUE(server->waitForRequest("101"));
    const LaunchFrame f = server->framesOf("101").first();
    EXPECT_EQ(f.flag, "1");

    // param also carries the GPU and CPU names from OSUtil, with white space collapsed, and a
    // fixed os of "win".
    const QString param = QStringLiteral(
                              "{ \"videoEncodec\": \"nv-encoder = hevc\", \"videoFps\": \"60\", "
                              "\"videoResolutionWidth\": \"1920\", \"videoResolutionHeight\": \"1016\", \"os\": \"win\", "
                              "\"bitrate\": \"auto\", \"gpu\": \"%1\", \"cpu\": \"%2\", \"pictureQuality\": \"6\", "
                              "\"screenResolutionWidth\": \"1920\", \"screenResolutionHeight\": \"1080\" }")
                              .arg(OSUtil::queryGPUNames().simplified(), OSUtil::getCPUName().simplified());
    const QString debug = QStringLiteral(
        "{ \"mediaProtocol\": \"1\", \"gop\": \"500\", \"rcMode\": \"0\", \"maxQp\": \"50\", "
        "\"minQp\": \"30\", \"control-protocol-tcp\": \"2\", \"bitrateAdaptive\": \"1\" }");
    // Nested documents appear inside the outer inner text as strings, with their quotes escaped.
    auto nested = [](QString s) { return s.replace("\"", "\\\""); };
    EXPECT_EQ(f.inner, QStringLiteral("{ \"phone\": \"alice\", \"appId\": \"10112\", \"token\": "
                                      "\"tok\", \"ip\": \"127.0.0.1\", \"serverIp\": \"10.0.0.9\", "
                                      "\"serverType\": \"7\", \"param\": \"%1\", \"debug\": \"%2\" }")
                           .arg(nested(param), nested(debug)));
    // The nested texts are JSON documents of their own.
    const QJsonObject p =
        QJsonDocument::fromJson(f.innerDoc.value("param").toString().toUtf8()).object();
    // Decoding param from the parsed inner document shows that the escaping round-trips to a JSON
    // document of its own.
    EXPECT_EQ(p.value("videoEncodec").toString(), "nv-encoder = hevc");
    const QJsonObject d =
        QJsonDocument::fromJson(f.innerDoc.value("debug").toString().toUtf8()).object();
    EXPECT_EQ(d.value("bitrateAdaptive").toString(), "1");
}

struct IncomingCase
{
    const char* name;
    int cmdType;
    int errorCode;
    QJsonValue data;
    QStringList expected;
};

TEST_F(LaunchChannel, EachServerCommandRaisesItsSignal)
{
    // The launch data carries its ports as strings; wrongType turns rtspPort into a number to show
    // that field then comes out empty.
    const QJsonObject launchData{{"ip", "10.1.2.3"}, {"rtspPort", "554"}, {"ctrlPort", "8000"}, {"token", "wst"}, {"testPort", "9000"}};
    QJsonObject wrongType = launchData;
    wrongType.insert("rtspPort", 554);
    // Rows worth noting: 101 with error 22009 gives an error text instead of loginSucceed; both
    // balance commands report 15 minutes; 202 with status 122 raises crashed and then a message;
    // 207 with an error code and the replies to 102 and 104 raise nothing.
    const IncomingCase cases[] = {
        {"time up", 93, 0, {}, {"time(0)"}},
        {"time left", 94, 0, "1800", {"time(1800)"}},
        {"queue", 96, 0, QJsonObject{{"number", 7}}, {"wait(7)"}},
        {"balance low", 97, 0, "5", {"balance(false,15)"}},
        {"balance out", 98, 0, {}, {"balance(true,15)"}},
        {"elsewhere", 100, 0, {}, {"loginedElsewhere"}},
        {"login ok", 101, 0, {}, {"loginSucceed"}},
        {"login refused", 101, 22009, {}, {"dataErr(Full loaded.)"}},
        {"logout answer", 102, 0, {}, {}},
        {"reconnect answer", 104, 0, {}, {}},
        {"queue left", 105, 0, {}, {"queueExited"}},
        {"crashed", 201, 0, QJsonObject{{"status", 3}}, {"crashed"}},
        {"server update", 202, 0, QJsonObject{{"status", 122}}, {"crashed", "msg(The server has started a update, please try again later.)"}},
        {"launch data", 203, 0, launchData, {"launchData(10.1.2.3,554,8000,wst,9000)"}},
        {"launch data, number port", 203, 0, wrongType, {"launchData(10.1.2.3,,8000,wst,9000)"}},
        {"launch data refused", 203, 20003, {}, {"dataErr(Failed to Pre-launch the game.)"}},
        {"progress", 207, 0, QJsonObject{{"type", 2}, {"percent", 40}}, {"progress(2,40)"}},
        {"progress with error", 207, 21004, QJsonObject{{"type", 2}, {"percent", 40}}, {}},
        {"start failed", 210, 0, {}, {"dataErr(Failed to start game.210)"}},
        {"start failed, other code", 210, 22009, {}, {"dataErr(Failed to start game.210)"}},
        {"purchase", 215, 0, {}, {"purchase"}},
        {"unknown", 999, 0, {}, {}},
    };
    for (const IncomingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases without data pass Undefined to the fake instead of a null value.
        server->sendCommand(c.cmdType, c.errorCode,
                            c.data.isNull() ? QJsonValue(QJsonValue::Undefined) : c.data);
        // settle() returns only the signals this case's command raised.
        EXPECT_EQ(settle(), c.expected);
    }
}

TEST_F(LaunchChannel, MalformedFramesAreIgnored)
{
    LogCapture log;
    // A non-JSON text, a cmdType written as a string, which reads as 0, and a top-level array must
    // each raise no signal.
    const QString frames[] = {
        "not json at all",
        R"({"cmdType": "101", "errorCode": 0, "data": ""})",  // a type written as text reads as 0
        R"([101])",
    };
    for (const QString& text : frames) {
        SCOPED_TRACE(text.toStdString());
        server->sendRaw(text);
        EXPECT_EQ(settle(), QStringList());
    }
    EXPECT_TRUE(log.contains("not json"));
    // Had the string "101" been taken as sign-in success, the controller would have asked for
    // launch data with a 203 request.
    EXPECT_TRUE(server->framesOf("203").isEmpty());
}

TEST_F(LaunchChannel, SignInSuccessAsksForTheLaunchData)
{
    server->sendCommand(101);
    ASSERT_TRUE(server->waitForRequest("203"));
    const LaunchFrame f = server->framesOf("203").first();
    // The launch-data request uses flag 2, its own cmdType and empty data.
    EXPECT_EQ(f.text, expectedEnvelope("2", "203", ""));
}

TEST_F(LaunchChannel, GameEndReportIsSkippedOnceAfterSignInElsewhere)
{
    server->sendCommand(100);
    EXPECT_EQ(settle(), QStringList{"loginedElsewhere"});

    // Only the first game-end report after 100 is dropped: the quality request marks where it
    // would be, and the second report goes out.
    ws->handleGameExited("alice", "tok", "127.0.0.1", "10112");
    ws->switchQuality("alice", "tok", "0");  // marks the point the skipped report would be
    ws->handleGameExited("alice", "tok", "127.0.0.1", "10112");
    // Exactly two requests, 103 and then 102, show that the first 102 was never sent.
    ASSERT_TRUE(server->waitFor([&] { return server->requests().size() == 2; }));
    const QList<LaunchFrame> sent = server->requests();
    EXPECT_EQ(sent[0].cmdType, "103");
    EXPECT_EQ(sent[1].cmdType, "102");
}

TEST_F(LaunchChannel, HeartbeatRunsWhileConnectedAndStopsAfterwards)
{
    // The heartbeat timer is found by its object name and runs every 10 s while the channel is
    // connected.
    QTimer* heartbeat = ws->findChild<QTimer*>("heartbeat");
    ASSERT_NE(heartbeat, nullptr);
    EXPECT_EQ(heartbeat->interval(), 10000);
    EXPECT_TRUE(heartbeat->isActive());
    // Shortened to 20 ms so a beat arrives within the test.
    heartbeat->setInterval(20);

    ASSERT_TRUE(server->waitFor([&] { return !server->framesOf("").isEmpty(); }));
    // A heartbeat is the envelope with flag 3 and an empty cmdType and data.
    EXPECT_EQ(server->framesOf("").first().text, expectedEnvelope("3", "", ""));

    // After the server drops the client, the controller must reach the unconnected state and stop
    // the timer.
    server->closeClient();
    ASSERT_TRUE(spinUntil([&] { return ws->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(spinUntil([&] { return !heartbeat->isActive(); }));

    // Reconnecting the same controller restarts the same timer.
    connectChannel();
    EXPECT_TRUE(heartbeat->isActive());
}

TEST_F(LaunchChannel, SecretsStayOutOfTheLog)
{
    LogCapture log;
    // The sign-in token, the session token in the launch data and the data of an unknown command
    // must each stay out of every log line.
    ws->loginGame("alice", "SIGNIN-SECRET", "127.0.0.1", "10112", "", "7", "nv-encoder = h264",
                  "60", "1280", "720", "auto", "6", "1920", "1080", "1", "0", "500", "50", "30",
                  "2", 0);
    ASSERT_TRUE(server->waitForRequest("101"));
    server->sendCommand(203, 0, QJsonObject{{"ip", "10.1.2.3"}, {"token", "SESSION-SECRET"}});
    server->sendCommand(999, 0, "UNKNOWN-SECRET");
    settle();
    // A non-empty log keeps the checks below from passing with nothing to check.
    ASSERT_FALSE(log.lines.isEmpty());
    for (const QString& line : log.lines) {
        EXPECT_FALSE(line.contains("SIGNIN-SECRET")) << line.toStdString();
        EXPECT_FALSE(line.contains("SESSION-SECRET")) << line.toStdString();
        // The unknown command's data must not appear even in its enciphered form.
        EXPECT_FALSE(line.contains(encryptString("UNKNOWN-SECRET"))) << line.toStdString();
    }
}

TEST(LaunchChannelErrorTexts, CodesMapToThePlayersTexts)
{
    launcherTestApp();
    // Code 0 and codes with no text map to an empty string; the others map to fixed English texts.
    const struct
    {
        int code;
        const char* text;
    } cases[] = {
        {0, ""},
        {-4, "Game process crashed."},
        {22001, "Failed to sebd mq message."},
        {20100, "Websocket disconnected."},
        {20101, "Websocket request timeout."},
        {22003, "Tavi is maintaining."},
        {12345, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translateErrorMsg(c.code), QString::fromUtf8(c.text)) << c.code;

    LogCapture log;
    // An unknown code also writes a log line naming translateErrorMsg.
    translateErrorMsg(12345);
    EXPECT_TRUE(log.contains("translateErrorMsg"));
}

}  // namespace
