/*
 * Writes and removes the desktop-entry shortcuts of an install in the desktop, menu and
 * quick-launch folders, and reads back the program an entry starts. An entry is replaced or
 * removed only when that program lies in the install's folder. desktopEntry builds the text
 * through execQuoted, and execProgram undoes the same two layers of escaping, so entryStartsFrom
 * can compare what was written. placeShortcut and removeShortcut each hold InstallStateLock across
 * the look and the change. Process listing and ending, sizes, versions and the install-location
 * lookup sit beside them.
 */
#include "utilities.h"

#include "installlog.h"
#include "osutil.h"
#include "registerhelper.h"

#include "linux/fileversion.h"
#include "linux/installrecord.h"
#include "linux/proclist.h"

#include <QCoreApplication>
#include <QDir>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QtDebug>

#include <algorithm>

#include <signal.h>
#include <unistd.h>

namespace {

// Exec values are quoted; inside quotes ", `, $ and \ take a backslash, and
// the whole value is then escaped once more as a desktop entry string.
QString execQuoted(const QString& path)
{
    // Example: the path /g$x becomes /g\$x inside the quotes, then "/g\$x", and after the
    // backslash doubling below "/g\\$x" as stored.
    QString inner;
    for (const QChar c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            inner += '\\';
        // A percent sign is doubled so that it is not read as a field code such as %f.
        if (c == '%')
            inner += '%';
        inner += c;
    }
    QString value = '"' + inner + '"';
    // Entry values themselves take backslash escapes, so every backslash of the quoted text is
    // doubled once more; execProgram removes this layer first.
    value.replace("\\", "\\\\");
    return value;
}

QString oneLine(QString s)
{
    // A line break inside a value would end the key line and start a new key, so each becomes a
    // space.
    s.replace('\n', ' ').replace('\r', ' ');
    return s;
}

// Writes the entry at folder + fileName, replacing an earlier one that
// starts a program of the same folder as target, and logs what it did
// after the given words.
bool placeShortcut(const char* what, const QString& folder, const QString& fileName, const QString& target,
                   const QByteArray& entry, Utilities::EntryPlacement* placed)
{
    Utilities::EntryPlacement local;
    // A caller that passes no placement still gets the same work done through local; the reset
    // drops fields left from an earlier call.
    Utilities::EntryPlacement& p = placed ? *placed : local;
    p = Utilities::EntryPlacement();
    p.file = folder + fileName;
    bool ok = false;
    // Looked at and written in one hold.
    InstallStateLock lock;
    // A taken name whose entry does not start a program of the target's folder is left alone, a
    // link included, since entryStartsFrom refuses links; ok stays false, so the call fails.
    if (OSUtil::pathTaken(p.file) && !Utilities::entryStartsFrom(p.file, QFileInfo(target).absolutePath())) {
        p.keptOthers = true;
        qInfo() << "kept another program's entry" << p.file;
    } else if (OSUtil::makePath(folder, &p.madeFolders)) {
        // The mode is rwxr--r--: the owner may run the entry, and others may only read it.
        ok = saveStateFile(p.file, entry,
                           QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                               QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
    qInfo() << what << ok << target << p.file;
    return ok;
}

}  // namespace

namespace Utilities {

QString iconOf(const QString& target)
{
    const QString icon = QFileInfo(target).absoluteFilePath() + ".png";
    return QFileInfo(icon).isFile() ? icon : QString();
}

QString shortcutFileName(const QString& target, const QString& name)
{
    // Example: the name "My/Game" gives "My_Game.desktop"; an empty name with target
    // /opt/x/launcher gives "launcher.desktop".
    QString n = name.isEmpty() ? QFileInfo(target).fileName() : name;
    if (!n.endsWith(".desktop", Qt::CaseInsensitive))
        n += ".desktop";
    n.replace('/', '_');
    return n;
}

QByteArray desktopEntry(const QString& target, const QString& name)
{
    // The default icon is "<target>.png" when present, with a fixed translated comment.
    return desktopEntry(target, name, iconOf(target),
                        QCoreApplication::translate("Utilities", "Cloud gaming launcher"));
}

QByteArray desktopEntry(const QString& target, const QString& name, const QString& icon, const QString& comment)
{
    QString title = name;
    // Eight characters is the length of ".desktop", so "Game.desktop" gives the title "Game".
    if (title.endsWith(".desktop", Qt::CaseInsensitive))
        title.chop(8);
    if (title.isEmpty())
        title = QFileInfo(target).fileName();
    QString text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + oneLine(title) + "\n";
    if (!comment.isEmpty())
        text += "Comment=" + oneLine(comment) + "\n";
    text += "Exec=" + oneLine(execQuoted(target)) + "\n";
    // The working folder of the started program is the target's own folder.
    text += "Path=" + oneLine(QFileInfo(target).absolutePath()) + "\n";
    if (!icon.isEmpty())
        text += "Icon=" + oneLine(icon) + "\n";
    text += "Categories=Game;\n";
    text += "Terminal=false\n";
    return text.toUtf8();
}

QString execProgram(const QByteArray& entry)
{
    QString value;
    for (const QByteArray& line : entry.split('\n')) {
        // Only the first line starting exactly with "Exec=" counts; an indented one is not seen.
        if (line.startsWith("Exec=")) {
            value = QString::fromUtf8(line.mid(5)).trimmed();
            break;
        }
    }
    // First the string escapes of every entry value, then the quoting of
    // the Exec line itself.
    QString text;
    for (int i = 0; i < value.size(); ++i) {
        // A lone backslash at the end is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        // \s, \n, \t and \r become their characters, and any other escaped character stands for
        // itself. "/g\\$x" thus turns into "/g\$x".
        const QChar c = value[++i];
        text += c == 's' ? QChar(' ') : c == 'n' ? QChar('\n')
                                    : c == 't'   ? QChar('\t')
                                    : c == 'r'   ? QChar('\r')
                                                 : c;
    }
    QString program;
    if (text.startsWith('"')) {
        // Inside the quotes a backslash keeps the next character, so "/g\$x" yields /g$x. An
        // unclosed quote takes the rest of the line.
        for (int i = 1; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\' && i + 1 < text.size())
                ++i;
            program += text[i];
        }
    } else {
        // Without quotes the program is everything before the first space.
        program = text.section(' ', 0, 0);
    }
    program.replace("%%", "%");
    return program;
}

QString entryProgram(const QString& file)
{
    QFile f(file);
    // Only the first 64 KiB are read; an Exec line beyond that yields an empty program.
    return f.open(QIODevice::ReadOnly) ? execProgram(f.read(64 * 1024)) : QString();
}

bool entryStartsFrom(const QString& file, const QString& folder)
{
    const QFileInfo info(file);
    // A link or a non-file at the name is never treated as this install's entry.
    if (info.isSymLink() || !info.isFile())
        return false;
    const QString program = entryProgram(file);
    // A relative program, or no program at all, cannot be placed in a folder, so such an entry
    // counts as another's.
    if (program.isEmpty() || !QDir::isAbsolutePath(program))
        return false;
    // The same folder also when one of the paths runs through a link: then
    // the folders compare resolved.
    const QString programFolder = QFileInfo(program).absolutePath();
    // cleanPath drops trailing slashes and dot parts, so "/opt/app/" matches the program folder
    // "/opt/app".
    if (QDir::cleanPath(programFolder) == QDir::cleanPath(folder))
        return true;
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    // canonicalFilePath is empty for a missing folder, which then matches nothing.
    return !resolved.isEmpty() && QFileInfo(programFolder).canonicalFilePath() == resolved;
}

bool removeShortcut(const QString& file, const QString& folder)
{
    // What it starts is read and the entry removed in one hold: an install
    // of another folder may be writing its own entry of that name.
    InstallStateLock lock;
    // The entry is removed only when the check passes; otherwise the file stays and false is
    // logged.
    const bool removed = entryStartsFrom(file, folder) && QFile::remove(file);
    qInfo() << "removing shortcut" << removed << file;
    return removed;
}

void removeEmptyFolders(QStringList folders)
{
    // Longest cleaned path first: a path is always longer than its parent's, so ".../a/b" goes
    // before ".../a" and can leave it empty.
    std::sort(folders.begin(), folders.end(),
              [](const QString& a, const QString& b) { return QDir::cleanPath(a).size() > QDir::cleanPath(b).size(); });
    for (const QString& dir : folders) {
        // rmdir takes neither a link nor a folder with anything in it.
        if (!QFileInfo(dir).isSymLink())
            QDir().rmdir(dir);
    }
}

bool addDesktopShortcut(const QString& target, const QString& name, EntryPlacement* placed)
{
    // desktopShortcutDir already ends in "/", so the file name is appended directly.
    return placeShortcut("creating desktop shortcut", desktopShortcutDir(), shortcutFileName(target, name), target,
                         desktopEntry(target, name), placed);
}

bool addStartMenuShortcut(const QString& target, const QString& name, EntryPlacement* placed)
{
    const QString folder = getStartMenuPath();
    // With no menu folder the call fails without writing; getStartMenuPath has logged why.
    return !folder.isEmpty() && placeShortcut("creating Start Menu", folder, shortcutFileName(target, name), target,
                                              desktopEntry(target, name), placed);
}

bool addIEQuickLaunchPath(const QString& target, const QString& name, EntryPlacement* placed)
{
    const QString folder = quickLaunchDir();
    if (folder.isEmpty()) {
        INSTALLER_CRITICAL("%s", "no application-data folder");
        return false;
    }
    return placeShortcut("creating quick lauch shortcut", folder, shortcutFileName(target, name), target,
                         desktopEntry(target, name), placed);
}

QString uninstallEntryFileName()
{
    // The name follows QCoreApplication::applicationName at the time of each call.
    return QCoreApplication::applicationName() + "-uninstall.desktop";
}

bool addUninstallEntry(const QString& uninstaller, const QString& launcher, EntryPlacement* placed)
{
    const QString folder = getStartMenuPath();
    const QString name = QCoreApplication::translate("Utilities", "Uninstall Nimbra");
    // The entry carries the launcher's icon rather than the uninstaller's, and has no Comment
    // line.
    return !folder.isEmpty() && placeShortcut("creating uninstall entry", folder, uninstallEntryFileName(),
                                              uninstaller, desktopEntry(uninstaller, name, iconOf(launcher), QString()),
                                              placed);
}

QString getAppVersion(const QString& path)
{
    platform::FileVersionResult result = platform::FileVersionResult::NoVersion;
    // The result is preset to NoVersion. Each failure kind is logged, and whatever text came back,
    // possibly empty, is returned.
    const std::string version = platform::readFileVersion(QFile::encodeName(path).toStdString(), &result);
    if (result == platform::FileVersionResult::CannotOpen)
        INSTALLER_CRITICAL("cannot open %s", qPrintable(path));
    else if (result == platform::FileVersionResult::NoVersion)
        INSTALLER_CRITICAL("no version resource in %s", qPrintable(path));
    return QString::fromStdString(version);
}

quint64 dirSize(const QString& path)
{
    const QFileInfo info(path);
    // Links are counted as 0 and never followed, here and for entries through NoSymLinks, so sizes
    // outside the tree are not added.
    if (info.isSymLink())
        return 0;
    // A plain file gives its own size; a missing path gives 0.
    if (!info.isDir())
        return info.exists() ? quint64(info.size()) : 0;
    quint64 total = 0;
    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& e : entries)
        total += e.isDir() ? dirSize(e.absoluteFilePath()) : quint64(e.size());
    return total;
}

QList<qint64> runningProcesses(const QString& name, const QString& folder)
{
    QList<qint64> pids;
    std::vector<platform::ProcessInfo> processes;
    if (!platform::listProcesses(&processes)) {
        INSTALLER_CRITICAL("%s", "no process list");
        return pids;
    }
    // Installs are per user: another account's launcher is not in the way.
    const unsigned self = unsigned(::getuid());
    // With a folder that cannot be resolved, for instance one that does not exist, no process can
    // lie in it and the list stays empty.
    const QString wanted = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
    if (!folder.isEmpty() && wanted.isEmpty())
        return pids;
    for (const platform::ProcessInfo& p : processes) {
        // Other accounts' processes and this process itself are skipped.
        if (p.uid != self || p.pid == qint64(::getpid()))
            continue;
        const QString file = QFile::decodeName(platform::fileNameOf(p.exePath).c_str());
        if (file.isEmpty() || file.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // The program file as the kernel resolved it when it started.
        const QString exe = QFile::decodeName(p.exePath.c_str());
        // Only the exact folder matches. For /home/u/app, /home/u/app/launcher counts, but
        // /home/u/app/bin/launcher does not.
        if (!wanted.isEmpty() && exe.left(exe.lastIndexOf('/')) != wanted)
            continue;
        pids << p.pid;
    }
    return pids;
}

int getRunningAppCount(const QString& name, const QString& folder)
{
    const int count = runningProcesses(name, folder).size();
    qInfo() << "check single instance" << count << folder;
    return count;
}

bool endProcesses(const QList<qint64>& pids, int limitMs)
{
    // A SIGTERM round first, then a SIGKILL round for what is left; each round gets the full
    // limit.
    for (const int signal : {SIGTERM, SIGKILL}) {
        // Only those still there are signalled: a gone one's id may be
        // another process's by now.
        QList<qint64> left;
        for (qint64 pid : pids) {
            if (!OSUtil::waitProcessGone(pid, 0))
                left << pid;
        }
        for (qint64 pid : left)
            ::kill(pid_t(pid), signal);
        // One deadline for the whole round, however many there are.
        const QDeadlineTimer deadline(std::max(limitMs, 0));
        bool gone = true;
        for (qint64 pid : left)
            gone = OSUtil::waitProcessGone(pid, int(deadline.remainingTime())) && gone;
        if (gone)
            return true;
    }
    // Processes still there after the SIGKILL round make the call fail.
    return false;
}

}  // namespace Utilities

QString desktopShortcutDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + "/";
}

QString getStartMenuPath()
{
    const QString dir = dataHomeDir();
    if (dir.isEmpty()) {
        INSTALLER_CRITICAL("%s", "no Start Menu folder");
        return QString();
    }
    // The menu folder is "<data home>/applications/", where desktop entries are looked up.
    return QDir(dir).absolutePath() + "/applications/";
}

QString quickLaunchDir()
{
    const QString dir = dataHomeDir();
    return dir.isEmpty() ? QString() : dir + "/Nimbra/Quick Launch/";
}

QString dataHomeDir()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    // XDG_DATA_HOME counts only when absolute: unset, or a relative value such as "data", falls
    // back to ~/.local/share.
    return QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + "/.local/share";
}

