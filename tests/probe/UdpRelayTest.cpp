// The loopback relay that the probe (and other suites) shape traffic with.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/UdpRelay.h"
#include "support/ports.h"

using fakes::LinkShape;
using fakes::UdpRelay;

namespace {

// Gives the helpers below one way to get a bound UDP socket; the port it reports is what
// EchoServer gives the relay as its server.
int BoundSocket(int *port)
{
	return support::BoundUdpSocket(port);
}

void SendTo(int fd, int port, const std::string &text)
{
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	a.sin_port = htons(static_cast<uint16_t>(port));
	// The send result is ignored: a datagram that never leaves only shows up later as a missing
	// reply.
	sendto(fd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&a), sizeof(a));
}

// Receives one datagram, or "" after wait_ms.
std::string Receive(int fd, int wait_ms, int *from_port = nullptr)
{
	pollfd p = {fd, POLLIN, 0};
	// A time-out (0) and a poll error (-1) both return an empty string, so every caller treats ""
	// as the end of the traffic.
	if (poll(&p, 1, wait_ms) <= 0) return "";
	// 64 KiB holds any UDP payload, so no datagram is cut short.
	char buf[65536];
	sockaddr_in from = {};
	socklen_t len = sizeof(from);
	ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &len);
	// If recvfrom fails, from keeps its zeroed port, so the caller sees 0.
	if (from_port) *from_port = ntohs(from.sin_port);
	// A zero-length datagram looks the same as a time-out here.
	return n > 0 ? std::string(buf, n) : "";
}

// Echoes every datagram back to its sender, prefixed with the sender's port.
class EchoServer {
public:
	// Members are initialised in declaration order (port, fd, stop, thread), so Run starts with a
	// bound socket and a cleared stop flag.
	EchoServer() : fd(BoundSocket(&port)), thread([this] { Run(); }) {}
	~EchoServer()
	{
		// Setting stop before join lets Run leave its loop within one 20 ms poll, and the socket
		// is closed only after the thread can no longer use it.
		stop = true;
		thread.join();
		close(fd);
	}
	int port = 0;  // before fd: BoundSocket fills it
	int fd;

private:
	void Run()
	{
		while (!stop) {
			int from = 0;
			// The 20 ms wait limits how long destruction takes to notice stop.
			std::string got = Receive(fd, 20, &from);
			// The reply goes back to the source port the datagram came from. The prefix lets a
			// test see which source the server saw.
			if (!got.empty()) SendTo(fd, from, std::to_string(from) + ":" + got);
		}
	}
	std::atomic<bool> stop{false};
	std::thread thread;
};

// A client on its own socket, so the relay sees it as a separate source.
struct RelayClient {
	RelayClient() : fd(BoundSocket(nullptr)) {}
	~RelayClient() { close(fd); }
	int fd;
};

double SecondsSince(std::chrono::steady_clock::time_point t)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

// Two clients must reach the server from two different source ports, and a later datagram from one
// client must reuse that client's port.
TEST(UdpRelay, ForwardsBothWaysWithOneSourcePerClient)
{
	EchoServer server;
	UdpRelay relay;
	ASSERT_TRUE(relay.Start("127.0.0.1", server.port));
	RelayClient a, b;
	SendTo(a.fd, relay.Port(), "from-a");
	SendTo(b.fd, relay.Port(), "from-b");
	// The 5 s wait only limits a failing run; a passing run returns as soon as the echo arrives.
	std::string ra = Receive(a.fd, 5000), rb = Receive(b.fd, 5000);
	ASSERT_NE(ra.find(":from-a"), std::string::npos);
	ASSERT_NE(rb.find(":from-b"), std::string::npos);
	// the server saw two distinct sources
	EXPECT_NE(ra.substr(0, ra.find(':')), rb.substr(0, rb.find(':')));
	// a second datagram from a keeps its source
	SendTo(a.fd, relay.Port(), "again");
	std::string ra2 = Receive(a.fd, 5000);
	EXPECT_EQ(ra2.substr(0, ra2.find(':')), ra.substr(0, ra.find(':')));
	// Three datagrams went up (from-a, from-b, again) and three echoes came down.
	EXPECT_EQ(relay.Counters(UdpRelay::ToServer).forwarded, 3u);
	EXPECT_EQ(relay.Counters(UdpRelay::ToClient).forwarded, 3u);
	relay.Stop();
	relay.Stop();  // stopping twice is harmless
}

