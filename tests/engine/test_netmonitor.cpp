// Network change monitor: the decision on each connectivity event, driven by
// a fed-in list of connected networks; the hooks; and the Linux event source
// (netlink parsing, adapter kinds from a sysfs-shaped folder).
#include <gtest/gtest.h>

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <sched.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NetworkMonitor.h"
#include "platform/NetworkEnvironment.h"
#include "support/files.h"

namespace {

// Fake environment driven by the tests: they set the connected list and adapter kinds, can make
// listing or starting fail, read whether stop was called, and use the stored handler to fire
// events.
class FakeEnvironment : public NetworkEnvironment {
public:
	// Returned as-is by listConnections. Its order is deliberately mixed in some tests because the
	// monitor itself ranks networks by kind.
	std::vector<std::string> connected;
	// When set, listConnections returns false and leaves the caller's vector untouched.
	bool listFails = false;
	// When cleared, start refuses and keeps no handler, so events can then reach the monitor only
	// through its sink directly.
	bool startWorks = true;
	bool stopped = false;
	// Ids absent from this table fall through to NETWORK_TYPE_UNKNOWN in adapterTypeOf. tun0 is
	// listed explicitly with that same kind.
	std::map<std::string, int> types = {
		{"eth0", NETWORK_TYPE_WIRED},
		{"eth1", NETWORK_TYPE_WIRED},
		{"wlan0", NETWORK_TYPE_WIRELESS},
		{"wlan1", NETWORK_TYPE_WIRELESS},
		{"tun0", NETWORK_TYPE_UNKNOWN},
	};
	// Filled only by a successful start. Calling it while empty throws std::bad_function_call, so
	// fire() needs start to have worked.
	ChangeHandler handler;

	bool listConnections(std::vector<std::string> *ids) override
	{
		if (listFails) return false;
		*ids = connected;
		return true;
	}
	// Plain table lookup. Any id not in the table gives NETWORK_TYPE_UNKNOWN.
	int adapterTypeOf(const std::string &id) override
	{
		auto it = types.find(id);
		return it == types.end() ? NETWORK_TYPE_UNKNOWN : it->second;
	}
	bool start(ChangeHandler h) override
	{
		if (!startWorks) return false;
		handler = std::move(h);
		return true;
	}
	// Only records the call; nothing else is torn down here.
	void stop() override { stopped = true; }
};

// Each hook appends its own number, so a test sees both which hooks ran and in what order. It is
// cleared in SetUp and before every table step.
std::vector<int> g_hookCalls;
void hook1() { g_hookCalls.push_back(1); }
void hook2() { g_hookCalls.push_back(2); }
void hook3() { g_hookCalls.push_back(3); }

class NetworkMonitorTest : public ::testing::Test {
protected:
	// Registers a distinct hook for each of the three callback types, then hands a fresh
	// environment to a new monitor. env stays a raw alias into the monitor's ownership.
	void SetUp() override
	{
		g_hookCalls.clear();
		RegisterNetworkChangeCallback(NETWORK_CHANGE_CALLBACK_CONTROL_CHANNEL, hook1);
		RegisterNetworkChangeCallback(NETWORK_CHANGE_CALLBACK_CONTROL_STREAM, hook2);
		RegisterNetworkChangeCallback(NETWORK_CHANGE_CALLBACK_MEDIA_STREAM, hook3);
		env = new FakeEnvironment();
		monitor.reset(new NetworkMonitor(std::unique_ptr<NetworkEnvironment>(env)));
	}
	void TearDown() override
	{
		// The monitor goes first, while the hooks are still registered. Clearing types 1 through 3
		// afterwards keeps these global registrations from reaching later tests.
		monitor.reset();
		for (int type = 1; type <= 3; type++) RegisterNetworkChangeCallback(type, nullptr);
	}
	// An event as the system's source delivers it.
	void fire() { env->handler("any", 1); }

