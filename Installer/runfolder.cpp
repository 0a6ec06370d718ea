#include "runfolder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtDebug>

#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString inFolder(const QString& parent, const QString& name)
{
    return QDir::cleanPath(parent) + '/' + name;
}

// The folder opened without following a link, when it is a folder of this
// account's that nobody holds; -1 otherwise. The lock comes with the
// descriptor.
int lockIfAbandoned(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

RunFolder::~RunFolder()
{
    release();
}

bool RunFolder::make(const QString& parent, const char* prefix)
{
    remove();
    QByteArray path = QFile::encodeName(inFolder(parent, QString(prefix) + "XXXXXX"));
    if (!::mkdtemp(path.data()))
        return false;
    // A sweep that took the new folder for an abandoned one before the lock
    // holds it and removes it: this run then has none.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    m_lock = fd;
    m_path = QFile::decodeName(path) + '/';
    return true;
}

bool RunFolder::remove()
{
    if (m_path.isEmpty())
        return true;
    const bool removed = QDir(m_path).removeRecursively();
    qInfo() << "run folder removed" << removed << m_path;
    release();
    return removed;
}

void RunFolder::release()
{
    if (m_lock >= 0)
        ::close(m_lock);
    m_lock = -1;
    m_path.clear();
}

bool RunFolder::isRunFolderName(const QString& name, const char* prefix)
{
    static const QRegularExpression suffix("^[A-Za-z0-9]{6}$");
    return name.startsWith(QLatin1String(prefix)) && suffix.match(name.mid(int(qstrlen(prefix)))).hasMatch();
}

int RunFolder::removeAbandoned(const QString& parent, const char* prefix,
                               const std::function<bool(const QString& folder)>& takeBack)
{
    int removed = 0;
    const QStringList names =
        QDir(parent).entryList({QString(prefix) + '*'}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!isRunFolderName(name, prefix))
            continue;
        // Opened by its name alone: with a trailing "/" a link would be
        // followed.
        const int lock = lockIfAbandoned(inFolder(parent, name));
        const QString folder = inFolder(parent, name) + '/';
        if (lock < 0)
            continue;
        if (!takeBack || takeBack(folder)) {
            const bool gone = QDir(folder).removeRecursively();
            qInfo() << "abandoned run folder removed" << gone << folder;
            removed += gone ? 1 : 0;
        } else {
            qCritical("%s:%d %s: abandoned run folder kept: %s", "Installer/runfolder.cpp", __LINE__, Q_FUNC_INFO,
                      qPrintable(folder));
        }
        ::close(lock);
    }
    return removed;
}
