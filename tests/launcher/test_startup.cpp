// Start-up and end of the launcher: the log file and Qt message routing,
// the real program (single instance, console mode, log file), the window
// swaps of the top-level controller, and a game ended by a signal to the
// launcher. The swaps and the ends end or keep the application's event
// loop, which a process can run only once, so each such scenario runs in a
// child process of this test program.
#include "application.h"
#include "cmain.h"
#include "component/applog.h"
#include "component/datacollector.h"
#include "component/inimanager.h"
#include "component/payloadcipher.h"
#include "gamecontroller.h"
#include "network/apiendpoint.h"
#include "platform/instancesignal.h"
#include "platform/osutil.h"
#include "ui/launcherresources.h"
#include "ui/loginwnd.h"
#include "ui/mainwnd/mainwnd.h"
#include "ui/msgbox.h"
#include "ui/networkcheckwnd.h"
#include "ui/systemtrayicon.h"

#include "fakes/FakeHttpsApi.h"
#include "fakes/FakeLaunchChannel.h"

#include "support/launcher_app.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "support/early_exit.h"
#include "support/qt_files.h"
#include "support/qt_programs.h"
#include "support/test_programs.h"
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <vector>

#include <csignal>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char kChildEnv[] = "NIMBRA_STARTUP_CHILD_DIR";
// The loopback service's ports, for the scenarios that play.
const char kApiPortEnv[] = "NIMBRA_STARTUP_CHILD_API_PORT";
const char kLaunchPortEnv[] = "NIMBRA_STARTUP_CHILD_LAUNCH_PORT";

using support::readFile;

// Settings that keep every request of the launcher on loopback.
void writeLoopbackComm(const QString& appDir)
{
    QSettings comm(appDir + "/comm.ini", QSettings::IniFormat);
    comm.setValue("sys/serverip", "127.0.0.1");
    comm.setValue("sys/serverip_ws", "127.0.0.1");
    comm.setValue("sys/analytics_url", "http://127.0.0.1:9");
    comm.setValue("sys/update_url", "http://127.0.0.1:9/version.json");
    comm.sync();
}

}  // namespace

// --- log file and message routing ---------------------------------------

TEST(AppLog, FileLoggerWritesPatternedCrLfLines)
{
    launcherTestApp();
    QTemporaryDir dir;
    const QString path = dir.filePath("TaviLauncher.log");
    auto logger = initLogger(path);
    ASSERT_EQ(logger->name(), "app");
    logger->info("hello");
    // The worker thread writes; wait until it has.
    ASSERT_TRUE(spinUntil([&] { return readFile(path).contains("hello"); }));
    spdlog::drop("app");

    const QByteArray text = readFile(path);
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith("]  log: \"" + path.toUtf8() + "\"\r")) << text.constData();
    EXPECT_TRUE(lines[1].endsWith("]  hello\r")) << text.constData();
    // "[YYYY/MM/DD HH:MM:SS.mmm]"
    EXPECT_EQ(lines[1].indexOf("]  "), 24);
    EXPECT_EQ(lines[1].at(5), '/');
    EXPECT_EQ(lines[1].at(20), '.');
}

TEST(AppLog, UnwritableLogFileFallsBackToDefaultLogger)
{
    launcherTestApp();
    QTemporaryDir dir;
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto logger = initLogger(dir.filePath("file/TaviLauncher.log"));
    EXPECT_EQ(logger, spdlog::default_logger());
}

TEST(AppLog, MessageHandlerFiltersAndMapsLevels)
{
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    auto saved = g_logger;
    g_logger = std::make_shared<spdlog::logger>("capture", sink);
    g_logger->set_pattern("%l|%v");
    g_logger->set_level(spdlog::level::trace);

    struct Case
    {
        QtMsgType type;
        QString msg;
        std::string line;  // "" when dropped
    };
    const Case cases[] = {
        {QtDebugMsg, "plain", "info|plain"},
        {QtInfoMsg, "note", "critical|note"},
        {QtWarningMsg, "careful", "critical|careful"},
        {QtCriticalMsg, "bad", "critical|bad"},
        {QtDebugMsg, "QWidget::repaint: recursive", ""},
        {QtWarningMsg, "libpng warning: iCCP: known incorrect sRGB profile", ""},
        {QtDebugMsg, "a QWidget:: in the middle", "info|a QWidget:: in the middle"},
        {QtDebugMsg, "qwidget::lower case", "info|qwidget::lower case"},
        {QtWarningMsg, QString::fromUtf8("x未知的错误y未知的错误"), "critical|xy"},
        {QtDebugMsg, "braces {} {0}", "info|braces {} {0}"},
    };
    const QMessageLogContext context;
    for (const Case& c : cases) {
        out.str("");
        qtMessageHandler(c.type, context, c.msg);
        const std::string expected = c.line.empty() ? "" : c.line + "\n";
        EXPECT_EQ(out.str(), expected) << c.msg.toStdString();
    }
    g_logger = saved;
}

