// Start-up: the launcher's command line applied to the configuration, and
// the real playwire program run end to end: its early exits and a whole
// session against loopback control and media servers that ends on the
// server's quit message.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <elf.h>
#include <limits.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "ClientContext.h"
#include "ControllerQueue.h"
#include "RtspConfig.h"
#include "Startup.h"
#include "configreader.h"
#include "fakes/FakeControlServer.h"
#include "fakes/FakeMediaServer.h"
#include "utility.h"
#include "platform/LazyLibraries.h"
#include "support/files.h"
#include "support/scoped_env.h"

#ifdef __SANITIZE_ADDRESS__
#include <link.h>
#include <sanitizer/lsan_interface.h>

// The dynamic linker's entry for a thread's block of a library's
// thread-local storage.
extern "C" void *__tls_get_addr(void *index);
#endif

extern char **environ;

namespace {

//---------------------------------------------------------------------
// Command line
//---------------------------------------------------------------------
TEST(StartupArguments, PortsArgumentSplits)
{
	struct Case {
		int ports, server, controller;
	} cases[] = {
		{1000554, 554, 10},
		{554, 554, 10554},
		{0, 0, 10000},
	};
	for (const Case &c : cases) {
		int server = -1, controller = -1;
		splitPortsArgument(c.ports, &server, &controller);
		EXPECT_EQ(server, c.server) << c.ports;
		EXPECT_EQ(controller, c.controller) << c.ports;
	}
}

TEST(StartupArguments, BitrateIsBandwidthTimesEightTimesSevenTenths)
{
	struct Case {
		long value;
		int kbps;
	} cases[] = {
		{1000, 5600},
		{2000, 11200},
		{1, 5},
		{3, 16},
	};
	for (const Case &c : cases) EXPECT_EQ(bitrateFromBandwidth(c.value), c.kbps) << c.value;
}

TEST(StartupArguments, BitrateFromAnyBandwidthStaysInRange)
{
	struct Case {
		long value;
		int kbps;
	} cases[] = {
		{LONG_MAX, INT_MAX},
		{LONG_MIN, 0},
		{-5, 0},
		{383479222, 2147483643},
		{383479223, INT_MAX},
		{1000, 5600},
	};
	for (const Case &c : cases) EXPECT_EQ(bitrateFromBandwidth(c.value), c.kbps) << c.value;
}

TEST(StartupDisplayScale, ScaleIsDpiOverNinetySixWithOneWhenSdlCannotTell)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	struct Case {
		int status;
		float dpi;
		double scale;
	} cases[] = {
		{0, 96.0f, 1.0},
		{0, 144.0f, 1.5},
		{0, 120.0f, 1.25},
		{0, 192.0f, 2.0},
		{0, 72.0f, 0.75},
		{-1, 144.0f, 1.0},
		{0, 0.0f, 1.0},
		{0, -96.0f, 1.0},
		{0, nan, 1.0},
		{0, inf, 1.0},
	};
	for (const Case &c : cases) {
		EXPECT_DOUBLE_EQ(displayScaleFromDpi(c.status, c.dpi), c.scale) << c.status << " " << c.dpi;
	}
	// The dummy video driver knows no DPI: the fallback, and the video
	// subsystem opened for the question is closed again.
	ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
	EXPECT_DOUBLE_EQ(displayScale(), 1.0);
	EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

class LaunchArgumentsTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		_savedConfig = g_rtspConfig;
		g_rtspConfig = &g_rtspConfigRecord;
		clientContextReset();
		config_clear();
	}
	void TearDown() override
	{
		config_clear();
		clientContextReset();
		g_rtspConfig = _savedConfig;
	}
	int apply(std::vector<std::string> args)
	{
		std::vector<char *> argv;
		for (std::string &a : args) argv.push_back(&a[0]);
		argv.push_back(nullptr);
		return applyLaunchArguments((int)args.size(), argv.data());
	}
	RtspConfig *_savedConfig = nullptr;
};

