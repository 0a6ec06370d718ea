// The launch session against a loopback launch server over TLS and a
// stand-in streaming client (a shell script in the program folder that
// records its descriptors, its standard input and its arguments, and runs
// while a "hold" file exists).
#include "fakes/FakeHttpsApi.h"
#include "fakes/FakeLaunchChannel.h"
#include "support/launcher_app.h"
#include "support/settings_folders.h"

#include "component/applog.h"
#include "component/inimanager.h"
#include "component/payloadcipher.h"
#include "gamecontroller.h"
#include "network/apitls.h"
#include "network/tcpsocketcontroller.h"
#include "platform/osutil.h"
#include "streamparams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QTimer>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <memory>

namespace {

using fakes::FakeLaunchChannel;
using fakes::LaunchFrame;

// Distinct marker texts, so the log check can search for each secret.
const char* const kToken = "SIGNIN-SECRET";
const char* const kSessionToken = "SESSION-SECRET";

class LaunchSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        launcherTestApp();
        ASSERT_TRUE(appDir.isValid());
        // A first run's settings switch auto start on: its entry goes into
        // the test's folder.
        folders.enter(appDir.path());
        QSettings* comm = IniManager::CommInstance();
        comm->setValue("sys/serverip_ws", "127.0.0.1");
        comm->setValue("host/dev_game_ip", "10.9.8.7");
        comm->sync();
        // Creates the user settings that TearDown deletes; per-user debug values are read from
        // them.
        IniManager::SetupUserInstance("alice", false);
        writeStreamingClient();

