// Functions of a library opened on first call: every argument arrives as
// the caller passed it, however the first calls race, and a library that
// is not there ends the program with one line.
#include "linux/lazylink.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

extern "C" {
long lazyprobe_sum8(long a, long b, long c, long d, long e, long f, long g, long h);
double lazyprobe_mix(int a, double x, long b, double y, float z);
int lazyprobe_format(char *buffer, size_t size, const char *format, ...);
long lazyabsent_call(long a);
}

LAZYLINK_LIBRARY(lazylink_probe, NC_LAZYLINK_PROBE);
LAZYLINK_FUNCTION(lazylink_probe, lazyprobe_sum8);
LAZYLINK_FUNCTION(lazylink_probe, lazyprobe_mix);
LAZYLINK_FUNCTION(lazylink_probe, lazyprobe_format);
LAZYLINK_LIBRARY(lazylink_absent, "libnc-absent-library.so.0");
LAZYLINK_FUNCTION(lazylink_absent, lazyabsent_call);

namespace {

TEST(LazyLink, FirstCallsFromManyThreadsGetTheirOwnArguments)
{
	const int kThreads = 8;
	std::vector<std::thread> threads;
	std::vector<long> sums(kThreads);
	std::vector<double> mixes(kThreads);
	std::vector<std::string> texts(kThreads);
	for (int i = 0; i < kThreads; i++) {
		threads.emplace_back([&, i] {
			sums[i] = lazyprobe_sum8(i, 1, 2, 3, 4, 5, 6, 7 + i);
			mixes[i] = lazyprobe_mix(i, 0.5, 2, 1.25, 0.125f);
			char text[64];
			lazyprobe_format(text, sizeof(text), "%d %.3f %s %ld", i, 2.5 * i, "x", 9000000000L);
			texts[i] = text;
		});
	}
	for (std::thread &thread : threads) thread.join();
	for (int i = 0; i < kThreads; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(sums[i], i + 2 + 6 + 12 + 20 + 30 + 42 + 8 * (7 + i));
		EXPECT_DOUBLE_EQ(mixes[i], i * 0.5 + 2.5 + 0.125);
		char expected[64];
		snprintf(expected, sizeof(expected), "%d %.3f %s %ld", i, 2.5 * i, "x", 9000000000L);
		EXPECT_EQ(texts[i], expected);
	}
	// Bound: later calls go straight to the library.
	EXPECT_EQ(lazyprobe_sum8(1, 1, 1, 1, 1, 1, 1, 1), 36);
	EXPECT_TRUE(platform::lazyOpen(lazylink_probe));
}

TEST(LazyLinkDeathTest, AMissingLibraryEndsTheProgramWithOneLine)
{
	EXPECT_FALSE(platform::lazyOpen(lazylink_absent));
	EXPECT_EXIT(lazyabsent_call(1), ::testing::ExitedWithCode(127),
		"cannot load libnc-absent-library\\.so\\.0: .*\n$");
}

}  // namespace