	// Non-owning: the monitor owns this object, so it is valid only while monitor is set.
	FakeEnvironment *env = nullptr;
	std::unique_ptr<NetworkMonitor> monitor;
};

// All steps share one monitor, so each expectation depends on the steps before it. Wired beats
// wireless whatever the listing order: {"wlan0","eth0"} gives type 1 on eth0. The same wired
// adapter again runs no hooks, while the same wireless network runs them every time. A failed
// listing changes nothing. A lone unknown adapter records type 0 and its id, yet runs no hooks.
TEST_F(NetworkMonitorTest, DecidesOnThePreferredConnectedNetwork)
{
	struct Step {
		const char *what;
		std::vector<std::string> connected;
		bool listFails;
		bool hooksRun;
		// The type and id the monitor must report after this step's event.
		int lastType;
		const char *lastGuid;
	};
	const Step steps[] = {
		{"no network at all", {}, false, false, 0, ""},
		{"first wired network always counts", {"wlan0", "eth0"}, false, true, 1, "eth0"},
		{"same wired adapter still first", {"eth0", "wlan0"}, false, false, 1, "eth0"},
		{"cable unplugged, wireless stays", {"wlan0"}, false, true, 2, "wlan0"},
		{"same wireless network again", {"wlan0"}, false, true, 2, "wlan0"},
		{"and again", {"wlan0"}, false, true, 2, "wlan0"},
		{"listing fails", {}, true, false, 2, "wlan0"},
		{"only an unknown adapter", {"tun0"}, false, false, 0, "tun0"},
		{"another wired adapter", {"eth1", "tun0"}, false, true, 1, "eth1"},
		{"cable plugged into the other port", {"eth0"}, false, true, 1, "eth0"},
	};
	// SCOPED_TRACE tags every failure with the step's description.
	for (const Step &s : steps) {
		SCOPED_TRACE(s.what);
		g_hookCalls.clear();
		env->connected = s.connected;
		env->listFails = s.listFails;
		fire();
		// Either all three hooks run in type order, or none does.
		EXPECT_EQ(s.hooksRun ? std::vector<int>({1, 2, 3}) : std::vector<int>(), g_hookCalls);
		EXPECT_EQ(s.lastType, monitor->lastNetworkType());
		EXPECT_EQ(s.lastGuid, monitor->lastNetworkGuid());
	}
}

// With control-stream cleared and control-channel overwritten by hook3, the remaining
// registrations are channel→hook3 and media→hook3, so the expected calls are {3,3}.
TEST_F(NetworkMonitorTest, OnlyRegisteredHooksRunInTypeOrder)
{
	RegisterNetworkChangeCallback(NETWORK_CHANGE_CALLBACK_CONTROL_STREAM, nullptr);
	// Registering again overwrites.
	RegisterNetworkChangeCallback(NETWORK_CHANGE_CALLBACK_CONTROL_CHANNEL, hook3);
	env->connected = {"eth0"};
	fire();
	EXPECT_EQ((std::vector<int>{3, 3}), g_hookCalls);
}

// The input mixes kinds. The result must group them wired, then wireless, then unknown, giving
// types 1,1,2,2,0 with tun0 last.
TEST_F(NetworkMonitorTest, ListsWiredThenWirelessThenUnknown)
{
	env->connected = {"tun0", "wlan0", "eth0", "wlan1", "eth1"};
	std::vector<ConnectedNetwork> list = monitor->ListConnectedNetworks();
	ASSERT_EQ(5u, list.size());
	const int types[] = {1, 1, 2, 2, 0};
	for (int i = 0; i < 5; i++) EXPECT_EQ(types[i], list[i].type) << i;
	EXPECT_EQ("tun0", list[4].adapterId);
}

// Because start fails, the monitor must still answer calls made straight on its sink. With start
// failed, stop must not be called on the source.
TEST(NetworkMonitorLifetimeTest, WorksWithoutEventsAndStopsItsSource)
{
	FakeEnvironment *env = new FakeEnvironment();
	env->startWorks = false;
	{
		NetworkMonitor monitor{std::unique_ptr<NetworkEnvironment>(env)};
		env->connected = {"eth0"};
		monitor.sink()->ConnectivityChanged("eth0", 1);
		EXPECT_EQ(NETWORK_TYPE_WIRED, monitor.lastNetworkType());
		EXPECT_EQ(0, monitor.sink()->PropertyChanged("eth0", 0));
		EXPECT_FALSE(env->stopped);
	}
	// Leaks of the sink or the environment show under the sanitizer.
}

// The source's reference is the one a successful start gives. After the block only the test's own
// AddRef remains, so this Release must drop the count to zero.
TEST(NetworkMonitorLifetimeTest, SinkOutlivesTheMonitorWhileReferenced)
{
	FakeEnvironment *env = new FakeEnvironment();
	NetWorkEvent *sink;
	{
		NetworkMonitor monitor{std::unique_ptr<NetworkEnvironment>(env)};
		sink = monitor.sink();
		EXPECT_EQ(3u, sink->AddRef());  // monitor, source, this test
	}
	EXPECT_EQ(0u, sink->Release());
}

//---------------------------------------------------------------------
// Linux event source
//---------------------------------------------------------------------
struct RouteBuffer {
	// Aligned so nlmsghdr and its bodies can be cast in place. used is always a multiple of
	// NLMSG_ALIGNTO because add advances by NLMSG_SPACE.
	alignas(NLMSG_ALIGNTO) char bytes[4096];
	size_t used = 0;

