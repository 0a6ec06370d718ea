// The crash zip: what goes in, how each entry is stored, and that a
// standard reader (Python's zipfile) accepts the archive.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CrashReporter.h"
#include "ZipWriter.h"
#include "ZorvLog.h"
#include "support/faultsend_log.h"

namespace fs = std::filesystem;

namespace {

// One central-directory entry as the standard reader sees it.
struct Entry
{
    std::string name;
    // Each field mirrors one column of the reader's output line, and -1 marks a column that was
    // never parsed; made packs create_system into the high byte and create_version into the low
    // byte.
    int method = -1, flags = -1, internal = -1, made = -1, needed = -1;
    unsigned long external = 0;
    long size = -1, csize = -1;
    std::string time;         // "Y-M-D h:m:s"
    std::string extra;        // central extra field, hex
    std::string local_extra;  // local header extra field, hex
};

// The reader's whole verdict on one archive: ok stays false if the archive failed to open, a CRC
// failed or python3 could not run.
struct Listing
{
    bool ok = false;  // the reader opened the archive and every CRC matched
    std::vector<Entry> entries;
};

// testzip reads every member and returns the first one whose CRC fails, so the first output line
// is "ok" or "bad <name>". One '|'-joined line per entry follows, in central-directory order. The
// local extra field is found from the 30-byte local header, which holds the name length and extra
// length at offset 26.
const char* kReader = R"PY(
import sys, zipfile, struct
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    print("ok" if bad is None else "bad " + bad)
    raw = open(sys.argv[1], "rb").read()
    for i in z.infolist():
        o = i.header_offset
        n, e = struct.unpack("<HH", raw[o + 26:o + 30])
        local = raw[o + 30 + n:o + 30 + n + e]
        print("|".join(str(x) for x in [i.filename, i.compress_type, i.flag_bits, i.internal_attr,
              i.external_attr, i.create_system * 256 + i.create_version, i.extract_version,
              i.file_size, i.compress_size, "%d-%d-%d %d:%d:%d" % i.date_time, i.extra.hex(), local.hex()]))
)PY";

std::vector<std::string> Split(const std::string& line, char sep)
{
    std::vector<std::string> parts;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, sep)) parts.push_back(part);
    if (!line.empty() && line.back() == sep) parts.push_back("");
    return parts;
}

// Writes the script next to the archive and runs it with stderr merged into the output, so any
// traceback appears in the failure message. Lines that do not have exactly 12 fields are reported
// and skipped, not parsed.
Listing ReadWithStandardReader(const std::string& zip)
{
    Listing listing;
    std::string script = zip + ".py";
    std::ofstream(script) << kReader;
    FILE* pipe = popen(("python3 " + script + " " + zip + " 2>&1").c_str(), "r");
    if (!pipe) return listing;
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    int status = pclose(pipe);
    fs::remove(script);
    std::istringstream lines(out);
    std::string line;
    if (status != 0 || !std::getline(lines, line) || line != "ok") {
        ADD_FAILURE() << "standard reader: " << out;
        return listing;
    }
    listing.ok = true;
    while (std::getline(lines, line)) {
        std::vector<std::string> f = Split(line, '|');
        if (f.size() != 12) {
            ADD_FAILURE() << line;
            continue;
        }
        Entry e;
        e.name = f[0];
        e.method = std::stoi(f[1]);
        e.flags = std::stoi(f[2]);
        e.internal = std::stoi(f[3]);
        e.external = std::stoul(f[4]);
        e.made = std::stoi(f[5]);
        e.needed = std::stoi(f[6]);
        e.size = std::stol(f[7]);
        e.csize = std::stol(f[8]);
        e.time = f[9];
        e.extra = f[10];
        e.local_extra = f[11];
        listing.entries.push_back(e);
    }
    return listing;
}

// Emits the bytes of v low byte first, matching how a little-endian 32-bit field appears in the
// reader's hex dump: 0x01020304 becomes "04030201".
std::string Hex32(uint32_t v)
{
    char s[9];
    snprintf(s, sizeof(s), "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return s;
}

class ZipWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test writes under this folder, so there is no point running one without it.
        ASSERT_TRUE(folder_.ok());
        dir_ = folder_.path();
        support::StartStderrLog();
    }
    void TearDown() override
    {
        support::QuietLog();
    }
    // Creates the file with this content below the test folder and returns its full path for use
    // as an archive source.
    std::string File(const std::string& relative, const std::string& content)
    {
        fs::path path = fs::path(dir_) / relative;
        support::WriteFile(path, content);
        return path.string();
    }
    support::TempFolder folder_{"crashzip"};
    std::string dir_;
};

