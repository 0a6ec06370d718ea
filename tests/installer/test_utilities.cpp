// The installer's utilities: entry names and the program an entry starts,
// sizes, the launchers that run, the program's version, and the
// registration as it is written and read back.
#include "registerhelper.h"
#include "utilities.h"

#include "linux/fileversion.h"
#include "linux/proclist.h"

#include <gtest/gtest.h>

#include "installer/private_home.h"
#include "installer/process_group.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <vector>

#include <unistd.h>

// A version for getAppVersion to find in this very program.
NC_EMBED_FILE_VERSION(3, 1, 4, 15);

namespace {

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

// A critical log line names its source file from the project's folder, its
// line and its function, then what went wrong.
TEST_F(UtilitiesTest, CriticalLogLinesNameTheirSourceFile)
{
    static QStringList critical;
    critical.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtCriticalMsg)
                critical << text;
        });
    Utilities::getAppVersion(tmp.path() + "/missing");
    qInstallMessageHandler(previous);
    ASSERT_EQ(critical.size(), 1);
    const QRegularExpression line("^Installer/utilities\\.cpp:[0-9]+ .*getAppVersion.*: cannot open " +
                                  QRegularExpression::escape(tmp.path() + "/missing") + "$");
    EXPECT_TRUE(line.match(critical.first()).hasMatch()) << critical.first().toStdString();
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

}  // namespace
