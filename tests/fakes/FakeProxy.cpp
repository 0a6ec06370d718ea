/*
 * Acts as a one-shot HTTP, SOCKS4 or SOCKS5 proxy on loopback for tests. Start() binds a free
 * port, and Run() on its own thread accepts a single connection, reads each client message of the
 * chosen kind, records it and answers with the Script's bytes, or closes after the first message
 * when hang_up is set. With hold_at set, the last reply stops after that many bytes until
 * Release() or the wait limit, and after a completed exchange the connection echoes whatever
 * arrives. Requests() joins the thread, so it returns only once that connection has ended.
 */
#include "fakes/FakeProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace fakes {

namespace {

// Every wait of the fake is bounded so that a broken client cannot hang a test.
const int kWaitMs = 10000;

bool WaitReadable(int fd)
{
	struct pollfd p;
	p.fd = fd;
	p.events = POLLIN;
	p.revents = 0;
	return poll(&p, 1, kWaitMs) > 0;
}

bool SendAll(int fd, const char *data, size_t size)
{
	while (size > 0) {
		ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
		if (n <= 0) return false;
		data += n;
		size -= (size_t)n;
	}
	return true;
}

}  // namespace

FakeProxy::FakeProxy(Kind kind, Script script) : _kind(kind), _script(std::move(script)) {}

FakeProxy::~FakeProxy()
{
	// Release comes first so a reply waiting on its hold wakes and the thread can be joined.
	Release();
	if (_thread.joinable()) _thread.join();
	if (_listen_fd >= 0) close(_listen_fd);
}

bool FakeProxy::Start()
{
	_listen_fd = socket(AF_INET, SOCK_STREAM, 0);
	if (_listen_fd < 0) return false;
	struct sockaddr_in a;
	memset(&a, 0, sizeof(a));
	a.sin_family = AF_INET;
	// Port 0 from the memset lets the system pick one; getsockname reads it back.
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(a);
	if (bind(_listen_fd, (struct sockaddr *)&a, sizeof(a)) != 0 || listen(_listen_fd, 4) != 0 ||
		getsockname(_listen_fd, (struct sockaddr *)&a, &len) != 0) {
		return false;
	}
	_port = ntohs(a.sin_port);
	_thread = std::thread(&FakeProxy::Run, this);
	return true;
}

void FakeProxy::Release()
{
	std::lock_guard<std::mutex> guard(_lock);
	_released = true;
	_released_cv.notify_all();
}

std::vector<std::string> FakeProxy::Requests()
{
	// Blocks until Run has finished, echo included, which ends when the peer closes or stays
	// silent for kWaitMs.
	if (_thread.joinable()) _thread.join();
	std::lock_guard<std::mutex> guard(_lock);
	return _requests;
}

bool FakeProxy::ReadExact(int fd, size_t n, std::string &out)
{
	while (n > 0) {
		if (!WaitReadable(fd)) return false;
		char buf[512];
		ssize_t got = recv(fd, buf, n < sizeof(buf) ? n : sizeof(buf), 0);
		if (got <= 0) return false;
		out.append(buf, (size_t)got);
		n -= (size_t)got;
	}
	return true;
}

bool FakeProxy::ReadUntil(int fd, const std::string &end, std::string &out)
{
	// Reads one byte at a time so nothing past the terminator is consumed; 65536 bytes without it
	// fails.
	while (out.size() < end.size() || out.compare(out.size() - end.size(), end.size(), end) != 0) {
		if (!ReadExact(fd, 1, out)) return false;
		if (out.size() > 65536) return false;
	}
	return true;
}

bool FakeProxy::Reply(int fd, const std::string &bytes, bool last)
{
	size_t hold = _script.hold_at;
	// Only a last reply is split, and hold 0 or a hold at or past the end sends it whole. Example:
	// hold_at 5 on a 10-byte reply sends 5 bytes, waits for Release, then the other 5.
	if (!last || hold == 0 || hold >= bytes.size()) return SendAll(fd, bytes.data(), bytes.size());
	if (!SendAll(fd, bytes.data(), hold)) return false;
	{
		std::unique_lock<std::mutex> guard(_lock);
		_released_cv.wait_for(guard, std::chrono::milliseconds(kWaitMs), [this] { return _released; });
	}
	return SendAll(fd, bytes.data() + hold, bytes.size() - hold);
}

void FakeProxy::Echo(int fd)
{
	char buf[4096];
	while (WaitReadable(fd)) {
		ssize_t n = recv(fd, buf, sizeof(buf), 0);
		if (n <= 0 || !SendAll(fd, buf, (size_t)n)) return;
	}
}

void FakeProxy::Run()
{
	if (!WaitReadable(_listen_fd)) return;
	int fd = accept(_listen_fd, NULL, NULL);
	if (fd < 0) return;
	auto record = [this](const std::string &s) {
		std::lock_guard<std::mutex> guard(_lock);
		_requests.push_back(s);
	};
	bool ok = false;
	std::string req;
	switch (_kind) {
	case Http:
		if (!ReadUntil(fd, "\r\n\r\n", req)) break;
		record(req);
		if (_script.hang_up) break;
		ok = Reply(fd, _script.http_reply, true);
		break;
	case Socks4:
		// Eight fixed bytes, then a user id ending in a zero byte.
		if (!ReadExact(fd, 8, req) || !ReadUntil(fd, std::string(1, '\0'), req)) break;
		record(req);
		if (_script.hang_up) break;
		ok = Reply(fd, _script.socks4_reply, true);
		break;
	case Socks5: {
		// Version and method count, then that many method bytes.
		if (!ReadExact(fd, 2, req) || !ReadExact(fd, (unsigned char)req[1], req)) break;
		record(req);
		if (_script.hang_up) break;
		const std::string &method = _script.socks5_method;
		// Second byte 2 selects username and password, 0 none; anything else is a refusal, which
		// makes this the last reply.
		bool auth = method.size() >= 2 && method[1] == 2;
		bool accepted = method.size() >= 2 && (method[1] == 0 || auth);
		if (!Reply(fd, method, !accepted) || !accepted) break;
		if (auth) {
			std::string a;
			// Version and username length, then the username plus the password length byte, then
			// the password.
			if (!ReadExact(fd, 2, a) || !ReadExact(fd, (unsigned char)a[1] + 1, a) ||
				!ReadExact(fd, (unsigned char)a.back(), a)) {
				break;
			}
			record(a);
			bool passed = _script.socks5_auth.size() >= 2 && _script.socks5_auth[1] == 0;
			if (!Reply(fd, _script.socks5_auth, !passed) || !passed) break;
		}
		std::string c;
		if (!ReadExact(fd, 4, c)) break;
		// Address type 1 is followed by 4 address bytes and a 2-byte port, type 4 by 16 and 2,
		// type 3 by a length byte, that many bytes and the port.
		size_t rest = c[3] == 1 ? 6 : c[3] == 4 ? 18 :
												  0;
		if (c[3] == 3) {
			if (!ReadExact(fd, 1, c)) break;
			rest = (unsigned char)c.back() + 2;
		}
		if (!ReadExact(fd, rest, c)) break;
		record(c);
		ok = Reply(fd, _script.socks5_connect, true);
		break;
	}
	}
	if (ok) Echo(fd);
	close(fd);
}

}  // namespace fakes
