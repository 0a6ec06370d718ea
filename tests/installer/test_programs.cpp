// The Installer and the uninstaller as programs: what an Installer run
// leaves of the setup folder, a run without a player or beside another
// Installer, and the arguments and displays the programs start with.
#include "installerapp.h"
#include "osutil.h"
#include "registerhelper.h"
#include "utilities.h"

#include <gtest/gtest.h>

#include "installer/built_programs.h"
#include "installer/install_fixture.h"
#include "installer/private_home.h"
#include "installer/process_group.h"
#include "installer/readonly_folder.h"
#include "installer/tree_state.h"
#include "support/early_exit.h"
#include "support/wait.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <initializer_list>

namespace {

TEST(SetupFolderRemoval, OnlyOwnSetupFolderQualifies)
{
    home();
    QTemporaryDir other;
    ASSERT_TRUE(writeFile(other.path() + "/tavi.7z", "x"));
    // Not the folder this program runs from.
    EXPECT_FALSE(isOwnSetupFolder(other.path()));
    EXPECT_FALSE(rmOpeningFolder(other.path()));
    EXPECT_TRUE(QFileInfo::exists(other.path() + "/tavi.7z"));
    EXPECT_FALSE(isOwnSetupFolder("/"));
    EXPECT_FALSE(isOwnSetupFolder(QDir::homePath()));
}

// Quitting before an install leaves the setup folder as it was: the setup
// files are the player's download, and go only once an install has used
// them.
TEST(InstallerProgram, QuitBeforeInstallingKeepsTheSetupFiles)
{
    home().reset();
    QTemporaryDir tmp;
    const QString setup = tmp.path() + "/Downloads";
    QDir().mkpath(setup);
    ASSERT_TRUE(copyProgram("Installer", setup));
    ASSERT_TRUE(writeFile(setup + "/tavi.7z", "x"));
    ASSERT_TRUE(writeFile(setup + "/notes.txt", "mine"));
    ASSERT_TRUE(writeFile(setup + "/photos/a.jpg", "mine too"));
    const support::TreeState before = support::treeState(setup);

    EXPECT_EQ(runInstaller(setup), 0);
    const QByteArray log = readFile(OSUtil::tempDir() + "TaviInstaller.log");
    EXPECT_TRUE(log.contains("nothing installed, setup files kept")) << log.constData();
    EXPECT_FALSE(log.contains("rmOpeningFolder:")) << log.constData();
    EXPECT_EQ(support::treeState(setup), before);
}

// The setup files as the player downloaded them, beside files of their own
// (hidden ones and folders too), in a folder of their own: the Installer
// with a small package.
void makeSetupFolder(const QString& setup, const QString& staging)
{
    ASSERT_TRUE(writeFile(staging + "/Nimbra", "launcher"));
    ASSERT_TRUE(writeFile(staging + "/sub/a.txt", "deep"));
    ASSERT_TRUE(QDir().mkpath(setup));
    ASSERT_NO_FATAL_FAILURE(make7z(staging, {"Nimbra", "sub"}, setup));
    ASSERT_TRUE(copyProgram("Installer", setup));
    for (const char* mine : {"notes.txt", "photos/a.jpg", ".hidden"})
        ASSERT_TRUE(writeFile(setup + "/" + mine, QByteArray("mine: ") + mine));
}

// What an earlier version, killed while unpacking, left in the setup folder:
// part of the package.
const char* const kEarlierUnpackLeft[] = {".tavi-unpack-Ab12Cd", ".tavi-unpack-Ab12Cd/Nimbra"};

// An install run through the program, and then exactly the Installer and
// the package go from the setup folder, once the Installer has ended, and
// what an earlier version left there unpacking; the player's files there
// stay, a folder of theirs named like the earlier version's too. With the
// install folder inside the setup folder, both stay.
TEST(InstallerProgram, AnInstallRemovesOnlyTheSetupFilesItUsed)
{
    struct Case
    {
        const char* name;
        bool installInside;
    };
    for (const Case c : {Case{"the player's files beside the setup files", false},
                         Case{"the install folder inside the setup folder", true}}) {
        SCOPED_TRACE(c.name);
        home().reset();
        QTemporaryDir tmp;
        const QString setup = tmp.path() + "/Downloads";
        ASSERT_NO_FATAL_FAILURE(makeSetupFolder(setup, tmp.path() + "/staging"));
        // An install registered there is where the Installer installs again.
        if (c.installInside) {
            ASSERT_TRUE(RegisterHelper::addInstallerReg(setup + "/Nimbra/", "", "Nimbra", 0));
        }
        const QString dest = defaultInstallLocation();
        ASSERT_TRUE(writeFile(setup + "/" + kEarlierUnpackLeft[1], "left"));
        ASSERT_TRUE(writeFile(setup + "/.tavi-unpack-Pl4yEr/photo.jpg", "mine"));
        support::TreeState expected = support::treeState(setup);
        for (const char* gone : kEarlierUnpackLeft)
            expected.erase(gone);

        EXPECT_EQ(runInstaller(setup, "INSTALLER_INSTALL_AT_START"), 0);
        EXPECT_EQ(readFile(dest + "sub/a.txt"), "deep");
        // Its windows raise no complaint from Qt on the way.
        const QByteArray log = readFile(OSUtil::tempDir() + "TaviInstaller.log");
        EXPECT_FALSE(log.contains(" warning ")) << log.constData();
        // What removes the setup files once the Installer has ended is done.
        EXPECT_TRUE(support::WaitUntil([&] { return !setupRemoverRuns(setup); }, 60000));
        support::TreeState after;
        if (c.installInside) {
            EXPECT_TRUE(log.contains("rmOpeningFolder: install folder inside, kept")) << log.constData();
            // Everything but the install.
            for (const auto& entry : support::treeState(setup)) {
                if (entry.first != "Nimbra" && entry.first.rfind("Nimbra/", 0) != 0)
                    after.insert(entry);
            }
        } else {
            expected.erase("Installer");
            expected.erase("tavi.7z");
            after = support::treeState(setup);
        }
        EXPECT_EQ(after, expected);
    }
}

// Unattended, a warning the window would show ends the run with its text
// and a failure, at once: here, a folder on a disk too small for the
// package, where the window would ask for another folder.
TEST(InstallerProgram, AnUnattendedRunNeverWaits)
{
    home().reset();
    QTemporaryDir tmp;
    const QString small = tmp.path() + "/small";
    ASSERT_TRUE(QDir().mkpath(small));
    SmallFileSystem disk(small, 512);
    if (!disk.isMounted())
        GTEST_SKIP() << "no small file system can be mounted here (only root can)";
    const QString setup = tmp.path() + "/Downloads";
    ASSERT_TRUE(writeFile(tmp.path() + "/staging/big.bin", QByteArray(2 * 1024 * 1024, 'b')));
    ASSERT_TRUE(QDir().mkpath(setup));
    ASSERT_NO_FATAL_FAILURE(make7z(tmp.path() + "/staging", {"big.bin"}, setup));
    ASSERT_TRUE(copyProgram("Installer", setup));
    // The folder the window proposes is the one registered.
    ASSERT_TRUE(RegisterHelper::addInstallerReg(small + "/Nimbra/", "", "Nimbra", 0));
    const support::TreeState setupBefore = support::treeState(setup);
    for (const char* hook : {"INSTALLER_INSTALL_AT_START", "INSTALLER_QUIT_AT_START"}) {
        SCOPED_TRACE(hook);
        GroupProcess p;
        p.setProcessEnvironment(unattendedInstaller(hook));
        p.start(setup + "/Installer", QStringList());
        ASSERT_TRUE(p.waitForFinished(60000)) << "it waited for an answer";
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_EQ(p.readAllStandardError(), "Installer: 硬盘空间不足，请选择其它位置。\n");
        EXPECT_EQ(support::treeState(setup), setupBefore);
        EXPECT_TRUE(support::treeBelow(small).isEmpty());
    }
}

// A second Installer says so in one line and ends at once, leaving the
// running one's log and the setup files alone.
TEST(InstallerProgram, SecondInstanceEndsAtOnce)
{
    home();
    QTemporaryDir tmp;
    ASSERT_TRUE(copyProgram("Installer", tmp.path()));
    ASSERT_TRUE(writeFile(tmp.path() + "/tavi.7z", "x"));
    const QString log = OSUtil::tempDir() + "TaviInstaller.log";
    ASSERT_TRUE(writeFile(log, "the first one's log\n"));
    ASSERT_FALSE(OSUtil::createSingleInstanceMutex("TaviIninstallMutex"));
    GroupProcess p;
    p.setProcessEnvironment(unattendedInstaller("INSTALLER_INSTALL_AT_START"));
    p.start(tmp.path() + "/Installer", QStringList());
    const bool ended = p.waitForFinished(60000);
    OSUtil::closeSingleInstanceMutex();
    ASSERT_TRUE(ended);
    EXPECT_EQ(p.exitCode(), 3);
    EXPECT_EQ(p.readAllStandardError(), "Installer: another Installer is already running\n");
    EXPECT_EQ(readFile(log), "the first one's log\n");
    EXPECT_TRUE(QFileInfo::exists(tmp.path() + "/tavi.7z"));
}

// Runs program once per case (with a display only where the case has one,
// plus the extra environment) and checks how it ended; a bad argument's
// line is followed by the usage.
void expectEarlyExits(const QString& program, std::initializer_list<support::EarlyExitCase> cases,
                      const QProcessEnvironment& extra = QProcessEnvironment())
{
    for (const support::EarlyExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        env.insert(extra);
        support::removeDisplays(env);
        if (c.display)
            env.insert("QT_QPA_PLATFORM", "offscreen");
        GroupProcess p;
        p.setProcessEnvironment(env);
        p.start(program, c.args);
        ASSERT_TRUE(p.waitForFinished(60000));
        support::expectEarlyExit(p, c, c.code != 2);
    }
}

}  // namespace

