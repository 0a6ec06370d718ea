// Socket wrappers, option switches, readiness waits, blocking loops,
// address text conversion and the poll driver.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "system/inetbase.h"

namespace {

// A connected socket pair made by isocket_pair; both ends close on destruction. A test that closes
// one end sets it to -1, which iclose accepts.
struct Pair {
	int fd[2] = {-1, -1};
	Pair() { EXPECT_EQ(isocket_pair(fd), 0); }
	~Pair()
	{
		iclose(fd[0]);
		iclose(fd[1]);
	}
};

// Returns -1 when igetsockopt fails, because the result of that call is ignored and value starts
// at -1.
int sockopt_int(int fd, int level, int name)
{
	int value = -1;
	int len = sizeof(value);
	igetsockopt(fd, level, name, (char *)&value, &len);
	return value;
}

// fd moved to a descriptor number of at least `floor`, the process's
// descriptor limit raised for it when need be; fd() is -1 when the process
// may not hold that many. The descriptor closes, and the limit comes back,
// with this.
class HighDescriptor {
public:
	// Aims for floor + 64 so there is room at and above floor. The soft limit is raised only when
	// it is too low and the hard limit allows it. For example, floor 1100 wants 1164; with a soft
	// limit of 1024 and a hard limit of 4096, the soft limit becomes 1164. F_DUPFD then gives the
	// lowest free number at or above floor.
	HighDescriptor(int fd, int floor)
	{
		if (getrlimit(RLIMIT_NOFILE, &_saved) == 0) {
			const rlim_t wanted = (rlim_t)floor + 64;
			bool room = _saved.rlim_cur >= wanted;
			if (!room && _saved.rlim_max >= wanted) {
				struct rlimit rl = _saved;
				rl.rlim_cur = wanted;
				// _raised is set only when setrlimit succeeded, so the destructor restores the old
				// limit only in that case.
				room = _raised = setrlimit(RLIMIT_NOFILE, &rl) == 0;
			}
			if (room) _fd = fcntl(fd, F_DUPFD, floor);
		}
		// The descriptor passed in is closed whether or not the move worked, so callers hand over
		// a dup.
		close(fd);
	}
	~HighDescriptor()
	{
		if (_fd >= 0) close(_fd);
		// The high descriptor is closed before the saved limit is put back.
		if (_raised) setrlimit(RLIMIT_NOFILE, &_saved);
	}
	HighDescriptor(const HighDescriptor &) = delete;
	HighDescriptor &operator=(const HighDescriptor &) = delete;

	int fd() const { return _fd; }

private:
	struct rlimit _saved;
	bool _raised = false;
	int _fd = -1;
};

sockaddr_in loopback(int port)
{
	sockaddr_in a;
	memset(&a, 0, sizeof(a));
	isockaddr_set((sockaddr *)&a, 0x7f000001u, port);
	return a;
}

}  // namespace

//---------------------------------------------------------------------
// Address text
//---------------------------------------------------------------------
TEST(AddressText, Ipv4ParsingIsStrict)
{
	struct Case {
		const char *text;
		int result;
	} cases[] = {
		{"0.0.0.0", 0},
		{"10.0.0.255", 0},
		{"1.2.3.4 trailing", 0},
		{"192.168.001.1", -1},
		{"09.1.2.3", -1},
		{"0x1.2.3.4", -1},
		{"256.1.1.1", -1},
		{"1.2.3", -1},
		{"1.2.3.4.5", -1},
		{"1..2.3", -1},
		{"", -1},
	};
	for (const auto &c : cases) {
		unsigned char out[4];
		EXPECT_EQ(isockaddr_pton(AF_INET, c.text, out), c.result) << c.text;
	}
	// The bytes come out in text order: "10" lands in out[0] and "255" in out[3].
	unsigned char out[4];
	ASSERT_EQ(isockaddr_pton(AF_INET, "10.0.0.255", out), 0);
	EXPECT_EQ(out[0], 10);
	EXPECT_EQ(out[3], 255);
}

