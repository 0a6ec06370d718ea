// bench_media: throughput of the Cauchy codec, cost of a frame unit per
// frame, and the media client's intake and frame latency on loopback.
// One figure per line with its unit.
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "fakes/FakeMediaServer.h"
#include "source/frameunit.h"
#include "source/reedsolomon.h"
#include "source/rtpclient.h"

using namespace Brumeway;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since)
{
	return std::chrono::duration<double>(Clock::now() - since).count();
}

int64_t Micros()
{
	return std::chrono::duration_cast<std::chrono::microseconds>(
		Clock::now().time_since_epoch()).count();
}

// Runs op until about `budget` seconds have passed; returns the seconds
// per call.
template <typename Op>
double TimePerCall(Op op, double budget = 0.3)
{
	op();   // warm up
	long calls = 0;
	auto start = Clock::now();
	double elapsed = 0;
	do {
		for (int i = 0; i < 16; i++) op();
		calls += 16;
		elapsed = Seconds(start);
	} while (elapsed < budget);
	return elapsed / (double)calls;
}

void BenchCauchy(int data, int parity, int lost, int shard)
{
	ReedSolomon rs;
	if (rs.init(data, parity) != 0) return;
	std::mt19937 rng(1);
	std::vector<std::vector<uint8_t>> shards((size_t)(data + parity),
		std::vector<uint8_t>((size_t)shard));
	for (int i = 0; i < data; i++)
		for (uint8_t &b : shards[(size_t)i]) b = (uint8_t)rng();
	for (int i = 0; i < data + parity; i++) rs.shard_pointers()[(size_t)i] = shards[(size_t)i].data();
	std::fill(rs.erasures().begin(), rs.erasures().end(), 0);

	double bytes = (double)data * shard;
	double enc = TimePerCall([&] { rs.encode(shard); });
	// Lose the first data shards; decoding rebuilds them in place each time.
	for (int i = 0; i < lost; i++) rs.erasures()[(size_t)i] = 1;
	double dec = TimePerCall([&] { rs.decode(shard); });
	printf("cauchy encode %d+%d, %d-byte shards: %.1f MB/s\n", data, parity, shard,
		bytes / enc / 1e6);
	printf("cauchy decode %d+%d, %d lost, %d-byte shards: %.1f MB/s\n", data, parity, lost,
		shard, bytes / dec / 1e6);
}

void BenchFrameUnit(int data, double loss)
{
	const int payload = 1372;
	const int percentage = 20;
	std::mt19937 rng(2);
	std::vector<uint8_t> frame((size_t)(data * payload));
	for (uint8_t &b : frame) b = (uint8_t)rng();
	std::vector<std::vector<uint8_t>> datagrams;
	if (fakes::FakeMediaServer::BuildVideoFrame(frame, percentage, payload, 0, 1, 0, datagrams) != 0)
		return;
	// Data shards lost evenly across the frame, so repair has work to do.
	int lost = (int)(data * loss + 0.999);
	std::vector<bool> skip(datagrams.size(), false);
	for (int k = 0; k < lost; k++) skip[(size_t)(k * data / lost)] = true;

	std::vector<uint8_t> out(frame.size());
	bool ok = true;
	double per = TimePerCall([&] {
		FrameUnit unit;
		for (size_t i = 0; i < datagrams.size() && unit.state() != FrameUnit::COMPLETE; i++) {
			if (!skip[i]) unit.add(new RtpPacket(datagrams[i].data(), (int)datagrams[i].size()));
		}
		ok = ok && unit.output(out.data()) == (int)frame.size();
	}, 0.2);
	printf("frame unit %d data shards, %.0f%% loss: %.1f us/frame%s\n", data, loss * 100,
		per * 1e6, ok ? "" : " (FAILED)");
}

