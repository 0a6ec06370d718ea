// AsyncKit: the pieces of the asynchronous service layer around a network:
// per-connection sessions with one-shot idle time-outs, the session table,
// the base of per-connection traffic filters and a stream reader that cuts
// bytes, lines or blocks.
#ifndef NETCORE_NETWORK_ASYNCKIT_H
#define NETCORE_NETWORK_ASYNCKIT_H

#include <string>
#include <unordered_map>
#include <vector>

#include "network/SystemHelp.h"
#include "system/inetbase.h"
#include "system/inetcode.h"
#include "system/itimer.h"
#include "system/system.h"

namespace NetKit {

//---------------------------------------------------------------------
// AsyncSession: what the network keeps about one hid
//---------------------------------------------------------------------
class AsyncSession {
public:
	AsyncSession();
	virtual ~AsyncSession();

	AsyncSession(const AsyncSession &) = delete;
	AsyncSession &operator=(const AsyncSession &) = delete;

	long hid() const { return _hid; }
	int mode() const { return _mode; }
	int header() const { return _header; }
	int timeout() const { return _timeout; }
	bool closing() const { return _disable; }
	bool timer_started() const { return event.mgr != NULL; }

public:
	itimer_evt event;  // one-shot time-out
	long _hid;         // -1 when free
	int _mode;         // the core's node mode
	int _pid;
	int _header;    // the connection's header mode
	int _timeout;   // ms
	bool _disable;  // closing: data dropped, time-out not renewed
};


//---------------------------------------------------------------------
// SessionManager: sessions by hid, and their time-outs on a 25 ms wheel
//---------------------------------------------------------------------
class SessionManager {
public:
	enum {
		SLOTS = 65536,
		TICK = 25,
		DEFAULT_TIMEOUT = 10000
	};

	SessionManager();
	virtual ~SessionManager();

	SessionManager(const SessionManager &) = delete;
	SessionManager &operator=(const SessionManager &) = delete;

	// the session of hid, or NULL
	AsyncSession *find(long hid);
	// the session of hid, or an empty one (hid -1) that is never stored
	const AsyncSession &get(long hid);

	// a fresh session for hid (an older one of the same hid is replaced)
	AsyncSession *create(long hid, int mode, int header);
	bool remove(long hid);

	// ms > 0 stores it and starts the one-shot time-out; else stops it
	void start_timeout(AsyncSession *session, int ms);
	// restarts a started time-out (after traffic)
	void renew(AsyncSession *session);

	// advances the wheel to `now` and hands out the hids whose time-out
	// fired since the last call
	void update(IUINT32 now, std::vector<long> &expired);

	int count() const { return _count; }

protected:
	static void on_timeout(void *data, void *user);
	void destroy(AsyncSession *session);

protected:
	int _count;
	itimer_mgr _timer_mgr;
	AsyncSession _dummy;
	std::vector<long> _pending_close;
	std::vector<AsyncSession *> _sessions;
	// Sessions pushed out of their slot by a newer hid before their own
	// leave event was read; they live until that leave arrives.
	std::unordered_map<long, AsyncSession *> _retired;
};


//---------------------------------------------------------------------
// AsyncFilter: sees one connection's traffic inside the core. Installed
// through a network, which then owns it: it is deleted when the
// connection closes (after on_quit).
//---------------------------------------------------------------------
class AsyncFilter {
public:
	// (object, hid, command, data, size): the way back into the core
	typedef long (*Dispatch)(void *object, long hid, int cmd, const void *data, long size);

	AsyncFilter();
	virtual ~AsyncFilter();

	AsyncFilter(const AsyncFilter &) = delete;
	AsyncFilter &operator=(const AsyncFilter &) = delete;

	// a whole message received: passed on as a data message by default
	virtual long on_input(const void *data, long size);
	// a message being sent: sent unfiltered by default
	virtual long on_write(const void *data, long size);
	virtual void on_init();
	virtual void on_quit();

	// binds the filter and returns the core filter function to install
	// with this filter as its object
	CAsyncFilter install(Dispatch dispatch, void *object, long hid);

	// each -1 while not bound
	long core_send(const void *data, long size);
	long core_push(const void *data, long size);
	long core_close(int code);
	long core_dispatch(int cmd, const void *data, long size);

	long hid() const { return _core_hid; }

protected:
	static int filter_proc(CAsyncCore *core, void *object, long hid, int cmd,
		const void *data, long size);

protected:
	Dispatch _core_dispatch;
	void *_core_obj;
	long _core_hid;
};


//---------------------------------------------------------------------
// AsyncReader: cuts fed bytes into bytes, delimited lines or blocks
//---------------------------------------------------------------------
class AsyncReader {
public:
	enum ReadMode {
		READ_BYTE = 0,
		READ_LINE = 1,
		READ_BLOCK = 2
	};

	explicit AsyncReader(System::MemNode *node = NULL);
	virtual ~AsyncReader();

	AsyncReader(const AsyncReader &) = delete;
	AsyncReader &operator=(const AsyncReader &) = delete;

	// value: the delimiter for lines, the size for blocks
	void mode(ReadMode mode, long value);
	void feed(const void *data, long size);

	// the item's size; -1 none complete, -2 maxsize too small; a null
	// data only sizes the next item
	long read(void *data, long maxsize);
	// appends the next item at the buffer's tail (after emptying it with
	// reset); the item's size or -1
	long read(System::ByteBuffer *buffer, bool reset);
	long read(std::string &data);

	void clear();

protected:
	CAsyncReader *_reader;
};

}  // namespace NetKit

#endif
