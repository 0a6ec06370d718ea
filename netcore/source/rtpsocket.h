// RtpSocket: the media client's UDP socket, read through one reused 64 KiB
// buffer under a receive lock and written under a send lock.
#ifndef NETCORE_SOURCE_RTPSOCKET_H
#define NETCORE_SOURCE_RTPSOCKET_H

#include <stdint.h>

#include <vector>

#include <memory>

#include "network/SocketUdp.h"
#include "source/rtpmessage.h"
#include "system/system.h"

namespace Brumeway {

class RtpSocket {
public:
	enum {
		BufferSize = 65536
	};

	RtpSocket();
	virtual ~RtpSocket();

	RtpSocket(const RtpSocket &) = delete;
	RtpSocket &operator=(const RtpSocket &) = delete;

	enum {
		// The longest a waiting batch read waits.
		ReceiveWaitMs = 200
	};

	// Binds to ip:port (port 0: any) and clears the traffic statistics.
	bool open(const char *ip, int port);
	void close();
	bool is_open() const { return _socket.get_fd() >= 0; }

	// One datagram into `data` (size = its length, position 0) and its
	// sender into `from`; returns the length. -1 with an empty array when
	// the socket is closed or nothing is waiting.
	int recv(System::ByteArray &data, System::PosixAddress &from);

	enum {
		MaxBatch = 32
	};

	// Up to count (at most MaxBatch) waiting datagrams in one call, never
	// blocking: datagram i straight into the storage of arrays[i] (content
	// set to the datagram, position 0) and its sender into from[i]. A
	// datagram longer than an array's room gets its tail from a side
	// buffer, so each array holds the whole datagram. The number read;
	// -1 when the socket is closed or nothing is waiting. With wait, the
	// call itself waits up to ReceiveWaitMs for the first datagram (-1 when
	// none came), one system call for the wait and the read. Only the
	// first `changed` arrays may differ from the previous call's (a caller
	// that refills just the arrays read into passes the previous result):
	// the set-up of the others is kept, not made again.
	int recv_batch(RawBytes **arrays, System::PosixAddress *from, int count, bool wait = false,
		int changed = MaxBatch);

	// Send errors are the caller's to ignore.
	int send(const void *data, int size, const System::PosixAddress &to);
	// The datagram `copies` times, in one system call.
	int send_copies(const void *data, int size, const System::PosixAddress &to, int copies);
	// count datagrams of size bytes each, back to back in data, each
	// `copies` times in a row, in as few system calls as possible.
	int send_each(const void *data, int size, int count, const System::PosixAddress &to, int copies);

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
	// Tails of datagrams longer than their array, one slot a message;
	// left uninitialised, so its pages cost nothing until a long one comes.
	std::unique_ptr<uint8_t[]> _tails;
	int _tail_room;
	// The tail length the headers hold and for how many slots; the slots
	// whose storage is set up.
	int _tail_len;
	int _tail_slots;
	int _prepared;
	// The smallest room of the prepared slots, or less.
	int _room;
	// The batch read's message headers, filled once and kept: a read sets
	// only what changes (the arrays' storage and the address room).
	struct BatchHeaders;
	std::unique_ptr<BatchHeaders> _headers;
	System::CriticalSection _recv_lock;
	System::CriticalSection _send_lock;
};

}

#endif
