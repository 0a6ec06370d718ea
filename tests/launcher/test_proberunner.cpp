// The probe runner: how it reads the probe program's output, where it runs
// it, and a real run of the probe program against its own server role.
#include "support/launcher_app.h"

#include "component/bandwidthprobe.h"
#include "platform/osutil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include "support/qt_programs.h"

namespace {

// Each test gets a fresh temporary folder as the program folder, so runBandwidthProbe finds only
// the linkprobe the test puts there. TearDown clears the override by passing an empty string.
class ProbeRunner : public ::testing::Test
{
protected:
    void SetUp() override
    {
        launcherTestApp();
        ASSERT_TRUE(appDir.isValid());
        OSUtil::overrideAppDirForTesting(appDir.path());
    }
    void TearDown() override { OSUtil::overrideAppDirForTesting(QString()); }

    // A stand-in probe program with the given shell body.
    void writeProbe(const QString& body) { support::writeShellProgram(appDir.filePath("linkprobe"), body); }

    // appDir is built when the fixture is constructed, before SetUp runs, so SetUp can check
    // isValid() and use its path.
    QTemporaryDir appDir;
};

TEST_F(ProbeRunner, ReadsBandwidthAndRoundTripFromExactlyTwoLines)
{
    // In each case, bandwidth and rtt are the expected outputs, and -1 means no result. A trailing
    // blank line or \r\n still counts as exactly two lines. A third line, no output or death by
    // signal gives -1 for both. An unparsable first line gives 0 while the second still parses.
    const struct
    {
        const char* name;
        const char* body;
        int bandwidth;
        int rtt;
    } cases[] = {
        {"two lines", "printf '2048\\n35\\n'", 2048, 35},
        {"trailing blank line", "printf '2048\\n35\\n\\n'", 2048, 35},
        {"carriage returns", "printf '2048\\r\\n35\\r\\n'", 2048, 35},
        {"no server", "echo 'error: failed to connect server'; exit 2", -1, -1},
        {"three lines", "printf '1\\n2\\n3\\n'", -1, -1},
        {"no output", "exit 0", -1, -1},
        {"not a number", "printf 'fast\\n35\\n'", 0, 35},
        {"killed after printing", "printf '2048\\n35\\n'; kill -9 $$", -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeProbe(c.body);
        // Both outputs start at 7, so a case that leaves an output untouched shows up as 7 and
        // cannot match any expectation by chance.
        int bandwidth = 7, rtt = 7;
        runBandwidthProbe("127.0.0.1", 4000, &bandwidth, &rtt);
        EXPECT_EQ(bandwidth, c.bandwidth);
        EXPECT_EQ(rtt, c.rtt);
    }
}

TEST_F(ProbeRunner, RunsTheProbeInTheProgramFolderWithClientArguments)
{
    // The fake probe writes its working directory and its arguments to relative files, so they
    // land wherever it was started, and then prints bandwidth 1 and rtt 2.
    writeProbe("pwd > where.txt; printf '%s\\n' \"$@\" > args.txt; printf '1\\n2\\n'");
    const QString before = QDir::currentPath();
    // Moving the caller to the temp folder means that a probe started in the caller's folder would
    // put where.txt outside appDir, and the open below would fail. The old folder is restored
    // before any assertion can return.
    ASSERT_TRUE(QDir::setCurrent(QDir::tempPath()));
    int bandwidth = 0, rtt = 0;
    runBandwidthProbe("10.0.0.1", 4000, &bandwidth, &rtt);
    QDir::setCurrent(before);

    QFile where(appDir.filePath("where.txt")), args(appDir.filePath("args.txt"));
    ASSERT_TRUE(where.open(QIODevice::ReadOnly));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // canonicalPath resolves symbolic links, so a temporary folder reached through a linked path
    // still compares equal.
    EXPECT_EQ(QDir(QString::fromUtf8(where.readAll()).trimmed()).canonicalPath(),
              QDir(appDir.path()).canonicalPath());
    // The arguments, one per line in order: -c, the port, the host and -rtt.
    EXPECT_EQ(QString::fromUtf8(args.readAll()), "-c\n4000\n10.0.0.1\n-rtt\n");
    EXPECT_EQ(bandwidth, 1);
    EXPECT_EQ(rtt, 2);
}

TEST_F(ProbeRunner, MissingProgramEndsTheWaitWithNoResult)
{
    // No writeProbe here, so appDir holds no linkprobe at all.
    int bandwidth = 7, rtt = 7;
    runBandwidthProbe("127.0.0.1", 4000, &bandwidth, &rtt);  // would hang if the wait never ended
    EXPECT_EQ(bandwidth, -1);
    EXPECT_EQ(rtt, -1);
}

TEST_F(ProbeRunner, MeasuresAgainstARealProbeServer)
{
    const QString program = QStringLiteral(NC_BIN_DIR "/linkprobe");
    if (!QFile::exists(program))
        GTEST_SKIP() << "linkprobe is not built";
    // The built probe is linked into appDir under the name the runner looks for.
    ASSERT_TRUE(QFile::link(program, appDir.filePath("linkprobe")));

    QProcess server;
    const quint16 port = support::startProbeServer(server, program);
    // startProbeServer reports 0 when the server did not come up.
    ASSERT_NE(port, 0) << "the probe server did not come up";

    int bandwidth = -1, rtt = -1;
    runBandwidthProbe("127.0.0.1", port, &bandwidth, &rtt);
    server.kill();
    server.waitForFinished();

    // A real loopback measurement varies, so only the ranges are checked: bandwidth above 0 and at
    // most 4096, and rtt not negative.
    EXPECT_GT(bandwidth, 0);
    EXPECT_LE(bandwidth, 4096);
    EXPECT_GE(rtt, 0);
}

}  // namespace
