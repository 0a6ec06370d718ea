// The media client against a scripted loopback peer: authentication, round
// trip, sequence tracking with resend requests, filtering of bad or foreign
// datagrams, the output queue, quality reports and the finish record.
#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "network/SocketUdp.h"
#include "network/TraceLog.h"
#include "source/qualityanalyzer.h"
#include "source/rtpclient.h"
#include "source/rtpmessage.h"

using namespace Brumeway;

namespace {

IUINT32 TestClock(void *user)
{
	return *(IUINT32 *)user;
}

// One control record as the peer received it.
struct Control {
	uint16_t type = 0;
	System::ByteArray body;  // positioned at the record's type
};

// The server side, scripted by the test.
class Peer {
public:
	Peer(const char *ip = "127.0.0.1", int port = 0)
	{
		ok = sock.open(port, ip);
		System::PosixAddress local;
		sock.local(local);
		this->port = local.get_port();
	}

	// Every control datagram that arrives within wait_ms of the last one.
	std::vector<Control> Read(int wait_ms = 0)
	{
		std::vector<Control> out;
		uint8_t buf[65536];
		while (sock.poll(1, wait_ms) & 1) {
			System::PosixAddress from;
			int n = sock.recv(buf, sizeof(buf), from);
			if (n < 0) break;
			client = from;
			has_client = true;
			if (n < 4 || buf[0] != 3 || buf[1] != 0) continue;
			Control c;
			c.body = System::ByteArray(buf + 2, n - 2);
			c.body.endian(System::ByteArray::LittleEndian);
			c.type = c.body.peek_uint16();
			out.push_back(c);
		}
		return out;
	}

	static std::vector<Control> OfType(const std::vector<Control> &all, uint16_t type)
	{
		std::vector<Control> out;
		for (const Control &c : all)
			if (c.type == type) out.push_back(c);
		return out;
	}

	void SendBytes(const std::vector<uint8_t> &bytes)
	{
		ASSERT_TRUE(has_client);
		sock.send(bytes.data(), (int)bytes.size(), client);
		sent++;
	}

	void SendRecord(const System::Marshallable &msg)
	{
		System::ByteArray out;
		out.write_uint8(3);
		out.write_uint8(0);
		msg.marshal(out);
		SendBytes(std::vector<uint8_t>(out.data(), out.data() + out.size()));
	}

	// A media datagram with transport sequence number sn and `size` bytes
	// in all; video datagrams get a VideoHeader.
	static std::vector<uint8_t> Media(uint16_t sn, int size = 100, uint8_t type = 'p')
	{
		System::ByteArray out;
		RtpHeader h;
		h.header = 2;
		h.type = type;
		h.seq = sn;
		h.bs = (uint16_t)(size - 12);
		h.sn = sn;
		h.marshal(out);
		if (type == 'p') {
			VideoHeader v;
			v.size = (uint16_t)(size - 28);
			v.marshal(out);
		}
		while (out.size() < size) out.write_uint8((uint8_t)out.size());
		std::vector<uint8_t> bytes(out.data(), out.data() + out.size());
		bytes.resize((size_t)size);
		return bytes;
	}

	void SendMedia(std::initializer_list<int> sns)
	{
		for (int sn : sns) SendBytes(Media((uint16_t)sn));
	}

	bool ok = false;
	int port = 0;
	NetKit::SocketUdp sock;
	System::PosixAddress client;
	bool has_client = false;
	uint64_t sent = 0;  // datagrams sent to the client
};

// Polls until the client's socket has read `datagrams` in all: loopback
// delivery is quick but not instant on a loaded machine.
void Absorb(RtpClient &client, uint64_t datagrams)
{
	auto start = std::chrono::steady_clock::now();
	do {
		client.update();
		if (client.counters().in_count >= datagrams) return;
	} while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5));
}

class RtpClientTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(peer.ok);
		client.set_clock(TestClock, &now);
		ASSERT_TRUE(client.connect("127.0.0.1", peer.port, "abc"));
		connect_records = peer.Read(200);
		ASSERT_TRUE(peer.has_client);
	}

	// Takes every queued datagram's transport sequence number.
	std::vector<int> Drain()
	{
		std::vector<int> out;
		std::vector<uint8_t> buf(RtpClient::MaxDatagram);
		int n;
		while ((n = client.recv(buf.data())) != -1) {
			if (n < 0) continue;
			out.push_back((buf[6] << 8) | buf[7]);
		}
		return out;
	}

	std::vector<uint16_t> Requests(const std::vector<Control> &all)
	{
		std::vector<uint16_t> out;
		for (Control c : Peer::OfType(all, MSG_RTP_REQUEST_PACKET)) {
			MsgRtpRequestPacket r;
			r.unmarshal(c.body);
			out.push_back(r.sn);
		}
		return out;
	}

	IUINT32 now = 1000;
	Peer peer;
	RtpClient client;
	std::vector<Control> connect_records;
};

const char *kAbcDigest = "a9993e364706816aba3e25717850c26c9cd0d89d";

}  // namespace

//---------------------------------------------------------------------
// Authentication, keep-alive and round trip
//---------------------------------------------------------------------
TEST_F(RtpClientTest, ConnectSendsTwoKeepAlivesCarryingThePasswordDigest)
{
	auto actives = Peer::OfType(connect_records, MSG_RTP_ACTIVE);
	ASSERT_EQ(actives.size(), 2u);
	for (Control c : actives) {
		MsgRtpActive a;
		a.unmarshal(c.body);
		EXPECT_EQ(a.passwd, kAbcDigest);
		EXPECT_EQ(a.sign, "");
		EXPECT_EQ(a.ts, 1000u);
	}
	EXPECT_TRUE(client.connected());
	EXPECT_FALSE(client.active());

	// An empty password sends an empty passwd.
	ASSERT_TRUE(client.connect("127.0.0.1", peer.port, ""));
	auto again = Peer::OfType(peer.Read(200), MSG_RTP_ACTIVE);
	ASSERT_FALSE(again.empty());
	MsgRtpActive a;
	a.unmarshal(again[0].body);
	EXPECT_EQ(a.passwd, "");
}

TEST_F(RtpClientTest, RoundTripSamplesFollowTheSmoothingRules)
{
	struct Case {
		IUINT32 age;
		int srtt;
		int rto;
	};
	// first sample 100: rttval 50; then 20: rttval (80 + 150) / 4 = 57,
	// srtt (700 + 20) / 8 = 90; then an answer stamped "now" counts as 1:
	// rttval (89 + 171) / 4 = 65, srtt 631 / 8 = 78. Echoes stamped ahead of
	// the clock or over a minute ago are refused; a minute exactly counts:
	// rttval (195 + 59922) / 4 = 15029, srtt 60546 / 8 = 7568.
	const Case cases[] = {{100, 100, 300}, {20, 90, 318}, {0, 78, 338},
		{0xFFFFFFCEu, 78, 338}, {60001, 78, 338}, {2000000000, 78, 338},
		{2000000000, 78, 338}, {60000, 7568, 67684}};
	for (const Case &c : cases) {
		MsgRtpActiveResp resp;
		resp.ts = now - c.age;
		peer.SendRecord(resp);
		Absorb(client, peer.sent);
		EXPECT_EQ(client.rto().rtt(), c.srtt) << "age " << c.age;
		EXPECT_EQ(client.rto().rto(), c.rto) << "age " << c.age;
		EXPECT_EQ(client.counters().rtt, (uint32_t)c.srtt);
	}
	EXPECT_TRUE(client.active());
}

TEST_F(RtpClientTest, KeepAliveSlowsDownOnceTheServerAnswers)
{
	peer.SendMedia({1});
	Absorb(client, peer.sent);  // arms the timers at 1000
	now = 1250;
	peer.SendMedia({2});
	Absorb(client, peer.sent);
	EXPECT_EQ(Peer::OfType(peer.Read(), MSG_RTP_ACTIVE).size(), 1u);

	MsgRtpActiveResp resp;
	resp.ts = now;
	peer.SendRecord(resp);
	Absorb(client, peer.sent);
	ASSERT_TRUE(client.active());

	struct Step {
		IUINT32 at;
		size_t actives;
	};
	const Step steps[] = {{1600, 0}, {3700, 0}, {3800, 1}};
	for (const Step &s : steps) {
		now = s.at;
		peer.SendMedia({(int)s.at});  // keeps update from waiting
		Absorb(client, peer.sent);
		EXPECT_EQ(Peer::OfType(peer.Read(), MSG_RTP_ACTIVE).size(), s.actives) << "at " << s.at;
	}
}

