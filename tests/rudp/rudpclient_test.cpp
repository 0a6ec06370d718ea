// The Rudp client against the loopback Rudp server: connecting, ordered
// exchange over a lossy relay, loss of the server and reconnection, and
// datagrams that must not hurt either end.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fakes/FakeRudpServer.h"
#include "fakes/UdpRelay.h"
#include "rudp/rudpclient.h"
#include "rudp/transport.h"

using fakes::FakeRudpServer;
using Rudp::RudpClient;
using Rudp::Session;

namespace {

typedef std::vector<unsigned char> Bytes;

// Drives a client from the test thread.
struct Driver {
	// The client is driven entirely from the test thread through update and wait; tracing goes to
	// NetKit::Trace::Null.
	RudpClient client{&NetKit::Trace::Null};
	std::vector<std::pair<int, std::string>> inbox;

	// Each round updates, drains received messages, checks done and waits 1 ms. A final check
	// after the deadline still counts a condition met on the last round.
	bool RunUntil(const std::function<bool()> &done, int limit_ms)
	{
		auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
		while (std::chrono::steady_clock::now() < end) {
			client.update();
			Drain();
			if (done()) return true;
			client.wait(1);
		}
		return done();
	}
	void Run(int ms)
	{
		// Runs the client for ms milliseconds with a condition that is never met.
		RunUntil([] { return false; }, ms);
	}
	void Drain()
	{
		// recv returning -1 means nothing is left. -2 is recorded as an inbox entry with carrier
		// -2 and empty text, which the oversized-message test expects first. Any other value is
		// the size of a message on the returned carrier.
		char buffer[RudpClient::RECV_LIMIT];
		for (;;) {
			int carrier = -1;
			int size = client.recv(&carrier, buffer);
			if (size == -1) break;
			if (size == -2) {
				inbox.emplace_back(-2, "");
				continue;
			}
			inbox.emplace_back(carrier, std::string(buffer, (size_t)size));
		}
	}
	bool Send(const std::string &text)
	{
		// Sending happens while holding client.lock() for the scope of the call.
		System::CriticalScope scope(client.lock());
		return client.send(text.data(), (int)text.size());
	}
	bool Connect(int port)
	{
		// connect must succeed and set_options must return 0, then the handshake gets up to 10 s
		// to reach STATE_ESTABLISHED.
		if (!client.connect("127.0.0.1", port)) return false;
		EXPECT_EQ(client.set_options(), 0);
		return RunUntil([&] { return client.state() == Session::STATE_ESTABLISHED; }, 10000);
	}
	std::vector<std::string> Carrier(int carrier) const
	{
		std::vector<std::string> out;
		for (auto &m : inbox) {
			if (m.first == carrier) out.push_back(m.second);
		}
		return out;
	}
	// sends count messages and waits for their echoes on the ARQ carrier
	bool Exchange(int count, int limit_ms, const std::string &tag = "msg")
	{
		// base skips echoes from earlier exchanges, so Exchange can be called again on the same
		// Driver.
		size_t base = Carrier(Session::CARRIER_ARQ).size();
		std::vector<std::string> sent;
		for (int i = 0; i < count; i++) {
			// Each message is padded with i % 40 dots, so lengths vary; message 41 gets one dot.
			sent.push_back(tag + "-" + std::to_string(i) + std::string((size_t)(i % 40), '.'));
			if (!Send(sent.back())) return false;
		}
		// Waits until base plus count echoes have arrived, then requires them to match the sent
		// texts exactly and in order.
		bool done = RunUntil([&] { return Carrier(Session::CARRIER_ARQ).size() >= base + sent.size(); },
			limit_ms);
		std::vector<std::string> got = Carrier(Session::CARRIER_ARQ);
		got.erase(got.begin(), got.begin() + (long)base);
		EXPECT_EQ(got, sent);
		return done && got == sent;
	}
};

}

TEST(RudpClient, ExchangesThousandMessagesInOrderAtTenPercentLoss)
{
	FakeRudpServer server;
	ASSERT_TRUE(server.Start());
	// The relay is seeded with 7 and drops 10% each way. Asserting a loss in both directions shows
	// the exchange really crossed loss.
	fakes::UdpRelay relay(7);
	ASSERT_TRUE(relay.Start("127.0.0.1", server.Port()));
	fakes::LinkShape shape;
	shape.loss = 0.10;
	relay.SetShape(shape);

	Driver d;
	ASSERT_TRUE(d.Connect(relay.Port()));
	EXPECT_TRUE(d.Exchange(1000, 60000));
	EXPECT_GT(relay.Counters(fakes::UdpRelay::ToServer).lost, 0u);
	EXPECT_GT(relay.Counters(fakes::UdpRelay::ToClient).lost, 0u);
}

