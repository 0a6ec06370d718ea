// The faultsend program run end to end: the real binary, copied into a
// product folder of its own, sends a crash made by the test to a loopback
// dump server.
#include "CrashReporter.h"
#include "fakes/FakeDumpServer.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the built faultsend binary as a child process against a fake dump server on loopback and
// checks its exit code, the requests the server saw, what stayed on disk, its log folder and its
// dialog transcript. The fixture copies the binary into its own app folder, so the settings file
// written beside it is the one it reads. Each test writes a crash report and dump under crash,
// writes settings and an optional dialog script, then calls Run. The server records every request,
// so later checks read them back in arrival order.
extern char** environ;

namespace fs = std::filesystem;
using fakes::FakeDumpServer;

namespace {

using support::ReadFile;
using support::WaitForFile;
using support::WriteFile;
using support::WriteScript;

// A product folder with faultsend in it, a crash beside it and a working
// folder, all in one temporary folder.
class FaultsendRun : public ::testing::Test
{
protected:
    support::TempFolder folder{"faultsend-run"};
    fs::path root, app, work, crash, report, dump, transcript;
    FakeDumpServer server;

    void SetUp() override
    {
        ASSERT_TRUE(folder.ok());
        root = folder.path();
        app = root / "app";
        work = root / "work";
        crash = root / "crash";
        fs::create_directories(app);
        fs::create_directories(work);
        fs::create_directories(crash);
        // NC_BIN_DIR is joined to the literal at compile time; the copy is given owner read, write
        // and execute so posix_spawn can start it from the app folder.
        fs::copy_file(NC_BIN_DIR "/faultsend", app / "faultsend");
        fs::permissions(app / "faultsend", fs::perms::owner_all);
        report = crash / "report.xml";
        dump = crash / "crash.dmp";
        transcript = root / "transcript.txt";
        ASSERT_TRUE(server.Start());
        // Every test starts with a dump and a report already in place; tests that need other names
        // or a second run write them again.
        WriteDump();
        WriteReport("TaviClient.exe", "TaviClient.exe");
    }

    void TearDown() override
    {
        server.Stop();
    }

    // A fixed dump of 304 bytes: four marker bytes followed by 300 filler bytes, enough for a
    // nonempty zip entry named crash.dmp.
    void WriteDump() { WriteFile(dump, std::string("MDMP") + std::string(300, '\x07')); }

    void WriteReport(const std::string& processName, const std::string& productName,
                     const std::string& dumpPath = "")
    {
        CrashReporter model;
        model.m_strProject = "TAVI";
        model.m_Exception.ExceptionModuleName = "engine.dll";
        model.m_Exception.DumpFileName = dumpPath.empty() ? dump.string() : dumpPath;
        model.m_Exception.DumpKey = "KEY42";
        model.m_Exception.DumpGuid = "GUID-1";
        // Taken from the clock, so the t= value the repair tool receives is checked only up to its
        // key.
        model.m_Exception.ExceptionTime = (int64_t)time(nullptr);
        // Seconds; the dumpinfo record carries it in whole minutes (600 arrives as timetofailure
        // 10), while the repair tool's r= gets the raw 600.
        model.m_Exception.TimeToFailure = 600;
        model.m_Exception.ProcessName = processName;
        model.m_Product.ProductName = productName;
        model.m_Product.ProductVersion = "9.9";
        model.m_Machine.UUID = "uuid-1";
        // 8 GiB of physical memory.
        model.m_Machine.PhysMemory.TotalMemory = 8ull << 30;
        Module module;
        module.FullPath = "C:\\game\\engine.dll";
        module.FileVersion = "1.2.3.4";
        model.m_vecModules.push_back(module);
        // ASSERT inside a helper returns only from the helper, so a failed save leaves the calling
        // test running with whatever report was there before.
        ASSERT_TRUE(model.Save(report.string()));
    }

    void WriteSettings(const std::string& project, const std::string& extra = "")
    {
        // The four URLs all point at the fake server's port, so no request leaves the loopback;
        // extra lines go after them in the same section.
        WriteFile(app / "faultsend.cfg",
                  "[faultsend]\nProject=" + project + "\nDumpFileUrl=" + server.Url("/dumpserver/dumpfile.php") +
                      "\nDumpInfoUrl=" + server.Url("/dumpserver/dumpinfo.php") +
                      "\nPlayerLoginUrl=" + server.Url("/dumpserver/playerloginbase.php") +
                      "\nSessionUrl=" + server.Url("/dumpserver/dumpsession.php") + "\n" + extra);
    }