TEST_F(LaunchArgumentsTest, LauncherArgumentsPatchTheConfiguration)
{
	config_set("VideoQualityMedium", "2000");
	config_set("VideoQualityHigh", "0x10");
	ASSERT_EQ(apply({"playwire", "config/client.config", "rtsp://h:1/ostmark", "1000554", "1", "0", "2",
				  "token", "user", "0"}),
		0);
	EXPECT_EQ(g_rtspConfig->serverPort, 554);
	EXPECT_EQ(g_rtspConfig->controllerPort, 10);
	EXPECT_EQ(g_rtspConfig->playerFlags, 1);
	EXPECT_EQ(g_clientContext.windowType, 0);
	EXPECT_EQ(g_clientContext.controlProtocol, 2);
	EXPECT_STREQ(g_clientContext.password, "token");
	EXPECT_STREQ(g_clientContext.userName, "user");
	EXPECT_EQ(g_rtspConfig->encodeBitrateKbps, 6000u);
	EXPECT_EQ(g_currentEncodeBitrateKbps, 6000u);
	int expected[4] = {6000, 0, 11200, 89};
	for (int i = 0; i < 4; i++) EXPECT_EQ(g_bitratePresetKbps[i], expected[i]) << i;

	for (const char *bitrate : {"1000", "abc"}) {
		ASSERT_EQ(apply({"p", "c", "u", "554", "1", "1", "1", "t", "u", bitrate}), 0);
		EXPECT_EQ(g_rtspConfig->encodeBitrateKbps, strcmp(bitrate, "1000") == 0 ? 5600u : 6000u) << bitrate;
		EXPECT_EQ(g_bitratePresetKbps[0], (int)g_rtspConfig->encodeBitrateKbps);
	}
}

TEST_F(LaunchArgumentsTest, OverlongSecretsEndTheStartUp)
{
	EXPECT_EQ(apply({"p", "c", "u", "554", "1", "0", "1", std::string(511, 'p'), std::string(255, 'u'), "0"}), 0);
	EXPECT_EQ(apply({"p", "c", "u", "554", "1", "0", "1", std::string(512, 'p'), "u", "0"}), -1);
	EXPECT_EQ(apply({"p", "c", "u", "554", "1", "0", "1", "p", std::string(256, 'u'), "0"}), -1);
}

