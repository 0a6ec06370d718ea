#include "source/rtpsocket.h"

#include <string.h>

namespace Brumeway {

RtpSocket::RtpSocket(): _buffer(BufferSize)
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