    void WriteDialogScript(const std::string& lines) { WriteFile(root / "script.txt", lines); }

    // Runs faultsend in the working folder; returns its exit code.
    int Run(std::vector<std::string> args, std::map<std::string, std::string> env = {})
    {
        // The binary path becomes argv[0] and is also the path posix_spawn runs.
        args.insert(args.begin(), (app / "faultsend").string());
        std::map<std::string, std::string> vars;
        // Starts from the test process's own environment so sanitizer and library settings reach
        // the child.
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            size_t eq = kv.find('=');
            if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        // Qt draws offscreen and finds no display, so no window can open on the machine running
        // the tests.
        vars["QT_QPA_PLATFORM"] = "offscreen";
        vars.erase("DISPLAY");
        vars.erase("WAYLAND_DISPLAY");
        // An inherited script variable is dropped, so the child only gets a dialog script when
        // this test wrote one.
        vars.erase("FAULTSEND_DIALOG_SCRIPT");
        // script.txt stays until the temporary folder goes, so once a test writes it every later
        // Run in that test answers from it.
        if (fs::exists(root / "script.txt")) {
            vars["FAULTSEND_DIALOG_SCRIPT"] = (root / "script.txt").string();
            vars["FAULTSEND_DIALOG_TRANSCRIPT"] = transcript.string();
        }
        // The offscreen platform plugin never frees its screen, nor font
        // lookups their caches.
        WriteFile(root / "lsan.supp", "leak:libqoffscreen.so\nleak:libfontconfig.so\n");
        // Points the leak checker at the suppression file written just above.
        vars["LSAN_OPTIONS"] = "suppressions=" + (root / "lsan.supp").string();
        // Appends to any ASAN_OPTIONS already set, with a colon only when there was something
        // before it.
        vars["ASAN_OPTIONS"] = vars["ASAN_OPTIONS"] + (vars["ASAN_OPTIONS"].empty() ? "" : ":") +
                               "fast_unwind_on_malloc=0";
        // Caller-given variables are applied last and win over everything above, as the locale
        // cases rely on.
        for (auto& kv : env) vars[kv.first] = kv.second;

        std::vector<std::string> envStrings;
        // The strings must outlive posix_spawn, since cargs and cenv only point into them.
        for (auto& kv : vars) envStrings.push_back(kv.first + "=" + kv.second);
        std::vector<char*> cargs, cenv;
        for (auto& a : args) cargs.push_back(const_cast<char*>(a.c_str()));
        cargs.push_back(nullptr);
        for (auto& e : envStrings) cenv.push_back(const_cast<char*>(e.c_str()));
        cenv.push_back(nullptr);

        std::string cwd = fs::current_path();
        // posix_spawn here sets no working folder for the child, which inherits the parent's, so
        // the test process moves into work for the spawn and moves back right after.
        fs::current_path(work);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string errPath = (root / "stderr.txt").string();
        std::string outPath = (root / "stdout.txt").string();
        // The child's stderr and stdout go to files that are truncated on each run, so tests read
        // only the latest run's output.
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        int rc = posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), cenv.data());
        posix_spawn_file_actions_destroy(&actions);
        fs::current_path(cwd);
        // -1000 cannot be mistaken for an exit status (0 to 255) or for the -1 used when the child
        // was killed by a signal.
        if (rc != 0) return -1000;
        int status = 0;
        waitpid(pid, &status, 0);
        // Set FAULTSEND_TEST_VERBOSE to see the child's stderr after every run.
        if (getenv("FAULTSEND_TEST_VERBOSE")) fprintf(stderr, "%s\n", ReadFile(errPath).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // faultsend writes its logs under the working folder; ReadTree joins them into one string.
    std::string Log() { return support::ReadTree(work / "logs"); }

    std::vector<std::string> Paths()
    {
        std::vector<std::string> paths;
        for (auto& request : server.Requests()) paths.push_back(request.path);
        return paths;
    }

    static std::string Field(const FakeDumpServer::Request& request, const std::string& name)
    {
        const FakeDumpServer::Part* part = request.Find(name);
        // "<missing>" makes an absent part fail the comparison visibly, and keeps it apart from a
        // part whose value is empty.
        return part ? part->data : "<missing>";
    }

    const FakeDumpServer::Request* Find(const std::string& path)
    {
        // The pointer returned points into this static copy, so it stays valid only until the next
        // call to Find.
        static std::vector<FakeDumpServer::Request> kept;
        kept = server.Requests();
        for (auto& request : kept)
            if (request.path == path) return &request;
        return nullptr;
    }
};

TEST_F(FaultsendRun, BackgroundRunSendsEveryRecordAndTheZipThenDeletesTheCrash)
{
    WriteSettings("TAVI");
    // -a and -m add the active-machine and session records, -d the dump, and -b runs without a
    // dialog.
    EXPECT_EQ(0, Run({"-a", "-m", "-d", "-b", "-f", report.string()}));

    EXPECT_EQ((std::vector<std::string>{"/dumpserver/playerloginbase.php", "/dumpserver/dumpsession.php",
                                        "/dumpserver/dumpinfo.php", "/dumpserver/dumpfile.php"}),
              Paths());
    for (auto& request : server.Requests()) {
        EXPECT_TRUE(request.multipart_ok) << request.path;
        EXPECT_EQ("TAVI", Field(request, "project")) << request.path;
    }
    // -a and -m switch the settings file's background switch off, -b stays.
    const FakeDumpServer::Request* info = Find("/dumpserver/dumpinfo.php");
    ASSERT_TRUE(info);
    EXPECT_EQ("KEY42", Field(*info, "key"));
    EXPECT_EQ("10", Field(*info, "timetofailure"));
    EXPECT_EQ("engineoptionsnap.ini is not found;", Field(*info, "custominfo"));

    const FakeDumpServer::Request* zip = Find("/dumpserver/dumpfile.php");
    ASSERT_TRUE(zip);
    EXPECT_EQ("", Field(*zip, "remark"));
    const FakeDumpServer::Part* file = zip->Find("File");
    ASSERT_TRUE(file);
    // rfind with position 0 only matches at the start: the upload must begin with a zip local file
    // header signature.
    EXPECT_EQ(0u, file->data.rfind("PK\x03\x04", 0));
    EXPECT_NE(std::string::npos, file->data.find("CrashReport.xml"));
    EXPECT_NE(std::string::npos, file->data.find("crash.dmp"));
    EXPECT_EQ("Crash_", Field(*zip, "filename").substr(0, 6));

    EXPECT_FALSE(fs::exists(report));
    EXPECT_FALSE(fs::exists(dump));
    // Only the logs folder may remain in work, which is where the zip is made.
    for (auto& entry : fs::directory_iterator(work)) EXPECT_EQ("logs", entry.path().filename()) << "zip left behind";

    std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("-----Process memory info-----"));
    EXPECT_NE(std::string::npos, log.find("PID\tEXE\tWorkingSetSize(MB)\tPagefileUsage(MB)"));
    EXPECT_NE(std::string::npos, log.find("\tfaultsend\t"));
    EXPECT_NE(std::string::npos, log.find("-----End-----"));
    EXPECT_NE(std::string::npos, log.find("[WinMain] " + (app / "faultsend").string() + " v1.0.0.1"));
}

