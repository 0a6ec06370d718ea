// Taking back what a killed run left: the run folders runs make in an
// install folder, which of them are a killed run's, and what their taking
// back may move.
#include "installhelper.h"
#include "installruns.h"
#include "osutil.h"
#include "runfolder.h"

#include <gtest/gtest.h>

#include "installer/install_fixture.h"
#include "installer/private_home.h"
#include "installer/rename_hook.h"
#include "installer/stopped_run.h"
#include "installer/tree_state.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A run folder left by a killed run is taken back and removed, also one the
// run had only just made; whatever else bears such a name stays: a folder a
// run holds, one whose taking back failed, a folder of the player's, one an
// earlier version left with a file set aside, a link (and what it points
// at), a file, a name off the pattern.
TEST(RunFolder, RemovesOnlyAbandonedFoldersOfItsOwn)
{
    home();
    QTemporaryDir tmp;
    const QString parent = tmp.path() + "/";
    RunFolder held;
    ASSERT_TRUE(held.make(parent));
    ASSERT_TRUE(RunFolder::isRunFolderName(QFileInfo(QDir::cleanPath(held.path())).fileName()));
    ASSERT_TRUE(writeFile(held.path() + "new/a", "in use"));
    // Killed runs: one with a file on its way in, one with a file it
    // replaced, one right after making its folder.
    for (const char* file : {"new/a", "old/a"}) {
        runAndVanish([&] {
            RunFolder killed;
            if (killed.make(parent))
                writeFile(killed.path() + file, "abandoned");
        });
    }
    runStoppedAt(1, [&] { RunFolder killed; killed.make(parent); });
    const QStringList made = QDir(parent).entryList({".nimbra-install-*"}, QDir::Dirs | QDir::Hidden);
    ASSERT_EQ(made.size(), 4);
    ASSERT_TRUE(writeFile(parent + ".nimbra-install-Ab12Cd/photo.jpg", "the player's"));
    ASSERT_TRUE(writeFile(parent + ".nimbra-install-Lg34Cy/old/readme.txt", "set aside by an earlier version"));
    ASSERT_TRUE(writeFile(parent + "mine/photo.jpg", "mine"));
    ASSERT_TRUE(QFile::link(parent + "mine", parent + ".nimbra-install-Li5Nk6"));
    ASSERT_TRUE(writeFile(parent + ".nimbra-install-Fi7Le8", "a file"));
    ASSERT_TRUE(writeFile(parent + ".nimbra-install-mine/x", "off the pattern"));
    support::TreeState expected = support::treeState(parent);
    QString keptBack;
    for (const QString& name : made) {
        const QString folder = parent + name + "/";
        if (QFileInfo::exists(folder + "old/a"))
            keptBack = name;
        else if (folder != held.path())
            for (auto it = expected.begin(); it != expected.end();)
                it = it->first.rfind(name.toStdString(), 0) == 0 ? expected.erase(it) : std::next(it);
    }

    QStringList handed;
    EXPECT_EQ(RunFolder::removeAbandoned(parent,
                                         [&](const QString& folder, const QString& token) {
                                             EXPECT_EQ(token.size(), 32);
                                             handed << QFileInfo(QDir::cleanPath(folder)).fileName();
                                             return !folder.contains(keptBack);
                                         }),
              2);
    // Only the killed runs' marked folders are handed over.
    EXPECT_EQ(handed.size(), 2);
    EXPECT_TRUE(handed.contains(keptBack));
    EXPECT_EQ(support::treeState(parent), expected);
    // Where files wait to be put back, the uninstaller names the folder.
    QStringList setAside = RunFolder::withFilesSetAside(parent);
    QStringList named{parent + keptBack, parent + ".nimbra-install-Lg34Cy"};
    setAside.sort();
    named.sort();
    EXPECT_EQ(setAside, named);
    const QString heldPath = held.path();
    EXPECT_TRUE(held.remove());
    EXPECT_FALSE(QFileInfo::exists(heldPath));
}

