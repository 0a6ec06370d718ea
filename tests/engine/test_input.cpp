// Input events: the bytes of every control message built from SDL input,
// the text-input filters, coordinate scaling, window events and the main
// thread's user events.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <SDL.h>

#include "CXLog.h"
#include "ClientContext.h"
#include "ControllerQueue.h"
#include "InputEvents.h"
#include "RtspConfig.h"
#include "support/session_players.h"
#include "OverlayMessage.h"

namespace {

// The handler's clock reads this value through fakeClock, so each test moves time by hand to land
// exactly on a window edge, such as 299999 µs and then 1 µs more for the shift window. SetUp
// resets it to a fixed nonzero start.
int64_t g_fakeNowUs = 0;
int64_t fakeClock(void) { return g_fakeNowUs; }

// Copies exactly n bytes, embedded zeros included, so whole messages can be compared with == and
// substr.
std::string bytes(const uint8_t *p, int n) { return std::string((const char *)p, (size_t)n); }

// Reads a big-endian 16-bit field, casting each char to uint8_t before shifting so bytes of 0x80
// and above do not sign-extend; bytes ff fe give 0xFFFE. There is no bounds check, so at + 1 must
// lie inside m.
uint16_t be16(const std::string &m, size_t at) { return (uint16_t)(((uint8_t)m[at] << 8) | (uint8_t)m[at + 1]); }
uint32_t be32(const std::string &m, size_t at)
{
	return ((uint32_t)(uint8_t)m[at] << 24) | ((uint32_t)(uint8_t)m[at + 1] << 16) |
		((uint32_t)(uint8_t)m[at + 2] << 8) | (uint8_t)m[at + 3];
}
// Little-endian counterpart of be32, used for the text-length and timestamp fields. A timestamp of
// 0x01020304 is stored as 04 03 02 01.
uint32_t le32(const std::string &m, size_t at)
{
	return (uint8_t)m[at] | ((uint32_t)(uint8_t)m[at + 1] << 8) | ((uint32_t)(uint8_t)m[at + 2] << 16) |
		((uint32_t)(uint8_t)m[at + 3] << 24);
}

// Records what the input handler asks of the player.
class InputPlayer : public QuietPlayer {
public:
	// Ignores the coordinates, so a test decides by itself whether the overlay swallows a click.
	bool overlayHitTest(int, int) override { return hit; }
	bool warningShown() override { return warning; }
	// Keeps only the event type, which is enough to check the order in which the overlay saw
	// events.
	void overlayEvent(const SDL_Event *e) override { overlayEvents.push_back(e->type); }
	void pauseAudio(bool pause) override { pauses.push_back(pause); }
	// Copies the message only when it is being shown and is non-null, so a test can inspect its
	// lines and call its button actions later. The returned answer decides what the handler does
	// next: -1 by default, which the close test sees as closing at once.
	int showWarning(bool show, const OverlayMessage *m) override
	{
		if (show && m) shownWarning = *m;
		return warningAnswer;
	}
	void resizeRenderer() override { resized++; }
	// The comma operator counts the call and still returns 0 as success.
	int openAudio() override { return ++audioOpened, 0; }
	int render(const std::string &) override { return ++renders, 0; }
	int createRenderer(SDL_Window *) override { return ++renderers, 0; }
	// The window-creation test sets these to 640x360 and expects a window of that size.
	void videoSize(int *width, int *height) override
	{
		*width = videoWidth;
		*height = videoHeight;
	}

	bool hit = false;
	bool warning = false;
	std::vector<Uint32> overlayEvents;
	std::vector<bool> pauses;
	int warningAnswer = -1;  // no renderer to show it in
	OverlayMessage shownWarning;
	int resized = 0;
	int audioOpened = 0;
	int renders = 0;
	int renderers = 0;
	int videoWidth = 0;
	int videoHeight = 0;
};

class InputEventsTest : public ::testing::Test {
protected:
	// Gives every test the same world. Control and mouse motion are on, and window id 7, which all
	// helpers use by default, maps to channel 0. That channel shows 1920x1080 video in a 960x540
	// window, so window coordinates double on both axes.
	void SetUp() override
	{
		ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
		ASSERT_EQ(ctrl_queue_init(), 0);
		shellSetPlayer(&player);
		// The global config is pointed at a local record, and the old pointer is kept so TearDown
		// can put it back.
		_savedConfig = g_rtspConfig;
		g_rtspConfig = &g_rtspConfigRecord;
		g_rtspConfig->controlEnabled = 1;
		g_rtspConfig->sendMouseMotion = 1;
		clientContextReset();
		g_titleReportOn = true;
		g_mouseInside = true;
		g_mouseButtonsSwapped = false;
		g_relativeMouseMode = false;
		windowMapClear();
		windowMapSet(7, 0);
		windowGeometrySetVideo(0, 1920, 1080);
		windowGeometrySetWindow(0, 960, 540);
		g_fakeNowUs = 1700000000LL * 1000000;
		// Text input is stopped and modifiers are cleared so no test starts with the typing filter
		// or a held ctrl left over from SDL state.
		SDL_StopTextInput();
		SDL_SetModState(KMOD_NONE);
	}

