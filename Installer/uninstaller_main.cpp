#include "installerapp.h"
#include "osutil.h"
#include "uninstaller.h"

#include <QApplication>
#include <QtDebug>


namespace {

const char kUsage[] =
    "Usage: uninstaller [-h|--help]\n"
    "Removes the cloud-gaming launcher installed in this program's folder, with its\n"
    "menu, desktop and autostart entries and its uninstall record, after asking.\n"
    "It takes no other arguments; UNINSTALLER_ASSUME_YES=1 answers its questions\n"
    "with yes (and waits while the launcher runs).\n"
    "Exit status: 0 removed, 1 no display, 2 bad arguments, 3 cancelled,\n"
    "4 not the registered install, 5 removed in part.\n";

}  // namespace

int main(int argc, char* argv[])
{
    const int early = checkStartWithoutArguments("uninstaller", kUsage, argc, argv);
    if (early >= 0)
        return early;
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    initInstallerApp("TaviUninstaller.log");
    qInfo() << "running dir:" << OSUtil::appDir();
    return Uninstaller::run(OSUtil::appDir(), qEnvironmentVariableIsSet("UNINSTALLER_ASSUME_YES"));
}
