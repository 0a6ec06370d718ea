#include "FileServices.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "CXLog.h"
#include "ControllerQueue.h"
#include "ShellPlayer.h"
#include "RtspConfig.h"
#include "linux/appfolders.h"
#include "linux/folderpath.h"
#include "linux/x11windows.h"
#include "OverlayMessage.h"
#include "platform/DesktopShell.h"
#include "platform/FileDialog.h"
#include "player/renderer/OverlayContext.h"
#include "utility.h"
#include "system/byteorder.h"

namespace {

const uint32_t kTextColour = 0xff000000;

// The folders the client exports into, relative to the working folder.
const char *const kExportFolders[] = {"userdata/Tavi", "facedata", "selfiedata/LightSettings"};

struct ExportEntry {
	std::string dataName;
	std::string accountName;
	uint32_t keptWord;
	uint32_t dirFlags;
};

// Open files of exports and saves, touched on the receiving thread.
struct ExportRegistry {
	std::mutex lock;
	std::map<FILE *, ExportEntry> entries;
	std::string lastSavePath;
};

ExportRegistry &exportRegistry()
{
	static ExportRegistry registry;
	return registry;
}

PictureNotices s_pictureNotices;

// A message copied into a zeroed buffer of at least `size` bytes, so fixed
// offsets read zeros where the server sent less.
std::vector<uint8_t> Padded(const char *message, int length, size_t size)
{
	const size_t present = (message && length > 0) ? (size_t)length : 0;
	std::vector<uint8_t> copy(present > size ? present : size, 0);
	if (present) memcpy(copy.data(), message, present);
	return copy;
}

std::string fieldText(const uint8_t *p, size_t size)
{
	return std::string((const char *)p, strnlen((const char *)p, size));
}

ExportRecord readRecord(const uint8_t *message)
{
	const uint8_t *r = message + EXPORT_OFFSET_RECORD;
	ExportRecord record;
	record.dataName = fieldText(r, EXPORT_NAME_SIZE);
	record.accountName = fieldText(r + EXPORT_RECORD_OFFSET_ACCOUNT, EXPORT_NAME_SIZE);
	record.keptWord = byteorder::getLe32(r + EXPORT_RECORD_OFFSET_WORD);
	record.dirFlags = byteorder::getLe32(r + EXPORT_RECORD_OFFSET_FLAGS);
	return record;
}

std::string currentFolder()
{
	char folder[4096];
	return getcwd(folder, sizeof(folder)) ? std::string(folder) : std::string(".");
}

std::string lastComponent(const std::string &path, const char *separators)
{
	const size_t cut = path.find_last_of(separators);
	return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Creates the folder of an export (with a trailing "/"); an existing one is
// fine. False when it cannot be made inside its export folder.
bool makeExportSaveFolder(const std::string &folder, const std::string &savePath)
{
	if (!makeFolderInExportFolder(folder)) {
		CXLogInfo("%s mkResult:%d errno:%d error:%s savePath:%s\n", "GetExportSavePath", -1, errno, strerror(errno),
			savePath.c_str());
		return false;
	}
	CXLogInfo("%s mk sucess savePath:%s\n", "GetExportSavePath", savePath.c_str());
	return true;
}

FILE *findEntryLocked(ExportRegistry &r, const std::string &dataName)
{
	for (auto &item : r.entries) {
		if (item.second.dataName == dataName) return item.first;
	}
	return nullptr;
}

// The data bytes of a data message, or false when it claims more than it
// carries.
bool dataBytes(const char *message, int length, const uint8_t *padded, const uint8_t **data, int *dataLength)
{
	const int claimed = byteorder::getLe16(padded + EXPORT_OFFSET_DATA_LENGTH);
	if (length < EXPORT_OFFSET_DATA || claimed > length - EXPORT_OFFSET_DATA) {
		CXLogWarn("%s drop data message: %d bytes claimed, %d present\n", "ClientProcessExportFileMsg", claimed,
			length < EXPORT_OFFSET_DATA ? 0 : length - EXPORT_OFFSET_DATA);
		return false;
	}
	*data = (const uint8_t *)message + EXPORT_OFFSET_DATA;
	*dataLength = claimed;
	return true;
}

void addEntry(FILE *file, const ExportRecord &record)
{
	ExportRegistry &r = exportRegistry();
	std::lock_guard<std::mutex> guard(r.lock);
	r.entries[file] = ExportEntry{record.dataName, record.accountName, record.keptWord, record.dirFlags};
}

// Makes room for a begin: an unfinished file of the same name is closed (the
// new begin restarts it), and beyond the bound the begin is refused, so the
// server cannot hold more than a few descriptors open.
bool makeRoomForEntry(const char *function, const std::string &dataName)
{
	ExportRegistry &r = exportRegistry();
	FILE *previous;
	{
		std::lock_guard<std::mutex> guard(r.lock);
		previous = findEntryLocked(r, dataName);
		if (previous) {
			r.entries.erase(previous);
		} else if (r.entries.size() >= EXPORT_OPEN_MAX) {
			CXLogError("%s refused datName:%s: %d files open already\n", function, dataName.c_str(),
				(int)r.entries.size());
			return false;
		}
	}
	if (previous) {
		CXLogWarn("%s datName:%s begun again, unfinished file closed\n", function, dataName.c_str());
		fclose(previous);
	}
	return true;
}

// States 1 and 2 of both state machines; the number of bytes written in
// state 1, -1 when nothing matched.
int continueEntry(const char *message, int length, const uint8_t *padded, const ExportRecord &record)
{
	const int state = padded[EXPORT_OFFSET_STATE];
	ExportRegistry &r = exportRegistry();
	if (state == EXPORT_STATE_DATA) {
		const uint8_t *data = nullptr;
		int dataLength = 0;
		if (!dataBytes(message, length, padded, &data, &dataLength)) return -1;
		std::lock_guard<std::mutex> guard(r.lock);
		FILE *file = findEntryLocked(r, record.dataName);
		if (!file) return -1;
		return (int)fwrite(data, 1, (size_t)dataLength, file);
	}
	if (state == EXPORT_STATE_END) {
		FILE *file;
		{
			std::lock_guard<std::mutex> guard(r.lock);
			file = findEntryLocked(r, record.dataName);
			if (file) r.entries.erase(file);
		}
		if (file) fclose(file);
	}
	return -1;
}

// Opens the file the player chose for a save.
FILE *openForWriting(const std::string &path)
{
	FILE *file = fopen(path.c_str(), "wb");
	const int error = file ? 0 : errno;
	CXLogInfo("%s errno:%d err:%s\n", "ClientProcessExportFileMsg", error, strerror(error));
	return file;
}

bool portIsNumber(const std::string &port)
{
	if (port.empty() || port.size() > 5) return false;
	for (char c : port) {
		if (c < '0' || c > '9') return false;
	}
	const int value = atoi(port.c_str());
	return value > 0 && value <= 65535;
}

std::string serverNameText()
{
	return (g_rtspConfig && g_rtspConfig->serverName) ? std::string(g_rtspConfig->serverName) : std::string();
}

std::string replaceFirst(std::string text, const std::string &from, const std::string &to)
{
	const size_t at = text.find(from);
	if (at != std::string::npos) text.replace(at, from.size(), to);
	return text;
}

struct PictureRequest {
	std::string port;
	std::string resourcePath;
	std::string folder;
};

PictureRequest readPictureRequest(const char *message, int length)
{
	const std::vector<uint8_t> m = Padded(message, length, PICTURE_OFFSET_FOLDER + PICTURE_FOLDER_MAX);
	PictureRequest request;
	request.port = fieldText(&m[PICTURE_OFFSET_PORT], PICTURE_OFFSET_RESOURCE - PICTURE_OFFSET_PORT);
	request.resourcePath = fieldText(&m[PICTURE_OFFSET_RESOURCE], PICTURE_OFFSET_FOLDER - PICTURE_OFFSET_RESOURCE);
	request.folder = fieldText(&m[PICTURE_OFFSET_FOLDER], m.size() - PICTURE_OFFSET_FOLDER);
	return request;
}

// Names in the working folder that belong to the installation whether a
// file has them yet or not: the launcher starts the client in its program
// folder, where a bare-name export writes. The programs there are known by
// their execute bits; these are what the programs load, read or write there
// by name, which a data file's bits do not tell:
// - libraries ("*.so", "*.so.*"): the programs look in their own folder
//   first for the libraries they need, the client loads its optional module
//   from it, and a library is loaded without an execute bit;
// - "comm.ini" (the launcher's hosts, certificate and keys), "faultsend.cfg"
//   (where crash reports go), "qt.conf" (read beside the Qt programs: where
//   Qt loads its plugins from), the overlay's font, the launcher's icon (the
//   menu entries show it) and the launcher's log with its rotations.
bool isInstallationName(const std::string &name)
{
	static const char *const kFiles[] = {"comm.ini", "faultsend.cfg", "qt.conf", OVERLAY_FONT_FILE, "Nimbra.png"};
	for (const char *file : kFiles) {
		if (name == file) return true;
	}
	const auto endsWith = [&name](const std::string &end) {
		return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
	};
	if (endsWith(".so") || name.find(".so.") != std::string::npos) return true;
	return name.compare(0, 13, "TaviLauncher.") == 0 && endsWith(".log");
}

bool pictureRequestSafe(const char *function, const PictureRequest &request, const std::string &dataName)
{
	if (portIsNumber(request.port) && isPlainFileName(dataName) && isInExportFolder(pictureLocalFolder(request.folder)))
		return true;
	CXLogError("%s refused: port:%s dataName:%s folder:%s\n", function, request.port.c_str(), dataName.c_str(),
		request.folder.c_str());
	return false;
}

// The installation's own folders: the working folder (the launcher starts
// the client in the program folder) and the folder of the running program,
// resolved.
std::vector<std::string> programFolders()
{
	std::vector<std::string> folders;
	char resolved[PATH_MAX];
	if (realpath(".", resolved)) folders.push_back(resolved);
	const std::string program = platform::programFolder();
	if (!program.empty() && realpath(program.c_str(), resolved)) folders.push_back(resolved);
	return folders;
}

// Whether a folder (resolved) may take what the server sends: not a program
// folder nor one above it, and inside one only within its export folders,
// so no link makes the programs, their libraries, "comm.ini", "config" or
// the launcher's user folders a target.
bool mayHoldExports(const std::string &resolved, const std::vector<std::string> &programs)
{
	for (const std::string &program : programs) {
		if (platform::pathInside(program, resolved)) return false;
		if (!platform::pathInside(resolved, program)) continue;
		bool inExportFolder = false;
		for (const char *folder : kExportFolders)
			inExportFolder = inExportFolder || platform::pathInside(resolved, program + "/" + folder);
		if (!inExportFolder) return false;
	}
	return true;
}

// The export folder a folder (relative, "/" separators) lies in by name.
const char *exportFolderOf(const std::string &folder)
{
	if (!isSafeRelativeFolder(folder)) return nullptr;
	for (const char *exportFolder : kExportFolders) {
		const size_t n = strlen(exportFolder);
		if (folder.compare(0, n, exportFolder) == 0 && (folder.size() == n || folder[n] == '/')) return exportFolder;
	}
	return nullptr;
}

// The names of a relative path, without empty and "." ones.
std::vector<std::string> pathNames(const std::string &path)
{
	std::vector<std::string> names;
	size_t start = 0;
	while (start <= path.size()) {
		size_t end = path.find('/', start);
		if (end == std::string::npos) end = path.size();
		const std::string name = path.substr(start, end - start);
		if (!name.empty() && name != ".") names.push_back(name);
		start = end + 1;
	}
	return names;
}

// The allocation unit of the filesystem a folder lies on.
int64_t blockSize(int folder)
{
	struct statvfs vfs;
	if (fstatvfs(folder, &vfs) != 0) return 4096;
	if (vfs.f_frsize > 0) return (int64_t)vfs.f_frsize;
	return vfs.f_bsize > 0 ? (int64_t)vfs.f_bsize : 4096;
}

// Bytes as the disk takes them: whole blocks, and at least one.
int64_t wholeBlocks(int64_t bytes, int64_t block)
{
	return (std::max<int64_t>(bytes, 1) + block - 1) / block * block;
}

enum DownloadOverrun {
	NOT_OVER,
	OVER_FILE,
	OVER_KEPT,
	OVER_CREATED
};

// What the downloads of this run have made: the files and folders they
// created, and the bytes kept (by those done) or reserved (by those under
// way). Each file and folder is charged in whole blocks of its filesystem,
// at least one: an empty file still takes an inode and a directory entry,
// a three-byte one a whole block.
class DownloadLedger {
public:
	DownloadLimits limits()
	{
		std::lock_guard<std::mutex> guard(_lock);
		return _limits;
	}
	void reset(const DownloadLimits &limits)
	{
		std::lock_guard<std::mutex> guard(_lock);
		_limits = limits;
		_entries = 0;
		_bytes = 0;
	}
	// Takes entries new files or folders and bytes more, or nothing when
	// that would pass a bound.
	DownloadOverrun take(int entries, int64_t bytes)
	{
		std::lock_guard<std::mutex> guard(_lock);
		if (_entries + entries > _limits.createdEntries) return OVER_CREATED;
		if (_bytes + bytes > _limits.keptBytes) return OVER_KEPT;
		_entries += entries;
		_bytes += bytes;
		return NOT_OVER;
	}
	void giveBack(int entries, int64_t bytes)
	{
		std::lock_guard<std::mutex> guard(_lock);
		_entries -= entries;
		_bytes -= bytes;
	}
	int64_t bytes()
	{
		std::lock_guard<std::mutex> guard(_lock);
		return _bytes;
	}

private:
	std::mutex _lock;
	DownloadLimits _limits;
	int _entries = 0;
	int64_t _bytes = 0;
};

DownloadLedger s_ledger;

// Opens a folder inside an export folder (relative, "/" separators) one
// name at a time from the working folder, making the missing ones. A
// folder is made only into a folder that was opened and checked first: on
// the way to the export folder only in the working folder's own tree, the
// export folder itself only where it may hold exports, and below it only
// inside it, links resolved. Folders a download makes are charged to its
// ledger. The descriptor of the folder when it lies inside its export
// folder and that one holds none of the program's files; -1 otherwise.
int openCheckedFolder(const std::string &folder, DownloadLedger *ledger)
{
	const char *exportFolder = exportFolderOf(folder);
	if (!exportFolder) return -1;
	const std::vector<std::string> names = pathNames(folder);
	const size_t exportDepth = pathNames(exportFolder).size();
	const std::vector<std::string> programs = programFolders();
	int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	std::string lexical = platform::descriptorPath(fd);  // where the next folder belongs, no link followed
	std::string root;                                    // the export folder, resolved, once reached
	for (size_t i = 0; i < names.size() && fd >= 0; i++) {
		const char *name = names[i].c_str();
		struct stat st;
		if (fstatat(fd, name, &st, 0) != 0) {
			const bool missing = errno == ENOENT;
			const std::string at = platform::descriptorPath(fd);
			const std::string made = (at == "/" ? at : at + "/") + name;
			bool allowed;
			if (i + 1 < exportDepth) allowed = !at.empty() && at == lexical;
			else if (i + 1 == exportDepth) allowed = !at.empty() && mayHoldExports(made, programs);
			else allowed = platform::pathInside(at, root) && mayHoldExports(root, programs);
			if (!missing || !allowed) {
				if (missing) CXLogError("%s refused %s: %s is not made\n", "makeFolderInExportFolder", folder.c_str(), made.c_str());
				close(fd);
				errno = EACCES;
				return -1;
			}
			int64_t block = 0;
			if (ledger) {
				block = blockSize(fd);
				const DownloadOverrun over = ledger->take(1, block);
				if (over != NOT_OVER) {
					CXLogError("%s refused %s: the downloads of this run made %s already\n", "makeFolderInExportFolder",
						folder.c_str(), over == OVER_CREATED ? "as many files and folders as they may" : "as many bytes as they may keep");
					close(fd);
					errno = EDQUOT;
					return -1;
				}
			}
			if (mkdirat(fd, name, 0700) != 0) {
				const int error = errno;
				if (ledger) ledger->giveBack(1, block);
				if (error != EEXIST) {
					close(fd);
					errno = error;
					return -1;
				}
			}
		}
		const int next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		close(fd);
		fd = next;
		lexical += "/" + names[i];
		if (i + 1 == exportDepth) root = platform::descriptorPath(fd);
	}
	if (fd >= 0 && !(mayHoldExports(root, programs) && platform::pathInside(platform::descriptorPath(fd), root))) {
		CXLogError("%s refused %s: it leads out of %s\n", "makeFolderInExportFolder", folder.c_str(), exportFolder);
		close(fd);
		errno = EACCES;
		return -1;
	}
	return fd;
}

// A data file: a regular file that is no program, library or script.
bool isDataFile(const struct stat &st)
{
	return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0;
}

// Only data files give way to a download. *exists says whether there is one.
bool mayReplace(int folder, const std::string &name, bool *exists)
{
	struct stat st;
	*exists = fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
	if (!*exists) return errno == ENOENT;
	return isDataFile(st);
}

// Opens an export's file (its path from GetExportSavePath) in its folder
// as checked, never through a link at its name: a new file is made, or an
// existing data file that has no other name is emptied and written anew.
// Whatever else has the name (a link, a program, a pipe, a file with a
// second name elsewhere) is left as it was: null, with a log line.
FILE *openExportFile(const std::string &relative, const std::string &path)
{
	const size_t slash = relative.rfind('/');
	const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
	const int folder = slash == std::string::npos ? open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : openCheckedFolder(relative.substr(0, slash), nullptr);
	int fd = -1;
	int error = errno;
	if (folder >= 0) {
		// Not blocked by a pipe: what was opened is looked at first.
		fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
		error = fd < 0 ? errno : 0;
		close(folder);
	}
	CXLogInfo("%s errno:%d err:%s\n", "ClientProcessExportFileMsg", error, strerror(error));
	if (fd < 0) {
		if (error == ELOOP) CXLogError("%s refused exportSavePath:%s: a link\n", "ClientProcessExportFileMsg", path.c_str());
		return nullptr;
	}
	struct stat st;
	if (fstat(fd, &st) != 0 || !isDataFile(st) || st.st_nlink != 1) {
		CXLogError("%s refused exportSavePath:%s: not a data file of its own\n", "ClientProcessExportFileMsg",
			path.c_str());
		close(fd);
		return nullptr;
	}
	FILE *file = nullptr;
	if (fcntl(fd, F_SETFL, 0) == 0 && ftruncate(fd, 0) == 0) file = fdopen(fd, "wb");
	if (!file) {
		CXLogError("%s exportSavePath:%s errno:%d err:%s\n", "ClientProcessExportFileMsg", path.c_str(), errno,
			strerror(errno));
		close(fd);
	}
	return file;
}

// A new file of our own in the folder, ".download-" and six random
// characters; its descriptor, or -1.
int createTemporary(int folder, std::string *name)
{
	static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
	for (int attempt = 0; attempt < 100; attempt++) {
		unsigned char random[6];
		if (getrandom(random, sizeof(random), 0) != (ssize_t)sizeof(random)) return -1;
		std::string candidate = ".download-";
		for (unsigned char r : random) candidate += letters[r % (sizeof(letters) - 1)];
		const int fd = openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd >= 0 || errno != EEXIST) {
			*name = candidate;
			return fd;
		}
	}
	return -1;
}

struct Download {
	FILE *file;
	DownloadLimits limits;
	int64_t block;    // of the filesystem the file lies on
	int64_t bytes;    // written
	int64_t charged;  // taken from the ledger for them: whole blocks
	DownloadOverrun over;
};

size_t writeDownload(char *data, size_t size, size_t count, void *context)
{
	Download *d = (Download *)context;
	const int64_t n = (int64_t)(size * count);
	if (d->bytes + n > d->limits.fileBytes) {
		d->over = OVER_FILE;
		return 0;
	}
	const int64_t more = wholeBlocks(d->bytes + n, d->block) - d->charged;
	if (more > 0) {
		d->over = s_ledger.take(0, more);
		if (d->over != NOT_OVER) return 0;
		d->charged += more;
	}
	d->bytes += n;
	return fwrite(data, 1, size * count, d->file);
}

// The GET into the download's file; true when the whole body arrived with
// a 2xx status.
bool fetchInto(const std::string &url, Download *download)
{
	static std::once_flag curlReady;
	std::call_once(curlReady, []() { curl_global_init(CURL_GLOBAL_DEFAULT); });
	CURL *curl = curl_easy_init();
	if (!curl) return false;
	const DownloadLimits &limits = download->limits;
	struct curl_slist *headers = nullptr;
	headers = curl_slist_append(headers, "Accept:application/json");
	headers = curl_slist_append(headers, "Content-Type:application/json");
	headers = curl_slist_append(headers, "charset:utf-8");
	curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
	curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#else
	curl_easy_setopt(curl, CURLOPT_PROTOCOLS, (long)(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
	curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
	curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeDownload);
	curl_easy_setopt(curl, CURLOPT_WRITEDATA, download);
	curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, (long)DOWNLOAD_CONNECT_TIMEOUT_MS);
	curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
	curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, (long)limits.stallSeconds);
	curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, (long)limits.seconds * 1000L);
	// A length announced beyond the bound is refused before any byte.
	curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)limits.fileBytes);
	const CURLcode result = curl_easy_perform(curl);
	long status = 0;
	curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
	curl_slist_free_all(headers);
	curl_easy_cleanup(curl);

	if (download->over == OVER_FILE || result == CURLE_FILESIZE_EXCEEDED) {
		CXLogError("%s %s stopped: larger than %lld bytes\n", "getUrl", url.c_str(), (long long)limits.fileBytes);
	} else if (download->over == OVER_KEPT) {
		CXLogError("%s %s stopped: the downloads would keep more than %lld bytes\n", "getUrl", url.c_str(),
			(long long)limits.keptBytes);
	} else if (result != CURLE_OK) {
		CXLogError("%s %s failed: %s", "getUrl", url.c_str(), curl_easy_strerror(result));
	} else if (status < 200 || status > 299) {
		CXLogError("%s %s failed: HTTP status %ld", "getUrl", url.c_str(), status);
	} else {
		return true;
	}
	return false;
}

