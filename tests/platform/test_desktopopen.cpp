// The desktop openers and file dialogs, against a private session bus with a
// fake file manager on it and recording stand-ins for xdg-open and zenity.
#include "linux/desktopopen.h"
#include "platform/fake_file_manager.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace {

using platform::DialogAnswer;
using platformtest::FakeFileManager;
using platformtest::PrivateBus;

// A missing file gives an empty string, since nothing can be read from the failed stream.
std::string readFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

// chmod follows the write because the stream creates the file with a default mode; the fake
// programs pass 0700 so they can be run.
void writeFile(const std::string &path, const std::string &text, mode_t mode = 0600)
{
	std::ofstream(path, std::ios::binary) << text;
	chmod(path.c_str(), mode);
}

// Only lines ended by a newline are kept: "a\nb" gives {"a"}. The fake scripts end every line they
// write with one.
std::vector<std::string> lines(const std::string &text)
{
	std::vector<std::string> out;
	std::string line;
	for (char c : text) {
		if (c == '\n') {
			out.push_back(line);
			line.clear();
		} else {
			line += c;
		}
	}
	return out;
}

bool exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

using support::ScopedEnv;

// Each test gets a fresh folder under /tmp whose bin comes first in PATH, so the fake xdg-open and
// zenity shadow any real ones; "/usr/bin:/bin" stands in when PATH is unset.
class DesktopOpenTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/desktopopen-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		root = pattern;
		bin = root + "/bin";
		ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
		record = root + "/record.txt";
		const char *path = getenv("PATH");
		_path.reset(new ScopedEnv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str()));
		// No bus unless a test starts one.
		_bus.reset(new ScopedEnv("DBUS_SESSION_BUS_ADDRESS", nullptr));
		_runtime.reset(new ScopedEnv("XDG_RUNTIME_DIR", root.c_str()));
	}
	void TearDown() override
	{
		// The environment is restored before the folder is removed.
		_path.reset();
		_bus.reset();
		_runtime.reset();
		if (!root.empty())
			(void)!system(("rm -rf '" + root + "'").c_str());
	}

	// An xdg-open that writes its arguments, one a line, and what its
	// standard output is, into the record (whole, once done).
	void fakeOpener()
	{
		// The script writes to a .part file and renames it, so the record appears whole in one
		// step and waitForRecord never reads half of it; readlink on fd 1 records where the
		// opener's standard output leads.
		writeFile(bin + "/xdg-open",
			"#!/bin/sh\n"
			"out=$(readlink /proc/$$/fd/1)\n"
			"{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf 'stdout=%s\\n' \"$out\"; } > '" +
				record + ".part'\n"
						 "mv '" +
				record + ".part' '" + record + "'\n",
			0700);
	}

	// A zenity that records its arguments, then prints FAKE_ZENITY_PATH and
	// leaves with FAKE_ZENITY_EXIT.
	void fakeZenity()
	{
		// Only the argument loop is redirected into the record; the picked path goes to the
		// script's own standard output, where the dialog's caller reads it.
		writeFile(bin + "/zenity",
			"#!/bin/sh\n"
			"for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
				record +
				"'\n"
				"[ -n \"$FAKE_ZENITY_PATH\" ] && printf '%s\\n' \"$FAKE_ZENITY_PATH\"\n"
				"exit \"${FAKE_ZENITY_EXIT:-0}\"\n",
			0700);
	}

	// The record's lines once it exists; empty after two seconds without.
	std::vector<std::string> waitForRecord()
	{
		// 200 tries of 10 ms give the two seconds.
		for (int i = 0; i < 200 && !exists(record); ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		return lines(readFile(record));
	}

	std::string root, bin, record;

private:
	std::unique_ptr<ScopedEnv> _path, _bus, _runtime;
};

