/*
 * Watches network connectivity and forwards changes to up to three registered hooks. The monitor
 * hands a reference-counted NetWorkEvent sink to its environment, and each event calls
 * OnConnectivityChanged. That handler lists connected networks in preference order and compares
 * the first with the last one recorded under the lock. It then records the first network and, on a
 * change, calls NetworkChangeNotifyToRegister outside the lock. Hooks live in a static array of
 * atomic function pointers, so registering and notifying may run on different threads without a
 * lock.
 */
#include "NetworkMonitor.h"

#include <errno.h>
#include <stdio.h>

#include <algorithm>

#include "CXLog.h"

namespace {

// Slot type-1 holds the hook of type 1 to 3; a null slot is skipped.
std::atomic<NetworkChangeCallback> s_hooks[3];

}  // namespace

//---------------------------------------------------------------------
// NetWorkEvent
//---------------------------------------------------------------------
NetWorkEvent::NetWorkEvent(ChangeCallback callback)
	: _references(1), _callback(std::move(callback))
{
}

unsigned long NetWorkEvent::AddRef()
{
	return ++_references;
}

unsigned long NetWorkEvent::Release()
{
	// The decrement is atomic, so only the caller that reaches 0 deletes. The sink must not be
	// touched after that call.
	unsigned long left = --_references;
	if (left == 0) delete this;
	return left;
}

long NetWorkEvent::ConnectivityChanged(const std::string &connectionId, int connectivity)
{
	fprintf(stdout, "%s | NUL_CONNECTIVITY : %d\n", connectionId.c_str(), connectivity);
	fflush(stdout);
	if (_callback) _callback();
	return 0;
}

long NetWorkEvent::PropertyChanged(const std::string &, int)
{
	return 0;
}

//---------------------------------------------------------------------
// NetworkMonitor
//---------------------------------------------------------------------
NetworkMonitor::NetworkMonitor(std::unique_ptr<NetworkEnvironment> environment)
	: _environment(std::move(environment)), _lastNetworkType(NETWORK_TYPE_UNKNOWN)
{
	// The sink starts with one reference, the monitor's own, released last in the destructor.
	_sink = new NetWorkEvent([this] { OnConnectivityChanged(); });
	if (_environment) {
		NetWorkEvent *sink = _sink;
		sink->AddRef();  // the event source's reference, dropped with the environment
		bool listening = _environment->start([sink](const std::string &id, int connectivity) {
			sink->ConnectivityChanged(id, connectivity);
		});
		// A source that failed to listen never took the sink, so its extra reference is dropped
		// again.
		if (!listening) sink->Release();
		else _sinkHeldBySource = true;
	}
}

NetworkMonitor::~NetworkMonitor()
{
	// The source's reference is dropped only after the environment has been stopped.
	if (_environment) _environment->stop();
	if (_sinkHeldBySource) _sink->Release();
	_sink->Release();
}

NetworkMonitor &NetworkMonitor::Instance()
{
	// A function-local static is built once, thread-safely, on the first call and destroyed at
	// exit.
	static NetworkMonitor monitor(std::unique_ptr<NetworkEnvironment>(new LinuxNetworkEnvironment()));
	return monitor;
}

int NetworkMonitor::adapterTypeOf(const std::string &identifier)
{
	return _environment ? _environment->adapterTypeOf(identifier) : NETWORK_TYPE_UNKNOWN;
}

std::vector<ConnectedNetwork> NetworkMonitor::ListConnectedNetworks()
{
	std::vector<ConnectedNetwork> entries;
	std::vector<std::string> identifiers;
	// On failure the list comes back empty and errno is logged.
	if (!_environment || !_environment->listConnections(&identifiers)) {
		fprintf(stderr, "GetNetworkConnections error : %d\n", errno);
		return entries;
	}
	for (const std::string &id : identifiers) entries.push_back(ConnectedNetwork{id, adapterTypeOf(id)});
	// Wired first, then the other known kinds, unknown last.
	auto rank = [](int type) { return type == NETWORK_TYPE_WIRED ? 0 : (type != NETWORK_TYPE_UNKNOWN ? 1 : 2); };
	// stable_sort keeps the environment's order within a rank. Example: wireless X, unknown Y and
	// wired Z become Z, X, Y.
	std::stable_sort(entries.begin(), entries.end(), [&](const ConnectedNetwork &a, const ConnectedNetwork &b) {
		return rank(a.type) < rank(b.type);
	});
	for (const ConnectedNetwork &e : entries) {
		fprintf(stdout, "connect network guid : %s | type : %d\n", e.adapterId.c_str(), e.type);
	}
	fflush(stdout);
	return entries;
}

void NetworkMonitor::OnConnectivityChanged()
{
	std::vector<ConnectedNetwork> entries = ListConnectedNetworks();
	int type = NETWORK_TYPE_UNKNOWN;
	bool change = false;
	if (!entries.empty()) {
		const ConnectedNetwork &preferred = entries.front();
		type = preferred.type;
		std::lock_guard<std::mutex> guard(_lock);
		// Example: last wired A and now wired A gives no change, but wireless B twice is still a
		// change. An unknown type never counts as a change, yet it is recorded as the last
		// network.
		if (type != NETWORK_TYPE_UNKNOWN) {
			bool same = (type == _lastNetworkType && preferred.adapterId == _lastGuid);
			// A wireless network may have roamed without a new identity.
			change = !same || type == NETWORK_TYPE_WIRELESS;
		}
		CXLogInfo("lastNetworkType:%d lastGuid:%s type:%d guid:%s networkChange:%d",
			_lastNetworkType, _lastGuid.c_str(), type, preferred.adapterId.c_str(), change ? 1 : 0);
		_lastNetworkType = type;
		_lastGuid = preferred.adapterId;
	}
	// An empty list leaves the last network untouched and notifies nothing.
	if (change) {
		CXLogInfo("%s ", "NetworkChangeNotifyToRegister");
		NetworkChangeNotifyToRegister();
	}
	if (type == NETWORK_TYPE_WIRELESS) fprintf(stdout, "* Signal : %d\n", 2);
	fprintf(stdout, "\n");
	fflush(stdout);
}

int NetworkMonitor::lastNetworkType()
{
	std::lock_guard<std::mutex> guard(_lock);
	return _lastNetworkType;
}

std::string NetworkMonitor::lastNetworkGuid()
{
	std::lock_guard<std::mutex> guard(_lock);
	return _lastGuid;
}

//---------------------------------------------------------------------
// Hooks
//---------------------------------------------------------------------
void RegisterNetworkChangeCallback(int type, NetworkChangeCallback callback)
{
	CXLogInfo("%s type:%d callbackFun:%p", "RegisterNetworkChangeCallback", type, (void *)callback);
	// Types outside 1 to 3 are ignored, but the call still logs and builds the monitor.
	if (type >= 1 && type <= 3) s_hooks[type - 1].store(callback);
	NetworkMonitor::Instance();
}

void NetworkChangeNotifyToRegister(void)
{
	for (std::atomic<NetworkChangeCallback> &hook : s_hooks) {
		NetworkChangeCallback callback = hook.load();
		if (callback) callback();
	}
}
