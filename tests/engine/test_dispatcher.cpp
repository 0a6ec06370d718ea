// Server-message dispatcher: what each server message does to the client
// context, the user events it posts, the boxes it asks for, the replies it
// queues, and that no field is read past the bytes received. The desktop,
// file and voice work it asks for is checked where it lands: SDL's clipboard
// and mouse, a recording xdg-open and file manager, files downloaded from a
// loopback server, and the voice SDK stand-in.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "ClientContext.h"
#include "ControllerQueue.h"
#include "Dispatcher.h"
#include "GlobalVariable.h"
#include "InputEvents.h"
#include "RtspConfig.h"
#include "VoiceBridge.h"
#include "support/session_players.h"
#include "support/files.h"
#include "support/loopback_http.h"
#include "support/scoped_env.h"
#include "support/threads.h"
#include "support/voice_sdk.h"
#include "support/wait.h"
#include "platform/DesktopShell.h"
#include "OverlayMessage.h"
#include "platform/FileDialog.h"
#include "platform/fake_file_manager.h"
#include "linux/desktopopen.h"
#include "utility.h"

namespace {

// A server message of `size` bytes with fields poked in.
class Message {
public:
	// Bytes 0 and 1 hold the total size, high byte first, and byte 2 the type; the size is cut to
	// 16 bits, so a message must stay under 65536 bytes for the header to match. All other bytes
	// start as zero, so any field a test does not poke reads as zero.
	Message(uint8_t type, size_t size) : _bytes(size, '\0')
	{
		_bytes[0] = (char)(size >> 8);
		_bytes[1] = (char)size;
		_bytes[2] = (char)type;
	}
	// Each setter writes into the existing buffer and returns the message so calls chain; `at`
	// plus the field width must stay inside the size given to the constructor.
	Message &u8(size_t at, uint8_t v)
	{
		_bytes[at] = (char)v;
		return *this;
	}
	// Little-endian: le16(8, 0x0A00) puts 0x00 at byte 8 and 0x0A at byte 9. The wider setters are
	// built from two narrower halves in the same way.
	Message &le16(size_t at, uint16_t v) { return u8(at, (uint8_t)v).u8(at + 1, (uint8_t)(v >> 8)); }
	// Big-endian, the order the header and the IME and set-cursor fields use: be16(4, 64) puts
	// 0x00 at byte 4 and 0x40 at byte 5.
	Message &be16(size_t at, uint16_t v) { return u8(at, (uint8_t)(v >> 8)).u8(at + 1, (uint8_t)v); }
	Message &le32(size_t at, uint32_t v) { return le16(at, (uint16_t)v).le16(at + 2, (uint16_t)(v >> 16)); }
	Message &be32(size_t at, uint32_t v) { return be16(at, (uint16_t)(v >> 16)).be16(at + 2, (uint16_t)v); }
	Message &le64(size_t at, uint64_t v) { return le32(at, (uint32_t)v).le32(at + 4, (uint32_t)(v >> 32)); }
	Message &text(size_t at, const std::string &t)
	{
		memcpy(&_bytes[at], t.data(), t.size());
		return *this;
	}
	// The double is copied in host byte order, with no swapping.
	Message &f64(size_t at, double v)
	{
		memcpy(&_bytes[at], &v, sizeof(v));
		return *this;
	}
	// The callback receives the smaller of `length` and the buffer size, while the header still
	// claims the full size. For example, dispatch(6) on an 8-byte message delivers six bytes whose
	// header says eight, which is how the tests fake a message cut short.
	void dispatch(size_t length = (size_t)-1) const
	{
		sdlmsg_client_replay_callback(_bytes.data(), (int)std::min(length, _bytes.size()));
	}
	const std::string &bytes() const { return _bytes; }

private:
	std::string _bytes;
};

// The code and both data words of one SDL user event, with the data pointers cast to integers so
// the tests can compare them as numbers.
struct PostedEvent {
	int code;
	intptr_t data1, data2;
};

// Keeps the boxes the dispatcher shows and counts the hidden messages.
class NoticePlayer : public QuietPlayer {
public:
	// Shows are kept as copies so a test can inspect the box and call its actions later; a hide
	// only adds one to the count. Returning 0 stands for a box that was shown.
	int showMessage(bool show, const OverlayMessage *m) override
	{
		if (show && m) messages.push_back(*m);
		hiddenMessages += !show;
		return 0;
	}
	// Hides of warnings are not counted; only shown warnings are kept.
	int showWarning(bool show, const OverlayMessage *m) override
	{
		if (show && m) warnings.push_back(*m);
		return 0;
	}
	std::vector<OverlayMessage> messages;
	std::vector<OverlayMessage> warnings;
	int hiddenMessages = 0;
};

class DispatcherTest : public ::testing::Test {
protected:
	// The dispatcher's boxes go to this fixture's NoticePlayer, and the flush empties SDL's queue
	// so that posted() returns only the events the test itself caused. The globals are reset
	// because the dispatcher reads them: while the title report is off, set-title changes are not
	// reported, and while the mouse is outside, cursor moves are skipped.
	void SetUp() override
	{
		ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
		ASSERT_EQ(ctrl_queue_init(), 0);
		shellSetPlayer(&player);
		clientContextReset();
		g_titleReportOn = true;
		g_mouseInside = true;
		g_mouseButtonsSwapped = false;
		windowMapClear();
		SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
	}

	// The window is destroyed before the context is reset and before SDL_Quit, while both the
	// pointer and SDL are still alive. The control queue is drained so that replies from one test
	// never show up in the next.
	void TearDown() override
	{
		if (g_clientContext.window != nullptr) SDL_DestroyWindow(g_clientContext.window);
		clientContextReset();
		shellSetPlayer(nullptr);
		windowTitleSetText(DEFAULT_WINDOW_TITLE_FORMAT);
		windowTitleSetCurrent("");
		for (const char *unit = ctrl_queue_peek_msg(); unit; unit = ctrl_queue_peek_msg())
			ctrl_queue_release_msg(unit);
		SDL_Quit();
	}

	// Only user events are removed, in the order they were posted. Nothing is pumped, so only
	// events pushed straight onto SDL's queue are returned.
	std::vector<PostedEvent> posted()
	{
		std::vector<PostedEvent> out;
		SDL_Event e;
		while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_USEREVENT, SDL_USEREVENT) == 1)
			out.push_back({e.user.code, (intptr_t)e.user.data1, (intptr_t)e.user.data2});
		return out;
	}

	// The native handle is set to the SDL window itself, so the dispatcher sees one window through
	// either field; messages that need a window are ignored until this runs.
	void makeWindow()
	{
		g_clientContext.window = SDL_CreateWindow("w", 0, 0, 64, 64, 0);
		g_clientContext.nativeWindow = g_clientContext.window.load();
	}

	NoticePlayer player;
};

