#include "CXLog.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "system/inetbase.h"
#include "PlatformThreads.h"
#include "utility.h"

namespace {

struct LevelStyle {
	const char *tag;
	int colour;  // console text attribute: bit 0 blue, 1 green, 2 red, 3 bright
};

LevelStyle styleOf(int level)
{
	switch (level) {
	case CXLOG_DEBUG: return {"DEBUG]", 11};
	case CXLOG_PERF: return {"PERF]", 13};
	case CXLOG_INFO: return {"INFO]", 8};
	case CXLOG_NOTIC: return {"NOTIC]", 2};
	case CXLOG_WARN: return {"WARN]", 6};
	case CXLOG_ERROR: return {"ERROR]", 12};
	case CXLOG_FATAL: return {"FATAL]", 79};
	case CXLOG_EXT: return {"EXT]", 3};
	default: return {"INFO]", 8};
	}
}

// The attribute keeps blue in bit 0 and red in bit 2; the toolkit's console
// colours are the other way round.
int toConsoleColour(int attribute)
{
	auto nibble = [](int n) {
		return ((n & 1) << 2) | (n & 2) | ((n >> 2) & 1) | (n & 8);
	};
	return nibble(attribute & 15) | (nibble((attribute >> 4) & 15) << 4);
}

// One line on the console in its level's colour: standard error for
// errors, standard output otherwise.
void printToConsole(int level, const char *text, int length)
{
	FILE *out = level == CXLOG_ERROR ? stderr : stdout;
	console_set_color(toConsoleColour(styleOf(level).colour));
	if (out != stdout) fflush(stdout);
	fprintf(out, "%.*s\n", length, text);
	if (out != stdout) fflush(out);
	console_reset();
}

}  // namespace

// The console echo: a bounded ring of lines and the thread that prints
// them. A line that finds the ring full is not echoed.
class CXLogConsole {
public:
	explicit CXLogConsole(int slots) : _ring((size_t)(slots > 0 ? slots : 1)) {}

	static void Run(std::shared_ptr<CXLogConsole> self)
	{
		setThreadName("logConsole");
		self->Loop();
	}

	void Post(int level, const char *text, int length)
	{
		{
			std::lock_guard<std::mutex> lock(_lock);
			if (_stop || _count == _ring.size()) {
				_dropped++;
				return;
			}
			Line &line = _ring[(_head + _count) % _ring.size()];
			line.level = level;
			line.text.assign(text, (size_t)length);  // keeps its capacity: no allocation once warm
			_count++;
		}
		_more.notify_one();
	}

	// Waits up to ms for every posted line to be printed.
	void Drain(int ms)
	{
		std::unique_lock<std::mutex> lock(_lock);
		_idle.wait_for(lock, std::chrono::milliseconds(ms), [this] { return _count == 0 && !_printing; });
	}

	// The thread ends once it is done with the line it may be printing.
	void Stop()
	{
		{
			std::lock_guard<std::mutex> lock(_lock);
			_stop = true;
		}
		_more.notify_all();
	}

	// Waits up to ms for the thread to leave its loop; true when it has.
	bool WaitEnded(int ms)
	{
		std::unique_lock<std::mutex> lock(_lock);
		return _idle.wait_for(lock, std::chrono::milliseconds(ms), [this] { return _ended; });
	}

	int Dropped() const { return _dropped.load(); }

private:
	struct Line {
		int level = CXLOG_INFO;
		std::string text;
	};

	void Loop()
	{
		std::string text;
		std::unique_lock<std::mutex> lock(_lock);
		for (;;) {
			_more.wait(lock, [this] { return _count != 0 || _stop; });
			if (_stop) break;
			Line &line = _ring[_head];
			int level = line.level;
			text.swap(line.text);
			_head = (_head + 1) % _ring.size();
			_count--;
			_printing = true;
			lock.unlock();
			printToConsole(level, text.data(), (int)text.size());
			lock.lock();
			_printing = false;
			if (_count == 0) _idle.notify_all();
		}
		_printing = false;
		_ended = true;
		_idle.notify_all();
	}

	std::mutex _lock;
	std::condition_variable _more;
	std::condition_variable _idle;
	std::vector<Line> _ring;
	size_t _head = 0;
	size_t _count = 0;
	bool _printing = false;
	bool _stop = false;
	bool _ended = false;
	std::atomic<int> _dropped{0};
};

