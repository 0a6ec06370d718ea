// The ENet control transport: one reliable packet per control message on
// channel 0, one peer (the server).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <enet/enet.h>

#include "ControlChannel.h"
#include "EngineLog.h"
#include "system/inetbase.h"

namespace {

const char *const kTransport = "ctrl_client_thread_enet";
// Both the host and the connection ask for two channels, though messages go out on channel 0 only.
const int kChannels = 2;

enum ResolveResult {
	RESOLVED,
	NOT_RESOLVED,
	ONLY_IPV6
};

// This ENet build speaks IPv4 only: a server with nothing but IPv6
// addresses cannot be reached and is reported as such.
ResolveResult ResolveServer(const std::string &name, int port, ENetAddress &address)
{
	iPosixRes *res = iposix_res_get(name.c_str(), 0);
	if (res == NULL) return NOT_RESOLVED;
	ResolveResult result = NOT_RESOLVED;
	// The first IPv4 entry wins at once. ONLY_IPV6 is kept only when an IPv6 entry was seen and no
	// IPv4 one came after it, so [v6, v4] gives RESOLVED and [v6] gives ONLY_IPV6.
	for (int i = 0; i < res->size; i++) {
		if (res->family[i] == AF_INET) {
			memcpy(&address.host, res->address[i], 4);  // network order, as ENet keeps it
			address.port = (enet_uint16)port;           // host order, as ENet keeps it
			result = RESOLVED;
			break;
		}
		if (res->family[i] == AF_INET6) result = ONLY_IPV6;
	}
	iposix_res_free(res);
	return result;
}

void Fail(FirstConnectResultPtr &result)
{
	if (result) result->set(-1);
	ctrl_client_report_status(CONN_STATUS_LOST);
}

}

