#include "installerapp.h"
#include "mainwindow.h"
#include "osutil.h"
#include "runfolder.h"

#include <QApplication>
#include <QTimer>
#include <QtDebug>

#include <cstdio>

namespace {

const char kUsage[] =
    "Usage: Installer [-h|--help]\n"
    "Installs the cloud-gaming launcher for this user from the package beside it.\n"
    "It takes no other arguments; INSTALLER_QUIT_AT_START=1 closes its window at once,\n"
    "INSTALLER_INSTALL_AT_START=1 installs into the proposed folder at once and closes\n"
    "the window when done (exit status 1 when the install failed).\n";

}  // namespace

int main(int argc, char* argv[])
{
    const int early = checkStartWithoutArguments("Installer", kUsage, argc, argv);
    if (early >= 0)
        return early;
    // Installs are per-user, so no elevated restart is ever needed.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    initInstallerApp();
    qInfo() << "running dir:" << OSUtil::appDir();

    if (OSUtil::createSingleInstanceMutex("TaviIninstallMutex")) {
        qInfo() << "duplicate instance";
        return 0;
    }

    // The unpacked package an earlier version, killed half-way, left here.
    RunFolder::removeAbandoned(OSUtil::appDir(), RunFolder::kUnpackPrefix);

    int code = 0;
    QString destination;
    QString failure;
    bool installed = false;
    const bool installAtStart = qEnvironmentVariableIsSet("INSTALLER_INSTALL_AT_START");
    {
        MainWindow w;
        w.show();
        // Unattended runs (tests, packaging checks) close the window at once,
        // or install into the proposed folder and close it when done.
        if (qEnvironmentVariableIsSet("INSTALLER_QUIT_AT_START"))
            QTimer::singleShot(0, &w, &MainWindow::closeWithoutAsking);
        else if (installAtStart)
            QTimer::singleShot(0, &w, &MainWindow::installWithoutAsking);
        code = app.exec();
        destination = w.destination();
        failure = w.installFailure();
        installed = w.installSucceeded();
    }
    OSUtil::closeSingleInstanceMutex();
    // The setup files are the player's download: they go only once they
    // have served, and stay after a failed install or a quit for another try.
    if (installed)
        rmOpeningFolder(OSUtil::appDir(), destination);
    else if (!failure.isEmpty())
        qInfo() << "install failed, setup files kept:" << failure;
    else
        qInfo() << "nothing installed, setup files kept";
    if (installAtStart && !installed) {
        std::fprintf(stderr, "Installer: %s\n",
                     failure.isEmpty() ? "nothing was installed" : qPrintable(failure));
        return code != 0 ? code : 1;
    }
    return code;
}
