// Asynchronous core: connections, listeners and datagram sockets reported
// as messages; handles that go stale; close reasons; filters; posts from
// other threads; and the blocking pointer queue.
#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "system/inetcode.h"

namespace {

// One message as the core reports it: an event type, wparam (which WaitEvent matches against a
// handle), lparam and the payload bytes.
struct Msg {
	int event = -1;
	long wparam = 0;
	long lparam = 0;
	std::string data;

	// A leave payload holds two 32-bit integers, the socket error and then the close code; shorter
	// payloads give -1.
	int LeaveError() const { return data.size() >= 8 ? *(const IINT32 *)data.data() : -1; }
	int LeaveCode() const { return data.size() >= 8 ? *(const IINT32 *)(data.data() + 4) : -1; }
};

sockaddr_in Loopback(int port)
{
	sockaddr_in a;
	memset(&a, 0, sizeof(a));
	isockaddr_set((sockaddr *)&a, 0x7f000001u, port);
	return a;
}

// A free loopback port with nothing listening on it.
int ClosedPort()
{
	// Binds port 0, reads back the kernel's choice and closes the socket, so the port has no
	// listener when the test connects.
	int probe = isocket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a = Loopback(0);
	ibind(probe, (sockaddr *)&a, sizeof(a));
	int len = sizeof(a);
	isockname(probe, (sockaddr *)&a, &len);
	iclose(probe);
	return ntohs(a.sin_port);
}

struct Core {
	CAsyncCore *core;
	// Messages read while looking for another stay here in arrival order, and they are searched
	// before anything newly read.
	std::vector<Msg> seen;  // messages read while waiting for another

	explicit Core(int flags = 0) : core(async_core_new(flags)) {}
	~Core() { async_core_delete(core); }

	bool Read(Msg &m)
	{
		// The first call, with a NULL buffer, only sizes the next message and is negative when the
		// queue is empty; the second, with a buffer of that size, takes the message.
		long size = async_core_read(core, &m.event, &m.wparam, &m.lparam, nullptr, 0);
		if (size < 0) return false;
		m.data.assign((size_t)size, '\0');
		return async_core_read(core, &m.event, &m.wparam, &m.lparam, &m.data[0], size) == size;
	}

	// Waits (bounded) for the first message matching `match`; others are
	// kept in `seen`.
	Msg WaitFor(const std::function<bool(const Msg &)> &match, int seconds = 10)
	{
		for (size_t i = 0; i < seen.size(); i++) {
			if (match(seen[i])) {
				Msg m = seen[i];
				seen.erase(seen.begin() + (long)i);
				return m;
			}
		}
		auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
		while (std::chrono::steady_clock::now() < until) {
			// Waits at most 20 ms a round, then drains every queued message. On timeout it adds a
			// non-fatal failure and returns a default Msg with event -1.
			async_core_wait(core, 20);
			Msg m;
			while (Read(m)) {
				if (match(m)) return m;
				seen.push_back(m);
			}
		}
		ADD_FAILURE() << "no matching message";
		return Msg();
	}

	Msg WaitEvent(int event, long hid)
	{
		return WaitFor([=](const Msg &m) { return m.event == event && m.wparam == hid; });
	}

	long Listen(int header, int *port)
	{
		// Port 0 lets the kernel pick and sockname then reports it; a listener's NEW carries
		// lparam -1.
		sockaddr_in a = Loopback(0);
		long hid = async_core_new_listen(core, (sockaddr *)&a, sizeof(a), header);
		EXPECT_GE(hid, 0);
		Msg m = WaitEvent(ASYNC_CORE_EVT_NEW, hid);
		EXPECT_EQ(m.lparam, -1);
		int len = sizeof(a);
		EXPECT_EQ(async_core_sockname(core, hid, (sockaddr *)&a, &len), 0);
		*port = ntohs(a.sin_port);
		return hid;
	}

