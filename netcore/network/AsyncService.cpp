/*
 * Drives a service from its network. wait starts the service once, blocks in the network for up to
 * the given time, then reads each waiting message into the shared buffer and hands it to dispatch,
 * which calls the matching virtual handler and then its callback when set. on_update and
 * cb_on_update close each round, and run_loop repeats rounds until running is cleared.
 */
#include "network/AsyncService.h"

namespace NetKit {

AsyncService::AsyncService() : running(true), _state(0)
{
}

AsyncService::~AsyncService()
{
	_state = 0;
}

bool AsyncService::startup()
{
	if (_state == 0) {
		_state = 1;
		on_init();
	}
	return true;
}

void AsyncService::shutdown()
{
	if (_state != 0) on_exit();
	_state = 0;
}

bool AsyncService::wait(IUINT32 millisec)
{
	if (!running) return false;
	if (_state == 0) startup();
	network.wait(millisec);
	while (running) {
		int event = 0;
		long wparam = 0, lparam = 0;
		// A negative result, such as when no message waits, ends the round; position 0 with
		// truncate leaves buffer holding exactly this message.
		if (network.read(event, wparam, lparam, buffer, 0, true) < 0) break;
		dispatch(event, (int)wparam, (int)lparam);
	}
	on_update();
	if (cb_on_update) cb_on_update(0, 0, buffer);
	return true;
}

void AsyncService::dispatch(int event, int wparam, int lparam)
{
	switch (event) {
	case ASYNC_CORE_EVT_NEW:
		on_new(wparam, lparam, buffer);
		if (cb_on_new) cb_on_new(wparam, lparam, buffer);
		break;
	case ASYNC_CORE_EVT_LEAVE:
		on_leave(wparam, lparam, buffer);
		if (cb_on_leave) cb_on_leave(wparam, lparam, buffer);
		break;
	case ASYNC_CORE_EVT_ESTAB:
		on_establish(wparam, lparam);
		if (cb_on_establish) cb_on_establish(wparam, lparam, buffer);
		break;
	case ASYNC_CORE_EVT_DATA:
		on_data(wparam, lparam, buffer);
		if (cb_on_data) cb_on_data(wparam, lparam, buffer);
		break;
	case ASYNC_CORE_EVT_DGRAM:
		on_dgram(wparam, lparam, buffer);
		if (cb_on_dgram) cb_on_dgram(wparam, lparam, buffer);
		break;
	case ASYNC_CORE_EVT_POST:
		on_push(wparam, lparam, buffer);
		if (cb_on_push) cb_on_push(wparam, lparam, buffer);
		break;
	case NETKIT_EVT_TIMER:
		buffer.clear();
		on_timer(wparam, lparam);
		if (cb_on_timer) cb_on_timer(wparam, lparam, buffer);
		break;
	case NETKIT_EVT_NONE:
		on_none();
		break;
	case NETKIT_EVT_POST:
		on_post(wparam, lparam, buffer);
		if (cb_on_post) cb_on_post(wparam, lparam, buffer);
		break;
	default:
		break;
	}
}

void AsyncService::run_loop(IUINT32 millisec)
{
	// Set again on entry, so a loop that was stopped can run again.
	running = true;
	while (running) {
		wait(millisec);
	}
}

}  // namespace NetKit