//---------------------------------------------------------------------
// Sequence tracking
//---------------------------------------------------------------------
TEST_F(RtpClientTest, GapIsRequestedTwiceAndALateArrivalIsSavedOnce)
{
	peer.Read();
	peer.SendMedia({10, 11, 14});
	Absorb(client, peer.sent);
	EXPECT_EQ(client.counters().lost, 2u);
	EXPECT_EQ(Requests(peer.Read()), (std::vector<uint16_t>{12, 12, 13, 13}));
	EXPECT_EQ(Drain(), (std::vector<int>{10, 11, 14}));

	peer.SendMedia({12, 12});
	Absorb(client, peer.sent);
	EXPECT_EQ(Drain(), (std::vector<int>{12}));
	EXPECT_EQ(client.counters().saved, 1u);
	EXPECT_EQ(client.counters().recv, 2u);  // the first packet only sets the base
}

TEST_F(RtpClientTest, DeferredRequestsWaitForTheOwnerOrTheNextPoll)
{
	client.set_request_deferral(true);
	peer.Read();
	peer.SendMedia({10, 11, 14});
	Absorb(client, peer.sent);
	EXPECT_EQ(client.counters().lost, 2u);
	EXPECT_TRUE(Requests(peer.Read(20)).empty());
	client.flush_requests();
	EXPECT_EQ(Requests(peer.Read(200)), (std::vector<uint16_t>{12, 12, 13, 13}));
	client.flush_requests();
	EXPECT_TRUE(Requests(peer.Read(20)).empty());

	// An owner that never flushes: the next poll sends them before it reads.
	peer.SendMedia({17});
	Absorb(client, peer.sent);
	EXPECT_TRUE(Requests(peer.Read(20)).empty());
	client.update();
	EXPECT_EQ(Requests(peer.Read(200)), (std::vector<uint16_t>{15, 15, 16, 16}));

	// A new connection forgets what the old one had not sent.
	peer.SendMedia({20});
	Absorb(client, peer.sent);
	ASSERT_TRUE(client.connect("127.0.0.1", peer.port, "abc"));
	client.flush_requests();
	EXPECT_TRUE(Requests(peer.Read(50)).empty());
}

TEST_F(RtpClientTest, WideGapIsCountedButNotRequestedAndLateCopiesStayUnique)
{
	peer.Read();
	peer.SendMedia({100, 160});
	Absorb(client, peer.sent);
	EXPECT_EQ(client.counters().lost, 59u);
	EXPECT_TRUE(Requests(peer.Read()).empty());

	// No table entry exists for 130: its second copy is still a duplicate.
	peer.SendMedia({130, 130, 160});
	Absorb(client, peer.sent);
	EXPECT_EQ(Drain(), (std::vector<int>{100, 160, 130}));
	EXPECT_EQ(client.counters().saved, 1u);
}

TEST_F(RtpClientTest, NumbersFarFromTheBaseRestartOrAreTooOld)
{
	peer.Read();
	// 4001 ahead of base 0 restarts the tracking: no loss counted.
	peer.SendMedia({0, 4001});
	Absorb(client, peer.sent);
	EXPECT_EQ(client.base(), 4001);
	EXPECT_EQ(client.counters().lost, 0u);

	// Walk the base to 7000 in steps inside the restart distance; 4500 is
	// then 2500 behind, more than the window of 2000, and dropped.
	peer.SendMedia({5000, 6000, 7000, 4500});
	Absorb(client, peer.sent);
	EXPECT_EQ(Drain(), (std::vector<int>{0, 4001, 5000, 6000, 7000}));
	EXPECT_EQ(client.counters().saved, 0u);

	// 65535 is 7001 behind 7000: another restart. From there the 16-bit
	// wrap is an ordinary one-datagram gap.
	peer.SendMedia({65535});
	Absorb(client, peer.sent);
	EXPECT_EQ(client.base(), 65535);
	uint64_t lost = client.counters().lost;
	peer.Read();
	peer.SendMedia({1});
	Absorb(client, peer.sent);
	EXPECT_EQ(client.base(), 1);
	EXPECT_EQ(client.counters().lost - lost, 1u);
	EXPECT_EQ(Requests(peer.Read()), (std::vector<uint16_t>{0, 0}));
}

