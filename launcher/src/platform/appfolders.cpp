// The application and private temporary folders: apart from the other
// operating-system helpers so the update client can use them without the
// launcher's library.
#include "platform/osutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace OSUtil {

namespace {

// One private folder for the launcher, the updater and the installer, so
// they find each other's files (the updater's arguments, its saved version
// document).
const char kPrivateFolderName[] = "Nimbra";

QString g_appDirOverride;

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
    qCritical("%s:%d %s: no private temporary folder", __FILE__, __LINE__, Q_FUNC_INFO);
    return candidates.last();
}

}  // namespace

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

QString tempDir(const QString& subFolder)
{
    QString dir = privateFolder();
    if (!dir.endsWith('/'))
        dir += '/';
    if (!subFolder.isEmpty())
        dir += subFolder + '/';
    return dir;
}

}  // namespace OSUtil
