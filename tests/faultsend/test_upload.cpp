// Uploads to the dump server: the multipart request as it reaches a
// loopback dump server, the requests that never leave, status and reply
// handling, and the fields of every record.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Collection.h"
#include "Config.h"
#include "CrashReporter.h"
#include "Helpers.h"
#include "Upload.h"
#include "ZorvLog.h"
#include "support/faultsend_log.h"
#include "support/scoped_env.h"
#include "fakes/FakeDumpServer.h"

namespace fs = std::filesystem;
using fakes::FakeDumpServer;

namespace {

// Tests the upload layer in process against a fake dump server: the exact multipart body, requests
// refused before sending, reply status and size handling, time limits, the fields of each record
// and the send steps that make and remove the dump zip. UploadTest clears the proxy variables,
// starts the fake server and routes the log to stderr so tests can capture it. SilentServer and
// ShortTimeouts let time-limit tests finish in seconds, and RequestEndsWithin keeps a hanging
// request from hanging the test. SendStepsTest fills the shared collection for project PLM and
// runs in a temporary working folder where the zip is made.
const std::string kUtf8Remark = "\xE4\xBF\xAE\xE5\xA4\x8D ok";  // "修复 ok"

// Field values by name. The last field of a request without a file part is
// followed by one extra CR LF before the closing delimiter, which a strict
// parser keeps with the value; it is taken off here and checked on its own.
std::map<std::string, std::string> Fields(const FakeDumpServer::Request& request)
{
    std::map<std::string, std::string> fields;
    for (size_t i = 0; i < request.parts.size(); ++i) {
        const FakeDumpServer::Part& part = request.parts[i];
        // File parts are left out; they are checked through Request::Find.
        if (part.has_filename) continue;
        std::string value = part.data;
        bool last = i + 1 == request.parts.size();
        if (last && value.size() >= 2 && value.compare(value.size() - 2, 2, "\r\n") == 0)
            value.resize(value.size() - 2);
        fields[part.name] = value;
    }
    return fields;
}

std::vector<std::string> PartNames(const FakeDumpServer::Request& request)
{
    std::vector<std::string> names;
    for (const auto& part : request.parts) names.push_back(part.name);
    return names;
}

CrashReporter SampleReport()
{
    CrashReporter report;
    Exception& e = report.m_Exception;
    e.ExceptionModuleName = "engine.dll";
    e.DumpKey = "KEY-1";
    e.DumpGuid = "GUID-1";
    // -125 s arrives as timetofailure "-2".
    e.TimeToFailure = -125;  // -2 whole minutes
    e.ProcessName = "TaviClientX64.exe";
    // Above the int32 range, so its field shows whether the value is printed unsigned:
    // "4000000000".
    e.ProcessInstance = 4000000000u;
    // Process memory goes out in whole MiB: 3 MiB as ProcessPhysicsMemUsed "3", 4 MiB as
    // ProcessPagefileUsed "4".
    e.ProcessMemUsed = {(uint64_t)3 << 20, (uint64_t)4 << 20};
    // The extra 12345 bytes are dropped when dividing down to MiB, giving "5".
    e.ProcessMemPeak = {((uint64_t)5 << 20) + 12345, (uint64_t)6 << 20};
    Product& p = report.m_Product;
    p.ProductName = "taviclient.exe";
    p.ProductVersion = "1.2.3_PAK";
    p.ProductVersionEx = "zhcn";
    p.ProductThreadType = "MultiThread";
    p.ProductBitType = "x86";
    Machine& m = report.m_Machine;
    m.UUID = "U1";
    m.NewUUID = "U2";
    m.OS = "Linux 6";
    m.Processor = "CPU X";
    // Physical memory goes out in MiB: 16 GiB as totalphysmem "16384", 1 GiB as physfreemem
    // "1024".
    m.PhysMemory = {(uint64_t)16 << 30, (uint64_t)1 << 30};
    m.Pagefile = {(uint64_t)7 << 20, (uint64_t)2 << 20};
    m.VideoCardInfo.VideoCardDescription = "GPU Y";
    m.VideoCardInfo.VideoCardDriver = "drv";
    m.VideoCardInfo.VideoDriverVersion = "31.0";
    // One byte under 1 MiB rounds down to videocardfreemem "0"; 8 MiB gives videocardmem "8".
    m.VideoCardInfo.VideoCardMemory = {(uint64_t)8 << 20, (uint64_t)(1 << 20) - 1};
    // Sent joined as custominfo "first;second;", each item followed by a semicolon.
    report.m_vecCustomInfos = {"first", "second"};
    return report;
}

// Takes connections (the kernel completes them from the backlog) and never
// reads from them or answers.
class SilentServer
{
public:
    ~SilentServer()
    {
        if (fd_ >= 0) close(fd_);
    }
    bool Start()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // sin_port stays 0, so the kernel picks a free port, which getsockname then reads back.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        // listen without accept: connections complete and requests are sent, but nothing is ever
        // read or answered.
        if (fd_ < 0 || bind(fd_, (sockaddr*)&addr, sizeof(addr)) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, (sockaddr*)&addr, &len) != 0)
            return false;
        port_ = ntohs(addr.sin_port);
        return true;
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Sends one small request on a thread of its own, so a request that never
// ends fails the test instead of hanging it. True when it ended in time;
// *pbOk and *pnStatus then hold its outcome.
bool RequestEndsWithin(const std::string& strUrl, std::chrono::seconds limit, bool* pbOk, int* pnStatus)
{
    // Shared with the detached thread, so the promise still exists when the thread finishes after
    // this function has given up waiting.
    auto result = std::make_shared<std::promise<std::pair<bool, int>>>();
    std::future<std::pair<bool, int>> done = result->get_future();
    std::thread([result, strUrl] {
        std::u16string strReply;
        int nStatus = 0;
        bool bOk = sendMultipartRequest(strUrl, {{u"project", u"TAVI"}}, "", "", strReply, nStatus);
        result->set_value({bOk, nStatus});
    }).detach();
    // On timeout *pbOk and *pnStatus are left as they were.
    if (done.wait_for(limit) != std::future_status::ready) return false;
    std::pair<bool, int> outcome = done.get();
    *pbOk = outcome.first;
    *pnStatus = outcome.second;
    return true;
}

// Shortens the upload time limits for one test.
class ShortTimeouts
{
public:
    explicit ShortTimeouts(const UploadTimeouts& timeouts)
        : saved_(GetUploadTimeouts())
    {
        SetUploadTimeouts(timeouts);
    }
    ~ShortTimeouts() { SetUploadTimeouts(saved_); }

private:
    UploadTimeouts saved_;
};

UploadTimeouts LowSpeedLimitOnly()
{
    UploadTimeouts timeouts;
    // Less than 1 byte a second for 1 second ends the request; the 120 s total is far too long to
    // fire first.
    timeouts.nLowSpeedBytes = 1;
    timeouts.nLowSpeedSeconds = 1;
    timeouts.nTotalMs = 120000;
    return timeouts;
}

UploadTimeouts TotalLimitOnly()
{
    UploadTimeouts timeouts;
    // 0 switches the low-speed check off, so only the 1.5 s total limit can end the request.
    timeouts.nLowSpeedSeconds = 0;
    timeouts.nTotalMs = 1500;
    return timeouts;
}

class UploadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Requests go straight to the loopback server.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            noProxy_.emplace_back(new support::ScopedEnv(name, nullptr));
        ASSERT_TRUE(server_.Start());
        ASSERT_TRUE(folder_.ok());
        dir_ = folder_.path();
        // Log lines go to stderr, where the send-step tests capture them.
        support::StartStderrLog();
    }
    void TearDown() override
    {
        server_.Stop();
        support::QuietLog();
    }
    void Reply(int status, const std::string& body = "", long announced = -1)
    {
        FakeDumpServer::Reply reply;
        reply.status = status;
        reply.body = body;
        // Lets the reply claim a length other than its body; -1 leaves it to the server.
        reply.announced_length = announced;
        server_.SetReply(reply);
    }
    std::string File(const std::string& name, const std::string& content)
    {
        std::string path = dir_ + "/" + name;
        support::WriteFile(path, content);
        return path;
    }
    FakeDumpServer server_;
    support::TempFolder folder_{"upload"};
    std::string dir_;
    std::vector<std::unique_ptr<support::ScopedEnv>> noProxy_;
};