	// Appends one message. nlmsg_len holds the unpadded length, while used moves past the padding,
	// which is zeroed along with the body.
	void *add(uint16_t type, size_t body)
	{
		struct nlmsghdr *nh = (struct nlmsghdr *)(bytes + used);
		memset(nh, 0, NLMSG_SPACE(body));
		nh->nlmsg_len = NLMSG_LENGTH(body);
		nh->nlmsg_type = type;
		used += NLMSG_SPACE(body);
		return NLMSG_DATA(nh);
	}
	// A link record is an ifinfomsg followed by one IFLA_IFNAME attribute with the NUL-terminated
	// name. For "eth0": RTA_LENGTH(5)=9 and RTA_SPACE=12; the 16-byte ifinfomsg plus 12 makes a
	// 28-byte body, so nlmsg_len is 44.
	void link(uint16_t type, int index, unsigned flags, const char *name)
	{
		size_t attr = RTA_SPACE(strlen(name) + 1);
		struct ifinfomsg *info = (struct ifinfomsg *)add(type, NLMSG_ALIGN(sizeof(struct ifinfomsg)) + attr);
		info->ifi_index = index;
		info->ifi_flags = flags;
		struct rtattr *rta = IFLA_RTA(info);
		rta->rta_type = IFLA_IFNAME;
		rta->rta_len = (unsigned short)RTA_LENGTH(strlen(name) + 1);
		strcpy((char *)RTA_DATA(rta), name);
	}
	// A route record in the main table with one RTA_OIF attribute naming the output interface
	// index. The tests treat a dstLen of 0 as a default route.
	void route(uint16_t type, int dstLen, int oif)
	{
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

// Collects reports as "id:connectivity". By default it uses the whole buffer and counts every
// link. flags is the caller's per-index state, which persists across calls.
std::vector<std::string> parse(
	const RouteBuffer &b, std::map<int, unsigned> *flags, size_t length = (size_t)-1,
	const LinuxNetworkEnvironment::LinkFilter &counts = [](int, const std::string &) { return true; })
{
	std::vector<std::string> reports;
	// A length of (size_t)-1 means all the bytes written so far.
	LinuxNetworkEnvironment::parseRouteMessages(b.bytes, length == (size_t)-1 ? b.used : length, flags, counts,
		[&](const std::string &id, int connectivity) { reports.push_back(id + ":" + std::to_string(connectivity)); });
	return reports;
}

// Trace: the first up-and-running eth0 gives eth0:1. Adding PROMISC leaves up and running as they
// were, so nothing is reported. Losing RUNNING gives eth0:0. Loopback is never reported or kept.
// DELLINK forgets index 7. A /24 route is not a default route, so the map ends empty.
TEST(LinuxNetworkSourceTest, ReportsLinkStateChangesOnly)
{
	const unsigned upRunning = IFF_UP | IFF_RUNNING;
	std::map<int, unsigned> flags;
	RouteBuffer b;
	b.link(RTM_NEWLINK, 7, upRunning, "eth0");
	b.link(RTM_NEWLINK, 7, upRunning | IFF_PROMISC, "eth0");  // nothing that matters changed
	b.link(RTM_NEWLINK, 7, IFF_UP, "eth0");                   // carrier lost
	b.link(RTM_NEWLINK, 1, upRunning | IFF_LOOPBACK, "lo");
	b.link(RTM_DELLINK, 7, 0, "eth0");
	b.route(RTM_NEWROUTE, 24, 1);  // not a default route
	EXPECT_EQ((std::vector<std::string>{"eth0:1", "eth0:0"}), parse(b, &flags));
	EXPECT_TRUE(flags.empty());
}

// The filter lets only index 7 count. veth index 9 churns and docker0 index 10 comes up without
// any report. The map still follows them, keeping 1 or 0 per index rather than raw flags. Index 9
// is forgotten after DELLINK.
TEST(LinuxNetworkSourceTest, LinksThatCannotCarryTheStreamAreNoChange)
{
	const unsigned upRunning = IFF_UP | IFF_RUNNING;
	std::map<int, unsigned> flags;
	RouteBuffer b;
	b.link(RTM_NEWLINK, 7, upRunning, "eth0");
	b.link(RTM_NEWLINK, 9, upRunning, "veth1a2b");
	b.link(RTM_NEWLINK, 10, upRunning, "docker0");
	b.link(RTM_NEWLINK, 9, IFF_UP, "veth1a2b");
	b.link(RTM_DELLINK, 9, 0, "veth1a2b");
	b.link(RTM_NEWLINK, 7, IFF_UP, "eth0");
	std::vector<std::string> reports = parse(b, &flags, (size_t)-1,
		[](int index, const std::string &) { return index == 7; });
	EXPECT_EQ((std::vector<std::string>{"eth0:1", "eth0:0"}), reports);
	// their state is still followed
	EXPECT_EQ((std::map<int, unsigned>{{7, 0u}, {10, 1u}}), flags);
}

// lo exists in every network namespace, so its index is a safe output interface. Both the new and
// the deleted default route are reported under the name resolved from that index.
TEST(LinuxNetworkSourceTest, ReportsDefaultRouteChanges)
{
	unsigned loIndex = if_nametoindex("lo");
	ASSERT_NE(0u, loIndex);
	std::map<int, unsigned> flags;
	RouteBuffer b;
	b.route(RTM_NEWROUTE, 0, (int)loIndex);
	b.route(RTM_DELROUTE, 0, (int)loIndex);
	EXPECT_EQ((std::vector<std::string>{"lo:1", "lo:0"}), parse(b, &flags));
}

// whole-4 cuts into the name attribute. 8 bytes is less than a netlink header. 4000 claims far
// more than the 44 bytes given. NLMSG_LENGTH(4)=20 is too short for header plus ifinfomsg. Each of
// these must report nothing.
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
	// Clearing the map makes index 3 new again, so its up state is reported no matter what earlier
	// parses recorded.
	flags.clear();
	std::vector<std::string> reports = parse(badAttr, &flags, whole);
	ASSERT_EQ(1u, reports.size());
	// Only the ":1" suffix is checked; the name part is not expected to be readable.
	EXPECT_EQ(":1", reports[0].substr(reports[0].size() - 2));
}

// One request to the kernel's routing service in the calling thread's
// network namespace, answered by an acknowledgement.
struct RouteRequest {
	alignas(NLMSG_ALIGNTO) char bytes[1024];
	struct nlmsghdr *nh = (struct nlmsghdr *)bytes;

