/*
 * Tests for the CXLog logger, driven by a clock the tests set themselves. A synchronous fixture
 * writes channel 0 to a file and checks the line prefix, escaping, channel flags, level masking,
 * buffer reuse, cutting of long lines, the switch to a new day's folder and the file size limit.
 * The remaining tests call Open, which starts a writer thread and a console thread. They check
 * draining on Shutdown, waiting for queue room, a blocked console, the front-end functions and
 * formatString. Every logger built with logClock reads g_nowUs, so a test that moves the clock
 * puts it back for the next case.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "CXLog.h"
#include "support/files.h"
#include "support/threads.h"

namespace {

// Atomic because the writer and console threads may read the clock while a test thread sets it.
std::atomic<int64_t> g_nowUs{0};
// Passed to CXLog's constructor, so time only moves when a test assigns g_nowUs.
int64_t logClock(void) { return g_nowUs.load(); }

// Microseconds since 1970 for a local date and time.
int64_t localUs(int year, int month, int day, int hour, int minute, int second, int usec)
{
	// Zeroed first so that fields mktime reads but the code does not set hold no garbage.
	struct tm tm = {};
	tm.tm_year = year - 1900;
	tm.tm_mon = month - 1;
	tm.tm_mday = day;
	tm.tm_hour = hour;
	tm.tm_min = minute;
	tm.tm_sec = second;
	// -1 lets mktime decide whether daylight saving applies, so the result matches the local time
	// the logger formats back.
	tm.tm_isdst = -1;
	// Whole seconds from mktime, scaled to microseconds, plus the sub-second part. For example 07
	// seconds and 123456 µs add 123456 to the scaled second.
	return (int64_t)mktime(&tm) * 1000000 + usec;
}

// Turns a variadic call into the va_list form of Write, as the logger's own front ends would.
void logTo(CXLog &log, int level, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	log.Write(level, format, args);
	va_end(args);
}

std::string logFileName(const char *name, int y, int mo, int d, int h, int mi, int s)
{
	char text[128];
	// The name carries this process's id, so tests rebuild it with getpid rather than a fixed
	// string. Date and time come as separate zero-padded fields.
	snprintf(text, sizeof(text), "%s_%d_%04d%02d%02d_%02d%02d%02d.log", name, (int)getpid(), y, mo, d, h, mi, s);
	return text;
}

// A synchronous logger writing channel 0 into ./logs/<day>/chan_....log.
class SyncLogTest : public ::testing::Test {
protected:
	// The clock is set before OpenFiles because the day folder and the file name come from the
	// time at opening.
	void SetUp() override
	{
		// ASSERT in SetUp stops the test before any file is opened if the work folder could not be
		// set up.
		ASSERT_TRUE(work.ok());
		g_nowUs = localUs(2026, 12, 11, 4, 8, 7, 123456);
		log.SetFolder("./logs");
		log.SetChannelName(0, "chan");
		log.SetLevelMask(255);
		log.OpenFiles();
		// A negative descriptor would mean the file could not be opened, and every file check
		// below depends on it.
		ASSERT_GE(log.ChannelFile(0), 0);
		// The expected path uses the day folder and the opening time to the second, not the
		// fractional part of the clock.
		path = "./logs/2026_12_11/" + logFileName("chan", 2026, 12, 11, 4, 8, 7);
	}
	std::string fileText() { return support::ReadFile(path); }

	// Declared before log, so the logger is destroyed before the work folder that holds its files.
	support::ScopedWorkFolder work;
	CXLog log{logClock};
	std::string path;
};

}  // namespace

// Checks the prefix, the level tag and which stream gets each level.
TEST_F(SyncLogTest, PrefixCarriesTimeThreadAndPaddedTag)
{
	struct Case {
		int level;
		const char *tag;
		bool toStderr;
	};
	// Each tag is padded so the message starts in the same column. A value that is not one of the
	// single levels, here 3, is tagged INFO.
	const Case cases[] = {
		{CXLOG_DEBUG, "DEBUG] ", false}, {CXLOG_PERF, "PERF]  ", false},
		{CXLOG_INFO, "INFO]  ", false}, {CXLOG_NOTIC, "NOTIC] ", false},
		{CXLOG_WARN, "WARN]  ", false}, {CXLOG_ERROR, "ERROR] ", true},
		{CXLOG_FATAL, "FATAL] ", false}, {CXLOG_EXT, "EXT]   ", false},
		{3, "INFO]  ", false},  // not a single level
	};
	char prefix[64];
	// The prefix keeps four fractional digits: 123456 µs shows as .1234. The bracketed number is
	// the calling thread's kernel id.
	snprintf(prefix, sizeof(prefix), "[20261211-04:08:07.1234 <%d> ", (int)gettid());
	std::string expectedFile;
	for (const Case &c : cases) {
		std::string line = std::string(prefix) + c.tag + "value 42";
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		logTo(log, c.level, "value %d", 42);
		std::string out = testing::internal::GetCapturedStdout();
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_NE((c.toStderr ? err : out).find(line + "\n"), std::string::npos) << c.tag;
		// The line must appear on one stream only: ERROR on stderr, all the others on stdout.
		EXPECT_EQ((c.toStderr ? out : err).find("value 42"), std::string::npos) << c.tag;
		// Every level also goes to the file, whatever stream it was shown on.
		expectedFile += line + "\n";
	}
	EXPECT_EQ(fileText(), expectedFile);
}

// Checks how control characters in the message are written, on the console and in the file alike.
TEST_F(SyncLogTest, FirstLineFeedIsFoldedAndOtherControlCharactersEscaped)
{
	struct Case {
		const char *text;
		const char *written;
	};
	// Quoted text cannot start a forged line of its own.
	const Case cases[] = {
		{"a\nb\nc", "a b\\nc\n"},
		{"plain", "plain\n"},
		{"ends\n", "ends \n"},
		{"title\r\n[20261211-04:08:07.0000 <1> ERROR] forged\n", "title\\r [20261211-04:08:07.0000 <1> ERROR] forged\\n\n"},
		{"tab\tbell\a\x1b[31mdel\x7f", "tab\tbell\\x07\\x1b[31mdel\\x7f\n"},
	};
	// RAW drops the prefix, so the expected bytes are exactly the message plus the logger's own
	// line feed.
	log.SetChannelFlags(0, CXLOG_CHANNEL_RAW);
	for (const Case &c : cases) {
		// Empties the file so that each case compares only its own output.
		ASSERT_EQ(ftruncate(log.ChannelFile(0), 0), 0);
		// Rewinds the descriptor too, so the next write lands at the start of the emptied file.
		ASSERT_EQ(lseek(log.ChannelFile(0), 0, SEEK_SET), 0);
		testing::internal::CaptureStdout();
		logTo(log, CXLOG_INFO, "%s", c.text);
		// Only the first line feed becomes a space. Later ones, and carriage returns, are written
		// as backslash escapes. Tab is kept, and other control bytes become \x followed by two hex
		// digits.
		EXPECT_NE(testing::internal::GetCapturedStdout().find(c.written), std::string::npos) << c.text;
		EXPECT_EQ(fileText(), c.written) << c.text;
	}
}

// Checks each combination of channel flags against what the file and stdout receive.
TEST_F(SyncLogTest, ChannelFlagsShapeFileAndConsole)
{
	struct Case {
		uint32_t flags;
		const char *file;  // after writing "one" then "two"
		bool console;
		bool prefixed;
	};
	// OVERWRITE keeps only the latest line in the file. NO_CONSOLE keeps lines off stdout. Without
	// RAW, the file starts with the timestamp prefix.
	const Case cases[] = {
		{CXLOG_CHANNEL_RAW, "one\ntwo\n", true, false},
		{CXLOG_CHANNEL_RAW | CXLOG_CHANNEL_OVERWRITE, "two\n", true, false},
		{CXLOG_CHANNEL_RAW | CXLOG_CHANNEL_NO_CONSOLE, "one\ntwo\n", false, false},
		{CXLOG_CHANNEL_NO_CONSOLE, nullptr, false, true},
	};
	for (const Case &c : cases) {
		ASSERT_EQ(ftruncate(log.ChannelFile(0), 0), 0);
		ASSERT_EQ(lseek(log.ChannelFile(0), 0, SEEK_SET), 0);
		// Flags are set after the truncation, so each case starts with an empty file.
		log.SetChannelFlags(0, c.flags);
		testing::internal::CaptureStdout();
		logTo(log, CXLOG_INFO, "one");
		logTo(log, CXLOG_INFO, "two");
		std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(out.find("two") != std::string::npos, c.console) << c.flags;
		std::string text = fileText();
		// A null expectation means the prefixed content is checked only by its opening bracket
		// below.
		if (c.file) {
			EXPECT_EQ(text, c.file) << c.flags;
		}
		EXPECT_EQ(text.rfind("[2026", 0) == 0, c.prefixed) << c.flags;
	}
}

// A level outside the mask is rejected before any buffer is taken or queued.
TEST_F(SyncLogTest, MaskedLevelTakesNoBufferAndWritesNothing)
{
	log.SetLevelMask(CXLOG_ERROR);
	testing::internal::CaptureStdout();
	logTo(log, CXLOG_DEBUG, "hidden");
	logTo(log, CXLOG_INFO, "hidden");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	EXPECT_EQ(log.PooledCount(), 0);
	EXPECT_EQ(log.PendingCount(), 0);
	EXPECT_EQ(fileText(), "");
}

// In synchronous use each line's buffer goes back to the pool, so five lines leave exactly one
// pooled buffer.
TEST_F(SyncLogTest, BuffersAreReusedAfterWarmUp)
{
	log.SetChannelFlags(0, CXLOG_CHANNEL_NO_CONSOLE);
	for (int i = 0; i < 5; i++) logTo(log, CXLOG_INFO, "line %d", i);
	EXPECT_EQ(log.PooledCount(), 1);
}

// A message longer than a buffer is cut to kCapacity - 1 bytes with no line feed. The next line
// then starts right after it.
TEST_F(SyncLogTest, OverlongLineIsCutAndGetsNoLineFeed)
{
	log.SetChannelFlags(0, CXLOG_CHANNEL_RAW | CXLOG_CHANNEL_NO_CONSOLE);
	std::string huge(70000, 'x');
	logTo(log, CXLOG_INFO, "%s", huge.c_str());
	std::string text = fileText();
	EXPECT_EQ(text.size(), (size_t)CXLogBuffer::kCapacity - 1);
	EXPECT_EQ(text.find('\n'), std::string::npos);
	logTo(log, CXLOG_INFO, "after");
	EXPECT_EQ(fileText().substr(text.size()), "after\n");
}

// Checks that a line written after midnight goes into the next day's folder.
TEST_F(SyncLogTest, LineAfterMidnightGoesToTheNextDaysFolder)
{
	// Every option bit is set.
	log.SetOptions(255);
	log.SetChannelFlags(0, CXLOG_CHANNEL_NO_CONSOLE);
	// The first line is a tenth of a second before midnight. The second is five seconds after it.
	g_nowUs = localUs(2026, 12, 11, 23, 59, 59, 900000);
	logTo(log, CXLOG_INFO, "before");
	g_nowUs = localUs(2026, 12, 12, 0, 0, 5, 0);
	logTo(log, CXLOG_INFO, "after");

	// After the switch the logger reports day 12.
	EXPECT_EQ(log.DayOfMonth(), 12);
	std::string first = fileText();
	// The new file is named for the time of the first line after midnight, not the time of the
	// first open.
	std::string second = support::ReadFile("./logs/2026_12_12/" + logFileName("chan", 2026, 12, 12, 0, 0, 5));
	EXPECT_NE(first.find("before"), std::string::npos);
	EXPECT_EQ(first.find("after"), std::string::npos);
	EXPECT_NE(second.find("[20261212-00:00:05.0000"), std::string::npos);
	EXPECT_NE(second.find("after"), std::string::npos);
}

// A flood must not fill the disk: the run's files stop at the limit with
// one line that says so, whole lines up to it; a file that holds only its
// last line never grows, and a full run makes no new file the next day.
TEST_F(SyncLogTest, FilesStopAtTheLimitWithOneClosingLine)
{
	// The file of one line uses OVERWRITE, so it holds a single line and is never expected to
	// reach the limit.
	struct Case {
		const char *name;
		uint32_t flags;
		bool limited;
	} cases[] = {
		{"prefixed lines", 0, true},
		{"raw lines", CXLOG_CHANNEL_RAW, true},
		{"a file of one line", CXLOG_CHANNEL_RAW | CXLOG_CHANNEL_OVERWRITE, false},
	};
	const int64_t limit = 4096;
	const std::string closing = "log file limit of 4096 bytes reached: later lines are not written";
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// A fresh logger for each case, so every case starts with an empty file under its own
		// channel name.
		CXLog run{logClock};
		run.SetFolder("./limited");
		run.SetChannelName(0, c.name);
		run.SetLevelMask(255);
		run.SetOptions(255);
		run.SetFileLimit(limit);
		run.OpenFiles();
		std::string path = run.FilePattern();
		// The file pattern ends in a %s for the channel name. Replacing the last one gives the
		// real path.
		path.replace(path.rfind("%s"), 2, c.name);
		run.SetChannelFlags(0, c.flags | CXLOG_CHANNEL_NO_CONSOLE);
		// Each line is "line NNN " plus 60 x's: 69 characters. In raw form that is 70 bytes with
		// its line feed, so 200 lines come to 14000 bytes, well over 4096.
		for (int i = 0; i < 200; i++) logTo(run, CXLOG_INFO, "line %03d %s", i, std::string(60, 'x').c_str());

		const std::string text = support::ReadFile(path);
		ASSERT_FALSE(text.empty());
		EXPECT_LE((int64_t)text.size(), limit);
		EXPECT_EQ(text.back(), '\n');
		// Finds the line feed before the final one, so lastLine is the last whole line.
		const size_t last = text.rfind('\n', text.size() - 2);
		const std::string lastLine = text.substr(last == std::string::npos ? 0 : last + 1);
		if (!c.limited) {
			EXPECT_NE(lastLine.find("line 199"), std::string::npos) << lastLine;
			continue;
		}
		EXPECT_NE(lastLine.find(closing), std::string::npos) << lastLine;
		// The closing line is written exactly once.
		EXPECT_EQ(text.find(closing), text.rfind(closing));
		// every line before it whole, in order, and as many as fit
		std::istringstream lines(text.substr(0, last + 1));
		int count = 0;
		for (std::string line; std::getline(lines, line); count++) {
			char expected[16];
			snprintf(expected, sizeof(expected), "line %03d ", count);
			EXPECT_NE(line.find(expected), std::string::npos) << line;
			// The text from "line NNN " to the end of each line must be the full 69 characters, so
			// no line was cut.
			EXPECT_EQ(line.size() - line.find(expected), 9u + 60u) << line;
		}
		ASSERT_GT(count, 0);
		const size_t lineBytes = last + 1;
		// One more average line would not have fit below limit - kClosingLineRoom, so the file
		// holds as many lines as fit.
		EXPECT_GT(lineBytes + lineBytes / count, (size_t)(limit - CXLog::kClosingLineRoom)) << count;

		// The next day's lines: no new file, the full one unchanged.
		g_nowUs = localUs(2026, 12, 12, 0, 0, 5, 0);
		logTo(run, CXLOG_INFO, "next day");
		// The day stays 11 because a run at its limit does not switch to a new day.
		EXPECT_EQ(run.DayOfMonth(), 11);
		EXPECT_FALSE(std::filesystem::exists("./limited/2026_12_12"));
		EXPECT_EQ(support::ReadFile(path), text);
		// Puts back the fixture's time so later cases and tests see the same clock.
		g_nowUs = localUs(2026, 12, 11, 4, 8, 7, 123456);
	}
}

// Checks that a failed Open reports one error and still lets lines reach stdout.
TEST(CXLogFiles, UnwritableFolderReportsOnceAndConsoleGoesOn)
{
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	// A plain file stands where a folder is needed, so creating the log folder cannot succeed.
	support::WriteFile("blocked", "a file where the log folder should be");
	CXLog log;
	testing::internal::CaptureStderr();
	// The failed Open returns -1, leaves channel 0 without a file, and puts one "CXLog: open("
	// message on stderr.
	EXPECT_EQ(log.Open("./blocked/streaming-log", "strieaming"), -1);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(log.ChannelFile(0), -1);
	size_t first = err.find("CXLog: open(\"");
	EXPECT_NE(first, std::string::npos) << err;
	EXPECT_EQ(err.find("CXLog: open(\"", first + 1), std::string::npos) << err;

	testing::internal::CaptureStdout();
	logTo(log, CXLOG_INFO, "still on the console");
	// Shutdown is still called after a failed Open.
	log.Shutdown();
	EXPECT_NE(testing::internal::GetCapturedStdout().find("still on the console"), std::string::npos);
}

// Checks the state Open sets up and where it puts the first file.
TEST(CXLogFiles, OpenNamesFolderAndFileAfterTheStart)
{
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	g_nowUs = localUs(2026, 12, 11, 4, 8, 7, 0);
	CXLog log(logClock);
	ASSERT_EQ(log.Open("./logs/streaming-log", "strieaming"), 0);
	// Open switches to asynchronous mode, sets the level mask to 255 and names channel 0.
	EXPECT_TRUE(log.IsAsynchronous());
	EXPECT_EQ(log.LevelMask(), 255u);
	EXPECT_EQ(log.ChannelName(0), "strieaming");
	log.SetChannelFlags(0, CXLOG_CHANNEL_NO_CONSOLE);
	logTo(log, CXLOG_WARN, "first line");
	// Shutdown comes before reading the file so the writer thread has written the line.
	log.Shutdown();
	std::string text = support::ReadFile("./logs/streaming-log/2026_12_11/" +
		logFileName("strieaming", 2026, 12, 11, 4, 8, 7));
	EXPECT_NE(text.find("WARN]  first line\n"), std::string::npos) << text;
}

TEST(CXLogWriter, ShutdownDrainsEveryThreadsLinesInOrderThenGoesQuiet)
{
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	const int baseline = ThreadBaseline();
	CXLog log;
	ASSERT_EQ(log.Open("./logs/streaming-log", "strieaming"), 0);
	log.SetChannelFlags(0, CXLOG_CHANNEL_RAW | CXLOG_CHANNEL_NO_CONSOLE);
	ASSERT_TRUE(log.IsRunning());
	// Open adds exactly two threads to the process.
	EXPECT_EQ(ProcessThreadCount(), baseline + 2);  // the writer and the console

	const int threads = 4, lines = 300;
	std::vector<std::thread> writers;
	for (int t = 0; t < threads; t++)
		writers.emplace_back([&log, t] {
			// The four threads interleave freely, so only the order within each thread is checked.
			for (int i = 0; i < lines; i++) logTo(log, CXLOG_INFO, "t%d n%d", t, i);
		});
	for (std::thread &w : writers) w.join();
	// Shutdown joins both threads and leaves no pending lines and no pooled buffers.
	log.Shutdown();
	EXPECT_EQ(ProcessThreadCount(), baseline);
	EXPECT_FALSE(log.IsRunning());
	EXPECT_EQ(log.PendingCount(), 0);
	EXPECT_EQ(log.PooledCount(), 0);

	std::string path = log.FilePattern();
	path.replace(path.rfind("%s"), 2, "strieaming");
	std::string text = support::ReadFile(path);
	std::vector<int> next(threads, 0);
	int total = 0;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line); total++) {
		int t = -1, n = -1;
		ASSERT_EQ(sscanf(line.c_str(), "t%d n%d", &t, &n), 2) << line;
		ASSERT_TRUE(t >= 0 && t < threads);
		EXPECT_EQ(n, next[t]++);
	}
	EXPECT_EQ(total, threads * lines);

	testing::internal::CaptureStdout();
	// NO_CONSOLE is still set and no file is open after Shutdown, so this line goes nowhere. A
	// second Shutdown is harmless.
	logTo(log, CXLOG_INFO, "after shutdown");
	log.Shutdown();
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	EXPECT_EQ(support::ReadFile(path), text);
}

// Shut down, the logger is as before Open: its caller writes each line to
// the console; Open then starts a new run with a file of its own, however
// the last run ended (here at its file limit).
TEST(CXLogWriter, OpenAfterShutdownStartsANewRun)
{
	// Checks that Open after Shutdown starts a new run with its own file.
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	const int baseline = ThreadBaseline();
	CXLog log(logClock);
	// The limit leaves room for the closing line and 64 bytes more, so the 100-character line does
	// not fit and each run ends at the limit.
	log.SetFileLimit(CXLog::kClosingLineRoom + 64);
	std::vector<std::string> paths;
	for (int run = 0; run < 2; run++) {
		SCOPED_TRACE(run);
		// Each run opens one second later, so its file name differs from the last run's.
		g_nowUs = localUs(2026, 12, 11, 4, 8, 7 + run, 0);
		ASSERT_EQ(log.Open("./logs/streaming-log", "strieaming"), 0);
		log.SetChannelFlags(0, CXLOG_CHANNEL_RAW | CXLOG_CHANNEL_NO_CONSOLE);
		EXPECT_TRUE(log.IsRunning());
		EXPECT_EQ(ProcessThreadCount(), baseline + 2);
		logTo(log, CXLOG_INFO, "run %d", run);
		logTo(log, CXLOG_INFO, "%s", std::string(100, 'x').c_str());
		log.Shutdown();
		EXPECT_FALSE(log.IsAsynchronous());
		EXPECT_EQ(ProcessThreadCount(), baseline);
		std::string path = log.FilePattern();
		path.replace(path.rfind("%s"), 2, "strieaming");
		paths.push_back(path);
		const std::string text = support::ReadFile(path);
		EXPECT_EQ(text.find("run " + std::to_string(run) + "\n"), 0u) << text;
		EXPECT_NE(text.find("limit of"), std::string::npos) << text;

		// Between runs, with NO_CONSOLE cleared, the caller prints straight to stdout and the file
		// stays as it was.
		log.SetChannelFlags(0, CXLOG_CHANNEL_RAW);
		testing::internal::CaptureStdout();
		logTo(log, CXLOG_INFO, "between runs");
		EXPECT_NE(testing::internal::GetCapturedStdout().find("between runs\n"), std::string::npos);
		EXPECT_EQ(support::ReadFile(path), text);
	}
	EXPECT_NE(paths[0], paths[1]);
}

// Checks that callers wait, rather than drop lines, when the writer falls behind.
TEST(CXLogWriter, CallersWaitForRoomWhenTheWriterFallsBehind)
{
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	CXLog log;
	ASSERT_EQ(log.Open("./logs/streaming-log", "strieaming"), 0);
	log.SetChannelFlags(0, CXLOG_CHANNEL_RAW | CXLOG_CHANNEL_NO_CONSOLE);
	const int limit = 4, threads = 2, lines = 150;
	log.SetPendingLimit(limit);

	std::atomic<bool> done{false};
	std::atomic<int> peak{0};
	// Polls PendingCount without pausing to catch the highest queue length reached.
	std::thread sampler([&] {
		while (!done.load()) {
			int now = log.PendingCount();
			if (now > peak.load()) peak = now;
		}
	});
	std::vector<std::thread> writers;
	for (int t = 0; t < threads; t++)
		writers.emplace_back([&log, t] {
			for (int i = 0; i < lines; i++) logTo(log, CXLOG_INFO, "t%d n%d", t, i);
		});
	for (std::thread &w : writers) w.join();
	done = true;
	sampler.join();
	log.Shutdown();

	// A caller checks for room before it queues, so each may add one more.
	EXPECT_LE(peak.load(), limit + threads);
	EXPECT_EQ(log.DroppedCount(), 0);
	std::string path = log.FilePattern();
	path.replace(path.rfind("%s"), 2, "strieaming");
	std::string text = support::ReadFile(path);
	EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), threads * lines);
}

// Checks that a blocked console slows neither callers nor file writes.
TEST(CXLogWriter, SlowConsoleHoldsUpNeitherCallersNorTheFile)
{
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	// The console is a small pipe that nobody reads until the end.
	int pipeFds[2];
	ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
	// The 4096-byte size uses a Linux-only fcntl. Its result is not checked.
	fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
	// Flushed first so output already buffered reaches the real stdout before fd 1 is replaced.
	fflush(stdout);
	int savedStdout = dup(1);
	ASSERT_GE(savedStdout, 0);
	ASSERT_EQ(dup2(pipeFds[1], 1), 1);

	// Nothing below may print until the console is back.
	CXLog log;
	int opened = log.Open("./logs/streaming-log", "strieaming");
	log.SetPendingLimit(16);
	const int lines = 120;
	const std::string filler(200, 'c');
	typedef std::chrono::steady_clock Clock;
	Clock::duration longest(0);
	for (int i = 0; i < lines; i++) {
		Clock::time_point start = Clock::now();
		// About 205 bytes per line, so 120 lines far exceed what the pipe holds.
		logTo(log, CXLOG_INFO, "n%d %s", i, filler.c_str());
		// The slowest call must stay under 100 ms even with the console blocked.
		longest = std::max(longest, Clock::now() - start);
	}
	std::string path = log.FilePattern();
	path.replace(path.rfind("%s"), 2, "strieaming");
	std::string text;
	// The file gets up to ten seconds to receive all lines while the console stays blocked.
	Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
	do {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		text = support::ReadFile(path);
	} while (std::count(text.begin(), text.end(), '\n') < lines && Clock::now() < deadline);
	// Read before Shutdown, while the console may still be blocked.
	const int dropped = log.DroppedCount();

	// Give the console back: what it still holds drains into the pipe.
	std::thread reader([&] {
		char chunk[4096];
		// Reads until end of file, which comes only once every write end of the pipe is closed.
		while (read(pipeFds[0], chunk, sizeof(chunk)) > 0) {}
	});
	dup2(savedStdout, 1);
	close(savedStdout);
	close(pipeFds[1]);
	log.Shutdown();
	fflush(stdout);
	reader.join();
	close(pipeFds[0]);

	// Checks come only now because a failure message printed earlier would have gone into the
	// unread pipe.
	EXPECT_EQ(opened, 0);
	EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(), 100);
	EXPECT_EQ(dropped, 0);
	EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), lines);
	for (int i : {0, lines / 2, lines - 1}) EXPECT_NE(text.find(" n" + std::to_string(i) + " c"), std::string::npos) << i;
}

// Checks that each front-end function shows its line only when its own level bit is in the mask.
TEST(CXLogFrontEnds, EachTestsItsOwnLevelBit)
{
	// The shared instance is used, so its mask is saved here and restored at the end.
	CXLog &log = CXLog::Instance();
	uint32_t saved = log.LevelMask();
	struct Case {
		void (*frontEnd)(const char *, ...);
		int bit;
		const char *tag;
	};
	const Case cases[] = {
		{CXLogDebug, CXLOG_DEBUG, "DEBUG]"},
		{CXLogInfo, CXLOG_INFO, "INFO]"},
		{CXLogWarn, CXLOG_WARN, "WARN]"},
		{CXLogError, CXLOG_ERROR, "ERROR]"},
	};
	for (const Case &c : cases) {
		// First every bit except this one, then this bit alone. The line must appear only in the
		// second.
		for (uint32_t mask : {255u ^ (uint32_t)c.bit, (uint32_t)c.bit}) {
			log.SetLevelMask(mask);
			testing::internal::CaptureStdout();
			testing::internal::CaptureStderr();
			c.frontEnd("front end %s", "text");
			std::string both = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
			bool shown = (mask & (uint32_t)c.bit) != 0;
			EXPECT_EQ(both.find(std::string(c.tag) + " ") != std::string::npos, shown) << c.tag;
			EXPECT_EQ(both.find("front end text") != std::string::npos, shown) << c.tag;
		}
	}
	log.SetLevelMask(saved);
	// The assignment compiles only if CXLogHook accepts CXLogInfo's signature.
	CXLogHook hook = CXLogInfo;  // the engine's log hook takes the front ends as they are
	EXPECT_NE(hook, nullptr);
}

// Checks that formatString stays within its buffer and rejects missing arguments.
TEST(FormatString, BoundedAndRefusesMissingArguments)
{
	auto call = [](char *buffer, size_t size, const char *format, ...) {
		va_list args;
		va_start(args, format);
		char *r = formatString(buffer, size, format, args);
		va_end(args);
		return r;
	};
	char small[4];
	// Output is cut to size - 1 characters plus a terminator, and the buffer itself is returned.
	EXPECT_EQ(call(small, sizeof(small), "%s", "abcdef"), small);
	EXPECT_STREQ(small, "abc");
	// A null buffer, a zero size or a null format each give nullptr instead of a string.
	EXPECT_EQ(call(nullptr, 4, "x"), nullptr);
	EXPECT_EQ(call(small, 0, "x"), nullptr);
	EXPECT_EQ(call(small, sizeof(small), nullptr), nullptr);
}
