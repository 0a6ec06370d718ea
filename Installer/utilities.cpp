#include "utilities.h"

#include "registerhelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QtDebug>

#include <cstring>
#include <elf.h>

#define INSTALLER_CRITICAL(fmt, ...) \
    qCritical("%s:%d %s: " fmt, "Installer/utilities.cpp", __LINE__, Q_FUNC_INFO, __VA_ARGS__)

namespace {

QString dataHome()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    return QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + "/.local/share";
}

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
    text += "Exec=" + oneLine(execQuoted(target)) + "\n";
    text += "Path=" + oneLine(QFileInfo(target).absolutePath()) + "\n";
    text += "Terminal=false\n";
    return text.toUtf8();
}

bool addDesktopShortcut(const QString& target, const QString& name)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + "/";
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
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        INSTALLER_CRITICAL("cannot open %s", qPrintable(path));
        return QString();
    }
    const qint64 fileSize = f.size();
    auto readAt = [&f](qint64 off, void* buf, qint64 len) {
        return f.seek(off) && f.read(static_cast<char*>(buf), len) == len;
    };
    Elf64_Ehdr eh;
    if (!readAt(0, &eh, sizeof(eh)) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr) ||
        eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum || eh.e_shoff > quint64(fileSize) ||
        quint64(eh.e_shnum) * sizeof(Elf64_Shdr) > quint64(fileSize) - eh.e_shoff) {
        INSTALLER_CRITICAL("no version resource in %s", qPrintable(path));
        return QString();
    }
    QVector<Elf64_Shdr> sh(eh.e_shnum);
    const Elf64_Shdr* names = nullptr;
    QByteArray nameTable;
    if (readAt(qint64(eh.e_shoff), sh.data(), qint64(sh.size() * sizeof(Elf64_Shdr)))) {
        names = &sh[eh.e_shstrndx];
        if (names->sh_offset <= quint64(fileSize) && names->sh_size <= quint64(fileSize) - names->sh_offset) {
            nameTable.resize(int(names->sh_size));
            if (!readAt(qint64(names->sh_offset), nameTable.data(), nameTable.size()))
                nameTable.clear();
        }
    }
    for (const Elf64_Shdr& s : sh) {
        if (s.sh_name >= quint64(nameTable.size()))
            continue;
        const QByteArray secName(nameTable.constData() + s.sh_name,
                                 int(qstrnlen(nameTable.constData() + s.sh_name, uint(nameTable.size() - s.sh_name))));
        if (secName != ".fileversion")
            continue;
        unsigned char raw[8];
        if (s.sh_size < 8 || s.sh_offset > quint64(fileSize) - 8 || !readAt(qint64(s.sh_offset), raw, 8))
            break;
        auto le32 = [](const unsigned char* p) {
            return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
        };
        const quint32 ms = le32(raw), ls = le32(raw + 4);
        return QString("%1.%2.%3.%4").arg(ms >> 16).arg(ms & 0xFFFF).arg(ls >> 16).arg(ls & 0xFFFF);
    }
    INSTALLER_CRITICAL("no version resource in %s", qPrintable(path));
    return QString();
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
    QDir proc("/proc");
    if (!proc.exists()) {
        INSTALLER_CRITICAL("%s", "no process list");
        return 0;
    }
    int count = 0;
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric)
            continue;
        const QString exe = QFileInfo("/proc/" + pid + "/exe").symLinkTarget();
        if (!exe.isEmpty() && QFileInfo(exe).fileName().compare(name, Qt::CaseInsensitive) == 0)
            ++count;
    }
    qInfo() << "check single instance" << count;
    return count;
}

}  // namespace Utilities

QString getStartMenuPath()
{
    const QString dir = dataHome();
    if (dir.isEmpty()) {
        INSTALLER_CRITICAL("%s", "no Start Menu folder");
        return QString();
    }
    return QDir(dir).absolutePath() + "/applications/";
}

QString quickLaunchDir()
{
    const QString dir = dataHome();
    return dir.isEmpty() ? QString() : dir + "/Nimbra/Quick Launch/";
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