        server = std::make_unique<FakeLaunchChannel>(FakeLaunchChannel::Transport::Tls,
                                                     encryptString, decryptString);
        ASSERT_TRUE(server->start());
        ApiTls::setTrustedCertificates({server->tlsCertificate()});
        // The launch channel connects to the fake's port; TearDown resets this to 0.
        GameController::setLaunchServerPortForTesting(server->port());
        makeSession();
    }

    void TearDown() override
    {
        // The session goes first, while the server it is connected to still exists.
        session.reset();
        server.reset();
        GameController::setLaunchServerPortForTesting(0);
        ApiTls::setTrustedCertificates({});
        // Restores the check site captured when the fixture was built, since tests replace it
        // process-wide.
        TcpSocketController::setCheckSite(savedCheckSite);
        delete IniManager::UserInstance;
        IniManager::UserInstance = nullptr;
        folders.leave();
    }

    void makeSession()
    {
        // The old session is destroyed before events are cleared, so anything it emits while being
        // destroyed is cleared too.
        session.reset();
        events.clear();
        session = std::make_unique<GameController>();
        GameController* g = session.get();
        // The lambdas hold add by value and are connected with no receiver, so they last as long
        // as the controller and go with it in makeSession or TearDown.
        auto add = [this](const QString& s) { events << s; };
        QObject::connect(g, &GameController::sigUpdateProgressValue,
                         [add](int v) { add(QStringLiteral("progress(%1)").arg(v)); });
        QObject::connect(g, &GameController::sigCloseProgressDlg, [add] { add("closeProgress"); });
        QObject::connect(g, &GameController::sigShowQueueDlg,
                         [add](int n) { add(QStringLiteral("queue(%1)").arg(n)); });
        QObject::connect(g, &GameController::sigCloseQueueDlg, [add] { add("closeQueue"); });
        QObject::connect(g, &GameController::sigRestoreMainUI,
                         [add](QString m) { add("restore(" + m + ")"); });
        QObject::connect(g, &GameController::sigHideMainUI, [add] { add("hide"); });
        QObject::connect(g, &GameController::sigDuplicateLogin, [add] { add("duplicateLogin"); });
        QObject::connect(g, &GameController::sigAlertTime,
                         [add](int s) { add(QStringLiteral("time(%1)").arg(s)); });
        QObject::connect(g, &GameController::sigAlertBalance, [add](bool over) {
            add(QStringLiteral("balance(%1)").arg(over ? "true" : "false"));
        });
        QObject::connect(g, &GameController::sigAlertMsg, [add](QString m) { add("msg(" + m + ")"); });
        QObject::connect(g, &GameController::sigShowPaymentDlg, [add] { add("payment"); });
    }

    // prelude: shell lines run first; ending: the lines run once the client
    // is released.
    void writeStreamingClient(const QByteArray& prelude = QByteArray(), const QByteArray& ending = "exit 7\n")
    {
        QFile f(appDir.filePath("playwire"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The script runs the prelude, then fd_report writes the open descriptors and the stdin
        // text to fds.txt. It then writes one argument per line to args.txt, loops while "hold"
        // exists and finally runs the ending. The files are read from appDir, so the client runs
        // with the program folder as its working directory.
        f.write("#!/bin/sh\n" + prelude + "'" NC_BIN_DIR "/fd_report' fds.txt --stdin\n" +
                "printf '%s\\n' \"$@\" > args.txt\n"
                "while [ -f hold ]; do sleep 0.02; done\n" +
                ending);
        f.close();
        // The owner execute bit is needed for the launch to start the script.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void holdClient() { QFile(appDir.filePath("hold")).open(QIODevice::WriteOnly); }
    void releaseClient() { QFile::remove(appDir.filePath("hold")); }
    // The client's descriptors and what it read on its standard input.
    QByteArray clientReport()
    {
        QFile f(appDir.filePath("fds.txt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList clientArguments()
    {
        QFile f(appDir.filePath("args.txt"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        // printf ends every argument with a newline, so split leaves an empty last element, which
        // is dropped.
        lines.removeLast();
        return lines;
    }

    void launch(const QString& enableBitrate = "1")
    {
        session->launch(kToken, "alice", "pwd", "uid-1", enableBitrate, "8000", "1");
    }

    // Launch until the streaming client runs.
    void startGame()
    {
        // args.txt is removed so that its reappearance marks this run's client. hold is created
        // before launch so the client stays running.
        server->clearFrames();
        QFile::remove(appDir.filePath("args.txt"));
        holdClient();
        launch();
        // The handshake is: the launcher sends 101, the fake answers 101, the launcher sends 203,
        // and the fake answers with the launch data.
        ASSERT_TRUE(server->waitForRequest("101"));
        server->sendCommand(101);
        ASSERT_TRUE(server->waitForRequest("203"));
        sendLaunchData();
        ASSERT_TRUE(spinUntil([&] { return events.contains("hide") && session->isGameRunning() && QFile::exists(appDir.filePath("args.txt")); }));
    }
    void sendLaunchData()
    {
        server->sendCommand(203, 0,
                            QJsonObject{{"ip", "10.1.2.3"}, {"rtspPort", "554"}, {"ctrlPort", "8000"}, {"token", kSessionToken}, {"testPort", "9000"}});
    }

    // The "debug" document nested in the launch request.
    QJsonObject launchDebugDocument()
    {
        const LaunchFrame f = server->framesOf("101").first();
        // "debug" is JSON text inside the launch request, so it is parsed a second time.
        return QJsonDocument::fromJson(f.innerDoc.value("debug").toString().toUtf8()).object();
    }

    bool channelClosed()
    {
        return spinUntil([&] { return !server->clientConnected(); });
    }

    QTemporaryDir appDir;
    SettingsFolders folders;
    std::unique_ptr<FakeLaunchChannel> server;
    std::unique_ptr<GameController> session;
    QStringList events;
    // Captured when the fixture is built, before any test changes the check site.
    QUrl savedCheckSite = TcpSocketController::checkSite();
};

TEST_F(LaunchSession, LaunchStartsTheStreamingClientAndReportsItsEnd)
{
    LogCapture log;
    // The launcher's log file is open (without close-on-exec) while it
    // starts the client.
    const auto logFile = initLogger(appDir.filePath("TaviLauncher.log"));
    holdClient();
    launch();
    ASSERT_TRUE(server->waitForRequest("101"));
    EXPECT_EQ(server->lastRequestUrl().path(), "/websocket");
    EXPECT_EQ(QUrlQuery(server->lastRequestUrl()).queryItemValue("token"), kToken);
    const QJsonObject request = server->framesOf("101").first().innerDoc;
    EXPECT_EQ(request.value("phone").toString(), "alice");
    EXPECT_EQ(request.value("token").toString(), kToken);
    EXPECT_EQ(request.value("appId").toString(), "10112");
    EXPECT_EQ(request.value("ip").toString(), "127.0.0.1");
    EXPECT_EQ(request.value("serverIp").toString(), "10.9.8.7");
    EXPECT_EQ(request.value("serverType").toString(), "7");

    server->sendCommand(101);
    ASSERT_TRUE(server->waitForRequest("203"));
    server->sendCommand(207, 0, QJsonObject{{"type", 0}, {"percent", 100}});
    sendLaunchData();
    ASSERT_TRUE(spinUntil([&] { return events.contains("hide") && session->isGameRunning(); }));
    EXPECT_GT(session->gameProcessId(), 0);
    // Nine arguments: the stream URL, ports and flags, with "-" where the token and account would
    // go.
    ASSERT_TRUE(spinUntil([&] { return clientArguments().size() == 9; }));
    // Neither the session token nor the account is on the command line:
    // both come on the client's standard input, which then ends, and the
    // client holds none of the launcher's files or sockets.
    EXPECT_EQ(clientArguments(),
              QStringList({"config/client.config", "pellam://10.1.2.3:554/ostmark", "8000",
                           hardwareDecodingFlag(), "0", "2", "-", "-", "8000"}));
    // Only descriptors 0, 1 and 2 are open in the client. The session token and the account arrive
    // on stdin, in that order.
    EXPECT_EQ(clientReport(), QByteArray("fds: 0 1 2\n") + kSessionToken + "\nalice\n");
    spdlog::drop("app");
    // "hide" comes both before and after the progress run (0, 5, 10, 70, 100), once for the launch
    // and once for the running game.
    EXPECT_EQ(events, QStringList({"hide", "progress(0)", "progress(5)", "progress(10)",
                                   "progress(70)", "progress(100)", "closeProgress", "hide"}));

    events.clear();
    releaseClient();
    ASSERT_TRUE(server->waitForRequest("102"));
    // The end report carries the sign-in token, not the session token, in this exact layout.
    EXPECT_EQ(server->framesOf("102").first().inner,
              R"({ "phone": "alice", "appId": "10112", "token": "SIGNIN-SECRET", "ip": "127.0.0.1" })");
    EXPECT_EQ(events.value(0), "restore()");
    EXPECT_TRUE(channelClosed());
    EXPECT_FALSE(session->isGameRunning());
    // The process id reads -1 once no game runs.
    EXPECT_EQ(session->gameProcessId(), -1);

    // No log line holds either secret in clear text.
    for (const QString& line : log.lines) {
        EXPECT_FALSE(line.contains(kToken)) << line.toStdString();
        EXPECT_FALSE(line.contains(kSessionToken)) << line.toStdString();
    }
    // The start shows the masked token; the normal end says so, with the
    // client's exit code and no error that did not happen.
    EXPECT_TRUE(log.contains("game process start call: config/client.config pellam://10.1.2.3:554/ostmark "
                             "8000 " +
                             hardwareDecodingFlag() + " 0 2 *** alice 8000"));
    const QStringList ends = log.lines.filter("onGameExited");
    ASSERT_EQ(ends.size(), 1);
    // The default ending is "exit 7", so exactly one end line reports code 7.
    EXPECT_EQ(ends.first(), "onGameExited normal end, exit code 7");
}

TEST_F(LaunchSession, DynamicBitrateSwitchOverridesTheSetting)
{
    const struct
    {
        const char* enableBitrate;
        bool setting;
        const char* sent;
    } cases[] = {
        {"1", false, "1"},
        {"0", true, "0"},
        {"", false, "0"},
        {"", true, "1"},
        {"2", true, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.enableBitrate) + (c.setting ? " on" : " off"));
        IniManager::UserInstance->setValue("debug/dynamic_push_rate", c.setting);
        makeSession();
        server->clearFrames();
        launch(c.enableBitrate);
        ASSERT_TRUE(server->waitForRequest("101"));
        EXPECT_EQ(launchDebugDocument().value("bitrateAdaptive").toString(), c.sent);
    }
}

TEST_F(LaunchSession, StreamUrlSchemeAndControlProtocolFollowTheSettings)
{
    const struct
    {
        int mediaProtocol;
        int ctrlProto;
        const char* url;
    } cases[] = {
        {0, 1, "rtsp://10.1.2.3:554/ostmark"},
        {1, 0, "pellam://10.1.2.3:554/ostmark"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        IniManager::UserInstance->setValue("debug/media_protocol", c.mediaProtocol);
        IniManager::UserInstance->setValue("debug/ctrl_proto", c.ctrlProto);
        makeSession();
        startGame();
        ASSERT_TRUE(spinUntil([&] { return clientArguments().size() == 9; }));
        EXPECT_EQ(clientArguments().value(1), c.url);
        EXPECT_EQ(clientArguments().value(5), QString::number(c.ctrlProto));
        EXPECT_EQ(launchDebugDocument().value("mediaProtocol").toString(),
                  QString::number(c.mediaProtocol));
        EXPECT_EQ(launchDebugDocument().value("control-protocol-tcp").toString(),
                  QString::number(c.ctrlProto));
        // Each case ends its game so the next startGame begins with no client running.
        session->forceQuit();
    }
}

TEST_F(LaunchSession, AlertsEndTheGameOnlyWhenTimeOrBalanceIsUsedUp)
{
    const struct
    {
        int cmdType;
        const char* data;
        bool ends;
        const char* signal;
    } cases[] = {
        {98, "", true, "balance(true)"},
        {97, "5", false, "balance(false)"},
        {93, "", true, "time(0)"},
        {94, "600", false, "time(600)"},
        {100, "", true, "duplicateLogin"},
        {95, "", true, "duplicateLogin"},
        {215, "", false, "payment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        makeSession();
        startGame();
        server->sendCommand(c.cmdType, 0, *c.data ? QJsonValue(c.data) : QJsonValue());
        ASSERT_TRUE(spinUntil([&] { return events.contains(c.signal); }));
        if (c.ends) {
            EXPECT_TRUE(spinUntil([&] { return !session->isGameRunning(); }));
        } else {
            // A later command shows the alert's handling is over.
            server->sendCommand(96, 0, QJsonObject{{"number", 1}});
            ASSERT_TRUE(spinUntil([&] { return events.contains("queue(1)"); }));
            EXPECT_TRUE(session->isGameRunning());
        }
        session->forceQuit();
    }
}

// The killed client reports an error (crashed) and then its end: the game's
// end is reported once, without the error, and after a sign-in elsewhere not
// at all.
TEST_F(LaunchSession, AGameTheLauncherEndsIsReportedOnceWithoutAnError)
{
    const struct
    {
        int cmdType;
        const char* signal;
        int reports;
    } cases[] = {
        {98, "balance(true)", 1},
        {93, "time(0)", 1},
        {100, "duplicateLogin", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        makeSession();
        startGame();
        // Frames and events are cleared, so only reports sent after the command are counted.
        server->clearFrames();
        events.clear();
        server->sendCommand(c.cmdType);
        ASSERT_TRUE(spinUntil([&] { return !session->isGameRunning(); }));
        EXPECT_TRUE(channelClosed());
        spinUntil([] { return false; }, 200);  // room for late reports
        // One end report for balance or time, none after a sign-in elsewhere.
        EXPECT_EQ(server->framesOf("102").size(), c.reports);
        const QStringList restores = events.filter("restore(");
        EXPECT_FALSE(restores.isEmpty());
        // Every restore carries no message, so the client's crash while being killed shows no
        // error to the player.
        EXPECT_EQ(restores.count("restore()"), restores.size()) << restores.join(' ').toStdString();
        EXPECT_TRUE(events.contains(c.signal));
    }
}

TEST_F(LaunchSession, AGameEndingWhileReconnectingStopsTheReconnection)
{
    startGame();
    QTimer* reconnect = session->findChild<QTimer*>("reconnect");
    server->dropClient();
    // Dropping the channel starts the reconnect timer, found by its object name.
    ASSERT_TRUE(spinUntil([&] { return reconnect->isActive(); }));
    releaseClient();
    ASSERT_TRUE(spinUntil([&] { return !session->isGameRunning(); }));
    // A tick now would reopen the channel and ask for a new launch.
    EXPECT_FALSE(reconnect->isActive());
    // No second connection was made, so no timer tick ran after the game ended.
    EXPECT_EQ(server->connectionCount(), 1);
}

TEST_F(LaunchSession, ClientOutputIsNotHeldInTheLauncher)
{
    // Two megabytes each go to stdout and stderr before "written" is created. A pipe that nobody
    // reads fills long before that, so the file appearing shows the output does not stay in an
    // unread pipe.
    writeStreamingClient("head -c 2000000 /dev/zero\n"
                         "head -c 2000000 /dev/zero >&2\n"
                         "touch written\n");
    startGame();
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(appDir.filePath("written")); }));
    spinUntil([] { return false; }, 100);
    auto* client = session->findChild<QProcess*>();
    ASSERT_NE(client, nullptr);
    // After 100 ms of event processing, the process object still holds no bytes of either stream.
    EXPECT_EQ(client->bytesAvailable(), 0);
    EXPECT_TRUE(client->readAllStandardError().isEmpty());
    EXPECT_TRUE(session->isGameRunning());
    session->forceQuit();
}

// A client that ends on its own by a signal or with an error leaves in the
// launcher's log the signal or its exit code and the last lines of its
// error output, which stays in a file only the player reads; the player
// reads the same sentence as before.
TEST_F(LaunchSession, AClientsUnaskedEndLeavesItsSignalAndLastErrorOutputInTheLog)
{
    const struct
    {
        const char* ending;
        const char* logged;
        const char* restore;
        bool tail;
    } cases[] = {
        {"kill -SEGV $$\n", "onGameExited crashed: signal 11 (SIGSEGV)",
         "restore(The game closed unexpectedly. Please start it again.)", true},
        {"exit 3\n", "onGameExited normal end, exit code 3", "restore()", true},
        {"exit 0\n", "onGameExited normal end, exit code 0", "restore()", false},
    };
    // Each client writes 30 error lines and then "last\twords\r\n" to stderr. "ulimit -c 0" stops
    // the signal case from leaving a core file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        // 30 lines, the last with a carriage return, then the end (no core
        // file from the signal).
        writeStreamingClient(QByteArray(), QByteArray("i=1; while [ $i -le 30 ]; do echo \"error line $i\" >&2; i=$((i+1)); done\n"
                                                      "printf 'last\\twords\\r\\n' >&2\n"
                                                      "ulimit -c 0\n") +
                                               c.ending);
        makeSession();
        LogCapture log;
        // The windows' handling of the end may wait for the player (the
        // crash's message): the end is in the log, and the process object
        // is through with it, before they hear of it.
        QObject scope;
        // At the first restore, the handler records whether the end is already logged and whether
        // the process is already gone.
        int restores = 0;
        bool loggedFirst = false;
        bool goneFirst = false;
        QObject::connect(session.get(), &GameController::sigRestoreMainUI, &scope, [&] {
            if (restores++ == 0) {
                loggedFirst = log.contains(c.logged);
                goneFirst = !session->isGameRunning();
            }
        });
        startGame();
        events.clear();
        releaseClient();
        ASSERT_TRUE(spinUntil([&] { return !session->isGameRunning() && events.contains(c.restore); }))
            << events.join(' ').toStdString();
        EXPECT_TRUE(loggedFirst);
        EXPECT_TRUE(goneFirst);
        const QStringList ends = log.lines.filter("onGameExited");
        ASSERT_EQ(ends.size(), 1);
        EXPECT_EQ(ends.first().toStdString(), c.logged);
        const int at = log.lines.indexOf(c.logged);
        if (c.tail) {
            QStringList expected = {"game error output, last 20 lines:"};
            for (int i = 12; i <= 30; ++i)
                expected << QStringLiteral("  | error line %1").arg(i);
            expected << "  | last\twords?";
            EXPECT_EQ(log.lines.mid(at + 1, expected.size()).join('\n').toStdString(), expected.join('\n').toStdString());
        } else {
            EXPECT_TRUE(log.lines.filter("game error output").isEmpty()) << log.lines.join('\n').toStdString();
        }
        const QFileInfo kept(appDir.filePath("logs/playwire-stderr.log"));
        EXPECT_EQ(kept.size(), 9 * 13 + 21 * 14 + 12);  // this game's lines alone
        // Neither group nor others may read or write the kept error file.
        EXPECT_EQ(kept.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
    }
}

TEST_F(LaunchSession, ServerReportedGameEndKillsTheClientAndClosesTheChannel)
{
    startGame();
    // Status 122 in a 202 command ends the game with the update message and closes the channel.
    server->sendCommand(202, 0, QJsonObject{{"status", 122}});
    ASSERT_TRUE(spinUntil([&] { return !session->isGameRunning(); }));
    EXPECT_TRUE(events.contains("msg(The server has started a update, please try again later.)"));
    EXPECT_TRUE(events.contains("restore()"));
    EXPECT_TRUE(channelClosed());
}

TEST_F(LaunchSession, RefusedLaunchRestoresTheMainWindowWithTheServersText)
{
    launch();
    ASSERT_TRUE(server->waitForRequest("101"));
    // Code 22009 in the answer to 101 refuses the launch with "Full loaded.". No 203 request
    // follows.
    server->sendCommand(101, 22009);
    ASSERT_TRUE(spinUntil([&] { return events.contains("restore(Full loaded.)"); }));
    EXPECT_TRUE(channelClosed());
    EXPECT_TRUE(server->framesOf("203").isEmpty());
}

TEST_F(LaunchSession, QueueCanBeLeftAndItsQualitySwitched)
{
    launch();
    ASSERT_TRUE(server->waitForRequest("101"));
    server->sendCommand(101);
    server->sendCommand(96, 0, QJsonObject{{"number", 3}});
    ASSERT_TRUE(spinUntil([&] { return events.contains("queue(3)"); }));

    events.clear();
    // Switching quality while queuing sends 103 with the chosen picture, closes the queue and
    // shows progress 10.
    session->switchQualityWhileQueuing(5);
    ASSERT_TRUE(server->waitForRequest("103"));
    EXPECT_EQ(server->framesOf("103").first().innerDoc.value("picture").toString(), "5");
    EXPECT_EQ(events, QStringList({"closeQueue", "progress(10)"}));

    // Cancelling sends 105 with picture "6". The fake's 105 answer restores the window and closes
    // the channel.
    session->onQueueRequired2Cancel();
    ASSERT_TRUE(server->waitForRequest("105"));
    EXPECT_EQ(server->framesOf("105").first().innerDoc.value("picture").toString(), "6");
    server->sendCommand(105);
    ASSERT_TRUE(spinUntil([&] { return events.contains("restore()"); }));
    EXPECT_TRUE(events.contains("closeQueue"));
    EXPECT_TRUE(channelClosed());
}

// The player reads a sentence, not the process's own English error text.
TEST_F(LaunchSession, MissingStreamingClientRestoresWithASentence)
{
    QFile::remove(appDir.filePath("playwire"));
    launch();
    ASSERT_TRUE(server->waitForRequest("101"));
    server->sendCommand(101);
    ASSERT_TRUE(server->waitForRequest("203"));
    sendLaunchData();
    // The end report still goes out although no client could start.
    ASSERT_TRUE(server->waitForRequest("102"));
    ASSERT_TRUE(spinUntil([&] {
        return std::any_of(events.begin(), events.end(), [](const QString& e) {
            return e.startsWith("restore(") && e != "restore()";
        });
    }));
    EXPECT_TRUE(events.contains("restore(The game could not be started. Please try again.)"))
        << events.join(' ').toStdString();
    EXPECT_FALSE(session->isGameRunning());
}

TEST_F(LaunchSession, NewLaunchDataReplacesARunningClient)
{
    startGame();
    const qint64 first = session->gameProcessId();
    QFile::remove(appDir.filePath("args.txt"));
    LogCapture log;
    // New launch data while a client runs replaces it. The first process is gone from /proc, a new
    // id appears and the channel stays open.
    sendLaunchData();
    ASSERT_TRUE(spinUntil([&] {
        return session->isGameRunning() && session->gameProcessId() != first && clientArguments().size() == 9;
    }));
    EXPECT_FALSE(QDir(QStringLiteral("/proc/%1").arg(first)).exists());
    EXPECT_TRUE(server->clientConnected());
    session->forceQuit();
    // Critical lines name their source by its short name, not by the path
    // it was built from: "<line> src/gamecontroller.cpp <function> <text>".
    const QStringList critical = log.lines.filter("duplicately running game.exe");
    ASSERT_EQ(critical.size(), 1);
    // The second space-separated field of the critical line is the source's short name.
    EXPECT_EQ(critical.first().section(' ', 1, 1), "src/gamecontroller.cpp") << critical.first().toStdString();
}

TEST_F(LaunchSession, ForceQuitEndsTheClientAndClosesTheChannel)
{
    startGame();
    events.clear();
    // forceQuit takes effect at once: no game runs on return, and "hide" is the first signal it
    // emits.
    session->forceQuit();
    EXPECT_FALSE(session->isGameRunning());
    EXPECT_EQ(events.value(0), "hide");
    EXPECT_TRUE(channelClosed());
}

TEST_F(LaunchSession, UntrustedCertificateFailsTheLaunch)
{
    // With nothing trusted, no request reaches the fake. The restore carries a message, and the
    // reconnect timer stays stopped.
    ApiTls::setTrustedCertificates({});
    launch();
    ASSERT_TRUE(spinUntil([&] {
        return std::any_of(events.begin(), events.end(), [](const QString& e) {
            return e.startsWith("restore(") && e != "restore()";
        });
    }));
    EXPECT_TRUE(server->requests().isEmpty());
    EXPECT_FALSE(session->findChild<QTimer*>("reconnect")->isActive());
}

TEST_F(LaunchSession, UnresolvableHostRestoresWithoutReconnecting)
{
    // An empty host restores with "Host Not Found Error" and does not start reconnecting.
    IniManager::CommInstance()->setValue("sys/serverip_ws", "");  // no name resolves: no lookup
    launch();
    ASSERT_TRUE(spinUntil([&] { return events.contains("restore(Host Not Found Error)"); }));
    EXPECT_FALSE(session->findChild<QTimer*>("reconnect")->isActive());
}

// A check site that refuses connections: the network counts as down.
QUrl unreachableSite()
{
    // Listens on a free loopback port and closes it again, so connections to that port are
    // refused.
    QTcpServer probe;
    probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
}

TEST_F(LaunchSession, ReconnectionGivesUpAfterTwelveTicksWithoutNetwork)
{
    startGame();
    TcpSocketController::setCheckSite(unreachableSite());
    QTimer* reconnect = session->findChild<QTimer*>("reconnect");
    ASSERT_NE(reconnect, nullptr);
    // The default interval is 5000 ms; 10 ms lets the twelve ticks run within the 60-second wait.
    EXPECT_EQ(reconnect->interval(), 5000);
    reconnect->setInterval(10);

    LogCapture log;
    events.clear();
    server->dropClient();
    ASSERT_TRUE(spinUntil([&] { return reconnect->isActive(); }));
    EXPECT_TRUE(events.contains("restore(The connection to the game service was lost. Please try again.)"));
    ASSERT_TRUE(spinUntil([&] { return !reconnect->isActive(); }, 60000));
    EXPECT_TRUE(spinUntil([&] { return !session->isGameRunning(); }));
    // One "start 2 reconnect." line per tick, twelve in all, and then "no available network". The
    // check site fails on each tick, so no new channel is opened and the connection count stays at
    // 1.
    EXPECT_EQ(log.lines.filter("start 2 reconnect.").size(), 12);
    EXPECT_TRUE(log.contains("no available network"));
    EXPECT_EQ(server->connectionCount(), 1);
}

TEST_F(LaunchSession, ReconnectionResumesTheSessionWithoutANewLaunchRequest)
{
    fakes::FakeHttpServer site(fakes::FakeHttpServer::Transport::Plain);
    ASSERT_TRUE(site.start());
    // A check site that answers 200 makes the network count as up, so the reconnect tick reopens
    // the channel.
    site.setDefaultReply({200, "ok", "text/plain"});
    TcpSocketController::setCheckSite(QUrl(site.url("/")));

    startGame();
    session->findChild<QTimer*>("reconnect")->setInterval(10);
    server->clearFrames();
    server->dropClient();
    ASSERT_TRUE(server->waitForRequest("104"));
    EXPECT_EQ(server->connectionCount(), 2);
    // The resumed channel sends 104 with only the account and no 101 launch request, and the game
    // keeps running.
    EXPECT_EQ(server->framesOf("104").first().inner, R"({ "phone": "alice" })");
    EXPECT_TRUE(server->framesOf("101").isEmpty());
    EXPECT_TRUE(session->isGameRunning());
    session->forceQuit();
}

}  // namespace
