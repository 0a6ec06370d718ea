// The controller thread's transport choice, the counter thread, the
// statistics export, and the crash dumper's hook-up and crash handling.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ClientContext.h"
#include "ClientStaticInfo.h"
#include "ControllerThread.h"
#include "DumperLoader.h"
#include "NetworkMonitor.h"
#include "support/session_players.h"
#include "RtspConfig.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/threads.h"
#include "../standins/Dumper/Dumper.h"
#include "../standins/tallyscope/tallyscope.h"

namespace {

// Waits up to 5 s for a condition that another thread or process makes true.
template <typename Condition>
bool Eventually(Condition condition)
{
	// 500 checks 10 ms apart give about five seconds, with one more check after the last sleep.
	for (int i = 0; i < 500; i++) {
		if (condition()) return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return condition();
}

// The fakes record which transport ran, the attempt number they got, and the network-change state
// they saw.
std::string g_ran;
int g_attempt = -1;
int32_t g_stateSeen = -1;

// settings.running points here; 1 keeps the controller and counter thread running and 0 lets them
// end.
std::atomic<int32_t> running{0};
ControlChannelSettings settings;

int FakeEnet(ControlChannelSettings *, FirstConnectResultPtr result)
{
	// A non-null result shows that the controller passed its first-connect promise on.
	g_ran = result ? "enet+promise" : "enet";
	return 0;
}
int FakeTcp(ControlChannelSettings *)
{
	g_ran = "tcp";
	return 0;
}
// A link that sees the network change while it runs.
int FakeTcpThroughANetworkChange(ControlChannelSettings *)
{
	// Raises a network change while the controller is inside the transport, then records the state
	// this produces.
	NetworkChangeNotifyToRegister();
	g_stateSeen = networkChangeState.load();
	return 0;
}
int FakeRudp(FirstConnectResultPtr result, ControlChannelSettings *, int attempt)
{
	g_ran = result ? "rudp+promise" : "rudp";
	g_attempt = attempt;
	// The state at entry shows whether the controller cleared a pending change before calling.
	g_stateSeen = networkChangeState.load();
	return 0;
}

class ControllerThreadTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		clientContextReset();
		settings.running = &running;
		g_rtspConfig = &g_rtspConfigRecord;
		// 0 keeps the counter thread from loading the performance module unless a test turns it
		// on.
		g_rtspConfigRecord.loadPerfModule = 0;
	}
	std::thread counter;
	const ControllerTransports fakes = {FakeEnet, FakeTcp, FakeRudp};

	void TearDown() override
	{
		// Clearing running first lets a started counter thread leave its loop, so the join
		// returns.
		running = 0;
		if (counter.joinable()) counter.join();
		clientContextReset();
	}
};

TEST_F(ControllerThreadTest, ProtocolNumberChoosesTheTransport)
{
	struct Case {
		int protocol;
		const char *ran;
	};
	// 0 runs enet, 1 tcp, and 2 or any other number rudp; enet and rudp receive the promise.
	const Case cases[] = {{0, "enet+promise"}, {1, "tcp"}, {2, "rudp+promise"}, {7, "rudp+promise"}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.protocol);
		g_ran.clear();
		g_attempt = -1;
		// Set to reconnecting before every run, so the rudp check shows the controller resetting
		// it.
		networkChangeState.store(NETWORK_CHANGE_RECONNECTING);
		ControllerThread(c.protocol, &settings, std::make_shared<FirstConnectResult>(), fakes);
		EXPECT_EQ(c.ran, g_ran);
		if (std::string(c.ran).find("rudp") == 0) {
			EXPECT_EQ(0, g_attempt);
			// The Rudp transport starts with no network change pending.
			EXPECT_EQ(NETWORK_CHANGE_NONE, g_stateSeen);
		}
	}
}

