// The media client against the loopback media server, with frames put
// back together by frame units as the video path does it.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fakes/FakeMediaServer.h"
#include "source/erasurecode.h"
#include "source/frameunit.h"
#include "source/rtpclient.h"

using namespace Brumeway;

namespace {

std::vector<uint8_t> RandomBytes(std::mt19937 &rng, int size)
{
	std::vector<uint8_t> bytes((size_t)size);
	for (uint8_t &b : bytes) b = (uint8_t)rng();
	return bytes;
}

// Reassembles what the client hands out.
struct Receiver {
	std::map<uint32_t, std::unique_ptr<FrameUnit>> units;
	std::map<uint32_t, std::vector<uint8_t>> frames;  // complete ones
	std::map<uint16_t, std::vector<uint8_t>> audio;   // by seq
	int failed = 0;
	int repaired = 0;  // frames with a data shard rebuilt from parity

	void Feed(const uint8_t *data, int size)
	{
		if (data[1] == RTP_TYPE_AUDIO) {
			RtpPacket p(data, size);
			p.read_rtp_header();
			audio[p.rtp.seq].assign(data + RTP_HEADER_SIZE, data + size);
			return;
		}
		Keep(new RtpPacket(data, size));
	}

	// A video packet, kept by the frame unit as it is (owned from here on).
	void Keep(RtpPacket *p)
	{
		p->read_headers();
		uint32_t number = p->video.frame;
		if (frames.count(number)) {
			delete p;
			return;
		}
		std::unique_ptr<FrameUnit> &unit = units[number];
		if (!unit) unit.reset(new FrameUnit());
		unit->add(p);
		if (unit->state() == FrameUnit::FAILED) {
			failed++;
			units.erase(number);
		} else if (unit->state() == FrameUnit::COMPLETE) {
			std::vector<uint8_t> bytes((size_t)unit->output(nullptr));
			unit->output(bytes.data());
			// The frame assembled straight into a byte array is the same.
			RawBytes assembled;
			EXPECT_EQ(unit->output(assembled), (int)bytes.size());
			EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), assembled.data()));
			for (int i = 0; i < unit->data_shards(); i++) {
				// a rebuilt header carries no block size
				if (unit->packet(i)->rtp.bs == 0) {
					repaired++;
					break;
				}
			}
			frames[number] = std::move(bytes);
			units.erase(number);
		}
	}
};

class MediaEndToEnd : public ::testing::Test {
protected:
	// Runs the client's poll and drains its queue until done() holds; false
	// when that takes longer than a generous bound.
	// With pooled set, video packets go to the frame units as the client
	// read them (take) instead of as copies (recv).
	bool Pump(RtpClient &client, Receiver &rx, const std::function<bool()> &done,
		int limit_ms = 20000)
	{
		auto start = std::chrono::steady_clock::now();
		std::vector<uint8_t> buf(RtpClient::MaxDatagram);
		for (;;) {
			client.update();
			int n;
			if (pooled) {
				RtpPacket *p = nullptr;
				while ((n = client.take(&p)) != -1) {
					if (n < 0) continue;
					if (p->data.data()[1] == RTP_TYPE_VIDEO) {
						rx.Keep(p);
					} else {
						rx.Feed(p->data.data(), n);
						delete p;
					}
				}
			}
			while ((n = client.recv(buf.data())) != -1) {
				if (n > 0) rx.Feed(buf.data(), n);
			}
			if (done()) return true;
			if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limit_ms))
				return false;
		}
	}

	bool Connect(RtpClient &client, Receiver &rx, const char *password)
	{
		if (!client.connect("127.0.0.1", server.Port(), password)) return false;
		return Pump(client, rx, [&] { return client.active(); });
	}

	// Frames with random sizes and parity through a link that loses,
	// duplicates and reorders datagrams; every frame and audio datagram
	// must come out byte-exact. burst: frames sent before the client polls.
	void LossyStream(RtpClient &client, Receiver &rx, int frames, int burst);

	bool pooled = false;
	fakes::FakeMediaServer server{7};
};

