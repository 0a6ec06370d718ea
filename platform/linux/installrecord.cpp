#include "installrecord.h"

#include "appfolders.h"
#include "qtosutil.h"
#include "regstorepath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QtDebug>

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QJsonArray toArray(const QStringList& list)
{
    return QJsonArray::fromStringList(list);
}

QStringList fromArray(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& v : value.toArray()) {
        if (v.isString() && QDir::isAbsolutePath(v.toString()))
            list << v.toString();
    }
    return list;
}

void addMissing(QStringList* to, const QStringList& from)
{
    for (const QString& s : from) {
        if (!to->contains(s))
            *to << s;
    }
}

// The process's hold on the lock file: one descriptor however deep the
// nesting, taken by the first holder and let go by the last.
std::recursive_mutex g_stateMutex;
int g_stateDepth = 0;
int g_stateFd = -1;

}  // namespace

InstallStateLock::InstallStateLock()
{
    g_stateMutex.lock();
    if (g_stateDepth++ > 0)
        return;
    const std::string path = platform::privateTempFolder() + "/install-state.lock";
    g_stateFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (g_stateFd < 0) {
        qCritical("%s:%d %s: cannot open %s", __FILE__, __LINE__, Q_FUNC_INFO, path.c_str());
        return;
    }
    // Waited for: every holder keeps it only while it checks and changes a
    // few files.
    while (::flock(g_stateFd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

InstallStateLock::~InstallStateLock()
{
    if (--g_stateDepth == 0 && g_stateFd >= 0) {
        ::close(g_stateFd);
        g_stateFd = -1;
    }
    g_stateMutex.unlock();
}

QString InstallRecord::path()
{
    return QFileInfo(RegStore::hiveFile("HKEY_LOCAL_MACHINE")).absolutePath() + "/Nimbra-install.json";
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
    InstallStateLock lock;
    const QString file = path();
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return false;
    OSUtil::removeCutShortSaves(file);
    const QJsonObject o{{"folder", folder},
                        {"files", toArray(files)},
                        {"folders", toArray(folders)},
                        {"entries", toArray(entries)},
                        {"data", toArray(data)},
                        {"run", run}};
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly)) {
        qCritical("%s:%d %s: cannot write %s: %s", __FILE__, __LINE__, Q_FUNC_INFO,
                  qPrintable(file), qPrintable(f.errorString()));
        return false;
    }
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(QJsonDocument(o).toJson());
    const bool ok = f.commit();
    qInfo() << "install record saved" << ok << file << files.size() << "files";
    return ok;
}

bool InstallRecord::remove()
{
    InstallStateLock lock;
    OSUtil::removeCutShortSaves(path());
    return !QFileInfo::exists(path()) || QFile::remove(path());
}

void InstallRecord::merge(const InstallRecord& other)
{
    addMissing(&files, other.files);
    addMissing(&folders, other.folders);
    addMissing(&entries, other.entries);
    addMissing(&data, other.data);
}

bool InstallRecord::isOf(const QString& dir) const
{
    return OSUtil::sameFolder(folder, dir);
}
