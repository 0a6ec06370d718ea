// The control channel's three transports against a loopback control server:
// queued messages reach the server, server messages reach the receive
// callback whole, the link comes back after the server restarts, and a
// first connection that cannot be made is reported negative.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ControlChannel.h"
#include "ControlStream.h"
#include "EngineLog.h"
#include "fakes/FakeControlServer.h"
#include "support/control_timings.h"
#include "support/engine_capture.h"
#include "support/session_players.h"
#include "support/wait.h"

using fakes::FakeControlServer;
using Transport = FakeControlServer::Transport;

namespace {

//---------------------------------------------------------------------
// What the transports report, captured process-wide
//---------------------------------------------------------------------
std::mutex g_seenLock;
// Every status the transport reports through its status callback, in the order it arrives. The
// transport thread appends while the test thread reads, so every access takes g_seenLock. SetUp
// empties it, so a test sees only its own transport's statuses.
std::vector<int> g_transportStatuses;
// Each server message handed to the receive callback, copied with the length the callback was
// given. Zero bytes inside a body are therefore kept, and a comparison catches a length that was
// cut short.
std::vector<std::string> g_delivered;

// Runs on the transport's thread and is registered in SetUp before any transport starts, so the
// first status cannot be missed.
void CaptureTransportStatus(int status)
{
	std::lock_guard<std::mutex> guard(g_seenLock);
	g_transportStatuses.push_back(status);
}

void CaptureMessage(const char *message, int length)
{
	std::lock_guard<std::mutex> guard(g_seenLock);
	g_delivered.emplace_back(message, (size_t)length);
}

// Copies the vector under the lock, so an assertion compares against a fixed copy rather than a
// vector the transport thread may still be growing. Only for the two globals guarded by
// g_seenLock.
template <typename T>
std::vector<T> Snapshot(const std::vector<T> &source)
{
	std::lock_guard<std::mutex> guard(g_seenLock);
	return source;
}

const auto CountLines = support::EngineLogLinesWith;

// A count rather than a position, because a transport that reconnects reports the same status
// again. Callers check with >= for that reason.
int CountStatus(int status)
{
	std::lock_guard<std::mutex> guard(g_seenLock);
	return (int)std::count(g_transportStatuses.begin(), g_transportStatuses.end(), status);
}

// Polls until the condition holds; false after the limit (generous: only a
// broken transport ever reaches it).
bool Eventually(const std::function<bool()> &condition, int limitMs = 10000)
{
	// The 10-second default only matters on failure: a condition that holds returns true as soon
	// as a poll sees it.
	return support::WaitUntil(condition, limitMs, 5);
}

//---------------------------------------------------------------------
// Fixture: one transport on its own thread against one fake server
//---------------------------------------------------------------------
class TransportTest : public ::testing::Test {
protected:
	// Order matters here. The globals are emptied and the callbacks registered before any
	// transport thread exists, so nothing from the new run is lost. The network-change state is
	// reset because an earlier test may have left a change pending.
	void SetUp() override
	{
		{
			std::lock_guard<std::mutex> guard(g_seenLock);
			g_transportStatuses.clear();
			g_delivered.clear();
		}
		// Must succeed before anything is queued, because some tests queue messages before
		// StartTransport.
		ASSERT_EQ(0, ctrl_queue_init());
		support::StartEngineLog();
		ctrl_client_set_status_callback(CaptureTransportStatus);
		ctrl_client_set_receive_callback(CaptureMessage);
		networkChangeState.store(NETWORK_CHANGE_NONE);
		_running = 1;
		_settings.serverName = "127.0.0.1";
		// The transport thread reads the flag through this pointer. The fixture must therefore
		// outlive the thread, and TearDown joins the thread before the fixture goes away.
		_settings.running = &_running;
		_settings.timings = support::QuickControlTimings(ControlChannelTimings(), 1000);
	}