TEST_F(ZipWriterTest, ArchiveHoldsReportDumpAndCustomFilesInOrder)
{
    // A fixed seed keeps the 5000 random bytes the same on every run.
    std::mt19937 rng(7);
    std::string binary(5000, '\0');
    for (char& c : binary) c = (char)(rng() & 0xFF);
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i % 17) + " of the game log\n";

    CrashReporter report;
    std::string reportPath = File("in/report.xml", "<CrashReporter/>\n");
    report.m_Exception.DumpFileName = File("dumps/crash.Z", binary);
    report.m_vecCustomFiles = {
        File("logs/a.log", text),
        dir_ + "/gone.log",  // no longer there: skipped
        File("bin.dat", binary),
        File("old.GZ", "not really gzip"),
        File("empty.txt", ""),
        File("one/same.ini", "first"),
        File("two/same.ini", "second"),
        dir_ + "/one",  // a folder: skipped
    };
    std::string fifo = dir_ + "/pipe.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Reading a FIFO with no writer would never reach end of file, so the writer must skip it
    // rather than hang.
    report.m_vecCustomFiles.push_back(fifo);  // would never end: skipped

    std::string zip = dir_ + "/Crash_1.zip";
    testing::internal::CaptureStderr();
    // A return of 1 means the archive was written, even though three sources were skipped.
    ASSERT_EQ(CreateZipFile(reportPath, report, zip), 1);
    std::string log = testing::internal::GetCapturedStderr();

    size_t skipped = 0;
    // pos advances past each match so the same occurrence is not counted twice; gone.log, the
    // folder and the FIFO give the three.
    for (size_t pos = 0; (pos = log.find("ZORVLOG_CHECK_ERROR(nRetCode)", pos)) != std::string::npos; ++pos) ++skipped;
    EXPECT_EQ(skipped, 3u) << log;
    EXPECT_NE(log.find(" in CreateZipFile"), std::string::npos) << log;

    Listing listing = ReadWithStandardReader(zip);
    ASSERT_TRUE(listing.ok);
    // The report is stored as CrashReport.xml, 17 bytes being "<CrashReporter/>\n". Entries keep
    // only their base name and the input order, so the two same.ini files both appear. The .Z and
    // .GZ files are stored with method 0, while everything else uses deflate (8) with flag bits 2,
    // the maximum-compression option.
    struct Expected
    {
        const char* name;
        int method, flags;
        long size;
    } expected[] = {
        {"CrashReport.xml", 8, 2, 17},
        {"crash.Z", 0, 0, 5000},
        {"a.log", 8, 2, (long)text.size()},
        {"bin.dat", 8, 2, 5000},
        {"old.GZ", 0, 0, 15},
        {"empty.txt", 8, 2, 0},
        {"same.ini", 8, 2, 5},
        {"same.ini", 8, 2, 6},
    };
    ASSERT_EQ(listing.entries.size(), sizeof(expected) / sizeof(expected[0]));
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        const Entry& e = listing.entries[i];
        EXPECT_EQ(e.name, expected[i].name) << i;
        EXPECT_EQ(e.method, expected[i].method) << e.name;
        EXPECT_EQ(e.flags, expected[i].flags) << e.name;
        EXPECT_EQ(e.size, expected[i].size) << e.name;
        EXPECT_EQ(e.made, 0x0B17) << e.name;
        EXPECT_EQ(e.needed, 20) << e.name;
        // A stored entry's compressed size equals its size, and it is never marked as text.
        if (e.method == 0) {
            EXPECT_EQ(e.csize, e.size) << e.name;
            EXPECT_EQ(e.internal, 0) << e.name;
        }
    }
    EXPECT_LT(listing.entries[2].csize, (long)text.size() / 10) << "a repetitive log compresses";
    // Bit 0 of the internal attributes marks text data: the log sets it and the random bytes do
    // not.
    EXPECT_EQ(listing.entries[2].internal, 1) << "text";
    EXPECT_EQ(listing.entries[3].internal, 0) << "binary";
}

