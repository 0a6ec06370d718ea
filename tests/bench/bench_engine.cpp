// bench_engine: the streaming engine end to end on loopback.
//
// Video: a 1080p60 stream of 20 Mbit/s from the loopback media server
// through the whole receive path (RTP client, demultiplexer, delivery
// thread, session adapter) to a recording player: frames a second the
// player gets, and the latency from the datagram that makes a frame whole
// reaching the client to the player's pushVideoData. A small tap between
// server and client stamps that datagram. A plain recvfrom loop gets the
// same frames in quarter-second turns with the client.
//
// Control: the delay from ctrl_client_sendmsg to the loopback control
// server for the TCP, ENet and Rudp transports, clean and through a relay
// that drops datagrams both ways.
//
// Usage: bench_engine [--seconds N] [--verbose]
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ControlChannel.h"
#include "ControllerQueue.h"
#include "EngineLog.h"
#include "RtspConfig.h"
#include "StreamSession.h"
#include "bench/plain_loop.h"
#include "fakes/FakeControlServer.h"
#include "fakes/FakeMediaServer.h"
#include "fakes/UdpRelay.h"
#include "support/session_players.h"
#include "source/rtpmessage.h"
#include "utility.h"

using Clock = std::chrono::steady_clock;
using fakes::FakeControlServer;
using Transport = FakeControlServer::Transport;

namespace {

// The stream: 1080p60 at 20 Mbit/s, an IDR frame every kGop frames that is
// kIdrScale times the size of the others, 20% parity, 1400-byte shards.
const int kFps = 60;
const int kBitrate = 20000000;
const int kGop = 60;
const int kIdrScale = 4;
const int kParity = 20;
const int kShardPayload = 1400;
// Average bytes a frame, and the P and IDR frame sizes that keep it.
const int kAverageFrame = kBitrate / 8 / kFps;
const int kFrameP = kAverageFrame * kGop / (kGop - 1 + kIdrScale);
const int kFrameIdr = kFrameP * kIdrScale;

// Control messages: one every kControlPaceMs, after kControlWarmup
// unmeasured ones that let the transports settle their timers.
const int kControlPaceMs = 5;
const int kControlWarmup = 100;
const int kControlSize = 16;

const char *kUser = "bench";
const char *kPassword = "bench";

void SleepMs(int ms)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

struct Spread {
	size_t count = 0;
	double p50 = 0;  // ms
	double p99 = 0;
	double max = 0;
};

Spread SpreadOf(std::vector<int64_t> us)
{
	Spread s;
	s.count = us.size();
	if (us.empty()) return s;
	std::sort(us.begin(), us.end());
	s.p50 = (double)us[us.size() / 2] / 1000.0;
	s.p99 = (double)us[std::min(us.size() - 1, us.size() * 99 / 100)] / 1000.0;
	s.max = (double)us.back() / 1000.0;
	return s;
}

void LogToStderr(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	vfprintf(stderr, format, args);
	va_end(args);
	fputc('\n', stderr);
}

// UDP datagrams the kernel dropped for full receive buffers, system-wide.
long UdpBufferDrops()
{
	FILE *f = fopen("/proc/net/snmp", "r");
	if (!f) return -1;
	char names[1024], values[1024];
	long result = -1;
	while (fgets(names, sizeof(names), f) && fgets(values, sizeof(values), f)) {
		if (strncmp(names, "Udp:", 4) != 0) continue;
		// the column whose name is RcvbufErrors
		char *ns = nullptr, *vs = nullptr;
		char *n = strtok_r(names, " \n", &ns);
		char *v = strtok_r(values, " \n", &vs);
		while (n && v) {
			if (strcmp(n, "RcvbufErrors") == 0) result = atol(v);
			n = strtok_r(nullptr, " \n", &ns);
			v = strtok_r(nullptr, " \n", &vs);
		}
		break;
	}
	fclose(f);
	return result;
}

void PutU32Le(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
	p[2] = (uint8_t)(v >> 16);
	p[3] = (uint8_t)(v >> 24);
}

//---------------------------------------------------------------------
// A tap between media server and client: forwards every datagram both
// ways and, for each video frame, stamps the moment it hands the client
// the datagram that gives it enough distinct shards to rebuild the frame
// (the k-th distinct shard of a frame of k data shards, resends included).
//---------------------------------------------------------------------
class MediaTap {
public:
	explicit MediaTap(int frames) : _stamps(frames) {}
	~MediaTap() { Stop(); }