	// The transport is joined first, so its thread never logs into a stopped log or calls a
	// callback while it is being unregistered.
	void TearDown() override
	{
		StopTransport();
		support::StopEngineLog();
		ctrl_client_set_status_callback(nullptr);
		ctrl_client_set_receive_callback(nullptr);
		networkChangeState.store(NETWORK_CHANGE_NONE);
	}

	// A fresh FirstConnectResult is made per start, and its future is taken before the thread
	// runs, so FirstConnect can wait on it. Only the ENet and Rudp threads are given the result.
	// For TCP, FirstConnect would just time out with -100, so the tests call it only for the other
	// two. Do not change _settings after this call: the thread reads it concurrently.
	void StartTransport(Transport transport, int port)
	{
		_settings.controllerPort = port;
		_result = std::make_shared<FirstConnectResult>();
		_firstConnect = _result->future();
		_thread = std::thread([this, transport] {
			switch (transport) {
			case Transport::Enet:
				ctrl_client_thread_enet(&_settings, _result);
				break;
			case Transport::Tcp:
				ctrl_client_thread_evpp(&_settings);
				break;
			case Transport::Rudp:
				ctrl_client_thread_rudp(_result, &_settings, 0);
				break;
			}
		});
	}

	// Returns at once if no thread was started or it was already joined, as happens after a test
	// joins _thread itself. The flag is cleared before the notify, so a thread blocked on the
	// queue's condition variable wakes up, sees 0 and leaves. Without the notify, the join could
	// wait until the next message arrived.
	void StopTransport()
	{
		if (!_thread.joinable()) return;
		_running = 0;
		g_ctrlQueueWakeup.notify_all();
		_thread.join();
	}

	// -100 when no result came in time
	int FirstConnect(int limitMs = 10000)
	{
		// -100 lies outside the results the transports set (0 and -1), so a timeout is told apart
		// from a failed connect. std::future::get may be called only once, so FirstConnect is
		// called at most once per start.
		if (_firstConnect.wait_for(std::chrono::milliseconds(limitMs)) != std::future_status::ready) return -100;
		return _firstConnect.get();
	}

	// Up and ready to send: ENet and Rudp drop what was queued before each
	// reconnect, so wait for the transport's own "connected".
	void WaitLinked(Transport transport, FakeControlServer &server, int connections)
	{
		// connections counts every acceptance since the server object was made, so after a restart
		// the caller passes 2, not 1.
		ASSERT_TRUE(server.WaitAccepted(connections, 10000));
		if (transport != Transport::Tcp) {
			ASSERT_TRUE(Eventually([&] { return CountStatus(CONN_STATUS_CONNECTED) >= connections; }));
		}
	}

	ControlChannelSettings _settings;
	std::atomic<int32_t> _running{0};
	FirstConnectResultPtr _result;
	std::future<int> _firstConnect;
	std::thread _thread;
};

// Each test runs once per transport, and the name generator appends the transport's name to the
// test name.
class EveryTransportTest : public TransportTest, public ::testing::WithParamInterface<Transport> {};

INSTANTIATE_TEST_SUITE_P(Transports, EveryTransportTest,
	::testing::Values(Transport::Tcp, Transport::Enet, Transport::Rudp),
	[](const ::testing::TestParamInfo<Transport> &info) { return std::string(fakes::TransportName(info.param)); });

}

