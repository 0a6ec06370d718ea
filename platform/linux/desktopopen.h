// The desktop's openers and file dialogs, shared by every program: opening
// a page, folder or file with xdg-open, showing a file selected in the file
// manager, and the open and save dialogs through zenity. Helper programs
// are started by argument vector, never through a shell; their output goes
// to /dev/null and every child is reaped.
#ifndef PLATFORM_LINUX_DESKTOPOPEN_H
#define PLATFORM_LINUX_DESKTOPOPEN_H

#include <string>
#include <utility>
#include <vector>

namespace platform {

// Hands target (a URL, folder or file) to xdg-open without waiting for it.
// True when xdg-open was started.
bool openWithDesktop(const std::string& target);

// Shows path selected in its folder: the session bus's file manager
// (org.freedesktop.FileManager1.ShowItems) when one answers, otherwise the
// folder that holds path through xdg-open. True when either worked.
bool showInFileManager(const std::string& path);

// The file:// URI of path (made absolute against the working folder), every
// byte but the unreserved ones and "/" percent-encoded.
std::string fileUri(const std::string& path);

// Filters as (description, pattern) pairs, patterns as the Windows dialogs
// take them: ("Text", "*.TXT"), several separated by ";".
typedef std::vector<std::pair<std::string, std::string>> DialogFilters;

enum class DialogAnswer {
    chosen,       // *path holds the file
    cancelled,    // the user closed the dialog
    unavailable,  // no display, no zenity, or zenity failed
};

// An existing file picked through zenity.
DialogAnswer zenityOpenFile(const std::string& title, const DialogFilters& filters, std::string* path);

// A file name to save under, picked through zenity, which asks before an
// existing file is overwritten. proposedName is the name the dialog offers.
DialogAnswer zenitySaveFile(const std::string& title, const std::string& proposedName,
                            const DialogFilters& filters, std::string* path);

}  // namespace platform

#endif  // PLATFORM_LINUX_DESKTOPOPEN_H
