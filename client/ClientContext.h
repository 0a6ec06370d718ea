// ClientContext: playwire's process-wide context record, shared by the
// start-up, the main loop, the server-message dispatcher, the statistics and
// the session player the shell hands the engine. Each field has one writer
// thread; readers on other threads accept a stale value, so shared numbers
// and flags are atomics and the texts the server sends sit behind their own
// lock.
//
// Also here: the window title text and the one window's geometry.
#ifndef PLAYWIRE_CLIENTCONTEXT_H
#define PLAYWIRE_CLIENTCONTEXT_H

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>

#include "player/MainLoopEvents.h"

struct SDL_Window;

enum {
	CLIENT_USER_NAME_SIZE = 256,
	CLIENT_PASSWORD_SIZE = 512,
	CLIENT_FIRST_TITLE_SIZE = 64,
	WINDOW_TITLE_SIZE = 256,
};

#define CLIENT_FIRST_VERSION_TEXT   "7.1.415.0"
#define CLIENT_SECOND_VERSION_TEXT  "3.19.0.94"
#define DEFAULT_WINDOW_TITLE_FORMAT "Player Channel #%d (%dx%d)"

// The texts of the server's statistics reply, copied out together.
struct ServerTexts {
	std::string libraryVersion;
	std::string user;
	std::string omrel;
};

struct ClientContext {
	std::string streamUrl;
	// Set once before the main loop; cleared by the server's quit message,
	// the SDL quit event, the close box, the quit timer and the watchdog.
	// Only the main loop reads it.
	std::atomic<uint8_t> running{0};
	std::atomic<uint8_t> balanceExhausted{0};
	std::atomic<SDL_Window *> window{nullptr};
	char firstWindowTitle[CLIENT_FIRST_TITLE_SIZE] = {0};
	int32_t windowType = 0;
	// The handle the platform stand-ins (clipboard, cursor moves, dialogs)
	// act on; on Linux these all go through SDL, so it is the SDL window.
	std::atomic<SDL_Window *> nativeWindow{nullptr};
	std::atomic<uint32_t> windowId{0};
	// The current encode bitrate lives in the engine's
	// g_currentEncodeBitrateKbps (ControllerQueue.h).
	std::atomic<int32_t> encodingLatency{0};
	std::atomic<int32_t> largestFrame{0};
	// Reset each second by the draw handler.
	std::atomic<int32_t> overlayVideoFrames{0};
	std::atomic<int32_t> overlayVideoBytes{0};
	std::atomic<int32_t> overlayReceivedBytes{0};
	// Running per-second counts, and the values of the last whole second
	// that the counter thread moves them into.
	std::atomic<int32_t> secondVideoFrames{0};
	std::atomic<int32_t> secondVideoBytes{0};
	std::atomic<int32_t> lastSecondVideoFrames{0};
	std::atomic<int32_t> lastSecondVideoBytes{0};
	std::atomic<int32_t> totalReceivedBytes{0};
	std::atomic<float> videoLossRate{0.0f};  // percent
	int32_t controlProtocol = 1;             // 0 ENet, 1 TCP, others Rudp
	std::atomic<int32_t> controlLatency{0};
	std::atomic<uint16_t> statisticsReplyWord{0};
	std::atomic<uint8_t> warningsMuted{0};
	std::string serverAddressText;  // written before other threads start
	std::atomic<int32_t> serverProcessId{0};
	std::atomic<double> balance{0.0};  // cloud points
	std::atomic<int32_t> timeLeft{0};
	uint16_t serverPort = 0;
	uint16_t videoPort = 0;
	uint16_t audioPort = 0;
	char userName[CLIENT_USER_NAME_SIZE] = {0};
	char password[CLIENT_PASSWORD_SIZE] = {0};  // the launch token; never logged
	std::string serverName;
	std::string firstVersion;
	std::string secondVersion;

	// The statistics reply's texts.
	void setServerTexts(const ServerTexts &texts);
	ServerTexts serverTexts();

private:
	std::mutex _textLock;
	ServerTexts _serverTexts;
};

extern ClientContext g_clientContext;

// Puts every field back to its start value (the start-up's clearing).
void clientContextReset(void);

//---------------------------------------------------------------------
// Window title
//---------------------------------------------------------------------
// The title text: the format of "window-title" (or the default) until the
// server's set-title message replaces it. Guarded: the dispatcher writes it
// on the receiving thread, the main thread reads it.
void windowTitleSetText(const char *text);
std::string windowTitleText(void);
// The title text formatted with the window index and size. A text whose
// conversions are anything but (at most three) "%d" is taken literally, so
// a title from the server is never used as a format.
std::string windowTitleFormat(int index, int width, int height);
// The longest start of a UTF-8 text within maxBytes that ends on a whole
// character: titles are cut to fixed sizes, never inside a character.
std::string utf8Prefix(const std::string &text, size_t maxBytes);
// The title the window shows now, as last set by the main thread.
void windowTitleSetCurrent(const std::string &title);
std::string windowTitleCurrent(void);

//---------------------------------------------------------------------
// Geometry of the one window (index 0)
//---------------------------------------------------------------------
enum {
	SHELL_MAX_WINDOWS = 1
};

struct WindowGeometry {
	int windowWidth = 0;
	int windowHeight = 0;
	int videoWidth = 0;
	int videoHeight = 0;
};

// Maps an SDL window id to its index; index 0 only.
void windowMapSet(uint32_t windowId, int index);
// The index of a known window id, or -1.
int windowMapFind(uint32_t windowId);
void windowMapClear(void);
// Geometry of index (copied out; zeros for an unknown index).
WindowGeometry windowGeometry(int index);
void windowGeometrySetWindow(int index, int width, int height);
void windowGeometrySetVideo(int index, int width, int height);

#endif