TEST_F(FaultsendRun, MemoryListingHoldsOnlyTheUsersOwnProcesses)
{
    if (geteuid() != 0) GTEST_SKIP() << "starting another account's process needs root";
    // The usual uid of the nobody account.
    const uid_t nobody = 65534;
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // If dropping the group or user fails, the child exits with 127 instead of running sleep
        // as root.
        if (setgid(nobody) == 0 && setuid(nobody) == 0) execl("/bin/sleep", "sleep", "60", (char*)nullptr);
        _exit(127);
    }
    // Its /proc entry is the other account's once the program runs.
    const std::string procEntry = "/proc/" + std::to_string(other);
    bool running = false;
    // Waits up to 500 × 10 ms = 5 s; the exe link only names sleep after exec, so this also waits
    // out the moment between fork and exec.
    for (int i = 0; i < 500 && !running; ++i) {
        struct stat st;
        std::error_code ec;
        running = stat(procEntry.c_str(), &st) == 0 && st.st_uid == nobody &&
                  fs::read_symlink(procEntry + "/exe", ec).filename() == "sleep";
        if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    WriteSettings("TAVI", "BackgroundExecution=1\n");
    const int code = Run({"-d", "-f", report.string()});
    // The child is killed and reaped before any assertion, so a failure cannot leave it running.
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    ASSERT_TRUE(running);
    EXPECT_EQ(0, code);
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("\tfaultsend\t")) << "the user's own processes are listed";
    // The child's PID must not appear in the listing in the form its rows use.
    EXPECT_EQ(std::string::npos, log.find(">: " + std::to_string(other) + "\t")) << log;
}