CXLogBuffer::CXLogBuffer()
	: buffer(new char[kCapacity]), channel(0), capacity(kCapacity), length(0), level(CXLOG_INFO)
{
	buffer[0] = '\0';
}

CXLogBuffer::~CXLogBuffer()
{
	delete[] buffer;
}

CXLog &CXLog::Instance()
{
	// Never destroyed: threads that are still running at exit may log.
	static CXLog *instance = new CXLog();
	return *instance;
}

CXLog::CXLog(CXLogClock clock)
	: _pendingCount(0), _dayOfMonth(0), _running(false), _async(false), _shuttingDown(false),
	  _options(0), _levelMask(0), _clock(clock ? clock : DefaultClock)
{
	for (int i = 0; i < kChannels; i++) {
		_channelFiles[i] = -1;
		_channelFlags[i] = 0;
	}
}

CXLog::~CXLog()
{
	Shutdown();
	// Only a console that has not taken its line for all that time is
	// still running here; the process-wide logger is never destroyed, so
	// this wait is for separate instances alone.
	if (_consoleThread.joinable()) _consoleThread.join();
}

int64_t CXLog::DefaultClock(void)
{
	return (int64_t)iclockrt();
}

void CXLog::LocalTime(int64_t usec, struct tm *out) const
{
	time_t sec = (time_t)(usec / 1000000);
	localtime_r(&sec, out);
}

void CXLog::SetChannelName(int channel, const std::string &name)
{
	if (channel >= 0 && channel < kChannels) _channelNames[channel] = name;
}

const std::string &CXLog::ChannelName(int channel) const
{
	static const std::string none;
	return (channel >= 0 && channel < kChannels) ? _channelNames[channel] : none;
}

void CXLog::SetChannelFlags(int channel, uint32_t flags)
{
	if (channel >= 0 && channel < kChannels) _channelFlags[channel] = flags;
}

uint32_t CXLog::ChannelFlags(int channel) const
{
	return (channel >= 0 && channel < kChannels) ? _channelFlags[channel] : 0;
}

int CXLog::ChannelFile(int channel) const
{
	return (channel >= 0 && channel < kChannels) ? _channelFiles[channel] : -1;
}

int CXLog::PooledCount()
{
	std::lock_guard<std::mutex> lock(_poolLock);
	return (int)_pool.size();
}

CXLogBuffer *CXLog::TakeBuffer()
{
	{
		std::lock_guard<std::mutex> lock(_poolLock);
		if (!_pool.empty()) {
			CXLogBuffer *buffer = _pool.back();
			_pool.pop_back();
			return buffer;
		}
	}
	return new CXLogBuffer();
}

void CXLog::ReleaseBuffer(CXLogBuffer *buffer)
{
	std::lock_guard<std::mutex> lock(_poolLock);
	_pool.push_back(buffer);
}

void CXLog::EscapeControls(CXLogBuffer *b)
{
	auto isControl = [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; };
	int first = 0;
	while (first < b->length && !isControl((unsigned char)b->buffer[first])) first++;
	if (first == b->length) return;

	// Rare: only lines quoting control characters pay for the copy.
	static thread_local std::vector<char> scratch;
	scratch.assign(b->buffer + first, b->buffer + b->length);
	int out = first;
	const int limit = b->capacity - 1;
	for (char ch : scratch) {
		unsigned char c = (unsigned char)ch;
		char piece[5];
		int n;
		if (!isControl(c)) {
			piece[0] = ch;
			n = 1;
		} else if (c == '\n') {
			memcpy(piece, "\\n", 2);
			n = 2;
		} else if (c == '\r') {
			memcpy(piece, "\\r", 2);
			n = 2;
		} else {
			snprintf(piece, sizeof(piece), "\\x%02x", c);
			n = 4;
		}
		if (out + n > limit) break;
		memcpy(b->buffer + out, piece, n);
		out += n;
	}
	b->length = out;
}

