/*
 * Serves one HTTP connection at a time on a loopback listener from a background thread. Run polls
 * the listener together with the read end of the _wake pipe. Stop writes a byte to that pipe and
 * joins, so both the loop and any endless stream end promptly. Serve reads the headers and a
 * Content-Length body, parses multipart/form-data with ParseMultipart, records the Request under
 * _lock and copies the Reply in the same step. It then answers, and the connection is closed after
 * that one reply.
 */
#include "fakes/FakeDumpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace fakes {

namespace {

// Every wait for a client lasts at most this long, so a silent client is dropped after 5 s.
const int kWaitMs = 5000;
const size_t kMaxHeader = 64 * 1024;
const size_t kMaxBody = 256u * 1024 * 1024;

std::string Lower(std::string s)
{
	std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)std::tolower(c); });
	return s;
}

std::string Trim(const std::string &s)
{
	size_t b = s.find_first_not_of(" \t");
	size_t e = s.find_last_not_of(" \t");
	// "  a b \t" gives "a b", and a value made only of blanks gives an empty string.
	return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool WaitReadable(int fd)
{
	struct pollfd p = {fd, POLLIN, 0};
	// False on time-out and also on a poll error.
	return poll(&p, 1, kWaitMs) > 0;
}

bool SendAll(int fd, const std::string &bytes)
{
	size_t off = 0;
	while (off < bytes.size()) {
		ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
		if (n <= 0) return false;
		off += (size_t)n;
	}
	return true;
}

// The value of param="..." in a header value, or false.
bool QuotedParam(const std::string &value, const std::string &param, std::string &out)
{
	std::string key = param + "=\"";
	size_t pos = 0;
	while ((pos = value.find(key, pos)) != std::string::npos) {
		// Only a whole parameter name: at the start or after "; ".
		if (pos == 0 || value[pos - 1] == ' ' || value[pos - 1] == ';') {
			size_t start = pos + key.size();
			size_t end = value.find('"', start);
			// An opening quote with no closing quote counts as not found.
			if (end == std::string::npos) return false;
			out = value.substr(start, end - start);
			return true;
		}
		// For "form-data; filename=\"x\"" the search for name matches inside filename, where the
		// character before it is 'e', so it moves on and returns false.
		pos += key.size();
	}
	return false;
}

void ParseHeaders(const std::string &block, std::map<std::string, std::string> &headers)
{
	size_t pos = 0;
	while (pos < block.size()) {
		size_t end = block.find("\r\n", pos);
		if (end == std::string::npos) end = block.size();
		std::string line = block.substr(pos, end - pos);
		size_t colon = line.find(':');
		if (colon != std::string::npos)
			headers[Lower(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
		// Lines without a colon are ignored and a repeated name keeps its last value. On the last
		// line end is block.size(), so the step past CR LF ends the loop.
		pos = end + 2;
	}
}

}  // namespace

const FakeDumpServer::Part *FakeDumpServer::Request::Find(const std::string &name) const
{
	// With repeated names, the first part wins.
	for (const Part &part : parts)
		if (part.name == name) return &part;
	return nullptr;
}

bool ParseMultipart(const std::string &body, const std::string &boundary,
	std::vector<FakeDumpServer::Part> &parts)
{
	parts.clear();
	if (boundary.empty()) return false;
	const std::string dash = "--" + boundary;
	const std::string delimiter = "\r\n" + dash;
	// The body must start with the first delimiter; a preamble fails the parse.
	if (body.compare(0, dash.size(), dash) != 0) return false;
	size_t pos = dash.size();
	for (;;) {
		// "--" after a boundary closes the body, and what follows must be exactly CR LF. For
		// example, "--b\r\n...\r\n--b--\r\n" passes, while an epilogue or a missing final CR LF
		// fails.
		if (body.compare(pos, 2, "--") == 0) return body.compare(pos + 2, std::string::npos, "\r\n") == 0;
		if (body.compare(pos, 2, "\r\n") != 0) return false;
		pos += 2;
		size_t header_end = body.find("\r\n\r\n", pos);
		if (header_end == std::string::npos) return false;
		std::map<std::string, std::string> headers;
		ParseHeaders(body.substr(pos, header_end - pos), headers);
		size_t data_start = header_end + 4;
		// The data stops at the CR LF that opens the next delimiter, so that CR LF is not part of
		// the data.
		size_t data_end = body.find(delimiter, data_start);
		if (data_end == std::string::npos) return false;

		FakeDumpServer::Part part;
		const std::string &disposition = headers["content-disposition"];
		// A part without a form-data disposition and a quoted name fails the whole body. A missing
		// header reads as empty because operator[] inserts it.
		if (disposition.compare(0, 10, "form-data;") != 0 || !QuotedParam(disposition, "name", part.name))
			return false;
		part.has_filename = QuotedParam(disposition, "filename", part.filename);
		auto type = headers.find("content-type");
		if (type != headers.end()) part.content_type = type->second;
		part.data = body.substr(data_start, data_end - data_start);
		parts.push_back(part);
		// pos now sits just after the boundary, at either "--" or CR LF.
		pos = data_end + delimiter.size();
	}
}

FakeDumpServer::~FakeDumpServer()
{
	Stop();
}

bool FakeDumpServer::Start()
{
	_listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (_listen_fd < 0) return false;
	struct sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// Port 0 lets the system choose, and getsockname reads the choice back into addr.
	addr.sin_port = 0;
	socklen_t len = sizeof(addr);
	if (bind(_listen_fd, (struct sockaddr *)&addr, sizeof(addr)) != 0 || listen(_listen_fd, 8) != 0 ||
		getsockname(_listen_fd, (struct sockaddr *)&addr, &len) != 0 || pipe2(_wake, O_CLOEXEC) != 0) {
		// The thread has not started yet, so Stop only closes whatever was opened.
		Stop();
		return false;
	}
	_port = ntohs(addr.sin_port);
	_thread = std::thread(&FakeDumpServer::Run, this);
	return true;
}

void FakeDumpServer::Stop()
{
	if (_thread.joinable()) {
		char c = 0;
		if (write(_wake[1], &c, 1) < 0) {
			// The thread also ends at its next poll error; nothing else to do.
		}
		_thread.join();
	}
	// Setting each fd to -1 makes a second Stop, such as the one in the destructor, close nothing.
	for (int *fd : {&_listen_fd, &_wake[0], &_wake[1]}) {
		if (*fd >= 0) close(*fd);
		*fd = -1;
	}
}

std::string FakeDumpServer::Url(const std::string &path) const
{
	return "http://127.0.0.1:" + std::to_string(_port) + path;
}

void FakeDumpServer::SetReply(const Reply &reply)
{
	std::lock_guard<std::mutex> guard(_lock);
	_reply = reply;
}

std::vector<FakeDumpServer::Request> FakeDumpServer::Requests() const
{
	std::lock_guard<std::mutex> guard(_lock);
	return _requests;
}

size_t FakeDumpServer::StreamedBytes() const
{
	std::lock_guard<std::mutex> guard(_lock);
	return _streamed;
}

void FakeDumpServer::Stream(int fd, const std::string &chunk)
{
	size_t sent = 0;
	// An empty chunk sends nothing. Otherwise sending stops at kMaxStreamed bytes, on a time-out
	// or error, or when Stop writes to the wake pipe.
	while (sent < kMaxStreamed && !chunk.empty()) {
		// Stop() must not wait for a client that stopped reading.
		struct pollfd fds[2] = {{fd, POLLOUT, 0}, {_wake[0], POLLIN, 0}};
		if (poll(fds, 2, kWaitMs) <= 0 || (fds[1].revents & POLLIN) || !(fds[0].revents & POLLOUT)) break;
		// MSG_DONTWAIT keeps a full socket buffer from blocking past the poll.
		ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
		if (n <= 0) break;
		sent += (size_t)n;
		std::lock_guard<std::mutex> guard(_lock);
		// Updated after every send, so StreamedBytes shows progress while the stream is still
		// running.
		_streamed = sent;
	}
}

void FakeDumpServer::Run()
{
	for (;;) {
		struct pollfd fds[2] = {{_listen_fd, POLLIN, 0}, {_wake[0], POLLIN, 0}};
		// Blocks until a connection or a wake byte arrives; a poll error also ends the loop.
		if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
		if (!(fds[0].revents & POLLIN)) continue;
		int fd = accept4(_listen_fd, NULL, NULL, SOCK_CLOEXEC);
		if (fd < 0) continue;
		// Serving inline means a second client waits until the first connection is closed.
		Serve(fd);
		close(fd);
	}
}

void FakeDumpServer::Serve(int fd)
{
	std::string data;
	char buffer[16384];
	size_t header_end;
	while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
		// Gives up, unanswered, on headers over 64 KiB or a client silent for kWaitMs.
		if (data.size() > kMaxHeader || !WaitReadable(fd)) return;
		ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
		if (n <= 0) return;
		data.append(buffer, (size_t)n);
	}

	Request request;
	std::string head = data.substr(0, header_end);
	size_t line_end = head.find("\r\n");
	std::string request_line = head.substr(0, line_end);
	size_t sp1 = request_line.find(' ');
	size_t sp2 = request_line.find(' ', sp1 + 1);
	// "POST /x?a=1 HTTP/1.1" needs both spaces; the path is the text between them.
	if (sp1 == std::string::npos || sp2 == std::string::npos) return;
	request.method = request_line.substr(0, sp1);
	request.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
	if (line_end != std::string::npos) ParseHeaders(head.substr(line_end + 2), request.headers);

	size_t length = 0;
	auto cl = request.headers.find("content-length");
	// A missing or unreadable Content-Length gives an empty body.
	if (cl != request.headers.end()) length = strtoul(cl->second.c_str(), NULL, 10);
	// Over the cap, the connection is closed with no answer and no record.
	if (length > kMaxBody) return;
	request.body = data.substr(header_end + 4);
	while (request.body.size() < length) {
		if (!WaitReadable(fd)) return;
		ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
		if (n <= 0) return;
		request.body.append(buffer, (size_t)n);
	}
	// Trims bytes read past Content-Length.
	request.body.resize(length);

	auto type_it = request.headers.find("content-type");
	const std::string type = type_it == request.headers.end() ? std::string() : type_it->second;
	const std::string marker = "boundary=";
	size_t b = type.find(marker);
	// The boundary is everything after "boundary=", so quotes or later parameters stay in it.
	if (type.compare(0, 19, "multipart/form-data") == 0 && b != std::string::npos) {
		request.boundary = type.substr(b + marker.size());
		request.multipart_ok = ParseMultipart(request.body, request.boundary, request.parts);
	}

	Reply reply;
	{
		std::lock_guard<std::mutex> guard(_lock);
		_requests.push_back(request);
		// The reply is copied under the same lock that records the request, so SetReply cannot
		// land between the two.
		reply = _reply;
	}
	if (reply.endless) {
		{
			std::lock_guard<std::mutex> guard(_lock);
			_streamed = 0;
		}
		if (!SendAll(fd, "HTTP/1.1 " + std::to_string(reply.status) + " Fake\r\nConnection: close\r\n\r\n")) return;
		std::string chunk;
		while (!reply.body.empty() && chunk.size() < 65536) chunk += reply.body;
		Stream(fd, chunk);
		return;
	}
	// A set announced_length is sent whatever the real body size, so a test can make the length
	// disagree with the body.
	long announced = reply.announced_length >= 0 ? reply.announced_length : (long)reply.body.size();
	std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Fake\r\n" +
		"Content-Length: " + std::to_string(announced) + "\r\n" +
		"Connection: close\r\n\r\n" + reply.body;
	SendAll(fd, out);
	// Shutting down the write side gives the client end-of-file after the body; Run closes the
	// socket afterwards.
	shutdown(fd, SHUT_WR);
}

}  // namespace fakes