// The body goes to a name of our own beside the target, which takes the
// target's name only when the whole body arrived, the folder is still
// where it was checked and the target may still be replaced; so a download
// that ends early leaves the old file as it was. True when the file was
// kept (its blocks stay charged); *existed says whether it replaced one.
bool downloadInto(int dir, const std::string &name, const std::string &url, const std::string &localPath,
	bool *existed)
{
	std::string temporary;
	const int fd = createTemporary(dir, &temporary);
	FILE *file = fd < 0 ? nullptr : fdopen(fd, "wb");
	if (!file) {
		CXLogInfo("%s %d, %s", "getUrl", errno, strerror(errno));
		if (fd >= 0) {
			close(fd);
			unlinkat(dir, temporary.c_str(), 0);
		}
		return false;
	}
	fchmod(fd, 0644);
	const std::string checkedFolder = platform::descriptorPath(dir);
	Download download{file, s_ledger.limits(), blockSize(dir), 0, 0, NOT_OVER};
	// Even an empty file takes its block.
	download.over = s_ledger.take(0, download.block);
	if (download.over == NOT_OVER) {
		download.charged = download.block;
	} else {
		CXLogError("%s %s stopped: the downloads would keep more than %lld bytes\n", "getUrl", url.c_str(),
			(long long)download.limits.keptBytes);
	}
	const bool whole = download.over == NOT_OVER && fetchInto(url, &download);
	const bool written = fclose(file) == 0;
	if (whole && !written) CXLogError("%s %s failed: %s", "getUrl", localPath.c_str(), strerror(errno));
	if (whole && written) {
		// Looked at again: the folder may have moved and the target changed
		// while the body came.
		if (platform::descriptorPath(dir) != checkedFolder || !mayReplace(dir, name, existed))
			CXLogError("%s refused saveName:%s\n", "getUrl", localPath.c_str());
		else if (renameat(dir, temporary.c_str(), dir, name.c_str()) == 0)
			return true;
		else
			CXLogError("%s %s failed: %s", "getUrl", localPath.c_str(), strerror(errno));
	}
	unlinkat(dir, temporary.c_str(), 0);
	s_ledger.giveBack(0, download.charged);
	return false;
}

}  // namespace