	bool Start(int serverPort)
	{
		_down = OpenUdp(0);
		_up = OpenUdp(0);
		if (_down < 0 || _up < 0) return false;
		sockaddr_in server{};
		server.sin_family = AF_INET;
		server.sin_port = htons((uint16_t)serverPort);
		server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (connect(_up, (sockaddr *)&server, sizeof(server)) != 0) return false;
		sockaddr_in local{};
		socklen_t len = sizeof(local);
		getsockname(_down, (sockaddr *)&local, &len);
		_port = ntohs(local.sin_port);
		_thread = std::thread([this] { Run(); });
		return true;
	}

	void Stop()
	{
		_stop = true;
		if (_thread.joinable()) _thread.join();
		if (_down >= 0) close(_down);
		if (_up >= 0) close(_up);
		_down = _up = -1;
	}

	int Port() const { return _port; }
	// 0 when the frame never became whole at the client
	int64_t WholeAt(uint32_t frame) const { return _stamps.SentAt(frame); }

private:
	static int OpenUdp(int port)
	{
		int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
		if (fd < 0) return -1;
		int size = 4 * 1024 * 1024;
		setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
		setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
		sockaddr_in addr{};
		addr.sin_family = AF_INET;
		addr.sin_port = htons((uint16_t)port);
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (bind(fd, (sockaddr *)&addr, sizeof(addr)) != 0) {
			close(fd);
			return -1;
		}
		return fd;
	}

	void Run()
	{
		uint8_t buf[65536];
		sockaddr_in client{};
		bool known = false;
		while (!_stop) {
			pollfd fds[2] = {{_down, POLLIN, 0}, {_up, POLLIN, 0}};
			if (poll(fds, 2, 20) <= 0) continue;
			for (;;) {
				sockaddr_in from{};
				socklen_t len = sizeof(from);
				ssize_t n = recvfrom(_down, buf, sizeof(buf), 0, (sockaddr *)&from, &len);
				if (n < 0) break;
				client = from;
				known = true;
				send(_up, buf, (size_t)n, MSG_NOSIGNAL);
			}
			for (;;) {
				ssize_t n = recv(_up, buf, sizeof(buf), 0);
				if (n < 0) break;
				if (!known) continue;
				// stamped just before the hand-over
				_stamps.Sent(buf, (int)n);
				sendto(_down, buf, (size_t)n, MSG_NOSIGNAL, (sockaddr *)&client, sizeof(client));
			}
		}
	}

	FrameStamps _stamps;
	int _down = -1;
	int _up = -1;
	int _port = 0;
	std::atomic<bool> _stop{false};
	std::thread _thread;
};

//---------------------------------------------------------------------
// A player that stamps each frame's arrival
//---------------------------------------------------------------------
class BenchPlayer : public QuietPlayer {
public:
	explicit BenchPlayer(int frames)
		: QuietPlayer(kFps, kUser, kPassword), _frames(frames), _arrived(new std::atomic<int64_t>[(size_t)frames])
	{
		for (int i = 0; i < frames; i++) _arrived[i] = 0;
	}

	// The frame's own index sits behind its start code and unit type.
	int pushVideoData(const MediaPacket &packet) override
	{
		int64_t now = Micros();
		if (packet.length < 9) return 0;
		uint32_t index = LittleU32(packet.data + 5);
		if (index < (uint32_t)_frames && _arrived[index] == 0) _arrived[index] = now;
		return 0;
	}

	int64_t ArrivedAt(uint32_t frame) const { return frame < (uint32_t)_frames ? _arrived[frame].load() : 0; }

private:
	const int _frames;
	std::unique_ptr<std::atomic<int64_t>[]> _arrived;
};

std::vector<uint8_t> SyntheticFrame(bool idr, int size)
{
	std::vector<uint8_t> f((size_t)size);
	const uint8_t head[] = {0, 0, 0, 1, (uint8_t)(idr ? 0x67 : 0x41)};
	memcpy(f.data(), head, sizeof(head));
	uint32_t x = idr ? 0x12345u : 0x6789Au;
	for (size_t i = sizeof(head); i < f.size(); i++) {
		x = x * 1103515245u + 12345u;
		f[i] = (uint8_t)(x >> 16);
	}
	return f;
}

//---------------------------------------------------------------------
// Video
//---------------------------------------------------------------------

// The anchor beside the client: the same frames at the same pace and loss
// (no resends) sent to a plain blocking recvfrom loop, from the send of the
// datagram that gives a frame all its data-shard count to the loop having
// read it. The loss is a seeded coin, the same draws on every run.
class PlainVideoFeed {
public:
	explicit PlainVideoFeed(PlainLoop &loop) : _loop(loop) {}

