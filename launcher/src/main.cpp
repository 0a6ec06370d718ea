#include "application.h"
#include "cmain.h"
#include "component/eventreportcontroller.h"
#include "platform/instancesignal.h"
#include "platform/osutil.h"
#include "ui/launcherresources.h"
#include "ui/systemtrayicon.h"

#include "linux/programstart.h"

#include <QDebug>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kUsage[] =
    "Usage: Nimbra [-c] [-u]\n"
    "The cloud-gaming launcher.\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this text\n"
    "  -c          print debug info to console\n"
    "  -u          do not check for updates\n";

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

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    auto* app = new Application(argc, argv);
    initLauncherResources();

    bool checkUpdates = false;
    initLogAndArguments(*app, &checkUpdates);
    InitApp(*app);

    EventReportController* reporter = EventReportController::instance();
    reporter->init();
    QJsonObject started;
    started.insert(QStringLiteral("msgType"), QStringLiteral("custom.event"));
    started.insert(QStringLiteral("eventId"), QStringLiteral("A0000"));
    started.insert(QStringLiteral("eventDesc"), QString::fromUtf8("客户端启动成功"));
    reporter->enqueue(started);

    auto* cmain = new CMain(app);
    auto* raiser = new InstanceSignal(cmain);
    QObject::connect(raiser, &InstanceSignal::sigRaise, cmain, [cmain] {
        qDebug() << "raised by a second start";
        emit cmain->trayIcon()->sigShow();
    });
    raiser->listen(QLatin1String(kSingleInstanceMutexName));
    cmain->quitOnTerminationSignals();
    cmain->start();
    if (checkUpdates)
        cmain->checkUpdates();

    const int code = app->exec();
    qDebug() << "Exit:" << code << "\n\n";
    OSUtil::closeSingleInstanceMutex();
    delete cmain;
    delete app;
    return code;
}
