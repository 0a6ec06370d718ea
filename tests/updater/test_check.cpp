// Check mode of the updater program, run as a child process against the
// fake update server: each exit code, the saved version document, and the
// version rules behind them.
#include "cmain.h"
#include "updatechecker.h"

#include "fakes/FakeUpdateServer.h"
#include "updater/updater_sandbox.h"
#include "support/early_exit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using fakes::FakeUpdateServer;

namespace {

// Builds one entry's value in the history document: an object whose is_mandatory holds the given
// boolean.
QJsonObject mandatory(bool on)
{
    return QJsonObject{{"is_mandatory", on}};
}

// Compact serialisation gives a fixed byte string, so the saved-document check can compare bytes
// exactly with what the server sent.
QByteArray json(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

}  // namespace

TEST(VersionParser, ThreeDecimalParts)
{
    const struct
    {
        const char* text;
        QVersionNumber expected;
    } cases[] = {
        {"0.0.986", QVersionNumber(0, 0, 986)},
        {"1.2.3.4", QVersionNumber(1, 2, 3)},
        {"1.2", QVersionNumber()},
        {"1..3", QVersionNumber()},
        {"1.x.3", QVersionNumber()},
        {"", QVersionNumber()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseVersion(c.text), c.expected) << c.text;
}

// Each row serves a version document, and sometimes a history document, from the fake server. It
// runs the updater in check mode against local version 0.0.986, then compares the exit code and
// whether _updater_tavi.json holds the served document byte for byte.
TEST(UpdaterCheckMode, ExitCodesAndSavedDocument)
{
    launcherTestApp();
    FakeUpdateServer server;
    ASSERT_TRUE(server.start());
    const QString history = server.url("/history.json");
    // Version is a QJsonValue, so a row can serve it as a number. RepositoryHistory is added only
    // when withHistory is set, and it always points at /history.json on the same server.
    auto versionDoc = [&](const QJsonValue& version, bool withHistory) {
        QJsonObject o{{"Version", version}, {"Repository", server.url("/repo/")}, {"ReleaseDate", "2024-05-01"}};
        if (withHistory)
            o.insert("RepositoryHistory", history);
        return json(o);
    };

    const struct
    {
        const char* name;
        QByteArray versionDoc;  // empty: not served (404)
        QByteArray historyDoc;  // empty: not served (404)
        // Expected exit code as the rows set it: 1 equal, 2 newer, 3 a mandatory entry applies, -1
        // remote older, -2 unusable version or document shape, -3 a document or history not served
        // or unreadable, -4 a version document that is not JSON.
        int code;
        // The rows with a missing or unreadable history still expect the version document saved,
        // while every row that fails on the version document itself expects no file.
        bool saved;
    } cases[] = {
        {"equal", versionDoc("0.0.986", false), {}, 1, false},
        {"newer, no history", versionDoc("0.0.987", false), {}, 2, true},
        {"only the local version mandatory", versionDoc("0.0.987", true),
         json({{"0.0.986", mandatory(true)}, {"0.0.987", mandatory(false)}}), 3, true},
        {"mandatory entry above the remote", versionDoc("0.0.987", true), json({{"0.0.987.0", mandatory(true)}}), 3,
         true},
        {"mandatory entry just above the local", versionDoc("0.0.987", true),
         json({{"0.0.986.1", mandatory(true)}}), 2, true},
        {"flag that is no boolean", versionDoc("0.0.987", true),
         json({{"0.0.987", QJsonObject{{"is_mandatory", "true"}}}}), 3, true},
        {"four-part remote cut to three", versionDoc("0.0.987.9", false), {}, 2, true},
        {"remote older", versionDoc("0.0.985", false), {}, -1, false},
        {"two-part remote", versionDoc("1.2", false), {}, -2, false},
        {"version as a number", versionDoc(987, false), {}, -2, false},
        {"document is an array", "[1,2]", {}, -2, false},
        {"document is no JSON", "{\"Version\":", {}, -4, false},
        {"document missing", {}, {}, -3, false},
        {"history missing", versionDoc("0.0.987", true), {}, -3, true},
        {"history is no JSON", versionDoc("0.0.987", true), "nope", -3, true},
    };
    // Both replies are removed before each row, so a reply left by the previous row cannot answer
    // this one; a path with no reply gives 404.
    for (const auto& c : cases) {
        UpdaterSandbox box;
        server.removeReply("/version.json");
        server.removeReply("/history.json");
        // One Reply is reused, so only its body changes between the version and history replies.
        FakeUpdateServer::Reply r;
        if (!c.versionDoc.isEmpty()) {
            r.body = c.versionDoc;
            server.setReply("/version.json", r);
        }
        if (!c.historyDoc.isEmpty()) {
            r.body = c.historyDoc;
            server.setReply("/history.json", r);
        }
        // Arguments file with CRLF line endings: mode 1 (check), local version 0.0.986, then the
        // version document's URL.
        box.writeArgs("1\r\n0.0.986\r\n" + server.url("/version.json").toUtf8() + "\r\n");

        EXPECT_EQ(box.run(updaterProgram()), c.code) << c.name;
        const QString savedPath = box.tempDir() + "_updater_tavi.json";
        if (c.saved) {
            EXPECT_EQ(UpdaterSandbox::readFile(savedPath), c.versionDoc) << c.name;
        } else {
            EXPECT_FALSE(QFile::exists(savedPath)) << c.name;
        }
    }
}

// An equal version (code 1) leaves an existing saved file untouched, even one that is not JSON.
TEST(UpdaterCheckMode, OlderSavedDocumentStaysWhenUpToDate)
{
    launcherTestApp();
    FakeUpdateServer server;
    ASSERT_TRUE(server.start());
    server.setVersion("0.0.986");
    UpdaterSandbox box;
    UpdaterSandbox::writeFile(box.tempDir() + "_updater_tavi.json", "old");
    // LF line endings here, CRLF in the previous test; the updater accepts both.
    box.writeArgs("1\n0.0.986\n" + server.versionUrl().toUtf8() + "\n");
    EXPECT_EQ(box.run(updaterProgram()), 1);
    EXPECT_EQ(UpdaterSandbox::readFile(box.tempDir() + "_updater_tavi.json"), "old");
}

TEST(UpdaterStart, BadArgumentsAndSecondInstance)
{
    launcherTestApp();
    FakeUpdateServer server;
    ASSERT_TRUE(server.start());
    server.setVersion("0.0.986");
    const QByteArray url = server.versionUrl().toUtf8();

    const struct
    {
        const char* name;
        // Null means no arguments file is written; "only blank lines" is non-null, so its file is
        // written.
        QByteArray args;  // null: no file
        int code;
        // A substring the updater's log must contain; nullptr skips the log check.
        const char* logLine;
    } cases[] = {
        {"no arguments file", QByteArray(), -2, nullptr},
        {"only blank lines", "\r\n  \r\n", -2, nullptr},
        {"blank lines do not count", "\n1\n\n0.0.986\r\n \n" + url + "\n\n", 1, "check result"},
        {"fourth value", "1\n0.0.986\n" + url + "\nextra\n", -2, "arg_t err"},
        {"two-part local version", "1\n0.2\n" + url + "\n", -2, nullptr},
        {"mode 2", "2\n0.0.986\n" + url + "\n", -2, "err input"},
        {"mode that is no number", "check\n0.0.986\n" + url + "\n", -2, "err input"},
    };
    for (const auto& c : cases) {
        UpdaterSandbox box;
        // isNull rather than isEmpty keeps "no file" apart from a file without content.
        if (!c.args.isNull())
            box.writeArgs(c.args);
        EXPECT_EQ(box.run(updaterProgram()), c.code) << c.name;
        if (c.logLine) {
            EXPECT_TRUE(box.logText().contains(c.logLine)) << c.name << "\n"
                                                           << qPrintable(box.logText());
        }
    }

    // A second updater ends at once, before it writes any log.
    UpdaterSandbox box;
    box.writeArgs("1\n0.0.986\n" + url + "\n");
    const QByteArray lockPath = QFile::encodeName(box.tempDir() + "TaviUpdaterMutex.lock");
    // O_CLOEXEC keeps the descriptor, and with it the lock, out of the updater child, so only this
    // process holds the lock.
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // While this shared lock is held, the updater exits with -5 and writes no log.
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    EXPECT_EQ(box.run(updaterProgram()), -5);
    EXPECT_FALSE(QFile::exists(box.tempDir() + "TaviUpdater.log"));
    ::close(fd);
    // Once the lock is released, the same sandbox reaches the check and gets 1 for equal versions.
    EXPECT_EQ(box.run(updaterProgram()), 1);
}

TEST(UpdaterStart, HelpMissingJobAndNoDisplaySaySo)
{
    const support::EarlyExitCase cases[] = {
        {"--help", {"--help"}, true, 0, "Usage: updater", nullptr},
        {"-h", {"-h"}, false, 0, "Usage: updater", nullptr},
        {"no arguments file", {}, true, -2, nullptr, "Usage: updater"},
        {"no display", {}, false, -6, nullptr, "updater: no display"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterSandbox box;
        QProcessEnvironment env = box.childEnvironment();
        if (!c.display)
            support::removeDisplays(env);
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(updaterProgram(), c.args);
        // The child gets up to 90 s; a hang fails the row instead of blocking the suite.
        ASSERT_TRUE(process.waitForFinished(90000));
        const support::EarlyExit wrote = support::expectEarlyExit(process, c, false);
        // With no display and nothing expected on stdout, stderr must be exactly one line.
        if (!c.display && !c.out) {
            EXPECT_EQ(wrote.err.count('\n'), 1) << "one line, not Qt's abort: " << wrote.err.constData();
        }
    }
}

TEST(UpdaterStart, ArgumentsFileLines)
{
    UpdaterSandbox box;
    // The blank line is dropped, the CRLF is stripped, and the trailing space of the path is kept,
    // as the expected list shows.
    box.writeArgs("3\r\n\r\nC:\\Games\\Nimbra\\ \r\n");
    EXPECT_EQ(readArgFile(), (QStringList{"3", "C:\\Games\\Nimbra\\ "}));
}
