#include "regstorepath.h"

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

}  // namespace RegStore
