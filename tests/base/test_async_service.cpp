// Asynchronous service layer: a service echoing framed messages over
// loopback TCP, session time-outs and graceful closes, kernel timers and
// posted messages as events, traffic filters owned by the network, and the
// stream reader with its byte buffer.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "network/AsyncKit.h"
#include "network/AsyncService.h"
#include "network/NetKit.h"
#include "network/SystemHelp.h"

using NetKit::AsyncService;
using System::ByteArray;

namespace {

const int kQuit = 0x7171;

// One recorded callback: `event` is the kind, `hid` the first integer (handle, timer id or
// wparam), `lparam` the second (listener, tag or lparam), and `data` a copy of the payload bytes.
struct Event {
	int event = -1;
	int hid = 0;
	int lparam = 0;
	std::string data;

	// Reads the 4 bytes at offset 4 of a leave payload, in host byte order, as the close code. A
	// payload shorter than 8 bytes yields -1, so a malformed leave never matches a real code.
	int LeaveCode() const
	{
		IINT32 code = -1;
		if (data.size() >= 8) memcpy(&code, data.data() + 4, 4);
		return code;
	}
};

// Copies exactly size() bytes starting at data(), so embedded zero bytes survive in the string.
std::string Text(const ByteArray &data)
{
	return std::string((const char *)data.data(), (size_t)data.size());
}

// Prefixes a 4-byte big-endian length that counts the header itself. For example, "bc" gives n =
// 6, so the frame is 00 00 00 06 followed by "bc".
std::string FrameBE32(const std::string &payload)
{
	IUINT32 n = (IUINT32)payload.size() + 4;
	std::string out;
	// Shifts 24, 16, 8 and 0 emit the most significant byte first.
	for (int shift = 24; shift >= 0; shift -= 8) out.push_back((char)((n >> shift) & 0xff));
	return out + payload;
}

// Records every event under a lock, so that a test thread can wait for
// what a service thread saw. A post of kQuit ends run_loop.
class RecordingService : public AsyncService {
public:
	// Optional hooks run on the service's thread right after the event is recorded, so a test can
	// reply from inside the callback.
	std::function<void(int hid, int lparam)> when_new;
	std::function<void(int hid, const std::string &data)> when_data;
	int inits = 0;
	int exits = 0;

	void on_init() override { inits++; }
	void on_exit() override { exits++; }
	void on_new(int hid, int lparam, ByteArray &data) override
	{
		Record(ASYNC_CORE_EVT_NEW, hid, lparam, Text(data));
		if (when_new) when_new(hid, lparam);
	}
	void on_leave(int hid, int tag, ByteArray &data) override
	{
		Record(ASYNC_CORE_EVT_LEAVE, hid, tag, Text(data));
	}
	void on_establish(int hid, int tag) override { Record(ASYNC_CORE_EVT_ESTAB, hid, tag, ""); }
	void on_data(int hid, int tag, ByteArray &data) override
	{
		Record(ASYNC_CORE_EVT_DATA, hid, tag, Text(data));
		if (when_data) when_data(hid, Text(data));
	}
	void on_push(int wparam, int lparam, ByteArray &data) override
	{
		Record(ASYNC_CORE_EVT_POST, wparam, lparam, Text(data));
	}
	// A kQuit post is not recorded; it only clears `running` so run_loop returns, and Events
	// therefore never contains the quit.
	void on_post(int wparam, int lparam, ByteArray &data) override
	{
		if (wparam == kQuit) {
			running = false;
			return;
		}
		Record(NetKit::NETKIT_EVT_POST, wparam, lparam, Text(data));
	}
	void on_timer(int id, int tag) override { Record(NetKit::NETKIT_EVT_TIMER, id, tag, ""); }
	void on_none() override { Record(NetKit::NETKIT_EVT_NONE, 0, 0, ""); }

	// Appending and notifying under the same mutex that WaitFor holds while scanning means a
	// waiter cannot miss an event recorded between its scan and its wait.
	void Record(int event, int hid, int lparam, const std::string &data)
	{
		std::lock_guard<std::mutex> hold(_mu);
		Event e;
		e.event = event;
		e.hid = hid;
		e.lparam = lparam;
		e.data = data;
		_events.push_back(e);
		_cv.notify_all();
	}

	// Returns a copy, so callers can iterate without holding the lock while the service thread
	// keeps recording.
	std::vector<Event> Events()
	{
		std::lock_guard<std::mutex> hold(_mu);
		return _events;
	}

	int Count(int event)
	{
		int n = 0;
		for (const Event &e : Events()) n += (e.event == event);
		return n;
	}

	// Waits (bounded) for an event that matches, while another thread
	// runs the service.
	bool WaitFor(const std::function<bool(const Event &)> &match, Event *out = nullptr,
		int seconds = 10)
	{
		// Each wake rescans the whole list from the start, so an event recorded before the call
		// also matches. The first match in recording order wins.
		std::unique_lock<std::mutex> hold(_mu);
		auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
		for (;;) {
			for (const Event &e : _events) {
				if (match(e)) {
					if (out) *out = e;
					return true;
				}
			}
			// wait_until releases the lock while blocked, and the fixed deadline keeps spurious
			// wake-ups from stretching the total wait past `seconds`.
			if (_cv.wait_until(hold, until) == std::cv_status::timeout) return false;
		}
	}

