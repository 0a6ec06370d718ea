/*
 * Decodes the control messages the server sends and acts on them. sdlmsg_client_replay_callback
 * takes one message and checks it against the minimum length for its type byte. It then hands a
 * bounded MessageReader to the handler for that type. Handlers that touch the user interface
 * mostly post SDL user events for the main loop to act on. Long jobs such as imports, pictures and
 * save files run on worker threads, each holding its own copy of the message; save files go
 * through a lane that caps how many run and wait. Folder requests are checked as relative folders
 * and opened only inside an export folder, and resource notices become overlay messages on the
 * shell player.
 */
#include "Dispatcher.h"

#include <math.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "CXLog.h"
#include "ClientContext.h"
#include "ControllerQueue.h"
#include "GlobalVariable.h"
#include "InputEvents.h"
#include "OwnedThreads.h"
#include "ShellPlayer.h"
#include "VoiceBridge.h"
#include "utility.h"
#include "OverlayMessage.h"
#include "platform/DesktopShell.h"
#include "system/byteorder.h"

namespace {

// Whether time-running-out notices are shown: on at start, and the
// notice's check box turns them off and on again.
std::atomic<bool> timeNoticesOn{true};

// The message a worker thread receives: its own copy.
typedef std::shared_ptr<const std::vector<char>> MessageCopy;

// Bounded reads of a received message.
class MessageReader {
public:
	// A negative length counts as 0, so has() then fails for every field.
	MessageReader(const char *data, int length)
		: _data((const uint8_t *)data), _length(length > 0 ? (size_t)length : 0) {}

