// inetbase: socket wrappers, readiness waits on poll(2), IPv4 socket
// addresses, address text conversion and the poll driver table.
#include "system/inetbase.h"

#include <ctype.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

//=====================================================================
// Start-up and thin wrappers
//=====================================================================
int isocket_init(void) { return 0; }

int isocket(int family, int type, int protocol) { return socket(family, type, protocol); }

// A negative descriptor is taken as never opened: it returns 0 without calling close, so closing a
// slot still holding -1 succeeds and does nothing.
int iclose(int fd)
{
	if (fd < 0) return 0;
	return close(fd);
}

// A length of 0 or less names an IPv4 address; 24 is the IPv6 form
// without its scope id, widened here to what the system expects.
static const struct sockaddr *iaddr_in(const struct sockaddr *addr, int *addrlen,
	struct sockaddr_in6 *wide)
{
	if (*addrlen <= 0) {
		*addrlen = (int)sizeof(struct sockaddr_in);
	} else if (*addrlen == 24 && addr != NULL) {
		// The zero fill matters: the caller gives only 24 bytes, so the four bytes after them (the
		// scope id) must start out as 0 and not as stack garbage.
		memset(wide, 0, sizeof(*wide));
		memcpy(wide, addr, 24);
		*addrlen = (int)sizeof(struct sockaddr_in6);
		// The returned pointer points into the caller's `wide`, so that buffer must stay alive
		// until the system call that uses it has returned; each caller keeps it on its own stack.
		return (const struct sockaddr *)wide;
	}
	return addr;
}

// Runs an address-returning call on a full-size buffer, then copies what
// fits back and narrows a 28-byte IPv6 result for a 24-byte caller.
template <typename F>
static int iaddr_out(struct sockaddr *addr, int *addrlen, F call)
{
	// The system call writes into full-size storage so it never truncates the address; only the
	// copy to the caller is limited.
	struct sockaddr_storage ss;
	memset(&ss, 0, sizeof(ss));
	socklen_t len = sizeof(ss);
	// `want` is the caller's capacity: a null or non-positive length means a 16-byte IPv4 buffer.
	int want = addrlen ? *addrlen : 0;
	if (want <= 0) want = (int)sizeof(struct sockaddr_in);
	int hr = call((struct sockaddr *)&ss, &len);
	if (hr < 0) return hr;
	int got = (int)len;
	// The caller gets min(got, want) bytes. With want 16 and an IPv6 peer (got 28), only the first
	// 16 bytes are copied, but the reported length below stays 28.
	if (addr) memcpy(addr, &ss, (size_t)(got < want ? got : want));
	// The 24-byte IPv6 form goes back as 24 only when the caller asked for 24 and the system gave
	// a full sockaddr_in6. Every other case reports the system's true length.
	if (addrlen) *addrlen = (want == 24 && got == (int)sizeof(struct sockaddr_in6)) ? 24 : got;
	return hr;
}

int iconnect(int fd, const struct sockaddr *addr, int addrlen)
{
	struct sockaddr_in6 wide;
	// A zero or negative `addrlen` means IPv4, so callers can pass 0 with a sockaddr_in.
	const struct sockaddr *a = iaddr_in(addr, &addrlen, &wide);
	return connect(fd, a, (socklen_t)addrlen);
}

int ishutdown(int fd, int mode) { return shutdown(fd, mode); }

int ibind(int fd, const struct sockaddr *addr, int addrlen)
{
	struct sockaddr_in6 wide;
	const struct sockaddr *a = iaddr_in(addr, &addrlen, &wide);
	return bind(fd, a, (socklen_t)addrlen);
}

int ilisten(int fd, int count) { return listen(fd, count); }

int iaccept(int fd, struct sockaddr *addr, int *addrlen)
{
	// Returns the accepted descriptor, or a negative value with errno set; the peer address
	// follows iaddr_out's length rules.
	return iaddr_out(addr, addrlen, [fd](struct sockaddr *a, socklen_t *l) {
		return accept(fd, a, l);
	});
}

int ierrno(void) { return errno; }

int isend(int fd, const void *buf, long size, int mode)
{
	// MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE in the
	// process.
	return (int)send(fd, buf, (size_t)size, mode | MSG_NOSIGNAL);
}

// An ICMP port-unreachable surfaces on a datagram socket as ECONNREFUSED;
// it means nothing more than "no datagram pending".
static void iudp_refused_as_empty(int fd)
{
	if (errno != ECONNREFUSED) return;
	int type = 0;
	socklen_t len = sizeof(type);
	// Only datagram sockets are rewritten; on a stream socket ECONNREFUSED keeps its meaning. The
	// getsockopt call leaves errno alone when it succeeds.
	if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM) errno = EAGAIN;
}

int irecv(int fd, void *buf, long size, int mode)
{
	int hr = (int)recv(fd, buf, (size_t)size, mode);
	// After this, a UDP caller sees -1 with EAGAIN, the same as an empty non-blocking socket.
	if (hr < 0) iudp_refused_as_empty(fd);
	return hr;
}

int isendto(int fd, const void *buf, long size, int mode,
	const struct sockaddr *addr, int addrlen)
{
	struct sockaddr_in6 wide;
	const struct sockaddr *a = iaddr_in(addr, &addrlen, &wide);
	return (int)sendto(fd, buf, (size_t)size, mode | MSG_NOSIGNAL, a, (socklen_t)addrlen);
}

int irecvfrom(int fd, void *buf, long size, int mode,
	struct sockaddr *addr, int *addrlen)
{
	// The lambda captures by reference, so `hr` is recvfrom's byte count, not an address result.
	int hr = iaddr_out(addr, addrlen, [&](struct sockaddr *a, socklen_t *l) {
		return (int)recvfrom(fd, buf, (size_t)size, mode, a, l);
	});
	if (hr < 0) iudp_refused_as_empty(fd);
	return hr;
}