//---------------------------------------------------------------------
// Name checks
//---------------------------------------------------------------------
bool isPlainFileName(const std::string &name)
{
	if (name.empty() || name == "." || name == "..") return false;
	return name.find_first_of("/\\") == std::string::npos;
}

bool isSafeRelativeFolder(const std::string &folder)
{
	if (folder.empty()) return true;
	if (folder[0] == '/' || folder[0] == '\\') return false;
	// A drive letter ("c:") or a scheme ("file:") names no folder of ours.
	if (folder.find(':') != std::string::npos) return false;
	size_t start = 0;
	while (start <= folder.size()) {
		size_t end = folder.find_first_of("/\\", start);
		if (end == std::string::npos) end = folder.size();
		if (folder.compare(start, end - start, "..") == 0) return false;
		start = end + 1;
	}
	return true;
}

std::vector<std::string> exportFolderPaths(void)
{
	const std::string here = currentFolder();
	const std::vector<std::string> programs = programFolders();
	std::vector<std::string> paths;
	for (const char *folder : kExportFolders) {
		const std::string path = here + "/" + folder;
		char resolved[PATH_MAX];
		if (realpath(path.c_str(), resolved) && mayHoldExports(resolved, programs)) paths.push_back(path);
	}
	return paths;
}

bool isInExportFolder(const std::string &localFolder)
{
	return exportFolderOf(localFolder) != nullptr;
}

