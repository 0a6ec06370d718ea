// File services: exports into the working folder, save-to-local, imports
// in fragments, picture notices and downloads from a loopback HTTP server.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ControllerQueue.h"
#include "FileServices.h"
#include "support/session_players.h"
#include "RtspConfig.h"
#include "support/files.h"
#include "platform/FileDialog.h"
#include "OverlayMessage.h"
#include "support/engine_capture.h"
#include "support/loopback_http.h"
#include "support/wait.h"
#include "utility.h"

namespace {

using support::Le32;
using support::LoopbackHttpServer;
using support::RawHttpReply;
// Every test reads the queued outgoing messages through this alias, as a vector of strings. The
// import tests expect exact counts after each call, so a drain also empties the queue; TearDown
// drains it so one test's messages never reach the next.
const auto DrainQueue = support::DrainControllerQueue;

// stat follows links, so a dangling link reads as absent, like a missing path; any existing type,
// folder or pipe included, reads as present.
bool Exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

// The names in a folder, sorted.
std::vector<std::string> FolderEntries(const std::string &folder)
{
	// directory_iterator never yields "." or "..", and it throws if the folder is missing. Sorting
	// makes the vector comparable to a fixed expected list.
	std::vector<std::string> names;
	for (const auto &entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
	std::sort(names.begin(), names.end());
	return names;
}

// Files anywhere below the working folder that a download left behind
// under a temporary name.
std::vector<std::string> LeftoverDownloads()
{
	// The recursive iterator does not descend into linked folders by default, so only files really
	// below the working folder are found, not ones in a folder a test links to.
	std::vector<std::string> found;
	for (const auto &entry : std::filesystem::recursive_directory_iterator(".")) {
		// rfind with position 0 can only match at the start, so this is a prefix test on the file
		// name.
		if (entry.path().filename().string().rfind(".download-", 0) == 0) found.push_back(entry.path());
	}
	return found;
}

// An export or save-to-local message.
std::string ExportMessage(int type, int state, const std::string &name, const std::string &account, uint32_t flags,
	const std::string &data = std::string())
{
	// The buffer is zero-filled, so the name and account fields end in NULs and every byte the
	// helper does not set stays zero.
	std::string m(EXPORT_OFFSET_DATA + data.size(), '\0');
	// The header holds the whole message size as 16 bits and the message type; byte 2 is the type,
	// which the tests read back directly.
	sdlmsg_header_set(&m[0], (uint16_t)m.size(), (uint8_t)type, 0);
	m[EXPORT_OFFSET_STATE] = (char)state;
	// The payload length is written little-endian over two bytes: a 300-byte payload gives 0x2C
	// then 0x01. Only the real payload size is written here; one test overwrites it afterwards to
	// forge a larger claim.
	m[EXPORT_OFFSET_DATA_LENGTH] = (char)(data.size() & 0xFF);
	m[EXPORT_OFFSET_DATA_LENGTH + 1] = (char)(data.size() >> 8);
	memcpy(&m[EXPORT_OFFSET_RECORD], name.data(), name.size());
	memcpy(&m[EXPORT_OFFSET_RECORD + EXPORT_RECORD_OFFSET_ACCOUNT], account.data(), account.size());
	// The flags go in as four little-endian bytes: flags 6 gives 06 00 00 00, which selects the
	// account folder in the export tests.
	for (int i = 0; i < 4; i++) m[EXPORT_OFFSET_RECORD + EXPORT_RECORD_OFFSET_FLAGS + i] = (char)(flags >> (8 * i));
	memcpy(&m[EXPORT_OFFSET_DATA], data.data(), data.size());
	return m;
}

// Builds an export message and passes it to the client handler directly, as though the server had
// sent it, so each test drives begin, data and end steps one call at a time.
void Export(int state, const std::string &name, const std::string &account, uint32_t flags,
	const std::string &data = std::string())
{
	const std::string m = ExportMessage(SDL_EVENT_MSGTYPE_EXPORTFILE_S2C, state, name, account, flags, data);
	ClientProcessExportFileMsg(m.data(), (int)m.size());
}

// The extra byte leaves a NUL after the folder, which is the last field. Port and resource are
// copied into their fixed offsets in the zeroed buffer.
std::string PictureMessage(int type, const std::string &port, const std::string &resource, const std::string &folder)
{
	std::string m(PICTURE_OFFSET_FOLDER + folder.size() + 1, '\0');
	sdlmsg_header_set(&m[0], (uint16_t)m.size(), (uint8_t)type, 0);
	memcpy(&m[PICTURE_OFFSET_PORT], port.data(), port.size());
	memcpy(&m[PICTURE_OFFSET_RESOURCE], resource.data(), resource.size());
	memcpy(&m[PICTURE_OFFSET_FOLDER], folder.data(), folder.size());
	return m;
}

// Keeps every warning box the services show.
class WarningRecorder : public QuietPlayer {
public:
	// Only shown boxes with a message are kept, as copies, so a test can later call the recorded
	// button actions to confirm or refuse a picture.
	int showWarning(bool show, const OverlayMessage *m) override
	{
		if (show && m) warnings.push_back(*m);
		return 0;
	}
	std::vector<OverlayMessage> warnings;
};

class FileServicesTest : public ::testing::Test {
protected:
	// The scoped work folder is also the current directory, which is why later checks use both
	// relative paths and work.path(). The queue must be initialised before any handler queues a
	// reply, and the player must be set before any box is shown.
	void SetUp() override
	{
		ASSERT_TRUE(work.ok());
		ASSERT_EQ(0, ctrl_queue_init());
		shellSetPlayer(&player);
		g_rtspConfig = &g_rtspConfigRecord;
		savedServerName = g_rtspConfigRecord.serverName;
		// The server name is pointed at loopback so every download reaches the test's own HTTP
		// server. The cast only fits the field's type; the literal must never be written through
		// it.
		g_rtspConfigRecord.serverName = const_cast<char *>("127.0.0.1");
	}
	void TearDown() override
	{
		// Each setting changed in SetUp or by a test is put back: default download limits, the
		// saved server name, no dialog script and no player. The queue is emptied last, after
		// anything the handlers queued.
		setDownloadLimits(DownloadLimits());
		g_rtspConfigRecord.serverName = savedServerName;
		useDialogScript("", "");
		shellSetPlayer(nullptr);
		DrainQueue();
	}
	// The script file gives the dialog's answers one per line, in the order the dialogs appear:
	// "ok" or "cancel" for a question, or a path for a file dialog. What each dialog showed is
	// appended to transcript.txt.
	void Script(const std::string &lines)
	{
		support::WriteFile(work.path() + "/dialog-script.txt", lines);
		useDialogScript(work.path() + "/dialog-script.txt", work.path() + "/transcript.txt");
	}

	support::ScopedWorkFolder work;
	WarningRecorder player;
	// Bound to the player's own list, so the tests read the same vector the override fills.
	std::vector<OverlayMessage> &warnings = player.warnings;
	char *savedServerName = nullptr;
	// The notices' window closes, recorded instead of asked on a display.
	std::vector<std::string> closed;
	// The notices get a closer that records the title it is asked to close and reports success, so
	// no display is needed. The test near the end uses a default-built instance that asks a real X
	// display instead.
	PictureNotices notices{[this](const std::string &title) {
		closed.push_back(title);
		return true;
	}};
};

// The flags choose the folder: 6 with an account nests under the account, 2 uses the game's user
// folder, 8 uses facedata, 16 uses selfiedata/LightSettings, and 0 uses the working folder itself.
TEST_F(FileServicesTest, ExportsLandInTheFolderTheirFlagsName)
{
	struct Case {
		uint32_t flags;
		const char *account;
		const char *name;
		const char *path;
	};
	const Case cases[] = {
		{6, "abc", "a.dat", "userdata/Tavi/abc/a.dat"},
		{2, "abc", "b.dat", "userdata/Tavi/b.dat"},
		{8, "", "face.dat", "facedata/face.dat"},
		{16, "", "light.ini", "selfiedata/LightSettings/light.ini"},
		{0, "", "bare.txt", "bare.txt"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.path);
		// The computed path must match what the begin/data/end sequence below actually writes.
		EXPECT_EQ(c.path, GetExportSavePath(ExportRecord{c.name, c.account, 0, c.flags}));
		Export(EXPORT_STATE_BEGIN, c.name, c.account, c.flags);
		// A begin leaves exactly one file open until its end; the end step is what closes it.
		EXPECT_EQ(1, openExportCount());
		Export(EXPORT_STATE_DATA, c.name, c.account, c.flags, "hello ");
		// Built with an explicit length of 6 so the embedded NUL is kept. The length field, not
		// string termination, decides how much is written.
		Export(EXPORT_STATE_DATA, c.name, c.account, c.flags, std::string("wor\0ld", 6));
		Export(EXPORT_STATE_END, c.name, c.account, c.flags);
		EXPECT_EQ(0, openExportCount());
		// The two chunks are appended in arrival order, 6 + 6 = 12 bytes, with the NUL intact.
		EXPECT_EQ(std::string("hello wor\0ld", 12), support::ReadFile(work.path() + "/" + c.path));
	}
	// Data and end without a begin are ignored.
	Export(EXPORT_STATE_DATA, "stray.dat", "", 0, "x");
	// Neither stray step may create the file, because no begin opened it.
	Export(EXPORT_STATE_END, "stray.dat", "", 0);
	EXPECT_FALSE(Exists("stray.dat"));
}

TEST_F(FileServicesTest, ExportNamesFromTheServerCannotLeaveTheirFolder)
{
	struct Case {
		uint32_t flags;
		const char *account;
		const char *name;
	};
	const Case cases[] = {
		{0, "", "../escape.dat"},
		{0, "", "/tmp/escape.dat"},
		{8, "", "sub/escape.dat"},
		{16, "", "..\\escape.dat"},
		{6, "..", "escape.dat"},
		{6, "a/b", "escape.dat"},
		{0, "", ".."},
		{0, "", ""},
	};
	for (const Case &c : cases) {
		// Names and accounts that would climb out, use an absolute path, nest a subfolder or be
		// empty all map to an empty path. A begin with such a name opens nothing.
		SCOPED_TRACE(std::string(c.account) + " " + c.name);
		EXPECT_EQ("", GetExportSavePath(ExportRecord{c.name, c.account, 0, c.flags}));
		Export(EXPORT_STATE_BEGIN, c.name, c.account, c.flags);
		EXPECT_EQ(0, openExportCount());
	}
	// The parent of the working folder must stay untouched by the first case's "../".
	EXPECT_FALSE(Exists(work.path() + "/../escape.dat"));
}

TEST_F(FileServicesTest, OpenExportsAreBoundedAndABeginAgainRestartsTheName)
{
	// A second begin of a name closes the unfinished file: one end finishes it.
	Export(EXPORT_STATE_BEGIN, "again.dat", "", 0);
	Export(EXPORT_STATE_DATA, "again.dat", "", 0, "old");
	// The second begin for the same name replaces the open file rather than adding one, so the
	// count stays at 1.
	Export(EXPORT_STATE_BEGIN, "again.dat", "", 0);
	EXPECT_EQ(1, openExportCount());
	Export(EXPORT_STATE_DATA, "again.dat", "", 0, "new");
	Export(EXPORT_STATE_END, "again.dat", "", 0);
	EXPECT_EQ(0, openExportCount());
	// Only "new" is left: the restart dropped the "old" bytes before the single end closed the
	// file.
	EXPECT_EQ("new", support::ReadFile("again.dat"));

	// Begins past the bound are refused before any file is made, exports
	// and saves alike.
	for (int i = 0; i < EXPORT_OPEN_MAX + 4; i++) Export(EXPORT_STATE_BEGIN, "f" + std::to_string(i), "", 0);
	// The four extra begins past EXPORT_OPEN_MAX are refused; none of them is counted.
	EXPECT_EQ(EXPORT_OPEN_MAX, openExportCount());
	// The names are numbered from 0, so the last accepted file is f(MAX-1) and the first refused
	// one is f(MAX). Its absence shows the refusal happens before the file is created.
	EXPECT_TRUE(Exists("f" + std::to_string(EXPORT_OPEN_MAX - 1)));
	EXPECT_FALSE(Exists("f" + std::to_string(EXPORT_OPEN_MAX)));
	// A save-to-local begin shares the same bound, so with the table full no s.jpg appears.
	const std::string save = ExportMessage(SDL_EVENT_MSGTYPE_SAVETOLOCAL_S2C, EXPORT_STATE_BEGIN, "s.jpg", "", 0);
	ClientProcessSaveToLoacalMsg(save.data(), (int)save.size(), work.path() + "/s.jpg");
	EXPECT_FALSE(Exists("s.jpg"));

	// Ending them makes room again.
	for (int i = 0; i < EXPORT_OPEN_MAX + 4; i++) Export(EXPORT_STATE_END, "f" + std::to_string(i), "", 0);
	// Ending all names, the refused ones included, brings the count back to 0. Ends for names that
	// never opened are ignored.
	EXPECT_EQ(0, openExportCount());
	Export(EXPORT_STATE_BEGIN, "later.dat", "", 0);
	Export(EXPORT_STATE_END, "later.dat", "", 0);
	EXPECT_TRUE(Exists("later.dat"));
}

TEST_F(FileServicesTest, DataMessageClaimingMoreThanItCarriesIsDropped)
{
	Export(EXPORT_STATE_BEGIN, "f.bin", "", 0);
	std::string m = ExportMessage(SDL_EVENT_MSGTYPE_EXPORTFILE_S2C, EXPORT_STATE_DATA, "f.bin", "", 0, "abcd");
	// Only the low length byte is forged. The message claims 200 bytes but carries 4, so the whole
	// data step is dropped, while the file stays open for the later "ok".
	m[EXPORT_OFFSET_DATA_LENGTH] = (char)200;  // claims 200 bytes, carries 4
	ClientProcessExportFileMsg(m.data(), (int)m.size());
	Export(EXPORT_STATE_DATA, "f.bin", "", 0, "ok");
	Export(EXPORT_STATE_END, "f.bin", "", 0);
	// The file holds only "ok"; none of the forged message's "abcd" was written.
	EXPECT_EQ("ok", support::ReadFile("f.bin"));
}

TEST_F(FileServicesTest, SaveToLocalAsksThenWritesTheChosenFileAndReplies)
{
	const std::string chosen = work.path() + "/picked";
	// Three answers in order: "ok" to the first save question, the chosen path to the save dialog,
	// then "cancel" to the second question further down.
	Script("ok\n" + chosen + "\ncancel\n");
	const std::string begin =
		ExportMessage(SDL_EVENT_MSGTYPE_SAVETOLOCAL_S2C, EXPORT_STATE_BEGIN, "shots\\day1\\pic.jpg", "u", 0);
	ClientProcessSaveToLocalRequest(begin.data(), (int)begin.size());
	for (const char *part : {"12", "345"}) {
		const std::string data =
			ExportMessage(SDL_EVENT_MSGTYPE_SAVETOLOCAL_S2C, EXPORT_STATE_DATA, "shots\\day1\\pic.jpg", "u", 0, part);
		ClientProcessSaveToLocalRequest(data.data(), (int)data.size());
	}
	const std::string end =
		ExportMessage(SDL_EVENT_MSGTYPE_SAVETOLOCAL_S2C, EXPORT_STATE_END, "shots\\day1\\pic.jpg", "u", 0);
	ClientProcessSaveToLocalRequest(end.data(), (int)end.size());

	// The default extension is added to a name without one.
	EXPECT_EQ("12345", support::ReadFile(chosen + ".jpg"));
	EXPECT_EQ(chosen + ".jpg", lastSaveToLocalPath());
	// The transcript records one question and one save dialog, both showing the bare name.
	EXPECT_EQ("question pic.jpg: 是否保存到本地.\nsave Save To: pic.jpg\n", support::ReadFile("transcript.txt"));

	// The question refused: nothing opened, the reply says 0.
	ClientProcessSaveToLocalRequest(begin.data(), (int)begin.size());
	EXPECT_EQ(0, openExportCount());
	// Two replies are queued: the first from the agreed save, the second from the refused
	// question.
	const std::vector<std::string> sent = DrainQueue();
	ASSERT_EQ(2u, sent.size());
	for (size_t i = 0; i < sent.size(); i++) {
		EXPECT_EQ((size_t)SAVE_TO_LOCAL_REPLY_SIZE, sent[i].size());
		// Byte 2 of the header is the message type, placed there by sdlmsg_header_set.
		EXPECT_EQ(SDL_EVENT_MSGTYPE_SAVETOLOCAL_RSP_C2S, (uint8_t)sent[i][2]);
		// Le32 reads the agreed field as a little-endian 32-bit value: 1 for the accepted save, 0
		// for the refused one.
		EXPECT_EQ(i == 0 ? 1u : 0u, Le32(sent[i], SAVE_TO_LOCAL_OFFSET_AGREED));
	}
}

TEST_F(FileServicesTest, ImportSendsFragmentsOfAThousandBytes)
{
	struct Case {
		size_t size;
		std::vector<int> flags;
		std::vector<uint32_t> sizes;
	};
	// 2500 bytes split into 1000, 1000 and 500, flagged 0 for the first, 1 for the middle and 2
	// for the last. A file of exactly 1000 bytes, or of 1 byte, is a single fragment flagged 2. An
	// empty file sends nothing and returns 0.
	const Case cases[] = {
		{2500, {0, 1, 2}, {1000, 1000, 500}},
		{1000, {2}, {1000}},
		{1, {2}, {1}},
		{0, {}, {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.size);
		std::string content(c.size, '\0');
		// The i*7 pattern makes each fragment's bytes differ, so a wrong order or offset breaks
		// the joined comparison below.
		for (size_t i = 0; i < c.size; i++) content[i] = (char)(i * 7);
		support::WriteFile("upload.bin", content);
		// The return value is the number of fragments queued.
		EXPECT_EQ((int)c.flags.size(), SendImportFileToServer("upload.bin"));
		const std::vector<std::string> sent = DrainQueue();
		ASSERT_EQ(c.flags.size(), sent.size());
		std::string joined;
		for (size_t i = 0; i < sent.size(); i++) {
			const std::string &m = sent[i];
			// Every fragment is padded to the full IMPORT_FRAGMENT_SIZE, the last one included;
			// only the size field says how many data bytes count.
			ASSERT_EQ((size_t)IMPORT_FRAGMENT_SIZE, m.size());
			EXPECT_EQ(IMPORT_FRAGMENT_SIZE, sdlmsg_header_size(m.data()));
			EXPECT_EQ(SDL_EVENT_MSGTYPE_IMPORTFILE_C2S, (uint8_t)m[2]);
			EXPECT_EQ(c.sizes[i], Le32(m, IMPORT_OFFSET_SIZE));
			EXPECT_EQ(0, m[IMPORT_OFFSET_CANCEL]);
			// The index byte counts fragments from 0.
			EXPECT_EQ((int)i, (uint8_t)m[IMPORT_OFFSET_INDEX]);
			EXPECT_EQ(c.flags[i], m[IMPORT_OFFSET_FLAG]);
			joined += m.substr(IMPORT_OFFSET_DATA, c.sizes[i]);
		}
		EXPECT_EQ(content, joined);
	}
	// A file that cannot be opened gives -1 and queues nothing.
	EXPECT_EQ(-1, SendImportFileToServer("missing.bin"));
}

TEST_F(FileServicesTest, ImportRequestUsesThePickedFileOrReportsCancel)
{
	support::WriteFile("notes.txt", "abc");
	// The first dialog answers with the file's path and the second cancels.
	Script(work.path() + "/notes.txt\ncancel\n");
	std::string request(IMPORT_REQUEST_OFFSET_TITLE + 5, '\0');
	sdlmsg_header_set(&request[0], (uint16_t)request.size(), SDL_EVENT_MSGTYPE_SENDIMPORT_S2C, 0);
	// The title claims 100 bytes while only 5 follow. The transcript below still shows "Pick!", so
	// the title is cut to what the message carries.
	request[IMPORT_REQUEST_OFFSET_TITLE_LENGTH] = 100;  // longer than what is present
	memcpy(&request[IMPORT_REQUEST_OFFSET_TITLE], "Pick!", 5);

	ClientProcessImportFile(request.data(), (int)request.size());
	ClientProcessImportFile(request.data(), (int)request.size());
	const std::vector<std::string> sent = DrainQueue();
	ASSERT_EQ(2u, sent.size());
	// The picked file is sent as one fragment with size 3 and its bytes.
	EXPECT_EQ(3u, Le32(sent[0], IMPORT_OFFSET_SIZE));
	EXPECT_EQ("abc", sent[0].substr(IMPORT_OFFSET_DATA, 3));
	// Cancelled: u16 1 at 8, 11 at 10, nothing else.
	std::string cancelled(IMPORT_FRAGMENT_SIZE, '\0');
	sdlmsg_header_set(&cancelled[0], IMPORT_FRAGMENT_SIZE, SDL_EVENT_MSGTYPE_IMPORTFILE_C2S, 0);
	cancelled[IMPORT_OFFSET_CANCEL] = 1;
	cancelled[IMPORT_OFFSET_INDEX] = IMPORT_CANCELLED_CODE;
	// The cancel reply must match this buffer byte for byte: all zero apart from the header, the
	// cancel flag and the cancelled code.
	EXPECT_EQ(cancelled, sent[1]);
	EXPECT_EQ("open Pick!\nopen Pick!\n", support::ReadFile("transcript.txt"));
}

// Without a dialog script the open dialog is zenity's: the server's ANSI
// title reaches it as UTF-8, and its cancel or its absence reads as cancel.
TEST_F(FileServicesTest, ImportWithoutScriptAsksZenity)
{
	// The zenity script on PATH writes each argument to args.txt on its own line, prints
	// answer.txt as the chosen path, and exits with the code in code.txt, so the test controls
	// both the answer and the exit status.
	const std::string w = work.path();
	support::WriteFile("notes.txt", "abc");
	ASSERT_EQ(0, mkdir("bin", 0700));
	support::WriteScript("bin/zenity", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + w + "/args.txt'\ncat '" + w + "/answer.txt'\nexit $(cat '" + w + "/code.txt')\n");
	// PATH and DISPLAY are saved here and restored below before any assertion can stop the test.
	const char *oldPath = getenv("PATH");
	const std::string savedPath = oldPath ? oldPath : "";
	const char *oldDisplay = getenv("DISPLAY");
	const std::string savedDisplay = oldDisplay ? oldDisplay : "";
	setenv("DISPLAY", ":7", 1);
	setenv("PATH", (w + "/bin:" + savedPath).c_str(), 1);

	std::string request(IMPORT_REQUEST_OFFSET_TITLE + 2, '\0');
	sdlmsg_header_set(&request[0], (uint16_t)request.size(), SDL_EVENT_MSGTYPE_SENDIMPORT_S2C, 0);
	request[IMPORT_REQUEST_OFFSET_TITLE_LENGTH] = 2;
	// The two title bytes are raw server text. The expected arguments below show them converted
	// before they reach the dialog.
	memcpy(&request[IMPORT_REQUEST_OFFSET_TITLE], "\xd6\xd0", 2);  // GBK
	support::WriteFile("answer.txt", w + "/notes.txt\n");
	support::WriteFile("code.txt", "0");
	ClientProcessImportFile(request.data(), (int)request.size());
	EXPECT_EQ("--file-selection\n--title=\xe4\xb8\xad\n--file-filter=All | *\n--file-filter=Text | *.[tT][xX][tT]\n",
		support::ReadFile("args.txt"));
	// A nonzero exit from the dialog is read as cancel.
	support::WriteFile("code.txt", "1");
	ClientProcessImportFile(request.data(), (int)request.size());
	// With PATH pointing at a folder that does not exist the program cannot be started at all, and
	// that is read as cancel too.
	setenv("PATH", (w + "/nowhere").c_str(), 1);
	ClientProcessImportFile(request.data(), (int)request.size());

	setenv("PATH", savedPath.c_str(), 1);
	if (oldDisplay) setenv("DISPLAY", savedDisplay.c_str(), 1);
	else unsetenv("DISPLAY");
	const std::vector<std::string> sent = DrainQueue();
	// Three replies: the file from the first run, then two cancels, one for the failed exit and
	// one for the missing program.
	ASSERT_EQ(3u, sent.size());
	EXPECT_EQ("abc", sent[0].substr(IMPORT_OFFSET_DATA, 3));
	for (size_t i = 1; i < 3; i++) {
		EXPECT_EQ(1, sent[i][IMPORT_OFFSET_CANCEL]) << i;
		EXPECT_EQ(IMPORT_CANCELLED_CODE, sent[i][IMPORT_OFFSET_INDEX]) << i;
	}
}

TEST_F(FileServicesTest, FourthPictureNoticeClosesTheFirstNoticesWindow)
{
	// Five notices into three slots. The fourth replaces the oldest, p1, and asks its window to
	// close; the fifth replaces p2. That leaves p4, p5 and p3 in slots 0, 1 and 2.
	for (const char *name : {"p1.png", "p2.png", "p3.png", "p4.png", "p5.png"}) {
		const std::string m =
			PictureMessage(SDL_EVENT_MSGTYPE_SAVEPICTURE_S2C, "8080", std::string("shots/") + name, "userdata\\dcim");
		ClientProcessSavePicture(m.data(), (int)m.size(), notices);
	}
	EXPECT_EQ((std::vector<std::string>{"p1.png", "p2.png"}), closed);
	EXPECT_EQ("p4.png", notices.title(0));
	EXPECT_EQ("p5.png", notices.title(1));
	EXPECT_EQ("p3.png", notices.title(2));
	// Every notice shows a box, even the ones whose slot was reused.
	ASSERT_EQ(5u, warnings.size());
	const OverlayMessage &box = warnings[0];
	EXPECT_EQ(0, box.priority);
	EXPECT_EQ("是否保存图片", box.lines.at(0).first);
	EXPECT_TRUE(box.firstButtonShown);
	EXPECT_TRUE(box.secondButtonShown);
	EXPECT_EQ("", box.firstButtonLabel);
	EXPECT_EQ("", box.secondButtonLabel);
	// The second button's action returns false, and so does the confirm action in the download
	// test, while the box is shown at priority 0 with both buttons and empty labels.
	EXPECT_FALSE(box.secondButtonAction());
}

namespace {

// An X server of its own (Xvfb, no window manager) for the default closer.
class XvfbDisplay {
public:
	// Xvfb picks a free display itself. -displayfd 1 makes it write the number and a newline to
	// its standard output, which is the write end of the pipe. If the spawn or the read fails, the
	// name stays empty.
	XvfbDisplay()
	{
		int fds[2];
		// O_CLOEXEC keeps the read end out of the child. The dup2 onto descriptor 1 gives a copy
		// without that flag, so the child still gets the write end as its output.
		if (pipe2(fds, O_CLOEXEC) != 0) return;
		const char *argv[] = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24", nullptr};
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
		posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
		if (posix_spawnp(&_pid, argv[0], &actions, nullptr, (char *const *)argv, environ) != 0) _pid = -1;
		posix_spawn_file_actions_destroy(&actions);
		// The parent closes its copy of the write end so read returns 0 if Xvfb exits without
		// writing a number.
		close(fds[1]);
		std::string number;
		pollfd p = {fds[0], POLLIN, 0};
		char buf[16];
		// Reads until a newline arrives, waiting up to 20 s on each poll, and stops early on EOF
		// or error.
		while (_pid > 0 && number.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
			const ssize_t n = read(fds[0], buf, sizeof(buf));
			if (n <= 0) break;
			number.append(buf, (size_t)n);
		}
		close(fds[0]);
		if (number.find('\n') != std::string::npos) _name = ":" + number.substr(0, number.find('\n'));
	}
	// The server is stopped and reaped only if it was started.
	~XvfbDisplay()
	{
		if (_pid <= 0) return;
		kill(_pid, SIGTERM);
		waitpid(_pid, nullptr, 0);
	}
	const std::string &name() const { return _name; }

private:
	pid_t _pid = -1;
	std::string _name;
};

xcb_atom_t Atom(xcb_connection_t *c, const char *name)
{
	// Interns the atom, creating it if needed, and returns XCB_ATOM_NONE when no reply comes. The
	// reply is freed either way.
	xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), nullptr);
	const xcb_atom_t a = r ? r->atom : (xcb_atom_t)XCB_ATOM_NONE;
	free(r);
	return a;
}

}  // namespace

TEST_F(FileServicesTest, FourthPictureNoticeAsksTheWindowOnTheDisplayToClose)
{
	// Without Xvfb the test is skipped rather than failed.
	if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb not installed";
	XvfbDisplay display;
	ASSERT_FALSE(display.name().empty());
	const char *oldDisplay = getenv("DISPLAY");
	const std::string savedDisplay = oldDisplay ? oldDisplay : "";
	setenv("DISPLAY", display.name().c_str(), 1);

	// Another program's window titled like the first notice.
	xcb_connection_t *c = xcb_connect(display.name().c_str(), nullptr);
	ASSERT_EQ(0, xcb_connection_has_error(c));
	const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
	const xcb_window_t w = xcb_generate_id(c);
	// The window is made by a separate client, so the notices must find it by its title alone.
	xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
		screen->root_visual, 0, nullptr);
	const std::string title = "p1.png";
	xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, Atom(c, "_NET_WM_NAME"), Atom(c, "UTF8_STRING"), 8,
		(uint32_t)title.size(), title.data());
	const xcb_atom_t protocols = Atom(c, "WM_PROTOCOLS"), deleteWindow = Atom(c, "WM_DELETE_WINDOW");
	// The window lists WM_DELETE_WINDOW in WM_PROTOCOLS, which marks it as able to receive a
	// polite close request as a client message.
	xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, protocols, XCB_ATOM_ATOM, 32, 1, &deleteWindow);
	xcb_map_window(c, w);
	// A round trip: the window is on the server before the notices come.
	free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

	// Default-built, so closing goes to the X display named by DISPLAY rather than a recorded
	// callback.
	PictureNotices onDisplay;
	for (const char *name : {"p1.png", "p2.png", "p3.png", "p4.png"}) {
		const std::string m =
			PictureMessage(SDL_EVENT_MSGTYPE_SAVEPICTURE_S2C, "8080", std::string("shots/") + name, "userdata\\dcim");
		ClientProcessSavePicture(m.data(), (int)m.size(), onDisplay);
	}

	bool asked = false;
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (!asked && std::chrono::steady_clock::now() < end) {
		xcb_generic_event_t *ev = xcb_poll_for_event(c);
		if (!ev) {
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
			continue;
		}
		// The mask clears bit 0x80, which X sets on events sent by another client, so a sent close
		// request still compares as XCB_CLIENT_MESSAGE.
		if ((ev->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
			const xcb_client_message_event_t *cm = (const xcb_client_message_event_t *)ev;
			// The request counts only when it targets this window with type WM_PROTOCOLS and
			// WM_DELETE_WINDOW as its first data word.
			asked = cm->window == w && cm->type == protocols && cm->data.data32[0] == deleteWindow;
		}
		free(ev);
	}
	xcb_disconnect(c);
	if (oldDisplay)
		setenv("DISPLAY", savedDisplay.c_str(), 1);
	else
		unsetenv("DISPLAY");
	EXPECT_TRUE(asked);
}

