// The update run: file list, matching against the installation, staged
// downloads checked by digest and size, the move into the installation,
// and the window and controller around it.
#include "cmain.h"
#include "mainwnd.h"
#include "worker.h"

#include "fakes/FakeUpdateServer.h"
#include "installer/held_state_lock.h"
#include "installer/readonly_folder.h"
#include "linux/installrecord.h"
#include "support/scoped_env.h"
#include "updater/updater_sandbox.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QRegularExpression>
#include <QPushButton>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using fakes::FakeUpdateServer;

namespace {

struct RunResult
{
    QList<QPair<QString, QString>> errors;
    QList<qlonglong> starts;
    QStringList texts;
    int done = 0;
};

// Each test gets a fresh sandbox, a fake server and an empty installation folder, so nothing a run
// stages, installs or requests carries over to the next test; only the loops inside single tests
// reset state by hand.
class UpdateRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // ASSERT in SetUp ends the test before its body runs when the server cannot listen, so no
        // test runs against an unreachable repository.
        ASSERT_TRUE(server.start());
        // makeDir returns the folder with a trailing "/", so every later path here is built by
        // plain concatenation such as install + "a.txt".
        install = box.makeDir("install");
        saveVersionDocument();
    }
    // The windows a run let go (deleteLater) go with its test.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // The Repository value points at the fake server's /repo, which is why the file list is asked
    // for as /repo/__updatefileslist and each file as /repo/<entry>. WindowShowsWhereTheRunFailed
    // removes this document and calls this again to restore it.
    void saveVersionDocument()
    {
        UpdaterSandbox::writeFile(box.tempDir() + "_updater_tavi.json",
                                  QJsonDocument(QJsonObject{{"Version", "0.0.987"},
                                                            {"Repository", server.url("/repo")}})
                                      .toJson());
    }

    // Serves the given object as the file list the Worker fetches. Tests use it in place of
    // setFiles when they need entries whose digest, size or path does not match any served file.
    void serveList(const QJsonObject& list)
    {
        FakeUpdateServer::Reply r;
        r.body = QJsonDocument(list).toJson();
        server.setReply("/repo/__updatefileslist", r);
    }

    // The staging folder for one entry. Tests write here before a run to make the Worker find an
    // already fetched copy.
    QString staged(const QString& rel) const { return box.tempDir() + "NimbraUpdaterContents/" + rel; }
    // Yields an empty array for a file that is not there, which the size cases compare against
    // when nothing was installed.
    QByteArray installed(const QString& rel) const { return UpdaterSandbox::readFile(install + rel); }

    // The hook runs before the connections below, so its slots are called ahead of the recording
    // ones for the same signal. The worker is declared after result and so is destroyed first,
    // before the lambdas that capture result by reference could outlive it.
    RunResult runWorker(const std::function<void(Worker*)>& hook = {})
    {
        RunResult result;
        auto worker = std::make_unique<Worker>(install, nullptr);
        if (hook)
            hook(worker.get());
        QObject::connect(worker.get(), &Worker::sigErr,
                         [&](QString msg, QString url) { result.errors.append({msg, url}); });
        QObject::connect(worker.get(), &Worker::sigProgressDlStart, [&](qlonglong sum) { result.starts << sum; });
        QObject::connect(worker.get(), &Worker::sigProgressText, [&](QString t) { result.texts << t; });
        QObject::connect(worker.get(), &Worker::sigDone, [&] { ++result.done; });
        worker->run();
        // Waits up to 60 s for the first success or the first error, whichever comes first.
        EXPECT_TRUE(spinUntil([&] { return result.done > 0 || !result.errors.isEmpty(); }, 60000));
        // The extra 300 ms lets a late second signal arrive, so checks such as done == 1 or
        // exactly one error also catch duplicates.
        spinUntil([] { return false; }, 300);  // nothing more may follow
        return result;
    }

    UpdaterSandbox box;
    FakeUpdateServer server;
    QString install;
};

}  // namespace

// a.txt differs from the listed file, Sub/Data.BIN is missing and same.txt already matches, while
// keep.txt is not listed at all.
TEST_F(UpdateRun, ReplacesChangedAndMissingFilesOnly)
{
    server.setFiles({{"a.txt", "new A"}, {"Sub/Data.BIN", QByteArray(5000, 'd')}, {"same.txt", "same"}});
    UpdaterSandbox::writeFile(install + "a.txt", "old A");
    UpdaterSandbox::writeFile(install + "same.txt", "same");
    UpdaterSandbox::writeFile(install + "keep.txt", "not listed");

    const RunResult r = runWorker();
    EXPECT_TRUE(r.errors.isEmpty());
    EXPECT_EQ(r.done, 1);
    // Only bytes that must be fetched count toward the total: 5 for "new A" plus 5000 for
    // Data.BIN, while the 4 bytes of same.txt are left out.
    EXPECT_EQ(r.starts, QList<qlonglong>{5 + 5000});
    EXPECT_EQ(installed("a.txt"), "new A");
    EXPECT_EQ(installed("Sub/Data.BIN"), QByteArray(5000, 'd'));
    EXPECT_EQ(installed("same.txt"), "same");
    EXPECT_EQ(installed("keep.txt"), "not listed");
    // Asked in lower case, installed with the listed case; the unchanged
    // file is never fetched; moved files leave the staging folder.
    const QStringList asked = server.requestedPaths();
    EXPECT_TRUE(asked.contains("/repo/sub/data.bin"));
    EXPECT_FALSE(asked.contains("/repo/same.txt"));
    EXPECT_FALSE(QFile::exists(staged("a.txt")));
}

