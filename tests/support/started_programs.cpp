#include "support/started_programs.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

namespace support {

namespace {

// The reaper above the test process; 0 in the reaper itself and where there
// is none: then the programs are found below this process.
pid_t g_reaper = 0;

// What already ran below this process when the test program began: children
// of a shell that then exec'd the test program are no started programs, and
// neither is what they start.
std::vector<StartedProgram> g_alreadyRunning;

struct ProcessStat {
	pid_t pid = 0;
	pid_t parent = 0;
	char state = '?';
	unsigned long long startTime = 0;
	std::string name;
};

bool readStat(pid_t pid, ProcessStat *out)
{
	char path[64];
	snprintf(path, sizeof(path), "/proc/%d/stat", (int)pid);
	FILE *file = fopen(path, "re");
	if (file == nullptr) return false;
	char text[1024];
	const size_t n = fread(text, 1, sizeof(text) - 1, file);
	fclose(file);
	text[n] = '\0';
	// The name sits in parentheses and may hold blanks and parentheses
	// itself; the fields after the last ')' are plain.
	const char *open = strchr(text, '(');
	const char *close = strrchr(text, ')');
	if (open == nullptr || close == nullptr || close < open || close[1] == '\0') return false;
	int parent = 0;
	// state, parent, 17 fields up to the start time
	if (sscanf(close + 2, "%c %d %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
			&out->state, &parent, &out->startTime) != 3)
		return false;
	out->pid = pid;
	out->parent = parent;
	out->name.assign(open + 1, close);
	return true;
}

bool exited(char state)
{
	return state == 'Z' || state == 'X' || state == 'x';
}

std::vector<ProcessStat> allProcesses()
{
	std::vector<ProcessStat> all;
	DIR *dir = opendir("/proc");
	if (dir == nullptr) return all;
	while (const dirent *entry = readdir(dir)) {
		char *end = nullptr;
		const long pid = strtol(entry->d_name, &end, 10);
		ProcessStat stat;
		if (end != entry->d_name && *end == '\0' && pid > 0 && readStat(pid_t(pid), &stat)) all.push_back(stat);
	}
	closedir(dir);
	return all;
}

bool listed(const std::vector<StartedProgram> &programs, pid_t pid, unsigned long long startTime)
{
	return std::any_of(programs.begin(), programs.end(),
		[&](const StartedProgram &p) { return p.pid == pid && p.startTime == startTime; });
}

// The running processes below the root (the reaper, or this process without
// one), other than this process; nothing below a kept one or one that ran
// before the test program began.
std::vector<StartedProgram> below(const std::vector<StartedProgram> &keep)
{
	const pid_t root = g_reaper != 0 ? g_reaper : getpid();
	const pid_t self = getpid();
	std::multimap<pid_t, ProcessStat> children;
	for (const ProcessStat &p : allProcesses()) children.emplace(p.parent, p);
	std::vector<StartedProgram> found;
	std::vector<pid_t> parents{root};
	while (!parents.empty()) {
		const pid_t parent = parents.back();
		parents.pop_back();
		const auto range = children.equal_range(parent);
		for (auto it = range.first; it != range.second; ++it) {
			const ProcessStat &p = it->second;
			if (listed(keep, p.pid, p.startTime) || listed(g_alreadyRunning, p.pid, p.startTime)) continue;
			parents.push_back(p.pid);
			if (p.pid != self && !exited(p.state)) found.push_back({p.pid, p.startTime, p.name});
		}
	}
	std::sort(found.begin(), found.end(),
		[](const StartedProgram &a, const StartedProgram &b) { return a.pid < b.pid; });
	return found;
}

// SIGKILL to the process the entry names and to no other that took its pid
// since; false when it is gone.
// (The calls by number: Debian 12's C library declares them for C only.)
bool kill(const StartedProgram &p)
{
	const int fd = int(syscall(SYS_pidfd_open, p.pid, 0));
	if (fd < 0) return errno == ENOSYS && ::kill(p.pid, SIGKILL) == 0;
	ProcessStat now;
	const bool same = readStat(p.pid, &now) && now.startTime == p.startTime;
	if (same) syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
	close(fd);
	return same;
}

// The signals that end a run, passed on to the test process.
const int kPassedOn[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// The test process while the reaper waits for it; 0 once it has ended.
volatile sig_atomic_t g_testProcess = 0;

void passOn(int sig)
{
	const int saved = errno;
	if (g_testProcess > 0) ::kill(pid_t(g_testProcess), sig);
	errno = saved;
}

// Waits for the test process, reaping every orphan that comes back to this
// process meanwhile, and returns its wait status. The wait itself returns as
// soon as a child ends: a wait for SIGCHLD may miss it, as any thread that
// does not block the signal takes it, and libraries start threads before
// main.
int superviseUntilEnd(pid_t test)
{
	for (;;) {
		int status = 0;
		const pid_t pid = waitpid(-1, &status, 0);
		if (pid == test) return status;
		if (pid < 0 && errno != EINTR) return W_EXITCODE(1, 0);
	}
}

}  // namespace

void superviseStartedPrograms()
{
	const pid_t reaper = getpid();
	g_alreadyRunning = below({});
	setenv(kSupervisorVariable, std::to_string(reaper).c_str(), 1);
	if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return;
	// Blocked before the fork, so that none arrives before the reaper can
	// pass it on.
	sigset_t signals, previous;
	sigemptyset(&signals);
	for (int sig : kPassedOn) sigaddset(&signals, sig);
	sigprocmask(SIG_BLOCK, &signals, &previous);
	const pid_t test = fork();
	if (test < 0) {
		prctl(PR_SET_CHILD_SUBREAPER, 0);
		sigprocmask(SIG_SETMASK, &previous, nullptr);
		return;
	}
	if (test == 0) {
		// Killed with the reaper: a time-out that kills the reaper ends the
		// test too, and the reaper's own killer finds the rest below it.
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		if (getppid() != reaper) raise(SIGKILL);
		sigprocmask(SIG_SETMASK, &previous, nullptr);
		g_reaper = reaper;
		return;
	}

	g_testProcess = test;
	struct sigaction pass;
	memset(&pass, 0, sizeof(pass));
	pass.sa_handler = passOn;
	pass.sa_flags = SA_RESTART;
	sigemptyset(&pass.sa_mask);
	for (int sig : kPassedOn) sigaction(sig, &pass, nullptr);
	// Children are waited for: a SIGCHLD ignored by whoever started the test
	// program would have them reaped unseen.
	signal(SIGCHLD, SIG_DFL);
	sigprocmask(SIG_UNBLOCK, &signals, nullptr);
	const int status = superviseUntilEnd(test);
	// Held again: the test process is gone, and its pid may be another's.
	sigprocmask(SIG_BLOCK, &signals, nullptr);
	g_testProcess = 0;
	const std::vector<StartedProgram> left = endStartedPrograms();
	while (waitpid(-1, nullptr, WNOHANG) > 0) {
	}
	if (!left.empty())
		fprintf(stderr, "[ STARTED  ] ended what outlived the test process: %s\n", describe(left).c_str());
	fflush(stderr);
	if (WIFSIGNALED(status)) {
		signal(WTERMSIG(status), SIG_DFL);
		sigprocmask(SIG_SETMASK, &previous, nullptr);
		raise(WTERMSIG(status));
	}
	// No exit handlers: the test process ran them (and its leak check).
	_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

std::vector<StartedProgram> startedPrograms()
{
	return below({});
}

std::vector<StartedProgram> endStartedPrograms(const std::vector<StartedProgram> &keep)
{
	std::vector<StartedProgram> ended;
	// SIGKILL cannot be refused; only a process stuck in the kernel takes
	// longer than this.
	const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	for (;;) {
		// Again until nothing is left: a program may start another while
		// it is being killed.
		const std::vector<StartedProgram> left = below(keep);
		if (left.empty()) break;
		if (std::chrono::steady_clock::now() > limit) {
			fprintf(stderr, "[ STARTED  ] cannot end %s\n", describe(left).c_str());
			break;
		}
		for (const StartedProgram &p : left) {
			if (kill(p) && !listed(ended, p.pid, p.startTime)) ended.push_back(p);
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return ended;
}

std::string describe(const std::vector<StartedProgram> &programs)
{
	std::string text;
	for (const StartedProgram &p : programs) {
		if (!text.empty()) text += ", ";
		text += p.name + " (" + std::to_string(p.pid) + ")";
	}
	return text;
}

bool running(pid_t pid)
{
	ProcessStat stat;
	return readStat(pid, &stat) && !exited(stat.state);
}

bool runsFile(pid_t pid, const std::string &path)
{
	struct stat running, file;
	const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
	return stat(exe.c_str(), &running) == 0 && stat(path.c_str(), &file) == 0 && running.st_dev == file.st_dev &&
		running.st_ino == file.st_ino;
}

}  // namespace support
