// Asynchronous socket: the header modes on the wire, cutting received bytes
// into messages and lines, malformed lengths, RC4 in both directions, and
// connection state.
#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "system/inetcode.h"

namespace {

// Each int is narrowed to one char, so values from 0 to 255 become exact wire bytes, embedded
// zeros included, which a string literal would cut short.
std::string bytes(std::initializer_list<int> list)
{
	std::string s;
	for (int b : list) s.push_back((char)b);
	return s;
}

// Two asynchronous sockets over a connected loopback pair.
struct SockPair {
	// fd[0] backs `a` and fd[1] backs `b`, so bytes written on fd[0] arrive at `b`. The tests rely
	// on this to feed `b` raw bytes or to read what `a` sent before `b` sees it.
	int fd[2] = {-1, -1};
	CAsyncSock a, b;

	// Both ends get the same header mode. Each socket is initialised before a descriptor is
	// assigned to it, and the destructor hands both to async_sock_destroy.
	explicit SockPair(int header = 0)
	{
		async_sock_init(&a, nullptr);
		async_sock_init(&b, nullptr);
		EXPECT_EQ(isocket_pair(fd), 0);
		EXPECT_EQ(async_sock_assign(&a, fd[0], header), 0);
		EXPECT_EQ(async_sock_assign(&b, fd[1], header), 0);
	}
	~SockPair()
	{
		async_sock_destroy(&a);
		async_sock_destroy(&b);
	}
};

// Sends everything queued on `from`, then receives on `to` until at least
// `want` more bytes sit in its receive stream (bounded wait).
void Deliver(CAsyncSock *from, CAsyncSock *to, long want)
{
	// The starting size is taken first, so `want` counts only bytes that arrive during this call.
	// In these tests an update mode of 2 pushes queued output and a mode of 1 pulls input.
	long start = (long)ims_dsize(&to->recvmsg);
	auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while (std::chrono::steady_clock::now() < until) {
		ASSERT_EQ(async_sock_update(from, 2), 0);
		if (ipollfd(to->fd, IPOLL_IN, 10) & IPOLL_IN) {
			ASSERT_EQ(async_sock_update(to, 1), 0);
		}
		// The helper returns only when enough bytes have arrived and `from` has nothing left
		// queued. `want` includes header bytes, so a 6-byte payload in a 4-byte header mode needs
		// 10.
		if ((long)ims_dsize(&to->recvmsg) - start >= want && async_sock_remain(from) == 0) return;
	}
	FAIL() << "bytes did not arrive";
}

// Writes raw bytes on `fd` and receives them into `to`.
void Inject(int fd, CAsyncSock *to, const std::string &raw)
{
	ASSERT_EQ(isendall(fd, raw.data(), (long)raw.size()), (int)raw.size());
	// The count covers both recvmsg and linemsg, because in line mode received bytes are held in
	// linemsg rather than in the message stream.
	long start = (long)ims_dsize(&to->recvmsg) + (long)ims_dsize(&to->linemsg);
	auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while (std::chrono::steady_clock::now() < until) {
		if (ipollfd(to->fd, IPOLL_IN, 10) & IPOLL_IN) {
			ASSERT_EQ(async_sock_update(to, 1), 0);
		}
		long now = (long)ims_dsize(&to->recvmsg) + (long)ims_dsize(&to->linemsg);
		if (now - start >= (long)raw.size()) return;
	}
	FAIL() << "bytes did not arrive";
}

// Reads exactly n raw bytes from a non-blocking descriptor (bounded wait).
std::string ReadRaw(int fd, size_t n)
{
	std::string out;
	// The loop ends after n bytes, after 5 s without input, or on a receive of 0 or less, so it
	// can return fewer than n bytes. Callers compare the result, so a short read shows up as a
	// failed match.
	while (out.size() < n && ipollfd(fd, IPOLL_IN, 5000) > 0) {
		char buf[4096];
		size_t want = n - out.size();
		int got = irecv(fd, buf, (long)(want < sizeof(buf) ? want : sizeof(buf)), 0);
		if (got <= 0) break;
		out.append(buf, (size_t)got);
	}
	return out;
}

std::string Take(CAsyncSock *s)
{
	// A null buffer asks only for the size of the next message. A negative code comes back as text
	// such as "<-1>", so it fails the comparison with a readable value. A size of 0 gives an empty
	// string.
	long size = async_sock_recv(s, nullptr, 0);
	if (size < 0) return "<" + std::to_string(size) + ">";
	std::string out((size_t)size, '\0');
	EXPECT_EQ(async_sock_recv(s, &out[0], size), size);
	return out;
}

}  // namespace

