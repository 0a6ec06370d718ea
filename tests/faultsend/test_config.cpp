// Command line, settings file and INI reading of faultsend.
#include "Config.h"
#include "Helpers.h"
#include "ZorvLog.h"
#include "platform/ProfileIni.h"
#include "support/faultsend_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A temporary folder with the log pointed into it.
class ConfigTest : public ::testing::Test
{
protected:
    support::TempFolder folder{"faultsend-config"};
    fs::path root;

    void SetUp() override
    {
        ASSERT_TRUE(folder.ok());
        root = folder.path();
        ASSERT_TRUE(support::StartFileLog(root));
    }

    void TearDown() override { ZorvLog_Close(); }

    // Writes into the temporary folder and returns the full path, ready for LoadSetting.
    std::string Write(const std::string& name, const std::string& text)
    {
        fs::path path = root / name;
        support::WriteFile(path, text);
        return path.string();
    }

    std::string Log() { return support::FileLogText(root); }

    static int LoadCmd(Config& config, std::vector<std::string> args)
    {
        // A program name is put in as argv[0] and argv ends with a null pointer, as a real main
        // receives them. The strings stay alive in args for the whole call.
        args.insert(args.begin(), "faultsend");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        return config.LoadCmd((int)args.size(), argv.data());
    }
};

TEST_F(ConfigTest, CommandLineOptionsFillTheRecord)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int ok;
        std::string file;
        int a, b, d, m, projectGiven;
    };
    // ok is LoadCmd's result; a, b, d and m are the -a, -b, -d and -m flags after parsing. With no
    // arguments at all, LoadCmd stops before clearing -d, so the preset 1 remains.
    const Case cases[] = {
        {"report only", {"-f", "r.xml"}, 1, "r.xml", 0, 0, 0, 0, 0},
        {"grouped letters", {"-adm", "-b", "-f", "r.xml"}, 1, "r.xml", 1, 1, 1, 1, 0},
        {"argument glued to its letter is ignored", {"-fglued", "next.xml"}, 1, "next.xml", 0, 0, 0, 0, 0},
        {"grouped letter before an argument", {"-df", "r.xml"}, 1, "r.xml", 0, 0, 1, 0, 0},
        {"\"--\" ends the options", {"-f", "r.xml", "--", "-d"}, 1, "r.xml", 0, 0, 0, 0, 0},
        {"a plain word ends the options", {"-f", "r.xml", "word", "-d"}, 1, "r.xml", 0, 0, 0, 0, 0},
        {"lone dash ends the options", {"-f", "r.xml", "-", "-a"}, 1, "r.xml", 0, 0, 0, 0, 0},
        {"unknown letter is skipped", {"-z", "-f", "r.xml", "-m"}, 1, "r.xml", 0, 0, 0, 1, 0},
        {"project given", {"-p", "tavi", "-f", "r.xml"}, 1, "r.xml", 0, 0, 0, 0, 1},
        {"no arguments: nothing is touched", {}, 0, "", 0, 0, 1, 0, 0},
        {"no report", {"-d"}, 0, "", 0, 0, 1, 0, 0},
        {"report option without its path", {"-d", "-f"}, 0, "", 0, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        config.m_bSendDump = 1;  // cleared before the options are read
        // Parser complaints go to stderr. They are captured and dropped here, and checked in their
        // own test.
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.ok, LoadCmd(config, c.args));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.file, config.m_strCrashReportFile);
        EXPECT_EQ(c.a, config.m_bSendActiveMachine);
        EXPECT_EQ(c.b, config.m_bBackgroundExecution);
        EXPECT_EQ(c.d, config.m_bSendDump);
        EXPECT_EQ(c.m, config.m_bSendSession);
        EXPECT_EQ(c.projectGiven, config.m_bProjectGiven);
    }
}

TEST_F(ConfigTest, PathsAndTextsFromTheCommandLine)
{
    Config config;
    // -r and -c set the restart program and its command line, and -p the project. Without -s, the
    // settings file is faultsend.cfg beside the program.
    ASSERT_TRUE(LoadCmd(config, {"-f", "r.xml", "-r", "/opt/game/run", "-c", "run -x", "-p", "TAVI"}));
    EXPECT_EQ("/opt/game/run", config.m_strRestartProgram);
    EXPECT_EQ("run -x", config.m_strRestartCommandLine);
    EXPECT_EQ("TAVI", config.m_strProject);
    EXPECT_EQ(PathJoin(PathFolder(GetProgramPath()), "faultsend.cfg"), config.m_strSettingFile);

    Config relative;
    // A relative -s path is resolved against the current folder.
    ASSERT_TRUE(LoadCmd(relative, {"-s", "conf/fs.cfg", "-f", "r.xml"}));
    EXPECT_EQ(PathJoin(GetCurrentFolder(), "conf/fs.cfg"), relative.m_strSettingFile);
}

