/*
 * Runs a libevent base on its own thread and feeds it tasks through a manually activated wake
 * event. A TcpClient on that loop makes a fresh TcpConnection for each attempt and publishes it
 * under _connLock. Buffered-event callbacks act only when their connection is still the published
 * one. Teardown frees the socket, reports the loss and arms a timer whose expiry calls DoConnect
 * again. Send writes straight to the socket when nothing is queued, otherwise it hands a copy to
 * the loop.
 */
#include "platform/TcpClientKit.h"

#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/thread.h>

#include <future>

#include "system/inetbase.h"
#include "PlatformThreads.h"

namespace evkit {

namespace {

// Cross-thread wake-ups need libevent's locking, switched on once before
// the first base is made.
void EnableThreads()
{
	static std::once_flag once;
	// call_once makes every EventLoopThread share a single evthread_use_pthreads call.
	std::call_once(once, [] { evthread_use_pthreads(); });
}

// Splits "host:port" at the last colon, dropping IPv6 brackets.
bool SplitAddress(const std::string &address, std::string &host, int &port)
{
	// The last colon keeps IPv6 colons in the host: "[::1]:8080" splits at index 5 into "::1" and
	// 8080.
	size_t colon = address.rfind(':');
	if (colon == std::string::npos || colon + 1 >= address.size()) return false;
	host = address.substr(0, colon);
	if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
		host = host.substr(1, host.size() - 2);
	}
	char *end = nullptr;
	long value = strtol(address.c_str() + colon + 1, &end, 10);
	// end must reach the string's end, so "80x" is rejected, as are 0 and anything above 65535.
	if (end == nullptr || *end != '\0' || value <= 0 || value > 65535) return false;
	port = (int)value;
	// ":80" and "[]:80" leave an empty host and fail.
	return !host.empty();
}

// The first address of the name (IPv4 preferred), or false.
bool Resolve(const std::string &host, int port, struct sockaddr_storage &out, socklen_t &size)
{
	iPosixRes *res = iposix_res_get(host.c_str(), 0);
	if (res == NULL) return false;
	int pick = -1;
	// Two passes let the first IPv4 entry win over an IPv6 entry listed before it.
	for (int i = 0; i < res->size && pick < 0; i++) {
		if (res->family[i] == AF_INET) pick = i;
	}
	for (int i = 0; i < res->size && pick < 0; i++) {
		if (res->family[i] == AF_INET6) pick = i;
	}
	bool ok = pick >= 0;
	// Zeroing leaves unset fields, such as the IPv6 flow and scope values, at zero.
	memset(&out, 0, sizeof(out));
	if (ok && res->family[pick] == AF_INET) {
		struct sockaddr_in *in = (struct sockaddr_in *)&out;
		in->sin_family = AF_INET;
		in->sin_port = htons((uint16_t)port);
		memcpy(&in->sin_addr, res->address[pick], 4);
		size = sizeof(*in);
	} else if (ok) {
		struct sockaddr_in6 *in6 = (struct sockaddr_in6 *)&out;
		in6->sin6_family = AF_INET6;
		in6->sin6_port = htons((uint16_t)port);
		memcpy(&in6->sin6_addr, res->address[pick], 16);
		size = sizeof(*in6);
	}
	iposix_res_free(res);
	return ok;
}

}

//---------------------------------------------------------------------
// EventLoopThread
//---------------------------------------------------------------------
EventLoopThread::EventLoopThread()
	: _base(nullptr), _wake(nullptr), _running(false)
{
	EnableThreads();
}

EventLoopThread::~EventLoopThread()
{
	// The thread is stopped before the base and the wake event it uses are freed.
	Stop();
	if (_wake) event_free(_wake);
	if (_base) event_base_free(_base);
}

