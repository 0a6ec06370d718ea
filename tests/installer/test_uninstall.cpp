// The uninstall: what it removes and what of the player's it keeps, what
// it asks and where it refuses, the uninstaller as a program, and an
// uninstall beside an install or cut short inside a save.
#include "installhelper.h"
#include "installruns.h"
#include "installsteps.h"
#include "linux/installrecord.h"
#include "msgbox.h"
#include "osutil.h"
#include "registerhelper.h"
#include "runfolder.h"
#include "uninstaller.h"
#include "utilities.h"

#include <gtest/gtest.h>

#include "fakes/FakeUpdateServer.h"
#include "installer/built_programs.h"
#include "installer/forked_child.h"
#include "installer/private_home.h"
#include "installer/process_group.h"
#include "installer/rename_hook.h"
#include "installer/stopped_run.h"
#include "installer/tree_state.h"
#include "installer/uninstall_fixture.h"
#include "support/wait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Answers every message box a run shows with its first button, or with its
// second for the one text given, and keeps the texts asked.
struct AnsweredBoxes
{
    QStringList asked;
    QTimer timer;
    explicit AnsweredBoxes(const QString& cancelAt = QString())
    {
        QObject::connect(&timer, &QTimer::timeout, [this, cancelAt] {
            auto* box = qobject_cast<MsgBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            asked << box->label()->text();
            (asked.last() == cancelAt ? box->cancelButton() : box->okButton())->click();
        });
        timer.start(20);
    }
    QString last() const { return asked.isEmpty() ? QString() : asked.last(); }
};

// The uninstall removes what the install made and nothing of the user's
// around it; its last words say the user's files in the folder were kept
// only when there are some: not over an empty folder that was the user's
// before the install.
TEST_F(UninstallTest, RemovesWhatTheInstallMadeAndNothingElse)
{
    const QString beside = QFileInfo(QDir::cleanPath(dest)).absolutePath() + "/notes.txt";
    const QByteArray othersEntry = "[Desktop Entry]\nType=Application\nName=Nimbra\nExec=\"/opt/Other/Nimbra\"\n";
    enum Around {
        Nothing,
        FilesAndEntriesBeside,
        EmptyFolderOfTheUsers,
        FileInTheFolder,
        FolderNamedLikeTheInstallsOwn,
        FilesAnEarlierVersionSetAside
    };
    struct Case
    {
        const char* name;
        Around around;
        bool saysKept;
    };
    const Case cases[] = {
        {"nothing of the user's around", Nothing, false},
        {"the user's files and entries around", FilesAndEntriesBeside, false},
        {"the install folder was an empty folder of the user's", EmptyFolderOfTheUsers, false},
        {"a file of the user's in the install folder", FileInTheFolder, true},
        {"a folder of the user's named like the install's hidden folders", FolderNamedLikeTheInstallsOwn, true},
        {"a file an earlier version replaced, set aside in such a folder", FilesAnEarlierVersionSetAside, true},
    };
    const QString done = "Nimbra has been uninstalled.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        home().reset();
        ASSERT_TRUE(QDir().mkpath(home().path("home/Desktop")));
        if (c.around == FilesAndEntriesBeside) {
            ASSERT_TRUE(writeFile(beside, "mine"));
            ASSERT_TRUE(writeFile(home().path("home/Desktop/Other.desktop"), "[Desktop Entry]\nExec=other\n"));
            // An entry of the launcher's name for another program: the
            // install kept it, so does the uninstall.
            ASSERT_TRUE(writeFile(shortcut("data/applications"), othersEntry));
            ASSERT_TRUE(writeFile(home().path("config/autostart/other.desktop"), "[Desktop Entry]\nExec=other\n"));
            QSettings(RegStore::hiveFile("HKEY_LOCAL_MACHINE"), QSettings::IniFormat).setValue("Software/Other/Value", "sz:kept");
        }
        if (c.around == EmptyFolderOfTheUsers) {
            ASSERT_TRUE(QDir().mkpath(dest));
        }
        if (c.around == FolderNamedLikeTheInstallsOwn) {
            ASSERT_TRUE(writeFile(dest + ".nimbra-install-Ab12Cd/photo.jpg", "my photo"));
        }
        if (c.around == FilesAnEarlierVersionSetAside) {
            ASSERT_TRUE(writeFile(dest + ".nimbra-install-Lg34Cy/old/readme.txt", "my readme"));
        }
        if (c.around == FileInTheFolder) {
            ASSERT_TRUE(writeFile(dest + "mysave.dat", "my save"));
        }
        const QStringList before = homeTree();
        ASSERT_NO_FATAL_FAILURE(install());
        ASSERT_TRUE(QFileInfo::exists(shortcut("home/Desktop")));
        ASSERT_TRUE(QFileInfo::exists(home().path("data/applications/Nimbra-uninstall.desktop")));

        AnsweredBoxes boxes;
        EXPECT_EQ(Uninstaller::run(dest, false), Uninstaller::Removed);
        QString said = c.saysKept ? done + "\nYour own files in " + dest + " were kept." : done;
        if (c.around == FilesAnEarlierVersionSetAside)
            said += "\nFiles that an interrupted install had replaced were kept in " + dest + ".nimbra-install-Lg34Cy.";
        EXPECT_EQ(boxes.last(), said);
        EXPECT_EQ(homeTree(), before);
        EXPECT_FALSE(uninstallValue("InstallLocation").isValid());
        if (c.around == FilesAndEntriesBeside) {
            EXPECT_EQ(readFile(beside), "mine");
            EXPECT_EQ(readFile(shortcut("data/applications")), othersEntry);
            EXPECT_EQ(RegStore::readString("HKEY_LOCAL_MACHINE", "Software\\Other", "Value"), "kept");
        }
    }
}

