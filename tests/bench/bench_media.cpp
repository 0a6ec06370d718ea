// bench_media: throughput of the Cauchy codec on each shard kernel path
// beside ISA-L's erasure code (a comparison anchor, linked only here), cost
// of a frame unit per frame, and the media client's intake and frame
// latency on loopback. One figure per line with its unit.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <immintrin.h>
#include <isa-l/erasure_code.h>

#include "fakes/FakeMediaServer.h"
#include "module/rs.h"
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
		Clock::now().time_since_epoch())
		.count();
}

// Runs op until about `budget` seconds have passed; returns the seconds
// per call.
template <typename Op>
double TimePerCall(Op op, double budget = 0.3)
{
	op();  // warm up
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

// Seconds per call of the project's codec: encode, decode with the same
// shards lost each time (the inverse is reused) and decode alternating
// between two loss patterns (the inverse is solved every call).
struct CodecTimes {
	double encode = 0, decode_cached = 0, decode_solved = 0;
};

CodecTimes TimeProject(int data, int parity, int shard)
{
	CodecTimes t;
	ReedSolomon rs;
	if (rs.init(data, parity) != 0) return t;
	std::mt19937 rng(1);
	std::vector<std::vector<uint8_t>> shards((size_t)(data + parity),
		std::vector<uint8_t>((size_t)shard));
	for (int i = 0; i < data; i++)
		for (uint8_t &b : shards[(size_t)i]) b = (uint8_t)rng();
	for (int i = 0; i < data + parity; i++) rs.shard_pointers()[(size_t)i] = shards[(size_t)i].data();
	std::vector<uint8_t> &marks = rs.erasures();
	std::fill(marks.begin(), marks.end(), 0);

	t.encode = TimePerCall([&] { rs.encode(shard); }, 0.1);
	// Lose as many data shards as there is parity; decoding rebuilds them
	// in place each time.
	for (int i = 0; i < parity; i++) marks[(size_t)i] = 1;
	t.decode_cached = TimePerCall([&] { rs.decode(shard); }, 0.1);
	bool shifted = false;
	t.decode_solved = TimePerCall([&] {
		// Shift the lost run by one shard and back: a new pattern every call.
		marks[shifted ? (size_t)parity : 0] = 0;
		marks[shifted ? 0 : (size_t)parity] = 1;
		shifted = !shifted;
		rs.decode(shard);
	},
		0.1);
	return t;
}

// The same work through ISA-L.
CodecTimes TimeIsal(int data, int parity, int shard)
{
	CodecTimes t;
	const int total = data + parity;
	std::mt19937 rng(1);
	std::vector<std::vector<uint8_t>> shards((size_t)total, std::vector<uint8_t>((size_t)shard));
	std::vector<uint8_t *> ptrs;
	for (auto &s : shards) ptrs.push_back(s.data());
	for (int i = 0; i < data; i++)
		for (uint8_t &b : shards[(size_t)i]) b = (uint8_t)rng();
	std::vector<uint8_t> matrix((size_t)total * data);
	gf_gen_cauchy1_matrix(matrix.data(), total, data);
	std::vector<uint8_t> tables((size_t)32 * data * parity);
	ec_init_tables(data, parity, matrix.data() + (size_t)data * data, tables.data());
	t.encode = TimePerCall([&] {
		ec_encode_data(shard, data, parity, tables.data(), ptrs.data(), ptrs.data() + data);
	},
		0.1);

	// Lost: data shards 0 .. parity-1 (or 1 .. parity when shifted);
	// survivors: the other data shards, then parity shards.
	std::vector<uint8_t> sub((size_t)data * data), inverse((size_t)data * data),
		rows((size_t)parity * data), dtables((size_t)32 * data * parity);
	std::vector<uint8_t *> inputs((size_t)data), outputs((size_t)parity);
	auto solve = [&](bool shifted) {
		int first = shifted ? 1 : 0;
		int r = 0;
		for (int i = 0; i < total && r < data; i++) {
			if (i < data && i >= first && i < first + parity) continue;
			memcpy(&sub[(size_t)r * data], &matrix[(size_t)i * data], (size_t)data);
			inputs[(size_t)r++] = ptrs[(size_t)i];
		}
		gf_invert_matrix(sub.data(), inverse.data(), data);
		for (int j = 0; j < parity; j++) {
			memcpy(&rows[(size_t)j * data], &inverse[(size_t)(first + j) * data], (size_t)data);
			outputs[(size_t)j] = ptrs[(size_t)(first + j)];
		}
		ec_init_tables(data, parity, rows.data(), dtables.data());
	};
	solve(false);
	t.decode_cached = TimePerCall([&] {
		ec_encode_data(shard, data, parity, dtables.data(), inputs.data(), outputs.data());
	},
		0.1);
	bool shifted = false;
	t.decode_solved = TimePerCall([&] {
		shifted = !shifted;
		solve(shifted);
		ec_encode_data(shard, data, parity, dtables.data(), inputs.data(), outputs.data());
	},
		0.1);
	return t;
}

// Seconds per copy of the data shards into other buffers: what moving the
// same bytes costs without any arithmetic.
double TimeMemcpy(int data, int shard)
{
	std::vector<std::vector<uint8_t>> from((size_t)data, std::vector<uint8_t>((size_t)shard, 0x5A));
	std::vector<std::vector<uint8_t>> to((size_t)data, std::vector<uint8_t>((size_t)shard));
	return TimePerCall([&] {
		for (int i = 0; i < data; i++) memcpy(to[(size_t)i].data(), from[(size_t)i].data(), (size_t)shard);
	},
		0.1);
}

void PrintSideBySide(const char *what, int data, int parity, int shard, const char *path,
	double project, double isal, double copy)
{
	double bytes = (double)data * shard;
	double ours = bytes / project / 1e6, theirs = bytes / isal / 1e6, copied = bytes / copy / 1e6;
	printf("cauchy %s %d+%d, %d-byte shards [%s]: project %.1f MB/s, ISA-L %.1f MB/s, ratio %.2f; "
		   "memcpy %.1f MB/s, ratio %.2f\n",
		what, data, parity, shard, path, ours, theirs, ours / theirs, copied, ours / copied);
}

// ISA-L's wide-vector code can leave the upper register halves in use,
// which makes every SSE instruction after it slow; our own AVX kernels
// clear them on the way out.
__attribute__((target("avx"))) void ClearUpperHalves()
{
	_mm256_zeroupper();
}

void KeepFastest(CodecTimes &best, const CodecTimes &now)
{
	if (best.encode == 0 || now.encode < best.encode) best.encode = now.encode;
	if (best.decode_cached == 0 || now.decode_cached < best.decode_cached)
		best.decode_cached = now.decode_cached;
	if (best.decode_solved == 0 || now.decode_solved < best.decode_solved)
		best.decode_solved = now.decode_solved;
}

// Every vector path this CPU runs, beside ISA-L and a memcpy of the data
// shards: they are measured in turn a few times and the fastest of each
// kept, so a busy machine skews all alike.
void BenchCauchy(int data, int parity, int shard)
{
	std::vector<int> paths;
	for (int path = RS_PATH_SSSE3; path < RS_PATH_COUNT; path++) {
		if (rs_path_supported(path)) paths.push_back(path);
	}
	std::vector<CodecTimes> ours(paths.size());
	CodecTimes isal;
	double copy = 0;
	for (int round = 0; round < 3; round++) {
		for (size_t i = 0; i < paths.size(); i++) {
			rs_path_select(paths[i]);
			KeepFastest(ours[i], TimeProject(data, parity, shard));
		}
		KeepFastest(isal, TimeIsal(data, parity, shard));
		if (__builtin_cpu_supports("avx")) ClearUpperHalves();
		double now = TimeMemcpy(data, shard);
		if (copy == 0 || now < copy) copy = now;
	}
	rs_path_select(-1);
	for (size_t i = 0; i < paths.size(); i++) {
		const char *name = rs_path_name(paths[i]);
		PrintSideBySide("encode", data, parity, shard, name, ours[i].encode, isal.encode, copy);
		PrintSideBySide("decode (inverse cached)", data, parity, shard, name,
			ours[i].decode_cached, isal.decode_cached, copy);
		PrintSideBySide("decode (inverse per call)", data, parity, shard, name,
			ours[i].decode_solved, isal.decode_solved, copy);
	}
}

// The codes of a frame group: 20 data shards at 25%, and the largest group.
void BenchErasure()
{
	BenchCauchy(20, 5, 1400);
	BenchCauchy(75, 25, 1400);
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
	},
		0.2);
	printf("frame unit %d data shards, %.0f%% loss: %.1f us/frame%s\n", data, loss * 100,
		per * 1e6, ok ? "" : " (FAILED)");
}

