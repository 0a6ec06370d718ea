// NetworkMonitor: tells the streaming engine when the network that carries
// the stream has changed (cable to wireless, another wireless network), so
// the control channel and the media connection reconnect at once instead of
// waiting for time-outs. Connectivity events reach it through a NetWorkEvent
// sink; on each it looks at the preferred connected network and, on a
// change, calls the registered hooks, which only set flags.
#ifndef PLAYWIRE_NETWORKMONITOR_H
#define PLAYWIRE_NETWORKMONITOR_H

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/NetworkEnvironment.h"

// The connectivity event sink. Shared between the monitor and the event
// source, so it counts references.
class NetWorkEvent {
public:
	typedef std::function<void()> ChangeCallback;

	explicit NetWorkEvent(ChangeCallback callback);

	unsigned long AddRef();
	// Frees the sink at zero.
	unsigned long Release();

	// Writes the event to the console, then calls the change callback; 0.
	long ConnectivityChanged(const std::string &connectionId, int connectivity);
	// Ignored; 0.
	long PropertyChanged(const std::string &connectionId, int flags);

private:
	~NetWorkEvent() {}
	std::atomic<unsigned long> _references;
	ChangeCallback _callback;
};

struct ConnectedNetwork {
	std::string adapterId;
	int type;  // NETWORK_TYPE_*
};

class NetworkMonitor {
public:
	// Starts listening through the environment (owned); without events the
	// engine simply hears of no change.
	explicit NetworkMonitor(std::unique_ptr<NetworkEnvironment> environment);
	virtual ~NetworkMonitor();

	NetworkMonitor(const NetworkMonitor &) = delete;
	NetworkMonitor &operator=(const NetworkMonitor &) = delete;

	// The process-wide monitor on the system's network, built on first use.
	static NetworkMonitor &Instance();

	// Connected networks, wired first, then wireless, then unknown.
	std::vector<ConnectedNetwork> ListConnectedNetworks();
	int adapterTypeOf(const std::string &identifier);
	// The change handler.
	void OnConnectivityChanged();

	NetWorkEvent *sink() { return _sink; }
	int lastNetworkType();
	std::string lastNetworkGuid();

private:
	std::unique_ptr<NetworkEnvironment> _environment;
	NetWorkEvent *_sink;
	bool _sinkHeldBySource = false;
	std::mutex _lock;  // guards the last network
	int32_t _lastNetworkType;
	std::string _lastGuid;
};

// The hooks, each without arguments: 1 control channel, 2 control stream,
// 3 media stream. Registering overwrites; registering null takes a hook
// away (a stopped session and an ended controller thread do), though a
// notification already under way may still call it once.
typedef void (*NetworkChangeCallback)(void);
enum {
	NETWORK_CHANGE_CALLBACK_CONTROL_CHANNEL = 1,
	NETWORK_CHANGE_CALLBACK_CONTROL_STREAM = 2,
	NETWORK_CHANGE_CALLBACK_MEDIA_STREAM = 3,
};
// Also makes sure the process-wide monitor is listening.
void RegisterNetworkChangeCallback(int type, NetworkChangeCallback callback);
// Calls the registered hooks of types 1, 2 and 3 in that order.
void NetworkChangeNotifyToRegister(void);

#endif
