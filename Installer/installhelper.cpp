#include "installhelper.h"

#include "installlog.h"
#include "installruns.h"
#include "installsteps.h"
#include "osutil.h"
#include "registerhelper.h"
#include "unpacker.h"
#include "utilities.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A rename that never replaces what is at to: a file that turned up there
// in the meantime is nobody's to lose.
bool renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // File systems without the flag: the same, but for a moment's race.
    if (errno != EINVAL || OSUtil::pathTaken(to))
        return false;
    return std::rename(f.constData(), t.constData()) == 0;
}

// The identity of a plain file (not through a link); 0 when there is none.
quint64 fileIdentity(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return quint64(st.st_ino);
}

// The run folder's record of what the run places: the package's files, each
// with the identity it keeps when renamed into place, the folders placing
// them makes (both relative to the destination) and the entries asked for.
// It is written whole before the first file is placed, and goes only once
// nothing of the run is to be put back: after the run has been taken back,
// or, for a run whose install was recorded, after the files it replaced.
struct Placing
{
    QStringList files;
    QList<quint64> identities;
    QStringList folders;
    bool desktop = false;
    bool startMenu = false;
};

bool writePlacing(const QString& aside, const Placing& p)
{
    QJsonArray files;
    for (int i = 0; i < p.files.size(); ++i)
        files.append(QJsonObject{{"path", p.files.at(i)}, {"inode", QString::number(p.identities.at(i))}});
    const QJsonObject record{{"files", files},
                             {"folders", QJsonArray::fromStringList(p.folders)},
                             {"desktop", p.desktop},
                             {"startMenu", p.startMenu}};
    QSaveFile out(aside + RunFolder::kPlacingRecord);
    return out.open(QIODevice::WriteOnly) && out.write(QJsonDocument(record).toJson()) >= 0 && out.commit();
}

// A path the record may name: relative, below the destination.
bool isPlainRelative(const QString& rel)
{
    if (rel.isEmpty() || rel.startsWith('/'))
        return false;
    for (const QString& part : rel.split('/')) {
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    }
    return true;
}

enum class PlacingRead {
    Absent,
    Read,
    Unreadable,  // or it names a path outside the destination
};

PlacingRead readPlacing(const QString& aside, Placing* p)
{
    QFile in(aside + RunFolder::kPlacingRecord);
    if (!OSUtil::pathTaken(in.fileName()))
        return PlacingRead::Absent;
    if (!in.open(QIODevice::ReadOnly))
        return PlacingRead::Unreadable;
    const QJsonObject record = QJsonDocument::fromJson(in.readAll()).object();
    if (!record["files"].isArray())
        return PlacingRead::Unreadable;
    for (const QJsonValue v : record["files"].toArray()) {
        const QJsonObject file = v.toObject();
        bool ok = false;
        const quint64 identity = file["inode"].toString().toULongLong(&ok);
        if (!ok || identity == 0 || !isPlainRelative(file["path"].toString()))
            return PlacingRead::Unreadable;
        p->files << file["path"].toString();
        p->identities << identity;
    }
    for (const QJsonValue v : record["folders"].toArray()) {
        if (!isPlainRelative(v.toString()))
            return PlacingRead::Unreadable;
        p->folders << v.toString();
    }
    p->desktop = record["desktop"].toBool();
    p->startMenu = record["startMenu"].toBool();
    return PlacingRead::Read;
}

// Swaps two files in one step; false (errno EINVAL) where the file system
// cannot.
bool exchangePaths(const QString& a, const QString& b)
{
    return ::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD, QFile::encodeName(b).constData(),
                       RENAME_EXCHANGE) == 0;
}

