// A test program with one test: it starts a program that outlives its
// starter (an orphan, `sleep 300`), waits until that runs `sleep` (not the
// copy of the shell that forked it), writes "orphan <pid>" on standard
// output, and leaves as NC_PROBE_LEAVE says: "returns" (the test ends as
// usual), "exits" (the test process exits with 3 in the middle of the
// test), "killed" (it is killed), "waits" (until a signal ends it, or
// exits with 4 after a minute). The started-programs tests run it.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/wait.h"

TEST(StartedProgramsProbe, LeavesAnOrphanRunning)
{
	// The shell leaves at once; its background child is re-parented.
	FILE *shell = popen("sleep 300 >/dev/null 2>&1 & echo $!", "r");
	ASSERT_NE(shell, nullptr);
	int pid = 0;
	EXPECT_EQ(fscanf(shell, "%d", &pid), 1);
	pclose(shell);
	// $! is the shell's forked child, which becomes `sleep` when its exec
	// is through; the name the reaper reports is the one it has then.
	const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
	EXPECT_TRUE(support::WaitUntil([&] { return support::ReadFile(comm) == "sleep\n"; }, 60000))
		<< support::ReadFile(comm);
	printf("orphan %d\n", pid);
	fflush(stdout);
	const char *leave = getenv("NC_PROBE_LEAVE");
	if (leave != nullptr && strcmp(leave, "exits") == 0) _exit(3);
	if (leave != nullptr && strcmp(leave, "killed") == 0) raise(SIGKILL);
	if (leave != nullptr && strcmp(leave, "waits") == 0) {
		for (int i = 0; i < 600; ++i) usleep(100 * 1000);
		_exit(4);
	}
}
