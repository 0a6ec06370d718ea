// ControllerQueue: every control message to the streaming server passes
// through one process-wide ring of fixed units. Any thread hands a message
// to ctrl_client_sendmsg, which copies it in and wakes the control-channel
// transport; the transport peeks the oldest unit, sends it and releases it.
//
// Also here: the control message header and the messages the engine builds
// itself (tunnelled control-stream packet 253, player frame rate 254/4,
// command for the game's launcher 35, encode-bitrate request).
#ifndef PLAYWIRE_CONTROLLERQUEUE_H
#define PLAYWIRE_CONTROLLERQUEUE_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "EngineLog.h"

//---------------------------------------------------------------------
// Control message header: the first 4 bytes of every control message
//---------------------------------------------------------------------
#pragma pack(push, 1)
struct sdlmsg_header_s {
	uint16_t size;  // whole message, header included, big-endian
	uint8_t msgtype;
	uint8_t which;  // type-specific sub-field, 0 when none
};
#pragma pack(pop)
static_assert(sizeof(sdlmsg_header_s) == 4, "control message header is 4 bytes");

enum {
	SDLMSG_HEADER_SIZE = 4,
	SDL_EVENT_MSGTYPE_LAUNCHER_COMMAND_C2S = 35,
	SDL_EVENT_MSGTYPE_CONTROL_STREAM = 253,
	SDL_EVENT_MSGTYPE_PLAYER_INFO = 254,
	SDL_EVENT_PLAYER_INFO_FRAMERATE = 4,
};

// Fills a header; size is stored big-endian.
void sdlmsg_header_set(void *message, uint16_t size, uint8_t msgtype, uint8_t which);
// The size field of a header, in host order.
uint16_t sdlmsg_header_size(const void *message);

//---------------------------------------------------------------------
// The queue
//---------------------------------------------------------------------
enum {
	CTRL_QUEUE_TOTAL_SIZE = 326904,
	CTRL_QUEUE_UNIT_SIZE = 1542,
	CTRL_QUEUE_UNITS = CTRL_QUEUE_TOTAL_SIZE / CTRL_QUEUE_UNIT_SIZE,  // 212
	CTRL_QUEUE_MAX_MESSAGE = 1024,
	// a unit's u16 length plus the largest message
	CTRL_QUEUE_MIN_UNIT = CTRL_QUEUE_MAX_MESSAGE + 2,
};

struct ControllerQueue {
	std::mutex mutex;
	int32_t readOffset = 0;   // oldest unit
	int32_t writeOffset = 0;  // next free unit
	int32_t totalSize = 0;
	int32_t unitSize = 0;
	char *buffer = nullptr;  // totalSize bytes; a unit is u16 length (host order) + message
};

// The one queue, and the condition every successful send broadcasts; the
// transports wait on it with the queue's mutex.
extern ControllerQueue g_ctrlQueue;
extern std::condition_variable g_ctrlQueueWakeup;
// Broadcast only when the control channel is told to stop (the flag is
// cleared under the queue's mutex): a thread that waits for the stop and
// not for messages sleeps through every send.
extern std::condition_variable g_ctrlStopWakeup;

// Waits and limits of the transports. The defaults are the product's; a test
// hands its transport shorter ones.
struct ControlChannelTimings {
	int enetAttemptMs = 1000;        // one connect attempt's service wait
	int enetFirstAttempts = 8;       // first connect reported failed after these
	int enetReconnectAttempts = 60;  // given up after these since the last connection
	int enetServiceMs = 20;          // one pass of the connected loop
	int enetDisconnectWaitMs = 3000;
	int rudpFirstConnectTimeoutMs = 8000;
	int rudpReconnectTimeoutMs = 60000;
	int rudpPingTimeoutMs = 5000;
	int rudpKeepaliveMs = 10000;
	int tcpReconnectIntervalMs = 1000;
	int idleSleepMs = 100;  // TCP not connected, Rudp not connected
};

// What the start-up hands to the control-channel transports. The queue
// stores every peeked unit in lastUnit.
struct ControlChannelSettings {
	std::string serverName;
	int32_t serverPort = 0;
	std::atomic<int32_t> *running = nullptr;  // the transports loop while non-zero (set from any thread)
	int32_t controllerPort = 0;
	std::string managerHost;
	int32_t managerPort = 0;
	const char *lastUnit = nullptr;
	ControlChannelTimings timings;
};
extern ControlChannelSettings g_controlChannelSettings;

