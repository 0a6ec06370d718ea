// Where an open folder really lies, and whether one resolved path lies
// inside another: what a program checks before it writes into a folder that
// links may lead elsewhere. Working on the open folder rather than on its
// name, a check holds for the folder the program then writes into, even when
// the name is swapped for a link a moment later.
#ifndef PLATFORM_LINUX_FOLDERPATH_H
#define PLATFORM_LINUX_FOLDERPATH_H

#include <string>

namespace platform {

// The absolute path, links resolved, of what an open descriptor refers to
// now (wherever it was moved since it was opened); "" when it was removed or
// the path cannot be read.
std::string descriptorPath(int fd);

// True when path is root or lies below it. Both are absolute and resolved
// (no "." or "..", no links, no trailing "/"), as realpath and
// descriptorPath give them.
bool pathInside(const std::string& path, const std::string& root);

}  // namespace platform

#endif  // PLATFORM_LINUX_FOLDERPATH_H
