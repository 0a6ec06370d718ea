#include "applog.h"
#include "cmain.h"
#include "platform/osutil.h"

#include "linux/programstart.h"
#include "linux/tlslibrary.h"

#include <QApplication>
#include <QDebug>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Apart from the check results and the codes of cmain.h.
const int kNoDisplay = -6;

const char kUsage[] =
    "Usage: updater\n"
    "The online updater; the launcher starts it without arguments after writing\n"
    "its job into tavi_updater_args.txt in the private temporary folder:\n"
    "  1, the launcher's version, the version document's URL   check for updates\n"
    "  3, the installation folder                               update it\n";

}  // namespace

int main(int argc, char* argv[])
{
    if (platform::askedForHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!platform::haveDisplay("updater"))
        return kNoDisplay;
    if (OSUtil::createSingleInstanceMutex("TaviUpdaterMutex"))
        return AlreadyRunning;
    if (!OSUtil::ensureElevated())
        return HandedOver;

    // Before any download can open OpenSSL (linux/tlslibrary.h).
    platform::initTlsWithoutExitCleanup();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    initUpdaterApp();

    qDebug() << "running in" << OSUtil::appDir();
    const QStringList values = readArgFile();
    qDebug() << "arguments:" << values;
    if (values.isEmpty()) {
        std::fprintf(stderr, "updater: no job in %s\n%s", qPrintable(argFilePath()), kUsage);
        return BadArguments;
    }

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