	// An outgoing connection and its accepted peer, both reported.
	void Connect(int port, int header, long listener, long *out, long *in)
	{
		sockaddr_in a = Loopback(port);
		*out = async_core_new_connect(core, (sockaddr *)&a, sizeof(a), header);
		// An ASSERT in a void helper returns only from the helper, and the calling test goes on.
		ASSERT_GE(*out, 0);
		// The outgoing NEW carries lparam 0 and the destination address as data, and ESTAB
		// follows. The accepted peer is the NEW whose lparam is the listener's handle, and its
		// wparam is the new handle.
		Msg created = WaitEvent(ASYNC_CORE_EVT_NEW, *out);
		EXPECT_EQ(created.lparam, 0);
		EXPECT_EQ(created.data, std::string((const char *)&a, sizeof(a)));
		WaitEvent(ASYNC_CORE_EVT_ESTAB, *out);
		Msg accepted = WaitFor([=](const Msg &m) {
			return m.event == ASYNC_CORE_EVT_NEW && m.lparam == listener;
		});
		*in = accepted.wparam;
	}
};

// A plain blocking client socket connected to a loopback port.
int PlainClient(int port)
{
	// A blocking socket outside the core, so tests can send raw bytes with no framing added.
	int fd = isocket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a = Loopback(port);
	EXPECT_EQ(iconnect(fd, (sockaddr *)&a, sizeof(a)), 0);
	return fd;
}

}  // namespace

//---------------------------------------------------------------------
// Connections
//---------------------------------------------------------------------
TEST(AsyncCoreConnections, ConnectAcceptExchangeAndCloseAreReported)
{
	Core c;
	int port;
	long listener = c.Listen(ASYNC_HDR_U32LE, &port);
	long out, in;
	c.Connect(port, ASYNC_HDR_U32LE, listener, &out, &in);
	EXPECT_EQ(async_core_get_mode(c.core, out), ASYNC_CORE_NODE_OUT);
	EXPECT_EQ(async_core_get_mode(c.core, in), ASYNC_CORE_NODE_IN);
	EXPECT_EQ(async_core_get_mode(c.core, listener), ASYNC_CORE_NODE_LISTEN4);
	EXPECT_EQ(async_core_option(c.core, in, ASYNC_CORE_OPTION_GETHEADER, 0), ASYNC_HDR_U32LE);
	// The three are the listener, the outgoing socket and the accepted socket.
	EXPECT_EQ(async_core_nfds(c.core), 3);

	EXPECT_EQ(async_core_send(c.core, out, "hello", 5), 5);
	Msg data = c.WaitEvent(ASYNC_CORE_EVT_DATA, in);
	EXPECT_EQ(data.data, "hello");
	// lparam carries a connection's tag: -1 for the untagged accepted side, and 7 after set_tag on
	// the outgoing one.
	EXPECT_EQ(data.lparam, -1);

	ASSERT_EQ(async_core_set_tag(c.core, out, 7), 0);
	EXPECT_EQ(async_core_send(c.core, in, "world", 5), 5);
	data = c.WaitEvent(ASYNC_CORE_EVT_DATA, out);
	EXPECT_EQ(data.data, "world");
	EXPECT_EQ(data.lparam, 7);

	// The first close succeeds with code 1234; after it, a second close on the closing handle
	// gives -2 and a send gives -110.
	EXPECT_EQ(async_core_close(c.core, out, 1234), 0);
	EXPECT_EQ(async_core_close(c.core, out, 99), -2);
	EXPECT_EQ(async_core_send(c.core, out, "late", 4), -110);
	Msg left = c.WaitEvent(ASYNC_CORE_EVT_LEAVE, out);
	// The closed side reports its tag and its own code, the peer sees CLOSE_PEER with no socket
	// error, and only the listener remains.
	EXPECT_EQ(left.lparam, 7);
	EXPECT_EQ(left.LeaveCode(), 1234);
	Msg peer = c.WaitEvent(ASYNC_CORE_EVT_LEAVE, in);
	EXPECT_EQ(peer.LeaveCode(), ASYNC_CORE_CLOSE_PEER);
	EXPECT_EQ(peer.LeaveError(), 0);
	EXPECT_EQ(async_core_nfds(c.core), 1);
}

