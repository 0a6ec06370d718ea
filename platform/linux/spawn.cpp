#include "spawn.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

void closeInheritedDescriptors(int keep)
{
    // Only async-signal-safe calls here: we run between fork and exec.
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536)
        max = 65536;
    for (int fd = 3; fd < max; ++fd) {
        if (fd != keep)
            ::close(fd);
    }
}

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
        closeInheritedDescriptors(fds[1]);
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
