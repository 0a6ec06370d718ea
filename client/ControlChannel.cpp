/*
 * Shared helpers for the control-channel transports. It holds atomic slots for the receive and
 * status callbacks, the network-change state, and helpers that drain, deliver from and wait on the
 * controller queue. FirstConnectResult lets only the first connect outcome reach its promise.
 */
#include "ControlChannel.h"

#include <chrono>

#include "EngineLog.h"

namespace {

std::atomic<ControlChannelReceiveCallback> g_receiveCallback{nullptr};
std::atomic<ConnectionStatusCallback> g_statusCallback{nullptr};

}

std::atomic<int32_t> networkChangeState{NETWORK_CHANGE_NONE};

FirstConnectResult::FirstConnectResult()
	: _set(false)
{
}

bool FirstConnectResult::set(int value)
{
	// The lock makes the test and the set one step, so two racing callers cannot both reach
	// set_value. A second set_value would throw, because the promise is already satisfied.
	std::lock_guard<std::mutex> guard(_lock);
	if (_set.load()) return false;
	_promise.set_value(value);
	_set.store(true);
	return true;
}

void ctrl_client_set_receive_callback(ControlChannelReceiveCallback callback)
{
	g_receiveCallback.store(callback);
}

void ctrl_client_set_status_callback(ConnectionStatusCallback callback)
{
	g_statusCallback.store(callback);
}

void ctrl_client_report_status(int status)
{
	// The pointer is loaded once, so the null test and the call use the same pointer even if the
	// slot changes in between.
	ConnectionStatusCallback callback = g_statusCallback.load();
	if (callback) callback(status);
}

void ctrl_client_network_change_callback(void)
{
	ENGINE_LOG("%s: networkChangeNotifyReceive:%d\n", "ctrl_client_network_change_callback",
		(int)networkChangeState.load());
	// Stores NOTIFIED whatever the previous state was; the previous state is only logged.
	networkChangeState.store(NETWORK_CHANGE_NOTIFIED);
}

std::string ctrl_client_address_text(const ControlChannelSettings *settings)
{
	return settings->serverName + ":" + std::to_string(settings->controllerPort);
}

int ctrl_client_drop_queued(void)
{
	int count = 0;
	// Peeks and releases until the queue reports nothing, counting each release.
	while (const char *unit = ctrl_queue_peek_msg()) {
		ctrl_queue_release_msg(unit);
		count++;
	}
	return count;
}

void ctrl_client_deliver(const char *message, int length)
{
	ControlChannelReceiveCallback callback = g_receiveCallback.load();
	if (callback) callback(message, length);
}

bool ctrl_client_wait_queued(const ControlChannelSettings *settings, int ms)
{
	ControllerQueue &queue = g_ctrlQueue;
	std::unique_lock<std::mutex> lock(queue.mutex);
	// The predicate is read under the queue's mutex, so a send that lands
	// before the wait starts is not lost. The stop broadcast may come without
	// the mutex held: the bounded wait picks the cleared flag up anyway.
	g_ctrlQueueWakeup.wait_for(lock, std::chrono::milliseconds(ms), [&] {
		return queue.readOffset != queue.writeOffset || !ctrl_client_running(settings);
	});
	// After a timeout or a stop, returns true only when the buffer exists and unread data remains.
	// A cleared run flag with nothing queued returns false.
	return queue.buffer != nullptr && queue.readOffset != queue.writeOffset;
}