TEST(AsyncCoreConnections, StaleHandleIsRefusedEvenAfterItsSlotIsReused)
{
	Core c;
	int port;
	long listener = c.Listen(0, &port);
	long out, in;
	c.Connect(port, 0, listener, &out, &in);
	async_core_close(c.core, out, 1);
	c.WaitEvent(ASYNC_CORE_EVT_LEAVE, out);
	c.WaitEvent(ASYNC_CORE_EVT_LEAVE, in);
	long again, in2;
	c.Connect(port, 0, listener, &again, &in2);
	// one of the closed handles had its slot taken by the new connection
	long stale = (again & 0xffff) == (out & 0xffff) ? out : in;
	ASSERT_EQ(again & 0xffff, stale & 0xffff);
	ASSERT_NE(again, stale);
	out = stale;

	unsigned char key[] = "k";
	sockaddr_in a;
	int len = sizeof(a);
	// The calls run in order as the array is built, so close on the stale handle runs after the
	// calls above it.
	struct Case {
		const char *name;
		long result;
		long expected;
	} cases[] = {
		{"get_mode", async_core_get_mode(c.core, out), -1},
		{"get_tag", async_core_get_tag(c.core, out), -1},
		{"set_tag", async_core_set_tag(c.core, out, 3), -1},
		{"remain", async_core_remain(c.core, out), -1},
		{"send", async_core_send(c.core, out, "x", 1), -1},
		{"close", async_core_close(c.core, out, 1), -1},
		{"option", async_core_option(c.core, out, ASYNC_CORE_OPTION_NODELAY, 1), -10},
		{"status", async_core_status(c.core, out, 0), -10},
		{"rc4", async_core_rc4_set_skey(c.core, out, key, 1), -1},
		{"sockname", async_core_sockname(c.core, out, (sockaddr *)&a, &len), -2},
		{"node_next", async_core_node_next(c.core, out), -1},
		{"disable", async_core_disable(c.core, out, 1), -1},
		{"negative", async_core_get_mode(c.core, -1), -1},
	};
	// Most calls answer -1 for a stale handle, while option and status give -10 and sockname gives
	// -2; the live handle in the same slot is unaffected.
	for (const Case &k : cases) EXPECT_EQ(k.result, k.expected) << k.name;
	EXPECT_EQ(async_core_get_mode(c.core, again), ASYNC_CORE_NODE_OUT);
}

TEST(AsyncCoreConnections, ConnectToAClosedPortLeavesWithTheSocketError)
{
	Core c;
	sockaddr_in a = Loopback(ClosedPort());
	long hid = async_core_new_connect(c.core, (sockaddr *)&a, sizeof(a), 0);
	if (hid == -2) return;  // refused before any event: nothing to report
	ASSERT_GE(hid, 0);
	c.WaitEvent(ASYNC_CORE_EVT_NEW, hid);
	Msg left = c.WaitEvent(ASYNC_CORE_EVT_LEAVE, hid);
	int code = left.LeaveCode();
	// The close code may be 0, CLOSE_ERROR or CLOSE_CONNECT, but the socket error must be
	// ECONNREFUSED, and the refused node leaves no descriptors behind.
	EXPECT_TRUE(code == 0 || code == ASYNC_CORE_CLOSE_ERROR || code == ASYNC_CORE_CLOSE_CONNECT) << code;
	EXPECT_EQ(left.LeaveError(), ECONNREFUSED);
	EXPECT_EQ(async_core_nfds(c.core), 0);
}

TEST(AsyncCoreConnections, WalkVisitsLiveHandlesInSlotOrder)
{
	Core c;
	int port;
	long listener = c.Listen(0, &port);
	long out, in;
	c.Connect(port, 0, listener, &out, &in);
	std::vector<long> forward;
	for (long h = async_core_node_head(c.core); h >= 0; h = async_core_node_next(c.core, h)) forward.push_back(h);
	ASSERT_EQ(forward.size(), 3u);
	// Handles come out with rising slot numbers, and prev of the first is -1.
	for (size_t i = 1; i < forward.size(); i++) EXPECT_LT(forward[i - 1] & 0xffff, forward[i] & 0xffff);
	EXPECT_EQ(async_core_node_prev(c.core, forward[2]), forward[1]);
	EXPECT_EQ(async_core_node_prev(c.core, forward[0]), -1);
}

TEST(AsyncCoreConnections, AssignedDescriptorIsAdopted)
{
	Core c;
	int pair[2];
	ASSERT_EQ(isocket_pair(pair), 0);
	// Adopts one end of a socket pair with a two-byte big-endian header.
	long hid = async_core_new_assign(c.core, pair[0], ASYNC_HDR_U16BE, 1);
	ASSERT_GE(hid, 0);
	Msg created = c.WaitEvent(ASYNC_CORE_EVT_NEW, hid);
	EXPECT_EQ(created.lparam, 0);
	EXPECT_EQ(async_core_get_mode(c.core, hid), ASYNC_CORE_NODE_ASSIGN);
	// Four bytes: a header whose length of 4 counts itself and the payload hi, and only hi arrives
	// as data.
	ASSERT_EQ(isendall(pair[1], "\x00\x04hi", 4), 4);
	EXPECT_EQ(c.WaitEvent(ASYNC_CORE_EVT_DATA, hid).data, "hi");
	iclose(pair[1]);
	// Closing the far end ends the adopted connection with LEAVE.
	c.WaitEvent(ASYNC_CORE_EVT_LEAVE, hid);
}

