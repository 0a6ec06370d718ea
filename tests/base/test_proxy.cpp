// Proxy connector: the HTTP CONNECT, SOCKS4 and SOCKS5 handshakes against
// loopback fakes, their failure codes, replies in pieces, and direct
// connections.
#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/FakeProxy.h"
#include "system/inetcode.h"

using fakes::FakeProxy;

namespace {

// Clears the whole structure before isockaddr_makeup fills it, so any bytes the call does not set
// are zero rather than stack contents.
sockaddr_in ipv4(const char *ip, int port)
{
	sockaddr_in a;
	memset(&a, 0, sizeof(a));
	isockaddr_makeup((sockaddr *)&a, ip, port);
	return a;
}

// The destination only ever appears inside the requests: every connection
// goes to a loopback proxy.
const sockaddr_in kDestination = ipv4("10.0.0.1", 80);

// Owns a non-blocking TCP socket and the connector state built on it. The destructor closes fd, so
// a test that closes it early sets fd to -1; iclose(-1) returns 0, as the socket tests check.
struct ProxyClient {
	int fd = -1;
	ISOCKPROXY proxy;

	ProxyClient()
	{
		fd = isocket(AF_INET, SOCK_STREAM, 0);
		ienable(fd, ISOCK_NOBLOCK);
		// The connector state starts all-zero before Init hands it to iproxy_init.
		memset(&proxy, 0, sizeof(proxy));
	}
	~ProxyClient() { iclose(fd); }

	int Init(int type, int proxy_port, const char *user = nullptr, const char *pass = nullptr)
	{
		sockaddr_in p = ipv4("127.0.0.1", proxy_port);
		return iproxy_init(&proxy, fd, type, (const sockaddr *)&kDestination, (const sockaddr *)&p,
			user, pass);
	}

	// Calls iproxy_process until it is no longer in progress (bounded).
	int Drive(int *zero_calls = nullptr)
	{
		// A 10-second bound. If it passes while calls still return 0, the loop returns that 0, so
		// a hung handshake fails the caller's check for 1 or -1 instead of blocking the test.
		auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		for (;;) {
			int hr = iproxy_process(&proxy);
			// A nonzero result ends the loop: the tests treat 1 as an open tunnel and -1 as a
			// failure recorded in errorc. Each call that returned 0 is counted in zero_calls when
			// a counter is given.
			if (hr != 0 || std::chrono::steady_clock::now() > until) return hr;
			if (zero_calls) ++*zero_calls;
			isleep(1);
		}
	}

	// Sends text through the established tunnel and reads the echo.
	std::string RoundTrip(const std::string &text)
	{
		// Reads the echo until it has as many bytes as were sent, until a 5-second poll finds
		// nothing, or until recv reports end or error. A short or empty echo therefore comes back
		// as a shorter string and fails the comparison.
		ienable(fd, ISOCK_NOBLOCK);
		if (isendall(fd, text.data(), (long)text.size()) != (int)text.size()) return "";
		std::string got;
		while (got.size() < text.size() && ipollfd(fd, IPOLL_IN, 5000) > 0) {
			char buf[256];
			int n = irecv(fd, buf, sizeof(buf), 0);
			if (n <= 0) break;
			got.append(buf, (size_t)n);
		}
		return got;
	}
};

// Each int is cast to char, so 0 to 255 become single raw bytes, including zero bytes that a
// string literal would end at.
std::string bytes(std::initializer_list<int> list)
{
	std::string s;
	for (int b : list) s.push_back((char)b);
	return s;
}

const std::string kSocks5Connect =
	bytes({5, 1, 0, 3, 8}) + "10.0.0.1" + bytes({0, 80});

}  // namespace