//---------------------------------------------------------------------
// Cursor
//---------------------------------------------------------------------
TEST(DispatcherFields, CursorCoordinatesOverTheirBoundAreByteSwapped)
{
	// cursorCoordinate keeps a value up to its bound and byte-swaps one above it. 1920 stays at
	// 1920, so the X bound includes 1920. 1921 is 0x0781 and becomes 0x8107. 0x0A00 is above the Y
	// bound and becomes 10.
	struct Case {
		uint16_t value, bound, expected;
	} cases[] = {
		{5, CURSOR_X_BOUND, 5},
		{0x0A00, CURSOR_Y_BOUND, 10},
		{1920, CURSOR_X_BOUND, 1920},
		{1921, CURSOR_X_BOUND, 0x8107},
	};
	for (const Case &c : cases) EXPECT_EQ(cursorCoordinate(c.value, c.bound), c.expected) << c.value;
}

// The mouse moves SDL reports for the window: the dummy video driver moves
// SDL's own mouse on a warp.
std::vector<std::pair<int, int>> MouseMoves()
{
	std::vector<std::pair<int, int>> moves;
	// The pump turns the dummy driver's warps into motion events; draining them once before a test
	// discards moves made earlier.
	SDL_PumpEvents();
	SDL_Event e;
	while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION) == 1)
		moves.push_back({e.motion.x, e.motion.y});
	return moves;
}

TEST_F(DispatcherTest, CursorPositionMovesTheCursorOnlyWhileInside)
{
	makeWindow();
	// The video is 1920 by 1080 and the window 960 by 540, so server coordinates are halved.
	windowGeometrySetVideo(0, 1920, 1080);
	windowGeometrySetWindow(0, 960, 540);
	MouseMoves();
	Message m(SDL_EVENT_MSGTYPE_CURSOR_POS_S2C, 12);
	// y is 0x0A00, which is above the Y bound and is swapped to 10. Halving (5, 10) gives (2.5,
	// 5), and the x value lands on 3.
	m.le16(8, 0x0005).le16(10, 0x0A00).dispatch();
	// (5, 10) in a half-size window.
	EXPECT_EQ(MouseMoves(), (std::vector<std::pair<int, int>>{{3, 5}}));
	int x = -1, y = -1;
	SDL_GetMouseState(&x, &y);
	EXPECT_EQ(std::make_pair(x, y), std::make_pair(3, 5));

	// With the mouse outside the window, a position message must neither warp the cursor nor
	// change SDL's mouse state, which stays at (3, 5).
	g_mouseInside = false;
	Message(SDL_EVENT_MSGTYPE_CURSOR_POS_S2C, 12).le16(8, 40).le16(10, 60).dispatch();
	EXPECT_TRUE(MouseMoves().empty());
	SDL_GetMouseState(&x, &y);
	EXPECT_EQ(std::make_pair(x, y), std::make_pair(3, 5));
}

TEST_F(DispatcherTest, CursorShowAndSetPostCursorEvents)
{
	// The set-cursor value is read big-endian at byte 4. The three messages yield only two events,
	// both with the set-cursor code and carrying 0 and then 1.
	Message(SDL_EVENT_MSGTYPE_CURSOR_SHOW_S2C, 5).u8(4, 0).dispatch();
	Message(SDL_EVENT_MSGTYPE_SETCURSOR_S2C, 6).be16(4, 64).dispatch();
	Message(SDL_EVENT_MSGTYPE_SETCURSOR_S2C, 6).be16(4, 3).dispatch();
	std::vector<PostedEvent> events = posted();
	ASSERT_EQ(events.size(), 2u);
	EXPECT_EQ(events[0].code, SDL_USEREVENT_SETCURSOR);
	EXPECT_EQ(events[0].data1, 0);
	EXPECT_EQ(events[1].code, SDL_USEREVENT_SETCURSOR);
	EXPECT_EQ(events[1].data1, 1);
}

TEST_F(DispatcherTest, DynamicCursorDataIsBoundedByTheMessage)
{
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	GlobalVariable &cursors = GlobalVariable::Instance();
	std::string savedFolder = cursors.cursorFolder;
	// With the cursor folder cleared, the fragment is only gathered. The saved folder is put back
	// straight after the read, so the singleton is left as the test found it.
	cursors.cursorFolder.clear();
	// A first fragment claiming far more bytes than arrived.
	Message(SDL_EVENT_MSGTYPE_DYNAMIC_CURSOR_S2C, 16).le32(4, 100000).le16(8, 9).u8(10, 0).u8(11, 0).text(12, "CURS").dispatch();
	size_t gathered = cursors.pendingDynamicCursorBytes();
	cursors.cursorFolder = savedFolder;
	EXPECT_EQ(gathered, 4u);
}

//---------------------------------------------------------------------
// Text input, title, clipboard
//---------------------------------------------------------------------
TEST_F(DispatcherTest, ImeControlPostsTextInputEvents)
{
	// The kind word sits at byte 4, big-endian. Kind 0 turns text input on or off with its second
	// word, kind 1 sends the rectangle's two words, and kind 2 posts no event.
	Message(SDL_EVENT_MSGTYPE_IME_S2C, 20).be32(4, 0).be32(8, 1).dispatch();
	Message(SDL_EVENT_MSGTYPE_IME_S2C, 20).be32(4, 1).be32(8, 300).be32(12, 200).dispatch();
	Message(SDL_EVENT_MSGTYPE_IME_S2C, 20).be32(4, 2).dispatch();
	std::vector<PostedEvent> events = posted();
	ASSERT_EQ(events.size(), 2u);
	EXPECT_EQ(events[0].code, SDL_USEREVENT_TEXT_INPUT);
	EXPECT_EQ(events[0].data1, 1);
	EXPECT_EQ(events[1].code, SDL_USEREVENT_TEXT_RECT);
	EXPECT_EQ(events[1].data1, 300);
	EXPECT_EQ(events[1].data2, 200);
}

