// FakeRudpServer: a loopback Rudp server for tests. It answers the connect
// handshake, pings and close with the project's own session code in its
// server role, takes the clients' messages through FEC, checksum and
// carrier, and echoes each message back on the carrier chosen. It pings
// every established client once a second, and can inject loss, bad
// checksums, truncated combined entries and arbitrary datagrams.
#ifndef TESTS_FAKES_FAKERUDPSERVER_H
#define TESTS_FAKES_FAKERUDPSERVER_H

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Rudp {
class Session;
class ProtocolUdp;
class ProtocolPacket;
}

namespace fakes {

class FakeRudpServer {
public:
	// the carrier echoes go back on; None keeps quiet
	enum class Reply {
		Arq,
		Stream,
		Repeat,
		Raw,
		None
	};

	// probabilities applied to every datagram the server sends
	struct Faults {
		double loss = 0;
		double bad_checksum = 0;
		double truncated_combined = 0;  // adds a combined packet whose entry overruns
	};

	struct SessionInfo {
		uint32_t conv;
		uint32_t hid;
		int state;
		int port;  // the client's port
	};

	explicit FakeRudpServer(uint32_t seed = 1);
	~FakeRudpServer();

	FakeRudpServer(const FakeRudpServer &) = delete;
	FakeRudpServer &operator=(const FakeRudpServer &) = delete;

	// Binds 127.0.0.1:port (0: any free port) and starts serving.
	bool Start(int port = 0);
	// Ends the thread, forgets every session and closes the socket.
	void Stop();
	int Port() const { return _port; }

	void SetReply(Reply reply) { _reply = reply; }
	// how often established clients are pinged; 0 stops the pings
	void SetPingPeriod(uint32_t ms) { _ping_period = ms; }
	void SetFaults(const Faults &faults);

	std::vector<SessionInfo> Sessions();
	uint64_t MessagesReceived() const { return _messages; }

	// Sends bytes as they are to every known client.
	void InjectRaw(const std::vector<uint8_t> &datagram);
	// Sends a well-formed datagram (cmd, carrier, payload) to every
	// established client, with that client's conv and hid.
	void InjectPacket(int cmd, int protocol, const std::vector<uint8_t> &payload);

private:
	struct Peer;
	struct Injection {
		bool raw;
		int cmd;
		int protocol;
		std::vector<uint8_t> bytes;
	};

	void Run();
	void Receive(uint32_t now);
	void Serve(Peer &peer, uint32_t now);
	void Flush(Peer &peer);
	void Inject();
	double Random();

	std::mutex _lock;  // faults, injections, session list copy
	Faults _faults;
	std::vector<Injection> _injections;
	std::vector<SessionInfo> _info;
	uint64_t _rng;

	std::atomic<Reply> _reply{Reply::Arq};
	std::atomic<uint64_t> _messages{0};
	std::atomic<uint32_t> _ping_period{1000};
	std::atomic<bool> _stop{false};
	std::unique_ptr<Rudp::ProtocolUdp> _transport;
	std::map<std::string, std::unique_ptr<Peer>> _peers;
	uint32_t _next_hid = 1000;
	int _port = 0;
	std::thread _thread;
};

}  // namespace fakes

#endif