	// Runs the service on this thread until `done` holds (bounded).
	bool PumpUntil(const std::function<bool()> &done, int seconds = 10)
	{
		// Callbacks run on the calling thread here, so `done` may read variables the callbacks
		// write without any lock. `done` is checked after each 10 ms wait.
		auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
		while (std::chrono::steady_clock::now() < until) {
			wait(10);
			if (done()) return true;
		}
		return false;
	}

	// Port 0 lets the system pick a free port, which sockname then reads back. `*port` is left
	// untouched when the listen or the sockname call fails.
	long Listen(int header, int *port)
	{
		long hid = network.new_listen("127.0.0.1", 0, header);
		sockaddr_in a;
		int len = sizeof(a);
		if (hid >= 0 && network.sockname(hid, (sockaddr *)&a, &len) == 0) *port = ntohs(a.sin_port);
		return hid;
	}

private:
	std::mutex _mu;
	std::condition_variable _cv;
	std::vector<Event> _events;
};

// Runs a service's loop on its own thread; stops it with a posted quit.
class ServiceThread {
public:
	explicit ServiceThread(AsyncService &service) : _service(service)
	{
		// The loop starts in the constructor and runs until `running` is cleared, which only the
		// kQuit post in the destructor does for the services used here.
		_thread = std::thread([this] { _service.run_loop(10); });
	}
	// Posting from the test thread and then joining means the destructor returns only after
	// run_loop has exited. A ServiceThread declared after its service is destroyed first, so the
	// loop never outlives the service.
	~ServiceThread()
	{
		_service.network.msg_post(kQuit, 0, nullptr, 0);
		_thread.join();
	}

private:
	AsyncService &_service;
	std::thread _thread;
};

// A blocking loopback client whose receives give up after ten seconds.
class RawClient {
public:
	explicit RawClient(int port)
	{
		_fd = socket(AF_INET, SOCK_STREAM, 0);
		// SO_RCVTIMEO turns a blocking recv that would hang into a failure after ten seconds,
		// which RecvExact and AtEnd then report as false.
		timeval tv = {10, 0};
		setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
		sockaddr_in a;
		memset(&a, 0, sizeof(a));
		isockaddr_set((sockaddr *)&a, 0x7f000001u, port);
		// Later calls do not check `connected`; tests assert it themselves.
		connected = connect(_fd, (sockaddr *)&a, sizeof(a)) == 0;
	}
	~RawClient() { Close(); }

	void Close()
	{
		if (_fd >= 0) ::close(_fd);
		// Resetting to -1 makes the destructor's Close a no-op after an explicit Close.
		_fd = -1;
	}

	bool Send(const std::string &bytes)
	{
		// MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE. A short write counts as
		// failure.
		return ::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size();
	}

	bool RecvExact(size_t n, std::string *out)
	{
		out->assign(n, '\0');
		size_t got = 0;
		// A stream recv may return fewer bytes than asked, so it loops. A return of 0 (peer
		// closed) or below 0 (error or receive time-out) fails the whole read.
		while (got < n) {
			ssize_t r = recv(_fd, &(*out)[got], n - got, 0);
			if (r <= 0) return false;
			got += (size_t)r;
		}
		return true;
	}

	// the payload of one u32 big-endian frame (length counts the header)
	std::string RecvFrame()
	{
		std::string head, payload;
		if (!RecvExact(4, &head)) return "<none>";
		IUINT32 n = 0;
		for (int i = 0; i < 4; i++) n = (n << 8) | (unsigned char)head[i];
		if (n < 4 || !RecvExact(n - 4, &payload)) return "<bad>";
		return payload;
	}

	// True only when recv returns 0, the peer's orderly end of stream. A pending byte or a
	// time-out gives false.
	bool AtEnd()
	{
		char c;
		return recv(_fd, &c, 1, 0) == 0;
	}

	bool connected = false;

private:
	int _fd = -1;
};

bool IsLeave(const Event &e, int hid)
{
	return e.event == ASYNC_CORE_EVT_LEAVE && e.hid == hid;
}

// A listening NetKit and one accepted raw client, driven by hand.
struct AcceptedPair {
	// The test thread drives this NetKit directly through wait and read; no service or extra
	// thread is involved.
	NetKit::NetKit net;
	long listener = -1;
	long hid = -1;
	int port = 0;
	RawClient *client = nullptr;

	// Listens, connects the raw client, then pumps until the NEW event whose `l` is the listener;
	// its `w` becomes `hid`. If none arrives within ten seconds `hid` stays -1, which each test
	// asserts against.
	explicit AcceptedPair(int header)
	{
		listener = net.new_listen("127.0.0.1", 0, header);
		sockaddr_in a;
		int len = sizeof(a);
		net.sockname(listener, (sockaddr *)&a, &len);
		port = ntohs(a.sin_port);
		client = new RawClient(port);
		// Messages before the matching NEW are consumed and discarded.
		Next([&](int ev, long w, long l, const std::string &) {
			if (ev == ASYNC_CORE_EVT_NEW && l == listener) {
				hid = w;
				return true;
			}
			return false;
		});
	}
	// Only `client` is heap-owned; deleting it closes the socket before the member `net` is
	// destroyed.
	~AcceptedPair() { delete client; }

