#pragma once

#include "linux/regstorepath.h"

#include <QString>
#include <QVariant>

// The uninstall record lives in a typed INI store, one file per hive under
// $XDG_CONFIG_HOME/registry, written atomically. Values carry their type
// ("sz:" text, "qword:" unsigned 64-bit) so readers can tell them apart.
namespace RegStore {

extern const char* const kUninstallKey;  // "Software\...\Uninstall\Nimbra"

// The settings group of a backslash key path.
QString groupOf(const QString& key);
// Empty text when the key or the value is absent or not a string.
QString readString(const QString& hive, const QString& key, const QString& name);
// Invalid when absent; otherwise a QString or a qulonglong.
QVariant readValue(const QString& hive, const QString& key, const QString& name);

}  // namespace RegStore

namespace RegisterHelper {

// False (with a log line) when the key could not be written.
bool addInstallerReg(const QString& destination, const QString& version,
                     const QString& displayName, quint64 size);
// Removes the uninstall key while it names folder (the install there, as
// the system resolves both), checked and removed in one hold of the
// install state's lock, and the hive's file (and the store's folder) when
// nothing else is left in it; a key that names another folder is that
// install's and stays. False when the key of folder is still there.
bool removeInstallerReg(const QString& folder);

}  // namespace RegisterHelper
