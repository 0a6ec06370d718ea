// RtpSocket: the media client's UDP socket, read through one reused 64 KiB
// buffer under a receive lock and written under a send lock.
#ifndef NETCORE_SOURCE_RTPSOCKET_H
#define NETCORE_SOURCE_RTPSOCKET_H

#include <stdint.h>

#include <vector>

#include "network/SocketUdp.h"
#include "system/system.h"

namespace Brumeway {

class RtpSocket {
public:
	enum { BufferSize = 65536 };

	RtpSocket();
	virtual ~RtpSocket();

	RtpSocket(const RtpSocket &) = delete;
	RtpSocket &operator=(const RtpSocket &) = delete;

	// Binds to ip:port (port 0: any) and clears the traffic statistics.
	bool open(const char *ip, int port);
	void close();
	bool is_open() const { return _socket.get_fd() >= 0; }

	// One datagram into `data` (size = its length, position 0) and its
	// sender into `from`; returns the length. -1 with an empty array when
	// the socket is closed or nothing is waiting.
	int recv(System::ByteArray &data, System::PosixAddress &from);

	// Send errors are the caller's to ignore.
	int send(const void *data, int size, const System::PosixAddress &to);

	// Waits up to millisec for a datagram; true when one is waiting.
	bool wait(int millisec) const;

	void set_buffer(int sndbuf, int rcvbuf) { _socket.set_buffer(sndbuf, rcvbuf); }
	void local(System::PosixAddress &addr) const { _socket.local(addr); }

	// in_count, in_size and in_data count every datagram read, with 42
	// bytes of protocol overhead each in in_data.
	void stat(NetKit::SocketUdp::statistic &s) const { _socket.stat(s); }

protected:
	NetKit::SocketUdp _socket;
	std::vector<uint8_t> _buffer;
	System::CriticalSection _recv_lock;
	System::CriticalSection _send_lock;
};

}

#endif
