#pragma once

#include <QCoreApplication>
#include <QString>

// The uninstaller: lies in the installed folder and removes exactly what the
// Installer made for it (as its install record lists: files, folders,
// entries, the names the product writes while it runs), the launcher's
// autostart entry and the uninstall key, after asking. What a player put
// into or beside the install folder stays.
class Uninstaller
{
    Q_DECLARE_TR_FUNCTIONS(Uninstaller)
public:
    // The program's exit codes.
    enum Result {
        Removed = 0,
        Cancelled = 3,
        NotInstalledHere = 4,
        RemovedInPart = 5,
        LauncherRunning = 6,
        AlreadyRunning = 7,
        InstallRunning = 8,
        StoppedWaiting = 9,  // for another run's hold on the account's install state
    };

    // The whole run for the install at folder (the uninstaller's own): it
    // must be the registered install, the player must agree, and no
    // launcher may run from the folder (the player may have them ended).
    // assumeYes answers every question with its first button, except that
    // a running launcher ends the run (unattended runs); the outcome also
    // goes to the standard output or error as one line.
    static Result run(const QString& folder, bool assumeYes);

    // Says that another uninstaller runs (a message box unless assumeYes,
    // and a line on the standard error); returns AlreadyRunning.
    static Result refuseSecond(bool assumeYes);
    // Says that an Installer works in folder and nothing was removed (a
    // message box unless assumeYes, and a line on the standard error);
    // returns InstallRunning.
    static Result refuseWhileInstalling(const QString& folder, bool assumeYes);

    // What removeInstall left for the player.
    struct Kept
    {
        // The folder stays with something in it that the install did not
        // make (a folder of the player's that was there before the install
        // stays too, but when empty nothing of theirs was kept).
        bool playersFiles = false;
        // Folders in it where an interrupted install set aside files it
        // replaced, and that could not be put back.
        QStringList setAside;
    };

    // Removes the install at folder: first what killed installs left there
    // (taken back or completed), then what its record lists, the entries of
    // the launcher and the uninstaller that start a program of the folder,
    // the launcher's autostart entry, and last the uninstaller itself, the
    // record and the uninstall key, so that a removal that stops half-way
    // can be run again. Without a record of this folder, its files stay.
    // Removed when nothing the install made is left; InstallRunning, with
    // nothing removed, while an Installer works in the folder.
    static Result removeInstall(const QString& folder, Kept* kept = nullptr);
};
