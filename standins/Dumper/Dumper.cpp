// Everything the crash handler needs is prepared at initialisation; the
// handler itself only formats numbers into static buffers and uses
// async-signal-safe calls (open, read, write, close, close_range, fork,
// execv, _exit).
#include "Dumper.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace {

// The fatal signals handled; g_previous keeps each one's earlier action at the same index.
const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
const int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
// Alternate signal stack, so the handler can still run when a SIGSEGV comes from an exhausted
// thread stack.
const size_t kAltStackSize = 64 * 1024;
const size_t kPathMax = PATH_MAX;

// Serialises InitDumperEx and UnInitDumper; the handler does not take it.
std::mutex g_lock;
bool g_installed = false;
struct sigaction g_previous[kSignalCount];
stack_t g_previousStack;
void *g_altStack = nullptr;
// The last InitDumperEx arguments, read back by dumper_standin_argument.
std::string g_arguments[3];

// Prepared at initialisation for the handler.
char g_reportPath[kPathMax];
char g_dumpPath[kPathMax];
char g_senderPath[kPathMax];
char g_processName[256];         // XML-escaped
char g_reportHead[8192];         // the XML up to the first crash value
char g_productAndMachine[8192];  // the XML after the exception section
char g_projectArg[256];
// Sender argv, filled by Prepare and ended by a null entry at index 6.
char *g_senderArgv[8];
time_t g_startTime = 0;
long g_pageSize = 4096;
// Set on the first entry to OnCrash, so a fault during report writing goes straight to the default
// action.
volatile sig_atomic_t g_inHandler = 0;

// Replaces &, <, > and the double quote with entities for element text and double-quoted
// attributes; every other byte passes through.
std::string XmlEscape(const std::string &text)
{
	std::string out;
	for (char c : text) {
		switch (c) {
		case '&': out += "&amp;"; break;
		case '<': out += "&lt;"; break;
		case '>': out += "&gt;"; break;
		case '"': out += "&quot;"; break;
		default: out += c; break;
		}
	}
	return out;
}

std::string ProgramPath()
{
	char path[PATH_MAX];
	// readlink adds no terminator, so one byte is kept free for it; a failure gives an empty path.
	ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
	if (n <= 0) return std::string();
	path[n] = 0;
	return path;
}

// A private folder of this user, created 0700 when missing.
std::string OutputFolder()
{
	// A given folder is used as it stands, without creating or checking it.
	const char *given = getenv("DUMPER_OUTPUT_DIR");
	if (given && *given) return given;
	std::string folder;
	const char *runtime = getenv("XDG_RUNTIME_DIR");
	if (runtime && *runtime) folder = std::string(runtime) + "/Dumper";
	else folder = "/tmp/Dumper-" + std::to_string((unsigned)getuid());
	// mkdir's result is ignored, since an existing folder will do; the stat check then accepts
	// only a directory owned by this user, else the result is empty and Prepare fails.
	mkdir(folder.c_str(), 0700);
	struct stat st;
	if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return std::string();
	return folder;
}

bool Copy(char *out, size_t size, const std::string &text)
{
	// Needs room for the terminator: a buffer of 8 holds at most 7 characters, and longer text
	// leaves out untouched and returns false.
	if (text.size() + 1 > size) return false;
	memcpy(out, text.c_str(), text.size() + 1);
	return true;
}

//---------------------------------------------------------------------
// Signal-safe formatting into a fixed buffer
//---------------------------------------------------------------------
struct Out {
	// size counts the whole buffer with its terminator; length is the text written so far.
	char *buffer;
	size_t size;
	size_t length;
};

// Appends until size-1 characters are in the buffer and drops the rest without notice, keeping it
// terminated; size must be at least 1.
void Put(Out &o, const char *text)
{
	while (*text && o.length + 1 < o.size) o.buffer[o.length++] = *text++;
	o.buffer[o.length] = 0;
}

void PutUnsigned(Out &o, uint64_t value, int base, int width, bool upper)
{
	char digits[32];
	int n = 0;
	const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
	// Digits come out least significant first and are reversed below: 255 in base 16 with width 4
	// gives "ff", padded to "ff00", reversed to "00ff".
	do {
		digits[n++] = set[value % (unsigned)base];
		value /= (unsigned)base;
	} while (value && n < (int)sizeof(digits));
	while (n < width && n < (int)sizeof(digits)) digits[n++] = '0';
	char text[33];
	for (int i = 0; i < n; i++) text[i] = digits[n - 1 - i];
	text[n] = 0;
	Put(o, text);
}