TEST(RudpClient, DamagedDatagramsAreDroppedAndTheLinkGoesOn)
{
	FakeRudpServer server;
	ASSERT_TRUE(server.Start());
	FakeRudpServer::Faults faults;
	// 5% of the server's datagrams get a bad checksum and 5% of its combined packets are
	// truncated.
	faults.bad_checksum = 0.05;
	faults.truncated_combined = 0.05;
	server.SetFaults(faults);
	Driver d;
	ASSERT_TRUE(d.Connect(server.Port()));
	EXPECT_TRUE(d.Exchange(200, 30000));
	// the good entry in front of each truncated one still arrives
	EXPECT_FALSE(d.Carrier(Session::CARRIER_RAW).empty());
	// Every raw-carrier message must be the text "ok".
	for (auto &m : d.Carrier(Session::CARRIER_RAW)) EXPECT_EQ(m, "ok");
}

TEST(RudpClient, ReportsTheServerGoneAndReconnectsAfterItsRestart)
{
	FakeRudpServer server;
	ASSERT_TRUE(server.Start());
	int port = server.Port();
	Driver d;
	// A 1500 ms ping time-out lets the client notice the stopped server within the 15 s wait.
	d.client.set_ping_timeout(1500);
	ASSERT_TRUE(d.Connect(port));
	ASSERT_TRUE(d.Exchange(5, 10000, "before"));
	// The first session's hid is kept so the reconnection can be shown to get a different one.
	IUINT32 first_hid = d.client.session_hid();

	server.Stop();
	ASSERT_TRUE(d.RunUntil([&] { return d.client.state() == Session::STATE_CLOSING; }, 15000));
	// Once closing, send is expected to return false.
	EXPECT_TRUE(d.Send("too late") == false);

	// The server restarts on the same port and the same Driver connects again.
	ASSERT_TRUE(server.Start(port));
	ASSERT_TRUE(d.Connect(port));
	EXPECT_NE(d.client.session_hid(), first_hid);
	EXPECT_TRUE(d.Exchange(5, 10000, "after"));
}

TEST(RudpClient, IdleLinkStaysUpWhenKeepAliveExceedsPingTimeout)
{
	FakeRudpServer server;
	server.SetPingPeriod(0);
	ASSERT_TRUE(server.Start());
	Driver d;
	// Keep-alive is 10 s while the ping time-out is 2 s; 3 s of idle must still leave the session
	// established.
	d.client.set_keepalive(10000);
	d.client.set_ping_timeout(2000);
	ASSERT_TRUE(d.Connect(server.Port()));
	d.Run(3000);
	EXPECT_EQ(d.client.state(), Session::STATE_ESTABLISHED);
}

TEST(RudpClient, OversizedMessageIsDroppedAndLaterOnesArrive)
{
	FakeRudpServer server;
	ASSERT_TRUE(server.Start());
	Driver d;
	ASSERT_TRUE(d.Connect(server.Port()));
	// One byte over RECV_LIMIT is still accepted by send. The receiver shows it as a -2 entry
	// first, and "behind" must then arrive on the ARQ carrier.
	ASSERT_TRUE(d.Send(std::string(RudpClient::RECV_LIMIT + 1, 'x')));
	ASSERT_TRUE(d.Send("behind"));
	ASSERT_TRUE(d.RunUntil([&] { return !d.Carrier(Session::CARRIER_ARQ).empty(); }, 10000));
	ASSERT_GE(d.inbox.size(), 2u);
	EXPECT_EQ(d.inbox[0].first, -2);
	EXPECT_EQ(d.Carrier(Session::CARRIER_ARQ), (std::vector<std::string>{"behind"}));
}

TEST(RudpClient, DatagramsFromOtherAddressesAreIgnored)
{
	FakeRudpServer server;
	ASSERT_TRUE(server.Start());
	Driver d;
	ASSERT_TRUE(d.Connect(server.Port()));

	// a well-formed close request for this very session, from a stranger
	Rudp::ProtocolUdp stranger;
	// Port 0 lets the system pick the stranger's port, so its address differs from the server's.
	ASSERT_TRUE(stranger.open("127.0.0.1", 0));
	unsigned char body[8];
	IUINT32 conv = d.client.session_conv(), hid = d.client.session_hid();
	// The body is conv then hid, four bytes each with the low byte first, matching this session
	// exactly.
	for (int i = 0; i < 4; i++) {
		body[i] = (unsigned char)(conv >> (8 * i));
		body[4 + i] = (unsigned char)(hid >> (8 * i));
	}
	System::PosixAddress to(AF_INET, "127.0.0.1", d.client.local_port());
	for (int i = 0; i < 3; i++) {
		auto packet = Rudp::ProtocolPacket::make(body, sizeof(body));
		packet->cmd = Session::CMD_CLOSE;
		// Each of the three close requests gets its own id.
		packet->id = (IUINT8)(i + 1);
		ASSERT_TRUE(stranger.send(*packet, to));
	}
	d.Run(300);
	EXPECT_EQ(d.client.state(), Session::STATE_ESTABLISHED);
	EXPECT_TRUE(d.Exchange(3, 10000));
}

