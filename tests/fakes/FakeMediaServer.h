// FakeMediaServer: a loopback server for the media protocol. It learns its
// client from an authenticated keep-alive record, answers each one, sends
// video frames as erasure-coded shards and audio packets, resends recent
// datagrams on request and can drop, duplicate, reorder or misaddress its
// media by a seeded pattern.
#ifndef TESTS_FAKES_FAKEMEDIASERVER_H
#define TESTS_FAKES_FAKEMEDIASERVER_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network/SocketUdp.h"
#include "source/rtpmessage.h"

namespace fakes {

// What happens to media datagrams on their first transmission; resends
// always go out as they are.
struct MediaImpairment {
	double loss = 0;        // probability that a datagram is not sent
	double duplicate = 0;   // probability that it is sent twice
	double reorder = 0;     // probability that it is held back
	int reorder_depth = 3;  // held back behind up to this many datagrams
};

struct MediaServerCounters {
	uint64_t actives = 0;   // keep-alive records with the right password
	uint64_t rejected = 0;  // keep-alive or finish records with a wrong one
	uint64_t finishes = 0;
	uint64_t qualities = 0;
	uint64_t requests = 0;  // resend requests from the client
	uint64_t resent = 0;    // datagrams sent again
	uint64_t unknown = 0;   // requests for datagrams no longer kept
	uint64_t media = 0;     // media datagrams handed to the link
	uint64_t dropped = 0;
	uint64_t duplicated = 0;
	uint64_t reordered = 0;
};

class FakeMediaServer {
public:
	// Datagrams kept for resending.
	enum {
		HistorySize = 4096
	};

	explicit FakeMediaServer(uint32_t seed = 1);
	~FakeMediaServer();

	FakeMediaServer(const FakeMediaServer &) = delete;
	FakeMediaServer &operator=(const FakeMediaServer &) = delete;

	// Listens on host:port (port 0: any free port). Keep-alive records must
	// carry the password's digest (empty password: an empty one).
	bool Start(const std::string &password, const std::string &host = "127.0.0.1",
		int port = 0);
	void Stop();
	int Port() const { return _port; }

	void SetImpairment(const MediaImpairment &impairment);
	// Media (and resends) leave from a second socket on another port.
	void SetWrongSource(bool on);
	// The transport sequence number of the next media datagram.
	void SetNextSequence(uint16_t sn);
	// Called with every datagram just before it goes to the client
	// (resends included), under the server's lock; null: none.
	void SetSendObserver(std::function<void(const uint8_t *data, int size)> observer);

	// True once an authenticated client is known (and has not finished).
	bool HasClient() const;
	bool WaitForClient(int timeout_ms);

	// Sends one frame as shards of shard_payload bytes with the given
	// parity percentage. Returns the frame number, or -1 when there is no
	// client or the layout does not fit a datagram or 1024 shards.
	int64_t SendVideoFrame(const std::vector<uint8_t> &frame, int percentage,
		int shard_payload = 1400, uint8_t flags = 0);
	// The datagrams of one frame as SendVideoFrame lays them out, with
	// transport sequence number 0. Returns 0, or -1 when the layout does
	// not fit.
	static int BuildVideoFrame(const std::vector<uint8_t> &frame, int percentage,
		int shard_payload, uint8_t flags, uint32_t number, uint16_t first_seq,
		std::vector<std::vector<uint8_t>> &datagrams);
	// Uses up one frame number without sending anything, so the client
	// sees a frame that no resend can bring back. Returns that number.
	int64_t SkipVideoFrame();
	// Returns the audio seq used, or -1 without a client.
	int SendAudio(const std::vector<uint8_t> &payload);
	// Sends every held-back datagram now.
	void Flush();

	MediaServerCounters Counters() const;
	Brumeway::MsgRtpQuality LastQuality() const;
	// The last passwd seen in a rejected record, masked.
	std::string LastRejected() const;

private:
	struct Held {
		std::vector<uint8_t> data;
		int countdown;
	};
	struct Kept {
		bool valid = false;
		uint16_t sn = 0;
		std::vector<uint8_t> data;
	};

	void Run();
	void HandleControl(const uint8_t *data, int size, const System::PosixAddress &from);
	void Reply(const System::Marshallable &msg, const System::PosixAddress &to);
	// Numbers (bytes 6 and 7), keeps and sends through the impairment one
	// media datagram; the caller holds _lock.
	void Emit(std::vector<uint8_t> &datagram);
	void Transmit(const std::vector<uint8_t> &data);
	double Random();

	mutable std::mutex _lock;
	std::condition_variable _client_cv;
	NetKit::SocketUdp _socket;
	NetKit::SocketUdp _wrong;
	std::string _digest;
	bool _has_client = false;
	System::PosixAddress _client;
	bool _wrong_source = false;
	MediaImpairment _impairment;
	std::function<void(const uint8_t *, int)> _observer;
	uint64_t _rng;
	uint16_t _sn = 0;
	uint16_t _video_seq = 0;
	uint16_t _audio_seq = 0;
	uint32_t _frame = 0;
	std::vector<Kept> _history;
	std::vector<Held> _held;
	MediaServerCounters _count;
	Brumeway::MsgRtpQuality _quality;
	std::string _last_rejected;
	int _port = 0;
	std::atomic<bool> _stop{false};
	std::thread _thread;
};

}  // namespace fakes

#endif