void PutSigned(Out &o, int64_t value)
{
	if (value < 0) {
		Put(o, "-");
		// -(value+1) cannot overflow even for INT64_MIN, and the +1 then happens in unsigned
		// arithmetic: -5 gives 4, then 5.
		PutUnsigned(o, (uint64_t)(-(value + 1)) + 1, 10, 0, false);
	} else {
		PutUnsigned(o, (uint64_t)value, 10, 0, false);
	}
}

void WriteAll(int fd, const char *data, size_t length)
{
	while (length > 0) {
		ssize_t n = write(fd, data, length);
		// Interrupted writes are retried; any other error or a zero write gives up and leaves the
		// rest unwritten.
		if (n < 0 && errno == EINTR) continue;
		if (n <= 0) return;
		data += n;
		length -= (size_t)n;
	}
}

const char *SignalName(int sig)
{
	switch (sig) {
	case SIGSEGV: return "SIGSEGV";
	case SIGBUS: return "SIGBUS";
	case SIGFPE: return "SIGFPE";
	case SIGILL: return "SIGILL";
	case SIGABRT: return "SIGABRT";
	default: return "signal";
	}
}

// Resident and total pages of the process, from /proc/self/statm.
void ReadMemory(uint64_t *total, uint64_t *resident)
{
	*total = *resident = 0;
	int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
	if (fd < 0) return;
	char text[128];
	ssize_t n = read(fd, text, sizeof(text) - 1);
	close(fd);
	if (n <= 0) return;
	text[n] = 0;
	uint64_t values[2] = {0, 0};
	int which = 0;
	// The first two statm fields are total and resident size in pages, and parsing stops at the
	// second space: "1000 250 ..." with 4096-byte pages gives 4096000 and 1024000 bytes.
	for (ssize_t i = 0; i < n && which < 2; i++) {
		if (text[i] >= '0' && text[i] <= '9') values[which] = values[which] * 10 + (uint64_t)(text[i] - '0');
		else if (text[i] == ' ') which++;
	}
	*total = values[0] * (uint64_t)g_pageSize;
	*resident = values[1] * (uint64_t)g_pageSize;
}