TEST_F(UploadTest, MultipartBodyWithoutFilePart)
{
    FormFields fields = {{u"b", u"2"}, {u"A", u"1"}, {u"remark", AnsiToUtf16(kUtf8Remark)}};
    std::u16string reply;
    int status = 0;
    Reply(200, "done");
    // The query string stays part of the path the server sees.
    ASSERT_TRUE(sendMultipartRequest(server_.Url("/dumpserver/x.php?q=1"), fields, "", "", reply, status));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(reply, u"done");

    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/dumpserver/x.php?q=1");
    EXPECT_EQ(r.headers.at("user-agent"), "Breakpad/1.0 (Windows)");
    EXPECT_EQ(r.headers.count("accept"), 0u);
    EXPECT_EQ(r.headers.count("expect"), 0u);
    EXPECT_EQ(r.headers.at("content-type"), "multipart/form-data; boundary=" + r.boundary);

    // 27 dashes followed by 16 upper-case hexadecimal digits.
    ASSERT_EQ(r.boundary.size(), 43u);
    EXPECT_EQ(r.boundary.substr(0, 27), std::string(27, '-'));
    EXPECT_EQ(r.boundary.find_first_not_of("0123456789ABCDEF", 27), std::string::npos) << r.boundary;

    // Upper-case names first; values as UTF-8; one more CR LF before the end.
    const std::string d = "--" + r.boundary;
    // Fields go out in byte order, which is why "A" comes before "b" and "remark".
    EXPECT_EQ(r.body, d + "\r\nContent-Disposition: form-data; name=\"A\"\r\n\r\n1\r\n" +
                          d + "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n" +
                          d + "\r\nContent-Disposition: form-data; name=\"remark\"\r\n\r\n" + kUtf8Remark + "\r\n" +
                          "\r\n" + d + "--\r\n");
    EXPECT_TRUE(r.multipart_ok);
}

