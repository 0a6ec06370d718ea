// system_stream: node pools, byte streams and the message queue built on them.
#ifndef NETCORE_SYSTEM_SYSTEM_STREAM_H
#define NETCORE_SYSTEM_SYSTEM_STREAM_H

#include <stdint.h>
#include <string.h>

#include "system/imembase.h"
#include "system/imemdata.h"
#include "system/system_error.h"
#include "system/system_sync.h"

namespace System {

//---------------------------------------------------------------------
// MemNode: node pool of fixed-size nodes handed out by stable index
//---------------------------------------------------------------------
class MemNode {
public:
	MemNode(int nodesize = 8, int growlimit = 1024)
	{
		_nodesize = nodesize;
		_node = imnode_create(nodesize, growlimit);
		if (_node == NULL) {
			throw SystemError("Error to create ib_memnode", 10006, __LINE__, ISYSTEM_ERROR_FILE);
		}
	}

	virtual ~MemNode()
	{
		if (_node) imnode_delete(_node);
		_node = NULL;
	}

	MemNode(const MemNode &) = delete;
	MemNode &operator=(const MemNode &) = delete;

	// index of a new node; negative when the pool cannot grow
	ilong new_node() { return imnode_new(_node); }
	void delete_node(ilong index) { imnode_del(_node, index); }
	void *node(ilong index) { return imnode_data(_node, index); }
	const void *node(ilong index) const { return imnode_data_const(_node, index); }

	ilong head() const { return imnode_head(_node); }
	ilong next(ilong index) const { return imnode_next(_node, index); }
	ilong prev(ilong index) const { return imnode_prev(_node, index); }

	int node_size() const { return _nodesize; }
	ilong node_count() const { return _node->node_used; }
	ilong node_max() const { return _node->node_max; }
	IMEMNODE *ptr() { return _node; }

protected:
	int _nodesize;
	IMEMNODE *_node;
};


//---------------------------------------------------------------------
// MemStream: unbounded FIFO of bytes, optionally paged from a MemNode
//---------------------------------------------------------------------
class MemStream {
public:
	MemStream(MemNode *node = NULL, ilong low = 1024, ilong high = 65536)
	{
		ims_init(&_stream, node ? node->ptr() : NULL, low, high);
	}

	virtual ~MemStream() { ims_destroy(&_stream); }

	MemStream(const MemStream &) = delete;
	MemStream &operator=(const MemStream &) = delete;

	ilong size() const { return ims_dsize(&_stream); }
	ilong write(const void *ptr, ilong size) { return ims_write(&_stream, ptr, size); }
	ilong read(void *ptr, ilong size) { return ims_read(&_stream, ptr, size); }
	ilong peek(void *ptr, ilong size) const { return ims_peek(&_stream, ptr, size); }
	ilong drop(ilong size) { return ims_drop(&_stream, size); }
	void clear() { ims_clear(&_stream); }
	ilong flat(void **pointer) const { return ims_flat(&_stream, pointer); }
	IMSTREAM *ptr() { return &_stream; }

protected:
	IMSTREAM _stream;
};


//---------------------------------------------------------------------
// MessageQueue: messages of (event, wparam, lparam, data) in one stream;
// each message is a packed 14-byte header in host order (u32 total
// length, u16 event, i32 wparam, i32 lparam) followed by the data.
//---------------------------------------------------------------------
class MessageQueue {
public:
	enum {
		HeaderSize = 14
	};

	MessageQueue(MemNode *node = NULL, bool no_lock = false) : _stream(node), _no_lock(no_lock), _count(0) {}

	virtual ~MessageQueue() {}

	MessageQueue(const MessageQueue &) = delete;
	MessageQueue &operator=(const MessageQueue &) = delete;

	void push(int event, int wparam, int lparam, const void *data, int size)
	{
		if (size < 0) size = 0;
		unsigned char head[HeaderSize];
		uint32_t length = (uint32_t)size + HeaderSize;
		uint16_t ev = (uint16_t)event;
		int32_t wp = wparam, lp = lparam;
		memcpy(head, &length, 4);
		memcpy(head + 4, &ev, 2);
		memcpy(head + 6, &wp, 4);
		memcpy(head + 10, &lp, 4);
		lock();
		_stream.write(head, HeaderSize);
		if (size > 0) _stream.write(data, size);
		_count++;
		unlock();
	}

	// -1: nothing queued; -2: maxsize too small (the message stays);
	// otherwise the data size, and with a null data pointer nothing is
	// taken.
	int read(int *event, int *wparam, int *lparam, void *data, int maxsize)
	{
		lock();
		int hr = take(event, wparam, lparam, data, maxsize);
		unlock();
		return hr;
	}

	int read(int &event, int &wparam, int &lparam, void *data, int maxsize)
	{
		return read(&event, &wparam, &lparam, data, maxsize);
	}

	int count() const { return _count; }

	// bytes queued, headers included
	ilong size()
	{
		lock();
		ilong n = _stream.size();
		unlock();
		return n;
	}

	// data size of the next message, -1 when none waits
	int pending_size() { return read(NULL, NULL, NULL, NULL, 0); }

	void clear()
	{
		lock();
		_stream.clear();
		_count = 0;
		unlock();
	}

	void lock()
	{
		if (!_no_lock) _lock.enter();
	}
	void unlock()
	{
		if (!_no_lock) _lock.leave();
	}

protected:
	int take(int *event, int *wparam, int *lparam, void *data, int maxsize)
	{
		unsigned char head[HeaderSize];
		uint32_t length;
		if (_stream.peek(head, 4) < 4) return -1;
		memcpy(&length, head, 4);
		int size = (int)(length - HeaderSize);
		if (data == NULL) return size;
		if (maxsize < size) return -2;
		_stream.read(head, HeaderSize);
		if (size > 0) _stream.read(data, size);
		uint16_t ev;
		int32_t wp, lp;
		memcpy(&ev, head + 4, 2);
		memcpy(&wp, head + 6, 4);
		memcpy(&lp, head + 10, 4);
		if (event) *event = ev;
		if (wparam) *wparam = wp;
		if (lparam) *lparam = lp;
		_count--;
		return size;
	}

protected:
	CriticalSection _lock;
	MemStream _stream;
	bool _no_lock;
	int _count;
};


}  // namespace System

#endif
