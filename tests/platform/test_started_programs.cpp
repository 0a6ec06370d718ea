// What a test starts ends with it: programs are found by descent below the
// test program's reaper, orphans included, and ended at the end of a test,
// or by the reaper when the test process itself ends early. A test program
// that a test starts runs the tests it is named, whatever shard runs it.
#include "support/files.h"
#include "support/qt_app.h"
#include "support/scoped_env.h"
#include "support/started_programs.h"
#include "support/test_programs.h"
#include "support/wait.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char **environ;

namespace {

// A `sleep 300` whose starter has left; its pid.
pid_t startOrphan()
{
	FILE *shell = popen("sleep 300 >/dev/null 2>&1 & echo $!", "r");
	int pid = 0;
	if (shell == nullptr) return 0;
	if (fscanf(shell, "%d", &pid) != 1) pid = 0;
	pclose(shell);
	return pid_t(pid);
}

bool listed(const std::vector<support::StartedProgram> &programs, pid_t pid)
{
	for (const support::StartedProgram &p : programs)
		if (p.pid == pid) return true;
	return false;
}

}  // namespace

TEST(StartedPrograms, OrphansAreFoundAndWhatRanWhenAPartBeganStays)
{
	const pid_t before = startOrphan();
	ASSERT_GT(before, 0);
	const std::vector<support::StartedProgram> kept = support::startedPrograms();
	EXPECT_TRUE(listed(kept, before)) << support::describe(kept);
	const pid_t during = startOrphan();
	ASSERT_GT(during, 0);

	const std::vector<support::StartedProgram> ended = support::endStartedPrograms(kept);
	EXPECT_TRUE(listed(ended, during)) << support::describe(ended);
	EXPECT_FALSE(listed(ended, before)) << support::describe(ended);
	EXPECT_FALSE(support::running(during));
	EXPECT_TRUE(support::running(before));

	EXPECT_TRUE(listed(support::endStartedPrograms(), before));
	EXPECT_FALSE(support::running(before));
	EXPECT_TRUE(support::startedPrograms().empty()) << support::describe(support::startedPrograms());
}