TEST_F(RtpClientTest, NackOffCountsLossWithoutRequests)
{
	client.set_nack(false);
	peer.Read();
	peer.SendMedia({1, 5});
	Absorb(client, peer.sent);
	EXPECT_EQ(client.counters().lost, 3u);
	EXPECT_TRUE(Requests(peer.Read()).empty());
}

//---------------------------------------------------------------------
// What the client refuses
//---------------------------------------------------------------------
TEST_F(RtpClientTest, MalformedAndUnexpectedDatagramsAreDroppedAndTheLoopGoesOn)
{
	std::vector<uint8_t> short_resp = {3, 0, 0x02, 0x66, 1, 0};
	std::vector<uint8_t> short_video = Peer::Media(5, 27);
	std::vector<uint8_t> short_media = {2, 'a', 0, 1, 0, 0, 0, 5, 0, 0, 0};
	struct Case {
		const char *what;
		std::vector<uint8_t> bytes;
		bool malformed;
	};
	const Case cases[] = {
		{"3 bytes", {2, 'p', 0}, false},
		{"other control record", {3, 0, 0x01, 0x66, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
		{"other first byte", {7, 0, 0, 0, 0, 0}, false},
		{"short MsgRtpActiveResp", short_resp, true},
		{"media shorter than its RtpHeader", short_media, true},
		{"video shorter than its VideoHeader", short_video, true},
	};
	int sn = 100;
	for (const Case &c : cases) {
		uint64_t before = client.counters().malformed;
		peer.SendBytes(c.bytes);
		peer.SendMedia({++sn});  // the datagram behind the bad one still counts
		Absorb(client, peer.sent);
		EXPECT_EQ(client.counters().malformed - before, c.malformed ? 1u : 0u) << c.what;
		EXPECT_EQ(Drain(), std::vector<int>{sn}) << c.what;
		EXPECT_FALSE(client.active()) << c.what;
	}
}

TEST_F(RtpClientTest, DatagramsFromAnotherSenderAreCountedAndIgnored)
{
	Peer other_port("127.0.0.1");
	Peer other_host("127.0.0.2", peer.port);  // same port, other address
	MsgRtpActiveResp resp;
	resp.ts = now;
	int senders = 0;
	for (Peer *p : {&other_port, &other_host}) {
		if (!p->ok) continue;  // 127.0.0.2 may be missing on odd hosts
		senders++;
		p->client = peer.client;
		p->has_client = true;
		p->SendMedia({1, 2});
		p->SendRecord(resp);
	}
	ASSERT_GT(senders, 0);
	Absorb(client, peer.sent + other_port.sent + other_host.sent);
	EXPECT_EQ(client.counters().foreign, (uint64_t)(3 * senders));
	EXPECT_EQ(client.pending(), 0);
	EXPECT_FALSE(client.active());
	EXPECT_TRUE(Requests(peer.Read()).empty());
}

//---------------------------------------------------------------------
// Output queue
//---------------------------------------------------------------------
TEST_F(RtpClientTest, RecvHandsOutWholeDatagramsAndSkipsOversizedOnes)
{
	std::vector<uint8_t> first = Peer::Media(1, 300, 'a');
	std::vector<uint8_t> huge = Peer::Media(2, RtpClient::MaxDatagram + 1);
	std::vector<uint8_t> exact = Peer::Media(3, RtpClient::MaxDatagram);
	peer.SendBytes(first);
	peer.SendBytes(huge);
	peer.SendBytes(exact);
	Absorb(client, peer.sent);

	std::vector<uint8_t> buf(RtpClient::MaxDatagram);
	EXPECT_EQ(client.recv(nullptr), 300);
	EXPECT_EQ(client.recv(nullptr), 300);  // peeking leaves it queued
	ASSERT_EQ(client.recv(buf.data()), 300);
	EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 300), first);
	EXPECT_EQ(client.recv(buf.data()), -2);
	EXPECT_EQ(client.oversized(), 1u);
	ASSERT_EQ(client.recv(buf.data()), (int)RtpClient::MaxDatagram);
	EXPECT_EQ(buf, exact);
	EXPECT_EQ(client.recv(buf.data()), -1);
}