void BenchIntake()
{
	const int frames = 1500;
	const int data = 40;
	const int payload = 1400 - VIDEO_PAYLOAD_OFFSET;   // 1400-byte datagrams
	fakes::FakeMediaServer server(3);
	if (!server.Start("bench")) {
		printf("rtp intake: no server\n");
		return;
	}
	RtpClient client;
	client.connect("127.0.0.1", server.Port(), "bench");

	std::vector<std::atomic<int64_t>> done_at(frames);
	std::vector<int64_t> sent_at(frames, 0);
	for (auto &t : done_at) t = 0;
	std::atomic<int> completed{0};
	std::atomic<bool> stop{false};

	std::thread receiver([&] {
		std::map<uint32_t, std::unique_ptr<FrameUnit>> units;
		std::vector<uint8_t> buf(RtpClient::MaxDatagram);
		while (!stop) {
			client.update();
			int n;
			while ((n = client.recv(buf.data())) != -1) {
				if (n < VIDEO_PAYLOAD_OFFSET || buf[1] != RTP_TYPE_VIDEO) continue;
				RtpPacket *p = new RtpPacket(buf.data(), n);
				p->read_headers();
				uint32_t number = p->video.frame;
				if (number >= (uint32_t)frames || done_at[number] != 0) {
					delete p;
					continue;
				}
				std::unique_ptr<FrameUnit> &unit = units[number];
				if (!unit) unit.reset(new FrameUnit());
				unit->add(p);
				if (unit->state() == FrameUnit::COMPLETE) {
					done_at[number] = Micros();
					completed++;
					units.erase(number);
				}
			}
		}
	});

	auto deadline = Clock::now() + std::chrono::seconds(5);
	while (!server.HasClient() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));

	fakes::MediaImpairment lossy;
	lossy.loss = 0.05;
	server.SetImpairment(lossy);
	std::vector<uint8_t> frame((size_t)(data * payload), 0x3C);
	auto start = Clock::now();
	int sent = 0;
	for (; sent < frames && Clock::now() < deadline + std::chrono::seconds(30); sent++) {
		// Keep a few frames in flight so the socket buffer never overflows.
		while (sent - completed.load() > 4 && Clock::now() < deadline + std::chrono::seconds(30))
			std::this_thread::yield();
		if (server.SendVideoFrame(frame, 20, payload) < 0) break;
		sent_at[(size_t)sent] = Micros();
	}
	// Clean datagrams behind the last frame expose its gaps.
	server.SetImpairment(fakes::MediaImpairment());
	while (completed.load() < sent && Seconds(start) < 60) {
		server.SendAudio(std::vector<uint8_t>(20, 0));
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	double elapsed = Seconds(start);
	stop = true;
	receiver.join();

	std::vector<int64_t> latency;
	for (int i = 0; i < sent; i++) {
		if (done_at[(size_t)i] != 0) latency.push_back(std::max<int64_t>(0, done_at[(size_t)i] - sent_at[(size_t)i]));
	}
	std::sort(latency.begin(), latency.end());
	uint64_t received = client.counters().in_count;
	printf("rtp intake, 1400-byte datagrams, 5%% loss: %.0f datagrams/s\n", (double)received / elapsed);
	if (!latency.empty()) {
		printf("rtp frame latency p50 (last shard sent to frame whole): %lld us\n",
			(long long)latency[latency.size() / 2]);
		printf("rtp frame latency p99 (last shard sent to frame whole): %lld us\n",
			(long long)latency[latency.size() * 99 / 100]);
	}
	printf("rtp frames complete: %d of %d\n", completed.load(), sent);
	client.finish();
	server.Stop();
}

}  // namespace

int main()
{
	BenchCauchy(20, 5, 5, 1400);
	BenchCauchy(75, 25, 25, 1400);
	const int sizes[] = {10, 100, 300};
	for (double loss : {0.0, 0.05})
		for (int data : sizes) BenchFrameUnit(data, loss);
	BenchIntake();
	return 0;
}
