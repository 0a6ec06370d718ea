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

#include <cstdio>

#define INSTALLER_CRITICAL(fmt, ...) \
    qCritical("%s:%d %s: " fmt, "Installer/installhelper.cpp", __LINE__, Q_FUNC_INFO, __VA_ARGS__)

namespace {

// Copies source over target through a file beside it, so a target that was
// there stays whole when the copy fails.
bool copyOver(const QString& source, const QString& target)
{
    const QString part = target + ".install-part";
    QFile::remove(part);
    if (!QFile::copy(source, part))
        return false;
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(part);
        return false;
    }
    return true;
}

}  // namespace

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

QString InstallHelper::uninstallerPath(const QString& destination)
{
    return destination + "uninstaller";
}

QString InstallHelper::shortcutName()
{
    return tr("Nimbra");
}

QStringList InstallHelper::productDataNames()
{
    // The launcher's settings and its rotating log, the streaming client's
    // configuration, the crash sender's settings, the players' settings and
    // the programs' log folders.
    return {"comm.ini", "TaviLauncher.log", "TaviLauncher.1.log", "TaviLauncher.2.log",
            "TaviLauncher.3.log", "faultsend.cfg", "config/client.config", "userdata",
            "logs"};
}

void InstallHelper::run()
{
    qInfo() << "start install, destination:" << m_destination;
    emit sigProgress(0.0);
    QString failure;
    if (!unpack()) {
        failure = QCoreApplication::translate("Unpacker", "Failed to unpack package.");
    } else {
        emit sigProgress(0.3);
        if (!moveFiles())
            failure = tr("The files could not be copied into the install folder.");
    }
    if (failure.isEmpty()) {
        emit sigProgress(0.6);
        if (!placeEntries())
            failure = tr("The menu and desktop entries could not be made.");
        else if (!registerInstall())
            failure = tr("The install could not be registered.");
    }
    // The unpacked package is the setup's own, whatever the outcome.
    removeUnpacked();
    if (!failure.isEmpty()) {
        takeBack();
        INSTALLER_CRITICAL("install failed: %s", qPrintable(failure));
        emit sigFailed(failure);
        return;
    }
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
    m_unpacked += unpacker.made();
    qInfo() << "unpack end" << ok;
    return ok;
}

bool InstallHelper::moveFiles()
{
    qInfo() << "move files begin";
    const QString source = OSUtil::appDir();
    const QString destRoot = QDir::cleanPath(m_destination) + '/';
    if (!OSUtil::makePath(m_destination, &m_made.folders)) {
        INSTALLER_CRITICAL("cannot make %s", qPrintable(m_destination));
        return false;
    }
    // The install folder comes to hold the players' settings and logs.
    if (!QFile::setPermissions(m_destination, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        INSTALLER_CRITICAL("cannot make %s private", qPrintable(m_destination));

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
            INSTALLER_CRITICAL("outside destination: %s", qPrintable(target));
            continue;
        }
        const QString folder = QFileInfo(target).absolutePath();
        if (!OSUtil::makePath(folder, &m_made.folders)) {
            INSTALLER_CRITICAL("cannot make %s", qPrintable(folder));
            return false;
        }
        bool skip = false;
        for (const QString& x : excluded)
            skip = skip || file.compare(x, Qt::CaseInsensitive) == 0;
        if (skip)
            continue;
        const bool existed = OSUtil::pathTaken(target);
        const bool copied = copyOver(file, target);
        qInfo() << "move file" << copied << file << target;
        if (!copied) {
            INSTALLER_CRITICAL("cannot copy %s", qPrintable(target));
            return false;
        }
        m_made.files << target;
        if (!existed)
            m_newFiles << target;
    }
    qInfo() << "move files end";
    return true;
}

bool InstallHelper::placeEntries()
{
    const QString launcher = launcherPath(m_destination);
    const QString name = shortcutName();
    bool ok = true;
    Utilities::EntryPlacement p;
    // Another program's entry of the same name stays, and ours is left out.
    auto note = [&](bool placed) {
        m_made.folders += p.madeFolders;
        if (placed)
            m_made.entries << p.file;
        else if (!p.keptOthers)
            ok = false;
    };
    if (m_desktop)
        note(Utilities::addDesktopShortcut(launcher, name, &p));
    if (m_startMenu)
        note(Utilities::addStartMenuShortcut(launcher, name, &p));
    note(Utilities::addIEQuickLaunchPath(launcher, name, &p));
    note(Utilities::addUninstallEntry(uninstallerPath(m_destination), launcher, &p));
    return ok;
}

bool InstallHelper::registerInstall()
{
    const QString launcher = launcherPath(m_destination);
    quint64 size = Utilities::dirSize(m_destination);
    if (size == 0)
        size = 51200;
    const QString version = Utilities::getAppVersion(launcher);
    qInfo() << "app version" << version << "dir size" << size;

    // Names the product will write that nothing of the player's holds now.
    for (const QString& name : productDataNames()) {
        const QString path = m_destination + name;
        if (!OSUtil::pathTaken(path))
            m_made.data << path;
    }
    InstallRecord before;
    const bool hadRecord = InstallRecord::load(&before);
    InstallRecord record = m_made;
    record.folder = m_destination;
    if (hadRecord && before.isOf(m_destination))
        record.merge(before);
    else if (hadRecord)
        qInfo() << "install record of another folder replaced" << before.folder;
    if (!record.save())
        return false;
    if (RegisterHelper::addInstallerReg(m_destination, version, tr("Nimbra"), size))
        return true;
    // The record stays the one of the registered install, if any.
    if (hadRecord)
        before.save();
    else
        InstallRecord::remove();
    return false;
}

void InstallHelper::takeBack()
{
    for (const QString& file : m_newFiles)
        qInfo() << "take back file" << QFile::remove(file) << file;
    for (const QString& entry : m_made.entries) {
        if (!QFileInfo::exists(Utilities::entryProgram(entry)))
            qInfo() << "take back entry" << QFile::remove(entry) << entry;
    }
    Utilities::removeEmptyFolders(m_made.folders);
}

void InstallHelper::removeUnpacked()
{
    QStringList folders;
    int removed = 0;
    for (const QString& path : m_unpacked) {
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            folders << path;
        else
            removed += QFile::remove(path);
    }
    Utilities::removeEmptyFolders(folders);
    qInfo() << "unpacked files removed" << removed << "of" << m_unpacked.size() - folders.size();
}