// Packets taken a batch at a time come oldest first, never more than
// asked for; an oversized datagram among them is dropped and counted.
TEST_F(RtpClientTest, TakeInBatchesKeepsTheOrderAndDropsOversizedOnes)
{
	peer.Read();
	const std::vector<int> sizes = {300, (int)RtpClient::MaxDatagram + 1, 40, 50, (int)RtpClient::MaxDatagram};
	for (size_t i = 0; i < sizes.size(); i++) peer.SendBytes(Peer::Media((uint16_t)(i + 1), sizes[i], 'a'));
	Absorb(client, peer.sent);

	std::vector<int> got;
	int dropped = 0;
	RtpPacket *packets[2];
	int n;
	while ((n = client.take(packets, 2, &dropped)) > 0) {
		ASSERT_LE(n, 2);
		for (int i = 0; i < n; i++) {
			got.push_back(packets[i]->size());
			delete packets[i];
		}
	}
	EXPECT_EQ(got, (std::vector<int>{300, 40, 50, (int)RtpClient::MaxDatagram}));
	EXPECT_EQ(dropped, 1);
	EXPECT_EQ(client.oversized(), 1u);
	EXPECT_EQ(client.take(packets, 2, &dropped), 0);
}

// Deferred requests leave together but each as a datagram of its own,
// twice in a row, in order, however many there are.
TEST_F(RtpClientTest, ManyDeferredRequestsLeaveInOrder)
{
	client.set_request_deferral(true);
	peer.Read();
	peer.SendMedia({100, 148});
	Absorb(client, peer.sent);
	client.flush_requests();
	std::vector<uint16_t> want;
	for (int sn = 101; sn < 148; sn++) want.insert(want.end(), {(uint16_t)sn, (uint16_t)sn});
	EXPECT_EQ(Requests(peer.Read(200)), want);
}

// A flood is read in batches of pooled packets: once the pool has no
// storage to spare, one poll reads no more than its budget (the owner gets
// to take packets back to the pool before the queue grows further), the
// rest waits for the next poll, nothing is lost or reordered, and a second
// flood reuses the same storage.
TEST_F(RtpClientTest, AFloodIsReadAPollBudgetAtATimeIntoPooledPackets)
{
	peer.Read();
	const int total = RtpClient::ReadBudget + 100;
	uint64_t made = 0;
	for (int round = 0; round < 2; round++) {
		std::vector<std::vector<uint8_t>> sent;
		for (int i = 0; i < total; i++) {
			sent.push_back(Peer::Media((uint16_t)(round * total + i), 40 + i % 23, 'a'));
			peer.SendBytes(sent.back());
		}
		// Loopback hands datagrams over within the send; a moment covers a
		// loaded machine.
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		uint64_t before = client.counters().in_count;
		client.update();
		EXPECT_EQ(client.counters().in_count - before, (uint64_t)RtpClient::ReadBudget);
		EXPECT_EQ(client.pending(), (int)RtpClient::ReadBudget);

		std::vector<std::vector<uint8_t>> got;
		for (int polls = 0; polls < 100 && (int)got.size() < total; polls++) {
			if (polls > 0) client.update();
			RtpPacket *p = nullptr;
			int n;
			while ((n = client.take(&p)) != -1) {
				ASSERT_GE(n, 0);
				ASSERT_EQ(n, p->size());
				got.emplace_back(p->data.data(), p->data.data() + n);
				delete p;
			}
		}
		EXPECT_TRUE(got == sent) << "round " << round;
		EXPECT_EQ(client.counters().lost, 0u);
		// The second flood reads into the first one's storage.
		if (round == 1) {
			EXPECT_EQ(client.pool().made(), made);
		}
		made = client.pool().made();
	}
	// Every packet's storage is back; the pool holds what one poll had in
	// flight, not the floods.
	client.finish();
	EXPECT_EQ((uint64_t)client.pool().idle(), client.pool().made());
	EXPECT_LE(client.pool().made(), (uint64_t)(RtpClient::ReadBudget + RtpClient::Batch));
}

