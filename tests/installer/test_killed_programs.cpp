// The real programs killed or held in the middle of their work: the
// uninstaller run again after a kill, a package the player puts into the
// setup folder meanwhile, and the Installer and the uninstaller in one
// folder at once.
#include "linux/installrecord.h"

#include <gtest/gtest.h>

#include "installer/built_programs.h"
#include "installer/install_fixture.h"
#include "installer/killed_programs.h"
#include "installer/private_home.h"
#include "installer/process_group.h"
#include "installer/tree_state.h"
#include "support/wait.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <string>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// True once every thread of the process has stopped: a thread takes a stop
// signal only on its way out of the call it is in, which it finishes first.
bool processStopped(pid_t pid)
{
    const QString tasks = QString("/proc/%1/task/").arg(pid);
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& thread : threads) {
        const QByteArray line = readFile(tasks + thread + "/stat");
        const int close = line.lastIndexOf(')');
        if (close < 0 || close + 2 >= line.size() || line.at(close + 2) != 'T')
            return false;
    }
    return !threads.isEmpty();
}

// The uninstaller killed while it removes the install's files: run again,
// it removes the rest; it had not removed itself, nor its menu entry.
TEST_F(KilledPrograms, AnUninstallKilledHalfWayRunsAgainToItsEnd)
{
    bool landed = false;
    support::TreeState destBefore;
    for (int attempt = 0; attempt < 5 && !landed; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(prepare(true));
        destBefore = support::treeState(dest);
        ASSERT_NO_FATAL_FAILURE(installNewer());
        // Among the data files, which go after the files at the top.
        landed = killWhen(dest + "uninstaller", uninstallerEnvironment(),
                          [&] { return !QFileInfo::exists(dest + "data/0100.bin"); }) &&
                 !QFileInfo::exists(dest + "data/0100.bin") && QFileInfo::exists(dest + "data/1999.bin");
    }
    ASSERT_TRUE(landed) << "no kill landed while the files were removed";
    EXPECT_TRUE(QFileInfo::exists(dest + "uninstaller"));
    EXPECT_TRUE(QFileInfo::exists(home().path("data/applications/Nimbra-uninstall.desktop")));
    QByteArray said;
    EXPECT_EQ(runUninstaller(&said), 0) << said.constData();
    EXPECT_EQ(support::treeState(dest), (support::TreeState{{".", destBefore.at(".")}, {"mysave.dat", destBefore.at("mysave.dat")}}));
    EXPECT_FALSE(QFileInfo::exists(InstallRecord::path()));
}

// A package the player puts into the setup folder while an install runs,
// once the one there has been unpacked (a new download), is not the one
// that served, whether it came as a new file or was copied over the old
// one (the same file, rewritten): it stays when the Installer has ended and
// removed its setup files; the Installer that ran goes.
TEST_F(KilledPrograms, APackagePutInTheSetupFolderDuringAnInstallStays)
{
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "copied over the package" : "moved in as a new file");
        bool held = false;
        for (int attempt = 0; attempt < 5 && !held; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(prepare(false));
            const support::TreeState setupBefore = support::treeState(setup);
            GroupProcess installer;
            installer.setProcessEnvironment(unattendedInstaller("INSTALLER_INSTALL_AT_START"));
            installer.start(setup + "/Installer", QStringList());
            ASSERT_TRUE(installer.waitForStarted());
            const pid_t pid = pid_t(installer.processId());
            // Held while it places the files, after the unpacking.
            auto placing = [&] { return !runFolder().isEmpty() && QFileInfo::exists(runFolder() + "placing.json"); };
            QElapsedTimer waited;
            waited.start();
            while (!placing() && ::kill(pid, 0) == 0 && waited.elapsed() < 120000)
                ::usleep(100);
            held = ::kill(pid, SIGSTOP) == 0 && support::WaitUntil([&] { return processStopped(pid); }) && placing();
            if (held && inPlace) {
                ASSERT_TRUE(writeFile(setup + "/tavi.7z", "the next download"));
            } else if (held) {
                ASSERT_TRUE(writeFile(setup + "/tavi.7z.part", "the next download"));
                ASSERT_EQ(::rename(QFile::encodeName(setup + "/tavi.7z.part").constData(),
                                   QFile::encodeName(setup + "/tavi.7z").constData()),
                          0);
            }
            ::kill(pid, SIGCONT);
            ASSERT_TRUE(installer.waitForFinished(120000));
            EXPECT_EQ(installer.exitCode(), 0) << installer.readAllStandardError().constData();
            EXPECT_TRUE(support::WaitUntil([&] { return !setupRemoverRuns(setup); }, 60000));
            if (!held)
                continue;
            support::TreeState expected = setupBefore;
            expected.erase("Installer");
            expected["tavi.7z"] = support::treeState(setup)["tavi.7z"];
            EXPECT_EQ(support::treeState(setup), expected);
            EXPECT_EQ(readFile(setup + "/tavi.7z"), "the next download");
            EXPECT_TRUE(newerRecorded());
        }
        ASSERT_TRUE(held) << "the install was never held while it placed its files";
    }
}

