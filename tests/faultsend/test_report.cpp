// The crash report model: what a dumper's file loads into, which files do
// not load, and what a save writes back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "CrashReporter.h"
#include "ZorvLog.h"
#include "support/faultsend_log.h"

namespace fs = std::filesystem;

namespace {

// "错误" in the report file's encoding (GBK bytes) and in the program's.
const std::string kGbkText = "\xB4\xED\xCE\xF3";
// Load must turn kGbkText in a gb2312 file into these bytes, and Save must turn them back into
// kGbkText.
const std::string kUtf8Text = "\xE9\x94\x99\xE8\xAF\xAF";

// A report as the crash dumper writes it.
std::string DumperReport()
{
    // The report sets one of each value, including awkward ones. These are a negative
    // TimeToFailure, an address with an uppercase "0X", a WorkingSetSize equal to UINT64_MAX, and
    // a second module with zero numbers and empty versions. It also has CustomFile and CustomInfo
    // elements interleaved.
    return "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"
           "<CrashReporter Project=\"TAVI\">\n"
           " <Exception>\n"
           "  <ExceptionModuleName>engine.dll</ExceptionModuleName>\n"
           "  <ExceptionCode>0xc0000005</ExceptionCode>\n"
           "  <ExceptionDescription>" +
           kGbkText + " access violation</ExceptionDescription>\n"
                      "  <ExceptionAddress>0X0040ABCD</ExceptionAddress>\n"
                      "  <DumpFileName>C:\\dumps\\crash.dmp</DumpFileName>\n"
                      "  <DumpKey>KEY-1</DumpKey>\n"
                      "  <DumpGuid>GUID-1</DumpGuid>\n"
                      "  <ExceptionTime>1582202447</ExceptionTime>\n"
                      "  <TimeToFailure>-125</TimeToFailure>\n"
                      "  <ProcessName>TaviClientX64.exe</ProcessName>\n"
                      "  <ProcessInstance>3</ProcessInstance>\n"
                      "  <ProcessMemUsed PagefileUsage=\"2097152\" WorkingSetSize=\"18446744073709551615\"/>\n"
                      "  <ProcessMemPeak PagefileUsage=\"4\" WorkingSetSize=\"5\"/>\n"
                      " </Exception>\n"
                      " <Product>\n"
                      "  <ProductName>taviclient.exe</ProductName>\n"
                      "  <ProductVersion>1.2.3</ProductVersion>\n"
                      "  <ProductVersionEx>zhcn</ProductVersionEx>\n"
                      "  <ProductThreadType>MultiThread</ProductThreadType>\n"
                      "  <ProductBitType>x86</ProductBitType>\n"
                      " </Product>\n"
                      " <Machine>\n"
                      "  <IP>127.0.0.1</IP>\n"
                      "  <UUID>U1</UUID>\n"
                      "  <NewUUID>U2</NewUUID>\n"
                      "  <OS>Linux</OS>\n"
                      "  <Processor>CPU</Processor>\n"
                      "  <PhysMemory TotalMemory=\"8589934592\" AvailMemory=\"1048576\"/>\n"
                      "  <Pagefile TotalMemory=\"7\" AvailMemory=\"6\"/>\n"
                      "  <VideoCardInfo>\n"
                      "   <VideoCardDescription>GPU</VideoCardDescription>\n"
                      "   <VideoCardDriver>drv</VideoCardDriver>\n"
                      "   <VideoDriverVersion>1.0</VideoDriverVersion>\n"
                      "   <VideoCardMemory TotalMemory=\"9\" AvailMemory=\"8\"/>\n"
                      "  </VideoCardInfo>\n"
                      " </Machine>\n"
                      " <Modules>\n"
                      "  <Module FullPath=\"C:\\game\\engine.dll\" BaseOfImage=\"0x7ff612340000\" SizeOfImage=\"0x1a000\""
                      " TimeDateStamp=\"1500000000\" FileVersion=\"2.0.0.1\" ProductVersion=\"2.0\"/>\n"
                      "  <Module FullPath=\"b.dll\" BaseOfImage=\"0x0\" SizeOfImage=\"0x0\" TimeDateStamp=\"0\""
                      " FileVersion=\"\" ProductVersion=\"\"/>\n"
                      " </Modules>\n"
                      " <Custom>\n"
                      "  <CustomFile>/tmp/a.log</CustomFile>\n"
                      "  <CustomInfo>first</CustomInfo>\n"
                      "  <CustomFile>/tmp/b.ini</CustomFile>\n"
                      "  <CustomInfo>second</CustomInfo>\n"
                      " </Custom>\n"
                      "</CrashReporter>\n";
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    // Only the first match is replaced. A missing match fails the test, so a mistyped case cannot
    // silently pass unchanged text to Load.
    size_t pos = text.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    if (pos != std::string::npos) text.replace(pos, from.size(), to);
    return text;
}

using support::ReadFile;

class CrashReporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.ok());
        dir_ = folder_.path();
        path_ = dir_ + "/report.xml";
        // Paired with QuietLog in TearDown. The log lines tests look for are read from stderr.
        support::StartStderrLog();
    }
    void TearDown() override
    {
        support::QuietLog();
    }
    void Write(const std::string& text) { support::WriteFile(path_, text); }
    // Loads text from a file; the log written meanwhile goes to *log.
    int Load(const std::string& text, CrashReporter& report, std::string* log = nullptr)
    {
        Write(text);
        testing::internal::CaptureStderr();
        int result = report.Load(path_);
        std::string err = testing::internal::GetCapturedStderr();
        if (log) *log = err;
        return result;
    }
    support::TempFolder folder_{"crashreport"};
    std::string dir_, path_;
};