//---------------------------------------------------------------------
// Handshakes that succeed
//---------------------------------------------------------------------
TEST(ProxyConnector, HandshakesSendExactRequestsAndOpenTheTunnel)
{
	// An empty http_reply or socks5_method keeps the fake's default. requests is every message the
	// fake must have received, in order.
	struct Case {
		const char *name;
		FakeProxy::Kind kind;
		int type;
		const char *user;
		const char *pass;
		std::string http_reply;
		std::string socks5_method;
		// In the last case the client offers credentials but the method reply does not ask for
		// them, so no credentials message goes out and the list holds two entries, not three.
		std::vector<std::string> requests;
	} cases[] = {
		{"http 1.1", FakeProxy::Http, ISOCKPROXY_TYPE_HTTP, nullptr, nullptr,
			"HTTP/1.1 200 Connection established\r\n\r\n", "",
			{"CONNECT 10.0.0.1:80 HTTP/1.0\r\n\r\n"}},
		{"http 1.0 with credentials", FakeProxy::Http, ISOCKPROXY_TYPE_HTTP, "alice", "s3cret",
			"HTTP/1.0 200 OK\r\nProxy-Agent: fake\r\n\r\n", "",
			{"CONNECT 10.0.0.1:80 HTTP/1.0\r\nProxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n"}},
		{"socks4", FakeProxy::Socks4, ISOCKPROXY_TYPE_SOCKS4, nullptr, nullptr, "", "",
			{bytes({4, 1, 0, 80, 10, 0, 0, 1, 0})}},
		{"socks5", FakeProxy::Socks5, ISOCKPROXY_TYPE_SOCKS5, nullptr, nullptr, "", bytes({5, 0}),
			{bytes({5, 1, 0}), kSocks5Connect}},
		{"socks5 with credentials", FakeProxy::Socks5, ISOCKPROXY_TYPE_SOCKS5, "alice", "s3cret", "",
			bytes({5, 2}),
			{bytes({5, 2, 0, 2}), bytes({1, 5}) + "alice" + bytes({6}) + "s3cret", kSocks5Connect}},
		{"socks5 credentials not asked for", FakeProxy::Socks5, ISOCKPROXY_TYPE_SOCKS5, "alice", "s3cret",
			"", bytes({5, 0}),
			{bytes({5, 2, 0, 2}), kSocks5Connect}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		FakeProxy::Script script;
		// Only nonempty fields override the Script defaults.
		if (!c.http_reply.empty()) script.http_reply = c.http_reply;
		if (!c.socks5_method.empty()) script.socks5_method = c.socks5_method;
		FakeProxy fake(c.kind, script);
		ASSERT_TRUE(fake.Start());
		ProxyClient client;
		ASSERT_EQ(client.Init(c.type, fake.Port(), c.user, c.pass), 0);
		// errorc is printed so a failure shows which step stopped the handshake.
		ASSERT_EQ(client.Drive(), 1) << "errorc " << client.proxy.errorc;
		// After success the test expects the step value to be 10.
		EXPECT_EQ(client.proxy.next, 10);
		// Calling again on a finished connector keeps returning 1: success is sticky.
		EXPECT_EQ(iproxy_process(&client.proxy), 1);
		EXPECT_EQ(client.RoundTrip("ping"), "ping");
		iclose(client.fd);
		// fd is set to -1 so ProxyClient's destructor does not close the descriptor a second time.
		client.fd = -1;
		EXPECT_EQ(fake.Requests(), c.requests);
	}
}

TEST(ProxyConnector, ReplyArrivingInPiecesTakesSeveralCalls)
{
	for (FakeProxy::Kind kind : {FakeProxy::Http, FakeProxy::Socks4, FakeProxy::Socks5}) {
		SCOPED_TRACE((int)kind);
		FakeProxy::Script script;
		// The test expects the fake to send three reply bytes and then hold the rest until
		// Release.
		script.hold_at = 3;
		FakeProxy fake(kind, script);
		ASSERT_TRUE(fake.Start());
		int type = kind == FakeProxy::Http ? ISOCKPROXY_TYPE_HTTP :
			kind == FakeProxy::Socks4      ? ISOCKPROXY_TYPE_SOCKS4 :
											 ISOCKPROXY_TYPE_SOCKS5;
		ProxyClient client;
		ASSERT_EQ(client.Init(type, fake.Port()), 0);
		// wait until the first piece is in: every call meanwhile is "in progress"
		auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		// The held point differs by kind: the step value is 7 for SOCKS5 and 3 for the others,
		// with offset 3 in each case.
		while (!(client.proxy.next == (kind == FakeProxy::Socks5 ? 7 : 3) && client.proxy.offset == 3) &&
			std::chrono::steady_clock::now() < until) {
			// Every call made while only part of a reply is in must return 0, never -1.
			ASSERT_EQ(iproxy_process(&client.proxy), 0);
			isleep(1);
		}
		ASSERT_EQ(client.proxy.offset, 3);
		// A further call with the piece still buffered neither completes nor fails.
		EXPECT_EQ(iproxy_process(&client.proxy), 0);
		fake.Release();
		// Once the rest of the reply is released, the same connector finishes the handshake.
		EXPECT_EQ(client.Drive(), 1) << "errorc " << client.proxy.errorc;
	}
}

// Binding to port 0 lets the system choose a free port; isockname then reads the real port back
// into a.
TEST(ProxyConnector, DirectConnectionNeedsNoProxy)
{
	int listener = isocket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a = ipv4("127.0.0.1", 0);
	ASSERT_EQ(ibind(listener, (sockaddr *)&a, sizeof(a)), 0);
	ASSERT_EQ(ilisten(listener, 1), 0);
	int len = sizeof(a);
	isockname(listener, (sockaddr *)&a, &len);
	ProxyClient client;
	ASSERT_EQ(iproxy_init(&client.proxy, client.fd, ISOCKPROXY_TYPE_NONE, (sockaddr *)&a, nullptr,
				  nullptr, nullptr),
		0);
	// With ISOCKPROXY_TYPE_NONE and a null proxy address, the connector reaches 1 without an
	// accept call, because the listen backlog completes the connection.
	EXPECT_EQ(client.Drive(), 1);
	EXPECT_EQ(client.proxy.next, 10);
	iclose(listener);
}

//---------------------------------------------------------------------
// Failures
//---------------------------------------------------------------------
TEST(ProxyConnector, RefusalsFailWithTheirStepCode)
{
	struct Case {
		const char *name;
		FakeProxy::Kind kind;
		const char *user;
		void (*edit)(FakeProxy::Script &);
		// The step code each case must leave in errorc. The 3000-byte header line that never ends
		// must fail with the same code as a bad status line.
		int errorc;
	} cases[] = {
		{"http 407", FakeProxy::Http, nullptr,
			[](FakeProxy::Script &s) { s.http_reply = "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"; }, 11},
		{"http short status line", FakeProxy::Http, nullptr,
			[](FakeProxy::Script &s) { s.http_reply = "HTTP/1.1\r\n\r\n"; }, 11},
		{"http hang-up", FakeProxy::Http, nullptr,
			[](FakeProxy::Script &s) { s.hang_up = true; }, 10},
		{"socks4 rejected", FakeProxy::Socks4, nullptr,
			[](FakeProxy::Script &s) { s.socks4_reply = bytes({0, 0x5b, 0, 0, 0, 0, 0, 0}); }, 21},
		{"socks4 hang-up", FakeProxy::Socks4, nullptr,
			[](FakeProxy::Script &s) { s.hang_up = true; }, 20},
		{"socks5 hang-up", FakeProxy::Socks5, nullptr,
			[](FakeProxy::Script &s) { s.hang_up = true; }, 31},
		{"socks5 asks credentials not given", FakeProxy::Socks5, nullptr,
			[](FakeProxy::Script &s) { s.socks5_method = bytes({5, 2}); }, 32},
		{"socks5 no acceptable method", FakeProxy::Socks5, "alice",
			[](FakeProxy::Script &s) { s.socks5_method = bytes({5, 0xff}); }, 33},
		{"socks5 credentials refused", FakeProxy::Socks5, "alice",
			[](FakeProxy::Script &s) {
				s.socks5_method = bytes({5, 2});
				s.socks5_auth = bytes({1, 1});
			},
			42},
		{"socks5 connect refused", FakeProxy::Socks5, nullptr,
			[](FakeProxy::Script &s) { s.socks5_connect = bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}); }, 52},
		{"http header block never ends", FakeProxy::Http, nullptr,
			[](FakeProxy::Script &s) { s.http_reply = "HTTP/1.1 200 OK\r\nX: " + std::string(3000, 'x'); }, 11},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		FakeProxy::Script script;
		c.edit(script);
		FakeProxy fake(c.kind, script);
		ASSERT_TRUE(fake.Start());
		int type = c.kind == FakeProxy::Http ? ISOCKPROXY_TYPE_HTTP :
			c.kind == FakeProxy::Socks4      ? ISOCKPROXY_TYPE_SOCKS4 :
											   ISOCKPROXY_TYPE_SOCKS5;
		ProxyClient client;
		// The password "pw" is passed in every case; it only matters where a user is set.
		ASSERT_EQ(client.Init(type, fake.Port(), c.user, "pw"), 0);
		EXPECT_EQ(client.Drive(), -1);
		EXPECT_EQ(client.proxy.errorc, c.errorc);
		// A failed connector reports its step as -1.
		EXPECT_EQ(client.proxy.next, -1);
		// a failed connector stays failed
		EXPECT_EQ(iproxy_process(&client.proxy), -1);
		iclose(client.fd);
		client.fd = -1;
		fake.Requests();
	}
}