int ctrl_client_thread_enet(ControlChannelSettings *settings, FirstConnectResultPtr result)
{
	const ControlChannelTimings timings = settings->timings;
	ctrl_client_report_status(CONN_STATUS_STARTING);
	// No timer period or socket library to hand back here: ENet's own
	// initialisation is all there is.
	if (enet_initialize() != 0) {
		ENGINE_LOG("enet_initialize fail");
		Fail(result);
		return 0;
	}

	const std::string &name = settings->serverName;
	const int port = settings->controllerPort;
	ENetAddress address;
	memset(&address, 0, sizeof(address));
	ResolveResult resolved = ResolveServer(name, port, address);
	ENGINE_LOG("ctrl_client_thread_enet, servername=%s, port=%d", name.c_str(), port);
	if (resolved != RESOLVED) {
		if (resolved == ONLY_IPV6) {
			ENGINE_LOG("%s, IPv6 control server %s is not supported by this ENet build\n",
				kTransport, name.c_str());
		} else {
			ENGINE_LOG("%s, cannot resolve %s\n", kTransport, name.c_str());
		}
		Fail(result);
		return 0;
	}
	// One peer slot is enough because only the server is ever connected, and 0, 0 leaves the
	// bandwidth unlimited.
	ENetHost *host = enet_host_create(NULL, 1, kChannels, 0, 0);
	if (host == NULL) {
		ENGINE_LOG("ctrl_client_thread_enet, return NULL;");
		if (result) result->set(-1);
		return 0;
	}

	ENetPeer *peer = NULL;
	// first tells the first connection from reconnects. attemptsAtConnect holds the attempt count
	// at the last connect, so the reconnect budget is counted from that point.
	bool first = true;
	int attempts = 0;
	int attemptsAtConnect = 0;
	for (;;) {
		if (!ctrl_client_running(settings)) {
			ENGINE_LOG("failed to connect to  %s:%d\n", name.c_str(), port);
			break;
		}
		while (peer == NULL && ctrl_client_running(settings)) {
			peer = enet_host_connect(host, &address, kChannels, 0);
			if (peer == NULL) {
				// With no peer slot for a connect, the host is destroyed and the thread ends at
				// once. GIVEN_UP is reported only after an earlier connection.
				enet_host_destroy(host);
				if (result) result->set(-1);
				ctrl_client_report_status(CONN_STATUS_LOST);
				if (!first) ctrl_client_report_status(CONN_STATUS_GIVEN_UP);
				ENGINE_LOG("ctrl_client_thread_enet, enet_host_connect return null");
				return 0;
			}
			ENetEvent event;
			int res = enet_host_service(host, &event, (enet_uint32)timings.enetAttemptMs);
			// Only the connect event of this very peer counts; any other event, or a timeout, ends
			// this attempt.
			if (res > 0 && event.type == ENET_EVENT_TYPE_CONNECT && event.peer == peer) {
				// what waited while the link was down is stale now; what was
				// queued before the first connection is not
				if (!first) ctrl_client_drop_queued();
				enet_peer_timeout(peer, CTRL_ENET_TIMEOUT_LIMIT, CTRL_ENET_TIMEOUT_MINIMUM,
					CTRL_ENET_TIMEOUT_MAXIMUM);
				enet_host_flush(host);
				if (result) result->set(0);
				ctrl_client_report_status(CONN_STATUS_CONNECTED);
				first = false;
				attemptsAtConnect = attempts;
				ENGINE_LOG("%s connected!\n", kTransport);
				break;
			}
			// A packet received before the connection is freed, and the half-open peer is reset
			// for a new attempt.
			if (res > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
			enet_peer_reset(peer);
			peer = NULL;
			attempts++;
			ENGINE_LOG("ctrl_client_thread_enet, enet_host_service failed res=%d type=%d", res,
				res > 0 ? (int)event.type : 0);
			// With enetFirstAttempts 3, the third failure makes attempts 3 > 2, so the waiter gets
			// -1 while the loop keeps trying as long as the run flag stays set.
			if (first && attempts > timings.enetFirstAttempts - 1) {
				if (result) result->set(-1);
			}
			// With attemptsAtConnect 5 and enetReconnectAttempts 4, the fourth failed reconnect
			// gives 9 - 5 = 4 > 3. GIVEN_UP is then reported, and again on each failure after it.
			if (!first && attempts - attemptsAtConnect > timings.enetReconnectAttempts - 1) {
				ctrl_client_report_status(CONN_STATUS_GIVEN_UP);
				if (result) result->set(-1);
			}
		}
		// continue returns to the top of the loop, where the cleared run flag ends it.
		if (peer == NULL) continue;  // the run flag was cleared

		ctrl_queue_drain(
			[peer](const char *message, int length) {
				ENetPacket *packet = enet_packet_create(message, (size_t)length, ENET_PACKET_FLAG_RELIABLE);
				if (packet == NULL) {
					ENGINE_LOG("%s fatal error, enet_packet_create return null!\n", kTransport);
					return CTRL_DRAIN_KEEP;
				}
				// A failed send drops the message after logging it; a packet that could not be
				// made returns CTRL_DRAIN_KEEP instead.
				if (enet_peer_send(peer, 0, packet) < 0) {
					ENGINE_LOG("%s failed to send enet control packet\n", kTransport);
					enet_packet_destroy(packet);
				}
				return CTRL_DRAIN_NEXT;
			},
			[]() {
				ENGINE_LOG("%s send message fail,validate size, terminate the thread.\n", kTransport);
				return CTRL_DRAIN_NEXT;
			},
			CTRL_ENET_MESSAGES_PER_PASS);

		ENetEvent event;
		// Waits at most enetServiceMs for one event; on a timeout the loop drains the queue again,
		// so outgoing messages wait no longer than that.
		int res = enet_host_service(host, &event, (enet_uint32)timings.enetServiceMs);
		if (res < 0) {
			ENGINE_LOG("%s enet_host_service error, return\n", kTransport);
			ENGINE_LOG("failed to connect to  %s:%d\n", name.c_str(), port);
			break;
		}
		if (res == 0) continue;
		switch (event.type) {
		case ENET_EVENT_TYPE_RECEIVE:
			// only the server's packets are handed on
			if (event.peer != peer) {
				ENGINE_LOG("%s: packet from an unknown peer dropped\n", kTransport);
			} else if (event.packet->dataLength > 1) {
				ctrl_client_deliver((const char *)event.packet->data, (int)event.packet->dataLength);
			} else {
				ENGINE_LOG("discarding runt control packet: %d < %d\n", (int)event.packet->dataLength, 2);
			}
			enet_packet_destroy(event.packet);
			break;
		case ENET_EVENT_TYPE_DISCONNECT:
			if (event.peer == peer) {
				ENGINE_LOG("ctrl_client_thread_enet recv ENET_EVENT_TYPE_DISCONNECT");
				// A null peer sends the loop back to connecting, where the next success drops what
				// was queued while the link was down.
				peer = NULL;
			}
			break;
		case ENET_EVENT_TYPE_CONNECT:
			// nobody else may connect to the client's host
			if (event.peer != peer) enet_peer_reset(event.peer);
			break;
		default:
			break;
		}
	}

	// Each wait lasts up to enetDisconnectWaitMs, and a timeout or error resets the peer without
	// waiting for the server.
	if (peer != NULL) {
		ENGINE_LOG("ctrl_client_thread_enet enet_peer_disconnect");
		enet_peer_disconnect(peer, 0);
		for (;;) {
			ENetEvent event;
			int res = enet_host_service(host, &event, (enet_uint32)timings.enetDisconnectWaitMs);
			if (res <= 0) {
				ENGINE_LOG("ctrl_client_thread_enet force enet_peer_reset");
				enet_peer_reset(peer);
				break;
			}
			// Packets still arriving are freed unread; only this peer's disconnect ends the wait.
			if (event.type == ENET_EVENT_TYPE_RECEIVE) {
				enet_packet_destroy(event.packet);
			} else if (event.type == ENET_EVENT_TYPE_DISCONNECT && event.peer == peer) {
				ENGINE_LOG("ctrl_client_thread_enet Disconnection succeeded.");
				break;
			}
		}
	}
	enet_host_destroy(host);
	ENGINE_LOG("ctrl_client_thread_enet exit");
	return 0;
}
