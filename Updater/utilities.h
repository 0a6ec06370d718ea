#pragma once

#include <QString>
#include <QStringList>

namespace Utilities {

// Ends (with their child processes) the running programs of this user whose
// executable is named in names (compared case-insensitively) and lies in
// folder, waiting for each to be gone. Programs of the same name elsewhere,
// for example another installation, are left alone. Returns true when the
// process list could be read.
bool killAllProcesses(const QStringList& names, const QString& folder);

}  // namespace Utilities
