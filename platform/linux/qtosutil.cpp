#include "qtosutil.h"

#include "appfolders.h"
#include "instancelock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

namespace OSUtil {

namespace {

platform::InstanceLock g_instanceLock;
QString g_appDirOverride;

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
    for (QString dir = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
         !QFileInfo(dir).isDir() && !QFileInfo(dir).isSymLink(); dir = QFileInfo(dir).absolutePath()) {
        if (QFileInfo::exists(dir) || dir == "/")
            return false;
        missing.prepend(dir);
    }
    for (const QString& dir : missing) {
        if (!QDir().mkdir(dir)) {
            qInfo() << "make path" << false << dir;
            return false;
        }
        if (made)
            *made << dir;
    }
    if (!missing.isEmpty())
        qInfo() << "make path" << true << missing.last();
    return QFileInfo(folder).isDir();
}

}  // namespace OSUtil