	// Undoes SetUp. The window some tests create is destroyed before the context is reset, and the
	// queue is drained so no message leaks into the next test.
	void TearDown() override
	{
		if (g_clientContext.window != nullptr) SDL_DestroyWindow(g_clientContext.window);
		clientContextReset();
		windowMapClear();
		shellSetPlayer(nullptr);
		g_rtspConfig = _savedConfig;
		drain();
		SDL_Quit();
	}

	// Every queued message, oldest first.
	std::vector<std::string> drain()
	{
		std::vector<std::string> all;
		// Each unit is copied using its stated length, because messages are full of zero bytes,
		// and released before the next peek; the loop ends when peek returns nullptr.
		for (const char *unit = ctrl_queue_peek_msg(); unit != nullptr; unit = ctrl_queue_peek_msg()) {
			all.emplace_back(ctrl_queue_unit_message(unit), (size_t)ctrl_queue_unit_length(unit));
			ctrl_queue_release_msg(unit);
		}
		return all;
	}

	// Queued messages of one type.
	std::vector<std::string> drainType(int type)
	{
		std::vector<std::string> out;
		for (const std::string &m : drain()) {
			// In every layout checked here, byte 2 holds the message type, for example 0x01 for a
			// key.
			if ((uint8_t)m[2] == type) out.push_back(m);
		}
		return out;
	}

	void key(SDL_EventType type, SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod = KMOD_NONE,
		Uint8 repeat = 0)
	{
		// The event is zeroed first so every field the helper does not set reads as 0.
		SDL_Event e;
		memset(&e, 0, sizeof(e));
		e.type = type;
		e.key.windowID = 7;
		e.key.repeat = repeat;
		e.key.keysym.sym = sym;
		e.key.keysym.scancode = scancode;
		e.key.keysym.mod = mod;
		events.process(&e);
	}

	void text(const char *utf8, Uint32 timestamp = 1234)
	{
		SDL_Event e;
		memset(&e, 0, sizeof(e));
		e.type = SDL_TEXTINPUT;
		e.text.timestamp = timestamp;
		// snprintf truncates to SDL's fixed text buffer and always zero-terminates it.
		snprintf(e.text.text, sizeof(e.text.text), "%s", utf8);
		events.process(&e);
	}

	void windowEvent(Uint8 what, int data1 = 0, int data2 = 0, Uint32 id = 7)
	{
		SDL_Event e;
		memset(&e, 0, sizeof(e));
		e.type = SDL_WINDOWEVENT;
		e.window.windowID = id;
		e.window.event = what;
		e.window.data1 = data1;
		e.window.data2 = data2;
		events.process(&e);
	}

	void button(Uint32 type, int x, int y, Uint8 which = SDL_BUTTON_LEFT, Uint32 id = 7)
	{
		SDL_Event e;
		memset(&e, 0, sizeof(e));
		e.type = type;
		e.button.windowID = id;
		e.button.button = which;
		// A click count of 2 lets the mouse test see the count copied into byte 3.
		e.button.clicks = 2;
		e.button.x = x;
		e.button.y = y;
		events.process(&e);
	}

	// The data fields carry pointer-sized integers, for example a flag for TEXT_INPUT or a string
	// pointer for STALL_TEXT.
	void user(int code, intptr_t data1 = 0, intptr_t data2 = 0)
	{
		SDL_Event e;
		memset(&e, 0, sizeof(e));
		e.type = SDL_USEREVENT;
		e.user.code = code;
		e.user.data1 = (void *)data1;
		e.user.data2 = (void *)data2;
		events.process(&e);
	}

