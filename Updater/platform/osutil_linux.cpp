// Linux forms of the updater's operating-system helpers: the private folder
// and lock file exactly as the launcher makes them, processes through /proc.
#include "platform/osutil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OSUtil {

namespace {

// Shared with the launcher and the installer, so they find each other's
// files (the updater's arguments, its saved version document).
const char kPrivateFolderName[] = "Nimbra";

int g_instanceLockFd = -1;

// Creates the folder with mode 0700 and accepts it only when it is a real
// folder (not a link) owned by this user.
bool ensurePrivateFolder(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(p.constData(), 0700) != 0)
        return false;
    return true;
}

QString privateFolder()
{
    QStringList candidates;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        candidates << runtime + "/" + kPrivateFolderName;
    candidates << QDir::tempPath() + QString("/%1-%2").arg(kPrivateFolderName).arg(::getuid());
    candidates << QDir::homePath() + "/.cache/" + kPrivateFolderName + "-tmp";
    for (const QString& c : candidates) {
        if (ensurePrivateFolder(c))
            return c;
    }
    qCritical("%s:%d %s: no private temporary folder", "Updater/platform/osutil_linux.cpp", __LINE__,
              Q_FUNC_INFO);
    return candidates.last();
}

bool isGoneOrZombie(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The state follows the parenthesised name, which may hold spaces.
    const int close = line.lastIndexOf(')');
    return close < 0 || close + 2 >= line.size() || line.at(close + 2) == 'Z' ||
           line.at(close + 2) == 'X';
}

qint64 parentOf(const QByteArray& statLine)
{
    const int close = statLine.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = statLine.mid(close + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : 0;
}

}  // namespace

bool createSingleInstanceMutex(const QString& name)
{
    QString file = name;
    file.replace('/', '_');
    const QByteArray path = QFile::encodeName(tempDir() + file + ".lock");
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Every holder keeps a shared lock; an exclusive one is only possible
    // when nobody else holds the name.
    bool existed = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd, LOCK_SH | LOCK_NB);
    } else {
        existed = true;
        ::flock(fd, LOCK_SH | LOCK_NB);
    }
    if (g_instanceLockFd >= 0)
        ::close(g_instanceLockFd);
    g_instanceLockFd = fd;
    return existed;
}

void closeSingleInstanceMutex()
{
    if (g_instanceLockFd >= 0) {
        ::close(g_instanceLockFd);
        g_instanceLockFd = -1;
    }
}

QString appDir()
{
    QString dir = QCoreApplication::applicationDirPath();
    if (!dir.endsWith('/'))
        dir += '/';
    return dir;
}

QString tempDir(const QString& subFolder)
{
    QString dir = privateFolder();
    if (!dir.endsWith('/'))
        dir += '/';
    if (!subFolder.isEmpty())
        dir += subFolder + '/';
    return dir;
}

bool isElevated()
{
    return true;
}

bool ensureElevated()
{
    return isElevated();
}

QString quotedNativePath(const QString& path, bool native)
{
    return '"' + (native ? QDir::toNativeSeparators(path) : path) + '"';
}

QList<ProcessEntry> userProcesses(bool* ok)
{
    QList<ProcessEntry> out;
    QDir proc("/proc");
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    *ok = proc.exists() && !entries.isEmpty();
    const uid_t ownUid = ::getuid();
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        struct stat st;
        if (::stat(QFile::encodeName("/proc/" + entry).constData(), &st) != 0 || st.st_uid != ownUid)
            continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        ProcessEntry e;
        e.pid = pid;
        e.parentPid = parentOf(stat.readAll());
        e.exePath = QFile::symLinkTarget("/proc/" + entry + "/exe");
        if (e.exePath.endsWith(" (deleted)"))
            e.exePath.chop(10);
        out << e;
    }
    return out;
}

bool killProcess(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0;
}

bool waitProcessGone(qint64 pid, int limitMs)
{
    QDeadlineTimer deadline(limitMs);
    while (!isGoneOrZombie(pid)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

}  // namespace OSUtil