	// reads (bounded) until `match` accepts a message
	bool Next(const std::function<bool(int, long, long, const std::string &)> &match)
	{
		// Every message read is consumed whether it matches or not, so a caller's `match` must
		// note anything it needs from earlier messages, as the filter and close tests do. All
		// queued messages are drained after each 10 ms wait.
		auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (std::chrono::steady_clock::now() < until) {
			net.wait(10);
			int ev;
			long w, l;
			std::string data;
			while (net.read(ev, w, l, data) >= 0) {
				if (match(ev, w, l, data)) return true;
			}
		}
		return false;
	}

	// waits (bounded) until a message is queued, without taking it
	bool Queued()
	{
		auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (std::chrono::steady_clock::now() < until) {
			net.wait(10);
			int ev;
			long w, l;
			// A null buffer of size 0 is how the tests probe for a queued message; the close and
			// timer tests depend on that message still being readable afterwards.
			if (net.read(ev, w, l, nullptr, 0) >= 0) return true;
		}
		return false;
	}
};

}  // namespace

//---------------------------------------------------------------------
// Exchanges through the service
//---------------------------------------------------------------------
TEST(AsyncServiceExchange, RawClientGetsGreetingAndFramedEchoes)
{
	RecordingService server;
	int port = 0;
	long listener = server.Listen(ASYNC_HDR_U32BE, &port);
	ASSERT_GE(listener, 0);
	int header_seen = -1;
	// Only sessions accepted from this listener get the greeting, and the header is read inside
	// the callback, while the session still exists.
	server.when_new = [&](int hid, int lparam) {
		if (lparam != listener) return;
		header_seen = server.network.session(hid)->header();
		// The send is framed by the session's u32 big-endian header: length 4 + 7 = 11, hence the
		// 0x0b the client checks below.
		server.network.send(hid, std::string("welcome"));
	};
	server.when_data = [&](int hid, const std::string &data) {
		server.network.send(hid, "echo:" + data);
	};
	// Declared after both hooks are set, so the service thread never sees them change, and
	// declared after `server`, so it is destroyed first.
	ServiceThread running(server);

	RawClient client(port);
	ASSERT_TRUE(client.connected);
	std::string head;
	ASSERT_TRUE(client.RecvExact(4, &head));
	EXPECT_EQ(head, std::string("\x00\x00\x00\x0b", 4));
	std::string greeting;
	ASSERT_TRUE(client.RecvExact(7, &greeting));
	EXPECT_EQ(greeting, "welcome");

	// Three frames in one send check that the server splits a single stream write into three DATA
	// events and echoes them in order.
	ASSERT_TRUE(client.Send(FrameBE32("a") + FrameBE32("bc") + FrameBE32("def")));
	EXPECT_EQ(client.RecvFrame(), "echo:a");
	EXPECT_EQ(client.RecvFrame(), "echo:bc");
	EXPECT_EQ(client.RecvFrame(), "echo:def");

	Event accepted;
	// By now the NEW event is already recorded, so this returns at once with the accepted hid.
	ASSERT_TRUE(server.WaitFor([&](const Event &e) {
		return e.event == ASYNC_CORE_EVT_NEW && e.lparam == listener;
	},
		&accepted));
	// Closing the client is what triggers the leave. Its code must be ASYNC_CORE_CLOSE_PEER, and
	// afterwards the session lookup returns nullptr.
	client.Close();
	Event left;
	ASSERT_TRUE(server.WaitFor([&](const Event &e) { return IsLeave(e, accepted.hid); }, &left));
	EXPECT_EQ(left.LeaveCode(), ASYNC_CORE_CLOSE_PEER);
	EXPECT_EQ(header_seen, ASYNC_HDR_U32BE);
	EXPECT_EQ(server.network.session(accepted.hid), nullptr);
}

TEST(AsyncServiceExchange, TwoServicesTalkThroughCallbacks)
{
	RecordingService server;
	int port = 0;
	ASSERT_GE(server.Listen(ASYNC_HDR_U16LE, &port), 0);
	server.cb_on_data = [&](int hid, int, ByteArray &data) {
		// Echoes the whole array back: position 0 with length -1 sends everything, as the range
		// test shows.
		server.network.send(hid, data, 0, -1);
	};
	ServiceThread running(server);

	RecordingService client;
	// new_connect returns a hid before the connection exists, and the session is already in
	// outgoing mode.
	long out = client.network.new_connect("127.0.0.1", port, ASYNC_HDR_U16LE);
	ASSERT_GE(out, 0);
	EXPECT_EQ(client.network.session(out)->mode(), ASYNC_CORE_NODE_OUT);
	std::vector<std::string> replies;
	// Sending waits for the establish callback. The 3000-byte message still fits the u16 length
	// header.
	client.cb_on_establish = [&](int hid, int, ByteArray &) {
		client.network.send(hid, std::string("ping"));
		client.network.send(hid, std::string(3000, 'x'));
	};
	client.cb_on_data = [&](int, int, ByteArray &data) {
		EXPECT_EQ(data.position(), 0);
		replies.push_back(Text(data));
	};
	// The client is pumped on the test thread, so `replies` is only touched by this thread.
	ASSERT_TRUE(client.PumpUntil([&] { return replies.size() == 2; }));
	EXPECT_EQ(replies[0], "ping");
	EXPECT_EQ(replies[1], std::string(3000, 'x'));

	std::vector<Event> seen = client.Events();
	ASSERT_GE(seen.size(), 2u);
	// An outgoing connection's NEW carries lparam 0, where an accepted one carries its listener,
	// and ESTAB follows it.
	EXPECT_EQ(seen[0].event, ASYNC_CORE_EVT_NEW);
	EXPECT_EQ(seen[0].lparam, 0);
	EXPECT_EQ(seen[1].event, ASYNC_CORE_EVT_ESTAB);
}