	// NLM_F_ACK makes the kernel answer even on success, which send() depends on to read a result.
	RouteRequest(uint16_t type, uint16_t flags, const void *body, size_t size)
	{
		memset(bytes, 0, sizeof(bytes));
		nh->nlmsg_len = NLMSG_LENGTH(size);
		nh->nlmsg_type = type;
		nh->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | flags;
		memcpy(NLMSG_DATA(nh), body, size);
	}
	// Appends at the aligned end of the message and grows nlmsg_len by the padded size. Called
	// without data, it opens a nest for end() to close.
	struct rtattr *attr(uint16_t type, const void *data = nullptr, size_t size = 0)
	{
		struct rtattr *rta = (struct rtattr *)(bytes + NLMSG_ALIGN(nh->nlmsg_len));
		rta->rta_type = type;
		rta->rta_len = (unsigned short)RTA_LENGTH(size);
		if (size) memcpy(RTA_DATA(rta), data, size);
		nh->nlmsg_len = NLMSG_ALIGN(nh->nlmsg_len) + RTA_ALIGN(rta->rta_len);
		return rta;
	}
	void text(uint16_t type, const char *value) { attr(type, value, strlen(value) + 1); }
	// Appends unframed bytes, here the peer's ifinfomsg inside VETH_INFO_PEER.
	void raw(const void *data, size_t size)
	{
		memcpy(bytes + NLMSG_ALIGN(nh->nlmsg_len), data, size);
		nh->nlmsg_len = NLMSG_ALIGN(nh->nlmsg_len) + NLMSG_ALIGN(size);
	}
	// Sets the nest's length to cover everything appended since it was opened. Nests must be
	// closed innermost first.
	void end(struct rtattr *nest) { nest->rta_len = (unsigned short)(bytes + nh->nlmsg_len - (char *)nest); }
	// 0, or the kernel's negative error
	int send()
	{
		// A zeroed sockaddr_nl with pid 0 addresses the kernel.
		int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
		if (fd < 0) return -errno;
		struct sockaddr_nl kernel;
		memset(&kernel, 0, sizeof(kernel));
		kernel.nl_family = AF_NETLINK;
		int result = -EIO;
		if (sendto(fd, bytes, nh->nlmsg_len, 0, (struct sockaddr *)&kernel, sizeof(kernel)) >= 0) {
			alignas(NLMSG_ALIGNTO) char answer[4096];
			ssize_t got = recv(fd, answer, sizeof(answer), 0);
			const struct nlmsghdr *reply = (const struct nlmsghdr *)answer;
			// Only an NLMSG_ERROR long enough to hold an nlmsgerr counts; its error is 0 for the
			// acknowledgement. A short reply or failed recv leaves -EIO.
			if (got >= (ssize_t)NLMSG_LENGTH(sizeof(struct nlmsgerr)) && reply->nlmsg_type == NLMSG_ERROR)
				result = ((const struct nlmsgerr *)NLMSG_DATA(reply))->error;
		}
		close(fd);
		return result;
	}
};

// The name goes at top level and the kind inside IFLA_LINKINFO. A veth also needs
// IFLA_INFO_DATA→VETH_INFO_PEER holding the peer's own ifinfomsg and name. NLM_F_EXCL makes an
// existing name an error.
int AddLink(const char *name, const char *kind, const char *peer = nullptr)
{
	struct ifinfomsg info;
	memset(&info, 0, sizeof(info));
	RouteRequest r(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, &info, sizeof(info));
	r.text(IFLA_IFNAME, name);
	struct rtattr *linkInfo = r.attr(IFLA_LINKINFO);
	r.text(IFLA_INFO_KIND, kind);
	if (peer) {
		struct rtattr *data = r.attr(IFLA_INFO_DATA);
		struct rtattr *peerInfo = r.attr(VETH_INFO_PEER);
		r.raw(&info, sizeof(info));
		r.text(IFLA_IFNAME, peer);
		r.end(peerInfo);
		r.end(data);
	}
	r.end(linkInfo);
	return r.send();
}

// ifi_change limits the request to the IFF_UP bit. With remove, the same index is sent as
// RTM_DELLINK instead.
int SetLink(const char *name, bool up, bool remove = false)
{
	struct ifinfomsg info;
	memset(&info, 0, sizeof(info));
	info.ifi_index = (int)if_nametoindex(name);
	info.ifi_flags = up ? IFF_UP : 0;
	info.ifi_change = IFF_UP;
	return RouteRequest(remove ? RTM_DELLINK : RTM_NEWLINK, 0, &info, sizeof(info)).send();
}

// No RTA_DST and a zero prefix from the memset make this the default route. Link scope lets it go
// straight out the named interface without a gateway.
int AddDefaultRoute(const char *name)
{
	struct rtmsg rt;
	memset(&rt, 0, sizeof(rt));
	rt.rtm_family = AF_INET;
	rt.rtm_table = RT_TABLE_MAIN;
	rt.rtm_protocol = RTPROT_BOOT;
	rt.rtm_scope = RT_SCOPE_LINK;
	rt.rtm_type = RTN_UNICAST;
	RouteRequest r(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, &rt, sizeof(rt));
	int index = (int)if_nametoindex(name);
	r.attr(RTA_OIF, &index, sizeof(index));
	return r.send();
}

TEST(LinuxNetworkSourceTest, VirtualLinksInAPrivateNamespaceAreNoChange)
{
	// Everything runs on a thread of its own that moves into a fresh
	// network namespace, so the machine's own links stay untouched.
	std::string skip;
	std::vector<std::string> quiet, later;
	std::vector<std::string> failures;
	// unshare moves only this thread into the new namespace. It usually needs privileges, and on
	// failure the test skips. The join completes before any expectation is checked.
	std::thread([&] {
		if (unshare(CLONE_NEWNET) != 0) {
			skip = std::string("cannot make a network namespace: ") + strerror(errno);
			return;
		}
		// Reports arrive on the listener's thread and are read here, hence the lock around both.
		std::mutex lock;
		std::vector<std::string> reports;
		LinuxNetworkEnvironment env;
		if (!env.start([&](const std::string &id, int state) {
				std::lock_guard<std::mutex> guard(lock);
				reports.push_back(id + ":" + std::to_string(state));
			})) {
			skip = "no route listener in the namespace";
			return;
		}
		// send() returns the kernel's negative error, so it is negated for strerror.
		auto step = [&](const char *what, int result) {
			if (result != 0) failures.push_back(std::string(what) + ": " + strerror(-result));
		};
		auto snapshot = [&] {
			std::lock_guard<std::mutex> guard(lock);
			return reports;
		};
		// a veth pair and a bridge appear, come up, go down and go away
		step("add veth", AddLink("pwva", "veth", "pwvb"));
		step("up pwva", SetLink("pwva", true));
		step("up pwvb", SetLink("pwvb", true));
		step("add bridge", AddLink("pwbr", "bridge"));
		step("up pwbr", SetLink("pwbr", true));
		step("down pwvb", SetLink("pwvb", false));
		step("remove pwbr", SetLink("pwbr", false, true));
		step("up pwvb", SetLink("pwvb", true));
		// Gives any reports from the link churn time to arrive before they are captured.
		std::this_thread::sleep_for(std::chrono::milliseconds(300));
		quiet = snapshot();

		// the default route moving onto one of them is a change
		step("default route", AddDefaultRoute("pwva"));
		// Waits up to five seconds for the first report. The extra 100 ms then catches any
		// unwanted second report.
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		while (snapshot().empty() && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		later = snapshot();
		// Stopped while the reports vector and lock it writes into are still alive.
		env.stop();
	}).join();
	// The skip is decided here on the test's own thread, after the worker has finished.
	if (!skip.empty()) GTEST_SKIP() << skip;

	EXPECT_EQ(std::vector<std::string>{}, failures);
	EXPECT_EQ(std::vector<std::string>{}, quiet);
	EXPECT_EQ(std::vector<std::string>{"pwva:1"}, later);
}

class SysfsFolder : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_TRUE(work.ok()); }
	// Builds a folder with a "type" file and one empty subfolder per marker. mkdir errors are not
	// checked.
	void adapter(const std::string &name, const char *type, std::vector<const char *> markers = {"device"})
	{
		std::string folder = root + "/" + name;
		mkdir(folder.c_str(), 0700);
		std::ofstream(folder + "/type") << type << "\n";
		for (const char *marker : markers) mkdir((folder + "/" + marker).c_str(), 0700);
	}
	support::ScopedWorkFolder work;
	// Refers into work, so it must stay declared after work to be initialised from a live object.
	const std::string &root = work.path();
};

// Type 1 with a device is wired, and a wireless or phy80211 marker makes it wireless. Type 512,
// non-numeric text, no device, a bridge marker, a missing folder, an empty id and path-like ids
// all give unknown.
TEST_F(SysfsFolder, AdapterKindsFromTheInterfaceFolder)
{
	adapter("eth0", "1");
	adapter("wlan0", "1", {"device", "wireless"});
	adapter("wlp2s0", "1", {"device", "phy80211"});
	adapter("ppp0", "512");
	adapter("odd", "garbage");
	// no device behind them (and no default route through them)
	adapter("pwveth9", "1", {});
	adapter("pwbridge9", "1", {"bridge"});
	// Reads adapter kinds from the scratch folder instead of the system's.
	LinuxNetworkEnvironment env(root);
	struct Case {
		const char *id;
		int type;
	};
	const Case cases[] = {
		{"eth0", NETWORK_TYPE_WIRED},
		{"wlan0", NETWORK_TYPE_WIRELESS},
		{"wlp2s0", NETWORK_TYPE_WIRELESS},
		{"ppp0", NETWORK_TYPE_UNKNOWN},
		{"pwveth9", NETWORK_TYPE_UNKNOWN},
		{"pwbridge9", NETWORK_TYPE_UNKNOWN},
		{"odd", NETWORK_TYPE_UNKNOWN},
		{"missing", NETWORK_TYPE_UNKNOWN},
		{"", NETWORK_TYPE_UNKNOWN},
		{"..", NETWORK_TYPE_UNKNOWN},
		{"../eth0", NETWORK_TYPE_UNKNOWN},
	};
	for (const Case &c : cases) EXPECT_EQ(c.type, env.adapterTypeOf(c.id)) << c.id;
}

// Runs against the real machine. Listing must succeed and never include lo. Start may fail here,
// so the first stop is only called after a successful start, and the second stop must be harmless
// either way.
TEST(LinuxNetworkSourceTest, ListsNoLoopbackAndStopsItsListener)
{
	LinuxNetworkEnvironment env;
	std::vector<std::string> ids;
	ASSERT_TRUE(env.listConnections(&ids));
	for (const std::string &id : ids) EXPECT_NE("lo", id);
	if (env.start([](const std::string &, int) {})) env.stop();  // joins; a hang is the fault
	env.stop();                                                  // twice is harmless
}

}  // namespace