	// The frame's datagrams that the coin lets through.
	void SendFrame(const std::vector<uint8_t> &frame, uint32_t number, double loss)
	{
		if (fakes::FakeMediaServer::BuildVideoFrame(frame, kParity, kShardPayload, 0, number, 0, _datagrams) != 0)
			return;
		for (const std::vector<uint8_t> &d : _datagrams)
			if (Coin() >= loss) _loop.Send(d);
	}

private:
	double Coin()
	{
		_rng = _rng * 6364136223846793005ull + 1442695040888963407ull;
		return (double)(_rng >> 11) / 9007199254740992.0;
	}

	PlainLoop &_loop;
	std::vector<std::vector<uint8_t>> _datagrams;
	uint64_t _rng = 7;
};

// The client and the plain loop, fed the same frames at the same pace and
// loss in alternating quarter-second turns after a GOP's warm-up of each: a
// change of load on the machine falls on both alike.
void BenchVideo(double loss, int seconds)
{
	const int warmup = kGop;
	const int turnFrames = kFps / 4;
	const int measured = seconds * kFps / turnFrames * turnFrames;
	const int frames = warmup + measured;
	char label[64];
	snprintf(label, sizeof(label), "video 1080p60 20 Mbit/s, %.0f%% loss", loss * 100);

	fakes::FakeMediaServer server(7);
	if (!server.Start(joinedStringsMd5Hex(kPassword, kUser))) {
		printf("%s: no media server\n", label);
		return;
	}
	MediaTap tap(frames);
	if (!tap.Start(server.Port())) {
		printf("%s: no tap\n", label);
		server.Stop();
		return;
	}
	PlainLoop plain(frames);
	PlainVideoFeed feed(plain);
	if (!plain.Start()) {
		printf("%s: plain recvfrom loop: no socket\n", label);
		tap.Stop();
		server.Stop();
		return;
	}

	BenchPlayer player(frames);
	UseSessionPlayer(&player);
	ctrl_queue_init();
	ctrl_reset_frame_rate();
	RtspConfig saved = g_rtspConfigRecord;
	char serverName[] = "127.0.0.1";
	g_rtspConfigRecord.serverName = serverName;
	g_rtspConfigRecord.videoPort = tap.Port();
	g_rtspConfigRecord.encodeBitrateKbps = kBitrate / 1000;

	std::thread([] { mediaStreamThreadProc(); }).join();
	if (!server.WaitForClient(10000)) {
		printf("%s: the client never reached the server\n", label);
	} else {
		fakes::MediaImpairment impairment;
		impairment.loss = loss;
		server.SetImpairment(impairment);

		std::vector<uint8_t> idr = SyntheticFrame(true, kFrameIdr);
		std::vector<uint8_t> inter = SyntheticFrame(false, kFrameP);
		const auto interval = std::chrono::microseconds(1000000 / kFps);
		int clientSent = 0, plainSent = 0;
		double clientSpan = 0;
		bool failed = false;
		// One side's turn of `count` frames at the stream's pace, then the
		// last frame's stragglers: for the client, clean datagrams behind
		// it expose its gaps so that its resends come.
		auto turn = [&](bool client, int count) {
			int &sent = client ? clientSent : plainSent;
			auto start = Clock::now();
			for (int i = 0; i < count && !failed; i++, sent++) {
				std::this_thread::sleep_until(start + interval * i);
				std::vector<uint8_t> &f = (sent % kGop == 0) ? idr : inter;
				PutU32Le(f.data() + 5, (uint32_t)sent);
				if (!client) feed.SendFrame(f, (uint32_t)sent, loss);
				else if (server.SendVideoFrame(f, kParity, kShardPayload) != sent) failed = true;
			}
			const uint32_t last = (uint32_t)(sent - 1);
			if (client) clientSpan += std::chrono::duration<double>(Clock::now() - start).count() + 1.0 / kFps;
			auto settle = Clock::now() + std::chrono::milliseconds(100);
			if (client) {
				server.SetImpairment(fakes::MediaImpairment());
				while (Clock::now() < settle && player.ArrivedAt(last) == 0) {
					server.SendAudio(std::vector<uint8_t>(20, 0));
					SleepMs(5);
				}
				server.SetImpairment(impairment);
			} else {
				while (Clock::now() < settle && plain.stamps.DoneAt(last) == 0 && plain.stamps.SentAt(last) != 0) SleepMs(1);
			}
		};
		turn(true, warmup);
		turn(false, warmup);
		const int clientFirst = clientSent, plainFirst = plainSent;
		clientSpan = 0;
		long dropsBefore = UdpBufferDrops();
		for (int t = 0; t < measured / turnFrames && !failed; t++) {
			turn(true, turnFrames);
			turn(false, turnFrames);
		}
		SleepMs(50);
		long dropsAfter = UdpBufferDrops();

		int delivered = 0, unstamped = 0;
		std::vector<int64_t> latency, idrLatency;
		for (int i = clientFirst; i < clientSent; i++) {
			int64_t got = player.ArrivedAt((uint32_t)i);
			if (got == 0) continue;
			delivered++;
			int64_t whole = tap.WholeAt((uint32_t)i);
			if (whole == 0 || whole > got) {
				unstamped++;
				continue;
			}
			latency.push_back(got - whole);
			if (i % kGop == 0) idrLatency.push_back(got - whole);
		}
		Spread s = SpreadOf(latency);
		Spread idrs = SpreadOf(idrLatency);
		Spread p = SpreadOf(plain.stamps.Latency(plainFirst, plainSent));
		fakes::MediaServerCounters c = server.Counters();
		printf("%s: %.1f frames/s delivered (%d of %d frames sent in %.2f s of turns)\n", label,
			delivered / clientSpan, delivered, clientSent - clientFirst, clientSpan);
		printf("%s: latency p50 %.3f ms, p99 %.3f ms, max %.3f ms over %zu frames; IDR frames "
			   "alone p50 %.3f ms, max %.3f ms over %zu\n",
			label, s.p50, s.p99, s.max, s.count, idrs.p50, idrs.max, idrs.count);
		printf("%s: server dropped %llu, resent %llu datagrams; kernel buffer drops %ld%s\n", label,
			(unsigned long long)c.dropped, (unsigned long long)c.resent,
			(dropsBefore >= 0 && dropsAfter >= 0) ? dropsAfter - dropsBefore : -1L,
			unstamped ? " (some frames lacked a tap stamp)" : "");
		printf("%s: plain recvfrom loop in turns with it (same frames and loss, no resends; send of the "
			   "datagram completing a frame's shard set -> read): p50 %.3f ms, p99 %.3f ms, max %.3f ms "
			   "over %zu frames\n",
			label, p.p50, p.p99, p.max, p.count);
	}

	stopConnection();
	UseSessionPlayer(nullptr);
	plain.Stop();
	tap.Stop();
	server.Stop();
	g_rtspConfigRecord = saved;
	ctrl_client_drop_queued();
}

double ProcessCpuSeconds()
{
	struct rusage u;
	getrusage(RUSAGE_SELF, &u);
	return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The threads of this process, by id.
std::vector<int> ThreadIds()
{
	std::vector<int> ids;
	if (DIR *dir = opendir("/proc/self/task")) {
		while (struct dirent *e = readdir(dir))
			if (e->d_name[0] != '.') ids.push_back(atoi(e->d_name));
		closedir(dir);
	}
	std::sort(ids.begin(), ids.end());
	return ids;
}

// Seconds a thread of this process has run (0 once it is gone).
double ThreadCpuSeconds(int tid)
{
	char path[64];
	snprintf(path, sizeof(path), "/proc/self/task/%d/schedstat", tid);
	FILE *f = fopen(path, "r");
	if (!f) return 0;
	unsigned long long ns = 0;
	if (fscanf(f, "%llu", &ns) != 1) ns = 0;
	fclose(f);
	return ns / 1e9;
}

double ThreadsCpuSeconds(const std::vector<int> &tids)
{
	double sum = 0;
	for (int tid : tids) sum += ThreadCpuSeconds(tid);
	return sum;
}

// A connected client with no traffic: the whole process's CPU, and without
// the loopback media server's threads (which only answer keep-alives) the
// client's own.
void BenchIdle(int seconds)
{
	const char *label = "idle connected client";
	fakes::FakeMediaServer server(7);
	std::vector<int> before = ThreadIds();
	bool started = server.Start(joinedStringsMd5Hex(kPassword, kUser));
	std::vector<int> after = ThreadIds();
	std::vector<int> serverThreads;
	std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
		std::back_inserter(serverThreads));
	if (!started) {
		printf("%s: no media server\n", label);
		return;
	}
	BenchPlayer player(1);
	UseSessionPlayer(&player);
	ctrl_queue_init();
	RtspConfig saved = g_rtspConfigRecord;
	char serverName[] = "127.0.0.1";
	g_rtspConfigRecord.serverName = serverName;
	g_rtspConfigRecord.videoPort = server.Port();
	std::thread([] { mediaStreamThreadProc(); }).join();
	if (!server.WaitForClient(10000)) {
		printf("%s: the client never reached the server\n", label);
	} else {
		SleepMs(300);
		double cpu = ProcessCpuSeconds();
		double serverCpu = ThreadsCpuSeconds(serverThreads);
		auto start = Clock::now();
		SleepMs(seconds * 1000);
		double wall = std::chrono::duration<double>(Clock::now() - start).count();
		double all = ProcessCpuSeconds() - cpu;
		double client = all - (ThreadsCpuSeconds(serverThreads) - serverCpu);
		printf("%s: %.2f%% of a core over %.1f s (process CPU from getrusage); client threads "
			   "without the loopback server's %zu: %.2f%%\n",
			label, all / wall * 100.0, wall,
			serverThreads.size(), client / wall * 100.0);
	}
	stopConnection();
	UseSessionPlayer(nullptr);
	server.Stop();
	g_rtspConfigRecord = saved;
	ctrl_client_drop_queued();
}

//---------------------------------------------------------------------
// Control transports
//---------------------------------------------------------------------
std::atomic<int> g_connected{0};

void OnStatus(int status)
{
	if (status == CONN_STATUS_CONNECTED) g_connected++;
}

void OnServerMessage(const char *, int) {}

const char *NameOf(Transport t)
{
	switch (t) {
	case Transport::Tcp: return "TCP";
	case Transport::Enet: return "ENet";
	case Transport::Rudp: return "Rudp";
	}
	return "?";
}

std::string ControlMessage(uint32_t seq)
{
	std::string m((size_t)kControlSize, '\0');
	m[0] = (char)(kControlSize >> 8);
	m[1] = (char)(kControlSize & 0xFF);
	m[2] = 1;
	PutU32Le((uint8_t *)&m[4], seq);
	return m;
}

void BenchControl(Transport transport, double loss, int seconds)
{
	char label[64];
	snprintf(label, sizeof(label), "control %-4s %2.0f%% loss", NameOf(transport), loss * 100);

	FakeControlServer server(transport);
	if (!server.Start()) {
		printf("%s: no control server\n", label);
		return;
	}
	fakes::UdpRelay relay(11);
	int port = server.Port();
	if (loss > 0) {
		if (!relay.Start("127.0.0.1", server.Port())) {
			printf("%s: no relay\n", label);
			server.Stop();
			return;
		}
		fakes::LinkShape shape;
		shape.loss = loss;
		relay.SetShape(shape);
		port = relay.Port();
	}

	ctrl_queue_init();
	g_connected = 0;
	ctrl_client_set_status_callback(OnStatus);
	ctrl_client_set_receive_callback(OnServerMessage);
	networkChangeState.store(NETWORK_CHANGE_NONE);
	std::atomic<int32_t> running{1};
	ControlChannelSettings settings;
	settings.serverName = "127.0.0.1";
	settings.running = &running;
	settings.controllerPort = port;
	FirstConnectResultPtr result = std::make_shared<FirstConnectResult>();
	std::thread worker([&] {
		switch (transport) {
		case Transport::Tcp: ctrl_client_thread_evpp(&settings); break;
		case Transport::Enet: ctrl_client_thread_enet(&settings, result); break;
		case Transport::Rudp: ctrl_client_thread_rudp(result, &settings, 0); break;
		}
	});

	const int measured = seconds * 1000 / kControlPaceMs;
	const int total = kControlWarmup + measured;
	std::unique_ptr<std::atomic<int64_t>[]> sentAt(new std::atomic<int64_t>[(size_t)total]);
	std::unique_ptr<std::atomic<int64_t>[]> gotAt(new std::atomic<int64_t>[(size_t)total]);
	for (int i = 0; i < total; i++) sentAt[i] = gotAt[i] = 0;
	std::atomic<bool> stopReceiver{false};
	std::atomic<int> received{0};

	bool linked = server.WaitAccepted(1, 20000);
	if (linked && transport != Transport::Tcp) {
		auto deadline = Clock::now() + std::chrono::seconds(20);
		while (g_connected.load() == 0 && Clock::now() < deadline) SleepMs(1);
		linked = g_connected.load() > 0;
	}
	// the TCP transport notices its connection on its next idle check
	if (linked) SleepMs(300);

	std::thread receiver([&] {
		size_t seen = 0;
		while (!stopReceiver) {
			if (!server.WaitReceived(seen + 1, 20)) continue;
			int64_t now = Micros();
			std::vector<std::string> all = server.Received();
			for (; seen < all.size(); seen++) {
				if (all[seen].size() < 8) continue;
				uint32_t seq = LittleU32((const uint8_t *)all[seen].data() + 4);
				if (seq < (uint32_t)total && gotAt[seq] == 0) {
					gotAt[seq] = now;
					received++;
				}
			}
		}
	});

	if (!linked) {
		printf("%s: the transport never connected\n", label);
	} else {
		const auto interval = std::chrono::milliseconds(kControlPaceMs);
		auto start = Clock::now();
		for (int i = 0; i < total; i++) {
			std::this_thread::sleep_until(start + interval * i);
			std::string m = ControlMessage((uint32_t)i);
			sentAt[i] = Micros();
			if (ctrl_client_sendmsg(m.data(), (int)m.size()) <= 0) sentAt[i] = 0;
		}
		auto deadline = Clock::now() + std::chrono::seconds(10);
		while (received.load() < total && Clock::now() < deadline) SleepMs(5);

		std::vector<int64_t> delay;
		int missing = 0;
		for (int i = kControlWarmup; i < total; i++) {
			if (sentAt[i] == 0 || gotAt[i] == 0) {
				missing++;
				continue;
			}
			delay.push_back(gotAt[i] - sentAt[i]);
		}
		Spread s = SpreadOf(delay);
		printf("%s: p50 %.3f ms, p99 %.3f ms, max %.3f ms over %zu messages", label, s.p50, s.p99,
			s.max, s.count);
		if (missing) printf(" (%d never arrived)", missing);
		printf("\n");
	}

	running = 0;
	g_ctrlQueueWakeup.notify_all();
	worker.join();
	stopReceiver = true;
	receiver.join();
	ctrl_client_set_status_callback(nullptr);
	ctrl_client_set_receive_callback(nullptr);
	if (loss > 0) relay.Stop();
	server.Stop();
	ctrl_client_drop_queued();
}

}  // namespace

