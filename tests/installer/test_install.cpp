// The install run in this process: what it writes into the destination,
// the account and the setup folder, whatever the destination held, what it
// refuses, and how a failed step ends.
#include "installhelper.h"
#include "linux/installrecord.h"
#include "mainwindow.h"
#include "runfolder.h"
#include "unpacker.h"
#include "utilities.h"

#include <gtest/gtest.h>

#include "installer/install_fixture.h"
#include "installer/private_home.h"
#include "installer/readonly_folder.h"
#include "installer/tree_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <ostream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The mode bits of a file or folder.
int modeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

TEST_F(InstallTest, PackageTreeIsCopiedAndRegisteredWithoutSetupFiles)
{
    ASSERT_TRUE(writeFile(staging + "/Nimbra", "launcher"));
    ASSERT_TRUE(writeFile(staging + "/Nimbra.png", "icon"));
    ASSERT_TRUE(writeFile(staging + "/sub/dir/a.txt", "deep"));
    // Names of setup files inside the package never reach the destination.
    ASSERT_TRUE(writeFile(staging + "/7za", "not the archiver"));
    make7z(staging, {"Nimbra", "Nimbra.png", "sub", "7za"}, setup);
    ASSERT_TRUE(writeFile(setup + "/.hidden", "secret"));
    ASSERT_TRUE(writeFile(dest + "sub/dir/a.txt", "old"));
    const int destMode = modeOf(dest);

    QString failure;
    EXPECT_EQ(runInstall(true, true, &failure), (QList<double>{0.0, 0.3, 0.6, 0.9, 1.0}));
    EXPECT_EQ(failure, "");

    EXPECT_EQ(readFile(dest + "Nimbra"), "launcher");
    // A folder that was there keeps its mode.
    EXPECT_EQ(modeOf(dest), destMode);
    EXPECT_EQ(readFile(dest + "sub/dir/a.txt"), "deep");
    for (const char* absent : {"tavi.7z", "7za", ".hidden"})
        EXPECT_FALSE(QFileInfo::exists(dest + absent)) << absent;

    EXPECT_EQ(uninstallValue("InstallLocation").toString(), dest);
    EXPECT_EQ(uninstallValue("DisplayName").toString(), "Nimbra");
    EXPECT_EQ(uninstallValue("Publisher").toString(), "Varrick");
    EXPECT_EQ(uninstallValue("UninstallString").toString(), '"' + dest + "uninstaller\"");
    EXPECT_EQ(uninstallValue("DisplayIcon").toString(), '"' + dest + "Nimbra\"");
    EXPECT_EQ(uninstallValue("EstimatedSize"), QVariant(qulonglong(Utilities::dirSize(dest))));
    // The copied launcher has no embedded version.
    EXPECT_FALSE(uninstallValue("DisplayVersion").isValid());
    EXPECT_EQ(getInstallLocation(), dest);
    // What it made is recorded beside the registration, for this account only.
    InstallRecord record;
    ASSERT_TRUE(InstallRecord::load(&record));
    EXPECT_EQ(record.folder, dest);
    EXPECT_TRUE(record.files.contains(dest + "sub/dir/a.txt"));
    EXPECT_TRUE(record.data.contains(dest + "comm.ini"));
    EXPECT_EQ(record.entries.size(), 4);
    EXPECT_EQ(modeOf(InstallRecord::path()), 0600);

    // The menu offers the uninstaller, with the launcher's icon.
    const QByteArray uninstall = readFile(home().path("data/applications/Nimbra-uninstall.desktop"));
    for (const QByteArray& line : {"Exec=\"" + dest.toUtf8() + "uninstaller\"\n", "Icon=" + dest.toUtf8() + "Nimbra.png\n",
                                   QByteArray("Name=Uninstall Nimbra\n")})
        EXPECT_TRUE(uninstall.contains(line)) << line.constData() << " in\n"
                                              << uninstall.constData();

    // Every entry starts the installed launcher and shows its icon.
    for (const char* link :
         {"home/Desktop/Nimbra.desktop", "data/applications/Nimbra.desktop", "data/Nimbra/Quick Launch/Nimbra.desktop"}) {
        const QByteArray entry = readFile(home().path(link));
        for (const QByteArray& line : {"Exec=\"" + dest.toUtf8() + "Nimbra\"\n", "Icon=" + dest.toUtf8() + "Nimbra.png\n",
                                       QByteArray("Comment=Cloud gaming launcher\n"), QByteArray("Categories=Game;\n")})
            EXPECT_TRUE(entry.contains(line)) << link << ": " << line.constData() << " in\n"
                                              << entry.constData();
    }
}

