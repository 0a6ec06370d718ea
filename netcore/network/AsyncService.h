// AsyncService: a server's base over one network. It turns each message
// into a call of a virtual handler, then of the matching callback when one
// is set; a server overrides the handlers it needs and calls run_loop.
#ifndef NETCORE_NETWORK_ASYNCSERVICE_H
#define NETCORE_NETWORK_ASYNCSERVICE_H

#include <atomic>
#include <functional>

#include "network/NetKit.h"
#include "system/system.h"

namespace NetKit {

class AsyncService {
public:
	// (wparam, lparam, message data)
	typedef std::function<void(int, int, System::ByteArray &)> Callback;

	AsyncService();
	// stops without calling on_exit
	virtual ~AsyncService();

	AsyncService(const AsyncService &) = delete;
	AsyncService &operator=(const AsyncService &) = delete;

	// on_init once; true
	bool startup();
	// on_exit when started
	void shutdown();

	// starts when needed, waits up to ms and dispatches every message
	// waiting; false at once while not running
	bool wait(IUINT32 millisec);
	// waits until a handler clears running
	void run_loop(IUINT32 millisec);

	virtual void on_init() {}
	virtual void on_exit() {}
	virtual void on_new(int hid, int lparam, System::ByteArray &data)
	{
		(void)hid;
		(void)lparam;
		(void)data;
	}
	virtual void on_leave(int hid, int tag, System::ByteArray &data)
	{
		(void)hid;
		(void)tag;
		(void)data;
	}
	virtual void on_establish(int hid, int tag)
	{
		(void)hid;
		(void)tag;
	}
	virtual void on_data(int hid, int tag, System::ByteArray &data)
	{
		(void)hid;
		(void)tag;
		(void)data;
	}
	virtual void on_dgram(int hid, int tag, System::ByteArray &data)
	{
		(void)hid;
		(void)tag;
		(void)data;
	}
	virtual void on_push(int wparam, int lparam, System::ByteArray &data)
	{
		(void)wparam;
		(void)lparam;
		(void)data;
	}
	virtual void on_post(int wparam, int lparam, System::ByteArray &data)
	{
		(void)wparam;
		(void)lparam;
		(void)data;
	}
	virtual void on_timer(int id, int tag)
	{
		(void)id;
		(void)tag;
	}
	virtual void on_none() {}
	virtual void on_update() {}

	bool started() const { return _state != 0; }

public:
	std::atomic<bool> running;
	System::ByteArray buffer;  // the message being dispatched
	NetKit network;
	Callback cb_on_new;
	Callback cb_on_leave;
	Callback cb_on_establish;
	Callback cb_on_data;
	Callback cb_on_dgram;
	Callback cb_on_push;
	Callback cb_on_post;
	Callback cb_on_timer;
	Callback cb_on_update;

protected:
	void dispatch(int event, int wparam, int lparam);

protected:
	int _state;
};

}  // namespace NetKit

#endif
