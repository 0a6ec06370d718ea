#include "source/rtpsocket.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

namespace Brumeway {

RtpSocket::RtpSocket(): _buffer(BufferSize), _batch_count(0), _batch_size(0)
{
}

RtpSocket::~RtpSocket()
{
	close();
}

bool RtpSocket::open(const char *ip, int port)
{
	System::CriticalScope rlock(_recv_lock);
	System::CriticalScope slock(_send_lock);
	_batch_count = 0;
	_batch_size = 0;
	return _socket.open(port, ip);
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

int RtpSocket::recv_batch(System::ByteArray **arrays, int room, System::PosixAddress *from, int count)
{
	enum { MaxBatch = 16 };
	if (count > MaxBatch) count = MaxBatch;
	if (count <= 0 || room <= 0) return -1;
	System::CriticalScope lock(_recv_lock);
	int fd = _socket.get_fd();
	if (fd < 0) return -1;

	int side = BufferSize > room ? BufferSize - room : 1;
	if (_overflow.size() < (size_t)side * MaxBatch) _overflow.resize((size_t)side * MaxBatch);
	struct mmsghdr msgs[MaxBatch];
	struct iovec iov[MaxBatch][2];
	struct sockaddr_storage addrs[MaxBatch];
	for (int i = 0; i < count; i++) {
		IASSERT(arrays[i]->size() >= room);
		iov[i][0].iov_base = arrays[i]->data();
		iov[i][0].iov_len = (size_t)room;
		iov[i][1].iov_base = _overflow.data() + (size_t)side * i;
		iov[i][1].iov_len = (size_t)side;
		memset(&msgs[i], 0, sizeof(msgs[i]));
		msgs[i].msg_hdr.msg_iov = iov[i];
		msgs[i].msg_hdr.msg_iovlen = 2;
		msgs[i].msg_hdr.msg_name = &addrs[i];
		msgs[i].msg_hdr.msg_namelen = sizeof(addrs[i]);
	}
	int n;
	do {
		n = recvmmsg(fd, msgs, (unsigned)count, MSG_DONTWAIT, NULL);
	} while (n < 0 && errno == EINTR);
	if (n <= 0) return -1;

	for (int i = 0; i < n; i++) {
		int len = (int)msgs[i].msg_len;
		System::ByteArray &bytes = *arrays[i];
		if (len > room) {
			bytes.resize(len);
			memcpy(bytes.data() + room, iov[i][1].iov_base, (size_t)(len - room));
		} else {
			bytes.resize(len);
		}
		bytes.rewind();
		from[i] = (const struct sockaddr *)&addrs[i];
		_batch_count++;
		_batch_size += (uint64_t)len;
	}
	return n;
}

void RtpSocket::stat(NetKit::SocketUdp::statistic &s) const
{
	_socket.stat(s);
	s.in_count += _batch_count;
	s.in_size += _batch_size;
	s.in_data += _batch_size + _batch_count * NetKit::SocketUdp::Overhead;
}

int RtpSocket::send(const void *data, int size, const System::PosixAddress &to)
{
	System::CriticalScope lock(_send_lock);
	return _socket.send(data, size, to);
}

bool RtpSocket::wait(int millisec) const
{
	return (_socket.poll(1, millisec) & 1) != 0;
}

}
