/*
 * Checks small helpers: a base64 variant whose last two alphabet values are '+' and '-', a decode
 * that stops at padding or any character outside that alphabet, and an MD5 hex digest of two
 * strings joined together. It also covers a recursive folder maker that accepts both slash kinds
 * and leaves folders owner-only, clamping a double to int by truncation, and a wall-clock reading
 * in milliseconds checked against a timeval. Each case table pairs an input with the exact
 * expected result, so a change to any helper shows up as a mismatch naming that input.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "utility.h"
#include "support/files.h"

namespace {

// Folder checks made through stat; a missing path or a plain file reads as false.
bool isFolder(const char *path)
{
	struct stat st;
	return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TEST(Base64Variant, EncodesWithPlusAndMinusForTheLastTwoValues)
{
	struct Case {
		std::vector<unsigned char> bytes;
		const char *text;
	};
	// One, two and three input bytes give two, one and zero '=' fill characters. The three-byte
	// case splits into the six-bit groups 62, 63, 62, 63, which come out as '+' and '-'.
	const Case cases[] = {
		{{}, ""},
		{{'f'}, "Zg=="},
		{{'f', 'o'}, "Zm8="},
		{{'f', 'o', 'o'}, "Zm9v"},
		{{0xFB, 0xFF, 0xBF}, "+-+-"},
		{{0xFB, 0xF0}, "+-A="},
		{{0xFF}, "-w=="},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(base64Encode(c.bytes.data(), c.bytes.size()), c.text) << c.text;
		std::string decoded = base64Decode(c.text);
		EXPECT_EQ(std::vector<unsigned char>(decoded.begin(), decoded.end()), c.bytes) << c.text;
	}
}

TEST(Base64Variant, DecodeStopsAtFillOrForeignCharacter)
{
	struct Case {
		const char *text;
		const char *bytes;
	};
	const Case cases[] = {
		{"Zm9v/Zm9v", "foo"},  // '/' belongs to the standard alphabet only
		{"Zm9vYg==Zm9v", "foob"},
		{"Zm9vY", "foo"},  // a lone sixth-bit group gives nothing
		{"Zm8", "fo"},
		{"Zm9v Zm9v", "foo"},
	};
	for (const Case &c : cases) EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
}

TEST(Base64Variant, RoundTripsEveryByteValue)
{
	std::string all;
	for (int i = 0; i < 256; i++) all += (char)i;
	// n runs 0, 37, 74, 111, 148, 185, 222. These lengths have remainders 0, 1, 2 when divided by
	// 3, so every fill case is round-tripped, and no output may contain '/'.
	for (size_t n = 0; n <= all.size(); n += 37) {
		std::string part = all.substr(0, n);
		std::string text = base64Encode(part.data(), part.size());
		EXPECT_EQ(text.find('/'), std::string::npos);
		EXPECT_EQ(base64Decode(text), part);
	}
}

TEST(JoinedStringsMd5Hex, DigestsTheJoinedText)
{
	const char *abc = "900150983cd24fb0d6963f7d28e17f72";
	struct Case {
		const char *a, *b, *hex;
	};
	// Two empty inputs give an empty string, not the digest of empty text. Only the joined text
	// counts, whichever side a given character came from.
	const Case cases[] = {
		{"", "", ""},
		{"abc", "", abc},
		{"", "abc", abc},
		{"ab", "c", abc},
		{"", "a", "0cc175b9c0f1b6a831c399e269772661"},
	};
	for (const Case &c : cases) EXPECT_EQ(joinedStringsMd5Hex(c.a, c.b), c.hex) << c.a << "+" << c.b;
}

TEST(MakeDirs, CreatesEveryFolderOnceThenReportsTheExistingOne)
{
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	EXPECT_EQ(makeDirs("./logs/streaming-log"), 0);
	EXPECT_TRUE(isFolder("./logs"));
	EXPECT_TRUE(isFolder("./logs/streaming-log"));
	// A second call on a folder that already exists reports -1, and the folder stays in place.
	EXPECT_EQ(makeDirs("./logs/streaming-log"), -1);
	EXPECT_TRUE(isFolder("./logs/streaming-log"));

	// Backslashes are taken as separators, so the nested folders are made with forward-slash
	// names.
	EXPECT_EQ(makeDirs("userdata\\Tavi\\DCIM"), 0);
	EXPECT_TRUE(isFolder("userdata/Tavi/DCIM"));

	std::string absolute = work.path() + "/abs/deeper";
	EXPECT_EQ(makeDirs(absolute.c_str()), 0);
	EXPECT_TRUE(isFolder(absolute.c_str()));

	// A null path is not an error: it returns 0.
	EXPECT_EQ(makeDirs(nullptr), 0);

	// They hold the logs and the player's files: this account's only.
	for (const char *folder : {"./logs", "./logs/streaming-log", "userdata", "userdata/Tavi/DCIM"}) {
		struct stat st;
		ASSERT_EQ(stat(folder, &st), 0) << folder;
		EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
	}
}

TEST(MakeDirs, FailsWhenAnIntermediateFolderCannotBeMade)
{
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	support::WriteFile("plainfile", "x");
	// An existing plain file blocks the path, the call fails, and nothing is made beneath it.
	EXPECT_EQ(makeDirs("plainfile/a/b"), -1);
	EXPECT_FALSE(isFolder("plainfile/a"));
}

TEST(ClampToInt, TruncatesAndHoldsToTheIntRange)
{
	struct Case {
		double value;
		int expected;
	};
	// NaN gives 0, infinities and out-of-range values hold at the int limits, and fractions are
	// cut toward zero, so -2.9 gives -2.
	const Case cases[] = {
		{1e300, INT_MAX},
		{3e9, INT_MAX},
		{-1e300, INT_MIN},
		{-3e9, INT_MIN},
		{NAN, 0},
		{INFINITY, INT_MAX},
		{2147483647.0, INT_MAX},
		{-2147483648.0, INT_MIN},
		{2.9, 2},
		{-2.9, -2},
	};
	for (const Case &c : cases) EXPECT_EQ(c.expected, clampToInt(c.value)) << c.value;
}

TEST(WallClock, MillisecondsAndTimeOfDayAgree)
{
	// A null timeval is refused with -1 rather than being written to.
	EXPECT_EQ(get_time_of_day(nullptr), -1);
	uint64_t before = wallClockMs();
	struct timeval tv;
	ASSERT_EQ(get_time_of_day(&tv), 0);
	uint64_t after = wallClockMs();
	// tv is converted to milliseconds so it can be placed between the two wallClockMs readings.
	uint64_t ms = (uint64_t)tv.tv_sec * 1000 + (uint64_t)tv.tv_usec / 1000;
	EXPECT_LE(before, ms);
	EXPECT_LE(ms, after);
	EXPECT_GE(tv.tv_usec, 0);
	EXPECT_LT(tv.tv_usec, 1000000);
	EXPECT_GT(before, 1600000000000ull);  // counted from 1970, not from boot
}