TEST(AsyncCoreConnections, FirewallRefusalClosesTheAcceptedConnection)
{
	Core c;
	int refused = 0;
	// A lambda without captures converts to the plain callback; returning 0 refuses the
	// connection, and the counter travels through the user pointer.
	async_core_firewall(
		c.core, [](const sockaddr *, int, CAsyncCore *, long, void *user) {
			++*(int *)user;
			return 0;
		},
		&refused);
	int port;
	long listener = c.Listen(0, &port);
	sockaddr_in a = Loopback(port);
	long out = async_core_new_connect(c.core, (sockaddr *)&a, sizeof(a), 0);
	c.WaitEvent(ASYNC_CORE_EVT_LEAVE, out);
	EXPECT_EQ(refused, 1);
	// The refused peer is never reported as accepted.
	for (const Msg &m : c.seen) EXPECT_FALSE(m.event == ASYNC_CORE_EVT_NEW && m.lparam == listener);
}

//---------------------------------------------------------------------
// Receiving
//---------------------------------------------------------------------
TEST(AsyncCoreReceive, MalformedFramesCloseOnlyThatConnection)
{
	struct Case {
		const char *name;
		std::string raw;
		int code;
	} cases[] = {
		{"length below header", std::string("\x02\x00\x00\x00", 4), ASYNC_CORE_CLOSE_BADLEN},
		{"zero length", std::string("\x00\x00\x00\x00", 4), ASYNC_CORE_CLOSE_BADLEN},
		{"above maxsize", std::string("\x00\x00\x10\x00", 4), ASYNC_CORE_CLOSE_TOOLARGE},
	};
	Core c;
	// 4096 is the maximum size that the third case exceeds.
	async_core_limit(c.core, -1, 4096);
	int port;
	long listener = c.Listen(ASYNC_HDR_U32LE, &port);
	for (const Case &k : cases) {
		SCOPED_TRACE(k.name);
		// Each case uses a fresh raw client, and its accepted side is found by the NEW that names
		// the listener.
		int fd = PlainClient(port);
		Msg accepted = c.WaitFor([=](const Msg &m) { return m.event == ASYNC_CORE_EVT_NEW && m.lparam == listener; });
		ASSERT_EQ(isendall(fd, k.raw.data(), (long)k.raw.size()), (int)k.raw.size());
		Msg left = c.WaitEvent(ASYNC_CORE_EVT_LEAVE, accepted.wparam);
		EXPECT_EQ(left.LeaveCode(), k.code);
		iclose(fd);
	}
	// The listener outlives every bad connection.
	EXPECT_EQ(async_core_get_mode(c.core, listener), ASYNC_CORE_NODE_LISTEN4);
}

TEST(AsyncCoreReceive, MessageLargerThanTheSharedBufferIsDeliveredWhole)
{
	Core c;
	int port;
	long listener = c.Listen(ASYNC_HDR_U32LE, &port);
	long out, in;
	c.Connect(port, ASYNC_HDR_U32LE, listener, &out, &in);
	std::string big(5 * 1024 * 1024, '\0');
	// The pattern changes with position and with each 4096-byte block, so reordered or repeated
	// pieces would fail the comparison.
	for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 7 + i / 4096);
	ASSERT_EQ(async_core_send(c.core, out, big.data(), (long)big.size()), (long)big.size());
	Msg data = c.WaitEvent(ASYNC_CORE_EVT_DATA, in);
	EXPECT_EQ(data.data.size(), big.size());
	EXPECT_TRUE(data.data == big);
}

TEST(AsyncCoreReceive, IdleConnectionsTimeOutButListenersStay)
{
	Core c;
	// A timeout of 1 ends idle connections, and the first LEAVE from either end is taken.
	async_core_timeout(c.core, 1);
	int port;
	long listener = c.Listen(0, &port);
	long out, in;
	c.Connect(port, 0, listener, &out, &in);
	Msg left = c.WaitFor([](const Msg &m) { return m.event == ASYNC_CORE_EVT_LEAVE; });
	EXPECT_EQ(left.LeaveCode(), ASYNC_CORE_CLOSE_TIMEOUT);
	EXPECT_EQ(async_core_get_mode(c.core, listener), ASYNC_CORE_NODE_LISTEN4);
}

