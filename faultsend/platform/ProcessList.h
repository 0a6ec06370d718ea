// A snapshot of the running processes with their memory use, read from /proc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace faultsend {

struct ProcessMemoryEntry {
    uint32_t pid = 0;
    std::string exeName;          // file name of the executable
    uint64_t workingSetBytes = 0; // resident memory
    uint64_t pagefileBytes = 0;   // private (data) memory
};

// Processes that can be queried (those of other users, and kernel threads,
// are left out). False when the process table cannot be read at all.
bool SnapshotProcesses(std::vector<ProcessMemoryEntry>* out, const std::string& procRoot = "/proc");

}  // namespace faultsend
