/*
 * Keeps the folders this account's Installer works in as one JSON file holding a "folders" array,
 * read and rewritten whole. Each public call takes InstallStateLock before it loads, so another
 * Installer or the uninstaller cannot interleave its own read and write between this call's load
 * and save. Folders are matched with OSUtil::sameFolder, so two spellings of one folder count as
 * one entry. Every saved change is followed by InstallSteps::reached, which lets a test end the
 * process just after it.
 */
#include "installruns.h"

#include "installlog.h"
#include "installsteps.h"
#include "runfolder.h"

#include "linux/installrecord.h"
#include "linux/qtosutil.h"
#include "linux/regstorepath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtDebug>

namespace InstallRuns {

namespace {

// A missing or unreadable file, or text that is not a JSON object, gives an empty list; entries
// that are not strings or not absolute paths are dropped, so a damaged file never yields a
// relative folder.
QStringList load()
{
    QFile in(path());
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QStringList list;
    for (const QJsonValue v : QJsonDocument::fromJson(in.readAll()).object()["folders"].toArray()) {
        if (v.isString() && QDir::isAbsolutePath(v.toString()))
            list << v.toString();
    }
    return list;
}

// Saves the list, or removes the file when it is empty. The caller holds
// the install state's lock.
bool save(const QStringList& list)
{
    const QString file = path();
    if (list.isEmpty()) {
        // The store's folder, made for the list, goes with it when nothing
        // else is there, as the lock is let go.
        return !OSUtil::pathTaken(file) || QFile::remove(file);
    }
    // The store folder may not exist yet; it is made before the first save.
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return false;
    // The list is written readable and writable by the owner only.
    return saveStateFile(file, QJsonDocument(QJsonObject{{"folders", QJsonArray::fromStringList(list)}}).toJson(),
                         QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Returns the index of the first entry naming the same folder as folder, or -1 when none does.
int indexOf(const QStringList& list, const QString& folder)
{
    for (int i = 0; i < list.size(); ++i) {
        if (OSUtil::sameFolder(list.at(i), folder))
            return i;
    }
    return -1;
}

}  // namespace

QString path()
{
    return RegStore::storeFolder() + "/Nimbra-install-runs.json";
}

QStringList folders()
{
    InstallStateLock lock;
    return load();
}

bool add(const QString& folder)
{
    InstallStateLock lock;
    QStringList list = load();
    // A folder listed already counts as added, and the file is left as it is.
    if (indexOf(list, folder) >= 0)
        return true;
    list << folder;
    if (!save(list)) {
        INSTALLER_CRITICAL("cannot save %s", qPrintable(path()));
        return false;
    }
    InstallSteps::reached("install folder listed");
    return true;
}

bool drop(const QString& folder)
{
    InstallStateLock lock;
    QStringList list = load();
    const int at = indexOf(list, folder);
    if (at < 0)
        return true;
    // A run folder still in place means a killed run has not been settled yet, so the entry is
    // kept for the next Installer or the uninstaller to find.
    if (RunFolder::anyLeftIn(folder)) {
        qInfo() << "a run folder is left in" << folder << "- it stays listed";
        return true;
    }
    list.removeAt(at);
    if (!save(list)) {
        INSTALLER_CRITICAL("cannot save %s", qPrintable(path()));
        return false;
    }
    InstallSteps::reached("install folder dropped");
    return true;
}

}  // namespace InstallRuns