// An empty list still goes through the copy phase and ends with exactly one sigDone and a download
// total of 0.
TEST_F(UpdateRun, EmptyListFinishesAtOnce)
{
    serveList(QJsonObject());
    const RunResult r = runWorker();
    EXPECT_TRUE(r.errors.isEmpty());
    EXPECT_EQ(r.starts, QList<qlonglong>{0});
    EXPECT_TRUE(r.texts.contains(QString::fromUtf8("正在复制文件...")));
    EXPECT_EQ(r.done, 1);
}

// The staged good.txt matches the listed digest and is moved without a request, while the staged
// bad.txt does not match, so it is fetched again and the fetched copy is installed.
TEST_F(UpdateRun, StagedFilesAreReusedOnlyWhenTheyMatch)
{
    server.setFiles({{"good.txt", "good"}, {"bad.txt", "fresh"}});
    UpdaterSandbox::writeFile(staged("good.txt"), "good");
    UpdaterSandbox::writeFile(staged("bad.txt"), "stale");

    const RunResult r = runWorker();
    EXPECT_TRUE(r.errors.isEmpty());
    EXPECT_EQ(installed("good.txt"), "good");
    EXPECT_EQ(installed("bad.txt"), "fresh");
    EXPECT_FALSE(server.requestedPaths().contains("/repo/good.txt"));
    EXPECT_TRUE(server.requestedPaths().contains("/repo/bad.txt"));
}

// The entry's name ends in the list's own name, so it is skipped: it is neither asked for nor
// installed, and the run still finishes without an error.
TEST_F(UpdateRun, FileListEntryNamedLikeTheListIsNeverFetched)
{
    serveList(QJsonObject{{"sub/__updatefileslist",
                           QJsonObject{{"sha1", FakeUpdateServer::sha1Of("x")}, {"sz", 1}}}});
    const RunResult r = runWorker();
    EXPECT_TRUE(r.errors.isEmpty());
    EXPECT_EQ(r.done, 1);
    EXPECT_FALSE(server.requestedPaths().contains("/repo/sub/__updatefileslist"));
    EXPECT_FALSE(QFile::exists(install + "sub/__updatefileslist"));
}

// Each case makes a.txt fail in a different way while b.txt is served correctly. The run must then
// report exactly one error carrying a.txt's URL, and it must install neither file, so nothing
// moves until every download has passed.
TEST_F(UpdateRun, BadDownloadsStopTheRunAndReplaceNothing)
{
    const QString digest = FakeUpdateServer::sha1Of("right");
    const struct
    {
        const char* name;
        QByteArray served;  // null: 404
        int listedSize;
    } cases[] = {
        {"digest mismatch", "wrong", 5},
        {"error page", QByteArray(), 5},
        {"size mismatch", "right", 6},
    };
    // Clearing the staging folder keeps each case from reusing what the previous case staged, and
    // a.txt is rewritten as "old" so the final check sees whether this case changed it.
    for (const auto& c : cases) {
        server.clearRequests();
        QDir(box.tempDir() + "NimbraUpdaterContents").removeRecursively();
        UpdaterSandbox::writeFile(install + "a.txt", "old");
        // b.txt is listed second with a correct digest and size, so its absence afterwards shows
        // that the whole run was refused, not just the bad entry.
        serveList(QJsonObject{{"a.txt", QJsonObject{{"sha1", digest}, {"sz", c.listedSize}}},
                              {"b.txt", QJsonObject{{"sha1", FakeUpdateServer::sha1Of("bee")}, {"sz", 3}}}});
        FakeUpdateServer::Reply file;
        file.body = "bee";
        server.setReply("/repo/b.txt", file);
        file.body = c.served;
        if (c.served.isNull())
            server.removeReply("/repo/a.txt");
        else
            server.setReply("/repo/a.txt", file);

        const RunResult r = runWorker();
        ASSERT_EQ(r.errors.size(), 1) << c.name;
        EXPECT_EQ(r.errors.first().first, QString::fromUtf8("下载文件时出现错误。")) << c.name;
        EXPECT_EQ(r.errors.first().second, server.url("/repo/a.txt")) << c.name;
        EXPECT_EQ(r.done, 0) << c.name;
        EXPECT_EQ(installed("a.txt"), "old") << c.name;
        EXPECT_FALSE(QFile::exists(install + "b.txt")) << c.name;
    }
}

