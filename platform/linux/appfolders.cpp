#include "appfolders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

const char kPrivateFolderName[] = "Nimbra";

// Creates the folder with mode 0700 and accepts it only when it is a real
// folder (not a link) owned by this user.
bool ensurePrivateFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

// An environment folder without trailing slashes, or fallback when unset.
std::string envFolder(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    std::string dir = value && *value ? value : fallback;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

bool isDir(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string privateTempFolder(bool* ok)
{
    std::vector<std::string> candidates;
    const std::string runtime = envFolder("XDG_RUNTIME_DIR", "");
    if (!runtime.empty() && runtime.front() == '/' && isDir(runtime))
        candidates.push_back(runtime + "/" + kPrivateFolderName);
    std::string temp = envFolder("TMPDIR", "/tmp");
    if (temp == "/")
        temp.clear();
    candidates.push_back(temp + "/" + kPrivateFolderName + "-" + std::to_string(::getuid()));
    std::string home = envFolder("HOME", "/");
    if (home == "/")
        home.clear();
    const std::string cache = home + "/.cache";
    candidates.push_back(cache + "/" + kPrivateFolderName + "-tmp");
    for (const std::string& c : candidates) {
        // A fresh home has no cache folder yet: it is made, private, in a
        // home that exists (a missing home is not made).
        if (&c == &candidates.back() && !home.empty() && isDir(home))
            ::mkdir(cache.c_str(), 0700);
        if (ensurePrivateFolder(c)) {
            if (ok)
                *ok = true;
            return c;
        }
    }
    if (ok)
        *ok = false;
    return candidates.back();
}

std::string programPath()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

std::string programFolder()
{
    const std::string path = programPath();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace platform
