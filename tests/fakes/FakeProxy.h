// FakeProxy: a loopback proxy server for one client connection, speaking
// the HTTP CONNECT, SOCKS4 or SOCKS5 handshake with scripted replies. It
// records each request it reads and, once its last reply is out, echoes
// whatever the client sends, standing in for the destination.
#ifndef TESTS_FAKES_FAKEPROXY_H
#define TESTS_FAKES_FAKEPROXY_H

#include <stddef.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

class FakeProxy {
public:
	enum Kind {
		Http,
		Socks4,
		Socks5
	};

	struct Script {
		std::string http_reply = "HTTP/1.1 200 Connection established\r\nVia: fake\r\n\r\n";
		std::string socks4_reply = std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8);
		std::string socks5_method = std::string("\x05\x00", 2);
		std::string socks5_auth = std::string("\x01\x00", 2);
		std::string socks5_connect = std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
		// > 0: the last reply of the handshake stops after this many bytes
		// until Release() is called
		size_t hold_at = 0;
		// close right after reading the first request, without a reply
		bool hang_up = false;
	};

	FakeProxy(Kind kind, Script script);
	~FakeProxy();

	FakeProxy(const FakeProxy &) = delete;
	FakeProxy &operator=(const FakeProxy &) = delete;

	// Listens on 127.0.0.1 at a free port; false when it cannot.
	bool Start();
	int Port() const { return _port; }

	// Lets a held reply go on.
	void Release();

	// Waits for the session to end (the client closed or a wait ran out)
	// and returns the requests read, in order: the HTTP header block; the
	// SOCKS4 request; the SOCKS5 greeting, authentication and connect.
	std::vector<std::string> Requests();

private:
	void Run();
	bool ReadExact(int fd, size_t n, std::string &out);
	bool ReadUntil(int fd, const std::string &end, std::string &out);
	bool Reply(int fd, const std::string &bytes, bool last);
	void Echo(int fd);

	Kind _kind;
	Script _script;
	int _listen_fd = -1;
	int _port = 0;
	std::thread _thread;
	std::mutex _lock;
	std::condition_variable _released_cv;
	bool _released = false;
	std::vector<std::string> _requests;
};

}  // namespace fakes

#endif