// An update replaces a file of the install and adds one in folders of its
// own; the uninstall removes those too, and the install folder with them,
// unless a player's file is left in a folder the update made.
TEST_F(UninstallTest, RemovesWhatAnUpdateAddedToo)
{
    fakes::FakeUpdateServer server;
    ASSERT_TRUE(server.start());
    server.setFiles({{"sub/a.txt", "newer"}, {"plugins/deep/extra.so", "library"}});
    // The updater runs in place from the temporary folder, as its
    // relaunched copy does.
    const QString updaterDir = OSUtil::tempDir() + "updater-copy";
    ASSERT_TRUE(QDir().mkpath(updaterDir));
    ASSERT_TRUE(copyProgram("updater", updaterDir));
    struct Case
    {
        const char* name;
        bool playersFile;
    };
    for (const Case c : {Case{"nothing else in the folder", false}, Case{"a player's file in it", true}}) {
        SCOPED_TRACE(c.name);
        home().reset();
        const QStringList before = homeTree();
        ASSERT_NO_FATAL_FAILURE(install());
        ASSERT_TRUE(writeFile(OSUtil::tempDir() + "tavi_updater_args.txt", "3\n" + dest.toUtf8() + "\n"));
        ASSERT_TRUE(writeFile(OSUtil::tempDir() + "_updater_tavi.json",
                              "{\"Repository\": \"" + server.repositoryUrl().toUtf8() + "\"}"));
        GroupProcess updater;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        updater.setProcessEnvironment(env);
        updater.start(updaterDir + "/updater", QStringList());
        ASSERT_TRUE(updater.waitForFinished(90000));
        ASSERT_EQ(updater.exitCode(), 0);
        ASSERT_EQ(readFile(dest + "sub/a.txt"), "newer");
        ASSERT_EQ(readFile(dest + "plugins/deep/extra.so"), "library");
        if (c.playersFile) {
            ASSERT_TRUE(writeFile(dest + "plugins/mine.txt", "mine"));
        }

        Uninstaller::Kept kept;
        EXPECT_EQ(Uninstaller::removeInstall(dest, &kept), Uninstaller::Removed);
        EXPECT_EQ(kept.playersFiles, c.playersFile);
        if (c.playersFile) {
            EXPECT_EQ(support::treeBelow(QDir::cleanPath(dest)), (QStringList{"/plugins", "/plugins/mine.txt"}));
        } else {
            EXPECT_EQ(homeTree(), before);
        }
    }
}

