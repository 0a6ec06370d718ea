#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <functional>

// The account's install state: the install record, the uninstall key, the
// menu, desktop and quick-launch entries and the list of folders an
// Installer works in. The Installer, the uninstaller and the updater check
// and change it only while they hold InstallStateLock, and save its files
// only through saveStateFile or changeStateFile.
//
// The lock file lies in the settings store's folder, beside the record and
// the key it guards, so every run of the account takes the same lock
// whatever its login's environment (another XDG_RUNTIME_DIR or TMPDIR).
// It also notes the folder each save under way works in: one that a save
// cut short leaves is known for the program's own, and the next holder
// removes it. Nothing else beside a saved file is ever removed.
class InstallStateLock
{
public:
    // Takes the lock, waiting for another run that holds it. Held again
    // inside the same process it only counts, and threads of one process
    // take turns. Without a lock file (the store's folder cannot be made)
    // it holds nothing and says so in the log.
    InstallStateLock();
    // The last hold of the process lets go. The lock file goes with it, and
    // the store's folder when nothing else is left there: the lock leaves
    // nothing behind in the account.
    ~InstallStateLock();
    InstallStateLock(const InstallStateLock&) = delete;
    InstallStateLock& operator=(const InstallStateLock&) = delete;

    // How long another run's hold is waited for before the wait is told.
    static constexpr int kNoticeAfterMs = 2000;
    // What the program does once it has waited that long, on the waiting
    // thread: it says what it waits for, and returns once tryTake() has
    // answered true (the lock is then held), or ends the program (an
    // unattended run, a player who gives up). The default says so in the
    // log and on the standard error and goes on waiting.
    using TryTake = std::function<bool()>;
    using WaitNotice = std::function<void(const TryTake& tryTake)>;
    // Returns the notice it replaces.
    static WaitNotice setWaitNotice(WaitNotice notice);
    // What every notice says.
    static QString waitingText();

    // The lock file: "<store>/install-state.lock".
    static QString path();
};

// Saves data as file, whole or not at all, with the given permissions:
// written into a folder of the save's own made beside the file, then
// renamed onto it. Takes the lock.
bool saveStateFile(const QString& file, const QByteArray& data, QFileDevice::Permissions permissions);

// The same for a writer that writes the file itself (a settings object):
// change gets the path of a copy to change, holding what the file holds
// (absent when the file is), which then replaces the file. False when
// change returns false; the file is then left as it was.
bool changeStateFile(const QString& file, const std::function<bool(const QString& copy)>& change);