// Every case is refused while the list is checked: the only request is the list itself. The error
// pairs the download-failure text with the entry path exactly as listed.
TEST_F(UpdateRun, FileListEntriesMustStayInsideAndCarryDigests)
{
    const QString digest = FakeUpdateServer::sha1Of("x");
    const struct
    {
        const char* name;
        QString path;
        QJsonValue sha1;
        QString beside;  // another entry listed with it, when not empty
    } cases[] = {
        {"parent folder", "../escaped.txt", digest, ""},
        {"deep parent folder", "sub/../../escaped.txt", digest, ""},
        {"absolute path", box.root() + "/escaped.txt", digest, ""},
        {"no digest", "nodigest.txt", QJsonValue(), ""},
        {"upper-case digest", "upper.txt", digest.toUpper(), ""},
        {"a file that is the folder of another", "lib", digest, "lib/sub/new.so"},
    };
    for (const auto& c : cases) {
        server.clearRequests();
        QJsonObject entry{{"sz", 1}};
        // A null sha1 in the case table means the key is left out of the entry altogether, not
        // stored as JSON null.
        if (!c.sha1.isUndefined() && !c.sha1.isNull())
            entry.insert("sha1", c.sha1);
        QJsonObject list{{c.path, entry}};
        if (!c.beside.isEmpty())
            list.insert(c.beside, QJsonObject{{"sha1", digest}, {"sz", 1}});
        serveList(list);
        const RunResult r = runWorker();
        ASSERT_EQ(r.errors.size(), 1) << c.name;
        EXPECT_EQ(r.errors.first(), qMakePair(QString::fromUtf8("下载文件失败。"), c.path)) << c.name;
        // A refused entry must stop the run before any file is asked for, so the list is the only
        // request.
        EXPECT_EQ(server.requestedPaths(), QStringList{"/repo/__updatefileslist"}) << c.name;
    }
    // Neither place a path could escape to may exist afterwards, whichever case reached it.
    EXPECT_FALSE(QFile::exists(box.root() + "/escaped.txt"));
    EXPECT_FALSE(QFile::exists(box.root() + "/install/escaped.txt"));
}

// A missing or null size adds nothing to the download total and is not checked. A listed size is
// both summed and compared with the bytes fetched.
TEST_F(UpdateRun, ListedSizeIsCheckedOnlyWhenPresent)
{
    const QString digest = FakeUpdateServer::sha1Of("abc");
    // 3 << 30 is 3,221,225,472, past the 32-bit range. It is stored as a double because JSON
    // numbers are doubles, and it is exact at this size. Since the served body is only 3 bytes,
    // the size check refuses it.
    const qint64 big = qint64(3) << 30;
    const struct
    {
        const char* name;
        QJsonValue sz;  // undefined: left out
        bool installs;
        qlonglong total;
    } cases[] = {
        {"no size", QJsonValue(QJsonValue::Undefined), true, 0},
        {"null size", QJsonValue(), true, 0},
        {"right size", 3, true, 3},
        // Far above 32 bits: listed and summed as it is, and still checked.
        {"size above 2 GiB", double(big), false, big},
    };
    for (const auto& c : cases) {
        // The staged copy and the installed file are removed, so every case downloads and installs
        // afresh.
        QDir(box.tempDir() + "NimbraUpdaterContents").removeRecursively();
        QFile::remove(install + "a.txt");
        QJsonObject entry{{"sha1", digest}};
        if (!c.sz.isUndefined())
            entry.insert("sz", c.sz);
        serveList(QJsonObject{{"a.txt", entry}});
        FakeUpdateServer::Reply file;
        file.body = "abc";
        server.setReply("/repo/a.txt", file);

        const RunResult r = runWorker();
        EXPECT_EQ(r.starts, QList<qlonglong>{c.total}) << c.name;
        EXPECT_EQ(r.done, c.installs ? 1 : 0) << c.name;
        EXPECT_EQ(r.errors.isEmpty(), c.installs) << c.name;
        EXPECT_EQ(installed("a.txt"), c.installs ? QByteArray("abc") : QByteArray()) << c.name;
    }
}

