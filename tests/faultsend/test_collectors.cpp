// What each product's collector adds to a crash report.
#include "Collection.h"
#include "Helpers.h"
#include "ZorvLog.h"
#include "support/faultsend_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <utime.h>

namespace fs = std::filesystem;

namespace {

// The crash moment in seconds. It is stored as the report's ExceptionTime and used as the default
// file time, so each offset below places a file at a known distance from the crash.
const int64_t kCrashTime = 1700000000;

// Each test gets its own folders, log and report, but the collectors are shared objects (see
// Fresh), so each test clears what it reads before it reads it.
class CollectorTest : public ::testing::Test
{
protected:
    support::TempFolder folder{"faultsend-collect"};
    // root holds app as the program folder, work as the current folder while a test runs, and the
    // report under crash; Init reads from the first two and saves into the third.
    fs::path root, app, work, report;
    std::string savedCwd;

    void SetUp() override
    {
        ASSERT_TRUE(folder.ok());
        root = folder.path();
        app = root / "app";
        work = root / "work";
        report = root / "crash" / "report.xml";
        fs::create_directories(app);
        fs::create_directories(work);
        fs::create_directories(report.parent_path());
        savedCwd = fs::current_path();
        // The current folder is switched to work because some lookups use it: creating work/Pak
        // later turns the "_SVN" version suffix into "_PAK".
        fs::current_path(work);
        // The program folder is set with a trailing "/"; TearDown clears it again because the
        // setting outlives the test.
        Collection::SetProgramFolder(app.string() + "/");

        ASSERT_TRUE(support::StartFileLog(root));
        // Gives every test a report on disk before its first Init.
        WriteReport("TaviClient.exe");
    }

    void TearDown() override
    {
        ZorvLog_Close();
        Collection::SetProgramFolder("");
        // The current folder is process-wide, so without this the next test would start inside
        // work.
        fs::current_path(savedCwd);
    }

    // The last product name written. Collected rewrites the report with it, so a product chosen
    // through WriteReport survives every later Init.
    std::string product;

    // A report as the crash dumper writes it (each Init saves over it).
    void WriteReport(const std::string& productName)
    {
        product = productName;
        CrashReporter model;
        model.m_strProject = "SOMETHING";
        model.m_Exception.ExceptionTime = kCrashTime;
        model.m_Exception.ProcessName = "TaviClientX64.exe";
        model.m_Exception.DumpFileName = (root / "crash" / "c.dmp").string();
        model.m_Product.ProductName = productName;
        // The "from-dumper" values mark what a collector left alone; tests expect them back where
        // a version must not be replaced, as with a project given or a missing version file.
        model.m_Product.ProductVersion = "from-dumper";
        model.m_Product.ProductVersionEx = "from-dumper-ex";
        ASSERT_TRUE(model.Save(report.string()));
    }

    // Files in the program folder, each written with a modification time.
    void Put(const std::string& relative, const std::string& text, int64_t mtime = kCrashTime)
    {
        fs::path path = app / relative;
        support::WriteFile(path, text);
        // utime sets the access and modification times together; the time windows tested below
        // compare the modification time with the crash time.
        struct utimbuf times = {(time_t)mtime, (time_t)mtime};
        utime(path.c_str(), &times);
    }

    // The project's collector with what earlier tests left in it cleared.
    static Collection* Fresh(const std::string& project)
    {
        // GetCollection returns the same object for a project on every call, so whatever earlier
        // tests stored stays in it unless these three members are reset.
        Collection* collection = GetCollection(project);
        collection->m_CrashReporter = CrashReporter();
        collection->m_PlayerFacts = PlayerFacts();
        collection->m_strCrashProcessName.clear();
        return collection;
    }

    Collection* Collected(const std::string& project, int projectGiven = 0)
    {
        // Init saves over the report, so it is written again first so that each Init starts from
        // the dumper's values.
        WriteReport(product);
        Collection* collection = Fresh(project);
        // Init returns 1 on success; projectGiven set to 1 keeps the dumper's version fields.
        EXPECT_EQ(1, collection->Init(report.string(), projectGiven));
        return collection;
    }

    std::string Log() { return support::FileLogText(root); }