TEST(AsyncCoreReceive, DisabledSocketIsNotReadUntilResumed)
{
	Core c;
	int port;
	long listener = c.Listen(ASYNC_HDR_U16LE, &port);
	long out, in;
	c.Connect(port, ASYNC_HDR_U16LE, listener, &out, &in);
	ASSERT_EQ(async_core_disable(c.core, in, 1), 0);
	async_core_send(c.core, out, "zz", 2);
	// Ten waits of 10 ms give the core time to read if it would; draining the queue then shows no
	// DATA.
	for (int i = 0; i < 10; i++) async_core_wait(c.core, 10);
	Msg m;
	while (c.Read(m)) EXPECT_NE(m.event, ASYNC_CORE_EVT_DATA);
	ASSERT_EQ(async_core_disable(c.core, in, 0), 0);
	EXPECT_EQ(c.WaitEvent(ASYNC_CORE_EVT_DATA, in).data, "zz");
}

TEST(AsyncCoreReceive, DatagramReadinessIsReported)
{
	Core c;
	sockaddr_in a = Loopback(0);
	long hid = async_core_new_dgram(c.core, (sockaddr *)&a, sizeof(a), IPOLL_IN);
	ASSERT_GE(hid, 0);
	Msg created = c.WaitEvent(ASYNC_CORE_EVT_NEW, hid);
	// A datagram node's NEW carries lparam -2.
	EXPECT_EQ(created.lparam, -2);
	int len = sizeof(a);
	ASSERT_EQ(async_core_sockname(c.core, hid, (sockaddr *)&a, &len), 0);
	EXPECT_EQ(async_core_option(c.core, hid, ASYNC_CORE_OPTION_MASKGET, 0), IPOLL_IN);

	int sender = isocket(AF_INET, SOCK_DGRAM, 0);
	ASSERT_EQ(isendto(sender, "d", 1, 0, (sockaddr *)&a, sizeof(a)), 1);
	Msg ready = c.WaitEvent(ASYNC_CORE_EVT_DGRAM, hid);
	// The readiness payload is 8 bytes: a 32-bit descriptor, 16-bit events and a 16-bit flag that
	// is 0 for this IPv4 socket; memcpy avoids unaligned reads.
	ASSERT_EQ(ready.data.size(), 8u);
	IINT32 fd;
	IUINT16 ev, v6;
	memcpy(&fd, ready.data.data(), 4);
	memcpy(&ev, ready.data.data() + 4, 2);
	memcpy(&v6, ready.data.data() + 6, 2);
	EXPECT_EQ(fd, async_core_option(c.core, hid, ASYNC_CORE_OPTION_GETFD, 0));
	EXPECT_EQ(ev, IPOLL_IN);
	EXPECT_EQ(v6, 0);
	// once read, the socket is quiet again
	char buf[4];
	// The core only reports readiness, so the datagram itself is read here with irecv.
	EXPECT_EQ(irecv(fd, buf, sizeof(buf), 0), 1);
	EXPECT_EQ(async_core_option(c.core, hid, ASYNC_CORE_OPTION_MASKDEL, IPOLL_IN), 0);
	EXPECT_EQ(async_core_option(c.core, hid, ASYNC_CORE_OPTION_MASKGET, 0), 0);
	iclose(sender);
}

//---------------------------------------------------------------------
// Sending and closing
//---------------------------------------------------------------------
TEST(AsyncCoreSend, QueueOverItsLimitClosesTheSocket)
{
	Core c;
	int port;
	long listener = c.Listen(0, &port);
	long out, in;
	c.Connect(port, 0, listener, &out, &in);
	// Setting LIMITED returns 0, while NOSENDTRY, like PROGRESS and SHUTDOWN below, returns -100.
	// With NOSENDTRY set, the 12 bytes stay queued as 14, two more than the payload, so the count
	// includes framing.
	EXPECT_EQ(async_core_option(c.core, out, ASYNC_CORE_OPTION_LIMITED, 10), 0);
	EXPECT_EQ(async_core_option(c.core, out, ASYNC_CORE_OPTION_NOSENDTRY, 1), -100);
	EXPECT_EQ(async_core_send(c.core, out, "0123456789ab", 12), 12);
	EXPECT_EQ(async_core_remain(c.core, out), 14);
	// The next send fails with -200, and the socket leaves with CLOSE_LIMIT.
	EXPECT_EQ(async_core_send(c.core, out, "x", 1), -200);
	EXPECT_EQ(c.WaitEvent(ASYNC_CORE_EVT_LEAVE, out).LeaveCode(), ASYNC_CORE_CLOSE_LIMIT);
}