TEST_F(FileServicesTest, ConfirmedPictureDownloadsIntoTheGamesFolder)
{
	// The loopback server answers every request with this body and records each request it
	// receives.
	LoopbackHttpServer server("PNGDATA");
	const std::string port = std::to_string(server.port());
	const std::string m =
		PictureMessage(SDL_EVENT_MSGTYPE_SAVEPICTURE_S2C, port, "files/shot.png", "userdata\\dcim\\2024");
	ClientProcessSavePicture(m.data(), (int)m.size(), notices);
	ASSERT_EQ(1u, warnings.size());
	// Before the confirm button is pressed nothing has been downloaded.
	EXPECT_TRUE(support::ReadFile("userdata/Tavi/DCIM/2024/shot.png").empty());
	// The download happens within the confirm action, so the file is present as soon as it
	// returns.
	EXPECT_FALSE(warnings[0].firstButtonAction());  // the confirm button closes the box

	EXPECT_EQ("PNGDATA", support::ReadFile("userdata/Tavi/DCIM/2024/shot.png"));
	const std::vector<std::string> requests = server.requests();
	ASSERT_EQ(1u, requests.size());
	// The request line starts the request and carries the resource path unchanged. The two headers
	// are checked only for being present.
	EXPECT_EQ(0u, requests[0].find("GET /files/shot.png HTTP/1.1\r\n"));
	EXPECT_NE(std::string::npos, requests[0].find("Accept:application/json"));
	EXPECT_NE(std::string::npos, requests[0].find("charset:utf-8"));
}

