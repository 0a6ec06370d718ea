#include "registerhelper.h"

#include "linux/installrecord.h"
#include "linux/qtosutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtDebug>

namespace RegStore {

const char* const kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nimbra";

// Backslash key paths become settings groups.
QString groupOf(const QString& key)
{
    QString g = key;
    g.replace('\\', '/');
    return g;
}

QVariant readValue(const QString& hive, const QString& key, const QString& name)
{
    if (!QFileInfo::exists(hiveFile(hive)))
        return QVariant();
    QSettings s(hiveFile(hive), QSettings::IniFormat);
    const QString raw = s.value(groupOf(key) + "/" + name).toString();
    if (raw.startsWith("sz:"))
        return raw.mid(3);
    if (raw.startsWith("qword:")) {
        bool ok = false;
        const qulonglong v = raw.mid(6).toULongLong(&ok);
        return ok ? QVariant(v) : QVariant();
    }
    return QVariant();
}

QString readString(const QString& hive, const QString& key, const QString& name)
{
    const QVariant v = readValue(hive, key, name);
    return v.type() == QVariant::String ? v.toString() : QString();
}

}  // namespace RegStore

namespace RegisterHelper {

namespace {

// What a save of the hive cut short left: the settings' temporary, and
// the lock file they hold while they save. Only our programs write the
// hive, and they do under the install state's lock, which the caller holds.
void removeCutShortHiveSaves(const QString& file)
{
    OSUtil::removeCutShortSaves(file);
    const QFileInfo lock(file + ".lock");
    if (lock.isFile() && !lock.isSymLink() && QFile::remove(lock.filePath()))
        qInfo() << "removed what a save cut short left:" << lock.filePath();
}

QString hiveFolder()
{
    return QFileInfo(RegStore::hiveFile("HKEY_LOCAL_MACHINE")).absolutePath();
}

}  // namespace

bool addInstallerReg(const QString& destination, const QString& version,
                     const QString& displayName, quint64 size)
{
    InstallStateLock stateLock;
    const QString file = RegStore::hiveFile("HKEY_LOCAL_MACHINE");
    QDir().mkpath(QFileInfo(file).absolutePath());
    removeCutShortHiveSaves(file);
    // QSettings saves through a temporary file and a rename.
    QSettings reg(file, QSettings::IniFormat);
    qInfo() << "addInstallerReg" << RegStore::kUninstallKey << destination << "writable" << reg.isWritable();
    if (!reg.isWritable()) {
        qCritical("%s:%d %s: key not writable: %s", "Installer/registerhelper.cpp", __LINE__,
                  Q_FUNC_INFO, RegStore::kUninstallKey);
        return false;
    }
    reg.beginGroup(RegStore::groupOf(RegStore::kUninstallKey));
    auto sz = [&reg](const char* name, const QString& value) { reg.setValue(name, "sz:" + value); };
    sz("DisplayName", displayName);
    sz("UninstallString", '"' + QDir::toNativeSeparators(destination + "uninstaller") + '"');
    sz("DisplayIcon", '"' + QDir::toNativeSeparators(destination + "Nimbra") + '"');
    sz("URLInfoAbout", "https://nimbra.example/");
    sz("HelpLink", "https://nimbra.example/");
    sz("Publisher", "Varrick");
    sz("InstallLocation", destination);
    if (size != 0)
        reg.setValue("EstimatedSize", "qword:" + QString::number(size));
    if (!version.isEmpty())
        sz("DisplayVersion", version);
    reg.endGroup();
    reg.sync();
    if (reg.status() != QSettings::NoError) {
        qCritical("%s:%d %s: cannot save %s", "Installer/registerhelper.cpp", __LINE__, Q_FUNC_INFO,
                  qPrintable(file));
        return false;
    }
    return true;
}

bool removeInstallerReg(const QString& folder)
{
    InstallStateLock stateLock;
    const QString file = RegStore::hiveFile("HKEY_LOCAL_MACHINE");
    removeCutShortHiveSaves(file);
    if (!QFileInfo::exists(file)) {
        removeEmptyStore();
        return true;
    }
    const QString registered = RegStore::readString("HKEY_LOCAL_MACHINE", RegStore::kUninstallKey, "InstallLocation");
    if (!registered.isEmpty() && !OSUtil::sameFolder(registered, folder)) {
        qInfo() << "removeInstallerReg: the key names another install, kept" << registered;
        return true;
    }
    bool empty = false;
    {
        QSettings reg(file, QSettings::IniFormat);
        reg.remove(RegStore::groupOf(RegStore::kUninstallKey));
        reg.sync();
        if (reg.status() != QSettings::NoError) {
            qCritical("%s:%d %s: cannot save %s", "Installer/registerhelper.cpp", __LINE__, Q_FUNC_INFO,
                      qPrintable(file));
            return false;
        }
        empty = reg.allKeys().isEmpty();
    }
    qInfo() << "removeInstallerReg" << RegStore::kUninstallKey << "hive left empty" << empty;
    if (empty) {
        QFile::remove(file);
        removeEmptyStore();
    }
    return true;
}

void removeEmptyStore()
{
    QDir().rmdir(hiveFolder());
}

}  // namespace RegisterHelper