TEST_F(CrashReporterTest, LoadsEveryValueOfADumperFile)
{
    CrashReporter report;
    ASSERT_EQ(Load(DumperReport(), report), 1);

    EXPECT_EQ(report.m_strProject, "TAVI");
    const Exception& e = report.m_Exception;
    EXPECT_EQ(e.ExceptionModuleName, "engine.dll");
    // ExceptionCode is read as hex from its "0x" text.
    EXPECT_EQ(e.ExceptionCode, 0xc0000005u);
    EXPECT_EQ(e.ExceptionDescription, kUtf8Text + " access violation");
    // The uppercase "0X" prefix on the address is read as hex too.
    EXPECT_EQ(e.ExceptionAddress, 0x0040ABCDu);
    EXPECT_EQ(e.DumpFileName, "C:\\dumps\\crash.dmp");
    EXPECT_EQ(e.DumpKey, "KEY-1");
    EXPECT_EQ(e.DumpGuid, "GUID-1");
    EXPECT_EQ(e.ExceptionTime, 1582202447);
    EXPECT_EQ(e.TimeToFailure, -125);
    EXPECT_EQ(e.ProcessName, "TaviClientX64.exe");
    EXPECT_EQ(e.ProcessInstance, 3u);
    EXPECT_EQ(e.ProcessMemUsed.PagefileUsage, 2097152u);
    // The 20-digit WorkingSetSize is the largest unsigned 64-bit value and must load without
    // overflow.
    EXPECT_EQ(e.ProcessMemUsed.WorkingSetSize, UINT64_MAX);
    EXPECT_EQ(e.ProcessMemPeak.WorkingSetSize, 5u);

    EXPECT_EQ(report.m_Product.ProductName, "taviclient.exe");
    EXPECT_EQ(report.m_Product.ProductThreadType, "MultiThread");
    EXPECT_EQ(report.m_Product.ProductBitType, "x86");

    const Machine& m = report.m_Machine;
    EXPECT_EQ(m.IP, "127.0.0.1");
    EXPECT_EQ(m.NewUUID, "U2");
    EXPECT_EQ(m.PhysMemory.TotalMemory, 8589934592u);
    EXPECT_EQ(m.Pagefile.AvailMemory, 6u);
    EXPECT_EQ(m.VideoCardInfo.VideoDriverVersion, "1.0");
    EXPECT_EQ(m.VideoCardInfo.VideoCardMemory.TotalMemory, 9u);

    // The second module, with zero numbers and empty version attributes, still loads.
    ASSERT_EQ(report.m_vecModules.size(), 2u);
    const Module& mod = report.m_vecModules[0];
    EXPECT_EQ(mod.FullPath, "C:\\game\\engine.dll");
    EXPECT_EQ(mod.BaseOfImage, 0x7ff612340000u);
    EXPECT_EQ(mod.SizeOfImage, 0x1a000u);
    EXPECT_EQ(mod.TimeDateStamp, 1500000000u);
    EXPECT_EQ(mod.FileVersion, "2.0.0.1");
    EXPECT_EQ(mod.ProductVersion, "2.0");
    EXPECT_EQ(report.m_vecModules[1].FullPath, "b.dll");

    // The interleaved CustomFile and CustomInfo elements split into two vectors, each keeping file
    // order.
    EXPECT_EQ(report.m_vecCustomFiles, (std::vector<std::string>{"/tmp/a.log", "/tmp/b.ini"}));
    EXPECT_EQ(report.m_vecCustomInfos, (std::vector<std::string>{"first", "second"}));
}