// --- the real program ----------------------------------------------------

class NimbraProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        appDir = root.filePath("app");
        ASSERT_TRUE(QDir().mkpath(appDir));
        for (const char* dir : {"home", "config", "data", "run", "dumps"})
            ASSERT_TRUE(QDir().mkpath(root.filePath(dir)));
        QFile::setPermissions(root.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // A private copy of the installation, so the program's folder
        // (settings, log file) is this test's own.
        for (const char* file : {"Nimbra", "libDumper.so"}) {
            const QString from = QStringLiteral(NC_BIN_DIR "/") + file;
            if (QFile::exists(from)) {
                ASSERT_TRUE(QFile::copy(from, appDir + "/" + file)) << file;
            }
        }
        ASSERT_TRUE(QFile::exists(appDir + "/Nimbra"));
        writeLoopbackComm(appDir);
    }

    void TearDown() override
    {
        for (QProcess* p : started) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10000);
            }
            delete p;
        }
    }

    QProcess* launch(const QStringList& args,
                     const std::function<void(QProcessEnvironment&)>& adjust = nullptr)
    {
        auto* p = new QProcess;
        started << p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", root.filePath("home"));
        env.insert("XDG_CONFIG_HOME", root.filePath("config"));
        env.insert("XDG_DATA_HOME", root.filePath("data"));
        env.insert("XDG_RUNTIME_DIR", root.filePath("run"));
        env.insert("DUMPER_OUTPUT_DIR", root.filePath("dumps"));
        if (adjust)
            adjust(env);
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(appDir);
        p->start(appDir + "/Nimbra", args);
        return p;
    }

    QString logPath() const { return appDir + "/TaviLauncher.log"; }

    // Polls without a deadline that the test relies on: the limit only
    // keeps a broken program from hanging the run.
    template <class Pred>
    static bool waitFor(Pred done, int limitMs = 60000)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < limitMs)
            QThread::msleep(20);
        return done();
    }

    QTemporaryDir root;
    QString appDir;
    QList<QProcess*> started;
};