// The uninstall removes what the install recorded, nothing of the player's:
// not what was in the folder before, not a folder the install path leads
// to through a link, not a folder a registration names, not an empty
// folder outside the install folder that the record names.
TEST_F(UninstallTest, KeepsThePlayersFilesWhereverTheInstallPointed)
{
    enum Kind {
        FolderHeldFiles,
        FolderIsALink,
        RegistrationElsewhere,
        RecordNamesAFolderOutside
    };
    struct Case
    {
        const char* name;
        Kind kind;
        Uninstaller::Result result;
    };
    const Case cases[] = {
        {"the install folder held the player's files", FolderHeldFiles, Uninstaller::Removed},
        {"the install folder is a link to the player's pictures", FolderIsALink, Uninstaller::Removed},
        {"the registration names another folder", RegistrationElsewhere, Uninstaller::RemovedInPart},
        {"the record names an empty folder outside", RecordNamesAFolderOutside, Uninstaller::Removed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        home().reset();
        const QString mine = tmp.path() + "/" + QString::number(int(c.kind)) + "/Pictures";
        ASSERT_TRUE(writeFile(mine + "/mysave.dat", "mine"));
        ASSERT_TRUE(writeFile(mine + "/sub/photo.jpg", "mine too"));
        ASSERT_TRUE(QDir().mkpath(mine + "/empty"));
        QString folder = dest;
        if (c.kind == FolderHeldFiles) {
            folder = dest = mine + "/";
        } else if (c.kind == FolderIsALink) {
            dest = tmp.path() + "/" + QString::number(int(c.kind)) + "/Games/Nimbra/";
            ASSERT_TRUE(QDir().mkpath(tmp.path() + "/" + QString::number(int(c.kind)) + "/Games"));
            ASSERT_TRUE(QFile::link(mine, QDir::cleanPath(dest)));
            folder = dest;
        }
        const QStringList before = support::treeBelow(mine);
        ASSERT_NO_FATAL_FAILURE(install());
        ASSERT_EQ(readFile(mine + "/sub/photo.jpg"), "mine too");
        if (c.kind == RegistrationElsewhere) {
            ASSERT_TRUE(RegisterHelper::addInstallerReg(mine + "/", "", "Nimbra", 0));
            folder = mine + "/";
        }
        if (c.kind == RecordNamesAFolderOutside) {
            InstallRecord record;
            ASSERT_TRUE(InstallRecord::load(&record));
            record.folders << mine + "/empty";
            ASSERT_TRUE(record.save());
        }

        EXPECT_EQ(Uninstaller::run(folder, true), c.result);
        EXPECT_EQ(support::treeBelow(mine), before);
        EXPECT_EQ(readFile(mine + "/mysave.dat"), "mine");
        if (c.kind == RegistrationElsewhere) {
            // The install itself is untouched: its record names it.
            EXPECT_EQ(readFile(dest + "sub/a.txt"), "deep");
            dest = defaultInstallLocation();
        } else {
            EXPECT_FALSE(QFileInfo::exists(dest + "sub/a.txt")) << "the package's file";
            EXPECT_FALSE(QFileInfo::exists(dest + "userdata")) << "the launcher's data";
            EXPECT_FALSE(QFileInfo::exists(shortcut("home/Desktop")));
        }
        if (c.kind == FolderIsALink) {
            EXPECT_TRUE(QFileInfo(QDir::cleanPath(dest)).isSymLink());
        }
        dest = defaultInstallLocation();
    }
}

TEST_F(UninstallTest, AsksFirstAndRefusesWhereItMust)
{
    const QString confirm = "Are you sure you want to uninstall Nimbra?";
    const QString running = "Nimbra is running. Quit it and uninstall?";
    struct Case
    {
        const char* name;
        bool registered;       // this folder is the registered install
        bool launcherRunning;  // a launcher runs from this folder
        bool assumeYes;
        const char* cancelAt;  // the question answered with cancel
        const char* asked;     // the last question asked
        Uninstaller::Result result;
    };
    const Case cases[] = {
        {"another folder registered", false, false, false, "", "Nimbra is not installed in this folder.",
         Uninstaller::NotInstalledHere},
        {"the question answered cancel", true, false, false, "Are you sure you want to uninstall Nimbra?",
         "Are you sure you want to uninstall Nimbra?", Uninstaller::Cancelled},
        {"the launcher runs, answered cancel", true, true, false, "Nimbra is running. Quit it and uninstall?",
         "Nimbra is running. Quit it and uninstall?", Uninstaller::Cancelled},
        {"the launcher runs, unattended", true, true, true, "", "", Uninstaller::LauncherRunning},
        {"the launcher runs, answered quit", true, true, false, "", "Nimbra has been uninstalled.", Uninstaller::Removed},
        // An Installer holds the folder: it is told before it is asked.
        {"an Installer works in the folder", true, false, false, "",
         "Nimbra is being installed in this folder. Nothing was removed; try again when the install has finished.",
         Uninstaller::InstallRunning},
    };
    // A launcher started by hand from elsewhere, of this account, runs all along:
    // it holds none of the install's files.
    const QString elsewhere = tmp.path() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::copy("/bin/sleep", elsewhere + "/Nimbra"));
    GroupProcess other;
    other.start(elsewhere + "/Nimbra", {"600"});
    ASSERT_TRUE(other.waitForStarted());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        home().reset();
        ASSERT_NO_FATAL_FAILURE(install());
        if (!c.registered)
            RegisterHelper::addInstallerReg(tmp.path() + "/registered/Nimbra/", "", "Nimbra", 0);
        GroupProcess launcher;
        if (c.launcherRunning) {
            ASSERT_NO_FATAL_FAILURE(makeLauncherRunnable());
            launcher.start(dest + "Nimbra", {"600"});
            ASSERT_TRUE(launcher.waitForStarted());
            ASSERT_TRUE(support::WaitUntil([&] { return Utilities::getRunningAppCount("Nimbra", dest) == 1; }));
        }
        InstallFolderLock installer;
        if (c.result == Uninstaller::InstallRunning) {
            ASSERT_EQ(installer.take(dest), InstallFolderLock::Taken);
        }
        AnsweredBoxes boxes(c.cancelAt);
        QElapsedTimer took;
        took.start();
        EXPECT_EQ(Uninstaller::run(dest, c.assumeYes), c.result);
        EXPECT_EQ(boxes.last(), c.asked) << boxes.asked.join(" | ").toStdString();
        // Asked once, never in a loop; the unattended form gives up at once.
        EXPECT_EQ(boxes.asked.count(running), c.launcherRunning && !c.assumeYes ? 1 : 0);
        EXPECT_LT(took.elapsed(), 10000);
        EXPECT_EQ(other.state(), QProcess::Running);
        if (c.result == Uninstaller::Removed) {
            EXPECT_TRUE(launcher.state() == QProcess::NotRunning || launcher.waitForFinished(10000))
                << "the launcher was ended";
            EXPECT_FALSE(QFileInfo::exists(dest));
            continue;
        }
        EXPECT_EQ(launcher.state(), c.launcherRunning ? QProcess::Running : QProcess::NotRunning);
        // Nothing was touched.
        for (const QString& kept : {dest + "Nimbra", shortcut("home/Desktop"), RegStore::autostartEntryPath()})
            EXPECT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();
        EXPECT_TRUE(uninstallValue("InstallLocation").isValid());
    }
}

