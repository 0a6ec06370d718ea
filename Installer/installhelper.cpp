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
#include <QSet>
#include <QtDebug>

#include <cstdio>
#include <cstdlib>

#define INSTALLER_CRITICAL(fmt, ...) \
    qCritical("%s:%d %s: " fmt, "Installer/installhelper.cpp", __LINE__, Q_FUNC_INFO, __VA_ARGS__)

namespace {

// A folder only this account can open, new for this run, named after the
// pattern (ending in "XXXXXX"); its path with a trailing "/", or empty when
// it cannot be made.
QString makeRunFolder(const QString& pattern)
{
    QByteArray path = QFile::encodeName(pattern);
    if (!::mkdtemp(path.data()))
        return QString();
    return QFile::decodeName(path) + '/';
}

bool renamePath(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

}  // namespace

InstallHelper::InstallHelper(const QString& destination, bool desktopShortcut, bool startMenuShortcut)
    : m_destination(destination)
    , m_desktop(desktopShortcut)
    , m_startMenu(startMenuShortcut)
{
}

InstallHelper::~InstallHelper()
{
    removeUnpacked();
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
    // The unpacked package is this run's own, whatever the outcome.
    removeUnpacked();
    if (!failure.isEmpty()) {
        takeBack();
        INSTALLER_CRITICAL("install failed: %s", qPrintable(failure));
        emit sigFailed(failure);
        return;
    }
    // What the package replaced is no longer needed.
    removeAsideFolder();
    emit sigProgress(0.9);
    emit sigProgress(1.0);
    qInfo() << "end install";
}

bool InstallHelper::unpack()
{
    qInfo() << "unpack begin";
    removeUnpacked();
    // A folder of this run's own beside the package: the setup folder may be
    // one of the player's, and nothing in it is ever written.
    m_unpackDir = makeRunFolder(OSUtil::appDir() + ".tavi-unpack-XXXXXX");
    if (m_unpackDir.isEmpty()) {
        INSTALLER_CRITICAL("cannot make an unpack folder in %s", qPrintable(OSUtil::appDir()));
        return false;
    }
    QEventLoop loop;
    Unpacker unpacker(m_unpackDir);
    bool ok = false;
    bool ended = false;
    connect(&unpacker, &Unpacker::sigDone, &loop, [&] { ok = true; ended = true; loop.quit(); });
    connect(&unpacker, &Unpacker::sigErr, &loop, [&] { ended = true; loop.quit(); });
    unpacker.start();
    // The unpacker may have ended already (nothing to run).
    if (!ended)
        loop.exec();
    if (!ok)
        removeUnpacked();
    qInfo() << "unpack end" << ok;
    return ok;
}

bool InstallHelper::packageFiles(QStringList* files) const
{
    // The installer's own program, the archiver and the package never go
    // into the destination, even when the package holds files of those names.
    const QStringList excluded{QFileInfo(QCoreApplication::applicationFilePath()).fileName(), "7za", "tavi.7z"};
    QStringList queue{QString()};
    while (!queue.isEmpty()) {
        const QString sub = queue.takeFirst();
        // Hidden entries are not part of the install.
        const QFileInfoList entries = QDir(m_unpackDir + sub).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::DirsFirst);
        for (const QFileInfo& e : entries) {
            const QString rel = sub + e.fileName();
            if (e.isSymLink() || !(e.isDir() || e.isFile())) {
                INSTALLER_CRITICAL("not a file or folder in the package: %s", qPrintable(rel));
                return false;
            }
            if (e.isDir())
                queue << rel + '/';
            else if (!(sub.isEmpty() && excluded.contains(rel, Qt::CaseInsensitive)))
                *files << rel;
        }
    }
    return true;
}

bool InstallHelper::targetsAreFree(const QStringList& files) const
{
    QSet<QString> folders;  // folders already looked at
    for (const QString& rel : files) {
        const QStringList parts = rel.split('/');
        for (int n = 1; n <= parts.size(); ++n) {
            const QString sub = QStringList(parts.mid(0, n)).join('/');
            const bool isFile = n == parts.size();
            if (!isFile && folders.contains(sub))
                continue;
            folders.insert(sub);
            const QString path = m_destination + sub;
            // Nothing below a free name exists.
            if (!OSUtil::pathTaken(path))
                break;
            // A link is in the way wherever it points: nothing is written
            // through one, and nothing replaces it.
            const QFileInfo info(path);
            if (info.isSymLink() || (isFile ? !info.isFile() : !info.isDir())) {
                INSTALLER_CRITICAL("in the way of the install: %s", qPrintable(path));
                return false;
            }
        }
    }
    return true;
}

