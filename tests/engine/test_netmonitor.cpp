// Network change monitor: the decision on each connectivity event, driven by
// a fed-in list of connected networks; the hooks; and the Linux event source
// (netlink parsing, adapter kinds from a sysfs-shaped folder).
#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "NetworkMonitor.h"
#include "platform/NetworkEnvironment.h"
#include "workfolder.h"

namespace {

class FakeEnvironment : public NetworkEnvironment {
public:
	std::vector<std::string> connected;
	bool listFails = false;
	bool startWorks = true;
	bool stopped = false;
	std::map<std::string, int> types = {
		{ "eth0", NETWORK_TYPE_WIRED }, { "eth1", NETWORK_TYPE_WIRED },
		{ "wlan0", NETWORK_TYPE_WIRELESS }, { "wlan1", NETWORK_TYPE_WIRELESS },
		{ "tun0", NETWORK_TYPE_UNKNOWN },
	};
	ChangeHandler handler;

	bool listConnections(std::vector<std::string> *ids) override {
		if (listFails) return false;
		*ids = connected;
		return true;
	}
	int adapterTypeOf(const std::string &id) override {
		auto it = types.find(id);
		return it == types.end() ? NETWORK_TYPE_UNKNOWN : it->second;
	}
	bool start(ChangeHandler h) override {
		if (!startWorks) return false;
		handler = std::move(h);
		return true;
	}
	void stop() override { stopped = true; }
};

std::vector<int> g_hookCalls;
void hook1() { g_hookCalls.push_back(1); }
void hook2() { g_hookCalls.push_back(2); }
void hook3() { g_hookCalls.push_back(3); }

class NetworkMonitorTest : public ::testing::Test {
protected:
	void SetUp() override {
		g_hookCalls.clear();
		RegisterNetworkChangeCallback(NETWORK_CHANGE_CALLBACK_CONTROL_CHANNEL, hook1);
		RegisterNetworkChangeCallback(NETWORK_CHANGE_CALLBACK_CONTROL_STREAM, hook2);
		RegisterNetworkChangeCallback(NETWORK_CHANGE_CALLBACK_MEDIA_STREAM, hook3);
		env = new FakeEnvironment();
		monitor.reset(new NetworkMonitor(std::unique_ptr<NetworkEnvironment>(env)));
	}
	void TearDown() override {
		monitor.reset();
		for (int type = 1; type <= 3; type++) RegisterNetworkChangeCallback(type, nullptr);
	}
	// An event as the system's source delivers it.
	void fire() { env->handler("any", 1); }