void CXLog::Write(int level, const char *format, va_list args)
{
	if (format == NULL || (_levelMask.load() & (uint32_t)level) == 0) return;
	// Queued while the writer stops, nothing would ever write the line.
	if (_shuttingDown.load()) return;

	// A writer that falls behind must not take all memory: callers wait
	// for room, and a line that finds none within the grace period (the
	// writer is stuck, say on a hung disk) is counted and dropped.
	if (_async.load() && _pendingCount.load() >= _pendingLimit.load()) {
		std::unique_lock<std::mutex> lock(_wakeLock);
		_kick = true;
		_wake.notify_one();
		// Another caller may take the room first: wait again until the
		// grace period ends, then drop only if there is still none.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFullWaitMs);
		while (_running.load() && _pendingCount.load() >= _pendingLimit.load()) {
			if (_room.wait_until(lock, deadline) == std::cv_status::timeout &&
				_running.load() && _pendingCount.load() >= _pendingLimit.load()) {
				_dropped++;
				return;
			}
		}
	}

	CXLogBuffer *b = TakeBuffer();
	b->level = level;
	b->length = 0;
	b->buffer[0] = '\0';

	if ((_channelFlags[0] & CXLOG_CHANNEL_RAW) == 0) b->length = FormatPrefix(b->buffer, b->capacity, level);

	int room = b->capacity - b->length;
	int n = vsnprintf(b->buffer + b->length, room, format, args);
	if (n > 0) b->length += n < room ? n : room - 1;

	// The first line feed is folded. Any other control character came from
	// text the line quotes (a title, a path, a server message) and is
	// written escaped, so nothing can start a line of its own.
	char *lf = (char *)memchr(b->buffer, '\n', b->length);
	if (lf) *lf = ' ';
	EscapeControls(b);
	if (b->length < b->capacity) b->buffer[b->length] = '\0';

	b->channel = 0;
	bool first;
	{
		std::lock_guard<std::mutex> lock(_pendingLock);
		_pending.push_back(b);
		first = _pendingCount++ == 0;
	}
	if (first && _async.load()) {
		// The writer sleeps while nothing waits to be written.
		{
			std::lock_guard<std::mutex> lock(_wakeLock);
		}
		_wake.notify_one();
	}

	if (!_async.load()) {
		std::lock_guard<std::mutex> lock(_syncWriteLock);
		Flush();
	}
}

int CXLog::FormatPrefix(char *out, int capacity, int level) const
{
	int64_t now = _clock();
	struct tm tm;
	LocalTime(now, &tm);
	int fraction = (int)((now % 1000000) / 100);
	int n = snprintf(out, capacity, "[%04d%02d%02d-%02d:%02d:%02d.%04d <%d> %-7s", tm.tm_year + 1900,
		tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction, (int)syscall(SYS_gettid),
		styleOf(level).tag);
	if (n <= 0) return 0;
	return n < capacity ? n : capacity - 1;
}

void CXLog::Flush()
{
	while (_pendingCount.load() != 0) {
		// A run whose files are full makes no new ones either.
		if ((_options & CXLOG_OPTION_DAILY_REOPEN) && _dayOfMonth != 0 && !_filesFull) {
			struct tm tm;
			LocalTime(_clock(), &tm);
			if (tm.tm_mday != _dayOfMonth) OpenFiles();
		}
		{
			std::lock_guard<std::mutex> lock(_pendingLock);
			for (CXLogBuffer *b : _pending) {
				_batch.push_back(b);
				_pendingCount--;
			}
			_pending.clear();
		}
		for (CXLogBuffer *b : _batch) WriteLine(b);
		_batch.clear();
	}
}

void CXLog::WriteLine(CXLogBuffer *b)
{
	bool validChannel = b->channel >= 0 && b->channel < kChannels;
	uint32_t flags = validChannel ? _channelFlags[b->channel] : 0;

	// The file first: the console never delays it.
	const int textLength = b->length;
	if (validChannel && _channelFiles[b->channel] >= 0 && !_filesFull)
		WriteToFile(_channelFiles[b->channel], b, flags);

	if ((flags & CXLOG_CHANNEL_NO_CONSOLE) == 0) {
		// Best effort once the writer runs: the echo thread prints it, or
		// the line is not echoed when the console is that far behind.
		// Before that the caller prints it itself.
		if (_console) _console->Post(b->level, b->buffer, textLength);
		else printToConsole(b->level, b->buffer, textLength);
	}

	ReleaseBuffer(b);
}

