/*
 * Starts helper programs with posix_spawnp from argument vectors. Output is captured through a
 * pipe that is read to end of file before the child is reaped, and PATH is searched for
 * executables.
 */
#include "platform/ProcessRunner.h"

#include "linux/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// The pointers point into argv's own strings, so the result is valid only while argv lives
// unchanged; the trailing null ends the list as posix_spawnp requires.
std::vector<char *> Argv(const std::vector<std::string> &argv)
{
	std::vector<char *> out;
	for (const std::string &arg : argv) out.push_back(const_cast<char *>(arg.c_str()));
	out.push_back(nullptr);
	return out;
}

int WaitExit(pid_t pid)
{
	int status = 0;
	// A wait interrupted by a signal is retried; a child ended by a signal yields -1, the same as
	// a failed wait.
	while (waitpid(pid, &status, 0) < 0) {
		if (errno != EINTR) return -1;
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int startDetachedProcess(const std::vector<std::string> &argv)
{
	if (argv.empty()) return -1;
	return (int)platform::startDetached(argv[0], argv);
}

int runProcessCapture(const std::vector<std::string> &argv, std::string *output)
{
	if (argv.empty()) return -1;
	int pipeFds[2];
	// O_CLOEXEC keeps both ends out of the child, except the stdout copy made by dup2, which does
	// not carry the flag.
	if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
	std::vector<char *> args = Argv(argv);
	pid_t pid = -1;
	const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	// The parent must close its write end, or read never sees end of file once the child exits.
	close(pipeFds[1]);
	if (spawned != 0) {
		close(pipeFds[0]);
		return -1;
	}
	char buffer[4096];
	for (;;) {
		ssize_t n = read(pipeFds[0], buffer, sizeof(buffer));
		if (n > 0) {
			if (output) output->append(buffer, (size_t)n);
		} else if (n == 0 || errno != EINTR) {
			break;
		}
	}
	close(pipeFds[0]);
	return WaitExit(pid);
}

bool programInPath(const std::string &program)
{
	const char *path = getenv("PATH");
	if (!path || program.empty()) return false;
	std::string paths = path;
	size_t start = 0;
	while (start <= paths.size()) {
		size_t end = paths.find(':', start);
		if (end == std::string::npos) end = paths.size();
		const std::string folder = paths.substr(start, end - start);
		// Empty entries, as in "/bin::/usr/bin" or after a trailing colon, are skipped.
		if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
		start = end + 1;
	}
	return false;
}
