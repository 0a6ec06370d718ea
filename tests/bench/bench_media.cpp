// bench_media: throughput of the Cauchy codec on each shard kernel path
// beside ISA-L's erasure code (a comparison anchor, linked only here), cost
// of a frame unit per frame, and the media client's intake and frame
// latency on loopback. One figure per line with its unit.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <immintrin.h>
#include <isa-l/erasure_code.h>

#include "ControlStream.h"
#include "MediaRecv.h"
#include "bench/plain_loop.h"
#include "fakes/FakeMediaServer.h"
#include "module/rs.h"
#include "source/frameunit.h"
#include "source/reedsolomon.h"
#include "source/rtpclient.h"
#include "utility.h"

using namespace Brumeway;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since)
{
	return std::chrono::duration<double>(Clock::now() - since).count();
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

// Times a thread gave up the CPU to wait (its wake-ups).
long WaitsOf(pid_t tid)
{
	char path[64];
	snprintf(path, sizeof(path), "/proc/self/task/%d/status", (int)tid);
	FILE *f = fopen(path, "r");
	if (!f) return 0;
	char line[256];
	long n = 0;
	while (fgets(line, sizeof(line), f))
		if (sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1) break;
	fclose(f);
	return n;
}

// This process's UDP socket on local port `port` as /proc/net/udp lists
// it: the datagrams the kernel dropped there for a full receive buffer, and
// its inode; drops -1 when it is not found.
struct UdpSocketRow {
	long drops = -1;
	unsigned long inode = 0;
};

UdpSocketRow FindUdpSocket(int port)
{
	UdpSocketRow row;
	FILE *f = fopen("/proc/net/udp", "r");
	if (!f) return row;
	char line[512];
	while (fgets(line, sizeof(line), f)) {
		unsigned local_ip = 0, local_port = 0;
		unsigned long inode = 0;
		// sl, local and remote address, state, queues, timer, retransmits,
		// uid, timeout, inode
		if (sscanf(line, " %*d: %x:%x %*s %*s %*s %*s %*s %*s %*s %lu", &local_ip, &local_port, &inode) != 3 ||
			(int)local_port != port)
			continue;
		row.inode = inode;
		// the last column
		char *last = strrchr(line, ' ');
		while (last && last > line && (last[1] == '\n' || last[1] == 0)) {
			*last = 0;
			last = strrchr(line, ' ');
		}
		if (last) row.drops = atol(last + 1);
		break;
	}
	fclose(f);
	return row;
}

// The receive buffer set on this process's socket with the inode, in bytes
// (SO_RCVBUF reads twice that: the kernel counts its bookkeeping against
// it); -1 when no descriptor of this process is that socket.
int ReceiveBufferOf(unsigned long inode)
{
	const std::string wanted = "socket:[" + std::to_string(inode) + "]";
	int size = -1;
	DIR *dir = opendir("/proc/self/fd");
	if (!dir) return -1;
	while (struct dirent *e = readdir(dir)) {
		char target[64];
		std::string link = std::string("/proc/self/fd/") + e->d_name;
		ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
		if (n <= 0) continue;
		target[n] = 0;
		int value = 0;
		socklen_t len = sizeof(value);
		if (wanted == target && getsockopt(atoi(e->d_name), SOL_SOCKET, SO_RCVBUF, &value, &len) == 0) {
			size = value / 2;
			break;
		}
	}
	closedir(dir);
	return size;
}

double CpuOf(clockid_t clock)
{
	struct timespec ts;
	clock_gettime(clock, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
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
	FrameStamps stamps(frames);
	server.SetSendObserver([&stamps](const uint8_t *d, int n) { stamps.Sent(d, n); });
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
					stamps.Done(number);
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

	server.SetSendObserver(nullptr);
	std::vector<int64_t> latency = stamps.Latency(0, sent);
	uint64_t received = client.counters().in_count;
	printf("rtp intake, 1400-byte datagrams, 5%% loss: %.0f datagrams/s\n", (double)received / elapsed);
	if (!latency.empty()) {
		printf("rtp frame latency p50 (last needed shard sent to frame whole): %lld us\n",
			(long long)latency[latency.size() / 2]);
		printf("rtp frame latency p99 (last needed shard sent to frame whole): %lld us\n",
			(long long)latency[latency.size() * 99 / 100]);
	}
	printf("rtp frames complete: %d of %d\n", completed.load(), sent);
	client.finish();
	server.Stop();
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

// The media client's own receive thread (RTP client, order and resend
// requests, frame units, demultiplexer handing frames out on that thread)
// on loopback from the media server.
namespace paced {
FrameStamps *g_stamps = nullptr;
std::atomic<uint64_t> g_video{0};
int SubmitFrame(const MediaPacket &, int frameNumber)
{
	g_stamps->Done((uint32_t)frameNumber);
	return 0;
}
void CountVideo(int)
{
	g_video.fetch_add(1, std::memory_order_relaxed);
}
int NoSend(uint16_t, const void *, int length, void *)
{
	return length;
}
}  // namespace paced

struct Figures {
	double per = 0;  // us CPU per datagram
	uint64_t read = 0;
	std::vector<int64_t> latency;
};

std::vector<uint8_t> PacedFrame(int bytes, bool idr)
{
	std::vector<uint8_t> f((size_t)bytes, 0x5A);
	const uint8_t head[] = {0, 0, 0, 1, (uint8_t)(idr ? 0x67 : 0x41)};
	memcpy(f.data(), head, sizeof(head));
	return f;
}

// The client and the anchor, fed the same frames at the same pace and
// loss, measured in alternating quarter-second turns after a warm-up of each:
// a busy machine skews both alike. Prints CPU per datagram and, for the
// client, last needed datagram sent -> frame handed out beside the
// anchor's last needed datagram sent -> read.
void BenchPacedReceive(double mbps, double loss, int seconds)
{
	const int payload = 1400 - VIDEO_PAYLOAD_OFFSET;
	const int warmup = 1;
	PacedLayout l = LayoutFor(mbps, payload);
	const int ticks = (seconds + warmup) * 60;
	const int frames = ticks * l.frames_per_tick + 8;

	// the client
	const std::string user = "bench", password = "bench";
	fakes::FakeMediaServer server(5);
	if (!server.Start(joinedStringsMd5Hex(password, user))) {
		printf("paced receive: no server\n");
		return;
	}
	FrameStamps clientStamps(frames);
	paced::g_stamps = &clientStamps;
	paced::g_video = 0;
	setReceivedBytesHook(paced::CountVideo);
	server.SetSendObserver([&clientStamps](const uint8_t *d, int n) { clientStamps.Sent(d, n); });
	ControlStream::Environment quiet;
	quiet.sender = paced::NoSend;
	ControlStream control(quiet);
	MediaStreamContext context;
	context.serverAddress = "127.0.0.1";
	context.videoPort = server.Port();
	context.userName = user;
	context.password = password;
	context.video.capabilities = CAPABILITY_DIRECT_SUBMIT;
	context.submitFrame = paced::SubmitFrame;
	std::atomic<int> stop{0};
	std::atomic<bool> started{false};
	clockid_t clientClock;
	pid_t clientTid = 0;
	std::atomic<int> clientPort{0};
	std::thread client([&] {
		pthread_getcpuclockid(pthread_self(), &clientClock);
		clientTid = gettid();
		MediaReceiver receiver(context, control);
		bool ok = receiver.Start(&stop);
		System::PosixAddress local;
		receiver.Client().local(local);
		clientPort = local.get_port();
		started = true;
		if (ok) receiver.Run(&stop);
	});
	while (!started) std::this_thread::yield();
	if (!server.WaitForClient(5000)) {
		printf("paced receive: no client\n");
		stop = 1;
		client.join();
		setReceivedBytesHook(nullptr);
		return;
	}
	fakes::MediaImpairment lossy;
	lossy.loss = loss;
	server.SetImpairment(lossy);

	// the anchor
	PlainLoop plain(frames), assembling(frames, true);
	if (!plain.Start() || !assembling.Start()) {
		printf("paced receive: no plain loop\n");
	}
	std::mt19937 rng(11);
	std::uniform_real_distribution<double> coin(0, 1);
	int plainFrame = 0, assemblingFrame = 0;
	std::vector<std::vector<uint8_t>> datagrams;

	const std::vector<uint8_t> idr = PacedFrame(l.frame_bytes, true), inter = PacedFrame(l.frame_bytes, false);
	const auto interval = std::chrono::microseconds(1000000 / 60);
	int clientSent = 0;
	auto clientTick = [&]() {
		for (int f = 0; f < l.frames_per_tick; f++) {
			// An IDR frame a second, as a stream has: a frame given up
			// after a loss waits for the next one.
			if (server.SendVideoFrame(clientSent % 60 == 0 ? idr : inter, 20, payload) < 0) return;
			clientSent++;
		}
	};
	auto plainTick = [&](PlainLoop &loop, int &number) {
		for (int f = 0; f < l.frames_per_tick; f++, number++) {
			if (fakes::FakeMediaServer::BuildVideoFrame(inter, 20, payload, 0, (uint32_t)number, 0, datagrams) != 0)
				return;
			for (const std::vector<uint8_t> &d : datagrams)
				if (coin(rng) >= loss) loop.Send(d);
		}
	};
	// One turn of `count` ticks for one side (the client, the plain loop,
	// the assembling loop); its CPU and datagrams read.
	enum Side {
		CLIENT,
		PLAIN,
		ASSEMBLING
	};
	long clientWaits = 0, plainWaits = 0;
	auto turn = [&](Side side, int count, double &cpu, uint64_t &read) {
		PlainLoop &loop = side == ASSEMBLING ? assembling : plain;
		const bool anchor = side != CLIENT;
		const clockid_t cpuClock = anchor ? loop.CpuClock() : clientClock;
		const pid_t tid = anchor ? loop.Tid() : clientTid;
		long waits0 = WaitsOf(tid);
		double cpu0 = CpuOf(cpuClock);
		uint64_t read0 = anchor ? loop.Read() : paced::g_video.load();
		auto start = Clock::now();
		for (int t = 0; t < count; t++) {
			std::this_thread::sleep_until(start + interval * t);
			if (side == CLIENT) clientTick();
			else plainTick(loop, side == PLAIN ? plainFrame : assemblingFrame);
		}
		// the last frame's stragglers and resends
		std::this_thread::sleep_until(start + interval * count + std::chrono::milliseconds(30));
		cpu += CpuOf(cpuClock) - cpu0;
		long waits = WaitsOf(tid) - waits0;
		if (side == CLIENT) clientWaits += waits;
		else if (side == PLAIN) plainWaits += waits;
		read += (anchor ? loop.Read() : paced::g_video.load()) - read0;
	};
	double ignoredCpu = 0;
	uint64_t ignoredRead = 0;
	turn(CLIENT, warmup * 60, ignoredCpu, ignoredRead);
	turn(PLAIN, warmup * 60, ignoredCpu, ignoredRead);
	turn(ASSEMBLING, warmup * 60, ignoredCpu, ignoredRead);
	int clientFirst = clientSent, plainFirst = plainFrame;
	const UdpSocketRow clientSocket = FindUdpSocket(clientPort.load());
	double clientCpu = 0, plainCpu = 0, assemblingCpu = 0;
	uint64_t clientRead = 0, plainRead = 0, assemblingRead = 0;
	clientWaits = plainWaits = 0;
	// Quarter-second turns: a change of load on the machine that lasts a
	// second or so falls on every side.
	const int turnTicks = 15;
	for (int t = 0; t < seconds * 60 / turnTicks; t++) {
		turn(CLIENT, turnTicks, clientCpu, clientRead);
		turn(PLAIN, turnTicks, plainCpu, plainRead);
		turn(ASSEMBLING, turnTicks, assemblingCpu, assemblingRead);
	}
	server.SetImpairment(fakes::MediaImpairment());
	for (int i = 0; i < 10; i++) {
		server.SendAudio(std::vector<uint8_t>(20, 0));
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	const long dropsAfter = FindUdpSocket(clientPort.load()).drops;
	const long clientDrops = clientSocket.drops >= 0 && dropsAfter >= 0 ? dropsAfter - clientSocket.drops : -1;
	const int clientBuffer = ReceiveBufferOf(clientSocket.inode);
	const fakes::MediaServerCounters served = server.Counters();
	stop = 1;
	client.join();
	plain.Stop();
	assembling.Stop();
	server.SetSendObserver(nullptr);
	setReceivedBytesHook(nullptr);
	server.Stop();

	Figures ours, anchor;
	ours.read = clientRead;
	ours.per = clientRead ? clientCpu * 1e6 / (double)clientRead : -1;
	ours.latency = clientStamps.Latency(clientFirst, clientSent);
	anchor.read = plainRead;
	anchor.per = plainRead ? plainCpu * 1e6 / (double)plainRead : -1;
	anchor.latency = plain.stamps.Latency(plainFirst, plainFrame);

	printf("paced receive %.0f Mbit/s at 60 fps, %.0f%% loss: client %.2f us CPU/datagram (%llu read), "
		   "plain recvfrom %.2f us (%llu read), ratio %.2f\n",
		mbps, loss * 100, ours.per, (unsigned long long)ours.read, anchor.per,
		(unsigned long long)anchor.read, anchor.per > 0 ? ours.per / anchor.per : 0);
	double assemblingPer = assemblingRead ? assemblingCpu * 1e6 / (double)assemblingRead : -1;
	printf("paced receive %.0f Mbit/s, %.0f%% loss: plain recvfrom copying each shard into frame storage "
		   "%.2f us (%llu read), %.2f times the plain loop; client to it, ratio %.2f\n",
		mbps, loss * 100, assemblingPer, (unsigned long long)assemblingRead,
		anchor.per > 0 ? assemblingPer / anchor.per : 0, assemblingPer > 0 ? ours.per / assemblingPer : 0);
	printf("paced receive %.0f Mbit/s, %.0f%% loss: waits per datagram: client %.3f, plain %.3f\n", mbps,
		loss * 100, clientRead ? (double)clientWaits / clientRead : 0, plainRead ? (double)plainWaits / plainRead : 0);
	if (served.dropped > 0) {
		// Every request goes out twice and the server answers each: the
		// second copy is read and dropped as a duplicate, and is not counted.
		printf("paced receive %.0f Mbit/s, %.0f%% loss: server: %llu datagrams lost, %llu resend requests, "
			   "%llu resent\n",
			mbps, loss * 100, (unsigned long long)served.dropped, (unsigned long long)served.requests,
			(unsigned long long)served.resent);
	}
	auto at = [](const std::vector<int64_t> &v, double q) {
		return v.empty() ? -1LL : (long long)v[std::min(v.size() - 1, (size_t)(v.size() * q))];
	};
	// A frame is missing when more of its datagrams were lost than its
	// parity and resends could make up; the kernel drops a datagram when the
	// client's receive buffer is full.
	printf("paced receive %.0f Mbit/s, %.0f%% loss: last needed datagram sent to frame handed out "
		   "p50 %lld us, p99 %lld us, p99.9 %lld us (%zu of %d frames handed out; %ld datagrams dropped "
		   "meanwhile by the kernel for the client socket's full %d KiB receive buffer); plain recvfrom "
		   "to frame's shards read p50 %lld us, p99 %lld us (%zu of %d frames)\n",
		mbps, loss * 100, at(ours.latency, 0.5), at(ours.latency, 0.99), at(ours.latency, 0.999),
		ours.latency.size(), clientSent - clientFirst, clientDrops, clientBuffer < 0 ? -1 : clientBuffer / 1024,
		at(anchor.latency, 0.5), at(anchor.latency, 0.99), anchor.latency.size(), plainFrame - plainFirst);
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
			BenchPacedReceive(atof(argv[2]), atof(argv[3]), argc > 4 ? atoi(argv[4]) : 3);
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
		// the 20 Mbit/s rows see few datagrams a second: they run longer
		for (double loss : {0.0, 0.05}) BenchPacedReceive(mbps, loss, mbps < 100 ? 6 : 3);
	return 0;
}
