/*
 * Wraps one core. wait blocks in the core, advances the kernel timer and closes sessions whose own
 * time-out fired. read takes messages from the local queue first, then core messages through
 * core_read, which keeps the session table in step with new and leave events, renews time-outs on
 * data and reports stale messages as NETKIT_EVT_NONE. Timer expiries are pushed into the core,
 * each stamped with its id's generation. Session calls hold _lock and timer calls hold
 * _lock_timer.
 */
#include "network/NetKit.h"

#include <limits.h>

namespace NetKit {

NetKit::NetKit() : current(0),
				   _timer(on_timer, this, RESERVED_TIMERS),
				   _sessions(),
				   _core(0),
				   _mnode(4096, 1024),
				   _msg_queue(&_mnode, false)
{
	current = iclock64();
	_timer.run(current);
	session_check();
}

NetKit::~NetKit()
{
}

void NetKit::wait(IUINT32 millisec)
{
	// A non-negative pending size from the local queue makes the core wait return at once, so
	// posted messages are not held up.
	if (_msg_queue.pending_size() >= 0) millisec = 0;
	_core.wait(millisec);
	current = iclock64();
	{
		// Released before _lock is taken; core_read takes this lock while holding _lock, so
		// nesting them here the other way round could deadlock.
		System::CriticalScope scope(_lock_timer);
		_timer.run(current);
	}
	System::CriticalScope scope(_lock);
	session_check();
}

void NetKit::notify()
{
	_core.notify();
}

// Under _lock: closes every session whose own time-out fired.
void NetKit::session_check()
{
	// update fills _pending_close with the expired hids; close marks each session closing and asks
	// the core to close it with the time-out code.
	_sessions.update((IUINT32)current, _pending_close);
	for (long hid : _pending_close) {
		close(hid, NETKIT_CLOSE_TIMEOUT);
	}
	_pending_close.clear();
}

void NetKit::on_timer(void *object, int id, int tag)
{
	NetKit *self = (NetKit *)object;
	// operator[] makes the entry on an id's first queued expiry; the pushed stamp is checked
	// against the generation when core_read takes the message.
	QueuedExpiries &state = self->_expiries[id];
	state.queued.push_back(state.generation);
	self->_core.push(NETKIT_EVT_TIMER, id, tag, NULL, 0);
}

long NetKit::read(int &event, long &wparam, long &lparam, void *data, long maxsize)
{
	System::CriticalScope scope(_lock);
	int ev = 0, wp = 0, lp = 0;
	// Clamped because the queue takes an int size, which matters where long is wider than int.
	int limit = (maxsize > INT_MAX) ? INT_MAX : (int)maxsize;
	int hr = _msg_queue.read(&ev, &wp, &lp, data, limit);
	// -1 means the local queue is empty, so the core is read; any other result, -2 included, comes
	// from the posted message. The outputs are set only when data was copied.
	if (hr != -1) {
		if (hr >= 0 && data != NULL) {
			event = ev;
			wparam = wp;
			lparam = lp;
		}
		return hr;
	}
	return core_read(event, wparam, lparam, data, maxsize);
}

long NetKit::core_read(int &event, long &wparam, long &lparam, void *data, long maxsize)
{
	long hr = _core.read(&event, &wparam, &lparam, data, maxsize);
	// Sizing calls and failures return before any bookkeeping, so each message is counted once, on
	// the call that takes it.
	if (hr < 0 || data == NULL) return hr;
	switch (event) {
	case ASYNC_CORE_EVT_NEW:
		if (_sessions.find(wparam) == NULL) {
			_sessions.create(wparam, _core.get_mode(wparam),
				_core.option(wparam, ASYNC_CORE_OPTION_GETHEADER, 0));
		}
		break;
	case ASYNC_CORE_EVT_LEAVE:
		_sessions.remove(wparam);
		break;
	case ASYNC_CORE_EVT_DATA: {
		AsyncSession *session = _sessions.find(wparam);
		if (session != NULL) {
			// Data for a closing session comes back as NETKIT_EVT_NONE with size 0; otherwise the
			// traffic restarts the session's time-out.
			if (session->_disable) {
				event = NETKIT_EVT_NONE;
				hr = 0;
			} else {
				_sessions.renew(session);
			}
		}
		break;
	}
	case NETKIT_EVT_TIMER: {
		System::CriticalScope scope(_lock_timer);
		int id = (int)wparam;
		bool current = false;
		auto it = _expiries.find(id);
		// Pops this id's oldest stamp, which is current only if no stop, start or kill came after
		// its push; the entry is erased once empty.
		if (it != _expiries.end() && !it->second.queued.empty()) {
			current = (it->second.queued.front() == it->second.generation);
			it->second.queued.pop_front();
			if (it->second.queued.empty()) _expiries.erase(it);
		}
		// e.g. an expiry pushed at generation 0, then timer_stop moves it to 1: the stamp is stale
		// and the timer is not started, so the message becomes NETKIT_EVT_NONE with size 0.
		if (!current && !_timer.check_started(id)) {
			event = NETKIT_EVT_NONE;
			hr = 0;
		}
		break;
	}
	default:
		break;
	}
	return hr;
}

long NetKit::read(int &event, long &wparam, long &lparam, std::string &data)
{
	System::CriticalScope scope(_lock);
	for (;;) {
		long size = read(event, wparam, lparam, NULL, 0);
		if (size < 0) return size;
		// a spare byte keeps the pointer valid for an empty message
		data.resize((size_t)size + 1);
		long hr = read(event, wparam, lparam, &data[0], size + 1);
		if (hr == -2) continue;  // a larger message was posted meanwhile
		data.resize(hr < 0 ? 0 : (size_t)hr);
		return hr;
	}
}

long NetKit::read(int &event, long &wparam, long &lparam, System::ByteArray &data,
	int pos, bool truncate)
{
	System::CriticalScope scope(_lock);
	if (pos < 0) pos = 0;
	int old = data.size();
	for (;;) {
		long size = read(event, wparam, lparam, NULL, 0);
		if (size < 0) return size;
		// Keeps pos, the data and the spare byte within int; e.g. pos 10 allows at most INT_MAX -
		// 11 bytes.
		if (size > INT_MAX - pos - 1) return -2;
		data.resize(pos + (int)size + 1);
		long hr = read(event, wparam, lparam, data.data() + pos, size + 1);
		if (hr == -2) continue;
		if (hr < 0) {
			data.resize(old);
			return hr;
		}
		int end = pos + (int)hr;
		// e.g. old size 100, pos 0 and a 20-byte message: truncate leaves 20 bytes, otherwise the
		// size stays 100 and the bytes after the message are kept. The read position is then set
		// to pos.
		data.resize((truncate || end > old) ? end : old);
		data.position(pos);
		return hr;
	}
}

long NetKit::send(long hid, const void *data, long size)
{
	return _core.send(hid, data, size);
}

long NetKit::send(long hid, const void *const vecptr[], const long veclen[], int count, int mask)
{
	return _core.send(hid, vecptr, veclen, count, mask);
}

long NetKit::send(long hid, const std::string &data)
{
	return _core.send(hid, data.data(), (long)data.size());
}

long NetKit::send(long hid, const System::ByteArray &data, int pos, int length)
{
	long size = data.size();
	long start = 0, count;
	// e.g. size 100: pos 10 with length -1 sends 90 bytes from offset 10; pos -10 with length -1
	// sends the first 90; pos -10 with length 30 sends the first 20.
	if (pos >= 0) {
		long after = size - pos;
		start = pos;
		count = (length < 0 || length > after) ? after : length;
	} else {
		count = ((length < 0) ? size : (long)length) + pos;
		if (count > size) count = size;
	}
	if (count <= 0) return -1;
	return _core.send(hid, data.data() + start, count);
}

int NetKit::close(long hid, int code)
{
	System::CriticalScope scope(_lock);
	AsyncSession *session = _sessions.find(hid);
	// Marked before the core close, so data that still arrives before the leave event is dropped
	// in core_read.
	if (session != NULL) session->_disable = true;
	return _core.close(hid, code);
}

int NetKit::graceful_close(long hid, int ms, bool shutdown)
{
	System::CriticalScope scope(_lock);
	AsyncSession *session = _sessions.find(hid);
	if (session == NULL) return -1;
	session->_disable = true;
	// e.g. ms 10 becomes 50; when that time-out fires, session_check closes the hid with
	// NETKIT_CLOSE_TIMEOUT.
	_sessions.start_timeout(session, (ms > GRACEFUL_MIN_MS) ? ms : (int)GRACEFUL_MIN_MS);
	if (shutdown) _core.option(hid, ASYNC_CORE_OPTION_SHUTDOWN, 1);
	return 0;
}

long NetKit::new_connect(const struct sockaddr *addr, int addrlen, int header)
{
	System::CriticalScope scope(_lock);
	long hid = _core.new_connect(addr, addrlen, header);
	if (hid >= 0) _sessions.create(hid, _core.get_mode(hid), header);
	return hid;
}

long NetKit::new_connect(const char *host, int port, int header)
{
	System::PosixAddress addr(-1, host, port);
	return new_connect(addr.address(), addr.size(), header);
}

long NetKit::new_listen(const struct sockaddr *addr, int addrlen, int flags)
{
	System::CriticalScope scope(_lock);
	long hid = _core.new_listen(addr, addrlen, flags);
	if (hid >= 0) _sessions.create(hid, _core.get_mode(hid), flags & 0xff);
	return hid;
}

long NetKit::new_listen(const char *host, int port, int flags)
{
	System::PosixAddress addr(-1, host, port);
	return new_listen(addr.address(), addr.size(), flags);
}

long NetKit::new_dgram(const struct sockaddr *addr, int addrlen, int mode)
{
	System::CriticalScope scope(_lock);
	long hid = _core.new_dgram(addr, addrlen, mode);
	if (hid >= 0) _sessions.create(hid, _core.get_mode(hid), 0);
	return hid;
}

long NetKit::new_dgram(const char *host, int port, int mode)
{
	System::PosixAddress addr(-1, host, port);
	return new_dgram(addr.address(), addr.size(), mode);
}

long NetKit::new_assign(int fd, int header, bool estab)
{
	System::CriticalScope scope(_lock);
	long hid = _core.new_assign(fd, header, estab);
	if (hid >= 0) _sessions.create(hid, _core.get_mode(hid), header);
	return hid;
}

int NetKit::get_mode(long hid) const { return _core.get_mode(hid); }
long NetKit::get_tag(long hid) const { return _core.get_tag(hid); }
int NetKit::set_tag(long hid, long tag) { return _core.set_tag(hid, tag); }
long NetKit::remain(long hid) const { return _core.remain(hid); }
void NetKit::set_limit(long limited, long maxsize) { _core.limit(limited, maxsize); }
long NetKit::node_head() const { return _core.node_head(); }
long NetKit::node_next(long hid) const { return _core.node_next(hid); }
long NetKit::node_prev(long hid) const { return _core.node_prev(hid); }
int NetKit::option(long hid, int opt, long value) { return _core.option(hid, opt, value); }
void NetKit::set_timeout(long seconds) { _core.timeout(seconds); }
int NetKit::disable(long hid, bool value) { return _core.disable(hid, value); }
long NetKit::nfds() const { return _core.nfds(); }

int NetKit::sockname(long hid, struct sockaddr *addr, int *addrlen) const
{
	return _core.sockname(hid, addr, addrlen);
}

int NetKit::peername(long hid, struct sockaddr *addr, int *addrlen) const
{
	return _core.peername(hid, addr, addrlen);
}

int NetKit::rc4_set_skey(long hid, const unsigned char *key, int len)
{
	return _core.rc4_set_skey(hid, key, len);
}

int NetKit::rc4_set_rkey(long hid, const unsigned char *key, int len)
{
	return _core.rc4_set_rkey(hid, key, len);
}

int NetKit::set_timeout(long hid, int ms)
{
	System::CriticalScope scope(_lock);
	AsyncSession *session = _sessions.find(hid);
	if (session == NULL) return -1;
	switch (session->_mode) {
	case ASYNC_CORE_NODE_IN:
	case ASYNC_CORE_NODE_OUT:
	case ASYNC_CORE_NODE_ASSIGN:
		_sessions.start_timeout(session, ms);
		return 0;
	}
	return -1;
}

const AsyncSession *NetKit::session(long hid)
{
	System::CriticalScope scope(_lock);
	return _sessions.find(hid);
}

int NetKit::install(long hid, CAsyncFilter filter, void *object)
{
	System::CriticalScope scope(_lock);
	return _core.filter(hid, filter, object);
}

bool NetKit::install(long hid, AsyncFilter *filter)
{
	if (filter == NULL) return false;
	System::CriticalScope scope(_lock);
	// Deleted here as well, since the network owns any filter passed in.
	if (_sessions.find(hid) == NULL) {
		delete filter;
		return false;
	}
	CAsyncFilter proc = filter->install(filter_dispatch, this, hid);
	int hr = _core.filter(hid, proc, filter);
	// -1: the core has already released (and so deleted) the filter
	if (hr == -1) return false;
	if (hr != 0) {
		// refused from inside a filter call: the core never took it
		delete filter;
		return false;
	}
	return true;
}

long NetKit::filter_dispatch(void *object, long hid, int cmd, const void *data, long size)
{
	NetKit *self = (NetKit *)object;
	return self->_core.dispatch(hid, cmd, data, size);
}

void NetKit::msg_push(long wparam, long lparam, const void *data, long size)
{
	_core.post(wparam, lparam, data, size);
}

void NetKit::msg_post(long wparam, long lparam, const void *data, long size)
{
	// notify wakes a wait blocked in the core, so the queued message is read on the next round.
	_msg_queue.push(NETKIT_EVT_POST, (int)wparam, (int)lparam, data, (int)size);
	_core.notify();
}

// Under _lock_timer: expiries queued before a stop, start or kill are stale.
void NetKit::timer_touched(int id)
{
	auto it = _expiries.find(id);
	if (it != _expiries.end()) it->second.generation++;
}

int NetKit::timer_create(int tag)
{
	System::CriticalScope scope(_lock_timer);
	return _timer.create(tag);
}

int NetKit::timer_kill(int id)
{
	System::CriticalScope scope(_lock_timer);
	timer_touched(id);
	return _timer.kill(id);
}

int NetKit::timer_tag(int id, int tag)
{
	System::CriticalScope scope(_lock_timer);
	return _timer.set_tag(id, tag);
}

int NetKit::timer_start(int id, int period, int repeat)
{
	System::CriticalScope scope(_lock_timer);
	timer_touched(id);
	return _timer.start(id, period, repeat);
}

int NetKit::timer_stop(int id)
{
	System::CriticalScope scope(_lock_timer);
	timer_touched(id);
	return _timer.stop(id);
}

}  // namespace NetKit