TEST_F(UploadTest, MultipartBodyWithFilePart)
{
    // The explicit length keeps the NUL byte; the CR LF and "--" inside check that boundary-like
    // bytes pass unaltered.
    const std::string bytes("PK\x03\x04\0\r\n--\r\nbinary\xff", 18);
    std::string path = File("Crash_9.zip", bytes);
    std::u16string reply;
    int status = 0;
    Reply(200);
    ASSERT_TRUE(sendMultipartRequest(server_.Url("/up"), {{u"project", u"TAVI"}}, path, "File", reply, status));
    EXPECT_EQ(reply, u"");

    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    const std::string d = "--" + r.boundary;
    EXPECT_EQ(r.body, d + "\r\nContent-Disposition: form-data; name=\"project\"\r\n\r\nTAVI\r\n" +
                          d + "\r\nContent-Disposition: form-data; name=\"File\"; filename=\"" + path + "\"\r\n" +
                          "Content-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n" + d + "--\r\n");
    ASSERT_TRUE(r.multipart_ok);
    const auto* file = r.Find("File");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->data, bytes);
}

TEST_F(UploadTest, InvalidRequestsSendNothing)
{
    std::string good = File("good.zip", "zip");
    std::string empty = File("empty.zip", "");
    struct Case
    {
        const char* what;
        std::string url;
        FormFields fields;
        std::string file, part;
    } cases[] = {
        {"ftp scheme", "ftp://127.0.0.1:" + std::to_string(server_.Port()) + "/x", {{u"a", u"1"}}, "", ""},
        {"no scheme", "127.0.0.1/x", {{u"a", u"1"}}, "", ""},
        {"path over 255", server_.Url("/" + std::string(255, 'p')), {{u"a", u"1"}}, "", ""},
        {"quote in name", server_.Url("/x"), {{u"a\"b", u"1"}}, "", ""},
        {"non-ASCII name", server_.Url("/x"), {{u"n\u00e9", u"1"}}, "", ""},
        {"control character in name", server_.Url("/x"), {{u"a\tb", u"1"}}, "", ""},
        {"empty name", server_.Url("/x"), {{u"", u"1"}}, "", ""},
        {"missing file", server_.Url("/x"), {{u"a", u"1"}}, dir_ + "/none.zip", "File"},
        {"empty file", server_.Url("/x"), {{u"a", u"1"}}, empty, "File"},
        {"folder as file", server_.Url("/x"), {{u"a", u"1"}}, dir_, "File"},
        {"empty part name", server_.Url("/x"), {{u"a", u"1"}}, good, ""},
    };
    // Reply and status keep their sentinel values, so each request is refused before any status or
    // reply is written.
    for (const Case& c : cases) {
        std::u16string reply = u"untouched";
        int status = -7;
        EXPECT_FALSE(sendMultipartRequest(c.url, c.fields, c.file, c.part, reply, status)) << c.what;
        EXPECT_EQ(status, -7) << c.what;
        EXPECT_EQ(reply, u"untouched") << c.what;
    }
    EXPECT_TRUE(server_.Requests().empty());

    // The dump-file request with an empty zip is one of them.
    DumpFileRecord record;
    record.strZipPath = empty;
    // A dump-file record whose zip is empty is refused the same way.
    EXPECT_FALSE(PostDumpFile(server_.Url("/x"), "TAVI", record));
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(UploadTest, StatusAndReplyHandling)
{
    struct Case
    {
        int status;
        std::string body;
        long announced;
        bool ok;
        std::u16string reply;
    } cases[] = {
        {200, "12", -1, true, u"12"},
        {200, "\xE9\x94\x99", -1, true, u"\u9519"},
        {200, "short", 50, false, u"untouched"},
        {200, std::string(kMaxReplyBytes, '7'), -1, true, std::u16string(kMaxReplyBytes, u'7')},
        {200, std::string(kMaxReplyBytes + 1, '7'), -1, false, u"untouched"},
        {404, "not here", -1, false, u"untouched"},
        {500, "", -1, false, u"untouched"},
        {302, "", -1, false, u"untouched"},
    };
    for (const Case& c : cases) {
        Reply(c.status, c.body, c.announced);
        std::u16string reply = u"untouched";
        int status = 0;
        EXPECT_EQ(sendMultipartRequest(server_.Url("/s"), {{u"a", u"1"}}, "", "", reply, status), c.ok) << c.status;
        // The status is written even when the call fails, such as on 404, 500 or 302.
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(reply == c.reply) << c.status << ": a reply of " << reply.size() << " units";
    }
    // Every case reached the server, including the failing ones.
    EXPECT_EQ(server_.Requests().size(), sizeof(cases) / sizeof(cases[0]));

    // Nobody listening: no status line, no status.
    int port = server_.Port();
    server_.Stop();
    std::u16string reply;
    int status = -7;
    EXPECT_FALSE(sendMultipartRequest("http://127.0.0.1:" + std::to_string(port) + "/s", {{u"a", u"1"}}, "", "",
                                      reply, status));
    EXPECT_EQ(status, -7);
}

TEST_F(UploadTest, ServerThatNeverAnswersEndsInATimeOut)
{
    // The real limits exist and are long enough for a slow dump upload.
    const UploadTimeouts real;
    EXPECT_GT(real.nConnectMs, 0);
    EXPECT_GT(real.nLowSpeedSeconds, 0);
    // At least 5 minutes in total.
    EXPECT_GE(real.nTotalMs, 5 * 60 * 1000);

    SilentServer silent;
    ASSERT_TRUE(silent.Start());
    const struct
    {
        const char* name;
        UploadTimeouts timeouts;
    } cases[] = {{"too slow", LowSpeedLimitOnly()}, {"too long", TotalLimitOnly()}};
    for (const auto& c : cases) {
        ShortTimeouts shortened(c.timeouts);
        bool bOk = true;
        int nStatus = -1;
        // 30 s is far beyond either shortened limit, so running out of it means the limit did not
        // act.
        ASSERT_TRUE(RequestEndsWithin(silent.Url("/dumpserver/dumpinfo.php"), std::chrono::seconds(30), &bOk, &nStatus))
            << c.name;
        EXPECT_FALSE(bOk) << c.name;
        EXPECT_EQ(nStatus, 0) << c.name << ": no status line came back";
    }
}

// Peak resident size of this process (VmHWM), in bytes.
size_t PeakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return (size_t)std::stoull(line.substr(6)) * 1024;
    return 0;
}