QString programFilesDir()
{
    // Per-user installs have no shared programs folder: the application
    // data location is the answer.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).trimmed();
    // Backslashes become slashes and a trailing "/" is ensured, so callers can append a name
    // directly.
    dir.replace('\\', '/');
    if (!dir.endsWith('/'))
        dir += '/';
    qInfo() << "Program Path" << dir;
    return dir;
}

QString readHklmString(const QString& valueName, const QString& keyPath)
{
    const QString v = RegStore::readString("HKEY_LOCAL_MACHINE", keyPath, valueName);
    if (v.isEmpty()) {
        qInfo() << "RegQueryValueEx failed" << 2 << valueName << keyPath;
        return QString();
    }
    qInfo() << "got reg val" << v;
    return v;
}

QString getInstallLocation()
{
    // Four sources are tried in order, three store keys and then the "path" setting of a fixed
    // QSettings pair, and the first non-empty one wins; each hit is logged with its source.
    QString v = RegStore::readString("HKEY_LOCAL_MACHINE", RegStore::kUninstallKey, "InstallLocation");
    if (!v.isEmpty()) {
        qInfo() << "getInstallLocation, using native val" << v;
        return v;
    }
    v = readHklmString("InstallLocation", "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nimbra");
    if (!v.isEmpty()) {
        qInfo() << "getInstallLocation, using API 32 val" << v;
        return v;
    }
    v = readHklmString("InstallLocation",
                       "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nimbra");
    if (!v.isEmpty()) {
        qInfo() << "getInstallLocation, using API 64 val" << v;
        return v;
    }
    v = QSettings("Varrick", "Nimbra").value("path").toString();
    if (!v.isEmpty())
        qInfo() << "getInstallLocation, using compatible val" << v;
    return v;
}

QString defaultInstallLocation()
{
    const QString found = getInstallLocation();
    if (!found.isEmpty())
        return found;
    // With nothing recorded, the default is a fixed folder name under programFilesDir.
    const QString def = programFilesDir() + "Nimbra" + "/";
    qInfo() << "getInstallLocation, using def val" << def;
    return def;
}
