// The crash sender's log: settings checks, file and folder names, the line
// format and its limits, when a new file starts, and the checking macros.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ZorvLog.h"
#include "support/faultsend_log.h"
#include "support/scoped_env.h"

namespace fs = std::filesystem;

namespace {

time_t g_now = 0;
time_t FakeClock() { return g_now; }

// 2020-02-20 12:40:47 UTC
const time_t kFeb20 = 1582202447;

using support::ReadFile;

class ZorvLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The expected file names and line prefixes are worked out in UTC. TZ must be set before
        // tzset so the C time functions reread the zone for the rest of the test.
        utc_.emplace("TZ", "UTC");
        tzset();
        // An ASSERT in SetUp stops this test before any log call if the temporary folder could not
        // be made.
        ASSERT_TRUE(folder_.ok());
        dir_ = folder_.path();
        // Each test starts from the same second, because earlier tests move g_now forward.
        // Installing FakeClock makes every timestamp in lines and file names come from g_now.
        g_now = kFeb20;
        ZorvLog_SetClock(FakeClock);
    }
    void TearDown() override
    {
        // The order matters: close the open file first, then unhook the clock, then re-init with
        // options 0 and a line limit of 1. This way no file or stderr option carries over into the
        // next test.
        ZorvLog_Close();
        ZorvLog_SetClock(nullptr);
        ZorvLog_Init(support::LogSetting("unused", "unused", 0, 1));
        // Dropping the ScopedEnv restores TZ; tzset must run again after it, or the old zone stays
        // loaded in the C library.
        utc_.reset();
        tzset();
    }
    // The last LogSetting argument is the number of lines a file takes before a new one starts.
    // The default of 160000 is far above what any test writes, so only
    // NewFileForNewRunLineLimitAndNewDay, which passes 3, reaches it.
    void InitFiles(int maxLine = 160000)
    {
        // Init returns 1 on success but creates no folders yet. That happens on the first written
        // line.
        ASSERT_EQ(ZorvLog_Init(support::LogSetting(dir_ + "/logs", "faultsend", ZORVLOG_OPTION_FILE, maxLine)), 1);
    }
    support::TempFolder folder_{"zorvlog"};
    std::string dir_;
    // Times read in UTC while the test runs.
    std::optional<support::ScopedEnv> utc_;
};

// Init accepts a trailing slash or backslash on the root or the name and reduces both to one form
// ending in a single slash. It returns 0 for an empty root, an empty name, or a folder path too
// long. In the long case the folder is dir_ plus 1 + 1010 + 1 + 20 + 1 = 1033 characters, which is
// over 1,023 before dir_ is counted.
TEST_F(ZorvLogTest, InitChecksAndNormalisesRootAndName)
{
    struct Case
    {
        std::string root, name;
        int expected;
        std::string folder;  // relative to dir_ when expected is 1
    } cases[] = {
        {"/logs", "faultsend", 1, "/logs/faultsend/"},
        {"/logs/", "faultsend/", 1, "/logs/faultsend/"},
        {"/logs\\", "faultsend\\", 1, "/logs/faultsend/"},
        {"", "faultsend", 0, ""},
        {"/logs", "", 0, ""},
        {"/" + std::string(1010, 'r'), std::string(20, 'n'), 0, ""},  // folder path over 1,023
    };
    for (const Case& c : cases) {
        // An empty root is passed as is, not joined to dir_, so the empty-root case really reaches
        // Init with "".
        std::string root = c.root.empty() ? "" : dir_ + c.root;
        EXPECT_EQ(ZorvLog_Init(support::LogSetting(root, c.name, ZORVLOG_OPTION_FILE, 10)), c.expected) << c.root;
        if (c.expected == 1) {
            // The folder is checked only after a successful Init; what it holds after a failed one
            // is not tested.
            EXPECT_EQ(ZorvLog_GetLogFolder(), dir_ + c.folder) << c.root;
        }
    }
}