//---------------------------------------------------------------------
// Every transport
//---------------------------------------------------------------------
TEST_P(EveryTransportTest, QueuedMessagesReachTheServerInOrderAndAnEmptyOneHoldsNothingBack)
{
	FakeControlServer server(GetParam());
	ASSERT_TRUE(server.Start());
	StartTransport(GetParam(), server.Port());
	WaitLinked(GetParam(), server, 1);

	// The third message has an empty body but still carries its header, so it is a real message.
	// The zero-length unit queued below is not.
	std::vector<std::string> sent = {ControlMessage(1, "first"), ControlMessage(2, std::string(1000, 'x')), ControlMessage(3, "")};
	ASSERT_GT(ctrl_client_sendmsg(sent[0].data(), (int)sent[0].size()), 0);
	// a zero-length unit is released, not left to block the queue
	ctrl_client_sendmsg("", 0);
	ASSERT_GT(ctrl_client_sendmsg(sent[1].data(), (int)sent[1].size()), 0);
	ASSERT_GT(ctrl_client_sendmsg(sent[2].data(), (int)sent[2].size()), 0);

	ASSERT_TRUE(server.WaitReceived(3, 10000));
	// Exactly the three messages arrive, in order. The zero-length unit queued between the first
	// and second neither shows up nor delays what follows it.
	EXPECT_EQ(sent, server.Received());
	// The queue ends empty, which means the zero-length unit was released as well.
	EXPECT_TRUE(Eventually([] { return ctrl_queue_peek_msg() == nullptr; }));
}

TEST_P(EveryTransportTest, ServerMessagesReachTheCallbackWholeWithTheirOwnLength)
{
	FakeControlServer server(GetParam());
	ASSERT_TRUE(server.Start());
	StartTransport(GetParam(), server.Port());
	WaitLinked(GetParam(), server, 1);

	// The second body holds zero bytes, so a copy that stopped at the first zero would fail the
	// comparison below.
	std::vector<std::string> messages = {ControlMessage(28, std::string(258, 's')), ControlMessage(36, "\x01\x00\x00\x00")};
	for (const std::string &m : messages) server.Send(m);
	ASSERT_TRUE(Eventually([] { return Snapshot(g_delivered).size() >= 2; }));
	EXPECT_EQ(messages, Snapshot(g_delivered));
}

TEST_P(EveryTransportTest, LinkComesBackAfterTheServerRestarts)
{
	FakeControlServer server(GetParam());
	ASSERT_TRUE(server.Start());
	const int port = server.Port();
	StartTransport(GetParam(), port);
	WaitLinked(GetParam(), server, 1);

	// Restarting on the same port keeps the client's dial target valid. The second WaitLinked then
	// waits for the second acceptance in total.
	server.Stop();
	ASSERT_TRUE(server.Start("127.0.0.1", port));
	WaitLinked(GetParam(), server, 2);

	std::string message = ControlMessage(7, "after restart");
	ASSERT_GT(ctrl_client_sendmsg(message.data(), (int)message.size()), 0);
	ASSERT_TRUE(server.WaitReceived(1, 10000));
	EXPECT_EQ(message, server.Received().back());
	server.Send(ControlMessage(17, "back"));
	// Exactly one, because nothing else was sent by the server in this test.
	EXPECT_TRUE(Eventually([] { return Snapshot(g_delivered).size() == 1; }));

	if (GetParam() == Transport::Rudp) {
		// lost, a fresh attempt, reconnecting, connected
		std::vector<int> statuses = Snapshot(g_transportStatuses);
		std::vector<int> expected = {CONN_STATUS_STARTING, CONN_STATUS_CONNECTING, CONN_STATUS_CONNECTED,
			CONN_STATUS_LOST, CONN_STATUS_STARTING, CONN_STATUS_RECONNECTING, CONN_STATUS_CONNECTED};
		EXPECT_EQ(expected, statuses);
	}
}

