#include "spawn.h"

#include <cerrno>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

bool readAll(int fd, void* buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        const ssize_t n = ::read(fd, static_cast<char*>(buf) + got, len - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

}  // namespace

void keepOnlyStandardDescriptorsOnExec()
{
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // Kernels (or sandboxes) without close_range: every descriptor up to the
    // hard limit, since one above a lowered soft limit stays open too.
    struct rlimit limit;
    rlim_t max = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max != RLIM_INFINITY)
        max = limit.rlim_max;
    for (rlim_t fd = 3; fd < max; ++fd)
        ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
}

pid_t startDetached(const std::string& program, const std::vector<std::string>& argv)
{
    if (program.empty()) {
        errno = ENOENT;
        return -1;
    }
    const std::vector<std::string> args = argv.empty() ? std::vector<std::string>{program} : argv;
    std::vector<char*> cargv;
    for (const std::string& a : args)
        cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    // The child forks the real process and leaves at once, so the program
    // is re-parented. The grandchild reports its pid, then either nothing
    // (exec worked: the pipe closes) or errno.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child < 0) {
        const int e = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        errno = e;
        return -1;
    }
    if (child == 0) {
        ::close(fds[0]);
        const pid_t grand = ::fork();
        if (grand < 0) {
            const int e = errno;
            const pid_t none = -1;
            (void)!::write(fds[1], &none, sizeof(none));
            (void)!::write(fds[1], &e, sizeof(e));
            ::_exit(127);
        }
        if (grand > 0)
            ::_exit(0);
        ::setsid();
        const pid_t self = ::getpid();
        (void)!::write(fds[1], &self, sizeof(self));
        // The report pipe is close-on-exec already: it stays for an exec
        // failure and closes with everything else once the program runs.
        keepOnlyStandardDescriptorsOnExec();
        if (program.find('/') != std::string::npos)
            ::execv(program.c_str(), cargv.data());
        else
            ::execvp(program.c_str(), cargv.data());
        const int e = errno;
        (void)!::write(fds[1], &e, sizeof(e));
        ::_exit(127);
    }
    ::close(fds[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t started = -1;
    int err = 0;
    const bool gotPid = readAll(fds[0], &started, sizeof(started));
    const bool gotErr = readAll(fds[0], &err, sizeof(err));
    ::close(fds[0]);
    if (!gotPid || started < 0) {
        errno = gotErr ? err : ECHILD;
        return -1;
    }
    if (gotErr) {
        errno = err;
        return -1;
    }
    return started;
}

}  // namespace platform