TEST_F(InstallTest, ShortcutFlagsChooseTheLinks)
{
    struct Case
    {
        bool desktop, startMenu;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        home().reset();
        ASSERT_NO_FATAL_FAILURE(makePackage());
        runInstall(c.desktop, c.startMenu);
        SCOPED_TRACE(QString("desktop %1 start menu %2").arg(c.desktop).arg(c.startMenu).toStdString());
        EXPECT_EQ(QFileInfo::exists(home().path("home/Desktop/Nimbra.desktop")), c.desktop);
        EXPECT_EQ(QFileInfo::exists(home().path("data/applications/Nimbra.desktop")), c.startMenu);
        EXPECT_TRUE(QFileInfo::exists(home().path("data/Nimbra/Quick Launch/Nimbra.desktop")));
        EXPECT_TRUE(QFileInfo::exists(home().path("data/applications/Nimbra-uninstall.desktop")));
    }
}

// A step that fails ends the install on its reason. What the run made is
// taken back: no entry, registration or record points at a launcher that is
// not there, and the setup folder keeps the package and the player's files.
TEST_F(InstallTest, AFailedStepSaysWhichAndLeavesNothingPointingAtAMissingLauncher)
{
    enum Blocker {
        CorruptPackage,
        ReadOnlyDestination,
        NoMenuFolder,
        NoRegistry
    };
    struct Case
    {
        const char* name;
        Blocker blocker;
        const char* failure;
    };
    const Case cases[] = {
        {"corrupt package", CorruptPackage, "Failed to unpack package."},
        {"install folder not writable", ReadOnlyDestination, "The files could not be copied into the install folder."},
        {"a file where the menu folder goes", NoMenuFolder, "The menu and desktop entries could not be made."},
        {"a file where the registration goes", NoRegistry, "The install could not be registered."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        home().reset();
        QDir(setup).removeRecursively();
        QDir(tmp.path() + "/dest").removeRecursively();
        ASSERT_TRUE(QDir().mkpath(setup));
        ASSERT_NO_FATAL_FAILURE(makePackage());
        if (c.blocker == CorruptPackage) {
            ASSERT_TRUE(writeFile(setup + "/tavi.7z", QByteArray("7z\xbc\xaf\x27\x1c garbage", 14)));
        }
        ASSERT_TRUE(writeFile(setup + "/notes.txt", "mine"));
        const QStringList setupBefore = support::treeBelow(setup);
        ASSERT_TRUE(QDir().mkpath(home().path("home/Desktop")));
        if (c.blocker == NoMenuFolder) {
            ASSERT_TRUE(writeFile(home().path("data/applications"), "not a folder"));
        }
        if (c.blocker == NoRegistry) {
            ASSERT_TRUE(writeFile(home().path("config/registry"), "not a folder"));
        }
        if (c.blocker == ReadOnlyDestination) {
            ASSERT_TRUE(QDir().mkpath(tmp.path() + "/dest"));
        }
        ReadOnlyFolder readOnly(tmp.path() + "/dest");
        if (c.blocker == ReadOnlyDestination)
            ASSERT_TRUE(readOnly.isReadOnly()) << "this machine offers no read-only folder";
        else
            readOnly.makeWritable();

        QString failure;
        const QList<double> steps = runInstall(true, true, &failure);
        readOnly.makeWritable();

        EXPECT_EQ(failure, c.failure);
        EXPECT_FALSE(steps.contains(1.0));
        EXPECT_FALSE(QFileInfo::exists(dest + "Nimbra"));
        EXPECT_FALSE(QFileInfo::exists(dest)) << "made by the failed install";
        for (const char* entry : kEntries)
            EXPECT_FALSE(QFileInfo::exists(home().path(entry))) << entry;
        EXPECT_FALSE(QFileInfo::exists(home().path("data/Nimbra")));
        EXPECT_FALSE(uninstallValue("InstallLocation").isValid());
        EXPECT_FALSE(QFileInfo::exists(InstallRecord::path()));
        EXPECT_EQ(support::treeBelow(setup), setupBefore);
    }
}

// Nothing is written into the setup folder, which may be one of the
// player's or lie on a medium that cannot be written: the install works
// from a read-only one, and what the player keeps there, also in a folder
// named like one of the package, is neither written nor installed.
TEST_F(InstallTest, InstallsFromASetupFolderItCannotWrite)
{
    ASSERT_TRUE(writeFile(staging + "/photos/package.jpg", "ours"));
    ASSERT_NO_FATAL_FAILURE(makePackage({"photos"}));
    ASSERT_TRUE(writeFile(setup + "/notes.txt", "mine"));
    ASSERT_TRUE(writeFile(setup + "/photos/a.jpg", "mine too"));
    const support::TreeState before = support::treeState(setup);
    ReadOnlyFolder readOnly(setup);
    ASSERT_TRUE(readOnly.isReadOnly()) << "this machine offers no read-only folder";
    QString failure;
    runInstall(false, false, &failure);
    readOnly.makeWritable();
    ASSERT_EQ(failure, "");
    EXPECT_EQ(readFile(dest + "sub/a.txt"), "deep");
    EXPECT_EQ(readFile(dest + "photos/package.jpg"), "ours");
    EXPECT_FALSE(QFileInfo::exists(dest + "photos/a.jpg"));
    EXPECT_EQ(support::treeState(setup), before);
}

// The install over the starting states of the setup folder and the
// destination. The setup folder always lies among the player's files, some
// of them named like the package's. What the setup folder holds, and
// everything outside the destination, stay byte for byte; an install that
// succeeds puts exactly the package's files into the destination (replacing
// files, keeping folders' modes); one that fails, whenever it fails, leaves
// the destination as it was.
enum class Holds {
    Nothing,
    PlayersFiles,
    LinkToAFolderOutside,
    LinkToAFileOutside,
    FolderWhereAFileGoes,
    OlderInstall
};
enum class Obstacle {
    None,
    NoRegistry,
    ReadOnlySubfolder,
    SmallFileSystem,
    UninstallerWorks  // an uninstaller holds the destination
};
struct InstallRow
{
    const char* id;
    const char* name;
    Holds holds;  // the destination, before
    Obstacle obstacle;
    const char* failure;  // empty when the install succeeds
};
void PrintTo(const InstallRow& row, std::ostream* os)
{
    *os << row.name;
}

const char kCopyFailed[] = "The files could not be copied into the install folder.";
const InstallRow kInstallRows[] = {
    {"NewDestination", "the player's files beside the package", Holds::Nothing, Obstacle::None, ""},
    {"PlayersFiles", "the player's files in the destination", Holds::PlayersFiles, Obstacle::None, ""},
    {"PlayersFilesRegistrationFails", "the player's files in the destination, the registration fails",
     Holds::PlayersFiles, Obstacle::NoRegistry, "The install could not be registered."},
    {"LinkToAFolder", "a link to a folder outside where a package folder goes", Holds::LinkToAFolderOutside,
     Obstacle::None, kCopyFailed},
    {"LinkToAFile", "a link to a file outside where a package file goes", Holds::LinkToAFileOutside, Obstacle::None,
     kCopyFailed},
    {"FolderWhereAFileGoes", "a folder of the player's where a package file goes", Holds::FolderWhereAFileGoes,
     Obstacle::None, kCopyFailed},
    {"OlderInstall", "an older working install", Holds::OlderInstall, Obstacle::None, ""},
    {"OlderInstallReadOnlySubfolder", "an older install with a read-only subfolder", Holds::OlderInstall,
     Obstacle::ReadOnlySubfolder, kCopyFailed},
    {"OlderInstallSmallFileSystem", "an older install on a file system too small for the new one", Holds::OlderInstall,
     Obstacle::SmallFileSystem, "Failed to unpack package."},
    {"OlderInstallBeingUninstalled", "an older install that an uninstaller is removing", Holds::OlderInstall,
     Obstacle::UninstallerWorks, "Another install or uninstall is working in this folder. Try again when it has finished."},
};

class InstallTable : public InstallTest, public ::testing::WithParamInterface<InstallRow>
{
protected:
    // Everything in the test's folder but the destination.
    support::TreeState outsideState() const
    {
        support::TreeState state = support::treeState(tmp.path());
        const std::string destination = QDir(tmp.path()).relativeFilePath(QDir::cleanPath(dest)).toStdString();
        for (auto it = state.begin(); it != state.end();) {
            const bool inside = it->first == destination || it->first.rfind(destination + "/", 0) == 0;
            it = inside ? state.erase(it) : std::next(it);
        }
        return state;
    }
    // An install of an older version, as the Installer makes it.
    void installOlderVersion()
    {
        const QString older = tmp.path() + "/older";
        for (const char* file : {"Nimbra", "Nimbra.png", "readme.txt", "sub/a.txt", "plugins/old.so"})
            ASSERT_TRUE(writeFile(older + "/" + file, QByteArray("old ") + file));
        make7z(older, {"Nimbra", "Nimbra.png", "readme.txt", "sub", "plugins"}, setup);
        QString failure;
        runInstall(false, false, &failure);
        ASSERT_EQ(failure, "");
        ASSERT_EQ(readFile(dest + "Nimbra"), "old Nimbra");
        ASSERT_TRUE(QFile::remove(setup + "/tavi.7z"));
    }
};

TEST_P(InstallTable, WritesOnlyThePackagesFilesIntoTheDestination)
{
    const InstallRow& row = GetParam();
    // The folder the player chose; the install makes its own folder in it.
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/dest"));
    std::unique_ptr<SmallFileSystem> small;
    if (row.obstacle == Obstacle::SmallFileSystem) {
        small = std::make_unique<SmallFileSystem>(tmp.path() + "/dest", 512);
        if (!small->isMounted())
            GTEST_SKIP() << "no small file system can be mounted here (only root can)";
    }
    for (const char* file : {"notes.txt", "readme.txt", "Nimbra.png", "photos/holiday.jpg"})
        ASSERT_TRUE(writeFile(setup + "/" + file, QByteArray("the player's ") + file));
    const QString outside = tmp.path() + "/outside";
    ASSERT_TRUE(writeFile(outside + "/a.txt", "theirs"));
    ASSERT_TRUE(writeFile(outside + "/picture.png", "their picture"));
    switch (row.holds) {
    case Holds::Nothing:
        break;
    case Holds::PlayersFiles:
        ASSERT_TRUE(writeFile(dest + "readme.txt", "my readme"));
        ASSERT_TRUE(writeFile(dest + "mysave.dat", "my save"));
        ASSERT_TRUE(writeFile(dest + "sub/mine.txt", "mine"));
        ASSERT_TRUE(QFile::setPermissions(dest + "sub", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                            QFile::ReadGroup | QFile::ExeGroup));
        break;
    case Holds::LinkToAFolderOutside:
        ASSERT_TRUE(QDir().mkpath(dest));
        ASSERT_TRUE(QFile::link(outside, dest + "sub"));
        break;
    case Holds::LinkToAFileOutside:
        ASSERT_TRUE(QDir().mkpath(dest));
        ASSERT_TRUE(QFile::link(outside + "/picture.png", dest + "Nimbra.png"));
        break;
    case Holds::FolderWhereAFileGoes:
        ASSERT_TRUE(writeFile(dest + "Nimbra.png/mine.txt", "mine"));
        break;
    case Holds::OlderInstall:
        ASSERT_NO_FATAL_FAILURE(installOlderVersion());
        ASSERT_TRUE(writeFile(dest + "mysave.dat", "my save"));
        break;
    }
    ASSERT_TRUE(writeFile(staging + "/readme.txt", "the package's readme"));
    QStringList extra{"readme.txt"};
    if (row.obstacle == Obstacle::SmallFileSystem) {
        ASSERT_TRUE(writeFile(staging + "/big.bin", QByteArray(1024 * 1024, 'b')));
        extra << "big.bin";
    }
    ASSERT_NO_FATAL_FAILURE(makePackage(extra));
    if (row.obstacle == Obstacle::NoRegistry) {
        ASSERT_TRUE(writeFile(home().path("config/registry"), "not a folder"));
    }
    const support::TreeState setupBefore = support::treeState(setup);
    const support::TreeState destBefore = support::treeState(dest);
    const support::TreeState outsideBefore = outsideState();
    const QStringList homeBefore = homeTree();
    InstallFolderLock uninstaller;
    if (row.obstacle == Obstacle::UninstallerWorks) {
        ASSERT_EQ(uninstaller.take(dest), InstallFolderLock::Taken);
    }
    std::unique_ptr<ReadOnlyFolder> readOnly;
    if (row.obstacle == Obstacle::ReadOnlySubfolder) {
        readOnly = std::make_unique<ReadOnlyFolder>(dest + "sub");
        ASSERT_TRUE(readOnly->isReadOnly()) << "this machine offers no read-only folder";
    }

    QString failure;
    const QList<double> steps = runInstall(false, false, &failure);
    if (readOnly)
        readOnly->makeWritable();

    EXPECT_EQ(failure, row.failure);
    EXPECT_EQ(support::treeState(setup), setupBefore);
    EXPECT_EQ(outsideState(), outsideBefore);
    if (*row.failure) {
        EXPECT_FALSE(steps.contains(1.0));
        EXPECT_EQ(support::treeState(dest), destBefore);
        EXPECT_EQ(homeTree(), homeBefore);
        return;
    }
    EXPECT_EQ(support::treeState(dest), installedOver(destBefore, support::treeState(staging)));
}

INSTANTIATE_TEST_SUITE_P(StartingStates, InstallTable, ::testing::ValuesIn(kInstallRows),
                         [](const ::testing::TestParamInfo<InstallRow>& info) { return std::string(info.param.id); });

// An install over an earlier one replaces the earlier entries (an older one
// without an icon); another program's entry of the same name stays.
TEST_F(InstallTest, ReinstallReplacesItsOwnEntriesAndKeepsOthers)
{
    ASSERT_NO_FATAL_FAILURE(makePackage());
    const QByteArray stale = "[Desktop Entry]\nType=Application\nName=Nimbra\nExec=\"" + dest.toUtf8() + "Nimbra\"\n";
    const QByteArray others = "[Desktop Entry]\nType=Application\nName=Nimbra\nExec=/opt/Other/Nimbra\n";
    ASSERT_TRUE(writeFile(home().path("home/Desktop/Nimbra.desktop"), stale));
    ASSERT_TRUE(writeFile(home().path("data/applications/Nimbra.desktop"), stale));
    ASSERT_TRUE(writeFile(home().path("data/Nimbra/Quick Launch/Nimbra.desktop"), others));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "over an older install's entries" : "over its own");
        QString failure;
        runInstall(true, true, &failure);
        EXPECT_EQ(failure, "");
        for (const char* entry : {"home/Desktop/Nimbra.desktop", "data/applications/Nimbra.desktop"})
            EXPECT_TRUE(readFile(home().path(entry)).contains("\nIcon=" + dest.toUtf8() + "Nimbra.png\n"))
                << entry;
        EXPECT_EQ(readFile(home().path("data/Nimbra/Quick Launch/Nimbra.desktop")), others);
    }
    InstallRecord record;
    ASSERT_TRUE(InstallRecord::load(&record));
    EXPECT_FALSE(record.entries.contains(home().path("data/Nimbra/Quick Launch/Nimbra.desktop")));
}

