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
