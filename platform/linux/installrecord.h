#pragma once

#include "installstate.h"

#include <QString>
#include <QStringList>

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
    // Written whole or not at all, readable by this account only. Under
    // the lock.
    bool save() const;
    // Removes the record. Under the lock.
    static bool remove();

    // Adds what other holds that this one lacks.
    void merge(const InstallRecord& other);
    // True when dir is the recorded install folder (OSUtil::sameFolder).
    bool isOf(const QString& dir) const;
};
