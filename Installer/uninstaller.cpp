#include "uninstaller.h"

#include "installhelper.h"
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

// Removes a file, a link (not what it points at) or a folder with
// everything in it.
void removePath(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// True when the folder holds anything but run folders of the install's own
// (one a running Installer holds): what stays there is the player's.
bool holdsPlayersFiles(const QString& folder)
{
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return std::any_of(names.begin(), names.end(), [](const QString& name) {
        return !RunFolder::isRunFolderName(name, RunFolder::kStagingPrefix);
    });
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

}  // namespace

Uninstaller::Result Uninstaller::run(const QString& folder, bool assumeYes)
{
    const QString registered =
        RegStore::readString("HKEY_LOCAL_MACHINE", RegStore::kUninstallKey, "InstallLocation");
    const QString own = canonicalFolder(folder);
    if (registered.isEmpty() || own.isEmpty() || canonicalFolder(registered) != own) {
        qInfo() << "uninstaller: not the registered install" << folder << registered;
        std::fprintf(stderr, "uninstaller: Nimbra is not installed in %s\n", qPrintable(folder));
        ask(tr("Nimbra is not installed in this folder."), tr("Okay"), QString(), assumeYes);
        return NotInstalledHere;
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
    bool playersFilesKept = false;
    if (!removeInstall(folder, &playersFilesKept)) {
        std::fprintf(stderr, "uninstaller: Nimbra could not be removed completely from %s\n", qPrintable(folder));
        ask(tr("Nimbra could not be removed completely."), tr("Okay"), QString(), assumeYes);
        return RemovedInPart;
    }
    QString said = tr("Nimbra has been uninstalled.");
    std::printf("uninstaller: Nimbra has been uninstalled\n");
    if (playersFilesKept) {
        said += "\n" + tr("Your own files in %1 were kept.").arg(QDir::toNativeSeparators(folder));
        std::printf("uninstaller: the files of your own in %s were kept\n", qPrintable(folder));
    }
    std::fflush(stdout);
    ask(said, tr("Okay"), QString(), assumeYes);
    return Removed;
}

Uninstaller::Result Uninstaller::refuseSecond(bool assumeYes)
{
    std::fprintf(stderr, "uninstaller: another uninstaller is already running\n");
    ask(tr("The uninstaller is already running."), tr("Okay"), QString(), assumeYes);
    return AlreadyRunning;
}

bool Uninstaller::removeInstall(const QString& folder, bool* playersFilesKept)
{
    const QString dir = canonicalFolder(folder);
    if (isProtectedFolder(dir) || !QFileInfo(dir).isDir()) {
        qCritical("%s:%d %s: refusing to remove %s", "Installer/uninstaller.cpp", __LINE__, Q_FUNC_INFO,
                  qPrintable(folder));
        return false;
    }
    qInfo() << "uninstall begin" << dir;
    InstallRecord record;
    const bool recorded = InstallRecord::load(&record) && record.isOf(dir);
    if (!recorded) {
        // A record of another folder is that install's, not this one's.
        record = InstallRecord();
        qCritical("%s:%d %s: no install record of %s: its files stay", "Installer/uninstaller.cpp", __LINE__,
                  Q_FUNC_INFO, qPrintable(folder));
    }

    // An install killed half-way over this one is undone first: the files
    // it replaced come back, so that the record's names are this install's.
    InstallHelper::takeBackAbandonedPlacements(dir);

    // Entries go when they start a program of this folder, so a player's
    // own entry of the same name (kept at install time) stays.
    const QString launcher = InstallHelper::launcherPath(dir + '/');
    QStringList entries = record.entries;
    for (const QString& shortcutDir : {desktopShortcutDir(), getStartMenuPath(), quickLaunchDir()}) {
        if (!shortcutDir.isEmpty())
            entries << shortcutDir + Utilities::shortcutFileName(launcher, InstallHelper::shortcutName());
    }
    if (!getStartMenuPath().isEmpty())
        entries << getStartMenuPath() + Utilities::uninstallEntryFileName();
    entries << RegStore::autostartEntryPath();
    entries.removeDuplicates();
    for (const QString& entry : entries)
        Utilities::removeShortcut(entry, dir);

    // What the product wrote while it ran, then what the install wrote.
    QStringList left;
    for (const QStringList* paths : {&record.data, &record.files}) {
        for (const QString& path : *paths) {
            if (!OSUtil::pathTaken(path))
                continue;
            // Its folder as the system resolves it now: a folder of the
            // install replaced by a link to elsewhere does not lead the
            // removal out of it.
            if (!OSUtil::liesInside(QFileInfo(path).absolutePath(), dir)) {
                qInfo() << "kept, no longer in the install folder" << path;
                continue;
            }
            removePath(path);
            if (OSUtil::pathTaken(path))
                left << path;
        }
    }
    if (!left.isEmpty())
        qCritical("%s:%d %s: could not remove %s", "Installer/uninstaller.cpp", __LINE__, Q_FUNC_INFO,
                  qPrintable(left.join(", ")));
    // Folders, like files, only in the install folder, and those made on the
    // way to it and to the entries' folders: any other folder a record
    // names is none of the install's.
    const QStringList ways{record.folder, dir, desktopShortcutDir(), getStartMenuPath(), quickLaunchDir()};
    QStringList folders;
    for (const QString& made : record.folders) {
        if (OSUtil::liesInside(made, dir) || isOnTheWay(made, ways))
            folders << made;
        else if (OSUtil::pathTaken(made))
            qInfo() << "kept, not a folder of the install" << made;
    }
    Utilities::removeEmptyFolders(folders);
    // The launcher makes the autostart folder for its entry.
    Utilities::removeEmptyFolders({QFileInfo(RegStore::autostartEntryPath()).absolutePath()});

    // While anything it lists is left, the record and the key stay, so the
    // uninstall can be run again.
    bool keyGone = false;
    if (left.isEmpty()) {
        if (recorded)
            InstallRecord::remove();
        keyGone = RegisterHelper::removeInstallerReg();
    }
    const bool kept = QFileInfo::exists(dir);
    const bool players = kept && holdsPlayersFiles(dir);
    if (playersFilesKept)
        *playersFilesKept = players;
    qInfo() << "uninstall end, recorded" << recorded << "left" << left.size() << "key removed" << keyGone
            << "folder kept" << kept << "with the player's files" << players;
    return recorded && left.isEmpty() && keyGone;
}
