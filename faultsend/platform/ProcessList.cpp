/*
 * Lists processes by walking the numeric entries of procRoot. For each one it reads the exe link
 * and the status file into a ProcessMemoryEntry holding the executable's base name and its VmRSS
 * and VmData in bytes. An entry whose link or status cannot be read is skipped without error; only
 * a directory that cannot be opened makes the result false.
 */
#include "platform/ProcessList.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <unistd.h>

namespace faultsend {
namespace {

// A "Vm...:   123 kB" line of /proc/<pid>/status, in bytes.
bool StatusKiloBytes(const std::string& line, const char* key, uint64_t* bytes)
{
    // The key must match at the start of the line. For "VmRSS:   123 kB", strtoull skips the
    // spaces and stops at " kB", giving 123 * 1024 = 125952. On other lines *bytes is left
    // unchanged.
    size_t n = strlen(key);
    if (line.compare(0, n, key) != 0) return false;
    *bytes = strtoull(line.c_str() + n, nullptr, 10) * 1024;
    return true;
}

}  // namespace

bool SnapshotProcesses(std::vector<ProcessMemoryEntry>* out, const std::string& procRoot)
{
    out->clear();
    DIR* dir = opendir(procRoot.c_str());
    if (!dir) return false;
    while (dirent* ent = readdir(dir)) {
        char* end = nullptr;
        unsigned long pid = strtoul(ent->d_name, &end, 10);
        // Accepts only names made entirely of digits: "self" fails because end equals d_name, and
        // a name like "12x" fails because *end is non-zero.
        if (!end || *end || end == ent->d_name) continue;
        std::string base = procRoot + "/" + ent->d_name;

        // Reading the executable link needs the rights a memory query needs.
        char exe[4096];
        // One byte is held back for the terminator because readlink does not write one; a longer
        // target is silently cut.
        ssize_t n = readlink((base + "/exe").c_str(), exe, sizeof(exe) - 1);
        // An unreadable link, for example a process of another user or a kernel thread, drops the
        // process from the snapshot.
        if (n <= 0) continue;
        exe[n] = 0;
        std::string exePath(exe);
        // The kernel appends " (deleted)" to the link target when the executable file has been
        // removed. That suffix is stripped so the file name stays usable.
        const std::string deleted = " (deleted)";
        if (exePath.size() > deleted.size() &&
            exePath.compare(exePath.size() - deleted.size(), deleted.size(), deleted) == 0)
            exePath.resize(exePath.size() - deleted.size());

        std::ifstream status(base + "/status");
        if (!status) continue;
        ProcessMemoryEntry e;
        e.pid = (uint32_t)pid;
        size_t slash = exePath.find_last_of('/');
        e.exeName = slash == std::string::npos ? exePath : exePath.substr(slash + 1);
        std::string line;
        while (std::getline(status, line)) {
            // Both keys are tried on every line. A process without these lines keeps the default
            // 0.
            StatusKiloBytes(line, "VmRSS:", &e.workingSetBytes);
            StatusKiloBytes(line, "VmData:", &e.pagefileBytes);
        }
        out->push_back(e);
    }
    closedir(dir);
    return true;
}

}  // namespace faultsend
