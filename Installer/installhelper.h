#pragma once

#include "linux/installrecord.h"
#include "runfolder.h"

#include <QObject>
#include <QString>
#include <QStringList>

// The install itself, run on its own thread: unpack, copy, shortcuts,
// registration. Progress goes out as a fraction from 0.0 to 1.0. A step that
// fails ends the run: what the run made is taken back and every file it
// replaced is put back, so the install folder holds what it held before and
// no entry or registration points at a program that is not there; sigFailed
// says which step it was. A run that was killed is taken back the same way
// by the next run, or by the uninstaller, from what its folders hold.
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
    // What the product writes into its own folder while it runs, relative
    // to it: settings, logs and the players' data.
    static QStringList productDataNames();

    // Takes back what killed runs left in the install folder: the files
    // they placed, put back as they were, and their own folders.
    static void takeBackAbandonedPlacements(const QString& destination);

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
    // The destination, made when missing, and this run's folder in it.
    bool makeAsideFolder();
    bool placeEntries();
    bool registerInstall();
    // Removes what this run made that the player has no use for after a
    // failed step, and puts back every file it replaced.
    void takeBack();
    // Puts the replaced files back in place of the package's, from the
    // aside folder's record; true when every one is back. Undoing is the
    // same whether this run or a later one does it, and may be repeated.
    static bool restoreReplaced(const QString& aside, const QString& destination, const QStringList& files);
    // The aside folder of an abandoned run: its files put back, the folders
    // it made removed when empty.
    static bool takeBackPlacement(const QString& aside, const QString& destination);

    QString m_destination;
    bool m_desktop;
    bool m_startMenu;
    InstallRecord m_made;  // what this run wrote into the system
    // This run's own folder in the destination: the unpacked package
    // ("new/") and the files it replaces ("old/").
    RunFolder m_aside;
};
