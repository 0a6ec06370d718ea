#include "osutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OSUtil {
namespace {

int g_lockFd = -1;
QString g_appDirOverride;

// Mode 0700 and our own: anything else could be a planted folder.
bool ensurePrivateFolder(const QString& dir)
{
    const QByteArray path = QFile::encodeName(dir);
    ::mkdir(path.constData(), 0700);
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 0077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

}  // namespace

bool createSingleInstanceMutex(const QString& name)
{
    QString file = name;
    file.replace('/', '_');
    const QByteArray path = QFile::encodeName(tempDir() + file + ".lock");
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        qCritical("%s:%d %s: cannot open %s", __FILE__, __LINE__, Q_FUNC_INFO, path.constData());
        return false;
    }
    const bool existed = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (g_lockFd >= 0)
        ::close(g_lockFd);
    g_lockFd = fd;
    return existed;
}

void closeSingleInstanceMutex()
{
    if (g_lockFd >= 0)
        ::close(g_lockFd);
    g_lockFd = -1;
}

QString appDir()
{
    QString dir = g_appDirOverride.isEmpty() ? QCoreApplication::applicationDirPath()
                                             : g_appDirOverride;
    if (!dir.endsWith('/'))
        dir += '/';
    return dir;
}

void overrideAppDirForTesting(const QString& dir)
{
    g_appDirOverride = dir;
}

QString tempDir()
{
    QStringList candidates;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        candidates << runtime + "/Nimbra";
    candidates << QDir::tempPath() + QString("/Nimbra-%1").arg(::getuid());
    for (const QString& c : candidates) {
        if (ensurePrivateFolder(c))
            return c + '/';
    }
    qCritical("%s:%d %s: no private temporary folder", __FILE__, __LINE__, Q_FUNC_INFO);
    return candidates.last() + '/';
}

void setAppIdentity()
{
    QCoreApplication::setOrganizationName("Varrick");
    QCoreApplication::setOrganizationDomain("nimbra.example");
    QCoreApplication::setApplicationName("Nimbra");
}

QString quotedNativePath(const QString& path, bool native)
{
    return '"' + (native ? QDir::toNativeSeparators(path) : path) + '"';
}

void centerOnWidget(QWidget* widget, QWidget* reference)
{
    if (!widget || !reference)
        return;
    QRect target(QPoint(0, 0), widget->size());
    target.moveCenter(QRect(reference->mapToGlobal(QPoint(0, 0)), reference->size()).center());
    widget->move(target.topLeft());
}

}  // namespace OSUtil
