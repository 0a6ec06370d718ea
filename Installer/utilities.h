#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Helpers that touch the system outside the installation folder. Failure is
// an empty text, false or 0 plus a log line; nothing throws.
namespace Utilities {

// What placing one entry did: its file, the folders made for it, and
// whether another program's entry held the name (that one is kept).
struct EntryPlacement
{
    QString file;
    QStringList madeFolders;
    bool keptOthers = false;
};

// Shortcuts are desktop entries. An entry of the same name that starts a
// program of the target's folder (an earlier install's) is replaced; any
// other is kept, and the call returns false with keptOthers set.
bool addDesktopShortcut(const QString& target, const QString& name, EntryPlacement* placed = nullptr);
bool addStartMenuShortcut(const QString& target, const QString& name, EntryPlacement* placed = nullptr);
bool addIEQuickLaunchPath(const QString& target, const QString& name, EntryPlacement* placed = nullptr);
// The menu entry that starts the uninstaller, with the launcher's icon.
bool addUninstallEntry(const QString& uninstaller, const QString& launcher, EntryPlacement* placed = nullptr);
// The file name of the uninstall entry in the menu folder.
QString uninstallEntryFileName();

// Removes those of the folders that are empty, deepest first, so a folder
// emptied by its sub-folder's removal goes too.
void removeEmptyFolders(QStringList folders);

// The version string embedded in the program (".fileversion" section),
// empty when the program has none.
QString getAppVersion(const QString& path);
quint64 dirSize(const QString& path);
// This user's running processes whose program file has that name (any
// case). With a folder, only those whose program file lies in it: only
// they hold its files.
int getRunningAppCount(const QString& name, const QString& folder = QString());
// The process ids behind getRunningAppCount.
QList<qint64> runningProcesses(const QString& name, const QString& folder = QString());
// Asks the processes to end (SIGTERM), then ends those still there after
// limitMs (SIGKILL). True when none of them is left.
bool endProcesses(const QList<qint64>& pids, int limitMs);

// The file name of a shortcut: ".desktop" appended unless present (any
// case); an empty name becomes the target's file name.
QString shortcutFileName(const QString& target, const QString& name);
// The program an entry's Exec line starts (its first word, unquoted and
// unescaped); empty when there is no Exec line.
QString execProgram(const QByteArray& entry);
// execProgram of the entry file; empty when it cannot be read.
QString entryProgram(const QString& file);
// True when file is a plain desktop entry (no link) that starts a program
// lying in folder.
bool entryStartsFrom(const QString& file, const QString& folder);
// Removes the desktop entry file when it starts a program of folder; an
// entry of anything else, or a link, is kept. What a save of it cut short
// left goes in any case. True when it was removed.
bool removeShortcut(const QString& file, const QString& folder);

// The program's icon: "<target>.png" beside it; empty when there is none.
QString iconOf(const QString& target);
// The desktop entry text pointing at target, with an icon when one is given
// (by default the target's own) and a comment when one is given.
QByteArray desktopEntry(const QString& target, const QString& name);
QByteArray desktopEntry(const QString& target, const QString& name, const QString& icon, const QString& comment);

}  // namespace Utilities

// The folders the shortcuts go to, each with a trailing "/".
QString desktopShortcutDir();
QString getStartMenuPath();
QString quickLaunchDir();
// $XDG_DATA_HOME, else ~/.local/share.
QString dataHomeDir();
QString programFilesDir();
QString readHklmString(const QString& valueName, const QString& keyPath);
QString getInstallLocation();
QString defaultInstallLocation();