bool makeFolderInExportFolder(const std::string &folder)
{
	const int fd = openCheckedFolder(folder, nullptr);
	if (fd < 0) return false;
	close(fd);
	return true;
}

//---------------------------------------------------------------------
// Export
//---------------------------------------------------------------------
std::string GetExportSavePath(const ExportRecord &record)
{
	if (!isPlainFileName(record.dataName)) return std::string();
	std::string folder;
	if (record.dirFlags & EXPORT_DIR_GAME) {
		folder = "userdata/Tavi/";
		if (!makeExportSaveFolder(folder, folder + record.dataName)) return std::string();
		if (record.dirFlags & EXPORT_DIR_ACCOUNT) {
			if (!isPlainFileName(record.accountName)) return std::string();
			folder += record.accountName + "/";
			if (!makeExportSaveFolder(folder, folder + record.dataName)) return std::string();
		}
	} else if (record.dirFlags & EXPORT_DIR_FACEDATA) {
		folder = "facedata/";
		if (!makeExportSaveFolder(folder, folder + record.dataName)) return std::string();
	} else if (record.dirFlags & EXPORT_DIR_SELFIE) {
		// "selfiedata" is made on the way.
		folder = "selfiedata/LightSettings/";
		if (!makeExportSaveFolder(folder, folder + record.dataName)) return std::string();
	} else if (isInstallationName(record.dataName)) {
		CXLogError("%s refused savePath:%s: a file of the installation\n", "GetExportSavePath",
			record.dataName.c_str());
		return std::string();
	}
	return folder + record.dataName;
}

