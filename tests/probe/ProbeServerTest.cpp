// The probe server: task admission, tick timing and its answers on the wire.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "system/inetbase.h"
#include "tools/BandWidthDetect.h"
#include "probe/ProbePeer.h"
#include "support/ports.h"

using namespace Brumeway;
using probetest::Command;
using probetest::Peer;

namespace {

uint32_t g_serverNow = 0;
uint32_t ServerClock() { return g_serverNow; }

System::PosixAddress Client(int port, const char *ip = "127.0.0.1")
{
	return System::PosixAddress(AF_INET, ip, port);
}

// Without sockets, its clock g_serverNow and the next tick due now.
void RunOnFakeClock(BandWidthDetect &server)
{
	server._clock = ServerClock;
	server.SocketClose();
	server._timeslap = g_serverNow;
}

// A ping from the address, as a client sends one before it asks for a task.
void Ping(BandWidthDetect &server, const System::PosixAddress &from)
{
	System::ByteArray a(Command(MsgPing(1, "")));
	server.OnReceive(-1, from, a);
}

// Takes the host of `from` up to the top rate the way a client climbs its
// steps, one doubling each 500 ms, asking from another of its ports.
void Climb(BandWidthDetect &server, const System::PosixAddress &from)
{
	System::PosixAddress climber = from;
	climber.set_port(from.get_port() + 1000);
	const uint32_t top = BandWidthDetect::LimitBytesPerSecond / (1000 / PeriodInMs);
	uint32_t bytes = BandWidthDetect::StartBytesPerTick;
	for (uint32_t version = 1;; version++) {
		Ping(server, climber);
		server.TaskInit(-1, climber, MsgTaskInit(version, bytes, 1, 10, ""));
		if (bytes == top) break;
		bytes = std::min(2 * bytes, top);
		server._current += BandWidthDetect::GrowAfterMs;
	}
	Ping(server, from);
}

int PortOf(const NetKit::SocketUdp &sock)
{
	System::PosixAddress a;
	sock.local(a);
	return a.get_port();
}


// Starts a server on a free loopback port; a port can be taken between
// probing and binding, so try a few.
int StartOnFreePort(BandWidthDetect &server, const char *address = "127.0.0.1")
{
	for (int attempt = 0; attempt < 5; attempt++) {
		int port;
		{
			Peer probe;
			port = probe.port;
		}
		if (server.ServiceStart(port, address)) return port;
	}
	return -1;
}

}  // namespace