TEST(DispatcherFields, ImeRectangleFromTheServerStaysInThePicture)
{
	// The kind-1 message's two words arrive as any 32-bit values.
	struct Case {
		// The value field is intptr_t so that 0xFFFFFFFF and -1 stay two different inputs. 300 on
		// 1280-wide video maps to 300 × 1920 / 1280 = 450 in a 1920-wide window. Larger values
		// clamp to the window width, negative values clamp to 0, and zero-width video gives
		// INT_MAX.
		intptr_t value;
		int video, window, expected;
	} cases[] = {
		{300, 1280, 1920, 450},
		{0xFFFFFFFF, 1280, 1920, 1920},
		{0x7FFFFFFF, 1280, 1920, 1920},
		{-1, 1280, 1920, 0},
		{0xFFFFFFFF, 0, 1920, INT_MAX},
		{1280, 1280, 1920, 1920},
	};
	for (const Case &c : cases)
		EXPECT_EQ(imeCoordinateToWindow(c.value, c.video, c.window), c.expected) << c.value << " " << c.video;
}

TEST_F(DispatcherTest, SetTitleCutsAndSwitchesTheReportOff)
{
	// Before makeWindow a set-title message changes nothing, and it does not even switch the
	// report off.
	Message noWindow(SDL_EVENT_MSGTYPE_SET_TITLE_S2C, 20);
	noWindow.le32(4, 5).text(8, "hello").dispatch();
	EXPECT_TRUE(g_titleReportOn) << "ignored before the window exists";

	makeWindow();
	windowTitleSetCurrent("same");
	// Any set-title message with a window switches the report off. A title equal to the current
	// one posts no event.
	Message(SDL_EVENT_MSGTYPE_SET_TITLE_S2C, 20).le32(4, 4).text(8, "same").dispatch();
	EXPECT_FALSE(g_titleReportOn);
	EXPECT_TRUE(posted().empty()) << "equal title changes nothing";

	// 308 bytes is 8 header bytes plus 300 title bytes. The stored title keeps only the first 255
	// bytes, and the change posts a single set-title event.
	Message(SDL_EVENT_MSGTYPE_SET_TITLE_S2C, 308).le32(4, 300).text(8, std::string(300, 'T')).dispatch();
	EXPECT_EQ(windowTitleText(), std::string(255, 'T'));
	std::vector<PostedEvent> events = posted();
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0].code, SDL_USEREVENT_SET_TITLE);
}

TEST_F(DispatcherTest, TitleFromTheServerIsNeverUsedAsAFormat)
{
	makeWindow();
	// The server's text is stored and returned unchanged even though it holds % sequences. Only a
	// title set locally through windowTitleSetText is filled in as a format, with 0, 960 and 540
	// here.
	Message(SDL_EVENT_MSGTYPE_SET_TITLE_S2C, 30).le32(4, 10).text(8, "%s%n%s%x!").dispatch();
	EXPECT_EQ(windowTitleFormat(0, 960, 540), "%s%n%s%x!");
	windowTitleSetText("Game %d: %dx%d");
	EXPECT_EQ(windowTitleFormat(0, 960, 540), "Game 0: 960x540");
}

// The text on SDL's clipboard (the dummy video driver keeps it).
std::string ClipboardText()
{
	// SDL returns a copy that the caller must free; a null result becomes an empty string.
	char *text = SDL_GetClipboardText();
	std::string out = text ? text : "";
	SDL_free(text);
	return out;
}

TEST_F(DispatcherTest, PasteIsBoundedByTheMessage)
{
	ASSERT_EQ(SDL_SetClipboardText("before"), 0);
	// 13 bytes is 8 header bytes plus 5 text bytes. With no window the paste is ignored and the
	// clipboard keeps its earlier text.
	Message(SDL_EVENT_MSGTYPE_PASTE_S2C, 13).le32(4, 5).text(8, "hello").dispatch();
	EXPECT_EQ(ClipboardText(), "before") << "no window";

	makeWindow();
	Message(SDL_EVENT_MSGTYPE_PASTE_S2C, 13).le32(4, 5).text(8, "hello").dispatch();
	EXPECT_EQ(ClipboardText(), "hello");
	// The length field claims 100000 bytes, but a 12-byte message carries only four after byte 8,
	// so only "abcd" is pasted.
	Message(SDL_EVENT_MSGTYPE_PASTE_S2C, 12).le32(4, 100000).text(8, "abcd").dispatch();
	EXPECT_EQ(ClipboardText(), "abcd");
	// ANSI text from the server lands as UTF-8.
	Message(SDL_EVENT_MSGTYPE_PASTE_S2C, 10).le32(4, 2).text(8, "\xd6\xd0").dispatch();
	EXPECT_EQ(ClipboardText(), "\xe4\xb8\xad");
}

//---------------------------------------------------------------------
// Statistics reply, quit, notices
//---------------------------------------------------------------------
TEST_F(DispatcherTest, StatisticsReplyFillsTheContext)
{
	// The send time is put 100 s in the past. The control latency is expected to be about half the
	// round trip, 50000 ms, within a second either way.
	uint64_t sent = wallClockMs() - 100000;  // 100 s round trip
	Message m(SDL_EVENT_MSGTYPE_GETSTATIC_S2C, STATISTICS_REPLY_SIZE);
	// The fields checked below are at these offsets: encoding latency at 28, process id at 32,
	// three texts at 52, 72 and 108, bitrate at 244, a 16-bit word at 248, balance as a host-order
	// double at 250, and time left at 258.
	m.le64(4, sent).le32(12, 7).le32(28, 12).le32(32, 4321).text(52, "lib 1.2").text(72, "player").text(108, "omrel-x").le32(244, 5600).le16(248, 0xBEEF).f64(250, 12.5).le32(258, 77);
	m.dispatch();
	ClientContext &c = g_clientContext;
	EXPECT_GE(c.controlLatency.load(), 49000);
	EXPECT_LE(c.controlLatency.load(), 51000);
	EXPECT_EQ(c.encodingLatency.load(), 12);
	EXPECT_EQ(c.serverProcessId.load(), 4321);
	EXPECT_EQ(g_currentEncodeBitrateKbps, 5600u);
	EXPECT_EQ(c.statisticsReplyWord.load(), 0xBEEF);
	EXPECT_DOUBLE_EQ(c.balance.load(), 12.5);
	EXPECT_EQ(c.timeLeft.load(), 77);
	ServerTexts texts = c.serverTexts();
	EXPECT_EQ(texts.libraryVersion, "lib 1.2");
	EXPECT_EQ(texts.user, "player");
	EXPECT_EQ(texts.omrel, "omrel-x");
}