TEST_F(NimbraProgram, StartsWritesItsLogAndTurnsAwayASecondInstance)
{
    QProcess* first = launch({"-u"});
    ASSERT_TRUE(first->waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return readFile(logPath()).contains("screen"); }))
        << readFile(logPath()).constData() << first->readAllStandardError().constData();

    QProcess* second = launch({"-u"});
    ASSERT_TRUE(second->waitForFinished(60000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    const QByteArray secondErr = second->readAllStandardError();
    EXPECT_TRUE(secondErr.contains("duplicate instance"));
    EXPECT_TRUE(secondErr.contains("asked the running launcher to come forward")) << secondErr.constData();
    EXPECT_EQ(first->state(), QProcess::Running);
    // The running launcher brings its window forward.
    EXPECT_TRUE(waitFor([&] { return readFile(logPath()).contains("raised by a second start"); }))
        << readFile(logPath()).constData();

    const QByteArray log = readFile(logPath());
    for (const char* line : {"log: \"", "arguments: \"", "Dumperex: 1", "version: 0.0.986", "temp dir: \""})
        EXPECT_TRUE(log.contains(line)) << line << "\n"
                                        << log.constData();
    EXPECT_TRUE(log.contains("\r\n"));
    // The controller records the running version in the settings.
    EXPECT_TRUE(waitFor([&] {
        return QSettings(appDir + "/comm.ini", QSettings::IniFormat).value("app/version").toString() == "0.0.986";
    }));
    // "-u": the updater is never asked for.
    QDirIterator it(root.filePath("run"), {"tavi_updater_args.txt"}, QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(it.hasNext());
}

TEST_F(NimbraProgram, HelpAndNoDisplaySaySoInOneGo)
{
    const support::EarlyExitCase cases[] = {
        {"--help", {"--help"}, true, 0, "Usage: Nimbra", nullptr},
        {"-h among others", {"-u", "-h"}, true, 0, "Usage: Nimbra", nullptr},
        {"--help without a display", {"--help"}, false, 0, "Usage: Nimbra", nullptr},
        {"no display", {"-u"}, false, 1, nullptr, "Nimbra: no display"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess* p = launch(c.args, [&](QProcessEnvironment& env) {
            if (!c.display)
                support::removeDisplays(env);
        });
        ASSERT_TRUE(p->waitForFinished(60000));
        const support::EarlyExit wrote = support::expectEarlyExit(*p, c, true);
        if (c.out) {
            EXPECT_TRUE(wrote.out.contains("-u ")) << wrote.out.constData();
        }
    }
    // None of them got as far as the log.
    EXPECT_FALSE(QFile::exists(logPath()));
}

TEST(InstanceSignal, SecondStartReachesTheListenerEvenOverAStaleSocket)
{
    launcherTestApp();
    const QString name = QStringLiteral("NimbraSignalTest-%1").arg(QCoreApplication::applicationPid());
    EXPECT_FALSE(InstanceSignal::raiseRunning(name)) << "nobody listens yet";
    {
        // A socket file left behind by a launcher that died.
        InstanceSignal dead;
        ASSERT_TRUE(dead.listen(name));
    }
    QFile stale(InstanceSignal::socketPath(name));
    stale.open(QIODevice::WriteOnly);
    stale.close();
    InstanceSignal running;
    ASSERT_TRUE(running.listen(name));
    QSignalSpy raised(&running, &InstanceSignal::sigRaise);
    EXPECT_TRUE(InstanceSignal::raiseRunning(name));
    EXPECT_TRUE(raised.count() == 1 || raised.wait(10000));
    EXPECT_EQ(raised.count(), 1);
    EXPECT_TRUE(QFileInfo(InstanceSignal::socketPath(name)).permissions() & QFile::ReadOwner);
    EXPECT_FALSE(QFileInfo(InstanceSignal::socketPath(name)).permissions() & QFile::ReadOther);
}

// Silent connections to the second-instance socket, far more than the
// launcher has descriptors for: it drops them (the oldest past a small
// bound, the rest after a while), keeps listening, and a second start
// still brings its window forward.
TEST_F(NimbraProgram, IdleInstanceSocketConnectionsNeitherExhaustNorStopIt)
{
    QProcess* first = launch({"-u"});
    ASSERT_TRUE(first->waitForStarted(10000));
    const QByteArray socketPath = QFile::encodeName(root.filePath("run/Nimbra/NimbraMutex.sock"));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(socketPath) && readFile(logPath()).contains("show LoginWnd"); }))
        << readFile(logPath()).constData();
    const struct rlimit few = {128, 128};
    ASSERT_EQ(::prlimit(pid_t(first->processId()), RLIMIT_NOFILE, &few, nullptr), 0);

    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(size_t(socketPath.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    std::vector<int> silent;
    for (int i = 0; i < 300; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        const timeval patience = {2, 0};  // a backlog the launcher no longer serves
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof(patience));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
            silent.push_back(fd);
        else
            ::close(fd);
    }
    EXPECT_EQ(silent.size(), 300u);
    // Every one of them is let go; the launcher keeps none open.
    auto letGo = [](int fd) {
        char byte;
        const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN);
    };
    EXPECT_TRUE(waitFor([&] { return std::all_of(silent.begin(), silent.end(), letGo); }, 20000));
    for (int fd : silent)
        ::close(fd);

    EXPECT_TRUE(QFileInfo::exists(socketPath));
    QProcess* second = launch({"-u"});
    ASSERT_TRUE(second->waitForFinished(60000));
    EXPECT_TRUE(second->readAllStandardError().contains("asked the running launcher to come forward"));
    EXPECT_TRUE(waitFor([&] { return readFile(logPath()).contains("raised by a second start"); }))
        << readFile(logPath()).constData();
    EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(NimbraProgram, ConsoleModeWritesNoLogFile)
{
    QProcess* p = launch({"-c", "-u"});
    ASSERT_TRUE(p->waitForStarted(10000));
    QByteArray err;
    ASSERT_TRUE(waitFor([&] {
        p->waitForReadyRead(50);
        err += p->readAllStandardError();
        return err.contains("version: 0.0.986");
    })) << err.constData();
    EXPECT_TRUE(err.contains("arguments:"));
    EXPECT_FALSE(QFile::exists(logPath()));
}

// A quit while a usage event is still on its way (the analytics endpoint
// never answers) ends the program with that request released like the rest:
// a sanitizer build's leak check at exit finds nothing. On a virtual X
// display, since the offscreen platform never frees its screen, and away
// from any desktop bus.
TEST_F(NimbraProgram, QuitWhileAUsageEventIsUnderWayLeavesNothingBehind)
{
    const QString xvfbProgram = QStandardPaths::findExecutable("Xvfb");
    if (xvfbProgram.isEmpty())
        GTEST_SKIP() << "Xvfb not installed";
    QProcess xvfb;
    xvfb.start(xvfbProgram, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
    ASSERT_TRUE(xvfb.waitForStarted());
    QByteArray display;
    while (!display.contains('\n') && xvfb.waitForReadyRead(20000))
        display += xvfb.readAllStandardOutput();
    ASSERT_TRUE(display.endsWith('\n')) << display.constData();

    launcherTestApp();
    fakes::FakeHttpServer analytics(fakes::FakeHttpServer::Transport::Plain);
    ASSERT_TRUE(analytics.start());
    fakes::HttpReply never;
    never.hold = true;
    analytics.setDefaultReply(never);
    QSettings(appDir + "/comm.ini", QSettings::IniFormat).setValue("sys/analytics_url", analytics.url(""));

    QProcess* nimbra = launch({"-u"}, [&](QProcessEnvironment& env) {
        env.insert("DISPLAY", ":" + QString::fromLatin1(display.trimmed()));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root.filePath("no-bus"));
    });
    // The start-up event goes out once the first window has shown.
    ASSERT_TRUE(analytics.waitForRequests(1, 60000)) << readFile(logPath()).constData();
    ::kill(pid_t(nimbra->processId()), SIGTERM);
    ASSERT_TRUE(nimbra->waitForFinished(60000));
    const QByteArray err = nimbra->readAllStandardError();
    EXPECT_EQ(nimbra->exitStatus(), QProcess::NormalExit) << err.constData();
    EXPECT_EQ(nimbra->exitCode(), 0) << err.constData();
    EXPECT_FALSE(err.contains("LeakSanitizer")) << err.constData();
}

// --- window swaps (each in a child process) ------------------------------

namespace {

Application* childApp()
{
    static int argc = 1;
    static char name[] = "test_launcher";
    static char* argv[] = {name, nullptr};
#ifdef __SANITIZE_ADDRESS__
    __lsan::ScopedDisabler disabler;
#endif
    static Application* app = new Application(argc, argv);
    app->setQuitOnLastWindowClosed(false);
    QApplication::setApplicationDisplayName("Nimbra");
    initLauncherResources();
    return app;
}

// True while the application has not been told to quit: once it has, a
// new event loop returns at once.
bool appStillRunning()
{
    QEventLoop loop;
    QTimer::singleShot(50, &loop, [&] { loop.exit(7); });
    return loop.exec() == 7;
}

template <class W>
W* visibleTopLevel()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = qobject_cast<W*>(w); t && t->isVisible())
            return t;
    }
    return nullptr;
}