TEST_F(InstallTest, SymlinkInPackageIsRefusedAndNothingEscapes)
{
    const QString outside = tmp.path() + "/outside";
    ASSERT_TRUE(writeFile(outside + "/victim", "keep"));
    QDir().mkpath(staging);
    ASSERT_TRUE(QFile::link(outside, staging + "/link"));
    make7z(staging, {"link"}, setup, {"-snl"});

    InstallHelper helper(dest, false, false);
    EXPECT_FALSE(helper.unpack());
    EXPECT_EQ(support::treeBelow(setup), QStringList{"/tavi.7z"});

    // A link already in the setup folder is neither followed nor copied.
    ASSERT_TRUE(QFile::link(outside, setup + "/link"));
    helper.moveFiles();
    EXPECT_FALSE(QFileInfo::exists(dest + "link"));
    EXPECT_FALSE(QFileInfo::exists(dest + "link/victim"));
}

// The space asked for is what the package takes unpacked, rounded up to
// whole megabytes; without a readable package the fixed 80 MB stand.
TEST_F(InstallTest, RequiredSpaceIsThePackagesUnpackedSize)
{
    // Two files that compress to almost nothing but unpack to 5 MB + 1 byte.
    ASSERT_TRUE(writeFile(staging + "/Nimbra", QByteArray(3 * 1024 * 1024, 'n')));
    ASSERT_TRUE(writeFile(staging + "/sub/data", QByteArray(2 * 1024 * 1024 + 1, 'd')));
    struct Case
    {
        const char* name;
        bool package;
        const char* required;
    };
    for (const Case c : {Case{"no package", false, "Required:80MB"}, Case{"package", true, "Required:6MB"}}) {
        SCOPED_TRACE(c.name);
        if (c.package)
            make7z(staging, {"Nimbra", "sub"}, setup);
        EXPECT_EQ(Unpacker::packageUnpackedSize(), c.package ? 5u * 1024 * 1024 + 1 : 0u);
        MainWindow w;
        const QString text = w.findChild<QLabel*>("label_disk_storage")->text();
        EXPECT_TRUE(text.startsWith(QString(c.required) + "  ")) << text.toStdString();
    }
}