	size_t length() const { return _length; }
	// This is the only bounds check. The readers below read unchecked, so each handler relies on
	// requiredLength, or on its own has() call, for the offsets it uses.
	bool has(size_t offset, size_t size) const { return offset + size <= _length; }
	uint8_t u8(size_t offset) const { return _data[offset]; }
	uint16_t le16(size_t offset) const { return byteorder::getLe16(_data + offset); }
	uint16_t be16(size_t offset) const { return byteorder::getBe16(_data + offset); }
	uint32_t le32(size_t offset) const { return byteorder::getLe32(_data + offset); }
	uint32_t be32(size_t offset) const { return byteorder::getBe32(_data + offset); }
	uint64_t le64(size_t offset) const { return byteorder::getLe64(_data + offset); }
	double f64(size_t offset) const
	{
		// The 8 little-endian bytes are copied bit for bit into a double, without any numeric
		// conversion.
		uint64_t bits = le64(offset);
		double value;
		memcpy(&value, &bits, sizeof(value));
		return value;
	}
	// A C text at offset, ending at its first zero byte, at most max bytes
	// and never past the message.
	std::string text(size_t offset, size_t max = (size_t)-1) const
	{
		// An offset at or past the end yields an empty text. For example, a 7-byte save message
		// logs empty fields at offsets 7 and 19.
		if (offset >= _length) return std::string();
		size_t room = _length - offset;
		if (room > max) room = max;
		const char *start = (const char *)_data + offset;
		return std::string(start, strnlen(start, room));
	}
	const char *bytes(size_t offset) const { return (const char *)_data + offset; }

private:
	const uint8_t *_data;
	size_t _length;
};

// The integers travel in the event's pointer fields, and the main loop reads code, data1 and data2
// back from them.
void postUserEvent(int code, intptr_t data1, intptr_t data2)
{
	SDL_Event event;
	memset(&event, 0, sizeof(event));
	event.type = SDL_USEREVENT;
	event.user.code = code;
	event.user.data1 = (void *)data1;
	event.user.data2 = (void *)data2;
	SDL_PushEvent(&event);
}

// The bytes each type reads; a shorter message is dropped.
size_t requiredLength(int type)
{
	switch (type) {
	case SDL_EVENT_MSGTYPE_OPEN_BROWSER_S2C: return 24;
	case SDL_EVENT_MSGTYPE_IME_S2C: return 20;
	case SDL_EVENT_MSGTYPE_CURSOR_POS_S2C: return 12;
	case SDL_EVENT_MSGTYPE_CURSOR_SHOW_S2C: return 5;
	case SDL_EVENT_MSGTYPE_SETCURSOR_S2C: return 6;
	case SDL_EVENT_MSGTYPE_DYNAMIC_CURSOR_S2C: return 12;
	case SDL_EVENT_MSGTYPE_PASTE_S2C: return 8;
	case SDL_EVENT_MSGTYPE_SET_TITLE_S2C: return 8;
	case SDL_EVENT_MSGTYPE_GAME_TO_STREAMING: return 8;
	case SDL_EVENT_MSGTYPE_STREAMING_RSP: return 12;
	case SDL_EVENT_MSGTYPE_SHELLOPENDIR_S2C: return 24;
	case SDL_EVENT_MSGTYPE_GETSTATIC_S2C: return STATISTICS_REPLY_SIZE;
	case SDL_EVENT_MSGTYPE_SWAPMOUSE_S2C: return 5;
	case SDL_EVENT_MSGTYPE_SAVEPICTURE_S2C: return 7;
	case SDL_EVENT_MSGTYPE_INITOPENDIR_S2C: return 24;
	case SDL_EVENT_MSGTYPE_SAVEFILE_S2C: return 7;
	case SDL_EVENT_MSGTYPE_POSTQUITMSG_S2C: return 8;
	case SDL_EVENT_MSGTYPE_RESOURCE_INFO_S2C: return 24;
	// Unknown types, including the voice range, need only the 4-byte header.
	default: return 4;
	}
}

MessageCopy copyMessage(const MessageReader &reader)
{
	// The vector belongs to the lambda that captures the pointer, so it lives as long as the
	// worker, whatever becomes of the caller's buffer.
	return std::make_shared<const std::vector<char>>(reader.bytes(0), reader.bytes(0) + reader.length());
}

void replaceFirstDcim(std::string &text, bool *found)
{
	// Only the first lower-case occurrence changes, and found tells whether there was one.
	// Example: "a\dcim\dcim" becomes "a\DCIM\dcim".
	size_t at = text.find("dcim");
	if (found) *found = at != std::string::npos;
	if (at != std::string::npos) text.replace(at, 4, "DCIM");
}

std::string withSlashes(std::string path)
{
	for (char &c : path) {
		if (c == '\\') c = '/';
	}
	return path;
}

std::string workingFolder(void)
{
	char buffer[4096];
	// If getcwd fails, the result falls back to ".", which leaves the built path relative.
	if (getcwd(buffer, sizeof(buffer)) == nullptr) return ".";
	return buffer;
}

//---------------------------------------------------------------------
// Handlers
//---------------------------------------------------------------------
void imeControl(const MessageReader &m)
{
	// These fields are big-endian. Kind 0 switches text input on or off with a; kind 1 moves the
	// composition rectangle to (a, b); other kinds are ignored.
	uint32_t kind = m.be32(4), a = m.be32(8), b = m.be32(12);
	if (kind == 0) {
		CXLogInfo("IA_ImmAssociateContext %s", a != 0 ? "on" : "off");
		postUserEvent(SDL_USEREVENT_TEXT_INPUT, (intptr_t)a, 0);
	} else if (kind == 1) {
		CXLogInfo("IA_ImmSetCompositionWindow %d %d", (int)a, (int)b);
		postUserEvent(SDL_USEREVENT_TEXT_RECT, (intptr_t)a, (intptr_t)b);
	}
}

void cursorPosition(const MessageReader &m)
{
	if (!g_mouseInside) return;
	// A coordinate above its bound is taken as byte-swapped: 0x0A05 (2565) becomes 0x050A (1290).
	// It is then scaled from the video size to the window size before the pointer is warped.
	int x = cursorCoordinate(m.le16(8), CURSOR_X_BOUND);
	int y = cursorCoordinate(m.le16(10), CURSOR_Y_BOUND);
	WindowGeometry g = windowGeometry(0);
	int wx = scaleVideoToWindow(x, g.videoWidth, g.windowWidth);
	int wy = scaleVideoToWindow(y, g.videoHeight, g.windowHeight);
	desktopWarpMouse(g_clientContext.nativeWindow, wx, wy);
}

void pasteClipboard(const MessageReader &m)
{
	SDL_Window *native = g_clientContext.nativeWindow;
	if (native == nullptr) return;
	uint32_t declared = m.le32(4);
	// requiredLength guarantees 8 bytes, so available cannot wrap. A declared length beyond it is
	// cut to what the message holds.
	size_t available = m.length() - 8;
	if (declared > available) {
		CXLogError("%s  dataLen:%u exceeds message, cut to %u", "ProcessPasteClipboardData",
			declared, (unsigned)available);
		declared = (uint32_t)available;
	}
	std::string text(m.bytes(8), declared);
	// Rebuilding from c_str drops everything from the first zero byte, so the declared length only
	// bounds the text.
	text = std::string(text.c_str());  // the clipboard text ends at a zero byte
	CXLogInfo("%s  dataLen:%d  boardData:%s", "ProcessPasteClipboardData", (int)declared, text.c_str());
	if (!desktopSetClipboardText(native, text))
		CXLogError("%s  open failed", "ProcessPasteClipboardData");
}

void setTitle(const MessageReader &m)
{
	if (g_clientContext.window == nullptr) return;
	// This is cleared before the checks below, so title reports stop even when the title turns out
	// unchanged.
	g_titleReportOn = false;
	size_t n = m.le32(4);
	if (n > TITLE_COPY_MAX) n = TITLE_COPY_MAX;
	// The title stops at n bytes, at its first zero byte, or at the end of the message, whichever
	// comes first.
	std::string title = m.text(8, n);
	std::string current = windowTitleCurrent();
	// An unchanged title posts no event and writes no log line.
	if (title == current) return;
	windowTitleSetText(title.c_str());
	postUserEvent(SDL_USEREVENT_SET_TITLE, 0, 0);
	CXLogError("%s set title:%s current:%s ", "sdlmsg_client_replay_callback", title.c_str(), current.c_str());
}

void gameToStreaming(const MessageReader &m)
{
	uint32_t type = m.le32(4);
	// A resize response needs 40 bytes and any other type needs 44, beyond the 8 that
	// requiredLength checked. A shorter message is only logged.
	if (type == STREAMING_EVENT_RESIZE_WINDOW_RSP && m.has(36, 4)) {
		CXLogInfo("SDL_EVENT_MSGTYPE_GAME_TO_STREAMING: STREAMING_EVENT_RESIZE_WINDOW_RSP msgtype:%d resizeWindowState:%d time:%llu",
			(int)type, (int)m.le32(36), (unsigned long long)m.le64(12));
	} else if (type != STREAMING_EVENT_RESIZE_WINDOW_RSP && m.has(40, 4)) {
		CXLogInfo("SDL_EVENT_MSGTYPE_GAME_TO_STREAMING: game msg msgtype:%d balance:%d", (int)type, (int)m.le32(40));
	} else {
		CXLogError("sdl replayer: short message type:%d len:%d", SDL_EVENT_MSGTYPE_GAME_TO_STREAMING, (int)m.length());
	}
}

void openFolder(const MessageReader &m)
{
	std::string p = m.text(24);
	CXLogInfo("\tcase SDL_EVENT_MSGTYPE_SHELLOPENDIR_S2C path:%s", p.c_str());
	// The folders are created: the path must stay below the user data.
	if (!isSafeRelativeFolder(p)) {
		CXLogError("\tcase SDL_EVENT_MSGTYPE_SHELLOPENDIR_S2C refused path:%s", p.c_str());
		return;
	}
	bool asRoot = false;
	// asRoot is set when the path held "dcim", and then the folder itself is opened rather than
	// selected. Example: "dcim\shots" gives "userdata\Tavi\DCIM\shots" with asRoot true.
	std::string relative = openFolderRelativePath(p, &asRoot);
	makeFolderInExportFolder(withSlashes(relative));
	// The folder is created first. The absolute path joins the working folder and the relative
	// path with its backslashes turned into slashes.
	std::string absolute = workingFolder() + "/" + withSlashes(relative);
	std::string params = (asRoot ? "/root, " : "/select, ") + absolute;
	params.resize(std::min(params.size(), (size_t)SHELL_PARAMETER_MAX));
	CXLogInfo("\tcase SDL_EVENT_MSGTYPE_SHELLOPENDIR_S2C szParams:%s", params.c_str());
	// The text after the first ", " is the absolute path, cut along with the prefix to
	// SHELL_PARAMETER_MAX.
	openExportFolder(params.substr(params.find(", ") + 2), !asRoot);
}

void selectFile(const MessageReader &m)
{
	std::string p = m.text(24);
	CXLogInfo("\tcase SDL_EVENT_MSGTYPE_INITOPENDIR_S2C path:%s", p.c_str());
	if (!isSafeRelativeFolder(p)) {
		CXLogError("\tcase SDL_EVENT_MSGTYPE_INITOPENDIR_S2C refused path:%s", p.c_str());
		return;
	}
	// Unlike openFolder, this path gets no userdata prefix and no folder is created.
	replaceFirstDcim(p, nullptr);
	std::string params = "/select, " + p;
	params.resize(std::min(params.size(), (size_t)SHELL_PARAMETER_MAX));
	CXLogInfo("\tcase SDL_EVENT_MSGTYPE_INITOPENDIR_S2C szParams:%s", params.c_str());
	// substr(9) drops the nine characters of "/select, ", leaving the possibly cut path.
	openExportFolder(withSlashes(params.substr(9)), true);
}

void statisticsReply(const MessageReader &m)
{
	ClientContext &ctx = g_clientContext;
	uint64_t sendTime = m.le64(4);
	uint32_t index = m.le32(12);
	// Both times cut to 32 bits and compared as a signed difference.
	uint32_t nowLow = (uint32_t)wallClockMs();
	int32_t latency = (int32_t)(nowLow - (uint32_t)sendTime) / 2;
	ctx.controlLatency = latency;
	ctx.encodingLatency = (int32_t)m.le32(28);
	ServerTexts texts;
	// Each text is bounded by its field width and by its first zero byte.
	texts.libraryVersion = m.text(52, 20);
	texts.user = m.text(72, 36);
	texts.omrel = m.text(108, 36);
	ctx.setServerTexts(texts);
	ctx.serverProcessId = (int32_t)m.le32(32);
	g_currentEncodeBitrateKbps = m.le32(244);
	ctx.statisticsReplyWord = m.le16(248);
	ctx.balance = m.f64(250);
	ctx.timeLeft = (int32_t)m.le32(258);
	// Only every tenth reply is logged; the stored values are updated on every reply.
	if (index % 10 == 0) {
		CXLogDebug("SDL_EVENT_MSGTYPE_GETSTATIC_S2C staticindex:%d sendtime:%llu,max:%d min:%d avg:%d send_delay:%d pid:%d",
			(int)index, (unsigned long long)sendTime, (int)m.le32(16), (int)m.le32(20), (int)m.le32(24),
			latency, (int)m.le32(32));
		CXLogDebug("version:%s user:%s omrel:%s taskid:%s coin:%d leftTime:%d", texts.libraryVersion.c_str(),
			texts.user.c_str(), texts.omrel.c_str(), m.text(144, 100).c_str(), clampToInt(ctx.balance.load()),
			(int)ctx.timeLeft.load());
	}
}

void resourceInfo(const MessageReader &m)
{
	int type = (int)m.le32(4);
	int content = (int)m.le32(8);
	std::string user = m.text(24);
	ClientResourceInfoProcess(type, content, user.c_str());
	CXLogInfo("case SDL_EVENT_MSGTYPE_RESOURCE_INFO_S2C iSendMsgType:%d iSendMsgContent:%d strSendUser:%s",
		type, content, user.c_str());
	// The reply is all zero apart from its header. It is sent however the notice was handled.
	uint8_t reply[RESOURCE_INFO_REPLY_SIZE];
	memset(reply, 0, sizeof(reply));
	sdlmsg_header_set(reply, RESOURCE_INFO_REPLY_SIZE, SDL_EVENT_MSGTYPE_RESOURCE_INFO_C2S, 0);
	ctrl_client_sendmsg(reply, sizeof(reply));
	CXLogInfo("SDL_EVENT_MSGTYPE_RESOURCE_INFO_S2C reply");
}

void voiceCommand(const MessageReader &m)
{
	// The player exists before the voice bridge that reports to it.
	shellPlayer();
	VoiceBridge &voice = VoiceBridge::instance();
	voice.start();
	// The ring takes at most one record's bytes and pads a short command
	// with zero bytes; a full ring drops it without a word.
	voice.enqueueCommand(m.bytes(0), m.length());
}

// Never destroyed: a worker still in a dialog at exit is not waited for.
WorkerThreads &workers(void)
{
	static WorkerThreads *owner = new WorkerThreads();
	return *owner;
}

void startWorker(std::function<void()> work)
{
	// The work runs on a thread that workers() owns and that dispatcherJoinWorkers can wait for.
	workers().start(std::move(work));
}

// The save-file downloads: each of the few workers takes the next waiting
// download when its own is done, so threads and descriptors stay bounded
// however many the server asks for.
class DownloadLane {
public:
	bool submit(std::function<void()> work)
	{
		{
			std::lock_guard<std::mutex> guard(_lock);
			// At most DOWNLOADS_AT_ONCE run at a time, and beyond that up to DOWNLOADS_WAITING_MAX
			// wait. false means the download was neither started nor queued; a queued one returns
			// true at once.
			if (_running >= DOWNLOADS_AT_ONCE) {
				if (_waiting.size() >= DOWNLOADS_WAITING_MAX) return false;
				_waiting.push_back(std::move(work));
				return true;
			}
			_running++;
		}
		// The slot is taken before the thread exists. If starting the thread throws, the slot is
		// given back so that _running keeps matching the live workers.
		try {
			startWorker([this, work]() { drain(work); });
		} catch (...) {
			std::lock_guard<std::mutex> guard(_lock);
			_running--;
			throw;
		}
		return true;
	}
	void dropWaiting()
	{
		// Downloads already running go on; only those not yet started are forgotten.
		std::lock_guard<std::mutex> guard(_lock);
		_waiting.clear();
	}

private:
	void drain(std::function<void()> work)
	{
		for (;;) {
			// The work runs outside the lock. The count drops only when nothing waits, under the
			// same lock that submit checks, so a download queued meanwhile is either taken here or
			// finds a free slot.
			work();
			std::lock_guard<std::mutex> guard(_lock);
			if (_waiting.empty()) {
				_running--;
				return;
			}
			work = std::move(_waiting.front());
			_waiting.pop_front();
		}
	}

