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
// The program an entry's Exec line starts (its first word, unquoted and
// unescaped); empty when there is no Exec line.
QString execProgram(const QByteArray& entry);
// Removes the desktop entry file when it is a plain file that starts target;
// an entry of anything else, or a link, is kept. True when it was removed.
bool removeShortcut(const QString& file, const QString& target);

// The program's icon: "<target>.png" beside it; empty when there is none.
QString iconOf(const QString& target);
// The desktop entry text pointing at target, with its icon when it has one.
QByteArray desktopEntry(const QString& target, const QString& name);

}  // namespace Utilities

// The folders the shortcuts go to, each with a trailing "/".
QString desktopShortcutDir();
QString getStartMenuPath();
QString quickLaunchDir();
// $XDG_DATA_HOME, else ~/.local/share.
QString dataHomeDir();
// The launcher's autostart entry (it writes one named after itself).
QString autostartEntryPath();
QString programFilesDir();
QString readHklmString(const QString& valueName, const QString& keyPath);
QString getInstallLocation();
QString defaultInstallLocation();
