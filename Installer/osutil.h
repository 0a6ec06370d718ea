#pragma once

#include <QString>

class QWidget;

// The installer's own copies of the launcher's process helpers: it is a
// separate program and ships without the launcher's libraries.
namespace OSUtil {

// A lock file in the per-user private folder; true when another holder
// already had it. The lock is kept until closeSingleInstanceMutex.
bool createSingleInstanceMutex(const QString& name);
void closeSingleInstanceMutex();

// The setup folder with one trailing "/".
QString appDir();
// Tests point the setup folder elsewhere; an empty text restores it.
void overrideAppDirForTesting(const QString& dir);

// The per-user private temporary folder with a trailing "/".
QString tempDir();

void setAppIdentity();

QString quotedNativePath(const QString& path, bool native);
void centerOnWidget(QWidget* widget, QWidget* reference);

}  // namespace OSUtil
