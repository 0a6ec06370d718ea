/*
 * Builds the settings store's paths from the config home, and the autostart entry's path from the
 * application name.
 */
#include "regstorepath.h"

#include <QCoreApplication>
#include <QDir>

namespace RegStore {

QString configHome()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An empty or relative XDG_CONFIG_HOME is ignored.
    return QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + "/.config";
}

QString storeFolder()
{
    return configHome() + "/registry";
}

QString hiveFile(const QString& hive)
{
    return storeFolder() + '/' + hive + ".ini";
}

QString autostartEntryPath()
{
    return configHome() + "/autostart/" + QCoreApplication::applicationName() + ".desktop";
}

}  // namespace RegStore
