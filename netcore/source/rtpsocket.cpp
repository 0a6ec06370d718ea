#include "source/rtpsocket.h"

#include <limits.h>
#include <string.h>
#include <sys/socket.h>

namespace Brumeway {

struct RtpSocket::BatchHeaders {
	struct mmsghdr msgs[MaxBatch];
	struct iovec iov[MaxBatch][2];
	struct sockaddr_storage addrs[MaxBatch];
};

RtpSocket::RtpSocket() : _buffer(BufferSize), _tail_room(0), _tail_len(0), _tail_slots(0), _prepared(0), _room(INT_MAX), _headers(new BatchHeaders())
{
	BatchHeaders &h = *_headers;
	for (int i = 0; i < MaxBatch; i++) {
		h.msgs[i].msg_hdr.msg_iov = h.iov[i];
		h.msgs[i].msg_hdr.msg_iovlen = 2;
		h.msgs[i].msg_hdr.msg_name = &h.addrs[i];
	}
}

RtpSocket::~RtpSocket()
{
	close();
}

bool RtpSocket::open(const char *ip, int port)
{
	System::CriticalScope rlock(_recv_lock);
	System::CriticalScope slock(_send_lock);
	if (!_socket.open(port, ip)) return false;
	if (!_socket.set_receive_wait(ReceiveWaitMs)) {
		_socket.close();
		return false;
	}
	return true;
}

void RtpSocket::close()
{
	System::CriticalScope rlock(_recv_lock);
	System::CriticalScope slock(_send_lock);
	_socket.close();
}

int RtpSocket::recv(System::ByteArray &data, System::PosixAddress &from)
{
	System::CriticalScope lock(_recv_lock);
	int hr = _socket.recv(_buffer.data(), (int)_buffer.size(), from);
	if (hr < 0) {
		data.clear();
		return -1;
	}
	data.resize(hr);
	if (hr > 0) memcpy(data.data(), _buffer.data(), (size_t)hr);
	data.rewind();
	return hr;
}

int RtpSocket::recv_batch(RawBytes **arrays, System::PosixAddress *from, int count, bool wait, int changed)
{
	if (count > MaxBatch) count = MaxBatch;
	if (count <= 0) return -1;
	System::CriticalScope lock(_recv_lock);
	BatchHeaders &h = *_headers;
	struct mmsghdr *msgs = h.msgs;
	struct iovec(*iov)[2] = h.iov;
	// Slots the caller kept keep their storage and address room from the
	// call before (the kernel writes only the slots it reads into).
	// The smallest room is kept across calls too: it only falls with a
	// slot set up now, and a smaller one than the truth only makes the
	// tails longer.
	if (count > _prepared) {
		// more slots than ever before: all set up afresh
		changed = count;
		_room = INT_MAX;
	}
	int room = _room;
	for (int i = 0; i < count; i++) {
		if (i >= changed && i < _prepared) continue;
		RawBytes &a = *arrays[i];
		iov[i][0].iov_base = a.storage();
		iov[i][0].iov_len = (size_t)a.room();
		if (a.room() < room) room = a.room();
		// a read gives back the address's length here
		msgs[i].msg_hdr.msg_namelen = sizeof(h.addrs[i]);
	}
	if (count > _prepared) _prepared = count;
	_room = room;
	// Whatever passes the smallest array still fits the 64 KiB a single
	// read takes.
	int tail = BufferSize - room;
	if (tail < 1) tail = 1;
	if (!_tails || _tail_room < tail) {
		_tails.reset(new uint8_t[(size_t)tail * MaxBatch]);
		_tail_room = tail;
		_tail_len = 0;
	}
	if (_tail_len != tail || _tail_slots < count) {
		for (int i = 0; i < count; i++) {
			iov[i][1].iov_base = _tails.get() + (size_t)_tail_room * i;
			iov[i][1].iov_len = (size_t)tail;
		}
		_tail_len = tail;
		_tail_slots = count;
	}
	int n = _socket.recv_batch(msgs, count, wait);
	if (n <= 0) return -1;
	for (int i = 0; i < n; i++) {
		RawBytes &a = *arrays[i];
		int len = (int)msgs[i].msg_len;
		int head = a.room();
		if (len > head) {
			// Rare: the storage grows and takes the tail.
			a.ensure_room(len);
			memcpy(a.storage() + head, iov[i][1].iov_base, (size_t)(len - head));
		}
		a.take_length(len);
		from[i] = (const struct sockaddr *)&h.addrs[i];
	}
	return n;
}

int RtpSocket::send(const void *data, int size, const System::PosixAddress &to)
{
	System::CriticalScope lock(_send_lock);
	return _socket.send(data, size, to);
}

int RtpSocket::send_copies(const void *data, int size, const System::PosixAddress &to, int copies)
{
	System::CriticalScope lock(_send_lock);
	return _socket.send_copies(data, size, to.address(), copies);
}

int RtpSocket::send_each(const void *data, int size, int count, const System::PosixAddress &to, int copies)
{
	System::CriticalScope lock(_send_lock);
	return _socket.send_each(data, size, count, to.address(), copies);
}

bool RtpSocket::wait(int millisec) const
{
	return (_socket.poll(1, millisec) & 1) != 0;
}

}