TEST_F(FaultsendRun, FatalStartupFailuresExitWithOneAndSendNothing)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        const char* settings;  // nullptr: no settings file
        const char* logged;
        std::string complaint;  // what the standard error stream starts with
        bool usage;             // the usage text follows it, and nothing of the log
    };
    const std::string r = report.string();
    // The complaint and usage text every case without a report shares at the start of stderr.
    const std::string noReport = "faultsend: no crash report given (-f REPORT)\nusage: faultsend -f REPORT";
    const Case cases[] = {
        {"no arguments", {}, "TAVI", "ZORVLOG_PROCESS_ERROR(argc > 1) at line", noReport, true},
        {"no report", {"-d"}, "TAVI", "ZORVLOG_PROCESS_ERROR(!m_strCrashReportFile.empty())", noReport, true},
        {"report option last", {"-d", "-f"}, "TAVI", "ZORVLOG_PROCESS_ERROR(!m_strCrashReportFile.empty())", "Error in argument 2, char 1: no argument for option f\n" + noReport, true},
        {"no project, no settings", {"-d", "-f", r}, nullptr, "ZORVLOG_PROCESS_ERROR(nRetCode) at line", "", false},
        {"empty project", {"-d", "-f", r}, "", "ZORVLOG_PROCESS_ERROR(!m_strProject.empty())", "", false},
        {"unloadable report", {"-d", "-p", "TAVI", "-f", (crash / "missing.xml").string()}, "TAVI", "in Collection::Init", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without logs and settings from the one before it.
        fs::remove_all(work / "logs");
        fs::remove(app / "faultsend.cfg");
        if (c.settings) WriteSettings(c.settings);
        EXPECT_EQ(1, Run(c.args));
        EXPECT_TRUE(server.Requests().empty());
        std::string log = Log();
        EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
        EXPECT_NE(std::string::npos, log.find("in WinMain")) << log;
        const std::string errors = ReadFile(root / "stderr.txt");
        // Only a prefix is checked; an empty complaint matches any stderr.
        EXPECT_EQ(0u, errors.rfind(c.complaint, 0)) << errors;
        EXPECT_EQ(c.usage, errors.find("usage: faultsend -f REPORT") != std::string::npos) << errors;
        if (c.usage) {
            // When usage is printed, log lines must stay out of stderr.
            EXPECT_EQ(std::string::npos, errors.find("ZORVLOG")) << errors;
        }
    }
}

TEST_F(FaultsendRun, HelpPrintsTheUsageAndDoesNothingElse)
{
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        fs::remove_all(work / "logs");
        // Exit code 0 with the usage on stdout, and no logs folder created in work.
        EXPECT_EQ(0, Run({option}));
        const std::string out = ReadFile(root / "stdout.txt");
        EXPECT_EQ(0u, out.find("usage: faultsend -f REPORT")) << out;
        EXPECT_NE(std::string::npos, out.find("-d "));
        EXPECT_FALSE(fs::exists(work / "logs"));
        EXPECT_TRUE(server.Requests().empty());
    }
}

TEST_F(FaultsendRun, ReportIsDeletedEvenWhenTheSettingsAreMissing)
{
    // With neither a settings file nor -p there is no project, so the run fails with 1.
    EXPECT_EQ(1, Run({"-d", "-f", report.string()}));
    EXPECT_FALSE(fs::exists(report));
    EXPECT_TRUE(fs::exists(dump)) << "no collector was obtained, so the dump stays";
}

TEST_F(FaultsendRun, RecordsWithoutDumpModeStopAfterSendingThem)
{
    WriteSettings("TAVI");
    // Without -d only the two records are sent and no zip is made.
    EXPECT_EQ(0, Run({"-a", "-m", "-f", report.string()}));
    EXPECT_EQ((std::vector<std::string>{"/dumpserver/playerloginbase.php", "/dumpserver/dumpsession.php"}), Paths());
    EXPECT_NE(std::string::npos, Log().find("ZORVLOG_PROCESS_SUCCESS(!faultsendConfig.IsSendDump())"));
    EXPECT_FALSE(fs::exists(report));
    EXPECT_FALSE(fs::exists(dump));
}