TEST(RudpFuzz, ClientSurvivesFuzzedDatagramsFromItsServer)
{
	FakeRudpServer server;
	ASSERT_TRUE(server.Start());
	Driver d;
	ASSERT_TRUE(d.Connect(server.Port()));

	// Fixed seeds keep every fuzz run the same.
	std::mt19937 rng(11);
	auto bytes = [&](size_t n) {
		Bytes b(n);
		for (auto &x : b) x = (unsigned char)rng();
		return b;
	};
	const int protocols[] = {0, 1, 2, 3, 238, 255, 7};
	const int commands[] = {17, 17, 17, 18, 20, 22, 23, 24, 25, 26, 27, 30};
	for (int round = 0; round < 20; round++) {
		for (int i = 0; i < 40; i++) {
			// Each iteration sends 0 to 63 random raw bytes, then a framed packet with a listed
			// command, a listed protocol and 0 to 79 random payload bytes.
			server.InjectRaw(bytes(rng() % 64));
			int cmd = commands[rng() % (sizeof(commands) / sizeof(commands[0]))];
			int protocol = protocols[rng() % (sizeof(protocols) / sizeof(protocols[0]))];
			Bytes payload = bytes(rng() % 80);
			if (protocol == 255 && payload.size() > 12 && (rng() & 1)) {
				payload[0] = 0xEC;  // past the outer checksum, into the group logic
			}
			server.InjectPacket(cmd, protocol, payload);
		}
		d.Run(20);
	}
	EXPECT_EQ(d.client.state(), Session::STATE_ESTABLISHED);
	// nonsense may have cost this session its carriers' state, not the client
	d.inbox.clear();
	ASSERT_TRUE(d.Connect(server.Port()));
	EXPECT_TRUE(d.Exchange(10, 10000, "again"));
}

TEST(RudpFuzz, ServerSurvivesFuzzedDatagrams)
{
	FakeRudpServer server;
	ASSERT_TRUE(server.Start());
	System::PosixAddress to(AF_INET, "127.0.0.1", server.Port());
	Rudp::ProtocolUdp attacker;
	ASSERT_TRUE(attacker.open("127.0.0.1", 0));

	std::mt19937 rng(5);
	// Builds a conv and hid header followed by extra random bytes, and gives each packet a random
	// id.
	auto send = [&](int cmd, int protocol, IUINT32 conv, IUINT32 hid, size_t extra) {
		Bytes body(8 + extra);
		for (int i = 0; i < 4; i++) {
			body[i] = (unsigned char)(conv >> (8 * i));
			body[4 + i] = (unsigned char)(hid >> (8 * i));
		}
		for (size_t i = 8; i < body.size(); i++) body[i] = (unsigned char)rng();
		auto packet = Rudp::ProtocolPacket::make(body.data(), body.size());
		packet->cmd = (IUINT8)cmd;
		packet->protocol = (IUINT8)protocol;
		packet->id = (IUINT8)rng();
		attacker.send(*packet, to);
	};
	// open a session as a client would, then feed it nonsense
	send(Session::CMD_CONNECT, 0, 4242, 1, 0);
	std::vector<FakeRudpServer::SessionInfo> sessions;
	for (int i = 0; i < 200 && sessions.empty(); i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
		sessions = server.Sessions();
	}
	ASSERT_EQ(sessions.size(), 1u);
	// The confirm uses the hid the server assigned.
	send(Session::CMD_CONFIRM, 0, 4242, sessions[0].hid, 0);

	const int protocols[] = {0, 1, 2, 3, 238, 255, 9};
	for (int i = 0; i < 1500; i++) {
		Bytes raw(rng() % 48);
		for (auto &x : raw) x = (unsigned char)rng();
		attacker.send_raw(raw.data(), raw.size(), to);
		// Commands are drawn from 17 to 27. Close and close-ack are swapped for data so the
		// session is never closed on purpose.
		int cmd = 17 + (int)(rng() % 11);
		if (cmd == Session::CMD_CLOSE || cmd == Session::CMD_CLOSE_ACK) cmd = Session::CMD_DATA;
		send(cmd, protocols[rng() % 7], 4242, sessions[0].hid, rng() % 100);
		// A 2 ms pause every 100 iterations.
		if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}

	// still serving: a real client connects and exchanges
	Driver d;
	ASSERT_TRUE(d.Connect(server.Port()));
	EXPECT_TRUE(d.Exchange(10, 10000));
}
