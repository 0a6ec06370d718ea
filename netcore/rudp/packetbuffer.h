// The buffer every Rudp message travels in: one block with a readable
// window that headers can be pushed in front of and trailers behind.
#ifndef NETCORE_RUDP_PACKETBUFFER_H
#define NETCORE_RUDP_PACKETBUFFER_H

#include <stddef.h>
#include <memory>

#include "system/imembase.h"

namespace Rudp {

// Error of the packet layer; the text is "file:line: error(code): message".
class NetError {
public:
	NetError(const char *file, int line, int code, const char *message);
	virtual ~NetError();

	const char *what() const { return _text.get(); }
	const char *file() const { return _file; }
	const char *message() const { return _message.get(); }
	int code() const { return _code; }
	int line() const { return _line; }

private:
	const char *_file;
	std::shared_ptr<char[]> _message;
	int _code;
	int _line;
	std::shared_ptr<char[]> _text;  // copies share it
};

enum PacketErrorCode {
	PACKET_ENOMEM = 1000,
	PACKET_EPUSH_HEAD = 1005,
	PACKET_EPUSH_TAIL = 1006,
	PACKET_EPOP_HEAD = 1007,
	PACKET_EPOP_TAIL = 1008,
};

class PacketBuffer {
public:
	// a block of blocksize bytes whose window starts headroom bytes in
	PacketBuffer(size_t blocksize, size_t headroom);
	virtual ~PacketBuffer();

	PacketBuffer(const PacketBuffer &) = delete;
	PacketBuffer &operator=(const PacketBuffer &) = delete;

	void push_head(const void *data, size_t size);
	void push_head_uint32(IUINT32 value);           // host order
	void pop_head(void *data, size_t size);         // null data discards
	void push_tail(const void *data, size_t size);  // null data only advances
	void pop_tail(void *data, size_t size);
	IUINT32 pop_tail_uint32();

	size_t size() const { return (size_t)(_tail - _head); }
	unsigned char *data() { return _head; }
	const unsigned char *data() const { return _head; }

	size_t headroom() const { return (size_t)(_head - _block); }
	size_t tailroom() const { return (size_t)(_limit - _tail); }

protected:
	unsigned char *_block;
	unsigned char *_head;
	unsigned char *_tail;
	unsigned char *_limit;
	size_t _blocksize;
};

// headroom in front of every packet for the headers lower layers push
const size_t PACKET_HEADROOM = 48;

class ProtocolPacket : public PacketBuffer {
public:
	// room for capacity payload bytes behind the headroom
	explicit ProtocolPacket(size_t capacity);

	// a packet holding a copy of size bytes
	static std::unique_ptr<ProtocolPacket> make(const void *data, size_t size);

	IUINT8 id = 0;
	IUINT8 checksum = 0;
	IUINT8 cmd = 0;
	IUINT8 protocol = 0;
	IUINT32 conv = 0;
	IUINT32 hid = 0;
};

}

#endif