TEST_F(CrashReporterTest, LoadFailuresAndTolerances)
{
    const std::string base = DumperReport();
    // custom runs from " <Custom>" up to the closing root tag, and modules from " <Modules>" up to
    // " <Custom>". Removing either whole section makes Load return 0. Replacing it with an empty
    // element loads with 1.
    const std::string custom = base.substr(base.find(" <Custom>"), base.find("</CrashReporter>") - base.find(" <Custom>"));
    const std::string modules = base.substr(base.find(" <Modules>"), base.find(" <Custom>") - base.find(" <Modules>"));
    struct Case
    {
        const char* what;
        std::string text;
        int result;
        std::string logged;  // part of the log; empty: nothing logged
    } cases[] = {
        {"no Custom", Replace(base, custom, ""), 0, "ZORVLOG_PROCESS_ERROR(pElement) at line "},
        {"empty Custom", Replace(base, custom, " <Custom/>\n"), 1, ""},
        {"no Modules", Replace(base, modules, ""), 0, " in CrashReporter::LoadVectorData"},
        {"empty Modules", Replace(base, modules, " <Modules></Modules>\n"), 1, ""},
        {"no thread type", Replace(base, "<ProductThreadType>MultiThread</ProductThreadType>", ""), 1,
         "ZORVLOG_CHECK_ERROR(nRetCode) at line "},
        {"code without 0x", Replace(base, "0xc0000005", "1234"), 1, ""},
        {"empty time", Replace(base, "<ExceptionTime>1582202447</ExceptionTime>", "<ExceptionTime></ExceptionTime>"),
         0, " in Exception::LoadException"},
        {"time not a number", Replace(base, "1582202447", "soon"), 1, ""},
        {"no Project", Replace(base, " Project=\"TAVI\"", ""), 0, " in CrashReporter::Load"},
        {"module without size", Replace(base, " SizeOfImage=\"0x1a000\"", ""), 0, " in Module::LoadMachine"},
        {"memory without attribute", Replace(base, " AvailMemory=\"6\"", ""), 0, " in Memory::LoadMemory"},
        {"other root", Replace(Replace(base, "<CrashReporter ", "<Report "), "</CrashReporter>", "</Report>"), 0,
         "ZORVLOG_PROCESS_ERROR(pElement)"},
        {"not XML", "<CrashReporter", 0, "ZORVLOG_PROCESS_ERROR(nRetCode)"},
        {"empty file", "", 0, "ZORVLOG_PROCESS_ERROR(nRetCode)"},
    };
    for (const Case& c : cases) {
        CrashReporter report;
        std::string log;
        EXPECT_EQ(Load(c.text, report, &log), c.result) << c.what;
        if (c.logged.empty())
            EXPECT_EQ(log, "") << c.what;
        else
            EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << ": " << log;
        const std::string what = c.what;
        // Some cases check values in the model after Load, chosen by the case's name.
        if (what == "empty Custom") {
            EXPECT_TRUE(report.m_vecCustomFiles.empty());
            EXPECT_TRUE(report.m_vecCustomInfos.empty());
        } else if (what == "code without 0x") {
            EXPECT_EQ(report.m_Exception.ExceptionCode, 0u);
        } else if (what == "time not a number") {
            EXPECT_EQ(report.m_Exception.ExceptionTime, 0);
        } else if (what == "empty time") {
            // Load does not clear the model on failure. DumpGuid comes before ExceptionTime in the
            // file, so it is already set when the empty time stops the load.
            EXPECT_EQ(report.m_Exception.DumpGuid, "GUID-1") << "values read before the failure stay";
        }
    }

    // An empty name, a missing file and a folder each make Load return 0. The empty name is caught
    // by its own check, and the other two fail when the file is read.
    CrashReporter report;
    testing::internal::CaptureStderr();
    EXPECT_EQ(report.Load(""), 0);
    EXPECT_EQ(report.Load(dir_ + "/missing.xml"), 0);
    EXPECT_EQ(report.Load(dir_), 0) << "a folder";
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ZORVLOG_PROCESS_ERROR(!strFileName.empty())"), std::string::npos) << log;
    EXPECT_NE(log.find("ZORVLOG_PROCESS_ERROR(nRetCode)"), std::string::npos) << log;
}

