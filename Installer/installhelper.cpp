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
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QtDebug>

#include <cstdio>

#define INSTALLER_CRITICAL(fmt, ...) \
    qCritical("%s:%d %s: " fmt, "Installer/installhelper.cpp", __LINE__, Q_FUNC_INFO, __VA_ARGS__)

namespace {

bool renamePath(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// The aside folder's record of what the run places: the package's files and
// the folders placing them makes, relative to the destination. It is written
// whole before the first file is placed, and goes before the folder once the
// install has succeeded: an aside folder with a record belongs to a run whose
// placing must be undone.
const char kPlacingRecord[] = "placing.json";

bool writePlacingRecord(const QString& aside, const QStringList& files, const QStringList& folders)
{
    QJsonObject record;
    record["files"] = QJsonArray::fromStringList(files);
    record["folders"] = QJsonArray::fromStringList(folders);
    QSaveFile out(aside + kPlacingRecord);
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

// False when the record is there but cannot be read or names a path outside
// the destination; without a record nothing was placed (both lists empty).
bool readPlacingRecord(const QString& aside, QStringList* files, QStringList* folders)
{
    QFile in(aside + kPlacingRecord);
    if (!in.exists())
        return true;
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject record = QJsonDocument::fromJson(in.readAll()).object();
    for (const QJsonValue v : record["files"].toArray())
        *files << v.toString();
    for (const QJsonValue v : record["folders"].toArray())
        *folders << v.toString();
    for (const QStringList* list : {files, folders}) {
        for (const QString& rel : *list) {
            if (!isPlainRelative(rel))
                return false;
        }
    }
    return !record.isEmpty();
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

QStringList InstallHelper::productDataNames()
{
    // The launcher's settings and its rotating log, the streaming client's
    // configuration, the crash sender's settings, the players' settings and
    // the programs' log folders.
    return {"comm.ini", "TaviLauncher.log", "TaviLauncher.1.log", "TaviLauncher.2.log",
            "TaviLauncher.3.log", "faultsend.cfg", "config/client.config", "userdata",
            "logs"};
}

void InstallHelper::takeBackAbandonedPlacements(const QString& destination)
{
    if (!QFileInfo(destination).isDir())
        return;
    const QString folder = QDir::cleanPath(destination) + '/';
    RunFolder::removeAbandoned(folder, RunFolder::kStagingPrefix,
                               [&](const QString& aside) { return takeBackPlacement(aside, folder); });
}

void InstallHelper::run()
{
    qInfo() << "start install, destination:" << m_destination;
    emit sigProgress(0.0);
    takeBackAbandonedPlacements(m_destination);
    const QString copyFailed = tr("The files could not be copied into the install folder.");
    QString failure;
    if (!unpack()) {
        // Without a folder of its own in the destination nothing was unpacked.
        failure = m_aside.isEmpty() ? copyFailed : QCoreApplication::translate("Unpacker", "Failed to unpack package.");
    } else {
        emit sigProgress(0.3);
        if (!moveFiles())
            failure = copyFailed;
    }
    if (failure.isEmpty()) {
        emit sigProgress(0.6);
        if (!placeEntries())
            failure = tr("The menu and desktop entries could not be made.");
        else if (!registerInstall())
            failure = tr("The install could not be registered.");
    }
    if (!failure.isEmpty()) {
        takeBack();
        INSTALLER_CRITICAL("install failed: %s", qPrintable(failure));
        emit sigFailed(failure);
        return;
    }
    // What the package replaced is no longer needed; without its record the
    // aside folder is only removed, should this run end before it is gone.
    QFile::remove(m_aside.path() + kPlacingRecord);
    m_aside.remove();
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
    if (!m_aside.make(m_destination, RunFolder::kStagingPrefix)) {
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
    QStringList files;
    if (m_aside.isEmpty() || !packageFiles(&files))
        return false;
    // Every path is looked at before the first one is written.
    if (!targetsAreFree(files))
        return false;
    // From here on the destination changes: what the placing does is
    // recorded first, so that whoever finds it unfinished can undo it.
    if (!writePlacingRecord(m_aside.path(), files, foldersToMake(files))) {
        INSTALLER_CRITICAL("cannot write %s", qPrintable(m_aside.path() + kPlacingRecord));
        return false;
    }
    // Each file goes in with a rename; the file it replaces is kept aside
    // until the run ends.
    for (const QString& rel : files) {
        const QString target = m_destination + rel;
        const QString folder = QFileInfo(target).absolutePath();
        if (!OSUtil::makePath(folder, &m_made.folders)) {
            INSTALLER_CRITICAL("cannot make %s", qPrintable(folder));
            return false;
        }
        if (OSUtil::pathTaken(target)) {
            const QString aside = m_aside.path() + "old/" + rel;
            if (!OSUtil::makePath(QFileInfo(aside).absolutePath(), nullptr) || !renamePath(target, aside)) {
                INSTALLER_CRITICAL("cannot move aside %s", qPrintable(target));
                return false;
            }
        }
        const bool placed = renamePath(m_aside.path() + "new/" + rel, target);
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
    quint64 size = Utilities::dirSize(m_destination) - Utilities::dirSize(m_aside.path());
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
    const bool restored = takeBackPlacement(m_aside.path(), m_destination);
    for (const QString& entry : m_made.entries) {
        if (!QFileInfo::exists(Utilities::entryProgram(entry)))
            qInfo() << "take back entry" << QFile::remove(entry) << entry;
    }
    // A file that could not be put back stays in the aside folder, and the
    // folder with it, for the next run to try again.
    if (restored)
        m_aside.remove();
    else
        INSTALLER_CRITICAL("replaced files left in %s", qPrintable(m_aside.path()));
    Utilities::removeEmptyFolders(m_made.folders);
}

bool InstallHelper::takeBackPlacement(const QString& aside, const QString& destination)
{
    if (aside.isEmpty())
        return true;
    QStringList files, folders;
    if (!readPlacingRecord(aside, &files, &folders)) {
        INSTALLER_CRITICAL("cannot read what was placed from %s", qPrintable(aside));
        return false;
    }
    if (!restoreReplaced(aside, destination, files))
        return false;
    QStringList made;
    for (const QString& rel : folders)
        made << destination + rel;
    Utilities::removeEmptyFolders(made);
    return true;
}

bool InstallHelper::restoreReplaced(const QString& aside, const QString& destination, const QStringList& files)
{
    bool all = true;
    for (int i = files.size() - 1; i >= 0; --i) {
        const QString target = destination + files.at(i);
        const QString staged = aside + "new/" + files.at(i);
        const QString kept = aside + "old/" + files.at(i);
        // Each step is one rename, so that undoing it again, after a run
        // that ended half-way through undoing, finds where it stopped: the
        // package's file goes back among the new ones, the replaced file
        // back in its place.
        const bool placed = !OSUtil::pathTaken(staged);
        const bool replaced = OSUtil::pathTaken(kept);
        if (!(placed || replaced))
            continue;
        // Nothing is moved through a folder that now leads out of the
        // destination.
        if (!OSUtil::liesInside(QFileInfo(target).absolutePath(), destination)) {
            INSTALLER_CRITICAL("not put back, outside the install folder now: %s", qPrintable(target));
            all = false;
            continue;
        }
        bool back = !(placed && OSUtil::pathTaken(target)) || renamePath(target, staged);
        back = back && (!replaced || renamePath(kept, target));
        qInfo() << "take back file" << back << target;
        all = all && back;
    }
    return all;
}
