#pragma once

#include <QString>

// Registers the installer's resources (style sheet, agreement text, pictures,
// translation). They are compiled into the installer library, whose unused
// objects the linker drops unless something refers to them.
void initInstallerResources();

// The checks before any window of a program that takes no arguments:
// -h/--help prints the usage (exit status 0), any other argument one line
// and the usage on stderr (2), no display one line (1). -1 when it may go on.
int checkStartWithoutArguments(const char* program, const char* usage, int argc, char* argv[]);

// Resources, identity, icon, style sheet, translators, font, log file (in
// the private temporary folder, emptied first) and message handler of the
// installer, in that order: initInstallerLook, then openInstallerLog.
void initInstallerApp(const QString& logName = "TaviInstaller.log");
// Everything but the log. The uninstaller shares it, and opens its own log
// only once it knows it is the only one running.
void initInstallerLook();
void openInstallerLog(const QString& logName);

// True when folder is a setup folder this program may remove: it holds the
// package "tavi.7z" and the running program itself.
bool isOwnSetupFolder(const QString& folder);

// Notes that the file open at fd, named name in the setup folder, served
// this run (the package, once the archiver has read it). The descriptor is
// kept until the process ends: no other file can take its identity.
void noteServedSetupFile(const QString& name, int fd);

// Once this process has ended, removes this program and the package from
// the setup folder through a detached child; the folder and whatever else
// is in it stay. Only the files that served this run go, known by their
// identities: the running program, and the package noted as served; a file
// put in their place meanwhile (a new download) stays. Refuses any folder
// that is not our own setup folder, and removes nothing when installFolder
// lies inside it.
bool rmOpeningFolder(const QString& folder, const QString& installFolder = QString());
