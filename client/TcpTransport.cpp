// The TCP control transport: messages travel back to back on one stream,
// each framed by the big-endian size of its own header.
#include <stdint.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "ControlChannel.h"
#include "EngineLog.h"
#include "platform/TcpClientKit.h"
#include "system/byteorder.h"

namespace {

const char *const kTransport = "ctrl_client_thread_evpp";

// The kit's message callback, on the loop's thread: hands on every whole
// message. A size that cannot be a message means the stream is out of step:
// the connection is closed (and reconnected by the client) instead of
// waiting for bytes that will never make sense. Any size from a header up
// is a message: a long clipboard text comes in one frame.
void OnMessage(const evkit::TcpConnectionPtr &conn, evkit::Buffer *buffer)
{
	static thread_local std::vector<char> message(CTRL_TCP_MAX_MESSAGE);
	while (buffer->length() >= 2) {
		uint8_t head[2];
		buffer->Peek(head, sizeof(head));
		int size = byteorder::getBe16(head);
		if (size == 0) {
			ENGINE_LOG("%s: WARNING - invalid message with size equal to zero!\n", kTransport);
			conn->Close();
			return;
		}
		if (size < SDLMSG_HEADER_SIZE) {
			ENGINE_LOG("%s: WARNING - invalid message size %d, connection closed\n", kTransport, size);
			conn->Close();
			return;
		}
		if (buffer->length() < (size_t)size) return;
		buffer->Read(message.data(), (size_t)size);
		ctrl_client_deliver(message.data(), size);
	}
}

void OnConnection(const evkit::TcpConnectionPtr &conn)
{
	if (conn->IsConnected()) {
		ENGINE_LOG("controller client tcp : Connected\n");
	} else {
		ENGINE_LOG("controller client tcp : Disconnected\n");
	}
}

}

int ctrl_client_thread_evpp(ControlChannelSettings *settings)
{
	const ControlChannelTimings timings = settings->timings;
	std::string address = ctrl_client_address_text(settings);
	ENGINE_LOG("controller client tcp connect: %s\n", address.c_str());

	std::unique_ptr<evkit::EventLoopThread> loop(new evkit::EventLoopThread());
	if (!loop->Start()) {
		ENGINE_LOG("%s: event loop failed to start\n", kTransport);
		return 0;
	}
	std::unique_ptr<evkit::TcpClient> client(new evkit::TcpClient(loop.get(), address, "CtrlClient"));
	client->SetReconnectInterval(timings.tcpReconnectIntervalMs);
	client->SetConnectionCallback(OnConnection);
	client->SetMessageCallback(OnMessage);
	client->Connect();

	bool connectedOnce = false;
	while (ctrl_client_running(settings)) {
		evkit::TcpConnectionPtr conn = client->conn();
		// Until the first connection is up, what is queued waits for it: a
		// refused attempt leaves a connection that is down, and draining
		// into that would drop the start-up's messages.
		if (conn && conn->IsConnected()) connectedOnce = true;
		if (!conn || conn->IsConnecting() || !connectedOnce) {
			std::this_thread::sleep_for(std::chrono::milliseconds(timings.idleSleepMs));
			continue;
		}
		if (!ctrl_client_wait_queued(settings, timings.idleSleepMs)) continue;
		// the link may have been replaced during the wait
		conn = client->conn();
		if (!conn || conn->IsConnecting()) continue;
		ctrl_queue_drain(
			[&conn](const char *message, int length) {
				// taken while the link is down: dropped, never retried
				if (conn->IsConnected()) conn->Send(message, (size_t)length);
				return CTRL_DRAIN_NEXT;
			},
			[]() {
				ENGINE_LOG("%s: null messgae received, terminate the thread.\n", kTransport);
				return CTRL_DRAIN_STOP;
			});
	}

	ENGINE_LOG("%s client.Disconnect", kTransport);
	client->Disconnect();
	ENGINE_LOG("%s loop_thread.Stop", kTransport);
	loop->Stop();
	ENGINE_LOG("%s leave!", kTransport);
	client.reset();
	loop.reset();
	return 0;
}
