/*
 * Carries out desktop requests on Linux. Web addresses open only when they are http or https. A
 * folder opens only after realpath resolves both it and the root and the folder is found inside
 * that root; the resolved folder is what gets opened. Clipboard text is converted from GBK to
 * UTF-8 unless it already reads as valid UTF-8.
 */
#include "platform/DesktopShell.h"

#include <iconv.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <SDL.h>

#include "linux/desktopopen.h"
#include "linux/folderpath.h"

bool desktopIsWebUrl(const std::string &url)
{
	return strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
}

bool desktopOpenUrl(const std::string &url)
{
	if (!desktopIsWebUrl(url)) return false;
	return platform::openWithDesktop(url);
}

std::string desktopFolderToOpen(const std::string &path, bool select)
{
	// Backslashes become slashes first, so "C:\dir\a.txt" with select gives "C:/dir", a bare
	// "a.txt" gives "." and "/a.txt" gives "/".
	std::string folder = path;
	for (char &c : folder) {
		if (c == '\\') c = '/';
	}
	if (select) {
		size_t slash = folder.find_last_of('/');
		if (slash == std::string::npos) folder = ".";
		else if (slash == 0) folder = "/";
		else folder.resize(slash);
	}
	return folder;
}

// The resolved folder when it is a folder inside root (or root itself);
// empty otherwise. Both are resolved, so neither ".." nor a link leads out.
static std::string resolvedFolderInside(const std::string &folder, const std::string &root)
{
	if (folder.empty() || root.empty()) return std::string();
	char resolvedFolder[PATH_MAX], resolvedRoot[PATH_MAX];
	if (realpath(folder.c_str(), resolvedFolder) == nullptr) return std::string();
	if (realpath(root.c_str(), resolvedRoot) == nullptr) return std::string();
	struct stat st;
	// realpath also succeeds for files, so this stat is what limits the result to directories.
	if (stat(resolvedFolder, &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
	return platform::pathInside(resolvedFolder, resolvedRoot) ? std::string(resolvedFolder) : std::string();
}

bool desktopFolderInside(const std::string &folder, const std::string &root)
{
	return !resolvedFolderInside(folder, root).empty();
}

bool desktopOpenFolder(const std::string &path, bool select, const std::string &root)
{
	// The checked folder itself is opened, not the path it was reached by.
	const std::string folder = resolvedFolderInside(desktopFolderToOpen(path, select), root);
	if (folder.empty()) return false;
	if (select) {
		// The item is named inside the checked folder, so the file manager
		// shows that folder whatever the path to it was.
		const std::string full = desktopFolderToOpen(path, false);
		const size_t slash = full.find_last_of('/');
		const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
		struct stat st;
		// lstat finds the item even when it is a link, and "." or ".." are refused so the
		// selection is always an entry of the checked folder; otherwise the folder itself is
		// opened.
		if (!name.empty() && name != "." && name != ".." && lstat((folder + "/" + name).c_str(), &st) == 0)
			return platform::showInFileManager(folder + "/" + name);
	}
	return platform::openWithDesktop(folder);
}

static bool isUtf8(const std::string &text)
{
	size_t i = 0, n = text.size();
	while (i < n) {
		unsigned char c = (unsigned char)text[i];
		size_t follow;
		// The lead byte gives the number of continuation bytes: 0xxxxxxx none, 110xxxxx one,
		// 1110xxxx two, 11110xxx three; any other lead byte fails.
		if (c < 0x80) follow = 0;
		else if ((c >> 5) == 6) follow = 1;
		else if ((c >> 4) == 14) follow = 2;
		else if ((c >> 3) == 30) follow = 3;
		else return false;
		// A sequence cut off by the end of the text fails: "\xC3" alone has i + 1 >= n.
		if (i + follow >= n && follow > 0) return false;
		for (size_t k = 1; k <= follow; k++) {
			if (((unsigned char)text[i + k] >> 6) != 2) return false;
		}
		i += follow + 1;
	}
	return true;
}

std::string desktopAnsiToUtf8(const std::string &text)
{
	if (isUtf8(text)) return text;
	iconv_t cd = iconv_open("UTF-8", "GBK");
	if (cd == (iconv_t)-1) return text;
	// The buffer is twice the input plus four bytes; output that does not fit makes iconv return
	// -1, and the text is then returned unchanged.
	std::string out(text.size() * 2 + 4, '\0');
	char *in = const_cast<char *>(text.data());
	size_t inLeft = text.size();
	char *outPtr = &out[0];
	size_t outLeft = out.size();
	size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
	iconv_close(cd);
	// Any conversion error, such as a byte that is not valid GBK, returns the original text and
	// not a partial result.
	if (result == (size_t)-1) return text;
	out.resize(out.size() - outLeft);
	return out;
}

bool desktopSetClipboardText(SDL_Window *window, const std::string &ansiText)
{
	(void)window;
	return SDL_SetClipboardText(desktopAnsiToUtf8(ansiText).c_str()) == 0;
}

void desktopWarpMouse(SDL_Window *window, int x, int y)
{
	if (window != nullptr) SDL_WarpMouseInWindow(window, x, y);
}