TEST(UdpRelay, RateAndDelayHoldDatagramsBack)
{
	EchoServer server;
	UdpRelay relay;
	LinkShape slow;
	slow.rate = 50000;  // 20 KB take at least 0.4 s
	relay.SetShape(UdpRelay::ToServer, slow);
	LinkShape late;
	late.delay_ms = 150;
	relay.SetShape(UdpRelay::ToClient, late);
	ASSERT_TRUE(relay.Start("127.0.0.1", server.port));
	RelayClient c;
	auto start = std::chrono::steady_clock::now();
	// 20 datagrams of 1000 bytes are 20000 bytes; at 50000 per second that is 0.4 s. The last echo
	// is then delayed a further 150 ms, so the bound is 0.38 + 0.15 s, leaving 0.02 s of slack.
	for (int i = 0; i < 20; i++) SendTo(c.fd, relay.Port(), std::string(1000, 'x'));
	int got = 0;
	while (got < 20 && !Receive(c.fd, 5000).empty()) got++;
	EXPECT_EQ(got, 20);
	// only lower bounds: the relay may be slower than asked, never faster
	EXPECT_GE(SecondsSince(start), 0.38 + 0.15);
}

// At 10000 per second with a 5000-byte queue, 30 back-to-back datagrams of 1000 bytes cannot all
// be held.
TEST(UdpRelay, QueueLimitDropsTheExcess)
{
	EchoServer server;
	UdpRelay relay;
	LinkShape shape;
	shape.rate = 10000;
	shape.queue_bytes = 5000;
	relay.SetShape(UdpRelay::ToServer, shape);
	ASSERT_TRUE(relay.Start("127.0.0.1", server.port));
	RelayClient c;
	for (int i = 0; i < 30; i++) SendTo(c.fd, relay.Port(), std::string(1000, 'q'));
	int got = 0;
	while (!Receive(c.fd, 1000).empty()) got++;
	fakes::LinkCounters up = relay.Counters(UdpRelay::ToServer);
	EXPECT_EQ(up.received, 30u);
	EXPECT_GT(up.overflowed, 0u);
	// No other impairment is set, so each datagram is either forwarded or overflowed.
	EXPECT_EQ(up.forwarded + up.overflowed, 30u);
	EXPECT_EQ(got, static_cast<int>(up.forwarded));
}

// Each impairment runs twice with seed 42, on a fresh relay and server each time. Equal counters
// across the two runs show that the draws depend only on the seed and the traffic.
TEST(UdpRelay, SeededImpairmentsAreRepeatable)
{
	struct Case {
		const char *name;
		LinkShape shape;
	};
	LinkShape lossy;
	lossy.loss = 0.5;
	LinkShape doubled;
	doubled.duplicate = 0.5;
	LinkShape shuffled;
	shuffled.reorder = 0.3;
	shuffled.reorder_ms = 200;
	const Case cases[] = {{"loss", lossy}, {"duplicate", doubled}, {"reorder", shuffled}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<fakes::LinkCounters> runs;
		std::vector<std::vector<int>> orders;
		for (int run = 0; run < 2; run++) {
			EchoServer server;
			UdpRelay relay(42);
			relay.SetShape(UdpRelay::ToServer, c.shape);
			ASSERT_TRUE(relay.Start("127.0.0.1", server.port));
			RelayClient client;
			// The payloads are the indices 0 to 39, so the echoed order can be read back with stoi
			// after the port prefix.
			for (int i = 0; i < 40; i++) SendTo(client.fd, relay.Port(), std::to_string(i));
			std::vector<int> order;
			for (;;) {
				// 500 ms of silence ends a run; this is longer than reorder_ms, so datagrams that
				// were held back still arrive.
				std::string got = Receive(client.fd, 500);
				if (got.empty()) break;
				order.push_back(std::stoi(got.substr(got.find(':') + 1)));
			}
			runs.push_back(relay.Counters(UdpRelay::ToServer));
			orders.push_back(order);
		}
		EXPECT_EQ(runs[0].lost, runs[1].lost);
		EXPECT_EQ(runs[0].duplicated, runs[1].duplicated);
		EXPECT_EQ(runs[0].reordered, runs[1].reordered);
		const fakes::LinkCounters &r = runs[0];
		EXPECT_EQ(r.received, 40u);
		// Each loss removes one forward and each duplicate adds one; for example 40 received, 12
		// lost and 0 duplicated gives 28.
		EXPECT_EQ(r.forwarded, r.received - r.lost + r.duplicated);
		EXPECT_EQ(orders[0].size(), r.forwarded);
		if (c.shape.loss > 0) {
			// With loss 0.5 over 40 datagrams, about 20 losses are expected; 5 and 35 are wide
			// bounds around that.
			EXPECT_GT(r.lost, 5u);
			EXPECT_LT(r.lost, 35u);
		}
		if (c.shape.duplicate > 0) {
			EXPECT_GT(r.duplicated, 5u);
		}
		if (c.shape.reorder > 0) {
			EXPECT_GT(r.reordered, 3u);
			// Reordering must change the arrival order but lose nothing: all 40 indices are still
			// present.
			EXPECT_FALSE(std::is_sorted(orders[0].begin(), orders[0].end()));
			std::set<int> all(orders[0].begin(), orders[0].end());
			EXPECT_EQ(all.size(), 40u);
		}
	}
}
