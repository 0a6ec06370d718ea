#include "installstate.h"

#include "qtosutil.h"
#include "regstorepath.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtDebug>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kLockName[] = "install-state.lock";

// The process's hold on the lock file: one descriptor however deep the
// nesting, taken by the first holder and let go by the last.
std::recursive_mutex g_holdMutex;
int g_depth = 0;
int g_fd = -1;
// The folders this hold made for the lock file, parents first.
QStringList g_madeFolders;

std::mutex g_noticeMutex;
InstallStateLock::WaitNotice g_notice;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the path still leads to the file open at fd.
bool namesHeldFile(const QByteArray& path, int fd)
{
    struct stat named, held;
    return ::lstat(path.constData(), &named) == 0 && ::fstat(fd, &held) == 0 && sameFile(named, held);
}

// One try at the lock. A file that no longer has the name once it is held
// was removed by the holder before: it guards nothing, and the name is
// opened anew (its folder too may have gone meanwhile). failed, when the
// file cannot be opened at all.
bool takeFile(bool* failed)
{
    const QByteArray path = QFile::encodeName(InstallStateLock::path());
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (g_fd < 0) {
            OSUtil::makePath(RegStore::storeFolder(), &g_madeFolders);
            g_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (g_fd < 0 && errno == ENOENT)
                continue;
            if (g_fd < 0) {
                *failed = true;
                return false;
            }
        }
        if (::flock(g_fd, LOCK_EX | LOCK_NB) != 0) {
            *failed = errno != EWOULDBLOCK && errno != EINTR;
            return false;
        }
        if (namesHeldFile(path, g_fd))
            return true;
        ::close(g_fd);
        g_fd = -1;
    }
    return false;
}

void defaultNotice(const InstallStateLock::TryTake& tryTake)
{
    const QString text = InstallStateLock::waitingText();
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, qPrintable(text));
    std::fflush(stderr);
    while (!tryTake())
        sleepMs(50);
}

void waitForFile(bool* failed)
{
    QElapsedTimer waited;
    waited.start();
    const InstallStateLock::TryTake tryTake = [failed] { return takeFile(failed) || *failed; };
    // Holds last a few milliseconds: the first tries come quickly.
    for (int pause = 2; waited.elapsed() < InstallStateLock::kNoticeAfterMs; pause = std::min(pause * 2, 50)) {
        sleepMs(pause);
        if (tryTake())
            return;
    }
    InstallStateLock::WaitNotice notice;
    {
        std::lock_guard<std::mutex> lock(g_noticeMutex);
        notice = g_notice;
    }
    qInfo() << "another run holds" << InstallStateLock::path() << "- waiting for it";
    if (notice)
        notice(tryTake);
    else
        defaultNotice(tryTake);
    while (!tryTake())
        sleepMs(50);
    qInfo() << "the other run let go of" << InstallStateLock::path();
}

// The lock file's notes: the folders of saves under way, each as
// {"folder", "device", "inode"}; the identity is noted once the folder is
// made.
QJsonArray readNotes()
{
    struct stat st;
    if (::fstat(g_fd, &st) != 0 || st.st_size <= 0 || st.st_size > (1 << 20))
        return {};
    QByteArray bytes(int(st.st_size), '\0');
    if (::pread(g_fd, bytes.data(), size_t(bytes.size()), 0) != bytes.size())
        return {};
    return QJsonDocument::fromJson(bytes).array();
}

