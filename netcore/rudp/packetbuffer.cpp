/*
 * Implements the packet buffer and its error type. PacketBuffer owns one ikmem block with a
 * readable window [_head, _tail). push_head and pop_tail move the window's ends down, and
 * push_tail and pop_head move them up; each checks its bounds and throws NetError when it would
 * leave the block. ProtocolPacket reserves PACKET_HEADROOM bytes before its payload so lower
 * layers can push headers. NetError copies its message and prints its formatted text to stderr
 * when it is built.
 */
#include "rudp/packetbuffer.h"

#include <stdio.h>
#include <string.h>

// Records the throwing site's file and line in the error.
#define NET_ERROR(code, message) NetError(__FILE__, __LINE__, (code), (message))

namespace Rudp {

//---------------------------------------------------------------------
// NetError
//---------------------------------------------------------------------
NetError::NetError(const char *file, int line, int code, const char *message)
	: _file(file ? file : ""), _code(code), _line(line)
{
	// A null message is treated as empty.
	if (message == NULL) message = "";
	size_t length = strlen(message);
	_message.reset(new char[length + 1]);
	memcpy(_message.get(), message, length + 1);
	// The extra 2048 bytes leave room for the file name, line and code that prefix the message.
	size_t capacity = length + 2048;
	_text.reset(new char[capacity]);
	snprintf(_text.get(), capacity, "%s:%d: error(%d): %s", _file, line, code, message);
	// Printing happens at construction, so each thrown error is reported even if nobody catches
	// and inspects it.
	fprintf(stderr, "%s\n", _text.get());
}

NetError::~NetError()
{
}

//---------------------------------------------------------------------
// PacketBuffer
//---------------------------------------------------------------------
PacketBuffer::PacketBuffer(size_t blocksize, size_t headroom)
{
	// The window must start inside the block.
	IASSERT(headroom <= blocksize);
	// one byte more so that an empty block is still a real allocation
	_block = (unsigned char *)ikmem_malloc(blocksize + 1);
	if (_block == NULL) {
		throw NET_ERROR(PACKET_ENOMEM, "PacketBuffer: can not allocate memory");
	}
	_blocksize = blocksize;
	// The window starts out empty at the headroom offset.
	_head = _tail = _block + headroom;
	// The limit excludes the extra allocated byte, so at most blocksize bytes are usable.
	_limit = _block + blocksize;
}

PacketBuffer::~PacketBuffer()
{
	ikmem_free(_block);
}

void PacketBuffer::push_head(const void *data, size_t size)
{
	// Only the bytes in front of the window are available, so a header larger than the headroom
	// throws.
	if (size > (size_t)(_head - _block)) {
		throw NET_ERROR(PACKET_EPUSH_HEAD, "PacketBuffer: push head error");
	}
	_head -= size;
	// Null data reserves the space without writing it.
	if (data && size > 0) memcpy(_head, data, size);
}

void PacketBuffer::push_head_uint32(IUINT32 value)
{
	push_head(&value, sizeof(value));
}

void PacketBuffer::pop_head(void *data, size_t size)
{
	// Removing more than the window holds throws, and the window is left unchanged.
	if (size > this->size()) {
		throw NET_ERROR(PACKET_EPOP_HEAD, "PacketBuffer: pop head size error");
	}
	if (data && size > 0) memcpy(data, _head, size);
	_head += size;
}

void PacketBuffer::push_tail(const void *data, size_t size)
{
	if (size > (size_t)(_limit - _tail)) {
		// Prints the block size, the end offset the push would need and the limit offset.
		printf("%d %d %d\n", (int)_blocksize, (int)((_tail - _block) + size),
			(int)(_limit - _block));
		throw NET_ERROR(PACKET_EPUSH_TAIL, "PacketBuffer: push tail error");
	}
	if (data && size > 0) memcpy(_tail, data, size);
	_tail += size;
}

void PacketBuffer::pop_tail(void *data, size_t size)
{
	if (size > this->size()) {
		throw NET_ERROR(PACKET_EPOP_TAIL, "PacketBuffer: pop tail size error");
	}
	_tail -= size;
	if (data && size > 0) memcpy(data, _tail, size);
}

// The value is read in host order, mirroring push_head_uint32.
IUINT32 PacketBuffer::pop_tail_uint32()
{
	IUINT32 value;
	pop_tail(&value, sizeof(value));
	return value;
}

//---------------------------------------------------------------------
// ProtocolPacket
//---------------------------------------------------------------------
ProtocolPacket::ProtocolPacket(size_t capacity)
	: PacketBuffer(capacity + PACKET_HEADROOM, PACKET_HEADROOM)
{
}

std::unique_ptr<ProtocolPacket> ProtocolPacket::make(const void *data, size_t size)
{
	// The capacity is exactly size, so the copy fills the tail room and leaves the 48-byte
	// headroom free. A capacity of 13 gives a 61-byte block with the window starting at offset 48.
	std::unique_ptr<ProtocolPacket> packet(new ProtocolPacket(size));
	packet->push_tail(data, size);
	return packet;
}

}
