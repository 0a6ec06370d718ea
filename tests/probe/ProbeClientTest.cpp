// The probe client: its endpoint's handling of server datagrams and the
// measuring state machine, driven by a scripted server and a fake clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tools/BandWidthDetect.h"
#include "probe/ProbePeer.h"

using namespace Brumeway;
using probetest::Command;
using probetest::Peer;

namespace {

uint32_t g_now = 0;
uint32_t FakeClock() { return g_now; }


std::vector<uint8_t> Payload(uint32_t version, int size)
{
	std::vector<uint8_t> d(size, 0);
	const uint8_t head[] = {'B', 'A', 'N', 'D', 0x77, 0x77};
	std::copy(head, head + 6, d.begin());
	for (int i = 0; i < 4 && 6 + i < size; i++) d[6 + i] = (version >> (8 * i)) & 0xFF;
	return d;
}

template <class Record>
Record Parse(const std::vector<uint8_t> &bytes)
{
	System::ByteArray a(bytes);
	a.position(4);
	Record r;
	r.unmarshal(a);
	return r;
}

}  // namespace

TEST(ProbeSensor, SortsServerDatagrams)
{
	BandWidthSensor sensor;
	sensor._clock = FakeClock;
	g_now = 1000;

	auto feed = [&](const std::vector<uint8_t> &bytes) {
		System::ByteArray a(bytes);
		sensor.OnReceive(a);
	};
	feed(Command(MsgPing(900, "")));  // 100 ms echo
	EXPECT_TRUE(sensor.IsAlive());
	EXPECT_EQ(sensor.GetRtt(), (40u * 80 + 100 * 20) / 100);

	feed(Payload(5, 1024));
	feed(Payload(3, 1024));  // older: kept at 5
	EXPECT_EQ(sensor.GetRemoteVersion(), 5u);
	feed(Payload(7, 10));  // newer than asked still counts
	EXPECT_EQ(sensor.GetRemoteVersion(), 7u);

	// ignored without error
	feed({'B', 'A', 'N', 'D', 0x77});
	feed({'D', 'N', 'A', 'B', 0x77, 0x77, 9, 0, 0, 0});
	feed({'B', 'A', 'N', 'D', 0x02, 0x20, 9, 0, 0, 0});
	feed({'B', 'A', 'N', 'D', 0x03, 0x20, 9, 0, 0, 0});
	EXPECT_EQ(sensor.GetRemoteVersion(), 7u);

	// short records throw for the receive loop to drop
	EXPECT_THROW(feed(Payload(9, 9)), System::ByteError);
	EXPECT_THROW(feed({'B', 'A', 'N', 'D', 0x01, 0x20, 1, 2, 3}), System::ByteError);
	EXPECT_EQ(sensor.GetRemoteVersion(), 7u);
}

TEST(ProbeSensor, TalksOnlyToItsServerAndDropsBadDatagrams)
{
	Peer server, stranger;
	BandWidthSensor sensor;
	ASSERT_TRUE(sensor.Open("127.0.0.1", server.port));

	// Open sends two ping pairs at once, 14 bytes each.
	std::vector<std::vector<uint8_t>> pings;
	for (int i = 0; i < 4; i++) pings.push_back(server.Receive(5000));
	for (const auto &p : pings) ASSERT_EQ(p.size(), 14u);
	EXPECT_EQ(pings[0], pings[1]);
	EXPECT_EQ(pings[2], pings[3]);

	int sensor_port = server.last_from;
	stranger.Send(sensor_port, Payload(9, 100));              // not our server
	server.Reply({'B', 'A', 'N', 'D', 0x01, 0x20, 1, 2, 3});  // malformed
	server.Reply(Payload(4, 100));
	server.Reply(pings[0]);  // the echo

	NetKit::SocketUdp::statistic stat = {};
	auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while ((!sensor.IsAlive() || stat.in_count < 4) && std::chrono::steady_clock::now() < give_up) {
		sensor.Wait(20);
		sensor.Update();
		sensor.StatGet(stat);
	}
	EXPECT_TRUE(sensor.IsAlive());
	EXPECT_EQ(sensor.GetRemoteVersion(), 4u);  // the stranger's 9 was skipped
	EXPECT_EQ(stat.in_count, 4u);              // but counted
	EXPECT_EQ(stat.in_size, 100u + 9 + 100 + 14);
	EXPECT_EQ(stat.in_data, stat.in_size + 4 * 42);
	sensor.Close();
	EXPECT_FALSE(sensor.IsAlive());
}

