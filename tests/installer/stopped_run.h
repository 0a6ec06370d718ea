// Runs of the install steps in a child process that is killed right after
// a chosen step, as a kill or a power cut would end it there.
#ifndef TESTS_INSTALLER_STOPPED_RUN_H
#define TESTS_INSTALLER_STOPPED_RUN_H

#include "installsteps.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// The step watcher of a child process: it reports each step it passes on a
// pipe, and ends the process right after the chosen one, as a kill or a
// power cut would end it there.
// Its state is inline: one for the whole program, whichever file's test
// starts the run.
namespace stopping {
inline int g_stopAt = 0;
inline int g_passed = 0;
inline int g_report = -1;
// When set, also ends the process right after the first step it answers
// true for.
inline std::function<bool(const char*)> g_stopWhen;
inline void watch(const char* step)
{
    ++g_passed;
    const std::string line = std::string(step) + "\n";
    if (::write(g_report, line.data(), line.size()) < 0)
        ::raise(SIGKILL);
    if (g_passed == g_stopAt || (g_stopWhen && g_stopWhen(step)))
        ::raise(SIGKILL);
}
}  // namespace stopping

// What a run in a child process did: whether it was stopped, and the steps
// it passed.
struct StoppedRun
{
    bool stopped = false;
    QStringList steps;
};

// Runs action in a child process that is killed right after the stopAt-th
// step that changes the disk; with 0, or past its last step, it runs to its
// end.
inline StoppedRun runStoppedAt(int stopAt, const std::function<void()>& action)
{
    StoppedRun run;
    int fds[2];
    if (::pipe(fds) != 0)
        return run;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        stopping::g_stopAt = stopAt;
        stopping::g_report = fds[1];
        InstallSteps::setWatcher(&stopping::watch);
        action();
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            said.append(buffer, int(n));
        else if (errno != EINTR)
            break;
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.stopped = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    for (const QByteArray& line : said.split('\n')) {
        if (!line.isEmpty())
            run.steps << QString::fromUtf8(line);
    }
    return run;
}

// Runs action in a child process that is killed right after the first
// step that when answers true for.
inline StoppedRun runStoppedWhen(const std::function<bool(const char*)>& when, const std::function<void()>& action)
{
    return runStoppedAt(0, [&] {
        stopping::g_stopWhen = when;
        action();
    });
}

// Runs action in a child process that ends without tidying up, as a kill
// would end it.
inline void runAndVanish(const std::function<void()>& action)
{
    runStoppedAt(0, action);
}

#endif  // TESTS_INSTALLER_STOPPED_RUN_H