//---------------------------------------------------------------------
// Quality reports
//---------------------------------------------------------------------
TEST_F(RtpClientTest, QualityReportComesOneIntervalAfterTheFirstPoll)
{
	peer.Read();
	client.update();  // nothing arrives: the first poll arms the check
	now += 199;
	peer.SendMedia({10, 11, 14});
	Absorb(client, peer.sent);
	EXPECT_TRUE(Peer::OfType(peer.Read(), MSG_RTP_QUALITY).empty());

	now += 1;
	peer.SendMedia({15});
	Absorb(client, peer.sent);
	auto reports = Peer::OfType(peer.Read(), MSG_RTP_QUALITY);
	ASSERT_EQ(reports.size(), 1u);
	MsgRtpQuality q;
	q.unmarshal(reports[0].body);
	EXPECT_EQ(q.interval, 200u);
	EXPECT_EQ(q.pkt_recv, 3u);
	EXPECT_EQ(q.pkt_lost, 2u);
	EXPECT_EQ(q.pkt_saved, 0u);
	EXPECT_EQ(q.recv_size, 400u);
	EXPECT_EQ(q.recv_data, 400u + 4 * 42);
	EXPECT_EQ(q.lost_rate, 2u * 10000 / 4);
	EXPECT_EQ(q.bandwidth, (400u + 4 * 42) * 5);
	EXPECT_EQ(client.analyzer().reports(), 1);

	// The next period received nothing: every rate is 0.
	now += 200;
	client.update();
	reports = Peer::OfType(peer.Read(), MSG_RTP_QUALITY);
	ASSERT_EQ(reports.size(), 1u);
	q.unmarshal(reports[0].body);
	EXPECT_EQ(q.pkt_recv, 0u);
	EXPECT_EQ(q.lost_rate, 0u);
	EXPECT_EQ(q.save_rate, 0u);
	EXPECT_EQ(q.bandwidth, 0u);
}

// The rate is what arrived per second of the time that really passed since
// the last report, and a rate past 32 bits reads as the largest value.
TEST_F(RtpClientTest, ReportedBandwidthUsesTheElapsedTimeAndSaturates)
{
	struct Case {
		const char *name;
		int interval;       // ms between reports
		int datagrams;      // sent before the report, all at the same instant
		int size;           // bytes each
		IUINT32 late;       // ms the report's poll comes after the period's end
		uint32_t expected;  // bytes per second, 42 bytes of overhead each
	};
	const Case cases[] = {
		{"on time", 200, 4, 100, 0, 4 * 142 * 5},
		{"polled 400 ms late", 200, 4, 100, 400, 4 * 142 * 1000 / 600},
		{"a flood beyond 32 bits", 10, 700, 65000, 0, UINT32_MAX},
	};
	ASSERT_GT(700ull * (65000 + 42) * 100, (uint64_t)UINT32_MAX);
	int sn = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		client.set_quality_interval(c.interval);
		ASSERT_TRUE(client.connect("127.0.0.1", peer.port, "abc"));
		peer.Read(100);
		peer.sent = 0;
		client.update();  // arms the report
		std::vector<uint8_t> datagram = Peer::Media(0, c.size, 'a');
		for (int i = 0; i < c.datagrams; i++, sn++) {
			datagram[6] = (uint8_t)(sn >> 8);
			datagram[7] = (uint8_t)sn;
			peer.SendBytes(datagram);
			// two at a time: the socket's buffer holds only a few of the largest
			if (i % 2 == 1 || i + 1 == c.datagrams) {
				Absorb(client, peer.sent);
				std::vector<uint8_t> buf(RtpClient::MaxDatagram);
				while (client.recv(buf.data()) != -1) {
				}
			}
		}
		ASSERT_EQ(client.counters().in_count, (uint64_t)c.datagrams);
		now += (IUINT32)c.interval + c.late;
		client.update();
		auto reports = Peer::OfType(peer.Read(), MSG_RTP_QUALITY);
		ASSERT_EQ(reports.size(), 1u);
		MsgRtpQuality q;
		q.unmarshal(reports[0].body);
		EXPECT_EQ(q.interval, (uint32_t)c.interval);
		EXPECT_EQ(q.bandwidth, c.expected);
		EXPECT_EQ(client.counters().bandwidth, c.expected);
	}
}