TEST_F(ZorvLogTest, FirstLineOpensDatedFileWithPrefixedLine)
{
    InitFiles();
    // Init alone must leave the disk untouched; folders and file appear only with the first
    // Printf.
    EXPECT_EQ(fs::exists(dir_ + "/logs"), false) << "no file before the first line";
    ASSERT_EQ(ZorvLog_Printf(6, "hello %d", 42), 1);

    std::string file = dir_ + "/logs/faultsend/2020_02_20/faultsend_2020_02_20_12_40_47.log";
    EXPECT_EQ(ZorvLog_GetCurrentFile(), file);
    std::string text = ReadFile(file);
    // The line is 15 timestamp characters, "<", a five-letter level, ":", eight hex digits, ">: ",
    // the message and a line feed: 15+1+5+1+8+3+8+1 = 42. The eight hex digits vary, so only their
    // length and form are pinned.
    ASSERT_EQ(text.size(), strlen("20200220-124047<INFO :00000000>: hello 42\n"));
    EXPECT_EQ(text.substr(0, 22), "20200220-124047<INFO :");
    EXPECT_EQ(text.substr(30), ">: hello 42\n");
    // Characters 22 to 29 must be digits or A–F: isxdigit alone would also accept lowercase a–f.
    for (size_t i = 22; i < 30; ++i)
        EXPECT_TRUE(isxdigit((unsigned char)text[i]) && !islower((unsigned char)text[i])) << text;
    // The folders it made hold the machine's and the player's facts: this
    // account's only.
    for (const char* folder : {"/logs", "/logs/faultsend", "/logs/faultsend/2020_02_20"})
        EXPECT_EQ(fs::status(dir_ + folder).permissions(), fs::perms::owner_all) << folder;
}

TEST_F(ZorvLogTest, LevelNamesUseLowestThreeBits)
{
    InitFiles();
    const char* names[] = {"RESR0", "RESR1", "RESR2", "ERROR", "WARN ", "RESR3", "INFO ", "DEBUG"};
    // Levels 0 to 15 each write one line; only the low three bits pick the name. For example,
    // level 11 is 11 & 7 = 3, which gives "ERROR".
    for (int level = 0; level < 16; ++level) ZorvLog_Printf(level, "x");
    std::istringstream lines(ReadFile(ZorvLog_GetCurrentFile()));
    std::string line;
    for (int level = 0; level < 16; ++level) {
        ASSERT_TRUE(std::getline(lines, line));
        // The level name starts at offset 16, after the 15-character timestamp and the "<".
        EXPECT_EQ(line.substr(16, 5), names[level & 7]) << level;
    }
}

// The cap is 1023 characters with the line feed. 2000 "a"s become 33 prefix + 989 "a" + "\n". A
// message already ending in "\n" or "\r" gets nothing added (33 + 5 = 38). An empty one gets a
// line feed: 33 + 1 = 34.
TEST_F(ZorvLogTest, LineEndingsAndLengthLimit)
{
    struct Case
    {
        std::string message;
        size_t length;  // of the written line, line feed included
        std::string tail;
    } cases[] = {
        // prefix "20200220-124047<DEBUG:XXXXXXXX>: " is 33 characters
        {std::string(2000, 'a'), 1023, "aa\n"},
        {"ends\n", 38, "ends\n"},
        {"ends\r", 38, "ends\r"},  // a carriage return ends a line too
        {"", 34, ">: \n"},
    };
    for (const Case& c : cases) {
        InitFiles();
        // The message goes through "%s" so that any "%" in it is never read as a format.
        ZorvLog_Printf(7, "%s", c.message.c_str());
        std::string text = ReadFile(ZorvLog_GetCurrentFile());
        EXPECT_EQ(text.size(), c.length) << c.message.substr(0, 10);
        EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail) << c.message.substr(0, 10);
        ZorvLog_Close();
        g_now += 1;  // a new second, so each case gets its own file
    }
}

TEST_F(ZorvLogTest, NewFileForNewRunLineLimitAndNewDay)
{
    // A second run on the same day starts its own file.
    InitFiles(3);
    ZorvLog_Printf(6, "run 1");
    std::string first = ZorvLog_GetCurrentFile();
    // Five seconds later, so the second run's file name, which holds the second, differs from the
    // first. Re-Init starts a new file even within the same day.
    g_now += 5;
    InitFiles(3);
    ZorvLog_Printf(6, "run 2 line 1");
    std::string second = ZorvLog_GetCurrentFile();
    EXPECT_NE(first, second);
    EXPECT_NE(ReadFile(first).find("run 1"), std::string::npos);

    // The fourth line of a file goes into a new one in the same day folder.
    for (int i = 2; i <= 3; ++i) {
        // Each line moves the clock on one second, so a file started by the fourth line gets its
        // own name.
        g_now += 1;
        ZorvLog_Printf(6, "run 2 line %d", i);
    }
    EXPECT_EQ(ZorvLog_GetCurrentFile(), second);
    g_now += 1;
    ZorvLog_Printf(6, "run 2 line 4");
    std::string third = ZorvLog_GetCurrentFile();
    EXPECT_NE(third, second);
    EXPECT_EQ(fs::path(third).parent_path(), fs::path(second).parent_path());
    std::string secondText = ReadFile(second);
    // The second file ends at exactly three line feeds; the fourth line went to the third file.
    EXPECT_EQ(std::count(secondText.begin(), secondText.end(), '\n'), 3);

    // Past midnight the log goes on in the next day's folder.
    g_now = 1582243199;  // 2020-02-20 23:59:59
    ZorvLog_Printf(6, "late");
    EXPECT_EQ(ZorvLog_GetCurrentFile(), third) << "same day, line limit not reached";
    // One second more crosses midnight in UTC. The new file is named after the new day and second
    // in a new day folder.
    g_now += 1;
    ZorvLog_Printf(6, "early");
    EXPECT_EQ(std::string(ZorvLog_GetCurrentFile()),
              dir_ + "/logs/faultsend/2020_02_21/faultsend_2020_02_21_00_00_00.log");
}

