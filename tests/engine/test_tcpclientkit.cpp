// The TCP client kit's sends: written to the socket by the sender while
// nothing waits, handed to the loop's thread when the socket is full; the
// peer must see every message whole and in order either way.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/TcpClientKit.h"
#include "support/wait.h"

namespace {

// A listening loopback socket with a small receive buffer, so that a peer
// that does not read soon fills the sender's socket.
class SlowKitPeer {
public:
	SlowKitPeer()
	{
		_listen = socket(AF_INET, SOCK_STREAM, 0);
		int small = 4096;
		setsockopt(_listen, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
		sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		bind(_listen, (sockaddr *)&address, sizeof(address));
		listen(_listen, 1);
		socklen_t size = sizeof(address);
		getsockname(_listen, (sockaddr *)&address, &size);
		_port = ntohs(address.sin_port);
	}
	~SlowKitPeer()
	{
		if (_peer >= 0) close(_peer);
		close(_listen);
	}
	int port() const { return _port; }
	void accept() { _peer = ::accept(_listen, nullptr, nullptr); }
	// Reads until size bytes came or the stream ends, a little at a time
	// with a pause after each read when slow, so the sender's socket keeps
	// taking a few bytes now and then.
	std::string read(size_t size, bool slow)
	{
		std::string bytes;
		char chunk[16384];
		while (bytes.size() < size) {
			ssize_t got = recv(_peer, chunk, sizeof(chunk), 0);
			if (got <= 0) break;
			bytes.append(chunk, (size_t)got);
			if (slow) std::this_thread::sleep_for(std::chrono::microseconds(500));
		}
		return bytes;
	}

private:
	int _listen = -1;
	int _peer = -1;
	int _port = 0;
};

// Message i: its length (1 to 3000 bytes) and its bytes derive from i.
std::string KitMessage(int i)
{
	std::string text((size_t)(1 + (i * 7919) % 3000), '\0');
	for (size_t k = 0; k < text.size(); k++) text[k] = (char)(i * 31 + k);
	return text;
}

}  // namespace

TEST(TcpClientKit, MessagesArriveWholeAndInOrderWhenThePeerFallsBehindAndCatchesUp)
{
	SlowKitPeer peer;
	evkit::EventLoopThread loop;
	ASSERT_TRUE(loop.Start());
	evkit::TcpClient client(&loop, "127.0.0.1:" + std::to_string(peer.port()), "kit");
	client.Connect();
	peer.accept();
	ASSERT_TRUE(support::WaitUntil([&client] { return client.conn() && client.conn()->IsConnected(); }));
	evkit::TcpConnectionPtr conn = client.conn();

	// Far more than the sockets hold: the sends fill the socket while the
	// peer sleeps, then go on while it reads slowly, so that the socket
	// takes a little now and then while earlier bytes still wait.
	const int count = 6000;
	std::string expected;
	for (int i = 0; i < count; i++) expected += KitMessage(i);
	std::thread sender([&conn] {
		for (int i = 0; i < count; i++) {
			const std::string m = KitMessage(i);
			conn->Send(m.data(), m.size());
			if (i % 20 == 19) std::this_thread::sleep_for(std::chrono::microseconds(300));
		}
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	const std::string got = peer.read(expected.size(), true);
	sender.join();
	EXPECT_EQ(expected.size(), got.size());
	EXPECT_TRUE(got == expected) << "the stream differs from the messages sent";

	// Caught up: the next message is written at once and arrives alone.
	const std::string last = KitMessage(count);
	ASSERT_TRUE(conn->Send(last.data(), last.size()));
	EXPECT_EQ(last, peer.read(last.size(), false));

	client.Disconnect();
	loop.Stop();
}