TEST_F(FaultsendRun, FailedUploadsDoNotChangeTheExitCode)
{
    WriteSettings("TAVI", "BackgroundExecution=1\n");
    FakeDumpServer::Reply reply;
    reply.status = 500;
    server.SetReply(reply);
    // The exit code stays 0 although every request got 500.
    EXPECT_EQ(0, Run({"-d", "-b", "-f", report.string()}));
    EXPECT_EQ(2u, server.Requests().size());
    // The server never got the dump: the crash stays on disk.
    EXPECT_TRUE(fs::exists(report));
    EXPECT_TRUE(fs::exists(dump));
    EXPECT_NE(std::string::npos, Log().find("report and dump kept"));
}

TEST_F(FaultsendRun, DialogAnswersDecideTheDumpUpload)
{
    struct Case
    {
        const char* project;
        const char* script;
        bool uploaded;
        const char* remark;
    };
    const Case cases[] = {
        {"TAVI", "exit\n", false, ""},
        {"TAVI", "close\n", false, ""},
        {"GRAYFEN", "exit\n", true, ""},  // this product's crashes are always sent
        {"TAVI", "send it froze while loading\n", true, "it froze while loading"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.project) + " " + c.script);
        // The server keeps requests from earlier cases, so only those after this index belong to
        // this run.
        size_t before = server.Requests().size();
        // The previous case deleted the report and dump, so both are written again.
        WriteDump();
        WriteReport("TaviClient.exe", "TaviClient.exe");
        WriteSettings(c.project);
        WriteDialogScript(c.script);
        EXPECT_EQ(0, Run({"-d", "-f", report.string()}));
        auto requests = server.Requests();
        ASSERT_GE(requests.size(), before + 1);
        EXPECT_EQ("/dumpserver/dumpinfo.php", requests[before].path);
        // The dump was uploaded when the run's last request is the dumpfile one.
        bool uploaded = requests.back().path == "/dumpserver/dumpfile.php";
        EXPECT_EQ(c.uploaded, uploaded);
        if (uploaded) {
            EXPECT_EQ(c.remark, Field(requests.back(), "remark"));
        }
        EXPECT_FALSE(fs::exists(report));
        EXPECT_FALSE(fs::exists(dump));
    }
}

TEST_F(FaultsendRun, DumpServerComesFromTheInstalledSettingsFile)
{
    // As the crash dumper starts it: the project on the command line, so
    // the file's URLs are not read, and nothing in the environment.
    WriteFile(app / "faultsend.cfg",
              "[faultsend]\nBackgroundExecution=1\nDumpServer=127.0.0.1:" + std::to_string(server.Port()) + "\n");
    EXPECT_EQ(0, Run({"-d", "-p", "TAVI", "-f", report.string()}));
    EXPECT_EQ((std::vector<std::string>{"/dumpserver/dumpinfo.php", "/dumpserver/dumpfile.php"}), Paths());
    EXPECT_FALSE(fs::exists(report));
    EXPECT_FALSE(fs::exists(dump));
}

TEST_F(FaultsendRun, FailedUploadOfASentReportSaysSoInTheInterfaceLanguage)
{
    struct Case
    {
        const char* locale;
        int status;
        const char* shown;  // nullptr: no warning at all
    };
    const Case cases[] = {
        {"C", 500, "warning\tError Reporting\tThe error report could not be sent.\n"},
        {"zh_CN.UTF-8", 500, "warning\t错误报告\t错误报告发送失败。\n"},
        {"C", 200, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.status));
        WriteDump();
        WriteReport("TaviClient.exe", "TaviClient.exe");
        WriteSettings("TAVI");
        WriteDialogScript("send\n");
        // Each case starts without a transcript, so a warning from an earlier case cannot satisfy
        // the check.
        fs::remove(transcript);
        FakeDumpServer::Reply reply;
        reply.status = c.status;
        server.SetReply(reply);
        // LC_ALL selects the language of the warning's title and text.
        EXPECT_EQ(0, Run({"-d", "-f", report.string()}, {{"LC_ALL", c.locale}}));
        const std::string seen = ReadFile(transcript);
        if (c.shown)
            EXPECT_NE(std::string::npos, seen.find(c.shown)) << seen;
        else
            EXPECT_EQ(std::string::npos, seen.find("warning")) << seen;
    }
}

TEST_F(FaultsendRun, DialogWithNobodyToAnswerItIsFatal)
{
    WriteSettings("TAVI");
    // No dialog script is written, so nothing answers the dialog and the run fails with 1; the
    // crash is deleted all the same.
    EXPECT_EQ(1, Run({"-d", "-f", report.string()}));
    EXPECT_NE(std::string::npos, Log().find("ZORVLOG_PROCESS_ERROR(hInstance) at line"));
    EXPECT_FALSE(fs::exists(report));
    EXPECT_FALSE(fs::exists(dump));
}

