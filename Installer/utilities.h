#pragma once

#include <QString>

// Helpers that touch the system outside the installation folder. Failure is
// an empty text, false or 0 plus a log line; nothing throws.
namespace Utilities {

// Shortcuts are desktop entries; an existing one is kept, not replaced.
bool addDesktopShortcut(const QString& target, const QString& name);
bool addStartMenuShortcut(const QString& target, const QString& name);
bool addIEQuickLaunchPath(const QString& target, const QString& name);

// The version string embedded in the program (".fileversion" section),
// empty when the program has none.
QString getAppVersion(const QString& path);
quint64 dirSize(const QString& path);
// This user's running processes whose program file has that name (any case).
int getRunningAppCount(const QString& name);

// The file name of a shortcut: ".desktop" appended unless present (any
// case); an empty name becomes the target's file name.
QString shortcutFileName(const QString& target, const QString& name);
// The desktop entry text pointing at target.
QByteArray desktopEntry(const QString& target, const QString& name);

}  // namespace Utilities

QString getStartMenuPath();
QString quickLaunchDir();
QString programFilesDir();
QString readHklmString(const QString& valueName, const QString& keyPath);
QString getInstallLocation();
QString defaultInstallLocation();