TEST(AsyncCoreSend, DrainedQueueIsReportedWhenAsked)
{
	Core c;
	int port;
	long listener = c.Listen(0, &port);
	long out, in;
	c.Connect(port, 0, listener, &out, &in);
	EXPECT_EQ(async_core_option(c.core, out, ASYNC_CORE_OPTION_PROGRESS, 1), -100);
	async_core_send(c.core, out, "abc", 3);
	// The PROGRESS event comes once the queue is empty, and the data still reaches the peer.
	c.WaitEvent(ASYNC_CORE_EVT_PROGRESS, out);
	EXPECT_EQ(async_core_remain(c.core, out), 0);
	EXPECT_EQ(c.WaitEvent(ASYNC_CORE_EVT_DATA, in).data, "abc");
}

TEST(AsyncCoreSend, ShutdownOptionClosesOnceTheQueueDrains)
{
	Core c;
	int port;
	long listener = c.Listen(ASYNC_HDR_U32LE, &port);
	long out, in;
	c.Connect(port, ASYNC_HDR_U32LE, listener, &out, &in);
	// small kernel buffers and a peer that does not read keep bytes queued
	async_core_option(c.core, out, ASYNC_CORE_OPTION_SYSSNDBUF, 16384);
	async_core_disable(c.core, in, 1);
	std::string chunk(8 * 1024 * 1024 - 16, 's');
	async_core_send(c.core, out, chunk.data(), (long)chunk.size());
	// With bytes still queued, the code 77 is not used: the socket leaves with CLOSE_DRAINED once
	// the resumed peer has read the whole chunk.
	EXPECT_EQ(async_core_option(c.core, out, ASYNC_CORE_OPTION_SHUTDOWN, 77), -100);
	ASSERT_GT(async_core_remain(c.core, out), 0);
	async_core_disable(c.core, in, 0);
	EXPECT_EQ(c.WaitEvent(ASYNC_CORE_EVT_LEAVE, out).LeaveCode(), ASYNC_CORE_CLOSE_DRAINED);
	Msg data = c.WaitEvent(ASYNC_CORE_EVT_DATA, in);
	EXPECT_EQ(data.data.size(), chunk.size());

	// with nothing queued the close comes at once with the given code
	long out2, in2;
	c.Connect(port, ASYNC_HDR_U32LE, listener, &out2, &in2);
	async_core_option(c.core, out2, ASYNC_CORE_OPTION_SHUTDOWN, 78);
	EXPECT_EQ(c.WaitEvent(ASYNC_CORE_EVT_LEAVE, out2).LeaveCode(), 78);
}

TEST(AsyncCoreSend, Rc4KeysOnBothEndsCarryMessages)
{
	Core c;
	int port;
	long listener = c.Listen(ASYNC_HDR_U16LE, &port);
	long out, in;
	c.Connect(port, ASYNC_HDR_U16LE, listener, &out, &in);
	const unsigned char key[] = "0123456789abcdef";
	// The same key encrypts on out and decrypts on in; two messages in a row check that the cipher
	// state stays in step between them.
	ASSERT_EQ(async_core_rc4_set_skey(c.core, out, key, 16), 0);
	ASSERT_EQ(async_core_rc4_set_rkey(c.core, in, key, 16), 0);
	async_core_send(c.core, out, "secret one", 10);
	async_core_send(c.core, out, "secret two", 10);
	EXPECT_EQ(c.WaitEvent(ASYNC_CORE_EVT_DATA, in).data, "secret one");
	EXPECT_EQ(c.WaitEvent(ASYNC_CORE_EVT_DATA, in).data, "secret two");
}