// Windows closed outside an event loop are deleted here.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

template <class W>
int findTopLevels()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<W*>(w) != nullptr;
    return n;
}

class ChildScenario : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = qgetenv(kChildEnv);
        if (dir.isEmpty())
            GTEST_SKIP() << "runs in a child process of CMainWindows";
        ASSERT_FALSE(QCoreApplication::instance()) << "needs a process of its own";
        app = childApp();
        OSUtil::overrideAppDirForTesting(dir);
        DataCollector::instance()->setCollectUrl(QUrl("https://127.0.0.1:9/data/collect"));
        g_logger = initLogger(dir + "/TaviLauncher.log");
        qInstallMessageHandler(qtMessageHandler);
        cmain = new CMain(app);
    }

    // The log as written so far by the logger's worker thread.
    QByteArray log() const
    {
        const QString mark = QString("log mark %1").arg(++marks);
        qDebug() << mark;
        spinUntil([&] { return readFile(dir + "/TaviLauncher.log").contains(mark.toUtf8()); });
        return readFile(dir + "/TaviLauncher.log");
    }

    mutable int marks = 0;

    QString dir;
    Application* app = nullptr;
    CMain* cmain = nullptr;
};

}  // namespace

TEST_F(ChildScenario, SignInAndSwitchUserKeepTheProgramRunning)
{
    cmain->start();
    QPointer<LoginWnd> login = visibleTopLevel<LoginWnd>();
    ASSERT_TRUE(login);
    EXPECT_EQ(cmain->trayIcon()->toolTip().toStdString(), "Nimbra");

    emit login->sigSigninSucceed("alice", "s3cret-pw", "tok-123456", "uid-1");
    flushDeletes();
    ASSERT_TRUE(spinUntil([&] { return !login && visibleTopLevel<MainWnd>(); }))
        << "login alive: " << bool(login) << ", main windows: " << findTopLevels<MainWnd>();
    QPointer<MainWnd> main = visibleTopLevel<MainWnd>();
    EXPECT_TRUE(appStillRunning());
    EXPECT_EQ(cmain->trayIcon()->toolTip().toStdString(), "Nimbra:alice");
    EXPECT_TRUE(app->quitFlag);

    // The tray brings a hidden main window back.
    main->hide();
    emit cmain->trayIcon()->sigShow();
    EXPECT_TRUE(main->isVisible());

    emit main->sigSwitchUser();
    flushDeletes();
    ASSERT_TRUE(spinUntil([&] { return !main && visibleTopLevel<LoginWnd>(); }));
    EXPECT_TRUE(appStillRunning());
    EXPECT_EQ(cmain->trayIcon()->toolTip().toStdString(), "Nimbra");

    // The fresh sign-in window closed by the player ends the program.
    visibleTopLevel<LoginWnd>()->close();
    flushDeletes();
    EXPECT_TRUE(spinUntil([] { return !appStillRunning(); }));

    const QByteArray text = log();
    EXPECT_FALSE(text.contains("s3cret-pw"));
    EXPECT_FALSE(text.contains("tok-123456"));
}

