#include "platform/ProcessLauncher.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "linux/desktopopen.h"

namespace faultsend {
namespace {

void CloseInheritedDescriptors(int keep)
{
    // Only async-signal-safe calls here: we run between fork and exec.
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = 3; fd < max; ++fd)
        if (fd != keep) close(fd);
}

bool ReadAll(int fd, void* buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, (char*)buf + got, len - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += (size_t)n;
    }
    return true;
}

}  // namespace

pid_t StartDetachedProcess(const std::string& program, const std::vector<std::string>& argv)
{
    if (program.empty()) {
        errno = ENOENT;
        return -1;
    }
    std::vector<std::string> args = argv.empty() ? std::vector<std::string>{program} : argv;
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    // The child forks the real process and leaves at once, so the program
    // is re-parented and never lingers as our zombie. The grandchild reports
    // its pid, then either nothing (exec worked: the pipe closes) or errno.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t child = fork();
    if (child < 0) {
        int e = errno;
        close(fds[0]);
        close(fds[1]);
        errno = e;
        return -1;
    }
    if (child == 0) {
        close(fds[0]);
        pid_t grand = fork();
        if (grand < 0) {
            int e = errno;
            pid_t none = -1;
            (void)!write(fds[1], &none, sizeof(none));
            (void)!write(fds[1], &e, sizeof(e));
            _exit(127);
        }
        if (grand > 0) _exit(0);
        setsid();
        pid_t self = getpid();
        (void)!write(fds[1], &self, sizeof(self));
        CloseInheritedDescriptors(fds[1]);
        if (program.find('/') != std::string::npos)
            execv(program.c_str(), cargv.data());
        else
            execvp(program.c_str(), cargv.data());
        int e = errno;
        (void)!write(fds[1], &e, sizeof(e));
        _exit(127);
    }
    close(fds[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t started = -1;
    int err = 0;
    bool gotPid = ReadAll(fds[0], &started, sizeof(started));
    bool gotErr = ReadAll(fds[0], &err, sizeof(err));
    close(fds[0]);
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

std::vector<std::string> SplitCommandLine(const std::string& line)
{
    std::vector<std::string> out;
    std::string cur;
    bool inQuotes = false, any = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\\') {
            size_t n = 0;
            while (i < line.size() && line[i] == '\\') {
                ++n;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                cur.append(n / 2, '\\');
                if (n % 2) {
                    cur += '"';
                } else {
                    inQuotes = !inQuotes;
                }
            } else {
                cur.append(n, '\\');
                --i;
            }
            any = true;
        } else if (c == '"') {
            inQuotes = !inQuotes;
            any = true;
        } else if ((c == ' ' || c == '\t') && !inQuotes) {
            if (any) out.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any) out.push_back(cur);
    return out;
}

bool ShowInFileManager(const std::string& path)
{
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    return platform::showInFileManager(path);
}

std::string LastSystemErrorText()
{
    char buf[256];
    int e = errno;
    return std::string(strerror_r(e, buf, sizeof(buf)));
}

}  // namespace faultsend