	std::mutex _lock;
	std::deque<std::function<void()>> _waiting;
	int _running = 0;
};

// Never destroyed, as the workers that use it.
DownloadLane &downloads(void)
{
	static DownloadLane *lane = new DownloadLane();
	return *lane;
}

}  // namespace

uint16_t cursorCoordinate(uint16_t value, uint16_t bound)
{
	// The swapped value is not compared with the bound again.
	if (value > bound) value = (uint16_t)((value << 8) | (value >> 8));
	return value;
}

std::string timeLeftNoticeLine(int content)
{
	int n;
	const char *unit;
	// A content of 60 or less always shows 60 with the seconds unit. Above that, whole minutes are
	// shown, rounded down: 150 gives 2.
	if (content <= 60) {
		n = 60;
		unit = "秒";
	} else {
		n = content / 60;
		unit = "分钟";
	}
	return std::string("本日体验时间剩余") + std::to_string(n) + unit + ", " + "请安排好下线时间";
}

std::string openFolderRelativePath(const std::string &path, bool *asRoot)
{
	std::string relative = std::string("userdata\\") + "Tavi\\" + path;
	replaceFirstDcim(relative, asRoot);
	return relative;
}

void openExportFolder(const std::string &path, bool select)
{
	// The folder is opened only when it lies inside one of the export roots, and the first root
	// that holds it is used. A folder outside all of them is refused with a log line.
	const std::string folder = desktopFolderToOpen(path, select);
	for (const std::string &root : exportFolderPaths()) {
		if (!desktopFolderInside(folder, root)) continue;
		if (!desktopOpenFolder(path, select, root))
			CXLogError("%s failed path:%s", "desktopOpenFolder", path.c_str());
		return;
	}
	CXLogError("%s refused path:%s", "desktopOpenFolder", path.c_str());
}

