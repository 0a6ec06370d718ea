/*
 * Linux bodies of the OSUtil helpers, built on Qt's file and path classes and the shared platform
 * helpers. The single-instance lock and the test override of the application folder are file-scope
 * state shared by their functions, and the lock's path is derived from tempDir(). The path helpers
 * resolve names through QFileInfo, and waitProcessGone polls /proc until the process is gone or a
 * zombie.
 */
#include "qtosutil.h"

#include "appfolders.h"
#include "instancelock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtDebug>

#include <unistd.h>

namespace OSUtil {

namespace {

// Held from createSingleInstanceMutex until closeSingleInstanceMutex.
platform::InstanceLock g_instanceLock;
// Empty means appDir uses the executable's folder.
QString g_appDirOverride;

bool isGoneOrZombie(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    // No readable stat file means no such process, so it counts as gone.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The state follows the parenthesised name, which may hold spaces.
    const int close = line.lastIndexOf(')');
    // Two past the last ')' skips the space after it: for "7 (a) b) Z 1" that is 'Z'. A line too
    // short to reach it counts as gone.
    return close < 0 || close + 2 >= line.size() || line.at(close + 2) == 'Z' ||
           line.at(close + 2) == 'X';
}

}  // namespace

bool createSingleInstanceMutex(const QString& name)
{
    const std::string path =
        platform::instanceLockPath(QFile::encodeName(tempDir()).toStdString(), QFile::encodeName(name).toStdString());
    bool existed = false;
    if (!g_instanceLock.acquire(path, &existed))
        qCritical("%s:%d %s: cannot open %s", __FILE__, __LINE__, Q_FUNC_INFO, path.c_str());
    return existed;
}

void closeSingleInstanceMutex()
{
    g_instanceLock.release();
}

QString appDir()
{
    QString dir = g_appDirOverride.isEmpty() ? QCoreApplication::applicationDirPath() : g_appDirOverride;
    if (!dir.endsWith('/'))
        dir += '/';
    return dir;
}

void overrideAppDirForTesting(const QString& dir)
{
    g_appDirOverride = dir;
}

QString tempDir(const QString& subFolder)
{
    bool ok = false;
    QString dir = QFile::decodeName(platform::privateTempFolder(&ok).c_str());
    if (!ok)
        qCritical("%s:%d %s: no private temporary folder", __FILE__, __LINE__, Q_FUNC_INFO);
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

bool makePath(const QString& folder, QStringList* made)
{
    // The missing folders, deepest first, then made from the top down.
    QStringList missing;
    // Walks up from the absolute, cleaned path until a folder or a link is met; an existing
    // non-folder on the way, or reaching "/", fails with nothing made. For /a/b/c with only /a
    // present, missing becomes /a/b, /a/b/c.
    for (QString dir = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
         !QFileInfo(dir).isDir() && !QFileInfo(dir).isSymLink(); dir = QFileInfo(dir).absolutePath()) {
        if (QFileInfo::exists(dir) || dir == "/")
            return false;
        missing.prepend(dir);
    }
    for (const QString& dir : missing) {
        // A failure here leaves the folders above it made, and made already lists them for the
        // caller to remove.
        if (!QDir().mkdir(dir)) {
            qInfo() << "make path" << false << dir;
            return false;
        }
        if (made)
            *made << dir;
    }
    if (!missing.isEmpty())
        qInfo() << "make path" << true << missing.last();
    // Also covers a folder that is an existing link: it counts only if it leads to a folder.
    return QFileInfo(folder).isDir();
}

bool pathTaken(const QString& path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

bool liesInside(const QString& path, const QString& root)
{
    const QString resolvedRoot = QFileInfo(root).canonicalFilePath();
    const QString resolved = QFileInfo(path).canonicalFilePath();
    // Adding '/' keeps /opt/appx from passing as inside /opt/app.
    return !resolvedRoot.isEmpty() && !resolved.isEmpty() &&
           (resolved == resolvedRoot || resolved.startsWith(resolvedRoot + '/'));
}

bool sameFolder(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QString ra = QFileInfo(a).canonicalFilePath();
    const QString rb = QFileInfo(b).canonicalFilePath();
    // When neither resolves, the cleaned spellings are compared; when exactly one resolves, they
    // never match.
    if (ra.isEmpty() && rb.isEmpty())
        return QDir::cleanPath(a) == QDir::cleanPath(b);
    return !ra.isEmpty() && ra == rb;
}

bool waitProcessGone(qint64 pid, int limitMs)
{
    // A zero limit is already expired, so the loop looks once; otherwise the process is checked
    // every 20 ms.
    QDeadlineTimer deadline(limitMs);
    while (!isGoneOrZombie(pid)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

}  // namespace OSUtil