TEST_F(UploadTest, EndlessReplyEndsTheRequestPromptlyWithAFailure)
{
    // Only the total limit would end it otherwise.
    UploadTimeouts timeouts;
    timeouts.nLowSpeedSeconds = 0;
    timeouts.nTotalMs = 20000;
    ShortTimeouts shortened(timeouts);
    FakeDumpServer::Reply reply;
    reply.body = "1234567890";
    reply.endless = true;
    server_.SetReply(reply);

    const size_t nPeakBefore = PeakResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    bool bOk = true;
    int nStatus = 0;
    // With a 20 s total limit, ending within 10 s shows that the reply-size cap ended the request.
    ASSERT_TRUE(RequestEndsWithin(server_.Url("/dump_api/get_dump_type"), std::chrono::seconds(60), &bOk, &nStatus));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(bOk);
    EXPECT_EQ(nStatus, 200);
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    // The reply must not be buffered whole: peak memory may grow by less than 64 MiB.
    EXPECT_LT(PeakResidentBytes() - nPeakBefore, (size_t)64 << 20);
    // Stopped first so the streamed count is final before it is read.
    server_.Stop();
    EXPECT_GT(server_.StreamedBytes(), kMaxReplyBytes) << "the reply was streaming";
    EXPECT_LT(server_.StreamedBytes(), (size_t)64 << 20) << "the client stopped reading";
}

