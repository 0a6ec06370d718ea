// The control channel's three transports: ENet (control protocol 0), TCP on
// a libevent client kit (1) and Rudp (any other number). Each runs as the
// body of the controller thread: it connects to the server's controller
// port, drains the controller queue onto the connection, hands every whole
// message received to the receive callback, reconnects when the link is
// lost, and reports its progress as ConnectionStatus codes.
#ifndef PLAYWIRE_CONTROLCHANNEL_H
#define PLAYWIRE_CONTROLCHANNEL_H

#include <stdint.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "ControllerQueue.h"

// Progress of the ENet and Rudp transports, as the connection listener's
// status slot receives it.
enum ConnectionStatus {
	CONN_STATUS_STARTING = 0,
	CONN_STATUS_CONNECTING = 1,    // first connection under way
	CONN_STATUS_RECONNECTING = 2,  // reconnection under way
	CONN_STATUS_CONNECTED = 3,
	CONN_STATUS_LOST = 4,      // lost, failed, network changed, start-up failure
	CONN_STATUS_GIVEN_UP = 5,  // no reconnection succeeded
};

// Control protocol numbers of the command line; any other number is Rudp.
enum {
	CTRL_PROTO_ENET = 0,
	CTRL_PROTO_TCP = 1,
	CTRL_PROTO_RUDP = 2,
};

enum {
	// The largest TCP frame: what its 16-bit size field can say. A frame
	// claiming less than a header is a broken stream.
	CTRL_TCP_MAX_MESSAGE = 0xFFFF,
};

// The outcome of the first connection: 0 connected, -1 failed. Only the
// first value set counts; the start-up waits on the future for the ENet
// and Rudp transports.
class FirstConnectResult {
public:
	FirstConnectResult();
	std::future<int> future() { return _promise.get_future(); }
	// false when a value was already set (this one is ignored)
	bool set(int value);
	bool isSet() const { return _set.load(); }

private:
	std::promise<int> _promise;
	std::mutex _lock;
	std::atomic<bool> _set;
};
typedef std::shared_ptr<FirstConnectResult> FirstConnectResultPtr;

// Receives one whole message from the server (on the receiving thread).
typedef void (*ControlChannelReceiveCallback)(const char *message, int length);
// The connection listener's status slot.
typedef void (*ConnectionStatusCallback)(int status);

// Set by the start-up (the server-message dispatcher) before the controller
// thread starts.
void ctrl_client_set_receive_callback(ControlChannelReceiveCallback callback);
// Set by the session when it stores the listener table; reports made before
// that reach nobody.
void ctrl_client_set_status_callback(ConnectionStatusCallback callback);
void ctrl_client_report_status(int status);

// 0 nothing pending; 1 a network change was notified; 2 the Rudp transport
// reconnects because of it.
enum {
	NETWORK_CHANGE_NONE = 0,
	NETWORK_CHANGE_NOTIFIED = 1,
	NETWORK_CHANGE_RECONNECTING = 2,
};
extern std::atomic<int32_t> networkChangeState;
// The control channel's network-change hook (type 1).
void ctrl_client_network_change_callback(void);

enum {
	CTRL_ENET_MESSAGES_PER_PASS = 500,
	CTRL_ENET_TIMEOUT_LIMIT = 32,
	CTRL_ENET_TIMEOUT_MINIMUM = 5000,
	CTRL_ENET_TIMEOUT_MAXIMUM = 100000,
	CTRL_RUDP_RECEIVE_BUFFER = 2048,
};

// Shared by the transports.
inline bool ctrl_client_running(const ControlChannelSettings *settings)
{
	return settings->running != nullptr && *settings->running != 0;
}
// "server:port" of the controller port.
std::string ctrl_client_address_text(const ControlChannelSettings *settings);
// Releases everything queued (messages queued while the link was down are
// dropped at each reconnect); the number released.
int ctrl_client_drop_queued(void);
// Hands one message to the receive callback.
void ctrl_client_deliver(const char *message, int length);
// Waits up to ms for a queued message or for the run flag to clear; true
// when a message waits.
bool ctrl_client_wait_queued(const ControlChannelSettings *settings, int ms);

// The transports; each returns 0 once the run flag is cleared (or, for
// ENet, on a fatal error).
int ctrl_client_thread_enet(ControlChannelSettings *settings, FirstConnectResultPtr result);
int ctrl_client_thread_evpp(ControlChannelSettings *settings);
// attempt: 0 for the first call. Reconnections run as further attempts on
// the calling thread, so the caller's join covers them.
int ctrl_client_thread_rudp(FirstConnectResultPtr result, ControlChannelSettings *settings, int attempt);

#endif
