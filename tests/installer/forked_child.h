// A child process a test forked, ended and waited for whatever the test's
// checks found.
#ifndef TESTS_INSTALLER_FORKED_CHILD_H
#define TESTS_INSTALLER_FORKED_CHILD_H

#include <cerrno>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

struct ForkedChild
{
    pid_t pid = -1;
    ~ForkedChild()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // How it ended: its exit status, or -1.
    int wait()
    {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

#endif  // TESTS_INSTALLER_FORKED_CHILD_H