TEST_F(ChildScenario, TrayQuitEndsTheProgram)
{
    cmain->start();
    QPointer<LoginWnd> login = visibleTopLevel<LoginWnd>();
    ASSERT_TRUE(login);
    emit cmain->trayIcon()->sigQuit();
    flushDeletes();
    EXPECT_TRUE(spinUntil([&] { return !login; }));
    EXPECT_FALSE(appStillRunning());
}

TEST_F(ChildScenario, OptionalUpdateIsIgnoredOnceRejected)
{
    // An updater that finds an optional update; its version document is
    // where the real one saves it.
    QFile updater(dir + "/updater");
    ASSERT_TRUE(updater.open(QIODevice::WriteOnly));
    updater.write("#!/bin/sh\nexit 3\n");
    updater.close();
    updater.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile doc(OSUtil::tempDir() + "_updater_tavi.json");
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
    doc.write(R"({"Version":"0.0.990","Repository":"http://127.0.0.1:9/r","ReleaseDate":"2026-01-01"})");
    doc.close();

    cmain->start();
    int offers = 0;
    QTimer rejecter;
    QObject::connect(&rejecter, &QTimer::timeout, [&] {
        if (auto* box = visibleTopLevel<MsgBox>()) {
            ++offers;
            box->reject();
        }
    });
    rejecter.start(10);

    auto ignored = [] { return IniManager::CommInstance()->value("app/ignore").toString(); };
    cmain->checkUpdates();
    ASSERT_TRUE(spinUntil([&] { return ignored() == "0.0.990"; }));
    EXPECT_EQ(offers, 1);

    cmain->checkUpdates();
    ASSERT_TRUE(spinUntil([&] { return log().contains("updates: ignored"); }));
    EXPECT_EQ(offers, 1);
    EXPECT_TRUE(appStillRunning());
}

// Signs in and launches a game against the loopback service of the
// parent, then runs the application until a signal ends it.
TEST_F(ChildScenario, PlaysUntilASignalEndsTheProgram)
{
    const auto apiPort = quint16(qEnvironmentVariableIntValue(kApiPortEnv));
    ApiEndpoint::instance().setPortForTesting(apiPort);
    GameController::setLaunchServerPortForTesting(quint16(qEnvironmentVariableIntValue(kLaunchPortEnv)));
    cmain->quitOnTerminationSignals();
    cmain->start();
    emit visibleTopLevel<LoginWnd>()->sigSigninSucceed("alice", "s3cret-pw", "tok-123456", "uid-1");
    flushDeletes();
    ASSERT_TRUE(spinUntil([&] { return visibleTopLevel<MainWnd>(); }));
    MainWnd* main = visibleTopLevel<MainWnd>();
    ASSERT_TRUE(spinUntil([&] { return main->findChild<QLabel*>("label_account_balance_num")->text() == "12"; }));
    main->findChild<QPushButton*>("pushButton_launch_game")->click();
    // The main window goes from the main loop, not from one that a dialog
    // runs inside the window's own code.
    int levelAtEnd = -1;
    QObject::connect(main, &QObject::destroyed, [&] { levelAtEnd = QThread::currentThread()->loopLevel(); });

    EXPECT_EQ(app->exec(), 0);
    EXPECT_TRUE(log().contains("quit requested by signal"));
    EXPECT_EQ(levelAtEnd, 1);
}

namespace {

// Starts the scenario in a child process with dir as its program folder
// (holding settings that keep it on loopback) and env's additions.
void startScenario(QProcess& child, const QTemporaryDir& dir, const char* scenario,
                   const QProcessEnvironment& extra = QProcessEnvironment())
{
    writeLoopbackComm(dir.path());
    const QString runtime = dir.filePath("run");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildEnv, dir.path());
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Qt's plugins keep allocations to the end of such a short process.
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    env.insert(extra);
    child.setProcessChannelMode(QProcess::MergedChannels);
    support::startThisTestProgram(child, QString("ChildScenario.") + scenario, env);
}

void expectScenarioPassed(QProcess& child, const char* scenario)
{
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << scenario << "\n"
                                                        << out.constData();
    EXPECT_EQ(child.exitCode(), 0) << scenario << "\n"
                                   << out.constData();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << scenario << "\n"
                                                     << out.constData();
}

// Gone, or a zombie nobody has reaped yet: it runs no more.
bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

}  // namespace

