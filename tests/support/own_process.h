// Checks run in a process of their own: for what a process does once for
// good (a font atlas built, rebuilt), which the tests run before in the
// same process would otherwise decide.
#ifndef TESTS_SUPPORT_OWN_PROCESS_H
#define TESTS_SUPPORT_OWN_PROCESS_H

#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace support {

// Ends a death test's child with the checks it made: nothing reports its
// failures, so they go to standard error, which the death test shows.
[[noreturn]] inline void exitWithTheChecks()
{
	const testing::TestResult *result = testing::UnitTest::GetInstance()->current_test_info()->result();
	for (int i = 0; i < result->total_part_count(); i++) {
		const testing::TestPartResult &part = result->GetTestPartResult(i);
		if (part.failed())
			fprintf(stderr, "%s:%d: Failure\n%s\n", part.file_name() ? part.file_name() : "?", part.line_number(),
				part.message());
	}
	fflush(stderr);
	_exit(result->Failed() ? 1 : 0);
}

// Runs checks in a new run of this test program that runs the current test
// alone (its set-up included) up to here; their failures fail this test.
inline void expectInOwnProcess(const std::function<void()> &checks)
{
	const std::string style = GTEST_FLAG_GET(death_test_style);
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			checks();
			exitWithTheChecks();
		},
		::testing::ExitedWithCode(0), "");
	GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace support

#endif
