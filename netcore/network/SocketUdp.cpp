/*
 * Wraps one UDP socket descriptor, either opened and bound here or adopted from the caller, and
 * keeps running traffic counters for it. Every send and receive form funnels into one of four
 * primitives: send, send_each, recv_raw or recv_batch. These talk to the descriptor and update
 * _stat_current. The other forms only convert addresses. open and assign both call close first, so
 * an object holds at most one descriptor, and each of the three resets the counters. A closed
 * object has _sock at -1, and every transfer call then returns -3 before touching the system.
 */
#include "network/SocketUdp.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

namespace NetKit {

SocketUdp::SocketUdp() : _sock(-1), _port(-1), _use_external(false), _local_address(AF_INET)
{
	reset_stat();
}

SocketUdp::~SocketUdp()
{
	close();
}

void SocketUdp::reset_stat()
{
	memset(&_stat_current, 0, sizeof(_stat_current));
}

bool SocketUdp::open(int port, const char *ip, bool block)
{
	// Closing first lets open be called again on a live object without leaking the earlier
	// descriptor.
	close();
	if (ip == NULL) ip = "0.0.0.0";
	System::PosixAddress address(-1, ip, port);
	int fd = isocket_udp_open(address.address(), address.size(),
		block ? ISOCK_UDP_BLOCKING : 0);
	if (fd < 0) return false;
	_sock = fd;
	// _port keeps the requested value, while _local_address below receives the address actually
	// bound as the system reports it.
	_port = port;
	_use_external = false;
	struct sockaddr_storage bound;
	int len = (int)sizeof(bound);
	memset(&bound, 0, sizeof(bound));
	if (isockname(fd, (struct sockaddr *)&bound, &len) == 0) {
		_local_address = (const struct sockaddr *)&bound;
	}
	reset_stat();
	return true;
}

bool SocketUdp::assign(int fd, bool need_close)
{
	close();
	_sock = fd;
	// An adopted descriptor that the caller keeps ownership of is marked external, so close will
	// not close it.
	_use_external = !need_close;
	struct sockaddr_storage bound;
	int len = (int)sizeof(bound);
	memset(&bound, 0, sizeof(bound));
	if (isockname(fd, (struct sockaddr *)&bound, &len) == 0) {
		_local_address = (const struct sockaddr *)&bound;
	}
	// When isockname fails, _local_address still holds the AF_INET state that close left, and the
	// port is read from that.
	_port = _local_address.get_port();
	reset_stat();
	return true;
}

void SocketUdp::close()
{
	reset_stat();
	// Only descriptors this object owns are closed; an external one is just forgotten.
	if (_sock >= 0 && !_use_external) iclose(_sock);
	_sock = -1;
	_port = -1;
	_use_external = false;
	_local_address.set_family(AF_INET);
}

int SocketUdp::send(const void *data, int size, const struct sockaddr *addr)
{
	if (_sock < 0) return -3;
	// The address length comes from the family alone, so addr must point at a complete sockaddr_in
	// or sockaddr_in6.
	int addrlen = (addr->sa_family == AF_INET6) ?
		(int)sizeof(struct sockaddr_in6) :
		(int)sizeof(struct sockaddr_in);
	int hr = isendto(_sock, data, size, MSG_NOSIGNAL | MSG_DONTWAIT, addr, addrlen);
	if (hr < 0) {
		int code = ierrno();
		// A failed send is counted as discarded with the same sizes a success would add; for
		// example, a 100-byte payload adds 100 to discard_size and 142 to discard_data.
		_stat_current.discard_count++;
		_stat_current.discard_size += (IUINT64)size;
		_stat_current.discard_data += (IUINT64)size + Overhead;
		return (code == IEAGAIN || code == IEWOULDBLOCK) ? -1 : -2;
	}
	_stat_current.out_count++;
	_stat_current.out_size += (IUINT64)size;
	_stat_current.out_data += (IUINT64)size + Overhead;
	return hr;
}

int SocketUdp::send_copies(const void *data, int size, const struct sockaddr *addr, int copies)
{
	return send_each(data, size, 1, addr, copies);
}

int SocketUdp::send_each(const void *data, int size, int count, const struct sockaddr *addr, int copies)
{
	if (_sock < 0) return -3;
	enum {
		MostMessages = 64
	};
	// Nothing is sent and 0 is returned for an empty count or no copies, which is different from
	// the error results.
	if (count <= 0 || copies <= 0 || size < 0) return 0;
	socklen_t addrlen = (addr->sa_family == AF_INET6) ? (socklen_t)sizeof(struct sockaddr_in6) :
														(socklen_t)sizeof(struct sockaddr_in);
	const uint8_t *bytes = (const uint8_t *)data;
	struct iovec iov[MostMessages];
	struct mmsghdr msgs[MostMessages];
	int total = 0, code = 0;
	// Each (datagram, copy) pair becomes one message index; with count 3 and copies 2 there are 6
	// messages, and index / copies gives datagrams 0,0,1,1,2,2, so copies of one datagram go out
	// back to back.
	long messages = (long)count * copies;
	for (long first = 0; first < messages;) {
		int batch = 0;
		// A batch holds at most 64 messages, so 150 messages take three sendmmsg calls of 64, 64
		// and 22.
		for (; batch < MostMessages && first + batch < messages; batch++) {
			long datagram = (first + batch) / copies;
			iov[batch].iov_base = const_cast<uint8_t *>(bytes + datagram * size);
			iov[batch].iov_len = (size_t)size;
			memset(&msgs[batch], 0, sizeof(msgs[batch]));
			msgs[batch].msg_hdr.msg_name = const_cast<struct sockaddr *>(addr);
			msgs[batch].msg_hdr.msg_namelen = addrlen;
			msgs[batch].msg_hdr.msg_iov = &iov[batch];
			msgs[batch].msg_hdr.msg_iovlen = 1;
		}
		int sent;
		do {
			sent = sendmmsg(_sock, msgs, (unsigned)batch, MSG_NOSIGNAL | MSG_DONTWAIT);
		} while (sent < 0 && errno == EINTR);
		// Only the errno of a failed call is remembered; a later successful batch does not clear
		// it, but a positive total still wins at the end.
		if (sent < 0) {
			code = errno;
			sent = 0;
		}
		_stat_current.out_count += (IUINT64)sent;
		_stat_current.out_size += (IUINT64)size * sent;
		_stat_current.out_data += ((IUINT64)size + Overhead) * sent;
		// Messages of a batch that sendmmsg did not take are counted as discarded and are not
		// retried; the loop goes on with the next batch.
		_stat_current.discard_count += (IUINT64)(batch - sent);
		_stat_current.discard_size += (IUINT64)size * (batch - sent);
		_stat_current.discard_data += ((IUINT64)size + Overhead) * (batch - sent);
		total += sent;
		first += batch;
	}
	if (total > 0) return total;
	// No message went out, so the last failing errno picks between -1 for would-block and -2 for
	// any other error.
	return (code == EAGAIN || code == EWOULDBLOCK) ? -1 : -2;
}

int SocketUdp::send(const void *data, int size, const System::PosixAddress &addr)
{
	return send(data, size, addr.address());
}

int SocketUdp::send(const void *data, int size, const char *ip, int port)
{
	System::PosixAddress address(-1, ip, port);
	return send(data, size, address.address());
}

int SocketUdp::send(const void *data, int size, IUINT32 ip, int port)
{
	System::SockAddress address(ip, port);
	return send(data, size, address.address());
}

// Receives into full-size address storage, so no sender's address is cut.
int SocketUdp::recv_raw(void *data, int size, struct sockaddr_storage *remote, int *addrlen)
{
	if (_sock < 0) return -3;
	int len = (int)sizeof(*remote);
	// The storage is zeroed so that bytes past the sender's actual address length read as zero.
	memset(remote, 0, sizeof(*remote));
	int hr = irecvfrom(_sock, data, size, MSG_DONTWAIT, (struct sockaddr *)remote, &len);
	if (hr < 0) {
		int code = ierrno();
		// an ICMP port-unreachable answer to an earlier send is no error
		if (code == IEAGAIN || code == IEWOULDBLOCK || code == ECONNREFUSED) return -1;
		return -2;
	}
	// addrlen is optional; on failure it is left unchanged.
	if (addrlen) *addrlen = len;
	_stat_current.in_count++;
	_stat_current.in_size += (IUINT64)hr;
	_stat_current.in_data += (IUINT64)hr + Overhead;
	return hr;
}

bool SocketUdp::set_receive_wait(int millisec)
{
	if (_sock < 0) return false;
	struct timeval tv;
	// For example, 1500 ms becomes 1 s and 500000 µs.
	tv.tv_sec = millisec / 1000;
	tv.tv_usec = (millisec % 1000) * 1000;
	if (setsockopt(_sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) return false;
	// Every call but the waiting batch passes MSG_DONTWAIT.
	return idisable(_sock, ISOCK_NOBLOCK) == 0;
}

int SocketUdp::recv_batch(struct mmsghdr *msgs, int count, bool wait)
{
	if (_sock < 0) return -3;
	if (count <= 0) return 0;
	int n;
	do {
		// MSG_WAITFORONE blocks only until the first datagram arrives and then takes whatever else
		// is already queued, while MSG_DONTWAIT never blocks; interrupted calls are retried.
		n = recvmmsg(_sock, msgs, (unsigned)count, wait ? MSG_WAITFORONE : MSG_DONTWAIT, NULL);
	} while (n < 0 && errno == EINTR);
	if (n < 0) {
		int code = errno;
		if (code == EAGAIN || code == EWOULDBLOCK || code == ECONNREFUSED) return -1;
		return -2;
	}
	for (int i = 0; i < n; i++) {
		// msg_len is the received length of each filled message, so the counters grow by the
		// payloads actually read.
		IUINT64 hr = msgs[i].msg_len;
		_stat_current.in_count++;
		_stat_current.in_size += hr;
		_stat_current.in_data += hr + Overhead;
	}
	return n;
}

int SocketUdp::recv(void *data, int size, struct sockaddr *addr, int *addrlen)
{
	struct sockaddr_storage remote;
	int len = 0;
	int hr = recv_raw(data, size, &remote, &len);
	if (hr < 0) return hr;
	if (addr && addrlen) {
		// At most the caller's room is copied, but *addrlen reports the full length; with 16 bytes
		// of room and an IPv6 sender, 16 bytes are copied and *addrlen becomes 28, which lets the
		// caller see that the address was cut.
		int room = (*addrlen < len) ? *addrlen : len;
		if (room > 0) memcpy(addr, &remote, room);
		*addrlen = len;
	}
	return hr;
}

int SocketUdp::recv(void *data, int size, System::PosixAddress &addr)
{
	struct sockaddr_storage remote;
	int hr = recv_raw(data, size, &remote, NULL);
	// The caller's address is overwritten only when a datagram was read.
	if (hr >= 0) addr = (const struct sockaddr *)&remote;
	return hr;
}

int SocketUdp::recv(void *data, int size, char *ip, int *port)
{
	System::PosixAddress remote(AF_INET);
	int hr = recv(data, size, remote);
	if (hr < 0) return hr;
	if (port) *port = remote.get_port();
	if (ip) {
		std::string text = remote.get_ip_text();
		// The copy includes the terminating null, so ip must have room for the text plus one byte.
		memcpy(ip, text.c_str(), text.size() + 1);
	}
	return hr;
}

int SocketUdp::recv(void *data, int size, std::string &ip, int *port)
{
	System::PosixAddress remote(AF_INET);
	int hr = recv(data, size, remote);
	if (hr < 0) return hr;
	if (port) *port = remote.get_port();
	ip = remote.get_ip_text();
	return hr;
}

int SocketUdp::recv(void *data, int size, IUINT32 *ip, int *port)
{
	return -1;
}

int SocketUdp::set_tos(int tos, int cos)
{
	return -1;
}

int SocketUdp::set_buffer(int sndbuf, int rcvbuf)
{
	if (_sock < 0) return -1;
	return isocket_set_buffer(_sock, rcvbuf, sndbuf);
}

int SocketUdp::get_buffer(int *sndbuf, int *rcvbuf) const
{
	if (_sock < 0) return -1;
	if (sndbuf) {
		int value = 0;
		int len = (int)sizeof(value);
		// A failed read returns at once; when the receive size fails, *sndbuf has already been
		// written.
		if (igetsockopt(_sock, SOL_SOCKET, SO_SNDBUF, (char *)&value, &len) < 0) return -2;
		*sndbuf = value;
	}
	if (rcvbuf) {
		int value = 0;
		int len = (int)sizeof(value);
		if (igetsockopt(_sock, SOL_SOCKET, SO_RCVBUF, (char *)&value, &len) < 0) return -3;
		*rcvbuf = value;
	}
	return 0;
}

int SocketUdp::poll(int events, int millisec) const
{
	if (_sock < 0) return 0;
	return ipollfd(_sock, events, millisec);
}

void SocketUdp::local(System::PosixAddress &addr) const
{
	addr = _local_address;
}

void SocketUdp::local(System::SockAddress &addr) const
{
	// Rebuilds a SockAddress from the stored sockaddr on each call.
	addr = System::SockAddress(_local_address.address());
}

}  // namespace NetKit