TEST_F(ConfigTest, ParserComplaintsGoToTheErrorStream)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* text;
    };
    // Argument numbers start at 1 after the program name, and character numbers start at 1 after
    // the dash: in "-az" the unknown z is char 2.
    const Case cases[] = {
        {{"-f"}, "Error in argument 1, char 1: no argument for option f\n"},
        {{"-az", "-f", "r"}, "Error in argument 1, char 2: option not found z\n"},
        {{"-:", "-f", "r"}, "Error in argument 1, char 1: : in flags\n"},
    };
    for (const Case& c : cases) {
        Config config;
        testing::internal::CaptureStderr();
        LoadCmd(config, c.args);
        EXPECT_EQ(c.text, testing::internal::GetCapturedStderr());
    }
}

TEST_F(ConfigTest, FailuresNameTheCheckedExpression)
{
    Config config;
    // No arguments fail the argc > 1 check, and "-d" alone fails the report-file check; both log
    // lines name Config::LoadCmd.
    EXPECT_FALSE(LoadCmd(config, {}));
    EXPECT_FALSE(LoadCmd(config, {"-d"}));
    std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("ZORVLOG_PROCESS_ERROR(argc > 1) at line"));
    EXPECT_NE(std::string::npos, log.find("ZORVLOG_PROCESS_ERROR(!m_strCrashReportFile.empty()) at line"));
    EXPECT_NE(std::string::npos, log.find(" in Config::LoadCmd\n"));
}

