#pragma once

#include <QString>
#include <QStringList>

// Held while the account's install state is read and changed: the install
// record, the uninstall key, the menu, desktop and quick-launch entries, and
// the list of folders an Installer works in. Whoever checks what one of them
// names and then changes it holds the lock across both, so that a change
// another program makes at the same moment is never lost; saves of those
// files happen under it too, so that a temporary found beside one while it
// is held was left by a save that was cut short. A lock file in the private
// temporary folder; held again inside the same process it only counts, and
// threads of one process take turns. Without the file (no private folder)
// it holds nothing and says so in the log.
class InstallStateLock
{
public:
    InstallStateLock();
    ~InstallStateLock();
    InstallStateLock(const InstallStateLock&) = delete;
    InstallStateLock& operator=(const InstallStateLock&) = delete;
};

// What an install made, kept beside the uninstall registration so that the
// uninstall removes exactly that: a player's own files in or around the
// install folder are never part of it. The Installer writes it; an update
// adds the files and folders it places that were not there before. Paths
// are absolute.
struct InstallRecord
{
    QString folder;       // the install folder as registered ("/" separators, trailing "/")
    QStringList files;    // files the install wrote
    QStringList folders;  // folders the install made
    QStringList entries;  // menu, desktop and quick-launch entries it placed
    // Names the product writes into its folder while it runs (settings,
    // logs, a player's data) that were free when it was installed.
    QStringList data;
    // The token of the install run that wrote the record. Saving it is what
    // makes that run's install final: a run folder of the same token that
    // is still there is completed, never taken back.
    QString run;

    // "<configuration folder>/registry/Nimbra-install.json".
    static QString path();
    // False (out left empty) when there is none or it cannot be read.
    static bool load(InstallRecord* out);
    // Written whole or not at all, readable by this account only; what an
    // earlier save cut short left beside it goes first. Under the lock.
    bool save() const;
    // Removes the record, and what a save of it cut short left. Under the
    // lock.
    static bool remove();

    // Adds what other holds that this one lacks.
    void merge(const InstallRecord& other);
    // True when dir is the recorded install folder (OSUtil::sameFolder).
    bool isOf(const QString& dir) const;
};
