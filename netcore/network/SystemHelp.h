// SystemHelp: class forms of toolkit pieces the service layer sits on: a
// byte buffer with room at both ends, and the asynchronous core as an
// object that owns its core.
#ifndef NETCORE_NETWORK_SYSTEMHELP_H
#define NETCORE_NETWORK_SYSTEMHELP_H

#include <stddef.h>
#include <stdint.h>

#include "system/inetcode.h"
#include "system/system.h"

namespace System {

//---------------------------------------------------------------------
// ByteBuffer: bytes between _head and _tail inside [_buffer, _endup);
// headers go in front at the head, payload at the tail. Multi-byte values
// are little-endian.
//---------------------------------------------------------------------
class ByteBuffer {
public:
	explicit ByteBuffer(size_t capacity = 0, size_t head = 0);
	ByteBuffer(const ByteBuffer &src);
	ByteBuffer &operator=(const ByteBuffer &src);
	virtual ~ByteBuffer();

	// takes src's storage layout and bytes
	virtual void copy(const ByteBuffer &src);

	uint8_t *data() { return _head; }
	const uint8_t *data() const { return _head; }
	size_t size() const { return (size_t)(_tail - _head); }
	size_t capacity() const { return (size_t)(_endup - _buffer); }
	size_t head_room() const { return (size_t)(_head - _buffer); }
	size_t tail_room() const { return (size_t)(_endup - _tail); }

	// empties the buffer with its data starting `head` bytes in; throws
	// std::length_error when that is beyond the storage
	void reset(size_t head);

	// grows the storage so that at least n bytes fit after the tail
	void reserve_tail(size_t n);

	uint8_t *tail() { return _tail; }
	// moves the tail by n (either way); std::out_of_range when it would
	// leave the storage or pass the head
	void advance_tail(ptrdiff_t n);

	// Raw bytes; a pop of more than size() or a head push beyond the head
	// room throws std::length_error. Tail pushes grow the storage.
	void push_head(const void *ptr, size_t n);
	void push_tail(const void *ptr, size_t n);
	void pop_head(void *ptr, size_t n);
	void pop_tail(void *ptr, size_t n);

	void push_head_uint8(uint8_t x) { push_head(&x, 1); }
	void push_head_uint16(uint16_t x);
	void push_head_uint32(uint32_t x);
	void push_tail_uint8(uint8_t x) { push_tail(&x, 1); }
	void push_tail_uint16(uint16_t x);
	void push_tail_uint32(uint32_t x);
	uint8_t pop_head_uint8();
	uint16_t pop_head_uint16();
	uint32_t pop_head_uint32();
	uint8_t pop_tail_uint8();
	uint16_t pop_tail_uint16();
	uint32_t pop_tail_uint32();

protected:
	void grow(size_t capacity);

protected:
	uint8_t *_buffer;
	uint8_t *_head;
	uint8_t *_tail;
	uint8_t *_endup;
};


//---------------------------------------------------------------------
// AsyncCore: one asynchronous core, deleted with the object
//---------------------------------------------------------------------
class AsyncCore {
public:
	explicit AsyncCore(int flags = 0);
	virtual ~AsyncCore();

	AsyncCore(const AsyncCore &) = delete;
	AsyncCore &operator=(const AsyncCore &) = delete;

	CAsyncCore *core() { return _core; }
	const CAsyncCore *core() const { return _core; }

	void wait(IUINT32 millisec) { async_core_wait(_core, millisec); }
	void notify() { async_core_notify(_core); }
	long read(int *event, long *wparam, long *lparam, void *data, long size)
	{
		return async_core_read(_core, event, wparam, lparam, data, size);
	}
	void push(int event, long wparam, long lparam, const void *data, long size)
	{
		async_core_push(_core, event, wparam, lparam, data, size);
	}
	void post(long wparam, long lparam, const void *data, long size)
	{
		async_core_post(_core, wparam, lparam, data, size);
	}

	long new_connect(const struct sockaddr *addr, int addrlen, int header)
	{
		return async_core_new_connect(_core, addr, addrlen, header);
	}
	long new_listen(const struct sockaddr *addr, int addrlen, int flags)
	{
		return async_core_new_listen(_core, addr, addrlen, flags);
	}
	long new_assign(int fd, int header, bool estab)
	{
		return async_core_new_assign(_core, fd, header, estab ? 1 : 0);
	}
	long new_dgram(const struct sockaddr *addr, int addrlen, int mode)
	{
		return async_core_new_dgram(_core, addr, addrlen, mode);
	}

	int close(long hid, int code) { return async_core_close(_core, hid, code); }
	long send(long hid, const void *ptr, long size)
	{
		return async_core_send(_core, hid, ptr, size);
	}
	long send(long hid, const void *const vecptr[], const long veclen[], int count, int mask)
	{
		return async_core_send_vector(_core, hid, vecptr, veclen, count, mask);
	}

	int get_mode(long hid) const { return async_core_get_mode(_core, hid); }
	long get_tag(long hid) const { return async_core_get_tag(_core, hid); }
	int set_tag(long hid, long tag) { return async_core_set_tag(_core, hid, tag); }
	long remain(long hid) const { return async_core_remain(_core, hid); }
	void limit(long limited, long maxsize) { async_core_limit(_core, limited, maxsize); }
	long node_head() const { return async_core_node_head(_core); }
	long node_next(long hid) const { return async_core_node_next(_core, hid); }
	long node_prev(long hid) const { return async_core_node_prev(_core, hid); }
	int option(long hid, int opt, long value) { return async_core_option(_core, hid, opt, value); }
	long status(long hid, int opt) { return async_core_status(_core, hid, opt); }
	int disable(long hid, bool value) { return async_core_disable(_core, hid, value ? 1 : 0); }
	void timeout(long seconds) { async_core_timeout(_core, seconds); }
	void firewall(CAsyncValidator validator, void *user)
	{
		async_core_firewall(_core, validator, user);
	}
	int sockname(long hid, struct sockaddr *addr, int *addrlen) const
	{
		return async_core_sockname(_core, hid, addr, addrlen);
	}
	int peername(long hid, struct sockaddr *addr, int *addrlen) const
	{
		return async_core_peername(_core, hid, addr, addrlen);
	}
	int rc4_set_skey(long hid, const unsigned char *key, int len)
	{
		return async_core_rc4_set_skey(_core, hid, key, len);
	}
	int rc4_set_rkey(long hid, const unsigned char *key, int len)
	{
		return async_core_rc4_set_rkey(_core, hid, key, len);
	}
	long nfds() const { return async_core_nfds(_core); }
	int filter(long hid, CAsyncFilter filter, void *object)
	{
		return async_core_filter(_core, hid, filter, object);
	}
	long dispatch(long hid, int cmd, const void *ptr, long size)
	{
		return async_core_dispatch(_core, hid, cmd, ptr, size);
	}

protected:
	CAsyncCore *_core;
};

}  // namespace System

#endif
