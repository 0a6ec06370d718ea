// Installs and uninstalls stopped after every step they make on disk, and
// what comes next stopped again at every step; then settled or run to the
// end.
#include "installhelper.h"
#include "installruns.h"
#include "linux/installrecord.h"
#include "runfolder.h"
#include "uninstaller.h"
#include "utilities.h"

#include <gtest/gtest.h>

#include "installer/install_fixture.h"
#include "installer/private_home.h"
#include "installer/stopped_run.h"
#include "installer/tree_state.h"
#include "installer/uninstall_fixture.h"
#include "support/qt_files.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A copy of a folder, its folders made anew with their modes, its files
// linked (so that each keeps its identity, as a kill leaves it; the runs
// only ever rename, swap or remove files, never write into one).
void linkTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    QStringList below = support::treeBelow(from);
    for (const QString& rel : below) {
        const QByteArray source = QFile::encodeName(from + rel);
        const QByteArray target = QFile::encodeName(to + rel);
        struct stat st;
        if (::lstat(source.constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            ::mkdir(target.constData(), 0700);
        else if (S_ISLNK(st.st_mode))
            QFile::link(QFile::symLinkTarget(from + rel), to + rel);
        else
            ::link(source.constData(), target.constData());
    }
    // Folder modes last: a read-only one would refuse what goes into it.
    below.prepend(QString());
    std::reverse(below.begin(), below.end());
    for (const QString& rel : below) {
        struct stat st;
        if (::lstat(QFile::encodeName(from + rel).constData(), &st) == 0 && S_ISDIR(st.st_mode))
            ::chmod(QFile::encodeName(to + rel).constData(), st.st_mode & 07777);
    }
}

// An older install with the player's files in it: a save, a file of the
// name of one the newer package adds, a folder of theirs named like the
// install's own hidden folders, and one an earlier version left there with
// a file it replaced set aside. The setup folder holds the newer package.
// Each run of the newer install, of the uninstall and of what takes them
// back is stopped after every step it makes on disk, and what comes next is
// stopped again at every step; then an install or an uninstall runs to its
// end. The install folder then holds, byte for byte, the newer install over
// the player's files, or the player's files alone.
constexpr int kStopShares = 4;
class StoppedEverywhere : public UninstallTest, public ::testing::WithParamInterface<int>
{
protected:
    // The first stops are shared among the instances of a test, so that they
    // run side by side: this one takes every kStopShares-th, from its own.
    int firstStop(int round) const { return 1 + GetParam() + round * kStopShares; }

    using Files = std::map<QString, QByteArray>;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(UninstallTest::SetUp());
        // The newer version replaces the older one's files but one, and adds
        // one beside them, one in a folder of its own and one the player has
        // a file of that name of.
        const Files older{{"Nimbra", "older launcher"},
                          {"uninstaller", "older uninstaller"},
                          {"data/a.bin", "older data"},
                          {"data/older-only.bin", "older only"}};
        const Files newer{{"Nimbra", "newer launcher"},
                          {"uninstaller", "newer uninstaller"},
                          {"data/a.bin", "newer data"},
                          {"new.dat", "the package's new.dat"},
                          {"addons/extra.txt", "added"}};
        for (const auto& version : {std::make_pair("older", &older), std::make_pair("newer", &newer)}) {
            const QString tree = tmp.path() + "/" + version.first;
            QStringList top;
            for (const auto& file : *version.second) {
                ASSERT_TRUE(writeFile(tree + "/" + file.first, file.second));
                top << file.first.section('/', 0, 0);
            }
            top.removeDuplicates();
            ASSERT_NO_FATAL_FAILURE(make7z(tree, top, tmp.path() + "/" + version.first + "-package"));
        }
        // The older install with the player's files, once; each round starts
        // from a copy of it.
        home().reset();
        ASSERT_TRUE(QFile::copy(package("older"), setup + "/tavi.7z"));
        QString failure;
        runInstall(false, false, &failure);
        ASSERT_EQ(failure, "");
        ASSERT_TRUE(QFile::remove(setup + "/tavi.7z"));
        ASSERT_TRUE(QFile::copy(package("newer"), setup + "/tavi.7z"));
        for (const auto& mine : playersFiles())
            ASSERT_TRUE(writeFile(dest + mine.first, mine.second));
        m_older = support::treeState(dest);
        saved = tmp.path() + "/saved";
        save(saved);
    }

    // The player's files in the install folder.
    static Files playersFiles()
    {
        return {{"mysave.dat", "my save"},
                {"new.dat", "my new.dat"},
                {".nimbra-install-Ab12Cd/photo.jpg", "my photo"},
                {".nimbra-install-Lg34Cy/old/readme.txt", "my readme, set aside by an earlier version"},
                {".nimbra-install-Lg34Cy/new/readme.txt", "an earlier package's readme"}};
    }
    QString package(const char* version) const { return tmp.path() + "/" + version + "-package/tavi.7z"; }

    // A copy of what an install reaches in the private home, and back.
    static void save(const QString& copy)
    {
        QDir(copy).removeRecursively();
        for (const char* d : {"home", "config", "data"})
            linkTree(home().path(d), copy + "/" + d);
    }
    static void restore(const QString& copy)
    {
        home().reset();
        for (const char* d : {"home", "config", "data"})
            linkTree(copy + "/" + d, home().path(d));
    }
    // What the older install left outside its folder is as it was: its
    // record, registration and entries.
    void expectOlderOutside() const
    {
        for (const char* d : {"config", "data/applications", "data/Nimbra", "home"})
            EXPECT_EQ(support::treeState(home().path(d)), support::treeState(saved + "/" + d)) << d;
    }
    // Back to the older install.
    void restore() { restore(saved); }
    void install()
    {
        QString failure;
        runInstall(false, false, &failure);
    }
    bool uninstallerThere() const { return QFileInfo::exists(dest + "uninstaller"); }

    // The newer install over the older one and the player's files, or over
    // what else was there; its record names its files, and no file that is
    // not there.
    void expectInstalled() { expectInstalledOver(m_older); }
    void expectInstalledOver(const support::TreeState& before)
    {
        EXPECT_EQ(support::treeState(dest), installedOver(before, support::treeState(tmp.path() + "/newer")));
        InstallRecord record;
        ASSERT_TRUE(InstallRecord::load(&record));
        EXPECT_TRUE(record.isOf(dest));
        for (const char* file : {"Nimbra", "uninstaller", "data/a.bin", "new.dat", "addons/extra.txt"})
            EXPECT_TRUE(record.files.contains(dest + file)) << file;
        for (const QString& file : record.files)
            EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
        EXPECT_EQ(uninstallValue("InstallLocation").toString(), dest);
        EXPECT_EQ(readFile(home().path("data/applications/Nimbra-uninstall.desktop")).contains(dest.toUtf8()), true);
    }
    // The player's files alone: their new.dat too, unless an install that
    // replaced it had been recorded.
    support::TreeState playersLeft(bool newerRecorded) const
    {
        support::TreeState left;
        for (const auto& entry : m_older) {
            const QString name = QString::fromStdString(entry.first);
            if (name == "." || name.startsWith(".nimbra-install-") || name == "mysave.dat" ||
                (name == "new.dat" && !newerRecorded))
                left.insert(entry);
        }
        return left;
    }
    void expectUninstalled(bool newerRecorded)
    {
        EXPECT_EQ(support::treeState(dest), playersLeft(newerRecorded));
        EXPECT_FALSE(QFileInfo::exists(InstallRecord::path()));
        EXPECT_FALSE(uninstallValue("InstallLocation").isValid());
        for (const char* entry : kEntries)
            EXPECT_FALSE(QFileInfo::exists(home().path(entry))) << entry;
    }

    // After an uninstall that ran as far as it did: the uninstall again to
    // its end, or, when it has removed itself, an install. It removes
    // itself only once all else of the install has gone.
    void finishAfterStoppedUninstall(const StoppedRun& uninstall, bool newerRecorded)
    {
        if (!uninstall.stopped) {
            expectUninstalled(newerRecorded);
        } else if (uninstallerThere()) {
            EXPECT_EQ(Uninstaller::removeInstall(dest), Uninstaller::Removed);
            expectUninstalled(newerRecorded);
        } else {
            EXPECT_EQ(support::treeState(dest), playersLeft(newerRecorded)) << "files of the install left";
            install();
            ASSERT_NO_FATAL_FAILURE(expectInstalledOver(playersLeft(newerRecorded)));
        }
    }

    support::TreeState m_older;
    QString saved;
};

