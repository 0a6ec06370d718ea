#pragma once

#include <QList>
#include <QString>

// The updater's own copies of the launcher's single-instance, folder and
// elevation helpers: it is a separate program, but it must agree with the
// launcher on the private temporary folder and the lock files in it.
namespace OSUtil {

// Single instance: a lock file in the private temporary folder. Returns true
// when another holder already has the name. The lock is kept in both cases
// until closeSingleInstanceMutex (or the end of the process).
bool createSingleInstanceMutex(const QString& name);
void closeSingleInstanceMutex();

// The application's folder with one trailing "/".
QString appDir();
// The per-user private temporary folder with a trailing "/", plus
// subFolder + "/" when given.
QString tempDir(const QString& subFolder = QString());

// Installs are per-user and writable: the process always counts as elevated.
bool isElevated();
bool ensureElevated();

QString quotedNativePath(const QString& path, bool native);

// A running process of this user, as the /proc walk sees it.
struct ProcessEntry
{
    qint64 pid = 0;
    qint64 parentPid = 0;
    QString exePath;  // "" when it cannot be read
};
// The processes of the current user; ok is false when /proc cannot be read.
QList<ProcessEntry> userProcesses(bool* ok);
// Sends SIGKILL; false when the process could not be signalled.
bool killProcess(qint64 pid);
// Waits up to limitMs for the process to be gone (or a zombie).
bool waitProcessGone(qint64 pid, int limitMs);

}  // namespace OSUtil
