// The launcher's update client against a stand-in updater program: the
// arguments file it hands over, the exit codes and saved version document
// it reads back, and the detached start for an update.
#include "onlineupdate/onlineupdate.h"
#include "platform/osutil.h"

#include "support/launcher_app.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class OnlineUpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        launcherTestApp();
        ASSERT_TRUE(root.isValid());
        // Remembers whether the runtime directory variable was set at all, not only its value, so
        // TearDown can tell an unset variable from an empty one.
        hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        QDir(root.path()).mkpath("run");
        // The runtime directory is pointed into the temporary root and made owner-only, the
        // permissions a runtime directory is expected to have.
        QFile::setPermissions(root.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root.path() + "/run"));
        QDir(root.path()).mkpath("app");
        OSUtil::overrideAppDirForTesting(root.path() + "/app");
    }
    void TearDown() override
    {
        // Clears the override so later tests see the real application directory again.
        OSUtil::overrideAppDirForTesting(QString());
        if (hadRuntime)
            qputenv("XDG_RUNTIME_DIR", oldRuntime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

    // The stand-in records its arguments count and the arguments file it
    // found, then ends as the script says.
    void installUpdater(const QByteArray& ending)
    {
        QFile f(OSUtil::appDir() + "updater");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The script writes its argument count ($#) and a copy of the arguments file to files
        // under the root. It then runs the case's ending as its last line, for example "exit 2" or
        // a SEGV sent to itself.
        f.write("#!/bin/sh\necho $# > '" + seen("argc") + "'\ncp '" + argFile().toUtf8() + "' '" + seen("args") +
                "'\n" + ending + "\n");
        f.close();
        // The owner-execute bit lets the client run the script directly.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The records live in the root, outside the application directory, so they are still there
    // after the updater is removed.
    QByteArray seen(const char* name) const { return QFile::encodeName(root.path() + "/seen-" + name); }
    QString argFile() const { return OSUtil::tempDir() + "tavi_updater_args.txt"; }
    static QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void writeSaved(const QByteArray& content)
    {
        // This is the saved version document that the client reads after the updater exits.
        QFile f(OSUtil::tempDir() + "_updater_tavi.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    QTemporaryDir root;
    QByteArray oldRuntime;
    bool hadRuntime = false;
};

struct CheckOutcome
{
    QStringList signalNames;
    QString why;
    QStringList found;  // version, url, date, mandatory
};

CheckOutcome runCheck(OnlineUpdate& client)
{
    CheckOutcome out;
    QObject::connect(&client, &OnlineUpdate::sigNoUpdates, [&] { out.signalNames << "none"; });
    QObject::connect(&client, &OnlineUpdate::sigCheckErr, [&](QString why) {
        out.signalNames << "err";
        out.why = why;
    });
    QObject::connect(&client, &OnlineUpdate::sigUpdatesFound, [&](QString v, QString u, QString d, bool m) {
        out.signalNames << "found";
        out.found = QStringList{v, u, d, m ? "mandatory" : "optional"};
    });
    client.checkUpdates("0.0.986", "http://127.0.0.1:1/version.json");
    // Waits up to 30 s for the first signal.
    EXPECT_TRUE(spinUntil([&] { return !out.signalNames.isEmpty(); }, 30000));
    // A further 100 ms lets a second signal arrive, so a case that emits twice fails the list
    // comparison.
    spinUntil([] { return false; }, 100);
    return out;
}

}  // namespace

TEST_F(OnlineUpdateTest, CheckResultsFollowTheExitCode)
{
    const QByteArray doc = R"({"Version":"0.0.987","Repository":"http://h/repo/","ReleaseDate":"2024-05-01"})";
    const QByteArray noDate = R"({"Version":"0.0.987","Repository":"http://h/repo/"})";
    // Each case gives the script's ending, an optional saved document, and the signal names, error
    // text and found fields it expects.
    const struct
    {
        const char* name;
        QByteArray ending;
        QByteArray saved;  // null: no saved document
        QStringList signalNames;
        QString why;
        QStringList found;
    } cases[] = {
        {"latest", "exit 1", {}, {"none"}, {}, {}},
        {"mandatory", "exit 2", doc, {"found"}, {}, {"0.0.987", "http://h/repo/", "2024-05-01", "mandatory"}},
        {"optional without date", "exit 3", noDate, {"found"}, {}, {"0.0.987", "http://h/repo/", "", "optional"}},
        {"found but no document", "exit 2", {}, {"err"}, "failed to get version info", {}},
        {"document without version", "exit 3", "{}", {"err"}, "failed to get version info", {}},
        {"remote older", "exit 255", {}, {"err"}, "Internal version.", {}},
        {"bad arguments", "exit 254", {}, {"err"}, "Internal arg error", {}},
        {"download failed", "exit 253", {}, {"err"}, "Network error.", {}},
        {"document invalid", "exit 252", {}, {"err"}, "File operation error.", {}},
        {"already running", "exit 251", {}, {"err"}, "", {}},
        {"elevated restart", "exit 0", {}, {"err"}, "", {}},
        {"crash", "kill -SEGV $$", {}, {"err"}, "process crashed", {}},
    };
    for (const auto& c : cases) {
        // Removes the previous case's document, so a case with a null saved value really has none.
        QFile::remove(OSUtil::tempDir() + "_updater_tavi.json");
        if (!c.saved.isNull())
            writeSaved(c.saved);
        installUpdater(c.ending);
        // A fresh client per case, so connections from earlier cases can't add signals.
        OnlineUpdate client(nullptr);
        const CheckOutcome out = runCheck(client);
        EXPECT_EQ(out.signalNames, c.signalNames) << c.name;
        EXPECT_EQ(out.why, c.why) << c.name;
        EXPECT_EQ(out.found, c.found) << c.name;
        // No command line; the whole job is in the file.
        EXPECT_EQ(read(seen("argc")), "0\n") << c.name;
        // Every line ends in CRLF, the last one included. This first line is 1, while startUpdate
        // writes 3.
        EXPECT_EQ(read(seen("args")), "1\r\n0.0.986\r\nhttp://127.0.0.1:1/version.json\r\n") << c.name;
    }
}

TEST_F(OnlineUpdateTest, UpdateStartsTheUpdaterDetachedAndAsksToExit)
{
    // A longer file from an earlier check is replaced, not appended to.
    ASSERT_TRUE(writeArgFile({"1", "0.0.986", "http://127.0.0.1:1/a-long-url"}));
    installUpdater("exit 0");
    OnlineUpdate client(nullptr);
    int exits = 0, failures = 0;
    QObject::connect(&client, &OnlineUpdate::sigRequestExit, [&] { ++exits; });
    QObject::connect(&client, &OnlineUpdate::sigStartFailed, [&] { ++failures; });
    // The exit request is emitted before startUpdate returns, while the updater itself runs
    // detached.
    client.startUpdate();
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(failures, 0);
    // The file now holds 3 and the application directory. Any tail left from the longer earlier
    // file would break the equality.
    EXPECT_EQ(read(argFile()), "3\r\n" + QFile::encodeName(OSUtil::appDir()) + "\r\n");
    // The detached script runs on its own, so the test waits until it has copied the file.
    ASSERT_TRUE(spinUntil([&] { return !read(seen("args")).isEmpty(); }, 30000));
    EXPECT_EQ(read(seen("argc")), "0\n");

    // Without the updater program the start fails: the failure signal is sent and no second exit
    // request follows.
    QFile::remove(OSUtil::appDir() + "updater");
    client.startUpdate();
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(failures, 1);
}
