/*
 * Reads and writes the uninstall record in the INI-backed store. Backslash key paths map to
 * settings groups, and each value is tagged with its type. Each change holds an InstallStateLock
 * and goes through changeStateFile, which gives the lambda a copy's path. A change counts only
 * when that copy's QSettings syncs without error. Removal first reads which folder the record
 * names and leaves the record of any other folder in place.
 */
#include "registerhelper.h"

#include "installlog.h"
#include "linux/installstate.h"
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
    // For example "Software\A\B" becomes "Software/A/B", which QSettings nests as groups.
    QString g = key;
    g.replace('\\', '/');
    return g;
}

QVariant readValue(const QString& hive, const QString& key, const QString& name)
{
    // A missing hive file gives an invalid value straight away, as does a value with no known tag.
    if (!QFileInfo::exists(hiveFile(hive)))
        return QVariant();
    QSettings s(hiveFile(hive), QSettings::IniFormat);
    const QString raw = s.value(groupOf(key) + "/" + name).toString();
    // The tag decides the type: "sz:abc" gives the text "abc" and "qword:42" the number 42. A
    // qword whose digits do not parse gives an invalid value.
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
    // A qword value reads as empty here, exactly like an absent one.
    return v.type() == QVariant::String ? v.toString() : QString();
}

}  // namespace RegStore

namespace RegisterHelper {

bool addInstallerReg(const QString& destination, const QString& version,
                     const QString& displayName, quint64 size)
{
    InstallStateLock stateLock;
    const QString file = RegStore::hiveFile("HKEY_LOCAL_MACHINE");
    // The hive's folder may not exist yet on a first install, so mkpath makes it and any missing
    // parents.
    QDir().mkpath(QFileInfo(file).absolutePath());
    qInfo() << "addInstallerReg" << RegStore::kUninstallKey << destination;
    const bool ok = changeStateFile(file, [&](const QString& copy) {
        QSettings reg(copy, QSettings::IniFormat);
        reg.beginGroup(RegStore::groupOf(RegStore::kUninstallKey));
        auto sz = [&reg](const char* name, const QString& value) { reg.setValue(name, "sz:" + value); };
        sz("DisplayName", displayName);
        // The names are appended directly to destination, so it must end in "/". With "/opt/x/",
        // for example, this stores "/opt/x/uninstaller" in quotes.
        sz("UninstallString", '"' + QDir::toNativeSeparators(destination + "uninstaller") + '"');
        sz("DisplayIcon", '"' + QDir::toNativeSeparators(destination + "Nimbra") + '"');
        sz("URLInfoAbout", "https://nimbra.example/");
        sz("HelpLink", "https://nimbra.example/");
        sz("Publisher", "Varrick");
        sz("InstallLocation", destination);
        // A zero size leaves EstimatedSize unwritten, and an empty version leaves DisplayVersion
        // unwritten. The group is not cleared first, so a value an earlier record stored under
        // either name stays.
        if (size != 0)
            reg.setValue("EstimatedSize", "qword:" + QString::number(size));
        if (!version.isEmpty())
            sz("DisplayVersion", version);
        reg.endGroup();
        reg.sync();
        return reg.status() == QSettings::NoError;
    });
    if (!ok)
        INSTALLER_CRITICAL("cannot save %s", qPrintable(file));
    return ok;
}

bool removeInstallerReg(const QString& folder)
{
    InstallStateLock stateLock;
    const QString file = RegStore::hiveFile("HKEY_LOCAL_MACHINE");
    // Without a hive file there is no record to remove, which counts as success.
    if (!QFileInfo::exists(file))
        return true;
    const QString registered = RegStore::readString("HKEY_LOCAL_MACHINE", RegStore::kUninstallKey, "InstallLocation");
    // An empty InstallLocation, whether absent or stored as a qword, does not protect the key, so
    // it is removed.
    if (!registered.isEmpty() && !OSUtil::sameFolder(registered, folder)) {
        qInfo() << "removeInstallerReg: the key names another install, kept" << registered;
        return true;
    }
    bool empty = false;
    const bool ok = changeStateFile(file, [&](const QString& copy) {
        QSettings reg(copy, QSettings::IniFormat);
        // Removing the group drops every value of the key. empty is read from the same copy after
        // sync and tells whether the hive now holds nothing at all.
        reg.remove(RegStore::groupOf(RegStore::kUninstallKey));
        reg.sync();
        empty = reg.allKeys().isEmpty();
        return reg.status() == QSettings::NoError;
    });
    if (!ok) {
        INSTALLER_CRITICAL("cannot save %s", qPrintable(file));
        return false;
    }
    qInfo() << "removeInstallerReg" << RegStore::kUninstallKey << "hive left empty" << empty;
    // The store's folder goes once nothing else is in it, as the lock is
    // let go.
    if (empty)
        QFile::remove(file);
    return true;
}

}  // namespace RegisterHelper