// A package is judged by its entries, not by its name: a tar archive named
// tavi.7z lists its links in fields of its own.
TEST_F(InstallTest, LinksInATarNamedLikeThePackageAreRefused)
{
    const QString outside = tmp.path() + "/outside";
    ASSERT_TRUE(writeFile(outside + "/victim", "keep"));
    ASSERT_TRUE(writeFile(staging + "/Nimbra", "launcher"));
    ASSERT_TRUE(QFile::link(outside + "/victim", staging + "/symlink"));
    ASSERT_EQ(::link(QFile::encodeName(staging + "/Nimbra").constData(),
                     QFile::encodeName(staging + "/hardlink").constData()),
              0);
    struct Case
    {
        const char* name;
        const char* link;
    };
    for (const Case c : {Case{"symbolic link", "symlink"}, Case{"hard link", "hardlink"}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(setup + "/tavi.7z");
        QProcess tar;
        tar.start("tar", {"-cf", setup + "/tavi.7z", "-C", staging, "Nimbra", c.link});
        ASSERT_TRUE(tar.waitForFinished(60000));
        ASSERT_EQ(tar.exitCode(), 0) << tar.readAllStandardError().constData();

        InstallHelper helper(dest, false, false);
        EXPECT_FALSE(helper.unpack());
        // Nothing was unpacked, the link least of all.
        for (const QString& entry : {QString("Nimbra"), QString(c.link)})
            EXPECT_FALSE(QFileInfo(setup + "/" + entry).exists() || QFileInfo(setup + "/" + entry).isSymLink())
                << entry.toStdString();
    }
    EXPECT_EQ(readFile(outside + "/victim"), "keep");
}

TEST(Unpacker, JudgesListingsAndOutput)
{
    const QByteArray head = "Path = /tmp/setup/tavi.7z\nType = 7z\n\n----------\n";
    struct Case
    {
        const char* entries;
        bool safe;
    };
    const Case cases[] = {
        {"Path = Nimbra\nAttributes = A_ -rwxr-xr-x\n\nPath = sub/a.txt\nAttributes = A_ -rw-r--r--\n", true},
        {"Path = /etc/passwd\n", false},
        {"Path = ../escape\n", false},
        {"Path = sub/../../escape\n", false},
        {"Path = link\nAttributes = A_ lrwxrwxrwx\n", false},
        // Fields of a tar archive's listing.
        {"Path = a\nMode = -rw-r--r--\nSymbolic Link = \nHard Link = \n", true},
        {"Path = link\nMode = lrwxrwxrwx\nSymbolic Link = /etc/passwd\nHard Link = \n", false},
        {"Path = link\nMode = -rw-r--r--\nSymbolic Link = \nHard Link = /etc/passwd\n", false},
        {"Path = link\nMode = -rw-r--r--\nSymbolic Link = ../x\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Unpacker::listingIsSafe(head + c.entries), c.safe) << c.entries;
    EXPECT_FALSE(Unpacker::listingIsSafe("no separator at all"));

    EXPECT_TRUE(Unpacker::outputIsSuccess("Extracting\r\nEverything is Ok\r\n"));
    EXPECT_TRUE(Unpacker::outputIsSuccess("x\n\nEverything is Ok\n\nSize: 3\n"));
    EXPECT_FALSE(Unpacker::outputIsSuccess("Everything is Ok almost\n"));
}

}  // namespace
