#pragma once

#include "linux/installrecord.h"
#include "runfolder.h"

#include <QObject>
#include <QString>
#include <QStringList>

// The install itself, run on its own thread: unpack, place the files,
// record the install, entries, registration. Progress goes out as a
// fraction from 0.0 to 1.0.
//
// Saving the install record is the point of no return. Before it, a step
// that fails, or a kill, leaves a run to be taken back: the files it placed
// go, every file it replaced is put back, and the install folder holds what
// it held before. After it, the run is completed: its entries and
// registration are made and the files it replaced go. sigFailed says which
// step failed. A run that was killed is taken back or completed the same
// way by the next Installer run, or by the uninstaller, from what its folder
// holds.
class InstallHelper : public QObject
{
    Q_OBJECT
public:
    InstallHelper(const QString& destination, bool desktopShortcut, bool startMenuShortcut);
    ~InstallHelper() override;

    // The launcher and the uninstaller an install at destination holds, and
    // the name of its shortcuts; the uninstaller looks for the same.
    static QString launcherPath(const QString& destination);
    static QString uninstallerPath(const QString& destination);
    static QString shortcutName();
    // The entry files an install at destination places: desktop and menu
    // entries as asked, the quick-launch entry and the uninstall entry.
    static QStringList entryFiles(const QString& destination, bool desktop, bool startMenu);
    // What the product writes into its own folder while it runs, relative
    // to it: settings, logs and the players' data.
    static QStringList productDataNames();

    // Takes back, or completes, what killed runs left in every folder the
    // account's Installer was working in, and in proposed (where an earlier
    // version may have left one); a folder where an install or an uninstall
    // works now is left for later.
    static void settleKilledRuns(const QString& proposed);
    // The same for a caller that holds the folder's lock; with complete
    // false a recorded run gets no entries or registration, only its
    // files settled (the uninstaller's case).
    static void takeBackAbandonedRuns(const QString& destination, bool complete);
    // Removes the folders an earlier version, killed while unpacking, left
    // in the setup folder beside the package: those holding nothing but
    // entries of the package. Returns how many went.
    static int removeEarlierUnpackFolders(const QString& setupFolder);

    // Unpacks the package into a folder of this run's own in the
    // destination (made when missing); false when that folder could not be
    // made or the package could not be unpacked.
    bool unpack();
    // Places the unpacked files in the destination; what they replace is
    // kept aside until the run ends. False, with nothing placed, when a
    // path to write meets a link or a file of another kind; false when a
    // folder could not be made or a file placed.
    bool moveFiles();

signals:
    void sigProgress(double percent);
    // The step that failed, in words for the player; sent before run ends.
    void sigFailed(QString reason);

public slots:
    void run();

private:
    // The package's files, relative to the unpack folder, in the order they
    // are placed; false when the unpack folder holds anything but files and
    // folders.
    bool packageFiles(QStringList* files) const;
    // False when a path the files go to is taken by a link or by something
    // that cannot be replaced by a file, or a folder they need by a
    // non-folder.
    bool targetsAreFree(const QStringList& files) const;
    // The folders, relative to the destination, that placing the files
    // makes, parents first.
    QStringList foldersToMake(const QStringList& files) const;
    // The destination, made when missing and held against an uninstall, and
    // this run's folder in it.
    bool makeAsideFolder();
    bool recordInstall();
    bool placeEntries();
    // Puts the install record back as it was before this run saved its own.
    bool unrecord();
    // Removes what this run made that the player has no use for after a
    // failed step, and puts back every file it replaced.
    void takeBack();
    // The end of a run that succeeded: what it replaced goes, then its
    // folder.
    void finish();
    // Drops the destination from the folders being installed into, once
    // this run's folder is gone.
    void unlist();

    QString m_destination;
    bool m_desktop;
    bool m_startMenu;
    InstallRecord m_made;  // what this run wrote into the system
    InstallRecord m_recordBefore;
    bool m_hadRecord = false;
    bool m_recorded = false;  // this run's install record is saved
    InstallFolderLock m_folderLock;
    bool m_folderBusy = false;
    bool m_listed = false;       // the destination is listed as being installed into
    bool m_storeFailed = false;  // that list could not be saved
    // This run's own folder in the destination: the unpacked package
    // ("new/") and the files it replaces ("old/").
    RunFolder m_aside;
};
