// InputEvents: the main thread's handler of every SDL event the main loop
// passes on. Keyboard, mouse, wheel, text and clipboard input become control
// messages for the streaming server; window events pause audio, stop and
// restart the encoder and ask before closing; the SDL user events of the
// other threads are carried out here.
//
// Every message is built zeroed in a local buffer and handed to
// ctrl_client_sendmsg, which copies it. Header sizes and input fields are
// big-endian, the other body fields little-endian.
#ifndef PLAYWIRE_INPUTEVENTS_H
#define PLAYWIRE_INPUTEVENTS_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>

union SDL_Event;
struct SDL_TextInputEvent;
struct SDL_TextEditingEvent;
struct SDL_KeyboardEvent;
struct SDL_UserEvent;

// Client-to-server message types and sizes built here.
enum {
	SDL_EVENT_MSGTYPE_KEYBOARD = 1,
	SDL_EVENT_MSGTYPE_MOUSEKEY = 2,
	SDL_EVENT_MSGTYPE_MOUSEMOTION = 3,
	SDL_EVENT_MSGTYPE_MOUSEWHEEL = 4,
	SDL_EVENT_MSGTYPE_IME = 7,
	SDL_EVENT_MSGTYPE_CLIPBOARD = 13,
	SDL_EVENT_MSGTYPE_TITLE_INFO = 19,
	SDL_EVENT_MSGTYPE_STOP_ENCODE = 32,
	SDL_EVENT_MSGTYPE_START_ENCODE = 33,
	SDL_EVENT_PLAYER_INFO_F12 = 3,

	KEY_MESSAGE_SIZE = 19,
	MOUSE_MESSAGE_SIZE = 16,
	IME_MESSAGE_SIZE = 504,
	CLIPBOARD_MESSAGE_SIZE = 510,
	CLIPBOARD_TEXT_MAX = 500,
	TITLE_MESSAGE_SIZE = 522,
	TITLE_TEXT_MAX = 512,
	ENCODE_SWITCH_MESSAGE_SIZE = 504,
	F12_MESSAGE_SIZE = 4,

	IME_KIND_CHARACTER = 0,
	IME_KIND_COMPOSITION = 3,
};

// Microseconds since 1970.
typedef int64_t (*ShellClock)(void);

// The handler and the state it keeps on the main thread: the title report's
// last time, the Shift and text-edit time stamps, the last typed text's
// time, the debug overlay switch, the composition and the back-quote grab
// toggle. The program keeps one, which ProcessEvent, text_input_process and
// CreateWindow use; a test builds its own.
class InputEvents {
public:
	// Times come from `clock`; null takes the system clock.
	explicit InputEvents(ShellClock clock = nullptr);
	InputEvents(const InputEvents &) = delete;
	InputEvents &operator=(const InputEvents &) = delete;

	void process(SDL_Event *event);
	void textInput(const SDL_TextInputEvent *event);
	void createWindow();

private:
	void reportTitle();
	void sendImeCharacter(uint32_t character, uint32_t second);
	void keyDown(const SDL_KeyboardEvent &key);
	void keyUp(const SDL_KeyboardEvent &key);
	void textEditing(const SDL_TextEditingEvent &edit);
	void userEvent(const SDL_UserEvent &user);
	int64_t nowUs() const { return _clock(); }

	const ShellClock _clock;
	int64_t _lastTitleReportMs = 0;
	int64_t _shiftTimeUs = 0;
	int64_t _textEditTimeUs = 0;
	uint32_t _lastTextTime = 0;
	bool _debugOverlay = false;
	bool _composing = false;
	int _grabToggle = 1;
};

// The program's handler.
InputEvents &inputEvents(void);

// Creates the main window on the stream-ready event: once, sized to the
// parsed video; nothing when it exists. Throws
// std::runtime_error("CreateWindow() Failed.") when SDL cannot create it.
void CreateWindow(void);

// The handler; returns nothing the caller uses.
void ProcessEvent(SDL_Event *event);
// Sends type 33 (window restored, and once at start-up).
void SendStartEncodeMsg(void);
// Sends type 32 (window minimised).
void SendStopEncodeMsg(void);
// Composition (SDL_TEXTEDITING) goes out as type 7 kind 3: first the last
// UTF-16 code unit of the composed text, second the cursor position in it.

// The typed-character path of SDL_TEXTINPUT.
void text_input_process(const SDL_TextInputEvent *event);

// A window point in video pixels: round(v * video / window) in double
// precision, half away from zero, cut to the 16 bits of the field. A window
// size of 0 leaves the value as it is.
uint16_t scaleWindowToVideo(int value, int videoSize, int windowSize);
// A video point in window pixels (single precision, roundf).
int scaleVideoToWindow(int value, int videoSize, int windowSize);
// A point of the IME rectangle the server sends (any 32-bit value) in
// window coordinates, held to the picture.
int imeCoordinateToWindow(intptr_t value, int videoSize, int windowSize);

// Suspend and resume reach the main thread as an SDL event of this type
// (code 1 before sleeping, 0 after waking): suspend pauses audio, resume
// resumes it. postPowerEvent may be called from any thread.
uint32_t powerEventType(void);
void postPowerEvent(bool sleeping);

// Message builders; each fills `out` (zeroed first) and returns the size.
int buildKeyMessage(uint8_t *out, bool down, uint8_t repeat, uint16_t scancode,
	uint32_t symbol, uint16_t modifiers);
int buildMouseButtonMessage(uint8_t *out, bool down, uint8_t clicks, uint8_t button,
	uint16_t x, uint16_t y);
int buildMouseMotionMessage(uint8_t *out, uint8_t buttons, bool relative, uint16_t x,
	uint16_t y, uint16_t xMotion, uint16_t yMotion);
int buildMouseWheelMessage(uint8_t *out, uint16_t amount, uint16_t direction);
int buildImeMessage(uint8_t *out, uint32_t kind, uint32_t first, uint32_t second);
int buildTypedCharacterMessage(uint8_t *out, uint16_t codeUnit, uint32_t timestamp);
// The first 500 bytes of text at most.
int buildClipboardMessage(uint8_t *out, const char *text, size_t length);
// The first 512 bytes of the title at most.
int buildTitleMessage(uint8_t *out, const char *title, size_t length);
int buildEncodeSwitchMessage(uint8_t *out, uint8_t type);

// Shell state that the server-message dispatcher shares with the handler.
// The title report switch; the server's set-title message turns it off.
extern std::atomic<bool> g_titleReportOn;
// Whether the mouse is inside the window (1 at start).
extern std::atomic<bool> g_mouseInside;
// The server's primary/secondary button swap. There is no system-wide
// setting to flip here, so the handler swaps buttons 1 and 3 itself.
extern std::atomic<bool> g_mouseButtonsSwapped;

// Relative mouse mode as configured ("control-relative-mouse-mode").
extern bool g_relativeMouseMode;

#endif