TEST(CMainWindows, SwapScenarios)
{
    for (const char* scenario : {"SignInAndSwitchUserKeepTheProgramRunning", "TrayQuitEndsTheProgram",
                                 "OptionalUpdateIsIgnoredOnceRejected"}) {
        QTemporaryDir dir;
        QProcess child;
        startScenario(child, dir, scenario);
        ASSERT_TRUE(child.waitForFinished(100000)) << scenario;
        expectScenarioPassed(child, scenario);
    }
}

namespace {

// The service's API answers that let the scenario above sign in and launch.
void serveSignInAndLaunch(fakes::FakeHttpsApi& api)
{
    api.setEncryptedReply("/user/queryCoin", 0, QJsonObject{{"coin", 12}});
    api.setApiReply("/data/serverNotice", 0, QJsonObject{{"content", ""}});
    api.setApiReply("/user/testSpeed", 0,
                    QJsonObject{{"ip", "127.0.0.1"}, {"port", 9000}, {"testId", "t-1"}, {"maxNetSpeed", "4096"}, {"maxDelay", "80"}, {"enableStartRate", "1"}, {"bitrate", "8000"}});
}

// Starts PlaysUntilASignalEndsTheProgram in launcher with dir as its
// program folder and a streaming client that runs client (after writing
// its process id to the file "pid"), and lets the launch through; the
// client's process id once it has started.
void startPlaying(QProcess& launcher, const QTemporaryDir& dir, const fakes::FakeHttpsApi& api,
                  fakes::FakeLaunchChannel& channel, const QString& client, qint64* clientPid)
{
    QFile certificate(dir.filePath("service.pem"));
    ASSERT_TRUE(certificate.open(QIODevice::WriteOnly));
    certificate.write(api.tlsCertificate().toPem());
    certificate.close();
    QSettings comm(dir.filePath("comm.ini"), QSettings::IniFormat);
    comm.setValue("sys/api_certificate", certificate.fileName());
    comm.setValue("debug/speedtest", false);
    comm.sync();
    support::writeShellProgram(dir.filePath("playwire"), "echo $$ > pid.part && mv pid.part pid\n" + client);

    QProcessEnvironment ports;
    ports.insert(kApiPortEnv, QString::number(api.port()));
    ports.insert(kLaunchPortEnv, QString::number(channel.port()));
    startScenario(launcher, dir, "PlaysUntilASignalEndsTheProgram", ports);
    ASSERT_TRUE(channel.waitForRequest("101", 60000)) << launcher.readAll().constData();
    channel.sendCommand(101);
    ASSERT_TRUE(channel.waitForRequest("203"));
    channel.sendCommand(203, 0,
                        QJsonObject{{"ip", "10.1.2.3"}, {"rtspPort", "554"}, {"ctrlPort", "8000"}, {"token", "S-1"}, {"testPort", "9000"}});
    ASSERT_TRUE(spinUntil([&] { return !readFile(dir.filePath("pid")).isEmpty(); }, 30000));
    *clientPid = readFile(dir.filePath("pid")).trimmed().toLongLong();
    ASSERT_GT(*clientPid, 0);
}

}  // namespace

