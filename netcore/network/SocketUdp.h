// SocketUdp: non-blocking UDP socket with running traffic counters.
#ifndef NETCORE_NETWORK_SOCKETUDP_H
#define NETCORE_NETWORK_SOCKETUDP_H

#include <string>

#include "system/system.h"

struct mmsghdr;

namespace NetKit {

class SocketUdp {
public:
	// Counts datagrams, sizes their payload bytes, and data adds the 42
	// bytes of link, IP and UDP headers that each datagram costs on the wire.
	struct statistic {
		IUINT64 out_count;
		IUINT64 out_size;
		IUINT64 out_data;
		IUINT64 in_count;
		IUINT64 in_size;
		IUINT64 in_data;
		IUINT64 discard_count;
		IUINT64 discard_size;
		IUINT64 discard_data;
	};

	enum {
		Overhead = 42
	};

	SocketUdp();
	virtual ~SocketUdp();

	SocketUdp(const SocketUdp &) = delete;
	SocketUdp &operator=(const SocketUdp &) = delete;

	// Binds to ip:port (IPv6 when the text holds ':'); non-blocking unless
	// block. A null ip means "0.0.0.0".
	bool open(int port, const char *ip = NULL, bool block = false);

	// Adopts a descriptor; with need_close false, close leaves it open.
	bool assign(int fd, bool need_close);

	void close();

	// Results of every send and recv form: the byte count, -3 not open,
	// -1 would block (nothing pending), -2 any other error.
	int send(const void *data, int size, const struct sockaddr *addr);
	int send(const void *data, int size, const System::PosixAddress &addr);
	int send(const void *data, int size, const char *ip, int port);
	int send(const void *data, int size, IUINT32 ip, int port);
	// The same datagram `copies` times in a row: send_each of one datagram.
	int send_copies(const void *data, int size, const struct sockaddr *addr, int copies);
	// count datagrams of size bytes each, back to back in data, each
	// `copies` times in a row, in as few system calls as the batch limit
	// allows, each counted as send counts it. The datagrams sent, or send's
	// -3, -1 or -2 when none went.
	int send_each(const void *data, int size, int count, const struct sockaddr *addr, int copies);

	// addrlen: in, the room at addr; out, the sender address's length
	int recv(void *data, int size, struct sockaddr *addr, int *addrlen);
	int recv(void *data, int size, System::PosixAddress &addr);
	// ip (room for 64 bytes) and port may each be null
	int recv(void *data, int size, char *ip, int *port);
	int recv(void *data, int size, std::string &ip, int *port);
	// not supported: -1
	int recv(void *data, int size, IUINT32 *ip, int *port);

	// Up to count waiting datagrams in one call, never blocking: msgs[i]
	// brings the buffers and the room for the sender's address, and gets
	// the datagram's length in msg_len. Each one is counted as recv counts
	// it. The number read, or recv's -3, -1 or -2. With wait, on a socket
	// set_receive_wait made waiting, it first waits for one datagram (up
	// to that time; -1 when none came) and then takes what else is there.
	int recv_batch(struct mmsghdr *msgs, int count, bool wait = false);

	// Makes recv_batch's wait block for up to millisec in the receive call
	// itself, so a reader needs no poll before it; every other call on the
	// socket stays non-blocking. False when the socket is closed or the
	// mode cannot be set.
	bool set_receive_wait(int millisec);

	// not supported: -1
	int set_tos(int tos, int cos);

	// a size of 0 or less leaves that buffer as it is
	int set_buffer(int sndbuf, int rcvbuf);

	// -1 closed, -2 / -3 the send / receive size cannot be read, 0 done
	int get_buffer(int *sndbuf, int *rcvbuf) const;

	int get_fd() const { return _sock; }

	// ready events among those asked (1 readable, 2 writable, 4 error);
	// 0 when closed
	int poll(int events, int millisec) const;

	void local(System::PosixAddress &addr) const;
	void local(System::SockAddress &addr) const;

	void stat(statistic &s) const { s = _stat_current; }

protected:
	void reset_stat();
	int recv_raw(void *data, int size, struct sockaddr_storage *remote, int *addrlen);

protected:
	int _sock;
	int _port;
	bool _use_external;
	System::PosixAddress _local_address;
	statistic _stat_current;
};

}  // namespace NetKit

#endif
