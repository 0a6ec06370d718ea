/*
 * Tests the Trace logger: channel masks, hex dumps of binary data, truncation of long texts, the
 * static sinks, daily log files and console output. Most tests register Collect through setout, so
 * each emitted line lands in a local vector. File tests instead read what the sink wrote into a
 * fresh directory that the TraceFiles fixture creates and removes. Tests that depend on the clock
 * install FakeDate with setclock and set g_fake_date before each out call, so every timestamp and
 * file name is fixed.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "network/TraceLog.h"

using NetKit::Trace;

namespace {

// Output callback for setout: user must be the std::vector<std::string>* registered with it, and
// each call appends one emitted line.
void Collect(const char *text, void *user)
{
	((std::vector<std::string> *)user)->push_back(text);
}

// Fills bytes 0, 1, 2, ... in order, wrapping past 255 through the uint8_t cast, so the expected
// hex in a dump follows from each byte's offset.
std::vector<uint8_t> Sequence(int size)
{
	std::vector<uint8_t> bytes(size);
	for (int i = 0; i < size; i++) bytes[i] = (uint8_t)i;
	return bytes;
}

// The default output's dates come from here in these tests.
IINT64 g_fake_date = 0;
IINT64 FakeDate(void) { return g_fake_date; }

// Returns the date that iposix_date_make writes into d, for tests to store in g_fake_date.
IINT64 MakeDate(int year, int mon, int mday, int hour, int min, int sec, int ms)
{
	IINT64 d = 0;
	iposix_date_make(&d, year, mon, mday, 0, hour, min, sec, ms);
	return d;
}

std::string ReadFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

// Reports only whether the file can be opened for reading, and closes it straight away.
bool Exists(const std::string &path)
{
	FILE *fp = fopen(path.c_str(), "rb");
	if (fp) fclose(fp);
	return fp != NULL;
}

// Each test gets its own directory, so file names built from the fake dates cannot collide with
// files from other tests.
class TraceFiles : public testing::Test {
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/nc-trace-XXXXXX";
		const char *made = mkdtemp(pattern);
		// If mkdtemp fails, the test stops here and dir_ stays empty, so TearDown runs no rm.
		ASSERT_NE(made, nullptr);
		dir_ = made;
	}
	void TearDown() override
	{
		if (!dir_.empty()) system(("rm -rf '" + dir_ + "'").c_str());
	}
	std::string dir_;
};

}  // namespace

TEST(TraceBinary, HexDumpLines)
{
	struct Case {
		int size;
		std::vector<std::string> lines;
	};
	// Each dump line is a four-digit hex offset, two spaces, then up to 16 bytes, with '-' instead
	// of a space between the 8th and 9th byte. Zero bytes print no line, and the 17th byte starts
	// a new line at offset 0010.
	const Case cases[] = {
		{0, {}},
		{8, {"0000  00 01 02 03 04 05 06 07 "}},
		{9, {"0000  00 01 02 03 04 05 06 07-08 "}},
		{16, {"0000  00 01 02 03 04 05 06 07-08 09 0A 0B 0C 0D 0E 0F "}},
		{20, {"0000  00 01 02 03 04 05 06 07-08 09 0A 0B 0C 0D 0E 0F ", "0010  10 11 12 13 "}},
	};
	for (const Case &c : cases) {
		std::vector<std::string> lines;
		Trace t;
		t.setout(Collect, &lines);
		t.enable(1);
		std::vector<uint8_t> bytes = Sequence(c.size);
		t.binary(1, bytes.data(), c.size);
		EXPECT_EQ(lines, c.lines) << c.size << " bytes";
	}
}

TEST(TraceBinary, OffsetShowsItsLow16Bits)
{
	std::vector<std::string> lines;
	Trace t;
	t.setout(Collect, &lines);
	t.enable(4);
	// 0x10003 bytes give 4096 full lines plus one line of 3 bytes. The last line starts at offset
	// 0x10000, which prints as 0000 because only the low 16 bits are shown.
	std::vector<uint8_t> bytes(0x10000 + 3, 0xAB);
	t.binary(4, bytes.data(), (int)bytes.size());
	ASSERT_EQ(lines.size(), 4097u);
	EXPECT_EQ(lines[4095].substr(0, 6), "FFF0  ");
	EXPECT_EQ(lines[4096], "0000  AB AB AB ");
}

TEST(TraceMask, OnlyEnabledChannelsWithAnOutputWrite)
{
	std::vector<std::string> lines;
	Trace t;
	t.out(1, "no output yet");
	t.setout(Collect, &lines);
	EXPECT_FALSE(t.available(1));
	t.out(1, "mask is 0");
	t.enable(2 | 8);
	EXPECT_TRUE(t.available(8));
	EXPECT_FALSE(t.available(1));
	t.out(1, "channel 1 is off");
	// The channel argument is a bit set: 3 is 1|2 and shares bit 2 with the mask 2|8, so this line
	// is written.
	t.out(3, "channels %d and %d: 2 is on", 1, 2);
	t.disable(2);
	t.out(2, "channel 2 went off");
	// setmask replaces the whole mask, so bit 8 is dropped as well and only channel 1 writes.
	t.setmask(1);
	t.out(1, "only channel %s", "one");
	t.setout(NULL, NULL);
	t.out(1, "output removed");
	EXPECT_EQ(lines, (std::vector<std::string>{"channels 1 and 2: 2 is on", "only channel one"}));
}

TEST(TraceMask, LongTextsAreCutToTheBuffer)
{
	std::vector<std::string> lines;
	Trace t;
	t.setout(Collect, &lines);
	t.enable(1);
	std::string big(20000, 'x');
	t.out(1, "%s", big.c_str());
	ASSERT_EQ(lines.size(), 1u);
	// A 20000-character text keeps only BufferSize - 1 characters, which leaves room for the
	// terminator.
	EXPECT_EQ(lines[0].size(), (size_t)Trace::BufferSize - 1);
}

TEST(TraceSinks, StandardSinksStartSilent)
{
	Trace *sinks[] = {&Trace::Global, &Trace::Null, &Trace::ConsoleWhite,
		&Trace::LogFile, &Trace::ConsoleMagenta, &Trace::ConsoleGreen};
	for (Trace *t : sinks) {
		EXPECT_EQ(t->getmask(), 0);
		// Passing -1 asks about every bit, and it still fails because the mask is 0.
		EXPECT_FALSE(t->available(-1));
	}
	EXPECT_EQ(Trace::ConsoleGreen.color(10), 10);
	EXPECT_EQ(Trace::ConsoleMagenta.color(13), 13);
	EXPECT_EQ(Trace::Global.color(-1), -1);
}

TEST_F(TraceFiles, DailyFilesNamedByDate)
{
	std::string prefix = dir_ + "/Trace_";
	Trace t(prefix.c_str(), false, -1);
	t.setclock(FakeDate);

	g_fake_date = MakeDate(2024, 2, 29, 23, 59, 59, 998);
	t.out(1, "before enabling");
	// Writes before enable create no file, not even an empty one.
	EXPECT_FALSE(Exists(prefix + "20240229.log"));

	t.enable(1);
	t.out(1, "first");
	t.out(1, "same millisecond");
	// Crossing midnight switches output to a file named after the new day. The old file keeps its
	// two lines, stamped hour:minute:second:millisecond.
	g_fake_date = MakeDate(2024, 3, 1, 0, 0, 0, 7);
	t.out(1, "next day");

	EXPECT_EQ(ReadFile(prefix + "20240229.log"),
		"[23:59:59:998] first\n[23:59:59:998] same millisecond\n");
	EXPECT_EQ(ReadFile(prefix + "20240301.log"), "[00:00:00:007] next day\n");

	// appended to, never truncated, by a later sink
	Trace again(prefix.c_str(), false, -1);
	again.setclock(FakeDate);
	again.enable(1);
	again.out(1, "again");
	EXPECT_EQ(ReadFile(prefix + "20240301.log"),
		"[00:00:00:007] next day\n[00:00:00:007] again\n");
}

// The prefix points into a directory that does not exist yet, so the first open fails. After
// mkdir, a second write on the same day still creates no file. Only the first write on the next
// day opens that day's file.
TEST_F(TraceFiles, UnopenableFileIsNotRetriedBeforeTheNextDay)
{
	std::string prefix = dir_ + "/missing/Trace_";
	Trace t(prefix.c_str(), false, -1);
	t.setclock(FakeDate);
	t.enable(1);
	g_fake_date = MakeDate(2024, 5, 1, 10, 0, 0, 0);
	t.out(1, "lost");
	ASSERT_EQ(system(("mkdir '" + dir_ + "/missing'").c_str()), 0);
	g_fake_date = MakeDate(2024, 5, 1, 10, 0, 1, 0);
	t.out(1, "still lost");
	g_fake_date = MakeDate(2024, 5, 2, 10, 0, 0, 0);
	t.out(1, "found");
	EXPECT_FALSE(Exists(prefix + "20240501.log"));
	EXPECT_EQ(ReadFile(prefix + "20240502.log"), "[10:00:00:000] found\n");
}

TEST(TraceConsole, NoColourCodesWhenStdoutIsNotATerminal)
{
	// A console sink with no file prefix. Because the captured stdout is not a terminal, the
	// output is plain timestamped text with no colour escapes.
	Trace t(NULL, true, 10);
	t.setclock(FakeDate);
	g_fake_date = MakeDate(2023, 1, 2, 3, 4, 5, 6);
	t.enable(1);
	testing::internal::CaptureStdout();
	t.out(1, "hello %d", 42);
	std::string printed = testing::internal::GetCapturedStdout();
	EXPECT_EQ(printed, "[03:04:05:006] hello 42\n");
}
