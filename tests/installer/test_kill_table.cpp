// Installs of the real Installer killed in each step, and what comes next:
// an install, an uninstall or the Installer only opened, each of which takes
// the killed run back or completes it, in the install folder or in a folder
// the player chose.
#include "installruns.h"
#include "utilities.h"

#include <gtest/gtest.h>

#include "installer/built_programs.h"
#include "installer/install_fixture.h"
#include "installer/killed_programs.h"
#include "installer/private_home.h"
#include "installer/process_group.h"
#include "installer/tree_state.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <ostream>
#include <string>

namespace {

// An install killed half-way (a power cut, a closed session, kill -9) over
// an older install, run from a setup folder among the player's files; then
// what a player does next: install again, uninstall, or only open the
// Installer, with the uninstaller itself killed once on the way. Whichever
// comes next takes the killed run back from its own folder in the install
// folder (the files it placed go, those it replaced come back), or, once it
// had recorded its install, completes it, and removes that folder:
// afterwards the setup folder and the install folder hold, byte for byte,
// what they would had the killed run never started, or had it run to its
// end.
enum class Then {
    InstallAndUninstall,
    Uninstall,
    OpenInstallerAndUninstall,          // the Installer opened and closed again
    UninstallKilledInTakeBackAndAgain,  // killed while it removes the run folder it took back
};
struct KillRow
{
    const char* id;
    const char* name;
    KillAt at;
    Then then;
    // The player's files in the install folder, one named like a file of
    // the newer package.
    bool playersFiles;
};
void PrintTo(const KillRow& row, std::ostream* os)
{
    *os << row.name;
}
const KillRow kKillRows[] = {
    {"Unpack", "killed while unpacking, then an install and an uninstall", KillAt::Unpack, Then::InstallAndUninstall,
     true},
    {"Placement", "killed while placing the files, then an install and an uninstall", KillAt::Placement,
     Then::InstallAndUninstall, false},
    {"UnpackThenUninstall", "killed while unpacking, then an uninstall", KillAt::Unpack, Then::Uninstall, false},
    {"PlacementThenUninstall", "killed while placing the files, then an uninstall", KillAt::Placement, Then::Uninstall,
     true},
    {"RecordedThenUninstall", "killed after recording its install, then an uninstall", KillAt::Recorded,
     Then::Uninstall, true},
    {"RecordedThenInstall", "killed after recording its install, then an install and an uninstall", KillAt::Recorded,
     Then::InstallAndUninstall, true},
    {"PlacementThenInstallerOpened", "killed while placing the files, then the Installer opened and closed, then an uninstall",
     KillAt::Placement, Then::OpenInstallerAndUninstall, true},
    {"PlacementThenUninstallKilledInTakeBack",
     "killed while placing the files, then an uninstall killed while it removes the run folder, then an uninstall",
     KillAt::Placement, Then::UninstallKilledInTakeBackAndAgain, true},
};

class KillTable : public KilledPrograms, public ::testing::WithParamInterface<KillRow>
{
};

TEST_P(KillTable, WhatComesNextTakesTheKilledRunBackOrCompletesIt)
{
    const KillRow& row = GetParam();
    support::TreeState setupBefore, destBefore;
    bool landed = false;
    for (int attempt = 0; attempt < 5 && !landed; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(prepare(row.playersFiles));
        setupBefore = support::treeState(setup);
        destBefore = support::treeState(dest);
        landed = killInstallerIn(row.at);
    }
    ASSERT_TRUE(landed) << "no kill landed in the step in five tries";
    // Nothing of the player's was touched by the killed run.
    EXPECT_EQ(support::treeState(setup), setupBefore);
    if (row.playersFiles) {
        EXPECT_EQ(readFile(dest + "mysave.dat"), "my save");
    }
    // Once recorded, the install is the newer one whatever comes next.
    const bool completed = row.at == KillAt::Recorded || row.then == Then::InstallAndUninstall;
    const support::TreeState newer = installedOver(destBefore, support::treeState(tmp.path() + "/newer"));

    support::TreeState setupAfter = setupBefore;
    switch (row.then) {
    case Then::InstallAndUninstall:
        ASSERT_NO_FATAL_FAILURE(installNewer());
        setupAfter.erase("Installer");
        setupAfter.erase("tavi.7z");
        EXPECT_EQ(support::treeState(dest), newer);
        break;
    case Then::OpenInstallerAndUninstall: {
        // Opened and closed: the killed run is gone before the window shows.
        EXPECT_EQ(runInstaller(setup, "INSTALLER_QUIT_AT_START"), 0);
        EXPECT_EQ(support::treeState(dest), destBefore);
        break;
    }
    case Then::UninstallKilledInTakeBackAndAgain: {
        bool killedThere = false;
        for (int attempt = 0; attempt < 5 && !killedThere; ++attempt) {
            const QString folder = runFolder();
            ASSERT_FALSE(folder.isEmpty()) << "the run folder went at attempt " << attempt;
            killedThere = killWhen(dest + "uninstaller", uninstallerEnvironment(),
                                   [&] { return !QFileInfo::exists(folder + "placing.json"); }) &&
                          QFileInfo::exists(folder) && !QFileInfo::exists(folder + "placing.json");
        }
        ASSERT_TRUE(killedThere) << "no kill landed while the run folder was removed";
        break;
    }
    case Then::Uninstall:
        break;
    }
    EXPECT_EQ(support::treeState(setup), setupAfter);

    QByteArray said;
    EXPECT_EQ(runUninstaller(&said), 0) << said.constData();
    EXPECT_TRUE(said.contains("uninstaller: Nimbra has been uninstalled\n")) << said.constData();
    // Only the player's files stay, and only they are said to be kept; the
    // one a completed install replaced has gone as installs do.
    support::TreeState left;
    if (row.playersFiles) {
        for (const char* name : {".", "mysave.dat", "readme.txt"}) {
            if (!(completed && std::string(name) == "readme.txt"))
                left[name] = destBefore.at(name);
        }
    }
    EXPECT_EQ(said.contains("were kept"), row.playersFiles) << said.constData();
    EXPECT_EQ(support::treeState(dest), left);
    EXPECT_EQ(support::treeState(setup), setupAfter);
    EXPECT_FALSE(newerRecorded());
}

INSTANTIATE_TEST_SUITE_P(KilledInstalls, KillTable, ::testing::ValuesIn(kKillRows),
                         [](const ::testing::TestParamInfo<KillRow>& info) { return std::string(info.param.id); });

// Nothing installed yet, the Installer installs into a folder the player
// chose (here one an earlier version's setting names), which holds files of
// theirs named like files of the package, and is killed while it places its
// files, or once it has saved its record. The next Installer proposes its
// own folder, and settles the chosen one first: taken back, it holds the
// player's files as they were and the Installer installs where it proposes;
// completed, it is the install, which the Installer then proposes and
// installs again. The uninstaller of the install then leaves only the
// player's files, and nothing of the program's in the account.
class KilledInAChosenFolder : public KilledPrograms, public ::testing::WithParamInterface<KillAt>
{
};

TEST_P(KilledInAChosenFolder, IsSettledByAnInstallerThatProposesAnother)
{
    const QString chosen = tmp.path() + "/chosen/Nimbra/";
    const bool recorded = GetParam() == KillAt::Recorded;
    support::TreeState chosenBefore;
    bool landed = false;
    for (int attempt = 0; attempt < 5 && !landed; ++attempt) {
        home().reset();
        QDir(tmp.path() + "/chosen").removeRecursively();
        ASSERT_NO_FATAL_FAILURE(placePlayersFiles(chosen));
        for (int i = 0; i < kDataFiles; ++i)
            ASSERT_TRUE(writeFile(chosen + QString("data/%1.bin").arg(i, 4, 10, QChar('0')), "mine"));
        chosenBefore = support::treeState(chosen);
        ASSERT_NO_FATAL_FAILURE(prepareSetupFolder());
        {
            QSettings choice("Varrick", "Nimbra");
            choice.setValue("path", chosen);
        }
        ASSERT_EQ(defaultInstallLocation(), chosen);
        landed = killInstallerIn(GetParam(), chosen);
        QFile::remove(QSettings("Varrick", "Nimbra").fileName());
        QDir().rmdir(home().path("config/Varrick"));
    }
    ASSERT_TRUE(landed) << "no kill landed in the step in five tries";
    ASSERT_NE(defaultInstallLocation(), chosen);

    ASSERT_NO_FATAL_FAILURE(installNewer());
    const QString installed = recorded ? chosen : dest;
    const support::TreeState newer = support::treeState(tmp.path() + "/newer");
    EXPECT_EQ(uninstallValue("InstallLocation").toString(), installed);
    EXPECT_FALSE(QFileInfo::exists(InstallRuns::path()));
    if (recorded) {
        EXPECT_EQ(support::treeState(chosen), installedOver(chosenBefore, newer));
        EXPECT_FALSE(QFileInfo::exists(dest));
    } else {
        EXPECT_EQ(support::treeState(chosen), chosenBefore);
        EXPECT_EQ(support::treeState(dest), installedOver({}, newer));
    }

    GroupProcess uninstaller;
    uninstaller.setProcessEnvironment(uninstallerEnvironment());
    uninstaller.start(installed + "uninstaller", QStringList());
    ASSERT_TRUE(uninstaller.waitForFinished(120000));
    const QByteArray said = uninstaller.readAllStandardOutput() + uninstaller.readAllStandardError();
    EXPECT_EQ(uninstaller.exitCode(), 0) << said.constData();
    // The files the completed install replaced have gone as installs do.
    support::TreeState left = chosenBefore;
    if (recorded)
        left = {{".", chosenBefore.at(".")}, {"mysave.dat", chosenBefore.at("mysave.dat")}, {"data", chosenBefore.at("data")}};
    EXPECT_EQ(support::treeState(chosen), left);
    EXPECT_FALSE(QFileInfo::exists(dest));
    EXPECT_EQ(homeTree(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(KilledWhere, KilledInAChosenFolder, ::testing::Values(KillAt::Placement, KillAt::Recorded),
                         [](const ::testing::TestParamInfo<KillAt>& info) {
                             return std::string(info.param == KillAt::Recorded ? "OnceRecorded" : "WhilePlacing");
                         });

}  // namespace