// A running controller hears of a network change; once it has returned, a
// change leaves nothing pending for the next one.
TEST_F(ControllerThreadTest, OnlyARunningControllerHearsNetworkChanges)
{
	networkChangeState.store(NETWORK_CHANGE_NONE);
	g_stateSeen = -1;
	ControllerThread(CTRL_PROTO_TCP, &settings, nullptr, {FakeEnet, FakeTcpThroughANetworkChange, FakeRudp});
	// Inside the running controller the notification moves the state from none to notified.
	EXPECT_EQ(NETWORK_CHANGE_NOTIFIED, g_stateSeen);
	networkChangeState.store(NETWORK_CHANGE_NONE);
	// After the controller has returned, the same call leaves the state at none.
	NetworkChangeNotifyToRegister();
	EXPECT_EQ(NETWORK_CHANGE_NONE, networkChangeState.load());
}

TEST_F(ControllerThreadTest, ReturnsOnlyOnceControlIsOffAndItsCounterThreadJoined)
{
	// The transport gives up at once while control still runs. The
	// network monitor, which the controller registers with, stays.
	NetworkMonitor::Instance();
	// Taken after the monitor exists, so the comparison covers only threads the controller starts.
	const int baseline = ThreadBaseline();
	running = 1;
	std::atomic<bool> returned{false};
	std::thread controller([this, &returned]() {
		ControllerThread(CTRL_PROTO_TCP, &settings, nullptr, fakes);
		returned = true;
	});
	// After 100 ms the controller must still be inside, because running is 1 even though the
	// transport returned at once.
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	EXPECT_FALSE(returned.load());
	running = 0;
	controller.join();
	// Back at the baseline means the controller joined its counter thread before it returned.
	EXPECT_EQ(ProcessThreadCount(), baseline);
}

TEST_F(ControllerThreadTest, CounterThreadMovesEachSecondsCountsWithoutThePerformanceModule)
{
	running = 1;
	// The counter thread moves this second's counts into the last-second fields and zeroes them.
	g_clientContext.secondVideoFrames.store(30);
	g_clientContext.secondVideoBytes.store(90000);
	counter = startCounterThread(&settings);
	ASSERT_TRUE(Eventually([]() { return g_clientContext.lastSecondVideoFrames.load() == 30; }));
	EXPECT_EQ(90000, g_clientContext.lastSecondVideoBytes.load());
	EXPECT_EQ(0, g_clientContext.secondVideoFrames.load());
	EXPECT_EQ(0, g_clientContext.secondVideoBytes.load());
}

TEST_F(ControllerThreadTest, StatisticsExportFillsTheRecordAndLeavesTheCallersBytes)
{
	ClientContext &c = g_clientContext;
	// 200 characters, more than the exported address field keeps.
	c.serverAddressText = std::string(200, 'a');
	ServerTexts texts;
	texts.libraryVersion = "3.2.1";
	texts.user = "player";
	texts.omrel = "rel-9";
	c.setServerTexts(texts);
	c.lastSecondVideoFrames.store(58);
	// 5119 bytes; dividing by 1024 in whole numbers reports 4 kilobytes.
	c.lastSecondVideoBytes.store(4 * 1024 + 1023);
	c.controlLatency.store(21);
	c.encodingLatency.store(6);
	c.serverProcessId.store(4242);
	c.videoLossRate.store(3.25f);
	// The player fills its own fields.
	class HevcPlayer : public QuietPlayer {
	public:
		int getStaticInfo(ClientStaticInfo *info) override
		{
			info->videoFrameRate = 60;
			snprintf(info->streamType, 36, "HEVC");
			return 0;
		}
	} player;
	shellSetPlayer(&player);

	ClientStaticInfo info;
	// The fill pattern shows which bytes the export leaves alone.
	memset(&info, 0x5a, sizeof(info));
	GetClientStaticInfo(&info);
	shellSetPlayer(nullptr);

	// The first eight callerOwned bytes stay as the caller set them.
	for (int i = 0; i < 8; i++) EXPECT_EQ(0x5a, info.callerOwned[i]);
	EXPECT_EQ(58, info.videoFrames);
	EXPECT_EQ(4, info.videoKilobytes);
	EXPECT_EQ(21, info.controlLatency);
	EXPECT_EQ(6, info.encodingLatency);
	EXPECT_EQ(4242, info.serverProcessId);
	EXPECT_FLOAT_EQ(3.25f, info.videoLossRate);
	// The address comes out cut to 125 characters.
	EXPECT_EQ(std::string(125, 'a'), info.serverAddress);
	EXPECT_STREQ("3.2.1", info.libraryVersion);
	EXPECT_STREQ("player", info.user);
	EXPECT_STREQ("rel-9", info.omrel);
	// These two fields come from the player's getStaticInfo.
	EXPECT_EQ(60, info.videoFrameRate);
	EXPECT_STREQ("HEVC", info.streamType);
}

