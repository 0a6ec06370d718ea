#pragma once

#include <QString>

// Identity, icon, style sheet, translator, font, log file and message
// handler of the installer, in that order.
void initInstallerApp();

// True when folder is a setup folder this program may remove: it holds the
// package "tavi.7z" and the running program itself.
bool isOwnSetupFolder(const QString& folder);

// Removes the setup folder once this process has ended, through a detached
// child. Refuses any folder that is not our own setup folder.
bool rmOpeningFolder(const QString& folder);
