// Starting other programs without a shell: the repair tool, the restart
// program and the file manager. Children inherit no descriptors beyond the
// standard three and are not waited for.
#pragma once

#include "linux/spawn.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace faultsend {

// Starts program with argv (argv[0] included; empty means {program}).
// A program without a "/" is looked up in PATH. Returns the child's pid,
// or -1 with errno set when it could not be started.
inline pid_t StartDetachedProcess(const std::string& program, const std::vector<std::string>& argv)
{
    return platform::startDetached(program, argv);
}

// Splits a command line into arguments: white space separates them, double
// quotes group (and are removed), a backslash escapes a quote.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Shows path selected in the desktop's file manager, or opens the folder
// holding it where no file manager answers on the session bus.
bool ShowInFileManager(const std::string& path);

// Text of the calling thread's last system error.
std::string LastSystemErrorText();

}  // namespace faultsend