//---------------------------------------------------------------------
// Framing
//---------------------------------------------------------------------
TEST(AsyncSockFraming, EveryHeaderModeWritesItsLengthAndReadsBack)
{
	// Modes 0–3 count the header in the length: "abc" gives 5 with a 2-byte header and 7 with a
	// 4-byte header. Modes 6–11 count only the payload. Mode 12 puts the 14 (10 + 4) in the low
	// three bytes and the mask in the top byte. Modes 13 and 14 add no header. In the last case,
	// 300 is 0x012C, so mode 7 writes {1, 44}.
	struct Case {
		int mode;
		std::string payload;
		int mask;
		std::string header;
	} cases[] = {
		{0, "abc", 0, bytes({5, 0})},
		{1, "abc", 0, bytes({0, 5})},
		{2, "abc", 0, bytes({7, 0, 0, 0})},
		{3, "abc", 0, bytes({0, 0, 0, 7})},
		{4, "abc", 0, bytes({4})},
		{5, "abc", 0, bytes({4})},
		{6, "abc", 0, bytes({3, 0})},
		{7, "abc", 0, bytes({0, 3})},
		{8, "abc", 0, bytes({3, 0, 0, 0})},
		{9, "abc", 0, bytes({0, 0, 0, 3})},
		{10, "abc", 0, bytes({3})},
		{11, "abc", 0, bytes({3})},
		{12, "0123456789", 0x80, bytes({0x0e, 0, 0, 0x80})},
		{13, "abc", 0, ""},
		{14, "abc\n", 0, ""},
		{0, "", 0, bytes({2, 0})},
		{7, std::string(300, 'x'), 0, bytes({1, 44})},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.mode);
		SockPair p(c.mode);
		ASSERT_EQ(async_sock_send(&p.a, c.payload.data(), (long)c.payload.size(), c.mask),
			(long)c.payload.size());
		ASSERT_EQ(async_sock_update(&p.a, 2), 0);
		// This reads b's descriptor directly, which bypasses b's buffers, so `wire` is exactly
		// what `a` put on the socket.
		std::string wire = ReadRaw(p.fd[1], c.header.size() + c.payload.size());
		EXPECT_EQ(wire, c.header + c.payload);
		// the same bytes coming back in are cut into the same message
		Inject(p.fd[0], &p.b, wire);
		EXPECT_EQ(Take(&p.b), c.payload);
		// A return of -1 after the single message is taken means no second message was cut from
		// the same bytes.
		EXPECT_EQ(async_sock_recv(&p.b, nullptr, 0), -1);
	}
}

TEST(AsyncSockFraming, ModeOutsideTheRangeBecomesZero)
{
	// A header mode of 99 is stored as mode 0.
	SockPair p(99);
	EXPECT_EQ(p.a.header, 0);
}

TEST(AsyncSockFraming, VectorsAreJoinedAndSplit)
{
	SockPair p(ASYNC_HDR_U32LE);
	// The zero-length middle part adds nothing, so 6 payload bytes plus the 4-byte header makes
	// the 10 that Deliver waits for.
	const void *parts[] = {"ab", "", "cdef"};
	long lens[] = {2, 0, 4};
	ASSERT_EQ(async_sock_send_vector(&p.a, parts, lens, 3, 0), 6);
	Deliver(&p.a, &p.b, 10);
	char x[3] = {0}, y[8] = {0};
	void *outs[] = {x, y};
	long outlens[] = {3, 8};
	// asking without buffers only sizes the message
	EXPECT_EQ(async_sock_recv_vector(&p.b, nullptr, nullptr, 0), 6);
	// One 6-byte message is spread over the buffers in order: 3 bytes fill x and the remaining 3
	// go into y.
	EXPECT_EQ(async_sock_recv_vector(&p.b, outs, outlens, 2), 6);
	EXPECT_EQ(std::string(x, 3), "abc");
	EXPECT_EQ(std::string(y, 3), "def");
}