TEST_F(UploadTest, RecordFields)
{
    CrashReporter report = SampleReport();
    PlayerFacts facts{"acc1", "role", "region", "server"};
    Reply(200);

    ActiveMachineRecord active;
    // Each Build function returns 1 on success.
    ASSERT_EQ(BuildActiveMachine(report, active), 1);
    ASSERT_TRUE(PostActiveMachine(server_.Url("/dumpserver/playerloginbase.php"), "TAVI", active));
    SessionRecord session;
    ASSERT_EQ(BuildSession(report, session), 1);
    ASSERT_TRUE(PostSession(server_.Url("/dumpserver/dumpsession.php"), "TAVI", session));
    DumpInfoRecord info;
    ASSERT_EQ(BuildDumpInfo(report, facts, info), 1);
    ASSERT_TRUE(PostDumpInfo(server_.Url("/dumpserver/dumpinfo.php"), "TAVI", info));

    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) EXPECT_TRUE(r.multipart_ok) << r.path;

    EXPECT_EQ(Fields(requests[0]), (std::map<std::string, std::string>{
                                       {"project", "TAVI"}, {"uuid", "U1"}, {"newuuid", "U2"}, {"ver", "1.2.3_PAK"}, {"verex", "zhcn"}, {"threadtype", "MultiThread"}, {"bittype", "x86"}, {"videocard", "GPU Y"}, {"totalphysmem", "16384"}, {"cpubrand", "CPU X"}}));
    EXPECT_EQ(Fields(requests[1]), (std::map<std::string, std::string>{{"project", "TAVI"},
                                                                       {"clientname", "taviclient.exe"},
                                                                       {"uuid", "U1"},
                                                                       {"newuuid", "U2"},
                                                                       {"ver", "1.2.3_PAK"},
                                                                       {"verex", "zhcn"}}));
    EXPECT_EQ(Fields(requests[2]),
              (std::map<std::string, std::string>{
                  {"project", "TAVI"}, {"guid", "GUID-1"}, {"key", "KEY-1"}, {"uuid", "U1"}, {"newuuid", "U2"}, {"clientname", "taviclient.exe"}, {"exceptionmodule", "engine.dll"}, {"ver", "1.2.3_PAK"}, {"verex", "zhcn"}, {"threadtype", "MultiThread"}, {"bittype", "x86"}, {"timetofailure", "-2"}, {"account", "acc1"}, {"rolename", "role"}, {"regionname", "region"}, {"servername", "server"}, {"videocard", "GPU Y"}, {"driver", "drv"}, {"driverversion", "31.0"}, {"videocardfreemem", "0"}, {"videocardmem", "8"}, {"physfreemem", "1024"}, {"totalphysmem", "16384"}, {"cpubrand", "CPU X"}, {"os", "Linux 6"}, {"custominfo", "first;second;"}, {"ProcessName", "TaviClientX64.exe"}, {"ProcessInstance", "4000000000"}, {"PageFileAvai", "2"}, {"PageFileTotal", "7"}, {"ProcessPhysicsMemUsed", "3"}, {"ProcessPagefileUsed", "4"}, {"ProcessPhysicsMemPeak", "5"}, {"ProcessPagefilePeak", "6"}}));
    std::vector<std::string> names = PartNames(requests[2]);
    // 34 parts, sorted by byte value: upper-case names such as PageFileAvai first, videocardmem
    // last.
    ASSERT_EQ(names.size(), 34u);
    EXPECT_EQ(names.front(), "PageFileAvai");
    EXPECT_EQ(names.back(), "videocardmem");
}