	InputPlayer player;
	// The handler under test, on the test's clock.
	InputEvents events{fakeClock};
	RtspConfig *_savedConfig = nullptr;
};

//---------------------------------------------------------------------
// Message layouts
//---------------------------------------------------------------------
TEST(InputMessages, LayoutsAreByteExact)
{
	struct Case {
		const char *name;
		std::string message;
		std::string expectedHead;  // the first bytes
		size_t size;
	};
	// One buffer large enough for any builder. Each builder returns the number of bytes it wrote,
	// and add copies exactly that many.
	uint8_t b[CLIPBOARD_MESSAGE_SIZE + TITLE_MESSAGE_SIZE];
	std::vector<Case> cases;
	auto add = [&](const char *name, int n, const std::string &head) {
		cases.push_back({name, bytes(b, n), head, (size_t)n});
	};
	// Traced: the big-endian size 0x0013 is 19; type 1 at byte 2; down flag 1 at byte 4; repeat 2
	// in bytes 5-6; scancode 0x0104 in bytes 7-8; sym in bytes 9-12; mod 0x0241 in bytes 17-18.
	// These are the same offsets the keyboard test reads.
	add("key down", buildKeyMessage(b, true, 2, 0x0104, 0x40000044, 0x0241),
		std::string("\x00\x13\x01\x00\x01\x00\x02\x01\x04\x40\x00\x00\x44\x00\x00\x00\x00\x02\x41", 19));
	// 16 bytes: type 2; click count 3 at byte 3; released (0) at byte 4; button 2 at byte 5; x
	// 0x0302 in bytes 8-9; y 0x0201 in bytes 10-11.
	add("mouse button", buildMouseButtonMessage(b, false, 2, 3, 0x0302, 0x0201),
		std::string("\x00\x10\x02\x02\x00\x03\x00\x00\x03\x02\x02\x01\x00\x00\x00\x00", 16));
	// Type 3: state 5 at byte 6; the flag as 1 at byte 7; x 10 and y 20; xrel 0xFFFE (-2 in 16
	// bits) in bytes 12-13; yrel 3 in bytes 14-15.
	add("mouse motion", buildMouseMotionMessage(b, 0x05, true, 10, 20, 0xFFFE, 3),
		std::string("\x00\x10\x03\x00\x00\x00\x05\x01\x00\x0a\x00\x14\xff\xfe\x00\x03", 16));
	add("wheel", buildMouseWheelMessage(b, 0xFFFF, 1),
		std::string("\x00\x10\x04\x00\x00\x00\x00\x00\xff\xff\x00\x01\x00\x00\x00\x00", 16));
	// 0x01f8 is 504 bytes of type 7. Kind 0 is in bytes 4-7, code 97 in 8-11 and count 1 in 12-15,
	// all big-endian, while the timestamp in bytes 20-23 is little-endian.
	add("typed character", buildTypedCharacterMessage(b, 97, 0x01020304),
		std::string("\x01\xf8\x07\x00\x00\x00\x00\x00\x00\x00\x00\x61\x00\x00\x00\x01\x00\x00\x00\x00\x04\x03\x02\x01", 24));
	add("stop encode", buildEncodeSwitchMessage(b, SDL_EVENT_MSGTYPE_STOP_ENCODE),
		std::string("\x01\xf8\x20\x00\x01\x00\x00\x00\x01\x00\x00\x00", 12));
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		ASSERT_EQ(c.message.size(), c.size);
		EXPECT_EQ(c.message.substr(0, c.expectedHead.size()), c.expectedHead);
		// npos means every byte after the expected head, up to the returned size, is zero, so the
		// builders leave no stale buffer bytes behind.
		EXPECT_EQ(c.message.find_first_not_of('\0', c.expectedHead.size()), std::string::npos);
	}
}

TEST(InputMessages, LongTextsAreCutAndZeroTerminated)
{
	std::string clip(600, 'x');
	uint8_t b[TITLE_MESSAGE_SIZE];
	// 600 characters are cut to 500. The message is the 8-byte header, the 500 text bytes and a
	// zero at 508, 510 bytes in all.
	ASSERT_EQ(buildClipboardMessage(b, clip.data(), clip.size()), 510);
	std::string m = bytes(b, 510);
	// The total size at byte 0 is big-endian, while the text length at byte 4 is little-endian.
	EXPECT_EQ(be16(m, 0), 510);
	EXPECT_EQ(le32(m, 4), 500u);
	EXPECT_EQ(m.substr(8, 500), std::string(500, 'x'));
	EXPECT_EQ(m[508], '\0');

	std::string title(700, 't');
	// Titles allow 512 text bytes, so 700 are cut and the message is 522 bytes.
	ASSERT_EQ(buildTitleMessage(b, title.data(), title.size()), 522);
	m = bytes(b, 522);
	EXPECT_EQ(le32(m, 4), 512u);
	EXPECT_EQ(m.substr(8, 512), std::string(512, 't'));
}

TEST(InputMessages, CoordinatesScaleToVideoAndBack)
{
	// Traced: 480 * 1920 / 960 = 960. In the 3/2 cases, ±1.5 round away from zero to ±2, and -2
	// kept as 16 bits is 0xFFFE. A window size of 0 returns the value unchanged.
	struct Case {
		int value, video, window, expected;
	} cases[] = {
		{480, 1920, 960, 960},
		{270, 1080, 540, 540},
		{1, 3, 2, 2},         // 1.5 rounds away from zero
		{-1, 3, 2, 0xFFFE},   // -1.5 -> -2, cut to 16 bits
		{123, 1920, 0, 123},  // no window size yet
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.value);
		EXPECT_EQ(scaleWindowToVideo(c.value, c.video, c.window), c.expected);
	}
	EXPECT_EQ(scaleVideoToWindow(960, 1920, 960), 480);
	EXPECT_EQ(scaleVideoToWindow(5, 1920, 960), 3);  // roundf(2.5)
}