// Settles one file of a run that is taken back: its package's copy (known
// by its identity) goes back among the new ones, the file it replaced back
// in its place. Each step is one rename or one swap, so that a take-back
// that ends half-way is found where it stopped by the next one, and a file
// in its place is never missing where the file system can swap. A file
// that is not the package's is never moved but back to where it came from,
// and nothing is moved onto a file. True when settled: false when a
// replaced file cannot go back (its place is taken) and stays aside.
bool settleFile(const QString& target, const QString& staged, const QString& kept, quint64 identity)
{
    for (int step = 0; step < 4; ++step) {
        const bool placed = fileIdentity(target) == identity;
        const bool inOld = fileIdentity(kept) == identity;
        const bool newTaken = OSUtil::pathTaken(staged);
        const bool oldTaken = OSUtil::pathTaken(kept);
        bool moved = false;
        const char* what = "replaced file put back";
        if (placed && newTaken) {
            // Swapped in, the replaced file not yet moved on into "old/".
            moved = exchangePaths(target, staged);
        } else if (placed && oldTaken) {
            moved = exchangePaths(target, kept) || (errno == EINVAL && renameNoReplace(target, staged));
        } else if (placed) {
            moved = renameNoReplace(target, staged);
            what = "placed file taken back";
        } else if (inOld && !newTaken) {
            moved = renameNoReplace(kept, staged);
            what = "placed file taken back";
        } else if (oldTaken && !inOld && !OSUtil::pathTaken(target)) {
            moved = renameNoReplace(kept, target);
        } else {
            return !oldTaken;
        }
        if (!moved)
            return false;
        InstallSteps::reached(what);
    }
    return false;
}

// Puts back, in the reverse order of placing, what the run placed; what
// cannot be put back stays in the run folder, and the folder with it. True
// when everything is back.
bool restoreReplaced(const QString& aside, const QString& destination, const Placing& placing)
{
    bool all = true;
    for (int i = placing.files.size() - 1; i >= 0; --i) {
        const QString& rel = placing.files.at(i);
        const QString target = destination + rel;
        // Nothing is moved through a folder that now leads out of the
        // destination.
        if (OSUtil::pathTaken(QFileInfo(target).absolutePath()) &&
            !OSUtil::liesInside(QFileInfo(target).absolutePath(), destination)) {
            INSTALLER_CRITICAL("not put back, outside the install folder now: %s", qPrintable(target));
            all = false;
            continue;
        }
        const bool back = settleFile(target, aside + "new/" + rel, aside + "old/" + rel, placing.identities.at(i));
        if (!back)
            INSTALLER_CRITICAL("not put back: %s", qPrintable(target));
        all = all && back;
    }
    return all;
}

// Takes back a run that placed files without recording its install: see
// restoreReplaced; then the folders it made go when empty. Last its placing
// record goes: the folder then holds nothing to put back. True when that is
// so. (Entries come only after the install is recorded.)
bool undoPlacing(const QString& aside, const QString& destination)
{
    Placing placing;
    switch (readPlacing(aside, &placing)) {
    case PlacingRead::Absent:
        return true;
    case PlacingRead::Unreadable:
        INSTALLER_CRITICAL("cannot read what was placed from %s", qPrintable(aside));
        return false;
    case PlacingRead::Read:
        break;
    }
    if (!restoreReplaced(aside, destination, placing))
        return false;
    QStringList made;
    for (const QString& rel : placing.folders)
        made << destination + rel;
    Utilities::removeEmptyFolders(made);
    if (!QFile::remove(aside + RunFolder::kPlacingRecord))
        return false;
    InstallSteps::reached("placing record removed");
    return true;
}

// The end of a run whose install is recorded: the files it replaced go,
// then its placing record. True when both are gone.
bool completePlacing(const QString& aside)
{
    if (!removeTree(aside + "old"))
        return false;
    if (OSUtil::pathTaken(aside + RunFolder::kPlacingRecord)) {
        if (!QFile::remove(aside + RunFolder::kPlacingRecord))
            return false;
        InstallSteps::reached("placing record removed");
    }
    return true;
}

// The folders above file that do not exist yet, parents first.
QStringList missingFoldersFor(const QString& file)
{
    QStringList missing;
    for (QString dir = QFileInfo(file).absolutePath(); !OSUtil::pathTaken(dir) && dir != "/";
         dir = QFileInfo(dir).absolutePath())
        missing.prepend(dir);
    return missing;
}

