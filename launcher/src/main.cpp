#include "application.h"
#include "cmain.h"
#include "component/eventreportcontroller.h"
#include "platform/osutil.h"
#include "ui/launcherresources.h"

#include <QDebug>
#include <QJsonObject>

int main(int argc, char* argv[])
{
    if (OSUtil::createSingleInstanceMutex(QLatin1String(kSingleInstanceMutexName))) {
        qDebug() << "duplicate instance";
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