    static size_t Count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        // Each search restarts one character after the last hit, so overlapping hits count: "aa"
        // occurs twice in "aaa".
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    std::vector<std::string> Relative(const std::vector<std::string>& paths)
    {
        std::vector<std::string> out;
        // Paths relative to app let the expectations read as "logs/client/...".
        for (auto& p : paths) out.push_back(fs::relative(p, app).string());
        return out;
    }
};

TEST_F(CollectorTest, FactoryPicksTheCollectorByCodeWithoutRegardToCase)
{
    // Each pair is a code and the project name expected back. Letters may differ in case, but an
    // unknown code, an empty code and a code with a trailing space all fall back to PLM.
    const std::pair<const char*, const char*> cases[] = {
        {"tavi", "TAVI"},
        {"Wend", "WEND"},
        {"GRAYFEN", "GRAYFEN"},
        {"quessa", "QUESSA"},
        {"drisk", "DRISK"},
        {"olm", "OLM"},
        {"vellor", "VELLOR"},
        {"keldra", "KELDRA"},
        {"tool", "TOOL"},
        {"selk", "SELK"},
        {"dovr", "DOVR"},
        {"editor", "EDITOR"},
        {"CairnGameClient", "CAIRNGAMECLIENT"},
        {"patchwell", "PATCHWELL"},
        {"PLM", "PLM"},
        {"unknown", "PLM"},
        {"", "PLM"},
        {"TAVI ", "PLM"},
    };
    for (auto& c : cases) EXPECT_EQ(c.second, GetCollection(c.first)->GetProjectName()) << c.first;
    // Both spellings return the very same object, which is why Fresh has to clear leftovers.
    EXPECT_EQ(GetCollection("tavi"), GetCollection("TAVI"));
}

TEST_F(CollectorTest, InitCompletesAndSavesTheReport)
{
    // VersionLineName is appended to versionex: "cn" and "_main" give "cn_main".
    Put("version.cfg", "[Version]\nversion=2.0\nversionex=cn\nVersionLineName=_main\n");
    // An unknown code is handled by the PLM collector, and the report is saved with the project
    // "PLM".
    Collection* collection = Collected("nobody-knows");

    CrashReporter saved;
    ASSERT_TRUE(saved.Load(report.string()));
    EXPECT_EQ("PLM", saved.m_strProject);
    EXPECT_EQ("x86", saved.m_Product.ProductBitType);
    // Without a Pak folder in the current folder the version gets "_SVN": "2.0" becomes "2.0_SVN".
    EXPECT_EQ("2.0_SVN", saved.m_Product.ProductVersion);
    EXPECT_EQ("cn_main", saved.m_Product.ProductVersionEx);
    // The crash process name comes from the report's ProcessName, not from the product name.
    EXPECT_EQ("TaviClientX64.exe", collection->GetCrashProcessName());
    // No "logs" folder; the base player and thread-type steps do nothing.
    EXPECT_EQ(3u, Count(Log(), "ZORVLOG_CHECK_ERROR(nRetCode) at line"));

    // With work/Pak present, the same "2.0" becomes "2.0_PAK".
    fs::create_directories(work / "Pak");
    Collected("PLM");
    EXPECT_EQ("2.0_PAK", GetCollection("PLM")->m_CrashReporter.m_Product.ProductVersion);
}

TEST_F(CollectorTest, ProjectGivenOnTheCommandLineKeepsTheDumpersVersion)
{
    Put("version.cfg", "[Version]\nversion=2.0\n");
    // Even with a version.cfg in place, projectGiven 1 leaves both version fields as the dumper
    // wrote them.
    Collection* collection = Collected("PLM", 1);
    EXPECT_EQ("from-dumper", collection->m_CrashReporter.m_Product.ProductVersion);
    EXPECT_EQ("from-dumper-ex", collection->m_CrashReporter.m_Product.ProductVersionEx);
}

TEST_F(CollectorTest, UnloadableReportFailsInit)
{
    Collection* collection = Fresh("TAVI");
    // A missing file and an empty path both make Init return 0; each failure is logged with the
    // checked expression and the function name.
    EXPECT_EQ(0, collection->Init((root / "missing.xml").string(), 0));
    EXPECT_EQ(0, collection->Init("", 0));
    std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("ZORVLOG_PROCESS_ERROR(nRetCode) at line"));
    EXPECT_NE(std::string::npos, log.find("ZORVLOG_PROCESS_ERROR(!strCrashReportFile.empty())"));
    EXPECT_NE(std::string::npos, log.find("in Collection::Init"));
}