TEST_F(FileServicesTest, SaveFileDecodesItsNameAndDownloadsWithoutAsking)
{
	LoopbackHttpServer server("FILEDATA");
	// The last path part of a save-file resource is the base64 form of the name to save under.
	const std::string encoded = base64Encode("pic.png", 7);
	const std::string m = PictureMessage(SDL_EVENT_MSGTYPE_SAVEFILE_S2C, std::to_string(server.port()),
		"store/" + encoded, "userdata\\exports");
	ClientProcessSaveFile(m.data(), (int)m.size());
	// A save-file message shows no box and downloads at once.
	EXPECT_TRUE(warnings.empty());
	EXPECT_EQ("FILEDATA", support::ReadFile("userdata/Tavi/exports/pic.png"));
	ASSERT_EQ(1u, server.requests().size());
	EXPECT_EQ(0u, server.requests()[0].find("GET /store/" + encoded + " HTTP/1.1\r\n"));
}

// The allocation unit of the filesystem the working folder lies on.
int64_t BlockSize()
{
	struct statvfs vfs;
	// Disk usage is counted in f_frsize units. 4096 is used when statvfs fails or reports 0.
	return statvfs(".", &vfs) == 0 && vfs.f_frsize > 0 ? (int64_t)vfs.f_frsize : 4096;
}

