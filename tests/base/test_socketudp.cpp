#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "network/SocketUdp.h"

using NetKit::SocketUdp;
using System::PosixAddress;

namespace {

// Exposes the port the socket was opened with.
class OpenedUdp : public SocketUdp {
public:
	int opened_port() const { return _port; }
};

SocketUdp::statistic Stat(const SocketUdp &s)
{
	SocketUdp::statistic st;
	s.stat(st);
	return st;
}

// Waits (bounded) until the socket has a datagram; loopback delivery is
// immediate, the bound only keeps a broken socket from hanging the test.
void AwaitReadable(const SocketUdp &s)
{
	ASSERT_EQ(s.poll(1, 10000) & 1, 1);
}

}  // namespace

TEST(SocketUdpClosed, EveryOperationReportsClosed)
{
	SocketUdp s;
	char buf[16];
	PosixAddress peer(AF_INET, "127.0.0.1", 9);
	std::string ip;
	int port = 0;
	int sndbuf = 0, rcvbuf = 0;
	EXPECT_EQ(s.get_fd(), -1);
	EXPECT_EQ(s.send(buf, 1, peer), -3);
	EXPECT_EQ(s.send(buf, 1, "127.0.0.1", 9), -3);
	EXPECT_EQ(s.send_copies(buf, 1, peer.address(), 2), -3);
	EXPECT_EQ(s.recv(buf, sizeof(buf), peer), -3);
	EXPECT_EQ(s.recv(buf, sizeof(buf), ip, &port), -3);
	EXPECT_EQ(s.get_buffer(&sndbuf, &rcvbuf), -1);
	EXPECT_EQ(s.poll(1, 0), 0);
	EXPECT_EQ(s.set_tos(0, 0), -1);
	PosixAddress local(AF_INET6);
	s.local(local);
	EXPECT_EQ(local.get_family(), AF_INET);
}

TEST(SocketUdpTraffic, CountersAddFortyTwoBytesPerDatagram)
{
	OpenedUdp a;
	SocketUdp b;
	ASSERT_TRUE(a.open(0, "127.0.0.1"));
	ASSERT_TRUE(b.open(0, "127.0.0.1"));
	PosixAddress addr_a, addr_b;
	a.local(addr_a);
	b.local(addr_b);
	EXPECT_NE(addr_a.get_port(), 0);
	EXPECT_EQ(a.opened_port(), 0);

	char buf[256];
	EXPECT_EQ(b.recv(buf, sizeof(buf), addr_a), -1);
	SocketUdp::statistic quiet = Stat(b);
	EXPECT_EQ(quiet.in_count, 0u);
	EXPECT_EQ(quiet.in_data, 0u);

	std::string payload(100, 'p');
	EXPECT_EQ(a.send(payload.data(), 100, addr_b), 100);
	EXPECT_EQ(a.send("", 0, addr_b), 0);
	SocketUdp::statistic sent = Stat(a);
	EXPECT_EQ(sent.out_count, 2u);
	EXPECT_EQ(sent.out_size, 100u);
	EXPECT_EQ(sent.out_data, 142u + 42u);
	EXPECT_EQ(sent.discard_count, 0u);

	AwaitReadable(b);
	PosixAddress from;
	EXPECT_EQ(b.recv(buf, sizeof(buf), from), 100);
	EXPECT_TRUE(from == addr_a);
	AwaitReadable(b);
	std::string ip;
	int port = 0;
	EXPECT_EQ(b.recv(buf, sizeof(buf), ip, &port), 0);
	EXPECT_EQ(ip, "127.0.0.1");
	EXPECT_EQ(port, addr_a.get_port());
	SocketUdp::statistic got = Stat(b);
	EXPECT_EQ(got.in_count, 2u);
	EXPECT_EQ(got.in_size, 100u);
	EXPECT_EQ(got.in_data, 184u);

	a.close();
	EXPECT_EQ(Stat(a).out_count, 0u);
}

TEST(SocketUdpTraffic, FailedSendsCountAsDiscarded)
{
	SocketUdp s;
	ASSERT_TRUE(s.open(0, "127.0.0.1"));
	// an IPv6 destination on an IPv4 socket fails with no chance of blocking
	PosixAddress v6(AF_INET6, "::1", 9);
	EXPECT_EQ(s.send("0123456789", 10, v6), -2);
	SocketUdp::statistic st = Stat(s);
	EXPECT_EQ(st.discard_count, 1u);
	EXPECT_EQ(st.discard_size, 10u);
	EXPECT_EQ(st.discard_data, 52u);
	EXPECT_EQ(st.out_count, 0u);
}

