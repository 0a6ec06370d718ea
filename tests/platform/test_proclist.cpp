// The /proc walk, over a made-up process table and over the real one.
#include "linux/appfolders.h"
#include "linux/proclist.h"

#include "platform/platform_fixture.h"

#include <QDir>

#include <fstream>

#include <unistd.h>

namespace {

class ProcListTest : public PlatformTest {
protected:
	// One process folder: a status text and, when exe is given, the link.
	void addProcess(const std::string &name, const std::string &status, const char *exe)
	{
		// Folders go under path("proc"), the root handed to listProcesses in place of /proc.
		const std::string folder = path("proc") + "/" + name;
		ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
		// An empty status writes no status file, as for a process that ended during the walk.
		if (!status.empty())
			std::ofstream(folder + "/status") << status;
		if (exe) {
			ASSERT_EQ(::symlink(exe, (folder + "/exe").c_str()), 0);
		}
	}
};

}  // namespace

TEST_F(ProcListTest, ReadsEachProcessOfAMadeUpTable)
{
	// Expected: the non-numeric folders self and 12x and the status-less 33 are skipped, the rest
	// come back sorted by pid, the " (deleted)" suffix is dropped from the link, and kB values
	// become bytes (1024 kB is 1048576).
	addProcess("120", "Name:\tplaywire\nPPid:\t7\nVmData:\t   2048 kB\nVmRSS:\t   1024 kB\n",
		"/opt/Nimbra/playwire (deleted)");
	addProcess("7", "Name:\tNimbra\nPPid:\t1\n", "/opt/Nimbra/Nimbra");
	addProcess("9", "Name:\tkthread\nPPid:\t2\n", nullptr);  // no program to read
	addProcess("33", "", "/bin/gone");                       // no status: gone meanwhile
	addProcess("self", "PPid:\t1\n", "/bin/self");
	addProcess("12x", "PPid:\t1\n", "/bin/odd");

	std::vector<platform::ProcessInfo> list;
	ASSERT_TRUE(platform::listProcesses(&list, path("proc")));
	ASSERT_EQ(list.size(), 3u);
	EXPECT_EQ(list[0].pid, 7);
	EXPECT_EQ(list[0].parentPid, 1);
	EXPECT_EQ(list[0].exePath, "/opt/Nimbra/Nimbra");
	// Process 7's status has no VmRSS line, so its resident size stays zero.
	EXPECT_EQ(list[0].residentBytes, 0u);
	EXPECT_EQ(list[1].pid, 9);
	EXPECT_EQ(list[1].exePath, "");
	EXPECT_EQ(list[2].pid, 120);
	EXPECT_EQ(list[2].parentPid, 7);
	EXPECT_EQ(list[2].exePath, "/opt/Nimbra/playwire");
	EXPECT_EQ(list[2].residentBytes, 1024u * 1024u);
	EXPECT_EQ(list[2].dataBytes, 2048u * 1024u);
	// No status here has a Uid line, yet each uid must match this user, who made every folder.
	for (const platform::ProcessInfo &p : list)
		EXPECT_EQ(p.uid, ::getuid());

	// A missing root fails and also empties the list, which still held three entries from the call
	// above.
	EXPECT_FALSE(platform::listProcesses(&list, path("missing")));
	EXPECT_TRUE(list.empty());
}

TEST_F(ProcListTest, FindsThisProcessInTheRealTable)
{
	std::vector<platform::ProcessInfo> list;
	ASSERT_TRUE(platform::listProcesses(&list));
	const platform::ProcessInfo *self = nullptr;
	for (const platform::ProcessInfo &p : list) {
		if (p.pid == ::getpid())
			self = &p;
	}
	ASSERT_NE(self, nullptr);
	EXPECT_EQ(self->parentPid, ::getppid());
	EXPECT_EQ(self->uid, ::getuid());
	// The real entry for this process must point at this test program, matching programPath().
	EXPECT_EQ(self->exePath, platform::programPath());
	EXPECT_GT(self->residentBytes, 0u);
}

TEST(ProcListNames, FileNameIsThePartAfterTheLastSlash)
{
	EXPECT_EQ(platform::fileNameOf("/opt/Nimbra/Nimbra"), "Nimbra");
	EXPECT_EQ(platform::fileNameOf("Nimbra"), "Nimbra");
	// A trailing slash leaves nothing after the last slash, so the name is empty.
	EXPECT_EQ(platform::fileNameOf("/opt/"), "");
	EXPECT_EQ(platform::fileNameOf(""), "");
}
