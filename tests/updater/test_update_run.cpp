// The update run: file list, matching against the installation, staged
// downloads checked by digest and size, the move into the installation,
// and the window and controller around it.
#include "cmain.h"
#include "mainwnd.h"
#include "worker.h"

#include "fakes/FakeUpdateServer.h"
#include "updater/updater_sandbox.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>

#include <QDeadlineTimer>
#include <QThread>

#include <functional>
#include <memory>

using fakes::FakeUpdateServer;

namespace {

struct RunResult
{
    QList<QPair<QString, QString>> errors;
    QList<qlonglong> starts;
    QStringList texts;
    int done = 0;
};

class UpdateRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        install = box.makeDir("install");
        saveVersionDocument();
    }

    void saveVersionDocument()
    {
        UpdaterSandbox::writeFile(box.tempDir() + "_updater_tavi.json",
                                  QJsonDocument(QJsonObject{{"Version", "0.0.987"},
                                                            {"Repository", server.url("/repo")}})
                                      .toJson());
    }

    void serveList(const QJsonObject& list)
    {
        FakeUpdateServer::Reply r;
        r.body = QJsonDocument(list).toJson();
        server.setReply("/repo/__updatefileslist", r);
    }

    QString staged(const QString& rel) const { return box.tempDir() + "NimbraUpdaterContents/" + rel; }
    QByteArray installed(const QString& rel) const { return UpdaterSandbox::readFile(install + rel); }

    RunResult runWorker()
    {
        RunResult result;
        auto worker = std::make_unique<Worker>(install, nullptr);
        QObject::connect(worker.get(), &Worker::sigErr,
                         [&](QString msg, QString url) { result.errors.append({msg, url}); });
        QObject::connect(worker.get(), &Worker::sigProgressDlStart, [&](qlonglong sum) { result.starts << sum; });
        QObject::connect(worker.get(), &Worker::sigProgressText, [&](QString t) { result.texts << t; });
        QObject::connect(worker.get(), &Worker::sigDone, [&] { ++result.done; });
        worker->run();
        EXPECT_TRUE(spinUntil([&] { return result.done > 0 || !result.errors.isEmpty(); }, 60000));
        spinUntil([] { return false; }, 300);  // nothing more may follow
        return result;
    }

    UpdaterSandbox box;
    FakeUpdateServer server;
    QString install;
};

}  // namespace

TEST_F(UpdateRun, ReplacesChangedAndMissingFilesOnly)
{
    server.setFiles({{"a.txt", "new A"}, {"Sub/Data.BIN", QByteArray(5000, 'd')}, {"same.txt", "same"}});
    UpdaterSandbox::writeFile(install + "a.txt", "old A");
    UpdaterSandbox::writeFile(install + "same.txt", "same");
    UpdaterSandbox::writeFile(install + "keep.txt", "not listed");

    const RunResult r = runWorker();
    EXPECT_TRUE(r.errors.isEmpty());
    EXPECT_EQ(r.done, 1);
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

TEST_F(UpdateRun, EmptyListFinishesAtOnce)
{
    serveList(QJsonObject());
    const RunResult r = runWorker();
    EXPECT_TRUE(r.errors.isEmpty());
    EXPECT_EQ(r.starts, QList<qlonglong>{0});
    EXPECT_TRUE(r.texts.contains(QString::fromUtf8("正在复制文件...")));
    EXPECT_EQ(r.done, 1);
}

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
    for (const auto& c : cases) {
        server.clearRequests();
        QDir(box.tempDir() + "NimbraUpdaterContents").removeRecursively();
        UpdaterSandbox::writeFile(install + "a.txt", "old");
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

TEST_F(UpdateRun, FileListEntriesMustStayInsideAndCarryDigests)
{
    const QString digest = FakeUpdateServer::sha1Of("x");
    const struct
    {
        const char* name;
        QString path;
        QJsonValue sha1;
    } cases[] = {
        {"parent folder", "../escaped.txt", digest},
        {"deep parent folder", "sub/../../escaped.txt", digest},
        {"absolute path", box.root() + "/escaped.txt", digest},
        {"no digest", "nodigest.txt", QJsonValue()},
        {"upper-case digest", "upper.txt", digest.toUpper()},
    };
    for (const auto& c : cases) {
        server.clearRequests();
        QJsonObject entry{{"sz", 1}};
        if (!c.sha1.isUndefined() && !c.sha1.isNull())
            entry.insert("sha1", c.sha1);
        serveList(QJsonObject{{c.path, entry}});
        const RunResult r = runWorker();
        ASSERT_EQ(r.errors.size(), 1) << c.name;
        EXPECT_EQ(r.errors.first(), qMakePair(QString::fromUtf8("下载文件失败。"), c.path)) << c.name;
        EXPECT_EQ(server.requestedPaths(), QStringList{"/repo/__updatefileslist"}) << c.name;
    }
    EXPECT_FALSE(QFile::exists(box.root() + "/escaped.txt"));
    EXPECT_FALSE(QFile::exists(box.root() + "/install/escaped.txt"));
}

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

        wnd.findChild<QPushButton*>("pushButton_done")->click();
        wnd.findChild<QPushButton*>("pushButton_quit")->click();
        EXPECT_EQ(finished, QList<bool>{false}) << c.name;
        EXPECT_EQ(quit, QList<bool>{false}) << c.name;
    }
}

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

TEST_F(UpdateRun, RetryAfterFailureStartsAFreshRunAndThenTheLauncher)
{
    const QString marker = box.root() + "/launcher-started";
    UpdaterSandbox::writeFile(install + "Nimbra", "#!/bin/sh\necho started > '" + marker.toUtf8() + "'\n");
    QFile::setPermissions(install + "Nimbra", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    serveList(QJsonObject{{"a.txt", QJsonObject{{"sha1", FakeUpdateServer::sha1Of("new")}, {"sz", 3}}}});

    CMain controller;
    controller.startUpdate(install);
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
    server.setReply("/repo/a.txt", file);
    first->findChild<QPushButton*>("pushButton_done")->click();
    // The controller quits the application's loops when it is done, so wait
    // without a nested loop of our own.
    QDeadlineTimer deadline(60000);
    while (!QFile::exists(marker) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    ASSERT_TRUE(QFile::exists(marker));
    EXPECT_EQ(installed("a.txt"), "new");
}