//---------------------------------------------------------------------
// Keyboard
//---------------------------------------------------------------------
TEST_F(InputEventsTest, KeysAreFilteredWhileTextInputIsActive)
{
	struct Case {
		const char *name;
		bool typing;
		SDL_Keycode sym;
		SDL_Scancode scancode;
		Uint16 mod;
		int expectedScancode;  // -1: no key message
		uint32_t expectedSym;
	};
	const Case cases[] = {
		{"letter, not typing", false, SDLK_a, SDL_SCANCODE_A, KMOD_NONE, SDL_SCANCODE_A, SDLK_a},
		{"letter while typing", true, SDLK_a, SDL_SCANCODE_A, KMOD_NONE, -1, 0},
		{"ctrl+a while typing", true, SDLK_a, SDL_SCANCODE_A, KMOD_LCTRL, SDL_SCANCODE_A, SDLK_a},
		{"delete while typing", true, SDLK_DELETE, SDL_SCANCODE_DELETE, KMOD_NONE, SDL_SCANCODE_DELETE, SDLK_DELETE},
		{"backspace while typing", true, SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, KMOD_NONE, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE},
		{"arrow while typing", true, SDLK_UP, SDL_SCANCODE_UP, KMOD_NONE, SDL_SCANCODE_UP, SDLK_UP},
		{"keypad enter is return", false, SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KMOD_NONE, SDL_SCANCODE_RETURN, SDLK_RETURN},
		{"keypad enter while typing", true, SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KMOD_NONE, SDL_SCANCODE_RETURN, SDLK_RETURN},
		{"alt+return", false, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT, -1, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// SDL's text-input state is global, so each case sets it anew.
		if (c.typing) SDL_StartTextInput();
		else SDL_StopTextInput();
		key(SDL_KEYDOWN, c.sym, c.scancode, c.mod);
		std::vector<std::string> keys = drainType(SDL_EVENT_MSGTYPE_KEYBOARD);
		if (c.expectedScancode < 0) {
			EXPECT_TRUE(keys.empty());
			continue;
		}
		ASSERT_EQ(keys.size(), 1u);
		EXPECT_EQ(keys[0][4], 1);
		EXPECT_EQ(be16(keys[0], 7), c.expectedScancode);
		EXPECT_EQ(be32(keys[0], 9), c.expectedSym);
		EXPECT_EQ(be16(keys[0], 17), c.mod);
	}
}

// A key release goes out even while typing, with down flag 0 at byte 4. Right alt + return is
// dropped as well, and with control disabled nothing at all is queued.
TEST_F(InputEventsTest, KeyUpIsSentUnfilteredExceptAltReturn)
{
	SDL_StartTextInput();
	key(SDL_KEYUP, SDLK_a, SDL_SCANCODE_A);
	std::vector<std::string> keys = drainType(SDL_EVENT_MSGTYPE_KEYBOARD);
	ASSERT_EQ(keys.size(), 1u);
	EXPECT_EQ(keys[0][4], 0);
	key(SDL_KEYUP, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_RALT);
	EXPECT_TRUE(drain().empty());

	g_rtspConfig->controlEnabled = 0;
	key(SDL_KEYUP, SDLK_a, SDL_SCANCODE_A);
	EXPECT_TRUE(drain().empty());
}

TEST_F(InputEventsTest, F12SendsPlayerInfoAndCtrlVSendsTheClipboard)
{
	// F12 queues the 4-byte type-254 request before the key message itself.
	key(SDL_KEYDOWN, SDLK_F12, SDL_SCANCODE_F12);
	std::vector<std::string> all = drain();
	ASSERT_EQ(all.size(), 2u);  // the 254/3 request, then the key itself
	EXPECT_EQ(all[0], std::string("\x00\x04\xfe\x03", 4));
	EXPECT_EQ((uint8_t)all[1][2], SDL_EVENT_MSGTYPE_KEYBOARD);

	ASSERT_EQ(SDL_SetClipboardText(std::string(600, 'c').c_str()), 0);
	// Ctrl+V first queues the clipboard, 600 characters cut to 500, then the key. With an empty
	// clipboard no clipboard message is queued.
	key(SDL_KEYDOWN, SDLK_v, SDL_SCANCODE_V, KMOD_LCTRL);
	all = drain();
	ASSERT_EQ(all.size(), 2u);
	EXPECT_EQ((uint8_t)all[0][2], SDL_EVENT_MSGTYPE_CLIPBOARD);
	EXPECT_EQ(le32(all[0], 4), 500u);
	EXPECT_EQ((uint8_t)all[1][2], SDL_EVENT_MSGTYPE_KEYBOARD);

	ASSERT_EQ(SDL_SetClipboardText(""), 0);
	key(SDL_KEYDOWN, SDLK_v, SDL_SCANCODE_V, KMOD_LCTRL);
	EXPECT_TRUE(drainType(SDL_EVENT_MSGTYPE_CLIPBOARD).empty());
}

//---------------------------------------------------------------------
// Typed text
//---------------------------------------------------------------------
TEST_F(InputEventsTest, TypedCharacterGoesOutAsCodeUnitWithTimestamp)
{
	SDL_StartTextInput();
	text("a", 0x01020304);
	std::vector<std::string> all = drain();
	ASSERT_EQ(all.size(), 1u);
	EXPECT_EQ((uint8_t)all[0][2], SDL_EVENT_MSGTYPE_IME);
	EXPECT_EQ(be32(all[0], 4), 0u);
	EXPECT_EQ(be32(all[0], 8), 97u);
	EXPECT_EQ(be32(all[0], 12), 1u);
	EXPECT_EQ(le32(all[0], 20), 0x01020304u);
}

TEST_F(InputEventsTest, TypedTextFilters)
{
	SDL_StartTextInput();

	// Ctrl is read from SDL's global modifier state, not from the event, so it is set with
	// SDL_SetModState.
	SDL_SetModState(KMOD_LCTRL);
	text("a");
	EXPECT_TRUE(drain().empty()) << "ctrl held";
	SDL_SetModState(KMOD_NONE);

	text("ab");
	EXPECT_TRUE(drain().empty()) << "more than one character";

	// A shift press opens a 300 ms window in which text is dropped. At 299999 µs the text is
	// dropped; at exactly 300000 µs it is sent, so only elapsed times under 300 ms are filtered.
	key(SDL_KEYDOWN, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT);
	g_fakeNowUs += 299999;
	text("A");
	EXPECT_TRUE(drain().empty()) << "within 300 ms of shift";
	g_fakeNowUs += 1;
	text("A");
	EXPECT_EQ(drain().size(), 1u) << "300 ms after shift";

	SDL_Event edit;
	memset(&edit, 0, sizeof(edit));
	edit.type = SDL_TEXTEDITING;
	events.process(&edit);
	// Editing opens a 50 ms window: 49999 µs is dropped and 50000 µs is sent.
	g_fakeNowUs += 49999;
	text("b");
	EXPECT_TRUE(drain().empty()) << "within 50 ms of editing";
	g_fakeNowUs += 1;
	text("b");
	EXPECT_EQ(drain().size(), 1u);
}

// The three UTF-8 bytes are decoded to one code point and sent as kind IME_KIND_CHARACTER. Unlike
// a typed character, its timestamp field stays 0.
TEST_F(InputEventsTest, InputMethodTextBecomesImeCharacters)
{
	SDL_StartTextInput();
	text("\xe4\xb8\xad");  // U+4E2D
	std::vector<std::string> all = drain();
	ASSERT_EQ(all.size(), 1u);
	EXPECT_EQ((uint8_t)all[0][2], SDL_EVENT_MSGTYPE_IME);
	EXPECT_EQ(be32(all[0], 4), (uint32_t)IME_KIND_CHARACTER);
	EXPECT_EQ(be32(all[0], 8), 0x4E2Du);
	EXPECT_EQ(le32(all[0], 20), 0u) << "no typed-character timestamp";
}

// The input method's composition: the first text opens it, every text
// goes out as a kind-3 message, the empty text closes it; an empty text
// with nothing open sends and logs nothing.
TEST_F(InputEventsTest, CompositionEventsBecomeKindThreeMessages)
{
	auto edit = [this](const char *utf8, Sint32 cursor) {
		SDL_Event e;
		memset(&e, 0, sizeof(e));
		e.type = SDL_TEXTEDITING;
		e.edit.start = cursor;
		snprintf(e.edit.text, sizeof(e.edit.text), "%s", utf8);
		events.process(&e);
	};
	SDL_StartTextInput();
	// Every log level is switched on so the composition log lines reach the captured output; the
	// saved mask is restored right after so later tests keep their logging.
	uint32_t savedMask = CXLog::Instance().LevelMask();
	CXLog::Instance().SetLevelMask(255);
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	// Traced: the first empty text has nothing open and sends nothing. "n" opens and sends 'n'
	// with cursor 1. "ni" sends its last code point 'i' with cursor 2. The three-byte text sends
	// 0x4F60 with cursor 1. The next empty text closes, and the final empty text again sends
	// nothing: 3 messages.
	edit("", 0);
	edit("n", 1);
	edit("ni", 2);
	edit("\xe4\xbd\xa0", 1);  // U+4F60
	edit("", 0);
	edit("", 0);
	std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	CXLog::Instance().SetLevelMask(savedMask);

	std::vector<std::string> all = drain();
	ASSERT_EQ(all.size(), 3u);
	const uint32_t latest[] = {'n', 'i', 0x4F60};
	const uint32_t cursor[] = {1, 2, 1};
	for (size_t i = 0; i < all.size(); i++) {
		EXPECT_EQ(all[i].size(), (size_t)IME_MESSAGE_SIZE);
		EXPECT_EQ(be16(all[i], 0), (uint16_t)IME_MESSAGE_SIZE);
		EXPECT_EQ((uint8_t)all[i][2], SDL_EVENT_MSGTYPE_IME);
		EXPECT_EQ(be32(all[i], 4), (uint32_t)IME_KIND_COMPOSITION);
		EXPECT_EQ(be32(all[i], 8), latest[i]) << i;
		EXPECT_EQ(be32(all[i], 12), cursor[i]) << i;
		EXPECT_EQ(be32(all[i], 16), 0u);
	}
	auto count = [&log](const char *what) {
		size_t n = 0;
		// Searching again from at + 1 counts every occurrence. The three names differ right after
		// "WM_IME_", so none is counted inside another.
		for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) n++;
		return n;
	};
	EXPECT_EQ(count("WM_IME_STARTCOMPOSITION"), 1u) << log;
	EXPECT_EQ(count("WM_IME_COMPOSITION"), 3u) << log;
	EXPECT_EQ(count("WM_IME_ENDCOMPOSITION"), 1u) << log;
	EXPECT_LT(log.find("WM_IME_STARTCOMPOSITION"), log.find("WM_IME_ENDCOMPOSITION"));

	// A new composition opens again after the end.
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	CXLog::Instance().SetLevelMask(255);
	// After the close, a new non-empty text logs a fresh start and sends one message.
	edit("a", 1);
	log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	CXLog::Instance().SetLevelMask(savedMask);
	EXPECT_NE(log.find("WM_IME_STARTCOMPOSITION"), std::string::npos) << log;
	EXPECT_EQ(drain().size(), 1u);
}

