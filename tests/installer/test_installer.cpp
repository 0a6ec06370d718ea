#include "installerapp.h"
#include "installhelper.h"
#include "installruns.h"
#include "installsteps.h"
#include "linux/installrecord.h"
#include "mainwindow.h"
#include "msgbox.h"
#include "osutil.h"
#include "registerhelper.h"
#include "runfolder.h"
#include "setupwindows.h"
#include "uninstaller.h"
#include "unpacker.h"
#include "utilities.h"
#include "aniprogressbar.h"

#include "linux/fileversion.h"
#include "linux/proclist.h"

#include <gtest/gtest.h>

#include "fakes/FakeUpdateServer.h"
#include "installer/process_group.h"
#include "installer/readonly_folder.h"
#include "installer/rename_hook.h"
#include "installer/tree_state.h"
#include "support/early_exit.h"
#include "support/qt_files.h"
#include "support/wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// A version for getAppVersion to find in this very program.
NC_EMBED_FILE_VERSION(3, 1, 4, 15);

namespace {

// One Qt application and one private home for the whole program: Qt reads
// some of these locations only once.
struct Home
{
    QTemporaryDir root;
    Home()
    {
        for (const char* d : {"home", "config", "data", "runtime"})
            QDir().mkpath(root.path() + "/" + d);
        // As the system makes it; Qt warns about any other.
        QFile::setPermissions(root.path() + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("HOME", (root.path() + "/home").toUtf8());
        qputenv("XDG_CONFIG_HOME", (root.path() + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (root.path() + "/data").toUtf8());
        qputenv("XDG_RUNTIME_DIR", (root.path() + "/runtime").toUtf8());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char arg0[] = "test_installer";
        static char* argv[] = {arg0, nullptr};
        new QApplication(argc, argv);
        OSUtil::setAppIdentity();
    }
    QString path(const QString& sub) const { return root.path() + "/" + sub; }
    // Clears everything an install leaves outside its folder.
    void reset()
    {
        for (const char* d : {"home", "config", "data"}) {
            QDir(path(d)).removeRecursively();
            QDir().mkpath(path(d));
        }
    }
};

Home& home()
{
    static Home h;
    return h;
}

using support::readFile;
using support::writeFile;

// Packs the given relative paths of staging into setup/tavi.7z.
void make7z(const QString& staging, const QStringList& entries, const QString& setup,
            const QStringList& extra = {})
{
    QProcess p;
    p.setWorkingDirectory(staging);
    p.start("/usr/bin/7za", QStringList{"a"} + extra + QStringList{setup + "/tavi.7z"} + entries);
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().constData();
}

QVariant uninstallValue(const char* name)
{
    return RegStore::readValue("HKEY_LOCAL_MACHINE", RegStore::kUninstallKey, name);
}

// The mode bits of a file or folder.
int modeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The entries an install places, by where they lie in the private home.
const char* const kEntries[] = {"home/Desktop/Nimbra.desktop", "data/applications/Nimbra.desktop",
                                "data/Nimbra/Quick Launch/Nimbra.desktop", "data/applications/Nimbra-uninstall.desktop"};

// Everything under the private home's folders.
QStringList homeTree()
{
    return support::treeBelow(home().root.path() + "/home") + support::treeBelow(home().path("config")) +
           support::treeBelow(home().path("data"));
}

// The step watcher of a child process: it reports each step it passes on a
// pipe, and ends the process right after the chosen one, as a kill or a
// power cut would end it there.
namespace stopping {
int g_stopAt = 0;
int g_passed = 0;
int g_report = -1;
// When set, also ends the process right after the first step it answers
// true for.
std::function<bool(const char*)> g_stopWhen;
void watch(const char* step)
{
    ++g_passed;
    const std::string line = std::string(step) + "\n";
    if (::write(g_report, line.data(), line.size()) < 0)
        ::raise(SIGKILL);
    if (g_passed == g_stopAt || (g_stopWhen && g_stopWhen(step)))
        ::raise(SIGKILL);
}
}  // namespace stopping

// What a run in a child process did: whether it was stopped, and the steps
// it passed.
struct StoppedRun
{
    bool stopped = false;
    QStringList steps;
};

// Runs action in a child process that is killed right after the stopAt-th
// step that changes the disk; with 0, or past its last step, it runs to its
// end.
StoppedRun runStoppedAt(int stopAt, const std::function<void()>& action)
{
    StoppedRun run;
    int fds[2];
    if (::pipe(fds) != 0)
        return run;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        stopping::g_stopAt = stopAt;
        stopping::g_report = fds[1];
        InstallSteps::setWatcher(&stopping::watch);
        action();
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            said.append(buffer, int(n));
        else if (errno != EINTR)
            break;
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.stopped = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    for (const QByteArray& line : said.split('\n')) {
        if (!line.isEmpty())
            run.steps << QString::fromUtf8(line);
    }
    return run;
}

// Runs action in a child process that is killed right after the first
// step that when answers true for.
StoppedRun runStoppedWhen(const std::function<bool(const char*)>& when, const std::function<void()>& action)
{
    return runStoppedAt(0, [&] {
        stopping::g_stopWhen = when;
        action();
    });
}

// True while a process started from program runs, the detached ones it
// started without starting another program too.
bool programRuns(const QString& program)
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

// Runs action in a child process that ends without tidying up, as a kill
// would end it.
void runAndVanish(const std::function<void()>& action)
{
    runStoppedAt(0, action);
}

class InstallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home().reset();
        ASSERT_TRUE(tmp.isValid());
        setup = tmp.path() + "/setup";
        staging = tmp.path() + "/staging";
        dest = tmp.path() + "/dest/Nimbra/";
        QDir().mkpath(setup);
        OSUtil::overrideAppDirForTesting(setup);
    }
    void TearDown() override { OSUtil::overrideAppDirForTesting(QString()); }