TEST(InstallerProgram, HelpAndNoDisplaySaySoBeforeAnyWindow)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(copyProgram("Installer", tmp.path()));
    ASSERT_TRUE(writeFile(tmp.path() + "/tavi.7z", "x"));
    expectEarlyExits(tmp.path() + "/Installer",
                     {
                         {"--help", {"--help"}, true, 0, "Usage: Installer", nullptr},
                         {"unknown argument", {"--bogus"}, true, 2, nullptr, "Installer: unexpected argument \"--bogus\"\nUsage: Installer"},
                         {"unknown argument without a display", {"x"}, false, 2, nullptr, "Installer: unexpected argument \"x\"\n"},
                         {"-h without a display", {"-h"}, false, 0, "Usage: Installer", nullptr},
                         {"no display", {}, false, 1, nullptr, "Installer: no display"},
                     });
    // Nothing ran: the setup folder is still there.
    EXPECT_TRUE(QFileInfo::exists(tmp.path() + "/tavi.7z"));
}

TEST(UninstallerProgram, StartsOnlyForItsRegisteredInstall)
{
    home().reset();
    QTemporaryDir tmp;
    const QString folder = tmp.path() + "/Nimbra";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(copyProgram("uninstaller", folder));
    ASSERT_TRUE(writeFile(folder + "/Nimbra", "launcher"));
    // The registered install lies elsewhere.
    RegisterHelper::addInstallerReg(tmp.path() + "/registered/Nimbra/", "", "Nimbra", 0);
    QProcessEnvironment unattended;
    unattended.insert("UNINSTALLER_ASSUME_YES", "1");
    expectEarlyExits(folder + "/uninstaller",
                     {
                         {"--help", {"--help"}, true, 0, "Usage: uninstaller", nullptr},
                         {"unknown argument", {"--bogus"}, true, 2, nullptr, "uninstaller: unexpected argument \"--bogus\"\nUsage: uninstaller"},
                         {"no display", {}, false, 1, nullptr, "uninstaller: no display"},
                         {"not the registered install", {}, true, 4, nullptr, "uninstaller: Nimbra is not installed in "},
                     },
                     unattended);
    // Nothing was removed.
    EXPECT_TRUE(QFileInfo::exists(folder + "/Nimbra"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/uninstaller"));
    EXPECT_EQ(uninstallValue("InstallLocation").toString(), tmp.path() + "/registered/Nimbra/");
}