void CXLog::WriteToFile(int fd, CXLogBuffer *b, uint32_t flags)
{
	if (b->length + 1 < b->capacity) {
		b->buffer[b->length++] = '\n';
		b->buffer[b->length] = '\0';
	}
	if (flags & CXLOG_CHANNEL_OVERWRITE) {
		// the file holds one line: it does not grow
		if (lseek(fd, 0, SEEK_SET) < 0) fprintf(stderr, "warning : error on lseek log file error code:<%d>\n", errno);
		WriteAll(fd, b->buffer, b->length);
		off_t at = lseek(fd, 0, SEEK_CUR);
		if (at >= 0 && ftruncate(fd, at) != 0) {
			// the next line rewinds again; nothing more to do here
		}
		return;
	}
	if (_fileBytes + b->length + kClosingLineRoom <= _fileLimit) {
		_fileBytes += WriteAll(fd, b->buffer, b->length);
		return;
	}
	// A flood would fill the disk: the run's files end here, saying so.
	char line[kClosingLineRoom];
	int n = (flags & CXLOG_CHANNEL_RAW) ? 0 : FormatPrefix(line, sizeof(line), CXLOG_WARN);
	snprintf(line + n, sizeof(line) - (size_t)n, "log file limit of %lld bytes reached: later lines are not written\n",
		(long long)_fileLimit);
	_fileBytes += WriteAll(fd, line, (ssize_t)strlen(line));
	_filesFull = true;
}

ssize_t CXLog::WriteAll(int fd, const char *p, ssize_t left)
{
	ssize_t written = 0;
	while (left > 0) {
		ssize_t n = write(fd, p, (size_t)left);
		if (n < 0 && errno == EINTR) continue;
		if (n <= 0) {
			fprintf(stderr, "warning : error on write log file, please check your hard disk!\n");
			break;
		}
		p += n;
		left -= n;
		written += n;
	}
	return written;
}

int CXLog::OpenFile(const char *path)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (fd < 0) fprintf(stderr, "CXLog: open(\"%s\") failed = %s\n", path, strerror(errno));
	return fd;
}