// Counts the entries in /proc/self/fd, skipping "." and "..". The directory's own descriptor is
// counted too, but it is present in both counts being compared.
int OpenDescriptorCount()
{
	int n = 0;
	if (DIR *dir = opendir("/proc/self/fd")) {
		while (struct dirent *entry = readdir(dir)) n += entry->d_name[0] != '.';
		closedir(dir);
	}
	return n;
}

TEST_F(FileServicesTest, DownloadFromAServerThatNeverAnswersGivesUp)
{
	// The kernel accepts the connection; nobody ever answers on it.
	int listener = socket(AF_INET, SOCK_STREAM, 0);
	ASSERT_GE(listener, 0);
	sockaddr_in address;
	// The zeroed port makes bind choose a free one, which getsockname then reads back.
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(0, bind(listener, (sockaddr *)&address, sizeof(address)));
	socklen_t length = sizeof(address);
	ASSERT_EQ(0, getsockname(listener, (sockaddr *)&address, &length));
	// A listener that never calls accept still lets the kernel complete connections into its
	// backlog of 4, so the client connects but never gets a byte back.
	ASSERT_EQ(0, listen(listener, 4));
	const std::string m = PictureMessage(SDL_EVENT_MSGTYPE_SAVEFILE_S2C, std::to_string(ntohs(address.sin_port)),
		"store/" + base64Encode("pic.png", 7), "userdata\\exports");

	DownloadLimits limits;
	// One second without data counts as a stall.
	limits.stallSeconds = 1;
	setDownloadLimits(limits);
	const int descriptors = OpenDescriptorCount();
	std::atomic<bool> finished{false};
	// Run on a thread so the main thread can time it and still end it if it never returns.
	std::thread download([&]() {
		ClientProcessSaveFile(m.data(), (int)m.size());
		finished = true;
	});
	const auto begin = std::chrono::steady_clock::now();
	while (!finished && std::chrono::steady_clock::now() - begin < std::chrono::seconds(15))
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_TRUE(finished) << "the download waited on past its stall time";
	// An equal count shows the download closed its socket and any file it opened.
	EXPECT_EQ(OpenDescriptorCount(), descriptors);
	// Closing the listener also ends a download that is still waiting, so the join below cannot
	// hang.
	close(listener);  // ends a download that did not give up
	download.join();
	EXPECT_FALSE(Exists("userdata/Tavi/exports/pic.png"));
	// No temporary ".download-" file is left behind.
	EXPECT_TRUE(LeftoverDownloads().empty());
}