int dispatcherJoinWorkers(int ms)
{
	// Waiting downloads are dropped first, so none of them starts while the join is waiting.
	downloads().dropWaiting();
	return workers().joinAll(ms);
}

int dispatcherWorkerCount(void)
{
	return workers().count();
}

void ClientResourceInfoProcess(int noticeType, int content, const char *user)
{
	CXLogInfo("%s iSendMsgType:%d iSendMsgContent:%d strSendUser:%s", "ClientResourceInfoProcess",
		noticeType, content, user);
	ClientContext &ctx = g_clientContext;
	Player &player = shellPlayer();
	OverlayMessage message;
	message.window = ctx.window;
	message.priority = 0;
	const uint32_t black = 0xff000000;

	// This is the day-limit notice, at priority 1; its first button clears the running flag. It is
	// shown as a warning, marks the balance exhausted and hides any message notice.
	if (noticeType == RESOURCE_NOTICE_DAY_TIME_USED) {
		message.priority = 1;
		message.addLine("今日体验时间，已满2小时", black);
		message.addLine("欢迎明天继续参与", black);
		message.firstButtonShown = true;
		message.firstButtonAction = []() {
			g_clientContext.running = 0;
			return false;
		};
		player.showWarning(true, &message);
		ctx.balanceExhausted = 1;
		player.showMessage(false, nullptr);
	} else if (noticeType == RESOURCE_NOTICE_TIME_RUNNING_OUT) {
		// This notice is skipped while the check box has turned it off. Checking the box sets
		// timeNoticesOn false, and unchecking it sets it true again.
		if (!timeNoticesOn) return;
		message.addLine(std::string("用户") + user + ", ", black);
		message.addLine(timeLeftNoticeLine(content), black);
		message.secondButtonShown = true;
		message.secondButtonAction = []() { return false; };
		message.optionShown = true;
		message.optionChecked = false;
		message.optionAction = [](bool checked) { timeNoticesOn = !checked; };
		message.thirdButtonShown = true;
		message.thirdButtonLabel = "购买云点";
		// The third button sends an all-zero launcher command.
		message.thirdButtonAction = []() {
			LauncherCommand command;
			memset(&command, 0, sizeof(command));
			SendCommandToLauncher(command);
			return true;
		};
		player.showMessage(true, &message);
	} else if (noticeType == RESOURCE_NOTICE_BALANCE_USED) {
		// An exhausted balance only changes state and shows no overlay; any other notice type does
		// nothing.
		ctx.balanceExhausted = 1;
		ctx.balance = 0.0;
	}
}

