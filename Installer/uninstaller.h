#pragma once

#include <QCoreApplication>
#include <QString>

// The uninstaller: lies in the installed folder and removes exactly what the
// Installer made for it (the folder, the three shortcuts, the uninstall
// key) and the launcher's autostart entry, after asking.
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
    };

    // The whole run for the install at folder (the uninstaller's own): it
    // must be the registered install, no launcher of this user may run, and
    // the player must agree. assumeYes answers every question with its
    // first button, waiting between retries (unattended runs).
    static Result run(const QString& folder, bool assumeYes);

    // Removes the install at folder (with a trailing "/") and what belongs
    // to it outside: shortcuts and autostart entry that start its launcher,
    // the uninstall key, and folders under the data folder left empty.
    // True when nothing of it is left.
    static bool removeInstall(const QString& folder);
};
