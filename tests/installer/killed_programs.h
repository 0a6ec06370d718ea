// The real programs killed in the middle of their work over an older
// install of many files, and where in the Installer's work a kill lands.
#ifndef TESTS_INSTALLER_KILLED_PROGRAMS_H
#define TESTS_INSTALLER_KILLED_PROGRAMS_H

#include "linux/installrecord.h"

#include <gtest/gtest.h>

#include "installer/built_programs.h"
#include "installer/private_home.h"
#include "installer/process_group.h"
#include "installer/uninstall_fixture.h"
#include "support/wait.h"

#include <QByteArray>
#include <QChar>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <ostream>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

// The step of the Installer's work a kill lands in.
enum class KillAt {
    Unpack,
    Placement,
    Recorded  // its install recorded, the files it replaced not yet gone
};

// A kill point by name, in the list of tests and in failure messages.
inline void PrintTo(KillAt at, std::ostream* os)
{
    *os << (at == KillAt::Unpack ? "while unpacking" : at == KillAt::Placement ? "while placing"
                                                                               : "once recorded");
}

// True once no process of the group is left but zombies.
inline bool groupEnded(pid_t group)
{
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid pgrp ...: the fields after the command's
        // closing parenthesis.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toInt() == group && fields[0] != "Z")
            return false;
    }
    return true;
}

// How many entries a folder holds.
inline int entryCount(const QString& folder)
{
    return int(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size());
}

