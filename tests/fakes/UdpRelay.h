// UdpRelay: a loopback UDP relay that sits between clients and one server
// and shapes the traffic in each direction (rate, delay, loss, duplication,
// reordering). Each client address gets its own upstream socket, so the
// server sees one distinct source per client, as it would through a NAT.
#ifndef TESTS_FAKES_UDPRELAY_H
#define TESTS_FAKES_UDPRELAY_H

#include <stdint.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

// How one direction of the link behaves. Zero everywhere is a perfect wire.
struct LinkShape {
	double rate = 0;       // bytes per second of datagram payload; 0: unlimited
	int queue_bytes = 0;   // drop-tail limit of the rate queue; 0: unlimited
	int delay_ms = 0;      // one-way delay added to every datagram
	double loss = 0;       // probability that a datagram is dropped
	double duplicate = 0;  // probability that a datagram is sent twice
	double reorder = 0;    // probability that a datagram is held back
	int reorder_ms = 10;   // how long a reordered datagram is held back
};

// Counters of one direction.
struct LinkCounters {
	uint64_t received = 0;    // datagrams that entered the relay
	uint64_t forwarded = 0;   // datagrams sent on (duplicates included)
	uint64_t lost = 0;        // dropped by the loss setting
	uint64_t overflowed = 0;  // dropped by the queue limit
	uint64_t duplicated = 0;  // extra copies made
	uint64_t reordered = 0;   // datagrams held back
};

class UdpRelay {
public:
	enum Direction {
		ToServer = 0,
		ToClient = 1
	};

	explicit UdpRelay(uint32_t seed = 1);
	~UdpRelay();

	UdpRelay(const UdpRelay &) = delete;
	UdpRelay &operator=(const UdpRelay &) = delete;

	// Listens on listen_host:listen_port (port 0: any free port) and relays
	// to server_host:server_port. Hosts are numeric IPv4 or IPv6 texts.
	// Returns false when a socket cannot be made.
	bool Start(const std::string &server_host, int server_port,
		const std::string &listen_host = "127.0.0.1", int listen_port = 0);

	// Ends the thread and closes every socket; datagrams still held are lost.
	void Stop();

	// The port clients send to; valid after a successful Start.
	int Port() const { return _port; }

	// Settings may change while the relay runs.
	void SetShape(Direction dir, const LinkShape &shape);
	void SetShape(const LinkShape &both);

	LinkCounters Counters(Direction dir) const;

private:
	struct Held {
		int64_t due_us;  // when to send, steady clock
		uint64_t order;  // keeps equal due times in arrival order
		int fd;          // socket to send from
		std::vector<uint8_t> data;
		std::vector<uint8_t> to;  // destination sockaddr bytes
		bool operator>(const Held &o) const
		{
			return due_us != o.due_us ? due_us > o.due_us : order > o.order;
		}
	};
	struct Session {
		int fd;  // upstream socket towards the server
		std::vector<uint8_t> client;
	};

	void Run();
	void Admit(Direction dir, int from_fd_to_send, const uint8_t *data, int size,
		const void *to, unsigned tolen, int64_t now_us);
	void Release(int64_t now_us);
	int Upstream(const void *client, unsigned len);

	mutable std::mutex _lock;  // shapes, counters and the held queue
	LinkShape _shape[2];
	LinkCounters _count[2];
	int64_t _link_free_us[2] = {0, 0};
	std::vector<Held> _held;  // min-heap by due time
	uint64_t _order = 0;
	uint64_t _rng;

	int _listen_fd = -1;
	int _wake_fd = -1;
	int _port = 0;
	std::vector<uint8_t> _server;  // server sockaddr bytes
	std::map<std::vector<uint8_t>, Session> _sessions;
	std::map<int, std::vector<uint8_t>> _client_of;  // upstream fd -> client
	std::atomic<bool> _stop{false};
	std::thread _thread;
};

}  // namespace fakes

#endif
