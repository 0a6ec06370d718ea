// FakeControlServer: a loopback control server for the streaming client's
// control channel. One instance speaks one transport: TCP (messages back to
// back, each framed by its leading big-endian u16 size), ENet (one reliable
// packet per message) or Rudp (the project's session in its server role,
// one ARQ message per control message). It records every whole message a
// client sends and sends queued bytes to every connected client. Stop says
// goodbye to the clients the way a restarting server would (close,
// disconnect notice, session close), so a test can restart it on the same
// port.
#ifndef TESTS_FAKES_FAKECONTROLSERVER_H
#define TESTS_FAKES_FAKECONTROLSERVER_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

class FakeControlServer {
public:
	enum class Transport {
		Tcp,
		Enet,
		Rudp
	};

	struct Client {
		int port;       // the client's port
		uint32_t conv;  // Rudp session identifiers, 0 otherwise
		uint32_t hid;
	};

	explicit FakeControlServer(Transport transport);
	~FakeControlServer();

	FakeControlServer(const FakeControlServer &) = delete;
	FakeControlServer &operator=(const FakeControlServer &) = delete;

	// Called on the server's thread: once for every whole message received
	// (after it is recorded) and once for every connection accepted. Set
	// them before Start; they may call Send.
	void SetHooks(std::function<void(const std::string &)> onMessage, std::function<void()> onAccepted);

	// Binds host:port (0: a free port) and serves; false when it cannot
	// bind (ENet here binds IPv4 only).
	bool Start(const std::string &host = "127.0.0.1", int port = 0);
	// Says goodbye to the clients, ends the thread and closes the socket.
	void Stop();
	int Port() const { return _port; }

	// TCP: the bytes go on every client's stream as they are, so a test
	// can split or break frames. ENet and Rudp: one message each.
	void Send(const std::string &bytes);

	// Whole messages received, oldest first.
	std::vector<std::string> Received();
	// Waits until at least count messages have come; false on time-out.
	bool WaitReceived(size_t count, int timeoutMs);
	// Connections accepted (ENet: connect events, Rudp: sessions opened)
	// since construction, across restarts.
	int Accepted() const { return _accepted.load(); }
	bool WaitAccepted(int count, int timeoutMs);
	std::vector<Client> Clients();

private:
	struct State;

	void RunTcp();
	void RunEnet();
	void RunRudp();
	void Record(const char *data, size_t size);
	std::vector<std::string> TakeOutbox();
	void CountAccepted();

	const Transport _transport;
	State *_state = nullptr;
	int _port = 0;
	std::atomic<bool> _stop{false};
	std::atomic<int> _accepted{0};
	std::thread _thread;
	std::function<void(const std::string &)> _onMessage;
	std::function<void()> _onAccepted;

	std::mutex _lock;
	std::condition_variable _changed;
	std::vector<std::string> _received;
	std::vector<std::string> _outbox;
	std::vector<Client> _clients;
};

// "Tcp", "Enet" or "Rudp".
const char *TransportName(FakeControlServer::Transport transport);
// Test listings show transports by name instead of as bytes.
void PrintTo(FakeControlServer::Transport transport, std::ostream *os);

}  // namespace fakes

#endif