void CXLog::OpenFiles()
{
	for (int i = 0; i < kChannels; i++) {
		if (_channelFiles[i] >= 0) close(_channelFiles[i]);
		_channelFiles[i] = -1;
	}

	std::string pattern = _folder;
	if (!folderExists(pattern)) makeFolder(pattern.c_str());
	struct tm tm;
	LocalTime(_clock(), &tm);

	char part[96];
	snprintf(part, sizeof(part), "%04d_%02d_%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
	pattern += "/";
	pattern += part;
	if (!folderExists(pattern)) makeFolder(pattern.c_str());

	snprintf(part, sizeof(part), "%%s_%d_%04d%02d%02d_%02d%02d%02d.log", (int)getpid(),
		tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
	pattern += "/";
	pattern += part;
	_filePattern = pattern;

	for (int i = 0; i < kChannels; i++) {
		if (_channelFiles[i] >= 0 || _channelNames[i].empty()) continue;
		_channelFiles[i] = OpenFile(PathFor(_channelNames[i]).c_str());
	}
	_dayOfMonth = tm.tm_mday;
}

std::string CXLog::PathFor(const std::string &channelName) const
{
	// Substituted by hand: the folder may hold a '%' of its own.
	std::string path = _filePattern;
	size_t at = path.rfind("%s");
	if (at != std::string::npos) path.replace(at, 2, channelName);
	if (path.size() > 259) path.resize(259);
	return path;
}

void CXLog::StartWriter()
{
	if (_writer.joinable()) return;
	if (_consoleStopped) {
		// The last run's console thread was still in a write when that run
		// ended: it keeps its share of its ring and ends once the write
		// returns. This run echoes through a console of its own.
		if (_consoleThread.joinable()) _consoleThread.detach();
		_console.reset();
		_consoleStopped = false;
	}
	if (!_console) {
		_console = std::make_shared<CXLogConsole>(kConsoleLines);
		// The thread keeps its share of the ring: a console that never
		// takes its line again may leave it running past Shutdown.
		_consoleThread = std::thread(CXLogConsole::Run, _console);
	}
	_running = true;
	_async = true;
	_writer = std::thread(WriterThreadProc, this);
}

int CXLog::ConsoleDroppedCount() const
{
	return _console ? _console->Dropped() : 0;
}

void CXLog::WriterThreadProc(CXLog *self)
{
	setThreadName("logWriter");
	if (!self->_running.load()) return;
	do {
		self->Flush();
		std::unique_lock<std::mutex> lock(self->_wakeLock);
		self->_room.notify_all();
		// Nothing waiting: asleep until the next line. Then lines gather
		// for up to 50 ms and go out together.
		self->_wake.wait(lock, [self] {
			return self->_kick || !self->_running.load() || self->_pendingCount.load() != 0;
		});
		self->_wake.wait_for(lock, std::chrono::milliseconds(50),
			[self] { return self->_kick || !self->_running.load(); });
		self->_kick = false;
	} while (self->_running.load());
}

int CXLog::Open(const char *folder, const char *name)
{
	makeDirs(folder);
	_name = name ? name : "";
	_folder = folder ? folder : "";
	_options = 255;
	_levelMask = 255;
	OpenFiles();
	if (_channelFiles[0] < 0) {
		_channelNames[0] = _name;
		int fd = OpenFile(PathFor(_name).c_str());
		_channelFiles[0] = fd;
		if (fd >= 0) _channelFlags[0] = 0;
	}
	if (_dayOfMonth != 0) StartWriter();
	return _channelFiles[0] >= 0 ? 0 : -1;
}

void CXLog::Shutdown()
{
	if (_writer.joinable()) {
		while (_running.load() && _pendingCount.load() != 0) isleep(50);
	} else {
		std::lock_guard<std::mutex> lock(_syncWriteLock);
		Flush();
	}
	_shuttingDown = true;
	{
		std::lock_guard<std::mutex> lock(_wakeLock);
		_running = false;
		_wake.notify_all();
		_room.notify_all();
	}
	if (_writer.joinable()) _writer.join();
	// Let the console catch up a while; what it cannot take is not echoed.
	// One whose write blocks past the bound is not waited for: its thread
	// stays with the logger, and the program's end does not wait for it.
	if (_console && !_consoleStopped) {
		_console->Drain(kConsoleDrainMs);
		_console->Stop();
		_consoleStopped = true;
	}
	if (_consoleThread.joinable() && _console->WaitEnded(kConsoleStopMs)) _consoleThread.join();

	// Callers that write at once do it under this lock: none sees a file
	// closing or the console going.
	std::lock_guard<std::mutex> writing(_syncWriteLock);
	for (int i = 0; i < kChannels; i++) {
		if (_channelFiles[i] >= 0) close(_channelFiles[i]);
		_channelFiles[i] = -1;
	}

	std::vector<CXLogBuffer *> late;
	{
		std::lock_guard<std::mutex> lock(_pendingLock);
		late.swap(_pending);
		_pendingCount = 0;
	}
	for (CXLogBuffer *b : late) ReleaseBuffer(b);
	{
		std::lock_guard<std::mutex> lock(_poolLock);
		for (CXLogBuffer *b : _pool) delete b;
		_pool.clear();
	}

	// As before Open: callers write their lines themselves, no file opens
	// again for a new day, and the next run starts with empty files.
	if (_consoleStopped && !_consoleThread.joinable()) {
		_console.reset();
		_consoleStopped = false;
	}
	_dayOfMonth = 0;
	_fileBytes = 0;
	_filesFull = false;
	_async = false;
	_shuttingDown = false;
}

char *formatString(char *buffer, size_t size, const char *format, va_list args)
{
	if (buffer == NULL || size == 0 || format == NULL) return NULL;
	vsnprintf(buffer, size, format, args);
	return buffer;
}

static void frontEnd(int level, const char *format, va_list args)
{
	CXLog &log = CXLog::Instance();
	if ((log.LevelMask() & (uint32_t)level) == 0) return;
	log.Write(level, format, args);
}

void CXLogDebug(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	frontEnd(CXLOG_DEBUG, format, args);
	va_end(args);
}

void CXLogInfo(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	frontEnd(CXLOG_INFO, format, args);
	va_end(args);
}

void CXLogWarn(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	frontEnd(CXLOG_WARN, format, args);
	va_end(args);
}

void CXLogError(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	frontEnd(CXLOG_ERROR, format, args);
	va_end(args);
}

void CXLogAt(int level, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	frontEnd(level, format, args);
	va_end(args);
}
