/*
 * Reads and writes the install record as one JSON object in the settings store's folder, and
 * merges records. load clears its output first and keeps only absolute paths. save and remove hold
 * InstallStateLock, and save hands the bytes to saveStateFile so the file is replaced whole and
 * readable by the owner only.
 */
#include "installrecord.h"

#include "qtosutil.h"
#include "regstorepath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtDebug>

namespace {

QJsonArray toArray(const QStringList& list)
{
    return QJsonArray::fromStringList(list);
}

QStringList fromArray(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& v : value.toArray()) {
        // Values that are not strings, or are not absolute paths, are dropped without a word, so a
        // hand-edited record cannot name a relative path.
        if (v.isString() && QDir::isAbsolutePath(v.toString()))
            list << v.toString();
    }
    return list;
}

void addMissing(QStringList* to, const QStringList& from)
{
    for (const QString& s : from) {
        // Keeps the order of to and appends new names in from's order; duplicates already inside
        // to stay as they are.
        if (!to->contains(s))
            *to << s;
    }
}

}  // namespace

QString InstallRecord::path()
{
    return RegStore::storeFolder() + "/Nimbra-install.json";
}

bool InstallRecord::load(InstallRecord* out)
{
    *out = InstallRecord();
    QFile f(path());
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
    if (!doc.isObject()) {
        qCritical("%s:%d %s: unreadable %s: %s", __FILE__, __LINE__, Q_FUNC_INFO,
                  qPrintable(path()), qPrintable(error.errorString()));
        return false;
    }
    const QJsonObject o = doc.object();
    out->folder = o.value("folder").toString();
    // A record without an absolute folder counts as no record: out is cleared again so that fields
    // read so far do not survive.
    if (!QDir::isAbsolutePath(out->folder)) {
        *out = InstallRecord();
        return false;
    }
    out->files = fromArray(o.value("files"));
    out->folders = fromArray(o.value("folders"));
    out->entries = fromArray(o.value("entries"));
    out->data = fromArray(o.value("data"));
    out->run = o.value("run").toString();
    return true;
}

bool InstallRecord::save() const
{
    // saveStateFile takes the lock again; inside this hold that only counts, so mkpath and the
    // write happen under one hold.
    InstallStateLock lock;
    const QString file = path();
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return false;
    const QJsonObject o{{"folder", folder},
                        {"files", toArray(files)},
                        {"folders", toArray(folders)},
                        {"entries", toArray(entries)},
                        {"data", toArray(data)},
                        {"run", run}};
    const bool ok = saveStateFile(file, QJsonDocument(o).toJson(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qInfo() << "install record saved" << ok << file << files.size() << "files";
    return ok;
}

bool InstallRecord::remove()
{
    InstallStateLock lock;
    // Also true when there was no file, so removing twice succeeds.
    return !QFileInfo::exists(path()) || QFile::remove(path());
}

void InstallRecord::merge(const InstallRecord& other)
{
    // Only the lists grow; folder and run stay this record's own.
    addMissing(&files, other.files);
    addMissing(&folders, other.folders);
    addMissing(&entries, other.entries);
    addMissing(&data, other.data);
}

bool InstallRecord::isOf(const QString& dir) const
{
    return OSUtil::sameFolder(folder, dir);
}
