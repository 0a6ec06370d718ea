// The updater's HTTP client: documents into memory, files into place with
// their digest checked, stalls, error pages and the redirect policy.
#include "filedownloader.h"

#include "fakes/FakeUpdateServer.h"
#include "updater/updater_sandbox.h"

#include <QSslConfiguration>

#include <memory>

using fakes::FakeUpdateServer;

namespace {

// The reports of one getFile call, in order ("progress" left out).
struct FileRun
{
    // In the order the signals arrived; a 404 reports "net" first and then "err" or "done".
    QStringList ends;  // "done", "err", "net"
    QByteArray content;
};

// Waits up to 30 s for the first report, then settleMs more so that a second report would also be
// counted, then reads whatever landed on disk.
FileRun fetchFile(const QString& url, const QString& sha1, const QString& path, int settleMs = 2500)
{
    FileRun result;
    // Has no parent; unique_ptr deletes it when fetchFile returns, after the results are
    // collected.
    auto dl = std::make_unique<FileDownloader>(nullptr);
    QObject::connect(dl.get(), &FileDownloader::sigGetFileDone, [&](QString, QString) { result.ends << "done"; });
    QObject::connect(dl.get(), &FileDownloader::sigGetFileErr, [&](QString, QString) { result.ends << "err"; });
    QObject::connect(dl.get(), &FileDownloader::sigNetworkErr,
                     [&](QString, QString, QString) { result.ends << "net"; });
    dl->getFile(url, sha1, path);
    EXPECT_TRUE(spinUntil([&] { return !result.ends.isEmpty(); }, 30000));
    // Let any further (unwanted) report arrive before counting.
    spinUntil([] { return false; }, settleMs);
    // Read whatever the outcome, so partial data and error pages written to the file show up.
    result.content = UpdaterSandbox::readFile(path);
    return result;
}

}  // namespace

TEST(FileDownloader, FileOutcomesFollowDigestAndTransfer)
{
    UpdaterSandbox box;
    FakeUpdateServer server;
    ASSERT_TRUE(server.start());
    const QByteArray body(70000, 'x');
    FakeUpdateServer::Reply ok;
    ok.body = body;
    server.setReply("/f", ok);
    // The upper-case row expects "err", so the digest comparison is case-sensitive.
    const QString digest = FakeUpdateServer::sha1Of(body);

    // On 404 the error page body is still written to the file: with a digest the run ends net then
    // err, without one net then done.
    struct Case
    {
        const char* name;
        QString path;
        QString sha1;
        QStringList ends;
        QByteArray content;
    } cases[] = {
        {"matching digest", "/f", digest, {"done"}, body},
        {"no digest", "/f", QString(), {"done"}, body},
        {"wrong digest", "/f", FakeUpdateServer::sha1Of("other"), {"err"}, body},
        {"upper-case digest", "/f", digest.toUpper(), {"err"}, body},
        {"404 with digest", "/missing", digest, {"net", "err"}, "<html>not found</html>"},
        {"404 without digest", "/missing", QString(), {"net", "done"}, "<html>not found</html>"},
    };
    for (const Case& c : cases) {
        // Every row writes to the same local path, replacing the previous row's file.
        const QString local = box.root() + "/dl.bin";
        const FileRun run = fetchFile(server.url(c.path), c.sha1, local, 200);
        EXPECT_EQ(run.ends, c.ends) << c.name;
        EXPECT_EQ(run.content, c.content) << c.name;
    }
}

TEST(FileDownloader, StalledTransferEndsWithNetworkErrorOnly)
{
    UpdaterSandbox box;
    FakeUpdateServer server;
    ASSERT_TRUE(server.start());
    FakeUpdateServer::Reply stall;
    stall.body = QByteArray(4096, 's');
    // The server sends 1000 of the 4096 bytes and then stops. The run ends with "net" alone, with
    // no digest "err", and those 1000 bytes stay in the file.
    stall.stallAfter = 1000;
    server.setReply("/stall", stall);

    const QString local = box.root() + "/stall.bin";
    const FileRun run = fetchFile(server.url("/stall"), FakeUpdateServer::sha1Of(stall.body), local);
    EXPECT_EQ(run.ends, QStringList{"net"});
    EXPECT_EQ(run.content, QByteArray(1000, 's'));  // what arrived stays
}

