/*
 * Turns the SDL events of the client's window into control messages for the streaming server and
 * handles the user events other parts of the client post. process() is the single entry: on every
 * event it first reports the window title and hands the event to the player's overlay, then
 * dispatches by type to the keyboard, text, editing, mouse, window, user and power handlers. Each
 * message is built in a fixed-size stack buffer by one of the build functions and passed to
 * ctrl_client_sendmsg. The keyboard and text handlers share the timing fields of the one
 * InputEvents instance (_shiftTimeUs, _textEditTimeUs, _composing) to decide which keys go as keys
 * and which text goes as IME characters. Mouse positions are scaled from window to video size
 * through the geometry that createWindow and window resizes record.
 */
#include "InputEvents.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

#include <stdexcept>
#include <string>

#include <SDL.h>

#include "CXLog.h"
#include "ClientContext.h"
#include "ControllerQueue.h"
#include "GlobalVariable.h"
#include "RtspConfig.h"
#include "ShellPlayer.h"
#include "Statistics.h"
#include "configreader.h"
#include "player/renderer/SdlRenderer.h"
#include "OverlayMessage.h"
#include "utility.h"
#include "system/byteorder.h"

// Gates reportTitle: while false no title message is sent.
std::atomic<bool> g_titleReportOn{true};
// Set by the enter and leave window events below.
std::atomic<bool> g_mouseInside{true};
// When true, swappedButton exchanges the left and right buttons in every button message.
std::atomic<bool> g_mouseButtonsSwapped{false};
// Sets the relative flag of motion messages, adds input grab to the new window and enables the
// backquote grab toggle in keyUp.
bool g_relativeMouseMode = false;

