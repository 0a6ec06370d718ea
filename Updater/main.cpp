#include "applog.h"
#include "cmain.h"
#include "platform/osutil.h"

#include <QApplication>
#include <QDebug>
#include <QProcess>

#include <memory>

int main(int argc, char* argv[])
{
    if (OSUtil::createSingleInstanceMutex("TaviUpdaterMutex"))
        return AlreadyRunning;
    if (!OSUtil::ensureElevated())
        return HandedOver;

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    initUpdaterApp();

    qDebug() << "running in" << OSUtil::appDir();
    const QStringList values = readArgFile();
    qDebug() << "arguments:" << values;
    if (values.isEmpty())
        return BadArguments;

    const int mode = values.first().toInt();
    if (mode == ModeUpdate && !isRunningFromTemp()) {
        // The installed program file is about to be replaced: hand the run
        // over to a copy in the temporary folder.
        // Its libraries come from the system and its resources are built
        // in, so the program file alone can start from the copy.
        const QString copy = copySelfToTemp(QStringList(), relaunchDir());
        OSUtil::closeSingleInstanceMutex();
        if (!QProcess::startDetached(copy, QStringList()))
            UPDATER_CRITICAL() << "cannot start" << copy;
        qDebug() << "end\n\n\n";
        return HandedOver;
    }
    if (mode != ModeCheck && mode != ModeUpdate) {
        qDebug() << "err input";
        return BadArguments;
    }

    int code = 0;
    {
        auto controller = std::make_unique<CMain>();
        controller->run(values);
        code = app.exec();
    }
    OSUtil::closeSingleInstanceMutex();
    qDebug() << "end\n\n\n";
    shutdownLogger();
    return code;
}
