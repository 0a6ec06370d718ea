#include "installerapp.h"
#include "installhelper.h"
#include "mainwindow.h"
#include "osutil.h"
#include "setupremover.h"
#include "setupwindows.h"
#include "statewait.h"
#include "utilities.h"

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
    "the window when done. Either runs unattended: a question or warning the window\n"
    "would show ends the run with its text instead.\n"
    "While another install or uninstall holds this account's install state, it waits\n"
    "and, after a moment, says so: in a box whose button ends it, or, unattended, in\n"
    "one line, and it ends.\n"
    "Exit status: 0 done, 1 no display, an unattended run that did not install or\n"
    "was stopped, or a run that stopped waiting for another install or uninstall,\n"
    "2 bad arguments, 3 another Installer runs.\n";

constexpr int kAlreadyRunning = 3;

}  // namespace

int main(int argc, char* argv[])
{
    const int early = checkStartWithoutArguments("Installer", kUsage, argc, argv);
    if (early >= 0)
        return early;
    // Installs are per-user, so no elevated restart is ever needed.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    initInstallerLook();
    const bool installAtStart = qEnvironmentVariableIsSet("INSTALLER_INSTALL_AT_START");
    const bool quitAtStart = qEnvironmentVariableIsSet("INSTALLER_QUIT_AT_START");
    const bool unattended = installAtStart || quitAtStart;

    // Before the log: a second Installer leaves the first one's alone.
    if (OSUtil::createSingleInstanceMutex("TaviIninstallMutex")) {
        const QString text = QCoreApplication::translate("MainWindow", "The Installer is already running.");
        std::fprintf(stderr, "Installer: another Installer is already running\n");
        if (!unattended) {
            MsgBox4Setup box(false);
            box.setText(text);
            box.setButtonTexts(QCoreApplication::translate("MainWindow", "Okay"), QString());
            box.exec();
        }
        return kAlreadyRunning;
    }
    openInstallerLog("TaviInstaller.log");
    qInfo() << "running dir:" << OSUtil::appDir();
    InstallStateWait::install(unattended, 1);

    // What killed runs left: an install taken back, or completed, in every
    // folder the account was installing into, before the window proposes
    // one (a completed run is registered, and so proposed); the package an
    // earlier version unpacked beside the setup files.
    InstallHelper::settleKilledRuns(defaultInstallLocation());
    InstallHelper::removeEarlierUnpackFolders(OSUtil::appDir());

    int code = 0;
    QString destination;
    QString failure;
    bool installed = false;
    {
        MainWindow w(nullptr, unattended);
        w.show();
        // Unattended runs (tests, packaging checks) close the window at once,
        // or install into the proposed folder and close it when done.
        if (quitAtStart)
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
        qInfo() << "install failed or stopped, setup files kept:" << failure;
    else
        qInfo() << "nothing installed, setup files kept";
    if (unattended && !installed && (installAtStart || !failure.isEmpty())) {
        std::fprintf(stderr, "Installer: %s\n",
                     failure.isEmpty() ? "nothing was installed" : qPrintable(failure));
        return code != 0 ? code : 1;
    }
    return code;
}
