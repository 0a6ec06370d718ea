#include "application.h"
#include "cmain.h"
#include "component/applog.h"
#include "component/eventreportcontroller.h"
#include "platform/instancesignal.h"
#include "platform/osutil.h"
#include "ui/launcherresources.h"

#include "linux/programstart.h"
#include "linux/tlslibrary.h"

#include <QDebug>
#include <QEvent>
#include <QTimer>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>

namespace {

const char kUsage[] =
    "Usage: Nimbra [-c] [-u]\n"
    "The cloud-gaming launcher.\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this text\n"
    "  -c          print debug info to console\n"
    "  -u          do not check for updates\n";

// Runs what waits for the first window once one is on the screen.
class FirstExposure : public QObject
{
public:
    FirstExposure(QObject* parent, std::function<void()> work)
        : QObject(parent)
        , m_work(std::move(work))
    {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Its paint runs within the exposure: the next turn of the loop
        // comes after the window is on the screen.
        if (event->type() == QEvent::Expose && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, this, &FirstExposure::done);
        }
        return QObject::eventFilter(watched, event);
    }
    void done()
    {
        if (m_done)
            return;
        m_done = true;
        qApp->removeEventFilter(this);
        m_work();
    }

private:
    std::function<void()> m_work;
    bool m_seen = false;
    bool m_done = false;
};

}  // namespace

int main(int argc, char* argv[])
{
    if (platform::askedForHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!platform::haveDisplay("Nimbra"))
        return 1;
    if (OSUtil::createSingleInstanceMutex(QLatin1String(kSingleInstanceMutexName))) {
        qDebug() << "duplicate instance";
        // The running launcher brings its window forward instead.
        if (InstanceSignal::raiseRunning(QLatin1String(kSingleInstanceMutexName)))
            qDebug() << "asked the running launcher to come forward";
        return 0;
    }
    if (!OSUtil::ensureElevated())
        return -1;

    // OpenSSL, without its exit handler, is ready before the event loop runs
    // and can send the first request; it loads beside the start-up.
    auto tlsReady = std::async(std::launch::async, &platform::initTlsWithoutExitCleanup);

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // Every window paints through the raster engine; no widget of the
    // launcher draws with OpenGL, so the first window need not wait for
    // the GL driver that a GL-capable surface would load.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    auto* app = new Application(argc, argv);
    initLauncherResources();
    startLoginBackground();

    bool checkUpdates = false;
    initLogAndArguments(*app, &checkUpdates);
    InitApp(*app);

    auto* cmain = new CMain(app);
    auto* raiser = new InstanceSignal(cmain);
    QObject::connect(raiser, &InstanceSignal::sigRaise, cmain, [cmain] {
        qDebug() << "raised by a second start";
        emit cmain->sigShowRequested();
    });
    raiser->listen(QLatin1String(kSingleInstanceMutexName));
    cmain->quitOnTerminationSignals();
    cmain->start();
    // Work that can wait for the first window runs once a window has been
    // exposed (and so painted), or after two seconds: the file logger, the
    // tray icon, the usage events (their network manager loads the network
    // plugins) and the update check.
    auto* firstShown = new FirstExposure(app, [cmain, checkUpdates] {
        startDeferredLogger();
        cmain->trayIcon();
        EventReportController* reporter = EventReportController::instance();
        reporter->init();
        QJsonObject started;
        started.insert(QStringLiteral("msgType"), QStringLiteral("custom.event"));
        started.insert(QStringLiteral("eventId"), QStringLiteral("A0000"));
        started.insert(QStringLiteral("eventDesc"), QString::fromUtf8("客户端启动成功"));
        reporter->enqueue(started);
        if (checkUpdates)
            cmain->checkUpdates();
    });
    app->installEventFilter(firstShown);
    QTimer::singleShot(2000, firstShown, &FirstExposure::done);

    tlsReady.wait();
    const int code = app->exec();
    qDebug() << "Exit:" << code << "\n\n";
    OSUtil::closeSingleInstanceMutex();
    delete cmain;
    delete app;
    return code;
}