TEST_F(ConfigTest, SettingsFileRules)
{
    const std::string urls =
        "DumpFileUrl=http://h/f\nDumpInfoUrl=http://h/i\nPlayerLoginUrl=http://h/l\nSessionUrl=http://h/s\n";
    struct Case
    {
        const char* name;
        const char* text;  // nullptr: no file
        int projectGiven, b, a;
        int ok;
        int background;
        const char* project;
        const char* failedCheck;
    };
    // full, off and noProject carry all four URLs; emptyInfo sets DumpInfoUrl to an empty value.
    const std::string full = "[faultsend]\nProject=TAVI\nBackgroundExecution=1\n" + urls;
    const std::string off = "[faultsend]\nProject=TAVI\nBackgroundExecution=0\n" + urls;
    const std::string noProject = "[faultsend]\n" + urls;
    const std::string emptyInfo = "[faultsend]\nProject=TAVI\nDumpInfoUrl=\n";
    // projectGiven, b and a preset the project flag, -b and -a. ok, background and project are
    // what LoadSetting should leave, and failedCheck is looked for in the log.
    const Case cases[] = {
        {"no project and no file", nullptr, 0, 0, 0, 0, 0, "", "ZORVLOG_PROCESS_ERROR(nRetCode)"},
        {"project given, no file", nullptr, 1, 1, 0, 1, 1, "P", nullptr},
        {"file switches background on", full.c_str(), 0, 0, 0, 1, 1, "TAVI", nullptr},
        {"file switches -b off", off.c_str(), 0, 1, 0, 1, 0, "TAVI", nullptr},
        {"-a keeps -b", off.c_str(), 0, 1, 1, 1, 1, "TAVI", nullptr},
        {"project given: only background is read", full.c_str(), 1, 0, 0, 1, 1, "P", nullptr},
        {"project missing", noProject.c_str(), 0, 0, 0, 0, 0, "", "ZORVLOG_PROCESS_ERROR(!m_strProject.empty())"},
        {"empty url", emptyInfo.c_str(), 0, 0, 0, 0, 0, "",
         "ZORVLOG_PROCESS_ERROR(!m_strDumpInfoUrl.empty())"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = (root / "faultsend.cfg").string();
        // The file is removed first, so a case without text really has none.
        fs::remove(path);
        if (c.text) Write("faultsend.cfg", c.text);
        Config config;
        // Built-in URLs come first and the file's keys override them; an empty one, as in
        // emptyInfo, fails its check.
        config.SetDefaultUrls();
        config.m_bProjectGiven = c.projectGiven;
        config.m_strProject = c.projectGiven ? "P" : "";
        config.m_bBackgroundExecution = c.b;
        config.m_bSendActiveMachine = c.a;
        // Without a file, only a given project passes. The file's BackgroundExecution replaces -b
        // unless -a is set, and with a project given the file's Project is ignored.
        EXPECT_EQ(c.ok, config.LoadSetting(path));
        if (c.ok) {
            EXPECT_EQ(c.background, config.m_bBackgroundExecution);
            EXPECT_EQ(c.project, config.m_strProject);
        }
        if (c.failedCheck) {
            EXPECT_NE(std::string::npos, Log().find(c.failedCheck));
        }
    }
}

TEST_F(ConfigTest, UrlsComeFromTheFileOrStayBuiltIn)
{
    // Only SessionUrl is in the file, so the other five URLs keep their built-in paths under
    // DumpServerBaseUrl.
    Write("faultsend.cfg", "[faultsend]\nProject=WEND\nSessionUrl=http://127.0.0.1:9/s\n");
    Config config;
    config.SetDefaultUrls();
    ASSERT_TRUE(config.LoadSetting((root / "faultsend.cfg").string()));
    EXPECT_EQ("http://127.0.0.1:9/s", config.m_strSessionUrl);
    EXPECT_EQ(DumpServerBaseUrl() + "/dumpserver/dumpfile.php", config.m_strDumpFileUrl);
    EXPECT_EQ(DumpServerBaseUrl() + "/dumpserver/dumpinfo.php", config.m_strDumpInfoUrl);
    EXPECT_EQ(DumpServerBaseUrl() + "/dumpserver/playerloginbase.php", config.m_strPlayerLoginUrl);
    EXPECT_EQ(DumpServerBaseUrl() + "/dump_api/get_solution", config.m_strDumpSolutionUrl);
    EXPECT_EQ(DumpServerBaseUrl() + "/dump_api/get_dump_type", config.m_strDumpTypeUrl);

    // With -p the file's URLs are not read.
    Config given;
    given.SetDefaultUrls();
    // Only the flag is set here, with an empty project name, and LoadSetting still succeeds.
    given.m_bProjectGiven = 1;
    ASSERT_TRUE(given.LoadSetting((root / "faultsend.cfg").string()));
    EXPECT_EQ(DumpServerBaseUrl() + "/dumpserver/dumpsession.php", given.m_strSessionUrl);
}

TEST_F(ConfigTest, InstalledDumpServerMovesTheBuiltInUrls)
{
    const std::string host = "http://127.0.0.1:8123";
    struct Case
    {
        const char* name;
        std::string text;
        int projectGiven;
        std::string base;     // of the built-in URLs afterwards
        std::string session;  // the session URL afterwards
    };
    const Case cases[] = {
        {"project given, as the crash dumper starts it", "[faultsend]\nDumpServer=127.0.0.1:8123\n", 1, host,
         host + "/dumpserver/dumpsession.php"},
        {"a URL of the file still wins", "[faultsend]\nProject=TAVI\nDumpServer=127.0.0.1:8123\nSessionUrl=http://h/s\n",
         0, host, "http://h/s"},
        {"no server named", "[faultsend]\nProject=TAVI\n", 0, "http://dumpserver",
         "http://dumpserver/dumpserver/dumpsession.php"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        config.SetDefaultUrls();
        config.m_bProjectGiven = c.projectGiven;
        config.m_strProject = "TAVI";
        // Write returns the path, so the file is replaced and loaded in one step.
        ASSERT_TRUE(config.LoadSetting(Write("faultsend.cfg", c.text)));
        EXPECT_EQ(c.base + "/dumpserver/dumpfile.php", config.m_strDumpFileUrl);
        EXPECT_EQ(c.base + "/dumpserver/dumpinfo.php", config.m_strDumpInfoUrl);
        EXPECT_EQ(c.base + "/dumpserver/playerloginbase.php", config.m_strPlayerLoginUrl);
        EXPECT_EQ(c.session, config.m_strSessionUrl);
        EXPECT_EQ(c.base + "/dump_api/get_solution", config.m_strDumpSolutionUrl);
        EXPECT_EQ(c.base + "/dump_api/get_dump_type", config.m_strDumpTypeUrl);
    }
}

TEST_F(ConfigTest, IniValuesAreFoundLikeProfileReads)
{
    // The file mixes CRLF and LF line ends and holds a ";" comment, spaces around a key and its
    // value, a quoted value and a dotted key.
    std::string path = Write("t.ini",
                             "; comment\r\n[Main]\r\n  MultiThread = 1 \r\nName=\"quoted value\"\r\n"
                             "[version]\nOstmark.version=3.1\nNum=42abc\nNeg=-7\n[Other]\nName=other\n");
    struct Case
    {
        const char* section;
        const char* key;
        const char* value;
    };
    // Section and key names match regardless of case; a missing key or section gives the default.
    const Case cases[] = {
        {"Main", "MultiThread", "1"},
        {"main", "multithread", "1"},
        {"Main", "Name", "quoted value"},
        {"Version", "Ostmark.version", "3.1"},
        {"Other", "Name", "other"},
        {"Main", "Missing", "dflt"},
        {"Nowhere", "Name", "dflt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value, faultsend::ProfileGetString(c.section, c.key, "dflt", path))
            << c.section << "/" << c.key;
    // A missing file also gives the default.
    EXPECT_EQ("dflt", faultsend::ProfileGetString("Main", "Name", "dflt", (root / "none.ini").string()));
    // Size 5 leaves room for four characters and a terminator, so the unquoted "quoted value" is
    // cut to "quot".
    EXPECT_EQ("quot", faultsend::ProfileGetString("Main", "Name", "", path, 5));
    // Leading digits are read ("42abc" gives 42) and a minus sign is kept. A value with no digits
    // gives 0, not the default; only a missing key gets the default.
    EXPECT_EQ(42, faultsend::ProfileGetInt("version", "Num", 5, path));
    EXPECT_EQ(-7, faultsend::ProfileGetInt("version", "Neg", 5, path));
    EXPECT_EQ(0, faultsend::ProfileGetInt("Other", "Name", 5, path));
    EXPECT_EQ(5, faultsend::ProfileGetInt("Other", "Missing", 5, path));
}

}  // namespace
