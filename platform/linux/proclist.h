// The running processes as /proc shows them.
#ifndef PLATFORM_LINUX_PROCLIST_H
#define PLATFORM_LINUX_PROCLIST_H

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ProcessInfo
{
    long pid = 0;
    long parentPid = 0;
    unsigned uid = 0;            // owner of the process's /proc folder
    std::string exePath;         // "" when unreadable (another user's process, a kernel thread)
    uint64_t residentBytes = 0;  // VmRSS
    uint64_t dataBytes = 0;      // VmData
};

// The processes under procRoot whose status can be read, in pid order. A
// " (deleted)" mark after the program's path is dropped. False when
// procRoot cannot be listed.
bool listProcesses(std::vector<ProcessInfo>* out, const std::string& procRoot = "/proc");

// The part of a path after its last "/".
std::string fileNameOf(const std::string& path);

}  // namespace platform

#endif  // PLATFORM_LINUX_PROCLIST_H
