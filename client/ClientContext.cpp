/*
 * Holds the process-wide context record and two side stores: the window title (its format text and
 * the title shown now) and the per-index window geometry with its map from SDL window ids. The
 * server texts, the title strings and the geometry each sit behind their own mutex. Every accessor
 * copies its value out while holding that lock, so callers never keep a reference into shared
 * state. clientContextReset puts the record's fields back one by one, not as a single atomic step.
 */
#include "ClientContext.h"

#include <stdio.h>
#include <string.h>

#include <map>

ClientContext g_clientContext;

// Copies the whole set under _textLock, so a reader never sees texts from two different replies
// mixed.
void ClientContext::setServerTexts(const ServerTexts &texts)
{
	std::lock_guard<std::mutex> guard(_textLock);
	_serverTexts = texts;
}

// Returns by value, and the copy is made while the lock is held.
ServerTexts ClientContext::serverTexts()
{
	std::lock_guard<std::mutex> guard(_textLock);
	return _serverTexts;
}

void clientContextReset(void)
{
	ClientContext &c = g_clientContext;
	c.streamUrl.clear();
	c.running = 0;
	c.balanceExhausted = 0;
	c.window = nullptr;
	memset(c.firstWindowTitle, 0, sizeof(c.firstWindowTitle));
	c.windowType = 0;
	c.nativeWindow = nullptr;
	c.windowId = 0;
	c.encodingLatency = 0;
	c.largestFrame = 0;
	c.overlayVideoFrames = 0;
	c.overlayVideoBytes = 0;
	c.overlayReceivedBytes = 0;
	c.secondVideoFrames = 0;
	c.secondVideoBytes = 0;
	c.lastSecondVideoFrames = 0;
	c.lastSecondVideoBytes = 0;
	c.totalReceivedBytes = 0;
	c.videoLossRate = 0.0f;
	// The start value 1 is TCP in the header's numbering, the same as the member initialiser.
	c.controlProtocol = 1;
	c.controlLatency = 0;
	c.statisticsReplyWord = 0;
	c.warningsMuted = 0;
	c.serverAddressText.clear();
	c.serverProcessId = 0;
	c.balance = 0.0;
	c.timeLeft = 0;
	c.serverPort = c.videoPort = c.audioPort = 0;
	// memset covers the whole array, not just the first byte, so nothing of an earlier name or
	// launch token is left in it.
	memset(c.userName, 0, sizeof(c.userName));
	memset(c.password, 0, sizeof(c.password));
	c.serverName.clear();
	c.firstVersion.clear();
	c.secondVersion.clear();
	// Goes through the setter, so the reset takes _textLock like any other write.
	c.setServerTexts(ServerTexts());
}

//---------------------------------------------------------------------
// Window title
//---------------------------------------------------------------------
static std::mutex s_titleLock;
static std::string s_titleText = DEFAULT_WINDOW_TITLE_FORMAT;
static std::string s_titleCurrent;

void windowTitleSetText(const char *text)
{
	std::lock_guard<std::mutex> guard(s_titleLock);
	// Null clears the text. Otherwise the text is cut on a character boundary to WINDOW_TITLE_SIZE
	// - 1 bytes, which leaves room for the terminator in windowTitleFormat's buffer.
	s_titleText = text ? utf8Prefix(text, WINDOW_TITLE_SIZE - 1) : std::string();
}

std::string utf8Prefix(const std::string &text, size_t maxBytes)
{
	if (text.size() <= maxBytes) return text;
	// Take "aé" with maxBytes 2, where é is the bytes C3 A9. text[2] is A9, a continuation byte,
	// so end steps back to 1 and the result is "a". When text[end] is an ASCII or lead byte, the
	// cut already falls between characters.
	size_t end = maxBytes;
	// Step back over continuation bytes to the lead byte of the cut
	// character, which goes too.
	while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end--;
	return text.substr(0, end);
}

std::string windowTitleText(void)
{
	std::lock_guard<std::mutex> guard(s_titleLock);
	return s_titleText;
}

// True when the only conversions in text are "%%" and at most three "%d".
static bool isIndexSizeFormat(const std::string &text)
{
	int conversions = 0;
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] != '%') continue;
		if (i + 1 >= text.size()) return false;
		char next = text[i + 1];
		if (next == 'd') conversions++;
		else if (next != '%') return false;
		i++;
	}
	// Fewer than three "%d" is accepted, because snprintf ignores surplus arguments.
	return conversions <= 3;
}

std::string windowTitleFormat(int index, int width, int height)
{
	// Copies the text under the lock; the formatting below then works on the copy without the
	// lock.
	std::string text = windowTitleText();
	// Any other conversion, or a lone '%' at the end, returns the text as it is, so it never
	// reaches snprintf as a format.
	if (!isIndexSizeFormat(text)) return text;
	char buffer[WINDOW_TITLE_SIZE];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
	// With the default format, index 0 and a 1280x720 window, this gives "Player Channel #0
	// (1280x720)". snprintf truncates a longer result to the buffer.
	snprintf(buffer, sizeof(buffer), text.c_str(), index, width, height);
#pragma GCC diagnostic pop
	return buffer;
}

void windowTitleSetCurrent(const std::string &title)
{
	std::lock_guard<std::mutex> guard(s_titleLock);
	s_titleCurrent = title;
}

std::string windowTitleCurrent(void)
{
	std::lock_guard<std::mutex> guard(s_titleLock);
	return s_titleCurrent;
}

//---------------------------------------------------------------------
// Geometry
//---------------------------------------------------------------------
static std::mutex s_geometryLock;
static std::map<uint32_t, int> s_windowMap;
static WindowGeometry s_geometry[SHELL_MAX_WINDOWS];

void windowMapSet(uint32_t windowId, int index)
{
	// Only indices below SHELL_MAX_WINDOWS are stored; any other index is dropped without notice.
	if (index < 0 || index >= SHELL_MAX_WINDOWS) return;
	std::lock_guard<std::mutex> guard(s_geometryLock);
	s_windowMap[windowId] = index;
}

int windowMapFind(uint32_t windowId)
{
	std::lock_guard<std::mutex> guard(s_geometryLock);
	auto it = s_windowMap.find(windowId);
	// Returns -1 for an id that was never set or has been cleared.
	return it == s_windowMap.end() ? -1 : it->second;
}

void windowMapClear(void)
{
	std::lock_guard<std::mutex> guard(s_geometryLock);
	s_windowMap.clear();
	// Also zeroes every geometry slot under the same lock, so an index and its sizes are forgotten
	// together.
	for (WindowGeometry &g : s_geometry) g = WindowGeometry();
}

WindowGeometry windowGeometry(int index)
{
	// An out-of-range index returns all zeros instead of failing.
	if (index < 0 || index >= SHELL_MAX_WINDOWS) return WindowGeometry();
	std::lock_guard<std::mutex> guard(s_geometryLock);
	return s_geometry[index];
}

void windowGeometrySetWindow(int index, int width, int height)
{
	if (index < 0 || index >= SHELL_MAX_WINDOWS) return;
	std::lock_guard<std::mutex> guard(s_geometryLock);
	// Window and video sizes are set separately, and each setter leaves the other pair as it was.
	s_geometry[index].windowWidth = width;
	s_geometry[index].windowHeight = height;
}

void windowGeometrySetVideo(int index, int width, int height)
{
	if (index < 0 || index >= SHELL_MAX_WINDOWS) return;
	std::lock_guard<std::mutex> guard(s_geometryLock);
	s_geometry[index].videoWidth = width;
	s_geometry[index].videoHeight = height;
}