TEST_F(CollectorTest, LogScanTakesTheClosestFileOfEachSubfolderWithinAnHour)
{
    // Within the client subfolder, old.log is 50 minutes before the crash and deep/near.log 10
    // minutes before; near.txt, though at the crash moment, is not a .log file. So deep/near.log
    // is picked, found one level deeper.
    Put("logs/client/old.log", "", kCrashTime - 50 * 60);
    Put("logs/client/deep/near.log", "", kCrashTime - 10 * 60);
    Put("logs/client/near.txt", "", kCrashTime);
    // 61 minutes is outside the hour, so launcher gives nothing. The render file exactly one hour
    // after the crash is still taken.
    Put("logs/launcher/far.log", "", kCrashTime - 61 * 60);
    Put("logs/render/late.log", "", kCrashTime + 60 * 60);
    // A file directly in logs belongs to no subfolder and is not collected.
    Put("logs/top.log", "", kCrashTime);
    Collection* collection = Collected("PLM");
    EXPECT_EQ((std::vector<std::string>{"logs/client/deep/near.log", "logs/render/late.log"}),
              Relative(collection->m_CrashReporter.m_vecCustomFiles));
    EXPECT_NE(std::string::npos, Log().find("Log directory=" + (app / "logs").string()));

    fs::remove_all(app / "logs");
    Collection* none = Fresh("PLM");
    // Fresh cleared the reporter, so the crash time is set by hand before CollectLog runs on its
    // own.
    none->m_CrashReporter.m_Exception.ExceptionTime = kCrashTime;
    // Without a logs folder, CollectLog returns 0 and logs its own name.
    EXPECT_EQ(0, none->CollectLog());
    EXPECT_NE(std::string::npos, Log().find("in Collection::CollectLog"));
}

TEST_F(CollectorTest, TimeWindowPick)
{
    struct Case
    {
        const char* name;
        std::vector<int64_t> offsets;  // seconds from the crash
        // The index expected from PickFileInTimeWindow, or -1 when nothing qualifies.
        int picked;
    };
    // Offsets -1800, 600 and -300 pick index 2, at 300 s. Of -300 and 300, the earlier file, index
    // 0, is kept. Offset 3601 is outside but -3600 is inside, so the window reaches 3600 s on both
    // sides inclusive.
    const Case cases[] = {
        {"closest wins", {-1800, 600, -300}, 2},
        {"tie keeps the earlier", {-300, 300}, 0},
        {"both ends included", {3601, -3600}, 1},
        {"nothing inside", {3601, -3601}, -1},
        {"empty list", {}, -1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> files;
        for (size_t i = 0; i < c.offsets.size(); ++i) {
            std::string name = "pick/" + std::to_string(i) + ".log";
            Put(name, "", kCrashTime + c.offsets[i]);
            files.push_back((app / name).string());
        }
        EXPECT_EQ(c.picked, Collection::PickFileInTimeWindow(files, kCrashTime)) << c.name;
        // Every case reuses the names 0.log, 1.log and so on, so the folder is emptied before the
        // next case.
        fs::remove_all(app / "pick");
    }
    // A path that does not exist is never picked.
    EXPECT_EQ(-1, Collection::PickFileInTimeWindow({(app / "gone.log").string()}, kCrashTime));
}

TEST_F(CollectorTest, FilesBelowAFolderListSubfoldersDepthFirstBeforeItsOwn)
{
    // The mixed-case "w.LOG" matches "*.log" and "skip.txt" does not. The folder named folder.log
    // is not listed as a file.
    for (const char* p : {"d/own.log", "d/b/x.log", "d/a/y.log", "d/a/z/w.LOG", "d/a/skip.txt"}) Put(p, "");
    fs::create_directories(app / "d" / "folder.log");
    // Subfolders come first, depth first and in name order (a with its z before b), then the
    // folder's own files.
    EXPECT_EQ((std::vector<std::string>{"d/a/y.log", "d/a/z/w.LOG", "d/b/x.log", "d/own.log"}),
              Relative(Collection::ListFilesBelow((app / "d").string(), "*.log")));
    // Nested subfolders are listed too, including the folder whose name ends in .log.
    EXPECT_EQ((std::vector<std::string>{"d/a", "d/a/z", "d/b", "d/folder.log"}),
              Relative(Collection::ListAllSubFolders((app / "d").string())));
}

TEST_F(CollectorTest, TaviVersionDependsOnCodeNameAndProduct)
{
    struct Case
    {
        const char* codeName;
        const char* product;
        const char* versionEx;
    };
    // With code name pakv4 the client gets codename, "_", versionex and line: "pakv4" + "_" +
    // "cn_" + "line" gives "pakv4_cn_line". With pakv3 it gets only "cn_line". Console, downloader
    // and benchmark processes get fixed names whatever the case of the product name, and any other
    // product gets an empty versionex.
    const Case cases[] = {
        {"pakv4", "TaviClient.exe", "pakv4_cn_line"},
        {"pakv4", "taviconsolex64.exe", "console"},
        {"pakv4", "ZorvPK4_StreamDownloaderX64d.exe", "pakv4_streamdownloader"},
        {"pakv4", "other.exe", ""},
        {"pakv3", "taviclient.exe", "cn_line"},
        {"", "Tollen_Downloader.exe", "tollen_downloader"},
        {"", "TaviBenchmarkX64.exe", "benchmark"},
        {"", "TaviConsoleX64.exe", "console"},
        {"", "game.exe", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codeName) + " " + c.product);
        // Tavi reads keys prefixed "Ostmark." from the [Version] section; version 5.1 becomes
        // "5.1_SVN" in every case.
        Put("version.cfg", std::string("[Version]\nOstmark.version=5.1\nOstmark.versionex=cn_\n"
                                       "Ostmark.VersionLineName=line\nOstmark.VersionCodeName=") +
                               c.codeName + "\n");
        WriteReport(c.product);
        Collection* collection = Collected("TAVI");
        EXPECT_EQ("5.1_SVN", collection->m_CrashReporter.m_Product.ProductVersion);
        EXPECT_EQ(c.versionEx, collection->m_CrashReporter.m_Product.ProductVersionEx);
    }
    fs::remove(app / "version.cfg");
    Collection* missing = Fresh("TAVI");
    // Without version.cfg, CollectVersion returns 0 and logs TaviCollection::CollectVersion.
    EXPECT_EQ(0, missing->CollectVersion());
    EXPECT_NE(std::string::npos, Log().find("in TaviCollection::CollectVersion"));
}