int iioctl(int fd, unsigned long cmd, unsigned long *argp)
{
	// the socket controls in use (FIONBIO, FIONREAD) take an int
	int value = argp ? (int)*argp : 0;
	// The argument is narrowed to int before the call and copied back zero-extended. FIONREAD of
	// 1500, for example, comes back as 1500.
	int hr = ioctl(fd, cmd, &value);
	if (argp) *argp = (unsigned long)(unsigned int)value;
	return hr;
}

int isetsockopt(int fd, int level, int optname, const char *optval, int optlen)
{
	return setsockopt(fd, level, optname, optval, (socklen_t)optlen);
}

int igetsockopt(int fd, int level, int optname, char *optval, int *optlen)
{
	// A null `optlen` passes a zero-length buffer, so nothing is written into `optval`.
	socklen_t len = optlen ? (socklen_t)*optlen : 0;
	int hr = getsockopt(fd, level, optname, optval, &len);
	if (optlen) *optlen = (int)len;
	return hr;
}

int isockname(int fd, struct sockaddr *addr, int *addrlen)
{
	return iaddr_out(addr, addrlen, [fd](struct sockaddr *a, socklen_t *l) {
		return getsockname(fd, a, l);
	});
}

int ipeername(int fd, struct sockaddr *addr, int *addrlen)
{
	return iaddr_out(addr, addrlen, [fd](struct sockaddr *a, socklen_t *l) {
		return getpeername(fd, a, l);
	});
}

//=====================================================================
// Option switches
//=====================================================================
static int iset_flag(int fd, int level, int name, int on)
{
	// Boolean socket options take an int by address, so `on` is passed as a 4-byte value.
	return setsockopt(fd, level, name, &on, sizeof(on));
}

static int iset_nonblock(int fd, int on)
{
	// Read-modify-write keeps the descriptor's other status flags; only O_NONBLOCK is flipped.
	int flags = fcntl(fd, F_GETFL, 0);
	if (flags < 0) return -1;
	flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
	return fcntl(fd, F_SETFL, flags);
}

// Return codes: 0 or -1 from the system for real switches, -1000 and -10000 for modes this
// platform does not apply, and 0 for unknown modes, where nothing is done.
static int iswitch(int fd, int mode, int on)
{
	switch (mode) {
	case ISOCK_NOBLOCK: return iset_nonblock(fd, on);
	case ISOCK_REUSEADDR: return iset_flag(fd, SOL_SOCKET, SO_REUSEADDR, on);
	case ISOCK_NODELAY: return iset_flag(fd, IPPROTO_TCP, TCP_NODELAY, on);
	case ISOCK_NOPUSH:
	case ISOCK_CLOEXEC: return -1000;
	case ISOCK_REUSEPORT: return -10000;
	// EXCLUSIVE always clears SO_REUSEADDR, whatever `on` is, so both ienable and idisable with
	// this mode turn address reuse off.
	case ISOCK_EXCLUSIVE: return iset_flag(fd, SOL_SOCKET, SO_REUSEADDR, 0);
	default: return 0;
	}
}

int ienable(int fd, int mode) { return iswitch(fd, mode, 1); }
int idisable(int fd, int mode) { return iswitch(fd, mode, 0); }

//=====================================================================
// Readiness
//=====================================================================
static short ievents_to_poll(int events)
{
	short e = 0;
	if (events & IPOLL_IN) e |= POLLIN;
	if (events & IPOLL_OUT) e |= POLLOUT;
	// Only priority data needs asking for; poll reports POLLERR, POLLHUP and POLLNVAL even when
	// they are not requested.
	if (events & IPOLL_ERR) e |= POLLPRI;
	return e;
}

// The readiness a select would report: a hang-up or error makes a socket
// readable, an error writable, and both count in the error set.
static int ievents_from_poll(short re, int events)
{
	int r = 0;
	// Results are limited to what was asked. With only IPOLL_IN requested, a POLLERR result comes
	// back as IPOLL_IN, so the caller's next read picks up the error.
	if ((events & IPOLL_IN) && (re & (POLLIN | POLLHUP | POLLERR))) r |= IPOLL_IN;
	if ((events & IPOLL_OUT) && (re & (POLLOUT | POLLERR))) r |= IPOLL_OUT;
	if ((events & IPOLL_ERR) && (re & (POLLERR | POLLPRI | POLLNVAL))) r |= IPOLL_ERR;
	return r;
}

static int ipoll_timeout(long millisec)
{
	if (millisec < 0) return -1;
	// poll takes an int, so longer waits are clipped, and any negative wait becomes poll's
	// infinite wait.
	if (millisec > INT_MAX) return INT_MAX;
	return (int)millisec;
}

int ipollfd(int fd, int event, long millisec)
{
	struct pollfd pfd;
	pfd.fd = fd;
	pfd.events = ievents_to_poll(event);
	pfd.revents = 0;
	int hr = poll(&pfd, 1, ipoll_timeout(millisec));
	// An interrupted wait counts as a timeout (0), so callers just loop. Any other failure is -1.
	if (hr < 0) return (errno == EINTR) ? 0 : -1;
	if (hr == 0) return 0;
	// Can be 0 even though poll returned 1, for example POLLNVAL when only IPOLL_IN was asked.
	return ievents_from_poll(pfd.revents, event);
}

int iselect(const int *fds, const int *events, int *revents, int count,
	long millisec, void *workmem)
{
	// Call with `workmem` NULL first to learn the byte size needed: count*12+24, so 10 descriptors
	// need 144 bytes. The memory must be aligned for struct pollfd.
	if (workmem == NULL) return count * 12 + 24;
	if (count <= 0) return 0;
	struct pollfd *pfds = (struct pollfd *)workmem;
	for (int i = 0; i < count; i++) {
		pfds[i].fd = fds[i];
		pfds[i].events = ievents_to_poll(events[i]);
		pfds[i].revents = 0;
	}
	int hr = poll(pfds, (nfds_t)count, ipoll_timeout(millisec));
	if (hr < 0) {
		if (errno != EINTR) return -1;
		// After EINTR every entry reports nothing, so the call returns 0 ready, like a timeout.
		for (int i = 0; i < count; i++) pfds[i].revents = 0;
	}
	int ready = 0;
	for (int i = 0; i < count; i++) {
		int r = ievents_from_poll(pfds[i].revents, events[i]);
		// `revents` may be NULL when only the number of ready descriptors is wanted.
		if (revents) revents[i] = r;
		if (r) ready++;
	}
	return ready;
}