TEST(FileDownloader, UnwritableLocalFileIsAFileError)
{
    UpdaterSandbox box;
    FakeUpdateServer server;
    ASSERT_TRUE(server.start());
    // The folder does not exist, so the run ends with "err". The server records no request, so the
    // failure comes before anything is fetched.
    const FileRun run = fetchFile(server.url("/f"), QString(), box.root() + "/no/such/folder/f", 100);
    EXPECT_EQ(run.ends, QStringList{"err"});
    EXPECT_TRUE(server.requestedPaths().isEmpty());
}

TEST(FileDownloader, DocumentsAndRedirects)
{
    UpdaterSandbox box;
    FakeUpdateServer plain;
    ASSERT_TRUE(plain.start());
    FakeUpdateServer::Reply doc;
    doc.body = "{\"a\":1}";
    plain.setReply("/doc", doc);
    FakeUpdateServer::Reply hop;
    // Same-scheme 302 redirect to /doc on the plain server.
    hop.status = 302;
    hop.location = plain.url("/doc").toUtf8();
    plain.setReply("/hop", hop);

    FakeUpdateServer tls(FakeUpdateServer::Transport::Tls);
    if (!tls.start())
        GTEST_SKIP() << "no TLS identity";
    // The HTTPS server redirects to the plain HTTP URL; that redirect is refused.
    tls.setReply("/down", hop);  // HTTPS -> HTTP
    tls.setReply("/doc", doc);
    // Trust the fake's certificate for this process.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    trusting.addCaCertificate(tls.tlsCertificate());
    QSslConfiguration::setDefaultConfiguration(trusting);

    // On failure, data is a fixed UTF-8 message rather than the response body.
    struct Case
    {
        const char* name;
        QString url;
        bool ok;
        QByteArray data;
    } cases[] = {
        {"plain", plain.url("/doc"), true, doc.body},
        {"https", tls.url("/doc"), true, doc.body},
        {"http redirect followed", plain.url("/hop"), true, doc.body},
        {"https to http refused", tls.url("/down"), false, QString::fromUtf8("获取文件数据失败。").toUtf8()},
        {"404", plain.url("/nothing"), false, QString::fromUtf8("获取文件数据失败。").toUtf8()},
    };
    for (const Case& c : cases) {
        // Clears the plain server's record so that the check after the report sees only this row's
        // requests.
        plain.clearRequests();
        FileDownloader dl(nullptr);
        QList<QPair<bool, QByteArray>> reports;
        QObject::connect(&dl, &FileDownloader::sigFileContent,
                         [&](bool ok, QByteArray data) { reports.append({ok, data}); });
        dl.getFileContent(c.url);
        ASSERT_TRUE(spinUntil([&] { return !reports.isEmpty(); }, 30000)) << c.name;
        // A 100 ms wait lets any second report arrive; exactly one is expected.
        spinUntil([] { return false; }, 100);
        ASSERT_EQ(reports.size(), 1) << c.name;
        EXPECT_EQ(reports.first().first, c.ok) << c.name;
        EXPECT_EQ(reports.first().second, c.data) << c.name;
        if (!c.ok) {
            // A refused redirect never reaches /doc on the plain server.
            EXPECT_FALSE(plain.requestedPaths().contains("/doc")) << c.name;
        }
    }
    QSslConfiguration::setDefaultConfiguration(saved);
}

TEST(FileDownloader, Sha1OfFile)
{
    UpdaterSandbox box;
    const QString path = box.root() + "/h";
    UpdaterSandbox::writeFile(path, "abc");
    // SHA-1 of "abc" as lower-case hex; a file that cannot be read gives an empty string.
    EXPECT_EQ(sha1OfFile(path), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1OfFile(box.root() + "/absent"), QString());
}