TEST_F(CollectorTest, TaviEngineOptionsBecomeInformationLines)
{
    // Without engineoptionsnap.ini, the only info line says so.
    Collection* missing = Collected("TAVI");
    EXPECT_EQ((std::vector<std::string>{"engineoptionsnap.ini is not found"}),
              missing->m_CrashReporter.m_vecCustomInfos);

    // The info lines follow the collector's own key order, not the file's. fCameraDistance comes
    // after nFoliageDensity, which is absent from the file and listed with an empty value.
    Put("engineoptionsnap.ini", "[ZORV3DENGINE]\nbEnableRC_ForwardRender=1\nnShadowType=2\nfCameraDistance=30.5\n");
    Collection* found = Collected("TAVI");
    EXPECT_EQ((std::vector<std::string>{"bEnableRC_ForwardRender=1", "nShadowType=2", "nFoliageDensity=",
                                        "fCameraDistance=30.5"}),
              found->m_CrashReporter.m_vecCustomInfos);

    // A value for bEnableRC_ForwardRender that is not a number is written as 0.
    Put("engineoptionsnap.ini", "[ZORV3DENGINE]\nbEnableRC_ForwardRender=true\n");
    EXPECT_EQ("bEnableRC_ForwardRender=0", Collected("TAVI")->m_CrashReporter.m_vecCustomInfos[0]);
}

TEST_F(CollectorTest, TaviLastPlayerComesFromTheLoginFileNearestTheCrash)
{
    // acc1's file is 60 s old and acc2's is 3000 s old. The nearer file supplies all four facts,
    // and the account is the folder right under userdata even though the file is one level deeper.
    Put("userdata/acc1/role/login.ini", "[LastLogin]\nRoleName=Hero\nRegionName=East\nServerName=S1\n",
        kCrashTime - 60);
    Put("userdata/acc2/login.ini", "[LastLogin]\nRoleName=Other\n", kCrashTime - 3000);
    Collection* collection = Collected("TAVI");
    EXPECT_EQ("acc1", collection->m_PlayerFacts.strAccount);
    EXPECT_EQ("Hero", collection->m_PlayerFacts.strRoleName);
    EXPECT_EQ("East", collection->m_PlayerFacts.strRegionName);
    EXPECT_EQ("S1", collection->m_PlayerFacts.strServerName);

    fs::remove_all(app / "userdata");
    // A login.ini directly in userdata gives the role but an empty account.
    Put("userdata/login.ini", "[LastLogin]\nRoleName=Direct\n");
    Collection* direct = Collected("TAVI");
    EXPECT_EQ("", direct->m_PlayerFacts.strAccount);
    EXPECT_EQ("Direct", direct->m_PlayerFacts.strRoleName);

    // Dated two hours before the crash, the only login file is outside the window, so
    // CollectPlayerInfo returns 0.
    Put("userdata/login.ini", "", kCrashTime - 7200);
    EXPECT_EQ(0, Collected("TAVI")->CollectPlayerInfo());
}