TEST_F(DispatcherTest, ShortMessagesAreDropped)
{
	// Each message below is delivered with fewer bytes than its header claims, so none of its
	// fields may be read. The running flag, the encoding latency and the event queue must all stay
	// as they were.
	g_clientContext.running = 1;
	Message(SDL_EVENT_MSGTYPE_POSTQUITMSG_S2C, 8).dispatch(6);
	EXPECT_EQ(g_clientContext.running.load(), 1);
	Message(SDL_EVENT_MSGTYPE_GETSTATIC_S2C, STATISTICS_REPLY_SIZE).le32(28, 99).dispatch(200);
	EXPECT_EQ(g_clientContext.encodingLatency.load(), 0);
	Message(SDL_EVENT_MSGTYPE_IME_S2C, 20).be32(8, 1).dispatch(12);
	EXPECT_TRUE(posted().empty());
	// A two-byte buffer holds no type byte; the call only has to return without reading past it.
	sdlmsg_client_replay_callback("\x00\x02", 2);
}

TEST_F(DispatcherTest, QuitClearsRunningAndWakesTheLoop)
{
	g_clientContext.running = 1;
	// Besides clearing the running flag, the quit message posts exactly one user event, so a main
	// loop waiting for events wakes up and sees the flag.
	Message(SDL_EVENT_MSGTYPE_POSTQUITMSG_S2C, 8).le32(4, 0).dispatch();
	EXPECT_EQ(g_clientContext.running.load(), 0);
	EXPECT_EQ(posted().size(), 1u);
}

TEST_F(DispatcherTest, TimeRunningOutNotice)
{
	std::vector<OverlayMessage> &shown = player.messages;
	// The content word is the number of seconds left. 45 shows the same line as 60, so amounts
	// under a minute read as one minute, and 600 shows ten minutes. The user name is read from
	// byte 24.
	struct Case {
		int content;
		std::string line;
	} cases[] = {
		{45, "本日体验时间剩余60秒, 请安排好下线时间"},
		{60, "本日体验时间剩余60秒, 请安排好下线时间"},
		{600, "本日体验时间剩余10分钟, 请安排好下线时间"},
	};
	for (const Case &c : cases) {
		shown.clear();
		Message(SDL_EVENT_MSGTYPE_RESOURCE_INFO_S2C, 40).le32(4, RESOURCE_NOTICE_TIME_RUNNING_OUT).le32(8, (uint32_t)c.content).text(24, "bob").dispatch();
		ASSERT_EQ(shown.size(), 1u);
		ASSERT_EQ(shown[0].lines.size(), 2u);
		EXPECT_EQ(shown[0].lines[0].first, "用户bob, ");
		EXPECT_EQ(shown[0].lines[1].first, c.line);
	}
	// The box is copied now because `shown` is cleared further down, and its actions are called
	// from the copy.
	OverlayMessage box = shown[0];
	EXPECT_FALSE(box.firstButtonShown);
	EXPECT_TRUE(box.secondButtonShown && box.optionShown && !box.optionChecked && box.thirdButtonShown);
	EXPECT_EQ(box.thirdButtonLabel, "购买云点");
	EXPECT_FALSE(box.secondButtonAction());

	// The control queue is drained first, so the unit peeked at next can only come from the third
	// button's action.
	for (const char *u = ctrl_queue_peek_msg(); u; u = ctrl_queue_peek_msg()) ctrl_queue_release_msg(u);
	EXPECT_TRUE(box.thirdButtonAction()) << "buying leaves the box open";
	const char *unit = ctrl_queue_peek_msg();
	ASSERT_NE(unit, nullptr);
	EXPECT_EQ((uint8_t)ctrl_queue_unit_message(unit)[2], SDL_EVENT_MSGTYPE_LAUNCHER_COMMAND_C2S);

	// Checking the option turns these notices off for later messages; unchecking it turns them
	// back on.
	box.optionAction(true);
	shown.clear();
	Message(SDL_EVENT_MSGTYPE_RESOURCE_INFO_S2C, 40).le32(4, RESOURCE_NOTICE_TIME_RUNNING_OUT).dispatch();
	EXPECT_TRUE(shown.empty()) << "notices turned off";
	box.optionAction(false);
	Message(SDL_EVENT_MSGTYPE_RESOURCE_INFO_S2C, 40).le32(4, RESOURCE_NOTICE_TIME_RUNNING_OUT).dispatch();
	EXPECT_EQ(shown.size(), 1u) << "notices on again";
}

TEST_F(DispatcherTest, DayTimeUsedAndBalanceNoticesEndThePlay)
{
	std::vector<OverlayMessage> &warnings = player.warnings;
	int &hidden = player.hiddenMessages;
	g_clientContext.running = 1;
	// This notice shows a warning of priority 1, marks the balance as used up and hides the
	// ordinary message box, which is one hide. Its first button returns false and stops the play
	// by clearing the running flag.
	Message(SDL_EVENT_MSGTYPE_RESOURCE_INFO_S2C, 40).le32(4, RESOURCE_NOTICE_DAY_TIME_USED).dispatch();
	ASSERT_EQ(warnings.size(), 1u);
	EXPECT_EQ(warnings[0].priority, 1);
	EXPECT_EQ(warnings[0].lines[0].first, "今日体验时间，已满2小时");
	EXPECT_EQ(warnings[0].lines[1].first, "欢迎明天继续参与");
	EXPECT_EQ(g_clientContext.balanceExhausted.load(), 1);
	EXPECT_EQ(hidden, 1);
	EXPECT_FALSE(warnings[0].firstButtonAction());
	EXPECT_EQ(g_clientContext.running.load(), 0);

	const char *unit = ctrl_queue_peek_msg();
	ASSERT_NE(unit, nullptr);
	// The notice also queues a fixed-size reply. Apart from its first four bytes, which are
	// compared as a literal, the reply must be all zeros.
	ASSERT_EQ(ctrl_queue_unit_length(unit), RESOURCE_INFO_REPLY_SIZE);
	std::string reply(ctrl_queue_unit_message(unit), RESOURCE_INFO_REPLY_SIZE);
	EXPECT_EQ(reply.substr(0, 4), std::string("\x01\xf8\x25\x00", 4));
	EXPECT_EQ(reply.find_first_not_of('\0', 4), std::string::npos);

	clientContextReset();
	// The balance-used notice both marks the balance as used up and sets a positive balance to
	// exactly zero.
	g_clientContext.balance = 30.0;
	Message(SDL_EVENT_MSGTYPE_RESOURCE_INFO_S2C, 40).le32(4, RESOURCE_NOTICE_BALANCE_USED).dispatch();
	EXPECT_EQ(g_clientContext.balanceExhausted.load(), 1);
	EXPECT_EQ(g_clientContext.balance.load(), 0.0);
}