int ipollfds(const int *fds, const int *events, int *revents, int count, long millisec)
{
	// The stack buffer serves up to 168 descriptors (168*12+24 = 2040 bytes). At 169 (2052 bytes)
	// the work area comes from ikmalloc.
	alignas(struct pollfd) char stack[2048];
	int need = iselect(NULL, NULL, NULL, count, millisec, NULL);
	if (need < (int)sizeof(stack)) return iselect(fds, events, revents, count, millisec, stack);
	void *mem = ikmalloc((size_t)need);
	// -100 stands apart from iselect's own -1 and means the work area could not be allocated.
	if (mem == NULL) return -100;
	int hr = iselect(fds, events, revents, count, millisec, mem);
	ikfree(mem);
	return hr;
}

//=====================================================================
// Blocking loops
//=====================================================================
int isendall(int fd, const void *buf, long size)
{
	const char *ptr = (const char *)buf;
	long done = 0;
	while (done < size) {
		ssize_t n = send(fd, ptr + done, (size_t)(size - done), MSG_NOSIGNAL);
		// A send that moves nothing is treated as a lost connection.
		if (n == 0) return -1;
		if (n < 0) {
			int e = errno;
			if (e == EINTR) continue;
			// On a non-blocking socket the bytes sent so far are returned, which may be less than
			// `size`, so callers must compare the result with `size`.
			if (e == EAGAIN || e == EWOULDBLOCK) return (int)done;
			// this platform reports a peer that is gone as an error, not
			// as a send that moved nothing
			if (e == EPIPE || e == ECONNRESET) return -1;
			// Other errors come back shifted below -1000 (errno 22 gives -1022), kept apart from
			// -1 for a closed peer.
			return -e - 1000;
		}
		done += n;
	}
	return (int)done;
}

int irecvall(int fd, void *buf, long size)
{
	char *ptr = (char *)buf;
	long done = 0;
	while (done < size) {
		ssize_t n = recv(fd, ptr + done, (size_t)(size - done), 0);
		// An orderly close by the peer returns -1, even when part of the buffer was already
		// filled.
		if (n == 0) return -1;
		if (n < 0) {
			int e = errno;
			if (e == EINTR) continue;
			if (e == EAGAIN || e == EWOULDBLOCK) return (int)done;
			// Same encoding as isendall: -1000 minus errno.
			return -e - 1000;
		}
		done += n;
	}
	return (int)done;
}

char *ierrstr(int errnum, char *msg, int size)
{
	// With no caller buffer the text goes to a per-thread buffer, which is overwritten by the next
	// such call on the same thread.
	static thread_local char buffer[1024];
	if (msg == NULL) {
		msg = buffer;
		size = (int)sizeof(buffer);
	}
	// A non-positive size returns `msg` untouched, not even terminated.
	if (size <= 0) return msg;
	char temp[1024];
	// This is the GNU form, which returns a pointer that may be a static string instead of `temp`,
	// so the text is read through `text`.
	const char *text = strerror_r(errnum, temp, sizeof(temp));
	size_t n = strlen(text);
	// Long messages are cut to size-1 characters so there is always room for the terminator.
	if (n > (size_t)(size - 1)) n = (size_t)(size - 1);
	memcpy(msg, text, n);
	msg[n] = 0;
	return msg;
}

int igethostaddr(struct in_addr *addrs, int count)
{
	char name[1024];
	if (gethostname(name, sizeof(name)) != 0) return -1;
	// gethostname need not terminate a name that fills the buffer, so the last byte is forced to
	// 0.
	name[sizeof(name) - 1] = 0;
	struct addrinfo hints, *res = NULL;
	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_STREAM;
	// Return codes: -1 for no host name, -2 when resolving fails, -3 when there are no results.
	// Otherwise it returns the number of IPv4 addresses stored, at most `count`.
	if (getaddrinfo(name, NULL, &hints, &res) != 0) return -2;
	if (res == NULL) return -3;
	int n = 0;
	// Results after the first `count` IPv4 entries are dropped.
	for (struct addrinfo *p = res; p && n < count; p = p->ai_next) {
		if (p->ai_family != AF_INET) continue;
		addrs[n++] = ((struct sockaddr_in *)p->ai_addr)->sin_addr;
	}
	freeaddrinfo(res);
	return n;
}

int ikeepalive(int fd, int keepcnt, int keepidle, int keepintvl)
{
	// Any negative argument turns keepalive off, and the call then returns -2 even when switching
	// off succeeded.
	int on = (keepcnt >= 0 && keepidle >= 0 && keepintvl >= 0) ? 1 : 0;
	// A failure to switch off is ignored; only a failure to switch on returns -1.
	if (iset_flag(fd, SOL_SOCKET, SO_KEEPALIVE, on) != 0 && on) return -1;
	if (!on) return -2;
	// the system counts in whole seconds and wants at least one
	int idle = keepidle > 0 ? keepidle : 1;
	// Zero means "as soon as allowed": ikeepalive(fd, 5, 0, 10) sets idle 1 and interval 10
	// seconds.
	int intvl = keepintvl > 0 ? keepintvl : 1;
	if (iset_flag(fd, IPPROTO_TCP, TCP_KEEPIDLE, idle) != 0) return -1;
	if (iset_flag(fd, IPPROTO_TCP, TCP_KEEPINTVL, intvl) != 0) return -1;
	return 0;
}

