// Starting programs: detached (the pid handed back, no shell, not our
// child, errors that say why), as a Qt child process, and the crash
// dumper's start of the report sender; none of them passes on more than
// the standard descriptors.
#include "linux/childprocess.h"
#include "linux/spawn.h"

#include "Dumper.h"
#include "platform/platform_fixture.h"
#include "support/process_output.h"
#include "support/started_programs.h"
#include "support/wait.h"

#include <QThread>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The file's text once the detached program has written it (the program
// writes to a side file and renames it, so a text is whole).
std::string waitForFile(const std::string &path)
{
	for (int i = 0; i < 500; ++i) {
		std::ifstream in(path);
		if (in) {
			std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
			return text;
		}
		QThread::msleep(10);
	}
	return std::string();
}

using SpawnTest = PlatformTest;

// The descriptor reporter (tests/support/fd_report.cpp).
const std::string kReporter = NC_BIN_DIR "/fd_report";
// What it writes when it got the standard three only.
const char kStandardOnly[] = "fds: 0 1 2\n";

// Descriptors a program holds without close-on-exec, as the launcher holds
// its log file: a low one, and one above the soft limit, which is lowered
// while it exists (a loop up to that limit misses it).
class OpenDescriptors {
public:
	OpenDescriptors()
	{
		low = ::open("/dev/null", O_RDONLY);
		::getrlimit(RLIMIT_NOFILE, &saved);
		if (saved.rlim_cur > 300) {
			high = ::fcntl(low, F_DUPFD, int(saved.rlim_cur) - 1);
			struct rlimit lowered = saved;
			lowered.rlim_cur = 256;
			::setrlimit(RLIMIT_NOFILE, &lowered);
		}
	}
	~OpenDescriptors()
	{
		::setrlimit(RLIMIT_NOFILE, &saved);
		if (high >= 0)
			::close(high);
		::close(low);
	}
	int low = -1;
	int high = -1;

private:
	struct rlimit saved;
};

}  // namespace

TEST_F(SpawnTest, StartsByArgumentVectorDetachedAndWithoutOurDescriptors)
{
	const int inherited = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
	ASSERT_GE(inherited, 3);
	const std::string out = path("out");
	// The argument with a space and a "$" reaches the program as one word.
	const std::string script =
		"{ echo \"$$\"; echo \"$1\"; if [ -e /proc/$$/fd/" + std::to_string(inherited) +
		" ]; then echo open; else echo closed; fi; } > \"$2.part\" && mv \"$2.part\" \"$2\"";
	const pid_t pid = platform::startDetached("sh", {"sh", "-c", script, "sh", "a $b c", out});
	::close(inherited);
	ASSERT_GT(pid, 0);
	// Not our child: there is nothing for us to reap.
	errno = 0;
	EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
	EXPECT_EQ(errno, ECHILD);
	EXPECT_EQ(waitForFile(out), std::to_string(pid) + "\na $b c\nclosed\n");
}

TEST_F(SpawnTest, FailuresComeBackWithTheirReason)
{
	const std::string plain = path("plain");
	std::ofstream(plain) << "not a program\n";
	const struct
	{
		std::string program;
		int err;
	} cases[] = {
		{"", ENOENT},
		{path("missing"), ENOENT},
		{"no-such-program-anywhere", ENOENT},
		{plain, EACCES},
	};
	for (const auto &c : cases) {
		errno = 0;
		EXPECT_EQ(platform::startDetached(c.program, {}), -1) << c.program;
		EXPECT_EQ(errno, c.err) << c.program;
	}
}

TEST_F(SpawnTest, StartedProgramsGetOnlyTheStandardDescriptors)
{
	const std::string out = path("fds");
	const struct
	{
		const char *name;
		std::function<bool()> start;  // true once the program ran
	} ways[] = {
		{"detached", [&] { return platform::startDetached(kReporter, {kReporter, out}) > 0; }},
		{"child process",
			[&] {
				ChildProcess child;
				child.start(QString::fromStdString(kReporter), {QString::fromStdString(out)});
				return child.waitForFinished(30000) && child.exitCode() == 0;
			}},
	};
	for (const auto &way : ways) {
		SCOPED_TRACE(way.name);
		::unlink(out.c_str());
		{
			OpenDescriptors held;
			ASSERT_GE(held.low, 3);
			ASSERT_TRUE(way.start());
		}
		EXPECT_EQ(waitForFile(out), kStandardOnly);
	}
}

// A program started to end with its starter ends when the starter is
// killed, also when the starter dies before the program has asked for its
// signal.
TEST_F(SpawnTest, ChildEndsWithItsKilledStarter)
{
	for (const QString when : {"wait", "early"}) {
		SCOPED_TRACE(when.toStdString());
		QProcess starter;
		starter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
		starter.start(NC_CHILD_STARTER, {when, "sleep", "600"});
		const QByteArray said = support::readUntil(starter, "\n", 30000);
		const pid_t child = said.trimmed().toInt();
		ASSERT_GT(child, 0) << said.constData();
		if (when == "wait") {
			EXPECT_TRUE(support::running(child));
			::kill(pid_t(starter.processId()), SIGKILL);
		}
		ASSERT_TRUE(starter.waitForFinished(30000));
		EXPECT_EQ(starter.exitStatus(), QProcess::CrashExit);
		EXPECT_TRUE(support::WaitUntil([&] { return !support::running(child); }, 10000)) << "pid " << child << " still runs";
	}
}

// The crash dumper starts the report sender from the crashed program's
// signal handler; the sender gets none of that program's descriptors.
TEST_F(SpawnTest, CrashReportSenderGetsOnlyTheStandardDescriptors)
{
	void *dumper = ::dlopen(NC_BIN_DIR "/libDumper.so", RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(dumper, nullptr) << ::dlerror();
	auto initDumper = reinterpret_cast<int (*)(const char *, const char *, const char *)>(::dlsym(dumper, "InitDumperEx"));
	ASSERT_NE(initDumper, nullptr);
	const std::string out = path("fds");
	const std::string sender = path("faultsend");
	std::ofstream(sender) << "#!/bin/sh\nexec '" << kReporter << "' '" << out << "'\n";
	::chmod(sender.c_str(), 0700);

	const pid_t crashing = ::fork();
	ASSERT_GE(crashing, 0);
	if (crashing == 0) {
		::setenv("DUMPER_OUTPUT_DIR", dir().c_str(), 1);
		::setenv("DUMPER_FAULTSEND", sender.c_str(), 1);
		if (initDumper("PROJECT", "edition", "1.0") != 1 || ::open("/dev/null", O_RDONLY) < 3)
			::_exit(3);
		::raise(SIGSEGV);
		::_exit(4);
	}
	int status = 0;
	ASSERT_EQ(::waitpid(crashing, &status, 0), crashing);
	ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
	EXPECT_EQ(waitForFile(out), kStandardOnly);
	::dlclose(dumper);
}