TEST(ProbeServer, TaskAdmissionLimits)
{
	struct Case {
		const char *name;
		uint32_t size, count, repeat;
		bool accepted;
		int stored_size;
	} cases[] = {
		{"full rate burst", 1024, 20, 300, true, 1024},
		{"8192 KB/s is the top", 1024, 40, 300, true, 1024},
		{"above 8192 KB/s", 1024, 41, 300, false, 0},
		{"799 ticks is the top", 100, 1, 799, true, 100},
		{"800 ticks", 100, 1, 800, false, 0},
		{"rate product wraps 32 bits", 0x10000, 0x10000, 10, false, 0},
		{"rate product wraps 64 bits", 0xFFFFFFFF, 0xFFFFFFFF, 10, false, 0},
		{"duration product wraps 32 bits", 100, 1, 0x40000000, false, 0},
		{"large datagram capped", 20000, 1, 10, true, 8192},
		{"no datagrams", 1024, 0, 10, false, 0},
		{"no ticks", 1024, 1, 0, false, 0},
		{"empty datagrams", 0, 1, 10, false, 0},
		{"datagrams shorter than their header", 9, 1, 10, false, 0},
		{"one-byte datagrams by the ten thousand", 1, 41948, 300, false, 0},
		{"header-only datagrams", 10, 1, 10, true, 10},
		{"128 datagrams a tick is the top", 10, 128, 10, true, 10},
		{"129 datagrams a tick", 10, 129, 10, false, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		BandWidthDetect server;
		Climb(server, Client(5000));
		server.TaskInit(0, Client(5000), MsgTaskInit(1, c.size, c.count, c.repeat, "any sign"));
		BandWidthDetect::TaskMap::iterator it = server._tasks.find(Client(5000));
		ASSERT_EQ(it != server._tasks.end(), c.accepted);
		if (!c.accepted) continue;
		const BandWidthDetect::TaskInfo &task = it->second;
		EXPECT_EQ(task.packet_size, c.stored_size);
		EXPECT_EQ(task.packet_count, static_cast<int>(c.count));
		EXPECT_EQ(task.repeat, static_cast<int>(c.repeat));
		EXPECT_TRUE(task.remote == Client(5000));
	}
}

TEST(ProbeServer, RepeatedAndNewVersionsOfATask)
{
	BandWidthDetect server;
	System::PosixAddress a = Client(5000);
	Climb(server, a);
	server.TaskInit(0, a, MsgTaskInit(1, 1024, 2, 300, ""));
	BandWidthDetect::TaskInfo &task = server._tasks.find(a)->second;
	task.repeat = 7;  // as if ticks had run

	// The client sends every command twice: the copy only moves the answer.
	server.TaskInit(1, a, MsgTaskInit(1, 1024, 20, 300, ""));
	EXPECT_EQ(task.index, 1);
	EXPECT_EQ(task.packet_count, 2);
	EXPECT_EQ(task.repeat, 7);

	// A new version restarts the burst and keeps the size as sent.
	server.TaskInit(0, a, MsgTaskInit(2, 20000, 1, 10, ""));
	EXPECT_EQ(task.version, 2u);
	EXPECT_EQ(task.packet_size, 20000);
	EXPECT_EQ(task.repeat, 10);

	// Empty datagrams still cost a send each: the rate cap bounds them.
	server.TaskInit(0, a, MsgTaskInit(3, 0, 50000, 10, ""));
	EXPECT_EQ(task.version, 2u);
	// An update is held to the same floor and send count as a new task.
	server.TaskInit(0, a, MsgTaskInit(4, 1, 41948, 10, ""));
	server.TaskInit(0, a, MsgTaskInit(5, 9, 1, 10, ""));
	server.TaskInit(0, a, MsgTaskInit(6, 10, 129, 10, ""));
	EXPECT_EQ(task.version, 2u);

	// Another port of the same host is another client.
	Ping(server, Client(5001));
	server.TaskInit(0, Client(5001), MsgTaskInit(1, 1024, 2, 300, ""));
	EXPECT_EQ(server._tasks.size(), 3u);  // with the climbing port's
}

TEST(ProbeServer, TicksCatchUpAndResynchronise)
{
	struct Case {
		const char *name;
		int32_t late;  // clock minus the due time at the update
		int ticks;
	} cases[] = {
		{"not due", -1, 0},
		{"just due", 0, 1},
		{"50 ms late", 50, 11},
		{"2000 ms late", 2000, 401},
		{"3000 ms late", 3000, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		g_serverNow = 0xFFFFFF00u;  // the due times cross the clock's wrap
		BandWidthDetect server;
		RunOnFakeClock(server);
		Ping(server, Client(5000));
		server.TaskInit(-1, Client(5000), MsgTaskInit(1, 100, 1, 799, ""));
		g_serverNow += c.late;
		server.Update();
		ASSERT_EQ(server._tasks.size(), 1u);
		EXPECT_EQ(server._tasks.begin()->second.repeat, 799 - c.ticks);
		EXPECT_GT((int32_t)(server._timeslap - g_serverNow), 0);
		EXPECT_LE((int32_t)(server._timeslap - g_serverNow), PeriodInMs);
	}
}

TEST(ProbeServer, FinishedTaskIsErasedAtTheEndOfItsLastTick)
{
	g_serverNow = 1000;
	BandWidthDetect server;
	RunOnFakeClock(server);
	for (int port : {5000, 5001}) Ping(server, Client(port));
	server.TaskInit(-1, Client(5000), MsgTaskInit(1, 100, 1, 3, ""));
	server.TaskInit(-1, Client(5001), MsgTaskInit(1, 100, 1, 5, ""));
	g_serverNow += 2 * PeriodInMs;  // three ticks
	server.Update();
	ASSERT_EQ(server._tasks.size(), 1u);
	EXPECT_TRUE(server._tasks.begin()->first == Client(5001));
	EXPECT_EQ(server._tasks.begin()->second.repeat, 2);
}

// Nothing a client sends proves that it reads the answers; a task is taken
// only from an address that keeps pinging, a host's bursts grow one doubling
// at a time from the first step's rate, and no host has more than four at
// once.
TEST(ProbeServer, TasksGoToPingingHostsAndGrowOneDoublingAtATime)
{
	struct Step {
		const char *name;
		uint32_t after_ms;  // the clock moves on this much first
		bool ping;
		System::PosixAddress from;
		uint32_t version, count;  // of 1024-byte datagrams
		bool taken;
	} steps[] = {
		{"a host never heard pinging", 0, false, Client(5000), 1, 2, false},
		{"the client's first step once it pings", 0, true, Client(5000), 1, 2, true},
		{"the top rate at once", 0, false, Client(5000), 2, 40, false},
		{"4 KiB a tick to begin with", 0, false, Client(5000), 2, 4, true},
		{"twice that before it has run 500 ms", 499, false, Client(5000), 3, 8, false},
		{"twice that once it has", 1, false, Client(5000), 3, 8, true},
		{"four times that 500 ms on", 500, true, Client(5000), 4, 32, false},
		{"twice that with its pings gone stale", BandWidthDetect::PingFreshMs + 1, false, Client(5000), 4, 16, false},
		{"twice that with a fresh ping", 0, true, Client(5000), 4, 16, true},
		// A client pings from the socket it asks from; the host's other
		// pings prove nothing for a port that never pinged.
		{"a port that never pinged, though its host does", 0, false, Client(5001), 1, 2, false},
		{"a second port of the host starts where the host is", 0, true, Client(5001), 1, 16, true},
		{"a third port", 0, true, Client(5002), 1, 2, true},
		{"a fourth port", 0, true, Client(5003), 1, 2, true},
		{"a fifth port while the four keep pinging", 0, true, Client(5004), 1, 2, false},
		{"a fifth port once the four have gone quiet", BandWidthDetect::PingFreshMs + 1, true, Client(5004), 1, 2, true},
		{"another host on its own", 0, true, Client(5004, "127.0.0.2"), 1, 2, true},
		{"another host's climb starts at the bottom", 0, false, Client(5005, "127.0.0.2"), 1, 8, false},
	};
	g_serverNow = 0xFFFFFC00u;  // the times cross the clock's wrap
	BandWidthDetect server;
	RunOnFakeClock(server);
	for (const Step &step : steps) {
		SCOPED_TRACE(step.name);
		g_serverNow += step.after_ms;
		server.Update();
		if (step.ping) Ping(server, step.from);
		server.TaskInit(-1, step.from, MsgTaskInit(step.version, 1024, step.count, 799, ""));
		BandWidthDetect::TaskMap::iterator it = server._tasks.find(step.from);
		bool taken = it != server._tasks.end() && it->second.version == step.version;
		EXPECT_EQ(taken, step.taken);
	}

	// A host without a task for 3 s climbs again from the bottom; one whose
	// burst ended less long ago (a client far away) goes on climbing.
	for (uint32_t idle : {3000u, 3001u}) {
		SCOPED_TRACE(idle);
		System::PosixAddress far = Client(5000, "127.0.0.3");
		Ping(server, far);
		server.TaskInit(-1, far, MsgTaskInit(1, 1024, 4, 1, ""));
		g_serverNow += 500;
		server.Update();  // the one tick, and the task is gone
		ASSERT_EQ(server._tasks.count(far), 0u);
		g_serverNow += idle;
		server.Update();
		Ping(server, far);
		server.TaskInit(-1, far, MsgTaskInit(2, 1024, 8, 1, ""));
		EXPECT_EQ(server._tasks.count(far), idle == 3000u ? 1u : 0u);
		g_serverNow += 10;
		server.Update();
	}
}

// A forged source cannot be told from the real one, so what any host can
// draw is bounded: four tasks at a time and a bucket of bytes, however many
// of its ports ask, however often they renew and however they keep pinging.
TEST(ProbeServer, HostsStayWithinTheirBoundsHoweverTheyAsk)
{
	struct Case {
		const char *name;
		int hosts, ports;
	} cases[] = {
		{"one host, one port", 1, 1},
		{"one host, eight ports", 1, 8},
		{"four hosts, two ports each", 4, 2},
	};
	// the climb an attacker copies from the client, each step 500 ms on,
	// then a new version of the top rate every 500 ms (size, count)
	const uint32_t climb[][2] = {{4096, 1}, {8192, 1}, {8192, 2}, {8192, 4}, {8192, 5}};
	const uint32_t seconds = 10;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		g_serverNow = 1000;
		BandWidthDetect server;
		server._clock = ServerClock;
		ASSERT_TRUE(server.SocketOpen(0, "127.0.0.1"));
		int port = PortOf(*server._socks[0]);

		// Each host's sockets stand for the forged sources: they send and
		// never read.
		std::vector<std::unique_ptr<Peer>> peers;
		for (int h = 0; h < c.hosts; h++) {
			for (int p = 0; p < c.ports; p++) peers.emplace_back(new Peer(INADDR_LOOPBACK + 10 + h));
		}
		int most_tasks = 0;
		for (uint32_t ms = 0; ms <= seconds * 1000; ms += PeriodInMs) {
			g_serverNow = 1000 + ms;
			for (const auto &peer : peers) {
				if (ms % 100 == 0) peer->Send(port, Command(MsgPing(g_serverNow, "")));
				if (ms % 500 == 0) {
					uint32_t step = std::min<uint32_t>(ms / 500, 4);
					peer->Send(port, Command(MsgTaskInit(ms / 500 + 1, climb[step][0], climb[step][1], 799, "")));
				}
			}
			server.Update();
			std::map<uint32_t, int> tasks;
			for (const auto &task : server._tasks) most_tasks = std::max(most_tasks, ++tasks[task.first.sin4()->sin_addr.s_addr]);
		}

		NetKit::SocketUdp::statistic stat;
		server._socks[0]->stat(stat);
		const uint64_t echoes = peers.size() * (seconds * 10 + 1) * 14;
		uint64_t payload = stat.out_size + stat.discard_size - echoes;
		const uint64_t bound = BandWidthDetect::HostBudgetBytes + BandWidthDetect::HostRefillPerSecond * seconds;
		EXPECT_LE(most_tasks, BandWidthDetect::MaxTasksPerHost);
		EXPECT_LE(payload, c.hosts * bound);
		// they do get their share: the bound is what holds, not a refusal
		EXPECT_GE(payload, c.hosts * uint64_t(BandWidthDetect::HostBudgetBytes));
	}
}

// Nothing proves that a ping comes from the address it names, so whoever
// forges a host's address can have that host sent its allowance, and no
// more. This forger sends as little as the server lets it: one ping with
// each request, the climb, then a new top-rate task whenever the last runs
// out.
TEST(ProbeServer, AForgerDrawsNoMoreThanTheAllowanceInAMinute)
{
	g_serverNow = 1000;
	BandWidthDetect server;
	server._clock = ServerClock;
	ASSERT_TRUE(server.SocketOpen(0, "127.0.0.1"));
	const int port = PortOf(*server._socks[0]);
	Peer forger;  // sends and never reads
	const std::vector<uint8_t> ping = Command(MsgPing(1, ""));
	const uint32_t climb[][2] = {{4096, 1}, {8192, 1}, {8192, 2}, {8192, 4}, {8192, 5}};  // size, count
	const uint32_t seconds = 60;
	uint64_t sent = 0, pings = 0;
	uint32_t version = 0, next_task = 0;
	for (uint32_t ms = 0; ms < seconds * 1000; ms += PeriodInMs) {
		g_serverNow = 1000 + ms;
		if (ms == next_task) {
			const uint32_t *step = climb[std::min(version, 4u)];
			std::vector<uint8_t> task = Command(MsgTaskInit(++version, step[0], step[1], 799, ""));
			forger.Send(port, ping);
			forger.Send(port, task);
			sent += ping.size() + task.size();
			pings++;
			next_task += version < 5 ? BandWidthDetect::GrowAfterMs : 799 * PeriodInMs;
		}
		server.Update();
	}

	NetKit::SocketUdp::statistic stat;
	server._socks[0]->stat(stat);
	const uint64_t payload = stat.out_size + stat.discard_size - pings * ping.size();
	const uint64_t bound = BandWidthDetect::HostBudgetBytes + BandWidthDetect::HostRefillPerSecond * seconds;
	EXPECT_LE(payload, bound);
	EXPECT_GE(payload, bound * 9 / 10);  // the bound is what holds, not a refusal
	// 73.7 MB for the 760 bytes of 19 pings and 19 requests, the fewest
	// that draw it
	EXPECT_LT(payload / sent, 100000u);
}

// Pings from ever new addresses must not grow the server without end: it
// remembers a bounded number of hosts and forgets those gone quiet.
TEST(ProbeServer, RemembersABoundedNumberOfHostsAndForgetsIdleOnes)
{
	g_serverNow = 1000;
	BandWidthDetect server;
	RunOnFakeClock(server);
	System::ByteArray ping(Command(MsgPing(1, "")));
	System::PosixAddress from(AF_INET, "10.0.0.0", 4000);
	uint32_t ip = 0x0A000000;
	for (size_t i = 0; i <= BandWidthDetect::MaxHosts; i++) {
		ip++;
		uint32_t net = htonl(ip);
		from.set_ip(&net);
		ping.position(0);
		server.OnReceive(-1, from, ping);
	}
	EXPECT_EQ(server._hosts.size(), BandWidthDetect::MaxHosts);
	EXPECT_EQ(server._pingers.size(), BandWidthDetect::MaxPingers);
	server.TaskInit(-1, from, MsgTaskInit(1, 1024, 2, 300, ""));
	EXPECT_TRUE(server._tasks.empty());

	g_serverNow += BandWidthDetect::ClimbIdleMs + 1;
	server.Update();
	EXPECT_TRUE(server._hosts.empty());
	EXPECT_TRUE(server._pingers.empty());
	ping.position(0);
	server.OnReceive(-1, from, ping);
	server.TaskInit(-1, from, MsgTaskInit(1, 1024, 2, 300, ""));
	EXPECT_EQ(server._tasks.size(), 1u);
}

// Clients measured against the server, all on one fake clock: every step is
// taken and sent in full, so the top rate is measured, also by three checks
// from one address a minute: one player starting a game three times in a
// row, or three players behind one shared address at once.
TEST(ProbeServer, ThreeChecksFromOneAddressMeasureTheTopRate)
{
	struct Case {
		const char *name;
		bool at_once;
		int window_ms;  // how long each step measures
	} cases[] = {
		{"in a row", false, 1000},
		{"at once", true, 1000},
		// The most three checks can draw: clients so far away that each
		// next request arrives only as the burst before it ends.
		{"at once, every burst drawn in full", true, 1500},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		g_serverNow = 0xFFFFF000u;
		BandWidthDetect server;
		server._clock = ServerClock;
		ASSERT_TRUE(server.SocketOpen(0, "127.0.0.1"));
		const int port = PortOf(*server._socks[0]);
		int finished = 0;
		while (finished < 3) {
			// each with a socket of its own, as each linkprobe run has
			std::vector<std::unique_ptr<BandWidthClient>> clients(c.at_once ? 3 : 1);
			for (auto &client : clients) {
				client.reset(new BandWidthClient);
				client->_sensor._clock = ServerClock;
				client->_config_period = c.window_ms;
				ASSERT_TRUE(client->DetectStart("127.0.0.1", port));
			}
			for (int ms = 0; ms < 20000; ms++) {
				g_serverNow++;
				server.Update();
				bool all = true;
				for (auto &client : clients) {
					if (!client->CheckFinish()) client->DetectUpdate(0);
					all = all && client->CheckFinish();
				}
				if (all) break;
			}
			for (auto &client : clients) {
				SCOPED_TRACE(++finished);
				EXPECT_EQ(client->GetState(), 100);
				EXPECT_EQ(client->GetBandWidth(), 4096);
				EXPECT_EQ(client->_advanced, 5);
			}
		}
	}
}

// A burst sent to whatever address a request names would let anyone aim it
// at someone else.
TEST(ProbeServer, NoBurstToAHostThatDoesNotPing)
{
	struct Case {
		const char *name;
		bool ping;
		uint32_t count, repeat;
		int datagrams;
	} cases[] = {
		{"never pinged, the client's first step", false, 2, 30, 0},
		{"never pinged, the top rate for 4 s", false, 40, 799, 0},
		{"pinged, the top rate at once", true, 40, 799, 0},
		{"pinged, the client's first step", true, 2, 30, 60},
	};
	BandWidthDetect server;
	int port = StartOnFreePort(server);
	ASSERT_GT(port, 0);
	uint32_t host = INADDR_LOOPBACK + 20;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Peer peer(host++);
		if (c.ping) {
			std::vector<uint8_t> ping = Command(MsgPing(7, ""));
			peer.Send(port, ping);
			ASSERT_EQ(peer.Receive(5000), ping);
		}
		std::vector<uint8_t> task = Command(MsgTaskInit(1, 1024, c.count, c.repeat, ""));
		peer.Send(port, task);
		peer.Send(port, task);
		int got = 0;
		for (std::vector<uint8_t> d = peer.Receive(c.datagrams ? 5000 : 500); !d.empty(); d = peer.Receive(300))
			got++;
		EXPECT_EQ(got, c.datagrams);
	}
	server.ServiceStop();
}