TEST_F(CrashReporterTest, SaveWritesFixedTreeAndRoundTrips)
{
    CrashReporter report;
    // An unknown element and an XML comment are added before Modules. Save writes its fixed tree
    // from the model, so neither comes back.
    ASSERT_EQ(Load(Replace(DumperReport(), " <Modules>",
                           " <Unknown>dropped</Unknown>\n <!-- dropped comment -->\n <Modules>"),
                   report),
              1);
    // These changes after Load show that Save writes the model's values, not the text it was
    // loaded from.
    report.m_Exception.ExceptionAddress = 0xDEADBEEF;
    report.m_Product.ProductThreadType = "";
    report.m_vecCustomInfos.push_back("third");

    ASSERT_EQ(report.Save(path_), 1);
    std::string bytes = ReadFile(path_);

    // rfind at offset 0 returning 0 means the bytes start with the declaration.
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"gb2312\"?>", 0), 0u) << bytes.substr(0, 60);
    EXPECT_NE(bytes.find(kGbkText + " access violation"), std::string::npos) << "written in the declared encoding";
    // No UTF-8 form of the text is left: Save converts it back to the declared encoding.
    EXPECT_EQ(bytes.find(kUtf8Text), std::string::npos);
    EXPECT_EQ(bytes.find("dropped"), std::string::npos);
    // The address is written as "0X" with 16 uppercase hex digits, so 0xDEADBEEF becomes
    // 0X00000000DEADBEEF.
    EXPECT_NE(bytes.find("<ExceptionAddress>0X00000000DEADBEEF</ExceptionAddress>"), std::string::npos);
    // The code keeps its lowercase "0x" form, unlike the address.
    EXPECT_NE(bytes.find("<ExceptionCode>0xc0000005</ExceptionCode>"), std::string::npos);
    EXPECT_NE(bytes.find("<ProcessMemUsed PagefileUsage=\"2097152\" WorkingSetSize=\"18446744073709551615\"/>"),
              std::string::npos);
    EXPECT_NE(bytes.find("<Module FullPath=\"C:\\game\\engine.dll\" BaseOfImage=\"0x7ff612340000\" "
                         "SizeOfImage=\"0x1a000\" TimeDateStamp=\"1500000000\" FileVersion=\"2.0.0.1\" "
                         "ProductVersion=\"2.0\"/>"),
              std::string::npos);

    // Children in their fixed order, custom files before information lines.
    const char* order[] = {"<CrashReporter Project=\"TAVI\">", "<Exception>", "<ExceptionModuleName>",
                           "<ExceptionCode>", "<ExceptionDescription>", "<ExceptionAddress>", "<DumpFileName>",
                           "<DumpKey>", "<DumpGuid>", "<ExceptionTime>", "<TimeToFailure>", "<ProcessName>",
                           "<ProcessInstance>", "<ProcessMemUsed ", "<ProcessMemPeak ", "<Product>",
                           "<ProductName>", "<ProductVersion>", "<ProductVersionEx>", "<ProductThreadType",
                           "<ProductBitType>", "<Machine>", "<IP>", "<UUID>", "<NewUUID>", "<OS>", "<Processor>",
                           "<PhysMemory ", "<Pagefile ", "<VideoCardInfo>", "<VideoCardDescription>",
                           "<VideoCardDriver>", "<VideoDriverVersion>", "<VideoCardMemory ", "<Modules>",
                           "<Custom>", "<CustomFile>/tmp/a.log", "<CustomFile>/tmp/b.ini",
                           "<CustomInfo>first", "<CustomInfo>second", "<CustomInfo>third"};
    size_t pos = 0;
    // Each tag is searched from the previous match's offset, so the tags must appear in list
    // order. "<ProductThreadType" has no ">" so the empty value matches however it is written.
    for (const char* tag : order) {
        size_t next = bytes.find(tag, pos);
        ASSERT_NE(next, std::string::npos) << tag << " after offset " << pos;
        pos = next;
    }

    CrashReporter again;
    ASSERT_EQ(Load(bytes, again), 1);
    EXPECT_EQ(again.m_Exception.ExceptionDescription, kUtf8Text + " access violation");
    EXPECT_EQ(again.m_Exception.ExceptionAddress, 0xDEADBEEFu);
    EXPECT_EQ(again.m_Exception.TimeToFailure, -125);
    EXPECT_EQ(again.m_Exception.ProcessMemUsed.WorkingSetSize, UINT64_MAX);
    // An empty ProductThreadType written by Save loads back as empty, unlike a missing one, which
    // logs a check.
    EXPECT_EQ(again.m_Product.ProductThreadType, "");
    EXPECT_EQ(again.m_Machine.VideoCardInfo.VideoCardMemory.AvailMemory, 8u);
    ASSERT_EQ(again.m_vecModules.size(), 2u);
    EXPECT_EQ(again.m_vecModules[0].BaseOfImage, 0x7ff612340000u);
    EXPECT_EQ(again.m_vecCustomInfos, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(again.m_vecCustomFiles, report.m_vecCustomFiles);
}