TEST_F(ControllerThreadTest, PerformanceModuleReadsTheClientWhileTheChannelRuns)
{
	// dlsym on RTLD_DEFAULT finds the function only when the program exports it, and the module
	// needs that to call back.
	if (!dlsym(RTLD_DEFAULT, "GetClientStaticInfo"))
		GTEST_SKIP() << "this test program does not export its symbols to loaded modules";
	// The module's sampler asking for the first time also tells this
	// thread that the module has been set up (the loader's own locking is
	// invisible to a thread checker).
	static std::atomic<bool> asked{false};
	// static so the local class below can set it without a capture; reset in case the test runs
	// again.
	asked = false;
	class AskedPlayer : public QuietPlayer {
	public:
		int getStaticInfo(ClientStaticInfo *) override
		{
			asked = true;
			return 0;
		}
	} player;
	shellSetPlayer(&player);
	g_clientContext.controlLatency.store(33);
	// Makes the counter thread load libtallyscope, whose sampler calls back into the client.
	g_rtspConfigRecord.loadPerfModule = 1;
	running = 1;
	counter = startCounterThread(&settings);
	ASSERT_TRUE(Eventually([]() { return asked.load(); }));
	void *module = nullptr;
	ASSERT_TRUE(Eventually([&module]() {
		// RTLD_NOLOAD returns a handle only when the library is already loaded, and never loads
		// it.
		module = dlopen(NC_BIN_DIR "/libtallyscope.so", RTLD_NOW | RTLD_NOLOAD);
		return module != nullptr;
	}));
	tallyscope_sample_count_fn count = (tallyscope_sample_count_fn)dlsym(module, "tallyscope_sample_count");
	tallyscope_last_sample_fn last = (tallyscope_last_sample_fn)dlsym(module, "tallyscope_last_sample");
	ASSERT_TRUE(count && last);
	ASSERT_TRUE(Eventually([count]() { return count() > 0; }));
	ClientStaticInfo info;
	// The sample went through GetClientStaticInfo: the module's mark sits in callerOwned, and
	// controlLatency carries the 33 set above.
	ASSERT_EQ(1, last(&info, sizeof(info)));
	EXPECT_EQ(0, memcmp(info.callerOwned, "tallyscp", 8));
	EXPECT_EQ(33, info.controlLatency);
	// Drops the reference the NOLOAD dlopen took, so the counter thread's unload can free the
	// library.
	dlclose(module);
	running = 0;
	// Freed when the loop ends.
	EXPECT_TRUE(Eventually([]() {
		void *still = dlopen(NC_BIN_DIR "/libtallyscope.so", RTLD_NOW | RTLD_NOLOAD);
		if (still) dlclose(still);
		return still == nullptr;
	}));
	// The counter thread unloaded the module (and ended its sampler): after
	// joining it, nothing reads the player any more.
	counter.join();
	shellSetPlayer(nullptr);
}

