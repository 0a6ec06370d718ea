// The main of every test program: the test process runs below a reaper
// (support/started_programs.h), and what a test starts ends with it.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "linux/tlslibrary.h"
#include "support/started_programs.h"

namespace {

// Programs running when a suite or a test began (a display server a suite
// sets up for its tests) stay; whatever started after ends with it.
class EndStartedPrograms : public ::testing::EmptyTestEventListener {
	void OnTestSuiteStart(const ::testing::TestSuite &) override { suiteKept = support::startedPrograms(); }
	void OnTestStart(const ::testing::TestInfo &) override { testKept = support::startedPrograms(); }
	void OnTestEnd(const ::testing::TestInfo &test) override
	{
		report(test.name(), support::endStartedPrograms(testKept));
	}
	void OnTestSuiteEnd(const ::testing::TestSuite &suite) override
	{
		report(suite.name(), support::endStartedPrograms(suiteKept));
	}

	static void report(const char *who, const std::vector<support::StartedProgram> &ended)
	{
		if (!ended.empty())
			fprintf(stderr, "[ STARTED  ] %s left running, ended: %s\n", who, support::describe(ended).c_str());
	}

	std::vector<support::StartedProgram> suiteKept, testKept;
};

}  // namespace

int main(int argc, char **argv)
{
	::testing::InitGoogleTest(&argc, argv);
	// Only the list of tests (ctest reads it of every test program when it
	// starts, under a time limit): no test runs, so there is nothing to
	// supervise or to prepare, and nothing to check for leaks on the way out.
	if (GTEST_FLAG_GET(list_tests)) {
		const int status = RUN_ALL_TESTS();
		fflush(stdout);
		_exit(status);
	}
	// Before a test or a fake opens OpenSSL (linux/tlslibrary.h): a test
	// that sends a request and ends the program at once ends cleanly.
	platform::initTlsWithoutExitCleanup();
	// Started by a test: that test ends what this program starts.
	const bool startedByATest = getenv(support::kSupervisorVariable) != nullptr;
	if (!startedByATest) {
		support::superviseStartedPrograms();
		::testing::UnitTest::GetInstance()->listeners().Append(new EndStartedPrograms);
	}
	return RUN_ALL_TESTS();
}
