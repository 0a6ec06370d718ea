// Loopback ports for tests.
#ifndef TESTS_SUPPORT_PORTS_H
#define TESTS_SUPPORT_PORTS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

namespace support {

// A UDP socket bound to a free port on address (INADDR_ANY holds the port
// on every address), its port in *port; -1 when it cannot be bound.
inline int BoundUdpSocket(int *port, uint32_t address = INADDR_LOOPBACK)
{
	if (port) *port = 0;
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(address);
	if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
		if (fd >= 0) close(fd);
		return -1;
	}
	socklen_t len = sizeof(a);
	getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
	if (port) *port = ntohs(a.sin_port);
	return fd;
}

// A UDP port on 127.0.0.1 that nobody listens on right now (another
// program may take it before the test does).
inline int FreeUdpPort()
{
	int port = 0;
	int fd = BoundUdpSocket(&port);
	if (fd >= 0) close(fd);
	return port;
}

}  // namespace support

#endif
