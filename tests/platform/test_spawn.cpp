// Starting programs detached: the pid handed back, no shell, no inherited
// descriptors, not our child, and errors that say why.
#include "linux/spawn.h"

#include "platform/platform_fixture.h"

#include <QThread>

#include <cerrno>
#include <fstream>

#include <fcntl.h>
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
