// system_sync: locks, threads and select waits another thread can cut short.
#ifndef NETCORE_SYSTEM_SYSTEM_SYNC_H
#define NETCORE_SYSTEM_SYSTEM_SYNC_H

#include <string>

#include "system/imembase.h"
#include "system/inetbase.h"
#include "system/system_error.h"

namespace System {

//---------------------------------------------------------------------
// CriticalSection: recursive lock; CriticalScope holds one for a scope
//---------------------------------------------------------------------
class CriticalSection {
public:
	CriticalSection() { IMUTEX_INIT(&_mutex); }
	virtual ~CriticalSection() { IMUTEX_DESTROY(&_mutex); }

	void enter() { IMUTEX_LOCK(&_mutex); }
	void leave() { IMUTEX_UNLOCK(&_mutex); }
	IMUTEX_TYPE &mutex() { return _mutex; }

	CriticalSection(const CriticalSection &) = delete;
	CriticalSection &operator=(const CriticalSection &) = delete;

protected:
	IMUTEX_TYPE _mutex;
};

class CriticalScope {
public:
	CriticalScope(CriticalSection &c) : _critical(&c) { _critical->enter(); }
	virtual ~CriticalScope() { _critical->leave(); }

	CriticalScope(const CriticalScope &) = delete;
	CriticalScope &operator=(const CriticalScope &) = delete;

protected:
	CriticalSection *_critical;
};


//---------------------------------------------------------------------
// ReadWriteLock: the toolkit's reader/writer lock; users lock it through
// the iposix_rwlock_ functions on rwlock()
//---------------------------------------------------------------------
class ReadWriteLock {
public:
	ReadWriteLock()
	{
		_rwlock = iposix_rwlock_new();
		if (_rwlock == NULL) {
			throw SystemError("create ReadWriteLock failed", 10002, __LINE__, ISYSTEM_ERROR_FILE);
		}
	}

	virtual ~ReadWriteLock()
	{
		if (_rwlock) iposix_rwlock_delete(_rwlock);
		_rwlock = NULL;
	}

	ReadWriteLock(const ReadWriteLock &) = delete;
	ReadWriteLock &operator=(const ReadWriteLock &) = delete;

	iRwLockPosix *rwlock() { return _rwlock; }

protected:
	iRwLockPosix *_rwlock;
};


//---------------------------------------------------------------------
// Thread: a named thread whose body is called again while it returns
// non-zero and nobody told it to stop
//---------------------------------------------------------------------
class Thread {
public:
	typedef int (*ThreadRunFunction)(void *obj);

	enum ThreadPriority {
		PriorityLow = 0,
		PriorityNormal = 1,
		PriorityHigh = 2,
		PriorityHighest = 3,
		PriorityRealtime = 4,
	};

	Thread(ThreadRunFunction func, void *obj, const char *name = NULL)
	{
		_thread = iposix_thread_new(func, obj, name);
		if (_thread == NULL) {
			throw SystemError("create Thread failed", 10003, __LINE__, ISYSTEM_ERROR_FILE);
		}
	}

	// The thread must have ended; deleting the thread object joins it, so
	// nothing runs on after the object is gone.
	virtual ~Thread()
	{
		// The assertion's text is checked by a death test.
		// clang-format off
		IASSERT(! is_running());
		// clang-format on
		iposix_thread_delete(_thread);
		_thread = NULL;
	}

	Thread(const Thread &) = delete;
	Thread &operator=(const Thread &) = delete;

	void start()
	{
		if (iposix_thread_start(_thread) != 0) {
			std::string text = std::string("start thread(") + get_name() +
				") failed errno=" + std::to_string(ierrno());
			throw SystemError(text.c_str(), 10004, __LINE__, ISYSTEM_ERROR_FILE);
		}
	}

	// millisec 0xFFFFFFFF waits for ever; true when the thread has ended
	bool join(unsigned long millisec = 0xFFFFFFFFul)
	{
		return iposix_thread_join(_thread, (IUINT32)millisec) == 0;
	}

	bool kill() { return iposix_thread_cancel(_thread) == 0; }
	void set_notalive() { iposix_thread_set_notalive(_thread); }
	bool is_running() const { return iposix_thread_is_running(_thread) != 0; }

	int set_priority(ThreadPriority priority) { return iposix_thread_set_priority(_thread, (int)priority); }
	int set_stack(int stacksize) { return iposix_thread_set_stack(_thread, stacksize); }
	int set_affinity(unsigned int cpumask) { return iposix_thread_affinity(_thread, cpumask); }

	void set_signal(int sig) { iposix_thread_set_signal(_thread, sig); }
	int get_signal() { return iposix_thread_get_signal(_thread); }
	const char *get_name() const { return iposix_thread_get_name(_thread); }

	// the calling thread's name and signal
	static const char *CurrentName() { return iposix_thread_get_name(NULL); }
	static int CurrentSignal() { return iposix_thread_get_signal(NULL); }
	static void SetCurrentSignal(int sig) { iposix_thread_set_signal(NULL, sig); }

protected:
	iPosixThread *_thread;
};


//---------------------------------------------------------------------
// SelectNotify: a select wait that another thread can cut short
//---------------------------------------------------------------------
class SelectNotify {
public:
	SelectNotify() { _sn = select_notify_new(); }

	virtual ~SelectNotify()
	{
		if (_sn) select_notify_delete(_sn);
		_sn = NULL;
	}

	SelectNotify(const SelectNotify &) = delete;
	SelectNotify &operator=(const SelectNotify &) = delete;

	// events and revents use 1 readable, 2 writable, 4 error; returns the
	// number of ready descriptors (the wake counts as one)
	int wait(const int *fds, const int *events, int *revents, int count, long millisec)
	{
		if (_sn == NULL) return -1;
		return select_notify_wait(_sn, fds, events, revents, count, millisec);
	}

	int wake()
	{
		if (_sn == NULL) return -1;
		return select_notify_wake(_sn);
	}

protected:
	CSelectNotify *_sn;
};


}  // namespace System

#endif
