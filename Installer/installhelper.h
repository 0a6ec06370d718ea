#pragma once

#include "linux/installrecord.h"

#include <QObject>
#include <QString>
#include <QStringList>

// The install itself, run on its own thread: unpack, copy, shortcuts,
// registration. Progress goes out as a fraction from 0.0 to 1.0. A step that
// fails ends the run: what the run made is taken back and every file it
// replaced is put back, so the install folder holds what it held before and
// no entry or registration points at a program that is not there; sigFailed
// says which step it was.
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

    // Unpacks the package into a folder of this run's own beside it; false
    // when the package could not be unpacked.
    bool unpack();
    // Places the unpacked files in the destination; what they replace is
    // kept aside until the run ends. False, with nothing written, when a
    // path to write meets a link or a file of another kind; false when a
    // folder or a file could not be made or placed.
    bool moveFiles();

signals:
    void sigProgress(double percent);
    // The step that failed, in words for the player; sent before run ends.
    void sigFailed(QString reason);

public slots:
    void run();

private:
    // One package file placed in the destination: where it went and whether
    // a file it replaced lies in the aside folder under the same name.
    struct Placed
    {
        QString rel;
        bool keptAside = false;
        bool placed = false;
    };

    // The package's files, relative to the unpack folder, in the order they
    // are placed; false when the unpack folder holds anything but files and
    // folders.
    bool packageFiles(QStringList* files) const;
    // False when a path the files go to is taken by a link or by something
    // that cannot be replaced by a file, or a folder they need by a
    // non-folder.
    bool targetsAreFree(const QStringList& files) const;
    bool placeEntries();
    bool registerInstall();
    // Removes what this run made that the player has no use for after a
    // failed step, and puts back every file it replaced.
    void takeBack();
    // Puts the replaced files back in place of the package's; true when
    // every one is back.
    bool restoreReplaced();
    void removeAsideFolder();
    void removeUnpacked();

    QString m_destination;
    bool m_desktop;
    bool m_startMenu;
    InstallRecord m_made;  // what this run wrote into the system
    QString m_unpackDir;   // this run's own folder beside the package
    QString m_asideDir;    // this run's own folder in the destination
    QList<Placed> m_placed;
};