TEST_F(ZorvLogTest, UncreatableRootDropsLineWithMessage)
{
    // A regular file where the root folder's parent should be: mkdir fails
    // even for root.
    std::ofstream(dir_ + "/blocker") << "x";
    // Init returns 1 here because it does not touch the disk; the failure shows only when a line
    // is written.
    ASSERT_EQ(ZorvLog_Init(support::LogSetting(dir_ + "/blocker/logs", "faultsend", ZORVLOG_OPTION_FILE, 10)), 1);
    testing::internal::CaptureStderr();
    int result = ZorvLog_Printf(6, "lost");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    // The failed mkdir is reported on stderr with the root folder followed by a trailing slash.
    // The line is dropped and Printf returns 0.
    EXPECT_NE(err.find("ZorvLog: Zorv_mkdir(\"" + dir_ + "/blocker/logs/\") failed = "), std::string::npos) << err;
    // With no file open, GetCurrentFile gives an empty string.
    EXPECT_STREQ(ZorvLog_GetCurrentFile(), "");
}

TEST_F(ZorvLogTest, StandardStreamCopies)
{
    // Only the stderr option is set, so lines are copied to stderr and no folder is made.
    ASSERT_EQ(ZorvLog_Init(support::LogSetting(dir_ + "/logs", "faultsend", ZORVLOG_OPTION_STDERR, 10)), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ZorvLog_Printf(3, "to stderr"), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("<ERROR:"), std::string::npos);
    EXPECT_NE(err.find(">: to stderr\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ + "/logs")) << "no file without the file option";
}

TEST_F(ZorvLogTest, HeldStreamCopiesAreWrittenOrDroppedOnRelease)
{
    // A limit of 10 lines holds all six lines written here (three per round, two rounds) in one
    // file.
    ASSERT_EQ(ZorvLog_Init(support::LogSetting(dir_ + "/logs", "faultsend",
                                               ZORVLOG_OPTION_FILE | ZORVLOG_OPTION_STDERR, 10)),
              1);
    for (bool write : {true, false}) {
        SCOPED_TRACE(write ? "written" : "dropped");
        testing::internal::CaptureStderr();
        // While held, stderr copies are kept back. ReleaseEcho(true) writes them in order, while
        // ReleaseEcho(false) drops them. Lines after the release go straight out.
        ZorvLog_HoldEcho();
        ZorvLog_Printf(6, "first");
        ZorvLog_Printf(6, "second");
        // Capture stops before the release and restarts after it, so whileHeld shows only what
        // reached stderr during the hold.
        const std::string whileHeld = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        ZorvLog_ReleaseEcho(write);
        ZorvLog_Printf(6, "after");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(whileHeld, "");
        const size_t first = err.find(">: first\n"), second = err.find(">: second\n");
        EXPECT_EQ(write, first != std::string::npos) << err;
        // When dropped, second is npos and the expression is false, which matches write == false.
        // When written, "first" must also come before "second".
        EXPECT_EQ(write, second != std::string::npos && first < second) << err;
        EXPECT_NE(err.find(">: after\n"), std::string::npos) << err;
    }
    const std::string file = ReadFile(ZorvLog_GetCurrentFile());
    const size_t once = file.find(">: first\n");
    ASSERT_NE(once, std::string::npos);
    // Searching from once + 1 finds the second round's "first". The file got it even though that
    // round's stderr copy was dropped.
    EXPECT_NE(file.find(">: first\n", once + 1), std::string::npos) << "the file gets every line";
}

// Functions shaped like the program's steps, to see what the macros write
// and how they leave.
struct Checker
{
    // steps counts how far a function got: it grows only when the macro lets control go on.
    int steps = 0;
    int Process(int value)
    {
        // When the condition is false, this macro logs and leaves the function returning 0:
        // Process(1) gives 0 with steps 0. When true, it falls through: Process(2) gives 2 with
        // steps 1.
        ZORVLOG_PROCESS_ERROR(value > 1);
        steps++;
        return 2;
    }
    int Check(int value)
    {
        // On a false condition this macro logs the expression and line but goes on: Check(1) still
        // returns 2 and counts a step.
        ZORVLOG_CHECK_ERROR(value > 1);
        steps++;
        return 2;
    }
    bool Success(int value)
    {
        // This macro leaves with success when the condition is true: Success(2) logs and returns
        // true with steps 0. Success(1) falls through to false.
        ZORVLOG_PROCESS_SUCCESS(value > 1);
        steps++;
        return false;
    }
    int Renamed()
    {
        // A local with this name replaces the function name in the macro's log line: the log says
        // " in Module::LoadMachine", not the member's own name.
        const char* zorvlog_function_name = "Module::LoadMachine";
        ZORVLOG_PROCESS_ERROR(steps < 0);
        return 2;
    }
};

TEST_F(ZorvLogTest, CheckingMacrosWriteExpressionLineAndFunction)
{
    ASSERT_EQ(ZorvLog_Init(support::LogSetting(dir_ + "/logs", "faultsend", ZORVLOG_OPTION_STDERR, 10)), 1);
    struct Case
    {
        // std::function lets the table hold calls of both return types; Success's bool is cast to
        // int so 1 and 0 can be compared.
        std::function<int(Checker&)> call;
        int result, steps;
        std::string logged;  // empty: nothing written
    } cases[] = {
        {[](Checker& c) { return c.Process(1); }, 0, 0, "<DEBUG:"},
        {[](Checker& c) { return c.Process(2); }, 2, 1, ""},
        {[](Checker& c) { return c.Check(1); }, 2, 1, "ZORVLOG_CHECK_ERROR(value > 1) at line "},
        {[](Checker& c) { return c.Check(2); }, 2, 1, ""},
        {[](Checker& c) { return (int)c.Success(2); }, 1, 0, "ZORVLOG_PROCESS_SUCCESS(value > 1) at line "},
        {[](Checker& c) { return (int)c.Success(1); }, 0, 1, ""},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        // A fresh Checker per case so steps always starts at 0.
        Checker checker;
        testing::internal::CaptureStderr();
        EXPECT_EQ(cases[i].call(checker), cases[i].result) << i;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(checker.steps, cases[i].steps) << i;
        if (cases[i].logged.empty())
            EXPECT_EQ(err, "") << i;
        else
            EXPECT_NE(err.find(cases[i].logged), std::string::npos) << i << ": " << err;
    }

    Checker checker;
    testing::internal::CaptureStderr();
    checker.Process(0);
    // steps is 0 after Process(0), so "steps < 0" is false and Renamed logs under its replacement
    // name.
    checker.Renamed();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ZORVLOG_PROCESS_ERROR(value > 1) at line "), std::string::npos) << err;
    EXPECT_NE(err.find(" in Checker::Process\n"), std::string::npos) << err;
    EXPECT_NE(err.find("ZORVLOG_PROCESS_ERROR(steps < 0) at line "), std::string::npos) << err;
    EXPECT_NE(err.find(" in Module::LoadMachine\n"), std::string::npos) << err;
}

// FunctionName drops the return type, "static", the parameter list and a leading {anonymous}::
// from pretty-function text, keeping the qualified name.
TEST(ZorvLogFunctionName, QualifiedNameFromPrettyText)
{
    struct Case
    {
        const char* pretty;
        const char* expected;
    } cases[] = {
        {"int Config::LoadCmd(int, char**)", "Config::LoadCmd"},
        {"static int CrashReporter::LoadModule(const tinyxml2::XMLElement*, std::vector<Module>&)",
         "CrashReporter::LoadModule"},
        {"int CreateZipFile(const std::string&, const CrashReporter&, const std::string&)", "CreateZipFile"},
        {"const char* Name()", "Name"},
        {"int {anonymous}::LoadSection(int)", "LoadSection"},
        {"bool SendDumpFile(const Collection&, const Config&, const std::string&)", "SendDumpFile"},
    };
    // A null first argument makes the name come from the pretty text.
    for (const Case& c : cases) EXPECT_STREQ(ZorvLog_FunctionName(nullptr, c.pretty), c.expected);
    // A non-null first argument wins over the pretty text.
    EXPECT_STREQ(ZorvLog_FunctionName("WinMain", "int main(int, char**)"), "WinMain");
}

}  // namespace