// A server that comes up only after the client's first attempt was refused
// still gets every message queued before its connection existed, in order:
// the start-up's start-encode message among them.
TEST_P(EveryTransportTest, MessagesQueuedBeforeALateServerComesUpReachItInOrder)
{
	// Starting and stopping the server finds a port where nothing answers until the server is
	// started there again below.
	FakeControlServer server(GetParam());
	ASSERT_TRUE(server.Start());
	const int port = server.Port();
	server.Stop();

	std::vector<std::string> sent = {ControlMessage(33, ""), ControlMessage(4, "early")};
	for (const std::string &m : sent) ASSERT_GT(ctrl_client_sendmsg(m.data(), (int)m.size()), 0);
	StartTransport(GetParam(), port);
	// a few refused (or unanswered) attempts
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	if (GetParam() == Transport::Enet) {
		EXPECT_GE(CountLines("enet_host_service failed"), 1);
	}
	// Nothing has connected yet, so the three messages below all wait in the queue.
	EXPECT_EQ(0, CountStatus(CONN_STATUS_CONNECTED));
	sent.push_back(ControlMessage(7, "while dialling"));
	ASSERT_GT(ctrl_client_sendmsg(sent.back().data(), (int)sent.back().size()), 0);

	// The server is back on the same port, and all three messages must arrive in the order they
	// were queued, across the failed attempts.
	ASSERT_TRUE(server.Start("127.0.0.1", port));
	ASSERT_TRUE(server.WaitReceived(sent.size(), 10000));
	EXPECT_EQ(sent, server.Received());
	if (GetParam() != Transport::Tcp) {
		// The server must come up before the first-connect attempts run out, otherwise the result
		// would be -1, as in FirstConnectFailureTest. TCP is skipped because its thread is given
		// no result.
		EXPECT_EQ(0, FirstConnect());
	}
}

// TCP is left out: these cases check the give-up status, which the tests here expect only from
// ENet and Rudp.
class LostForGoodTest : public TransportTest, public ::testing::WithParamInterface<Transport> {};

INSTANTIATE_TEST_SUITE_P(Transports, LostForGoodTest, ::testing::Values(Transport::Enet, Transport::Rudp),
	[](const ::testing::TestParamInfo<Transport> &info) { return std::string(fakes::TransportName(info.param)); });

TEST_P(LostForGoodTest, ReconnectionThatNeverSucceedsIsReportedGivenUp)
{
	// The reconnect limits are shortened so the give-up is reached within Eventually's limit.
	_settings.timings.enetReconnectAttempts = 3;
	_settings.timings.rudpReconnectTimeoutMs = 300;
	FakeControlServer server(GetParam());
	ASSERT_TRUE(server.Start());
	StartTransport(GetParam(), server.Port());
	WaitLinked(GetParam(), server, 1);
	server.Stop();

	ASSERT_TRUE(Eventually([] { return CountStatus(CONN_STATUS_GIVEN_UP) >= 1; }));
	// A give-up after a successful first connect does not change the first result, which can be
	// set only once (see SuccessfulFirstConnectIsZeroAndSetOnlyOnce).
	EXPECT_EQ(0, FirstConnect());
	if (GetParam() == Transport::Rudp) {
		// the reconnecting attempt ends the transport by itself
		_thread.join();
		EXPECT_EQ(CONN_STATUS_GIVEN_UP, Snapshot(g_transportStatuses).back());
	} else {
		// ENet keeps dialling and says so after every further failure
		EXPECT_TRUE(Eventually([] { return CountStatus(CONN_STATUS_GIVEN_UP) >= 2; }));
	}
}

TEST_F(TransportTest, TcpStopsWhileStillDialling)
{
	FakeControlServer probe(Transport::Tcp);
	ASSERT_TRUE(probe.Start());
	const int port = probe.Port();
	probe.Stop();

	StartTransport(Transport::Tcp, port);
	// The dial line is logged exactly once, even though the refused attempts that follow repeat.
	ASSERT_TRUE(Eventually([] { return CountLines("controller client tcp connect: 127.0.0.1:") == 1; }));
	std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few refused attempts
	StopTransport();
	// Stopping ends the thread even though it never connected, and it leaves exactly once.
	EXPECT_EQ(1, CountLines("ctrl_client_thread_evpp leave!"));
	EXPECT_EQ(0, CountLines("controller client tcp : Connected"));
}