void ClientProcessExportFileMsg(const char *message, int length)
{
	const std::vector<uint8_t> m = Padded(message, length, EXPORT_OFFSET_DATA);
	const ExportRecord record = readRecord(m.data());
	const int state = m[EXPORT_OFFSET_STATE];
	CXLogInfo("%s exportstate:%d datName:%s dirFlag:%x accountName:%s\n", "ClientProcessExportFileMsg", state,
		record.dataName.c_str(), record.dirFlags, record.accountName.c_str());
	if (state != EXPORT_STATE_BEGIN) {
		continueEntry(message, length, m.data(), record);
		return;
	}
	const std::string relative = GetExportSavePath(record);
	if (relative.empty()) {
		CXLogError("%s refused name:%s account:%s\n", "ClientProcessExportFileMsg", record.dataName.c_str(),
			record.accountName.c_str());
		return;
	}
	const std::string path = currentFolder() + "/" + relative;
	CXLogInfo("%s exportSavePath:%s\n", "ClientProcessExportFileMsg", path.c_str());
	if (!makeRoomForEntry("ClientProcessExportFileMsg", record.dataName)) return;
	FILE *file = openExportFile(relative, path);
	if (file) addEntry(file, record);
}

int openExportCount(void)
{
	ExportRegistry &r = exportRegistry();
	std::lock_guard<std::mutex> guard(r.lock);
	return (int)r.entries.size();
}

