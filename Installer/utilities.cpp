#include "utilities.h"

#include "registerhelper.h"

#include "linux/fileversion.h"
#include "linux/proclist.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QtDebug>

#include <unistd.h>

#define INSTALLER_CRITICAL(fmt, ...) \
    qCritical("%s:%d %s: " fmt, "Installer/utilities.cpp", __LINE__, Q_FUNC_INFO, __VA_ARGS__)

namespace {

// Exec values are quoted; inside quotes ", `, $ and \ take a backslash, and
// the whole value is then escaped once more as a desktop entry string.
QString execQuoted(const QString& path)
{
    QString inner;
    for (const QChar c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            inner += '\\';
        if (c == '%')
            inner += '%';
        inner += c;
    }
    QString value = '"' + inner + '"';
    value.replace("\\", "\\\\");
    return value;
}

QString oneLine(QString s)
{
    s.replace('\n', ' ').replace('\r', ' ');
    return s;
}

bool writeShortcut(const QString& folder, const QString& target, const QString& name, QString* link)
{
    *link = folder + Utilities::shortcutFileName(target, name);
    if (QFileInfo::exists(*link) || QFileInfo(*link).isSymLink())
        return false;
    if (!QDir().mkpath(folder))
        return false;
    QSaveFile f(*link);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(Utilities::desktopEntry(target, name));
    if (!f.commit())
        return false;
    QFile::setPermissions(*link, QFile::permissions(*link) | QFileDevice::ExeOwner);
    return true;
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
    QString n = name.isEmpty() ? QFileInfo(target).fileName() : name;
    if (!n.endsWith(".desktop", Qt::CaseInsensitive))
        n += ".desktop";
    n.replace('/', '_');
    return n;
}

QByteArray desktopEntry(const QString& target, const QString& name)
{
    QString title = name;
    if (title.endsWith(".desktop", Qt::CaseInsensitive))
        title.chop(8);
    if (title.isEmpty())
        title = QFileInfo(target).fileName();
    QString text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + oneLine(title) + "\n";
    text += "Comment=" + oneLine(QCoreApplication::translate("Utilities", "Cloud gaming launcher")) + "\n";
    text += "Exec=" + oneLine(execQuoted(target)) + "\n";
    text += "Path=" + oneLine(QFileInfo(target).absolutePath()) + "\n";
    const QString icon = iconOf(target);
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
        if (line.startsWith("Exec=")) {
            value = QString::fromUtf8(line.mid(5)).trimmed();
            break;
        }
    }
    // First the string escapes of every entry value, then the quoting of
    // the Exec line itself.
    QString text;
    for (int i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        const QChar c = value[++i];
        text += c == 's' ? QChar(' ') : c == 'n' ? QChar('\n')
                                    : c == 't'   ? QChar('\t')
                                    : c == 'r'   ? QChar('\r')
                                                 : c;
    }
    QString program;
    if (text.startsWith('"')) {
        for (int i = 1; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\' && i + 1 < text.size())
                ++i;
            program += text[i];
        }
    } else {
        program = text.section(' ', 0, 0);
    }
    program.replace("%%", "%");
    return program;
}

bool removeShortcut(const QString& file, const QString& target)
{
    const QFileInfo info(file);
    if (info.isSymLink() || !info.isFile())
        return false;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QString program = execProgram(f.read(64 * 1024));
    f.close();
    // The same program also when one of the paths runs through a link:
    // the folders compare resolved.
    const QFileInfo p(program), t(target);
    const QString folder = QFileInfo(t.absolutePath()).canonicalFilePath();
    const bool ours = !program.isEmpty() && (QDir::cleanPath(program) == QDir::cleanPath(target) ||
                                             (p.fileName() == t.fileName() && !folder.isEmpty() &&
                                              QFileInfo(p.absolutePath()).canonicalFilePath() == folder));
    const bool removed = ours && QFile::remove(file);
    qInfo() << "removing shortcut" << removed << file << program;
    return removed;
}

bool addDesktopShortcut(const QString& target, const QString& name)
{
    const QString folder = desktopShortcutDir();
    QString link;
    const bool ok = writeShortcut(folder, target, name, &link);
    qInfo() << "creating desktop shortcut" << ok << target << link;
    return ok;
}

bool addStartMenuShortcut(const QString& target, const QString& name)
{
    const QString folder = getStartMenuPath();
    if (folder.isEmpty())
        return false;
    QString link;
    const bool ok = writeShortcut(folder, target, name, &link);
    qInfo() << "creating Start Menu" << ok << target << link;
    return ok;
}

bool addIEQuickLaunchPath(const QString& target, const QString& name)
{
    const QString folder = quickLaunchDir();
    if (folder.isEmpty()) {
        INSTALLER_CRITICAL("%s", "no application-data folder");
        return false;
    }
    QString link;
    const bool ok = writeShortcut(folder, target, name, &link);
    qInfo() << "creating quick lauch shortcut" << ok << target << link;
    return ok;
}

QString getAppVersion(const QString& path)
{
    platform::FileVersionResult result = platform::FileVersionResult::NoVersion;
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
    if (info.isSymLink())
        return 0;
    if (!info.isDir())
        return info.exists() ? quint64(info.size()) : 0;
    quint64 total = 0;
    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& e : entries)
        total += e.isDir() ? dirSize(e.absoluteFilePath()) : quint64(e.size());
    return total;
}

int getRunningAppCount(const QString& name)
{
    std::vector<platform::ProcessInfo> processes;
    if (!platform::listProcesses(&processes)) {
        INSTALLER_CRITICAL("%s", "no process list");
        return 0;
    }
    // Installs are per user: another account's launcher is not in the way.
    const unsigned self = unsigned(::getuid());
    int count = 0;
    for (const platform::ProcessInfo& p : processes) {
        if (p.uid != self)
            continue;
        const QString exe = QFile::decodeName(platform::fileNameOf(p.exePath).c_str());
        if (!exe.isEmpty() && exe.compare(name, Qt::CaseInsensitive) == 0)
            ++count;
    }
    qInfo() << "check single instance" << count;
    return count;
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
    return QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + "/.local/share";
}

QString autostartEntryPath()
{
    return RegStore::configHome() + "/autostart/" + QCoreApplication::applicationName() + ".desktop";
}

QString programFilesDir()
{
    // Per-user installs have no shared programs folder: the application
    // data location is the answer.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).trimmed();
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
    const QString def = programFilesDir() + "Nimbra" + "/";
    qInfo() << "getInstallLocation, using def val" << def;
    return def;
}
