// The updater program in update mode, run as a child process: in place
// when it already runs from the temporary folder, or handing over to its
// copy in the relaunch folder; it ends this installation's running
// programs, replaces the changed files and starts the launcher again.
#include "fakes/FakeUpdateServer.h"
#include "support/started_programs.h"
#include "updater/updater_sandbox.h"

#include <QJsonDocument>
#include <QJsonObject>

using fakes::FakeUpdateServer;

namespace {

class UpdateProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        server.setVersion("0.0.987");
        server.setFiles({{"Nimbra", launcherScript()}, {"data/pack.dat", QByteArray(3000, 'p')}});
        UpdaterSandbox::writeFile(box.tempDir() + "_updater_tavi.json",
                                  QJsonDocument(QJsonObject{{"Repository", server.repositoryUrl()}}).toJson());
    }

    // Nothing the test started outlives the sandbox.
    void TearDown() override { support::endStartedPrograms(); }

    // The new launcher: records its start.
    QByteArray launcherScript() const
    {
        return "#!/bin/sh\necho started > '" + marker().toUtf8() + "'\n";
    }
    QString marker() const { return box.root() + "/launcher-started"; }

    void prepareInstallation(const QString& install)
    {
        UpdaterSandbox::writeFile(install + "Nimbra", "#!/bin/sh\nexit 0\n");
        UpdaterSandbox::writeFile(install + "data/pack.dat", "old");
        QFile::setPermissions(install + "Nimbra", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void expectUpdated(const QString& install)
    {
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(marker()); }, 90000));
        EXPECT_EQ(UpdaterSandbox::readFile(install + "data/pack.dat"), QByteArray(3000, 'p'));
        EXPECT_EQ(UpdaterSandbox::readFile(install + "Nimbra"), launcherScript());
        // A replaced program keeps the permissions of the file it replaced.
        EXPECT_TRUE(QFileInfo(install + "Nimbra").isExecutable());
    }

    UpdaterSandbox box;
    FakeUpdateServer server;
};

}  // namespace

TEST_F(UpdateProgram, RunsInPlaceFromTheTemporaryFolderAndEndsThisInstallationsClient)
{
    // An installation below the temporary folder needs no self-copy.
    const QString install = box.tempDir() + "inst/";
    prepareInstallation(install);
    ASSERT_TRUE(QFile::copy(updaterProgram(), install + "updater"));

    // A streaming client of this installation, and one of another.
    const QString other = box.makeDir("other");
    ASSERT_TRUE(QFile::copy("/bin/sleep", install + "playwire"));
    ASSERT_TRUE(QFile::copy("/bin/sleep", other + "playwire"));
    QProcess mine, theirs;
    mine.start(install + "playwire", {"300"});
    theirs.start(other + "playwire", {"300"});
    ASSERT_TRUE(mine.waitForStarted() && theirs.waitForStarted());

    box.writeArgs("3\n" + install.toUtf8() + "\n");
    EXPECT_EQ(box.run(install + "updater"), 0);
    expectUpdated(install);
    EXPECT_TRUE(mine.waitForFinished(10000));
    EXPECT_EQ(theirs.state(), QProcess::Running);
    EXPECT_FALSE(QFile::exists(box.tempDir() + "NimbraUpdater/updater"));
    theirs.kill();
    theirs.waitForFinished();
}

TEST_F(UpdateProgram, InstalledCopyHandsOverToItsCopyInTheRelaunchFolder)
{
    const QString install = box.makeDir("install");
    prepareInstallation(install);
    box.writeArgs("3\r\n" + install.toUtf8() + "\r\n");

    EXPECT_EQ(box.run(updaterProgram()), 0);
    EXPECT_TRUE(QFileInfo(box.tempDir() + "NimbraUpdater/updater").isExecutable());
    expectUpdated(install);
    // The copy ends by itself once the launcher is started.
    EXPECT_TRUE(waitUntil([&] { return processesBelow(box.root()).isEmpty(); }, 30000));
}

TEST_F(UpdateProgram, CopyKnowsItRunsFromTheTemporaryFolderHoweverItIsNamed)
{
    const QString link = box.root() + "/run-link";
    ASSERT_TRUE(QFile::link(box.runtimeDir(), link));
    const struct
    {
        const char* name;
        QString runtime;
    } cases[] = {
        {"trailing slash", box.runtimeDir() + "/"},
        {"linked folder", link},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(marker());
        const QString install = box.makeDir(QString("install-") + c.name);
        prepareInstallation(install);
        box.writeArgs("3\n" + install.toUtf8() + "\n");
        QProcessEnvironment env;
        env.insert("XDG_RUNTIME_DIR", c.runtime);

        EXPECT_EQ(box.run(updaterProgram(), env), 0);
        expectUpdated(install);
        EXPECT_TRUE(QFileInfo(box.tempDir() + "NimbraUpdater/updater").isExecutable());
        EXPECT_TRUE(waitUntil([&] { return processesBelow(box.root()).isEmpty(); }, 30000));
    }
}