TEST(FileUri, PercentEncodesAllButUnreservedBytesAndSlashes)
{
	struct Case {
		const char *path;
		const char *uri;
	} cases[] = {
		{"/tmp/a.dmp", "file:///tmp/a.dmp"},
		{"/tmp/crash dir/x y.dmp", "file:///tmp/crash%20dir/x%20y.dmp"},
		{"/home/\xc3\x9c"
		 "ber/\xe6\x8a\xa5\xe5\x91\x8a.txt",
			"file:///home/%C3%9Cber/%E6%8A%A5%E5%91%8A.txt"},
		{"/a%b/#c?d&e+f", "file:///a%25b/%23c%3Fd%26e%2Bf"},
		{"/x/~y_z-1", "file:///x/~y_z-1"},
		{"/", "file:///"},
	};
	// Every byte other than unreserved characters and "/" becomes %XX in upper-case hex: a space
	// gives %20, "%" gives %25, while "~", "_" and "-" are kept.
	for (const Case &c : cases)
		EXPECT_EQ(platform::fileUri(c.path), c.uri) << c.path;

	char cwd[4096];
	ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
	// A relative path is made absolute against the current folder before encoding.
	EXPECT_EQ(platform::fileUri("rel ative"), platform::fileUri(std::string(cwd) + "/rel ative"));
}

TEST_F(DesktopOpenTest, FileManagerOnTheBusSelectsTheFile)
{
	PrivateBus bus(root);
	ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
	platformtest::ScopedSessionBus session(bus.address);
	FakeFileManager manager;
	ASSERT_TRUE(manager.start(bus.address, false));
	fakeOpener();

	const std::string file = root + "/crash dir/\xc3\x9c"
									"berstunden \xe6\x8a\xa5\xe5\x91\x8a.dmp";
	EXPECT_TRUE(platform::showInFileManager(file));
	const auto calls = manager.calls();
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].signature, "ass");
	EXPECT_EQ(calls[0].uris,
		std::vector<std::string>{"file://" + root + "/crash%20dir/%C3%9Cberstunden%20%E6%8A%A5%E5%91%8A.dmp"});
	EXPECT_EQ(calls[0].startupId, "");
	// The opener would run on its own, so the test waits 300 ms before checking that a successful
	// bus call started no opener as well.
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	EXPECT_FALSE(exists(record)) << "the folder was opened as well";
}

TEST_F(DesktopOpenTest, WithoutAFileManagerTheFolderOpens)
{
	fakeOpener();
	const std::string file = root + "/crash dir/c.dmp";
	// The folder holding the file is opened, not the file, and the opener's standard output leads
	// to /dev/null.
	const std::vector<std::string> opened{root + "/crash dir", "stdout=/dev/null"};

	{
		SCOPED_TRACE("no bus at all");
		EXPECT_TRUE(platform::showInFileManager(file));
		EXPECT_EQ(waitForRecord(), opened);
		// The record is removed between cases so each waitForRecord waits for the next opener.
		unlink(record.c_str());
	}
	PrivateBus bus(root);
	ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
	platformtest::ScopedSessionBus session(bus.address);
	{
		SCOPED_TRACE("nobody owns the name");
		EXPECT_TRUE(platform::showInFileManager(file));
		EXPECT_EQ(waitForRecord(), opened);
		unlink(record.c_str());
	}
	{
		SCOPED_TRACE("the file manager fails the call");
		FakeFileManager manager;
		ASSERT_TRUE(manager.start(bus.address, true));
		EXPECT_TRUE(platform::showInFileManager(file));
		EXPECT_EQ(manager.calls().size(), 1u);
		EXPECT_EQ(waitForRecord(), opened);
	}
	// Both openers were reaped: no child of ours is left, running or not.
	errno = 0;
	// With WNOHANG, waitpid(-1) fails with ECHILD only when the process has no children at all; an
	// unreaped one would give its pid, a running one 0.
	EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
	EXPECT_EQ(errno, ECHILD);
}

TEST_F(DesktopOpenTest, OpenerGetsTheTargetAsOneArgumentWithoutAShell)
{
	fakeOpener();
	// The target holds a semicolon, quotes and $( ), which a shell would act on; the opener must
	// get it as one argument and shell-ran must never appear.
	const std::string target = root + "/a b;touch '" + root + "/shell-ran' $(touch " + root + "/shell-ran)";
	EXPECT_TRUE(platform::openWithDesktop(target));
	EXPECT_EQ(waitForRecord(), (std::vector<std::string>{target, "stdout=/dev/null"}));
	EXPECT_FALSE(exists(root + "/shell-ran"));
}

TEST_F(DesktopOpenTest, MissingOpenerIsAFailure)
{
	// bin holds no xdg-open because fakeOpener was not called, so both openers fail, as does an
	// empty target.
	ScopedEnv path("PATH", bin.c_str());  // holds no xdg-open
	EXPECT_FALSE(platform::openWithDesktop(root));
	EXPECT_FALSE(platform::showInFileManager(root + "/c.dmp"));
	EXPECT_FALSE(platform::openWithDesktop(""));
}