TEST_F(ZipWriterTest, EntryTimesAndAttributes)
{
    // 2021-06-15 12:34:57 UTC: DOS time keeps even seconds.
    const time_t mtime = 1623760497, atime = 1623760000;
    std::string writable = File("w.txt", "w");
    std::string readonly = File("r.txt", "r");
    for (const std::string& path : {writable, readonly}) {
        // utimensat takes the access time first and the modification time second.
        struct timespec times[2] = {{atime, 0}, {mtime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    ASSERT_EQ(chmod(readonly.c_str(), 0444), 0);

    std::string zip = dir_ + "/t.zip";
    ZipHandle* hZip = ZipCreate(zip);
    ASSERT_NE(hZip, nullptr);
    EXPECT_EQ(ZipAdd(hZip, "sub\\w.txt", writable), ZIP_OK);
    EXPECT_EQ(ZipAdd(hZip, "r.txt", readonly), ZIP_OK);
    // An empty entry name and a directory source are both rejected without adding an entry, so
    // only two entries remain.
    EXPECT_EQ(ZipAdd(hZip, "", writable), ZIP_ERR_PARAM);
    EXPECT_EQ(ZipAdd(hZip, "d", dir_), ZIP_ERR_OPEN);
    EXPECT_EQ(ZipClose(hZip), ZIP_OK);

    Listing listing = ReadWithStandardReader(zip);
    ASSERT_TRUE(listing.ok);
    ASSERT_EQ(listing.entries.size(), 2u);
    const Entry& w = listing.entries[0];
    const Entry& r = listing.entries[1];
    // The backslash in "sub\\w.txt" is stored as '/'.
    EXPECT_EQ(w.name, "sub/w.txt");
    // DOS time keeps seconds divided by two, so 57 seconds reads back as 56.
    EXPECT_EQ(w.time, "2021-6-15 12:34:56");
    // The upper 16 bits hold a Unix regular-file mode with only the owner bits. The 0444 file
    // becomes 0400 and also gets the DOS read-only bit 0x01.
    EXPECT_EQ(w.external, (0100600ul << 16));
    EXPECT_EQ(r.external, (0100400ul << 16) | 0x01ul);

    // "UT" extra: the local one carries three times, the central one the
    // modification time only.
    EXPECT_EQ(w.extra, "5554"
                       "0500"
                       "07" +
                           Hex32((uint32_t)mtime));
    // The local "UT" block is header id 5554, size 0d00 (13 = one flag byte plus three 4-byte
    // times) and flags 07, which makes 34 hex characters. Only the first two times are checked
    // below.
    ASSERT_EQ(w.local_extra.size(), 34u);
    EXPECT_EQ(w.local_extra.substr(0, 10), "5554"
                                           "0d00"
                                           "07");
    EXPECT_EQ(w.local_extra.substr(10, 8), Hex32((uint32_t)mtime));
    EXPECT_EQ(w.local_extra.substr(18, 8), Hex32((uint32_t)atime));
}

TEST_F(ZipWriterTest, EmptyArchiveAndCreateFailure)
{
    // Nothing addable still gives a valid, empty archive.
    CrashReporter report;
    // The dump path has no file name and the report file does not exist, so nothing is added, yet
    // the call still succeeds.
    report.m_Exception.DumpFileName = dir_ + "/dumps/";  // ends in a separator: no name
    std::string zip = dir_ + "/empty.zip";
    testing::internal::CaptureStderr();
    EXPECT_EQ(CreateZipFile(dir_ + "/missing.xml", report, zip), 1);
    testing::internal::GetCapturedStderr();
    Listing listing = ReadWithStandardReader(zip);
    EXPECT_TRUE(listing.ok);
    EXPECT_TRUE(listing.entries.empty());

    testing::internal::CaptureStderr();
    // The archive's folder does not exist, so creating the archive fails and the call returns 0.
    EXPECT_EQ(CreateZipFile(File("r.xml", "x"), report, dir_ + "/no/such/folder/c.zip"), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ZORVLOG_PROCESS_ERROR(hZip) at line "), std::string::npos) << log;
    EXPECT_NE(log.find(" in CreateZipFile"), std::string::npos) << log;
}

TEST_F(ZipWriterTest, ExistingArchiveIsReplaced)
{
    // The 100000 bytes already at this path must be replaced, not appended to, for the result to
    // stay under 1000 bytes.
    std::string zip = File("c.zip", std::string(100000, 'z'));
    CrashReporter report;
    testing::internal::CaptureStderr();
    ASSERT_EQ(CreateZipFile(File("r.xml", "<r/>"), report, zip), 1);
    testing::internal::GetCapturedStderr();
    Listing listing = ReadWithStandardReader(zip);
    ASSERT_TRUE(listing.ok);
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_LT(fs::file_size(zip), 1000u);
}

}  // namespace