TEST(ProbeServer, AnswersPingsAndBurstsAndSurvivesBadDatagrams)
{
	BandWidthDetect server;
	int port = StartOnFreePort(server);
	ASSERT_GT(port, 0);
	Peer peer;

	std::vector<uint8_t> ping = Command(MsgPing(0x01020304, "echo me"));
	std::vector<std::vector<uint8_t>> junk = {
		{'B', 'A', 'N', 'D', 0x01, 0x20, 1, 2, 3},           // ping cut short
		{'B', 'A', 'N', 'D', 0x03, 0x20, 1, 0, 0, 0, 0, 4},  // task cut short
		{'B', 'A', 'N', 'D', 0x01},                          // 5 bytes
		{'D', 'N', 'A', 'B', 0x01, 0x20, 4, 3, 2, 1, 0, 0, 0, 0},
		{'B', 'A', 'N', 'D', 0x02, 0x20, 4, 3, 2, 1, 0, 0, 0, 0},
		{'B', 'A', 'N', 'D', 0x77, 0x77, 9, 0, 0, 0},
	};
	for (const auto &bad : junk) peer.Send(port, bad);
	peer.Send(port, ping);
	EXPECT_EQ(peer.Receive(5000), ping);
	// nothing answers the junk, and the ping is echoed once
	EXPECT_TRUE(peer.Receive(200).empty());

	// 4 ticks of 3 datagrams of 100 bytes, stamped with version 9
	std::vector<uint8_t> task = Command(MsgTaskInit(9, 100, 3, 4, ""));
	peer.Send(port, task);
	peer.Send(port, task);
	std::vector<uint8_t> want(100, 0);
	const uint8_t head[] = {'B', 'A', 'N', 'D', 0x77, 0x77, 9, 0, 0, 0};
	std::copy(head, head + sizeof(head), want.begin());
	int got = 0;
	for (std::vector<uint8_t> d = peer.Receive(5000); !d.empty(); d = peer.Receive(300)) {
		EXPECT_EQ(d, want);
		got++;
	}
	EXPECT_EQ(got, 12);
	server.ServiceStop();
}