//=====================================================================
// Socket helpers
//=====================================================================
int isocket_udp_open(const struct sockaddr *addr, int addrlen, int flags)
{
	// The family comes from the length alone: a length of at least sizeof(sockaddr_in6) opens
	// IPv6, restricted to IPv6 traffic only, and anything shorter opens IPv4.
	int family = (addrlen < (int)sizeof(struct sockaddr_in6)) ? AF_INET : AF_INET6;
	int fd = socket(family, SOCK_DGRAM, 0);
	if (fd < 0) return -1;
	if (family == AF_INET6) iset_flag(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1);
	// Returns -1 if no socket could be made, -2 if bind fails, and closes the descriptor then so
	// nothing leaks.
	if (addr != NULL && ibind(fd, addr, addrlen) != 0) {
		close(fd);
		return -2;
	}
	// ICMP port-unreachable never fails a receive here (see irecvfrom), so
	// there is no reset switch to turn off.
	if ((flags & ISOCK_UDP_BLOCKING) == 0) ienable(fd, ISOCK_NOBLOCK);
	// Reuse options are touched only when APPLYREUSE is set; otherwise the system defaults stay.
	if (flags & ISOCK_UDP_APPLYREUSE) {
		if (flags & ISOCK_UDP_REUSE) ienable(fd, ISOCK_REUSEADDR);
		else idisable(fd, ISOCK_REUSEADDR);
		ienable(fd, ISOCK_EXCLUSIVE);
	}
	return fd;
}

int isocket_set_buffer(int fd, long rcvbuf, long sndbuf)
{
	// Non-positive sizes leave that buffer as it is. The receive size is set first, and its
	// failure stops before the send size is tried.
	if (rcvbuf > 0) {
		int v = (int)rcvbuf;
		int hr = setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &v, sizeof(v));
		if (hr < 0) return hr;
	}
	if (sndbuf > 0) {
		int v = (int)sndbuf;
		int hr = setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &v, sizeof(v));
		if (hr < 0) return hr;
	}
	return 0;
}

int isocket_tcp_estab(int fd)
{
	if (fd < 0) return -1;
	// A zero-timeout probe of a non-blocking connect. It returns 1 when connected, 0 while still
	// in progress, and -1 on error.
	int r = ipollfd(fd, IPOLL_OUT | IPOLL_ERR, 0);
	if (r < 0 || (r & IPOLL_ERR)) return -1;
	if ((r & IPOLL_OUT) == 0) return 0;
	int err = 0;
	socklen_t len = sizeof(err);
	// Reading SO_ERROR also clears the pending error, so a later call will not see it again.
	if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return -1;
	return 1;
}

static int isocket_pair_once(int *fds)
{
	struct sockaddr_in addr, peer, local;
	socklen_t len;
	int listener = socket(AF_INET, SOCK_STREAM, 0);
	if (listener < 0) return -1;
	int connector = -1, accepted = -1;
	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	// The pair is built on loopback TCP; port 0 lets the system choose a free port.
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	addr.sin_port = 0;
	len = sizeof(addr);
	if (bind(listener, (struct sockaddr *)&addr, sizeof(addr)) != 0) goto failed;
	if (listen(listener, 1) != 0) goto failed;
	// Reads back the port the system chose, so the connector knows where to go.
	if (getsockname(listener, (struct sockaddr *)&addr, &len) != 0) goto failed;
	connector = socket(AF_INET, SOCK_STREAM, 0);
	if (connector < 0) goto failed;
	// This is a blocking connect; with a backlog of 1 it completes before accept is called.
	if (connect(connector, (struct sockaddr *)&addr, sizeof(addr)) != 0) goto failed;
	len = sizeof(peer);
	accepted = accept(listener, (struct sockaddr *)&peer, &len);
	if (accepted < 0) goto failed;
	len = sizeof(local);
	if (getsockname(connector, (struct sockaddr *)&local, &len) != 0) goto failed;
	// make sure nobody else slipped into the listener first
	if (peer.sin_addr.s_addr != local.sin_addr.s_addr || peer.sin_port != local.sin_port) goto failed;
	close(listener);
	// On success fds[0] is the connecting end and fds[1] the accepted end; the listener is closed.
	fds[0] = connector;
	fds[1] = accepted;
	return 0;
failed:
	if (accepted >= 0) close(accepted);
	if (connector >= 0) close(connector);
	close(listener);
	return -1;
}

int isocket_pair(int *fds)
{
	// Up to three attempts are made; after three failures both slots are set to -1.
	for (int i = 0; i < 3; i++) {
		if (isocket_pair_once(fds) == 0) return 0;
	}
	fds[0] = fds[1] = -1;
	return -1;
}

//=====================================================================
// IPv4 socket addresses
//=====================================================================
void isockaddr_set_ip(struct sockaddr *a, IUINT32 ip)
{
	((struct sockaddr_in *)a)->sin_addr.s_addr = htonl(ip);
}

IUINT32 isockaddr_get_ip(const struct sockaddr *a)
{
	return ntohl(((const struct sockaddr_in *)a)->sin_addr.s_addr);
}

// The port is cut to 16 bits, so 65616 becomes 80.
void isockaddr_set_port(struct sockaddr *a, int port)
{
	((struct sockaddr_in *)a)->sin_port = htons((unsigned short)port);
}

int isockaddr_get_port(const struct sockaddr *a)
{
	return ntohs(((const struct sockaddr_in *)a)->sin_port);
}

void isockaddr_set_family(struct sockaddr *a, int family) { a->sa_family = (sa_family_t)family; }
// Only the family field is read, so this works for any sockaddr.
int isockaddr_get_family(const struct sockaddr *a) { return a->sa_family; }

// Only the family, IP and port are written; the caller zeroes the rest if needed.
struct sockaddr *isockaddr_set(struct sockaddr *a, IUINT32 ip, int port)
{
	isockaddr_set_family(a, AF_INET);
	isockaddr_set_ip(a, ip);
	isockaddr_set_port(a, port);
	return a;
}

