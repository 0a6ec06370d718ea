// The update path end to end on the built product: an installation laid out
// by the build's install step, the real launcher checking for updates at
// its start, the updater handing over to its copy in the temporary folder,
// ending the launcher, replacing the changed files and starting the
// launcher again; served by the fake update server, and by the loopback
// service offering a newer version from a setup package.
#include "fakes/FakeUpdateServer.h"
#include "support/process_output.h"
#include "support/started_programs.h"
#include "updater/updater_sandbox.h"

#include <QSettings>

using fakes::FakeUpdateServer;

namespace {

// The product as the build installs it, into prefix.
bool installProduct(const QString& prefix)
{
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(NC_CMAKE_COMMAND),
                  {"--install", QStringLiteral(NC_BUILD_DIR), "--prefix", prefix});
    if (!install.waitForFinished(60000) || install.exitStatus() != QProcess::NormalExit || install.exitCode() != 0) {
        ADD_FAILURE() << install.readAll().constData();
        return false;
    }
    return true;
}

// The loopback service, ended as Ctrl-C ends it (so its probe server ends
// too) whichever way the test leaves.
class ServiceProcess : public QProcess
{
public:
    ~ServiceProcess() override
    {
        terminate();
        if (!waitForFinished(20000)) {
            kill();
            waitForFinished();
        }
    }
};

class UpdatePath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        install = box.makeDir("install");
        next = box.makeDir("next");
        ASSERT_TRUE(installProduct(install));
        ASSERT_TRUE(installProduct(next));
        for (const char* dir : {"home", "config", "data", "dumps"})
            box.makeDir(dir);
    }

    // The launcher started again, and everything else the test started,
    // ends before the sandbox goes.
    void TearDown() override { support::endStartedPrograms(); }

    // Every address the launcher uses stays on loopback.
    void pointLauncherAtServer()
    {
        QSettings comm(install + "comm.ini", QSettings::IniFormat);
        comm.setValue("sys/serverip", "127.0.0.1");
        comm.setValue("sys/serverip_ws", "127.0.0.1");
        comm.setValue("sys/analytics_url", "http://127.0.0.1:9");
        comm.setValue("sys/update_url", server.versionUrl());
        comm.sync();
    }

    QProcessEnvironment launcherEnvironment() const
    {
        QProcessEnvironment env = box.childEnvironment();
        env.insert("HOME", box.root() + "/home");
        env.insert("XDG_CONFIG_HOME", box.root() + "/config");
        env.insert("XDG_DATA_HOME", box.root() + "/data");
        env.insert("DUMPER_OUTPUT_DIR", box.root() + "/dumps");
        return env;
    }

    QByteArray launcherLog() const { return UpdaterSandbox::readFile(install + "TaviLauncher.log"); }

    // The newer version: one program changed, one file added.
    void changeNextVersion()
    {
        QFile changed(next + "faultsend");
        ASSERT_TRUE(changed.open(QIODevice::Append));
        changed.write("0.0.987");
        changed.close();
        UpdaterSandbox::writeFile(next + "notes/whatsnew.txt", "0.0.987\n");
    }

    // Starts the installed launcher, waits for it to end for the update and
    // for the one started after the update to find itself up to date.
    void runLauncherThroughTheUpdate()
    {
        QProcess launcher;
        launcher.setProcessEnvironment(launcherEnvironment());
        launcher.setWorkingDirectory(install);
        launcher.setStandardOutputFile(QProcess::nullDevice());
        launcher.setStandardErrorFile(box.root() + "/launcher.err");
        launcher.start(install + "Nimbra", QStringList());
        ASSERT_TRUE(launcher.waitForStarted(10000));
        ASSERT_TRUE(launcher.waitForFinished(90000)) << launcherLog().constData();
        ASSERT_TRUE(waitUntil([&] { return launcherLog().contains("updates: no found"); }, 60000))
            << launcherLog().constData() << "\n"
            << qPrintable(box.logText());
    }

    // The launcher found the update, the updater ran from its copy in the
    // relaunch folder, and the launcher runs again from the installation.
    void expectUpdatedAndStartedAgain()
    {
        const QByteArray log = launcherLog();
        EXPECT_TRUE(log.contains("updates: found \"0.0.987\"")) << log.constData();
        EXPECT_EQ(log.count("version: 0.0.986"), 2) << log.constData();
        const QString updaterLog = box.logText();
        EXPECT_TRUE(updaterLog.contains("check result 0.0.987")) << qPrintable(updaterLog);
        EXPECT_TRUE(updaterLog.contains("running in \"" + box.tempDir() + "NimbraUpdater/\""))
            << qPrintable(updaterLog);
        EXPECT_FALSE(updaterLog.contains(QString::fromUtf8("更新失败"))) << qPrintable(updaterLog);

        // By the program file itself: a launcher in another mount namespace
        // shows its path from the real root, which inside a chroot is not
        // the path this test knows.
        bool relaunched = false;
        for (const support::StartedProgram& p : support::startedPrograms())
            relaunched |= support::runsFile(p.pid, QFile::encodeName(install + "Nimbra").toStdString());
        EXPECT_TRUE(relaunched) << support::describe(support::startedPrograms());
    }

    void expectFiles(const QString& version)
    {
        EXPECT_EQ(UpdaterSandbox::readFile(install + "faultsend"), UpdaterSandbox::readFile(version + "faultsend"));
        EXPECT_TRUE(QFileInfo(install + "faultsend").isExecutable());
        EXPECT_EQ(QFile::exists(install + "notes/whatsnew.txt"), QFile::exists(version + "notes/whatsnew.txt"));
        EXPECT_EQ(UpdaterSandbox::readFile(install + "Nimbra"), UpdaterSandbox::readFile(version + "Nimbra"));
    }

    UpdaterSandbox box;
    FakeUpdateServer server;
    QString install;
    QString next;  // the newer version's files
};

}  // namespace

