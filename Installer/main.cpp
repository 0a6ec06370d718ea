#include "installerapp.h"
#include "mainwindow.h"
#include "osutil.h"

#include <QApplication>
#include <QTimer>
#include <QtDebug>

int main(int argc, char* argv[])
{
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
