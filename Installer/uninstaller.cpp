#include "uninstaller.h"

#include "installlog.h"
#include "installhelper.h"
#include "installruns.h"
#include "installsteps.h"
#include "linux/installrecord.h"
#include "linux/regstorepath.h"
#include "osutil.h"
#include "registerhelper.h"
#include "runfolder.h"
#include "setupwindows.h"
#include "utilities.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QtDebug>

#include <algorithm>
#include <cstdio>

namespace {

QString canonicalFolder(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

// A folder no install may be, whatever the store says.
bool isProtectedFolder(const QString& canonical)
{
    const QString home = canonicalFolder(QDir::homePath());
    return canonical.isEmpty() || canonical == "/" || canonical == home || home.startsWith(canonical + '/');
}

// True when folder is one the install or its entries lie in, or one above
// them (the install makes the missing ones); never the home folder or one
// that holds it.
bool isOnTheWay(const QString& folder, const QStringList& ways)
{
    const QString clean = QDir::cleanPath(folder);
    if (isProtectedFolder(canonicalFolder(clean)))
        return false;
    for (const QString& way : ways) {
        if ((QDir::cleanPath(way) + '/').startsWith(clean + '/'))
            return true;
    }
    return false;
}

// okKind: the look of the first button, "danger" when it removes things.
bool ask(const QString& text, const QString& ok, const QString& cancel, bool assumeYes,
         const char* okKind = "primary")
{
    qInfo() << "uninstaller asks:" << text;
    if (assumeYes)
        return true;
    MsgBox4Setup box(false);
    box.setText(text);
    box.setButtonTexts(ok, cancel);
    box.okButton()->setProperty("kind", okKind);
    return box.exec() == QDialog::Accepted;
}

// Removes the install record while it names dir: read and removed in one
// hold, so that a record an install of another folder saves meanwhile
// stays. False when the record of dir is still there.
bool removeRecordOf(const QString& dir)
{
    InstallStateLock lock;
    InstallRecord record;
    if (!InstallRecord::load(&record) || !record.isOf(dir)) {
        if (!record.folder.isEmpty())
            qInfo() << "the install record names another folder, kept" << record.folder;
        return true;
    }
    if (!InstallRecord::remove())
        return false;
    InstallSteps::reached("install record removed");
    return true;
}

}  // namespace

Uninstaller::Result Uninstaller::run(const QString& folder, bool assumeYes)
{
    // Killed installs are settled first, in every folder the account was
    // installing into: one completed here is then registered, and one
    // completed elsewhere is no longer this folder's.
    InstallHelper::settleKilledRuns(folder);
    const QString registered =
        RegStore::readString("HKEY_LOCAL_MACHINE", RegStore::kUninstallKey, "InstallLocation");
    const QString own = canonicalFolder(folder);
    if (registered.isEmpty() || own.isEmpty() || canonicalFolder(registered) != own) {
        qInfo() << "uninstaller: not the registered install" << folder << registered;
        std::fprintf(stderr, "uninstaller: Nimbra is not installed in %s\n", qPrintable(folder));
        ask(tr("Nimbra is not installed in this folder."), tr("Okay"), QString(), assumeYes);
        return NotInstalledHere;
    }
    // An Installer at work in the folder: nothing is asked or removed.
    {
        InstallFolderLock probe;
        if (probe.take(folder) == InstallFolderLock::Busy)
            return refuseWhileInstalling(folder, assumeYes);
    }
    if (!ask(tr("Are you sure you want to uninstall Nimbra?"), tr("Uninstall"), tr("Cancel"), assumeYes, "danger")) {
        qInfo() << "uninstall cancelled";
        return Cancelled;
    }
    // Only a launcher started from this folder holds its files; one of
    // another install, or of a build, is none of this run's business.
    const QList<qint64> running = Utilities::runningProcesses("Nimbra", folder);
    if (!running.isEmpty()) {
        qInfo() << "Nimbra is running, instance count" << running.size();
        if (assumeYes) {
            std::fprintf(stderr, "uninstaller: Nimbra is running from %s; quit it and try again\n",
                         qPrintable(folder));
            return LauncherRunning;
        }
        if (!ask(tr("Nimbra is running. Quit it and uninstall?"), tr("Quit Nimbra"), tr("Cancel"), false)) {
            qInfo() << "uninstall cancelled while Nimbra runs";
            return Cancelled;
        }
        if (!Utilities::endProcesses(running, 10000)) {
            ask(tr("Nimbra could not be ended. Quit it and try again."), tr("Okay"), QString(), false);
            return LauncherRunning;
        }
    }
    Kept kept;
    const Result result = removeInstall(folder, &kept);
    if (result == InstallRunning)
        return refuseWhileInstalling(folder, assumeYes);
    if (result != Removed) {
        std::fprintf(stderr, "uninstaller: Nimbra could not be removed completely from %s\n", qPrintable(folder));
        ask(tr("Nimbra could not be removed completely."), tr("Okay"), QString(), assumeYes);
        return RemovedInPart;
    }
    QString said = tr("Nimbra has been uninstalled.");
    std::printf("uninstaller: Nimbra has been uninstalled\n");
    if (kept.playersFiles) {
        said += "\n" + tr("Your own files in %1 were kept.").arg(QDir::toNativeSeparators(folder));
        std::printf("uninstaller: the files of your own in %s were kept\n", qPrintable(folder));
    }
    for (const QString& aside : kept.setAside) {
        said += "\n" + tr("Files that an interrupted install had replaced were kept in %1.")
                           .arg(QDir::toNativeSeparators(aside));
        std::printf("uninstaller: files that an interrupted install had replaced were kept in %s\n",
                    qPrintable(aside));
    }
    std::fflush(stdout);
    ask(said, tr("Okay"), QString(), assumeYes);
    return Removed;
}

Uninstaller::Result Uninstaller::refuseWhileInstalling(const QString& folder, bool assumeYes)
{
    qInfo() << "an install works in" << folder << "- nothing removed";
    std::fprintf(stderr, "uninstaller: Nimbra is being installed in %s; nothing was removed\n", qPrintable(folder));
    ask(tr("Nimbra is being installed in this folder. Nothing was removed; try again when the install has finished."),
        tr("Okay"), QString(), assumeYes);
    return InstallRunning;
}

Uninstaller::Result Uninstaller::refuseSecond(bool assumeYes)
{
    std::fprintf(stderr, "uninstaller: another uninstaller is already running\n");
    ask(tr("The uninstaller is already running."), tr("Okay"), QString(), assumeYes);
    return AlreadyRunning;
}

Uninstaller::Result Uninstaller::removeInstall(const QString& folder, Kept* kept)
{
    const QString dir = canonicalFolder(folder);
    if (isProtectedFolder(dir) || !QFileInfo(dir).isDir()) {
        INSTALLER_CRITICAL("refusing to remove %s", qPrintable(folder));
        return RemovedInPart;
    }
    // Held until the end: no Installer starts in the folder meanwhile.
    InstallFolderLock lock;
    const InstallFolderLock::Result taken = lock.take(dir);
    if (taken == InstallFolderLock::Busy) {
        qInfo() << "an install works in" << dir;
        return InstallRunning;
    }
    if (taken != InstallFolderLock::Taken) {
        INSTALLER_CRITICAL("cannot hold %s", qPrintable(dir));
        return RemovedInPart;
    }
    qInfo() << "uninstall begin" << dir;
    // An install killed half-way here is settled first: taken back, so that
    // the files it replaced are back and the record's names are this
    // install's, or completed when it had recorded itself.
    InstallHelper::takeBackAbandonedRuns(dir, false);

    InstallRecord record;
    const bool recorded = InstallRecord::load(&record) && record.isOf(dir);
    if (!recorded) {
        // A record of another folder is that install's, not this one's.
        record = InstallRecord();
        INSTALLER_CRITICAL("no install record of %s: its files stay", qPrintable(folder));
    }

    // Entries go when they start a program of this folder, so a player's
    // own entry of the same name (kept at install time) stays. The one that
    // starts the uninstaller goes with the uninstaller, last.
    const QString menu = getStartMenuPath();
    const QString uninstallEntry = menu.isEmpty() ? QString() : menu + Utilities::uninstallEntryFileName();
    QStringList entries = record.entries + InstallHelper::entryFiles(dir + '/', true, true);
    entries << RegStore::autostartEntryPath();
    entries.removeDuplicates();
    entries.removeAll(uninstallEntry);
    for (const QString& entry : entries) {
        if (Utilities::removeShortcut(entry, dir))
            InstallSteps::reached("entry removed");
    }

    // What the product wrote while it ran, then what the install wrote.
    const QString self = InstallHelper::uninstallerPath(dir + '/');
    QStringList left;
    for (const QStringList* paths : {&record.data, &record.files}) {
        for (const QString& path : *paths) {
            if (!OSUtil::pathTaken(path) || QDir::cleanPath(path) == self)
                continue;
            // Its folder as the system resolves it now: a folder of the
            // install replaced by a link to elsewhere does not lead the
            // removal out of it.
            if (!OSUtil::liesInside(QFileInfo(path).absolutePath(), dir)) {
                qInfo() << "kept, no longer in the install folder" << path;
                continue;
            }
            removeTree(path);
            if (OSUtil::pathTaken(path))
                left << path;
        }
    }
    if (!left.isEmpty())
        INSTALLER_CRITICAL("could not remove %s", qPrintable(left.join(", ")));
    // Folders, like files, only in the install folder, and those made on the
    // way to it and to the entries' folders: any other folder a record
    // names is none of the install's.
    const QStringList ways{record.folder, dir, desktopShortcutDir(), menu, quickLaunchDir()};
    QStringList folders;
    for (const QString& made : record.folders) {
        if (OSUtil::liesInside(made, dir) || isOnTheWay(made, ways))
            folders << made;
        else if (OSUtil::pathTaken(made))
            qInfo() << "kept, not a folder of the install" << made;
    }
    // The launcher makes the autostart folder for its entry.
    folders << QFileInfo(RegStore::autostartEntryPath()).absolutePath();
    Utilities::removeEmptyFolders(folders);

    // While anything it lists is left, the uninstaller, its entry, the
    // record and the key stay, so the uninstall can be run again. They go
    // last, the uninstaller's menu entry first: a removal that stops
    // before it can be started again from the menu, and one that stops
    // after it from the folder. The record and the key go only while they
    // name this folder: an install elsewhere may have saved its own.
    bool storeDone = false;
    if (left.isEmpty()) {
        if (!uninstallEntry.isEmpty() && Utilities::removeShortcut(uninstallEntry, dir))
            InstallSteps::reached("entry removed");
        if (recorded && OSUtil::pathTaken(self)) {
            if (QFile::remove(self))
                InstallSteps::reached("uninstaller removed");
            else
                left << self;
        }
    }
    if (left.isEmpty()) {
        InstallRuns::drop(dir + '/');
        storeDone = removeRecordOf(dir);
        storeDone = RegisterHelper::removeInstallerReg(dir) && storeDone;
        InstallSteps::reached("install key removed");
        Utilities::removeEmptyFolders(folders);
    }
    const bool folderKept = QFileInfo::exists(dir);
    if (kept) {
        kept->playersFiles = folderKept && !QDir(dir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        kept->setAside = RunFolder::withFilesSetAside(dir);
    }
    qInfo() << "uninstall end, recorded" << recorded << "left" << left.size() << "record and key removed" << storeDone
            << "folder kept" << folderKept;
    return recorded && left.isEmpty() && storeDone ? Removed : RemovedInPart;
}