// True when folder holds no run folder of the program's, and nothing lists
// it as a folder being installed into.
bool killedRunsGone(const QString& folder)
{
    return !RunFolder::anyLeftIn(folder) && !InstallRuns::folders().contains(folder);
}

// A step's name and number, for the failure messages.
std::string stepName(const StoppedRun& run)
{
    return run.steps.isEmpty() ? std::string("before any step")
                               : QString("after step %1, %2").arg(run.steps.size()).arg(run.steps.last()).toStdString();
}

// An install stopped at any step, then the next install stopped anywhere
// in what it takes back or completes. What any run finds next (here the
// Installer as it opens) settles the folder: the older install as it was,
// or, once the stopped install was recorded, the newer one complete. And
// after the first stop, the next install runs to its end.
TEST_P(StoppedEverywhere, AnInstallStoppedTwiceThenSettled)
{
    const QString stopped = tmp.path() + "/stopped";
    for (int round = 0;; ++round) {
        restore();
        const StoppedRun killed = runStoppedAt(firstStop(round), [&] { install(); });
        ASSERT_FALSE(killed.steps.isEmpty()) << "the install made no step";
        if (!killed.stopped)
            break;
        SCOPED_TRACE("the install stopped " + stepName(killed));
        const bool recorded = killed.steps.contains("install recorded");
        save(stopped);
        install();
        ASSERT_NO_FATAL_FAILURE(expectInstalled());
        for (int second = 1;; ++second) {
            restore(stopped);
            const StoppedRun next = runStoppedAt(second, [&] { install(); });
            SCOPED_TRACE("the next install " + stepName(next));
            if (next.stopped) {
                InstallHelper::settleKilledRuns(dest);
            }
            if (recorded || !next.stopped) {
                ASSERT_NO_FATAL_FAILURE(expectInstalled());
            } else {
                EXPECT_EQ(support::treeState(dest), m_older);
                expectOlderOutside();
            }
            if (HasFailure())
                return;
            // Past the taking back, the next run is a first one.
            if (!next.stopped || next.steps.contains("run folder marked"))
                break;
        }
    }
}

