// The test's side of a probe conversation: a loopback UDP socket, and the
// command datagram ("BAND" + record) as a byte vector.
#ifndef TESTS_PROBE_PROBEPEER_H
#define TESTS_PROBE_PROBEPEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "support/ports.h"
#include "system/system.h"

namespace probetest {

struct Peer {
	// address: host order, any of 127.0.0.0/8 (each is its own host to a server)
	explicit Peer(uint32_t address = INADDR_LOOPBACK) { fd = support::BoundUdpSocket(&port, address); }
	~Peer() { close(fd); }
	Peer(const Peer &) = delete;
	Peer &operator=(const Peer &) = delete;

	void Send(int to_port, const std::vector<uint8_t> &bytes, const char *ip = "127.0.0.1") const
	{
		sockaddr_in a = {};
		a.sin_family = AF_INET;
		inet_pton(AF_INET, ip, &a.sin_addr);
		a.sin_port = htons(static_cast<uint16_t>(to_port));
		sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL,
			reinterpret_cast<sockaddr *>(&a), sizeof(a));
	}
	// Answers go back to whoever sent to us last.
	void Reply(const std::vector<uint8_t> &bytes) const { Send(last_from, bytes); }
	// One datagram, or an empty vector after wait_ms.
	std::vector<uint8_t> Receive(int wait_ms)
	{
		pollfd p = {fd, POLLIN, 0};
		if (poll(&p, 1, wait_ms) <= 0) return {};
		std::vector<uint8_t> buf(65536);
		sockaddr_in from = {};
		socklen_t len = sizeof(from);
		ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &len);
		last_from = ntohs(from.sin_port);
		buf.resize(n > 0 ? n : 0);
		return buf;
	}
	int fd;
	int port = 0;
	int last_from = 0;
};

inline std::vector<uint8_t> Command(const System::Marshallable &msg)
{
	System::ByteArray a;
	a.write("BAND", 4);
	msg.marshal(a);
	return std::vector<uint8_t>(a.data(), a.data() + a.size());
}

}  // namespace probetest

#endif