// 0, or -1 when the buffer cannot be allocated. Called again it keeps the
// buffer and empties the ring.
int ctrl_queue_init(void);
// The length written, or 0 when the message was refused.
int ctrl_queue_write_msg(ControllerQueue *queue, const void *message, int length);
// The oldest unit (u16 length, then the message), or null when empty.
const char *ctrl_queue_peek_msg(ControllerQueue *queue = &g_ctrlQueue);
// Removes the oldest unit after it was sent.
void ctrl_queue_release_msg(const char *unit, ControllerQueue *queue = &g_ctrlQueue);
// Length and bytes of a unit returned by ctrl_queue_peek_msg.
int ctrl_queue_unit_length(const char *unit);
inline const char *ctrl_queue_unit_message(const char *unit) { return unit + 2; }

// What a transport's drain decides about one queued message.
enum CtrlDrainStep {
	CTRL_DRAIN_NEXT,  // release it and go on with the next one
	CTRL_DRAIN_STOP,  // release it and end this pass
	CTRL_DRAIN_KEEP,  // leave it at the head and end this pass
};

// The controller-queue drain every transport runs: hands the queued
// messages, oldest first, to send(message, length), at most limit of them
// in one pass (0: no limit), and acts on the step it returns. A unit of
// length 0 holds no message: it goes to empty() instead, whose step decides
// in the same way (KEEP counts as STOP: left at the head it would hold back
// every later message). Returns the number of units looked at.
template <typename Send, typename Empty>
int ctrl_queue_drain(Send send, Empty empty, int limit = 0)
{
	int count = 0;
	while (limit == 0 || count < limit) {
		const char *unit = ctrl_queue_peek_msg();
		if (unit == nullptr) break;
		count++;
		const int length = ctrl_queue_unit_length(unit);
		CtrlDrainStep step = length == 0 ? empty() : send(ctrl_queue_unit_message(unit), length);
		if (length == 0 && step == CTRL_DRAIN_KEEP) step = CTRL_DRAIN_STOP;
		if (step == CTRL_DRAIN_KEEP) break;
		ctrl_queue_release_msg(unit);
		if (step == CTRL_DRAIN_STOP) break;
	}
	return count;
}

// The one send entry: length on success, 0 when the message was refused.
// The caller keeps its buffer; the queue holds a copy.
int ctrl_client_sendmsg(const void *message, int length);

//---------------------------------------------------------------------
// Messages the engine builds
//---------------------------------------------------------------------
enum {
	CONTROL_STREAM_PACKET_MAX = 124,  // packet type + payload
	CONTROL_STREAM_PACKET_ENCODE_BITRATE = 0x0309,
	ENCODE_BITRATE_MESSAGE_SIZE = 10,
	FRAME_RATE_MESSAGE_SIZE = 5,
	LAUNCHER_COMMAND_MESSAGE_SIZE = 504,
	LAUNCHER_COMMAND_OFFSET = 24,
	DEFAULT_ENCODE_BITRATE_KBPS = 6000,
};

// Builds a type-253 message around a control-stream packet (u16 packet type
// little-endian, then the payload) into out; returns the message length, or
// 0 when the packet exceeds 124 bytes or out is too small.
int ctrl_build_stream_packet(void *out, size_t outSize, uint16_t packetType,
	const void *payload, int payloadLength);
// Builds and sends one; the result of ctrl_client_sendmsg, 0 when it could
// not be built.
int ctrl_send_stream_packet(uint16_t packetType, const void *payload, int payloadLength);

// Sends the player's frame rate (254/4) when it is positive and differs
// from the last one sent (which starts at 0); the send's result, or 0 when
// nothing was sent.
int ctrl_send_frame_rate_on_change(int frameRate);
// Forgets the last frame rate sent (a new stream starts at 0).
void ctrl_reset_frame_rate(void);

#pragma pack(push, 1)
struct LauncherCommand {
	uint32_t command;  // host order
	char data[256];
};
#pragma pack(pop)
static_assert(sizeof(LauncherCommand) == 260, "launcher command is 260 bytes");

// Sends the command for the game's launcher on the server; always 0.
int SendCommandToLauncher(LauncherCommand command);

// The bitrate preset table the start-up fills (kbps): the launch bitrate,
// then the low, medium and high presets.
extern int g_bitratePresetKbps[4];
// The encode bitrate now in force (kbps), as the statistics report it.
extern uint32_t g_currentEncodeBitrateKbps;

// The player's two callbacks: ask the server's encoder for the bitrate of a
// quality index, and send an all-zero launcher command.
void onUserSetImageBitrate(int index);
void onNotifyLauncher(void);

#endif
