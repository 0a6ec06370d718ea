// FakeDumpServer: a loopback HTTP/1.1 server standing in for the dump
// server. It reads each POST (Content-Length bodies), parses its
// multipart/form-data body into parts, records the request and answers with
// a scripted status and body, closing the connection after every reply.
#ifndef TESTS_FAKES_FAKEDUMPSERVER_H
#define TESTS_FAKES_FAKEDUMPSERVER_H

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

class FakeDumpServer {
public:
	struct Part {
		std::string name;
		bool has_filename = false;
		std::string filename;
		std::string content_type;  // empty when the part has none
		std::string data;          // bytes up to the CR LF before the next delimiter
	};

	struct Request {
		std::string method;
		std::string path;                            // with any query
		std::map<std::string, std::string> headers;  // names in lower case
		std::string body;
		std::string boundary;       // from the content type
		bool multipart_ok = false;  // the body parsed to its closing delimiter
		std::vector<Part> parts;

		// The part of that name, or nullptr.
		const Part *Find(const std::string &name) const;
	};

	struct Reply {
		int status = 200;
		std::string body;
		// >= 0: announce this Content-Length whatever the body's size
		long announced_length = -1;
		// Announce no length and send the body over and over until the
		// client hangs up (or, so that a client that never does cannot
		// eat the machine, kMaxStreamed bytes have gone).
		bool endless = false;
	};

	static const size_t kMaxStreamed = 256u * 1024 * 1024;

	FakeDumpServer() = default;
	~FakeDumpServer();

	FakeDumpServer(const FakeDumpServer &) = delete;
	FakeDumpServer &operator=(const FakeDumpServer &) = delete;

	// Listens on 127.0.0.1 at a free port; false when it cannot.
	bool Start();
	void Stop();
	int Port() const { return _port; }
	// "http://127.0.0.1:<port>" followed by path.
	std::string Url(const std::string &path) const;

	// The answer to every request from now on.
	void SetReply(const Reply &reply);

	// Requests recorded so far, in arrival order. A request is recorded
	// before it is answered, so a synchronous client's request is there
	// when its call returns.
	std::vector<Request> Requests() const;

	// Body bytes the last endless reply got out before it ended.
	size_t StreamedBytes() const;

private:
	void Run();
	void Serve(int fd);
	void Stream(int fd, const std::string &chunk);

	int _listen_fd = -1;
	int _wake[2] = {-1, -1};
	int _port = 0;
	std::thread _thread;
	mutable std::mutex _lock;
	Reply _reply;
	std::vector<Request> _requests;
	size_t _streamed = 0;
};

// Splits a multipart body at its delimiters (CR LF "--" boundary); false
// when the body does not follow the format to its closing delimiter.
bool ParseMultipart(const std::string &body, const std::string &boundary,
	std::vector<FakeDumpServer::Part> &parts);

}  // namespace fakes

#endif
