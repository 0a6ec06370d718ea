#pragma once

#include <QString>

// Where the typed settings store keeps its files: one INI file per hive
// under $XDG_CONFIG_HOME/registry. The Installer writes the uninstall
// registration there; the install record lies beside it, which the updater
// reads and extends too.
namespace RegStore {

// $XDG_CONFIG_HOME, else ~/.config.
QString configHome();
// "<configHome>/registry": the hives, and beside them the install record,
// the list of folders being installed into and the install state's lock.
QString storeFolder();
QString hiveFile(const QString& hive);
// The launcher's autostart entry, named after the application: the
// launcher writes it, the uninstaller removes it.
QString autostartEntryPath();

}  // namespace RegStore
