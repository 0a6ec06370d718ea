// A child process a test forked, ended and waited for whatever the test's
// checks found.
#ifndef TESTS_INSTALLER_FORKED_CHILD_H
#define TESTS_INSTALLER_FORKED_CHILD_H

#include "installsteps.h"

#include <QtGlobal>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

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
    // Forks a child that runs run, which gives its exit status, and stops
    // (SIGSTOP) right after the step named; true once it has stopped there.
    // inChild runs first in the child (to give it another environment).
    bool startStoppedAt(const char* step, const std::function<int()>& run,
                        const std::function<void()>& inChild = {})
    {
        static const char* s_step = nullptr;
        s_step = step;
        std::fflush(nullptr);
        pid = ::fork();
        if (pid == 0) {
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
            if (inChild)
                inChild();
            InstallSteps::setWatcher([](const char* reached) {
                if (std::strcmp(reached, s_step) == 0)
                    ::raise(SIGSTOP);
            });
            ::_exit(run());
        }
        int status = 0;
        while (pid > 0 && ::waitpid(pid, &status, WUNTRACED) < 0 && errno == EINTR) {
        }
        return pid > 0 && WIFSTOPPED(status);
    }
};

#endif  // TESTS_INSTALLER_FORKED_CHILD_H