//---------------------------------------------------------------------
// Mouse
//---------------------------------------------------------------------
TEST_F(InputEventsTest, ClickInResizedWindowArrivesInVideoPixels)
{
	// In the 960x540 window over 1920x1080 video, (480, 270) becomes (960, 540). The event's click
	// count of 2 and the down flag are copied through.
	button(SDL_MOUSEBUTTONDOWN, 480, 270);
	std::vector<std::string> all = drain();
	ASSERT_EQ(all.size(), 1u);
	EXPECT_EQ((uint8_t)all[0][2], SDL_EVENT_MSGTYPE_MOUSEKEY);
	EXPECT_EQ((uint8_t)all[0][3], 2) << "click count";
	EXPECT_EQ(all[0][4], 1);
	EXPECT_EQ(all[0][5], SDL_BUTTON_LEFT);
	EXPECT_EQ(be16(all[0], 8), 960);
	EXPECT_EQ(be16(all[0], 10), 540);

	// Window id 99 is not in the window map, so the click is dropped.
	button(SDL_MOUSEBUTTONDOWN, 1, 1, SDL_BUTTON_LEFT, 99);
	EXPECT_TRUE(drain().empty()) << "unknown window";

	// With buttons swapped, a left release is reported as the right button, so the swap applies to
	// releases as well as presses.
	g_mouseButtonsSwapped = true;
	button(SDL_MOUSEBUTTONUP, 1, 1);
	all = drain();
	ASSERT_EQ(all.size(), 1u);
	EXPECT_EQ(all[0][5], SDL_BUTTON_RIGHT);
}

