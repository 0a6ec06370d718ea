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

}  // namespace platform

#endif  // PLATFORM_LINUX_SPAWN_H
