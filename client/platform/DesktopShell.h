// DesktopShell: the desktop facilities the server may ask for, on Linux.
// Pages and folders open through the shared desktop openers (xdg-open by
// argument vector, the file manager to select an item), the clipboard and
// cursor moves go through SDL.
#ifndef PLAYWIRE_PLATFORM_DESKTOPSHELL_H
#define PLAYWIRE_PLATFORM_DESKTOPSHELL_H

#include <string>

struct SDL_Window;

// True for an http:// or https:// address (scheme case-insensitive).
bool desktopIsWebUrl(const std::string &url);
// Opens a web page; anything but http and https is refused (false).
bool desktopOpenUrl(const std::string &url);
// Opens a folder; with select, the folder that holds path ("\\" and "/"
// both separate), with path's item selected when it exists. Only an
// existing folder inside root is opened: false for anything else, and when
// the opener cannot be started.
bool desktopOpenFolder(const std::string &path, bool select, const std::string &root);
// True when folder exists, is a folder (links followed) and lies inside
// root or is root itself.
bool desktopFolderInside(const std::string &folder, const std::string &root);
// The folder desktopOpenFolder opens for path.
std::string desktopFolderToOpen(const std::string &path, bool select);

// Text in the system's ANSI code page (GBK) as UTF-8; text that is valid
// UTF-8 already, or that does not convert, is returned as it is.
std::string desktopAnsiToUtf8(const std::string &text);
// Puts ANSI text on the clipboard; false when SDL refuses.
bool desktopSetClipboardText(SDL_Window *window, const std::string &ansiText);
// Moves the system cursor to a point of the window.
void desktopWarpMouse(SDL_Window *window, int x, int y);

#endif
