/*
 * Implements the growable byte buffer and the owning wrapper around an asynchronous core.
 * ByteBuffer keeps its bytes between _head and _tail in one block. Head room is reserved up front
 * and never grows, while tail pushes enlarge the block through grow. grow keeps the head offset
 * and the data length, so pointers are rebuilt after every reallocation. The fixed-width integer
 * helpers encode and decode little-endian bytes and go through the raw push and pop calls, so they
 * share their bounds checks and exceptions. AsyncCore creates its core in the constructor, throws
 * when that fails and deletes the core in the destructor.
 */
#include "network/SystemHelp.h"

#include <string.h>

#include <stdexcept>

namespace System {

//---------------------------------------------------------------------
// ByteBuffer
//---------------------------------------------------------------------
ByteBuffer::ByteBuffer(size_t capacity, size_t head) : _buffer(NULL), _head(NULL), _tail(NULL), _endup(NULL)
{
	// The head offset must lie inside the storage; for example, ByteBuffer(0, 16) gets 16 bytes
	// with head and tail both at 16, so tail_room is 0 and the first tail push grows the block.
	if (head > capacity) capacity = head;
	grow(capacity);
	_head = _tail = _buffer + head;
}

ByteBuffer::ByteBuffer(const ByteBuffer &src) : _buffer(NULL), _head(NULL), _tail(NULL), _endup(NULL)
{
	copy(src);
}

ByteBuffer &ByteBuffer::operator=(const ByteBuffer &src)
{
	if (this != &src) copy(src);
	return *this;
}

ByteBuffer::~ByteBuffer()
{
	if (_buffer) ikmem_free(_buffer);
	_buffer = _head = _tail = _endup = NULL;
}

void ByteBuffer::copy(const ByteBuffer &src)
{
	if (this == &src) return;
	size_t head = src.head_room();
	size_t n = src.size();
	// The storage is only enlarged, never shrunk, so a larger existing block is reused and src's
	// head offset and bytes are placed inside it.
	if (capacity() < src.capacity()) grow(src.capacity());
	_head = _buffer + head;
	_tail = _head + n;
	if (n > 0) memcpy(_head, src._head, n);
}

// Storage of at least `capacity` bytes (never less than one, so that the
// pointers are never null); the data keeps its offsets.
void ByteBuffer::grow(size_t capacity)
{
	if (capacity < 1) capacity = 1;
	if (_buffer != NULL && capacity <= this->capacity()) return;
	// Offsets are taken before reallocation because the block may move; the pointers are then
	// rebuilt from the new base.
	size_t head = (_buffer != NULL) ? head_room() : 0;
	size_t n = (_buffer != NULL) ? size() : 0;
	uint8_t *ptr = (uint8_t *)ikmem_realloc(_buffer, capacity);
	// The member pointers are assigned only after this check, so on failure they still describe
	// the old block.
	if (ptr == NULL) throw std::bad_alloc();
	_buffer = ptr;
	_head = _buffer + head;
	_tail = _head + n;
	_endup = _buffer + capacity;
}

void ByteBuffer::reset(size_t head)
{
	if (head > capacity()) {
		throw std::length_error("ByteBuffer: head exceeds capacity");
	}
	_head = _tail = _buffer + head;
}

void ByteBuffer::reserve_tail(size_t n)
{
	if (tail_room() >= n) return;
	size_t need = (size_t)(_tail - _buffer) + n;
	// Doubling keeps repeated appends cheap; with capacity 64, the tail at 60 and n 10, need is 70
	// and the block grows to 128.
	size_t cap = capacity() * 2;
	grow(cap > need ? cap : need);
}

void ByteBuffer::advance_tail(ptrdiff_t n)
{
	ptrdiff_t room = _endup - _tail;
	ptrdiff_t back = _tail - _head;
	// n may move the tail forward up to tail_room or back down to the head; for example, with 10
	// bytes of data, -11 throws.
	if (n > room || -n > back) {
		throw std::out_of_range("ByteBuffer: tail out of range");
	}
	_tail += n;
}

void ByteBuffer::push_head(const void *ptr, size_t n)
{
	// Head pushes never grow the block, so head room must be reserved through the constructor or
	// reset.
	if (n > head_room()) throw std::length_error("ByteBuffer: no head room");
	_head -= n;
	if (n > 0) memcpy(_head, ptr, n);
}

void ByteBuffer::push_tail(const void *ptr, size_t n)
{
	reserve_tail(n);
	if (n > 0) memcpy(_tail, ptr, n);
	_tail += n;
}

void ByteBuffer::pop_head(void *ptr, size_t n)
{
	if (n > size()) throw std::length_error("ByteBuffer: not enough data");
	// A null ptr just drops n bytes from the front.
	if (ptr && n > 0) memcpy(ptr, _head, n);
	_head += n;
}

void ByteBuffer::pop_tail(void *ptr, size_t n)
{
	if (n > size()) throw std::length_error("ByteBuffer: not enough data");
	// The tail moves back first, and the bytes are then copied from the new tail position.
	_tail -= n;
	if (ptr && n > 0) memcpy(ptr, _tail, n);
}

static void encode_le(uint8_t *out, uint32_t x, int width)
{
	// Lowest byte first; 0x1234 at width 2 gives 0x34, 0x12.
	for (int i = 0; i < width; i++) out[i] = (uint8_t)(x >> (8 * i));
}

static uint32_t decode_le(const uint8_t *in, int width)
{
	uint32_t x = 0;
	for (int i = 0; i < width; i++) x |= (uint32_t)in[i] << (8 * i);
	return x;
}

void ByteBuffer::push_head_uint16(uint16_t x)
{
	uint8_t b[2];
	encode_le(b, x, 2);
	// The bytes land in front of the existing data in the same order, so the value reads
	// little-endian from the new head.
	push_head(b, 2);
}

void ByteBuffer::push_head_uint32(uint32_t x)
{
	uint8_t b[4];
	encode_le(b, x, 4);
	push_head(b, 4);
}

void ByteBuffer::push_tail_uint16(uint16_t x)
{
	uint8_t b[2];
	encode_le(b, x, 2);
	push_tail(b, 2);
}

void ByteBuffer::push_tail_uint32(uint32_t x)
{
	uint8_t b[4];
	encode_le(b, x, 4);
	push_tail(b, 4);
}

uint8_t ByteBuffer::pop_head_uint8()
{
	uint8_t x;
	pop_head(&x, 1);
	return x;
}

uint16_t ByteBuffer::pop_head_uint16()
{
	uint8_t b[2];
	pop_head(b, 2);
	return (uint16_t)decode_le(b, 2);
}

uint32_t ByteBuffer::pop_head_uint32()
{
	uint8_t b[4];
	pop_head(b, 4);
	return decode_le(b, 4);
}

uint8_t ByteBuffer::pop_tail_uint8()
{
	uint8_t x;
	pop_tail(&x, 1);
	return x;
}

uint16_t ByteBuffer::pop_tail_uint16()
{
	uint8_t b[2];
	pop_tail(b, 2);
	return (uint16_t)decode_le(b, 2);
}

uint32_t ByteBuffer::pop_tail_uint32()
{
	uint8_t b[4];
	pop_tail(b, 4);
	return decode_le(b, 4);
}


//---------------------------------------------------------------------
// AsyncCore
//---------------------------------------------------------------------
AsyncCore::AsyncCore(int flags)
{
	_core = async_core_new(flags);
	if (_core == NULL) {
		// every member would otherwise run on a null core
		throw SystemError("Error to create async core", 10007, __LINE__, "network/SystemHelp");
	}
}

AsyncCore::~AsyncCore()
{
	if (_core) async_core_delete(_core);
	_core = NULL;
}

}  // namespace System