int isockaddr_set_ip_text(struct sockaddr *a, const char *text)
{
	bool dotted = true;
	// A string of only digits and dots goes to inet_addr directly; anything else is resolved as a
	// host name.
	for (const char *p = text; *p; p++) {
		if (!(isdigit((unsigned char)*p) || *p == '.')) {
			dotted = false;
			break;
		}
	}
	if (dotted) {
		((struct sockaddr_in *)a)->sin_addr.s_addr = inet_addr(text);
		return 0;
	}
	struct addrinfo hints, *res = NULL;
	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_STREAM;
	// Only the first IPv4 result is used. -1 means the name did not resolve, -2 means the result
	// was not a plain IPv4 address, and in both cases the address is left unchanged.
	if (getaddrinfo(text, NULL, &hints, &res) != 0 || res == NULL) return -1;
	int hr = 0;
	if (res->ai_family != AF_INET || res->ai_addrlen != sizeof(struct sockaddr_in)) hr = -2;
	else ((struct sockaddr_in *)a)->sin_addr = ((struct sockaddr_in *)res->ai_addr)->sin_addr;
	freeaddrinfo(res);
	return hr;
}

struct sockaddr *isockaddr_makeup(struct sockaddr *a, const char *ip, int port)
{
	static thread_local struct sockaddr_in local;
	// With `a` NULL the result lives in a per-thread buffer that the next call on that thread
	// reuses.
	if (a == NULL) a = (struct sockaddr *)&local;
	memset(a, 0, sizeof(struct sockaddr_in));
	isockaddr_set_family(a, AF_INET);
	isockaddr_set_ip_text(a, ip);
	isockaddr_set_port(a, port);
	return a;
}

