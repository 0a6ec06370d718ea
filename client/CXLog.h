// CXLog: the streaming client's one logger. Lines are formatted on the
// caller's thread, queued, and written by a writer thread every 50 ms to one
// file per start (one folder per day), echoed in colour to the console.
#ifndef PLAYWIRE_CXLOG_H
#define PLAYWIRE_CXLOG_H

#include <stdarg.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define CXLOG_PRINTF(f, a) __attribute__((format(printf, f, a)))

// Levels are single bits; a line carries exactly one.
enum CXLogLevel {
	CXLOG_DEBUG = 1,
	CXLOG_PERF = 2,
	CXLOG_INFO = 4,
	CXLOG_NOTIC = 8,
	CXLOG_WARN = 16,
	CXLOG_ERROR = 32,
	CXLOG_FATAL = 64,
	CXLOG_EXT = 128,
};

// Channel flag bits.
enum CXLogChannelFlag {
	CXLOG_CHANNEL_OVERWRITE = 1,   // the file holds only the last line
	CXLOG_CHANNEL_RAW = 2,         // no prefix
	CXLOG_CHANNEL_NO_CONSOLE = 4,  // no console echo
};

// Options word bits.
enum CXLogOption {
	CXLOG_OPTION_DAILY_REOPEN = 4,  // new day folder and files when the day changes
};

// The printf-style hook through which the engine logs (connection listener's
// log slot, control channel); the start-up installs CXLogInfo.
typedef void (*CXLogHook)(const char *format, ...);

// Microseconds since 1970; replaceable so tests can move the clock.
typedef int64_t (*CXLogClock)(void);

class CXLogConsole;

// One queued line.
class CXLogBuffer {
public:
	static const int kCapacity = 0xFFF7;
	CXLogBuffer();
	virtual ~CXLogBuffer();
	CXLogBuffer(const CXLogBuffer &) = delete;
	CXLogBuffer &operator=(const CXLogBuffer &) = delete;

	char *buffer;
	int32_t channel;
	int32_t capacity;
	int32_t length;
	int32_t level;
};

class CXLog {
public:
	static const int kChannels = 10;
	// Lines queued for the writer thread at most, and how long a caller
	// waits for room before its line is dropped.
	static constexpr int kMaxPending = 1024;
	static constexpr int kFullWaitMs = 200;
	// Lines waiting for the console at most (more are not echoed), and how
	// long Shutdown lets the console catch up.
	static constexpr int kConsoleLines = 1024;
	static constexpr int kConsoleDrainMs = 1000;
	// How long Shutdown then waits for the console thread to end.
	static constexpr int kConsoleStopMs = 200;
	// Bytes a run's log files hold at most, the closing line included. A
	// session writes a few hundred kilobytes an hour (lines repeated every
	// frame are counted, not written), so only a flood reaches it; then
	// it caps the disk a start can take.
	static constexpr int64_t kFileLimit = 32 * 1024 * 1024;
	// Room kept for the line that says the limit was reached.
	static constexpr int kClosingLineRoom = 256;

	// The process-wide logger, built on first use.
	static CXLog &Instance();

	// Separate instances exist for tests, each on its own clock (null: the
	// real time); the program uses Instance().
	explicit CXLog(CXLogClock clock = nullptr);
	virtual ~CXLog();
	CXLog(const CXLog &) = delete;
	CXLog &operator=(const CXLog &) = delete;

	// Formats, queues and (when not asynchronous) flushes one line. Does
	// nothing when the level's bit is not in the mask.
	void Write(int level, const char *format, va_list args);

	// The start-up's whole sequence: create the folder, set name, folder,
	// options 255 and mask 255, open channel 0 under `name` and start the
	// writer thread. Returns 0, or -1 when channel 0 could not be opened
	// (lines then still reach the console). After Shutdown it starts a new
	// run, with files of its own.
	int Open(const char *folder, const char *name);

	// (Re)builds the file-name pattern and opens every named, closed channel.
	void OpenFiles();
	// Opens one file write-only, created, truncated, mode 0600; -1 on failure.
	static int OpenFile(const char *path);
	// Starts the writer thread (sets the running and asynchronous flags).
	void StartWriter();
	// Writes everything pending; normally the writer thread's work.
	void Flush();
	// Drains, stops and joins the writer and the console thread (this one
	// within kConsoleStopMs after the drain), closes the files, frees the
	// pool. The logger is then as before Open: each line is written by its
	// caller at once, to the console alone, until Open starts a new run.
	// Calling it again is cheap.
	void Shutdown();

