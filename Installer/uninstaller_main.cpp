/*
 * Entry point of the uninstaller. It settles help and stray arguments before any window exists,
 * then starts Qt and takes a single-instance mutex. It then opens the log and hands the program's
 * own folder to Uninstaller::run, whose result becomes the exit status.
 */
#include "installerapp.h"
#include "osutil.h"
#include "statewait.h"
#include "uninstaller.h"

#include <QApplication>
#include <QtDebug>

namespace {

const char kUsage[] =
    "Usage: uninstaller [-h|--help]\n"
    "Removes the cloud-gaming launcher installed in this program's folder, with its\n"
    "menu, desktop and autostart entries and its uninstall record, after asking.\n"
    "What the install did not make stays, the player's own files in the folder too.\n"
    "It takes no other arguments; UNINSTALLER_ASSUME_YES=1 answers its questions\n"
    "with yes (and gives up while the launcher runs from this folder).\n"
    "Exit status: 0 removed, 1 no display, 2 bad arguments, 3 cancelled,\n"
    "4 not the registered install, 5 removed in part, 6 the launcher runs,\n"
    "7 another uninstaller runs, 8 an Installer works in the folder (nothing removed),\n"
    "9 it stopped waiting for another install or uninstall of this account (the\n"
    "player chose to or, unattended, after a moment); run it again to go on.\n";

}  // namespace

int main(int argc, char* argv[])
{
    // A result of zero or more is an exit status already decided, for instance 2 for an unknown
    // argument as the usage text lists, so Qt is never started for it.
    const int early = checkStartWithoutArguments("uninstaller", kUsage, argc, argv);
    if (early >= 0)
        return early;
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    initInstallerLook();
    // Only presence is tested: UNINSTALLER_ASSUME_YES=0 also answers yes.
    const bool assumeYes = qEnvironmentVariableIsSet("UNINSTALLER_ASSUME_YES");
    // Before the log: a second uninstaller must leave the first one's alone.
    if (OSUtil::createSingleInstanceMutex("TaviUninstallMutex"))
        return Uninstaller::refuseSecond(assumeYes);
    openInstallerLog("TaviUninstaller.log");
    qInfo() << "running dir:" << OSUtil::appDir();
    InstallStateWait::install(assumeYes, Uninstaller::StoppedWaiting);
    const int code = Uninstaller::run(OSUtil::appDir(), assumeYes);
    // Released only after run returns, so an uninstaller started meanwhile still finds the mutex
    // held and refuses.
    OSUtil::closeSingleInstanceMutex();
    return code;
}
