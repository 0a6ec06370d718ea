// The program's own folder and the per-user private temporary folder that
// the launcher, the updater and the installer share, so they find each
// other's files (the updater's arguments, its saved version document, the
// instance locks).
#ifndef PLATFORM_LINUX_APPFOLDERS_H
#define PLATFORM_LINUX_APPFOLDERS_H

#include <string>

namespace platform {

// The private temporary folder, without a trailing "/": the first of
// $XDG_RUNTIME_DIR/Nimbra, <temp>/Nimbra-<uid> and ~/.cache/Nimbra-tmp that
// is (or can be made) a real folder of this user with mode 0700; a home
// without ~/.cache gets one (mode 0700). A folder open to others is closed;
// a link or another account's folder in its place is passed over. When none
// works, the last candidate (and ok, when given, is false).
std::string privateTempFolder(bool* ok = nullptr);

// The running program's file and folder (without a trailing "/"), "" when
// /proc/self/exe cannot be read.
std::string programPath();
std::string programFolder();

}  // namespace platform

#endif  // PLATFORM_LINUX_APPFOLDERS_H