//---------------------------------------------------------------------
// Save to local
//---------------------------------------------------------------------
void ClientProcessSaveToLocalRequest(const char *message, int length)
{
	const std::vector<uint8_t> m = Padded(message, length, EXPORT_OFFSET_DATA);
	if (m[EXPORT_OFFSET_STATE] != EXPORT_STATE_BEGIN) {
		ClientProcessSaveToLoacalMsg(message, length, std::string());
		return;
	}
	const ExportRecord record = readRecord(m.data());
	const std::string proposed = lastComponent(record.dataName, "\\/");
	std::string chosen;
	if (showQuestionBox("是否保存到本地.", proposed)) {
		chosen = showSaveFileDialog("Save To", proposed, {{"JPG Files", "*JPG"}}, "jpg");
		if (!chosen.empty()) ClientProcessSaveToLoacalMsg(message, length, chosen);
	}
	ClientSendSaveToLocaleRsp(!chosen.empty());
}

void ClientProcessSaveToLoacalMsg(const char *message, int length, const std::string &chosenPath)
{
	const std::vector<uint8_t> m = Padded(message, length, EXPORT_OFFSET_DATA);
	const ExportRecord record = readRecord(m.data());
	const int state = m[EXPORT_OFFSET_STATE];
	CXLogInfo("%s exportstate:%d datName:%s dirFlag:%x accountName:%s\n", "ClientProcessSaveToLoacalMsg", state,
		record.dataName.c_str(), record.dirFlags, record.accountName.c_str());
	if (state == EXPORT_STATE_BEGIN) {
		{
			ExportRegistry &r = exportRegistry();
			std::lock_guard<std::mutex> guard(r.lock);
			r.lastSavePath = chosenPath.substr(0, 1023);
		}
		if (!makeRoomForEntry("ClientProcessSaveToLoacalMsg", record.dataName)) return;
		FILE *file = openForWriting(chosenPath);
		if (file) addEntry(file, record);
		return;
	}
	const int written = continueEntry(message, length, m.data(), record);
	if (state == EXPORT_STATE_DATA) CXLogInfo("%s writeResult:%d\n", "ClientProcessSaveToLoacalMsg", written);
}

std::string lastSaveToLocalPath(void)
{
	ExportRegistry &r = exportRegistry();
	std::lock_guard<std::mutex> guard(r.lock);
	return r.lastSavePath;
}

void ClientSendSaveToLocaleRsp(bool agreed)
{
	uint8_t reply[SAVE_TO_LOCAL_REPLY_SIZE];
	memset(reply, 0, sizeof(reply));
	sdlmsg_header_set(reply, SAVE_TO_LOCAL_REPLY_SIZE, SDL_EVENT_MSGTYPE_SAVETOLOCAL_RSP_C2S, 0);
	byteorder::putLe32(reply + SAVE_TO_LOCAL_OFFSET_AGREED, agreed ? 1 : 0);
	CXLogInfo("%s agreeSaveFlag:%d\n", "ClientSendSaveToLocaleRsp", agreed ? 1 : 0);
	ctrl_client_sendmsg(reply, sizeof(reply));
}