TEST_F(DesktopOpenTest, ZenityDialogsGetTheirArgumentsAndAnswer)
{
	fakeZenity();
	ScopedEnv display("DISPLAY", ":7");
	ScopedEnv answerPath("FAKE_ZENITY_PATH", "/picked/a file.txt");
	std::string chosen;

	// "*.*" becomes "*", and each letter in a pattern becomes a bracket pair of its two cases, so
	// "*.TXT" gives "*.[tT][xX][tT]".
	EXPECT_EQ(platform::zenityOpenFile("Pick one", {{"All", "*.*"}, {"Text", "*.TXT"}}, &chosen),
		DialogAnswer::chosen);
	EXPECT_EQ(chosen, "/picked/a file.txt");
	// "*.*" means every file (a name without a dot too); letters match in either case.
	EXPECT_EQ(waitForRecord(), (std::vector<std::string>{"--file-selection", "--title=Pick one", "--file-filter=All | *", "--file-filter=Text | *.[tT][xX][tT]"}));

	EXPECT_EQ(platform::zenitySaveFile("Save To", "pic 1.jpg", {{"JPG Files", "*JPG"}}, &chosen),
		DialogAnswer::chosen);
	EXPECT_EQ(waitForRecord(),
		(std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite", "--title=Save To",
			"--filename=pic 1.jpg", "--file-filter=JPG Files | *[jJ][pP][gG]"}));

	// Several patterns, a bar in the name, a filter without patterns.
	EXPECT_EQ(platform::zenityOpenFile("-t", {{"Pictures|all", "*.jpg; *.PNG"}, {"None", ""}}, &chosen),
		DialogAnswer::chosen);
	// The bar is dropped from the filter name, the two patterns split at ";" are joined by a
	// space, and the filter with no patterns is left out.
	EXPECT_EQ(waitForRecord(),
		(std::vector<std::string>{"--file-selection", "--title=-t",
			"--file-filter=Picturesall | *.[jJ][pP][gG] *.[pP][nN][gG]"}));
}

TEST_F(DesktopOpenTest, ZenityCancelAndFailureLeaveNoPath)
{
	fakeZenity();
	ScopedEnv display("DISPLAY", ":7");
	struct Case {
		const char *exitCode;
		const char *printed;
		DialogAnswer answer;
	} cases[] = {
		{"1", "", DialogAnswer::cancelled},
		{"1", "/half/typed", DialogAnswer::cancelled},
		{"0", "", DialogAnswer::cancelled},
		{"5", "", DialogAnswer::unavailable},
		{"255", "/x", DialogAnswer::unavailable},
	};
	// Exit 1 means cancelled whatever was printed, exit 0 with nothing printed is cancelled too,
	// and other codes mean unavailable; chosen is cleared in every case, even when a path was
	// printed.
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string("exit ") + c.exitCode + " printing " + c.printed);
		ScopedEnv code("FAKE_ZENITY_EXIT", c.exitCode);
		ScopedEnv printed("FAKE_ZENITY_PATH", c.printed);
		std::string chosen = "stale";
		EXPECT_EQ(platform::zenityOpenFile("t", {}, &chosen), c.answer);
		EXPECT_EQ(chosen, "");
		chosen = "stale";
		EXPECT_EQ(platform::zenitySaveFile("t", "n", {}, &chosen), c.answer);
		EXPECT_EQ(chosen, "");
	}
}

TEST_F(DesktopOpenTest, ZenityNeedsADisplayAndTheProgram)
{
	fakeZenity();
	std::string chosen;
	{
		// With neither DISPLAY nor WAYLAND_DISPLAY set, the dialog reports unavailable without
		// starting zenity.
		ScopedEnv display("DISPLAY", nullptr);
		ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
		EXPECT_EQ(platform::zenityOpenFile("t", {}, &chosen), DialogAnswer::unavailable);
		EXPECT_FALSE(exists(record)) << "zenity ran without a display";
	}
	// WAYLAND_DISPLAY alone counts as a display, so here the failure comes only from PATH holding
	// no zenity.
	ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
	ScopedEnv path("PATH", (root + "/nowhere").c_str());
	EXPECT_EQ(platform::zenitySaveFile("t", "n", {}, &chosen), DialogAnswer::unavailable);
}

}  // namespace