TEST(DumperTest, LoadsTheLibraryWithTheLaunchersVersionAndReleasesIt)
{
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	// Starting from this name fails and leaves nothing loaded.
	EXPECT_EQ(DUMPER_E_FAIL, DumperStartFrom("playwire"));
	EXPECT_FALSE(DumperLoaded());

	// No launcher in the working folder: the default version.
	EXPECT_EQ("1.0.0.1", dumperLauncherVersion(DUMPER_LAUNCHER_PATH));
	support::WriteFile("Nimbra", "not a program");
	// A file that is not a program also yields the default version.
	EXPECT_EQ("1.0.0.1", dumperLauncherVersion("Nimbra"));

	// Sends the dumper's output to the scratch folder.
	support::ScopedEnv output("DUMPER_OUTPUT_DIR", work.path().c_str());
	ASSERT_EQ(1, DumperStart());
	ASSERT_TRUE(DumperLoaded());
	void *module = dlopen(NC_BIN_DIR "/libDumper.so", RTLD_NOW | RTLD_NOLOAD);
	ASSERT_NE(nullptr, module);
	dumper_standin_argument_fn argument = (dumper_standin_argument_fn)dlsym(module, "dumper_standin_argument");
	ASSERT_NE(nullptr, argument);
	// The library receives the project name, the edition code and the launcher version as its
	// first three arguments.
	EXPECT_STREQ("VADEREVID", argument(0));
	EXPECT_STREQ(DUMPER_EDITION_CODE, argument(1));
	EXPECT_STREQ("1.0.0.1", argument(2));
	dlclose(module);
	EXPECT_EQ(1, DumperRelease());
	EXPECT_FALSE(DumperLoaded());
	// Releasing again still returns 1.
	EXPECT_EQ(1, DumperRelease());
}

TEST(DumperTest, CrashWritesAReportAndADumpAndStartsTheSender)
{
	support::ScopedWorkFolder work;
	ASSERT_TRUE(work.ok());
	const std::string sender = work.path() + "/sender.sh";
	const std::string senderLog = work.path() + "/sender-args.txt";
	// The script writes its arguments to a .part file and renames it, so the reader never sees a
	// half-written log.
	support::WriteFile(sender, "#!/bin/sh\necho \"$@\" > " + senderLog + ".part && mv " + senderLog + ".part " + senderLog + "\n");
	chmod(sender.c_str(), 0755);

	// The crash happens in a child so the test process survives; exit codes 3 and 4 mark a failed
	// start and a signal that did not kill.
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		setenv("DUMPER_OUTPUT_DIR", work.path().c_str(), 1);
		setenv("DUMPER_FAULTSEND", sender.c_str(), 1);
		if (DumperStart() != 1 || !DumperLoaded()) _exit(3);
		raise(SIGSEGV);
		_exit(4);
	}
	int status = 0;
	ASSERT_EQ(child, waitpid(child, &status, 0));
	ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
	EXPECT_EQ(SIGSEGV, WTERMSIG(status));

	// Both files are named after the process name and the child's pid.
	const std::string stem = work.path() + "/test_engine-" + std::to_string((long)child);
	const std::string report = support::ReadFile(stem + ".xml");
	ASSERT_FALSE(report.empty());
	EXPECT_EQ(0u, report.find("<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<CrashReporter Project=\"VADEREVID\">"));
	size_t at = 0;
	// Every section faultsend requires, in its order.
	for (const char *element : {"<Exception>", "<ExceptionCode>0xb</ExceptionCode>", "<ExceptionAddress>0X",
			 "<DumpFileName>", "<DumpKey>", "<DumpGuid>", "<ExceptionTime>", "<TimeToFailure>",
			 "<ProcessName>test_engine</ProcessName>", "<ProcessInstance>", "<ProcessMemUsed ", "<ProcessMemPeak ",
			 "</Exception>", "<Product>", "<ProductVersion>1.0.0.1</ProductVersion>", "<Machine>", "<PhysMemory ",
			 "<VideoCardInfo>", "<Modules>", "<Custom>", "</CrashReporter>"}) {
		// Each search starts where the previous element was found, so the elements must appear in
		// this order.
		const size_t found = report.find(element, at);
		ASSERT_NE(std::string::npos, found) << element;
		at = found;
	}
	EXPECT_NE(std::string::npos, report.find("<DumpFileName>" + stem + ".dmp</DumpFileName>"));
	// The dump begins with a header naming the signal.
	EXPECT_EQ(0u, support::ReadFile(stem + ".dmp").find("CRASHDUMP 1\nsignal 11\n"));

	// The sender runs after the crash, so its log may appear only later.
	ASSERT_TRUE(Eventually([&senderLog]() { return !support::ReadFile(senderLog).empty(); }));
	EXPECT_EQ("-d -f " + stem + ".xml -p VADEREVID\n", support::ReadFile(senderLog));
}

}  // namespace
