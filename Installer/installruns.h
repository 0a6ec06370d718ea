#pragma once

#include <QString>
#include <QStringList>

// The folders this account's Installer works in, kept beside the install
// record. A folder is listed before an install makes its run folder there,
// and dropped once no run folder of the program's is left in it, so that a
// run killed in any folder, the proposed one or one the player chose, is
// found by the next Installer and by the uninstaller. Each change is saved
// whole under the install state's lock; the file goes with the last folder.
namespace InstallRuns {

// "<store>/Nimbra-install-runs.json".
QString path();
// The listed folders, as the Installer spelled them ("/" at the end).
QStringList folders();
// False when the list could not be saved.
bool add(const QString& folder);
// Drops folder from the list unless a run folder of the program's is left
// in it (then a later run settles it). False when the list could not be
// saved.
bool drop(const QString& folder);

}  // namespace InstallRuns