TEST(AsyncServiceExchange, SendOfByteArrayRangeSendsTheChosenBytes)
{
	AcceptedPair pair(ASYNC_HDR_U32BE);
	ASSERT_GE(pair.hid, 0);
	ByteArray array(std::string("abcdefgh"));
	// Each row is a send of `array` from `pos` for `length` bytes. The result is the payload byte
	// count, or -1 with nothing sent. For example, {6, 10} clamps to the two remaining bytes "gh",
	// while {8, -1} (start at the end) and {0, 0} are refused.
	struct Case {
		int pos;
		int length;
		const char *sent;  // nullptr: -1 and nothing sent
	} cases[] = {
		{0, -1, "abcdefgh"},
		{2, 3, "cde"},
		{6, 10, "gh"},
		{8, -1, nullptr},
		{9, 2, nullptr},
		{0, 0, nullptr},
		{-2, -1, "abcdef"},
		{-2, 4, "ab"},
		{-1, 20, "abcdefgh"},
		{-5, 3, nullptr},
	};
	// Only accepted rows produce frames, so the client must read exactly these payloads in table
	// order.
	std::vector<std::string> expected;
	for (const Case &c : cases) {
		long hr = pair.net.send(pair.hid, array, c.pos, c.length);
		if (c.sent == nullptr) {
			EXPECT_EQ(hr, -1) << c.pos << "," << c.length;
		} else {
			EXPECT_EQ(hr, (long)strlen(c.sent)) << c.pos << "," << c.length;
			expected.push_back(c.sent);
		}
	}
	// The client's blocking reads never pump `net`, so a zero-time wait first gives the network a
	// pass in which the queued frames can be written.
	pair.net.wait(0);
	for (const std::string &want : expected) EXPECT_EQ(pair.client->RecvFrame(), want);
}

//---------------------------------------------------------------------
// Session time-outs and closes
//---------------------------------------------------------------------
TEST(AsyncServiceSessions, SilentConnectionIsClosedWithTimeoutCode)
{
	RecordingService server;
	int port = 0;
	long listener = server.Listen(ASYNC_HDR_U32BE, &port);
	// The 99 sentinel shows whether the hook ever ran; set_timeout returns 0 for an accepted
	// connection.
	int set_result = 99;
	server.when_new = [&](int hid, int lparam) {
		if (lparam == listener) set_result = server.network.set_timeout(hid, 200);
	};
	ServiceThread running(server);

	RawClient client(port);
	ASSERT_TRUE(client.connected);
	Event accepted, left;
	ASSERT_TRUE(server.WaitFor([&](const Event &e) {
		return e.event == ASYNC_CORE_EVT_NEW && e.lparam == listener;
	},
		&accepted));
	// The client sends nothing, so the 200 ms time-out closes the session with
	// NETKIT_CLOSE_TIMEOUT and the client sees an orderly end of stream.
	ASSERT_TRUE(server.WaitFor([&](const Event &e) { return IsLeave(e, accepted.hid); }, &left));
	EXPECT_EQ(set_result, 0);
	EXPECT_EQ(left.LeaveCode(), NetKit::NETKIT_CLOSE_TIMEOUT);
	EXPECT_TRUE(client.AtEnd());
}