// Each limit is the largest value the length field can hold, minus the header when the header is
// counted. Mode 4 has a 1-byte field that counts itself, so 255 − 1 = 254. Mode 10 allows 255.
// Mode 0 allows 65535 − 2 = 65533. Mode 7 allows 65535.
TEST(AsyncSockFraming, PayloadLargerThanItsLengthFieldIsRefused)
{
	struct Case {
		int mode;
		long size;
		long result;
	} cases[] = {
		{4, 254, 254},
		{4, 255, -1},
		{10, 255, 255},
		{10, 256, -1},
		{0, 65533, 65533},
		{0, 65534, -1},
		{7, 65535, 65535},
		{7, 65536, -1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.mode);
		SockPair p(c.mode);
		std::string payload((size_t)c.size, 'z');
		EXPECT_EQ(async_sock_send(&p.a, payload.data(), c.size, 0), c.result);
		// a refused message leaves nothing half-queued
		if (c.result < 0) {
			EXPECT_EQ(async_sock_remain(&p.a), 0);
		}
	}
}

//---------------------------------------------------------------------
// Lines
//---------------------------------------------------------------------
TEST(AsyncSockLines, LinesAreCutAtLineFeedAndTheRestIsKept)
{
	// The line feed stays in each message. The unterminated "d" waits until "e\n" arrives and then
	// comes out as "de\n".
	SockPair p(ASYNC_HDR_LINE);
	Inject(p.fd[0], &p.b, "a\nbc\nd");
	EXPECT_EQ(Take(&p.b), "a\n");
	EXPECT_EQ(Take(&p.b), "bc\n");
	EXPECT_EQ(async_sock_recv(&p.b, nullptr, 0), -1);
	Inject(p.fd[0], &p.b, "e\n");
	EXPECT_EQ(Take(&p.b), "de\n");
}

TEST(AsyncSockLines, LineThatNeverEndsIsRejectedAsTooLarge)
{
	SockPair p(ASYNC_HDR_LINE);
	// With maxsize at 64, 100 bytes without a line feed give -4, and the pending line bytes are
	// dropped.
	p.b.maxsize = 64;
	Inject(p.fd[0], &p.b, std::string(100, 'q'));
	EXPECT_EQ(async_sock_recv(&p.b, nullptr, 0), -4);
	EXPECT_EQ(ims_dsize(&p.b.linemsg), 0);
}