TEST(ProxyConnector, UnreachableProxyAndUnknownTypeFail)
{
	// a port that was free a moment ago has no listener
	int probe = isocket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a = ipv4("127.0.0.1", 0);
	// Binding to port 0 and reading the name gives a port the system had free; once the probe
	// closes, nothing listens there.
	ibind(probe, (sockaddr *)&a, sizeof(a));
	int len = sizeof(a);
	isockname(probe, (sockaddr *)&a, &len);
	iclose(probe);

	ProxyClient refused;
	ASSERT_EQ(refused.Init(ISOCKPROXY_TYPE_SOCKS5, ntohs(a.sin_port)), 0);
	EXPECT_EQ(refused.Drive(), -1);
	// The refusal is accepted under either errorc 1 or 2.
	EXPECT_TRUE(refused.proxy.errorc == 1 || refused.proxy.errorc == 2) << refused.proxy.errorc;

	ProxyClient unknown;
	// iproxy_init accepts the unknown type 7; only the first iproxy_process call fails, with
	// errorc 100.
	ASSERT_EQ(unknown.Init(7, ntohs(a.sin_port)), 0);
	EXPECT_EQ(iproxy_process(&unknown.proxy), -1);
	EXPECT_EQ(unknown.proxy.errorc, 100);
}