// The crashed game lies in root/game/bin, so the repair tool is root/game.
class FaultsendRepairRun : public FaultsendRun
{
protected:
    // game is an empty file standing for the crashed client; toolRecord collects the repair tool's
    // arguments.
    fs::path game, toolRecord;

    void SetUp() override
    {
        FaultsendRun::SetUp();
        game = root / "game" / "bin" / "TaviClientX64";
        WriteFile(game, "");
        toolRecord = root / "tool-args.txt";
        // The repair script appends each argument it is given on a line of its own, so one start
        // writes two lines: "-crash" and the crash description.
        WriteScript(root / "game" / "Patchwell.exe",
                    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + toolRecord.string() + "'\n");
        // The process name differs from the product name, as for the 64-bit client.
        WriteReport("TaviClientX64.exe", "TaviClient.exe");
        // The crash-type query always goes to the installation's dump server.
        WriteSettings("TAVI", "DumpServer=127.0.0.1:" + std::to_string(server.Port()) + "\n");
        FakeDumpServer::Reply reply;
        // Every reply's body is "3", which the dump-type query reads as crash type 3.
        reply.body = "3";
        server.SetReply(reply);
    }

    int RunWithRepair(const std::string& script)
    {
        WriteDialogScript(script);
        return Run({"-d", "-r", game.string(), "-f", report.string()});
    }
};

TEST_F(FaultsendRepairRun, RepairOfferAfterTheUploadStartsTheToolOnOk)
{
    EXPECT_EQ(0, RunWithRepair("send\nok\n"));
    EXPECT_EQ((std::vector<std::string>{"/dumpserver/dumpinfo.php", "/dump_api/get_dump_type",
                                        "/dumpserver/dumpfile.php"}),
              Paths());
    // The tool may finish after faultsend exits, so the file is waited for.
    ASSERT_TRUE(WaitForFile(toolRecord));
    std::string args = ReadFile(toolRecord);
    // Traced from WriteReport: type 3 from the reply, k the dump key, m the exception module, v
    // that module's file version, t the crash time (not checked) and r the 600 seconds of
    // TimeToFailure.
    EXPECT_EQ(0u, args.rfind("-crash\n3=(k=KEY42,m=engine.dll,v=1.2.3.4,t=", 0)) << args;
    EXPECT_NE(std::string::npos, args.find(",r=600)\n")) << args;
    std::string seen = ReadFile(transcript);
    // Transcript lines hold the kind, title and text of a message box and the answer given,
    // separated by tabs.
    EXPECT_NE(std::string::npos, seen.find("question\t客户端问题\t经分析，本次崩溃已经有了解决方案，点击“确定”查看详情\tok"));
    EXPECT_NE(std::string::npos, Log().find("[main] StartRepair success."));
    EXPECT_NE(std::string::npos, Log().find("[main] This crash can be fixed."));
}

TEST_F(FaultsendRepairRun, CancelledOfferLeavesTheToolAlone)
{
    EXPECT_EQ(0, RunWithRepair("send\ncancel\n"));
    EXPECT_NE(std::string::npos, Log().find("[main] The repair operation has been cancelled!"));
    EXPECT_FALSE(fs::exists(toolRecord));
}

TEST_F(FaultsendRepairRun, ToolStartedFromTheDialogLinkIsNotOfferedAgain)
{
    EXPECT_EQ(0, RunWithRepair("fix\nsend\n"));
    ASSERT_TRUE(WaitForFile(toolRecord));
    std::string seen = ReadFile(transcript);
    EXPECT_EQ(std::string::npos, seen.find("question")) << seen;
    std::string args = ReadFile(toolRecord);
    // Two lines per start, so 2 newlines divided by 2 gives exactly one start.
    EXPECT_EQ(1u, (size_t)std::count(args.begin(), args.end(), '\n') / 2) << "started once: " << args;
}

TEST_F(FaultsendRun, DumpNamedOutsideTheReportFolderIsNotDeleted)
{
    fs::path elsewhere = root / "keep" / "precious.dat";
    WriteFile(elsewhere, "keep me");
    WriteReport("TaviClient.exe", "TaviClient.exe", elsewhere.string());
    WriteSettings("TAVI");
    // -m without -d sends a record only, and the report is still removed.
    EXPECT_EQ(0, Run({"-m", "-f", report.string()}));
    EXPECT_TRUE(fs::exists(elsewhere));
    EXPECT_FALSE(fs::exists(report));
}

}  // namespace
