/*
 * Turns session packets into scrambled UDP datagrams and back, and owns the socket, its wait and
 * its traffic rates. Encode and Decode are static and mirror each other byte for byte. send runs
 * Encode in place on the caller's packet and writes the result, while recv reads into one reusable
 * 64 KiB buffer and hands it to Decode. update_rates needs repeated calls with a millisecond
 * clock, and its first call only records a baseline.
 */
#include "rudp/transport.h"

#include <stdio.h>
#include <string.h>

#include "rudp/checksum.h"

namespace Rudp {

std::string AddressText(const System::PosixAddress &address)
{
	char text[64];
	if (address.get_family() == AF_INET) {
		const unsigned char *ip = (const unsigned char *)&address.sin4()->sin_addr;
		snprintf(text, sizeof(text), "%d.%d.%d.%d:%d", ip[0], ip[1], ip[2], ip[3],
			address.get_port());
		return text;
	}
	return address.string();
}

ProtocolUdp::ProtocolUdp(NetKit::Trace *trace)
	: _buffer(RECV_BUFFER), _trace(trace)
{
	memset(&_last, 0, sizeof(_last));
}

ProtocolUdp::~ProtocolUdp()
{
	close();
}

bool ProtocolUdp::open(const char *ip, int port)
{
	close();
	if (!_socket.open(port, ip)) return false;
	// A new socket's counters start afresh, so the baseline and rates are dropped and the next
	// update_rates call records a new baseline.
	memset(&_last, 0, sizeof(_last));
	_rates = Rates();
	_rate_started = false;
	return true;
}

void ProtocolUdp::close()
{
	_socket.close();
}

int ProtocolUdp::local_port() const
{
	System::PosixAddress local;
	_socket.local(local);
	return local.get_port();
}

void ProtocolUdp::Encode(ProtocolPacket &packet, IUINT8 key)
{
	IUINT8 protocol = packet.protocol;
	// The top three bits mark a valid command and the low five hold it, so cmd 17 becomes 0xB1.
	IUINT8 cmd = (IUINT8)(CMD_MARK | (packet.cmd & CMD_MASK));
	packet.push_head(&protocol, 1);
	packet.push_head(&cmd, 1);
	// The checksum covers cmd, protocol, conv, hid and payload as they stand before scrambling,
	// and is then scrambled with them.
	IUINT8 checksum = (IUINT8)(FoldedSum(packet.data(), packet.size()) & 0xff);
	packet.push_head(&checksum, 1);
	unsigned char mask = (unsigned char)(packet.id ^ key ^ SCRAMBLE_BYTE);
	unsigned char *p = packet.data();
	for (size_t i = 0; i < packet.size(); i++) p[i] ^= mask;
	// The counter byte stays unscrambled in front, since Decode rebuilds the mask from it.
	packet.push_head(&packet.id, 1);
	packet.checksum = checksum;
}

std::unique_ptr<ProtocolPacket> ProtocolUdp::Decode(const void *data, size_t size, IUINT8 key,
	const char **error)
{
	const unsigned char *raw = (const unsigned char *)data;
	if (error) *error = nullptr;
	if (size <= 3) {
		if (error) *error = "short";
		return nullptr;
	}
	// This is the same mask Encode used, taken from the plain counter byte; bytes from index 1
	// onward are unscrambled inside the new packet.
	unsigned char mask = (unsigned char)(raw[0] ^ key ^ SCRAMBLE_BYTE);
	std::unique_ptr<ProtocolPacket> packet(new ProtocolPacket(size));
	packet->push_tail(raw, size);
	unsigned char *p = packet->data();
	for (size_t i = 1; i < size; i++) p[i] ^= mask;
	if ((IUINT8)(FoldedSum(p + 2, size - 2) & 0xff) != p[1]) {
		if (error) *error = "checksum";
		return nullptr;
	}
	// A datagram passes only if both the checksum matches and the command byte's top three bits
	// are 101.
	if ((p[2] & 0xE0) != CMD_MARK) {
		if (error) *error = "cmd";
		return nullptr;
	}
	packet->id = p[0];
	packet->checksum = p[1];
	packet->cmd = p[2] & CMD_MASK;
	packet->protocol = p[3];
	packet->pop_head(nullptr, HEADER_SIZE);
	return packet;
}

void ProtocolUdp::trace_packet(const char *what, const ProtocolPacket &packet,
	const unsigned char *raw, size_t size, const System::PosixAddress &address)
{
	if (_trace == nullptr) return;
	const char *dir = strcmp(what, "send") == 0 ? "to" : "from";
	if (_trace->available(TRACE_UDP)) {
		_trace->out(TRACE_UDP, "[UDP] %s (cmd=%d protocol=%x size=%d) %s %s", what, packet.cmd,
			packet.protocol, (int)size, dir, AddressText(address).c_str());
	}
	// payload dumps only when their own channel is on
	if (_trace->available(TRACE_UDP_DUMP)) {
		_trace->out(TRACE_UDP_DUMP, "[UDP] %s (cmd=%d protocol=%x size=%d) %s %s:", what,
			packet.cmd, packet.protocol, (int)size, dir, AddressText(address).c_str());
		_trace->binary(TRACE_UDP_DUMP, raw, (int)size);
	}
}

bool ProtocolUdp::send(ProtocolPacket &packet, const System::PosixAddress &address)
{
	Encode(packet, _key);
	trace_packet("send", packet, packet.data(), packet.size(), address);
	return send_raw(packet.data(), packet.size(), address);
}

bool ProtocolUdp::send_raw(const void *data, size_t size, const System::PosixAddress &address)
{
	// socket errors land in the counters, not with the caller
	return _socket.send(data, (int)size, address) > 0;
}

int ProtocolUdp::recv(std::unique_ptr<ProtocolPacket> &packet, System::PosixAddress &address)
{
	packet.reset();
	int hr = _socket.recv(_buffer.data(), (int)_buffer.size(), address);
	if (hr < 0) return -1;
	const char *error = nullptr;
	packet = Decode(_buffer.data(), (size_t)hr, _key, &error);
	if (packet == nullptr) {
		// Datagrams of three bytes or fewer are dropped without an error trace; checksum and
		// command failures are traced.
		if (error && strcmp(error, "short") != 0 && _trace && _trace->available(TRACE_UDP_ERROR)) {
			_trace->out(TRACE_UDP_ERROR, "[UDP] recv error for bad %s from %s:", error,
				AddressText(address).c_str());
		}
		printf("INVALID PACKET\n");
		return 0;
	}
	trace_packet("recv", *packet, _buffer.data(), (size_t)hr, address);
	return 1;
}

int ProtocolUdp::wait(long ms)
{
	int fd = _socket.get_fd();
	if (fd < 0) return -1;
	int events = 1, revents = 0;
	return _notify.wait(&fd, &events, &revents, 1, ms);
}

void ProtocolUdp::update_rates(IUINT32 now)
{
	if (!_rate_started) {
		_rate_started = true;
		_rate_time = now;
		_socket.stat(_last);
		return;
	}
	// The signed difference keeps this test right across a wrap of the 32-bit clock. Rates are the
	// counter deltas over the whole elapsed span of at least 1000 ms, so a call 1500 ms after the
	// baseline reports 1.5 seconds of traffic.
	if ((IINT32)(now - _rate_time) < 1000) return;
	NetKit::SocketUdp::statistic current;
	_socket.stat(current);
	_rates.out_count = (IUINT32)(current.out_count - _last.out_count);
	_rates.out_bytes = (IUINT32)(current.out_size - _last.out_size);
	_rates.in_count = (IUINT32)(current.in_count - _last.in_count);
	_rates.in_bytes = (IUINT32)(current.in_size - _last.in_size);
	_rates.discard_count = (IUINT32)(current.discard_count - _last.discard_count);
	_last = current;
	_rate_time = now;
}

}
