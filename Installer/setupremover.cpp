#include "setupremover.h"

#include "installlog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ServedFile
{
    QByteArray name;
    int fd;
    SetupFileContent content;
};

QMutex g_servedLock;
QList<ServedFile> g_served;

// The canonical form of a path that may not exist yet: its deepest existing
// ancestor resolved, the rest appended.
QString canonicalOrPlanned(const QString& path)
{
    QString head = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString tail;
    while (!QFileInfo::exists(head)) {
        const int cut = head.lastIndexOf('/');
        if (cut <= 0)
            return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        tail = head.mid(cut) + tail;
        head = head.left(cut);
    }
    return QDir::cleanPath(QFileInfo(head).canonicalFilePath() + tail);
}

// The files that served this run: those noted, and the running program,
// the file it was started from, as it is now.
QList<ServedFile> servedFiles()
{
    QList<ServedFile> served;
    {
        QMutexLocker lock(&g_servedLock);
        served = g_served;
    }
    const int program = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    ServedFile self{QFile::encodeName(QFileInfo(QCoreApplication::applicationFilePath()).fileName()), program, {}};
    if (program >= 0 && self.content.read(program))
        served.append(self);
    return served;
}

// Closes every descriptor but those kept (sorted), after a fork.
void closeAllBut(const std::vector<int>& kept)
{
    int from = 3;
    for (int fd : kept) {
        if (fd > from && ::syscall(SYS_close_range, unsigned(from), unsigned(fd - 1), 0u) != 0) {
            for (int i = from; i < fd; ++i)
                ::close(i);
        }
        from = std::max(from, fd + 1);
    }
    if (::syscall(SYS_close_range, unsigned(from), ~0u, 0u) != 0) {
        for (int i = from; i < 65536; ++i)
            ::close(i);
    }
}

// The remover's work, in the detached child: it waits until the Installer
// has ended (the pipe's other end closes), then removes each served file
// whose name still leads to the file it holds, with the content that
// served. Only calls that are safe after a fork.
[[noreturn]] void removeServedOnceEnded(int ended, int dirFd, const QList<ServedFile>& served)
{
    char byte;
    for (ssize_t n; (n = ::read(ended, &byte, 1)) != 0;) {
        if (n < 0 && errno != EINTR)
            break;
    }
    for (const ServedFile& f : served) {
        struct stat named;
        SetupFileContent now;
        if (::fstatat(dirFd, f.name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode) &&
            quint64(named.st_dev) == f.content.device && quint64(named.st_ino) == f.content.inode &&
            now.read(f.fd) && now == f.content)
            ::unlinkat(dirFd, f.name.constData(), 0);
    }
    ::_exit(0);
}

// Starts the remover: a child of its own session, forked twice so that it
// outlives this process unowned, keeping only the folder, the served files
// and the pipe's reading end. Nothing started from here holds the pipe's
// writing end, which this process keeps until it ends.
bool startRemover(int dirFd, const QList<ServedFile>& served)
{
    static int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    std::vector<int> kept{ends[0], dirFd};
    for (const ServedFile& f : served)
        kept.push_back(f.fd);
    std::sort(kept.begin(), kept.end());
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        if (::fork() != 0)
            ::_exit(0);
        closeAllBut(kept);
        removeServedOnceEnded(ends[0], dirFd, served);
    }
    ::close(ends[0]);
    if (child < 0)
        return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool SetupFileContent::read(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    device = quint64(st.st_dev);
    inode = quint64(st.st_ino);
    size = qint64(st.st_size);
    modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    // A 64-bit FNV-1a of the bytes: a change within one tick of the file
    // system's clock shows in them, not in the times.
    quint64 hash = 14695981039346656037ull;
    unsigned char buffer[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            hash = (hash ^ buffer[i]) * 1099511628211ull;
        at += n;
    }
    digest = hash;
    return qint64(at) == size;
}

bool SetupFileContent::operator==(const SetupFileContent& other) const
{
    return device == other.device && inode == other.inode && size == other.size && modified == other.modified &&
           changed == other.changed && digest == other.digest;
}

bool isOwnSetupFolder(const QString& folder)
{
    const QString dir = QFileInfo(folder).canonicalFilePath();
    if (dir.isEmpty() || dir == "/" || dir == QFileInfo(QDir::homePath()).canonicalFilePath())
        return false;
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    return QFileInfo(program).absolutePath() == dir && QFileInfo(dir + "/tavi.7z").isFile();
}

void noteServedSetupFile(const QString& name, int fd, const SetupFileContent& content)
{
    QMutexLocker lock(&g_servedLock);
    g_served.append({QFile::encodeName(name), fd, content});
}

bool rmOpeningFolder(const QString& folder, const QString& installFolder)
{
    const QString dir = QFileInfo(folder).canonicalFilePath();
    if (dir.isEmpty())
        return false;
    if (!isOwnSetupFolder(dir)) {
        qInfo() << "rmOpeningFolder: not a setup folder, kept" << dir;
        return false;
    }
    if (!installFolder.isEmpty()) {
        const QString dest = canonicalOrPlanned(installFolder);
        if (dest == dir || dest.startsWith(dir + '/')) {
            qInfo() << "rmOpeningFolder: install folder inside, kept" << dir << dest;
            return false;
        }
    }
    const QList<ServedFile> served = servedFiles();
    const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    QStringList names;
    for (const ServedFile& f : served)
        names << QFile::decodeName(f.name);
    qInfo() << "rmOpeningFolder:" << dir << names;
    const bool started = dirFd >= 0 && startRemover(dirFd, served);
    if (dirFd >= 0)
        ::close(dirFd);
    if (!started)
        INSTALLER_CRITICAL("cannot start the removal of %s", qPrintable(dir));
    return started;
}