//---------------------------------------------------------------------
// First connection
//---------------------------------------------------------------------
struct FirstFailureCase {
	const char *name;
	Transport transport;
	const char *server;
	const char *logPart;  // a line that must have been logged
	// The minimum number of times logPart must appear in the log.
	int logCount;
};

// gtest prints parameters through PrintTo, so a failing case shows its name rather than its raw
// bytes.
void PrintTo(const FirstFailureCase &c, std::ostream *os) { *os << c.name; }

class FirstConnectFailureTest : public TransportTest, public ::testing::WithParamInterface<FirstFailureCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, FirstConnectFailureTest,
	::testing::Values(
		FirstFailureCase{"EnetNobodyListening", Transport::Enet, "127.0.0.1",
			"ctrl_client_thread_enet, enet_host_service failed", 8},
		FirstFailureCase{"EnetIpv6Server", Transport::Enet, "::1", "IPv6 control server ::1 is not supported", 1},
		FirstFailureCase{"RudpNobodyListening", Transport::Rudp, "127.0.0.1", "ctrl_client_thread_rudp: new connect", 1}),
	[](const ::testing::TestParamInfo<FirstFailureCase> &info) { return std::string(info.param.name); });

// Every case expects -1. The RudpNobodyListening case also expects a lost status, but never a
// given-up one, on a first failure.
TEST_P(FirstConnectFailureTest, ResultIsNegative)
{
	// a port that was just free: nothing answers there
	FakeControlServer probe(Transport::Rudp);
	ASSERT_TRUE(probe.Start());
	const int port = probe.Port();
	probe.Stop();

	_settings.serverName = GetParam().server;
	StartTransport(GetParam().transport, port);
	// -1 in all three cases: nobody listening for ENet and Rudp, and an IPv6 server name that the
	// ENet transport refuses.
	EXPECT_EQ(-1, FirstConnect());
	EXPECT_GE(CountLines(GetParam().logPart), GetParam().logCount);
	if (GetParam().transport == Transport::Rudp) {
		EXPECT_TRUE(Eventually([] { return CountStatus(CONN_STATUS_LOST) >= 1; }));
		EXPECT_EQ(0, CountStatus(CONN_STATUS_GIVEN_UP));
	}
}

TEST_F(TransportTest, EnetFirstConnectGivesUpOnlyAfterEightAttempts)
{
	FakeControlServer probe(Transport::Enet);
	ASSERT_TRUE(probe.Start());
	const int port = probe.Port();
	probe.Stop();

	StartTransport(Transport::Enet, port);
	EXPECT_EQ(-1, FirstConnect());
	// the result is set right after the eighth failure line, before a ninth
	// attempt can have been made and logged
	int lines = CountLines("enet_host_service failed");
	EXPECT_GE(lines, 8);
	// The upper bound of 9 allows a ninth attempt to have been logged between the result being set
	// and this count.
	EXPECT_LE(lines, 9);
}

TEST_F(TransportTest, SuccessfulFirstConnectIsZeroAndSetOnlyOnce)
{
	FakeControlServer server(Transport::Enet);
	ASSERT_TRUE(server.Start());
	StartTransport(Transport::Enet, server.Port());
	EXPECT_EQ(0, FirstConnect());
	// set returns false once a result is already present, so the 0 from the successful connect
	// cannot be overwritten.
	EXPECT_FALSE(_result->set(-1));
}

//---------------------------------------------------------------------
// TCP stream framing
//---------------------------------------------------------------------
struct FramingCase {
	const char *name;
	std::string bytes;  // what the server writes in one go
	std::vector<std::string> delivered;
	const char *logPart;  // null: no warning expected
};

void PrintTo(const FramingCase &c, std::ostream *os) { *os << c.name; }

class TcpFramingTest : public TransportTest, public ::testing::WithParamInterface<FramingCase> {};

