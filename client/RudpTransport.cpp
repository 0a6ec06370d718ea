// The Rudp control transport: one Rudp client per attempt; a lost link or a
// network change ends the attempt and a fresh one (new client, longer
// connect time-out) takes over.
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "ControlChannel.h"
#include "ControlStream.h"
#include "EngineLog.h"
#include "rudp/rudpclient.h"

namespace {

const char *const kTransport = "ctrl_client_thread_rudp";

void Sleep(int ms)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// One attempt, run until the run flag clears or the link ends. The attempt
// number to continue with, or 0 when the transport ends.
int RunAttempt(FirstConnectResultPtr &result, ControlChannelSettings *settings, int given)
{
	const ControlChannelTimings timings = settings->timings;
	const int attempt = given + 1;
	ctrl_client_report_status(CONN_STATUS_STARTING);
	std::vector<char> buffer(CTRL_RUDP_RECEIVE_BUFFER);
	std::unique_ptr<Rudp::RudpClient> client(new Rudp::RudpClient());
	client->set_keepalive(timings.rudpKeepaliveMs);

	int timeout;
	if (attempt == 1) {
		timeout = timings.rudpFirstConnectTimeoutMs;
		ctrl_client_report_status(CONN_STATUS_CONNECTING);
	} else {
		timeout = timings.rudpReconnectTimeoutMs;
		ctrl_client_report_status(CONN_STATUS_RECONNECTING);
	}
	const std::string address = ctrl_client_address_text(settings);
	ENGINE_LOG("%s: new connect:%s, timeout=%d\n", kTransport, address.c_str(), timeout);
	client->set_ping_timeout(timings.rudpPingTimeoutMs);
	client->set_connect_timeout(timeout);
	// A connect that cannot even start (no socket, unresolvable name) counts
	// as a failed connection: the session would otherwise stay idle and the
	// first-connect result never come.
	bool started = client->connect(settings->serverName.c_str(), settings->controllerPort);
	if (started) {
		client->set_options();
	} else {
		ENGINE_LOG("%s: connect failed:%s\n", kTransport, address.c_str());
	}

	int relaunch = 0;
	bool connectedOnce = false;
	while (ctrl_client_running(settings)) {
		client->update();
		const int state = client->state();
		const bool connected = state == Rudp::Session::STATE_ESTABLISHED;
		if (!connected && !connectedOnce) {
			if (!started || state == Rudp::Session::STATE_CLOSING) {
				ctrl_client_report_status(CONN_STATUS_LOST);
				if (attempt != 1) {
					ctrl_client_report_status(CONN_STATUS_GIVEN_UP);
					break;
				}
				if (result) result->set(-1);
			}
			Sleep(timings.idleSleepMs);
			continue;
		}
		if (!connected) {
			ctrl_client_report_status(CONN_STATUS_LOST);
			client->disconnect();
			relaunch = attempt;
			ENGINE_LOG("%s: disconnected, new connect1:%s\n", kTransport, address.c_str());
			break;
		}
		if (!connectedOnce) {
			// what waited while the link was down is stale now; what was
			// queued before the first connection is not
			if (attempt > 1) ctrl_client_drop_queued();
			if (result) result->set(0);
			ctrl_client_report_status(CONN_STATUS_CONNECTED);
			connectedOnce = true;
			if (networkChangeState.load() == NETWORK_CHANGE_RECONNECTING) {
				ENGINE_LOG("%s type:%d stage:%d result:%d", "NetworkChangeProcessCallback", 1, 2, 1);
				networkChangeState.store(NETWORK_CHANGE_NONE);
			}
			// the video restarts cleanly after a reconnect
			requestIdrOnDemandStrict();
			ENGINE_LOG("%s: status change:%s connect sucess \n", kTransport, address.c_str());
		}
		if (networkChangeState.load() == NETWORK_CHANGE_NOTIFIED) {
			ctrl_client_report_status(CONN_STATUS_LOST);
			client->disconnect();
			relaunch = attempt;
			networkChangeState.store(NETWORK_CHANGE_RECONNECTING);
			ENGINE_LOG("%s: network changed, new connect:%s\n", kTransport, address.c_str());
			ENGINE_LOG("%s type:%d stage:%d result:%d", "NetworkChangeProcessCallback", 1, 1, 1);
			break;
		}

		for (;;) {
			int carrier = 0;
			int length = client->recv(&carrier, buffer.data());
			if (length == -1) break;
			// -2: longer than the buffer, already dropped by the client
			if (length <= 0) continue;
			// the real length: the dispatcher must not read past what came
			ctrl_client_deliver(buffer.data(), length);
		}

		ctrl_queue_drain(
			[&client](const char *message, int length) {
				if (client->state() == Rudp::Session::STATE_ESTABLISHED) {
					System::CriticalScope scope(client->lock());
					client->send(message, length);
				}
				return CTRL_DRAIN_NEXT;
			},
			[]() {
				ENGINE_LOG("%s: null messgae received, terminate the thread.\n", kTransport);
				return CTRL_DRAIN_STOP;
			});

		client->update();
		client->wait(1);
	}

	ENGINE_LOG("%s exited", kTransport);
	client->disconnect();
	// disconnect only queues the close: send it before the client goes, so
	// the server ends the session now instead of at its time-out
	client->update();
	client.reset();
	return relaunch;
}

}

int ctrl_client_thread_rudp(FirstConnectResultPtr result, ControlChannelSettings *settings, int attempt)
{
	// Each reconnection is a fresh attempt on this same thread, so whoever
	// joins the controller thread also waits for the last attempt.
	int given = attempt;
	for (;;) {
		int next = RunAttempt(result, settings, given);
		if (next <= 0 || !ctrl_client_running(settings)) break;
		given = next;
	}
	return 0;
}