TEST_F(InputEventsTest, OverlayAndWarningBoxTakeClicks)
{
	player.hit = true;
	button(SDL_MOUSEBUTTONDOWN, 10, 10);
	EXPECT_TRUE(drain().empty());

	// While a warning box is shown, presses are dropped but releases are still queued.
	player.hit = false;
	player.warning = true;
	button(SDL_MOUSEBUTTONDOWN, 10, 10);
	EXPECT_TRUE(drain().empty()) << "press dropped under a warning";
	button(SDL_MOUSEBUTTONUP, 10, 10);
	EXPECT_EQ(drain().size(), 1u) << "release still sent";
}

TEST_F(InputEventsTest, OverlaySeesEveryEventEvenTheOnesItTakes)
{
	// The overlay receives every event, including the clicks its hit test swallows and window
	// events, before the handler decides whether to send anything.
	std::vector<Uint32> &seen = player.overlayEvents;
	player.hit = true;
	button(SDL_MOUSEBUTTONDOWN, 10, 10);
	button(SDL_MOUSEBUTTONUP, 10, 10);
	windowEvent(SDL_WINDOWEVENT_ENTER);
	EXPECT_TRUE(drain().empty()) << "the game does not get the overlay's clicks";
	EXPECT_EQ(seen, (std::vector<Uint32>{SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_WINDOWEVENT}));
}

