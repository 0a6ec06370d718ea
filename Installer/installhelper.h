#pragma once

#include "linux/installrecord.h"

#include <QObject>
#include <QString>
#include <QStringList>

// The install itself, run on its own thread: unpack, copy, shortcuts,
// registration. Progress goes out as a fraction from 0.0 to 1.0. A step that
// fails ends the run: what the run made is taken back, so no entry or
// registration points at a program that is not there, and sigFailed says
// which step it was.
class InstallHelper : public QObject
{
    Q_OBJECT
public:
    InstallHelper(const QString& destination, bool desktopShortcut, bool startMenuShortcut);

    // The launcher and the uninstaller an install at destination holds, and
    // the name of its shortcuts; the uninstaller looks for the same.
    static QString launcherPath(const QString& destination);
    static QString uninstallerPath(const QString& destination);
    static QString shortcutName();
    // What the product writes into its own folder while it runs, relative
    // to it: settings, logs and the players' data.
    static QStringList productDataNames();

    // False when the package could not be unpacked.
    bool unpack();
    // False when a folder or a file could not be made in the destination.
    bool moveFiles();

signals:
    void sigProgress(double percent);
    // The step that failed, in words for the player; sent before run ends.
    void sigFailed(QString reason);

public slots:
    void run();

private:
    bool placeEntries();
    bool registerInstall();
    // Removes what this run made that the player has no use for after a
    // failed step: its new files, the entries that start a program no longer
    // there, and the folders it made that are left empty.
    void takeBack();
    // Removes from the setup folder what the unpack made there.
    void removeUnpacked();

    QString m_destination;
    bool m_desktop;
    bool m_startMenu;
    InstallRecord m_made;    // what this run wrote into the system
    QStringList m_newFiles;  // files of m_made that were not there before
    QStringList m_unpacked;  // what the unpack made in the setup folder
};