// One call sends every copy (more than one system call's worth too), each
// counted as a send; a failed call counts them all as discarded.
TEST(SocketUdpTraffic, CopiesArriveAndCountAsSends)
{
	SocketUdp a, b;
	ASSERT_TRUE(a.open(0, "127.0.0.1"));
	ASSERT_TRUE(b.open(0, "127.0.0.1"));
	PosixAddress addr_b;
	b.local(addr_b);
	const struct {
		int copies;
		int expected;
	} cases[] = {{0, 0}, {1, 1}, {2, 2}, {11, 11}};
	uint64_t total = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.copies);
		EXPECT_EQ(a.send_copies("rq", 2, addr_b.address(), c.copies), c.expected);
		total += (uint64_t)c.expected;
		char buf[16];
		PosixAddress from;
		for (int i = 0; i < c.expected; i++) {
			AwaitReadable(b);
			ASSERT_EQ(b.recv(buf, sizeof(buf), from), 2);
			EXPECT_EQ(memcmp(buf, "rq", 2), 0);
		}
		// nothing beyond the copies asked for
		EXPECT_EQ(b.recv(buf, sizeof(buf), from), -1);
	}
	SocketUdp::statistic sent = Stat(a);
	EXPECT_EQ(sent.out_count, total);
	EXPECT_EQ(sent.out_data, total * 44u);

	PosixAddress v6(AF_INET6, "::1", 9);
	EXPECT_EQ(a.send_copies("0123456789", 10, v6.address(), 3), -2);
	SocketUdp::statistic failed = Stat(a);
	EXPECT_EQ(failed.discard_count, 3u);
	EXPECT_EQ(failed.discard_size, 30u);
	EXPECT_EQ(failed.out_count, total);
}

TEST(SocketUdpTraffic, Ipv6SenderAddressIsNotTruncated)
{
	SocketUdp a, b;
	if (!a.open(0, "::1") || !b.open(0, "::1")) {
		GTEST_SKIP() << "no IPv6 loopback here";
	}
	PosixAddress addr_a, addr_b;
	a.local(addr_a);
	b.local(addr_b);
	EXPECT_EQ(addr_a.get_family(), AF_INET6);
	ASSERT_EQ(a.send("six", 3, addr_b), 3);
	AwaitReadable(b);

	char buf[16];
	PosixAddress from(AF_INET);
	ASSERT_EQ(b.recv(buf, sizeof(buf), from), 3);
	EXPECT_TRUE(from == addr_a);
	EXPECT_EQ(from.string(), "[::1]:" + std::to_string(addr_a.get_port()));

	ASSERT_EQ(a.send("six", 3, addr_b), 3);
	AwaitReadable(b);
	char ip[64] = {0};
	int port = 0;
	ASSERT_EQ(b.recv(buf, sizeof(buf), ip, &port), 3);
	EXPECT_STREQ(ip, "::1");
	EXPECT_EQ(port, addr_a.get_port());

	ASSERT_EQ(a.send("six", 3, addr_b), 3);
	AwaitReadable(b);
	struct sockaddr_storage raw;
	int rawlen = (int)sizeof(raw);
	ASSERT_EQ(b.recv(buf, sizeof(buf), (struct sockaddr *)&raw, &rawlen), 3);
	EXPECT_EQ(rawlen, (int)sizeof(struct sockaddr_in6));
	EXPECT_TRUE(PosixAddress((const struct sockaddr *)&raw) == addr_a);
}

TEST(SocketUdpDescriptor, AssignedDescriptorIsClosedOnlyWhenOwned)
{
	for (bool need_close : {false, true}) {
		int fd = socket(AF_INET, SOCK_DGRAM, 0);
		ASSERT_GE(fd, 0);
		struct sockaddr_in any = {};
		any.sin_family = AF_INET;
		any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		ASSERT_EQ(bind(fd, (struct sockaddr *)&any, sizeof(any)), 0);

		OpenedUdp s;
		EXPECT_TRUE(s.assign(fd, need_close));
		EXPECT_EQ(s.get_fd(), fd);
		PosixAddress local;
		s.local(local);
		EXPECT_NE(local.get_port(), 0);
		EXPECT_EQ(s.opened_port(), local.get_port());
		s.close();
		EXPECT_EQ(s.get_fd(), -1);
		bool still_open = fcntl(fd, F_GETFD) != -1;
		EXPECT_EQ(still_open, !need_close);
		if (still_open) ::close(fd);
	}
}