TEST_F(InputEventsTest, MotionAndWheelNeedSendMouseMotion)
{
	SDL_Event e;
	memset(&e, 0, sizeof(e));
	e.type = SDL_MOUSEMOTION;
	e.motion.windowID = 7;
	e.motion.state = SDL_BUTTON_LMASK;
	e.motion.x = 100;
	e.motion.y = 50;
	e.motion.xrel = -2;
	e.motion.yrel = 3;
	// The window-to-video doubling applies to position and to relative motion alike: (100, 50)
	// becomes (200, 100), -2 becomes -4 (0xFFFC), and 3 becomes 6. The button state is copied to
	// byte 6.
	events.process(&e);
	std::vector<std::string> all = drain();
	ASSERT_EQ(all.size(), 1u);
	EXPECT_EQ(all[0][6], SDL_BUTTON_LMASK);
	EXPECT_EQ(be16(all[0], 8), 200);
	EXPECT_EQ(be16(all[0], 10), 100);
	EXPECT_EQ(be16(all[0], 12), 0xFFFC);
	EXPECT_EQ(be16(all[0], 14), 6);

	// With sendMouseMotion off, neither the motion nor the wheel event queues anything.
	g_rtspConfig->sendMouseMotion = 0;
	events.process(&e);
	memset(&e, 0, sizeof(e));
	e.type = SDL_MOUSEWHEEL;
	e.wheel.y = -1;
	events.process(&e);
	EXPECT_TRUE(drain().empty());
}

//---------------------------------------------------------------------
// Window events
//---------------------------------------------------------------------
TEST_F(InputEventsTest, MinimiseRestoreAndMaximise)
{
	std::vector<bool> &pauses = player.pauses;
	struct Case {
		Uint8 event;
		int expectedType;
		bool expectedPause;
	} cases[] = {
		{SDL_WINDOWEVENT_MINIMIZED, SDL_EVENT_MSGTYPE_STOP_ENCODE, true},
		{SDL_WINDOWEVENT_RESTORED, SDL_EVENT_MSGTYPE_START_ENCODE, false},
		{SDL_WINDOWEVENT_MAXIMIZED, -1, false},
	};
	// Each of the three window events calls pauseAudio exactly once. Minimising pauses and sends
	// stop-encode, restoring resumes and sends start-encode, and maximising resumes without
	// sending a message.
	for (const Case &c : cases) {
		SCOPED_TRACE((int)c.event);
		pauses.clear();
		windowEvent(c.event);
		std::vector<std::string> all = drain();
		ASSERT_EQ(pauses.size(), 1u);
		EXPECT_EQ(pauses[0], c.expectedPause);
		if (c.expectedType < 0) {
			EXPECT_TRUE(all.empty());
		} else {
			ASSERT_EQ(all.size(), 1u);
			EXPECT_EQ((uint8_t)all[0][2], c.expectedType);
		}
	}
}

TEST_F(InputEventsTest, CloseAsksInTheWarningBoxOnceARendererExists)
{
	g_clientContext.running = 1;
	const OverlayMessage &shown = player.shownWarning;
	// With the default answer of -1, running drops to 0 at once.
	windowEvent(SDL_WINDOWEVENT_CLOSE);
	EXPECT_EQ(g_clientContext.running.load(), 0) << "no renderer: closes at once";

	g_clientContext.running = 1;
	// With answer 0 the window stays open and a one-line message in colour 0xff000000 is shown,
	// with both buttons and empty labels. Both actions return false; the second keeps running at
	// 1, and the first sets it to 0.
	player.warningAnswer = 0;
	windowEvent(SDL_WINDOWEVENT_CLOSE);
	EXPECT_EQ(g_clientContext.running.load(), 1);
	ASSERT_EQ(shown.lines.size(), 1u);
	EXPECT_EQ(shown.lines[0].first, "是否退出游戏");
	EXPECT_EQ(shown.lines[0].second, 0xff000000u);
	ASSERT_TRUE(shown.firstButtonShown && shown.secondButtonShown);
	EXPECT_TRUE(shown.firstButtonLabel.empty() && shown.secondButtonLabel.empty());
	EXPECT_FALSE(shown.secondButtonAction());
	EXPECT_EQ(g_clientContext.running.load(), 1) << "cancel keeps running";
	EXPECT_FALSE(shown.firstButtonAction());
	EXPECT_EQ(g_clientContext.running.load(), 0);
}

TEST_F(InputEventsTest, ResizeStoresSizeAndRetitles)
{
	g_clientContext.window = SDL_CreateWindow("t", 0, 0, 64, 64, 0);
	ASSERT_NE(g_clientContext.window.load(), nullptr);
	windowMapClear();
	uint32_t id = SDL_GetWindowID(g_clientContext.window);
	windowMapSet(id, 0);
	windowGeometrySetVideo(0, 1920, 1080);
	windowTitleSetText(DEFAULT_WINDOW_TITLE_FORMAT);
	// A size change stores 960x540 for channel 0, asks the player to resize the renderer, and
	// fills the channel and size into the title format.
	windowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 960, 540, id);
	EXPECT_EQ(player.resized, 1);
	EXPECT_EQ(windowGeometry(0).windowWidth, 960);
	EXPECT_EQ(windowGeometry(0).windowHeight, 540);
	EXPECT_STREQ(SDL_GetWindowTitle(g_clientContext.window), "Player Channel #0 (960x540)");

	// A title of more than 63 bytes is cut before a whole character, never
	// inside one: "A" and twenty three-byte characters make 61 bytes.
	std::string chinese = "A";
	// 1 + 30 * 3 = 91 bytes. The 21st character would end at byte 64, past the 63-byte limit, so
	// the title is cut to 61 bytes.
	for (int i = 0; i < 30; i++) chinese += "\xE4\xBA\x91";
	windowTitleSetText(chinese.c_str());
	windowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 800, 450, id);
	EXPECT_EQ(std::string(SDL_GetWindowTitle(g_clientContext.window)), chinese.substr(0, 61));
}