	FakeEnvironment *env = nullptr;
	std::unique_ptr<NetworkMonitor> monitor;
};

TEST_F(NetworkMonitorTest, DecidesOnThePreferredConnectedNetwork)
{
	struct Step {
		const char *what;
		std::vector<std::string> connected;
		bool listFails;
		bool hooksRun;
		int lastType;
		const char *lastGuid;
	};
	const Step steps[] = {
		{ "no network at all", {}, false, false, 0, "" },
		{ "first wired network always counts", { "wlan0", "eth0" }, false, true, 1, "eth0" },
		{ "same wired adapter still first", { "eth0", "wlan0" }, false, false, 1, "eth0" },
		{ "cable unplugged, wireless stays", { "wlan0" }, false, true, 2, "wlan0" },
		{ "same wireless network again", { "wlan0" }, false, true, 2, "wlan0" },
		{ "and again", { "wlan0" }, false, true, 2, "wlan0" },
		{ "listing fails", {}, true, false, 2, "wlan0" },
		{ "only an unknown adapter", { "tun0" }, false, false, 0, "tun0" },
		{ "another wired adapter", { "eth1", "tun0" }, false, true, 1, "eth1" },
		{ "cable plugged into the other port", { "eth0" }, false, true, 1, "eth0" },
	};
	for (const Step &s : steps) {
		SCOPED_TRACE(s.what);
		g_hookCalls.clear();
		env->connected = s.connected;
		env->listFails = s.listFails;
		fire();
		EXPECT_EQ(s.hooksRun ? std::vector<int>({ 1, 2, 3 }) : std::vector<int>(), g_hookCalls);
		EXPECT_EQ(s.lastType, monitor->lastNetworkType());
		EXPECT_EQ(s.lastGuid, monitor->lastNetworkGuid());
	}
}

TEST_F(NetworkMonitorTest, OnlyRegisteredHooksRunInTypeOrder)
{
	RegisterNetworkChangeCallback(NETWORK_CHANGE_CALLBACK_CONTROL_STREAM, nullptr);
	// Registering again overwrites.
	RegisterNetworkChangeCallback(NETWORK_CHANGE_CALLBACK_CONTROL_CHANNEL, hook3);
	env->connected = { "eth0" };
	fire();
	EXPECT_EQ((std::vector<int>{ 3, 3 }), g_hookCalls);
}

TEST_F(NetworkMonitorTest, ListsWiredThenWirelessThenUnknown)
{
	env->connected = { "tun0", "wlan0", "eth0", "wlan1", "eth1" };
	std::vector<ConnectedNetwork> list = monitor->ListConnectedNetworks();
	ASSERT_EQ(5u, list.size());
	const int types[] = { 1, 1, 2, 2, 0 };
	for (int i = 0; i < 5; i++) EXPECT_EQ(types[i], list[i].type) << i;
	EXPECT_EQ("tun0", list[4].adapterId);
}

TEST(NetworkMonitorLifetimeTest, WorksWithoutEventsAndStopsItsSource)
{
	FakeEnvironment *env = new FakeEnvironment();
	env->startWorks = false;
	{
		NetworkMonitor monitor{ std::unique_ptr<NetworkEnvironment>(env) };
		env->connected = { "eth0" };
		monitor.sink()->ConnectivityChanged("eth0", 1);
		EXPECT_EQ(NETWORK_TYPE_WIRED, monitor.lastNetworkType());
		EXPECT_EQ(0, monitor.sink()->PropertyChanged("eth0", 0));
		EXPECT_FALSE(env->stopped);
	}
	// Leaks of the sink or the environment show under the sanitizer.
}

TEST(NetworkMonitorLifetimeTest, SinkOutlivesTheMonitorWhileReferenced)
{
	FakeEnvironment *env = new FakeEnvironment();
	NetWorkEvent *sink;
	{
		NetworkMonitor monitor{ std::unique_ptr<NetworkEnvironment>(env) };
		sink = monitor.sink();
		EXPECT_EQ(3u, sink->AddRef());     // monitor, source, this test
	}
	EXPECT_EQ(0u, sink->Release());
}

//---------------------------------------------------------------------
// Linux event source
//---------------------------------------------------------------------
struct RouteBuffer {
	alignas(NLMSG_ALIGNTO) char bytes[4096];
	size_t used = 0;