//---------------------------------------------------------------------
// Import
//---------------------------------------------------------------------
void SendImportCancelled(void)
{
	uint8_t message[IMPORT_FRAGMENT_SIZE];
	memset(message, 0, sizeof(message));
	sdlmsg_header_set(message, IMPORT_FRAGMENT_SIZE, SDL_EVENT_MSGTYPE_IMPORTFILE_C2S, 0);
	message[IMPORT_OFFSET_CANCEL] = 1;
	message[IMPORT_OFFSET_INDEX] = IMPORT_CANCELLED_CODE;
	ctrl_client_sendmsg(message, sizeof(message));
}

int SendImportFileToServer(const std::string &path)
{
	FILE *file = fopen(path.c_str(), "rb");
	if (!file) {
		CXLogError("%s-name=%s open fail errno:%d errinf:%s", "SendImportFileToServer", path.c_str(), errno,
			strerror(errno));
		return -1;
	}
	std::vector<uint8_t> content;
	uint8_t buffer[65536];
	size_t n;
	while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) content.insert(content.end(), buffer, buffer + n);
	fclose(file);

	const size_t count = (content.size() + IMPORT_FRAGMENT_DATA - 1) / IMPORT_FRAGMENT_DATA;
	const size_t lastSize = content.size() - (count ? (count - 1) * IMPORT_FRAGMENT_DATA : 0);
	for (size_t i = 0; i < count; i++) {
		const size_t size = (i + 1 == count) ? lastSize : (size_t)IMPORT_FRAGMENT_DATA;
		int flag = IMPORT_FLAG_MIDDLE;
		if (i + 1 == count) flag = IMPORT_FLAG_LAST;
		else if (i == 0) flag = IMPORT_FLAG_FIRST;
		uint8_t message[IMPORT_FRAGMENT_SIZE];
		memset(message, 0, sizeof(message));
		sdlmsg_header_set(message, IMPORT_FRAGMENT_SIZE, SDL_EVENT_MSGTYPE_IMPORTFILE_C2S, 0);
		byteorder::putLe32(message + IMPORT_OFFSET_SIZE, (uint32_t)size);
		message[IMPORT_OFFSET_INDEX] = (uint8_t)(i & 0xFF);
		message[IMPORT_OFFSET_FLAG] = (uint8_t)flag;
		memcpy(message + IMPORT_OFFSET_DATA, content.data() + i * IMPORT_FRAGMENT_DATA, size);
		ctrl_client_sendmsg(message, sizeof(message));
		CXLogInfo("%s send fragCount=%d, fragindex = %d lastFragSize:%d fragflag:%d msgsize:%d sizeof:%d",
			"SendImportFileToServer", (int)count, (int)i, (int)lastSize, flag, (int)IMPORT_FRAGMENT_SIZE,
			(int)sizeof(message));
	}
	return (int)count;
}

void ClientProcessImportFile(const char *message, int length)
{
	const std::vector<uint8_t> m = Padded(message, length, IMPORT_REQUEST_OFFSET_TITLE);
	uint32_t titleLength = byteorder::getLe32(&m[IMPORT_REQUEST_OFFSET_TITLE_LENGTH]);
	if (titleLength > IMPORT_TITLE_MAX) titleLength = IMPORT_TITLE_MAX;
	const size_t present = m.size() - IMPORT_REQUEST_OFFSET_TITLE;
	if (titleLength > present) titleLength = (uint32_t)present;
	const std::string title = fieldText(&m[IMPORT_REQUEST_OFFSET_TITLE], titleLength);

	const std::string chosen = showOpenFileDialog(title, {{"All", "*.*"}, {"Text", "*.TXT"}});
	CXLogDebug("SDL_EVENT_MSGTYPE_SENDIMPORT_S2C: name:%s filetile:%s title:%s", chosen.c_str(),
		lastComponent(chosen, "/").c_str(), title.c_str());
	if (chosen.size() < 2) {
		SendImportCancelled();
		return;
	}
	SendImportFileToServer(chosen);
}

//---------------------------------------------------------------------
// Pictures
//---------------------------------------------------------------------
std::string pictureLocalFolder(const std::string &serverFolder)
{
	std::string folder = serverFolder;
	for (char &c : folder) {
		if (c == '\\') c = '/';
	}
	if (folder.compare(0, 9, "userdata/") == 0) folder = "userdata/Tavi/" + folder.substr(9);
	return folder;
}

PictureNotices::PictureNotices(WindowCloser closer)
	: _closer(closer ? closer : WindowCloser(platform::closeWindowByTitle))
{
}

void PictureNotices::add(const std::string &dataName)
{
	std::lock_guard<std::mutex> guard(_lock);
	if (_titles.size() >= PICTURE_NOTICE_SLOTS) _closer(_titles[_slot]);
	_titles[_slot] = dataName;
	_slot = (_slot + 1) % PICTURE_NOTICE_SLOTS;
}

std::string PictureNotices::title(int slot)
{
	std::lock_guard<std::mutex> guard(_lock);
	auto it = _titles.find(slot);
	return it == _titles.end() ? std::string() : it->second;
}

void ClientProcessSavePicture(const char *message, int length)
{
	ClientProcessSavePicture(message, length, s_pictureNotices);
}