TEST(QualityAnalyzer, LevelFollowsLossAfterItHasLasted)
{
	QualityAnalyzer qa;
	MsgRtpQuality r;
	r.interval = 200;
	struct Step {
		uint32_t lost_rate;
		int reports;
		int level;
		int loss_class;
	};
	const Step steps[] = {
		{2000, 4, 0, 2},   // 20 % for 800 ms: not yet
		{2000, 1, 3, 2},   // 1000 ms: up to the 20 % row
		{0, 11, 3, 1},     // smoothed loss below 15 % from the 3rd: 1800 ms
		{0, 1, 0, 1},      // 2000 ms below: to the row of the smoothed 5 %
		{9000, 30, 5, 2},  // beyond the table: the last row
	};
	for (const Step &s : steps) {
		r.lost_rate = s.lost_rate;
		for (int i = 0; i < s.reports; i++) qa.input(r);
		EXPECT_EQ(qa.level(), s.level) << "lost_rate " << s.lost_rate;
		EXPECT_EQ(qa.loss_class(), s.loss_class) << "lost_rate " << s.lost_rate;
	}
	EXPECT_EQ(qa.reports(), 47);
}

//---------------------------------------------------------------------
// Finish and secrecy
//---------------------------------------------------------------------
TEST_F(RtpClientTest, FinishIsSentOnlyOnceTheServerAnswered)
{
	peer.SendMedia({1, 2});
	Absorb(client, peer.sent);
	client.finish();
	EXPECT_TRUE(Peer::OfType(peer.Read(), MSG_RTP_FINISH).empty());
	EXPECT_EQ(client.pending(), 0);
	EXPECT_EQ(client.recv(nullptr), -1);

	ASSERT_TRUE(client.connect("127.0.0.1", peer.port, "abc"));
	peer.Read(200);
	peer.sent = 0;  // a new socket counts afresh
	MsgRtpActiveResp resp;
	resp.ts = now;
	peer.SendRecord(resp);
	Absorb(client, peer.sent);
	ASSERT_TRUE(client.active());
	client.finish();
	auto finishes = Peer::OfType(peer.Read(200), MSG_RTP_FINISH);
	ASSERT_EQ(finishes.size(), 2u);
	MsgRtpFinish f;
	f.unmarshal(finishes[0].body);
	EXPECT_EQ(f.passwd, kAbcDigest);
	EXPECT_FALSE(client.connected());
}

TEST(RtpClientTrace, PasswordDigestNeverReachesTheTrace)
{
	std::string lines;
	NetKit::Trace trace;
	trace.setout([](const char *text, void *user) { *(std::string *)user += text; }, &lines);
	trace.setmask(0xFF);

	Peer peer;
	ASSERT_TRUE(peer.ok);
	RtpClient client;
	client.set_trace(&trace);
	ASSERT_TRUE(client.connect("127.0.0.1", peer.port, "abc"));
	peer.Read(200);
	MsgRtpActiveResp resp;
	resp.ts = iclock();
	peer.SendRecord(resp);
	peer.SendMedia({1, 3});
	Absorb(client, peer.sent);
	client.finish();

	EXPECT_NE(lines.find("[rtp] connect to 127.0.0.1:"), std::string::npos);
	EXPECT_NE(lines.find("a999****"), std::string::npos);
	EXPECT_NE(lines.find("[rtp] request finish"), std::string::npos);
	EXPECT_EQ(lines.find(kAbcDigest), std::string::npos);
	EXPECT_EQ(lines.find("3e364706"), std::string::npos);
}
