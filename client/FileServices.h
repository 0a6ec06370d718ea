// File services for the game on the server: data files exported into
// folders under the working folder, files offered for saving where the
// player chooses, a local file picked by the player and uploaded in
// fragments, and pictures downloaded over HTTP from the streaming server.
//
// Names and folders that arrive from the server are checked: a file name
// must be a plain name, a folder must stay below the working folder, and a
// download lands only inside the export folders, whole or not at all.
// Folders are made one at a time, each only into a folder already checked
// to lie inside its export folder with links resolved, and an export folder
// that a link turns onto the program's own files takes nothing. An export
// writes a new file or a data file of its own, never through a link, and a
// bare name in the working folder never names a file of the installation.
#ifndef PLAYWIRE_FILESERVICES_H
#define PLAYWIRE_FILESERVICES_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

enum {
	SDL_EVENT_MSGTYPE_EXPORTFILE_S2C = 20,
	SDL_EVENT_MSGTYPE_SENDIMPORT_S2C = 22,
	SDL_EVENT_MSGTYPE_IMPORTFILE_C2S = 23,
	SDL_EVENT_MSGTYPE_SAVETOLOCAL_S2C = 24,
	SDL_EVENT_MSGTYPE_SAVETOLOCAL_RSP_C2S = 25,
	SDL_EVENT_MSGTYPE_SAVEPICTURE_S2C = 30,
	SDL_EVENT_MSGTYPE_SAVEFILE_S2C = 34,
};

// Export and save-to-local messages (types 20 and 24).
enum {
	EXPORT_OFFSET_STATE = 4,
	EXPORT_OFFSET_DATA_LENGTH = 5,
	EXPORT_OFFSET_RECORD = 7,
	EXPORT_RECORD_SIZE = 200,
	EXPORT_OFFSET_DATA = 231,
	EXPORT_NAME_SIZE = 96,
	EXPORT_RECORD_OFFSET_ACCOUNT = 96,
	EXPORT_RECORD_OFFSET_WORD = 192,
	EXPORT_RECORD_OFFSET_FLAGS = 196,

	EXPORT_STATE_BEGIN = 0,
	EXPORT_STATE_DATA = 1,
	EXPORT_STATE_END = 2,

	EXPORT_DIR_GAME = 2,
	EXPORT_DIR_ACCOUNT = 4,
	EXPORT_DIR_FACEDATA = 8,
	EXPORT_DIR_SELFIE = 16,
};

// Save-to-local reply, import fragments and the import request.
enum {
	SAVE_TO_LOCAL_REPLY_SIZE = 745,
	SAVE_TO_LOCAL_OFFSET_AGREED = 199,
	IMPORT_FRAGMENT_SIZE = 1014,
	IMPORT_FRAGMENT_DATA = 1000,
	IMPORT_OFFSET_SIZE = 4,
	IMPORT_OFFSET_CANCEL = 8,
	IMPORT_OFFSET_INDEX = 10,
	IMPORT_OFFSET_FLAG = 11,
	IMPORT_OFFSET_DATA = 12,
	IMPORT_FLAG_FIRST = 0,
	IMPORT_FLAG_MIDDLE = 1,
	IMPORT_FLAG_LAST = 2,
	IMPORT_CANCELLED_CODE = 11,
	IMPORT_REQUEST_OFFSET_TITLE_LENGTH = 4,
	IMPORT_REQUEST_OFFSET_TITLE = 8,
	IMPORT_TITLE_MAX = 255,
};

// Picture messages (types 30 and 34).
enum {
	PICTURE_OFFSET_PORT = 7,
	PICTURE_OFFSET_RESOURCE = 19,
	PICTURE_OFFSET_FOLDER = 209,
	PICTURE_FOLDER_MAX = 1024,
	PICTURE_NOTICE_SLOTS = 3,
};

// Exports and saves open at once: each holds a file descriptor, so a server
// that only ever begins cannot use them all up.
enum {
	EXPORT_OPEN_MAX = 8,
};

// The record an export or save-to-local message carries.
struct ExportRecord {
	std::string dataName;
	std::string accountName;
	uint32_t keptWord = 0;
	uint32_t dirFlags = 0;
};

// Name checks for what the server sends. A safe relative folder has no
// ".." component, no leading separator, no drive and no scheme (no ":").
bool isPlainFileName(const std::string &name);
bool isSafeRelativeFolder(const std::string &folder);
// The folders the client exports into, absolute: the user-data folder,
// "facedata" and "selfiedata/LightSettings". The only trees the server may
// have opened in the file manager or download into. Only those that exist
// and may hold exports are listed: one that resolves (through a link) to
// the program folder, a folder above it, or a folder of the installation
// other than the export folders (the programs, libraries, "comm.ini",
// "config", the launcher's user folders) is left out. The installation is
// the working folder and the running program's folder.
std::vector<std::string> exportFolderPaths(void);
// Makes a folder inside an export folder (relative, "/" separators, one
// that isInExportFolder names) with the missing folders on the way, each
// only after the folder it goes into was checked: on the way to the export
// folder only in the working folder's own tree, the export folder only
// where it may hold exports, and below it only inside it, links resolved.
// True when the folder is there and lies inside its export folder.
bool makeFolderInExportFolder(const std::string &folder);

