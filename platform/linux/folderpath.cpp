/*
 * Resolves an open descriptor to its current path through /proc and compares resolved paths by
 * prefix.
 */
#include "folderpath.h"

#include <climits>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string descriptorPath(int fd)
{
    struct stat st;
    // A removed folder still has a path in /proc, with " (deleted)" added.
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0)
        return std::string();
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof(path) - 1);
    // readlink adds no terminator; a target not starting with "/" is no file path.
    if (n <= 0 || path[0] != '/')
        return std::string();
    return std::string(path, (size_t)n);
}

bool pathInside(const std::string& path, const std::string& root)
{
    if (root.empty() || path.compare(0, root.size(), root) != 0)
        return false;
    // The separator test keeps "/a/bc" outside "/a/b"; root "/" holds every path.
    return path.size() == root.size() || path[root.size()] == '/' || root == "/";
}

}  // namespace platform