// An install stopped at any step, then the uninstaller stopped at any step;
// then the uninstaller runs to its end, or the Installer where the stop
// took the uninstaller away (which it removes only when all else of the
// install has gone).
TEST_P(StoppedEverywhere, AnInstallStoppedThenAnUninstallStoppedThenFinished)
{
    const QString stopped = tmp.path() + "/stopped";
    auto uninstall = [&] { Uninstaller::removeInstall(dest); };
    for (int round = 0;; ++round) {
        restore();
        const StoppedRun killed = runStoppedAt(firstStop(round), [&] { install(); });
        if (!killed.stopped)
            break;
        SCOPED_TRACE("the install stopped " + stepName(killed));
        ASSERT_TRUE(uninstallerThere()) << "the install took the uninstaller away";
        const bool recorded = killed.steps.contains("install recorded");
        save(stopped);
        for (int second = 1;; ++second) {
            restore(stopped);
            const StoppedRun next = runStoppedAt(second, uninstall);
            SCOPED_TRACE("the uninstall " + stepName(next));
            ASSERT_NO_FATAL_FAILURE(finishAfterStoppedUninstall(next, recorded));
            if (HasFailure())
                return;
            // Once the killed run is settled, what follows is the uninstall
            // of a settled install, stopped at every step after the first
            // stop at the install's first step, and in the test below.
            if (!next.stopped || (killed.steps.size() > 1 && next.steps.contains("run folder removed")))
                break;
        }
    }
}

