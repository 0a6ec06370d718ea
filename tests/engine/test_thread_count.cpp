// The thread count that the engine tests compare with a baseline once what
// they started is joined (support/threads.h).
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace {

// A thread the kernel is still ending is not counted: a joined thread stays
// listed in /proc/self/task for a moment, longer on a busy machine. The
// probe holds one there as long as it needs (its first thread, ended while
// the second runs) and counts before and after that end.
TEST(ProcessThreadCount, LeavesOutAThreadTheKernelIsEnding)
{
	FILE *probe = popen(NC_THREAD_COUNT_PROBE, "r");
	ASSERT_NE(probe, nullptr);
	char said[64] = {0};
	const bool gotLine = fgets(said, sizeof(said), probe) != nullptr;
	const int status = pclose(probe);
	ASSERT_TRUE(gotLine);
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << said;
	int before = 0, after = 0;
	ASSERT_EQ(sscanf(said, "%d %d", &before, &after), 2) << said;
	EXPECT_GE(before, 2) << said;
	EXPECT_EQ(after, before - 1) << said;
}

}  // namespace
