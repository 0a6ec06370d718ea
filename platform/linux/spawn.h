// Starting other programs by argument vector, never through a shell.
#ifndef PLATFORM_LINUX_SPAWN_H
#define PLATFORM_LINUX_SPAWN_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// Starts program with argv (argv[0] included; empty means {program}) and
// does not wait for it. A program without a "/" is looked up in PATH. The
// child runs in a session of its own, inherits no descriptors beyond the
// standard three, and is not our child, so it never lingers as our zombie.
// Returns its pid, or -1 with errno set when it could not be started
// (including when the program could not be executed).
pid_t startDetached(const std::string& program, const std::vector<std::string>& argv);

// For the child between fork and exec: marks every descriptor from 3 up
// close-on-exec, so the program it runs gets only the standard three while
// the child itself keeps its own (an exec-failure report pipe) until the
// exec. Async-signal-safe.
void keepOnlyStandardDescriptorsOnExec();

}  // namespace platform

#endif  // PLATFORM_LINUX_SPAWN_H