// Run directly, and by a shell that starts a program of its own first and
// then execs the test program: that one was not started by the test program
// and outlives it. "waits": the test program is sent SIGTERM, as a run that
// is stopped is; its reaper passes it on to the test process.
TEST(StartedPrograms, WhatATestLeavesEndsWithItHoweverItsProcessEnds)
{
	const struct {
		const char *leave;
		int code;    // exit code, when it exits
		int signal;  // the signal that ended it, when one did
		const char *said;
	} cases[] = {
		{"returns", 0, 0, "[ STARTED  ] LeavesAnOrphanRunning left running, ended: sleep ("},
		{"exits", 3, 0, "[ STARTED  ] ended what outlived the test process: sleep ("},
		{"killed", 0, SIGKILL, "[ STARTED  ] ended what outlived the test process: sleep ("},
		{"waits", 0, SIGTERM, "[ STARTED  ] ended what outlived the test process: sleep ("},
	};
	const std::vector<support::StartedProgram> kept = support::startedPrograms();
	support::TempFolder folder("started-programs");
	ASSERT_TRUE(folder.ok());
	const std::string out = folder.file("out"), err = folder.file("err");
	for (const auto &c : cases) {
		for (const bool byShell : {false, true}) {
			SCOPED_TRACE(std::string(c.leave) + (byShell ? ", exec'd by a shell" : ""));
			// Run as a test program of its own, not as one this test started,
			// and on its one test whatever shard this program runs.
			const std::string supervisor = std::string(support::kSupervisorVariable) + "=";
			std::vector<std::string> env{std::string("NC_PROBE_LEAVE=") + c.leave};
			for (char **e = environ; *e != nullptr; ++e) {
				if (strncmp(*e, supervisor.c_str(), supervisor.size()) != 0 && !support::isShardVariable(*e))
					env.push_back(*e);
			}
			std::vector<char *> envp;
			for (std::string &e : env) envp.push_back(&e[0]);
			envp.push_back(nullptr);
			posix_spawn_file_actions_t actions;
			posix_spawn_file_actions_init(&actions);
			posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
			posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
			char probeProgram[] = NC_STARTED_PROGRAMS_PROBE;
			char shell[] = "/bin/sh", dashC[] = "-c";
			char script[] = "sleep 300 >/dev/null 2>&1 & echo \"before $!\"; exec \"$0\"";
			char *direct[] = {probeProgram, nullptr};
			char *throughShell[] = {shell, dashC, script, probeProgram, nullptr};
			char **argv = byShell ? throughShell : direct;
			pid_t probe = 0;
			const int spawned = posix_spawn(&probe, argv[0], &actions, nullptr, argv, envp.data());
			posix_spawn_file_actions_destroy(&actions);
			ASSERT_EQ(spawned, 0);
			if (strcmp(c.leave, "waits") == 0) {
				EXPECT_TRUE(support::WaitUntil([&] { return support::ReadFile(out).find("orphan ") != std::string::npos; }, 60000));
				kill(probe, SIGTERM);
			}
			int status = 0;
			ASSERT_EQ(waitpid(probe, &status, 0), probe);
			if (c.signal != 0) {
				ASSERT_TRUE(WIFSIGNALED(status)) << status;
				EXPECT_EQ(WTERMSIG(status), c.signal);
			} else {
				ASSERT_TRUE(WIFEXITED(status)) << status;
				EXPECT_EQ(WEXITSTATUS(status), c.code);
			}
			const std::string wrote = support::ReadFile(out);
			const size_t line = wrote.find("\norphan ");
			ASSERT_NE(line, std::string::npos) << wrote;
			const int orphan = atoi(wrote.c_str() + line + 8);
			const std::string said = support::ReadFile(err);
			EXPECT_NE(said.find(c.said + std::to_string(orphan) + ")"), std::string::npos) << said;
			EXPECT_FALSE(support::running(orphan));
			if (byShell) {
				ASSERT_EQ(wrote.compare(0, 7, "before "), 0) << wrote;
				const int before = atoi(wrote.c_str() + 7);
				EXPECT_TRUE(support::running(before));
				EXPECT_EQ(said.find("(" + std::to_string(before) + ")"), std::string::npos) << said;
				// Came back to this test program's reaper when the probe left.
				EXPECT_TRUE(listed(support::endStartedPrograms(kept), before));
			}
		}
	}
}

// This program run again by a test (support/test_programs.h) runs every test
// it is named and reports to no status file, whatever shard of its tests
// this run of the program is: here the second of two, where a lone test
// named falls in the first.
TEST(StartedPrograms, ThisTestProgramRunAgainIgnoresTheShardsOfItsStarter)
{
	// The run started below: passing is all it does.
	if (getenv("NC_SHARDS_CHILD") != nullptr) return;
	support::offscreenTestApp("test_platform");
	support::TempFolder folder("shards");
	ASSERT_TRUE(folder.ok());
	const std::string status = folder.file("status");
	support::ScopedEnv total("GTEST_TOTAL_SHARDS", "2"), index("GTEST_SHARD_INDEX", "1"),
		file("GTEST_SHARD_STATUS_FILE", status.c_str());
	QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
	env.insert("NC_SHARDS_CHILD", "1");
	const testing::TestInfo *self = testing::UnitTest::GetInstance()->current_test_info();
	QProcess child;
	child.setProcessChannelMode(QProcess::MergedChannels);
	support::startThisTestProgram(child, QString("%1.%2").arg(self->test_suite_name(), self->name()), env);
	const bool ended = child.waitForFinished(60000);
	const QByteArray said = child.readAll();
	ASSERT_TRUE(ended) << said.constData();
	EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << said.constData();
	EXPECT_EQ(child.exitCode(), 0) << said.constData();
	EXPECT_TRUE(said.contains("[  PASSED  ] 1 test.")) << said.constData();
	EXPECT_NE(access(status.c_str(), F_OK), 0) << status;
}