TEST(AddressText, Ipv6RoundTrips)
{
	struct Case {
		const char *text;
		const char *printed;  // null: rejected
	} cases[] = {
		{"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
		{"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
		{"::1", "::1"},
		{"::", "::"},
		{"1::", "1::"},
		{"::1.2.3.4", "::1.2.3.4"},
		{"FE80::ABCD", "fe80::abcd"},
		{"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
		{"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},  // one zero group stays
		{"1:0:0:2:0:0:0:3", "1:0:0:2::3"},       // the longest run
		{"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},     // the first of equal runs
		{"0:0:0:0:0:1:1.2.3.4", "::1:102:304"},  // not a v4-shaped prefix
		{"1::2::3", nullptr},
		{":1::2", nullptr},
		{"1:2:3:4:5:6:7:8:9", nullptr},
		{"12345::", nullptr},
		{"1:2:", nullptr},
		{"1:2:3:4:5:6:7", nullptr},
		{"::1.2.3", nullptr},
		{"g::1", nullptr},
	};
	for (const auto &c : cases) {
		unsigned char bin[16];
		int hr = isockaddr_pton(AF_INET6, c.text, bin);
		if (c.printed == nullptr) {
			EXPECT_EQ(hr, -1) << c.text;
			continue;
		}
		ASSERT_EQ(hr, 0) << c.text;
		char text[64];
		ASSERT_NE(isockaddr_ntop(AF_INET6, bin, text, sizeof(text)), nullptr) << c.text;
		EXPECT_STREQ(text, c.printed) << c.text;
		unsigned char again[16];
		// The re-parse passes -6 as the family and must give back the same 16 bytes.
		ASSERT_EQ(isockaddr_pton(-6, text, again), 0) << text;
		EXPECT_EQ(memcmp(bin, again, 16), 0) << c.text;
	}
	unsigned char mapped[16];
	ASSERT_EQ(isockaddr_pton(AF_INET6, "::ffff:1.2.3.4", mapped), 0);
	// Ten zero bytes, then two 0xff bytes, then the four IPv4 bytes in order.
	const unsigned char expect[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4};
	EXPECT_EQ(memcmp(mapped, expect, 16), 0);
}

TEST(AddressText, TooSmallBufferAndUnknownFamilyFail)
{
	unsigned char v4[4] = {255, 255, 255, 255};
	char text[16];
	errno = 0;
	EXPECT_EQ(isockaddr_ntop(AF_INET, v4, text, 15), nullptr);  // needs 16 with the NUL
	EXPECT_EQ(errno, ENOSPC);
	EXPECT_NE(isockaddr_ntop(AF_INET, v4, text, 16), nullptr);
	EXPECT_STREQ(text, "255.255.255.255");

	unsigned char v6[16];
	ASSERT_EQ(isockaddr_pton(AF_INET6, "2001:db8::1", v6), 0);
	errno = 0;
	// "2001:db8::1" is 11 characters and needs 12 with the NUL, so a size of 11 fails the same
	// way.
	EXPECT_EQ(isockaddr_ntop(AF_INET6, v6, text, 11), nullptr);
	EXPECT_EQ(errno, ENOSPC);

	errno = 0;
	// An unsupported family makes pton return -1 with EAFNOSUPPORT and ntop return NULL.
	EXPECT_EQ(isockaddr_pton(AF_UNIX, "1.2.3.4", v6), -1);
	EXPECT_EQ(errno, EAFNOSUPPORT);
	EXPECT_EQ(isockaddr_ntop(AF_UNIX, v6, text, sizeof(text)), nullptr);
}

//---------------------------------------------------------------------
// IPv4 socket addresses
//---------------------------------------------------------------------
TEST(SockAddr, FieldsTextAndOrder)
{
	sockaddr_in a;
	memset(&a, 0, sizeof(a));
	// isockaddr_set takes the address and port in host order.
	isockaddr_set((sockaddr *)&a, 0x0a000001u, 80);
	EXPECT_EQ(a.sin_port, htons(80));  // network order inside
	EXPECT_EQ(a.sin_addr.s_addr, htonl(0x0a000001u));
	EXPECT_EQ(isockaddr_get_family((sockaddr *)&a), AF_INET);
	// A NULL buffer still yields the "ip:port" text.
	EXPECT_STREQ(isockaddr_str((sockaddr *)&a, NULL), "10.0.0.1:80");
	char text[32];
	EXPECT_STREQ(isockaddr_get_ip_text((sockaddr *)&a, text), "10.0.0.1");

	sockaddr_in b = a;
	// Results: the same address gives 0, and a differing port gives -1 or 1 by which side is
	// smaller. A differing address gives -10 or 10 whatever the ports are: 0x0a000002 with port 1
	// still gives -10. Addresses compare as unsigned host-order values, so 0x80000000 ranks above
	// 0x0a000001.
	struct Case {
		IUINT32 ip;
		int port;
		int cmp;
	} cases[] = {
		{0x0a000001u, 80, 0},
		{0x0a000001u, 81, -1},
		{0x0a000001u, 79, 1},
		{0x0a000002u, 1, -10},
		{0x09000001u, 9999, 10},
		{0x80000000u, 80, -10},
	};
	for (const auto &c : cases) {
		isockaddr_set((sockaddr *)&b, c.ip, c.port);
		EXPECT_EQ(isockaddr_cmp((sockaddr *)&a, (sockaddr *)&b), c.cmp) << c.ip << ":" << c.port;
	}

	// With a NULL target, isockaddr_makeup still returns an address that isockaddr_str can print.
	sockaddr *m = isockaddr_makeup(NULL, "127.0.0.1", 8080);
	EXPECT_STREQ(isockaddr_str(m, NULL), "127.0.0.1:8080");
	// A host name is resolved as well; only the top byte is checked to be 127, so any 127.x answer
	// for localhost passes.
	isockaddr_makeup((sockaddr *)&b, "localhost", 1);
	EXPECT_EQ(isockaddr_get_ip((sockaddr *)&b) >> 24, 127u);
}

//---------------------------------------------------------------------
// Option switches
//---------------------------------------------------------------------
TEST(Options, ModeTable)
{
	int fd = isocket(AF_INET, SOCK_STREAM, 0);
	ASSERT_GE(fd, 0);
	struct Case {
		int mode;
		int enable_result;
	} cases[] = {{4, -1000}, {5, -1000}, {8, -10000}, {99, 0}, {0, 0}};
	for (const auto &c : cases) {
		EXPECT_EQ(ienable(fd, c.mode), c.enable_result) << c.mode;
		EXPECT_EQ(idisable(fd, c.mode), c.enable_result) << c.mode;
	}

	EXPECT_EQ(ienable(fd, ISOCK_NOBLOCK), 0);
	EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
	EXPECT_EQ(idisable(fd, ISOCK_NOBLOCK), 0);
	EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);

	EXPECT_EQ(ienable(fd, ISOCK_NODELAY), 0);
	EXPECT_NE(sockopt_int(fd, IPPROTO_TCP, TCP_NODELAY), 0);
	EXPECT_EQ(idisable(fd, ISOCK_NODELAY), 0);
	EXPECT_EQ(sockopt_int(fd, IPPROTO_TCP, TCP_NODELAY), 0);

	// mode 16 turns address reuse off from either side
	for (int enable = 0; enable < 2; enable++) {
		// Reuse is switched on at the start of each pass, so the drop to 0 is seen both when
		// EXCLUSIVE is enabled and when it is disabled.
		EXPECT_EQ(ienable(fd, ISOCK_REUSEADDR), 0);
		EXPECT_NE(sockopt_int(fd, SOL_SOCKET, SO_REUSEADDR), 0);
		EXPECT_EQ(enable ? ienable(fd, ISOCK_EXCLUSIVE) : idisable(fd, ISOCK_EXCLUSIVE), 0);
		EXPECT_EQ(sockopt_int(fd, SOL_SOCKET, SO_REUSEADDR), 0);
	}
	iclose(fd);
	// iclose(-1) returns 0; Pair and ProxyClient rely on this after setting a closed descriptor to
	// -1.
	EXPECT_EQ(iclose(-1), 0);
}

TEST(Options, KeepAliveAndBuffers)
{
	int fd = isocket(AF_INET, SOCK_STREAM, 0);
	ASSERT_GE(fd, 0);
	// The second argument lands in TCP_KEEPIDLE and the third in TCP_KEEPINTVL. A first argument
	// of -1 returns -2 and turns SO_KEEPALIVE off.
	EXPECT_EQ(ikeepalive(fd, 5, 40, 3), 0);
	EXPECT_NE(sockopt_int(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
	EXPECT_EQ(sockopt_int(fd, IPPROTO_TCP, TCP_KEEPIDLE), 40);
	EXPECT_EQ(sockopt_int(fd, IPPROTO_TCP, TCP_KEEPINTVL), 3);
	EXPECT_EQ(ikeepalive(fd, -1, 40, 3), -2);
	EXPECT_EQ(sockopt_int(fd, SOL_SOCKET, SO_KEEPALIVE), 0);

	// Only the receive size is checked, and with GE, because the kernel may round the buffer up.
	EXPECT_EQ(isocket_set_buffer(fd, 65536, 0), 0);
	EXPECT_GE(sockopt_int(fd, SOL_SOCKET, SO_RCVBUF), 65536);
	iclose(fd);
	// An invalid descriptor gives a negative result.
	EXPECT_LT(isocket_set_buffer(-1, 65536, 65536), 0);
}

//---------------------------------------------------------------------
// Pairs, blocking loops and readiness
//---------------------------------------------------------------------
TEST(Stream, PairCarriesBothWaysAndLoopsMoveEverything)
{
	Pair p;
	ASSERT_GE(p.fd[0], 0);
	// A megabyte moves in one call each way. The reader thread runs at the same time, so a
	// blocking isendall is drained as it goes and neither side stalls. The i * 7 pattern wraps
	// around, so bytes out of place would show in the comparison.
	std::vector<char> out(1 << 20), in(1 << 20);
	for (size_t i = 0; i < out.size(); i++) out[i] = (char)(i * 7);
	int received = 0;
	std::thread reader([&] { received = irecvall(p.fd[1], in.data(), (long)in.size()); });
	EXPECT_EQ(isendall(p.fd[0], out.data(), (long)out.size()), (int)out.size());
	reader.join();
	EXPECT_EQ(received, (int)in.size());
	EXPECT_EQ(out, in);

	// The pair also carries data in the other direction.
	EXPECT_EQ(isend(p.fd[1], "x", 1, 0), 1);
	char c = 0;
	EXPECT_EQ(irecv(p.fd[0], &c, 1, 0), 1);
	EXPECT_EQ(c, 'x');
}

TEST(Stream, LoopsReportPartialAndClosedPeers)
{
	Pair p;
	// With fd[1] non-blocking, irecvall returns the 3 bytes it got once a read would block,
	// instead of waiting for all 8.
	ienable(p.fd[1], ISOCK_NOBLOCK);
	ASSERT_EQ(isendall(p.fd[0], "abc", 3), 3);
	ASSERT_EQ(ipollfd(p.fd[1], IPOLL_IN, 10000), IPOLL_IN);
	char buf[8];
	EXPECT_EQ(irecvall(p.fd[1], buf, 8), 3);  // would block after 3

	iclose(p.fd[1]);
	p.fd[1] = -1;
	// With the peer closed and nothing pending, irecvall reports -1 rather than 0.
	EXPECT_EQ(irecvall(p.fd[0], buf, 8), -1);  // peer sent nothing more
	int hr = 0;
	// Sends to a closed peer can still succeed for a while, so the loop retries up to 1000 times,
	// 1 ms apart, until isendall returns -1.
	for (int i = 0; i < 1000 && hr >= 0; i++) {
		hr = isendall(p.fd[0], buf, sizeof(buf));
		if (hr >= 0) isleep(1);
	}
	EXPECT_EQ(hr, -1);
}

TEST(Readiness, SingleAndManyDescriptors)
{
	Pair p;
	// Before anything is sent, a zero-timeout poll reports no input, while output is ready at
	// once.
	EXPECT_EQ(ipollfd(p.fd[1], IPOLL_IN, 0), 0);
	EXPECT_EQ(ipollfd(p.fd[1], IPOLL_IN | IPOLL_OUT, 0), IPOLL_OUT);
	isend(p.fd[0], "z", 1, 0);
	EXPECT_EQ(ipollfd(p.fd[1], IPOLL_IN, 10000), IPOLL_IN);

	// With no buffers, iselect returns a size that grows by 12 per descriptor plus 24: 5
	// descriptors give 84.
	EXPECT_EQ(iselect(NULL, NULL, NULL, 5, 0, NULL), 5 * 12 + 24);
	EXPECT_EQ(ipollfds(NULL, NULL, NULL, 0, 0), 0);

	int fds[2] = {p.fd[0], p.fd[1]};
	int events[2] = {IPOLL_IN, IPOLL_IN | IPOLL_ERR};
	int revents[2] = {-1, -1};
	// The return counts ready entries: only fd[1] has the byte. IPOLL_ERR was asked for but is not
	// reported.
	EXPECT_EQ(ipollfds(fds, events, revents, 2, 0), 1);
	EXPECT_EQ(revents[0], 0);
	EXPECT_EQ(revents[1], IPOLL_IN);
}

TEST(Readiness, DescriptorsAboveTheSelectLimit)
{
	// more than fit in the stack buffer, and numbered above 1024
	Pair p;
	// dup is passed because HighDescriptor closes whatever descriptor it is given.
	HighDescriptor high(dup(p.fd[1]), 1100);
	if (high.fd() < 0) GTEST_SKIP() << "descriptor limit too low";
	std::vector<int> fds(200, p.fd[0]);
	std::vector<int> events(200, IPOLL_IN);
	std::vector<int> revents(200, -1);
	fds[199] = high.fd();
	isend(p.fd[0], "q", 1, 0);
	// 199 entries point at fd[0], which has nothing to read, so only the last entry is ready and
	// the count is 1.
	EXPECT_EQ(ipollfds(fds.data(), events.data(), revents.data(), 200, 10000), 1);
	EXPECT_EQ(revents[0], 0);
	EXPECT_EQ(revents[199], IPOLL_IN);
}

TEST(Connect, EstablishmentStates)
{
	EXPECT_EQ(isocket_tcp_estab(-1), -1);
	int listener = isocket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a = loopback(0);
	ASSERT_EQ(ibind(listener, (sockaddr *)&a, 0), 0);  // length 0 means IPv4
	ASSERT_EQ(ilisten(listener, 4), 0);
	// A length of 0 going in still comes back as sizeof(sockaddr_in).
	int len = 0;
	ASSERT_EQ(isockname(listener, (sockaddr *)&a, &len), 0);
	EXPECT_EQ(len, (int)sizeof(sockaddr_in));
	int port = isockaddr_get_port((sockaddr *)&a);

	int fd = isocket(AF_INET, SOCK_STREAM, 0);
	ienable(fd, ISOCK_NOBLOCK);
	iconnect(fd, (sockaddr *)&a, sizeof(a));
	ipollfd(fd, IPOLL_OUT, 10000);
	// Once the socket is writable the connection counts as established (1), even before accept:
	// the listen backlog completes it.
	EXPECT_EQ(isocket_tcp_estab(fd), 1);
	sockaddr_in peer;
	int plen = sizeof(peer);
	int accepted = iaccept(listener, (sockaddr *)&peer, &plen);
	EXPECT_GE(accepted, 0);
	EXPECT_EQ(plen, (int)sizeof(sockaddr_in));
	iclose(accepted);
	iclose(fd);
	iclose(listener);

	// the port is free now: a connect there is refused
	fd = isocket(AF_INET, SOCK_STREAM, 0);
	ienable(fd, ISOCK_NOBLOCK);
	sockaddr_in gone = loopback(port);
	iconnect(fd, (sockaddr *)&gone, sizeof(gone));
	ipollfd(fd, IPOLL_OUT | IPOLL_ERR, 10000);
	// A refused connection reads as -1 once poll reports the socket.
	EXPECT_EQ(isocket_tcp_estab(fd), -1);
	iclose(fd);
}

//---------------------------------------------------------------------
// UDP sockets
//---------------------------------------------------------------------
TEST(Udp, OpenBindsNonBlockingWithoutReuse)
{
	sockaddr_in a = loopback(0);
	// Even with both reuse flags given, SO_REUSEADDR stays 0, and the socket comes back
	// non-blocking by default.
	int fd = isocket_udp_open((sockaddr *)&a, sizeof(a), ISOCK_UDP_APPLYREUSE | ISOCK_UDP_REUSE);
	ASSERT_GE(fd, 0);
	EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
	EXPECT_EQ(sockopt_int(fd, SOL_SOCKET, SO_REUSEADDR), 0);
	int len = sizeof(a);
	ASSERT_EQ(isockname(fd, (sockaddr *)&a, &len), 0);

	// the port is taken: a second open cannot bind it
	EXPECT_EQ(isocket_udp_open((sockaddr *)&a, sizeof(a), 0), -2);

	char buf[16];
	// On an empty non-blocking socket, the read fails with IEAGAIN.
	EXPECT_EQ(irecvfrom(fd, buf, sizeof(buf), 0, NULL, NULL), -1);
	EXPECT_EQ(ierrno(), IEAGAIN);

	// A NULL address with ISOCK_UDP_BLOCKING gives an unbound blocking socket; the send below
	// still gets through.
	int blocking = isocket_udp_open(NULL, sizeof(a), ISOCK_UDP_BLOCKING);
	ASSERT_GE(blocking, 0);
	EXPECT_FALSE(fcntl(blocking, F_GETFL) & O_NONBLOCK);
	EXPECT_EQ(isendto(blocking, "hi", 2, 0, (sockaddr *)&a, sizeof(a)), 2);
	ASSERT_EQ(ipollfd(fd, IPOLL_IN, 10000), IPOLL_IN);
	sockaddr_in from;
	int flen = sizeof(from);
	EXPECT_EQ(irecvfrom(fd, buf, sizeof(buf), 0, (sockaddr *)&from, &flen), 2);
	EXPECT_EQ(isockaddr_get_ip((sockaddr *)&from), 0x7f000001u);
	iclose(blocking);
	iclose(fd);
}

TEST(Udp, PortUnreachableReadsAsNothingPending)
{
	sockaddr_in a = loopback(0);
	int closed = isocket_udp_open((sockaddr *)&a, sizeof(a), 0);
	int len = sizeof(a);
	isockname(closed, (sockaddr *)&a, &len);
	// The port is freed, so a datagram sent there finds no listener.
	iclose(closed);

	sockaddr_in me = loopback(0);
	int fd = isocket_udp_open((sockaddr *)&me, sizeof(me), 0);
	ASSERT_GE(fd, 0);
	// Connecting the UDP socket ties it to that one peer, so an ICMP error for it can be reported
	// on this socket.
	ASSERT_EQ(iconnect(fd, (sockaddr *)&a, sizeof(a)), 0);
	ASSERT_EQ(isend(fd, "x", 1, 0), 1);
	ipollfd(fd, IPOLL_ERR, 2000);  // the ICMP answer, when it comes
	char buf[4];
	// Whether or not an error arrived, the read must look like nothing pending: -1 with IEAGAIN.
	EXPECT_EQ(irecv(fd, buf, sizeof(buf), 0), -1);
	EXPECT_EQ(ierrno(), IEAGAIN);
	iclose(fd);
}

TEST(Udp, Ipv6ShortLengthIsWidenedAndNarrowed)
{
	sockaddr_in6 a;
	memset(&a, 0, sizeof(a));
	a.sin6_family = AF_INET6;
	a.sin6_addr = in6addr_loopback;
	int fd = isocket_udp_open((sockaddr *)&a, sizeof(a), 0);
	if (fd < 0) GTEST_SKIP() << "no IPv6 loopback";
	// The socket comes back with IPV6_V6ONLY switched on.
	EXPECT_NE(sockopt_int(fd, IPPROTO_IPV6, IPV6_V6ONLY), 0);
	sockaddr_in6 bound;
	// 24 bytes covers the family, port, flow label and address of sockaddr_in6 but not the scope
	// id after them. isockname must work with that short length and report it back unchanged.
	int len = 24;
	ASSERT_EQ(isockname(fd, (sockaddr *)&bound, &len), 0);
	EXPECT_EQ(len, 24);
	EXPECT_EQ(bound.sin6_family, AF_INET6);
	bound.sin6_scope_id = 0xdeadbeef;  // beyond the 24 bytes: must be ignored
	EXPECT_EQ(isendto(fd, "v6", 2, 0, (sockaddr *)&bound, 24), 2);
	char buf[4];
	ASSERT_EQ(ipollfd(fd, IPOLL_IN, 10000), IPOLL_IN);
	EXPECT_EQ(irecv(fd, buf, sizeof(buf), 0), 2);
	iclose(fd);
}

//---------------------------------------------------------------------
// Poll driver
//---------------------------------------------------------------------
TEST(PollDriver, ReportsReadyDescriptorsWithUserData)
{
	// Only 0 is accepted by ipoll_init here, and it names the backend "SELECT".
	EXPECT_EQ(ipoll_init(7), -1);
	ASSERT_EQ(ipoll_init(0), 0);
	EXPECT_STREQ(ipoll_name(), "SELECT");
	ipolld pd = NULL;
	ASSERT_EQ(ipoll_create(&pd, 0), 0);
	Pair a, b;
	int tag_a = 1, tag_b = 2;
	ASSERT_EQ(ipoll_add(pd, a.fd[1], IPOLL_IN, &tag_a), 0);
	ASSERT_EQ(ipoll_add(pd, b.fd[1], IPOLL_IN | IPOLL_OUT, &tag_b), 0);
	isend(a.fd[0], "1", 1, 0);
	// Two descriptors are ready: a's end has a byte to read, and b's end can be written.
	ASSERT_EQ(ipoll_wait(pd, 10000), 2);

	int seen = 0;
	int fd, event;
	void *user;
	// ipoll_event returns 0 for each ready entry until they are all taken.
	while (ipoll_event(pd, &fd, &event, &user) == 0) {
		if (fd == a.fd[1]) {
			EXPECT_EQ(event, IPOLL_IN);
			EXPECT_EQ(user, &tag_a);
		} else {
			EXPECT_EQ(fd, b.fd[1]);
			// b asked for both events but has nothing to read, so it reports only IPOLL_OUT.
			EXPECT_EQ(event, IPOLL_OUT);
			EXPECT_EQ(user, &tag_b);
		}
		seen++;
	}
	EXPECT_EQ(seen, 2);

	// a changed mask changes what is reported
	ASSERT_EQ(ipoll_set(pd, b.fd[1], IPOLL_IN), 0);
	// With b narrowed to IPOLL_IN, only a's pending byte remains ready.
	EXPECT_EQ(ipoll_wait(pd, 0), 1);
	// an entry removed after the wait is skipped
	ASSERT_EQ(ipoll_wait(pd, 0), 1);
	ASSERT_EQ(ipoll_del(pd, a.fd[1]), 0);
	// An entry deleted between the wait and ipoll_event is not reported, so the call finds no
	// event.
	EXPECT_LT(ipoll_event(pd, &fd, &event, &user), 0);

	EXPECT_EQ(ipoll_set(pd, a.fd[1], IPOLL_IN), -1);
	EXPECT_EQ(ipoll_del(pd, b.fd[1] + 1000), -1);  // above the highest
	// Deleting a descriptor already removed gives -1 when it was above the highest one registered,
	// and -2 otherwise.
	EXPECT_EQ(ipoll_del(pd, a.fd[1]), a.fd[1] > b.fd[1] ? -1 : -2);
	ipoll_delete(pd);
}

TEST(PollDriver, HoldsAtMost64DescriptorsAndHighNumbers)
{
	ipolld pd = NULL;
	ASSERT_EQ(ipoll_create(&pd, 0), 0);
	Pair p;
	std::vector<int> dups;
	// 65 duplicates of one socket: the first 64 are accepted, and the 65th is refused with -1.
	for (int i = 0; i < 65; i++) dups.push_back(dup(p.fd[1]));
	for (int i = 0; i < 64; i++) ASSERT_EQ(ipoll_add(pd, dups[i], IPOLL_IN, NULL), 0) << i;
	EXPECT_EQ(ipoll_add(pd, dups[64], IPOLL_IN, NULL), -1);
	// Every entry is removed before the duplicates are closed, so no closed number stays
	// registered.
	for (int i = 0; i < 64; i++) ASSERT_EQ(ipoll_del(pd, dups[i]), 0);
	for (int d : dups) close(d);

	HighDescriptor high(dup(p.fd[1]), 1500);
	// This part runs only when the descriptor limit allowed a number at 1500 or above; otherwise
	// it is passed over without a skip.
	if (high.fd() >= 0) {
		int tag = 9;
		ASSERT_EQ(ipoll_add(pd, high.fd(), IPOLL_IN, &tag), 0);
		isend(p.fd[0], "h", 1, 0);
		ASSERT_EQ(ipoll_wait(pd, 10000), 1);
		int fd = -1, event = 0;
		void *user = NULL;
		ASSERT_EQ(ipoll_event(pd, &fd, &event, &user), 0);
		EXPECT_EQ(fd, high.fd());
		EXPECT_EQ(user, &tag);
	}
	ipoll_delete(pd);
}

TEST(ErrorText, CopiesAndTruncates)
{
	// A NULL buffer still returns the message text.
	std::string full = ierrstr(ENOENT, NULL, 0);
	EXPECT_FALSE(full.empty());
	char small[5];
	// A 5-byte buffer receives the first 4 characters and a NUL.
	ierrstr(ENOENT, small, sizeof(small));
	EXPECT_EQ(std::string(small), full.substr(0, 4));
}
