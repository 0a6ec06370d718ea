/*
 * A shaping UDP relay with one background thread. Start binds the client-facing socket and an
 * eventfd; Run then polls these and one upstream socket per client. Client datagrams go to the
 * server through that client's upstream socket, and replies return through the listening socket.
 * Admit applies loss, duplication, the rate queue, delay and reordering, then pushes each copy
 * onto a due-time heap; Release sends whatever is due. _lock guards the shapes, the counters and
 * the heap, while Run uses the session maps without it.
 */
#include "fakes/UdpRelay.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

namespace fakes {

namespace {

int64_t NowUs()
{
	using namespace std::chrono;
	return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Parses a numeric IPv4 or IPv6 text only, with no name lookup.
bool MakeAddress(const std::string &host, int port, sockaddr_storage &ss, socklen_t &len)
{
	std::memset(&ss, 0, sizeof(ss));
	sockaddr_in *a4 = reinterpret_cast<sockaddr_in *>(&ss);
	sockaddr_in6 *a6 = reinterpret_cast<sockaddr_in6 *>(&ss);
	if (inet_pton(AF_INET, host.c_str(), &a4->sin_addr) == 1) {
		a4->sin_family = AF_INET;
		a4->sin_port = htons(static_cast<uint16_t>(port));
		len = sizeof(sockaddr_in);
		return true;
	}
	if (inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) == 1) {
		a6->sin6_family = AF_INET6;
		a6->sin6_port = htons(static_cast<uint16_t>(port));
		len = sizeof(sockaddr_in6);
		return true;
	}
	return false;
}

// A non-blocking UDP socket bound to addr with large buffers, so the relay
// itself is never the bottleneck it is meant to simulate.
int OpenBound(const sockaddr *addr, socklen_t len)
{
	int fd = socket(addr->sa_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (fd < 0) return -1;
	int size = 4 << 20;
	setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
	setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
	if (bind(fd, addr, len) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

}  // namespace

// Equal seeds give the same loss, duplication and reorder draws from run to run.
UdpRelay::UdpRelay(uint32_t seed) : _rng(0x9E3779B97F4A7C15ull ^ seed) {}

UdpRelay::~UdpRelay() { Stop(); }

bool UdpRelay::Start(const std::string &server_host, int server_port,
	const std::string &listen_host, int listen_port)
{
	// Stop ends any earlier thread and closes its sockets before new ones are made, so Start can
	// be called again.
	Stop();
	sockaddr_storage server, local;
	socklen_t server_len, local_len;
	if (!MakeAddress(server_host, server_port, server, server_len)) return false;
	if (!MakeAddress(listen_host, listen_port, local, local_len)) return false;
	_listen_fd = OpenBound(reinterpret_cast<sockaddr *>(&local), local_len);
	if (_listen_fd < 0) return false;
	// Reads the bound address back, so with listen port 0 _port holds the port the kernel picked.
	getsockname(_listen_fd, reinterpret_cast<sockaddr *>(&local), &local_len);
	_port = ntohs(local.ss_family == AF_INET ? reinterpret_cast<sockaddr_in *>(&local)->sin_port : reinterpret_cast<sockaddr_in6 *>(&local)->sin6_port);
	_wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
	if (_wake_fd < 0) {
		close(_listen_fd);
		_listen_fd = -1;
		return false;
	}
	const uint8_t *sb = reinterpret_cast<const uint8_t *>(&server);
	_server.assign(sb, sb + server_len);
	{
		std::lock_guard<std::mutex> guard(_lock);
		_held.clear();
		_link_free_us[0] = _link_free_us[1] = 0;
		// Reset under the lock because SetShape and Counters may run on other threads. The shapes
		// are kept across restarts.
		_count[0] = _count[1] = LinkCounters();
	}
	_stop = false;
	_thread = std::thread(&UdpRelay::Run, this);
	return true;
}

void UdpRelay::Stop()
{
	if (_thread.joinable()) {
		// The eventfd write wakes a poll that may wait up to 50 ms.
		_stop = true;
		uint64_t one = 1;
		ssize_t n = write(_wake_fd, &one, sizeof(one));
		(void)n;
		_thread.join();
	}
	// The session maps are cleared only after the join, because Run reads them without the lock.
	for (auto &s : _sessions) close(s.second.fd);
	_sessions.clear();
	_client_of.clear();
	if (_listen_fd >= 0) close(_listen_fd);
	if (_wake_fd >= 0) close(_wake_fd);
	_listen_fd = _wake_fd = -1;
	std::lock_guard<std::mutex> guard(_lock);
	_held.clear();
}

void UdpRelay::SetShape(Direction dir, const LinkShape &shape)
{
	std::lock_guard<std::mutex> guard(_lock);
	_shape[dir] = shape;
}

void UdpRelay::SetShape(const LinkShape &both)
{
	std::lock_guard<std::mutex> guard(_lock);
	_shape[ToServer] = _shape[ToClient] = both;
}

LinkCounters UdpRelay::Counters(Direction dir) const
{
	std::lock_guard<std::mutex> guard(_lock);
	return _count[dir];
}

// Keyed by the client's raw sockaddr bytes. A new address opens a socket on an ephemeral loopback
// port, and _client_of maps it back to the client for replies.
int UdpRelay::Upstream(const void *client, unsigned len)
{
	const uint8_t *cb = static_cast<const uint8_t *>(client);
	std::vector<uint8_t> key(cb, cb + len);
	auto it = _sessions.find(key);
	if (it != _sessions.end()) return it->second.fd;
	// Bind the upstream side on the loopback of the server's family.
	sockaddr_storage local;
	socklen_t local_len = 0;
	const sockaddr *server = reinterpret_cast<const sockaddr *>(_server.data());
	MakeAddress(server->sa_family == AF_INET6 ? "::1" : "127.0.0.1", 0, local, local_len);
	int fd = OpenBound(reinterpret_cast<sockaddr *>(&local), local_len);
	if (fd < 0) return -1;
	_sessions[key] = Session{fd, key};
	_client_of[fd] = key;
	return fd;
}

void UdpRelay::Admit(Direction dir, int fd, const uint8_t *data, int size,
	const void *to, unsigned tolen, int64_t now_us)
{
	// Returns a double in [0, 1) from the top 53 bits. It advances _rng and is called only after
	// the lock is taken.
	auto uniform = [this]() {
		// splitmix64: small, seeded and the same on every platform
		uint64_t z = (_rng += 0x9E3779B97F4A7C15ull);
		z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
		z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
		z ^= z >> 31;
		return (z >> 11) * (1.0 / 9007199254740992.0);
	};
	std::lock_guard<std::mutex> guard(_lock);
	const LinkShape &shape = _shape[dir];
	LinkCounters &count = _count[dir];
	count.received++;
	// Loss is drawn once, before duplication, so a lost datagram is never duplicated.
	if (shape.loss > 0 && uniform() < shape.loss) {
		count.lost++;
		return;
	}
	int copies = 1;
	if (shape.duplicate > 0 && uniform() < shape.duplicate) {
		copies = 2;
		count.duplicated++;
	}
	for (int i = 0; i < copies; i++) {
		int64_t leave = now_us;
		if (shape.rate > 0) {
			// free_us is when the link finishes the bytes already queued. At 100000 B/s on an idle
			// link, a 1000-byte datagram leaves 10000 us later. A second one arriving at once sees
			// a backlog of 1000 bytes and leaves at 20000 us.
			int64_t &free_us = _link_free_us[dir];
			if (free_us < now_us) free_us = now_us;
			double backlog = (free_us - now_us) * shape.rate / 1e6;
			// Drop-tail: a copy that would push the backlog past queue_bytes is counted and
			// dropped, and free_us does not advance.
			if (shape.queue_bytes > 0 && backlog + size > shape.queue_bytes) {
				count.overflowed++;
				continue;
			}
			free_us += static_cast<int64_t>(size * 1e6 / shape.rate);
			leave = free_us;
		}
		// Delay is added after the rate queue, so it takes no link time. A reordered copy is held
		// reorder_ms longer, so later datagrams overtake it.
		int64_t due = leave + static_cast<int64_t>(shape.delay_ms) * 1000;
		if (shape.reorder > 0 && uniform() < shape.reorder) {
			due += static_cast<int64_t>(shape.reorder_ms) * 1000;
			count.reordered++;
		}
		const uint8_t *tb = static_cast<const uint8_t *>(to);
		Held held{due, _order++, fd, std::vector<uint8_t>(data, data + size),
			std::vector<uint8_t>(tb, tb + tolen)};
		_held.push_back(std::move(held));
		// std::greater makes the std heap a min-heap, so front() is the earliest due, with ties
		// broken by _order.
		std::push_heap(_held.begin(), _held.end(), std::greater<Held>());
	}
}

void UdpRelay::Release(int64_t now_us)
{
	for (;;) {
		Held held;
		{
			std::lock_guard<std::mutex> guard(_lock);
			if (_held.empty() || _held.front().due_us > now_us) return;
			std::pop_heap(_held.begin(), _held.end(), std::greater<Held>());
			held = std::move(_held.back());
			_held.pop_back();
			// A socket found in _client_of is an upstream socket, so the datagram goes to the
			// server; the listening socket means it goes to a client.
			Direction dir = _client_of.count(held.fd) ? ToServer : ToClient;
			_count[dir].forwarded++;
		}
		sendto(held.fd, held.data.data(), held.data.size(), MSG_NOSIGNAL,
			reinterpret_cast<const sockaddr *>(held.to.data()),
			static_cast<socklen_t>(held.to.size()));
	}
}

void UdpRelay::Run()
{
	std::vector<uint8_t> buffer(65536);
	std::vector<pollfd> fds;
	while (!_stop) {
		// The wait until the next due datagram, rounded up to whole milliseconds and capped at 50.
		// For example, 2300 us ahead gives 3 ms.
		int timeout = 50;
		{
			std::lock_guard<std::mutex> guard(_lock);
			if (!_held.empty()) {
				int64_t wait = _held.front().due_us - NowUs();
				timeout = wait <= 0 ? 0 : static_cast<int>(std::min<int64_t>((wait + 999) / 1000, 50));
			}
		}
		fds.clear();
		fds.push_back(pollfd{_wake_fd, POLLIN, 0});
		fds.push_back(pollfd{_listen_fd, POLLIN, 0});
		// The poll set is rebuilt on every pass because Upstream adds sockets. Index 0, the
		// eventfd, is never read; the loop starts at 1, and _stop ends the thread.
		for (auto &s : _sessions) fds.push_back(pollfd{s.second.fd, POLLIN, 0});
		if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
		if (_stop) break;
		for (size_t i = 1; i < fds.size(); i++) {
			if (!(fds[i].revents & POLLIN)) continue;
			int fd = fds[i].fd;
			// The sockets are non-blocking, so each one is drained until recvfrom fails.
			for (;;) {
				sockaddr_storage from;
				socklen_t fromlen = sizeof(from);
				ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), 0,
					reinterpret_cast<sockaddr *>(&from), &fromlen);
				if (n < 0) break;
				int64_t now = NowUs();
				if (fd == _listen_fd) {
					int up = Upstream(&from, fromlen);
					if (up < 0) continue;
					Admit(ToServer, up, buffer.data(), static_cast<int>(n),
						_server.data(), static_cast<unsigned>(_server.size()), now);
				} else {
					const std::vector<uint8_t> &client = _client_of[fd];
					Admit(ToClient, _listen_fd, buffer.data(), static_cast<int>(n),
						client.data(), static_cast<unsigned>(client.size()), now);
				}
			}
		}
		Release(NowUs());
	}
}

}  // namespace fakes