    // The progress it reported; failure receives what it said failed.
    QList<double> runInstall(bool desktop, bool startMenu, QString* failure = nullptr)
    {
        InstallHelper helper(dest, desktop, startMenu);
        QList<double> steps;
        QObject::connect(&helper, &InstallHelper::sigProgress, [&](double p) { steps << p; });
        QObject::connect(&helper, &InstallHelper::sigFailed, [&](const QString& why) {
            if (failure)
                *failure = why;
        });
        helper.run();
        return steps;
    }
    // A small package: the launcher, its icon and a folder tree.
    void makePackage(const QStringList& extra = {})
    {
        ASSERT_TRUE(writeFile(staging + "/Nimbra", "launcher"));
        ASSERT_TRUE(writeFile(staging + "/Nimbra.png", "icon"));
        ASSERT_TRUE(writeFile(staging + "/sub/a.txt", "deep"));
        QFile::remove(setup + "/tavi.7z");
        make7z(staging, QStringList{"Nimbra", "Nimbra.png", "sub"} + extra, setup);
    }

    QTemporaryDir tmp;
    QString setup, staging, dest;
};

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

// What a destination that held before holds after an install of the package
// tree: the package's files over what was there; a folder that was there
// keeps its mode, one the install made for the destination is private.
support::TreeState installedOver(support::TreeState before, const support::TreeState& package)
{
    for (const auto& entry : package) {
        const bool folder = entry.second.find(" folder") != std::string::npos;
        if (entry.first != "." && !(folder && before.count(entry.first)))
            before[entry.first] = entry.second;
    }
    if (!before.count("."))
        before["."] = "700 folder";
    return before;
}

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

class UtilitiesTest : public ::testing::Test
{
protected:
    void SetUp() override { home().reset(); }
    QTemporaryDir tmp;
};

TEST_F(UtilitiesTest, ShortcutNamesAndExecLine)
{
    struct Case
    {
        const char* name;
        const char* file;
    };
    for (const Case c : {Case{"Nimbra", "Nimbra.desktop"}, Case{"Nimbra.DESKTOP", "Nimbra.DESKTOP"},
                         Case{"", "Nimbra.desktop"}, Case{"a/b", "a_b.desktop"}})
        EXPECT_EQ(Utilities::shortcutFileName("/opt/x/Nimbra", c.name), c.file) << c.name;

    const QByteArray entry = Utilities::desktopEntry("/opt/my $dir/\"q\"/Nimbra", "Nimbra");
    EXPECT_TRUE(entry.contains("Exec=\"/opt/my \\\\$dir/\\\\\"q\\\\\"/Nimbra\"\n")) << entry.constData();
    EXPECT_TRUE(entry.contains("Name=Nimbra\n"));
    // Without an icon beside the program the entry names none.
    EXPECT_FALSE(entry.contains("Icon="));

    // The program an entry starts, read back as the uninstaller reads it:
    // from our entries, the launcher's autostart entry and others.
    EXPECT_EQ(Utilities::execProgram(entry), "/opt/my $dir/\"q\"/Nimbra");
    EXPECT_EQ(Utilities::execProgram(Utilities::desktopEntry("/opt/100%/a\\b/Nimbra", "N")), "/opt/100%/a\\b/Nimbra");
    struct Exec
    {
        const char* entry;
        const char* program;
    };
    for (const Exec e : {Exec{"[Desktop Entry]\nExec=\"/opt/100%%/a b/Nimbra\"\n", "/opt/100%/a b/Nimbra"},
                         Exec{"Name=x\nExec=/usr/bin/other --flag %U\n", "/usr/bin/other"},
                         Exec{"Name=x\n", ""}})
        EXPECT_EQ(Utilities::execProgram(e.entry), e.program) << e.entry;
}

TEST_F(UtilitiesTest, ExistingShortcutIsKept)
{
    const QString link = home().path("data/applications/Nimbra.desktop");
    ASSERT_TRUE(writeFile(link, "mine"));
    EXPECT_FALSE(Utilities::addStartMenuShortcut("/opt/Nimbra/Nimbra", "Nimbra"));
    EXPECT_EQ(readFile(link), "mine");
}

TEST_F(UtilitiesTest, DirSizeCountsHiddenFilesButNotLinks)
{
    const QString d = tmp.path();
    ASSERT_TRUE(writeFile(d + "/a", "12345"));
    ASSERT_TRUE(writeFile(d + "/.h", "123"));
    ASSERT_TRUE(writeFile(d + "/sub/.deep/b", "12"));
    ASSERT_TRUE(QFile::link(d + "/a", d + "/link"));
    EXPECT_EQ(Utilities::dirSize(d), 10u);
    EXPECT_EQ(Utilities::dirSize(d + "/a"), 5u);
    EXPECT_EQ(Utilities::dirSize(d + "/missing"), 0u);
}

// Runs a copy of sleep under a name of the test's own, so launchers that
// other programs run meanwhile do not count.
struct NamedSleeper
{
    QProcess process;
    NamedSleeper(const QString& program, const QStringList& prefix = {})
    {
        QStringList args = prefix;
        args << program << "60";
        process.start(args.takeFirst(), args);
    }
    ~NamedSleeper()
    {
        process.kill();
        process.waitForFinished();
    }
};

int processesNamed(const QString& name)
{
    std::vector<platform::ProcessInfo> list;
    platform::listProcesses(&list);
    int n = 0;
    for (const platform::ProcessInfo& p : list)
        n += QString::fromStdString(platform::fileNameOf(p.exePath)) == name;
    return n;
}

TEST_F(UtilitiesTest, RunningCountTakesOnlyThisUsersProcesses)
{
    // Another account must be able to reach the program.
    QFile::setPermissions(tmp.path(), QFile::permissions(tmp.path()) | QFile::ExeOther | QFile::ReadOther);
    const QString name = QString("NimbraProbe%1").arg(QCoreApplication::applicationPid());
    const QString program = tmp.path() + "/" + name;
    ASSERT_TRUE(QFile::copy("/bin/sleep", program));
    EXPECT_EQ(Utilities::getRunningAppCount(name), 0);

    NamedSleeper mine(program);
    ASSERT_TRUE(mine.process.waitForStarted());
    support::WaitUntil([&] { return processesNamed(name) == 1; });
    EXPECT_EQ(Utilities::getRunningAppCount(name.toUpper()), 1);

    if (::getuid() != 0)
        GTEST_SKIP() << "only root can run a process as another account";
    NamedSleeper theirs(program, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_TRUE(theirs.process.waitForStarted());
    support::WaitUntil([&] { return processesNamed(name) == 2; });
    ASSERT_EQ(processesNamed(name), 2) << theirs.process.readAllStandardError().constData();
    EXPECT_EQ(Utilities::getRunningAppCount(name), 1);
}

// Only a launcher that runs from a folder holds its files: one of the same
// name elsewhere does not count, one reached through a link or replaced
// on disk while it runs does, and ending them leaves none.
TEST_F(UtilitiesTest, RunningCountInAFolderTakesOnlyItsPrograms)
{
    const QString name = QString("NimbraProbe%1").arg(QCoreApplication::applicationPid());
    for (const char* folder : {"/here", "/there"}) {
        ASSERT_TRUE(QDir().mkpath(tmp.path() + folder));
        ASSERT_TRUE(QFile::copy("/bin/sleep", tmp.path() + folder + "/" + name));
    }
    const QString here = tmp.path() + "/here/";
    ASSERT_TRUE(QFile::link(tmp.path() + "/here", tmp.path() + "/link"));
    GroupProcess running;
    running.start(here + name, {"600"});
    ASSERT_TRUE(running.waitForStarted());
    ASSERT_TRUE(support::WaitUntil([&] { return processesNamed(name) == 1; }));

    struct Case
    {
        const char* folder;
        int count;
    };
    for (const Case c : {Case{"/here/", 1}, Case{"/there/", 0}, Case{"/link/", 1}, Case{"/missing/", 0}})
        EXPECT_EQ(Utilities::getRunningAppCount(name, tmp.path() + c.folder), c.count) << c.folder;
    // Its file replaced, as an update does: the kernel marks it deleted.
    ASSERT_TRUE(QFile::remove(here + name));
    EXPECT_EQ(Utilities::getRunningAppCount(name, here), 1);

    EXPECT_TRUE(Utilities::endProcesses(Utilities::runningProcesses(name, here), 5000));
    EXPECT_EQ(Utilities::getRunningAppCount(name, here), 0);
    EXPECT_TRUE(running.waitForFinished(5000));
}

TEST_F(UtilitiesTest, VersionComesFromTheEmbeddedSection)
{
    EXPECT_EQ(Utilities::getAppVersion(QCoreApplication::applicationFilePath()), "3.1.4.15");
    ASSERT_TRUE(writeFile(tmp.path() + "/plain", "not a program"));
    EXPECT_EQ(Utilities::getAppVersion(tmp.path() + "/plain"), "");
    EXPECT_EQ(Utilities::getAppVersion(tmp.path() + "/missing"), "");
    EXPECT_EQ(Utilities::getAppVersion("/bin/sh"), "");
}

TEST_F(UtilitiesTest, UninstallRecordOptionalValues)
{
    RegisterHelper::addInstallerReg("/opt/N/", "1.2", "Nimbra", 51200);
    EXPECT_EQ(uninstallValue("DisplayVersion").toString(), "1.2");
    EXPECT_EQ(uninstallValue("EstimatedSize"), QVariant(qulonglong(51200)));
    // A second record without version or size keeps the earlier ones.
    RegisterHelper::addInstallerReg("/opt/M/", "", "Nimbra", 0);
    EXPECT_EQ(uninstallValue("DisplayVersion").toString(), "1.2");
    EXPECT_EQ(uninstallValue("EstimatedSize"), QVariant(qulonglong(51200)));
    EXPECT_EQ(uninstallValue("InstallLocation").toString(), "/opt/M/");
    // Typed: the size is no string, the location no number.
    EXPECT_EQ(RegStore::readString("HKEY_LOCAL_MACHINE", RegStore::kUninstallKey, "EstimatedSize"), "");
}

TEST_F(UtilitiesTest, InstallLocationLookupOrder)
{
    const QString def = defaultInstallLocation();
    EXPECT_TRUE(def.startsWith(home().path("data/"))) << def.toStdString();
    EXPECT_TRUE(def.endsWith("/Nimbra/"));

    {
        QSettings compat("Varrick", "Nimbra");
        compat.setValue("path", "/compat/");
    }
    EXPECT_EQ(getInstallLocation(), "/compat/");
    RegisterHelper::addInstallerReg("/registered/", "", "Nimbra", 0);
    EXPECT_EQ(getInstallLocation(), "/registered/");
    EXPECT_EQ(defaultInstallLocation(), "/registered/");
    QSettings("Varrick", "Nimbra").remove("path");
}

// The bar glides to each step; the words show what the bar shows on the
// way, so "30%" never stands beside an empty bar, and end on the step.
TEST(SetupWindows, ProgressWordsFollowTheBar)
{
    home();
    ProgressWnd page;
    page.show();
    struct Case
    {
        double p;
        const char* text;
        int value;
    };
    for (const Case c : {Case{0.3, "30%", 3000}, Case{0.6, "60%", 6000}, Case{1.0, "100%", 10000}}) {
        page.updatePercentValue(c.p);
        QElapsedTimer t;
        t.start();
        do {
            const int shown = page.percentLabel()->text().chopped(1).toInt();
            EXPECT_LE(shown * 100, page.progressBar()->value() + 50) << page.percentLabel()->text().toStdString();
            QTest::qWait(20);
        } while (page.progressBar()->animation()->state() == QAbstractAnimation::Running && t.elapsed() < 10000);
        EXPECT_EQ(page.percentLabel()->text(), c.text);
        EXPECT_EQ(page.progressBar()->value(), c.value);
    }
    // Back to 0 jumps without gliding.
    page.updatePercentValue(0.0);
    QTest::qWait(50);
    EXPECT_EQ(page.percentLabel()->text(), "0%");
    EXPECT_EQ(page.progressBar()->value(), 0);
    EXPECT_EQ(page.progressBar()->animation()->duration(), 0);
}

TEST(SetupWindows, EscapeDoesNotCloseTheMessageBox)
{
    home();
    MsgBox4Setup box(false);
    box.show();
    QTest::keyClick(&box, Qt::Key_Escape);
    EXPECT_TRUE(box.isVisible());
    EXPECT_EQ(box.size(), QSize(610, 272));
    box.setButtonTexts("Reselect", QString());
    EXPECT_TRUE(box.cancelButton()->isHidden());
}

TEST(MainWindowRules, ChosenFolderAndFreeSpace)
{
    home();
    struct Case
    {
        const char* chosen;
        const char* path;
    };
    const Case cases[] = {
        {"C:\\Games", "C:/Games/Nimbra/"},
        {"/opt/games/", "/opt/games/Nimbra/"},
        {"/opt/NIMBRA", "/opt/NIMBRA/"},
        {"/opt/nimbra/", "/opt/nimbra/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainWindow::normalizeChosenFolder(c.chosen), c.path) << c.chosen;
    EXPECT_EQ(MainWindow::freeMegabytes("//server/share/"), 0);
    EXPECT_GT(MainWindow::freeMegabytes(QDir::tempPath() + "/not/yet/made/"), 0);

    // The chooser opens where the player would look: above the install
    // folder, at the nearest folder that exists.
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/Games/Nimbra"));
    const Case starts[] = {
        {"/Games/Nimbra/", "/Games"},
        {"/Games/New/Nimbra/", "/Games"},
        {"/Games/", ""},
    };
    for (const Case& c : starts)
        EXPECT_EQ(MainWindow::chooserStart(tmp.path() + c.chosen), tmp.path() + c.path) << c.chosen;
}

TEST(MainWindowRules, AgreementBoxGatesInstall)
{
    home().reset();
    MainWindow w;
    EXPECT_TRUE(w.installButton()->isEnabled());
    w.agreementBox()->click();
    EXPECT_FALSE(w.installButton()->isEnabled());
    w.agreementBox()->click();
    EXPECT_TRUE(w.installButton()->isEnabled());
    EXPECT_TRUE(w.pathLine()->isReadOnly());
}

// A close from the window manager (Alt+F4) goes through the same question
// as the window's own close button.
TEST(MainWindowRules, EveryCloseAsksOnTheStartPage)
{
    home().reset();
    struct Case
    {
        const char* name;
        bool finishPage;
        bool quit;  // the answer, when asked
        bool asked, closed;
    };
    const Case cases[] = {
        {"start page, answered cancel", false, false, true, false},
        {"start page, answered quit", false, true, true, true},
        {"finish page", true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        w.show();
        if (c.finishPage) {
            ASSERT_TRUE(QMetaObject::invokeMethod(&w, "onProgressDone"));
        }
        QString asked;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<MsgBox*>(QApplication::activeModalWidget())) {
                asked = box->label()->text();
                (c.quit ? box->okButton() : box->cancelButton())->click();
            }
        });
        answer.start(20);
        QCloseEvent close;
        QCoreApplication::sendEvent(w.windowHandle(), &close);
        EXPECT_EQ(asked, c.asked ? "Nimbra is not installed, are you sure to quit?" : "");
        EXPECT_EQ(w.isVisible(), !c.closed);
    }
}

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

// A copy of a built program in folder, as a setup folder or an install
// holds it.
bool copyProgram(const char* name, const QString& folder)
{
    const QString to = folder + "/" + name;
    return QFile::copy(QStringLiteral(NC_BIN_DIR "/") + name, to) &&
           QFile::setPermissions(to, QFile::permissions(to) | QFile::ExeOwner);
}

// Runs a copy of the real program from a folder until it ends.
// The environment of an unattended run of the Installer: hook is the
// variable that answers for the player.
QProcessEnvironment unattendedInstaller(const char* hook)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert(hook, "1");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    return env;
}

// Runs a copy of the real program from a folder until it ends; by default it
// is closed at once, INSTALLER_INSTALL_AT_START installs.
int runInstaller(const QString& folder, const char* hook = "INSTALLER_QUIT_AT_START")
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

// True while the Installer of the setup folder, or what removes the setup
// files once it has ended (a copy of it), runs.
bool setupRemoverRuns(const QString& setup)
{
    return programRuns(setup + "/Installer");
}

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

// A child process this test forked, ended and waited for whatever the
// test's checks found.
struct ForkedChild
{
    pid_t pid = -1;
    ~ForkedChild()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // How it ended: its exit status, or -1.
    int wait()
    {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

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
    std::fflush(nullptr);
    uninstall.pid = ::fork();
    if (uninstall.pid == 0) {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        InstallSteps::setWatcher([](const char* step) {
            if (std::string(step) == "uninstaller removed")
                ::raise(SIGSTOP);
        });
        ::_exit(int(Uninstaller::removeInstall(dest)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(uninstall.pid, &status, WUNTRACED), uninstall.pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the uninstall ended before it removed itself";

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

// The files of the account's that a save left when it was cut short: the
// temporary it renames onto the file, and the lock of the settings it
// holds meanwhile.
QStringList cutShortSaves(const QStringList& paths)
{
    static const QRegularExpression temporary("\\.(json|ini|desktop)(\\.[A-Za-z0-9]{6}|\\.lock)$");
    QStringList found;
    for (const QString& path : paths) {
        if (temporary.match(path).hasMatch())
            found << path;
    }
    return found;
}

// An install killed inside a save of each file it saves outside the install
// folder, between writing the temporary and renaming it onto the file: the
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
enum class KillAt {
    Unpack,
    Placement,
    Recorded  // its install recorded, the files it replaced not yet gone
};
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

// True once no process of the group is left but zombies.
bool groupEnded(pid_t group)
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

// How many entries a folder holds.
int entryCount(const QString& folder)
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
void PrintTo(KillAt at, std::ostream* os)
{
    *os << (at == KillAt::Unpack ? "while unpacking" : at == KillAt::Placement ? "while placing"
                                                                               : "once recorded");
}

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
// that served: it stays when the Installer has ended and removed its setup
// files; the Installer that ran goes.
TEST_F(KilledPrograms, APackagePutInTheSetupFolderDuringAnInstallStays)
{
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
        if (held) {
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