void MediaEndToEnd::LossyStream(RtpClient &client, Receiver &rx, int frames, int burst)
{
	fakes::MediaImpairment lossy;
	lossy.loss = 0.03;
	lossy.duplicate = 0.03;
	lossy.reorder = 0.03;
	server.SetImpairment(lossy);

	std::mt19937 rng(2024);
	const int percentages[] = {0, 10, 25, 40, 60};
	std::map<uint32_t, std::vector<uint8_t>> sent;
	std::map<uint16_t, std::vector<uint8_t>> sent_audio;
	for (int i = 0; i < frames; i++) {
		std::vector<uint8_t> frame = RandomBytes(rng, 1 + (int)(rng() % 50000));
		int64_t number = server.SendVideoFrame(frame, percentages[i % 5], 1000, 1);
		ASSERT_GE(number, 0);
		sent[(uint32_t)number] = frame;
		std::vector<uint8_t> sound = RandomBytes(rng, 160);
		sent_audio[(uint16_t)server.SendAudio(sound)] = sound;
		// Two frames later every gap in this one has been seen and asked for.
		uint32_t settled = (uint32_t)number;
		if (i >= 2 && (i + 1) % burst == 0) {
			ASSERT_TRUE(Pump(client, rx, [&] {
				return rx.frames.count(settled - 2) || rx.failed;
			})) << "frame "
				<< settled - 2;
		}
	}
	// Held-back datagrams go out, and clean audio behind them exposes any
	// gap at the tail.
	server.Flush();
	server.SetImpairment(fakes::MediaImpairment());
	for (int i = 0; i < 3; i++) {
		std::vector<uint8_t> sound = RandomBytes(rng, 160);
		sent_audio[(uint16_t)server.SendAudio(sound)] = sound;
	}
	ASSERT_TRUE(Pump(client, rx, [&] {
		return rx.frames.size() == sent.size() && rx.audio.size() == sent_audio.size();
	}));

	EXPECT_EQ(rx.failed, 0);
	EXPECT_TRUE(rx.frames == sent);
	EXPECT_TRUE(rx.audio == sent_audio);

	// Each remedy had its share: parity, resends, late arrivals, duplicates.
	fakes::MediaServerCounters c = server.Counters();
	EXPECT_GT(c.dropped, 0u);
	EXPECT_GT(c.duplicated, 0u);
	EXPECT_GT(c.reordered, 0u);
	EXPECT_GT(c.resent, 0u);
	EXPECT_GT(rx.repaired, 0);
	EXPECT_GT(client.counters().saved, 0u);
	EXPECT_GT(client.counters().lost, 0u);
}

}  // namespace

// The server's parity and the client's repair agree on the group layout:
// losing in every group as many data shards as it has parity still gives
// the frame back.
TEST(MediaServerFrames, ParityRebuildsTheMostDataShardsEachGroupCanLose)
{
	struct Case {
		int data;
		int percentage;
	};
	const Case cases[] = {{1, 100}, {4, 50}, {150, 34}, {300, 20}, {250, 60}};
	std::mt19937 rng(5);
	for (const Case &c : cases) {
		std::vector<uint8_t> frame = RandomBytes(rng, c.data * 700 - 333);
		std::vector<std::vector<uint8_t>> datagrams;
		ASSERT_EQ(fakes::FakeMediaServer::BuildVideoFrame(frame, c.percentage, 700, 0,
					  77, 65500, datagrams),
			0);
		int parity = fec_parity_shards(c.data, c.percentage);
		ASSERT_EQ((int)datagrams.size(), c.data + parity);

		ErasureCode layout;
		ASSERT_EQ(layout.init(c.data, parity), 0);
		std::vector<bool> lost(datagrams.size(), false);
		for (int g = 0, pos = 0; g < layout.groups(); pos += layout.group(g).shards, g++) {
			for (int k = 0; k < layout.group(g).parity; k++) lost[(size_t)layout.order(pos + k)] = true;
		}

		FrameUnit unit;
		for (size_t i = 0; i < datagrams.size(); i++) {
			if (!lost[i]) unit.add(new RtpPacket(datagrams[i].data(), (int)datagrams[i].size()));
		}
		ASSERT_EQ(unit.state(), FrameUnit::COMPLETE) << c.data << " data shards";
		std::vector<uint8_t> out((size_t)unit.output(nullptr));
		unit.output(out.data());
		EXPECT_TRUE(out == frame) << c.data << " data shards";
		EXPECT_EQ(unit.frame(), 77u);
	}
}

