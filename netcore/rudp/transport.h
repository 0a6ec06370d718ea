// Rudp's UDP transport: session packets become datagrams of a counter byte,
// a one-byte checksum, the command and carrier bytes, then conv, hid and the
// payload, with every byte after the counter scrambled.
#ifndef NETCORE_RUDP_TRANSPORT_H
#define NETCORE_RUDP_TRANSPORT_H

#include <memory>
#include <vector>

#include "network/SocketUdp.h"
#include "network/TraceLog.h"
#include "rudp/packetbuffer.h"

namespace Rudp {

// Mixed into the scramble of every datagram; client and server share it.
const IUINT8 SCRAMBLE_BYTE = 0x6B;

// Trace channels of the transport.
enum TransportTrace {
	TRACE_UDP = 512,
	TRACE_UDP_DUMP = 1024,
	TRACE_UDP_ERROR = 2048,
};

// the UDP socket with its traffic counters
class TransportUdp : public NetKit::SocketUdp {
};

class ProtocolUdp {
public:
	enum {
		HEADER_SIZE = 4,  // id, checksum, cmd, protocol
		CMD_MARK = 0xA0,  // top three bits of the command byte
		CMD_MASK = 0x1F,
		RECV_BUFFER = 65536,
	};

	// per-second traffic, refreshed by update_rates
	struct Rates {
		IUINT32 out_count = 0;
		IUINT32 out_bytes = 0;
		IUINT32 in_count = 0;
		IUINT32 in_bytes = 0;
		IUINT32 discard_count = 0;
	};

	explicit ProtocolUdp(NetKit::Trace *trace = nullptr);
	virtual ~ProtocolUdp();

	ProtocolUdp(const ProtocolUdp &) = delete;
	ProtocolUdp &operator=(const ProtocolUdp &) = delete;

	// closes any old socket and binds a new one (the client binds 0.0.0.0:0)
	bool open(const char *ip = "0.0.0.0", int port = 0);
	void close();
	bool is_open() const { return _socket.get_fd() >= 0; }
	int fd() const { return _socket.get_fd(); }
	int local_port() const;

	// Turns the packet into its datagram in place: needs HEADER_SIZE bytes
	// of headroom in front of conv, hid and the payload.
	static void Encode(ProtocolPacket &packet, IUINT8 key);

	// Checks and unscrambles a datagram; null when it fails the checks.
	// The packet holds conv, hid and the payload (bytes 4 onward).
	static std::unique_ptr<ProtocolPacket> Decode(const void *data, size_t size, IUINT8 key,
		const char **error);

	// encodes the packet and sends it; whether bytes went out
	bool send(ProtocolPacket &packet, const System::PosixAddress &address);
	bool send_raw(const void *data, size_t size, const System::PosixAddress &address);

	// 1 with a packet, 0 a datagram was dropped, -1 nothing waiting
	int recv(std::unique_ptr<ProtocolPacket> &packet, System::PosixAddress &address);

	// waits up to ms for the socket to be readable; another thread can
	// cut it short with wake()
	int wait(long ms);
	void wake() { _notify.wake(); }

	void set_buffers(int sndbuf, int rcvbuf) { _socket.set_buffer(sndbuf, rcvbuf); }
	void set_key(IUINT8 key) { _key = key; }
	IUINT8 key() const { return _key; }

	// once a second turns the counters into per-second rates
	void update_rates(IUINT32 now);
	const Rates &rates() const { return _rates; }
	void stat(NetKit::SocketUdp::statistic &s) const { _socket.stat(s); }

private:
	void trace_packet(const char *what, const ProtocolPacket &packet, const unsigned char *raw,
		size_t size, const System::PosixAddress &address);

	TransportUdp _socket;
	System::SelectNotify _notify;
	std::vector<unsigned char> _buffer;
	NetKit::Trace *_trace;
	IUINT8 _key = 0;
	Rates _rates;
	NetKit::SocketUdp::statistic _last;
	IUINT32 _rate_time = 0;
	bool _rate_started = false;
};

// "%d.%d.%d.%d:%d" of an IPv4 address
std::string AddressText(const System::PosixAddress &address);

}

#endif