//---------------------------------------------------------------------
// Pages and folders
//---------------------------------------------------------------------
// Puts a recording xdg-open first in PATH for the test's lifetime.
class RecordingOpener {
public:
	// The record file path is set before PATH is changed, matching the order the members are
	// declared in. ScopedEnv restores PATH when the opener is destroyed.
	explicit RecordingOpener(const std::string &folder)
		: _record(folder + "/opened.txt"), _path("PATH", withBin(folder).c_str())
	{
	}
	// The folders opened, once `count` have been.
	std::vector<std::string> waitFor(size_t count)
	{
		std::vector<std::string> lines;
		// The loop polls for up to 500 × 10 ms, about five seconds, and reads the whole file on
		// every pass. A last line with no newline yet is left out. If the count is never reached,
		// whatever was read is returned.
		for (int i = 0; i < 500; i++) {
			lines.clear();
			std::string text = support::ReadFile(_record), line;
			for (char c : text) {
				if (c != '\n') line += c;
				else lines.push_back(line), line.clear();
			}
			if (lines.size() >= count) break;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return lines;
	}

private:
	// Writes the recording xdg-open into folder/bin; the PATH that finds it first.
	static std::string withBin(const std::string &folder)
	{
		// The script appends its first argument and a newline to opened.txt, so each open becomes
		// one line. chmod makes the script executable, because mode 0700 set on the folder does
		// not apply to a new file. The old PATH follows the bin folder, so other programs are
		// still found.
		mkdir((folder + "/bin").c_str(), 0700);
		support::WriteFile(folder + "/bin/xdg-open", "#!/bin/sh\necho \"$1\" >> '" + folder + "/opened.txt'\n");
		chmod((folder + "/bin/xdg-open").c_str(), 0700);
		const char *path = getenv("PATH");
		return folder + "/bin:" + (path ? path : "");
	}

	std::string _record;
	support::ScopedEnv _path;
};

// A file manager of the test's own, on a private session bus.
class TestFileManager {
public:
	// The session is pointed at the private bus's address, so the bus must be declared, and
	// therefore built, before the session. The fake manager starts only once the bus is up.
	explicit TestFileManager(const std::string &folder) : _bus(folder), _session(_bus.address) {}
	bool start() { return _bus.ok() && _manager.start(_bus.address, false); }
	// The items of each call to show items.
	std::vector<std::vector<std::string>> shown()
	{
		std::vector<std::vector<std::string>> uris;
		for (const auto &call : _manager.calls()) uris.push_back(call.uris);
		return uris;
	}

private:
	platformtest::PrivateBus _bus;
	platformtest::ScopedSessionBus _session;
	platformtest::FakeFileManager _manager;
};

// The test's own work folder, with a file manager and an xdg-open of its own.
struct DesktopFakes {
	// Members are built in declaration order. The work folder comes first, so `w` holds its path
	// before the file manager and the opener use it.
	support::ScopedWorkFolder work;
	const std::string w = work.path();
	TestFileManager manager{w};
	RecordingOpener opener{w};
	bool start() { return work.ok() && manager.start(); }
};

TEST_F(DispatcherTest, OpenFolderCreatesAndOpensUnderUserdata)
{
	DesktopFakes desk;
	ASSERT_TRUE(desk.start()) << "no work folder, or dbus-daemon did not start";
	const std::string &w = desk.w;
	// Opened as a root; then with the item selected in its folder.
	Message(SDL_EVENT_MSGTYPE_SHELLOPENDIR_S2C, 60).text(24, "dcim\\a.png").dispatch();
	Message(SDL_EVENT_MSGTYPE_SHELLOPENDIR_S2C, 60).text(24, "facedata\\x.dat").dispatch();
	EXPECT_EQ(desk.opener.waitFor(1), (std::vector<std::string>{w + "/userdata/Tavi/DCIM/a.png"}));
	struct stat st;
	// The relative path resolves inside the work folder, which is the current directory for the
	// test's lifetime.
	EXPECT_EQ(stat("userdata/Tavi/DCIM", &st), 0);

	support::WriteFile("userdata/Tavi/DCIM/b.png", "x");
	// A path that names userdata\Tavi itself, with backslashes, reaches the same tree and shows
	// the existing item selected.
	Message(SDL_EVENT_MSGTYPE_INITOPENDIR_S2C, 60).text(24, "userdata\\Tavi\\dcim\\b.png").dispatch();
	EXPECT_EQ(desk.manager.shown(), (std::vector<std::vector<std::string>>{{platform::fileUri(w + "/userdata/Tavi/facedata/x.dat")}, {platform::fileUri(w + "/userdata/Tavi/DCIM/b.png")}}));
}

TEST_F(DispatcherTest, OpenFolderPathsThatLeaveTheUserDataAreRefused)
{
	DesktopFakes desk;
	ASSERT_TRUE(desk.start()) << "no work folder, or dbus-daemon did not start";
	const std::string &w = desk.w;
	const char *paths[] = {
		"..\\..\\escape",
		"dcim/../../../escape",
		"/tmp/escape",
		"\\\\host\\escape",
		"c:\\escape",
		"file:///escape",
		"a\\..\\..\\..\\escape",
	};
	// Each path is sent through both message kinds. Neither kind may create "escape" in the work
	// folder, nor open or show anything.
	for (const char *path : paths) {
		SCOPED_TRACE(path);
		Message(SDL_EVENT_MSGTYPE_SHELLOPENDIR_S2C, 60).text(24, path).dispatch();
		Message(SDL_EVENT_MSGTYPE_INITOPENDIR_S2C, 60).text(24, path).dispatch();
		struct stat st;
		EXPECT_NE(stat("escape", &st), 0);
	}
	// Nothing was created outside the user data either.
	struct stat st;
	EXPECT_NE(stat("userdata", &st), 0);
	// The refused ones went first: once the allowed one has been opened,
	// anything else would have been too.
	Message(SDL_EVENT_MSGTYPE_SHELLOPENDIR_S2C, 60).text(24, "dcim").dispatch();
	// The first read waits for the allowed open. After a further 200 ms, a second read must still
	// find only that line, so no refused path opened late.
	desk.opener.waitFor(1);
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	EXPECT_EQ(desk.opener.waitFor(1), (std::vector<std::string>{w + "/userdata/Tavi/DCIM"}));
	EXPECT_TRUE(desk.manager.shown().empty());
}

TEST_F(DispatcherTest, OpenBrowserOpensOnlyWebAddresses)
{
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	RecordingOpener opener(work.path());
	// Only the https address may reach xdg-open; the file URL is dropped. The wait and the second
	// read check this in the same way as the folder tests.
	Message(SDL_EVENT_MSGTYPE_OPEN_BROWSER_S2C, 60).text(24, "file:///etc/passwd").dispatch();
	Message(SDL_EVENT_MSGTYPE_OPEN_BROWSER_S2C, 60).text(24, "https://example.test/a").dispatch();
	opener.waitFor(1);
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	EXPECT_EQ(opener.waitFor(1), (std::vector<std::string>{"https://example.test/a"}));
}

// The folders an open-folder message makes stay inside the user data
// whatever links lie in it, and a user-data folder that a link turns onto
// the program folder is neither made into nor opened.
TEST_F(DispatcherTest, OpenFolderMakesAndOpensNothingThroughALink)
{
	support::ScopedWorkFolder work;
	support::TempFolder outside;
	ASSERT_TRUE(work.ok() && outside.ok());
	const std::string w = work.path();
	RecordingOpener opener(w);
	makeDirs("userdata/Tavi");
	makeDirs("config");
	// The link points Tavi/sub outside the work folder, so creating "sub\made\deeper" must not
	// make "made" in the outside folder.
	ASSERT_EQ(symlink(outside.path().c_str(), "userdata/Tavi/sub"), 0);
	Message(SDL_EVENT_MSGTYPE_SHELLOPENDIR_S2C, 60).text(24, "sub\\made\\deeper").dispatch();
	struct stat st;
	EXPECT_NE(stat(outside.file("made").c_str(), &st), 0);

	ASSERT_EQ(rename("userdata/Tavi", "userdata/kept"), 0);
	// Here Tavi itself is a link to the work folder, which holds the program's config folder.
	// Neither opening "config" nor making "made" may go through the link.
	ASSERT_EQ(symlink("..", "userdata/Tavi"), 0);
	Message(SDL_EVENT_MSGTYPE_SHELLOPENDIR_S2C, 60).text(24, "config").dispatch();
	Message(SDL_EVENT_MSGTYPE_SHELLOPENDIR_S2C, 60).text(24, "made").dispatch();
	EXPECT_NE(stat("made", &st), 0);

	// The refused ones went first: once the allowed one has been opened,
	// anything else would have been too.
	ASSERT_EQ(unlink("userdata/Tavi"), 0);
	ASSERT_EQ(rename("userdata/kept", "userdata/Tavi"), 0);
	Message(SDL_EVENT_MSGTYPE_SHELLOPENDIR_S2C, 60).text(24, "dcim").dispatch();
	opener.waitFor(1);
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	EXPECT_EQ(opener.waitFor(1), (std::vector<std::string>{w + "/userdata/Tavi/DCIM"}));
}

TEST(DesktopShell, OpenerOpensOnlyFoldersInsideTheUserData)
{
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	const std::string w = work.path();
	makeDirs("userdata/Tavi/DCIM");
	ASSERT_EQ(mkdir("outside", 0700), 0);
	support::WriteFile("userdata/Tavi/a.dat", "x");
	ASSERT_EQ(symlink((w + "/outside").c_str(), "userdata/Tavi/link"), 0);
	RecordingOpener opener(w);

	struct Case {
		std::string path;
		bool select;
		bool opens;
	} cases[] = {
		{"/etc", false, false},
		{w + "/outside", false, false},
		{w + "/userdata/Tavi/a.dat", false, false},
		{w + "/userdata/Tavi/link", false, false},
		{w + "/userdata/Tavi/link/x.png", true, false},
		{w + "/userdata/Tavi/../../outside", false, false},
		{w + "/userdata", false, false},
		{"pics/DCIM/b.png", true, false},
		{w + "/userdata/Tavi/DCIM/a.png", true, true},
		{w + "/userdata/Tavi/DCIM", false, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.path);
		// Each path is first checked through the pure helpers: desktopFolderToOpen picks the
		// folder to open, the parent folder when `select` is set, and desktopFolderInside tests it
		// against the Tavi root. The path is then actually opened, so the checks and the real
		// opens can be compared.
		EXPECT_EQ(desktopFolderInside(desktopFolderToOpen(c.path, c.select), w + "/userdata/Tavi"), c.opens);
		openExportFolder(c.path, c.select);
	}
	// The refused ones went first: once the two allowed have been opened,
	// anything else would have been too.
	std::vector<std::string> opened = opener.waitFor(2);
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	opened = opener.waitFor(2);
	// Only the last two cases open, and both open DCIM: selecting a.png opens its parent folder.
	EXPECT_EQ(opened, (std::vector<std::string>{w + "/userdata/Tavi/DCIM", w + "/userdata/Tavi/DCIM"}));
}

TEST(DesktopShell, SelectShowsAnExistingItemSelectedInTheCheckedFolder)
{
	DesktopFakes desk;
	ASSERT_TRUE(desk.start()) << "no work folder, or dbus-daemon did not start";
	const std::string &w = desk.w;
	makeDirs("userdata/Tavi/DCIM/sub dir");
	support::WriteFile("userdata/Tavi/DCIM/b 1.png", "x");
	const std::string root = w + "/userdata/Tavi";

	// A path with backslashes and a space in its name is matched to the real file and shown
	// selected. A folder asked to be selected is shown as an item in the same way.
	EXPECT_TRUE(desktopOpenFolder(w + "\\userdata\\Tavi\\DCIM\\b 1.png", true, root));
	EXPECT_TRUE(desktopOpenFolder(root + "/DCIM/sub dir", true, root));
	// A missing item leaves the plain folder.
	EXPECT_TRUE(desktopOpenFolder(root + "/DCIM/gone.png", true, root));
	// Two calls reach the file manager, with names that include spaces built through fileUri. The
	// missing item falls back to xdg-open on its folder alone.
	EXPECT_EQ(desk.manager.shown(), (std::vector<std::vector<std::string>>{{platform::fileUri(root + "/DCIM/b 1.png")}, {platform::fileUri(root + "/DCIM/sub dir")}}));
	EXPECT_EQ(desk.opener.waitFor(1), (std::vector<std::string>{root + "/DCIM"}));
}

// A file the client has just exported is shown when the game asks.
TEST_F(DispatcherTest, SelectFileShowsTheClientsOwnExports)
{
	DesktopFakes desk;
	ASSERT_TRUE(desk.start()) << "no work folder, or dbus-daemon did not start";
	const std::string &w = desk.w;
	// Each export is sent as a begin and an end record. The flags word picks the export folder,
	// and the selfie flag places the file under selfiedata/LightSettings.
	for (const auto &exported : {std::make_pair("face.dat", EXPORT_DIR_FACEDATA), std::make_pair("light.dat", EXPORT_DIR_SELFIE)}) {
		for (int state : {EXPORT_STATE_BEGIN, EXPORT_STATE_END}) {
			Message(SDL_EVENT_MSGTYPE_EXPORTFILE_S2C, EXPORT_OFFSET_DATA)
				.u8(EXPORT_OFFSET_STATE, (uint8_t)state)
				.text(EXPORT_OFFSET_RECORD, exported.first)
				.le32(EXPORT_OFFSET_RECORD + EXPORT_RECORD_OFFSET_FLAGS, exported.second)
				.dispatch();
		}
	}
	// Existing files outside the export folders stay refused.
	support::WriteFile("selfiedata/other.dat", "x");
	makeDirs("pics");
	support::WriteFile("pics/b.png", "x");

	// Only the two files this client exported are shown. Other existing files, even one inside
	// selfiedata, are refused and do not fall back to xdg-open, so opened.txt stays empty.
	for (const char *path : {"selfiedata\\other.dat", "pics\\b.png", "facedata\\face.dat", "selfiedata\\LightSettings\\light.dat"})
		Message(SDL_EVENT_MSGTYPE_INITOPENDIR_S2C, 80).text(24, path).dispatch();
	EXPECT_EQ(desk.manager.shown(), (std::vector<std::vector<std::string>>{{platform::fileUri(w + "/facedata/face.dat")}, {platform::fileUri(w + "/selfiedata/LightSettings/light.dat")}}));
	EXPECT_TRUE(support::ReadFile(w + "/opened.txt").empty());
}

TEST(DesktopShell, OnlyWebAddressesOpen)
{
	struct Case {
		const char *url;
		bool web;
	} cases[] = {
		{"http://example.test/a", true},
		{"HTTPS://example.test", true},
		{"file:///etc/passwd", false},
		{"javascript:alert(1)", false},
		{"", false},
	};
	// The scheme check ignores case, and an empty string counts as no web address.
	for (const Case &c : cases) EXPECT_EQ(desktopIsWebUrl(c.url), c.web) << c.url;
	EXPECT_FALSE(desktopOpenUrl("file:///etc/passwd"));
}

TEST(DesktopShell, AnsiTextBecomesUtf8)
{
	// Plain ASCII and text that is already valid UTF-8 are returned unchanged; anything else is
	// converted as GBK.
	EXPECT_EQ(desktopAnsiToUtf8("plain"), "plain");
	EXPECT_EQ(desktopAnsiToUtf8("\xe4\xb8\xad"), "\xe4\xb8\xad") << "already UTF-8";
	EXPECT_EQ(desktopAnsiToUtf8("\xd6\xd0"), "\xe4\xb8\xad") << "GBK";
}

//---------------------------------------------------------------------
// Workers and voice
//---------------------------------------------------------------------
// The server name downloads go to: this machine, for the test's lifetime.
class LoopbackServerName {
public:
	// The record is pointed at by the config pointer, and its server name is set to a literal, so
	// downloads connect to this machine. Both old values are put back when the object is
	// destroyed.
	LoopbackServerName() : _savedConfig(g_rtspConfig), _savedName(g_rtspConfigRecord.serverName)
	{
		g_rtspConfig = &g_rtspConfigRecord;
		g_rtspConfigRecord.serverName = const_cast<char *>("127.0.0.1");
	}
	~LoopbackServerName()
	{
		g_rtspConfigRecord.serverName = _savedName;
		g_rtspConfig = _savedConfig;
	}

private:
	RtspConfig *_savedConfig;
	char *_savedName;
};

// A save-picture or save-file message: port, resource path and folder.
Message PictureRequest(uint8_t type, int port, const std::string &resource, const std::string &folder)
{
	// The message ends one byte after the folder text, so a zero byte ends the folder. The port is
	// written as decimal text.
	Message m(type, PICTURE_OFFSET_FOLDER + folder.size() + 1);
	m.text(PICTURE_OFFSET_PORT, std::to_string(port)).text(PICTURE_OFFSET_RESOURCE, resource);
	m.text(PICTURE_OFFSET_FOLDER, folder);
	return m;
}

TEST_F(DispatcherTest, FileWorkersGetTheirOwnCopy)
{
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	LoopbackServerName serverName;
	support::LoopbackHttpServer server("DATA");
	// The scripted dialog answers cancel and writes each question it is asked to the transcript.
	support::WriteFile("dialog-script.txt", "cancel\n");
	useDialogScript(work.path() + "/dialog-script.txt", work.path() + "/transcript.txt");
	const std::string fileName = base64Encode("b.png", 5);
	std::vector<Message> sent = {
		Message(SDL_EVENT_MSGTYPE_SENDIMPORT_S2C, 40).le32(IMPORT_REQUEST_OFFSET_TITLE_LENGTH, 5).text(IMPORT_REQUEST_OFFSET_TITLE, "Pick!"),
		PictureRequest(SDL_EVENT_MSGTYPE_SAVEPICTURE_S2C, server.port(), "shots/a.png", "userdata\\pics"),
		PictureRequest(SDL_EVENT_MSGTYPE_SAVEFILE_S2C, server.port(), "store/" + fileName, "userdata\\files"),
	};
	for (Message &m : sent) {
		// Each message is sent from a local buffer that is overwritten straight after the call
		// returns. The workers can only see the values sent if they copied the bytes before the
		// call returned.
		std::string buffer = m.bytes();
		sdlmsg_client_replay_callback(buffer.data(), (int)buffer.size());
		buffer.assign(buffer.size(), 'X');  // the receiver reuses its buffer
	}
	// A join returns the number of workers still running once the timeout is reached; 0 means all
	// of them finished.
	EXPECT_EQ(dispatcherJoinWorkers(10000), 0);
	useDialogScript("", "");

	// The import asked with the title it was sent, and reported the cancel.
	EXPECT_EQ(support::ReadFile("transcript.txt"), "open Pick!\n");
	std::vector<std::string> replies;
	for (const char *unit = ctrl_queue_peek_msg(); unit; unit = ctrl_queue_peek_msg()) {
		replies.emplace_back(ctrl_queue_unit_message(unit), ctrl_queue_unit_length(unit));
		ctrl_queue_release_msg(unit);
	}
	ASSERT_EQ(replies.size(), 1u);
	EXPECT_EQ((uint8_t)replies[0][2], SDL_EVENT_MSGTYPE_IMPORTFILE_C2S);
	// The cancelled import produces exactly one reply, an import-file message carrying the
	// cancelled code at the index offset.
	EXPECT_EQ(replies[0][IMPORT_OFFSET_INDEX], IMPORT_CANCELLED_CODE);
	// The file came from the port and resource it was sent.
	EXPECT_EQ(support::ReadFile("userdata/Tavi/files/b.png"), "DATA");
	// The picture asks first; its confirmation downloads what was sent.
	ASSERT_EQ(player.warnings.size(), 1u);
	EXPECT_EQ(player.warnings[0].lines[0].first, "是否保存图片");
	// Confirming the picture's warning downloads it. This is why the save-file request, which does
	// not ask first, reaches the server before the picture's request.
	EXPECT_FALSE(player.warnings[0].firstButtonAction());
	EXPECT_EQ(support::ReadFile("userdata/Tavi/pics/a.png"), "DATA");
	std::vector<std::string> requests = server.requests();
	ASSERT_EQ(requests.size(), 2u);
	EXPECT_EQ(requests[0].find("GET /store/" + fileName + " HTTP/1.1\r\n"), 0u);
	EXPECT_EQ(requests[1].find("GET /shots/a.png HTTP/1.1\r\n"), 0u);
}

TEST_F(DispatcherTest, FileWorkersAreJoinedAndABusyOneHoldsTheStopOnlyForItsBound)
{
	// Any workers left by earlier tests are joined first, so the count and the thread baseline
	// start clean.
	ASSERT_EQ(dispatcherJoinWorkers(10000), 0);
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	LoopbackServerName serverName;
	// A download from a server that accepts and does not answer yet.
	support::LoopbackHttpServer server("DATA", true);
	const int baseline = ThreadBaseline();
	PictureRequest(SDL_EVENT_MSGTYPE_SAVEFILE_S2C, server.port(), "store/" + base64Encode("p.png", 5), "userdata\\files")
		.dispatch();
	EXPECT_EQ(dispatcherWorkerCount(), 1);
	ASSERT_TRUE(support::WaitUntil([&]() { return server.held() == 1; }));

	const auto begin = std::chrono::steady_clock::now();
	// With one download held by the server, a 200 ms join must return 1 after waiting about that
	// long, not much less and not until the download ends.
	EXPECT_EQ(dispatcherJoinWorkers(200), 1);
	const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
	EXPECT_GE(waited.count(), 150);
	EXPECT_LT(waited.count(), 2000);

	server.answerHeld();
	EXPECT_EQ(dispatcherJoinWorkers(10000), 0);
	EXPECT_EQ(dispatcherWorkerCount(), 0);
	// Once the held request is answered, every worker finishes and the process's thread count
	// falls back to the baseline taken before the request.
	EXPECT_EQ(ProcessThreadCount(), baseline);
	EXPECT_EQ(support::ReadFile("userdata/Tavi/files/p.png"), "DATA");
}

TEST_F(DispatcherTest, SaveFileDownloadsRunAFewAtOnceAndABoundedNumberWait)
{
	ASSERT_EQ(dispatcherJoinWorkers(10000), 0);
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	LoopbackServerName serverName;
	// Downloads from a server that accepts and does not answer yet.
	support::LoopbackHttpServer server("DATA", true);
	const int baseline = ThreadBaseline();
	// Three more requests are sent than the running downloads and the waiting list can take
	// together.
	const int sent = DOWNLOADS_AT_ONCE + DOWNLOADS_WAITING_MAX + 3;
	const Message m =
		PictureRequest(SDL_EVENT_MSGTYPE_SAVEFILE_S2C, server.port(), "store/" + base64Encode("p.png", 5), "userdata\\files");
	for (int i = 0; i < sent; i++) m.dispatch();
	EXPECT_TRUE(support::WaitUntil([&]() { return server.held() >= DOWNLOADS_AT_ONCE; }));
	EXPECT_EQ(server.held(), DOWNLOADS_AT_ONCE);
	// Only DOWNLOADS_AT_ONCE requests reach the server and get a thread. The waiting requests have
	// no thread of their own until they run.
	EXPECT_EQ(ProcessThreadCount(), baseline + DOWNLOADS_AT_ONCE);
	EXPECT_EQ(dispatcherWorkerCount(), DOWNLOADS_AT_ONCE);

	server.answerHeld();
	EXPECT_TRUE(support::WaitUntil([&]() { return (int)server.requests().size() >= DOWNLOADS_AT_ONCE + DOWNLOADS_WAITING_MAX; }));
	EXPECT_EQ(dispatcherJoinWorkers(10000), 0);
	// The waiting ones ran in turn; the three beyond the bound were dropped.
	EXPECT_EQ((int)server.requests().size(), DOWNLOADS_AT_ONCE + DOWNLOADS_WAITING_MAX);
	// mostHeld is the largest number of requests the server held at once, so the limit held for
	// the whole run. The three extra requests were dropped rather than queued.
	EXPECT_EQ(server.mostHeld(), DOWNLOADS_AT_ONCE);
	EXPECT_EQ(ProcessThreadCount(), baseline);
}

TEST_F(DispatcherTest, VoiceCommandsGoToTheVoiceBridge)
{
	support::VoiceSdkRecorder sdk;
	ASSERT_TRUE(sdk.open()) << dlerror();
	VoiceBridge &voice = VoiceBridge::instance();
	voice.stop();
	sdk.reset();
	// These two types must neither start the voice thread nor queue anything.
	Message(163, 868).dispatch();
	Message(149, 868).dispatch();
	EXPECT_FALSE(voice.threadExists());
	EXPECT_EQ(voice.queuedCount(), 0);

	// The first real voice command starts the bridge's thread.
	Message(VOICE_CMD_MIC, 868).le32(VOICE_OFFSET_MIC, 1).dispatch();
	EXPECT_TRUE(voice.threadExists());
	Message(VOICE_CMD_VOICE_TYPE, 868).le32(VOICE_OFFSET_VOICE_TYPE, 3).dispatch();
	// A short command: what it lacks reads as zeros.
	Message(VOICE_CMD_INIT, 100).text(VOICE_OFFSET_APP_ID, "app-1").text(VOICE_OFFSET_OPEN_ID, "p7").dispatch();
	EXPECT_TRUE(support::WaitUntil([&]() { return sdk.callCount() >= 4; }));
	voice.stop();
	std::vector<std::string> calls = sdk.calls();
	ASSERT_GE(calls.size(), 4u);
	calls.resize(4);
	// In the order sent; the stand-in refuses what comes before Init.
	EXPECT_EQ(calls, (std::vector<std::string>{"SetTMGDelegate(set)=0", "EnableMic(1)=1101", "SetVoiceType(3)=1101", "Init(app-1,p7)=0"}));
}

}  // namespace