// The dump: a short header, then the process's memory map.
void WriteDump(int sig, const siginfo_t *info)
{
	int fd = open(g_dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (fd < 0) return;
	// Static, as is the report buffer, so the handler needs little of the 64 KiB alternate stack.
	static char header[512];
	Out o = {header, sizeof(header), 0};
	Put(o, "CRASHDUMP 1\nsignal ");
	PutSigned(o, sig);
	Put(o, "\ncode ");
	PutSigned(o, info ? info->si_code : 0);
	Put(o, "\naddress 0x");
	PutUnsigned(o, info ? (uint64_t)(uintptr_t)info->si_addr : 0, 16, 16, false);
	Put(o, "\npid ");
	PutSigned(o, (int64_t)getpid());
	Put(o, "\nmaps\n");
	WriteAll(fd, header, o.length);
	int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
	if (maps >= 0) {
		char chunk[4096];
		ssize_t n;
		while ((n = read(maps, chunk, sizeof(chunk))) > 0) WriteAll(fd, chunk, (size_t)n);
		close(maps);
	}
	close(fd);
}

void WriteReport(int sig, const siginfo_t *info)
{
	static char xml[32768];
	Out o = {xml, sizeof(xml), 0};
	const time_t now = time(nullptr);
	const uint64_t address = info ? (uint64_t)(uintptr_t)info->si_addr : 0;
	uint64_t total = 0, resident = 0;
	ReadMemory(&total, &resident);

	// Order matters: head, then the crash values, then the closing Exception tag and the prepared
	// tail; a report over 32 KiB is cut off at its end.
	Put(o, g_reportHead);
	Put(o, "<ExceptionCode>0x");
	PutUnsigned(o, (uint64_t)sig, 16, 0, false);
	Put(o, "</ExceptionCode>\n<ExceptionDescription>");
	Put(o, SignalName(sig));
	Put(o, "</ExceptionDescription>\n<ExceptionAddress>0X");
	// Zero-padded to the pointer width in uppercase, 16 digits on a 64-bit build.
	PutUnsigned(o, address, 16, (int)(2 * sizeof(void *)), true);
	Put(o, "</ExceptionAddress>\n<DumpFileName>");
	Put(o, g_dumpPath);
	Put(o, "</DumpFileName>\n<DumpKey>");
	Put(o, g_processName);
	Put(o, "_");
	Put(o, SignalName(sig));
	Put(o, "_");
	PutUnsigned(o, address, 16, 0, false);
	Put(o, "</DumpKey>\n<DumpGuid>");
	// Time and pid, each as at least 8 hex digits, joined by "-".
	PutUnsigned(o, (uint64_t)now, 16, 8, false);
	Put(o, "-");
	PutUnsigned(o, (uint64_t)getpid(), 16, 8, false);
	Put(o, "</DumpGuid>\n<ExceptionTime>");
	PutSigned(o, (int64_t)now);
	Put(o, "</ExceptionTime>\n<TimeToFailure>");
	PutSigned(o, (int64_t)(now - g_startTime));
	Put(o, "</TimeToFailure>\n<ProcessName>");
	Put(o, g_processName);
	Put(o, "</ProcessName>\n<ProcessInstance>");
	PutUnsigned(o, (uint64_t)getpid(), 10, 0, false);
	Put(o, "</ProcessInstance>\n");
	// Used and peak both get the same current figures from statm.
	for (const char *name : {"ProcessMemUsed", "ProcessMemPeak"}) {
		Put(o, "<");
		Put(o, name);
		Put(o, " PagefileUsage=\"");
		PutUnsigned(o, total, 10, 0, false);
		Put(o, "\" WorkingSetSize=\"");
		PutUnsigned(o, resident, 10, 0, false);
		Put(o, "\"/>\n");
	}
	Put(o, "</Exception>\n");
	Put(o, g_productAndMachine);

	int fd = open(g_reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (fd < 0) return;
	WriteAll(fd, xml, o.length);
	close(fd);
}

void StartSender()
{
	// Without an executable sender no report is sent; the files stay where they are.
	if (access(g_senderPath, X_OK) != 0) return;
	pid_t pid = fork();
	if (pid == 0) {
		// The sender gets none of the crashed program's files or sockets.
		close_range(3, ~0U, 0);
		execv(g_senderPath, g_senderArgv);
		// Reached only when execv fails; _exit skips the crashed process's exit handlers. The
		// parent does not wait for the child.
		_exit(127);
	}
}

void OnCrash(int sig, siginfo_t *info, void *)
{
	// A second crash while writing, which SA_NODEFER lets in, finds the flag set and goes straight
	// to the default action.
	if (!g_inHandler) {
		g_inHandler = 1;
		WriteDump(sig, info);
		WriteReport(sig, info);
		StartSender();
	}
	// Die of the same signal, so the parent sees what happened.
	signal(sig, SIG_DFL);
	// With the default action back and the signal not blocked, raise delivers it at once and ends
	// the process here.
	raise(sig);
}

bool Prepare(const char *project, const char *edition, const char *version)
{
	const std::string folder = OutputFolder();
	const std::string program = ProgramPath();
	// Without a private folder nothing is prepared and no handler is installed.
	if (folder.empty()) return false;
	const size_t slash = program.rfind('/');
	const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
	const std::string programFolder = slash == std::string::npos ? std::string(".") : program.substr(0, slash);
	// Per-process stem: folder/app-4242 gives folder/app-4242.xml and folder/app-4242.dmp.
	const std::string stem = folder + "/" + name + "-" + std::to_string((long)getpid());
	const char *sender = getenv("DUMPER_FAULTSEND");
	const std::string senderPath = (sender && *sender) ? std::string(sender) : programFolder + "/faultsend";

	std::string head = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<CrashReporter Project=\"" +
		XmlEscape(project) + "\">\n<Exception>\n<ExceptionModuleName>" + XmlEscape(name) +
		"</ExceptionModuleName>\n";
	const long pages = sysconf(_SC_PHYS_PAGES);
	const long available = sysconf(_SC_AVPHYS_PAGES);
	// Set before the memory figures below and before ReadMemory can run in the handler.
	g_pageSize = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
	const std::string physical = std::to_string((unsigned long long)(pages > 0 ? pages : 0) * (unsigned long long)g_pageSize);
	const std::string free = std::to_string((unsigned long long)(available > 0 ? available : 0) * (unsigned long long)g_pageSize);
	std::string tail = "<Product>\n<ProductName>" + XmlEscape(name) + "</ProductName>\n<ProductVersion>" +
		XmlEscape(version) + "</ProductVersion>\n<ProductVersionEx>" + XmlEscape(edition) +
		"</ProductVersionEx>\n<ProductThreadType>multi</ProductThreadType>\n<ProductBitType>" +
		std::to_string(8 * sizeof(void *)) + "</ProductBitType>\n</Product>\n<Machine>\n<IP></IP>\n<UUID></UUID>\n"
											 "<NewUUID></NewUUID>\n<OS>Linux</OS>\n<Processor></Processor>\n<PhysMemory TotalMemory=\"" +
		physical +
		"\" AvailMemory=\"" + free + "\"/>\n<Pagefile TotalMemory=\"0\" AvailMemory=\"0\"/>\n<VideoCardInfo>\n"
									 "<VideoCardDescription></VideoCardDescription>\n<VideoCardDriver></VideoCardDriver>\n"
									 "<VideoDriverVersion></VideoDriverVersion>\n<VideoCardMemory TotalMemory=\"0\" AvailMemory=\"0\"/>\n"
									 "</VideoCardInfo>\n</Machine>\n<Modules>\n<Module FullPath=\"" +
		XmlEscape(program) +
		"\" BaseOfImage=\"0x0\" SizeOfImage=\"0x0\" TimeDateStamp=\"0\" FileVersion=\"" + XmlEscape(version) +
		"\" ProductVersion=\"" + XmlEscape(version) + "\"/>\n</Modules>\n<Custom>\n</Custom>\n</CrashReporter>\n";

	// Any value too long for its buffer fails the whole preparation, so the handler never works
	// from a truncated path.
	if (!Copy(g_reportPath, sizeof(g_reportPath), stem + ".xml") || !Copy(g_dumpPath, sizeof(g_dumpPath), stem + ".dmp") ||
		!Copy(g_senderPath, sizeof(g_senderPath), senderPath) ||
		!Copy(g_processName, sizeof(g_processName), XmlEscape(name)) ||
		!Copy(g_reportHead, sizeof(g_reportHead), head) ||
		!Copy(g_productAndMachine, sizeof(g_productAndMachine), tail) ||
		!Copy(g_projectArg, sizeof(g_projectArg), project))
		return false;
	// faultsend -d -f <report> -p <project>: dump mode with the project given.
	static char argDump[] = "-d", argFile[] = "-f", argProject[] = "-p";
	g_senderArgv[0] = g_senderPath;
	g_senderArgv[1] = argDump;
	g_senderArgv[2] = argFile;
	g_senderArgv[3] = g_reportPath;
	g_senderArgv[4] = argProject;
	g_senderArgv[5] = g_projectArg;
	g_senderArgv[6] = nullptr;
	g_startTime = time(nullptr);
	return true;
}

}  // namespace

DUMPER_API int InitDumperEx(const char *project, const char *edition, const char *version)
{
	std::lock_guard<std::mutex> guard(g_lock);
	// Null arguments become empty strings before anything uses them.
	project = project ? project : "";
	edition = edition ? edition : "";
	version = version ? version : "";
	g_arguments[0] = project;
	g_arguments[1] = edition;
	g_arguments[2] = version;
	// A repeat call records the new arguments but keeps the handlers and the report prepared by
	// the first.
	if (g_installed) return 1;
	if (!Prepare(project, edition, version)) return 0;

	// If malloc fails the handlers are installed anyway and run on the faulting thread's own
	// stack.
	if (!g_altStack) g_altStack = malloc(kAltStackSize);
	if (g_altStack) {
		stack_t stack;
		memset(&stack, 0, sizeof(stack));
		stack.ss_sp = g_altStack;
		stack.ss_size = kAltStackSize;
		// Applies to the calling thread only; g_previousStack keeps its earlier setting for
		// UnInitDumper.
		sigaltstack(&stack, &g_previousStack);
	}
	struct sigaction action;
	memset(&action, 0, sizeof(action));
	action.sa_sigaction = OnCrash;
	// SA_SIGINFO passes the fault address, SA_ONSTACK uses the alternate stack, SA_RESETHAND makes
	// each handler one-shot, and SA_NODEFER lets the re-raise in OnCrash arrive at once.
	action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
	sigemptyset(&action.sa_mask);
	// The actions are process-wide; each earlier one is saved for UnInitDumper.
	for (int i = 0; i < kSignalCount; i++) sigaction(kSignals[i], &action, &g_previous[i]);
	g_installed = true;
	return 1;
}

DUMPER_API int InitDumper(const char *project)
{
	return InitDumperEx(project, "", "1.0.0.1");
}

DUMPER_API int UnInitDumper(void)
{
	std::lock_guard<std::mutex> guard(g_lock);
	if (!g_installed) return 1;
	// The saved actions go back first, so OnCrash no longer runs on the stack freed below.
	for (int i = 0; i < kSignalCount; i++) sigaction(kSignals[i], &g_previous[i], nullptr);
	if (g_altStack) {
		// The previous stack is back in place, so ours is no longer used.
		sigaltstack(&g_previousStack, nullptr);
		free(g_altStack);
		g_altStack = nullptr;
	}
	g_installed = false;
	return 1;
}

DUMPER_API const char *dumper_standin_argument(int which)
{
	// Out-of-range indices give an empty string instead of reading past the array.
	if (which < 0 || which > 2) return "";
	return g_arguments[which].c_str();
}

DUMPER_API const char *dumper_standin_report_path(void)
{
	// Empty until a successful Prepare fills it.
	return g_reportPath;
}
