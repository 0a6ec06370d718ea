// NetKit: one asynchronous core with per-connection sessions (idle
// time-outs, graceful closes), a kernel timer whose expiries arrive as
// messages, and a second queue for messages posted to itself, which are
// read before the core's.
#ifndef NETCORE_NETWORK_NETKIT_H
#define NETCORE_NETWORK_NETKIT_H

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "network/AsyncKit.h"
#include "network/KernelTimer.h"
#include "network/SystemHelp.h"
#include "system/system.h"

namespace NetKit {

// Message events beyond the core's own (0 new .. 6 pushed)
enum {
	NETKIT_EVT_TIMER = 9,  // wparam the timer id, lparam its tag
	NETKIT_EVT_NONE = 10,  // a message that was dropped
	NETKIT_EVT_POST = 11,  // posted with msg_post
};

// close code of a session whose time-out fired
enum {
	NETKIT_CLOSE_TIMEOUT = 2100
};

class NetKit {
public:
	enum {
		RESERVED_TIMERS = 1024,
		GRACEFUL_MIN_MS = 50
	};

	NetKit();
	virtual ~NetKit();

	NetKit(const NetKit &) = delete;
	NetKit &operator=(const NetKit &) = delete;

	void wait(IUINT32 millisec);
	void notify();

	// The next message: its data size; -1 none waits; -2 maxsize too small
	// (the message stays); a null data only sizes the next message.
	long read(int &event, long &wparam, long &lparam, void *data, long maxsize);
	long read(int &event, long &wparam, long &lparam, std::string &data);
	// the data lands at pos; with truncate the array ends right after it
	long read(int &event, long &wparam, long &lparam, System::ByteArray &data,
		int pos = 0, bool truncate = true);

	long send(long hid, const void *data, long size);
	long send(long hid, const void *const vecptr[], const long veclen[], int count, int mask);
	long send(long hid, const std::string &data);
	// pos >= 0: from pos, length bytes (all when negative), at most what
	// follows pos. pos < 0: from the start, length (or the size when
	// negative) + pos bytes, at most the size. -1 when that is nothing.
	long send(long hid, const System::ByteArray &data, int pos = 0, int length = -1);

	int close(long hid, int code);
	// ends the connection once its queue drains (with shutdown) or at the
	// latest after max(ms, 50) ms
	int graceful_close(long hid, int ms, bool shutdown);

	long new_connect(const struct sockaddr *addr, int addrlen, int header);
	long new_connect(const char *host, int port, int header);
	long new_listen(const struct sockaddr *addr, int addrlen, int flags);
	long new_listen(const char *host, int port, int flags);
	long new_dgram(const struct sockaddr *addr, int addrlen, int mode);
	long new_dgram(const char *host, int port, int mode);
	long new_assign(int fd, int header, bool estab);

	int get_mode(long hid) const;
	long get_tag(long hid) const;
	int set_tag(long hid, long tag);
	long remain(long hid) const;
	void set_limit(long limited, long maxsize);
	long node_head() const;
	long node_next(long hid) const;
	long node_prev(long hid) const;
	int option(long hid, int opt, long value);
	// the core's idle limit for every connection
	void set_timeout(long seconds);
	// one session's own time-out: accepted, outgoing and assigned
	// connections only; ms <= 0 stops it. 0, or -1 for another hid
	int set_timeout(long hid, int ms);
	int disable(long hid, bool value);
	int sockname(long hid, struct sockaddr *addr, int *addrlen) const;
	int peername(long hid, struct sockaddr *addr, int *addrlen) const;
	int rc4_set_skey(long hid, const unsigned char *key, int len);
	int rc4_set_rkey(long hid, const unsigned char *key, int len);
	long nfds() const;

	int install(long hid, CAsyncFilter filter, void *object);
	// the network owns the filter from here on; false (and the filter
	// deleted) when hid has no live session
	bool install(long hid, AsyncFilter *filter);

	// from any thread: a core message of event 6 / an own message of
	// event 11 read before the core's; both wake the wait
	void msg_push(long wparam, long lparam, const void *data, long size);
	void msg_post(long wparam, long lparam, const void *data, long size);

	// kernel timer, from any thread
	int timer_create(int tag);
	int timer_kill(int id);
	int timer_tag(int id, int tag);
	int timer_start(int id, int period, int repeat);
	int timer_stop(int id);

	// the session of hid (its time-out and closing flag); NULL when none
	const AsyncSession *session(long hid);

public:
	IINT64 current;  // ms clock of the last wait

protected:
	static void on_timer(void *object, int id, int tag);
	static long filter_dispatch(void *object, long hid, int cmd, const void *data, long size);
	long core_read(int &event, long &wparam, long &lparam, void *data, long maxsize);
	void session_check();

protected:
	KernelTimer _timer;
	SessionManager _sessions;
	System::AsyncCore _core;
	System::MemNode _mnode;
	System::MessageQueue _msg_queue;
	std::vector<long> _pending_close;
	System::CriticalSection _lock;
	System::CriticalSection _lock_timer;
	// Expiries queued but not yet read, per timer id, each with the
	// timer's generation at the time; stop, start and kill move the
	// generation on. An expiry of a timer that is no longer started is
	// dropped only when its generation is stale, so the last expiries of
	// a counted timer (which stops itself) still reach the reader.
	struct QueuedExpiries {
		unsigned generation = 0;
		std::deque<unsigned> queued;
	};
	std::unordered_map<int, QueuedExpiries> _expiries;
	void timer_touched(int id);
};

}  // namespace NetKit

#endif