bool writeNotes(const QJsonArray& notes)
{
    const QByteArray bytes = notes.isEmpty() ? QByteArray() : QJsonDocument(notes).toJson(QJsonDocument::Compact);
    return ::pwrite(g_fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size() &&
           ::ftruncate(g_fd, bytes.size()) == 0;
}

QJsonObject noteOf(const QString& folder, const struct stat* made)
{
    QJsonObject note{{"folder", folder}};
    if (made) {
        note["device"] = QString::number(quint64(made->st_dev));
        note["inode"] = QString::number(quint64(made->st_ino));
    }
    return note;
}

void dropNote(const QString& folder)
{
    QJsonArray notes = readNotes();
    for (int i = notes.size() - 1; i >= 0; --i) {
        if (notes.at(i).toObject()["folder"].toString() == folder)
            notes.removeAt(i);
    }
    writeNotes(notes);
}

// Removes a save's folder that note names, when it still is the one the
// save made: everything in it is the save's. One made but not yet noted
// by its identity is still empty, and goes only as an empty folder. True
// when it is gone.
bool removeSaveFolder(const QJsonObject& note)
{
    const QByteArray path = QFile::encodeName(note["folder"].toString());
    struct stat st;
    if (path.isEmpty() || ::lstat(path.constData(), &st) != 0)
        return errno == ENOENT || path.isEmpty();
    const bool identified = note.contains("inode");
    const bool ours = S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                      (!identified || (note["device"].toString() == QString::number(quint64(st.st_dev)) &&
                                       note["inode"].toString() == QString::number(quint64(st.st_ino))));
    // Not the folder the save made: nothing there is the program's.
    if (!ours)
        return true;
    // Only what is left: a finished save moved its file out.
    if (identified) {
        const int dir = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened;
        if (dir >= 0 && ::fstat(dir, &opened) == 0 && sameFile(opened, st)) {
            if (DIR* list = ::fdopendir(::dup(dir))) {
                while (const dirent* e = ::readdir(list)) {
                    struct stat entry;
                    if (::fstatat(dir, e->d_name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(entry.st_mode))
                        ::unlinkat(dir, e->d_name, 0);
                }
                ::closedir(list);
            }
        }
        if (dir >= 0)
            ::close(dir);
    }
    return ::rmdir(path.constData()) == 0 || errno == ENOENT;
}

// What saves that were cut short left, known from the notes; a folder that
// cannot go stays noted.
void removeCutShortSaves()
{
    const QJsonArray notes = readNotes();
    if (notes.isEmpty())
        return;
    QJsonArray left;
    for (const QJsonValue& note : notes) {
        if (removeSaveFolder(note.toObject()))
            qInfo() << "removed what a save cut short left:" << note.toObject()["folder"].toString();
        else
            left.append(note);
    }
    writeNotes(left);
}

// The lock file goes as the last hold lets go, unless it notes a save's
// folder still to remove, and the store's folder with it when nothing else
// is there, and the folders made for it: the lock leaves nothing in the
// account. A run waiting for the file finds the name gone once it holds
// it, and opens it anew.
void removeMadeFolders()
{
    for (int i = g_madeFolders.size() - 1; i >= 0; --i)
        ::rmdir(QFile::encodeName(g_madeFolders.at(i)).constData());
    g_madeFolders.clear();
}

void removeLockFile()
{
    struct stat st;
    const QByteArray path = QFile::encodeName(InstallStateLock::path());
    if (::fstat(g_fd, &st) == 0 && st.st_size == 0 && namesHeldFile(path, g_fd) && ::unlink(path.constData()) == 0) {
        ::rmdir(QFile::encodeName(RegStore::storeFolder()).constData());
        removeMadeFolders();
    }
    g_madeFolders.clear();
}

QString randomName()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString name;
    for (int i = 0; i < 10; ++i)
        name += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
    return name;
}

// A folder of one save's own beside file, noted before it is made and
// again with its identity once it is; empty when none could be made.
QString makeSaveFolder(const QString& file)
{
    const QFileInfo info(file);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const QString folder = info.absolutePath() + "/." + info.fileName() + ".saving-" + randomName();
        QJsonArray notes = readNotes();
        notes.append(noteOf(folder, nullptr));
        if (!writeNotes(notes))
            return QString();
        const QByteArray path = QFile::encodeName(folder);
        struct stat made;
        if (::mkdir(path.constData(), 0700) == 0 && ::lstat(path.constData(), &made) == 0) {
            notes.removeLast();
            notes.append(noteOf(folder, &made));
            if (writeNotes(notes))
                return folder;
            ::rmdir(path.constData());
            return QString();
        }
        const bool taken = errno == EEXIST;
        notes.removeLast();
        writeNotes(notes);
        if (!taken)
            return QString();
    }
    return QString();
}

// Writes file through a save folder: write gets the path of the new file
// in it, copied from file first when copy is set.
bool replaceFile(const QString& file, bool copy, const std::function<bool(const QString&)>& write)
{
    InstallStateLock lock;
    if (g_fd < 0)
        return false;
    const QString folder = makeSaveFolder(file);
    if (folder.isEmpty()) {
        qCritical("%s:%d %s: no folder to save %s in", __FILE__, __LINE__, Q_FUNC_INFO, qPrintable(file));
        return false;
    }
    const QString staged = folder + '/' + QFileInfo(file).fileName();
    bool ok = !copy || !QFileInfo::exists(file) || QFile::copy(file, staged);
    ok = ok && write(staged);
    ok = ok && ::rename(QFile::encodeName(staged).constData(), QFile::encodeName(file).constData()) == 0;
    if (!ok)
        qCritical("%s:%d %s: cannot save %s", __FILE__, __LINE__, Q_FUNC_INFO, qPrintable(file));
    const QJsonObject note = [&] {
        for (const QJsonValue& n : readNotes()) {
            if (n.toObject()["folder"].toString() == folder)
                return n.toObject();
        }
        return QJsonObject();
    }();
    if (removeSaveFolder(note))
        dropNote(folder);
    return ok;
}

}  // namespace

InstallStateLock::InstallStateLock()
{
    g_holdMutex.lock();
    // Counted once held: a hold taken on this thread while it waits (from
    // the events a notice runs) waits too.
    if (g_depth > 0) {
        ++g_depth;
        return;
    }
    bool failed = false;
    if (!takeFile(&failed) && !failed)
        waitForFile(&failed);
    ++g_depth;
    if (failed) {
        qCritical("%s:%d %s: cannot take %s", __FILE__, __LINE__, Q_FUNC_INFO, qPrintable(path()));
        if (g_fd >= 0) {
            ::close(g_fd);
            g_fd = -1;
        }
        removeMadeFolders();
        return;
    }
    removeCutShortSaves();
}

InstallStateLock::~InstallStateLock()
{
    if (--g_depth == 0 && g_fd >= 0) {
        removeLockFile();
        ::close(g_fd);
        g_fd = -1;
    }
    g_holdMutex.unlock();
}

InstallStateLock::WaitNotice InstallStateLock::setWaitNotice(WaitNotice notice)
{
    std::lock_guard<std::mutex> lock(g_noticeMutex);
    std::swap(g_notice, notice);
    return notice;
}

QString InstallStateLock::waitingText()
{
    return QString::fromUtf8("Another install or uninstall is working\u2026");
}

QString InstallStateLock::path()
{
    return RegStore::storeFolder() + '/' + kLockName;
}

bool saveStateFile(const QString& file, const QByteArray& data, QFileDevice::Permissions permissions)
{
    return replaceFile(file, false, [&](const QString& staged) {
        const int fd = ::open(QFile::encodeName(staged).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        bool ok = true;
        for (qint64 done = 0; ok && done < data.size();) {
            const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
            ok = n > 0 || (n < 0 && errno == EINTR);
            done += std::max<ssize_t>(n, 0);
        }
        ok = ::fsync(fd) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
        return ok && QFile::setPermissions(staged, permissions);
    });
}

bool changeStateFile(const QString& file, const std::function<bool(const QString& copy)>& change)
{
    return replaceFile(file, true, change);
}