int main(int argc, char **argv)
{
	int seconds = 4;
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
			seconds = atoi(argv[++i]);
		} else if (strcmp(argv[i], "--verbose") == 0) {
			g_engineLogHook = LogToStderr;
		} else {
			fprintf(stderr, "usage: %s [--seconds N] [--verbose]\n", argv[0]);
			return 2;
		}
	}
	if (seconds < 1) seconds = 1;
	setvbuf(stdout, nullptr, _IOLBF, 0);

	// other work on the machine shows in the tails
	char load[64] = "?";
	if (FILE *f = fopen("/proc/loadavg", "r")) {
		if (!fgets(load, sizeof(load), f)) strcpy(load, "?");
		fclose(f);
		load[strcspn(load, "\n")] = 0;
	}
	printf("seconds per case: %d; load average at start: %s\n", seconds, load);
	printf("video: %d fps, %d-byte P frames, %d-byte IDR frame every %d, %d%% parity, "
		   "%d-byte shards, server loss by seeded impairment\n",
		kFps, kFrameP, kFrameIdr, kGop,
		kParity, kShardPayload);
	printf("video latency: from a tap between server and client handing the client the datagram "
		   "that completes the frame's shard set (the k-th distinct shard of k data shards, "
		   "resends included) to pushVideoData of the player; the client and a plain recvfrom loop "
		   "take quarter-second turns after a warm-up of %d frames each\n",
		kGop);
	for (double loss : {0.0, 0.05}) BenchVideo(loss, seconds);
	BenchIdle(seconds);

	printf("control: %d-byte messages every %d ms, first %d unmeasured; delay from "
		   "ctrl_client_sendmsg to the loopback control server recording the message "
		   "(ENet and Rudp loss by a relay dropping datagrams both ways)\n",
		kControlSize,
		kControlPaceMs, kControlWarmup);
	const Transport transports[] = {Transport::Tcp, Transport::Enet, Transport::Rudp};
	for (Transport t : transports) {
		BenchControl(t, 0.0, seconds);
		if (t == Transport::Tcp) {
			printf("control TCP  10%% loss: n/a (TCP repairs loss below the socket; dropping "
				   "segments on loopback needs a kernel shaper and root)\n");
		} else {
			BenchControl(t, 0.10, seconds);
		}
	}
	return 0;
}