TEST_F(UpdatePath, LauncherChecksUpdatesAndIsStartedAgainWithTheNewFiles)
{
    ASSERT_NO_FATAL_FAILURE(changeNextVersion());
    server.setVersion("0.0.987");
    ASSERT_TRUE(server.setFilesFromFolder(next));
    server.setVersionAfterUpdate("0.0.986");
    pointLauncherAtServer();

    ASSERT_NO_FATAL_FAILURE(runLauncherThroughTheUpdate());
    expectUpdatedAndStartedAgain();
    expectFiles(next);
    // Only what changed came over the network.
    const QStringList asked = server.requestedPaths();
    EXPECT_TRUE(asked.contains("/repo/faultsend")) << qPrintable(asked.join(' '));
    EXPECT_TRUE(asked.contains("/repo/notes/whatsnew.txt")) << qPrintable(asked.join(' '));
    for (const char* same : {"/repo/nimbra", "/repo/updater", "/repo/playwire"})
        EXPECT_FALSE(asked.contains(same)) << same;
}

TEST_F(UpdatePath, LoopbackServiceOffersANewerVersion)
{
    const QString program = QStringLiteral(NC_BIN_DIR "/loopback-service");
    if (!QFile::exists(program))
        GTEST_SKIP() << "no loopback-service in this build";
    const QString original = box.makeDir("original");
    ASSERT_TRUE(installProduct(original));
    ASSERT_NO_FATAL_FAILURE(changeNextVersion());
    const QString package = box.root() + "/tavi.7z";
    QProcess pack;
    pack.setWorkingDirectory(next);
    pack.setProcessChannelMode(QProcess::MergedChannels);
    pack.start("7za", {"a", "-y", "-bd", "-mx=0", package, "."});
    if (!pack.waitForStarted(10000))
        GTEST_SKIP() << "no 7za here";
    ASSERT_TRUE(pack.waitForFinished(120000) && pack.exitCode() == 0) << pack.readAll().constData();

    const struct
    {
        const char* name;
        QStringList options;
        QString filesOf;  // what the installation holds afterwards
    } cases[] = {
        // A newer number alone: its list is empty, nothing is replaced.
        {"newer version without files", {"--update-version", "0.0.987"}, original},
        {"newer version from a setup package", {"--update-version", "0.0.987", "--update-from", package}, next},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            ServiceProcess service;
            service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            service.start(program, QStringList{"--nimbra-dir", install} + c.options);
            const QByteArray said = support::readUntil(service, "\nready", 90000);
            ASSERT_TRUE(said.contains("\nready")) << said.constData();
            EXPECT_TRUE(said.contains("(offers 0.0.987)")) << said.constData();

            ASSERT_NO_FATAL_FAILURE(runLauncherThroughTheUpdate());
            expectUpdatedAndStartedAgain();
            expectFiles(c.filesOf);
        }

        // The next case starts from a launcher that is not running and
        // from empty logs.
        support::endStartedPrograms();
        QFile::remove(install + "TaviLauncher.log");
        QFile::remove(box.tempDir() + "TaviUpdater.log");
    }
}