TEST_F(UploadTest, DumpTypeQueryStoresCrashType)
{
    struct Case
    {
        int status;
        std::string body;
        bool ok;
        int type;
    } cases[] = {
        {200, "12", true, 12},
        {200, "", true, 0},
        {200, "abc", true, 0},
        {200, "3 fixes", true, 3},
        {500, "9", false, 0},
    };
    for (const Case& c : cases) {
        Reply(c.status, c.body);
        int type = -1;
        EXPECT_EQ(PostDumpTypeQuery(server_.Url("/dump_api/get_dump_type"), "TAVI", "KEY-1", type), c.ok) << c.body;
        EXPECT_EQ(type, c.type) << c.body;
    }
    auto requests = server_.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(Fields(requests[0]), (std::map<std::string, std::string>{{"dump_key", "KEY-1"}, {"project", "TAVI"}}));
}

class SendStepsTest : public UploadTest
{
protected:
    void SetUp() override
    {
        UploadTest::SetUp();
        // The zip is made in the working folder as Crash_<pid>.zip, so the tests move into the
        // temporary folder.
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        // The collection for a project name is shared, so TearDown resets its report and player
        // facts for later tests.
        collection_ = GetCollection("PLM");
        ASSERT_NE(collection_, nullptr);
        collection_->m_CrashReporter = SampleReport();
        collection_->m_CrashReporter.m_Exception.DumpFileName = File("crash.dmp", std::string(3000, 'd'));
        collection_->m_PlayerFacts = PlayerFacts{"acc1", "role", "region", "server"};
        config_.m_strProject = "PLM";
        config_.m_strCrashReportFile = File("report.xml", "<CrashReporter/>");
        config_.m_strDumpFileUrl = server_.Url("/dumpserver/dumpfile.php");
        config_.m_strDumpInfoUrl = server_.Url("/dumpserver/dumpinfo.php");
        config_.m_strPlayerLoginUrl = server_.Url("/dumpserver/playerloginbase.php");
        config_.m_strSessionUrl = server_.Url("/dumpserver/dumpsession.php");
        zip_ = dir_ + "/Crash_" + std::to_string(getpid()) + ".zip";
    }
    void TearDown() override
    {
        // The working folder is restored before the temporary folder is removed with the fixture.
        fs::current_path(old_cwd_);
        collection_->m_CrashReporter = CrashReporter();
        collection_->m_PlayerFacts = PlayerFacts();
        UploadTest::TearDown();
    }
    fs::path old_cwd_;
    Collection* collection_ = nullptr;
    Config config_;
    std::string zip_;
};