	void *add(uint16_t type, size_t body) {
		struct nlmsghdr *nh = (struct nlmsghdr *)(bytes + used);
		memset(nh, 0, NLMSG_SPACE(body));
		nh->nlmsg_len = NLMSG_LENGTH(body);
		nh->nlmsg_type = type;
		used += NLMSG_SPACE(body);
		return NLMSG_DATA(nh);
	}
	void link(uint16_t type, int index, unsigned flags, const char *name) {
		size_t attr = RTA_SPACE(strlen(name) + 1);
		struct ifinfomsg *info = (struct ifinfomsg *)add(type, NLMSG_ALIGN(sizeof(struct ifinfomsg)) + attr);
		info->ifi_index = index;
		info->ifi_flags = flags;
		struct rtattr *rta = IFLA_RTA(info);
		rta->rta_type = IFLA_IFNAME;
		rta->rta_len = (unsigned short)RTA_LENGTH(strlen(name) + 1);
		strcpy((char *)RTA_DATA(rta), name);
	}
	void route(uint16_t type, int dstLen, int oif) {
		size_t attr = RTA_SPACE(sizeof(int));
		struct rtmsg *rt = (struct rtmsg *)add(type, NLMSG_ALIGN(sizeof(struct rtmsg)) + attr);
		rt->rtm_dst_len = (unsigned char)dstLen;
		rt->rtm_table = RT_TABLE_MAIN;
		struct rtattr *rta = RTM_RTA(rt);
		rta->rta_type = RTA_OIF;
		rta->rta_len = (unsigned short)RTA_LENGTH(sizeof(int));
		memcpy(RTA_DATA(rta), &oif, sizeof(int));
	}
};

std::vector<std::string> parse(const RouteBuffer &b, std::map<int, unsigned> *flags, size_t length = (size_t)-1)
{
	std::vector<std::string> reports;
	LinuxNetworkEnvironment::parseRouteMessages(b.bytes, length == (size_t)-1 ? b.used : length, flags,
		[&](const std::string &id, int connectivity) { reports.push_back(id + ":" + std::to_string(connectivity)); });
	return reports;
}

TEST(LinuxNetworkSourceTest, ReportsLinkStateChangesOnly)
{
	const unsigned upRunning = IFF_UP | IFF_RUNNING;
	std::map<int, unsigned> flags;
	RouteBuffer b;
	b.link(RTM_NEWLINK, 7, upRunning, "eth0");
	b.link(RTM_NEWLINK, 7, upRunning | IFF_PROMISC, "eth0");     // nothing that matters changed
	b.link(RTM_NEWLINK, 7, IFF_UP, "eth0");                      // carrier lost
	b.link(RTM_NEWLINK, 1, upRunning | IFF_LOOPBACK, "lo");
	b.link(RTM_DELLINK, 7, 0, "eth0");
	b.route(RTM_NEWROUTE, 24, 1);                                // not a default route
	EXPECT_EQ((std::vector<std::string>{ "eth0:1", "eth0:0" }), parse(b, &flags));
	EXPECT_TRUE(flags.empty());
}

TEST(LinuxNetworkSourceTest, ReportsDefaultRouteChanges)
{
	unsigned loIndex = if_nametoindex("lo");
	ASSERT_NE(0u, loIndex);
	std::map<int, unsigned> flags;
	RouteBuffer b;
	b.route(RTM_NEWROUTE, 0, (int)loIndex);
	b.route(RTM_DELROUTE, 0, (int)loIndex);
	EXPECT_EQ((std::vector<std::string>{ "lo:1", "lo:0" }), parse(b, &flags));
}

TEST(LinuxNetworkSourceTest, TruncatedOrLyingMessagesAreNotReadPastTheirBytes)
{
	std::map<int, unsigned> flags;
	RouteBuffer b;
	b.link(RTM_NEWLINK, 3, IFF_UP | IFF_RUNNING, "eth3");
	size_t whole = b.used;
	// Cut inside the message: nothing is reported.
	EXPECT_TRUE(parse(b, &flags, whole - 4).empty());
	EXPECT_TRUE(parse(b, &flags, 8).empty());
	// A header whose length claims more than is there.
	RouteBuffer lying = b;
	((struct nlmsghdr *)lying.bytes)->nlmsg_len = 4000;
	EXPECT_TRUE(parse(lying, &flags, whole).empty());
	// A header too short for its link record.
	RouteBuffer shortRecord = b;
	((struct nlmsghdr *)shortRecord.bytes)->nlmsg_len = NLMSG_LENGTH(4);
	EXPECT_TRUE(parse(shortRecord, &flags, whole).empty());
	// An attribute whose length overruns the message: no name, no overrun.
	RouteBuffer badAttr = b;
	struct ifinfomsg *info = (struct ifinfomsg *)NLMSG_DATA((struct nlmsghdr *)badAttr.bytes);
	IFLA_RTA(info)->rta_len = 2000;
	flags.clear();
	std::vector<std::string> reports = parse(badAttr, &flags, whole);
	ASSERT_EQ(1u, reports.size());
	EXPECT_EQ(":1", reports[0].substr(reports[0].size() - 2));
}

class SysfsFolder : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_TRUE(work.ok()); }
	void adapter(const std::string &name, const char *type, const char *marker = nullptr) {
		std::string folder = root + "/" + name;
		mkdir(folder.c_str(), 0700);
		std::ofstream(folder + "/type") << type << "\n";
		if (marker) mkdir((folder + "/" + marker).c_str(), 0700);
	}
	ScopedWorkFolder work;
	const std::string &root = work.path();
};

TEST_F(SysfsFolder, AdapterKindsFromTheInterfaceFolder)
{
	adapter("eth0", "1");
	adapter("wlan0", "1", "wireless");
	adapter("wlp2s0", "1", "phy80211");
	adapter("ppp0", "512");
	adapter("odd", "garbage");
	LinuxNetworkEnvironment env(root);
	struct Case { const char *id; int type; };
	const Case cases[] = {
		{ "eth0", NETWORK_TYPE_WIRED }, { "wlan0", NETWORK_TYPE_WIRELESS },
		{ "wlp2s0", NETWORK_TYPE_WIRELESS }, { "ppp0", NETWORK_TYPE_UNKNOWN },
		{ "odd", NETWORK_TYPE_UNKNOWN }, { "missing", NETWORK_TYPE_UNKNOWN },
		{ "", NETWORK_TYPE_UNKNOWN }, { "..", NETWORK_TYPE_UNKNOWN }, { "../eth0", NETWORK_TYPE_UNKNOWN },
	};
	for (const Case &c : cases) EXPECT_EQ(c.type, env.adapterTypeOf(c.id)) << c.id;
}

TEST(LinuxNetworkSourceTest, ListsNoLoopbackAndStopsItsListener)
{
	LinuxNetworkEnvironment env;
	std::vector<std::string> ids;
	ASSERT_TRUE(env.listConnections(&ids));
	for (const std::string &id : ids) EXPECT_NE("lo", id);
	if (env.start([](const std::string &, int) {})) env.stop();   // joins; a hang is the fault
	env.stop();                                                     // twice is harmless
}

}	// namespace