	// configuration
	void SetName(const std::string &name) { _name = name; }
	const std::string &Name() const { return _name; }
	void SetFolder(const std::string &folder) { _folder = folder; }
	const std::string &Folder() const { return _folder; }
	void SetOptions(uint32_t options) { _options = options; }
	uint32_t Options() const { return _options; }
	void SetLevelMask(uint32_t mask) { _levelMask.store(mask); }
	uint32_t LevelMask() const { return _levelMask.load(); }
	void SetChannelName(int channel, const std::string &name);
	const std::string &ChannelName(int channel) const;
	void SetChannelFlags(int channel, uint32_t flags);
	uint32_t ChannelFlags(int channel) const;
	int ChannelFile(int channel) const;
	// The full file path pattern with one "%s" for the channel name.
	const std::string &FilePattern() const { return _filePattern; }
	// Day of month at the last OpenFiles, 0 when never opened or shut down.
	int DayOfMonth() const { return _dayOfMonth; }
	bool IsRunning() const { return _running.load(); }
	bool IsAsynchronous() const { return _async.load(); }
	int PendingCount() const { return _pendingCount.load(); }
	int PooledCount();
	// Lines dropped because the writer thread was that far behind.
	int DroppedCount() const { return _dropped.load(); }
	// Lines not echoed because the console was that far behind (they are
	// in the file all the same).
	int ConsoleDroppedCount() const;
	void SetPendingLimit(int lines) { _pendingLimit.store(lines > 0 ? lines : 1); }
	// Set before the first line (tests use a small one).
	void SetFileLimit(int64_t bytes) { _fileLimit = bytes; }
	int64_t FileLimit() const { return _fileLimit; }

private:
	static int64_t DefaultClock(void);
	static void WriterThreadProc(CXLog *self);
	CXLogBuffer *TakeBuffer();
	void ReleaseBuffer(CXLogBuffer *buffer);
	void WriteLine(CXLogBuffer *buffer);
	static void EscapeControls(CXLogBuffer *buffer);
	// "[date-time.fraction <thread> LEVEL]  " into out; its length.
	int FormatPrefix(char *out, int capacity, int level) const;
	// Appends the buffer's line to the channel's file, or the closing line
	// once the run's files would grow past the limit.
	void WriteToFile(int fd, CXLogBuffer *buffer, uint32_t flags);
	// Writes through short writes; the bytes written.
	static ssize_t WriteAll(int fd, const char *text, ssize_t length);
	void LocalTime(int64_t usec, struct tm *out) const;
	std::string PathFor(const std::string &channelName) const;

	std::vector<CXLogBuffer *> _pending;  // oldest first
	std::atomic<int> _pendingCount;
	std::atomic<int> _dropped{0};
	std::atomic<int> _pendingLimit{kMaxPending};
	// The writer sleeps between flushes unless a caller finds the queue
	// full; callers waiting for room are woken after each flush.
	std::mutex _wakeLock;
	std::condition_variable _wake;
	std::condition_variable _room;
	bool _kick = false;
	std::vector<CXLogBuffer *> _batch;  // touched by the flushing thread only
	std::mutex _pendingLock;
	std::vector<CXLogBuffer *> _pool;  // most recently released last
	std::mutex _poolLock;
	int _dayOfMonth;
	std::thread _writer;
	std::string _name;
	std::atomic<bool> _running;
	std::atomic<bool> _async;
	// While Shutdown runs: lines that come meanwhile are dropped.
	std::atomic<bool> _shuttingDown;
	std::mutex _syncWriteLock;
	std::string _filePattern;
	std::string _channelNames[kChannels];
	int _channelFiles[kChannels];
	uint32_t _channelFlags[kChannels];
	std::string _folder;
	uint32_t _options;
	std::atomic<uint32_t> _levelMask;
	CXLogClock _clock;
	// Bytes written to the run's files, and whether they reached the
	// limit; touched by the flushing thread only.
	int64_t _fileLimit = kFileLimit;
	int64_t _fileBytes = 0;
	bool _filesFull = false;
	// Once the writer runs, the console is echoed by a thread of its own so
	// that a slow console holds up neither callers nor the file. Shared
	// with that thread, which Shutdown joins unless a write blocks it; a
	// run's console goes with its Shutdown, unless its thread is still
	// in that write.
	std::shared_ptr<CXLogConsole> _console;
	std::thread _consoleThread;
	bool _consoleStopped = false;
};

// Front ends: each tests its level bit and writes through the process-wide
// logger.
void CXLogDebug(const char *format, ...) CXLOG_PRINTF(1, 2);
void CXLogInfo(const char *format, ...) CXLOG_PRINTF(1, 2);
void CXLogWarn(const char *format, ...) CXLOG_PRINTF(1, 2);
void CXLogError(const char *format, ...) CXLOG_PRINTF(1, 2);
// The same at a level the caller holds (one of CXLOG_*).
void CXLogAt(int level, const char *format, ...) CXLOG_PRINTF(2, 3);

// Bounded printf into `buffer` (cut at its end); null when the buffer, the
// size or the format is missing.
char *formatString(char *buffer, size_t size, const char *format, va_list args);

#endif