bool EventLoopThread::Start()
{
	if (_thread.joinable()) return true;
	// The base and the wake event are made once and reused when Start follows a Stop.
	if (_base == nullptr) {
		_base = event_base_new();
		if (_base == nullptr) return false;
		// With no descriptor and no flags, this event fires only through event_active, which calls
		// OnWake.
		_wake = event_new(_base, -1, 0, &EventLoopThread::OnWake, this);
		if (_wake == nullptr) return false;
	}
	std::promise<void> started;
	std::future<void> ready = started.get_future();
	_thread = std::thread([this, &started] {
		setThreadName("ctrlTcpLoop");
		_loopThreadId = std::this_thread::get_id();
		_running.store(true);
		started.set_value();
		// EVLOOP_NO_EXIT_ON_EMPTY keeps the loop alive with no events pending until loopbreak.
		event_base_loop(_base, EVLOOP_NO_EXIT_ON_EMPTY);
		_running.store(false);
	});
	// Start returns only after the thread has recorded its id, so IsInLoopThread is already
	// correct for the caller; started is not touched after set_value.
	ready.wait();
	// tasks queued before the loop ran
	event_active(_wake, 0, 0);
	return true;
}

void EventLoopThread::Stop()
{
	if (!_thread.joinable()) return;
	// queued behind the tasks already waiting, so they run first
	struct event_base *base = _base;
	RunInLoop([base] { event_base_loopbreak(base); });
	_thread.join();
	// After the join no thread counts as the loop's, so RunInLoop queues instead of running.
	_loopThreadId = std::thread::id();
	std::lock_guard<std::mutex> guard(_lock);
	// Tasks queued between the break and the join are dropped here.
	_tasks.clear();
}

void EventLoopThread::RunInLoop(std::function<void()> task)
{
	// Running at once means this task goes ahead of tasks other threads queued earlier that still
	// wait.
	if (IsInLoopThread()) {
		task();
		return;
	}
	{
		std::lock_guard<std::mutex> guard(_lock);
		_tasks.push_back(std::move(task));
	}
	// _wake is null only before the first Start, whose own event_active then runs the queue.
	if (_wake) event_active(_wake, 0, 0);
}

void EventLoopThread::OnWake(int, short, void *self)
{
	static_cast<EventLoopThread *>(self)->RunTasks();
}

void EventLoopThread::RunTasks()
{
	std::vector<std::function<void()>> tasks;
	{
		std::lock_guard<std::mutex> guard(_lock);
		// Tasks run outside the lock, so other threads can queue meanwhile; their event_active
		// brings another pass.
		tasks.swap(_tasks);
	}
	for (auto &task : tasks) task();
}

//---------------------------------------------------------------------
// Buffer
//---------------------------------------------------------------------
size_t Buffer::length() const
{
	return evbuffer_get_length(_input);
}

size_t Buffer::Peek(void *out, size_t size) const
{
	ev_ssize_t n = evbuffer_copyout(_input, out, size);
	// evbuffer_copyout's -1 on failure becomes zero bytes copied.
	return n < 0 ? 0 : (size_t)n;
}

size_t Buffer::Read(void *out, size_t size)
{
	int n = evbuffer_remove(_input, out, size);
	return n < 0 ? 0 : (size_t)n;
}

void Buffer::Retrieve(size_t size)
{
	evbuffer_drain(_input, size);
}

//---------------------------------------------------------------------
// TcpConnection
//---------------------------------------------------------------------
TcpConnection::TcpConnection(TcpClient *client, const std::string &name)
	: _client(client), _name(name), _state(kConnecting)
{
}