// The broken cases each write good frames, then a frame with a bad size field, then a frame that
// must never arrive. Whatever came before the bad frame is still delivered, and the rest of that
// stream is dropped.
INSTANTIATE_TEST_SUITE_P(Cases, TcpFramingTest,
	::testing::Values(
		FramingCase{"TwoMessagesBackToBack", ControlMessage(5, "ab") + ControlMessage(6, "cde"), {ControlMessage(5, "ab"), ControlMessage(6, "cde")},
			nullptr},
		FramingCase{"ZeroSizeClosesTheStream", ControlMessage(5, "ok") + std::string("\x00\x00\x05\x00", 4) + ControlMessage(6, "lost"),
			{ControlMessage(5, "ok")}, "invalid message with size equal to zero"},
		FramingCase{"SizeBelowTheHeaderClosesTheStream", std::string("\x00\x03\x05", 3) + ControlMessage(6, "lost"), {},
			"invalid message size 3"},
		// a long clipboard text: every size the field can hold is a message
		FramingCase{"LargeFramesUpToTheSizeFieldsLimitArriveWhole",
			ControlMessage(5, std::string(2996, 'z')) + ControlMessage(6, std::string(0xFFFF - 4, 'y')) + ControlMessage(7, "after"),
			{ControlMessage(5, std::string(2996, 'z')), ControlMessage(6, std::string(0xFFFF - 4, 'y')), ControlMessage(7, "after")},
			nullptr}),
	[](const ::testing::TestParamInfo<FramingCase> &info) { return std::string(info.param.name); });

TEST_P(TcpFramingTest, StreamIsCutByTheSizeField)
{
	FakeControlServer server(Transport::Tcp);
	ASSERT_TRUE(server.Start());
	StartTransport(Transport::Tcp, server.Port());
	ASSERT_TRUE(server.WaitAccepted(1, 10000));

	server.Send(GetParam().bytes);
	// A bad size drops the connection: the client dials again, and a message on the new stream is
	// delivered after whatever preceded the bad frame.
	if (GetParam().logPart != nullptr) {
		// the broken stream is dropped and the client dials again
		ASSERT_TRUE(server.WaitAccepted(2, 10000));
		EXPECT_EQ(1, CountLines(GetParam().logPart));
		server.Send(ControlMessage(9, "fresh"));
		std::vector<std::string> expected = GetParam().delivered;
		expected.push_back(ControlMessage(9, "fresh"));
		ASSERT_TRUE(Eventually([&] { return Snapshot(g_delivered).size() >= expected.size(); }));
		EXPECT_EQ(expected, Snapshot(g_delivered));
	} else {
		const size_t count = GetParam().delivered.size();
		ASSERT_TRUE(Eventually([&] { return Snapshot(g_delivered).size() >= count; }));
		EXPECT_EQ(GetParam().delivered, Snapshot(g_delivered));
		// Well-formed streams never cost the connection, so the server sees only the first
		// acceptance.
		EXPECT_EQ(1, server.Accepted());
	}
}

TEST_F(TransportTest, TcpHalfMessageWaitsForTheRest)
{
	FakeControlServer server(Transport::Tcp);
	ASSERT_TRUE(server.Start());
	StartTransport(Transport::Tcp, server.Port());
	ASSERT_TRUE(server.WaitAccepted(1, 10000));

	std::string first = ControlMessage(5, "whole"), second = ControlMessage(6, "split in two");
	server.Send(first + second.substr(0, 7));
	ASSERT_TRUE(Eventually([] { return Snapshot(g_delivered).size() >= 1; }));
	// The pause gives a wrongly delivered half message time to show up before the check.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_EQ(std::vector<std::string>{first}, Snapshot(g_delivered));

	// Once the remaining bytes arrive, the held part and the rest are delivered as one message.
	server.Send(second.substr(7));
	ASSERT_TRUE(Eventually([] { return Snapshot(g_delivered).size() >= 2; }));
	EXPECT_EQ((std::vector<std::string>{first, second}), Snapshot(g_delivered));
}