// 12.5 is not whole, "abc" is not a number and -3 is negative. All three count as left out, so the
// total is 0, yet each file still installs because its digest matches.
TEST_F(UpdateRun, SizeThatIsNoWholeNumberCountsAsLeftOut)
{
    // Sizes feed only the progress bar; the digest still guards each file.
    const QJsonValue sizes[] = {12.5, "abc", -3};
    const QString names[] = {"a.txt", "b.txt", "c.txt"};
    QJsonObject list;
    for (int i = 0; i < 3; ++i)
        list.insert(names[i], QJsonObject{{"sha1", FakeUpdateServer::sha1Of(names[i].toUtf8())}, {"sz", sizes[i]}});
    serveList(list);
    for (const QString& name : names) {
        FakeUpdateServer::Reply file;
        file.body = name.toUtf8();
        server.setReply("/repo/" + name, file);
    }

    RunResult r = runWorker();
    EXPECT_TRUE(r.errors.isEmpty());
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.starts, QList<qlonglong>{0});
    for (const QString& name : names)
        EXPECT_EQ(installed(name), name.toUtf8()) << qPrintable(name);

    // Once b.txt has been moved, it is no longer staged, so removing the installed copy forces a
    // new download. That download returns the wrong body, and the digest refuses it even though no
    // size is checked.
    FakeUpdateServer::Reply wrong;
    wrong.body = "not b";
    server.setReply("/repo/b.txt", wrong);
    QFile::remove(install + "b.txt");
    r = runWorker();
    ASSERT_EQ(r.errors.size(), 1);
    EXPECT_EQ(r.errors.first(), qMakePair(QString::fromUtf8("下载文件时出现错误。"), server.url("/repo/b.txt")));
    EXPECT_FALSE(QFile::exists(install + "b.txt"));
}

