// The uninstall's starting point: a small package installed where the
// Installer proposes and run once, and the installed uninstaller run as a
// script runs it.
#ifndef TESTS_INSTALLER_UNINSTALL_FIXTURE_H
#define TESTS_INSTALLER_UNINSTALL_FIXTURE_H

#include "registerhelper.h"
#include "utilities.h"

#include <gtest/gtest.h>

#include "installer/install_fixture.h"
#include "installer/private_home.h"
#include "installer/process_group.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class UninstallTest : public InstallTest
{
protected:
    void SetUp() override
    {
        InstallTest::SetUp();
        // Where the Installer proposes to install.
        dest = defaultInstallLocation();
        ASSERT_TRUE(dest.startsWith(home().path("data/"))) << dest.toStdString();
    }
    // A small package installed as the Installer does it, then run once:
    // the launcher writes its autostart entry and its player's settings.
    void install(const QStringList& extra = {})
    {
        ASSERT_NO_FATAL_FAILURE(makePackage(extra));
        QString failure;
        runInstall(true, true, &failure);
        ASSERT_EQ(failure, "");
        ASSERT_TRUE(QFileInfo::exists(dest + "sub/a.txt"));
        ASSERT_TRUE(writeFile(RegStore::autostartEntryPath(), "[Desktop Entry]\nType=Application\nName=Nimbra\nExec=\"" +
                                                                  (dest + "Nimbra").toUtf8() + "\"\n"));
        ASSERT_TRUE(writeFile(dest + "userdata/player/settings.ini", "[x]\n"));
        ASSERT_TRUE(writeFile(dest + "comm.ini", "[sys]\n"));
    }
    // Puts a program in place of the installed launcher, so that it can
    // run from the install folder.
    void makeLauncherRunnable()
    {
        QFile::remove(dest + "Nimbra");
        ASSERT_TRUE(QFile::copy("/bin/sleep", dest + "Nimbra"));
    }
    QString shortcut(const char* where) const { return home().path(where) + "/Nimbra.desktop"; }
    // Runs the installed uninstaller as a script does, until it ends; its
    // exit status (-1 when it did not end by itself), and in said what it
    // printed.
    int runUninstaller(QByteArray* said) const
    {
        GroupProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("UNINSTALLER_ASSUME_YES", "1");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        p.setProcessEnvironment(env);
        p.start(dest + "uninstaller", QStringList());
        const bool ended = p.waitForFinished(120000);
        *said = p.readAllStandardOutput() + p.readAllStandardError();
        return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
};

#endif  // TESTS_INSTALLER_UNINSTALL_FIXTURE_H
