#include "regstorepath.h"

#include <QCoreApplication>
#include <QDir>

namespace RegStore {

QString configHome()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    return QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + "/.config";
}

QString hiveFile(const QString& hive)
{
    return configHome() + "/registry/" + hive + ".ini";
}

QString autostartEntryPath()
{
    return configHome() + "/autostart/" + QCoreApplication::applicationName() + ".desktop";
}

}  // namespace RegStore