// A record whose text declares more bytes than the datagram carries would be
// read padded with zeros; echoing that would turn 14 bytes into 65,014.
TEST(ProbeServer, RecordsDeclaringMoreThanTheyCarryAreDropped)
{
	// header, the record's u32 fields, then the text's count and bytes
	auto declaring = [](uint16_t id, size_t fields, uint32_t declared, size_t carried) {
		std::vector<uint8_t> d = {'B', 'A', 'N', 'D', uint8_t(id & 0xFF), uint8_t(id >> 8)};
		d.resize(6 + 4 * fields, 0);
		for (int i = 0; i < 4; i++) d.push_back((declared >> (8 * i)) & 0xFF);
		d.resize(d.size() + carried, 'x');
		return d;
	};
	struct Case {
		const char *name;
		std::vector<uint8_t> datagram;
		bool echoed;
	} cases[] = {
		{"ping declaring 65,000 bytes", declaring(MsgPing::MID, 1, 65000, 0), false},
		{"ping declaring one byte more", declaring(MsgPing::MID, 1, 4, 3), false},
		{"ping carrying all it declares", declaring(MsgPing::MID, 1, 3, 3), true},
	};

	BandWidthDetect server;
	int port = StartOnFreePort(server);
	ASSERT_GT(port, 0);
	Peer peer;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		System::ByteArray a(c.datagram);
		if (c.echoed) {
			EXPECT_NO_THROW(server.OnReceive(-1, Client(5000), a));
		} else {
			try {
				server.OnReceive(-1, Client(5000), a);
				ADD_FAILURE() << "the record must be refused";
			} catch (const System::ByteError &e) {
				EXPECT_STREQ(e.what(), "ByteArray: require more data");
			}
		}
		peer.Send(port, c.datagram);
		std::vector<uint8_t> answer = peer.Receive(c.echoed ? 5000 : 300);
		if (c.echoed) EXPECT_EQ(answer, c.datagram);
		else EXPECT_TRUE(answer.empty()) << answer.size() << " bytes came back";
	}

	// A task request is held to the same rule: its sign runs short here.
	System::ByteArray task(declaring(MsgTaskInit::MID, 4, 2, 1));
	EXPECT_THROW(server.OnReceive(-1, Client(5000), task), System::ByteError);
	EXPECT_TRUE(server._tasks.empty());
	server.ServiceStop();
}