void BenchIntake()
{
	const int frames = 1500;
	const int data = 40;
	const int payload = 1400 - VIDEO_PAYLOAD_OFFSET;  // 1400-byte datagrams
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

double ThreadCpuSeconds()
{
	struct timespec ts;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

// One tick's video at 60 fps: frames of at most 700 data shards.
struct PacedLayout {
	int frames_per_tick;
	int frame_bytes;
};

PacedLayout LayoutFor(double mbps, int payload)
{
	int tick = (int)(mbps * 1e6 / 8 / 60);
	int most = 700 * payload;
	PacedLayout l;
	l.frames_per_tick = (tick + most - 1) / most;
	l.frame_bytes = tick / l.frames_per_tick;
	return l;
}

// The anchor: a plain blocking recvfrom loop on its own thread, fed the
// same datagrams at the same pace and loss. Returns its CPU per datagram
// in microseconds and the datagrams it read.
double PlainRecvfrom(double mbps, double loss, int seconds, uint64_t &read)
{
	const int payload = 1400 - VIDEO_PAYLOAD_OFFSET;
	PacedLayout l = LayoutFor(mbps, payload);
	std::vector<uint8_t> frame((size_t)l.frame_bytes, 0x5A);
	std::vector<std::vector<uint8_t>> datagrams;
	if (fakes::FakeMediaServer::BuildVideoFrame(frame, 20, payload, 0, 0, 0, datagrams) != 0) return -1;

	int rx = socket(AF_INET, SOCK_DGRAM, 0);
	int tx = socket(AF_INET, SOCK_DGRAM, 0);
	int big = 4 * 1024 * 1024;
	setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
	struct timeval tv = {0, 100000};
	setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	struct sockaddr_in addr;
	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(addr);
	bind(rx, (struct sockaddr *)&addr, sizeof(addr));
	getsockname(rx, (struct sockaddr *)&addr, &len);

	std::atomic<bool> stop{false};
	std::atomic<uint64_t> count{0};
	double cpu = 0;
	std::thread receiver([&] {
		std::vector<uint8_t> buf(65536);
		double begin = ThreadCpuSeconds();
		uint64_t n = 0;
		while (!stop) {
			struct sockaddr_in from;
			socklen_t fl = sizeof(from);
			if (recvfrom(rx, buf.data(), buf.size(), 0, (struct sockaddr *)&from, &fl) >= 0) n++;
		}
		cpu = ThreadCpuSeconds() - begin;
		count = n;
	});
	std::mt19937 rng(11);
	std::uniform_real_distribution<double> coin(0, 1);
	auto start = Clock::now();
	const auto interval = std::chrono::microseconds(1000000 / 60);
	for (int t = 0; t < seconds * 60; t++) {
		std::this_thread::sleep_until(start + interval * t);
		for (int f = 0; f < l.frames_per_tick; f++)
			for (const std::vector<uint8_t> &d : datagrams)
				if (coin(rng) >= loss) sendto(tx, d.data(), d.size(), 0, (struct sockaddr *)&addr, sizeof(addr));
	}
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	stop = true;
	receiver.join();
	close(rx);
	close(tx);
	read = count;
	return read ? cpu * 1e6 / (double)read : -1;
}

// The media client's receive thread (poll, datagrams into packets, order,
// resend requests, frame units) fed by the loopback media server at the
// same pace: CPU per datagram and the time from a frame's last datagram
// leaving the server to the frame being whole and handed out.
void BenchPacedReceive(double mbps, double loss, int seconds)
{
	const int payload = 1400 - VIDEO_PAYLOAD_OFFSET;
	PacedLayout l = LayoutFor(mbps, payload);
	uint64_t plain_read = 0;
	double plain = PlainRecvfrom(mbps, loss, seconds, plain_read);

	fakes::FakeMediaServer server(5);
	if (!server.Start("bench")) {
		printf("paced receive: no server\n");
		return;
	}
	RtpClient client;
	client.connect("127.0.0.1", server.Port(), "bench");
	const int frames = seconds * 60 * l.frames_per_tick;
	std::vector<std::atomic<int64_t>> done_at((size_t)frames);
	std::vector<int64_t> sent_at((size_t)frames, 0);
	for (auto &t : done_at) t = 0;
	std::atomic<bool> stop{false};
	double cpu = 0;
	std::thread receiver([&] {
		std::map<uint32_t, std::unique_ptr<FrameUnit>> units;
		RawBytes out;
		double begin = ThreadCpuSeconds();
		while (!stop) {
			client.update();
			for (;;) {
				// The packet the datagram was read into, as the media
				// thread takes it.
				RtpPacket *p = nullptr;
				int n = client.take(&p);
				if (n == -1) break;
				if (n < 0) continue;
				if (n < VIDEO_PAYLOAD_OFFSET || p->data.data()[1] != RTP_TYPE_VIDEO) {
					delete p;
					continue;
				}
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
					// The frame's storage is reused, as the demultiplexer does.
					out.clear();
					unit->output(out);
					done_at[number] = Micros();
					units.erase(number);
				} else if (unit->state() == FrameUnit::FAILED) {
					units.erase(number);
				}
				// Units behind the newest few are given up, as the demultiplexer does.
				while (units.size() > 4) units.erase(units.begin());
			}
		}
		cpu = ThreadCpuSeconds() - begin;
	});
	if (!server.WaitForClient(5000)) {
		printf("paced receive: no client\n");
		stop = true;
		receiver.join();
		return;
	}
	fakes::MediaImpairment lossy;
	lossy.loss = loss;
	server.SetImpairment(lossy);
	std::vector<uint8_t> frame((size_t)l.frame_bytes, 0x5A);
	uint64_t before = client.counters().in_count;
	auto start = Clock::now();
	const auto interval = std::chrono::microseconds(1000000 / 60);
	int sent = 0;
	for (int t = 0; t < seconds * 60 && sent < frames; t++) {
		std::this_thread::sleep_until(start + interval * t);
		for (int f = 0; f < l.frames_per_tick && sent < frames; f++, sent++) {
			if (server.SendVideoFrame(frame, 20, payload) < 0) break;
			sent_at[(size_t)sent] = Micros();
		}
	}
	server.SetImpairment(fakes::MediaImpairment());
	for (int i = 0; i < 20; i++) {
		server.SendAudio(std::vector<uint8_t>(20, 0));
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	stop = true;
	receiver.join();
	uint64_t read = client.counters().in_count - before;

	std::vector<int64_t> latency;
	int complete = 0;
	for (int i = 0; i < sent; i++) {
		if (done_at[(size_t)i] == 0) continue;
		complete++;
		latency.push_back(std::max<int64_t>(0, done_at[(size_t)i] - sent_at[(size_t)i]));
	}
	std::sort(latency.begin(), latency.end());
	double per = read ? cpu * 1e6 / (double)read : -1;
	printf("paced receive %.0f Mbit/s at 60 fps, %.0f%% loss: client %.2f us CPU/datagram (%llu read), "
		   "plain recvfrom %.2f us (%llu read), ratio %.2f\n",
		mbps, loss * 100, per,
		(unsigned long long)read, plain, (unsigned long long)plain_read, plain > 0 ? per / plain : 0);
	if (!latency.empty()) {
		auto at = [&](double q) { return (long long)latency[std::min(latency.size() - 1, (size_t)(latency.size() * q))]; };
		printf("paced receive %.0f Mbit/s, %.0f%% loss: last datagram to frame handed out p50 %lld us, "
			   "p99 %lld us, p99.9 %lld us (%d of %d frames)\n",
			mbps, loss * 100, at(0.5), at(0.99),
			at(0.999), complete, sent);
	}
	client.finish();
	server.Stop();
}

}  // namespace

// With "erasure" only the erasure-code rows run; with "paced" only the
// paced receive runs (for a profiler), with "paced MBPS LOSS" only that one
// case.
int main(int argc, char **argv)
{
	if (argc > 1 && strcmp(argv[1], "erasure") == 0) {
		BenchErasure();
		return 0;
	}
	if (argc > 1 && strcmp(argv[1], "paced") == 0) {
		if (argc > 3) {
			BenchPacedReceive(atof(argv[2]), atof(argv[3]), 3);
			return 0;
		}
	} else {
		BenchErasure();
		// 250 data shards at 20% make a frame of 300 shards.
		const int sizes[] = {10, 100, 250, 300};
		for (double loss : {0.0, 0.05})
			for (int data : sizes) BenchFrameUnit(data, loss);
		BenchIntake();
	}
	for (double mbps : {20.0, 1000.0})
		for (double loss : {0.0, 0.05}) BenchPacedReceive(mbps, loss, 3);
	return 0;
}