void sdlmsg_client_replay_callback(const char *message, int length)
{
	// Messages shorter than the 4-byte header are dropped without a log line. The type is header
	// byte 2.
	if (message == nullptr || length < 4) return;
	MessageReader m(message, length);
	int type = m.u8(2);
	if (!m.has(0, requiredLength(type))) {
		CXLogError("sdl replayer: short message type:%d len:%d", type, length);
		return;
	}
	switch (type) {
	case SDL_EVENT_MSGTYPE_OPEN_BROWSER_S2C: {
		std::string url = m.text(24);
		CXLogInfo("sdl replayer: CrossOpenSystemBrowser %s", url.c_str());
		desktopOpenUrl(url);
		break;
	}
	case SDL_EVENT_MSGTYPE_IME_S2C:
		imeControl(m);
		break;
	case SDL_EVENT_MSGTYPE_CURSOR_POS_S2C:
		cursorPosition(m);
		break;
	case SDL_EVENT_MSGTYPE_CURSOR_SHOW_S2C: {
		uint8_t show = m.u8(4);
		GlobalVariable::Instance().cursorVisible = show != 0 ? 1 : 0;
		postUserEvent(SDL_USEREVENT_SETCURSOR, show, 0);
		break;
	}
	case SDL_EVENT_MSGTYPE_SETCURSOR_S2C: {
		uint16_t index = m.be16(4);
		CXLogInfo("SDL_EVENT_MSGTYPE_SETCURSOR_S2C receive index:%d\n", (int)index);
		GlobalVariable &cursors = GlobalVariable::Instance();
		cursors.currentCursor = cursors.cursorFor(index, true);
		// Only indexes 0 and 64 post the event that shows the cursor; other indexes only change
		// the current cursor.
		if (index == 0 || index == 64) postUserEvent(SDL_USEREVENT_SETCURSOR, 1, 0);
		break;
	}
	case SDL_EVENT_MSGTYPE_DYNAMIC_CURSOR_S2C: {
		uint32_t declared = m.le32(4);
		// requiredLength guarantees 12 bytes, so available cannot wrap, and the cursor data is cut
		// to what follows the 12-byte prefix.
		size_t available = m.length() - 12;
		if (declared > available) {
			CXLogError("sdl replayer: dynamic cursor length:%u exceeds message, cut to %u", declared,
				(unsigned)available);
			declared = (uint32_t)available;
		}
		GlobalVariable::Instance().SaveDynamicCursor(m.le16(8), m.u8(10), m.u8(11), m.bytes(12), (int)declared);
		break;
	}
	case SDL_EVENT_MSGTYPE_PASTE_S2C:
		pasteClipboard(m);
		break;
	case SDL_EVENT_MSGTYPE_SET_TITLE_S2C:
		setTitle(m);
		break;
	case SDL_EVENT_MSGTYPE_GAME_TO_STREAMING:
		gameToStreaming(m);
		break;
	case SDL_EVENT_MSGTYPE_STREAMING_RSP:
		CXLogInfo("SDL_EVENT_MSGTYPE_STREAMING_RSP: game msg msgtype:%d result:%d", (int)m.le32(4), (int)m.le32(8));
		break;
	case SDL_EVENT_MSGTYPE_EXPORTFILE_S2C:
		ClientProcessExportFileMsg(message, length);
		break;
	case SDL_EVENT_MSGTYPE_SENDIMPORT_S2C: {
		CXLogInfo("SDL_EVENT_MSGTYPE_SENDIMPORT_S2C begin");
		MessageCopy copy = copyMessage(m);
		// The import runs on a general worker with its own copy, so this thread returns at once.
		startWorker([copy]() { ClientProcessImportFile(copy->data(), (int)copy->size()); });
		CXLogInfo("SDL_EVENT_MSGTYPE_SENDIMPORT_S2C end");
		break;
	}
	case SDL_EVENT_MSGTYPE_SAVETOLOCAL_S2C:
		ClientProcessSaveToLocalRequest(message, length);
		break;
	case SDL_EVENT_MSGTYPE_SHELLOPENDIR_S2C:
		openFolder(m);
		break;
	case SDL_EVENT_MSGTYPE_GETSTATIC_S2C:
		statisticsReply(m);
		break;
	case SDL_EVENT_MSGTYPE_SWAPMOUSE_S2C: {
		uint8_t swap = m.u8(4);
		CXLogInfo("\tcase SDL_EVENT_MSGTYPE_SWAPMOUSE_S2C cursor_show:%d", (int)swap);
		g_mouseButtonsSwapped = swap != 0;
		break;
	}
	case SDL_EVENT_MSGTYPE_SAVEPICTURE_S2C:
	case SDL_EVENT_MSGTYPE_SAVEFILE_S2C: {
		CXLogInfo("    case SDL_EVENT_MSGTYPE_SAVEPICTURE_S2C titledata:%s port:%s", m.text(19).c_str(),
			m.text(7).c_str());
		MessageCopy copy = copyMessage(m);
		// Pictures go to a general worker. Save files go through the download lane and are logged
		// and dropped when it is full.
		if (type == SDL_EVENT_MSGTYPE_SAVEPICTURE_S2C) {
			startWorker([copy]() { ClientProcessSavePicture(copy->data(), (int)copy->size()); });
		} else if (!downloads().submit([copy]() { ClientProcessSaveFile(copy->data(), (int)copy->size()); })) {
			CXLogError("sdl replayer: save file dropped, %d downloads busy and %d waiting: %s",
				(int)DOWNLOADS_AT_ONCE, (int)DOWNLOADS_WAITING_MAX, m.text(19).c_str());
		}
		// The 100 ms pause is taken on the calling thread after every save request, whether it was
		// started, queued or dropped.
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		break;
	}
	case SDL_EVENT_MSGTYPE_INITOPENDIR_S2C:
		selectFile(m);
		break;
	case SDL_EVENT_MSGTYPE_POSTQUITMSG_S2C:
		CXLogInfo("case SDL_EVENT_MSGTYPE_POSTQUITMSG_S2C exit:%d", (int)m.le32(4));
		g_clientContext.running = 0;
		// The main loop waits for an event before it looks at the flag.
		postUserEvent(SDL_USEREVENT_NATIVE_WINDOW, 0, 0);
		break;
	case SDL_EVENT_MSGTYPE_RESOURCE_INFO_S2C:
		resourceInfo(m);
		break;
	default:
		// Types in the voice range go to the voice bridge; every other unknown type is ignored.
		if (type >= SDL_EVENT_MSGTYPE_VOICE_FIRST && type <= SDL_EVENT_MSGTYPE_VOICE_LAST) voiceCommand(m);
		break;
	}
}