// One task that asks for sends by the ten thousand must not stall the
// worker: pings are answered and another client gets its figure meanwhile.
TEST(ProbeServer, AFloodTaskDoesNotStarveOtherClients)
{
	BandWidthDetect server;
	int port = StartOnFreePort(server);
	ASSERT_GT(port, 0);

	// The refused request of the issue, and the costliest one accepted.
	Peer flood, heavy, pinger;
	std::vector<uint8_t> ping = Command(MsgPing(42, ""));
	flood.Send(port, ping);
	flood.Send(port, Command(MsgTaskInit(1, 1, 41948, 799, "")));
	heavy.Send(port, ping);
	heavy.Send(port, Command(MsgTaskInit(1, 10, BandWidthDetect::MaxPacketsPerTick, 799, "")));
	EXPECT_EQ(heavy.Receive(5000), ping);
	EXPECT_EQ(heavy.Receive(5000).size(), 10u);

	pinger.Send(port, ping);
	EXPECT_EQ(pinger.Receive(2000), ping);

	BandWidthClient client;
	ASSERT_TRUE(client.DetectStart("127.0.0.1", port));
	uint32_t start = iclock();
	uint32_t renewed = start;
	uint32_t version = 1;
	while (!client.CheckFinish() && (int32_t)(iclock() - start) < 20000) {
		client.DetectUpdate(10);
		if ((int32_t)(iclock() - renewed) > 2000) {
			// keep the heavy task running for the whole measurement
			heavy.Send(port, ping);
			heavy.Send(port, Command(MsgTaskInit(++version, 10, BandWidthDetect::MaxPacketsPerTick, 799, "")));
			renewed = iclock();
		}
	}
	EXPECT_EQ(client.GetState(), 100);
	EXPECT_GT(client.GetBandWidth(), 0);
	server.ServiceStop();
}