// The real programs over an older install of many files, with the player's
// files in and beside it: the newer package adds a file, one in a folder of
// its own, and one named like a file of the player's.
class KilledPrograms : public UninstallTest
{
protected:
    static constexpr int kDataFiles = 2000;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(UninstallTest::SetUp());
        // Many files, so that a kill lands inside each step; the uninstaller
        // goes with both versions.
        for (const char* version : {"older", "newer"}) {
            const QString tree = tmp.path() + "/" + version;
            for (int i = 0; i < kDataFiles; ++i)
                ASSERT_TRUE(writeFile(tree + QString("/data/%1.bin").arg(i, 4, 10, QChar('0')),
                                      version + QByteArray(4096, char('a' + i % 26))));
            ASSERT_TRUE(writeFile(tree + "/Nimbra", version + QByteArray(" launcher")));
            ASSERT_TRUE(copyProgram("uninstaller", tree));
            QStringList entries{"data", "Nimbra", "uninstaller"};
            if (QByteArray(version) == "newer") {
                ASSERT_TRUE(writeFile(tree + "/added.txt", "added"));
                ASSERT_TRUE(writeFile(tree + "/readme.txt", "the package's readme"));
                ASSERT_TRUE(writeFile(tree + "/addons/extra.txt", "added too"));
                entries << "added.txt"
                        << "readme.txt"
                        << "addons";
            }
            ASSERT_NO_FATAL_FAILURE(make7z(tree, entries, tmp.path() + "/" + version + "-package"));
        }
    }
    QString package(const char* version) const { return tmp.path() + "/" + version + "-package/tavi.7z"; }

    // The older version installed, the player's files placed, and the setup
    // folder ready for the newer one.
    void prepare(bool playersFiles)
    {
        home().reset();
        QDir(setup).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(setup));
        ASSERT_TRUE(QFile::copy(package("older"), setup + "/tavi.7z"));
        QString failure;
        runInstall(false, false, &failure);
        ASSERT_EQ(failure, "");
        ASSERT_EQ(readFile(dest + "Nimbra"), "older launcher");
        ASSERT_TRUE(QFile::remove(setup + "/tavi.7z"));
        if (playersFiles) {
            ASSERT_NO_FATAL_FAILURE(placePlayersFiles(dest));
        }
        ASSERT_NO_FATAL_FAILURE(prepareSetupFolder());
    }
    // The player's files in a folder: a save, and a file of the name of
    // one the newer package adds.
    static void placePlayersFiles(const QString& folder)
    {
        ASSERT_TRUE(writeFile(folder + "mysave.dat", "my save"));
        ASSERT_TRUE(writeFile(folder + "readme.txt", "my readme"));
    }
    // The setup folder with the newer package, beside the player's files.
    void prepareSetupFolder()
    {
        QDir(setup).removeRecursively();
        for (const char* mine : {"notes.txt", "photos/a.jpg"})
            ASSERT_TRUE(writeFile(setup + "/" + mine, QByteArray("mine: ") + mine));
        ASSERT_TRUE(QFile::copy(package("newer"), setup + "/tavi.7z"));
        ASSERT_TRUE(copyProgram("Installer", setup));
    }

    // The newer version installed by the real Installer, which then removes
    // its setup files.
    void installNewer()
    {
        ASSERT_EQ(runInstaller(setup, "INSTALLER_INSTALL_AT_START"), 0);
        ASSERT_TRUE(setupFilesRemoved());
    }
    // Waits until the program an Installer that installed leaves behind has
    // removed its setup files; left running, it would take the package the
    // next setup folder is given.
    bool setupFilesRemoved() const
    {
        return support::WaitUntil(
            [&] { return !QFileInfo::exists(setup + "/Installer") && !QFileInfo::exists(setup + "/tavi.7z"); }, 60000);
    }
    // This run's folder in the install folder (or in folder); empty when
    // there is none.
    QString runFolder() const { return runFolderIn(dest); }
    static QString runFolderIn(const QString& folder)
    {
        const QStringList found = QDir(folder).entryList({".nimbra-install-*"}, QDir::Dirs | QDir::Hidden);
        return found.isEmpty() ? QString() : folder + found.first() + "/";
    }
    // True once the newer install's record is saved (in folder).
    bool newerRecorded() const { return newerRecordedIn(dest); }
    static bool newerRecordedIn(const QString& folder)
    {
        InstallRecord record;
        return InstallRecord::load(&record) && record.files.contains(folder + "added.txt");
    }

    // Starts program from folder, as a player or a script does, and kills it
    // once underWay says so (atKill runs right then); false when it ended
    // first. The programs it started go with it.
    bool killWhen(const QString& program, const QProcessEnvironment& env, const std::function<bool()>& underWay,
                  const std::function<void()>& atKill = {})
    {
        GroupProcess p;
        p.setProcessEnvironment(env);
        p.start(program, QStringList());
        EXPECT_TRUE(p.waitForStarted());
        const pid_t pid = pid_t(p.processId());
        QElapsedTimer waited;
        waited.start();
        while (!underWay() && ::kill(pid, 0) == 0 && waited.elapsed() < 120000)
            ::usleep(100);
        const bool killed = ::kill(pid, SIGKILL) == 0;
        if (atKill)
            atKill();
        p.waitForFinished();
        const bool sigkilled = killed && p.exitStatus() == QProcess::CrashExit;
        EXPECT_TRUE(support::WaitUntil([&] { return groupEnded(pid); }, 10000)) << "a program of the run goes on";
        // A run that ended before the kill may have left what removes its
        // setup files once it has ended: that ends too before anything
        // else is tried.
        EXPECT_TRUE(support::WaitUntil([&] { return !programRuns(program); }, 60000)) << "a program of the run goes on";
        return sigkilled;
    }
    QProcessEnvironment uninstallerEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("UNINSTALLER_ASSUME_YES", "1");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        return env;
    }

    // Kills the Installer inside the step; whether the kill landed there (a
    // loaded machine may let the step end first): while unpacking, part of
    // the package is unpacked and nothing placed; while placing, part of the
    // files are placed; once recorded, the files it replaced are not all
    // gone.
    bool killInstallerIn(KillAt at) { return killInstallerIn(at, dest); }
    bool killInstallerIn(KillAt at, const QString& installFolder)
    {
        auto runFolder = [&] { return runFolderIn(installFolder); };
        auto newerRecorded = [&] { return newerRecordedIn(installFolder); };
        auto underWay = [&] {
            const QString folder = runFolder();
            if (folder.isEmpty())
                return false;
            switch (at) {
            case KillAt::Unpack:
                return QFileInfo::exists(folder + "new/data/0100.bin");
            case KillAt::Placement:
                // Placing replaces the older files under data/ after it
                // has added the new ones.
                return QFileInfo::exists(folder + "old/data");
            case KillAt::Recorded:
                return newerRecorded();
            }
            return false;
        };
        // The archiver ends with the Installer, but only once the killed
        // program's memory is gone: what it had unpacked by the kill tells.
        int unpackedAtKill = 0;
        if (!killWhen(setup + "/Installer", unattendedInstaller("INSTALLER_INSTALL_AT_START"), underWay,
                      [&] { unpackedAtKill = entryCount(runFolder() + "new/data"); }))
            return false;
        const QString folder = runFolder();
        if (folder.isEmpty())
            return false;
        const int unpacked = entryCount(folder + "new/data");
        const int setAside = entryCount(folder + "old/data");
        switch (at) {
        case KillAt::Unpack:
            return !QFileInfo::exists(folder + "placing.json") && unpackedAtKill > 0 && unpackedAtKill < kDataFiles;
        case KillAt::Placement:
            return QFileInfo::exists(folder + "placing.json") && !newerRecorded() && setAside > 0 && unpacked > 0;
        case KillAt::Recorded:
            return newerRecorded() && setAside > 0;
        }
        return false;
    }
};

#endif  // TESTS_INSTALLER_KILLED_PROGRAMS_H
