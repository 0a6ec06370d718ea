#include "installerapp.h"
#include "mainwindow.h"
#include "osutil.h"

#include <QApplication>
#include <QTimer>
#include <QtDebug>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kUsage[] =
    "Usage: Installer\n"
    "Installs the cloud-gaming launcher for this user from the package beside it.\n"
    "It takes no arguments; INSTALLER_QUIT_AT_START=1 closes its window at once.\n";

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
        std::fputs("Installer: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n", stderr);
        return 1;
    }
    // Installs are per-user, so no elevated restart is ever needed.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    initInstallerApp();
    qInfo() << "running dir:" << OSUtil::appDir();

    if (OSUtil::createSingleInstanceMutex("TaviIninstallMutex")) {
        qInfo() << "duplicate instance";
        return 0;
    }

    int code = 0;
    QString destination;
    {
        MainWindow w;
        w.show();
        // Unattended runs (tests, packaging checks) close the window at once.
        if (qEnvironmentVariableIsSet("INSTALLER_QUIT_AT_START"))
            QTimer::singleShot(0, &w, &QWidget::close);
        code = app.exec();
        destination = w.destination();
    }
    OSUtil::closeSingleInstanceMutex();
    rmOpeningFolder(OSUtil::appDir(), destination);
    return code;
}