TEST(ProbeServer, BindFailureIsReported)
{
	// Hold the port on every address so no server socket can take it.
	int port = 0;
	int fd = support::BoundUdpSocket(&port, INADDR_ANY);
	ASSERT_GE(fd, 0);

	const char *addresses[] = {"127.0.0.1", "*", "+"};
	for (const char *address : addresses) {
		SCOPED_TRACE(address);
		BandWidthDetect server;
		EXPECT_FALSE(server.ServiceStart(port, address));
		EXPECT_TRUE(server._socks.empty());
	}
	close(fd);

	// Text that is no address must not end up bound to every interface or
	// to the broadcast address.
	const char *unparsable[] = {"999.1.1.1", "1.2.3.4.5", "zz::q", "1:2:3:4:5:6:7:8:9"};
	for (const char *address : unparsable) {
		SCOPED_TRACE(address);
		BandWidthDetect server;
		EXPECT_FALSE(server.ServiceStart(0, address));
		EXPECT_TRUE(server._socks.empty());
	}
	BandWidthDetect named;
	EXPECT_TRUE(named.ServiceStart(0, "localhost"));
	named.ServiceStop();
}

TEST(ProbeServer, StarOpensOneSocketPerLocalAddress)
{
	std::string name;
	ASSERT_TRUE(System::GetHostName2(name));
	iPosixRes *res = iposix_res_get(name.c_str(), 4);
	std::vector<std::string> local;
	for (int i = 0; res && i < res->size; i++) {
		char text[64];
		if (isockaddr_ntop(AF_INET, res->address[i], text, sizeof(text))) local.push_back(text);
	}
	if (res) iposix_res_free(res);
	if (local.empty()) GTEST_SKIP() << "the host name does not resolve";
	for (const std::string &ip : local) {
		// tests talk to loopback addresses only
		if (ip.compare(0, 4, "127.") != 0) GTEST_SKIP() << "the host name resolves to " << ip;
	}

	BandWidthDetect server;
	int port = StartOnFreePort(server, "*");
	ASSERT_GT(port, 0);
	EXPECT_EQ(server._socks.size(), local.size());
	Peer peer;
	std::vector<uint8_t> ping = Command(MsgPing(7, ""));
	peer.Send(port, ping, local.back().c_str());
	EXPECT_EQ(peer.Receive(5000), ping);
}