// A run stopped while it wrote its mark leaves the start of it, which is the
// run's; a file of that name with anything else in it, or beside it, is not.
TEST(RunFolder, AMarkCutShortIsTheRunsAndNothingElseIs)
{
    const QByteArray whole = "Nimbra install run " + QByteArray(32, 'a') + "\n";
    struct Case
    {
        const char* name;
        QByteArray mark;
        bool otherFile;
        RunFolder::Kind kind;
    };
    for (const Case& c : {Case{"an empty mark", "", false, RunFolder::Kind::Unfinished},
                          Case{"the start of its first word", "Nimbra inst", false, RunFolder::Kind::Unfinished},
                          Case{"part of the token", "Nimbra install run 0123", false, RunFolder::Kind::Unfinished},
                          Case{"the whole mark", whole, false, RunFolder::Kind::Marked},
                          Case{"a short token ended", "Nimbra install run 01\n", false, RunFolder::Kind::Foreign},
                          Case{"a player's file", "my notes", false, RunFolder::Kind::Foreign},
                          Case{"the start of a mark beside a file", "Nimbra", true, RunFolder::Kind::Foreign}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        const QString folder = tmp.path() + "/";
        ASSERT_TRUE(writeFile(folder + "run", c.mark));
        if (c.otherFile) {
            ASSERT_TRUE(writeFile(folder + "photo.jpg", "the player's"));
        }
        QString token;
        EXPECT_EQ(RunFolder::kindOf(folder, &token), c.kind);
        EXPECT_EQ(token, c.kind == RunFolder::Kind::Marked ? QString(32, 'a') : QString());
    }
}

// A folder stays on the list of folders being installed into while a run
// folder of the program's is left in it, so that the next Installer finds
// the killed run there, and goes once that has been settled; the list's
// file goes with its last folder.
TEST(InstallRuns, AFolderStaysListedWhileARunFolderIsLeftInIt)
{
    home().reset();
    QTemporaryDir tmp;
    const QString folder = tmp.path() + "/Nimbra/";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(InstallRuns::add(folder));
    runAndVanish([&] {
        RunFolder killed;
        killed.make(folder);
    });
    ASSERT_TRUE(InstallRuns::drop(folder));
    EXPECT_EQ(InstallRuns::folders(), QStringList{folder});
    InstallHelper::settleKilledRuns(QString());
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(InstallRuns::folders(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(InstallRuns::path()));
}

// Another account's folder of the name is left alone; only root can make
// one.
TEST(RunFolder, LeavesAnotherAccountsFolderAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder of another account's";
    home();
    QTemporaryDir tmp;
    const QString parent = tmp.path() + "/";
    runAndVanish([&] { RunFolder killed; killed.make(parent); });
    const QStringList made = QDir(parent).entryList({".nimbra-install-*"}, QDir::Dirs | QDir::Hidden);
    ASSERT_EQ(made.size(), 1);
    ASSERT_EQ(::chown(QFile::encodeName(parent + made.first()).constData(), 65534, 65534), 0);
    const support::TreeState before = support::treeState(parent);
    EXPECT_EQ(RunFolder::removeAbandoned(parent, [](const QString&, const QString&) { return true; }), 0);
    EXPECT_EQ(support::treeState(parent), before);
}

// What a run folder leaves to put back that cannot go back inside the
// install folder: a placing record that names a file or a folder above it,
// files set aside without a placing record, a replaced file whose place a
// file of the player's takes as it goes back, and a folder of the install
// that now leads elsewhere through a link. The take-back moves nothing out
// of the install folder nor onto a file, and the run folder stays with what
// it could not put back.
TEST_F(InstallTest, ATakeBackMovesNothingItCannotPutBackInside)
{
    const QString above = tmp.path() + "/dest/";
    auto markedRunFolder = [&] {
        runAndVanish([&] {
            RunFolder run;
            run.make(dest);
        });
        const QStringList made = QDir(dest).entryList({".nimbra-install-*"}, QDir::Dirs | QDir::Hidden);
        return made.isEmpty() ? QString() : dest + made.first() + "/";
    };
    auto identity = [](const QString& path) {
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? QString::number(st.st_ino) : QString();
    };
    auto writePlacing = [](const QString& aside, const QString& path, const QString& inode, const char* folder) {
        QJsonObject record{{"files", QJsonArray()}, {"folders", QJsonArray()}, {"desktop", false}, {"startMenu", false}};
        if (!path.isEmpty())
            record["files"] = QJsonArray{QJsonObject{{"path", path}, {"inode", inode}}};
        if (folder)
            record["folders"] = QJsonArray{folder};
        return writeFile(aside + "placing.json", QJsonDocument(record).toJson());
    };
    enum class Row {
        FileAbove,
        FolderAbove,
        SetAsideWithoutRecord,
        PlaceTakenOnTheWayBack,
        FolderNowALink
    };
    struct Case
    {
        const char* name;
        Row row;
    };
    for (const Case c : {Case{"a placing record naming a file above the install folder", Row::FileAbove},
                         Case{"a placing record naming a folder above the install folder", Row::FolderAbove},
                         Case{"files set aside without a placing record", Row::SetAsideWithoutRecord},
                         Case{"a file of the player's put where a replaced file goes back", Row::PlaceTakenOnTheWayBack},
                         Case{"a folder of the install that now links elsewhere", Row::FolderNowALink}}) {
        SCOPED_TRACE(c.name);
        QDir(above).removeRecursively();
        home().reset();
        ASSERT_TRUE(QDir().mkpath(dest));
        ASSERT_TRUE(writeFile(above + "outside.txt", "the player's"));
        ASSERT_TRUE(QDir().mkpath(above + "empty"));
        QString aside;
        QString justSaved;  // where the player saves a file as the take-back renames onto it
        switch (c.row) {
        case Row::FileAbove:
            aside = markedRunFolder();
            ASSERT_TRUE(writePlacing(aside, "../outside.txt", identity(above + "outside.txt"), nullptr));
            break;
        case Row::FolderAbove:
            aside = markedRunFolder();
            ASSERT_TRUE(writePlacing(aside, QString(), QString(), "../empty"));
            break;
        case Row::SetAsideWithoutRecord:
            aside = markedRunFolder();
            ASSERT_TRUE(writeFile(aside + "old/readme.txt", "the player's readme, set aside"));
            break;
        case Row::PlaceTakenOnTheWayBack:
            aside = markedRunFolder();
            ASSERT_TRUE(writeFile(aside + "new/readme.txt", "the package's readme"));
            ASSERT_TRUE(writeFile(aside + "old/readme.txt", "the player's readme, replaced"));
            ASSERT_TRUE(writePlacing(aside, "readme.txt", identity(aside + "new/readme.txt"), nullptr));
            justSaved = dest + "readme.txt";
            break;
        case Row::FolderNowALink: {
            // Stopped right after it set aside the older sub/a.txt; then the
            // folder moves out and a link to it takes its place.
            ASSERT_NO_FATAL_FAILURE(makePackage());
            runInstall(false, false);
            ASSERT_TRUE(writeFile(staging + "/sub/a.txt", "newer deep"));
            ASSERT_TRUE(QFile::remove(setup + "/tavi.7z"));
            ASSERT_NO_FATAL_FAILURE(make7z(staging, {"Nimbra", "Nimbra.png", "sub"}, setup));
            const QString placed = dest + "sub/a.txt";
            const StoppedRun stopped = runStoppedWhen(
                [placed](const char* step) {
                    return std::string(step) == "file set aside" && readFile(placed) == "newer deep";
                },
                [&] { runInstall(false, false); });
            ASSERT_TRUE(stopped.stopped);
            ASSERT_EQ(::rename(QFile::encodeName(dest + "sub").constData(), QFile::encodeName(above + "moved").constData()), 0);
            ASSERT_TRUE(QFile::link(above + "moved", dest + "sub"));
            const QStringList made = QDir(dest).entryList({".nimbra-install-*"}, QDir::Dirs | QDir::Hidden);
            ASSERT_EQ(made.size(), 1);
            aside = dest + made.first() + "/";
            break;
        }
        }
        ASSERT_FALSE(aside.isEmpty());
        // Everything but the install folder, and the run folder.
        auto outsideState = [&] {
            support::TreeState state = support::treeState(above);
            for (auto it = state.begin(); it != state.end();)
                it = it->first == "Nimbra" || it->first.rfind("Nimbra/", 0) == 0 ? state.erase(it) : std::next(it);
            return state;
        };
        const support::TreeState outsideBefore = outsideState();
        const support::TreeState asideBefore = support::treeState(aside);
        {
            renamehook::Scoped hook([justSaved](const char*, const char* to) {
                if (!justSaved.isEmpty() && QFile::decodeName(to) == justSaved && !OSUtil::pathTaken(justSaved))
                    writeFile(justSaved, "saved just now");
            });
            InstallHelper::settleKilledRuns(dest);
        }
        EXPECT_EQ(outsideState(), outsideBefore);
        if (c.row == Row::FolderNowALink) {
            EXPECT_EQ(QFile::symLinkTarget(dest + "sub"), above + "moved");
            EXPECT_TRUE(QFileInfo::exists(aside));
        } else {
            EXPECT_EQ(support::treeState(aside), asideBefore);
        }
        if (!justSaved.isEmpty()) {
            EXPECT_EQ(readFile(justSaved), "saved just now");
        }
    }
}

}  // namespace
