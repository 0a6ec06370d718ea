#include "application.h"
#include "cmain.h"
#include "component/eventreportcontroller.h"
#include "platform/instancesignal.h"
#include "platform/osutil.h"
#include "ui/launcherresources.h"
#include "ui/systemtrayicon.h"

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

bool asksForHelp(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    }
    return false;
}

// Qt aborts with a long message of its own when no window system is there.
bool haveDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (asksForHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!haveDisplay()) {
        std::fputs("Nimbra: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n", stderr);
        return 1;
    }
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