TEST_F(MediaEndToEnd, LossyLinkDeliversEveryFrameByteExact)
{
	ASSERT_TRUE(server.Start("secret"));
	server.SetNextSequence(64000);  // the transport numbers wrap midway
	RtpClient client;
	Receiver rx;
	ASSERT_TRUE(Connect(client, rx, "secret"));
	LossyStream(client, rx, 48, 1);
	client.finish();
}

// The frame units keep the packets the client read the datagrams into:
// bursts of a dozen frames come through byte-exact, and every packet's
// storage goes back to the client's pool, which stays the size of what was
// in flight at once.
TEST_F(MediaEndToEnd, PooledPacketsKeptByTheFrameUnitsGiveByteExactFrames)
{
	ASSERT_TRUE(server.Start("secret"));
	server.SetNextSequence(65000);
	pooled = true;
	RtpClient client;
	Receiver rx;
	ASSERT_TRUE(Connect(client, rx, "secret"));
	LossyStream(client, rx, 60, 12);
	rx.units.clear();
	uint64_t read = client.counters().in_count;
	client.finish();
	EXPECT_EQ((uint64_t)client.pool().idle(), client.pool().made());
	EXPECT_LT(client.pool().made(), read / 2);
}

TEST_F(MediaEndToEnd, WrongPasswordGetsNoFramesAndDoesNotTakeOverTheStream)
{
	ASSERT_TRUE(server.Start("secret"));
	RtpClient good, bad;
	Receiver good_rx, bad_rx;
	ASSERT_TRUE(Connect(good, good_rx, "secret"));
	ASSERT_TRUE(bad.connect("127.0.0.1", server.Port(), "guess"));
	ASSERT_TRUE(Pump(bad, bad_rx, [&] { return server.Counters().rejected >= 2; }));

	std::vector<uint8_t> frame(5000, 0x5A);
	int64_t number = server.SendVideoFrame(frame, 20, 1000);
	ASSERT_GE(number, 0);
	ASSERT_TRUE(Pump(good, good_rx, [&] { return good_rx.frames.size() == 1; }));
	EXPECT_EQ(good_rx.frames[(uint32_t)number], frame);

	bad.update();
	EXPECT_EQ(bad.pending(), 0);
	EXPECT_EQ(bad.counters().in_count, 0u);
	EXPECT_FALSE(bad.active());
	// What the server noted of the wrong digest is masked.
	std::string noted = server.LastRejected();
	EXPECT_EQ(noted.size(), 8u);
	EXPECT_EQ(noted.substr(4), "****");
}

TEST_F(MediaEndToEnd, MediaFromAnotherAddressIsIgnored)
{
	ASSERT_TRUE(server.Start("secret"));
	RtpClient client;
	Receiver rx;
	ASSERT_TRUE(Connect(client, rx, "secret"));

	server.SetWrongSource(true);
	std::vector<uint8_t> frame(3000, 0xA5);
	ASSERT_GE(server.SendVideoFrame(frame, 50, 1000), 0);
	uint64_t sent = server.Counters().media;
	ASSERT_TRUE(Pump(client, rx, [&] { return client.counters().foreign >= sent; }));
	EXPECT_EQ(client.counters().foreign, sent);
	EXPECT_EQ(client.pending(), 0);
	EXPECT_TRUE(rx.frames.empty());
	EXPECT_TRUE(rx.units.empty());

	// The right source is heard again at once.
	server.SetWrongSource(false);
	int64_t number = server.SendVideoFrame(frame, 50, 1000);
	ASSERT_TRUE(Pump(client, rx, [&] { return rx.frames.size() == 1; }));
	EXPECT_EQ(rx.frames[(uint32_t)number], frame);
}