// Wall-clock time in microseconds; the clock used when none is given.
static int64_t systemClockUs(void)
{
	struct timeval tv;
	gettimeofday(&tv, nullptr);
	return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

// An empty clock falls back to systemClockUs, so nowUs always has a source.
InputEvents::InputEvents(ShellClock clock)
	: _clock(clock ? clock : systemClockUs)
{
}

// Built on first call; the free functions ProcessEvent, text_input_process and CreateWindow all
// forward to this one instance.
InputEvents &inputEvents(void)
{
	static InputEvents events;
	return events;
}

// The whole buffer is zeroed first, so every field a builder does not write goes out as 0; "which"
// fills the header's sub-type byte.
static void startMessage(uint8_t *out, int size, uint8_t type, uint8_t which)
{
	memset(out, 0, (size_t)size);
	sdlmsg_header_set(out, (uint16_t)size, type, which);
}

//---------------------------------------------------------------------
// Builders
//---------------------------------------------------------------------
int buildKeyMessage(uint8_t *out, bool down, uint8_t repeat, uint16_t scancode,
	uint32_t symbol, uint16_t modifiers)
{
	// Layout: byte 4 down, byte 6 repeat, scancode big-endian at 7, symbol big-endian at 9,
	// modifiers big-endian at 17; byte 5 and the rest stay zero.
	startMessage(out, KEY_MESSAGE_SIZE, SDL_EVENT_MSGTYPE_KEYBOARD, 0);
	out[4] = down ? 1 : 0;
	out[6] = repeat;
	byteorder::putBe16(out + 7, scancode);
	byteorder::putBe32(out + 9, symbol);
	byteorder::putBe16(out + 17, modifiers);
	return KEY_MESSAGE_SIZE;
}

int buildMouseButtonMessage(uint8_t *out, bool down, uint8_t clicks, uint8_t button,
	uint16_t x, uint16_t y)
{
	// The click count travels in the header's sub-type byte, not in the body.
	startMessage(out, MOUSE_MESSAGE_SIZE, SDL_EVENT_MSGTYPE_MOUSEKEY, clicks);
	out[4] = down ? 1 : 0;
	out[5] = button;
	byteorder::putBe16(out + 8, x);
	byteorder::putBe16(out + 10, y);
	return MOUSE_MESSAGE_SIZE;
}

int buildMouseMotionMessage(uint8_t *out, uint8_t buttons, bool relative, uint16_t x,
	uint16_t y, uint16_t xMotion, uint16_t yMotion)
{
	startMessage(out, MOUSE_MESSAGE_SIZE, SDL_EVENT_MSGTYPE_MOUSEMOTION, 0);
	out[6] = buttons;
	// Position and relative motion are 16-bit big-endian; a negative relative motion arrives here
	// already wrapped to its two's-complement value.
	out[7] = relative ? 1 : 0;
	byteorder::putBe16(out + 8, x);
	byteorder::putBe16(out + 10, y);
	byteorder::putBe16(out + 12, xMotion);
	byteorder::putBe16(out + 14, yMotion);
	return MOUSE_MESSAGE_SIZE;
}

int buildMouseWheelMessage(uint8_t *out, uint16_t amount, uint16_t direction)
{
	// Only amount (offset 8) and direction (offset 10) are set; the other fields stay zero.
	startMessage(out, MOUSE_MESSAGE_SIZE, SDL_EVENT_MSGTYPE_MOUSEWHEEL, 0);
	byteorder::putBe16(out + 8, amount);
	byteorder::putBe16(out + 10, direction);
	return MOUSE_MESSAGE_SIZE;
}

int buildImeMessage(uint8_t *out, uint32_t kind, uint32_t first, uint32_t second)
{
	startMessage(out, IME_MESSAGE_SIZE, SDL_EVENT_MSGTYPE_IME, 0);
	byteorder::putBe32(out + 4, kind);
	byteorder::putBe32(out + 8, first);
	byteorder::putBe32(out + 12, second);
	return IME_MESSAGE_SIZE;
}

int buildTypedCharacterMessage(uint8_t *out, uint16_t codeUnit, uint32_t timestamp)
{
	// A typed character is an IME character message with second word 1, plus the SDL timestamp
	// little-endian at offset 20.
	buildImeMessage(out, IME_KIND_CHARACTER, codeUnit, 1);
	byteorder::putLe32(out + 20, timestamp);
	return IME_MESSAGE_SIZE;
}

int buildClipboardMessage(uint8_t *out, const char *text, size_t length)
{
	startMessage(out, CLIPBOARD_MESSAGE_SIZE, SDL_EVENT_MSGTYPE_CLIPBOARD, 0);
	// Longer text is cut to CLIPBOARD_TEXT_MAX bytes; the length word holds the cut length, and
	// the zeroed buffer leaves the bytes after the text as 0.
	if (length > CLIPBOARD_TEXT_MAX) length = CLIPBOARD_TEXT_MAX;
	byteorder::putLe32(out + 4, (uint32_t)length);
	if (length > 0) memcpy(out + 8, text, length);
	return CLIPBOARD_MESSAGE_SIZE;
}

int buildTitleMessage(uint8_t *out, const char *title, size_t length)
{
	startMessage(out, TITLE_MESSAGE_SIZE, SDL_EVENT_MSGTYPE_TITLE_INFO, 0);
	// The same cut as the clipboard: a title longer than TITLE_TEXT_MAX bytes is sent truncated.
	if (length > TITLE_TEXT_MAX) length = TITLE_TEXT_MAX;
	byteorder::putLe32(out + 4, (uint32_t)length);
	if (length > 0) memcpy(out + 8, title, length);
	return TITLE_MESSAGE_SIZE;
}

int buildEncodeSwitchMessage(uint8_t *out, uint8_t type)
{
	startMessage(out, ENCODE_SWITCH_MESSAGE_SIZE, type, 0);
	// Start and stop differ only in the message type; both words are 1.
	byteorder::putLe32(out + 4, 1);
	byteorder::putLe32(out + 8, 1);
	return ENCODE_SWITCH_MESSAGE_SIZE;
}

uint16_t scaleWindowToVideo(int value, int videoSize, int windowSize)
{
	// A window size of 0 or less leaves the value as it is. Example: x 640 in a 1280-wide window
	// over 1920-wide video gives round(640*1920/1280) = 960; a motion of -5 gives round(-7.5) =
	// -8, sent as 65528.
	if (windowSize <= 0) return (uint16_t)value;
	double scaled = round((double)value * (double)videoSize / (double)windowSize);
	return (uint16_t)(int32_t)scaled;
}

int scaleVideoToWindow(int value, int videoSize, int windowSize)
{
	// The reverse of scaleWindowToVideo: 960 of a 1920-wide video in a 1280-wide window gives 640;
	// an unknown video size leaves the value unscaled.
	if (videoSize <= 0) return value;
	return clampToInt(roundf((float)value * (float)windowSize / (float)videoSize));
}

// With no video size the limit is INT_MAX. Example: -3 becomes 0, and 2500 over 1920-wide video
// becomes 1920, drawn at 1280 in a 1280-wide window.
int imeCoordinateToWindow(intptr_t value, int videoSize, int windowSize)
{
	// The server's point is held to the picture before it is scaled.
	const intptr_t limit = videoSize > 0 ? videoSize : INT_MAX;
	if (value < 0) value = 0;
	if (value > limit) value = limit;
	return scaleVideoToWindow((int)value, videoSize, windowSize);
}

//---------------------------------------------------------------------
// Sending
//---------------------------------------------------------------------
static bool controlEnabled(void)
{
	// No configuration yet means control is off, so no key or mouse messages go out.
	return g_rtspConfig != nullptr && g_rtspConfig->controlEnabled != 0;
}

static bool sendMouseMotionEnabled(void)
{
	return g_rtspConfig != nullptr && g_rtspConfig->sendMouseMotion != 0;
}

// The scancode and symbol are passed apart from the event so keypad Enter can be sent as Return;
// repeat and modifiers come from the event itself.
static void sendKey(const SDL_KeyboardEvent &key, bool down, uint16_t scancode, uint32_t symbol)
{
	uint8_t message[KEY_MESSAGE_SIZE];
	buildKeyMessage(message, down, key.repeat, scancode, symbol, key.keysym.mod);
	ctrl_client_sendmsg(message, sizeof(message));
}

void SendStartEncodeMsg(void)
{
	uint8_t message[ENCODE_SWITCH_MESSAGE_SIZE];
	buildEncodeSwitchMessage(message, SDL_EVENT_MSGTYPE_START_ENCODE);
	ctrl_client_sendmsg(message, sizeof(message));
	CXLogInfo("%s \n", "SendStartEncodeMsg");
}

void SendStopEncodeMsg(void)
{
	uint8_t message[ENCODE_SWITCH_MESSAGE_SIZE];
	buildEncodeSwitchMessage(message, SDL_EVENT_MSGTYPE_STOP_ENCODE);
	ctrl_client_sendmsg(message, sizeof(message));
	CXLogInfo("%s \n", "SendStopEncodeMsg");
}

static void sendClipboard(void)
{
	// The text SDL returns is freed on every path; missing or empty text sends nothing.
	char *text = SDL_GetClipboardText();
	CXLogInfo("%s SDLK_v inputText:%s", "ProcessEvent", text ? text : "");
	if (text == nullptr || text[0] == '\0') {
		CXLogError("%s no data", "SendClipDataToServer");
	} else {
		uint8_t message[CLIPBOARD_MESSAGE_SIZE];
		buildClipboardMessage(message, text, strlen(text));
		ctrl_client_sendmsg(message, sizeof(message));
	}
	SDL_free(text);
}

void InputEvents::reportTitle()
{
	// At most one report a second: more than 1000 ms must have passed since the last one sent.
	// Reports are checked only when an event arrives, so with no events none are sent.
	int64_t nowMs = nowUs() / 1000;
	SDL_Window *window = g_clientContext.window;
	if (nowMs - _lastTitleReportMs <= 1000 || !g_titleReportOn || window == nullptr) return;
	const char *title = SDL_GetWindowTitle(window);
	uint8_t message[TITLE_MESSAGE_SIZE];
	buildTitleMessage(message, title, strlen(title));
	ctrl_client_sendmsg(message, sizeof(message));
	_lastTitleReportMs = nowMs;
	CXLogInfo("%s ", "send_get_title_info");
}

// Sends one IME character (kind 0) and keeps the Shift rule of typed text.
void InputEvents::sendImeCharacter(uint32_t character, uint32_t second)
{
	uint8_t message[IME_MESSAGE_SIZE];
	buildImeMessage(message, IME_KIND_CHARACTER, character, second);
	ctrl_client_sendmsg(message, sizeof(message));
	bool active = SDL_IsTextInputActive() == SDL_TRUE;
	// With Shift held and a character outside a-z, the Shift time is refreshed, so textInput then
	// drops a one-character ASCII text that comes within 300 ms.
	if ((SDL_GetModState() & KMOD_SHIFT) && !(character >= 'a' && character <= 'z')) {
		_shiftTimeUs = nowUs();
		CXLogDebug("IME SEND WM_IME_CHAR:update shift time");
	}
	CXLogDebug("IME SEND WM_IME_CHAR: w:%d l:%d isiput:%d", (int)character, (int)second, active ? 1 : 0);
}

// The window's index and geometry for an event's window id; false when the
// id is not known.
static bool knownWindow(uint32_t windowId, WindowGeometry *geometry)
{
	// A negative index means the window id was never mapped by windowMapSet.
	int index = windowMapFind(windowId);
	if (index < 0) return false;
	*geometry = windowGeometry(index);
	return true;
}

//---------------------------------------------------------------------
// Typed text
//---------------------------------------------------------------------
// UTF-8 to UTF-16 code units; malformed bytes become U+FFFD.
static std::u16string toUtf16(const char *text)
{
	// Lead bytes pick the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
	// four; anything else is one U+FFFD. Code points from 0x10000 up are split into surrogates:
	// U+1F600 gives 0xD83D then 0xDE00.
	std::u16string out;
	const unsigned char *p = (const unsigned char *)text;
	while (*p) {
		uint32_t cp;
		int follow;
		if (*p < 0x80) {
			cp = *p;
			follow = 0;
		} else if ((*p >> 5) == 6) {
			cp = *p & 0x1F;
			follow = 1;
		} else if ((*p >> 4) == 14) {
			cp = *p & 0x0F;
			follow = 2;
		} else if ((*p >> 3) == 30) {
			cp = *p & 0x07;
			follow = 3;
		} else {
			out.push_back(0xFFFD);
			p++;
			continue;
		}
		p++;
		bool ok = true;
		for (int k = 0; k < follow; k++) {
			// A byte that is not 10xxxxxx ends the sequence with U+FFFD and is left unread, so it
			// is tried again as a lead byte; the terminating NUL fails this test too, so reading
			// never passes the end.
			if ((*p >> 6) != 2) {
				ok = false;
				break;
			}
			cp = (cp << 6) | (*p & 0x3F);
			p++;
		}
		if (!ok) {
			out.push_back(0xFFFD);
			continue;
		}
		if (cp >= 0x10000) {
			cp -= 0x10000;
			out.push_back((char16_t)(0xD800 + (cp >> 10)));
			out.push_back((char16_t)(0xDC00 + (cp & 0x3FF)));
		} else {
			out.push_back((char16_t)cp);
		}
	}
	return out;
}

void text_input_process(const SDL_TextInputEvent *event)
{
	inputEvents().textInput(event);
}

void InputEvents::textInput(const SDL_TextInputEvent *event)
{
	const char *name = "text_input_process";
	// Bytes and code units agree for plain ASCII ("a" is 1 and 1) but not for multibyte characters
	// ("中" is 3 bytes, 1 unit); the branches below use that difference.
	int n = (int)strlen(event->text);
	std::u16string units = toUtf16(event->text);
	int w = (int)units.size();
	int64_t now = nowUs();
	int active = SDL_IsTextInputActive() == SDL_TRUE ? 1 : 0;

	// Text within 50 ms of the last editing event (textEditing stamps _textEditTimeUs) is dropped.
	if (now - _textEditTimeUs < 50000) {
		CXLogError("%s difftextedittime:%d return", name, (int)(now - _textEditTimeUs));
		return;
	}
	// With Ctrl held the text is dropped; keyDown already sent the key itself.
	if (SDL_GetModState() & KMOD_CTRL) {
		CXLogInfo("%s ctrl mode", name);
		return;
	}
	CXLogInfo("%s textlen:%d wcslen:%d state:%d diffshiftTime:%d", name, n, w, active,
		(int)(now - _shiftTimeUs));
	if (n != w) {
		// Non-ASCII text is the input method's: it reaches the server as IME
		// characters, one per code unit, as the input method would send them.
		for (char16_t unit : units) sendImeCharacter(unit, 1);
		return;
	}
	// ASCII text of more than one character arriving in one event is dropped.
	if (n > 1) {
		CXLogInfo("%s equal return", name);
		return;
	}
	// The Shift rule: a one-character ASCII text within 300 ms of a recorded Shift time is
	// dropped; a zero time means no Shift is pending.
	if (_shiftTimeUs != 0 && now - _shiftTimeUs < 300000) {
		CXLogInfo("%s less return", name);
		return;
	}
	if (_lastTextTime != 0) {
		CXLogInfo("%s  event->text.timestamp:%u lasttexttime:%u difftime:%u repeat:%d active:%d",
			name, event->timestamp, _lastTextTime, event->timestamp - _lastTextTime, 0, active);
	}
	// Kept only for the log line above on the next text.
	_lastTextTime = event->timestamp;
	CXLogInfo("%s textlen:%d wcslen:%d ", name, n, w);
	// Here units holds one ASCII character, sent with the event's timestamp.
	for (char16_t unit : units) {
		uint8_t message[IME_MESSAGE_SIZE];
		buildTypedCharacterMessage(message, unit, event->timestamp);
		ctrl_client_sendmsg(message, sizeof(message));
		CXLogInfo("%s univalue%d", name, (int)unit);
	}
}

//---------------------------------------------------------------------
// Keyboard
//---------------------------------------------------------------------
static bool isSentWhileTyping(int scancode)
{
	// Return, Backspace, the four arrow keys (SDL's RIGHT to UP scancodes) and keypad Enter still
	// go as key messages while text input is active.
	return scancode == SDL_SCANCODE_RETURN || scancode == SDL_SCANCODE_BACKSPACE ||
		(scancode >= SDL_SCANCODE_RIGHT && scancode <= SDL_SCANCODE_UP) ||
		scancode == SDL_SCANCODE_KP_ENTER;
}

void InputEvents::keyDown(const SDL_KeyboardEvent &key)
{
	const SDL_Keysym &sym = key.keysym;
	bool ctrl = (sym.mod & KMOD_CTRL) != 0;
	bool alt = (sym.mod & KMOD_ALT) != 0;
	bool shift = (sym.mod & KMOD_SHIFT) != 0;

	// F11 toggles the debug overlay on its first press only (not on repeats) and only when
	// EnableDebug is at least 1.
	if (sym.sym == SDLK_F11 && key.repeat == 0 && config_get_int("EnableDebug") >= 1) {
		_debugOverlay = !_debugOverlay;
		shellPlayer().showDebugWidget(_debugOverlay);
	}
	if (sym.sym == SDLK_F11 && ctrl && config_get_int("TestFaultsend") >= 1) {
		// Deliberately uncaught, so the crash dumper records a crash.
		throw std::runtime_error("-_-");
	}
	// F12 sends its player-info message even when control is off.
	if (sym.sym == SDLK_F12 && key.repeat == 0) {
		CXLogInfo("event->key.keysym.sym == SDLK_F12");
		uint8_t message[F12_MESSAGE_SIZE];
		startMessage(message, F12_MESSAGE_SIZE, SDL_EVENT_MSGTYPE_PLAYER_INFO, SDL_EVENT_PLAYER_INFO_F12);
		ctrl_client_sendmsg(message, sizeof(message));
	}
	// Ctrl+V sends the clipboard before the control check, so it goes even when control is off.
	if (sym.sym == SDLK_v && ctrl) sendClipboard();
	// Alt+Enter never reaches the server; keyUp drops its release as well.
	if (sym.sym == SDLK_RETURN && alt) return;
	if (!controlEnabled()) return;

	bool typing = SDL_IsTextInputActive() == SDL_TRUE;
	int scancode = sym.scancode;
	// Order matters: while typing only these Ctrl combinations, Delete, keypad Enter and the
	// isSentWhileTyping keys go as keys, other keys are left to the text events; when not typing
	// every key is sent; keypad Enter is always sent as Return.
	if (typing && ctrl && (sym.sym == SDLK_a || sym.sym == SDLK_c || sym.sym == SDLK_v || sym.sym == SDLK_x || sym.sym == SDLK_LCTRL || sym.sym == SDLK_RCTRL)) {
		CXLogInfo("%s SDLK_c or SDLK_v sym:%d", "ProcessEvent", (int)sym.sym);
		sendKey(key, true, (uint16_t)scancode, (uint32_t)sym.sym);
	} else if (typing && scancode == SDL_SCANCODE_DELETE) {
		sendKey(key, true, (uint16_t)scancode, (uint32_t)sym.sym);
	} else if (scancode == SDL_SCANCODE_KP_ENTER) {
		sendKey(key, true, SDL_SCANCODE_RETURN, SDLK_RETURN);
	} else if (!typing) {
		sendKey(key, true, (uint16_t)scancode, (uint32_t)sym.sym);
	} else if (isSentWhileTyping(scancode)) {
		sendKey(key, true, (uint16_t)scancode, (uint32_t)sym.sym);
	} else {
		// A Shift key pressed alone while typing records the Shift time; another key pressed with
		// Shift held clears it, which turns the 300 ms rule in textInput off.
		if (scancode == SDL_SCANCODE_LSHIFT || scancode == SDL_SCANCODE_RSHIFT) {
			_shiftTimeUs = nowUs();
		} else if (shift) {
			_shiftTimeUs = 0;
		}
		CXLogInfo("%s keydown return scancode:%d repeat:%d sym:%d mod:%d", "ProcessEvent",
			scancode, (int)key.repeat, (int)sym.sym, (int)sym.mod);
	}
}

void InputEvents::keyUp(const SDL_KeyboardEvent &key)
{
	const SDL_Keysym &sym = key.keysym;
	// Releasing the backquote key in relative mode flips the window grab and relative mouse mode;
	// _grabToggle 0 means relative mode is on.
	if (sym.sym == SDLK_BACKQUOTE && g_relativeMouseMode) {
		_grabToggle = !_grabToggle;
		SDL_Window *window = g_clientContext.window;
		if (window != nullptr) SDL_SetWindowGrab(window, SDL_GetWindowGrab(window) ? SDL_FALSE : SDL_TRUE);
		SDL_SetRelativeMouseMode(_grabToggle == 0 ? SDL_TRUE : SDL_FALSE);
	}
	if (sym.sym == SDLK_RETURN && (sym.mod & KMOD_ALT)) return;
	// Every key release is sent while control is on, including those whose press was held back
	// during typing.
	if (controlEnabled()) sendKey(key, false, (uint16_t)sym.scancode, (uint32_t)sym.sym);
}

//---------------------------------------------------------------------
// Window events
//---------------------------------------------------------------------
static void closeRequest(void)
{
	// Asks whether to quit the game; the first button stops the main loop, the second only
	// dismisses the box.
	OverlayMessage message;
	message.window = g_clientContext.window;
	message.addLine("是否退出游戏", 0xff000000);
	message.priority = 0;
	message.firstButtonShown = true;
	message.firstButtonAction = []() {
		g_clientContext.running = 0;
		return false;
	};
	message.secondButtonShown = true;
	message.secondButtonAction = []() { return false; };
	int shown = -1;
	shown = shellPlayer().showWarning(true, &message);
	// No renderer yet: nothing to ask in, so the close ends the program.
	if (shown < 0) g_clientContext.running = 0;
}

static void windowEvent(const SDL_WindowEvent &event)
{
	Player &player = shellPlayer();
	// Minimizing pauses audio and asks the server to stop encoding; restoring resumes both;
	// maximizing only resumes audio.
	switch (event.event) {
	case SDL_WINDOWEVENT_MINIMIZED:
		player.pauseAudio(true);
		SendStopEncodeMsg();
		break;
	case SDL_WINDOWEVENT_MAXIMIZED:
		player.pauseAudio(false);
		break;
	case SDL_WINDOWEVENT_RESTORED:
		player.pauseAudio(false);
		SendStartEncodeMsg();
		break;
	case SDL_WINDOWEVENT_SIZE_CHANGED: {
		player.resizeRenderer();
		int index = windowMapFind(event.windowID);
		if (index < 0) break;
		windowGeometrySetWindow(index, event.data1, event.data2);
		// The resize fills the title format with the new window size, kept to a 63-byte UTF-8
		// prefix, and records it as the current title.
		std::string title = utf8Prefix(windowTitleFormat(index, event.data1, event.data2), 63);
		SDL_Window *window = SDL_GetWindowFromID(event.windowID);
		if (window != nullptr) SDL_SetWindowTitle(window, title.c_str());
		windowTitleSetCurrent(title);
		CXLogInfo("event window #%d(%x) resized: w=%d h=%d", index, event.windowID, event.data1, event.data2);
		break;
	}
	case SDL_WINDOWEVENT_ENTER:
		g_mouseInside = true;
		break;
	case SDL_WINDOWEVENT_LEAVE:
		g_mouseInside = false;
		break;
	case SDL_WINDOWEVENT_CLOSE:
		closeRequest();
		break;
	default:
		break;
	}
}

//---------------------------------------------------------------------
// Mouse
//---------------------------------------------------------------------
static uint8_t swappedButton(uint8_t button)
{
	if (!g_mouseButtonsSwapped) return button;
	if (button == SDL_BUTTON_LEFT) return SDL_BUTTON_RIGHT;
	if (button == SDL_BUTTON_RIGHT) return SDL_BUTTON_LEFT;
	return button;
}

static void mouseMotion(const SDL_MouseMotionEvent &motion)
{
	WindowGeometry g;
	// Motion goes only for a mapped window with control and motion sending both on; only the low
	// eight bits of the button state are sent.
	if (!knownWindow(motion.windowID, &g) || !controlEnabled() || !sendMouseMotionEnabled()) return;
	uint8_t message[MOUSE_MESSAGE_SIZE];
	buildMouseMotionMessage(message, (uint8_t)(motion.state & 0xFF), g_relativeMouseMode,
		scaleWindowToVideo(motion.x, g.videoWidth, g.windowWidth),
		scaleWindowToVideo(motion.y, g.videoHeight, g.windowHeight),
		scaleWindowToVideo(motion.xrel, g.videoWidth, g.windowWidth),
		scaleWindowToVideo(motion.yrel, g.videoHeight, g.windowHeight));
	ctrl_client_sendmsg(message, sizeof(message));
}

static void mouseButton(const SDL_MouseButtonEvent &button)
{
	Player &player = shellPlayer();
	// A click on the overlay stays local; a press while a warning is shown is dropped, though its
	// release is still sent.
	if (player.overlayHitTest(button.x, button.y)) return;
	bool down = button.type == SDL_MOUSEBUTTONDOWN;
	if (down && player.warningShown()) return;
	WindowGeometry g;
	if (!knownWindow(button.windowID, &g) || !controlEnabled()) return;
	uint8_t message[MOUSE_MESSAGE_SIZE];
	buildMouseButtonMessage(message, down, button.clicks, swappedButton(button.button),
		scaleWindowToVideo(button.x, g.videoWidth, g.windowWidth),
		scaleWindowToVideo(button.y, g.videoHeight, g.windowHeight));
	ctrl_client_sendmsg(message, sizeof(message));
}

static void mouseWheel(const SDL_MouseWheelEvent &wheel)
{
	if (!controlEnabled() || !sendMouseMotionEnabled()) return;
	uint8_t message[MOUSE_MESSAGE_SIZE];
	// Through int16 so a negative y wraps: a wheel step of -1 is sent as 65535.
	buildMouseWheelMessage(message, (uint16_t)(int16_t)wheel.y, (uint16_t)wheel.direction);
	ctrl_client_sendmsg(message, sizeof(message));
}

//---------------------------------------------------------------------
// User events
//---------------------------------------------------------------------
static std::atomic<bool> s_cursorTimerPending{false};

// An animated cursor's next frame is due: set the cursor again on the main
// thread.
static Uint32 cursorFrameDue(Uint32, void *)
{
	s_cursorTimerPending = false;
	SDL_Event event;
	SDL_zero(event);
	event.type = SDL_USEREVENT;
	event.user.code = SDL_USEREVENT_SETCURSOR;
	SDL_PushEvent(&event);
	// Returning 0 makes the SDL timer fire once; the next frame's timer is started by applyCursor.
	return 0;
}

// Shows the current cursor when it is visible and loaded, otherwise none.
static void applyCursor(void)
{
	GlobalVariable &cursors = GlobalVariable::Instance();
	PlatformCursor *cursor = cursors.currentCursor.load();
	uint32_t remainingMs = 0;
	SDL_Cursor *handle = cursor ? platformCursorHandle(cursor, &remainingMs) : nullptr;
	if (cursors.cursorVisible.load() && handle != nullptr) {
		SDL_SetCursor(handle);
		SDL_ShowCursor(SDL_ENABLE);
		// A positive remaining time marks an animated cursor's frame; the exchange lets only one
		// timer run, and a failed SDL_AddTimer clears the flag so the next apply tries again.
		if (remainingMs > 0 && !s_cursorTimerPending.exchange(true)) {
			if (SDL_AddTimer(remainingMs, cursorFrameDue, nullptr) == 0) s_cursorTimerPending = false;
		}
	} else {
		SDL_ShowCursor(SDL_DISABLE);
	}
}

void CreateWindow(void)
{
	inputEvents().createWindow();
}

void InputEvents::createWindow()
{
	ClientContext &ctx = g_clientContext;
	// A window made once is kept: later calls, such as a second create user event, do nothing.
	if (ctx.window != nullptr) return;
	int width = 0, height = 0;
	shellPlayer().videoSize(&width, &height);
	// An unknown or invalid video size makes both sides 0.
	if (width <= 0 || height <= 0) width = height = 0;

	Uint32 flags = SDL_WINDOW_RESIZABLE;
	if (ctx.windowType == 1) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_RESIZABLE;
	if (config_get_bool("fullscreen", 0))
		flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE;
	if (g_relativeMouseMode) flags |= SDL_WINDOW_INPUT_GRABBED;
	flags |= SDL_WINDOW_ALLOW_HIGHDPI;
	// The player loaded the GL driver ahead: the window is made for it now
	// rather than made again when the renderer comes.
	if (SDL_GL_GetProcAddress("glGetString") != nullptr) flags |= SDL_WINDOW_OPENGL;

	// The title format is filled with the window index and the video size, as
	// every later resize does, so the first title never shows its "%d"s.
	snprintf(ctx.firstWindowTitle, sizeof(ctx.firstWindowTitle), "%s",
		utf8Prefix(windowTitleFormat(0, width, height), sizeof(ctx.firstWindowTitle) - 1).c_str());
	// The window the player made ahead with its driver, when there is one.
	SDL_Window *window = SdlRenderer::showPreloadedWindow(ctx.firstWindowTitle, width, height, flags);
	if (window == nullptr)
		window = SDL_CreateWindow(ctx.firstWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
			height, flags);
	// No window at all is fatal: the exception leaves the event handler.
	if (window == nullptr) {
		CXLogInfo("[SDL] Create window( %d x %d) failed.", width, height);
		throw std::runtime_error("CreateWindow() Failed.");
	}
	ctx.window = window;
	windowTitleSetCurrent(ctx.firstWindowTitle);

	// Every platform stand-in acts on the SDL window itself; its id is what
	// the window information gives here.
	uint32_t id = SDL_GetWindowID(window);
	// With id 0 the window stays in the context but is never mapped, so knownWindow refuses its
	// mouse events.
	if (id == 0) {
		CXLogInfo("[SDL] Get window info failed.");
		return;
	}
	ctx.nativeWindow = window;
	ctx.windowId = id;
	// The minimum is a quarter of the video: 1920x1080 allows down to 480x270.
	if (width >= 4 && height >= 4) SDL_SetWindowMinimumSize(window, width / 4, height / 4);
	windowGeometrySetWindow(0, width, height);
	windowGeometrySetVideo(0, width, height);
	windowMapSet(id, 0);
	// The pointer starts in the middle, and text input stays off until a text-input user event
	// turns it on.
	SDL_WarpMouseInWindow(window, width / 2, height / 2);
	SDL_StopTextInput();
	if (g_relativeMouseMode) {
		SDL_SetRelativeMouseMode(SDL_TRUE);
		_grabToggle = 0;
		CXLogInfo("[SDL] relative mouse mode enabled.");
	}
}

void InputEvents::userEvent(const SDL_UserEvent &user)
{
	Player &player = shellPlayer();
	SDL_Window *window = g_clientContext.window;
	switch (user.code) {
	case SDL_USEREVENT_NATIVE_WINDOW:
		break;
	case SDL_USEREVENT_OPEN_AUDIO:
		player.openAudio();
		break;
	case SDL_USEREVENT_RENDER:
		onDrawEvent(player);
		break;
	case SDL_USEREVENT_SETCURSOR:
		// The cursor of a window is set here, where the system would ask
		// for it.
		if (user.data1 != nullptr) printf("SDL_USEREVENT_SETCURSOR\n");
		if (window != nullptr) applyCursor();
		break;
	case SDL_USEREVENT_TEXT_RECT: {
		WindowGeometry g = windowGeometry(0);
		SDL_Rect rect;
		// The caret position travels as the two pointer values, in video pixels of window 0, and
		// is scaled to window pixels.
		rect.x = imeCoordinateToWindow((intptr_t)user.data1, g.videoWidth, g.windowWidth);
		rect.y = imeCoordinateToWindow((intptr_t)user.data2, g.videoHeight, g.windowHeight);
		rect.w = 0;
		rect.h = 0;
		SDL_SetTextInputRect(&rect);
		break;
	}
	case SDL_USEREVENT_TEXT_INPUT:
		// A non-null data1 starts text input, null stops it.
		if (user.data1 != nullptr) SDL_StartTextInput();
		else SDL_StopTextInput();
		break;
	case SDL_USEREVENT_SET_TITLE:
		if (window != nullptr) {
			std::string title = windowTitleText();
			SDL_SetWindowTitle(window, title.c_str());
			windowTitleSetCurrent(title);
			CXLogInfo("%s set SDL_USEREVENT_SET_TITLE", "ProcessEvent");
		}
		break;
	case SDL_USEREVENT_CREATE_WINDOW:
		createWindow();
		break;
	case SDL_USEREVENT_CREATE_RENDERER:
		if (window != nullptr) player.createRenderer(window);
		break;
	default:
		break;
	}
}

//---------------------------------------------------------------------
// Composition
//---------------------------------------------------------------------
// The input method reports its composition as editing events: text while
// composing, then an empty text when the composition is committed or
// dropped. The first text opens the composition, each text updates it and
// the empty one closes it.
void InputEvents::textEditing(const SDL_TextEditingEvent &edit)
{
	// Every editing event, the empty one too, stamps the time textInput checks for its 50 ms rule.
	_textEditTimeUs = nowUs();
	if (edit.text[0] == '\0') {
		if (_composing) {
			_composing = false;
			CXLogInfo("WM_IME_ENDCOMPOSITION");
		}
		return;
	}
	if (!_composing) {
		_composing = true;
		CXLogInfo("WM_IME_STARTCOMPOSITION");
	}
	std::u16string units = toUtf16(edit.text);
	// Only the last code unit of the composition is sent, with the cursor start; a negative start
	// is sent as 0.
	uint32_t latest = units.empty() ? 0 : units.back();
	CXLogInfo("WM_IME_COMPOSITION");
	uint8_t message[IME_MESSAGE_SIZE];
	buildImeMessage(message, IME_KIND_COMPOSITION, latest, (uint32_t)(edit.start < 0 ? 0 : edit.start));
	ctrl_client_sendmsg(message, sizeof(message));
}

//---------------------------------------------------------------------
// Power
//---------------------------------------------------------------------
uint32_t powerEventType(void)
{
	// The other threads' user events use SDL_USEREVENT without registering
	// it, and SDL hands that very number out first: skip it.
	static const uint32_t type = []() {
		// Registered once, on first use; SDL_RegisterEvents returns (Uint32)-1 when no numbers are
		// left, which postPowerEvent checks.
		uint32_t t = SDL_RegisterEvents(1);
		if (t == SDL_USEREVENT) t = SDL_RegisterEvents(1);
		return t;
	}();
	return type;
}

void postPowerEvent(bool sleeping)
{
	// With no event type registered the power change is dropped.
	if (powerEventType() == (uint32_t)-1) return;
	SDL_Event event;
	SDL_zero(event);
	event.type = powerEventType();
	// Code 1 (sleeping) pauses audio in powerEvent, 0 resumes it.
	event.user.code = sleeping ? 1 : 0;
	SDL_PushEvent(&event);
}

static void powerEvent(const SDL_UserEvent &user)
{
	Player &player = shellPlayer();
	player.pauseAudio(user.code != 0);
}

//---------------------------------------------------------------------
// The handler
//---------------------------------------------------------------------
void ProcessEvent(SDL_Event *event)
{
	inputEvents().process(event);
}

void InputEvents::process(SDL_Event *event)
{
	// Both run for every event before it is dispatched, whatever its type.
	reportTitle();
	shellPlayer().overlayEvent(event);
	switch (event->type) {
	case SDL_QUIT:
		g_clientContext.running = 0;
		break;
	case SDL_WINDOWEVENT:
		windowEvent(event->window);
		break;
	case SDL_KEYDOWN:
		keyDown(event->key);
		break;
	case SDL_KEYUP:
		keyUp(event->key);
		break;
	case SDL_TEXTEDITING:
		textEditing(event->edit);
		break;
	case SDL_TEXTINPUT:
		textInput(&event->text);
		break;
	case SDL_MOUSEMOTION:
		mouseMotion(event->motion);
		break;
	case SDL_MOUSEBUTTONDOWN:
	case SDL_MOUSEBUTTONUP:
		mouseButton(event->button);
		break;
	case SDL_MOUSEWHEEL:
		mouseWheel(event->wheel);
		break;
	// Adding or removing an audio device closes the player's audio.
	case SDL_AUDIODEVICEADDED:
	case SDL_AUDIODEVICEREMOVED:
		shellPlayer().closeAudio();
		break;
	case SDL_USEREVENT:
		userEvent(event->user);
		break;
	default:
		// The power type is only known at run time, so it is matched here rather than by a case
		// label.
		if (event->type == powerEventType()) powerEvent(event->user);
		break;
	}
}