namespace {

// Sends the bytes from the socket fd to the address: a datagram whose source
// is that socket's own address and port, as a forger would make one.
void SendFrom(int fd, const System::PosixAddress &to, const std::vector<uint8_t> &bytes)
{
	sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, to.address(), to.size());
}

uint64_t SentBy(const BandWidthDetect &server)
{
	NetKit::SocketUdp::statistic stat;
	server._socks[0]->stat(stat);
	return stat.out_count + stat.discard_count;
}

// This machine's first address that is not a loopback one, or "".
std::string InterfaceAddress(int family)
{
	std::string found;
	struct ifaddrs *all = nullptr;
	if (getifaddrs(&all) != 0) return found;
	for (struct ifaddrs *ifa = all; ifa && found.empty(); ifa = ifa->ifa_next) {
		if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != family || (ifa->ifa_flags & IFF_LOOPBACK))
			continue;
		found = System::PosixAddress(ifa->ifa_addr).get_ip_text();
	}
	freeifaddrs(all);
	return found;
}

// CPU time the process has used, in clock ticks.
long CpuTicks(pid_t pid)
{
	std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
	std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	size_t close = text.rfind(')');
	if (close == std::string::npos) return -1;
	std::istringstream fields(text.substr(close + 2));
	std::string skip;
	for (int i = 0; i < 11; i++) fields >> skip;  // state to cmajflt
	long user = -1, system = -1;
	fields >> user >> system;
	return user + system;
}

}  // namespace

// An answer to a ping is a ping again: one from the server's own address
// and port would be answered to itself for ever. Whatever reaches one of
// its sockets from one of them is dropped, whichever address the socket is
// bound to.
TEST(ProbeServer, NeverAnswersItsOwnAddresses)
{
	const std::string v4 = InterfaceAddress(AF_INET), v6 = InterfaceAddress(AF_INET6);
	struct Case {
		const char *name;
		const char *bound;
		std::string from;
		int port_offset;  // of the source from the server's port
		bool own;
		bool send;  // feed the ping (only loopback addresses are answered to)
	} cases[] = {
		{"every address, from 127.0.0.1", "0.0.0.0", "127.0.0.1", 0, true, true},
		{"every address, from another loopback address", "0.0.0.0", "127.0.0.9", 0, true, true},
		{"every address, from the unspecified address", "0.0.0.0", "0.0.0.0", 0, true, false},
		{"every address, from an interface address", "0.0.0.0", v4, 0, true, false},
		{"every address, another port of 127.0.0.1", "0.0.0.0", "127.0.0.1", 1, false, true},
		{"every address, another port of an interface address", "0.0.0.0", v4, 1, false, false},
		{"127.0.0.1, from itself", "127.0.0.1", "127.0.0.1", 0, true, true},
		{"127.0.0.1, from its port on another loopback address", "127.0.0.1", "127.0.0.9", 0, false, true},
		{"every IPv6 address, from ::1", "::", "::1", 0, true, true},
		{"every IPv6 address, from an interface address", "::", v6, 0, true, false},
		{"::1, from another port", "::1", "::1", 1, false, true},
	};
	const std::vector<uint8_t> ping = Command(MsgPing(7, ""));
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		if (c.from.empty()) continue;  // no such interface address here
		g_serverNow = 1000;
		BandWidthDetect server;
		server._clock = ServerClock;
		if (!server.SocketOpen(0, c.bound)) {
			ASSERT_NE(strchr(c.bound, ':'), nullptr) << "cannot bind " << c.bound;
			continue;  // no IPv6 here
		}
		const int port = PortOf(*server._socks[0]);
		const int family = strchr(c.bound, ':') ? AF_INET6 : AF_INET;
		const System::PosixAddress from(family, c.from.c_str(), port + c.port_offset);
		EXPECT_EQ(server.FromItself(from), c.own);
		if (!c.send) continue;

		// Through the server as it receives: from its own socket, the
		// forged ping is dropped; from another port it is answered.
		const uint64_t before = SentBy(server);
		System::ByteArray a(ping);
		server.OnReceive(0, from, a);
		ASSERT_EQ(SentBy(server) - before, c.own ? 0u : 1u);
		if (c.own && c.port_offset == 0) {
			SendFrom(server._socks[0]->get_fd(), from, ping);
			g_serverNow += 10;
			for (int i = 0; i < 3; i++) server.Update();
			EXPECT_EQ(SentBy(server) - before, 0u);
		}
	}
}