// The Installer and the uninstaller in one folder: the one that comes
// second while the other works, held there, changes nothing and says why;
// the first then goes on to its end.
TEST_F(KilledPrograms, TheInstallerAndTheUninstallerNeverWorkInOneFolderAtOnce)
{
    struct Case
    {
        const char* name;
        bool installerFirst;
    };
    for (const Case c : {Case{"an uninstall while the Installer places its files", true},
                         Case{"an install while the uninstaller removes the files", false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(prepare(true));
        const support::TreeState destBefore = support::treeState(dest);
        if (!c.installerFirst) {
            ASSERT_NO_FATAL_FAILURE(installNewer());
            ASSERT_TRUE(QFile::copy(package("newer"), setup + "/tavi.7z"));
            ASSERT_TRUE(copyProgram("Installer", setup));
        }

        GroupProcess first;
        if (c.installerFirst) {
            first.setProcessEnvironment(unattendedInstaller("INSTALLER_INSTALL_AT_START"));
            first.start(setup + "/Installer", QStringList());
        } else {
            first.setProcessEnvironment(uninstallerEnvironment());
            first.start(dest + "uninstaller", QStringList());
        }
        ASSERT_TRUE(first.waitForStarted());
        const pid_t pid = pid_t(first.processId());
        QElapsedTimer waited;
        waited.start();
        auto underWay = [&] {
            return c.installerFirst ? !runFolder().isEmpty() && QFileInfo::exists(runFolder() + "old/data")
                                    : !QFileInfo::exists(dest + "Nimbra");
        };
        while (!underWay() && first.state() == QProcess::Running && waited.elapsed() < 120000)
            ::usleep(100);
        // Held in the middle of its work, as a slow disk holds it.
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        ASSERT_TRUE(support::WaitUntil([&] { return processStopped(pid); }) && underWay())
            << "it ended before it could be held";
        const support::TreeState held = support::treeState(dest);

        GroupProcess second;
        QByteArray said;
        if (c.installerFirst) {
            EXPECT_EQ(runUninstaller(&said), 8) << said.constData();
            EXPECT_TRUE(said.contains("uninstaller: Nimbra is being installed in ")) << said.constData();
            EXPECT_TRUE(said.contains("nothing was removed")) << said.constData();
        } else {
            second.setProcessEnvironment(unattendedInstaller("INSTALLER_INSTALL_AT_START"));
            second.start(setup + "/Installer", QStringList());
            ASSERT_TRUE(second.waitForFinished(120000));
            EXPECT_EQ(second.exitCode(), 1);
            EXPECT_EQ(second.readAllStandardError(),
                      "Installer: 另一个安装或卸载程序正在使用此文件夹，请在其完成后重试。\n");
        }
        EXPECT_EQ(support::treeState(dest), held);

        ASSERT_EQ(::kill(pid, SIGCONT), 0);
        ASSERT_TRUE(first.waitForFinished(120000));
        EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().constData();
        if (c.installerFirst) {
            EXPECT_EQ(support::treeState(dest), installedOver(destBefore, support::treeState(tmp.path() + "/newer")));
            EXPECT_EQ(uninstallValue("InstallLocation").toString(), dest);
            EXPECT_TRUE(setupFilesRemoved());
        } else {
            EXPECT_EQ(support::treeState(dest),
                      (support::TreeState{{".", destBefore.at(".")}, {"mysave.dat", destBefore.at("mysave.dat")}}));
            EXPECT_FALSE(uninstallValue("InstallLocation").isValid());
        }
    }
}

}  // namespace
