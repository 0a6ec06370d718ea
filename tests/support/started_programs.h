// The programs a test program starts, found by descent rather than by name
// or path: whatever a test starts, and whatever that starts in turn, ends
// with the test, whether its checks passed or not.
//
// The test program's main (test_main.cpp) makes a small reaper process the
// parent of the test process: a child subreaper, so a started program whose
// parent leaves (a double-forked daemon, a program relaunched by another that
// then exits) is re-parented to it and stays below it. Every process below
// the reaper other than the test process itself is a started program, in
// whatever mount or network namespace it runs, except those that were
// already running when the test program began (started by a shell that then
// exec'd the test program) and what stays below them.
#ifndef TESTS_SUPPORT_STARTED_PROGRAMS_H
#define TESTS_SUPPORT_STARTED_PROGRAMS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace support {

struct StartedProgram {
	pid_t pid = 0;
	unsigned long long startTime = 0;  // since boot, in clock ticks: tells a reused pid apart
	std::string name;                  // the kernel's short name (comm)
	bool operator==(const StartedProgram &other) const
	{
		return pid == other.pid && startTime == other.startTime;
	}
};

// In the environment of a supervised test process, and so of everything it
// starts: a test program that finds it was started by a test (a scenario run
// in a child process, a death test's child) and leaves its programs to that
// test, whose reaper they stay below and whose checks may look at them after
// this program has ended.
constexpr char kSupervisorVariable[] = "NC_TEST_SUPERVISOR";

// Makes this process the reaper of everything the test process starts and
// returns in the test process, a child of it; the reaper forwards the
// signals that end a run to the test process, ends what is left once it
// has ended, and exits as it did. Call in main before the program starts
// threads (the fork keeps only the calling one). Where the kernel refuses a
// subreaper, the test process stays alone and only its own descendants are
// found.
void superviseStartedPrograms();

// The started programs still running (zombies are not), in pid order.
std::vector<StartedProgram> startedPrograms();

// Kills every started program that is not in keep, and whatever they start
// meanwhile, and waits until all of them have exited. Returns what it
// killed.
std::vector<StartedProgram> endStartedPrograms(const std::vector<StartedProgram> &keep = {});

// "name (pid), ..." for a report.
std::string describe(const std::vector<StartedProgram> &programs);

// The process exists and has not exited (a zombie has).
bool running(pid_t pid);

// The program file a process runs is this file (same device and inode),
// however its path reads from here: a process in another mount namespace
// shows its path from the real root.
bool runsFile(pid_t pid, const std::string &path);

}  // namespace support

#endif