bool TcpConnection::Send(const void *data, size_t size)
{
	if (!IsConnected()) return false;
	TcpConnection *self = this;
	TcpConnectionPtr keep = _client->conn();
	// A connection replaced by a reconnect refuses to send; keep also holds the object alive for
	// the loop task.
	if (keep.get() != self) return false;
	const char *bytes = (const char *)data;
	std::lock_guard<std::mutex> guard(_writeLock);
	// A direct write is allowed only while nothing waits on the loop's side; otherwise these bytes
	// would pass earlier ones. MSG_DONTWAIT never blocks and MSG_NOSIGNAL avoids SIGPIPE.
	if (_fd >= 0 && _handedOver == 0 && _backlog == 0) {
		// A failed write leaves the bytes to the loop, whose own write then
		// meets the error and closes the connection.
		ssize_t sent = send(_fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
		if (sent > 0) {
			bytes += sent;
			size -= (size_t)sent;
		}
		if (size == 0) return true;
	}
	// Whatever the socket did not take is copied: of 10000 bytes with 6000 sent, 4000 go to the
	// loop.
	std::shared_ptr<std::vector<char>> copy(new std::vector<char>(bytes, bytes + size));
	// Counted under the lock before the task is queued, so a concurrent Send sees it and queues
	// behind.
	_handedOver++;
	_client->_loop->RunInLoop([keep, copy] {
		// Bytes reaching a connection already torn down are dropped.
		if (keep->_bev != nullptr && keep->IsConnected()) {
			bufferevent_write(keep->_bev, copy->data(), copy->size());
		}
		std::lock_guard<std::mutex> guard(keep->_writeLock);
		keep->_handedOver--;
		// Set to what the buffered event still holds; OnWritten resets it once that drains.
		keep->_backlog = keep->_bev != nullptr ? evbuffer_get_length(bufferevent_get_output(keep->_bev)) : 0;
	});
	return true;
}

void TcpConnection::SetSocket(int fd)
{
	std::lock_guard<std::mutex> guard(_writeLock);
	_fd = fd;
}

void TcpConnection::NoteBacklog()
{
	std::lock_guard<std::mutex> guard(_writeLock);
	_backlog = _bev != nullptr ? evbuffer_get_length(bufferevent_get_output(_bev)) : 0;
}

void TcpConnection::Close()
{
	TcpConnectionPtr keep = _client->conn();
	if (keep.get() != this) return;
	TcpClient *client = _client;
	// Teardown runs on the loop's thread and re-arms the reconnect unless Disconnect set _stopped.
	client->_loop->RunInLoop([client, keep] { client->Teardown(keep); });
}

//---------------------------------------------------------------------
// TcpClient
//---------------------------------------------------------------------
TcpClient::TcpClient(EventLoopThread *loop, const std::string &address, const std::string &name)
	: _loop(loop), _address(address), _name(name), _reconnectMs(1000)
{
}

TcpClient::~TcpClient()
{
	// Resources are freed directly, not through the loop, which has stopped by now; clearing the
	// socket first keeps senders from using it.
	if (_reconnectTimer) event_free(_reconnectTimer);
	std::lock_guard<std::mutex> guard(_connLock);
	if (_conn && _conn->_bev) {
		_conn->SetSocket(-1);
		bufferevent_free(_conn->_bev);
		_conn->_bev = nullptr;
	}
	_conn.reset();
}

TcpConnectionPtr TcpClient::conn() const
{
	std::lock_guard<std::mutex> guard(_connLock);
	return _conn;
}

void TcpClient::Connect()
{
	_loop->RunInLoop([this] {
		// _stopped is touched only on the loop's thread, so Connect sets it there.
		_stopped = false;
		DoConnect();
	});
}

void TcpClient::Disconnect()
{
	_loop->RunInLoop([this] {
		_stopped = true;
		// Removing the pending timer keeps a reconnect from firing after the disconnect.
		if (_reconnectTimer) event_del(_reconnectTimer);
		TcpConnectionPtr current = conn();
		if (current) Teardown(current);
	});
}

void TcpClient::DoConnect()
{
	if (_stopped) return;
	// Published before resolving, so conn() shows kConnecting during the attempt.
	TcpConnectionPtr fresh(new TcpConnection(this, _name));
	{
		std::lock_guard<std::mutex> guard(_connLock);
		_conn = fresh;
	}
	std::string host;
	int port = 0;
	struct sockaddr_storage address;
	socklen_t size = 0;
	// A bad address or failed lookup waits one interval and tries again.
	if (!SplitAddress(_address, host, port) || !Resolve(host, port, address, size)) {
		fresh->_state.store(TcpConnection::kDisconnected);
		ScheduleReconnect();
		return;
	}
	// A descriptor of -1 lets bufferevent_socket_connect create the socket. BEV_OPT_CLOSE_ON_FREE
	// closes it when the event is freed.
	struct bufferevent *bev = bufferevent_socket_new(_loop->base(), -1, BEV_OPT_CLOSE_ON_FREE);
	if (bev == nullptr) {
		fresh->_state.store(TcpConnection::kDisconnected);
		ScheduleReconnect();
		return;
	}
	fresh->_bev = bev;
	// The callbacks get the raw pointer and compare it with conn() before acting.
	bufferevent_setcb(bev, &TcpClient::OnRead, &TcpClient::OnWritten, &TcpClient::OnEvent, fresh.get());
	bufferevent_enable(bev, EV_READ | EV_WRITE);
	if (bufferevent_socket_connect(bev, (struct sockaddr *)&address, (int)size) < 0) {
		// An immediate failure tears down without the callback, since the connection was never
		// connected, and schedules a retry.
		Teardown(fresh);
	}
}

void TcpClient::OnRead(struct bufferevent *bev, void *arg)
{
	TcpConnection *raw = static_cast<TcpConnection *>(arg);
	TcpClient *client = raw->_client;
	TcpConnectionPtr conn = client->conn();
	// Input for a stale or unconnected connection is ignored.
	if (conn.get() != raw || !conn->IsConnected()) return;
	Buffer buffer(bufferevent_get_input(bev));
	if (client->_messageCallback) client->_messageCallback(conn, &buffer);
}

// The buffered event has written out all it held.
void TcpClient::OnWritten(struct bufferevent *, void *arg)
{
	static_cast<TcpConnection *>(arg)->NoteBacklog();
}

void TcpClient::OnEvent(struct bufferevent *bev, short what, void *arg)
{
	TcpConnection *raw = static_cast<TcpConnection *>(arg);
	TcpClient *client = raw->_client;
	TcpConnectionPtr conn = client->conn();
	if (conn.get() != raw) return;
	if (what & BEV_EVENT_CONNECTED) {
		// The recorded descriptor lets Send write to the socket directly from now on.
		conn->SetSocket(bufferevent_getfd(bev));
		conn->_state.store(TcpConnection::kConnected);
		if (client->_connectionCallback) client->_connectionCallback(conn);
		return;
	}
	// A failed connect arrives as BEV_EVENT_ERROR: teardown and retry, with no callback.
	if (what & (BEV_EVENT_EOF | BEV_EVENT_ERROR | BEV_EVENT_TIMEOUT)) {
		client->Teardown(conn);
	}
}

void TcpClient::Teardown(const TcpConnectionPtr &conn)
{
	if (conn->_bev == nullptr) return;
	bool wasConnected = conn->IsConnected();
	conn->_state.store(TcpConnection::kDisconnected);
	// No sender writes to the socket from here on: it is closed below.
	conn->SetSocket(-1);
	// Freeing inside the buffered event's own callback is allowed: libevent
	// defers the release until the callback returns.
	bufferevent_free(conn->_bev);
	conn->_bev = nullptr;
	// The callback sees the connection already in kDisconnected.
	if (wasConnected && _connectionCallback) _connectionCallback(conn);
	ScheduleReconnect();
}

void TcpClient::ScheduleReconnect()
{
	if (_stopped) return;
	if (_reconnectTimer == nullptr) {
		// The timer is made once and reused; if it cannot be made, no reconnect happens.
		_reconnectTimer = evtimer_new(_loop->base(), &TcpClient::OnReconnect, this);
		if (_reconnectTimer == nullptr) return;
	}
	int ms = _reconnectMs.load();
	struct timeval delay;
	delay.tv_sec = ms / 1000;
	// For example, 1500 ms gives 1 s and 500000 µs.
	delay.tv_usec = (ms % 1000) * 1000;
	evtimer_add(_reconnectTimer, &delay);
}

void TcpClient::OnReconnect(int, short, void *self)
{
	static_cast<TcpClient *>(self)->DoConnect();
}

}  // namespace evkit