TEST_F(CollectorTest, TaviThreadTypeBannerAndForcedSending)
{
    struct ThreadCase
    {
        const char* config;  // nullptr: no file; "" : a folder of that name
        const char* type;
    };
    // MultiThread=1 gives "MultiThread". Any other value, a missing file or a folder named
    // config.ini gives "SingleThread".
    const ThreadCase threads[] = {
        {"[Main]\nMultiThread=1\n", "MultiThread"},
        {"[Main]\nMultiThread=2\n", "SingleThread"},
        {nullptr, "SingleThread"},
        {"", "SingleThread"},
    };
    for (const ThreadCase& c : threads) {
        // remove_all is used because the previous case may have left a folder under that name.
        fs::remove_all(app / "config.ini");
        if (c.config && *c.config) Put("config.ini", c.config);
        if (c.config && !*c.config) fs::create_directories(app / "config.ini");
        Collection* collection = Collected("TAVI");
        EXPECT_EQ(c.type, collection->m_CrashReporter.m_Product.ProductThreadType);
        // The settings file goes into the zip when it is a file.
        EXPECT_EQ(c.config && *c.config ? 1u : 0u, collection->m_CrashReporter.m_vecCustomFiles.size());
    }

    // VersionLineName picks the banner image id. Id 130 also serves when version.cfg is absent.
    const std::pair<const char*, int> banners[] = {{"zhkr", 151}, {"vivn", 156}, {"zhtw", 158}, {"zhcn", 130}};
    for (auto& b : banners) {
        Put("version.cfg", std::string("[Version]\nOstmark.VersionLineName=") + b.first + "\n");
        // GetProjectImgId reads version.cfg itself on each call, with no Init in between.
        EXPECT_EQ(b.second, GetCollection("TAVI")->GetProjectImgId()) << b.first;
    }
    fs::remove(app / "version.cfg");
    EXPECT_EQ(130, GetCollection("TAVI")->GetProjectImgId());

    Collection* tavi = Fresh("TAVI");
    EXPECT_FALSE(tavi->IsForceSend());
    // ProductVersionEx "qaline" forces sending.
    tavi->m_CrashReporter.m_Product.ProductVersionEx = "qaline";
    EXPECT_TRUE(tavi->IsForceSend());
    tavi->m_CrashReporter.m_Product.ProductVersionEx = "cn";
    // The program folder root/builds-testlane-7 forces sending even with versionex "cn"; TearDown
    // resets the program folder afterwards.
    Collection::SetProgramFolder((root / "builds-testlane-7").string() + "/");
    EXPECT_TRUE(tavi->IsForceSend());
}