// The relative path of the file to create ("userdata/Tavi/abc/a.dat"),
// with its folders created; empty when a name is not safe to use, its
// folder cannot be made inside its export folder, or a bare name (the
// working folder) is one the installation's programs load, read or write
// there: a library, their settings, font, icon or log.
std::string GetExportSavePath(const ExportRecord &record);

// Type 20, on the receiving thread. The file is opened in its folder as
// checked, without following a link at its name; it is made, or replaces a
// data file (regular, not executable) that has no other name. Anything
// else refuses the export: no entry, so its data messages are ignored.
void ClientProcessExportFileMsg(const char *message, int length);
// Type 24, on the receiving thread: asks the player in state 0.
void ClientProcessSaveToLocalRequest(const char *message, int length);
// The save-to-local state machine; chosenPath is used in state 0.
void ClientProcessSaveToLoacalMsg(const char *message, int length, const std::string &chosenPath);
void ClientSendSaveToLocaleRsp(bool agreed);
// The path state 0 last opened.
std::string lastSaveToLocalPath(void);
// Open exports and saves (tests).
int openExportCount(void);

// Type 22: the import worker's body.
void ClientProcessImportFile(const char *message, int length);
// Sends the file in fragments; the number of fragments sent, -1 when the
// file cannot be read.
int SendImportFileToServer(const std::string &path);
void SendImportCancelled(void);

class PictureNotices;

// Type 30: builds the confirmation box.
void ClientProcessSavePicture(const char *message, int length);
// The same, remembering the notice in the given notices.
void ClientProcessSavePicture(const char *message, int length, PictureNotices &notices);
// The confirm action: downloads the picture into the folder.
void MsgBoxLambda(const std::string &port, const std::string &folder, const std::string &resourcePath,
	const std::string &dataName);
// Type 34: downloads without asking.
void ClientProcessSaveFile(const char *message, int length);

// Downloads give up when the connection is not made in time, or when less
// than a byte a second arrives over the stall time (a server that accepts
// and never answers); a slow but steady download of a large picture goes on.
enum {
	DOWNLOAD_CONNECT_TIMEOUT_MS = 10000,
	DOWNLOAD_STALL_SECONDS = 30,
};

// What the game saves this way are pictures (screenshots, selfies; a 4K
// one is some 33 MB even as a plain bitmap), face data and light settings
// (far smaller). A file may be eight times that picture, and one run of
// the client keeps at most eight such files in all, counted as the disk
// takes them: in whole blocks, an empty file or a folder as one; a download
// that would pass either is stopped and removed. The time allowed brings
// the largest file over a link of 1.2 Mbit/s, less than the video stream
// itself needs. A run makes at most 4096 new files and folders this way:
// the player confirms each picture, and even one every eight seconds for
// eight hours is 3600; the settings files are a handful, written again in
// place (a file that replaces one adds none).
constexpr int64_t DOWNLOAD_FILE_MAX = 256LL << 20;
constexpr int64_t DOWNLOAD_KEPT_MAX = 2048LL << 20;
enum {
	DOWNLOAD_TIME_MAX_SECONDS = 30 * 60,
	DOWNLOAD_CREATED_MAX = 4096,
};

struct DownloadLimits {
	int64_t fileBytes = DOWNLOAD_FILE_MAX;
	int64_t keptBytes = DOWNLOAD_KEPT_MAX;
	int seconds = DOWNLOAD_TIME_MAX_SECONDS;
	int stallSeconds = DOWNLOAD_STALL_SECONDS;
	int createdEntries = DOWNLOAD_CREATED_MAX;
};

// One blocking GET of an http or https URL into a file inside the export
// folders; always 0. The folder is made as makeFolderInExportFolder makes
// it. The body goes to a temporary file beside the target, which takes its
// name only when the whole body arrived with a 2xx status and the folder
// is still where it was checked; only a data file (regular, not
// executable) is replaced.
int savePictureToLocal(const std::string &url, const std::string &localPath);
// Sets the limits (tests shorten them) and forgets what was made so far.
void setDownloadLimits(const DownloadLimits &limits);
// Bytes the downloads of this run have kept, and those on their way, in
// whole blocks: a file or folder takes at least one.
int64_t downloadedBytes(void);

// The local folder for a server folder: separators become "/", a leading
// "userdata/" gains "Tavi/".
std::string pictureLocalFolder(const std::string &serverFolder);
// True when a local folder (relative, "/" separators) names an export
// folder or a folder below one, with no ".." on the way; only the names
// are looked at.
bool isInExportFolder(const std::string &localFolder);

// Asks the top-level window with this title to close; false when there is
// none.
typedef std::function<bool(const std::string &title)> WindowCloser;

// The data names of the last three picture notices, by slot 0, 1, 2; the
// fourth notice asks the window titled with the oldest one to close. The
// program keeps one for its life.
class PictureNotices {
public:
	// An empty closer asks on the X display.
	explicit PictureNotices(WindowCloser closer = WindowCloser());
	// Remembers the name in the next slot, closing the window of the name
	// it replaces.
	void add(const std::string &dataName);
	std::string title(int slot);

private:
	std::mutex _lock;
	std::map<int, std::string> _titles;
	int _slot = 0;
	WindowCloser _closer;
};

#endif