// A link below the installation may only lead to a place that is itself below the installation. In
// the refused cases the error names just the file, "new.so", and the outside folder must stay
// empty, hidden entries included.
TEST_F(UpdateRun, NoFileLandsThroughALinkOutOfTheInstallation)
{
    const QString outside = box.makeDir("outside");
    const struct
    {
        const char* name;
        const char* link;    // made in the installation when not null
        const char* points;  // what it points to
        const char* entry;
        const char* landsAt;  // below the installation; null: refused
    } cases[] = {
        {"link to a folder outside", "lib", "../outside", "lib/new.so", nullptr},
        {"folder to make below that link", "lib", "../outside", "lib/sub/new.so", nullptr},
        {"dangling link", "lib", "../outside/none", "lib/new.so", nullptr},
        {"link to a folder inside", "lib", "real", "lib/new.so", "real/new.so"},
        {"ordinary nested folder", nullptr, nullptr, "lib/sub/new.so", "lib/sub/new.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The installation, the outside folder, the real folder and the staging folder are rebuilt
        // for every case, so an earlier case's link or file cannot decide this one.
        QDir(install).removeRecursively();
        QDir(outside).removeRecursively();
        QDir().mkpath(outside);
        QDir().mkpath(install + "real");
        QDir(box.tempDir() + "NimbraUpdaterContents").removeRecursively();
        if (c.link) {
            // The relative target is resolved from the link's own folder, so "../outside" leads
            // from install/lib to the sandbox's outside folder and "real" leads to install/real.
            ASSERT_TRUE(QFile::link(c.points, install + c.link));
        }
        server.setFiles({{c.entry, "library"}});

        const RunResult r = runWorker();
        if (c.landsAt) {
            EXPECT_TRUE(r.errors.isEmpty());
            EXPECT_EQ(r.done, 1);
            EXPECT_EQ(installed(c.landsAt), "library");
        } else {
            ASSERT_EQ(r.errors.size(), 1);
            EXPECT_EQ(r.errors.first(), qMakePair(QString::fromUtf8("复制文件时发生错误。"), QString("new.so")));
            EXPECT_EQ(r.done, 0);
        }
        EXPECT_TRUE(QDir(outside).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }
}

// An update is all or nothing: a refused entry anywhere in the list leaves
// the files before it in the list untouched too.
TEST_F(UpdateRun, ARefusedEntryLeavesEveryInstalledFileAsItWas)
{
    const QString outside = box.makeDir("outside");
    // In the first three cases the setup breaks the third entry only after every file has been
    // verified and staged, so the checks made at copy time must catch it. The last case places a
    // folder at the target before the run starts.
    const struct
    {
        const char* name;
        std::function<void()> setup;  // after "a.txt" and "b.txt" are staged
        QString error;
        bool atStart = false;  // setup runs before the update starts instead
    } cases[] = {
        {"third entry through a link out of the installation",
         [&] { ASSERT_TRUE(QFile::link("../outside", install + "lib")); }, QString::fromUtf8("复制文件时发生错误。")},
        {"third entry below an installed file", [&] { UpdaterSandbox::writeFile(install + "lib", "a file"); },
         QString::fromUtf8("复制文件时发生错误。")},
        {"staged third entry no longer of its listed size",
         [&] { UpdaterSandbox::writeFile(staged("lib/new.so"), "library, grown"); },
         QString::fromUtf8("复制文件时发生错误。")},
        {"third entry's target an installed folder", [&] { ASSERT_TRUE(QDir().mkpath(install + "lib/new.so")); },
         QString::fromUtf8("复制文件时发生错误。"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(install).removeRecursively();
        QDir().mkpath(install);
        QDir(box.tempDir() + "NimbraUpdaterContents").removeRecursively();
        UpdaterSandbox::writeFile(install + "a.txt", "old A");
        UpdaterSandbox::writeFile(install + "b.txt", "old B");
        server.setFiles({{"a.txt", "new A"}, {"b.txt", "new B"}, {"lib/new.so", "library"}});
        // Only the case marked atStart prepares its trap before the run.
        if (c.atStart)
            c.setup();
        // The checks run when every file is staged, just before the first
        // one replaces anything.
        const RunResult r = runWorker([&](Worker* w) {
            // This slot is connected before runWorker's own recorders and fires on the copy-phase
            // text, which comes after all staging and before the first move.
            QObject::connect(w, &Worker::sigProgressText, [&](const QString& text) {
                if (text == QString::fromUtf8("正在复制文件...") && !c.atStart)
                    c.setup();
            });
        });
        ASSERT_EQ(r.errors.size(), 1);
        EXPECT_EQ(r.errors.first(), qMakePair(c.error, QString("new.so")));
        EXPECT_EQ(r.done, 0);
        // Both earlier files in the list must keep their old contents, even though they were
        // verified and could have been moved.
        EXPECT_EQ(installed("a.txt"), "old A");
        EXPECT_EQ(installed("b.txt"), "old B");
        EXPECT_TRUE(QDir(outside).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        // What was fetched stays staged for the next run.
        EXPECT_EQ(UpdaterSandbox::readFile(staged("a.txt")), "new A");
    }
}

// Files whose content begins with "#!" or with the ELF signature get the owner's execute bit.
// Plain text does not, and neither does a line starting with "#" alone.
TEST_F(UpdateRun, AddedProgramsGetTheExecuteBit)
{
    const struct
    {
        const char* path;
        QByteArray content;
        bool executable;
    } cases[] = {
        {"bin/helper.sh", "#!/bin/sh\nexit 0\n", true},
        {"bin/helper", QByteArray("\x7f"
                                  "ELF\x02\x01\x01\0\0\0",
                                  10),
         true},
        {"data/readme.txt", "plain text", false},
        {"data/comment.txt", "# not a script", false},
    };
    QMap<QString, QByteArray> files;
    for (const auto& c : cases)
        files.insert(c.path, c.content);
    server.setFiles(files);

    const RunResult r = runWorker();
    ASSERT_TRUE(r.errors.isEmpty());
    for (const auto& c : cases) {
        EXPECT_EQ(installed(c.path), c.content) << c.path;
        // Only the owner's execute bit is checked.
        EXPECT_EQ(bool(QFile::permissions(install + c.path) & QFile::ExeOwner), c.executable) << c.path;
    }
}

// Files and folders an update adds join the record of the install it
// updates, however the record names its folder, so the uninstall removes
// them too; what it only replaces is left out. A record of another install
// stays as it was, and one that cannot be written fails no update.
TEST_F(UpdateRun, AddedFilesJoinTheRecordOfThisInstallationOnly)
{
    // XDG_CONFIG_HOME points into the sandbox for the whole test and is restored when config goes
    // out of scope.
    support::ScopedEnv config("XDG_CONFIG_HOME", QFile::encodeName(box.root() + "/config").constData());
    const QString link = box.root() + "/install-link";
    // cleanPath drops install's trailing "/", so the link points at the folder itself. The record
    // case that names it through the link must still count as this installation.
    ASSERT_TRUE(QFile::link(QDir::cleanPath(install), link));
    const QString other = box.makeDir("other");
    const struct
    {
        const char* name;
        QString recorded;  // the record's install folder
        bool readOnly;     // the record's folder cannot be written
        bool extended;
    } cases[] = {
        {"record of this installation", install, false, true},
        {"record naming it through a link", link + "/", false, true},
        {"record of another installation", other, false, false},
        {"record that cannot be written", install, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(install).removeRecursively();
        QDir(box.tempDir() + "NimbraUpdaterContents").removeRecursively();
        UpdaterSandbox::writeFile(install + "a.txt", "old A");
        InstallRecord before;
        before.folder = c.recorded;
        // The record starts with a.txt, which the update only replaces, and with the installation
        // folder. Afterwards only the new file and its two new folders, parent first, may be
        // added.
        before.files = QStringList{c.recorded + "a.txt"};
        before.folders = QStringList{QDir::cleanPath(c.recorded)};
        ASSERT_TRUE(before.save());
        const QByteArray saved = UpdaterSandbox::readFile(InstallRecord::path());
        server.setFiles({{"a.txt", "new A"}, {"plugins/deep/extra.so", "library"}});

        // The record's folder is made read-only only in the case that needs it. The assertion
        // reports a machine where that cannot be done, instead of letting the case pass for the
        // wrong reason.
        ReadOnlyFolder readOnly(QFileInfo(InstallRecord::path()).path());
        if (c.readOnly)
            ASSERT_TRUE(readOnly.isReadOnly()) << "this machine offers no read-only folder";
        else
            readOnly.makeWritable();
        const RunResult r = runWorker();
        // The folder is made writable again before any assertion can end the iteration early, so
        // later cases and cleanup can write the record.
        readOnly.makeWritable();
        ASSERT_TRUE(r.errors.isEmpty());
        EXPECT_EQ(r.done, 1);
        ASSERT_EQ(installed("plugins/deep/extra.so"), "library");
        // Untouched means byte for byte: the saved record must read exactly as it did before the
        // run.
        if (!c.extended) {
            EXPECT_EQ(UpdaterSandbox::readFile(InstallRecord::path()), saved);
            continue;
        }
        InstallRecord after;
        ASSERT_TRUE(InstallRecord::load(&after));
        EXPECT_EQ(after.folder, c.recorded);
        EXPECT_EQ(after.files, (QStringList{c.recorded + "a.txt", c.recorded + "plugins/deep/extra.so"}));
        EXPECT_EQ(after.folders, (QStringList{QDir::cleanPath(c.recorded), c.recorded + "plugins",
                                              c.recorded + "plugins/deep"}));
    }
}

// The update's files join the install record only while the run holds the
// account's lock, from reading the record to saving it: an uninstall that
// holds the lock meanwhile and removes the record leaves none, and the
// update brings no record back.
TEST_F(UpdateRun, TheRecordIsExtendedOnlyWhileTheRunHoldsTheAccountsLock)
{
    support::ScopedEnv config("XDG_CONFIG_HOME", QFile::encodeName(box.root() + "/config").constData());
    UpdaterSandbox::writeFile(install + "a.txt", "old A");
    InstallRecord before;
    before.folder = install;
    before.files = QStringList{install + "a.txt"};
    ASSERT_TRUE(before.save());
    const QByteArray saved = UpdaterSandbox::readFile(InstallRecord::path());
    server.setFiles({{"a.txt", "new A"}, {"added.txt", "added"}});

    HeldStateLock uninstall;
    ASSERT_TRUE(uninstall.isHeld());
    int told = 0;
    QByteArray whileHeld;
    const InstallStateLock::WaitNotice previous =
        InstallStateLock::setWaitNotice([&](const InstallStateLock::TryTake& tryTake) {
            ++told;
            whileHeld = UpdaterSandbox::readFile(InstallRecord::path());
            QFile::remove(InstallRecord::path());
            uninstall.letGo();
            while (!tryTake())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
    const RunResult r = runWorker();
    // The previous notice is put back so later tests wait as before.
    InstallStateLock::setWaitNotice(previous);
    EXPECT_TRUE(r.errors.isEmpty());
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(installed("added.txt"), "added");
    // Exactly one wait shows the run asked for the lock once for the whole read, extend and save.
    EXPECT_EQ(told, 1);
    EXPECT_EQ(whileHeld, saved);
    EXPECT_FALSE(QFileInfo::exists(InstallRecord::path()));
}

// The 200000-byte file makes sigProgressDl fire while a.txt is already verified in the staging
// folder. Removing it at that point makes its move fail, and the installed copy must survive.
TEST_F(UpdateRun, FailedMoveKeepsTheInstalledFile)
{
    // "a.txt" is reused from the staging folder; it vanishes while "b.bin"
    // downloads, so its move into the installation fails.
    server.setFiles({{"a.txt", "new A"}, {"b.bin", QByteArray(200000, 'b')}});
    UpdaterSandbox::writeFile(staged("a.txt"), "new A");
    UpdaterSandbox::writeFile(install + "a.txt", "old A");

    const RunResult r = runWorker([this](Worker* w) {
        QObject::connect(w, &Worker::sigProgressDl, [this] { QFile::remove(staged("a.txt")); });
    });
    ASSERT_EQ(r.errors.size(), 1);
    EXPECT_EQ(r.errors.first(), qMakePair(QString::fromUtf8("复制文件时发生错误。"), QString("a.txt")));
    EXPECT_EQ(installed("a.txt"), "old A");
}

// The matcher is started directly with the list, skipping the download. All three files already
// match, with 5 bytes each, so nothing is downloaded and the matcher goes straight to its result.
TEST_F(UpdateRun, WorkerGoneWhileTheMatcherEnds)
{
    // The window may close (and take the worker) at any moment of the
    // matcher's run, including while it ends on its own thread.
    QJsonObject list;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        UpdaterSandbox::writeFile(install + name, name);
        list.insert(name, QJsonObject{{"sha1", FakeUpdateServer::sha1Of(name)}, {"sz", 5}});
    }
    const QByteArray doc = QJsonDocument(list).toJson();
    auto startMatcher = [&](Worker* worker) {
        // invokeMethod by name needs onRemoteFilesRes to be a slot or invokable, and
        // DirectConnection runs it on this thread at once.
        return QMetaObject::invokeMethod(worker, "onRemoteFilesRes", Qt::DirectConnection, Q_ARG(bool, true),
                                         Q_ARG(QByteArray, doc));
    };
    // How long a matcher takes here until its result is in.
    QList<qint64> took;
    // Nine timed runs; the median is taken below.
    for (int i = 0; i < 9; ++i) {
        Worker worker(install, nullptr);
        bool in = false;
        QObject::connect(&worker, &Worker::sigProgressDlStart, [&] { in = true; });
        QElapsedTimer t;
        t.start();
        ASSERT_TRUE(startMatcher(&worker));
        while (!in && t.elapsed() < 10000)
            QCoreApplication::processEvents();
        took << t.nsecsElapsed();
    }
    std::sort(took.begin(), took.end());
    // Bounded, so a slow machine still ends the test in good time.
    const qint64 typical = qMin<qint64>(took.at(took.size() / 2), 5000000);

    for (int i = 0; i < 1000; ++i) {
        auto* worker = new Worker(install, nullptr);
        ASSERT_TRUE(startMatcher(worker));
        // Sweep the closing moment across the matcher's end.
        QElapsedTimer t;
        t.start();
        // The busy wait lasts from 20% to 119% of the typical time as i % 100 goes from 0 to 99.
        // For example, with typical = 2,000,000 ns and i = 30, it waits 1,000,000 ns.
        while (t.nsecsElapsed() < typical * (20 + i % 100) / 100) {
        }
        delete worker;
        // Joins the threads of matchers that have ended.
        QCoreApplication::processEvents();
    }
    // Let the finished matchers' threads be joined.
    spinUntil([] { return false; }, 1000);
}

// The first case removes the version document, and the second restores it while serving no list.
// The label shows three lines: the failure heading, a reason and the missing file's name.
TEST_F(UpdateRun, WindowShowsWhereTheRunFailed)
{
    launcherTestApp();
    const struct
    {
        const char* name;
        std::function<void()> setup;
        QString lastLine;
    } cases[] = {
        {"no saved version document", [&] { QFile::remove(box.tempDir() + "_updater_tavi.json"); },
         "_updater_tavi.json"},
        {"file list missing", [&] { saveVersionDocument(); }, "__updatefileslist"},
    };
    for (const auto& c : cases) {
        // The order matters: the second case brings back the document the first one removed.
        c.setup();
        MainWnd wnd;
        QList<bool> finished, quit;
        QObject::connect(&wnd, &MainWnd::sigUpdateFinished, [&](bool v) { finished << v; });
        QObject::connect(&wnd, &MainWnd::sigQuit, [&](bool v) { quit << v; });
        wnd.startWork(install);
        auto* info = wnd.findChild<QLabel*>("label_info");
        ASSERT_TRUE(info);
        ASSERT_TRUE(spinUntil([&] { return !info->text().isEmpty(); })) << c.name;
        const QStringList lines = info->text().split('\n');
        EXPECT_EQ(lines.first(), QString::fromUtf8("更新失败：")) << c.name;
        EXPECT_EQ(lines.last(), c.lastLine) << c.name;
        // The reason is the window's Chinese, never the system's English.
        ASSERT_EQ(lines.size(), 3) << c.name;
        EXPECT_FALSE(lines[1].contains(QRegularExpression("[A-Za-z]"))) << c.name << ": " << lines[1].toStdString();

        // Pressing done and then quit must each report failure exactly once.
        wnd.findChild<QPushButton*>("pushButton_done")->click();
        wnd.findChild<QPushButton*>("pushButton_quit")->click();
        EXPECT_EQ(finished, QList<bool>{false}) << c.name;
        EXPECT_EQ(quit, QList<bool>{false}) << c.name;
    }
}

TEST_F(UpdateRun, WindowProgressTakesTotalsAbove2GiB)
{
    launcherTestApp();
    serveList(QJsonObject());
    MainWnd wnd;
    bool finished = false;
    QObject::connect(&wnd, &MainWnd::sigUpdateFinished, [&] { finished = true; });
    wnd.startWork(install);
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    auto* worker = wnd.findChild<Worker*>();
    ASSERT_TRUE(worker);
    const qint64 total = qint64(3) << 30;
    emit worker->sigProgressDlStart(total);
    emit worker->sigProgressDl(total / 2, QString::fromUtf8("正在下载"));
    auto* bar = wnd.findChild<QProgressBar*>();
    ASSERT_TRUE(bar);
    // A positive maximum and a ratio near 0.5 show that the 64-bit values were scaled rather than
    // cut to int.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_NEAR(double(bar->value()) / bar->maximum(), 0.5, 0.01);
    EXPECT_TRUE(wnd.findChild<QLabel*>("label_progress_info")->text().endsWith("1.50 GB/3.00 GB"))
        << qPrintable(wnd.findChild<QLabel*>("label_progress_info")->text());
}

// A unit is only used once the size is above 1024 of the unit below it: 1024 stays "1024.00 Byte",
// while 1025 / 1024 ≈ 1.001 gives "1.00 KB". Likewise 1048576 gives "1024.00 KB", 1572864 gives
// "1.50 MB", and (3 << 30) / 2 = 1610612736 gives "1.50 GB".
TEST(UpdaterWindow, FormatSize)
{
    const struct
    {
        qint64 n;
        const char* text;
    } cases[] = {
        {0, "0.00 Byte"},
        {1024, "1024.00 Byte"},
        {1025, "1.00 KB"},
        {1048576, "1024.00 KB"},
        {1048577, "1.00 MB"},
        {1572864, "1.50 MB"},
        {qint64(1) << 30, "1024.00 MB"},
        {(qint64(3) << 30) / 2, "1.50 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatSize(c.n), QString(c.text)) << c.n;
}

namespace {

// The controller ends by quitting the application, as the updater ends. A
// quit holds for every event loop after it until the application's own
// loop runs: this runs that loop once, so the tests after go on with theirs.
class UndoApplicationQuit
{
public:
    UndoApplicationQuit() = default;
    // Not copyable, so the application loop runs only once, when the single instance is destroyed.
    UndoApplicationQuit(const UndoApplicationQuit&) = delete;
    UndoApplicationQuit& operator=(const UndoApplicationQuit&) = delete;
    ~UndoApplicationQuit()
    {
        // A quit still waiting to be delivered comes first and ends it.
        QTimer end;
        end.setSingleShot(true);
        // The zero timer makes exec return even when no quit is waiting, so the destructor cannot
        // block.
        QObject::connect(&end, &QTimer::timeout, [] { QCoreApplication::exit(0); });
        end.start(0);
        QCoreApplication::exec();
    }
};

}  // namespace

// The first run fails because a.txt is not served. Pressing done on the failure window then starts
// a fresh run that succeeds and starts the program "Nimbra" from the installation, which writes
// the marker file.
TEST_F(UpdateRun, RetryAfterFailureStartsAFreshRunAndThenTheLauncher)
{
    // undoQuit is declared first, so it is destroyed after the controller and runs the application
    // loop last.
    const UndoApplicationQuit undoQuit;
    const QString marker = box.root() + "/launcher-started";
    // The marker path is put in single quotes inside the shell script that stands in for the
    // launcher.
    UpdaterSandbox::writeFile(install + "Nimbra", "#!/bin/sh\necho started > '" + marker.toUtf8() + "'\n");
    // Read, write and execute for the owner only, so the controller can start the script.
    QFile::setPermissions(install + "Nimbra", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    serveList(QJsonObject{{"a.txt", QJsonObject{{"sha1", FakeUpdateServer::sha1Of("new")}, {"sz", 3}}}});

    CMain controller;
    controller.startUpdate(install);
    // Finds the visible updater window among the top-level widgets, or null when there is none.
    // The cast gives both returns one type.
    auto currentWindow = [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* wnd = qobject_cast<MainWnd*>(w); wnd && wnd->isVisible())
                return wnd;
        }
        return static_cast<MainWnd*>(nullptr);
    };
    MainWnd* first = currentWindow();
    ASSERT_TRUE(first);
    auto* info = first->findChild<QLabel*>("label_info");
    ASSERT_TRUE(spinUntil([&] { return !info->text().isEmpty(); }));

    FakeUpdateServer::Reply file;
    file.body = "new";
    // The file is served only now, so the second run can succeed where the first one failed.
    server.setReply("/repo/a.txt", file);
    first->findChild<QPushButton*>("pushButton_done")->click();
    // The controller quits the application's loops when it is done, so wait
    // without a nested loop of our own.
    QDeadlineTimer deadline(60000);
    // Each pass handles events for up to 50 ms and then sleeps 5 ms, until the marker appears or
    // 60 s have passed.
    while (!QFile::exists(marker) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    ASSERT_TRUE(QFile::exists(marker));
    // The launcher starts only after the retried run has installed the new a.txt.
    EXPECT_EQ(installed("a.txt"), "new");
}