TEST_F(CollectorTest, OtherProductsVersions)
{
    struct Case
    {
        const char* project;
        const char* file;
        const char* text;
        const char* product;
        const char* version;
        const char* versionEx;
    };
    // Version sources differ per project. DOVR and OLM join [game.exe] MajorVersion and Version
    // with "." ("3" and "14" give "3.14"). DRISK reads AppVersion from update.ini, and QUESSA
    // takes CurVersion and adds "_SVN". Without a file, DOVR and TOOL keep the dumper's value
    // while VELLOR reports "0.00".
    const Case cases[] = {
        {"DOVR", "version.cfg", "[game.exe]\nMajorVersion=3\nVersion=14\n", "", "3.14", "zhcn"},
        {"DOVR", nullptr, nullptr, "", "from-dumper", "zhcn"},
        {"DRISK", "update.ini", "[Version]\nAppVersion=7.7\n", "", "7.7", "zhcn"},
        {"VELLOR", nullptr, nullptr, "", "0.00", "zhcn"},
        {"EDITOR", "version.cfg", "[Version]\nversion=1.1\nversionName=ed\n", "", "1.1", "ed"},
        {"TOOL", nullptr, nullptr, "", "from-dumper", ""},
        {"SELK", "version.cfg", "[Version]\nversion=4\nVersionLineName=sl\n", "", "4", "sl"},
        {"QUESSA", "version.cfg", "[game.exe]\nMajorVersion=2\nCurVersion=9\n", "", "2.9_SVN", "zhcn"},
        {"OLM", "version.cfg", "[game.exe]\nMajorVersion=6\nVersion=1\n", "", "6.1", ""},
        {"WEND", "version.cfg", "[Version]\nversion=8\nversionName=NW\n", "Wend.exe", "8", "NW"},
        {"WEND", "version.cfg", "[Version]\nversion=8\nVersionLineName=zhtw\n", "wend.exe", "8", "zhtw"},
        {"WEND", "version.cfg", "[Version]\nversion=8\nVersionLineName=kr\n", "wend.exe", "from-dumper", "kr"},
        {"WEND", nullptr, nullptr, "wend.exe", "", "zhcn"},
        {"WEND", "version.cfg", "[Version]\nversion=8\n", "launcher.exe", "from-dumper", "other"},
    };
    // For WEND the product and the line decide. versionName gives the line ("NW"). Line zhtw keeps
    // version 8, line kr keeps the dumper's version, and no file empties the version. launcher.exe
    // keeps the dumper's version with versionex "other".
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.project) + " " + c.product);
        // Both possible version files are removed, so each case sees only the one it writes.
        fs::remove(app / "version.cfg");
        fs::remove(app / "update.ini");
        if (c.file) Put(c.file, c.text);
        // WEND's results depend on the product name in the report, so the report is written per
        // case.
        WriteReport(c.product);
        Collection* collection = Collected(c.project);
        EXPECT_EQ(c.version, collection->m_CrashReporter.m_Product.ProductVersion);
        EXPECT_EQ(c.versionEx, collection->m_CrashReporter.m_Product.ProductVersionEx);
    }
    fs::remove(app / "version.cfg");
    // QUESSA without version.cfg fails in ToolCollection::GetVersionName, so its version is read
    // through that method.
    EXPECT_EQ(0, Fresh("QUESSA")->CollectVersion());
    EXPECT_NE(std::string::npos, Log().find("in ToolCollection::GetVersionName"));
}

TEST_F(CollectorTest, OtherProductsPlayersLogsAndSettings)
{
    // GRAYFEN reads the [Login] section of user/setting.ini.
    Put("user/setting.ini", "[Login]\nAccount=a1\nRoleName=r1\nRegionName=g1\nServerName=s1\n");
    Put("config.ini", "x");
    Put("log/game/run.log", "", kCrashTime);
    Put("logs/net/run.log", "", kCrashTime);
    Collection* grayfen = Collected("GRAYFEN");
    EXPECT_TRUE(grayfen->IsForceSend());
    EXPECT_EQ("a1", grayfen->m_PlayerFacts.strAccount);
    EXPECT_EQ("r1", grayfen->m_PlayerFacts.strRoleName);
    EXPECT_EQ("g1", grayfen->m_PlayerFacts.strRegionName);
    EXPECT_EQ("s1", grayfen->m_PlayerFacts.strServerName);
    // Files are collected from logs first, then from log, then config.ini.
    EXPECT_EQ((std::vector<std::string>{"logs/net/run.log", "log/game/run.log", "config.ini"}),
              Relative(grayfen->m_CrashReporter.m_vecCustomFiles));

    // WEND reads UserData/Temp/dumpinfo.ini, where ZoneName and SvrName fill the region and
    // server.
    Put("UserData/Temp/dumpinfo.ini", "[Main]\nRoleName=r2\nAccount=a2\nZoneName=z2\nSvrName=s2\n");
    Collection* wend = Collected("WEND");
    EXPECT_FALSE(wend->IsForceSend());
    EXPECT_EQ("a2", wend->m_PlayerFacts.strAccount);
    EXPECT_EQ("r2", wend->m_PlayerFacts.strRoleName);
    EXPECT_EQ("z2", wend->m_PlayerFacts.strRegionName);
    EXPECT_EQ("s2", wend->m_PlayerFacts.strServerName);

    // Files stay in place across the three collectors, so logs/net/run.log is still there for
    // PATCHWELL.
    Put("logs/Patchwell/tool/p.log", "", kCrashTime);
    Collection* patchwell = Collected("PATCHWELL");
    // The expected list names p.log both before and after the net log.
    EXPECT_EQ((std::vector<std::string>{"logs/Patchwell/tool/p.log", "logs/net/run.log", "logs/Patchwell/tool/p.log"}),
              Relative(patchwell->m_CrashReporter.m_vecCustomFiles));
}

}  // namespace