// The entries of an install at destination. Another program's entry of the
// same name stays, and ours is left out.
bool placeEntriesAt(const QString& destination, bool desktop, bool startMenu, InstallRecord* made)
{
    // Checked and written in one hold: an uninstall of another folder
    // removing its entries of the same names meanwhile takes none of these.
    InstallStateLock lock;
    const QString launcher = InstallHelper::launcherPath(destination);
    const QString name = InstallHelper::shortcutName();
    bool ok = true;
    Utilities::EntryPlacement p;
    auto note = [&](bool placed) {
        made->folders += p.madeFolders;
        if (placed) {
            made->entries << p.file;
            InstallSteps::reached("entry placed");
        } else if (!p.keptOthers) {
            ok = false;
        }
    };
    if (desktop)
        note(Utilities::addDesktopShortcut(launcher, name, &p));
    if (startMenu)
        note(Utilities::addStartMenuShortcut(launcher, name, &p));
    note(Utilities::addIEQuickLaunchPath(launcher, name, &p));
    note(Utilities::addUninstallEntry(InstallHelper::uninstallerPath(destination), launcher, &p));
    return ok;
}

// Removes the entries that start a program of destination that is not
// there: what a run taken back had placed before it was killed.
void removeEntriesOfMissingPrograms(const QString& destination)
{
    InstallStateLock lock;
    const QString folder = QDir::cleanPath(destination);
    for (const QString& entry : InstallHelper::entryFiles(destination, true, true)) {
        if (Utilities::entryStartsFrom(entry, folder) && !OSUtil::pathTaken(Utilities::entryProgram(entry)))
            qInfo() << "take back entry" << Utilities::removeShortcut(entry, folder) << entry;
    }
}

// The uninstall registration of the install at destination, measured
// without the run folder aside.
bool registerAt(const QString& destination, const QString& aside)
{
    quint64 size = Utilities::dirSize(destination) - Utilities::dirSize(aside);
    if (size == 0)
        size = 51200;
    const QString version = Utilities::getAppVersion(InstallHelper::launcherPath(destination));
    qInfo() << "app version" << version << "dir size" << size;
    const bool ok = RegisterHelper::addInstallerReg(destination, version, InstallHelper::shortcutName(), size);
    if (ok)
        InstallSteps::reached("install registered");
    return ok;
}