bool InstallHelper::moveFiles()
{
    qInfo() << "move files begin";
    QStringList files;
    if (m_unpackDir.isEmpty() || !packageFiles(&files))
        return false;
    // Every path is looked at before the first one is written.
    if (!targetsAreFree(files))
        return false;
    const bool destinationExisted = OSUtil::pathTaken(m_destination);
    if (!OSUtil::makePath(m_destination, &m_made.folders)) {
        INSTALLER_CRITICAL("cannot make %s", qPrintable(m_destination));
        return false;
    }
    // A folder of the install's own comes to hold the players' settings and
    // logs; one that was there keeps its mode.
    if (!destinationExisted &&
        !QFile::setPermissions(m_destination, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        INSTALLER_CRITICAL("cannot make %s private", qPrintable(m_destination));
    // The package's files wait there to be placed, and the files they
    // replace are kept there until the run ends.
    m_asideDir = makeRunFolder(QDir::cleanPath(m_destination) + "/.nimbra-install-XXXXXX");
    if (m_asideDir.isEmpty()) {
        INSTALLER_CRITICAL("cannot make a folder in %s", qPrintable(m_destination));
        return false;
    }
    // All are copied in first, so a destination without room for them
    // stops the install before it replaces anything.
    for (const QString& rel : files) {
        const QString staged = m_asideDir + "new/" + rel;
        if (!OSUtil::makePath(QFileInfo(staged).absolutePath(), nullptr) || !QFile::copy(m_unpackDir + rel, staged)) {
            INSTALLER_CRITICAL("cannot copy %s", qPrintable(rel));
            return false;
        }
    }
    for (const QString& rel : files) {
        const QString target = m_destination + rel;
        const QString folder = QFileInfo(target).absolutePath();
        if (!OSUtil::makePath(folder, &m_made.folders)) {
            INSTALLER_CRITICAL("cannot make %s", qPrintable(folder));
            return false;
        }
        Placed step{rel};
        if (OSUtil::pathTaken(target)) {
            const QString aside = m_asideDir + "old/" + rel;
            if (!OSUtil::makePath(QFileInfo(aside).absolutePath(), nullptr) || !renamePath(target, aside)) {
                INSTALLER_CRITICAL("cannot move aside %s", qPrintable(target));
                return false;
            }
            step.keptAside = true;
        }
        step.placed = renamePath(m_asideDir + "new/" + rel, target);
        m_placed << step;
        qInfo() << "move file" << step.placed << target;
        if (!step.placed) {
            INSTALLER_CRITICAL("cannot place %s", qPrintable(target));
            return false;
        }
        m_made.files << target;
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
    // The files kept aside until the run ends are not part of the install.
    quint64 size = Utilities::dirSize(m_destination) - Utilities::dirSize(m_asideDir);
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
    const bool restored = restoreReplaced();
    for (const QString& entry : m_made.entries) {
        if (!QFileInfo::exists(Utilities::entryProgram(entry)))
            qInfo() << "take back entry" << QFile::remove(entry) << entry;
    }
    // A file that could not be put back stays in the aside folder, and the
    // folder with it.
    if (restored)
        removeAsideFolder();
    else
        INSTALLER_CRITICAL("replaced files left in %s", qPrintable(m_asideDir));
    Utilities::removeEmptyFolders(m_made.folders);
}

bool InstallHelper::restoreReplaced()
{
    bool all = true;
    for (int i = m_placed.size() - 1; i >= 0; --i) {
        const Placed& step = m_placed.at(i);
        const QString target = m_destination + step.rel;
        // The kept file goes back in one step, over the package's.
        const bool back = step.keptAside ? renamePath(m_asideDir + "old/" + step.rel, target)
                                         : !step.placed || QFile::remove(target);
        qInfo() << "take back file" << back << target;
        all = all && back;
    }
    m_placed.clear();
    return all;
}

void InstallHelper::removeAsideFolder()
{
    if (m_asideDir.isEmpty())
        return;
    qInfo() << "aside folder removed" << QDir(m_asideDir).removeRecursively() << m_asideDir;
    m_asideDir.clear();
}

void InstallHelper::removeUnpacked()
{
    if (m_unpackDir.isEmpty())
        return;
    qInfo() << "unpack folder removed" << QDir(m_unpackDir).removeRecursively() << m_unpackDir;
    m_unpackDir.clear();
}
