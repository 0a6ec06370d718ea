#include "installhelper.h"

#include "osutil.h"
#include "registerhelper.h"
#include "unpacker.h"
#include "utilities.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

InstallHelper::InstallHelper(const QString& destination, bool desktopShortcut, bool startMenuShortcut)
    : m_destination(destination)
    , m_desktop(desktopShortcut)
    , m_startMenu(startMenuShortcut)
{
}

QString InstallHelper::launcherPath(const QString& destination)
{
    return destination + "Nimbra";
}

QString InstallHelper::shortcutName()
{
    return tr("Nimbra");
}

void InstallHelper::run()
{
    qInfo() << "start install, destination:" << m_destination;
    emit sigProgress(0.0);
    unpack();
    emit sigProgress(0.3);
    moveFiles();
    emit sigProgress(0.6);

    const QString launcher = launcherPath(m_destination);
    const QString name = shortcutName();
    if (m_desktop)
        Utilities::addDesktopShortcut(launcher, name);
    if (m_startMenu)
        Utilities::addStartMenuShortcut(launcher, name);
    Utilities::addIEQuickLaunchPath(launcher, name);

    quint64 size = Utilities::dirSize(m_destination);
    if (size == 0)
        size = 51200;
    const QString version = Utilities::getAppVersion(launcher);
    qInfo() << "app version" << version << "dir size" << size;
    RegisterHelper::addInstallerReg(m_destination, version, tr("Nimbra"), size);
    emit sigProgress(0.9);
    emit sigProgress(1.0);
    qInfo() << "end install";
}

bool InstallHelper::unpack()
{
    qInfo() << "unpack begin";
    QEventLoop loop;
    Unpacker unpacker;
    bool ok = false;
    bool ended = false;
    connect(&unpacker, &Unpacker::sigDone, &loop, [&] { ok = true; ended = true; loop.quit(); });
    connect(&unpacker, &Unpacker::sigErr, &loop, [&] { ended = true; loop.quit(); });
    unpacker.start();
    // The unpacker may have ended already (nothing to run).
    if (!ended)
        loop.exec();
    qInfo() << "unpack end" << ok;
    return ok;
}

void InstallHelper::moveFiles()
{
    qInfo() << "move files begin";
    const QString source = OSUtil::appDir();
    const QString destRoot = QDir::cleanPath(m_destination) + '/';
    if (!QFileInfo(m_destination).exists())
        qInfo() << "make path" << QDir().mkpath(m_destination) << m_destination;

    QStringList queue{source};
    QStringList seen{source};
    QStringList files;
    while (!queue.isEmpty()) {
        const QString dir = queue.takeFirst();
        // Symbolic links are neither followed nor copied: they could point
        // anywhere outside the package.
        const QFileInfoList entries =
            QDir(dir).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                    QDir::Name | QDir::DirsFirst);
        for (const QFileInfo& e : entries) {
            if (e.isDir()) {
                const QString sub = e.absoluteFilePath() + '/';
                if (!seen.contains(sub)) {
                    seen << sub;
                    queue << sub;
                }
            } else {
                files << e.absoluteFilePath();
            }
        }
    }

    const QStringList excluded{QCoreApplication::applicationFilePath(), source + "7za", source + "tavi.7z"};
    for (const QString& file : files) {
        QString target = file;
        target.replace(source, m_destination);
        if (!QDir::cleanPath(target).startsWith(destRoot)) {
            qCritical("%s:%d %s: outside destination: %s", "Installer/installhelper.cpp", __LINE__,
                      Q_FUNC_INFO, qPrintable(target));
            continue;
        }
        const QString folder = QFileInfo(target).absolutePath();
        if (!QFileInfo(folder).exists())
            qInfo() << "make path" << QDir().mkpath(folder) << folder;
        bool skip = false;
        for (const QString& x : excluded)
            skip = skip || file.compare(x, Qt::CaseInsensitive) == 0;
        if (skip)
            continue;
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            qInfo() << "remove existing file" << QFile::remove(target) << target;
        qInfo() << "move file" << QFile::copy(file, target) << file << target;
    }
    qInfo() << "move files end";
}