//---------------------------------------------------------------------
// Filters
//---------------------------------------------------------------------
namespace {

struct FilterLog {
	std::vector<int> commands;
};

// Upper-cases incoming messages and prefixes outgoing ones.
int ShoutingFilter(CAsyncCore *core, void *object, long hid, int cmd, const void *data, long size)
{
	// Every command is logged; INPUT and WRITE replace the traffic by dispatching their own bytes,
	// and other commands return 0.
	FilterLog *log = (FilterLog *)object;
	log->commands.push_back(cmd);
	if (cmd == ASYNC_CORE_FILTER_INPUT) {
		std::string s((const char *)data, (size_t)size);
		for (char &ch : s) ch = (char)toupper((unsigned char)ch);
		return (int)async_core_dispatch(core, hid, ASYNC_CORE_DISPATCH_PUSH, s.data(), (long)s.size());
	}
	if (cmd == ASYNC_CORE_FILTER_WRITE) {
		std::string s = ">" + std::string((const char *)data, (size_t)size);
		return (int)async_core_dispatch(core, hid, ASYNC_CORE_DISPATCH_SEND, s.data(), (long)s.size());
	}
	return 0;
}

}  // namespace

TEST(AsyncCoreFilters, FilterSeesAndTransformsTrafficBothWays)
{
	Core c;
	int port;
	long listener = c.Listen(ASYNC_HDR_U16LE, &port);
	long out, in;
	c.Connect(port, ASYNC_HDR_U16LE, listener, &out, &in);
	FilterLog log;
	ASSERT_EQ(async_core_filter(c.core, in, ShoutingFilter, &log), 0);
	// Called directly rather than from the filter, PUSH returns -1.
	EXPECT_EQ(async_core_dispatch(c.core, in, ASYNC_CORE_DISPATCH_PUSH, "x", 1), -1);

	async_core_send(c.core, out, "quiet", 5);
	EXPECT_EQ(c.WaitEvent(ASYNC_CORE_EVT_DATA, in).data, "QUIET");
	// The send returns 6, the length of the ">reply" the filter sent, not the 5 bytes given.
	EXPECT_EQ(async_core_send(c.core, in, "reply", 5), 6);
	EXPECT_EQ(c.WaitEvent(ASYNC_CORE_EVT_DATA, out).data, ">reply");

	async_core_close(c.core, in, 5);
	EXPECT_EQ(c.WaitEvent(ASYNC_CORE_EVT_LEAVE, in).LeaveCode(), 5);
	std::vector<int> expected = {ASYNC_CORE_FILTER_INIT, ASYNC_CORE_FILTER_INPUT,
		ASYNC_CORE_FILTER_WRITE, ASYNC_CORE_FILTER_RELEASE};
	// The filter saw exactly one INPUT and one WRITE between its INIT and the RELEASE that the
	// close triggers.
	EXPECT_EQ(log.commands, expected);
}

// Sends each incoming message back, then reports the same bytes.
int EchoThenPushFilter(CAsyncCore *core, void *, long hid, int cmd, const void *data, long size)
{
	// Sends first and then pushes the same data pointer, so the push shows whether sending altered
	// the buffer.
	if (cmd != ASYNC_CORE_FILTER_INPUT) return 0;
	async_core_dispatch(core, hid, ASYNC_CORE_DISPATCH_SEND, data, size);
	return (int)async_core_dispatch(core, hid, ASYNC_CORE_DISPATCH_PUSH, data, size);
}

TEST(AsyncCoreFilters, EncryptedEchoLeavesTheFiltersInputIntact)
{
	Core c;
	int port;
	long listener = c.Listen(ASYNC_HDR_U16LE, &port);
	long out, in;
	c.Connect(port, ASYNC_HDR_U16LE, listener, &out, &in);
	const unsigned char key[] = "echo key";
	// The accepted side encrypts what it sends and out decrypts it, so the echo runs through the
	// cipher while the filter still pushes the plain text.
	async_core_rc4_set_skey(c.core, in, key, 8);
	async_core_rc4_set_rkey(c.core, out, key, 8);
	ASSERT_EQ(async_core_filter(c.core, in, EchoThenPushFilter, nullptr), 0);
	async_core_send(c.core, out, "marco", 5);
	EXPECT_EQ(c.WaitEvent(ASYNC_CORE_EVT_DATA, in).data, "marco");
	EXPECT_EQ(c.WaitEvent(ASYNC_CORE_EVT_DATA, out).data, "marco");
}