TEST_F(TransportTest, TcpMessagesQueuedBeforeTheConnectionLeaveOnceItIsUp)
{
	// queued before the transport even starts
	std::string early = ControlMessage(4, "early");
	// Queued even before the fake server starts listening; it must be the first thing the server
	// receives.
	ASSERT_GT(ctrl_client_sendmsg(early.data(), (int)early.size()), 0);

	FakeControlServer server(Transport::Tcp);
	ASSERT_TRUE(server.Start());
	StartTransport(Transport::Tcp, server.Port());
	ASSERT_TRUE(server.WaitReceived(1, 10000));
	EXPECT_EQ(early, server.Received()[0]);
}

//---------------------------------------------------------------------
// ENet and Rudp specifics
//---------------------------------------------------------------------
TEST_F(TransportTest, EnetRuntPacketsAreNotHandedOn)
{
	FakeControlServer server(Transport::Enet);
	ASSERT_TRUE(server.Start());
	StartTransport(Transport::Enet, server.Port());
	WaitLinked(Transport::Enet, server, 1);

	// A one-byte packet is shorter than the two bytes the transport requires, so it is discarded
	// and logged. The full message sent after it still arrives.
	server.Send("x");
	server.Send(ControlMessage(10, "\x01"));
	ASSERT_TRUE(Eventually([] { return Snapshot(g_delivered).size() >= 1; }));
	EXPECT_EQ(std::vector<std::string>{ControlMessage(10, "\x01")}, Snapshot(g_delivered));
	EXPECT_EQ(1, CountLines("discarding runt control packet: 1 < 2"));
}

TEST_F(TransportTest, RudpReconnectsAtOnceAfterANetworkChangeAndAsksForAnIdrFrame)
{
	FakeControlServer server(Transport::Rudp);
	ASSERT_TRUE(server.Start());
	StartTransport(Transport::Rudp, server.Port());
	WaitLinked(Transport::Rudp, server, 1);

	// The request flags are cleared first, so the strict IDR request checked at the end can only
	// come from the reconnect.
	controlStream().init(7);  // clears the request flags
	ctrl_client_network_change_callback();
	WaitLinked(Transport::Rudp, server, 2);
	// Handling the change ends by putting the state back to none.
	EXPECT_TRUE(Eventually([] { return networkChangeState.load() == NETWORK_CHANGE_NONE; }));

	std::vector<int> expected = {CONN_STATUS_STARTING, CONN_STATUS_CONNECTING, CONN_STATUS_CONNECTED,
		CONN_STATUS_LOST, CONN_STATUS_STARTING, CONN_STATUS_RECONNECTING, CONN_STATUS_CONNECTED};
	EXPECT_EQ(expected, Snapshot(g_transportStatuses));
	// Two connections were made, yet this line appears once, so the reconnect after the network
	// change does not log a second new-connect line of this form.
	EXPECT_EQ(1, CountLines("new connect:127.0.0.1:" + std::to_string(server.Port()) + ", timeout=10000"));
	EXPECT_EQ(1, CountLines("NetworkChangeProcessCallback type:1 stage:1 result:1"));
	EXPECT_EQ(1, CountLines("NetworkChangeProcessCallback type:1 stage:2 result:1"));
	EXPECT_TRUE(controlStream().strictIdrWanted());
}

TEST_F(TransportTest, RudpSaysGoodbyeWhenItStops)
{
	FakeControlServer server(Transport::Rudp);
	ASSERT_TRUE(server.Start());
	StartTransport(Transport::Rudp, server.Port());
	WaitLinked(Transport::Rudp, server, 1);
	ASSERT_EQ(1u, server.Clients().size());

	// Stopping must send the server a close for the session; the test treats the session leaving
	// the server's client list as proof.
	StopTransport();
	// the server forgets a session as soon as its close arrives
	EXPECT_TRUE(Eventually([&] { return server.Clients().empty(); }, 2000));
}
