// The receiving socket of the benchmarks' plain recvfrom loops: on a free
// loopback port, with a 4 MiB receive buffer so that the anchor loses
// nothing to it, and reads that give up after 100 ms so that the loop sees
// its stop flag.
#ifndef TESTS_BENCH_PLAIN_SOCKET_H
#define TESTS_BENCH_PLAIN_SOCKET_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "support/ports.h"

// The socket, and in *addr the address to send to; -1 when it cannot be had.
inline int PlainReceiveSocket(sockaddr_in *addr)
{
	int port = 0;
	int fd = support::BoundUdpSocket(&port);
	if (fd < 0) return -1;
	int big = 4 * 1024 * 1024;
	setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
	struct timeval tv = {0, 100000};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	*addr = sockaddr_in{};
	addr->sin_family = AF_INET;
	addr->sin_port = htons((uint16_t)port);
	addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return fd;
}

#endif