TEST(LaunchSecrets, TokenAndUserAreTheFirstTwoLinesOfTheInput)
{
	const std::string longest(PASSWORD_MAX_LENGTH, 't'), longestUser(USER_NAME_MAX_LENGTH, 'u');
	struct Case {
		const char *name;
		std::string input;
		int result;
		std::string token, user, left;
	} cases[] = {
		{"two lines", "tok\nplayer\n", 0, "tok", "player", ""},
		{"lines ending in \\r\\n", "tok\r\nplayer\r\n", 0, "tok", "player", ""},
		{"last line without its end", "tok\nplayer", 0, "tok", "player", ""},
		{"UTF-8", "\xe4\xbb\xa4\xe7\x89\x8c\n\xe7\x8e\xa9\xe5\xae\xb6\n", 0, "\xe4\xbb\xa4\xe7\x89\x8c",
			"\xe7\x8e\xa9\xe5\xae\xb6", ""},
		{"longest of each", longest + "\r\n" + longestUser + "\n", 0, longest, longestUser, ""},
		{"nothing past the two lines is taken", "tok\nplayer\nmore\n", 0, "tok", "player", "more\n"},
		{"token too long", longest + "t\nu\n", -1, "", "", ""},
		{"user too long", "t\n" + longestUser + "u\n", -1, "", "", ""},
		{"one line", "tok\n", -2, "", "", ""},
		{"nothing", "", -2, "", "", ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		int fds[2];
		ASSERT_EQ(pipe(fds), 0);
		ASSERT_EQ(write(fds[1], c.input.data(), c.input.size()), (ssize_t)c.input.size());
		close(fds[1]);
		std::string token, user;
		EXPECT_EQ(readLaunchSecrets(fds[0], &token, &user), c.result);
		if (c.result == 0) {
			EXPECT_EQ(token, c.token);
			EXPECT_EQ(user, c.user);
			char rest[64];
			ssize_t n = read(fds[0], rest, sizeof(rest));
			EXPECT_EQ(std::string(rest, n > 0 ? (size_t)n : 0), c.left);
		}
		close(fds[0]);
	}
}

//---------------------------------------------------------------------
// The program
//---------------------------------------------------------------------
class Program {
public:
	~Program()
	{
		if (_pid > 0) {
			kill(_pid, SIGKILL);
			waitpid(_pid, nullptr, 0);
		}
	}
	// Standard input: these bytes, then its end (the test's own otherwise).
	void setInput(const std::string &text)
	{
		_input = text;
		_hasInput = true;
	}
	// Started as on a machine without a display: no display variables and
	// no video driver asked for.
	void setNoDisplay() { _noDisplay = true; }

	// Standard output and error go to files in the working folder.
	bool start(const std::vector<std::string> &args)
	{
		std::string path = std::string(NC_BIN_DIR) + "/playwire";
		std::vector<std::string> all = args;
		all.insert(all.begin(), path);
		std::vector<char *> argv;
		for (std::string &a : all) argv.push_back(&a[0]);
		argv.push_back(nullptr);
		// The program's environment is this one with SDL's dummy drivers;
		// this program's own stays as it is.
		static char dummyVideo[] = "SDL_VIDEODRIVER=dummy";
		static char dummyAudio[] = "SDL_AUDIODRIVER=dummy";
		std::vector<char *> env;
		for (char **e = environ; *e != nullptr; e++) {
			const bool display = strncmp(*e, "DISPLAY=", 8) == 0 || strncmp(*e, "WAYLAND_DISPLAY=", 16) == 0;
			const bool driver = strncmp(*e, "SDL_VIDEODRIVER=", 16) == 0 || strncmp(*e, "SDL_AUDIODRIVER=", 16) == 0;
			if (!driver && !(_noDisplay && display)) env.push_back(*e);
		}
		if (!_noDisplay) env.push_back(dummyVideo);
		env.push_back(dummyAudio);
		env.push_back(nullptr);
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 1, "playwire.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
		posix_spawn_file_actions_addopen(&actions, 2, "playwire.err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
		int input[2] = {-1, -1};
		if (_hasInput) {
			// The text fits in the pipe: written whole and ended before the start.
			if (pipe2(input, O_CLOEXEC) != 0) return false;
			bool written = write(input[1], _input.data(), _input.size()) == (ssize_t)_input.size();
			close(input[1]);
			if (!written) {
				close(input[0]);
				return false;
			}
			posix_spawn_file_actions_adddup2(&actions, input[0], 0);
		}
		bool ok = posix_spawn(&_pid, path.c_str(), &actions, nullptr, argv.data(), env.data()) == 0;
		posix_spawn_file_actions_destroy(&actions);
		if (input[0] >= 0) close(input[0]);
		return ok;
	}
	void signal(int sig)
	{
		if (_pid > 0) kill(_pid, sig);
	}
	static std::string output() { return readText("playwire.out"); }
	static std::string errors() { return readText("playwire.err"); }
	// Waits until standard output holds the text.
	static bool waitForOutput(const std::string &text, int timeoutMs)
	{
		for (int waited = 0; waited < timeoutMs; waited += 50) {
			if (output().find(text) != std::string::npos) return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
		return false;
	}
	// The exit status, or -1000 when it is still running after timeoutMs.
	int wait(int timeoutMs)
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
		while (std::chrono::steady_clock::now() < deadline) {
			int status = 0;
			pid_t done = waitpid(_pid, &status, WNOHANG);
			if (done == _pid) {
				_pid = -1;
				if (WIFEXITED(status)) return WEXITSTATUS(status);
				return -100 - (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
		return -1000;
	}

private:
	static std::string readText(const char *path)
	{
		std::ifstream in(path);
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}
	pid_t _pid = -1;
	std::string _input;
	bool _hasInput = false;
	bool _noDisplay = false;
};

TEST(PlaywireProgram, TooFewArgumentsEndWithZeroAndTheUsage)
{
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	struct Case {
		const char *name;
		std::vector<std::string> args;
		bool onOutput;
	} cases[] = {
		{"no arguments", {}, false},
		{"two arguments", {"config/client.config", "rtsp://127.0.0.1:1/ostmark"}, false},
		{"--help", {"--help"}, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Program program;
		ASSERT_TRUE(program.start(c.args));
		EXPECT_EQ(program.wait(60000), 0);
		std::string shown = c.onOutput ? Program::output() : Program::errors();
		EXPECT_EQ(shown.rfind("usage: playwire CONFIG URL PORTS", 0), 0u) << shown;
		EXPECT_NE(shown.find("PLAYER-FLAGS"), std::string::npos);
		// The scheme the launcher passes.
		EXPECT_NE(shown.find("pellam://"), std::string::npos) << shown;
	}
}

TEST(PlaywireProgram, HelpCreatesNothing)
{
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	for (const char *help : {"--help", "-h"}) {
		SCOPED_TRACE(help);
		Program program;
		ASSERT_TRUE(program.start({help}));
		EXPECT_EQ(program.wait(60000), 0);
		EXPECT_EQ(Program::output().rfind("usage: playwire", 0), 0u);
		std::vector<std::string> made;
		for (const auto &entry : std::filesystem::directory_iterator(work.path()))
			made.push_back(entry.path().filename().string());
		std::sort(made.begin(), made.end());
		EXPECT_EQ(made, (std::vector<std::string>{"playwire.err", "playwire.out"})) << "only the test's captures";
	}
}

// The libraries an ELF program names for the loader to open before main.
std::vector<std::string> neededLibraries(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	std::vector<std::string> needed;
	if (image.size() < sizeof(Elf64_Ehdr)) return needed;
	const Elf64_Ehdr *header = (const Elf64_Ehdr *)image.data();
	const Elf64_Shdr *sections = (const Elf64_Shdr *)(image.data() + header->e_shoff);
	for (int i = 0; i < header->e_shnum; i++) {
		if (sections[i].sh_type != SHT_DYNAMIC) continue;
		const char *strings = image.data() + sections[sections[i].sh_link].sh_offset;
		const Elf64_Dyn *entry = (const Elf64_Dyn *)(image.data() + sections[i].sh_offset);
		for (; entry->d_tag != DT_NULL; entry++)
			if (entry->d_tag == DT_NEEDED) needed.push_back(strings + entry->d_un.d_val);
	}
	return needed;
}

TEST(PlaywireProgram, CodecAndDownloadLibrariesLoadOnFirstUseNotAtStart)
{
	const std::vector<std::string> needed = neededLibraries(std::string(NC_BIN_DIR) + "/playwire");
	ASSERT_FALSE(needed.empty());
	for (const std::string &library : needed) {
		SCOPED_TRACE(library);
		for (const char *lazy : {"libavcodec", "libavformat", "libavutil", "libswresample", "libcurl"})
			EXPECT_NE(library.rfind(lazy, 0), 0u) << "a function of it is called but not opened on first use";
	}
}

TEST(PlaywireProgram, WithoutADisplayItFailsAtOnceWithOneLine)
{
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	{
		std::ofstream config("client.config");
		config << "control-enabled = false\nenable-watchdog = false\n";
	}
	Program program;
	program.setNoDisplay();
	ASSERT_TRUE(program.start({"client.config", "pellam://127.0.0.1:1/ostmark", "554", "1", "0", "1", "t", "u", "0"}));
	const auto begin = std::chrono::steady_clock::now();
	EXPECT_EQ(program.wait(30000), 255);
	EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
	const std::string errors = Program::errors();
	const std::string line = "playwire: SDL init failed: no display";
	const size_t at = errors.find(line);
	EXPECT_NE(at, std::string::npos) << errors;
	EXPECT_EQ(errors.find(line, at + 1), std::string::npos) << "one line";
	EXPECT_EQ(Program::output().find("control port:"), std::string::npos) << "nothing started";
}

TEST(PlaywireProgram, StopSignalsEndItCleanlyBeforeAnyWindow)
{
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	{
		std::ofstream config("client.config");
		config << "control-enabled = false\nenable-watchdog = false\n";
	}
	for (int sig : {SIGINT, SIGTERM}) {
		SCOPED_TRACE(sig);
		Program program;
		// Nobody serves the stream: no video, so no window, ever.
		ASSERT_TRUE(program.start({"client.config", "rtsp://127.0.0.1:1/ostmark", "554", "1", "0", "1", "t", "u", "0"}));
		ASSERT_TRUE(Program::waitForOutput("control port:", 60000)) << Program::errors();
		std::this_thread::sleep_for(std::chrono::milliseconds(300));
		program.signal(sig);
		EXPECT_EQ(program.wait(30000), 0);
	}
}

TEST(PlaywireProgram, BadStartsEndWithMinusOne)
{
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	{
		std::ofstream config("client.config");
		config << "control-enabled = false\n";
	}
	const std::vector<std::string> fromInput = {"client.config", "rtsp://127.0.0.1:1/ostmark", "554", "1", "0", "1", "-", "-", "0"};
	struct Case {
		const char *name;
		std::vector<std::string> args;
		const char *said;
		std::optional<std::string> input;
	} cases[] = {
		{"missing configuration", {"missing.config", "rtsp://127.0.0.1:1/ostmark", "554", "1", "0", "1", "t", "u", "0"},
			"cannot use the configuration file 'missing.config' or the stream URL 'rtsp://127.0.0.1:1/ostmark'", std::nullopt},
		{"bad stream URL", {"client.config", "ftp://127.0.0.1/x", "554", "1", "0", "1", "t", "u", "0"},
			"cannot use the configuration file 'client.config' or the stream URL 'ftp://127.0.0.1/x'", std::nullopt},
		{"password too long", {"client.config", "rtsp://127.0.0.1:1/ostmark", "554", "1", "0", "1", std::string(512, 'p'), "u", "0"}, "the launch token or the user name is too long", std::nullopt},
		{"password too long on the input", fromInput, "the launch token or the user name is too long",
			std::string(512, 'p') + "\nu\n"},
		{"input ends before the user name", fromInput,
			"the launch token and the user name are not both on standard input", "launch-token\n"},
		{"empty input", fromInput, "the launch token and the user name are not both on standard input", ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Program program;
		if (c.input) program.setInput(*c.input);
		ASSERT_TRUE(program.start(c.args));
		EXPECT_EQ(program.wait(60000), 255);
		// One line saying why, whatever the logger shows.
		std::string errors = Program::errors();
		EXPECT_NE(errors.find(std::string("playwire: ") + c.said + " (see playwire --help)\n"), std::string::npos)
			<< errors;
	}
}

TEST(PlaywireProgram, FailedFirstControlConnectEndsWithMinusFour)
{
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	{
		std::ofstream config("client.config");
		config << "control-enabled = true\nenable-watchdog = false\n";
	}
	// A UDP port nobody listens on: bound, noted and closed again.
	int sock = socket(AF_INET, SOCK_DGRAM, 0);
	ASSERT_GE(sock, 0);
	struct sockaddr_in address;
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(sock, (struct sockaddr *)&address, sizeof(address)), 0);
	socklen_t length = sizeof(address);
	ASSERT_EQ(getsockname(sock, (struct sockaddr *)&address, &length), 0);
	close(sock);
	int port = ntohs(address.sin_port);
	ASSERT_GT(port, 10000);

	Program program;
	ASSERT_TRUE(program.start({"client.config", "rtsp://127.0.0.1:1/ostmark", std::to_string(port - 10000),
		"0", "0", "0", "t", "u", "0"}));  // protocol 0: ENet, which the start-up waits for
	EXPECT_EQ(program.wait(90000), 252);

	// A stop signal during that wait ends it at once, with 0.
	Program stopped;
	ASSERT_TRUE(stopped.start({"client.config", "rtsp://127.0.0.1:1/ostmark", std::to_string(port - 10000),
		"0", "0", "0", "t", "u", "0"}));
	ASSERT_TRUE(Program::waitForOutput("control port:", 60000)) << Program::errors();
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	auto begin = std::chrono::steady_clock::now();
	stopped.signal(SIGTERM);
	EXPECT_EQ(stopped.wait(30000), 0);
	EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
}

// Both ways the launcher may pass the launch token and the user name: as
// arguments, or as "-" "-" with the two lines on standard input.
TEST(PlaywireProgram, RunsAgainstLoopbackServersAndQuitsOnTheServersMessage)
{
	const std::string token = "launch-token", user = "player1";
	struct Form {
		const char *name;
		std::string tokenArgument, userArgument;
		std::optional<std::string> input;
	} forms[] = {
		{"on the command line", token, user, std::nullopt},
		{"on standard input", "-", "-", token + "\r\n" + user + "\n"},
	};
	for (const Form &form : forms) {
		SCOPED_TRACE(form.name);
		support::ScopedWorkFolder work;
		ASSERT_TRUE(work.ok());
		fakes::FakeControlServer control(fakes::FakeControlServer::Transport::Tcp);
		ASSERT_TRUE(control.Start("127.0.0.1", 0));
		ASSERT_GT(control.Port(), 10000);
		fakes::FakeMediaServer media;
		ASSERT_TRUE(media.Start(joinedStringsMd5Hex(token, user), "127.0.0.1", 0));
		{
			std::ofstream config("client.config");
			config << "control-enabled = true\n"
					  "control-proto = tcp\n"
					  "enable-watchdog = false\n"
					  "video-renderer = software\n";
		}
		// A controller port of 0 in the ports argument means server port + 10000.
		std::string ports = std::to_string(control.Port() - 10000);
		std::string url = "rtsp://127.0.0.1:" + std::to_string(media.Port()) + "/ostmark";
		Program program;
		if (form.input) program.setInput(*form.input);
		ASSERT_TRUE(program.start({"client.config", url, ports, "0", "0", "1", form.tokenArgument, form.userArgument, "1000"}));

		ASSERT_TRUE(control.WaitAccepted(1, 30000));
		// The start-encode message goes out at start-up.
		bool startEncode = false;
		for (int i = 0; i < 300 && !startEncode; i++) {
			for (const std::string &m : control.Received()) startEncode |= m.size() == 504 && (uint8_t)m[2] == 33;
			if (!startEncode) std::this_thread::sleep_for(std::chrono::milliseconds(100));
		}
		EXPECT_TRUE(startEncode);
		EXPECT_TRUE(media.WaitForClient(30000)) << "the media stream authenticates with the launch token";
		for (int i = 0; i < 5; i++) media.SendAudio(std::vector<uint8_t>(60, (uint8_t)i));

		std::string quit("\x00\x08\x24\x00\x00\x00\x00\x00", 8);
		control.Send(quit);
		EXPECT_EQ(program.wait(60000), 0);
		control.Stop();
		media.Stop();
	}
}

//---------------------------------------------------------------------
// Sanitizer build
//---------------------------------------------------------------------
#ifdef __SANITIZE_ADDRESS__
// Opens the media libraries as playwire does, gives a new thread a block of
// one of their thread-local storages that starts 16 bytes into a page and
// runs the leak check meanwhile. 0 once the check returned; 2 without such a
// library, 3 when no block landed there.
int leakCheckWithABlockSixteenBytesIntoAPage()
{
	openMediaLibraries();
	bool found = false;
	bool checked = false;
	// A thread gets the block once per library: each try is a thread.
	for (int attempt = 0; attempt < 50 && !checked; attempt++) {
		std::thread([&] {
			// A library with storage this thread has no block of yet.
			struct Library {
				size_t module = 0, size = 0;
			} library;
			dl_iterate_phdr(
				[](struct dl_phdr_info *info, size_t, void *data) {
					if (info->dlpi_tls_modid == 0 || info->dlpi_tls_data) return 0;
					for (int i = 0; i < info->dlpi_phnum; i++)
						if (info->dlpi_phdr[i].p_type == PT_TLS)
							*(Library *)data = {info->dlpi_tls_modid, info->dlpi_phdr[i].p_memsz};
					return 1;
				},
				&library);
			if (library.module == 0) return;
			found = true;
			// Blocks of that size come one after the other: stop where the
			// next one starts 16 bytes into a page.
			std::vector<void *> held;
			uintptr_t last = 0;
			for (int i = 0; i < 8192; i++) {
				held.push_back(malloc(library.size));
				const uintptr_t at = (uintptr_t)held.back();
				if (last && ((2 * at - last) & 0xfff) == 16) break;
				last = at;
			}
			size_t index[2] = {library.module, 0};
			if (((uintptr_t)__tls_get_addr(index) & 0xfff) == 16) {
				__lsan_do_recoverable_leak_check();
				checked = true;
			}
			for (void *p : held) free(p);
		}).join();
	}
	if (checked) return 0;
	return found ? 3 : 2;
}

// The media libraries playwire opens on first use bring thread-local
// storage that glibc allocates on the heap, per thread, at first use. A
// block that starts 16 bytes into a page ended the leak check at exit
// ("LeakSanitizer has encountered a fatal error") unless the sanitizer runs
// with playwire's options.
TEST(PlaywireSanitizerBuild, LeakCheckSurvivesThreadLocalStorageSixteenBytesIntoAPage)
{
	const char *given = getenv("ASAN_OPTIONS");
	const std::string options = std::string(given ? given : "") + ":" PLAYWIRE_SANITIZER_OPTIONS;
	support::ScopedEnv env("ASAN_OPTIONS", options.c_str());
	// A new run of this program, which reads the options at its start.
	const std::string style = GTEST_FLAG_GET(death_test_style);
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(_exit(leakCheckWithABlockSixteenBytesIntoAPage()), testing::ExitedWithCode(0), "")
		<< "a signal or 1: the leak check failed; 2: no library opened on first use keeps thread-local "
		   "storage on the heap; 3: no block started 16 bytes into a page";
	GTEST_FLAG_SET(death_test_style, style);
}
#endif

// The options playwire itself runs with, not the macro: the sanitizer lists
// each flag's value in force on help=1, its program's defaults read.
TEST(PlaywireSanitizerBuild, PlaywireRunsWithItsOwnSanitizerOptions)
{
#ifndef __SANITIZE_ADDRESS__
	GTEST_SKIP() << "built without the address sanitizer: playwire sets no sanitizer options";
#else
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	// Nothing else: options of the run are read over playwire's own.
	support::ScopedEnv env("ASAN_OPTIONS", "help=1");
	Program program;
	ASSERT_TRUE(program.start({"--help"}));
	EXPECT_EQ(program.wait(60000), 0);
	const std::string help = Program::errors();
	// The help writes a flag's boolean value as a word.
	auto shown = [](const std::string &value) -> std::string {
		if (value == "0") return "false";
		if (value == "1") return "true";
		return value;
	};
	const std::string options = PLAYWIRE_SANITIZER_OPTIONS;
	size_t start = 0;
	while (start < options.size()) {
		const size_t end = std::min(options.find(':', start), options.size());
		const std::string option = options.substr(start, end - start);
		start = end + 1;
		SCOPED_TRACE(option);
		const size_t equals = option.find('=');
		ASSERT_NE(equals, std::string::npos);
		// "\tNAME\n\t\t- What it does. (Current Value: VALUE)\n"
		const size_t flag = help.find("\t" + option.substr(0, equals) + "\n");
		ASSERT_NE(flag, std::string::npos) << help;
		const size_t lineEnd = help.find('\n', flag + equals + 2);
		const std::string description = help.substr(flag, lineEnd - flag);
		EXPECT_NE(description.find("(Current Value: " + shown(option.substr(equals + 1)) + ")"), std::string::npos)
			<< description;
	}
#endif
}

}  // namespace
