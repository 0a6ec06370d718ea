// A loopback HTTP server for download tests: serves one fixed body to every
// GET on 127.0.0.1 and keeps the requests. Held, it keeps each connection
// open without an answer (a server that accepts and does not answer yet)
// until answerHeld(), and counts how many it held at once. Given a raw
// reply it sends that as it stands (any status, a length it does not keep
// to), at a pace if asked, and closes the connection.
#ifndef TESTS_SUPPORT_LOOPBACK_HTTP_H
#define TESTS_SUPPORT_LOOPBACK_HTTP_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace support {

struct RawHttpReply {
	std::string bytes;  // status line, headers and body
	size_t pace = 0;    // bytes a send, 0 for all at once
	int pauseMs = 0;    // between sends
};

class LoopbackHttpServer {
public:
	explicit LoopbackHttpServer(const std::string &body, bool held = false)
		: LoopbackHttpServer(RawHttpReply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
								 "\r\nConnection: close\r\n\r\n" + body},
			  held)
	{
	}
	explicit LoopbackHttpServer(const RawHttpReply &reply, bool held = false) : _reply(reply), _holding(held)
	{
		_listener = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in address;
		memset(&address, 0, sizeof(address));
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		bind(_listener, (sockaddr *)&address, sizeof(address));
		socklen_t length = sizeof(address);
		getsockname(_listener, (sockaddr *)&address, &length);
		_port = ntohs(address.sin_port);
		listen(_listener, 16);
		_thread = std::thread([this]() { serve(); });
	}
	~LoopbackHttpServer()
	{
		_stop = true;
		shutdown(_listener, SHUT_RDWR);
		close(_listener);
		_thread.join();
		answerHeld();
	}
	LoopbackHttpServer(const LoopbackHttpServer &) = delete;
	LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

	int port() const { return _port; }
	std::vector<std::string> requests()
	{
		std::lock_guard<std::mutex> guard(_lock);
		return _requests;
	}
	// Connections held now, and the most held at once.
	int held()
	{
		std::lock_guard<std::mutex> guard(_lock);
		return (int)_held.size();
	}
	int mostHeld()
	{
		std::lock_guard<std::mutex> guard(_lock);
		return _mostHeld;
	}
	// Answers every held connection and those that come later.
	void answerHeld()
	{
		std::vector<int> held;
		{
			std::lock_guard<std::mutex> guard(_lock);
			_holding = false;
			held.swap(_held);
		}
		for (int client : held) answer(client);
	}

private:
	void serve()
	{
		while (!_stop) {
			int client = accept(_listener, nullptr, nullptr);
			if (client < 0) return;
			std::string request;
			char buffer[2048];
			while (request.find("\r\n\r\n") == std::string::npos) {
				ssize_t n = recv(client, buffer, sizeof(buffer), 0);
				if (n <= 0) break;
				request.append(buffer, (size_t)n);
			}
			{
				std::lock_guard<std::mutex> guard(_lock);
				_requests.push_back(request);
				if (_holding) {
					_held.push_back(client);
					_mostHeld = std::max(_mostHeld, (int)_held.size());
					continue;
				}
			}
			answer(client);
		}
	}
	void answer(int client)
	{
		const std::string &bytes = _reply.bytes;
		const size_t pace = _reply.pace ? _reply.pace : bytes.size();
		for (size_t at = 0; at < bytes.size() && !_stop; at += pace) {
			if (at) std::this_thread::sleep_for(std::chrono::milliseconds(_reply.pauseMs));
			if (send(client, bytes.data() + at, std::min(pace, bytes.size() - at), MSG_NOSIGNAL) < 0) break;
		}
		close(client);
	}

	RawHttpReply _reply;
	int _listener = -1;
	int _port = 0;
	std::atomic<bool> _stop{false};
	std::mutex _lock;
	std::vector<std::string> _requests;
	bool _holding;
	std::vector<int> _held;
	int _mostHeld = 0;
	std::thread _thread;
};

}  // namespace support

#endif