char *isockaddr_get_ip_text(const struct sockaddr *a, char *text)
{
	static thread_local char buffer[32];
	if (text == NULL) text = buffer;
	// The address bytes are already in network order, so they print first octet first.
	const unsigned char *b = (const unsigned char *)&((const struct sockaddr_in *)a)->sin_addr;
	sprintf(text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
	return text;
}

char *isockaddr_str(const struct sockaddr *a, char *text)
{
	static thread_local char buffer[32];
	if (text == NULL) text = buffer;
	const unsigned char *b = (const unsigned char *)&((const struct sockaddr_in *)a)->sin_addr;
	sprintf(text, "%d.%d.%d.%d:%d", b[0], b[1], b[2], b[3], isockaddr_get_port(a));
	return text;
}

int isockaddr_cmp(const struct sockaddr *a, const struct sockaddr *b)
{
	IUINT32 x = isockaddr_get_ip(a), y = isockaddr_get_ip(b);
	if (x > y) return 10;
	if (x < y) return -10;
	int p = isockaddr_get_port(a), q = isockaddr_get_port(b);
	if (p > q) return 1;
	if (p < q) return -1;
	return 0;
}

//=====================================================================
// Address text
//=====================================================================
static int ipton4(const char *src, unsigned char *dst)
{
	unsigned char out[4];
	const char *p = src;
	for (int part = 0; part < 4; part++) {
		if (!isdigit((unsigned char)*p)) return -1;
		// no octal or hexadecimal look-alikes
		if (p[0] == '0' && (isdigit((unsigned char)p[1]) || p[1] == 'x' || p[1] == 'X')) return -1;
		int value = 0;
		while (isdigit((unsigned char)*p)) {
			value = value * 10 + (*p - '0');
			// The check runs after each digit, so long runs of digits stop early and cannot
			// overflow `value`.
			if (value > 255) return -1;
			p++;
		}
		out[part] = (unsigned char)value;
		if (part < 3) {
			if (*p != '.') return -1;
			p++;
		}
	}
	if (*p != 0 && !isspace((unsigned char)*p)) return -1;
	memcpy(dst, out, 4);
	return 0;
}

static int ipton6(const char *src, unsigned char *dst)
{
	unsigned char tmp[16];
	memset(tmp, 0, sizeof(tmp));
	unsigned char *tp = tmp, *end = tmp + 16, *colonp = NULL;
	// A leading colon is allowed only as part of "::".
	if (*src == ':') {
		if (*++src != ':') return -1;
	}
	const char *curtok = src;
	int saw_xdigit = 0, digits = 0;
	unsigned int val = 0;
	int ch;
	while ((ch = (unsigned char)*src++) != 0) {
		if (isxdigit(ch)) {
			int d = isdigit(ch) ? ch - '0' : (tolower(ch) - 'a' + 10);
			val = (val << 4) | (unsigned)d;
			// More than four hex digits in one group is rejected.
			if (++digits > 4) return -1;
			saw_xdigit = 1;
			continue;
		}
		if (ch == ':') {
			curtok = src;
			if (!saw_xdigit) {
				// A second "::" is rejected because the zero run could not be placed.
				if (colonp) return -1;
				colonp = tp;
				continue;
			}
			// A single colon at the end, as in "1:2:", is rejected.
			if (*src == 0) return -1;
			if (tp + 2 > end) return -1;
			*tp++ = (unsigned char)(val >> 8);
			*tp++ = (unsigned char)val;
			saw_xdigit = 0;
			digits = 0;
			val = 0;
			continue;
		}
		// A dot means the current group is really an IPv4 tail. It is parsed again from the start
		// of that group and takes 4 bytes.
		if (ch == '.' && tp + 4 <= end && ipton4(curtok, tp) == 0) {
			tp += 4;
			saw_xdigit = 0;
			break;
		}
		return -1;
	}
	if (saw_xdigit) {
		if (tp + 2 > end) return -1;
		*tp++ = (unsigned char)(val >> 8);
		*tp++ = (unsigned char)val;
	}
	if (colonp != NULL) {
		// A "::" must stand for at least one zero group, so with all 16 bytes filled it is
		// rejected.
		if (tp == end) return -1;
		long n = tp - colonp;
		// Moves the bytes written after "::" to the end and zeroes the gap. For "1::2", bytes 00
		// 02 move from positions 2–3 to 14–15.
		for (long i = 1; i <= n; i++) {
			end[-i] = colonp[n - i];
			colonp[n - i] = 0;
		}
		tp = end;
	}
	if (tp != end) return -1;
	memcpy(dst, tmp, 16);
	return 0;
}

int isockaddr_pton(int af, const char *src, void *dst)
{
	if (af == AF_INET) return ipton4(src, (unsigned char *)dst);
	// -6 is accepted as another name for IPv6. Only an unknown family sets errno.
	if (af == AF_INET6 || af == -6) return ipton6(src, (unsigned char *)dst);
	errno = EAFNOSUPPORT;
	return -1;
}

static const char *intop4(const unsigned char *src, char *dst, size_t size)
{
	char tmp[32];
	int n = snprintf(tmp, sizeof(tmp), "%u.%u.%u.%u", src[0], src[1], src[2], src[3]);
	if ((size_t)n + 1 > size) {
		errno = ENOSPC;
		return NULL;
	}
	memcpy(dst, tmp, (size_t)n + 1);
	return dst;
}

static const char *intop6(const unsigned char *src, char *dst, size_t size)
{
	unsigned int words[8];
	for (int i = 0; i < 8; i++) words[i] = ((unsigned)src[i * 2] << 8) | src[i * 2 + 1];
	int best_base = -1, best_len = 0, cur_base = -1, cur_len = 0;
	for (int i = 0; i < 8; i++) {
		if (words[i] == 0) {
			if (cur_base < 0) cur_base = i, cur_len = 1;
			else cur_len++;
		} else if (cur_base >= 0) {
			// Only a strictly longer run replaces the best one, so on a tie the first run wins. In
			// 2001:db8:0:0:1:0:0:1 the zeros at words 2–3 are compressed.
			if (best_base < 0 || cur_len > best_len) best_base = cur_base, best_len = cur_len;
			cur_base = -1;
		}
	}
	if (cur_base >= 0 && (best_base < 0 || cur_len > best_len)) best_base = cur_base, best_len = cur_len;
	// A single zero word is written as "0", not as "::".
	if (best_base >= 0 && best_len < 2) best_base = -1;

	char tmp[64];
	char *tp = tmp;
	for (int i = 0; i < 8; i++) {
		if (best_base >= 0 && i >= best_base && i < best_base + best_len) {
			if (i == best_base) *tp++ = ':';
			continue;
		}
		if (i != 0) *tp++ = ':';
		// Embedded IPv4 is printed only for "::a.b.c.d" (six zero words) or "::ffff:a.b.c.d".
		if (i == 6 && best_base == 0 && (best_len == 6 || (best_len == 5 && words[5] == 0xffff))) {
			tp += sprintf(tp, "%u.%u.%u.%u", src[12], src[13], src[14], src[15]);
			break;
		}
		tp += sprintf(tp, "%x", words[i]);
	}
	// A zero run reaching the last word needs a second colon, as in "1::".
	if (best_base >= 0 && best_base + best_len == 8) *tp++ = ':';
	*tp++ = 0;
	// The length here already counts the terminator; the longest text is 40 bytes, so `tmp` cannot
	// overflow.
	if ((size_t)(tp - tmp) > size) {
		errno = ENOSPC;
		return NULL;
	}
	memcpy(dst, tmp, (size_t)(tp - tmp));
	return dst;
}

const char *isockaddr_ntop(int af, const void *src, char *dst, size_t size)
{
	if (af == AF_INET) return intop4((const unsigned char *)src, dst, size);
	if (af == AF_INET6 || af == -6) return intop6((const unsigned char *)src, dst, size);
	errno = EAFNOSUPPORT;
	return NULL;
}

//=====================================================================
// Local address table
//=====================================================================
static char isocket_host_name[1024];
// Holds up to 64 dotted-quad strings of at most 31 characters each, filled in by
// isocket_update_address.
static char isocket_address_text[64][32];
static int isocket_address_count = 0;

int isocket_update_address(int resolvname)
{
	struct in_addr addrs[64];
	// The lock is chosen by hashing the table's address, so every update of the table uses the
	// same lock.
	internal_lock(internal_lock_hash(isocket_address_text));
	if (gethostname(isocket_host_name, sizeof(isocket_host_name)) != 0 || isocket_host_name[0] == 0)
		strcpy(isocket_host_name, "unknowhost");
	isocket_host_name[sizeof(isocket_host_name) - 1] = 0;
	// igethostaddr's negative error codes count as no addresses, and the table then reports zero.
	int n = igethostaddr(addrs, 64);
	if (n < 0) n = 0;
	for (int i = 0; i < n; i++) {
		const unsigned char *b = (const unsigned char *)&addrs[i];
		snprintf(isocket_address_text[i], sizeof(isocket_address_text[i]), "%d.%d.%d.%d",
			b[0], b[1], b[2], b[3]);
		if (resolvname) {
			struct sockaddr_in sa;
			char host[1025];
			memset(&sa, 0, sizeof(sa));
			sa.sin_family = AF_INET;
			sa.sin_addr = addrs[i];
			getnameinfo((struct sockaddr *)&sa, sizeof(sa), host, sizeof(host), NULL, 0, 0);
		}
	}
	// The count is set after the strings are written, while the lock is still held.
	isocket_address_count = n;
	internal_unlock(internal_lock_hash(isocket_address_text));
	return n;
}

//=====================================================================
// This layer's allocation hooks
//=====================================================================
static void *(*ikmalloc_fn)(size_t) = NULL;
static void (*ikfree_fn)(void *) = NULL;

void *ikmalloc(size_t size)
{
	// The hook pair is chosen when each call is made. A block must be freed through the same pair
	// that allocated it, so swap hooks only when no older blocks are still in use.
	if (ikmalloc_fn) return ikmalloc_fn(size);
	return ikmem_malloc(size);
}

void ikfree(void *ptr)
{
	if (ikfree_fn) {
		ikfree_fn(ptr);
		return;
	}
	ikmem_free(ptr);
}

void ikmset(void *(*malloc_fn)(size_t), void (*free_fn)(void *))
{
	// Passing NULL for either hook returns that side to ikmem_malloc or ikmem_free.
	ikmalloc_fn = malloc_fn;
	ikfree_fn = free_fn;
}

//=====================================================================
// "SELECT" poll driver, waiting with poll(2)
//=====================================================================
#define IPOLL_SELECT_MAX 64

// One slot per descriptor number, indexed by the fd itself, holding what was registered for it.
struct ipoll_select_slot {
	int fd;  // -1 when empty
	int mask;
	void *user;
	int revents;  // result of the last wait, not yet handed out
};

struct ipoll_select {
	// The registered descriptors in no particular order; deleting one moves the last entry into
	// its place.
	int fds[IPOLL_SELECT_MAX];
	int count;
	// The highest and lowest registered descriptors, or -1 when none are registered; recomputed
	// after each add and delete.
	int max_fd;
	int min_fd;
	ipoll_select_slot *table;
	int table_size;
	// Results counted by the last wait that have not yet been handed out by ips_poll_event.
	int ready;
	// The fd index ips_poll_event scans from; each wait resets it to one below `min_fd`.
	int cursor;
	// Rebuilt from `fds` on every wait, so its order matches `fds` at that moment.
	struct pollfd pfds[IPOLL_SELECT_MAX];
};

static int ips_startup(void) { return 0; }
static int ips_shutdown(void) { return 0; }

static int ips_init_pd(ipolld ipd, int param)
{
	ipoll_select *ps = (ipoll_select *)ipd;
	// Zeroing leaves no slots (table_size 0) and no registered descriptors.
	memset(ps, 0, sizeof(*ps));
	ps->max_fd = -1;
	ps->min_fd = -1;
	ps->table = NULL;
	return 0;
}

static int ips_destroy_pd(ipolld ipd)
{
	ipoll_select *ps = (ipoll_select *)ipd;
	if (ps->table) ikfree(ps->table);
	ps->table = NULL;
	ps->table_size = 0;
	ps->count = 0;
	return 0;
}

static int ips_grow(ipoll_select *ps, int fd)
{
	if (fd < ps->table_size) return 0;
	// The table starts at 64 slots and doubles until `fd` fits: fd 200 gives 64, 128, 256.
	int size = ps->table_size > 0 ? ps->table_size : 64;
	while (size <= fd) size *= 2;
	ipoll_select_slot *table = (ipoll_select_slot *)ikmalloc(sizeof(ipoll_select_slot) * (size_t)size);
	if (table == NULL) return -1;
	// Old slots are copied and new ones marked empty, so registrations survive the move.
	if (ps->table) memcpy(table, ps->table, sizeof(ipoll_select_slot) * (size_t)ps->table_size);
	for (int i = ps->table_size; i < size; i++) {
		table[i].fd = -1;
		table[i].mask = 0;
		table[i].user = NULL;
		table[i].revents = 0;
	}
	if (ps->table) ikfree(ps->table);
	ps->table = table;
	ps->table_size = size;
	return 0;
}

static void ips_bounds(ipoll_select *ps)
{
	ps->max_fd = -1;
	ps->min_fd = -1;
	for (int i = 0; i < ps->count; i++) {
		if (ps->fds[i] > ps->max_fd) ps->max_fd = ps->fds[i];
		if (ps->min_fd < 0 || ps->fds[i] < ps->min_fd) ps->min_fd = ps->fds[i];
	}
}

static int ips_poll_add(ipolld ipd, int fd, int mask, void *user)
{
	ipoll_select *ps = (ipoll_select *)ipd;
	if (fd < 0) return -1;
	// An fd already registered only has its mask and user updated, and does not count against the
	// 64-descriptor limit.
	bool known = fd < ps->table_size && ps->table[fd].fd == fd;
	if (!known && ps->count >= IPOLL_SELECT_MAX) return -1;
	int retval = ips_grow(ps, fd);
	IASSERT(retval == 0);
	if (!known) ps->fds[ps->count++] = fd;
	ps->table[fd].fd = fd;
	ps->table[fd].mask = mask;
	ps->table[fd].user = user;
	// Clears any result left from an earlier wait, so a re-registered fd is not reported from
	// stale data.
	ps->table[fd].revents = 0;
	ips_bounds(ps);
	return 0;
}

static int ips_poll_set(ipolld ipd, int fd, int mask)
{
	ipoll_select *ps = (ipoll_select *)ipd;
	// Only registered descriptors can change; the user pointer is kept.
	if (fd < 0 || fd >= ps->table_size || ps->table[fd].fd != fd) return -1;
	ps->table[fd].mask = mask;
	return 0;
}

static int ips_poll_del(ipolld ipd, int fd)
{
	ipoll_select *ps = (ipoll_select *)ipd;
	// -1 for an fd above the highest registered one, including when the set is empty; -2 for any
	// other fd that is not registered.
	if (fd > ps->max_fd) return -1;
	if (fd < 0 || fd >= ps->table_size || ps->table[fd].fd != fd) return -2;
	for (int i = 0; i < ps->count; i++) {
		if (ps->fds[i] == fd) {
			ps->fds[i] = ps->fds[--ps->count];
			break;
		}
	}
	// a result already counted for fd stays, but is handed out as no event
	ps->table[fd].fd = -1;
	ps->table[fd].mask = 0;
	ps->table[fd].user = NULL;
	ips_bounds(ps);
	return 0;
}

static int ips_poll_wait(ipolld ipd, int millisecond)
{
	ipoll_select *ps = (ipoll_select *)ipd;
	// Every slot's old result is cleared first, so only this wait's results can be handed out.
	for (int i = 0; i < ps->table_size; i++) ps->table[i].revents = 0;
	for (int i = 0; i < ps->count; i++) {
		ps->pfds[i].fd = ps->fds[i];
		ps->pfds[i].events = ievents_to_poll(ps->table[ps->fds[i]].mask);
		ps->pfds[i].revents = 0;
	}
	int hr = poll(ps->pfds, (nfds_t)ps->count, millisecond < 0 ? -1 : millisecond);
	ps->ready = 0;
	// The scan in ips_poll_event then starts at the lowest registered descriptor.
	ps->cursor = ps->min_fd - 1;
	// Interrupted waits report 0 ready and leave every slot with no result.
	if (hr < 0) return (errno == EINTR) ? 0 : -1;
	for (int i = 0; i < ps->count; i++) {
		int fd = ps->pfds[i].fd;
		// Results are masked by each slot's mask, so an fd counts as ready only for events it
		// registered.
		int r = ievents_from_poll(ps->pfds[i].revents, ps->table[fd].mask);
		ps->table[fd].revents = r;
		if (r) ps->ready++;
	}
	return ps->ready;
}

static int ips_poll_event(ipolld ipd, int *fd, int *event, void **user)
{
	ipoll_select *ps = (ipoll_select *)ipd;
	if (ps->ready <= 0) return -1;
	int limit = ps->table_size - 1;
	// The scan moves upward by descriptor number, so results come out in ascending fd order
	// whatever order poll used.
	for (ps->cursor++; ps->cursor <= limit; ps->cursor++) {
		if (ps->cursor >= 0 && ps->table[ps->cursor].revents) break;
	}
	// -2 means the scan ran past the table while `ready` was still positive; `ready` is reset so
	// later calls return -1.
	if (ps->cursor > limit) {
		ps->ready = 0;
		return -2;
	}
	ipoll_select_slot *slot = &ps->table[ps->cursor];
	ps->ready--;
	if (fd) *fd = ps->cursor;
	// Masked by the current mask, so a mask narrowed after the wait narrows the report, and a
	// deleted slot (mask 0) reports 0.
	if (event) *event = slot->revents & slot->mask;
	if (user) *user = slot->user;
	// Clearing the result makes each fd come out once per wait.
	slot->revents = 0;
	return 0;
}

static IPOLL_DRIVER ipoll_driver_select = {
	(int)sizeof(ipoll_select),
	IDEVICE_SELECT,
	0,
	"SELECT",
	ips_startup,
	ips_shutdown,
	ips_init_pd,
	ips_destroy_pd,
	ips_poll_add,
	ips_poll_del,
	ips_poll_set,
	ips_poll_wait,
	ips_poll_event,
};

static IPOLL_DRIVER ipoll_driver;
static int ipoll_inited = 0;

int ipoll_init(int device)
{
	// Any device number above zero other than this driver's id is refused; zero or a negative
	// number selects this driver.
	if (device > 0 && device != ipoll_driver_select.id) return -1;
	ipoll_driver = ipoll_driver_select;
	if (ipoll_driver.startup() != 0) return -2;
	// The driver table is copied before this release store, so a thread that sees the flag through
	// an acquire load also sees the copied table.
	__atomic_store_n(&ipoll_inited, 1, __ATOMIC_RELEASE);
	return 0;
}

int ipoll_quit(void)
{
	if (ipoll_inited) ipoll_driver.shutdown();
	__atomic_store_n(&ipoll_inited, 0, __ATOMIC_RELEASE);
	return 0;
}

const char *ipoll_name(void)
{
	if (!__atomic_load_n(&ipoll_inited, __ATOMIC_ACQUIRE)) return NULL;
	return ipoll_driver.name;
}

int ipoll_create(ipolld *ipd, int param)
{
	if (!__atomic_load_n(&ipoll_inited, __ATOMIC_ACQUIRE)) {
		internal_lock(INTERNAL_LOCK_POLL);
		// Checked again under the lock, so concurrent first calls start the driver only once.
		if (!ipoll_inited) ipoll_init(IDEVICE_AUTO);
		internal_unlock(INTERNAL_LOCK_POLL);
		if (!ipoll_inited) return -1;
	}
	IASSERT(ipd && ipoll_inited);
	// The per-poller state is `pdsize` bytes from ikmalloc, so ipoll_delete must release it
	// through the same hooks.
	void *pd = ikmalloc((size_t)ipoll_driver.pdsize);
	if (pd == NULL) return -2;
	if (ipoll_driver.init_pd(pd, param) != 0) {
		ikfree(pd);
		return -3;
	}
	*ipd = pd;
	return 0;
}

int ipoll_delete(ipolld ipd)
{
	if (ipd == NULL) return -1;
	// The driver releases its own tables before the state block itself is freed.
	ipoll_driver.destroy_pd(ipd);
	ikfree(ipd);
	return 0;
}

// These forward without checking start-up; a descriptor from ipoll_create means the driver is
// already running.
int ipoll_add(ipolld ipd, int fd, int mask, void *user) { return ipoll_driver.poll_add(ipd, fd, mask, user); }
int ipoll_del(ipolld ipd, int fd) { return ipoll_driver.poll_del(ipd, fd); }
int ipoll_set(ipolld ipd, int fd, int mask) { return ipoll_driver.poll_set(ipd, fd, mask); }
int ipoll_wait(ipolld ipd, int millisecond) { return ipoll_driver.poll_wait(ipd, millisecond); }

int ipoll_event(ipolld ipd, int *fd, int *event, void **user)
{
	for (;;) {
		int e = 0;
		int hr = ipoll_driver.poll_event(ipd, fd, &e, user);
		if (hr != 0) return hr;
		// Zero-event entries, such as results left by a deleted fd, are skipped. `*event` is
		// written only when a real event is returned, and the driver's negative code is returned
		// once nothing is left.
		if (e != 0) {
			if (event) *event = e;
			return 0;
		}
	}
}