TEST(ProxyConnector, CredentialsTooLongForTheRequestAreRefused)
{
	std::string longname(300, 'u');
	std::string huge(2000, 'p');
	struct Case {
		int type;
		const char *user;
		const char *pass;
	} cases[] = {
		{ISOCKPROXY_TYPE_SOCKS5, longname.c_str(), "pw"},
		{ISOCKPROXY_TYPE_SOCKS5, "alice", longname.c_str()},
		{ISOCKPROXY_TYPE_HTTP, "alice", huge.c_str()},
	};
	for (const Case &c : cases) {
		ProxyClient client;
		// Init refuses the lengths up front with -1, and a later process call on that state also
		// returns -1. For SOCKS5 a 300-byte name or password is too long; for HTTP a 2000-byte
		// password is too long.
		EXPECT_EQ(client.Init(c.type, 1, c.user, c.pass), -1);
		EXPECT_EQ(iproxy_process(&client.proxy), -1);
	}
	// the longest lengths a SOCKS5 request can carry still fit
	std::string max(255, 'm');
	ProxyClient client;
	// 255 is the largest value one length byte can hold, and that length for both fields is
	// accepted.
	EXPECT_EQ(client.Init(ISOCKPROXY_TYPE_SOCKS5, 1, max.c_str(), max.c_str()), 0);
}

TEST(ProxyConnector, Base64OfCredentials)
{
	struct Case {
		const char *in;
		const char *out;
	} cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"alice:s3cret", "YWxpY2U6czNjcmV0"}};
	for (const Case &c : cases) {
		unsigned char out[64];
		// Filling the buffer with 0xee first makes EXPECT_STREQ prove the encoder wrote its own
		// terminating NUL. The return value is the text length without that NUL.
		memset(out, 0xee, sizeof(out));
		// The cases cover 1, 2 and 3 input bytes: 1 byte gives four characters ending in "==", 2
		// bytes end in one "=", and 3 bytes have no padding. Empty input yields empty output.
		int n = iproxy_base64((const unsigned char *)c.in, out, (int)strlen(c.in));
		EXPECT_EQ(n, (int)strlen(c.out));
		EXPECT_STREQ((const char *)out, c.out);
	}
}
