/*
 * Lists the processes under procRoot, one for each numeric entry. Each gets its owner from the
 * entry folder's stat, its parent and memory sizes from status, and its executable from the exe
 * link. The list is sorted by pid. A process that ends mid-read is skipped.
 */
#include "proclist.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The number after "key" on a line of /proc/<pid>/status.
bool statusNumber(const std::string& line, const char* key, uint64_t* value)
{
    const size_t n = std::strlen(key);
    // Prefix match on the key with its colon; strtoull skips the spaces and stops at " kB", so
    // "VmRSS:    1234 kB" gives 1234.
    if (line.compare(0, n, key) != 0)
        return false;
    *value = std::strtoull(line.c_str() + n, nullptr, 10);
    return true;
}

std::string exeOf(const std::string& folder)
{
    char exe[PATH_MAX];
    // readlink adds no terminator, and n counts the bytes. A link that cannot be read, such as
    // another account's process, gives an empty path.
    const ssize_t n = ::readlink((folder + "/exe").c_str(), exe, sizeof(exe) - 1);
    if (n <= 0)
        return std::string();
    std::string path(exe, size_t(n));
    const std::string deleted = " (deleted)";
    // The kernel appends " (deleted)" once the executable is removed or replaced, so "/opt/x/game
    // (deleted)" becomes "/opt/x/game".
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

}  // namespace

bool listProcesses(std::vector<ProcessInfo>* out, const std::string& procRoot)
{
    out->clear();
    DIR* dir = ::opendir(procRoot.c_str());
    if (!dir)
        return false;
    while (const dirent* ent = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(ent->d_name, &end, 10);
        // Skips names such as "self" or "12a", and pids of zero or less.
        if (end == ent->d_name || *end || pid <= 0)
            continue;
        const std::string folder = procRoot + "/" + ent->d_name;
        struct stat st;
        if (::stat(folder.c_str(), &st) != 0)
            continue;
        std::ifstream status(folder + "/status");
        if (!status)
            continue;
        ProcessInfo p;
        p.pid = pid;
        p.uid = unsigned(st.st_uid);
        std::string line;
        uint64_t parent = 0;
        while (std::getline(status, line)) {
            if (statusNumber(line, "PPid:", &parent))
                p.parentPid = long(parent);
            statusNumber(line, "VmRSS:", &p.residentBytes);
            statusNumber(line, "VmData:", &p.dataBytes);
        }
        // status gives kB, so 1234 becomes 1263616 bytes; a process without these lines keeps 0.
        p.residentBytes *= 1024;
        p.dataBytes *= 1024;
        p.exePath = exeOf(folder);
        out->push_back(p);
    }
    ::closedir(dir);
    std::sort(out->begin(), out->end(),
              [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
    return true;
}

std::string fileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    // Without a slash the whole path is returned; with a trailing slash the result is empty.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace platform
