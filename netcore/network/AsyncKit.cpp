/*
 * Wraps the async core for C++ callers: a session table keyed by connection handle with
 * per-session idle timers, a filter base class bridged to the core's C filter callback, and a
 * reader over the core's item reader. Sessions live in slots indexed by the low 16 bits of the
 * handle. A slot still held by another handle moves that session to a retired map, and lookup,
 * removal and the count cover both. Timer expiry only queues the handle; update runs the timers
 * and hands the queued handles back to the caller.
 */
#include "network/AsyncKit.h"

#include <stdexcept>

namespace NetKit {

//---------------------------------------------------------------------
// AsyncSession
//---------------------------------------------------------------------
AsyncSession::AsyncSession() : _hid(-1), _mode(-1), _pid(-1), _header(0),
							   _timeout(SessionManager::DEFAULT_TIMEOUT), _disable(false)
{
	// The event has no callback yet; create re-initialises it with on_timeout once the session
	// belongs to a manager.
	itimer_evt_init(&event, NULL, NULL, NULL);
}

AsyncSession::~AsyncSession()
{
	itimer_evt_destroy(&event);
}


//---------------------------------------------------------------------
// SessionManager
//---------------------------------------------------------------------
SessionManager::SessionManager() : _count(0), _sessions(SLOTS, (AsyncSession *)NULL)
{
	itimer_mgr_init(&_timer_mgr, 0, TICK);
}

SessionManager::~SessionManager()
{
	// Every session, retired ones included, has its timer stopped before deletion, and all of them
	// are gone before the timer manager itself is destroyed.
	for (AsyncSession *&session : _sessions) {
		if (session) destroy(session);
		session = NULL;
	}
	for (auto &item : _retired) destroy(item.second);
	_retired.clear();
	itimer_mgr_destroy(&_timer_mgr);
}

void SessionManager::destroy(AsyncSession *session)
{
	itimer_evt_stop(&_timer_mgr, &session->event);
	delete session;
}

AsyncSession *SessionManager::find(long hid)
{
	if (hid < 0) return NULL;
	// Handles with the same low 16 bits share a slot, so the full handle is compared: 0x10005 and
	// 0x20005 both map to slot 5.
	AsyncSession *session = _sessions[(size_t)(hid & 0xffff)];
	if (session != NULL && session->_hid == hid) return session;
	if (_retired.empty()) return NULL;
	auto it = _retired.find(hid);
	return (it == _retired.end()) ? NULL : it->second;
}

const AsyncSession &SessionManager::get(long hid)
{
	AsyncSession *session = find(hid);
	// Unknown handles get a reference to the shared default session instead of null.
	return session ? *session : _dummy;
}

AsyncSession *SessionManager::create(long hid, int mode, int header)
{
	if (hid < 0) return NULL;
	// Dropping any older session with the same handle first keeps find from returning it and keeps
	// the count from counting one handle twice.
	remove(hid);
	AsyncSession *&slot = _sessions[(size_t)(hid & 0xffff)];
	if (slot != NULL) {
		// the core reuses a slot as soon as a socket is gone, which can
		// be before its leave event has been read
		_retired[slot->_hid] = slot;
		slot = NULL;
	}
	AsyncSession *session = new AsyncSession;
	// Re-initialised here so that expiry is reported to this manager with the session as its user
	// data.
	itimer_evt_init(&session->event, on_timeout, this, session);
	session->_hid = hid;
	session->_mode = mode;
	session->_header = header;
	slot = session;
	// The count includes retired sessions; remove decrements it for either kind.
	_count++;
	return session;
}

bool SessionManager::remove(long hid)
{
	if (hid < 0) return false;
	AsyncSession *&slot = _sessions[(size_t)(hid & 0xffff)];
	if (slot != NULL && slot->_hid == hid) {
		destroy(slot);
		slot = NULL;
		_count--;
		return true;
	}
	auto it = _retired.find(hid);
	if (it == _retired.end()) return false;
	destroy(it->second);
	_retired.erase(it);
	_count--;
	return true;
}

void SessionManager::start_timeout(AsyncSession *session, int ms)
{
	// A non-positive ms stops the timer and leaves the stored timeout as it was.
	if (ms > 0) {
		session->_timeout = ms;
		itimer_evt_start(&_timer_mgr, &session->event, (IUINT32)ms, 1);
	} else {
		itimer_evt_stop(&_timer_mgr, &session->event);
	}
}

void SessionManager::renew(AsyncSession *session)
{
	// Restarts the countdown from the full stored timeout, so activity postpones expiry; a
	// disabled session or one whose timer is not started is left alone.
	if (session->timer_started() && !session->_disable) {
		itimer_evt_start(&_timer_mgr, &session->event, (IUINT32)session->_timeout, 1);
	}
}

void SessionManager::on_timeout(void *data, void *user)
{
	SessionManager *self = (SessionManager *)data;
	AsyncSession *session = (AsyncSession *)user;
	// Only queues the handle, so no session is closed or deleted while itimer_mgr_run is still
	// walking the timers.
	self->_pending_close.push_back(session->_hid);
}

void SessionManager::update(IUINT32 now, std::vector<long> &expired)
{
	itimer_mgr_run(&_timer_mgr, now);
	// Appends to expired without clearing it, so entries the caller already had are kept.
	expired.insert(expired.end(), _pending_close.begin(), _pending_close.end());
	_pending_close.clear();
}


//---------------------------------------------------------------------
// AsyncFilter
//---------------------------------------------------------------------
AsyncFilter::AsyncFilter() : _core_dispatch(NULL), _core_obj(NULL), _core_hid(-1)
{
}

AsyncFilter::~AsyncFilter()
{
}

long AsyncFilter::on_input(const void *data, long size)
{
	return core_push(data, size);
}

long AsyncFilter::on_write(const void *data, long size)
{
	return core_send(data, size);
}

void AsyncFilter::on_init()
{
}

void AsyncFilter::on_quit()
{
}

CAsyncFilter AsyncFilter::install(Dispatch dispatch, void *object, long hid)
{
	_core_dispatch = dispatch;
	_core_obj = object;
	_core_hid = hid;
	// Returns the static filter_proc for the core to call; the object argument it receives must be
	// this filter.
	return filter_proc;
}

long AsyncFilter::core_dispatch(int cmd, const void *data, long size)
{
	// Returns -1 before install and after release, when the core hooks are cleared.
	if (_core_dispatch == NULL || _core_hid < 0) return -1;
	return _core_dispatch(_core_obj, _core_hid, cmd, data, size);
}

long AsyncFilter::core_send(const void *data, long size)
{
	return core_dispatch(ASYNC_CORE_DISPATCH_SEND, data, size);
}

long AsyncFilter::core_push(const void *data, long size)
{
	return core_dispatch(ASYNC_CORE_DISPATCH_PUSH, data, size);
}

long AsyncFilter::core_close(int code)
{
	// The close code travels in the size argument.
	return core_dispatch(ASYNC_CORE_DISPATCH_CLOSE, NULL, code);
}

int AsyncFilter::filter_proc(CAsyncCore *core, void *object, long hid, int cmd,
	const void *data, long size)
{
	(void)core;
	(void)hid;
	AsyncFilter *filter = (AsyncFilter *)object;
	if (filter == NULL) return -1;
	switch (cmd) {
	case ASYNC_CORE_FILTER_INIT:
		filter->on_init();
		return 0;
	case ASYNC_CORE_FILTER_RELEASE:
		filter->on_quit();
		filter->_core_dispatch = NULL;
		filter->_core_obj = NULL;
		filter->_core_hid = -1;
		// Release ends the filter's life here, so the filter must come from new and must not be
		// used after this command.
		delete filter;
		return 0;
	case ASYNC_CORE_FILTER_WRITE:
		return (int)filter->on_write(data, size);
	case ASYNC_CORE_FILTER_INPUT:
		return (int)filter->on_input(data, size);
	}
	return -1;
}


//---------------------------------------------------------------------
// AsyncReader
//---------------------------------------------------------------------
AsyncReader::AsyncReader(System::MemNode *node)
{
	// Failure to create the reader throws std::bad_alloc, so a constructed object always has a
	// reader handle.
	_reader = async_reader_new(node ? node->ptr() : NULL);
	if (_reader == NULL) throw std::bad_alloc();
}

AsyncReader::~AsyncReader()
{
	async_reader_delete(_reader);
	_reader = NULL;
}

void AsyncReader::mode(ReadMode mode, long value)
{
	async_reader_mode(_reader, (int)mode, (ilong)value);
}

void AsyncReader::feed(const void *data, long size)
{
	async_reader_feed(_reader, data, size);
}

long AsyncReader::read(void *data, long maxsize)
{
	return async_reader_read(_reader, data, maxsize);
}

long AsyncReader::read(System::ByteBuffer *buffer, bool reset)
{
	// Reset empties the buffer while keeping its head room.
	if (reset) buffer->reset(buffer->head_room());
	// A read with no buffer only reports the size of the next item; a negative size is returned as
	// -1.
	long size = async_reader_read(_reader, NULL, 0);
	if (size < 0) return -1;
	buffer->reserve_tail((size_t)size);
	long hr = async_reader_read(_reader, buffer->tail(), size);
	if (hr < 0) return hr;
	buffer->advance_tail(hr);
	return hr;
}

long AsyncReader::read(std::string &data)
{
	long size = async_reader_read(_reader, NULL, 0);
	if (size < 0) return -1;
	// one spare byte, so that an empty item still has somewhere to go
	data.resize((size_t)size + 1);
	long hr = async_reader_read(_reader, &data[0], size);
	// On failure the string ends empty; otherwise it is cut to the bytes read, which drops the
	// spare byte.
	data.resize(hr < 0 ? 0 : (size_t)hr);
	return hr;
}

void AsyncReader::clear()
{
	async_reader_clear(_reader);
}

}  // namespace NetKit