// A launcher asked to end by SIGTERM or SIGINT during a game ends through
// its own quit path: the streaming client goes and the service hears the
// game's end (102). A launcher killed outright cannot tell the service, but
// its streaming client does not outlive it by more than a few seconds.
TEST(CMainWindows, SignalsToTheLauncherEndItsGame)
{
    launcherTestApp();
    fakes::FakeHttpsApi api{&encryptString};
    ASSERT_TRUE(api.start());
    serveSignInAndLaunch(api);
    const char* const scenario = "PlaysUntilASignalEndsTheProgram";
    for (int signal : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        fakes::FakeLaunchChannel channel{fakes::FakeLaunchChannel::Transport::Tls, encryptString, decryptString};
        ASSERT_TRUE(channel.start());
        QTemporaryDir dir;
        QProcess launcher;
        qint64 client = 0;
        // The streaming client runs until it is ended.
        startPlaying(launcher, dir, api, channel, "while :; do sleep 0.05; done", &client);
        if (HasFatalFailure())
            return;
        channel.clearFrames();

        ::kill(pid_t(launcher.processId()), signal);
        if (signal == SIGKILL) {
            EXPECT_TRUE(spinUntil([&] { return processGone(client); }, 5000));
            ASSERT_TRUE(spinUntil([&] { return launcher.state() == QProcess::NotRunning; }));
            continue;
        }
        ASSERT_TRUE(spinUntil([&] { return launcher.state() == QProcess::NotRunning; }, 60000));
        expectScenarioPassed(launcher, scenario);
        EXPECT_TRUE(channel.waitForRequest("102"));
        EXPECT_TRUE(processGone(client));
    }
}

// A streaming client that crashes leaves the player a message box. A
// SIGTERM while the box waits for the player ends the launcher through the
// same quit path, which finds the client gone and waits for nothing.
TEST(CMainWindows, ASignalWhileTheCrashMessageWaitsEndsTheLauncher)
{
    launcherTestApp();
    fakes::FakeHttpsApi api{&encryptString};
    ASSERT_TRUE(api.start());
    serveSignInAndLaunch(api);
    fakes::FakeLaunchChannel channel{fakes::FakeLaunchChannel::Transport::Tls, encryptString, decryptString};
    ASSERT_TRUE(channel.start());
    QTemporaryDir dir;
    QProcess launcher;
    qint64 client = 0;
    startPlaying(launcher, dir, api, channel, "ulimit -c 0\nkill -SEGV $$", &client);
    if (HasFatalFailure())
        return;
    const QString log = dir.filePath("TaviLauncher.log");
    ASSERT_TRUE(spinUntil([&] { return readFile(log).contains("The game closed unexpectedly"); }, 60000))
        << readFile(log).constData();

    ::kill(pid_t(launcher.processId()), SIGTERM);
    // Only a safety net: the launcher has nothing to wait for.
    ASSERT_TRUE(spinUntil([&] { return launcher.state() == QProcess::NotRunning; }, 120000));
    expectScenarioPassed(launcher, "PlaysUntilASignalEndsTheProgram");
    EXPECT_TRUE(channel.waitForRequest("102"));
    // The client's process object had reported its end: nothing waited for it.
    EXPECT_FALSE(readFile(log).contains("QProcess: Destroyed while process")) << readFile(log).constData();
}