TEST(AsyncCoreFilters, FilterForAnUnknownHandleIsReleasedAtOnce)
{
	Core c;
	FilterLog log;
	// An unknown handle still gets RELEASE, so the filter can free its object, and the call
	// returns -1.
	EXPECT_EQ(async_core_filter(c.core, 12345, ShoutingFilter, &log), -1);
	EXPECT_EQ(log.commands, std::vector<int>{ASYNC_CORE_FILTER_RELEASE});
}

//---------------------------------------------------------------------
// Message queue
//---------------------------------------------------------------------
TEST(AsyncCoreMessages, PostsFromAnotherThreadWakeTheWaitInOrder)
{
	Core c;
	std::thread poster([&] {
		// With the 50 ms delay, the posts usually arrive while the main thread is in its
		// one-minute wait.
		isleep(50);
		async_core_post(c.core, 1, 10, "one", 3);
		async_core_post(c.core, 2, 20, "two", 3);
	});
	auto start = std::chrono::steady_clock::now();
	std::vector<Msg> got;
	// The 30-second bound ends the loop if the wakes never come.
	while (got.size() < 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
		async_core_wait(c.core, 60000);
		Msg m;
		while (c.Read(m)) got.push_back(m);
	}
	poster.join();
	// woken well before the one-minute wait would have ended
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].event, ASYNC_CORE_EVT_POST);
	EXPECT_EQ(got[0].wparam, 1);
	EXPECT_EQ(got[0].lparam, 10);
	EXPECT_EQ(got[0].data, "one");
	EXPECT_EQ(got[1].data, "two");
}

TEST(AsyncCoreMessages, ReadKeepsAMessageThatDoesNotFit)
{
	Core c(ASYNC_CORE_FLAG_NOWAKE);
	async_core_push(c.core, 42, 1, 2, "payload", 7);
	int event;
	long w, l;
	char small[3];
	// A NULL buffer reports 7, and a 3-byte buffer gives -2 and leaves the message queued, so the
	// full read still gets event 42 and the payload; after that the queue is empty (-1).
	EXPECT_EQ(async_core_read(c.core, &event, &w, &l, nullptr, 0), 7);
	EXPECT_EQ(async_core_read(c.core, &event, &w, &l, small, sizeof(small)), -2);
	char buf[16];
	EXPECT_EQ(async_core_read(c.core, &event, &w, &l, buf, sizeof(buf)), 7);
	EXPECT_EQ(event, 42);
	EXPECT_EQ(std::string(buf, 7), "payload");
	EXPECT_EQ(async_core_read(c.core, &event, &w, &l, buf, sizeof(buf)), -1);
}

//---------------------------------------------------------------------
// Blocking pointer queue
//---------------------------------------------------------------------
TEST(QueueSafe, PointersComeOutInOrderWithinCapacity)
{
	iQueueSafe *q = queue_safe_new(2);
	int items[3];
	void *p = nullptr;
	// With a timeout of 0, an empty queue returns 0 at once.
	EXPECT_EQ(queue_safe_get(q, &p, 0), 0);
	void *in[3] = {&items[0], &items[1], &items[2]};
	// Capacity 2 takes two of the three pointers, and the single put then fails with 0 without
	// waiting.
	EXPECT_EQ(queue_safe_put_vec(q, in, 3, 0), 2);
	EXPECT_EQ(queue_safe_put(q, &items[2], 0), 0);
	EXPECT_EQ(queue_safe_size(q), 2);
	// Peek copies the head without removing it, since get_vec still returns two.
	EXPECT_EQ(queue_safe_peek(q, &p, 0), 1);
	EXPECT_EQ(p, &items[0]);
	void *outv[3] = {nullptr, nullptr, nullptr};
	EXPECT_EQ(queue_safe_get_vec(q, outv, 3, 0), 2);
	EXPECT_EQ(outv[0], &items[0]);
	EXPECT_EQ(outv[1], &items[1]);
	EXPECT_EQ(queue_safe_get_vec(q, outv, 0, 0), 0);
	queue_safe_delete(q);
}

TEST(QueueSafe, BlockedGetReceivesWhatAnotherThreadPuts)
{
	// The get with a timeout of -1 blocks until the producer's put about 20 ms later.
	iQueueSafe *q = queue_safe_new(0);
	int item;
	std::thread producer([&] {
		isleep(20);
		queue_safe_put(q, &item, -1);
	});
	void *p = nullptr;
	EXPECT_EQ(queue_safe_get(q, &p, -1), 1);
	EXPECT_EQ(p, &item);
	producer.join();
	queue_safe_delete(q);
}