// What an earlier record lists that is still there; the names the product
// writes are kept whether or not it has written them yet.
InstallRecord stillThere(InstallRecord record)
{
    for (QStringList* paths : {&record.files, &record.folders}) {
        QStringList kept;
        for (const QString& path : *paths) {
            if (OSUtil::pathTaken(path))
                kept << path;
        }
        *paths = kept;
    }
    return record;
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
    // Steps run on their own (not through run) leave their folder to here.
    if (!m_aside.isEmpty())
        takeBack();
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

QStringList InstallHelper::entryFiles(const QString& destination, bool desktop, bool startMenu)
{
    const QString shortcut = Utilities::shortcutFileName(launcherPath(destination), shortcutName());
    const QString menu = getStartMenuPath();
    QStringList files;
    if (desktop)
        files << desktopShortcutDir() + shortcut;
    if (startMenu && !menu.isEmpty())
        files << menu + shortcut;
    if (!quickLaunchDir().isEmpty())
        files << quickLaunchDir() + shortcut;
    if (!menu.isEmpty())
        files << menu + Utilities::uninstallEntryFileName();
    return files;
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

void InstallHelper::settleKilledRuns(const QString& proposed)
{
    QStringList folders = InstallRuns::folders();
    if (!proposed.isEmpty())
        folders << proposed;
    QStringList seen;
    for (const QString& folder : folders) {
        if (std::any_of(seen.begin(), seen.end(), [&](const QString& s) { return OSUtil::sameFolder(s, folder); }))
            continue;
        seen << folder;
        // A folder that went took its run folders with it.
        if (!QFileInfo(folder).isDir()) {
            InstallRuns::drop(folder);
            continue;
        }
        InstallFolderLock lock;
        const InstallFolderLock::Result taken = lock.take(folder);
        if (taken == InstallFolderLock::Busy) {
            qInfo() << "another install or uninstall works in" << folder << "- not settled now";
            continue;
        }
        if (taken == InstallFolderLock::Taken)
            takeBackAbandonedRuns(folder, true);
        InstallRuns::drop(folder);
    }
}

void InstallHelper::takeBackAbandonedRuns(const QString& destination, bool complete)
{
    if (!QFileInfo(destination).isDir())
        return;
    const QString folder = QDir::cleanPath(destination) + '/';
    InstallRecord record;
    const bool recorded = InstallRecord::load(&record) && record.isOf(folder);
    RunFolder::removeAbandoned(folder, [&](const QString& aside, const QString& token) {
        if (!(recorded && record.run == token)) {
            qInfo() << "taking back a killed install" << aside;
            if (!undoPlacing(aside, folder))
                return false;
            removeEntriesOfMissingPrograms(folder);
            return true;
        }
        qInfo() << "completing a killed install" << aside;
        if (complete) {
            Placing placing;
            readPlacing(aside, &placing);
            InstallRecord made;
            if (!placeEntriesAt(folder, placing.desktop, placing.startMenu, &made))
                INSTALLER_CRITICAL("entries of %s not all placed", qPrintable(folder));
            registerAt(folder, aside);
        }
        return completePlacing(aside);
    });
}

int InstallHelper::removeEarlierUnpackFolders(const QString& setupFolder)
{
    const char* const prefix = ".tavi-unpack-";
    const QStringList names = QDir(setupFolder).entryList({QString(prefix) + '*'}, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (names.isEmpty())
        return 0;
    // Such a folder held the package unpacked: one holding anything the
    // package does not list is somebody else's.
    const QSet<QString> listed = Unpacker::packageEntries();
    int removed = 0;
    for (const QString& name : names) {
        if (!RunFolder::isRunFolderName(name, prefix))
            continue;
        const QString folder = QDir::cleanPath(setupFolder) + '/' + name;
        const int lock = RunFolder::lockIfAbandoned(folder);
        if (lock < 0)
            continue;
        bool unpacked = true;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (unpacked && it.hasNext()) {
            const QString path = it.next();
            unpacked = !it.fileInfo().isSymLink() && listed.contains(path.mid(folder.size() + 1));
        }
        if (unpacked && removeTree(folder))
            ++removed;
        qInfo() << "earlier unpack folder" << folder << (unpacked ? "removed" : "not the package's, left alone");
        ::close(lock);
    }
    return removed;
}

void InstallHelper::run()
{
    qInfo() << "start install, destination:" << m_destination;
    emit sigProgress(0.0);
    const QString copyFailed = tr("The files could not be copied into the install folder.");
    QString failure;
    if (!unpack()) {
        // Without a folder of its own in the destination nothing was unpacked.
        if (m_storeFailed)
            failure = tr("The install could not be registered.");
        else if (m_folderBusy)
            failure = tr("Another install or uninstall is working in this folder. Try again when it has finished.");
        else
            failure = m_aside.isEmpty() ? copyFailed
                                        : QCoreApplication::translate("Unpacker", "Failed to unpack package.");
    } else {
        emit sigProgress(0.3);
        if (!moveFiles())
            failure = copyFailed;
    }
    if (failure.isEmpty()) {
        emit sigProgress(0.6);
        if (!recordInstall())
            failure = tr("The install could not be registered.");
        else if (!placeEntries())
            failure = tr("The menu and desktop entries could not be made.");
        else if (!registerAt(m_destination, m_aside.path()))
            failure = tr("The install could not be registered.");
    }
    if (!failure.isEmpty()) {
        takeBack();
        m_folderLock.release();
        INSTALLER_CRITICAL("install failed: %s", qPrintable(failure));
        emit sigFailed(failure);
        return;
    }
    finish();
    m_folderLock.release();
    emit sigProgress(0.9);
    emit sigProgress(1.0);
    qInfo() << "end install";
}

bool InstallHelper::makeAsideFolder()
{
    if (!m_aside.isEmpty())
        return true;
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
    // An uninstall that works in the folder is not waited for: the install
    // is refused, and one never starts there while this run holds it.
    const InstallFolderLock::Result taken = m_folderLock.take(m_destination);
    if (taken != InstallFolderLock::Taken) {
        m_folderBusy = taken == InstallFolderLock::Busy;
        INSTALLER_CRITICAL("cannot hold %s: %s", qPrintable(m_destination),
                           m_folderBusy ? "another install or uninstall works there" : "not a folder");
        return false;
    }
    takeBackAbandonedRuns(m_destination, true);
    // Listed before its run folder is made, dropped once that has gone: a
    // kill anywhere between leaves a run that the next Installer finds,
    // whatever folder it proposes.
    if (!InstallRuns::add(m_destination)) {
        m_storeFailed = true;
        return false;
    }
    m_listed = true;
    if (!m_aside.make(m_destination)) {
        INSTALLER_CRITICAL("cannot make a folder in %s", qPrintable(m_destination));
        return false;
    }
    return true;
}

bool InstallHelper::unpack()
{
    qInfo() << "unpack begin";
    // The package is unpacked into a folder of this run's own in the
    // destination, from where its files are placed by renaming them: the
    // setup folder may be one of the player's, and nothing in it is written.
    if (!makeAsideFolder())
        return false;
    const QString into = m_aside.path() + "new/";
    if (!QDir().mkdir(into)) {
        INSTALLER_CRITICAL("cannot make %s", qPrintable(into));
        return false;
    }
    QEventLoop loop;
    Unpacker unpacker(into);
    bool ok = false;
    bool ended = false;
    connect(&unpacker, &Unpacker::sigDone, &loop, [&] { ok = true; ended = true; loop.quit(); });
    connect(&unpacker, &Unpacker::sigErr, &loop, [&] { ended = true; loop.quit(); });
    unpacker.start();
    // The unpacker may have ended already (nothing to run).
    if (!ended)
        loop.exec();
    qInfo() << "unpack end" << ok;
    InstallSteps::reached("unpacked");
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
        const QFileInfoList entries = QDir(m_aside.path() + "new/" + sub).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::DirsFirst);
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

QStringList InstallHelper::foldersToMake(const QStringList& files) const
{
    QStringList folders;
    for (const QString& rel : files) {
        const QStringList parts = rel.split('/');
        for (int n = 1; n < parts.size(); ++n) {
            const QString sub = QStringList(parts.mid(0, n)).join('/');
            if (!folders.contains(sub) && !OSUtil::pathTaken(m_destination + sub))
                folders << sub;
        }
    }
    return folders;
}

bool InstallHelper::moveFiles()
{
    qInfo() << "move files begin";
    Placing placing;
    if (m_aside.isEmpty() || !packageFiles(&placing.files))
        return false;
    // Every path is looked at before the first one is written.
    if (!targetsAreFree(placing.files))
        return false;
    // From here on the destination changes: what the placing does is
    // recorded first, so that whoever finds it unfinished can undo it.
    for (const QString& rel : placing.files) {
        placing.identities << fileIdentity(m_aside.path() + "new/" + rel);
        if (placing.identities.last() == 0) {
            INSTALLER_CRITICAL("not a plain file in the package: %s", qPrintable(rel));
            return false;
        }
    }
    placing.folders = foldersToMake(placing.files);
    placing.desktop = m_desktop;
    placing.startMenu = m_startMenu;
    if (!writePlacing(m_aside.path(), placing)) {
        INSTALLER_CRITICAL("cannot write %s", qPrintable(m_aside.path() + RunFolder::kPlacingRecord));
        return false;
    }
    InstallSteps::reached("placing recorded");
    // Each file goes in by a rename or a swap; the file it replaces is kept
    // aside until the run ends.
    for (const QString& rel : placing.files) {
        const QString target = m_destination + rel;
        const QString folder = QFileInfo(target).absolutePath();
        if (!OSUtil::makePath(folder, &m_made.folders)) {
            INSTALLER_CRITICAL("cannot make %s", qPrintable(folder));
            return false;
        }
        const QString staged = m_aside.path() + "new/" + rel;
        bool placed = true;
        if (OSUtil::pathTaken(target)) {
            // The package's file and the one it replaces swap places, then
            // the replaced one moves on into "old/": the name is never free
            // on the way. Where the file system cannot swap, the replaced
            // file goes first.
            const QString kept = m_aside.path() + "old/" + rel;
            if (!OSUtil::makePath(QFileInfo(kept).absolutePath(), nullptr)) {
                INSTALLER_CRITICAL("cannot make %s", qPrintable(QFileInfo(kept).absolutePath()));
                return false;
            }
            if (exchangePaths(staged, target)) {
                InstallSteps::reached("file placed");
                placed = renameNoReplace(staged, kept);
                if (placed)
                    InstallSteps::reached("file set aside");
            } else if (errno == EINVAL && renameNoReplace(target, kept)) {
                InstallSteps::reached("file set aside");
                placed = renameNoReplace(staged, target);
                if (placed)
                    InstallSteps::reached("file placed");
            } else {
                placed = false;
            }
        } else {
            placed = renameNoReplace(staged, target);
            if (placed)
                InstallSteps::reached("file placed");
        }
        qInfo() << "move file" << placed << target;
        if (!placed) {
            INSTALLER_CRITICAL("cannot place %s", qPrintable(target));
            return false;
        }
        m_made.files << target;
    }
    qInfo() << "move files end";
    return true;
}

bool InstallHelper::recordInstall()
{
    // The record this one follows is read and replaced in one hold.
    InstallStateLock lock;
    InstallRecord record = m_made;
    record.folder = m_destination;
    record.run = m_aside.token();
    // The entries placed next, and the folders made for them; another
    // program's entry of the same name stays as it is.
    for (const QString& entry : entryFiles(m_destination, m_desktop, m_startMenu)) {
        if (!OSUtil::pathTaken(entry) || Utilities::entryStartsFrom(entry, QDir::cleanPath(m_destination)))
            record.entries << entry;
    }
    for (const QString& entry : record.entries) {
        for (const QString& folder : missingFoldersFor(entry)) {
            if (!record.folders.contains(folder))
                record.folders << folder;
        }
    }
    // Names the product will write that nothing of the player's holds now.
    for (const QString& name : productDataNames()) {
        const QString path = m_destination + name;
        if (!OSUtil::pathTaken(path))
            record.data << path;
    }
    m_hadRecord = InstallRecord::load(&m_recordBefore);
    if (m_hadRecord && m_recordBefore.isOf(m_destination)) {
        record.merge(stillThere(m_recordBefore));
    } else if (m_hadRecord) {
        qInfo() << "install record of another folder replaced" << m_recordBefore.folder;
        // The folders it made for its entries now hold this install's, and
        // go with them.
        for (const QString& folder : stillThere(m_recordBefore).folders) {
            const bool holdsEntries = std::any_of(record.entries.begin(), record.entries.end(),
                                                  [&](const QString& e) { return e.startsWith(folder + '/'); });
            if (holdsEntries && !record.folders.contains(folder))
                record.folders << folder;
        }
    }
    if (!record.save())
        return false;
    m_recorded = true;
    InstallSteps::reached("install recorded");
    return true;
}

bool InstallHelper::placeEntries()
{
    return placeEntriesAt(m_destination, m_desktop, m_startMenu, &m_made);
}

bool InstallHelper::unrecord()
{
    InstallStateLock lock;
    // Only this run's record is put back: one saved since is another's.
    InstallRecord now;
    if (InstallRecord::load(&now) && now.run == m_aside.token() &&
        !(m_hadRecord ? m_recordBefore.save() : InstallRecord::remove()))
        return false;
    m_recorded = false;
    InstallSteps::reached("install record put back");
    return true;
}

void InstallHelper::takeBack()
{
    // The record goes back first: until it has, the run's files are the
    // install's, and a kill on the way leaves a run to be completed.
    if (m_recorded && !unrecord()) {
        INSTALLER_CRITICAL("the record of %s cannot be put back: the install stays", qPrintable(m_destination));
        finish();
        return;
    }
    const bool restored = m_aside.isEmpty() || undoPlacing(m_aside.path(), m_destination);
    {
        InstallStateLock lock;
        for (const QString& entry : m_made.entries) {
            if (!QFileInfo::exists(Utilities::entryProgram(entry)))
                qInfo() << "take back entry" << QFile::remove(entry) << entry;
        }
    }
    // A file that could not be put back stays in the aside folder, and the
    // folder with it, for the next run to try again.
    if (restored)
        m_aside.remove();
    else
        INSTALLER_CRITICAL("replaced files left in %s", qPrintable(m_aside.path()));
    unlist();
    Utilities::removeEmptyFolders(m_made.folders);
}

void InstallHelper::finish()
{
    if (completePlacing(m_aside.path()))
        m_aside.remove();
    else
        INSTALLER_CRITICAL("%s not all removed", qPrintable(m_aside.path()));
    unlist();
}

void InstallHelper::unlist()
{
    if (m_listed && InstallRuns::drop(m_destination))
        m_listed = false;
}