TEST_F(SendStepsTest, DumpFileUploadCarriesZipAndRemovesIt)
{
    Reply(200);
    bool bUploaded = false;
    ASSERT_TRUE(SendDumpFile(*collection_, config_, kUtf8Remark, &bUploaded));
    EXPECT_TRUE(bUploaded);
    EXPECT_FALSE(fs::exists(zip_));

    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.path, "/dumpserver/dumpfile.php");
    ASSERT_TRUE(r.multipart_ok);
    // Form fields in byte order, then the file part last.
    EXPECT_EQ(PartNames(r), (std::vector<std::string>{"filename", "guid", "key", "project", "remark", "File"}));
    std::map<std::string, std::string> fields = Fields(r);
    EXPECT_EQ(fields["project"], "PLM");
    EXPECT_EQ(fields["key"], "KEY-1");
    EXPECT_EQ(fields["guid"], "GUID-1");
    EXPECT_EQ(fields["filename"], "Crash_" + std::to_string(getpid()) + ".zip");
    EXPECT_EQ(fields["remark"], kUtf8Remark);

    const auto* file = r.Find("File");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->filename, zip_);
    EXPECT_EQ(file->content_type, "application/octet-stream");
    EXPECT_EQ(file->data.compare(0, 4, "PK\x03\x04"), 0);
    EXPECT_NE(file->data.find("CrashReport.xml"), std::string::npos);
    EXPECT_NE(file->data.find("crash.dmp"), std::string::npos);
    // 22 bytes is the smallest end-of-central-directory record, so its signature at size - 22
    // means nothing follows it.
    EXPECT_EQ(file->data.find("PK\x05\x06"), file->data.size() - 22) << "end record last, no comment";
}

TEST_F(SendStepsTest, FailedDumpUploadIsLoggedAndStillRemovesZip)
{
    Reply(500);
    testing::internal::CaptureStderr();
    // A 500 on the dump upload is logged, yet the step still returns true and removes the zip.
    EXPECT_TRUE(SendDumpFile(*collection_, config_, ""));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ZORVLOG_CHECK_ERROR(nRetCode) at line "), std::string::npos) << log;
    EXPECT_NE(log.find(" in SendDumpFile"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(zip_));
    EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(SendStepsTest, DumpUploadThatFailsOrNeverEndsIsNotUploaded)
{
    SilentServer silent;
    ASSERT_TRUE(silent.Start());
    ShortTimeouts shortened(TotalLimitOnly());
    const struct
    {
        const char* name;
        std::string url;
    } cases[] = {
        {"server error", server_.Url("/dumpserver/dumpfile.php")},
        {"no answer", silent.Url("/dumpserver/dumpfile.php")},
    };
    Reply(500);
    for (const auto& c : cases) {
        config_.m_strDumpFileUrl = c.url;
        // Starts true, so the false seen afterwards was written by the call.
        bool bUploaded = true;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(SendDumpFile(*collection_, config_, "", &bUploaded)) << c.name;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(bUploaded) << c.name;
        EXPECT_NE(log.find(" in SendDumpFile"), std::string::npos) << c.name << log;
        EXPECT_FALSE(fs::exists(zip_)) << c.name;
    }
}

TEST_F(SendStepsTest, ZipThatCannotBeMadeSendsNothing)
{
    // A working folder that no longer exists has no absolute path.
    std::string gone = dir_ + "/gone";
    fs::create_directory(gone);
    fs::current_path(gone);
    fs::remove(gone);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SendDumpFile(*collection_, config_, ""));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(" in SendDumpFile"), std::string::npos) << log;
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(SendStepsTest, RecordStepsPostToTheirUrlsAndLogFailures)
{
    // Each step reads its URL from the config and the project from it too, not from the
    // collection.
    Reply(200);
    EXPECT_TRUE(SendActiveMachine(*collection_, config_));
    EXPECT_TRUE(SendSession(*collection_, config_));
    EXPECT_TRUE(SendDumpInfo(*collection_, config_));
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/dumpserver/playerloginbase.php");
    EXPECT_EQ(requests[1].path, "/dumpserver/dumpsession.php");
    EXPECT_EQ(requests[2].path, "/dumpserver/dumpinfo.php");
    EXPECT_EQ(Fields(requests[2])["account"], "acc1");
    EXPECT_EQ(Fields(requests[2])["project"], "PLM");

    // With 404 each step returns false and the log names the step that failed.
    Reply(404);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SendActiveMachine(*collection_, config_));
    EXPECT_FALSE(SendSession(*collection_, config_));
    EXPECT_FALSE(SendDumpInfo(*collection_, config_));
    std::string log = testing::internal::GetCapturedStderr();
    for (const char* name : {" in SendActiveMachine\n", " in SendSession\n", " in SendDumpInfo\n"})
        EXPECT_NE(log.find(name), std::string::npos) << name << log;
}

}  // namespace