// A forged ping seen from the outside: a probe server bound to every address
// gets one ping forged from 127.0.0.1 and its own port. It must stay idle
// and still measure a client. The server runs in a child process, so that
// its CPU time can be read and it can be ended whatever it does.
TEST(ProbeServer, AForgedPingFromItselfLeavesTheServerIdle)
{
	int ports[2];
	ASSERT_EQ(pipe(ports), 0);
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		close(ports[0]);
		BandWidthDetect server;
		int port = server.ServiceStart(0, nullptr) ? PortOf(*server._socks[0]) : -1;
		if (port > 0)
			SendFrom(server._socks[0]->get_fd(), System::PosixAddress(AF_INET, "127.0.0.1", port),
				Command(MsgPing(1, "")));
		if (write(ports[1], &port, sizeof(port)) != sizeof(port) || port < 0) _exit(1);
		for (;;) pause();
	}
	close(ports[1]);
	struct Ended {
		pid_t pid;
		~Ended()
		{
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
	} ended = {child};
	int port = -1;
	pollfd p = {ports[0], POLLIN, 0};
	if (poll(&p, 1, 20000) == 1 && read(ports[0], &port, sizeof(port)) != sizeof(port)) port = -1;
	close(ports[0]);
	ASSERT_GT(port, 0);

	// Answering itself took a whole core; idle, its worker wakes every 3 ms.
	// Against what the machine gave it in the time, not a fixed figure.
	const double tick = sysconf(_SC_CLK_TCK);
	const long cpu_before = CpuTicks(child);
	const auto wall_before = std::chrono::steady_clock::now();
	std::this_thread::sleep_for(std::chrono::seconds(2));
	const double cpu = (CpuTicks(child) - cpu_before) / tick;
	const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
	ASSERT_GE(cpu_before, 0);
	EXPECT_LT(cpu, 0.25 * wall) << cpu << " s of CPU in " << wall << " s";

	BandWidthClient client;
	ASSERT_TRUE(client.DetectStart("127.0.0.1", port));
	const uint32_t start = iclock();
	while (!client.CheckFinish() && (int32_t)(iclock() - start) < 30000) client.DetectUpdate(10);
	EXPECT_EQ(client.GetState(), 100);
	EXPECT_GT(client.GetBandWidth(), 0);
}

// Two servers with one ping forged between them answer each other's
// answers; each answers an address a bounded number of pings a second, so
// the exchange runs dry after a few tens of datagrams.
TEST(ProbeServer, TwoServersForgedIntoTalkingExchangeATrickle)
{
	g_serverNow = 1000;
	BandWidthDetect a, b;
	a._clock = b._clock = ServerClock;
	ASSERT_TRUE(a.SocketOpen(0, "127.0.0.1"));
	ASSERT_TRUE(b.SocketOpen(0, "127.0.0.1"));
	SendFrom(b._socks[0]->get_fd(), System::PosixAddress(AF_INET, "127.0.0.1", PortOf(*a._socks[0])),
		Command(MsgPing(1, "")));
	uint64_t after_first_second = 0;
	for (int ms = 0; ms < 3000; ms++) {
		g_serverNow++;
		a.Update();
		b.Update();
		if (ms == 999) after_first_second = SentBy(a) + SentBy(b);
	}
	const uint64_t sent = SentBy(a) + SentBy(b);
	EXPECT_GT(sent, 0u);
	// a second's worth each, and what refills while it lasts
	EXPECT_LE(sent, 2u * (BandWidthDetect::MaxPingsPerSecond + 4));
	EXPECT_EQ(sent, after_first_second) << "the exchange goes on";
}

// What one address is answered: every ping of a client's pace, a bounded
// number of a flood's, and a flood from one address leaves another alone.
TEST(ProbeServer, PingsAnsweredFromOneAddressAreBounded)
{
	struct Case {
		const char *name;
		int seconds;
		int every_ms;   // one ping each
		int at_once;    // pings at each
		uint64_t most;  // answers at most (and at least, for a client)
		bool all;
	} cases[] = {
		{"a client: two every 100 ms", 10, 100, 2, 2 * 10 * 10 + 2, true},
		{"a client starting: four at once", 1, 1000, 4, 4, true},
		{"a flood at once", 1, 1000, 1000, BandWidthDetect::MaxPingsPerSecond, false},
		{"a flood of one a millisecond", 5, 1, 1, BandWidthDetect::MaxPingsPerSecond * 6u, false},
	};
	const std::vector<uint8_t> ping = Command(MsgPing(7, ""));
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		g_serverNow = 0xFFFFF000u;  // across the clock's wrap
		BandWidthDetect server;
		server._clock = ServerClock;
		ASSERT_TRUE(server.SocketOpen(0, "127.0.0.1"));
		Peer flooder, client;
		System::PosixAddress from = Client(flooder.port), honest = Client(client.port);
		uint64_t pings = 0, client_pings = 0, answers = 0;
		for (int ms = 0; ms < c.seconds * 1000; ms++) {
			g_serverNow++;
			server.Update();
			if (ms % c.every_ms == 0) {
				for (int i = 0; i < c.at_once; i++, pings++) {
					System::ByteArray a(ping);
					const uint64_t before = SentBy(server);
					server.OnReceive(0, from, a);
					answers += SentBy(server) - before;
				}
			}
			if (ms % 100 == 0) {
				for (int i = 0; i < 2; i++, client_pings++) {
					System::ByteArray a(ping);
					server.OnReceive(0, honest, a);
				}
			}
		}
		if (c.all) {
			EXPECT_EQ(answers, pings);
		}
		EXPECT_LE(answers, c.most);
		EXPECT_GT(answers, 0u);
		// the client beside it: every ping answered
		EXPECT_EQ(SentBy(server), answers + client_pings);
	}
}
