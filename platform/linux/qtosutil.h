// The Qt programs' faces of the shared folder and instance-lock helpers,
// and the helpers they answer alike, under the OSUtil names the launcher,
// the updater and the installer call.
// Each program's own OSUtil header adds what is only its own.
#ifndef PLATFORM_LINUX_QTOSUTIL_H
#define PLATFORM_LINUX_QTOSUTIL_H

#include <QString>
#include <QStringList>

namespace OSUtil {

// Single instance: a lock file in the private temporary folder. Returns
// true when another holder (another process, or an earlier call here)
// already has the name. The lock is kept in both cases until
// closeSingleInstanceMutex (or the end of the process).
bool createSingleInstanceMutex(const QString& name);
void closeSingleInstanceMutex();

// The application's folder with one trailing "/".
QString appDir();
// Test hook: a non-empty folder replaces the application's folder in
// appDir; an empty one restores it.
void overrideAppDirForTesting(const QString& dir);

// The per-user private temporary folder with a trailing "/", plus
// subFolder + "/" when given. Shared by the launcher, updater and installer.
QString tempDir(const QString& subFolder = QString());

// Installs are per-user and writable, so the process always counts as
// elevated and the elevated restart is never needed.
bool isElevated();
bool ensureElevated();

// Organisation and application names, shared by the launcher and the
// installer (so their settings and folders agree).
void setAppIdentity();

// The path between double quotes; with native true, in native separators.
QString quotedNativePath(const QString& path, bool native);

// Makes folder with its missing parents; made, when given, receives each
// folder it made, parents first, so that what an install or an update made
// can be taken back. False when one could not be made.
bool makePath(const QString& folder, QStringList* made);

// True when something is at path, a dangling link included: the name is
// not free.
bool pathTaken(const QString& path);

// True when path, with every link resolved, is root or lies in it; false
// when either does not resolve.
bool liesInside(const QString& path, const QString& root);

// True when a and b name one folder as the system resolves both now, however
// either is spelled; when neither exists (an install folder its uninstall
// has removed), when they are spelled alike.
bool sameFolder(const QString& a, const QString& b);

// Waits up to limitMs for the process to be gone (or a zombie); with 0 it
// only looks once.
bool waitProcessGone(qint64 pid, int limitMs);

}  // namespace OSUtil

#endif  // PLATFORM_LINUX_QTOSUTIL_H
