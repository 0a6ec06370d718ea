#include "uninstaller.h"

#include "installhelper.h"
#include "registerhelper.h"
#include "setupwindows.h"
#include "utilities.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QThread>
#include <QtDebug>

#include <cstdio>

namespace {

QString canonicalFolder(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

// A folder a recursive removal must never take, whatever the store says.
bool isProtectedFolder(const QString& canonical)
{
    const QString home = canonicalFolder(QDir::homePath());
    return canonical.isEmpty() || canonical == "/" || canonical == home || home.startsWith(canonical + '/');
}

// Removes dir and then its parents while they are empty and lie inside top.
void removeEmptyFolders(QString dir, const QString& top)
{
    const QString root = canonicalFolder(top);
    if (root.isEmpty())
        return;
    dir = canonicalFolder(dir);
    while (dir.startsWith(root + '/') && QDir().rmdir(dir))
        dir = QFileInfo(dir).absolutePath();
}

// okKind: the look of the first button, "danger" when it removes things.
bool ask(const QString& text, const QString& ok, const QString& cancel, bool assumeYes,
         const char* okKind = "primary")
{
    qInfo() << "uninstaller asks:" << text;
    if (assumeYes)
        return true;
    MsgBox4Setup box(false);
    box.setText(text);
    box.setButtonTexts(ok, cancel);
    box.okButton()->setProperty("kind", okKind);
    return box.exec() == QDialog::Accepted;
}

}  // namespace

Uninstaller::Result Uninstaller::run(const QString& folder, bool assumeYes)
{
    const QString registered =
        RegStore::readString("HKEY_LOCAL_MACHINE", RegStore::kUninstallKey, "InstallLocation");
    const QString own = canonicalFolder(folder);
    if (registered.isEmpty() || own.isEmpty() || canonicalFolder(registered) != own) {
        qInfo() << "uninstaller: not the registered install" << folder << registered;
        std::fprintf(stderr, "uninstaller: Nimbra is not installed in %s\n", qPrintable(folder));
        ask(tr("Nimbra is not installed in this folder."), tr("Okay"), QString(), assumeYes);
        return NotInstalledHere;
    }
    for (;;) {
        const int count = Utilities::getRunningAppCount("Nimbra");
        if (count <= 0)
            break;
        qInfo() << "Nimbra is running, instance count" << count;
        if (!ask(tr("Nimbra is running, please exit and try again."), tr("Retry"), tr("Cancel"), assumeYes))
            return Cancelled;
        if (assumeYes)
            QThread::sleep(1);
    }
    if (!ask(tr("Are you sure you want to uninstall Nimbra?"), tr("Uninstall"), tr("Cancel"), assumeYes, "danger")) {
        qInfo() << "uninstall cancelled";
        return Cancelled;
    }
    if (removeInstall(folder))
        return Removed;
    ask(tr("Nimbra could not be removed completely."), tr("Okay"), QString(), assumeYes);
    return RemovedInPart;
}

bool Uninstaller::removeInstall(const QString& folder)
{
    const QString dir = canonicalFolder(folder);
    if (isProtectedFolder(dir) || !QFileInfo(dir).isDir()) {
        qCritical("%s:%d %s: refusing to remove %s", "Installer/uninstaller.cpp", __LINE__, Q_FUNC_INFO,
                  qPrintable(folder));
        return false;
    }
    qInfo() << "uninstall begin" << dir;
    // Entries are matched by the launcher they start, so a user's own entry
    // of the same name (kept at install time) stays.
    const QString launcher = InstallHelper::launcherPath(dir + '/');
    const QString name = InstallHelper::shortcutName();
    for (const QString& shortcutDir : {desktopShortcutDir(), getStartMenuPath(), quickLaunchDir()}) {
        if (!shortcutDir.isEmpty())
            Utilities::removeShortcut(shortcutDir + Utilities::shortcutFileName(launcher, name), launcher);
    }
    Utilities::removeShortcut(autostartEntryPath(), launcher);
    const bool keyGone = RegisterHelper::removeInstallerReg();

    QDir(dir).removeRecursively();
    const bool folderGone = !QFileInfo::exists(dir);
    // Folders made for the install under the data and configuration
    // folders go when left empty; elsewhere (the desktop, a folder the
    // player chose) a parent may be the user's own.
    removeEmptyFolders(QFileInfo(dir).absolutePath(), dataHomeDir());
    for (const QString& entries : {getStartMenuPath(), quickLaunchDir()}) {
        if (!entries.isEmpty())
            removeEmptyFolders(entries, dataHomeDir());
    }
    removeEmptyFolders(QFileInfo(autostartEntryPath()).absolutePath(), RegStore::configHome());
    qInfo() << "uninstall end, folder removed" << folderGone << "key removed" << keyGone;
    return folderGone && keyGone;
}