TEST_F(InputEventsTest, TitleIsReportedAtMostOncePerSecond)
{
	g_clientContext.window = SDL_CreateWindow("my title", 0, 0, 64, 64, 0);
	// Any processed event can trigger a title report. Here it carries "my title" with length 8
	// (little-endian) at byte 4 and the text from byte 8.
	key(SDL_KEYUP, SDLK_a, SDL_SCANCODE_A);
	std::vector<std::string> titles = drainType(SDL_EVENT_MSGTYPE_TITLE_INFO);
	ASSERT_EQ(titles.size(), 1u);
	EXPECT_EQ(le32(titles[0], 4), 8u);
	EXPECT_EQ(titles[0].substr(8, 8), "my title");

	// At exactly 1000 ms no second report is made, so more than a second must pass. At 1001 ms the
	// server's switch has been turned off, so there is still none.
	g_fakeNowUs += 1000 * 1000;
	key(SDL_KEYUP, SDLK_a, SDL_SCANCODE_A);
	EXPECT_TRUE(drainType(SDL_EVENT_MSGTYPE_TITLE_INFO).empty()) << "exactly 1000 ms later";
	g_fakeNowUs += 1000;
	g_titleReportOn = false;
	key(SDL_KEYUP, SDLK_a, SDL_SCANCODE_A);
	EXPECT_TRUE(drainType(SDL_EVENT_MSGTYPE_TITLE_INFO).empty()) << "switched off by the server";
}

//---------------------------------------------------------------------
// User events
//---------------------------------------------------------------------
TEST_F(InputEventsTest, UserEventsReachTheirHandlers)
{
	// OPEN_AUDIO reaches openAudio once. STALL_TEXT receives its text through a pointer in data1
	// and only needs to be processed without effect on the counters.
	user(SDL_USEREVENT_OPEN_AUDIO);
	user(SDL_USEREVENT_STALL_TEXT, (intptr_t) "stall");
	EXPECT_EQ(player.audioOpened, 1);

	// data1 of 1 or 0 starts or stops SDL text input.
	user(SDL_USEREVENT_TEXT_INPUT, 1);
	EXPECT_TRUE(SDL_IsTextInputActive());
	user(SDL_USEREVENT_TEXT_INPUT, 0);
	EXPECT_FALSE(SDL_IsTextInputActive());

	// With no window, renderer creation and rendering are both skipped. Once a window exists, each
	// of them runs once.
	user(SDL_USEREVENT_CREATE_RENDERER);
	user(SDL_USEREVENT_RENDER);
	EXPECT_EQ(player.renderers, 0) << "no window yet";
	EXPECT_EQ(player.renders, 0) << "no window yet";
	g_clientContext.window = SDL_CreateWindow("w", 0, 0, 64, 64, 0);
	user(SDL_USEREVENT_CREATE_RENDERER);
	user(SDL_USEREVENT_RENDER);
	EXPECT_EQ(player.renderers, 1);
	EXPECT_EQ(player.renders, 1);

	// SET_TITLE applies the stored title text to the window and makes it the current title.
	windowTitleSetText("from the server");
	user(SDL_USEREVENT_SET_TITLE);
	EXPECT_STREQ(SDL_GetWindowTitle(g_clientContext.window), "from the server");
	EXPECT_EQ(windowTitleCurrent(), "from the server");
}

TEST_F(InputEventsTest, SecondCreateWindowEventMakesNoSecondWindow)
{
	player.videoWidth = 640;
	player.videoHeight = 360;
	windowTitleSetText(DEFAULT_WINDOW_TITLE_FORMAT);
	// The window takes its size from the player's video size, 640x360. Its id is mapped to channel
	// 0, that channel's video width is recorded, and the title format is filled in.
	user(SDL_USEREVENT_CREATE_WINDOW);
	SDL_Window *first = g_clientContext.window;
	ASSERT_NE(first, nullptr);
	int w = 0, h = 0;
	SDL_GetWindowSize(first, &w, &h);
	EXPECT_EQ(w, 640);
	EXPECT_EQ(h, 360);
	EXPECT_EQ(windowMapFind(SDL_GetWindowID(first)), 0);
	EXPECT_EQ(windowGeometry(0).videoWidth, 640);
	EXPECT_STREQ(SDL_GetWindowTitle(first), "Player Channel #0 (640x360)") << "the format is filled in";
	// A second create event leaves the same window pointer in place.
	user(SDL_USEREVENT_CREATE_WINDOW);
	EXPECT_EQ(g_clientContext.window.load(), first);
}

}  // namespace