// The newer install complete, then the uninstaller stopped at any step and
// run again, stopped at any step; then it runs to its end, or the Installer
// where it has removed itself.
TEST_P(StoppedEverywhere, AnUninstallStoppedTwiceThenFinished)
{
    restore();
    install();
    ASSERT_NO_FATAL_FAILURE(expectInstalled());
    const QString installed = tmp.path() + "/installed";
    const QString stopped = tmp.path() + "/stopped";
    save(installed);
    auto uninstall = [&] { Uninstaller::removeInstall(dest); };
    for (int round = 0;; ++round) {
        restore(installed);
        const StoppedRun killed = runStoppedAt(firstStop(round), uninstall);
        if (!killed.stopped)
            break;
        SCOPED_TRACE("the uninstall stopped " + stepName(killed));
        if (!uninstallerThere()) {
            ASSERT_NO_FATAL_FAILURE(finishAfterStoppedUninstall(killed, true));
            continue;
        }
        save(stopped);
        for (int second = 1;; ++second) {
            restore(stopped);
            const StoppedRun next = runStoppedAt(second, uninstall);
            SCOPED_TRACE("then " + stepName(next));
            ASSERT_NO_FATAL_FAILURE(finishAfterStoppedUninstall(next, true));
            if (HasFailure())
                return;
            if (!next.stopped)
                break;
        }
    }
}

// Nothing installed yet, an install into a folder the player chose, which
// holds files of theirs (one named like a file of the package), stopped at
// any step. What the Installer does as it opens, proposing its own folder
// unless the stopped install had registered itself, settles the chosen one:
// the player's files as they were and nothing of the program's in the
// account, or, once the install was recorded, the install complete and
// registered there, which its uninstall then removes.
TEST_P(StoppedEverywhere, AnInstallIntoAChosenFolderStoppedIsSettledWhateverTheInstallerProposes)
{
    const QString chosen = tmp.path() + "/chosen/Nimbra/";
    const support::TreeState newer = support::treeState(tmp.path() + "/newer");
    for (int round = 0;; ++round) {
        home().reset();
        QDir(tmp.path() + "/chosen").removeRecursively();
        ASSERT_TRUE(writeFile(chosen + "mysave.dat", "my save"));
        ASSERT_TRUE(writeFile(chosen + "new.dat", "my new.dat"));
        const support::TreeState before = support::treeState(chosen);
        const StoppedRun killed = runStoppedAt(firstStop(round), [&] {
            InstallHelper helper(chosen, true, true);
            helper.run();
        });
        ASSERT_FALSE(killed.steps.isEmpty()) << "the install made no step";
        if (!killed.stopped)
            break;
        SCOPED_TRACE("the install stopped " + stepName(killed));
        const bool recorded = killed.steps.contains("install recorded");

        InstallHelper::settleKilledRuns(defaultInstallLocation());
        EXPECT_TRUE(killedRunsGone(chosen));
        if (!recorded) {
            EXPECT_EQ(support::treeState(chosen), before);
            EXPECT_EQ(homeTree(), QStringList());
        } else {
            EXPECT_EQ(support::treeState(chosen), installedOver(before, newer));
            EXPECT_EQ(uninstallValue("InstallLocation").toString(), chosen);
            for (const char* entry : kEntries)
                EXPECT_TRUE(readFile(home().path(entry)).contains(chosen.toUtf8())) << entry;
            EXPECT_EQ(Uninstaller::removeInstall(chosen), Uninstaller::Removed);
            EXPECT_EQ(support::treeState(chosen),
                      (support::TreeState{{".", before.at(".")}, {"mysave.dat", before.at("mysave.dat")}}));
            EXPECT_EQ(homeTree(), QStringList());
        }
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Shares, StoppedEverywhere, ::testing::Range(0, kStopShares));

}  // namespace