TEST_F(FileServicesTest, SaveFileWritesOnlyDataFilesInsideTheExportFolders)
{
	// The working folder is the program folder: programs, the launcher's
	// settings, the crash library and the configuration lie in it.
	const std::string body = "echo original\n";
	const std::string script = "#!/bin/sh\n" + body;
	// Two data folders and a config folder beside the installation's files.
	for (const char *folder : {"config", "userdata/Tavi/tools", "userdata/Tavi/shots"})
		ASSERT_TRUE(std::filesystem::create_directories(folder));
	const std::vector<std::pair<std::string, std::string>> kept = {
		{"updater", script},
		{"faultsend", script},
		{"userdata/Tavi/tools/run.sh", script},
		{"comm.ini", "[app]\n"},
		{"libDumper.so", "\177ELF"},
		{"config/client.config", "window-title=x\n"},
	};
	for (const auto &file : kept) {
		// Scripts are written as executables so the test can check below that they stay
		// executable.
		if (file.second == script) support::WriteScript(file.first, body);
		else support::WriteFile(file.first, file.second);
	}
	support::WriteFile("userdata/Tavi/shots/old.png", "OLD");
	// A link from inside the export folders back to the program folder, and
	// one at a file's name onto the launcher's settings.
	ASSERT_EQ(0, symlink(work.path().c_str(), "userdata/Tavi/home"));
	ASSERT_EQ(0, symlink("../../../comm.ini", "userdata/Tavi/shots/link.png"));

	LoopbackHttpServer server("SERVER");
	struct Case {
		const char *folder;
		const char *name;
		const char *saved;  // where the body lands; null when refused
	};
	// Only the last four cases are written: an existing data file, a new file in a new subfolder,
	// and the facedata and selfiedata folders. Every refusal case makes no request at all.
	const Case cases[] = {
		{"", "updater", nullptr},  // no folder: the program folder
		{"", "comm.ini", nullptr},
		{"", "libDumper.so", nullptr},
		{"config", "client.config", nullptr},
		{"userdata", "settings.ini", nullptr},  // beside the launcher's user folders
		{"userdata\\shots", "a/b.png", nullptr},
		{"userdata\\shots", "..\\b.png", nullptr},
		{"userdata\\tools", "run.sh", nullptr},  // an executable inside
		{"userdata\\home", "faultsend", nullptr},
		{"userdata\\shots", "link.png", nullptr},
		{"userdata\\shots", "old.png", "userdata/Tavi/shots/old.png"},
		{"userdata\\shots\\day1", "new.png", "userdata/Tavi/shots/day1/new.png"},
		{"facedata", "face.dat", "facedata/face.dat"},
		{"selfiedata\\LightSettings", "light.ini", "selfiedata/LightSettings/light.ini"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.name) + " in \"" + c.folder + "\"");
		const std::string m = PictureMessage(SDL_EVENT_MSGTYPE_SAVEFILE_S2C, std::to_string(server.port()),
			"store/" + base64Encode(c.name, strlen(c.name)), c.folder);
		// The request count before each case, so the check below sees only this case's request.
		const size_t asked = server.requests().size();
		ClientProcessSaveFile(m.data(), (int)m.size());
		if (c.saved) {
			EXPECT_EQ("SERVER", support::ReadFile(c.saved));
		}
		// A refused one does not even ask the server.
		EXPECT_EQ(asked + (c.saved ? 1 : 0), server.requests().size());
	}
	for (const auto &file : kept) {
		SCOPED_TRACE(file.first);
		// Every kept file keeps its content, and every script stays executable.
		EXPECT_EQ(file.second, support::ReadFile(file.first));
		if (file.second == script) {
			EXPECT_EQ(0, access(file.first.c_str(), X_OK));
		}
	}
	EXPECT_FALSE(Exists("userdata/settings.ini"));
	// The link itself is unchanged; nothing replaced it with a regular file.
	EXPECT_EQ("../../../comm.ini", std::filesystem::read_symlink("userdata/Tavi/shots/link.png").string());
	EXPECT_TRUE(LeftoverDownloads().empty());
}