//---------------------------------------------------------------------
// Malformed and partial input
//---------------------------------------------------------------------
TEST(AsyncSockReceive, LengthsAreCheckedAgainstHeaderMaxsizeAndBytesPresent)
{
	// In mode 2 the length counts the 4 header bytes, so 2 is too small and gives -3. Mode 12
	// reads only the low three bytes as the length, so the 0xff mask byte does not rescue it. 0x65
	// is 101, which exceeds maxsize and gives -4. In mode 8, 96 + 4 header bytes is exactly 100,
	// so that message is only incomplete. In mode 6 a zero length is a valid empty message.
	struct Case {
		const char *name;
		int mode;
		std::string raw;
		long result;
	} cases[] = {
		{"below its header", 2, bytes({2, 0, 0, 0}), -3},
		{"zero length", 0, bytes({0, 0}), -3},
		{"mask mode below header", 12, bytes({2, 0, 0, 0xff}), -3},
		{"above maxsize", 2, bytes({0x65, 0, 0, 0}), -4},
		{"huge u32", 3, bytes({0xff, 0xff, 0xff, 0xff}), -4},
		{"at maxsize, incomplete", 8, bytes({96, 0, 0, 0}), -1},
		{"incomplete payload", 1, bytes({0, 5, 'x'}), -1},
		{"incomplete header", 3, bytes({0, 0}), -1},
		{"empty message, length excluded", 6, bytes({0, 0}), 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		SockPair p(c.mode);
		p.b.maxsize = 100;
		Inject(p.fd[0], &p.b, c.raw);
		EXPECT_EQ(async_sock_recv(&p.b, nullptr, 0), c.result);
		char buf[128];
		// Sizing and receiving return the same code. The sizing call therefore neither consumes
		// the message nor clears an error.
		EXPECT_EQ(async_sock_recv(&p.b, buf, sizeof(buf)), c.result);
	}
}

TEST(AsyncSockReceive, TooSmallBufferKeepsTheMessage)
{
	SockPair p(ASYNC_HDR_U16LE);
	ASSERT_EQ(async_sock_send(&p.a, "hello", 5, 0), 5);
	Deliver(&p.a, &p.b, 7);
	char small[4];
	// -2 means the buffer is too small. The message stays queued and is taken whole afterwards.
	EXPECT_EQ(async_sock_recv(&p.b, small, sizeof(small)), -2);
	EXPECT_EQ(Take(&p.b), "hello");
}

TEST(AsyncSockReceive, RawModeHandsOverAtMost16KiB)
{
	// Raw mode has no framing, so one receive returns at most 16384 bytes and the remaining 3616
	// come with the next call.
	SockPair p(ASYNC_HDR_RAW);
	std::string big(20000, 'r');
	ASSERT_EQ(async_sock_send(&p.a, big.data(), (long)big.size(), 0), (long)big.size());
	Deliver(&p.a, &p.b, (long)big.size());
	EXPECT_EQ(async_sock_recv(&p.b, nullptr, 0), 16384);
	EXPECT_EQ(Take(&p.b).size(), 16384u);
	EXPECT_EQ(Take(&p.b).size(), 20000u - 16384u);
}

//---------------------------------------------------------------------
// RC4
//---------------------------------------------------------------------
TEST(AsyncSockRc4, SameKeyBothWaysKeepsMessagesIntact)
{
	SockPair p(ASYNC_HDR_U32LE);
	// The same key is used for both directions on both ends. Subtracting 1 from sizeof leaves out
	// the array's terminating NUL.
	const unsigned char key[] = "shared secret";
	async_sock_rc4_set_skey(&p.a, key, sizeof(key) - 1);
	async_sock_rc4_set_rkey(&p.b, key, sizeof(key) - 1);
	async_sock_rc4_set_skey(&p.b, key, sizeof(key) - 1);
	async_sock_rc4_set_rkey(&p.a, key, sizeof(key) - 1);
	// larger than the receive buffer and the encryption scratch
	std::string messages[] = {"first", std::string(40000, 'L'), "third"};
	for (const std::string &m : messages) ASSERT_EQ(async_sock_send(&p.a, m.data(), (long)m.size(), 0), (long)m.size());
	// Three 4-byte headers plus the 5 + 40000 + 5 payload bytes. The headers are counted because
	// they are part of the stream.
	Deliver(&p.a, &p.b, 4 * 3 + 5 + 40000 + 5);
	for (const std::string &m : messages) EXPECT_EQ(Take(&p.b), m);
	// The reply uses b's send key and a's receive key, so this checks the other pair of keys.
	ASSERT_EQ(async_sock_send(&p.b, "back", 4, 0), 4);
	Deliver(&p.b, &p.a, 8);
	EXPECT_EQ(Take(&p.a), "back");
}

// Only the send key changes the outgoing bytes. Setting a null, zero-length key brings back the
// plain {0, 4}"ab" frame, the U16BE header counting itself.
TEST(AsyncSockRc4, SendKeyDecidesWhatGoesOnTheWire)
{
	struct Case {
		const char *name;
		bool keyed;
		bool cleared;
	} cases[] = {{"no key", false, false}, {"key", true, false}, {"key then empty key", true, true}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		SockPair p(ASYNC_HDR_U16BE);
		if (c.keyed) async_sock_rc4_set_skey(&p.a, (const unsigned char *)"k", 1);
		if (c.cleared) async_sock_rc4_set_skey(&p.a, nullptr, 0);
		ASSERT_EQ(async_sock_send(&p.a, "ab", 2, 0), 2);
		ASSERT_EQ(async_sock_update(&p.a, 2), 0);
		std::string wire = ReadRaw(p.fd[1], 4);
		ASSERT_EQ(wire.size(), 4u);
		EXPECT_EQ(wire == bytes({0, 4}) + "ab", !c.keyed || c.cleared);
	}
}

//---------------------------------------------------------------------
// Connection state
//---------------------------------------------------------------------
TEST(AsyncSockState, ConnectsToALoopbackListenerAndSends)
{
	int listener = isocket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a;
	memset(&a, 0, sizeof(a));
	isockaddr_set((sockaddr *)&a, 0x7f000001u, 0);
	ASSERT_EQ(ibind(listener, (sockaddr *)&a, sizeof(a)), 0);
	ASSERT_EQ(ilisten(listener, 1), 0);
	int len = sizeof(a);
	isockname(listener, (sockaddr *)&a, &len);

	CAsyncSock s;
	async_sock_init(&s, nullptr);
	// The last argument is the header mode. Mode 1 is what produces the {0, 4} prefix checked
	// below.
	ASSERT_EQ(async_sock_connect(&s, (sockaddr *)&a, sizeof(a), 1), 0);
	EXPECT_EQ(async_sock_state(&s), ASYNC_SOCK_STATE_CONNECTING);
	// Data sent while the socket is still connecting is queued. The loop keeps processing until
	// the socket is established and the queue has drained.
	ASSERT_EQ(async_sock_send(&s, "hi", 2, 0), 2);
	auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while ((async_sock_state(&s) != ASYNC_SOCK_STATE_ESTAB || async_sock_remain(&s) > 0) &&
		std::chrono::steady_clock::now() < until) {
		async_sock_process(&s);
		isleep(1);
	}
	ASSERT_EQ(async_sock_state(&s), ASYNC_SOCK_STATE_ESTAB);
	int peer = iaccept(listener, nullptr, nullptr);
	ASSERT_GE(peer, 0);
	char got[4];
	ASSERT_EQ(irecvall(peer, got, 4), 4);
	EXPECT_EQ(std::string(got, 4), bytes({0, 4}) + "hi");

	// the peer closing is a receive of 0 bytes: error 0, socket closed
	iclose(peer);
	until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	int hr = 0;
	// An orderly close by the peer makes update return -1 while error stays 0. The next process
	// call then moves the socket to CLOSED and gives up its descriptor.
	while (hr == 0 && std::chrono::steady_clock::now() < until) {
		ipollfd(s.fd, IPOLL_IN, 10);
		hr = async_sock_update(&s, 1);
	}
	EXPECT_EQ(hr, -1);
	EXPECT_EQ(s.error, 0);
	async_sock_process(&s);
	EXPECT_EQ(async_sock_state(&s), ASYNC_SOCK_STATE_CLOSED);
	EXPECT_EQ(async_sock_fd(&s), -1);
	async_sock_destroy(&s);
	iclose(listener);
}

TEST(AsyncSockState, ConnectToAClosedPortEndsClosedWithTheError)
{
	// Binding and then closing a socket yields a local port that nothing listens on.
	int probe = isocket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a;
	memset(&a, 0, sizeof(a));
	isockaddr_set((sockaddr *)&a, 0x7f000001u, 0);
	ibind(probe, (sockaddr *)&a, sizeof(a));
	int len = sizeof(a);
	isockname(probe, (sockaddr *)&a, &len);
	iclose(probe);

	CAsyncSock s;
	async_sock_init(&s, nullptr);
	// The refusal can show up at once, as -3 with error set, or later while the connect runs.
	// Either way the socket must end CLOSED.
	int hr = async_sock_connect(&s, (sockaddr *)&a, sizeof(a), 0);
	if (hr == 0) {
		auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		while (async_sock_state(&s) == ASYNC_SOCK_STATE_CONNECTING && std::chrono::steady_clock::now() < until) {
			ipollfd(s.fd, IPOLL_OUT | IPOLL_ERR, 10);
			async_sock_process(&s);
		}
	} else {
		EXPECT_EQ(hr, -3);
		EXPECT_NE(s.error, 0);
	}
	EXPECT_EQ(async_sock_state(&s), ASYNC_SOCK_STATE_CLOSED);
	async_sock_destroy(&s);
}

TEST(AsyncSockState, OptionsNeedASocketAndADescriptor)
{
	// Without a descriptor, nodelay still returns 0, while the buffer and keepalive options return
	// -20. A null socket returns -10.
	CAsyncSock s;
	async_sock_init(&s, nullptr);
	EXPECT_EQ(async_sock_nodelay(&s, 1), 0);
	EXPECT_EQ(async_sock_sys_buffer(&s, 4096, 4096), -20);
	EXPECT_EQ(async_sock_keepalive(&s, 1, 1, 1), -20);
	EXPECT_EQ(async_sock_sys_buffer(nullptr, 4096, 4096), -10);
	EXPECT_EQ(async_sock_keepalive(nullptr, 1, 1, 1), -10);
	async_sock_destroy(&s);
}