TEST(ProbeClient, MeasuresAWindowAndStepsOnAtSeventyPercent)
{
	// bytes on the wire in the first window (datagram + 42 each), and
	// what follows from 256 KB/s asked: 179 KB/s goes on, 178 stops
	struct Case {
		int last_size;
		int bandwidth;
		int state;
	} cases[] = {{968, 179, 0}, {967, 178, 100}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.bandwidth);
		Peer server;
		BandWidthClient client;
		client._sensor._clock = FakeClock;
		g_now = 0xFFFFF000u;  // the first window crosses the clock's wrap
		ASSERT_TRUE(client.DetectStart("127.0.0.1", server.port));
		for (int i = 0; i < 4; i++) server.Receive(5000);  // pings

		client.DetectUpdate(0);
		ASSERT_EQ(client.GetState(), 1);
		MsgTaskInit ask = Parse<MsgTaskInit>(server.Receive(5000));
		EXPECT_EQ(ask.version, 1u);
		EXPECT_EQ(ask.packet_size, 1024u);
		EXPECT_EQ(ask.packet_count, 2u);
		EXPECT_EQ(ask.repeat, 300u);
		server.Receive(5000);  // its copy

		// The previous step's datagrams still on the way, then the first
		// one of this step: the window starts there and counts neither.
		for (int i = 0; i < 60; i++) server.Reply(Payload(0, 1024));
		server.Reply(Payload(1, 1024));
		for (int i = 0; i < 20 && client.GetState() != 2; i++) client.DetectUpdate(50);
		ASSERT_EQ(client.GetState(), 2);
		client.DetectUpdate(0);  // arms the window
		// 171 datagrams of 1024 bytes and one shorter one
		for (int i = 0; i < 171; i++) {
			server.Reply(Payload(1, 1024));
			if (i % 10 == 9) client.DetectUpdate(0);  // keep the buffer short
		}
		server.Reply(Payload(1, c.last_size));
		g_now += 999;
		client.DetectUpdate(0);
		ASSERT_EQ(client.GetState(), 2);
		g_now += 1;
		client.DetectUpdate(0);

		EXPECT_EQ(client.GetBandWidth(), c.bandwidth);
		EXPECT_EQ(client._actual_bandwidth, int64_t(1066 * 171 + c.last_size + 42));
		EXPECT_EQ(client.GetSpeed(), (1024 * 171 + c.last_size) / 1024);
		if (c.state == 100) {
			EXPECT_EQ(client.GetState(), 100);
			EXPECT_TRUE(client.CheckFinish());
			continue;
		}
		// the next step asks 512 KB/s: 3 datagrams a tick, version 2
		client.DetectUpdate(0);
		EXPECT_EQ(client.GetState(), 1);
		EXPECT_FALSE(client.CheckFinish());
		MsgTaskInit next;
		for (int i = 0; i < 10; i++) {
			std::vector<uint8_t> d = server.Receive(5000);
			if (d.size() == 26) {
				next = Parse<MsgTaskInit>(d);
				break;
			}
		}
		EXPECT_EQ(next.version, 2u);
		EXPECT_EQ(next.packet_count, 3u);
	}
}

TEST(ProbeClient, TimeOutsCountFromTheStart)
{
	struct Case {
		const char *name;
		uint32_t elapsed;
		int advanced;
		int state;
	} cases[] = {
		{"silent server, 3 s", 3000, 0, 1},
		{"silent server, past 3 s", 3001, 0, 102},
		{"server took a step", 3001, 1, 1},
		{"30 s", 30000, 1, 1},
		{"past 30 s", 30001, 1, 101},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Peer server;
		BandWidthClient client;
		client._sensor._clock = FakeClock;
		g_now = 0xFFFFFFF0u - c.elapsed / 2;  // crosses the wrap
		ASSERT_TRUE(client.DetectStart("127.0.0.1", server.port));
		client.DetectUpdate(0);
		client._advanced = c.advanced;
		g_now += c.elapsed;
		client.DetectUpdate(0);
		EXPECT_EQ(client.GetState(), c.state);
		EXPECT_EQ(client.CheckFinish(), c.state >= 100);
	}
	BandWidthClient idle;
	EXPECT_EQ(idle.GetState(), -1);
	EXPECT_EQ(idle.GetBandWidth(), -1);
	EXPECT_EQ(idle.GetRtt(), 40);
}
