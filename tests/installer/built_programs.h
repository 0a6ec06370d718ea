// The built programs as a player or a script meets them: copied where a
// setup folder or an install holds them, the Installer run unattended, and
// whether a program still runs.
#ifndef TESTS_INSTALLER_BUILT_PROGRAMS_H
#define TESTS_INSTALLER_BUILT_PROGRAMS_H

#include "installer/process_group.h"
#include "support/qt_files.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

using support::readFile;

// True while a process started from program runs, the detached ones it
// started without starting another program too.
inline bool programRuns(const QString& program)
{
    const QByteArray argument0 = QFile::encodeName(program) + '\0';
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        if (!readFile("/proc/" + pid + "/cmdline").startsWith(argument0))
            continue;
        const QByteArray stat = readFile("/proc/" + pid + "/stat");
        const int close = stat.lastIndexOf(')');
        if (close > 0 && close + 2 < stat.size() && stat.at(close + 2) != 'Z')
            return true;
    }
    return false;
}

// A copy of a built program in folder, as a setup folder or an install
// holds it.
inline bool copyProgram(const char* name, const QString& folder)
{
    const QString to = folder + "/" + name;
    return QFile::copy(QStringLiteral(NC_BIN_DIR "/") + name, to) &&
           QFile::setPermissions(to, QFile::permissions(to) | QFile::ExeOwner);
}

// The environment of an unattended run of the Installer: hook is the
// variable that answers for the player.
inline QProcessEnvironment unattendedInstaller(const char* hook)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert(hook, "1");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    return env;
}

// Runs a copy of the real program from a folder until it ends; by default it
// is closed at once, INSTALLER_INSTALL_AT_START installs.
inline int runInstaller(const QString& folder, const char* hook = "INSTALLER_QUIT_AT_START")
{
    GroupProcess p;
    p.setProcessEnvironment(unattendedInstaller(hook));
    p.setWorkingDirectory(QDir::tempPath());
    p.start(folder + "/Installer", QStringList());
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// True while the Installer of the setup folder, or what removes the setup
// files once it has ended (a copy of it), runs.
inline bool setupRemoverRuns(const QString& setup)
{
    return programRuns(setup + "/Installer");
}

#endif  // TESTS_INSTALLER_BUILT_PROGRAMS_H