// The program as the menu entry or a script starts it: one at a time (a
// second leaves the first one's log alone), giving up at once while the
// launcher runs from its folder, and saying when it is done.
TEST_F(UninstallTest, ProgramSaysWhatHappenedAndRunsAlone)
{
    enum Obstacle {
        None,
        SecondUninstaller,
        LauncherRuns
    };
    struct Case
    {
        const char* name;
        Obstacle obstacle;
        int code;
        const char* said;
    };
    const Case cases[] = {
        {"another uninstaller runs", SecondUninstaller, 7, "uninstaller: another uninstaller is already running\n"},
        {"the launcher runs from the folder", LauncherRuns, 6, "uninstaller: Nimbra is running from "},
        {"nothing in the way", None, 0, "uninstaller: Nimbra has been uninstalled\n"},
    };
    const QString log = OSUtil::tempDir() + "TaviUninstaller.log";
    // One install for all: only the last case may remove it.
    ASSERT_TRUE(QDir().mkpath(staging));
    ASSERT_TRUE(copyProgram("uninstaller", staging));
    ASSERT_NO_FATAL_FAILURE(install({"uninstaller"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupProcess launcher;
        if (c.obstacle == LauncherRuns) {
            ASSERT_NO_FATAL_FAILURE(makeLauncherRunnable());
            launcher.start(dest + "Nimbra", {"600"});
            ASSERT_TRUE(launcher.waitForStarted());
        }
        if (c.obstacle == SecondUninstaller) {
            ASSERT_TRUE(writeFile(log, "the first one's log\n"));
            ASSERT_FALSE(OSUtil::createSingleInstanceMutex("TaviUninstallMutex"));
        }
        QByteArray out;
        const int code = runUninstaller(&out);
        OSUtil::closeSingleInstanceMutex();
        EXPECT_EQ(code, c.code) << out.constData();
        EXPECT_TRUE(out.contains(c.said)) << out.constData();
        EXPECT_EQ(QFileInfo::exists(dest), c.obstacle != None);
        if (c.obstacle == SecondUninstaller) {
            EXPECT_EQ(readFile(log), "the first one's log\n");
        }
        if (c.obstacle == LauncherRuns) {
            EXPECT_EQ(launcher.state(), QProcess::Running);
        }
    }
}

// The uninstall of one folder, held just before it removes the install
// record, while an install into another folder runs to its end: it
// finishes its own uninstall and leaves the other install whole, with its
// record, key and entries, so that its uninstall then removes it.
TEST_F(UninstallTest, AnUninstallLeavesAnInstallElsewhereWhole)
{
    ASSERT_TRUE(writeFile(staging + "/uninstaller", "uninstaller"));
    ASSERT_NO_FATAL_FAILURE(install({"uninstaller"}));
    const QString other = tmp.path() + "/other/Nimbra/";
    ForkedChild uninstall;
    ASSERT_TRUE(uninstall.startStoppedAt("uninstaller removed", [&] { return int(Uninstaller::removeInstall(dest)); }))
        << "the uninstall ended before it removed itself";

    QString failure;
    {
        InstallHelper helper(other, true, true);
        QObject::connect(&helper, &InstallHelper::sigFailed, [&](const QString& why) { failure = why; });
        helper.run();
    }
    ASSERT_EQ(failure, "");
    ASSERT_EQ(::kill(uninstall.pid, SIGCONT), 0);
    EXPECT_EQ(uninstall.wait(), int(Uninstaller::Removed));

    InstallRecord record;
    EXPECT_TRUE(InstallRecord::load(&record) && record.isOf(other)) << record.folder.toStdString();
    EXPECT_EQ(uninstallValue("InstallLocation").toString(), other);
    for (const char* entry : kEntries)
        EXPECT_TRUE(readFile(home().path(entry)).contains(other.toUtf8())) << entry;
    EXPECT_EQ(Uninstaller::removeInstall(other), Uninstaller::Removed);
    EXPECT_FALSE(QFileInfo::exists(other));
    EXPECT_EQ(homeTree(), QStringList());
}

// What a save of the account's files left when it was cut short: the
// folder of its own beside the file, with what it wrote there.
QStringList cutShortSaves(const QStringList& paths)
{
    static const QRegularExpression saving("/\\.[^/]+\\.saving-[A-Za-z0-9]{10}(/|$)");
    QStringList found;
    for (const QString& path : paths) {
        if (saving.match(path).hasMatch())
            found << path;
    }
    return found;
}

// An install killed inside a save of each file it saves outside the install
// folder, between writing the new file and renaming it onto the file: the
// next install, or the uninstall, removes what that save left, and nothing
// of the kind, nor of the program's, is left for good in the account.
TEST_F(UninstallTest, ASaveCutShortLeavesNoTemporaryForGood)
{
    const char* const saved[] = {"config/registry/Nimbra-install.json", "config/registry/HKEY_LOCAL_MACHINE.ini",
                                 "config/registry/Nimbra-install-runs.json", "home/Desktop/Nimbra.desktop",
                                 "data/applications/Nimbra.desktop", "data/Nimbra/Quick Launch/Nimbra.desktop",
                                 "data/applications/Nimbra-uninstall.desktop"};
    for (const char* file : saved) {
        for (const bool uninstallNext : {false, true}) {
            SCOPED_TRACE(std::string(file) + (uninstallNext ? ", then an uninstall" : ", then an install"));
            QDir(tmp.path() + "/dest").removeRecursively();
            QDir(QFileInfo(QDir::cleanPath(dest)).absolutePath()).removeRecursively();
            ASSERT_NO_FATAL_FAILURE(install());
            // The list of folders is saved over an earlier one only while
            // another folder is listed.
            ASSERT_TRUE(InstallRuns::add(tmp.path() + "/gone/Nimbra/"));
            const QString target = home().path(file);
            ASSERT_TRUE(QFileInfo::exists(target) || QByteArray(file).contains("runs"));
            const StoppedRun killed = runStoppedAt(0, [&] {
                renamehook::set([target](const char*, const char* to) {
                    if (QFile::decodeName(to) == target)
                        ::raise(SIGKILL);
                });
                runInstall(true, true);
            });
            ASSERT_TRUE(killed.stopped) << "the save was never reached";
            ASSERT_FALSE(cutShortSaves(homeTree()).isEmpty()) << "the kill left no temporary";

            InstallHelper::settleKilledRuns(dest);
            if (uninstallNext) {
                EXPECT_EQ(Uninstaller::removeInstall(dest), Uninstaller::Removed);
                EXPECT_EQ(homeTree(), QStringList());
            } else {
                QString failure;
                runInstall(true, true, &failure);
                EXPECT_EQ(failure, "");
                EXPECT_EQ(cutShortSaves(homeTree()), QStringList());
                EXPECT_FALSE(QFileInfo::exists(InstallRuns::path()));
            }
            if (HasFailure())
                return;
        }
    }
}

TEST_F(UninstallTest, NeverRemovesTheHomeOrWhatHoldsIt)
{
    ASSERT_TRUE(writeFile(QDir::homePath() + "/kept", "x"));
    for (const QString& folder : {QDir::homePath(), QDir::homePath() + "/..", home().root.path() + "/"})
        EXPECT_EQ(Uninstaller::removeInstall(folder), Uninstaller::RemovedInPart) << folder.toStdString();
    EXPECT_TRUE(QFileInfo::exists(QDir::homePath() + "/kept"));
}

}  // namespace
