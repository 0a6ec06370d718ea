// Starting helper programs (xdg-open, zenity) by argument vector, never
// through a shell.
#ifndef PLAYWIRE_PROCESSRUNNER_H
#define PLAYWIRE_PROCESSRUNNER_H

#include <string>
#include <vector>

// Starts argv[0] (looked up in PATH) without waiting, detached from this
// process. The process id, or -1 when it could not be started.
int startDetachedProcess(const std::vector<std::string> &argv);

// Runs argv[0] to its end with its standard output captured. The exit
// status (0 to 255), or -1 when it could not be run or was killed.
int runProcessCapture(const std::vector<std::string> &argv, std::string *output);

// Whether `program` is an executable file in PATH.
bool programInPath(const std::string &program);

#endif