void ClientProcessSavePicture(const char *message, int length, PictureNotices &notices)
{
	const PictureRequest request = readPictureRequest(message, length);
	const std::string dataName = lastComponent(request.resourcePath, "/");
	const std::string folder = replaceFirst(request.folder, "dcim", "DCIM");
	CXLogInfo("%s fileData:%s strDataName:%s\n", "ClientProcessSavePicture", request.resourcePath.c_str(),
		dataName.c_str());
	if (!pictureRequestSafe("ClientProcessSavePicture", request, dataName)) return;

	notices.add(dataName);

	OverlayMessage box;
	box.priority = 0;
	box.addLine("是否保存图片", kTextColour);
	box.firstButtonShown = true;
	const std::string port = request.port, resource = request.resourcePath;
	box.firstButtonAction = [port, folder, resource, dataName]() {
		MsgBoxLambda(port, folder, resource, dataName);
		return false;
	};
	box.secondButtonShown = true;
	box.secondButtonAction = []() { return false; };
	shellPlayer().showWarning(true, &box);
}

void MsgBoxLambda(const std::string &port, const std::string &folder, const std::string &resourcePath,
	const std::string &dataName)
{
	const std::string url = "http://" + serverNameText() + ":" + port + "/" + resourcePath;
	const std::string localFolder = pictureLocalFolder(folder);
	const std::string localPath = localFolder + "/" + dataName;
	CXLogInfo("%s strUrl:%s strPathData:%s strSavePathName:%s\n", "MsgBoxLambda", url.c_str(), localFolder.c_str(),
		localPath.c_str());
	// Its folder is not the one the request was checked for ("dcim" became
	// "DCIM"); savePictureToLocal makes it, checked on the way.
	if (!isInExportFolder(localFolder)) {
		CXLogError("%s refused folder:%s\n", "MsgBoxLambda", localFolder.c_str());
		return;
	}
	savePictureToLocal(url, localPath);
}

void ClientProcessSaveFile(const char *message, int length)
{
	const PictureRequest request = readPictureRequest(message, length);
	const size_t cut = request.resourcePath.rfind('/');
	const std::string prefix = cut == std::string::npos ? std::string() : request.resourcePath.substr(0, cut);
	const std::string dataName = cut == std::string::npos ? request.resourcePath : request.resourcePath.substr(cut + 1);
	CXLogInfo("%s prefixPath:%s strDataName:%s\n", "ClientProcessSaveFile", prefix.c_str(), dataName.c_str());
	const std::string decoded = base64Decode(dataName);
	if (!pictureRequestSafe("ClientProcessSaveFile", request, decoded)) return;

	const std::string url = "http://" + serverNameText() + ":" + request.port + "/" + request.resourcePath;
	const std::string localFolder = pictureLocalFolder(request.folder);
	const std::string localPath = localFolder + "/" + decoded;
	CXLogInfo("%s strUrl:%s strPathData:%s strSavePathName:%s base64DataName:%s strBase64DataNameDec:%s\n",
		"ClientProcessSaveFile", url.c_str(), localFolder.c_str(), localPath.c_str(),
		base64Encode(dataName.data(), dataName.size()).c_str(), decoded.c_str());
	// savePictureToLocal makes the folder, checked on the way.
	savePictureToLocal(url, localPath);
}

int savePictureToLocal(const std::string &url, const std::string &localPath)
{
	CXLogInfo("%s requestUrl:%s saveNmae:%s\n", "savePictureToLocal", url.c_str(), localPath.c_str());
	CXLogInfo("%s %s, %s", "getUrl", url.c_str(), localPath.c_str());
	if (strncasecmp(url.c_str(), "http://", 7) != 0 && strncasecmp(url.c_str(), "https://", 8) != 0) {
		CXLogError("%s refused url:%s\n", "getUrl", url.c_str());
		return 0;
	}
	const size_t slash = localPath.rfind('/');
	const std::string folder = slash == std::string::npos ? std::string(".") : localPath.substr(0, slash);
	const std::string name = slash == std::string::npos ? localPath : localPath.substr(slash + 1);
	if (!isPlainFileName(name) || !isInExportFolder(folder)) {
		CXLogError("%s refused saveName:%s\n", "getUrl", localPath.c_str());
		return 0;
	}
	// The new file's place in the bounds first: nothing is made, and the
	// server not asked, once the downloads of this run have made enough.
	if (s_ledger.take(1, 0) != NOT_OVER) {
		CXLogError("%s %s refused: the downloads of this run made %d files and folders already\n", "getUrl",
			url.c_str(), s_ledger.limits().createdEntries);
		return 0;
	}
	// From here on the folder is known by its descriptor: whatever becomes
	// of its path, the body lands in the folder that was checked or nowhere.
	const int dir = openCheckedFolder(folder, &s_ledger);
	bool existed = false, kept = false;
	if (dir < 0 || !mayReplace(dir, name, &existed))
		CXLogError("%s refused saveName:%s\n", "getUrl", localPath.c_str());
	else
		kept = downloadInto(dir, name, url, localPath, &existed);
	if (dir >= 0) close(dir);
	// A file that replaced one adds no file.
	if (!kept || existed) s_ledger.giveBack(1, 0);
	return 0;
}

void setDownloadLimits(const DownloadLimits &limits)
{
	s_ledger.reset(limits);
}

int64_t downloadedBytes(void)
{
	return s_ledger.bytes();
}