TEST_F(FileServicesTest, SaveFileThatFailsOrPassesItsBoundsLeavesTheOldFile)
{
	ASSERT_TRUE(std::filesystem::create_directories("userdata/Tavi/shots"));
	support::WriteFile("userdata/Tavi/shots/keep.png", "OLD");
	const std::string body(4000, 'N');
	const std::string ok = "HTTP/1.1 200 OK\r\n";
	DownloadLimits small;
	// Each case gets one limit and keeps the rest at their defaults.
	small.fileBytes = 1000;
	DownloadLimits quick;
	quick.seconds = 1;
	struct Case {
		const char *what;
		RawHttpReply reply;
		DownloadLimits limits;
	};
	const Case cases[] = {
		{"cut off half-way", {ok + "Content-Length: 4000\r\n\r\n" + body.substr(0, 2000)}, DownloadLimits()},
		{"an error status", {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"}, DownloadLimits()},
		{"announced larger than a file may be", {ok + "Content-Length: 4000\r\n\r\n" + body}, small},
		{"larger than a file may be, unannounced", {ok + "Connection: close\r\n\r\n" + body}, small},
		// 4 s at this pace, ended after the second allowed.
		{"slower than the time allowed", {ok + "Content-Length: 4000\r\n\r\n" + body, 100, 100}, quick},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Limits and server are replaced for each case. The server object ends with the loop body.
		setDownloadLimits(c.limits);
		LoopbackHttpServer server(c.reply);
		const std::string m = PictureMessage(SDL_EVENT_MSGTYPE_SAVEFILE_S2C, std::to_string(server.port()),
			"store/" + base64Encode("keep.png", 8), "userdata\\shots");
		const auto begin = std::chrono::steady_clock::now();
		ClientProcessSaveFile(m.data(), (int)m.size());
		// Each case must finish in under 3 s, which is within reach only if the slow one is cut
		// off at its 1 s limit.
		EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
		EXPECT_EQ(1u, server.requests().size());
		// A failed or bounded download leaves the old content in place, with no extra or temporary
		// entry in the folder, and counts 0 bytes kept.
		EXPECT_EQ("OLD", support::ReadFile("userdata/Tavi/shots/keep.png"));
		EXPECT_EQ(std::vector<std::string>{"keep.png"}, FolderEntries("userdata/Tavi/shots"));
		EXPECT_EQ(0, downloadedBytes());
	}

	// What the downloads keep in all is bounded too, in whole blocks: the
	// second file would pass it and is stopped; the first stays.
	const int64_t block = BlockSize(), oneFile = (4000 + block - 1) / block * block;
	// oneFile is 4000 rounded up to whole blocks. With 4096-byte blocks it is
	// (4000+4095)/4096*4096 = 4096, so the limit is 6144. The first file takes 4096, and a second
	// would need 8192 in all, so it is stopped. downloadedBytes then equals the single file.
	DownloadLimits kept;
	kept.keptBytes = oneFile + oneFile / 2;
	setDownloadLimits(kept);
	LoopbackHttpServer server(body);
	for (const char *name : {"first.png", "second.png"}) {
		const std::string m = PictureMessage(SDL_EVENT_MSGTYPE_SAVEFILE_S2C, std::to_string(server.port()),
			"store/" + base64Encode(name, strlen(name)), "userdata\\shots");
		ClientProcessSaveFile(m.data(), (int)m.size());
	}
	EXPECT_EQ(body, support::ReadFile("userdata/Tavi/shots/first.png"));
	EXPECT_EQ((std::vector<std::string>{"first.png", "keep.png"}), FolderEntries("userdata/Tavi/shots"));
	EXPECT_EQ(oneFile, downloadedBytes());
}

// What a tree holds, links not followed: its regular files with their
// bytes, and its folders.
struct TreeCount {
	// Regular files only. Links count as neither files nor folders.
	int files = 0;
	int64_t bytes = 0;
	int folders = 0;
};

TreeCount CountTree(const std::string &root)
{
	TreeCount count;
	for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
		// symlink_status looks at the entry itself, so a link to a folder or file is not counted
		// as its target. The recursive iterator also does not descend through linked folders.
		const auto type = entry.symlink_status().type();
		if (type == std::filesystem::file_type::regular) {
			count.files++;
			count.bytes += (int64_t)entry.file_size();
		} else if (type == std::filesystem::file_type::directory) {
			count.folders++;
		}
	}
	return count;
}

// The names below a folder, links not followed, sorted.
std::vector<std::string> TreeNames(const std::string &root)
{
	// Paths relative to root, such as "day1/f.dat", so rows can name the expected entries without
	// the temporary folder's path.
	std::vector<std::string> names;
	for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
		names.push_back(std::filesystem::relative(entry.path(), root));
	std::sort(names.begin(), names.end());
	return names;
}

// For one row of a table: a program folder of its own, the working folder
// while this exists, beside a folder outside it.
struct RowFolders {
	// Building program makes it the working folder for the row. Both folders go away when the
	// row's RowFolders is destroyed.
	support::ScopedWorkFolder program{"pw-program"};
	support::TempFolder outside{"pw-outside"};
	bool ok() const { return program.ok() && outside.ok(); }
};

// Rows of saves from a hostile server, each in a program folder of its own
// beside a folder outside it, and what is on disk afterwards: the files,
// bytes and folders in the program folder, what the outside folder holds,
// and files that must be as they were.
TEST_F(FileServicesTest, SavesAreBoundedAsTheDiskTakesThemAndMakeNothingOutsideTheExportFolders)
{
	const int64_t block = BlockSize();
	DownloadLimits twelveEntries;
	// Folders count toward the created entries, so twelve entries allow the three folders plus
	// nine files.
	twelveEntries.createdEntries = 12;
	DownloadLimits tenBlocks;
	// Ten blocks of disk in all, shared by folders and files.
	tenBlocks.keptBytes = 10 * block;
	struct Save {
		int type;
		// Save-file and picture messages use this as the server folder; an export uses it as the
		// account.
		std::string folder;  // the account of an export (directory flags 6)
		std::string name;
	};
	std::vector<Save> empties, tinies, larges;
	for (int i = 0; i < 30; i++) {
		empties.push_back({SDL_EVENT_MSGTYPE_SAVEFILE_S2C, "userdata\\many", "e" + std::to_string(i)});
		tinies.push_back({SDL_EVENT_MSGTYPE_SAVEFILE_S2C, "userdata\\tiny", "t" + std::to_string(i)});
	}
	for (int i = 0; i < 4; i++)
		larges.push_back({SDL_EVENT_MSGTYPE_SAVEFILE_S2C, "userdata\\large", "l" + std::to_string(i)});
	// One byte past two blocks: three blocks on disk.
	const std::string threeBlocks(2 * block + 1, 'L');
	const std::string settings = "[app]\n", config = "window-title=x\n";
	struct Row {
		const char *what;
		std::function<void(const std::string &outside)> arrange;
		DownloadLimits limits;
		std::string body;
		std::vector<Save> saves;
		bool swapDuringDownload;
		// The expected number of HTTP requests, the program folder's counts, the outside folder's
		// names, and files whose content must stay the same.
		size_t requests;
		TreeCount program;
		std::vector<std::string> outside;
		std::vector<std::pair<std::string, std::string>> kept;
	};
	const Row rows[] = {
		// Twelve entries: userdata, Tavi and many, then nine files.
		{"many empty bodies", nullptr, twelveEntries, "", empties, false, 9, {9, 0, 3}, {}, {}},
		// Ten blocks: three folders, then seven files of one block each.
		{"many tiny bodies", nullptr, tenBlocks, "abc", tinies, false, 7, {7, 21, 3}, {}, {}},
		// Ten blocks: three folders, two files of three blocks each; each
		// later one is asked for with the last block free and stopped on
		// its second, which gives the block back.
		{"bodies past the first block", nullptr, tenBlocks, threeBlocks, larges, false, 4,
			{2, 2 * (int64_t)threeBlocks.size(), 3}, {}, {}},
		// Folders in the export folders that link outside: nothing is made
		// or written through them.
		{"a linked subfolder",
			[](const std::string &outside) {
				// facedata/sub and the game's DCIM folder both link outside. A save-file, a
				// picture with a dcim folder and an export with account DCIM all lead through
				// these links, so every case must be refused with no request: the program folder
				// keeps only its three real folders, and the outside folder stays empty.
				std::filesystem::create_directories("facedata");
				std::filesystem::create_directories("userdata/Tavi");
				std::filesystem::create_directory_symlink(outside, "facedata/sub");
				std::filesystem::create_directory_symlink(outside, "userdata/Tavi/DCIM");
			},
			DownloadLimits(), "BODY",
			{{SDL_EVENT_MSGTYPE_SAVEFILE_S2C, "facedata\\sub\\made\\deeper", "x.png"},
				{SDL_EVENT_MSGTYPE_SAVEFILE_S2C, "facedata\\sub", "y.png"},
				{SDL_EVENT_MSGTYPE_SAVEPICTURE_S2C, "userdata\\dcim\\new", "p.png"},
				{SDL_EVENT_MSGTYPE_EXPORTFILE_S2C, "DCIM", "e.dat"}},
			false, 0, {0, 0, 3}, {}, {}},
		// The user-data folder links to the program folder, "facedata" to
		// its configuration: no program file is a target.
		{"export folders linked into the installation",
			[&](const std::string &) {
				// The game's user folder links to the program folder itself and facedata links to
				// config, so each target below would be an installation file. All five are refused
				// without a request; comm.ini and client.config keep their content.
				std::filesystem::create_directories("userdata");
				std::filesystem::create_directories("config");
				support::WriteFile("comm.ini", settings);
				support::WriteFile("config/client.config", config);
				std::filesystem::create_directory_symlink("..", "userdata/Tavi");
				std::filesystem::create_directory_symlink("config", "facedata");
			},
			DownloadLimits(), "BODY",
			{{SDL_EVENT_MSGTYPE_SAVEFILE_S2C, "userdata\\", "comm.ini"},
				{SDL_EVENT_MSGTYPE_SAVEFILE_S2C, "facedata", "client.config"},
				{SDL_EVENT_MSGTYPE_SAVEFILE_S2C, "userdata\\made", "m.png"},
				{SDL_EVENT_MSGTYPE_SAVEPICTURE_S2C, "userdata\\config", "client.config"},
				{SDL_EVENT_MSGTYPE_EXPORTFILE_S2C, "config", "client.config"}},
			false, 0, {2, (int64_t)(settings.size() + config.size()), 2}, {},
			{{"comm.ini", settings}, {"config/client.config", config}}},
		// The player's own choice of place for an export folder is kept.
		{"an export folder linked outside the installation",
			[](const std::string &outside) { std::filesystem::create_directory_symlink(outside, "facedata"); },
			DownloadLimits(), "BODY",
			{{SDL_EVENT_MSGTYPE_SAVEFILE_S2C, "facedata", "face.dat"},
				{SDL_EVENT_MSGTYPE_SAVEFILE_S2C, "facedata\\day1", "f.dat"}},
			false, 2, {0, 0, 0}, {"day1", "day1/f.dat", "face.dat"}, {}},
		// The folder moved away while the body comes, a new one in its place.
		{"the export folder swapped during a download",
			[](const std::string &) { std::filesystem::create_directories("userdata/Tavi/shots"); }, DownloadLimits(),
			"BODY", {{SDL_EVENT_MSGTYPE_SAVEFILE_S2C, "userdata\\shots", "s.png"}}, true, 1, {0, 0, 3}, {"moved"}, {}},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		RowFolders folders;
		ASSERT_TRUE(folders.ok());
		if (row.arrange) row.arrange(folders.outside.path());
		setDownloadLimits(row.limits);
		LoopbackHttpServer server(row.body, row.swapDuringDownload);
		const std::string port = std::to_string(server.port());
		// The saves run on their own thread so the main thread can change folders while the server
		// holds a download.
		std::thread saving([&]() {
			for (const Save &save : row.saves) {
				if (save.type == SDL_EVENT_MSGTYPE_EXPORTFILE_S2C) {
					// An export with flags 6 puts the file in a folder named after the account.
					Export(EXPORT_STATE_BEGIN, save.name, save.folder, 6);
					Export(EXPORT_STATE_DATA, save.name, save.folder, 6, "EXPORTED");
					Export(EXPORT_STATE_END, save.name, save.folder, 6);
					continue;
				}
				if (save.type == SDL_EVENT_MSGTYPE_SAVEFILE_S2C) {
					const std::string m = PictureMessage(save.type, port,
						"store/" + base64Encode(save.name.data(), save.name.size()), save.folder);
					ClientProcessSaveFile(m.data(), (int)m.size());
					continue;
				}
				// A picture, confirmed by the player.
				const std::string m = PictureMessage(save.type, port, "shots/" + save.name, save.folder);
				const size_t shown = warnings.size();
				ClientProcessSavePicture(m.data(), (int)m.size(), notices);
				// The confirm button of the newest box starts the download; a refused picture
				// shows no box.
				if (warnings.size() > shown) warnings.back().firstButtonAction();
			}
		});
		if (row.swapDuringDownload) {
			// Once the server holds one request, the shots folder is moved outside and an empty
			// one made in its place. The held reply is then released, and the body must land in
			// neither folder: the row expects only "moved", empty, outside.
			EXPECT_TRUE(support::WaitUntil([&]() { return server.held() == 1; }));
			std::filesystem::rename("userdata/Tavi/shots", folders.outside.path() + "/moved");
			std::filesystem::create_directory("userdata/Tavi/shots");
			server.answerHeld();
		}
		saving.join();

		EXPECT_EQ(row.requests, server.requests().size());
		const TreeCount count = CountTree(folders.program.path());
		EXPECT_EQ(row.program.files, count.files);
		EXPECT_EQ(row.program.bytes, count.bytes);
		EXPECT_EQ(row.program.folders, count.folders);
		EXPECT_EQ(row.outside, TreeNames(folders.outside.path()));
		for (const auto &file : row.kept) EXPECT_EQ(file.second, support::ReadFile(file.first)) << file.first;
		// Every row must leave no temporary download file and no open export.
		EXPECT_TRUE(LeftoverDownloads().empty());
		EXPECT_EQ(0, openExportCount());
	}
}

// What a tree holds, links not followed, by path: a file's bytes (after
// "program: " when it may be run), "folder", "link to " and the link's
// text ("<outside>" for the outside folder) or "pipe".
std::map<std::string, std::string> TreeState(const std::string &root, const std::string &outside)
{
	namespace fs = std::filesystem;
	std::map<std::string, std::string> state;
	for (const auto &entry : fs::recursive_directory_iterator(root)) {
		// Keys are relative to root, like "userdata/Tavi/a.dat".
		const std::string path = entry.path().lexically_relative(root);
		const fs::file_status status = entry.symlink_status();
		if (status.type() == fs::file_type::symlink) {
			std::string target = fs::read_symlink(entry.path());
			// A link into the outside folder is shown with its temporary path replaced by
			// "<outside>", so rows can state it.
			if (target.compare(0, outside.size(), outside) == 0) target = "<outside>" + target.substr(outside.size());
			state[path] = "link to " + target;
		} else if (status.type() == fs::file_type::directory) {
			state[path] = "folder";
		} else if (status.type() == fs::file_type::fifo) {
			state[path] = "pipe";
		} else {
			// A file counts as a program when its owner execute bit is set.
			const bool program = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
			state[path] = (program ? "program: " : "") + support::ReadFile(entry.path());
		}
	}
	return state;
}

// Exports from a hostile server, each in a program folder of its own (the
// working folder) beside a folder outside it, and what both hold
// afterwards. A bare name writes into the program folder: a new name is
// made, and a data file an earlier export left is written anew (the game
// exports the same names again); a file of the installation, by its name or
// as a program, is not a target even where it is missing yet. Nothing is
// written through a link, into a file with a second name, or into a pipe.
TEST_F(FileServicesTest, ExportsWriteNoFileOfTheInstallationAndNothingThroughALink)
{
	using Tree = std::map<std::string, std::string>;
	const std::string settings = "[sys]\nserverip=10.0.0.1\n", profile = "export PATH=/usr/bin\n";
	const std::string body = "echo original\n";
	// Set by the pipe row's setup and checked after that row's export.
	int pipeReader = -1;
	struct Row {
		const char *what;
		uint32_t flags;
		const char *name;
		std::function<void(const std::string &outside)> arrange;
		Tree program;
		Tree outside;
	};
	const Row rows[] = {
		{"a new name", 0, "new.dat", nullptr, {{"new.dat", "EXPORTED"}}, {}},
		{"a data file an earlier export left", 0, "save.dat",
			[](const std::string &) { support::WriteFile("save.dat", "EARLIER SAVE"); }, {{"save.dat", "EXPORTED"}},
			{}},
		{"the launcher's settings", 0, "comm.ini",
			[&](const std::string &) { support::WriteFile("comm.ini", settings); }, {{"comm.ini", settings}}, {}},
		{"the crash sender's settings, missing yet", 0, "faultsend.cfg", nullptr, {}, {}},
		{"a program", 0, "playwire", [&](const std::string &) { support::WriteScript("playwire", body); },
			{{"playwire", "program: #!/bin/sh\n" + body}}, {}},
		{"the optional module, missing yet", 0, "libtallyscope.so", nullptr, {}, {}},
		{"a library the programs need, missing yet", 0, "libSDL2-2.0.so.0", nullptr, {}, {}},
		{"a link to a file outside", 0, "notes.txt",
			[&](const std::string &outside) {
				// notes.txt is a link to a file outside. Exporting under that name must leave both
				// the link and the outside file as they were.
				support::WriteFile(outside + "/.profile", profile);
				std::filesystem::create_symlink(outside + "/.profile", "notes.txt");
			},
			{{"notes.txt", "link to <outside>/.profile"}}, {{".profile", profile}}},
		{"a second name of the launcher's settings", 0, "copy.dat",
			[&](const std::string &) {
				// copy.dat is a second name for comm.ini's content, so writing it would change the
				// launcher's settings too.
				support::WriteFile("comm.ini", settings);
				std::filesystem::create_hard_link("comm.ini", "copy.dat");
			},
			{{"comm.ini", settings}, {"copy.dat", settings}}, {}},
		{"a link in the game's folder to the launcher's settings", 2, "a.dat",
			[&](const std::string &) {
				// The link inside the game folder reaches comm.ini by a relative path two levels
				// up.
				support::WriteFile("comm.ini", settings);
				std::filesystem::create_directories("userdata/Tavi");
				std::filesystem::create_symlink("../../comm.ini", "userdata/Tavi/a.dat");
			},
			{{"comm.ini", settings}, {"userdata", "folder"}, {"userdata/Tavi", "folder"},
				{"userdata/Tavi/a.dat", "link to ../../comm.ini"}},
			{}},
		{"a link in the face-data folder to a missing file outside", 8, "x",
			[](const std::string &outside) {
				// The link's target does not exist. An export that followed it would create a file
				// outside, which the row forbids by expecting the outside folder empty.
				std::filesystem::create_directories("facedata");
				std::filesystem::create_symlink(outside + "/.profile", "facedata/x");
			},
			{{"facedata", "folder"}, {"facedata/x", "link to <outside>/.profile"}}, {}},
		{"a pipe someone reads", 16, "light.ini",
			[&](const std::string &) {
				std::filesystem::create_directories("selfiedata/LightSettings");
				ASSERT_EQ(0, mkfifo("selfiedata/LightSettings/light.ini", 0600));
				// A reader opened without blocking means a writer could open the pipe, so a
				// refused export cannot be explained by the open failing on its own.
				pipeReader = open("selfiedata/LightSettings/light.ini", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
				ASSERT_GE(pipeReader, 0);
			},
			{{"selfiedata", "folder"}, {"selfiedata/LightSettings", "folder"},
				{"selfiedata/LightSettings/light.ini", "pipe"}},
			{}},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		RowFolders folders;
		ASSERT_TRUE(folders.ok());
		if (row.arrange) row.arrange(folders.outside.path());
		// No account is given, so flags 2, 8 and 16 select their folders directly.
		Export(EXPORT_STATE_BEGIN, row.name, "", row.flags);
		// Rows whose expected tree has EXPORTED are the ones that must keep their file open after
		// the begin.
		const bool written = std::any_of(
			row.program.begin(), row.program.end(), [](const auto &entry) { return entry.second == "EXPORTED"; });
		// A refused export keeps nothing open: its data messages are ignored.
		EXPECT_EQ(written ? 1 : 0, openExportCount());
		Export(EXPORT_STATE_DATA, row.name, "", row.flags, "EXPORTED");
		Export(EXPORT_STATE_END, row.name, "", row.flags);
		EXPECT_EQ(0, openExportCount());
		EXPECT_EQ(row.program, TreeState(folders.program.path(), folders.outside.path()));
		EXPECT_EQ(row.outside, TreeState(folders.outside.path(), folders.outside.path()));
		if (pipeReader >= 0) {
			char buffer[16];
			// 0 means end-of-file with nothing in the pipe: no writer is left and nothing was
			// written into it.
			EXPECT_EQ(0, read(pipeReader, buffer, sizeof(buffer)));
			close(pipeReader);
			pipeReader = -1;
		}
	}
}

TEST_F(FileServicesTest, PictureRequestsThatWouldEscapeAreRefused)
{
	LoopbackHttpServer server("X");
	const std::string port = std::to_string(server.port());
	struct Case {
		int type;
		std::string port;
		std::string resource;
		std::string folder;
	};
	// Each case escapes a different way: a resource with "..", a folder with "..", an absolute
	// folder, extra text after the port number, a base64 name that decodes with "..", a folder
	// using forward slashes, an empty folder aimed at comm.ini, and a folder outside userdata.
	const Case cases[] = {
		{SDL_EVENT_MSGTYPE_SAVEPICTURE_S2C, port, "a/../..", "userdata\\p"},
		{SDL_EVENT_MSGTYPE_SAVEPICTURE_S2C, port, "a/b.png", "..\\..\\outside"},
		{SDL_EVENT_MSGTYPE_SAVEPICTURE_S2C, port, "a/b.png", "/tmp/outside"},
		{SDL_EVENT_MSGTYPE_SAVEPICTURE_S2C, port + "@evil", "a/b.png", "userdata\\p"},
		{SDL_EVENT_MSGTYPE_SAVEFILE_S2C, port, "a/" + base64Encode("../x.png", 8), "userdata\\p"},
		{SDL_EVENT_MSGTYPE_SAVEFILE_S2C, port, "a/" + base64Encode("b.png", 5), "userdata/../../x"},
		{SDL_EVENT_MSGTYPE_SAVEPICTURE_S2C, port, "a/comm.ini", ""},
		{SDL_EVENT_MSGTYPE_SAVEPICTURE_S2C, port, "a/b.png", "other\\p"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.resource + " in " + c.folder);
		const std::string m = PictureMessage(c.type, c.port, c.resource, c.folder);
		// Pictures go through the box path and save-files through the direct path. Neither may
		// show a box or make a request.
		if (c.type == SDL_EVENT_MSGTYPE_SAVEPICTURE_S2C) ClientProcessSavePicture(m.data(), (int)m.size(), notices);
		else ClientProcessSaveFile(m.data(), (int)m.size());
	}
	// The confirm action itself keeps to the export folders as well.
	support::WriteFile("comm.ini", "[app]\n");
	// The confirm action is called directly with port, folder, resource and name. An empty folder
	// and one that climbs out must both leave comm.ini unchanged.
	MsgBoxLambda(port, "", "a/comm.ini", "comm.ini");
	MsgBoxLambda(port, "userdata\\..\\..", "a/comm.ini", "comm.ini");
	EXPECT_EQ("[app]\n", support::ReadFile("comm.ini"));
	EXPECT_TRUE(warnings.empty());
	// The server got no request from any case.
	EXPECT_TRUE(server.requests().empty());
}

TEST(PictureFolderTest, ServerFoldersMapUnderTheGamesUserData)
{
	const std::pair<const char *, const char *> cases[] = {
		{"userdata\\dcim\\a", "userdata/Tavi/dcim/a"},
		{"userdata/x", "userdata/Tavi/x"},
		{"other\\y", "other/y"},
		{"", ""},
	};
	// Backslashes become slashes, a userdata folder gets the game's folder inserted after
	// userdata, other folders only have their separators changed, and an empty folder stays empty.
	for (const auto &c : cases) EXPECT_EQ(c.second, pictureLocalFolder(c.first)) << c.first;
}

}  // namespace