TEST(AsyncServiceSessions, TrafficKeepsTheTimeoutFromFiring)
{
	AcceptedPair pair(ASYNC_HDR_U32BE);
	ASSERT_GE(pair.hid, 0);
	ASSERT_EQ(pair.net.set_timeout(pair.hid, 1000), 0);
	// three times the time-out, with a message every 100 ms
	bool left = false;
	// Each pass sends a frame and consumes messages up to its DATA event, or up to a leave, which
	// stops the loop early.
	auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
	while (std::chrono::steady_clock::now() < until && !left) {
		ASSERT_TRUE(pair.client->Send(FrameBE32("tick")));
		pair.Next([&](int ev, long w, long, const std::string &) {
			left = left || (ev == ASYNC_CORE_EVT_LEAVE && w == pair.hid);
			return ev == ASYNC_CORE_EVT_DATA || left;
		});
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	EXPECT_FALSE(left);
	// once it goes quiet the time-out closes it
	std::string code;
	// Once quiet, the one-second time-out fires well within Next's ten-second bound.
	ASSERT_TRUE(pair.Next([&](int ev, long w, long, const std::string &data) {
		if (ev != ASYNC_CORE_EVT_LEAVE || w != pair.hid) return false;
		code = data;
		return true;
	}));
	// The Event is used only to decode the close code from the leave payload.
	Event e;
	e.data = code;
	EXPECT_EQ(e.LeaveCode(), NetKit::NETKIT_CLOSE_TIMEOUT);
}

TEST(AsyncServiceSessions, SetTimeoutOnlyForConnections)
{
	AcceptedPair pair(ASYNC_HDR_U32BE);
	ASSERT_GE(pair.hid, 0);
	long dgram = pair.net.new_dgram("127.0.0.1", 0, 1);
	ASSERT_GE(dgram, 0);
	// A zero `ms` on an accepted connection stops its timer but still returns 0. Listeners,
	// datagram handles and unknown hids are refused with -1 and never get a timer.
	struct Case {
		const char *name;
		long hid;
		int ms;
		int expected;
		bool started;
	} cases[] = {
		{"accepted", pair.hid, 500, 0, true},
		{"accepted, stopped", pair.hid, 0, 0, false},
		{"listener", pair.listener, 500, -1, false},
		{"datagram", dgram, 500, -1, false},
		{"unknown", 0x7fff0000L, 500, -1, false},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(pair.net.set_timeout(c.hid, c.ms), c.expected) << c.name;
		const NetKit::AsyncSession *s = pair.net.session(c.hid);
		// For the unknown hid, session returns nullptr, and the short circuit makes "started"
		// false without dereferencing it.
		EXPECT_EQ(s != nullptr && s->timer_started(), c.started) << c.name;
	}
}

TEST(AsyncServiceSessions, GracefulCloseDeliversQueuedReplyThenEnds)
{
	// The rows show that a 10 ms request leaves a 50 ms time-out while 5000 stays 5000. With
	// shutdown the leave code is 1; without it the session ends by time-out.
	struct Case {
		bool shutdown;
		int ms;
		int timeout;  // the session's time-out after the call
		int code;     // close code of the leave event
	} cases[] = {
		{true, 10, 50, 1},
		{false, 10, 50, NetKit::NETKIT_CLOSE_TIMEOUT},
		{true, 5000, 5000, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "shutdown " << c.shutdown << " ms " << c.ms);
		// A fresh pair per row keeps sessions and queued messages from one row out of the next.
		AcceptedPair pair(ASYNC_HDR_U32BE);
		ASSERT_GE(pair.hid, 0);
		ASSERT_TRUE(pair.client->Send(FrameBE32("bye")));
		ASSERT_TRUE(pair.Next([&](int ev, long, long, const std::string &) {
			return ev == ASYNC_CORE_EVT_DATA;
		}));
		// "later" is queued before the graceful close and must still reach the client before end
		// of stream.
		pair.net.send(pair.hid, std::string("later"));
		ASSERT_EQ(pair.net.graceful_close(pair.hid, c.ms, c.shutdown), 0);
		EXPECT_EQ(pair.net.session(pair.hid)->timeout(), c.timeout);
		EXPECT_TRUE(pair.net.session(pair.hid)->closing());
		std::string leave;
		ASSERT_TRUE(pair.Next([&](int ev, long w, long, const std::string &data) {
			if (ev != ASYNC_CORE_EVT_LEAVE || w != pair.hid) return false;
			leave = data;
			return true;
		}));
		Event e;
		e.data = leave;
		EXPECT_EQ(e.LeaveCode(), c.code);
		EXPECT_EQ(pair.client->RecvFrame(), "later");
		EXPECT_TRUE(pair.client->AtEnd());
	}
}

TEST(AsyncServiceSessions, DataQueuedBeforeCloseIsDroppedAsNone)
{
	AcceptedPair pair(ASYNC_HDR_U32BE);
	ASSERT_GE(pair.hid, 0);
	ASSERT_TRUE(pair.client->Send(FrameBE32("one") + FrameBE32("two") + FrameBE32("three")));
	// Waits until the frames are queued but left unread, so close hits data already in the queue.
	ASSERT_TRUE(pair.Queued());
	// Already-queued DATA messages for the closed hid are read back as NETKIT_EVT_NONE with empty
	// data, never as DATA. The leave carries the caller's code 77.
	ASSERT_EQ(pair.net.close(pair.hid, 77), 0);
	int nones = 0, datas = 0;
	std::string leave;
	ASSERT_TRUE(pair.Next([&](int ev, long w, long, const std::string &data) {
		nones += (ev == NetKit::NETKIT_EVT_NONE && data.empty());
		datas += (ev == ASYNC_CORE_EVT_DATA);
		if (ev != ASYNC_CORE_EVT_LEAVE || w != pair.hid) return false;
		leave = data;
		return true;
	}));
	EXPECT_GE(nones, 1);
	EXPECT_EQ(datas, 0);
	Event e;
	e.data = leave;
	EXPECT_EQ(e.LeaveCode(), 77);
}

//---------------------------------------------------------------------
// Timers and posted messages
//---------------------------------------------------------------------
TEST(AsyncServiceTimers, CountedTimerDeliversEveryExpiryWithIdAndTag)
{
	// late: every period has passed before the first wait, so all three
	// expiries are queued together after the timer has stopped itself
	for (bool late : {false, true}) {
		SCOPED_TRACE(late ? "late" : "in time");
		RecordingService service;
		// Tag 42 comes back as lparam on each expiry, and ids start at or above the reserved
		// range.
		int id = service.network.timer_create(42);
		ASSERT_GE(id, (int)NetKit::NetKit::RESERVED_TIMERS);
		ASSERT_EQ(service.network.timer_start(id, 20, 3), 0);
		// 150 ms exceeds three 20 ms periods, so all three expiries are due before the service
		// first waits.
		if (late) std::this_thread::sleep_for(std::chrono::milliseconds(150));
		ASSERT_TRUE(service.PumpUntil([&] { return service.Count(NetKit::NETKIT_EVT_TIMER) >= 3; }));
		// nothing more comes once the count has run out
		auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
		while (std::chrono::steady_clock::now() < until) service.wait(10);
		// After the extra 150 ms of pumping, exactly three events means the count of 3 stopped the
		// timer.
		std::vector<Event> seen = service.Events();
		ASSERT_EQ(seen.size(), 3u);
		for (const Event &e : seen) {
			EXPECT_EQ(e.event, NetKit::NETKIT_EVT_TIMER);
			EXPECT_EQ(e.hid, id);
			EXPECT_EQ(e.lparam, 42);
		}
		EXPECT_EQ(service.network.timer_kill(id), 0);
		// A killed id can no longer be started.
		EXPECT_EQ(service.network.timer_start(id, 20, 1), -1);
	}
}

TEST(AsyncServiceTimers, ExpiryOfATimerStoppedBeforeItIsReadIsNone)
{
	struct Case {
		const char *name;
		int repeat;
		std::function<int(NetKit::NetKit &, int)> after_queue;
		int expected;
	} cases[] = {
		{"periodic, stopped", 0, [](NetKit::NetKit &n, int id) { return n.timer_stop(id); }, NetKit::NETKIT_EVT_NONE},
		{"periodic, killed", 0, [](NetKit::NetKit &n, int id) { return n.timer_kill(id); }, NetKit::NETKIT_EVT_NONE},
		{"single, untouched", 1, [](NetKit::NetKit &, int) { return 0; }, NetKit::NETKIT_EVT_TIMER},
		{"single, stopped", 1, [](NetKit::NetKit &n, int id) { return n.timer_stop(id); }, NetKit::NETKIT_EVT_NONE},
	};
	for (const Case &c : cases) {
		NetKit::NetKit net;
		int id = net.timer_create(5);
		ASSERT_EQ(net.timer_start(id, 10, c.repeat), 0) << c.name;
		int ev = -1;
		long w = 0, l = 0;
		auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		// Probes until an expiry is queued, without taking it, so after_queue acts on a message
		// already waiting.
		while (std::chrono::steady_clock::now() < until) {
			net.wait(5);
			if (net.read(ev, w, l, nullptr, 0) >= 0) break;
		}
		EXPECT_EQ(c.after_queue(net, id), 0) << c.name;
		std::string data;
		ASSERT_EQ(net.read(ev, w, l, data), 0) << c.name;
		EXPECT_EQ(ev, c.expected) << c.name;
		EXPECT_EQ(w, id) << c.name;
	}
}

TEST(AsyncServicePosts, PostedMessageIsReadBeforeQueuedCoreMessages)
{
	NetKit::NetKit net;
	// The push is queued first, yet the posted message is read before it.
	net.msg_push(1, 10, "pushed", 6);
	net.msg_post(2, 20, "posted", 6);
	net.wait(0);
	std::vector<std::pair<int, std::string>> order;
	int ev;
	long w, l;
	std::string data;
	while (net.read(ev, w, l, data) >= 0) order.push_back({ev, data});
	ASSERT_EQ(order.size(), 2u);
	EXPECT_EQ(order[0], std::make_pair((int)NetKit::NETKIT_EVT_POST, std::string("posted")));
	EXPECT_EQ(order[1], std::make_pair((int)ASYNC_CORE_EVT_POST, std::string("pushed")));
}

TEST(AsyncServicePosts, MessagesFromAnotherThreadArriveInOrderAndWakeTheLoop)
{
	const int kCount = 200;
	RecordingService service;
	// a long timer ends the loop should a message never come
	int guard = service.network.timer_create(0);
	// A single 10 s expiry stops the loop, through cb_on_timer, if messages ever went missing.
	service.network.timer_start(guard, 10000, 1);
	service.cb_on_timer = [&](int, int, ByteArray &) { service.running = false; };
	int posted = 0, pushed = 0;
	service.cb_on_post = [&](int, int, ByteArray &) {
		// Whichever callback completes the second count clears `running`. Both counters are
		// written only on the loop thread and read after join.
		if (++posted == kCount && pushed == kCount) service.running = false;
	};
	service.cb_on_push = [&](int, int, ByteArray &) {
		if (++pushed == kCount && posted == kCount) service.running = false;
	};
	std::thread poster([&] {
		for (int i = 0; i < kCount; i++) {
			std::string text = std::to_string(i);
			service.network.msg_post(i, -i, text.data(), (long)text.size());
			service.network.msg_push(i, i, text.data(), (long)text.size());
		}
	});
	// a long wait: only the posts' wake-ups make it return early
	service.run_loop(5000);
	// The loop has already returned here; join only waits for the poster to finish its last sends.
	poster.join();
	ASSERT_EQ(posted, kCount);
	ASSERT_EQ(pushed, kCount);
	int next_post = 0, next_push = 0;
	// Posts must arrive with hid i, lparam -i and data i in sending order, and pushes with hid i
	// in their own order.
	for (const Event &e : service.Events()) {
		if (e.event == NetKit::NETKIT_EVT_POST) {
			EXPECT_EQ(e.hid, next_post);
			EXPECT_EQ(e.lparam, -next_post);
			EXPECT_EQ(e.data, std::to_string(next_post));
			next_post++;
		} else if (e.event == ASYNC_CORE_EVT_POST) {
			EXPECT_EQ(e.hid, next_push);
			next_push++;
		}
	}
}

//---------------------------------------------------------------------
// Service life cycle
//---------------------------------------------------------------------
TEST(AsyncServiceLifecycle, InitAndExitRunOnceAndStoppedServiceDoesNotWait)
{
	int exits_after_destruction = 0;
	{
		RecordingService service;
		// A fresh service's zero-time wait reports true.
		EXPECT_TRUE(service.wait(0));
		EXPECT_TRUE(service.startup());
		EXPECT_EQ(service.inits, 1);
		service.shutdown();
		// The second shutdown adds no exit, and startup after shutdown runs on_init again.
		service.shutdown();
		EXPECT_EQ(service.exits, 1);
		EXPECT_TRUE(service.startup());
		EXPECT_EQ(service.inits, 2);
		service.running = false;
		// With `running` cleared, wait returns false.
		EXPECT_FALSE(service.wait(0));
		// Read while the service is still alive; leaving the scope destroys the counter with the
		// service.
		exits_after_destruction = service.exits;
	}
	EXPECT_EQ(exits_after_destruction, 1);
}

//---------------------------------------------------------------------
// Filters
//---------------------------------------------------------------------
namespace {

// Counts filter init, quit and destructor calls, outliving the filter so a test can see its
// deletion.
struct ServiceFilterLog {
	int inits = 0;
	int quits = 0;
	int deleted = 0;
};

// Upper-cases what arrives and brackets what is sent.
class ShoutFilter : public NetKit::AsyncFilter {
public:
	explicit ShoutFilter(ServiceFilterLog *log) : _log(log) {}
	~ShoutFilter() override { _log->deleted++; }
	long on_input(const void *data, long size) override
	{
		std::string text((const char *)data, (size_t)size);
		// The cast to unsigned char keeps toupper defined for bytes above 127.
		for (char &ch : text) ch = (char)toupper((unsigned char)ch);
		return core_push(text.data(), (long)text.size());
	}
	long on_write(const void *data, long size) override
	{
		std::string text = "[" + std::string((const char *)data, (size_t)size) + "]";
		// Returns core_send's result, so a caller's send reports the bracketed length.
		return core_send(text.data(), (long)text.size());
	}
	void on_init() override { _log->inits++; }
	void on_quit() override { _log->quits++; }

private:
	ServiceFilterLog *_log;
};

}  // namespace

TEST(AsyncServiceFilters, FilterSeesTrafficAndIsDeletedWithItsConnection)
{
	ServiceFilterLog log;
	{
		AcceptedPair pair(ASYNC_HDR_U32BE);
		ASSERT_GE(pair.hid, 0);
		// install calls on_init once at once. The network then owns the filter.
		ASSERT_TRUE(pair.net.install(pair.hid, new ShoutFilter(&log)));
		EXPECT_EQ(log.inits, 1);

		ASSERT_TRUE(pair.client->Send(FrameBE32("quiet")));
		std::string got;
		ASSERT_TRUE(pair.Next([&](int ev, long, long, const std::string &data) {
			got = data;
			return ev == ASYNC_CORE_EVT_DATA;
		}));
		EXPECT_EQ(got, "QUIET");
		// 5 is the length of "[out]", the filter's output, not of "out".
		EXPECT_EQ(pair.net.send(pair.hid, std::string("out")), 5);
		pair.net.wait(0);
		EXPECT_EQ(pair.client->RecvFrame(), "[out]");

		pair.net.close(pair.hid, 5);
		ASSERT_TRUE(pair.Next([&](int ev, long w, long, const std::string &) {
			return ev == ASYNC_CORE_EVT_LEAVE && w == pair.hid;
		}));
		// The leave runs on_quit and deletes the filter exactly once; leaving the scope adds no
		// second delete.
		EXPECT_EQ(log.quits, 1);
		EXPECT_EQ(log.deleted, 1);
	}
	EXPECT_EQ(log.deleted, 1);
}

TEST(AsyncServiceFilters, FilterForAnUnknownHidIsDeletedAndRefused)
{
	ServiceFilterLog log;
	NetKit::NetKit net;
	// Even a refused install takes ownership: the filter is deleted at once and on_init never
	// runs.
	EXPECT_FALSE(net.install(0x12340001L, new ShoutFilter(&log)));
	EXPECT_EQ(log.deleted, 1);
	EXPECT_EQ(log.inits, 0);
}

TEST(AsyncServiceFilters, UnboundFilterRefusesEveryCoreCall)
{
	ServiceFilterLog log;
	ShoutFilter filter(&log);
	// A filter never installed has no connection, so every core call returns -1.
	EXPECT_EQ(filter.core_send("x", 1), -1);
	EXPECT_EQ(filter.core_push("x", 1), -1);
	EXPECT_EQ(filter.core_close(3), -1);
}

//---------------------------------------------------------------------
// Stream reader and byte buffer
//---------------------------------------------------------------------
TEST(AsyncReaderModes, CutsBytesLinesAndBlocks)
{
	System::MemNode pool(256, 64);
	NetKit::AsyncReader reader(&pool);
	std::string item;

	reader.mode(NetKit::AsyncReader::READ_LINE, '\n');
	// A line includes its '\n'. "cd" stays buffered and read returns -1 until a full line arrives;
	// then the next feed completes it as "cde\n".
	reader.feed("ab\ncd", 5);
	EXPECT_EQ(reader.read(item), 3);
	EXPECT_EQ(item, "ab\n");
	EXPECT_EQ(reader.read(item), -1);
	reader.feed("e\nfghij", 7);
	EXPECT_EQ(reader.read(item), 4);
	EXPECT_EQ(item, "cde\n");

	// Switching mode keeps buffered bytes. "fghij" yields "fgh", and the remaining "ij" is short
	// of 3, so -1.
	reader.mode(NetKit::AsyncReader::READ_BLOCK, 3);
	EXPECT_EQ(reader.read(item), 3);
	EXPECT_EQ(item, "fgh");
	EXPECT_EQ(reader.read(item), -1);

	reader.mode(NetKit::AsyncReader::READ_BYTE, 0);
	char one[4];
	// Byte mode hands out one byte even with room for four; 'j' stays buffered until clear drops
	// it.
	EXPECT_EQ(reader.read(one, sizeof(one)), 1);
	EXPECT_EQ(one[0], 'i');

	reader.clear();
	EXPECT_EQ(reader.read(item), -1);
}

TEST(AsyncReaderModes, ReadIntoByteBufferAppendsAtTailOrResets)
{
	NetKit::AsyncReader reader;
	reader.mode(NetKit::AsyncReader::READ_BLOCK, 4);
	reader.feed("1234567890ab", 12);
	System::ByteBuffer buffer(2, 2);
	// Without reset, each block is appended at the tail ("1234" then "5678"). With reset the
	// content is replaced by "90ab", and head room is 2 in both cases.
	EXPECT_EQ(reader.read(&buffer, false), 4);
	EXPECT_EQ(reader.read(&buffer, false), 4);
	EXPECT_EQ(std::string((const char *)buffer.data(), buffer.size()), "12345678");
	EXPECT_EQ(buffer.head_room(), 2u);
	EXPECT_EQ(reader.read(&buffer, true), 4);
	EXPECT_EQ(std::string((const char *)buffer.data(), buffer.size()), "90ab");
	EXPECT_EQ(buffer.head_room(), 2u);
	// All 12 bytes have been taken, so -1.
	EXPECT_EQ(reader.read(&buffer, true), -1);
}

TEST(ByteBufferEnds, HeadAndTailValuesAndTheirLimits)
{
	System::ByteBuffer buffer(8, 6);
	// Multi-byte values are stored least significant byte first: the tail gets 01 02 03 04, the
	// head 16-bit adds aa bb in front, and the head byte 7f goes before everything.
	buffer.push_tail_uint32(0x04030201u);
	buffer.push_head_uint16(0xbbaa);
	buffer.push_head_uint8(0x7f);
	ASSERT_EQ(buffer.size(), 7u);
	EXPECT_EQ(std::string((const char *)buffer.data(), 7), "\x7f\xaa\xbb\x01\x02\x03\x04");
	// The last two bytes 03 04 read back as 0x0403; then 7f leaves, and aa bb 01 02 read back as
	// 0x0201bbaa.
	EXPECT_EQ(buffer.pop_tail_uint16(), 0x0403);
	EXPECT_EQ(buffer.pop_head_uint8(), 0x7f);
	EXPECT_EQ(buffer.pop_head_uint32(), 0x0201bbaau);
	EXPECT_EQ(buffer.size(), 0u);

	// The copy has its own storage; appending to it leaves the original empty.
	System::ByteBuffer copy(buffer);
	copy.push_tail("xyz", 3);
	EXPECT_EQ(buffer.size(), 0u);
	EXPECT_EQ(copy.size(), 3u);

	// Each call breaks a range rule and must throw with exactly this message: a head past
	// capacity, a tail past the storage, or a tail before the head.
	struct Case {
		const char *name;
		std::function<void()> call;
		const char *what;
	} cases[] = {
		{"reset past the storage", [&] { buffer.reset(buffer.capacity() + 1); },
			"ByteBuffer: head exceeds capacity"},
		{"tail past the storage", [&] { buffer.advance_tail((ptrdiff_t)buffer.tail_room() + 1); },
			"ByteBuffer: tail out of range"},
		{"tail before the head", [&] { buffer.advance_tail(-1); },
			"ByteBuffer: tail out of range"},
	};
	for (const Case &c : cases) {
		try {
			c.call();
			ADD_FAILURE() << c.name << ": no throw";
		} catch (const std::exception &e) {
			EXPECT_STREQ(e.what(), c.what) << c.name;
		}
	}
	// Popping from an empty buffer throws std::length_error.
	EXPECT_THROW(buffer.pop_head_uint8(), std::length_error);
}
