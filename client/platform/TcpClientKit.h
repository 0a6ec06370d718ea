// A small TCP client kit on libevent's buffered events, shaped like the
// calls the TCP control transport makes: an event-loop thread, a client
// that connects (and reconnects by itself after every loss until told to
// disconnect), its connection with a state and a send, and the input
// buffer handed to the message callback.
#ifndef PLAYWIRE_PLATFORM_TCPCLIENTKIT_H
#define PLAYWIRE_PLATFORM_TCPCLIENTKIT_H

#include <stddef.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct event_base;
struct event;
struct evbuffer;
struct bufferevent;

namespace evkit {

class EventLoopThread {
public:
	EventLoopThread();
	~EventLoopThread();

	EventLoopThread(const EventLoopThread &) = delete;
	EventLoopThread &operator=(const EventLoopThread &) = delete;

	// Starts the loop's thread and returns once it runs; false when the
	// loop cannot be created.
	bool Start();
	// Breaks the loop and joins its thread; tasks not yet run are dropped.
	void Stop();
	bool IsRunning() const { return _running.load(); }
	bool IsInLoopThread() const { return std::this_thread::get_id() == _loopThreadId; }

	// Runs the task on the loop's thread: at once when called there,
	// otherwise queued in order.
	void RunInLoop(std::function<void()> task);

	struct event_base *base() { return _base; }

private:
	static void OnWake(int fd, short what, void *self);
	void RunTasks();

	struct event_base *_base;
	struct event *_wake;
	std::thread _thread;
	std::thread::id _loopThreadId;
	std::atomic<bool> _running;
	std::mutex _lock;
	std::vector<std::function<void()>> _tasks;
};

// The readable bytes of a connection, valid during the message callback.
class Buffer {
public:
	explicit Buffer(struct evbuffer *input) : _input(input) {}
	size_t length() const;
	// copies up to size bytes without consuming them; the count copied
	size_t Peek(void *out, size_t size) const;
	// copies up to size bytes and consumes them; the count copied
	size_t Read(void *out, size_t size);
	void Retrieve(size_t size);

private:
	struct evbuffer *_input;
};

class TcpClient;

class TcpConnection {
public:
	enum State {
		kConnecting,
		kConnected,
		kDisconnected
	};

	State state() const { return _state.load(); }
	bool IsConnected() const { return state() == kConnected; }
	bool IsConnecting() const { return state() == kConnecting; }
	const std::string &name() const { return _name; }

	// From any thread, in order: written to the socket at once when nothing
	// of an earlier send still waits; otherwise (and whatever the socket
	// does not take) copied and written on the loop's thread. false when the
	// connection is not connected.
	bool Send(const void *data, size_t size);
	// From any thread: closes the connection; the client reconnects unless
	// it was told to disconnect.
	void Close();

private:
	friend class TcpClient;
	TcpConnection(TcpClient *client, const std::string &name);

	// loop thread, under _writeLock: the socket's sends start or end, and
	// how many bytes the buffered event still holds.
	void SetSocket(int fd);
	void NoteBacklog();

	TcpClient *_client;
	std::string _name;
	std::atomic<State> _state;
	struct bufferevent *_bev = nullptr;  // loop thread only
	// A sender writes to the socket itself only while no bytes wait on the
	// loop's side (handed over or held by the buffered event), so the
	// stream keeps its order; the socket is closed only under the lock.
	std::mutex _writeLock;
	int _fd = -1;
	int _handedOver = 0;
	size_t _backlog = 0;
};
typedef std::shared_ptr<TcpConnection> TcpConnectionPtr;

class TcpClient {
public:
	typedef std::function<void(const TcpConnectionPtr &)> ConnectionCallback;
	typedef std::function<void(const TcpConnectionPtr &, Buffer *)> MessageCallback;

	// address: "host:port" (an IPv6 host may be bracketed)
	TcpClient(EventLoopThread *loop, const std::string &address, const std::string &name);
	// Call after Disconnect and after the loop has stopped.
	~TcpClient();

	TcpClient(const TcpClient &) = delete;
	TcpClient &operator=(const TcpClient &) = delete;

	// Called on the loop's thread when a connection comes up or goes down.
	void SetConnectionCallback(ConnectionCallback callback) { _connectionCallback = std::move(callback); }
	void SetMessageCallback(MessageCallback callback) { _messageCallback = std::move(callback); }
	void SetReconnectInterval(int ms) { _reconnectMs = ms; }

	void Connect();
	void Disconnect();

	// The latest connection (possibly down), null before the first attempt.
	TcpConnectionPtr conn() const;
	const std::string &address() const { return _address; }

private:
	friend class TcpConnection;
	static void OnRead(struct bufferevent *bev, void *arg);
	static void OnWritten(struct bufferevent *bev, void *arg);
	static void OnEvent(struct bufferevent *bev, short what, void *arg);
	static void OnReconnect(int fd, short what, void *self);
	void DoConnect();
	// loop thread: frees the connection's socket, tells the callback when it
	// was connected, and arms a reconnect unless disconnecting.
	void Teardown(const TcpConnectionPtr &conn);
	void ScheduleReconnect();

	EventLoopThread *_loop;
	std::string _address;
	std::string _name;
	ConnectionCallback _connectionCallback;
	MessageCallback _messageCallback;
	std::atomic<int> _reconnectMs;
	bool _stopped = true;  // loop thread only
	struct event *_reconnectTimer = nullptr;
	mutable std::mutex _connLock;
	TcpConnectionPtr _conn;
};

}  // namespace evkit

#endif