TEST(SocketUdpDescriptor, BufferSizes)
{
	SocketUdp s;
	ASSERT_TRUE(s.open(0, "127.0.0.1"));
	int snd0 = 0, rcv0 = 0;
	ASSERT_EQ(s.get_buffer(&snd0, &rcv0), 0);
	EXPECT_EQ(s.set_buffer(0, 200000), 0);
	int snd = 0, rcv = 0;
	ASSERT_EQ(s.get_buffer(&snd, &rcv), 0);
	EXPECT_EQ(snd, snd0);
	EXPECT_GE(rcv, 200000);
	EXPECT_EQ(s.get_buffer(NULL, &rcv), 0);
}

TEST(SocketUdpDescriptor, BlockingFlagIsHonoured)
{
	for (bool block : {false, true}) {
		SocketUdp s;
		ASSERT_TRUE(s.open(0, "127.0.0.1", block));
		int flags = fcntl(s.get_fd(), F_GETFL);
		EXPECT_EQ((flags & O_NONBLOCK) == 0, block);
	}
	// address reuse is off, so a port in use cannot be bound again
	SocketUdp first, second;
	ASSERT_TRUE(first.open(0, "127.0.0.1"));
	PosixAddress taken;
	first.local(taken);
	EXPECT_FALSE(second.open(taken.get_port(), "127.0.0.1"));
	EXPECT_EQ(second.get_fd(), -1);
}

// A waiting socket: the batch read sleeps in the call until a datagram
// comes and then takes the others already there; with nothing coming it
// gives up after the set time. Every other call stays non-blocking.
TEST(SocketUdpDescriptor, WaitingBatchReadSleepsInTheCallOnly)
{
	SocketUdp rx, tx;
	ASSERT_TRUE(rx.open(0, "127.0.0.1"));
	ASSERT_TRUE(tx.open(0, "127.0.0.1"));
	ASSERT_TRUE(rx.set_receive_wait(300));
	PosixAddress to;
	rx.local(to);

	char bufs[4][64];
	struct iovec iov[4];
	struct mmsghdr msgs[4];
	auto reset = [&]() {
		memset(msgs, 0, sizeof(msgs));
		for (int i = 0; i < 4; i++) {
			iov[i].iov_base = bufs[i];
			iov[i].iov_len = sizeof(bufs[i]);
			msgs[i].msg_hdr.msg_iov = &iov[i];
			msgs[i].msg_hdr.msg_iovlen = 1;
		}
	};

	// nothing there: the plain calls return at once
	reset();
	auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(rx.recv_batch(msgs, 4), -1);
	char one[64];
	EXPECT_EQ(rx.recv(one, sizeof(one), to), -1);
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

	// nothing comes: the waiting read gives up after about its time
	reset();
	start = std::chrono::steady_clock::now();
	EXPECT_EQ(rx.recv_batch(msgs, 4, true), -1);
	auto waited = std::chrono::steady_clock::now() - start;
	EXPECT_GE(waited, std::chrono::milliseconds(250));
	EXPECT_LT(waited, std::chrono::milliseconds(3000));

	// datagrams sent while it waits: woken by the first, takes the rest
	std::thread sender([&] {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		for (const char *text : {"a", "bb", "ccc"}) tx.send(text, (int)strlen(text), to);
	});
	reset();
	int n = rx.recv_batch(msgs, 4, true);
	sender.join();
	ASSERT_GE(n, 1);
	EXPECT_EQ(msgs[0].msg_len, 1u);
	// the ones behind the first, if they were not in yet
	while (n < 3) {
		AwaitReadable(rx);
		reset();
		int more = rx.recv_batch(msgs, 4);
		ASSERT_GT(more, 0);
		n += more;
	}
	EXPECT_EQ(n, 3);
	EXPECT_EQ(Stat(rx).in_count, 3u);
}