TEST_F(CrashReporterTest, EmptyModelSavesEverySectionAndLoadsBack)
{
    CrashReporter empty;
    // An empty model still saves every section.
    ASSERT_EQ(empty.Save(path_), 1);
    std::string bytes = ReadFile(path_);
    // "<Modules" and "<Custom" omit the ">" because empty sections may be written as self-closing
    // elements.
    for (const char* tag : {"<Exception>", "<Product>", "<Machine>", "<VideoCardInfo>", "<Modules", "<Custom"})
        EXPECT_NE(bytes.find(tag), std::string::npos) << tag;

    // Every value, texts empty and numbers zero, loads back.
    CrashReporter again;
    std::string log;
    // An empty ExceptionTime fails Load, so the result 1 here shows Save writes zero numbers as
    // digits, not empty text. The log is streamed only when the check fails.
    EXPECT_EQ(Load(bytes, again, &log), 1) << log;
    EXPECT_EQ(again.m_Exception.ExceptionCode, 0u);
    EXPECT_TRUE(again.m_vecModules.empty());
}

TEST_F(CrashReporterTest, TextIsReadInTheEncodingTheFileDeclares)
{
    const std::string utf8 = Replace(DumperReport(), kGbkText, kUtf8Text);
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";
    struct Case
    {
        const char* what;
        std::string text;
    } cases[] = {
        {"gb2312", DumperReport()},
        {"GBK in capitals", Replace(DumperReport(), "gb2312", "GBK")},
        {"UTF-8 with a mark", "\xEF\xBB\xBF" + Replace(utf8, declaration, "<?xml version=\"1.0\"?>")},
        {"UTF-8 declared", Replace(utf8, "gb2312", "UTF-8")},
        {"no declaration", Replace(utf8, declaration, "")},
    };
    for (const Case& c : cases) {
        CrashReporter report;
        ASSERT_EQ(Load(c.text, report), 1) << c.what;
        // In each encoding, the description must end up as the same UTF-8 bytes.
        EXPECT_EQ(report.m_Exception.ExceptionDescription, kUtf8Text + " access violation") << c.what;
    }
}

}  // namespace
