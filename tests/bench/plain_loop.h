// The benchmarks' anchor beside the media client: a plain blocking recvfrom
// loop on its own thread that notes when a frame has as many distinct shards
// as data shards (no repair), and the stamps of each frame's completing send
// and of its read.
#ifndef TESTS_BENCH_PLAIN_LOOP_H
#define TESTS_BENCH_PLAIN_LOOP_H

#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/plain_socket.h"
#include "source/frameunit.h"
#include "source/rtpmessage.h"

inline int64_t Micros()
{
	return std::chrono::duration_cast<std::chrono::microseconds>(
		std::chrono::steady_clock::now().time_since_epoch())
		.count();
}

inline uint32_t LittleU32(const uint8_t *p)
{
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// The distinct shards each frame has had.
class ShardTally {
public:
	explicit ShardTally(int frames) : _seen((size_t)frames), _count((size_t)frames, 0) {}

	// True when the video datagram gives its frame (in *frame) as many
	// distinct shards as it has data shards.
	bool Completes(const uint8_t *d, int n, uint32_t *frame)
	{
		if (n < Brumeway::VIDEO_PAYLOAD_OFFSET || d[1] != Brumeway::RTP_TYPE_VIDEO) return false;
		*frame = LittleU32(d + Brumeway::VIDEO_FRAME_OFFSET);
		uint32_t fec = LittleU32(d + Brumeway::VIDEO_FEC_INFO_OFFSET);
		int index = Brumeway::fec_shard_index(fec);
		if (*frame >= _seen.size() || _seen[*frame][(size_t)index]) return false;
		_seen[*frame][(size_t)index] = true;
		return ++_count[*frame] == Brumeway::fec_data_shards(fec);
	}

private:
	std::vector<std::bitset<1024>> _seen;
	std::vector<int> _count;
};

// Per frame: the moment the datagram that gives it as many distinct shards
// as it has data shards was sent (resends included), and the moment the
// receiver had the frame.
class FrameStamps {
public:
	explicit FrameStamps(int frames) : _frames(frames), _tally(frames), _sent((size_t)frames), _done((size_t)frames)
	{
		for (int i = 0; i < frames; i++) _sent[(size_t)i] = _done[(size_t)i] = 0;
	}

	// One datagram sent; true when it is the one that makes its frame whole.
	bool Sent(const uint8_t *d, int n)
	{
		uint32_t frame = 0;
		if (!_tally.Completes(d, n, &frame)) return false;
		_sent[frame] = Micros();
		return true;
	}
	void Done(uint32_t frame)
	{
		if (frame < (uint32_t)_frames && _done[frame] == 0) _done[frame] = Micros();
	}
	int64_t SentAt(uint32_t frame) const { return frame < (uint32_t)_frames ? _sent[frame].load() : 0; }
	int64_t DoneAt(uint32_t frame) const { return frame < (uint32_t)_frames ? _done[frame].load() : 0; }
	// Microseconds from the completing send to the receiver's stamp, for
	// frames first..last-1 that have both.
	std::vector<int64_t> Latency(int first, int last) const
	{
		std::vector<int64_t> out;
		for (int i = std::max(first, 0); i < std::min(last, _frames); i++) {
			int64_t sent = _sent[(size_t)i], done = _done[(size_t)i];
			if (sent != 0 && done != 0) out.push_back(std::max<int64_t>(0, done - sent));
		}
		std::sort(out.begin(), out.end());
		return out;
	}

private:
	const int _frames;
	ShardTally _tally;
	std::vector<std::atomic<int64_t>> _sent;
	std::vector<std::atomic<int64_t>> _done;
};

// The loop, with its sending socket. With `assemble` it also copies each
// shard to its place in a frame's storage, as any receiver that hands out
// whole frames must: the least memory traffic frame assembly costs, without
// the protocol's work.
class PlainLoop {
public:
	explicit PlainLoop(int frames, bool assemble = false)
		: stamps(frames), _tally(frames),
		  _storage(assemble ? (size_t)Brumeway::FrameUnit::MAX_SHARDS * 1500 : 0)
	{
	}
	~PlainLoop() { Stop(); }

	bool Start()
	{
		_rx = PlainReceiveSocket(&_addr);
		_tx = socket(AF_INET, SOCK_DGRAM, 0);
		if (_rx < 0 || _tx < 0) return false;
		_thread = std::thread([this] { Run(); });
		while (!_ready) std::this_thread::yield();
		return true;
	}
	void Stop()
	{
		_stop = true;
		if (_thread.joinable()) _thread.join();
		if (_rx >= 0) close(_rx);
		if (_tx >= 0) close(_tx);
		_rx = _tx = -1;
	}
	void Send(const std::vector<uint8_t> &d)
	{
		stamps.Sent(d.data(), (int)d.size());
		sendto(_tx, d.data(), d.size(), 0, (struct sockaddr *)&_addr, sizeof(_addr));
	}
	// The loop thread's CPU clock and thread id, once started.
	clockid_t CpuClock() const { return _clock; }
	pid_t Tid() const { return _tid; }
	uint64_t Read() const { return _read.load(); }

	FrameStamps stamps;

private:
	void Run()
	{
		pthread_getcpuclockid(pthread_self(), &_clock);
		_tid = gettid();
		_ready = true;
		std::vector<uint8_t> buf(65536);
		while (!_stop) {
			struct sockaddr_in from;
			socklen_t fl = sizeof(from);
			ssize_t n = recvfrom(_rx, buf.data(), buf.size(), 0, (struct sockaddr *)&from, &fl);
			if (n < 0) continue;
			_read.fetch_add(1, std::memory_order_relaxed);
			if (!_storage.empty()) Place(buf.data(), (int)n);
			uint32_t frame = 0;
			if (_tally.Completes(buf.data(), (int)n, &frame)) stamps.Done(frame);
		}
	}

	void Place(const uint8_t *d, int n)
	{
		if (n < Brumeway::VIDEO_PAYLOAD_OFFSET) return;
		size_t shard = (size_t)(n - Brumeway::RTP_HEADER_SIZE);
		size_t at = (size_t)Brumeway::fec_shard_index(LittleU32(d + Brumeway::VIDEO_FEC_INFO_OFFSET)) * shard;
		if (at + shard <= _storage.size()) memcpy(_storage.data() + at, d + Brumeway::RTP_HEADER_SIZE, shard);
	}

	ShardTally _tally;
	std::vector<uint8_t> _storage;
	int _rx = -1, _tx = -1;
	struct sockaddr_in _addr;
	clockid_t _clock;
	pid_t _tid = 0;
	std::atomic<bool> _ready{false}, _stop{false};
	std::atomic<uint64_t> _read{0};
	std::thread _thread;
};

#endif
