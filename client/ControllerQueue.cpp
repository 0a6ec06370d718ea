/*
 * Implements the process-wide controller queue as a ring of equal units in one heap buffer,
 * guarded by the queue's mutex. Writers copy a length-prefixed message into the unit at
 * writeOffset, and a transport peeks the unit at readOffset, sends it and then releases it.
 * ctrl_client_sendmsg is the entry that every message builder below goes through: it queues the
 * copy and then broadcasts g_ctrlQueueWakeup. ctrl_queue_init must run before any write, because a
 * queue without a buffer refuses every message. The builders put the 4-byte header in front of
 * their content, and stream packets also add a little-endian packet type inside a type-253
 * message.
 */
#include "ControllerQueue.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "RtspConfig.h"
#include "system/byteorder.h"

ControllerQueue g_ctrlQueue;
std::condition_variable g_ctrlQueueWakeup;
std::condition_variable g_ctrlStopWakeup;
ControlChannelSettings g_controlChannelSettings;
int g_bitratePresetKbps[4] = {0, 0, 0, 0};
uint32_t g_currentEncodeBitrateKbps = 0;

#define QUEUE_LOG ENGINE_LOG

// Bytes 0-1 hold the size big-endian, byte 2 the type and byte 3 the sub-field. This matches
// sdlmsg_header_s whatever the host byte order is.
void sdlmsg_header_set(void *message, uint16_t size, uint8_t msgtype, uint8_t which)
{
	uint8_t *p = (uint8_t *)message;
	byteorder::putBe16(p, size);
	p[2] = msgtype;
	p[3] = which;
}

uint16_t sdlmsg_header_size(const void *message)
{
	return byteorder::getBe16(message);
}

// Both offsets go back to 0, so calling this a second time discards every message still queued.
int ctrl_queue_init(void)
{
	ControllerQueue &q = g_ctrlQueue;
	std::lock_guard<std::mutex> guard(q.mutex);
	q.totalSize = CTRL_QUEUE_TOTAL_SIZE;
	q.unitSize = CTRL_QUEUE_UNIT_SIZE;
	q.readOffset = 0;
	q.writeOffset = 0;
	// The buffer lives to the end of the process; a second init reuses it.
	if (q.buffer == nullptr) {
		q.buffer = (char *)malloc((size_t)q.totalSize);
		if (q.buffer == nullptr) return -1;
	}
	QUEUE_LOG("controller queue: initialized size=%d (%d units)\n",
		q.totalSize, q.totalSize / q.unitSize);
	return 0;
}

int ctrl_queue_write_msg(ControllerQueue *queue, const void *message, int length)
{
	// A negative length would turn into a huge copy: refused like an
	// oversized one.
	if (queue->unitSize < CTRL_QUEUE_MIN_UNIT || length > CTRL_QUEUE_MAX_MESSAGE || length < 0) {
		QUEUE_LOG("controller queue: msg size exceeded (%d > %d).\n",
			length + CTRL_QUEUE_MIN_UNIT, queue->unitSize);
		return 0;
	}
	std::unique_lock<std::mutex> lock(queue->mutex);
	if (queue->buffer == nullptr) {
		lock.unlock();
		QUEUE_LOG("controller queue: buffer released.\n");
		return 0;
	}
	// One unit is always left free so that equal offsets mean an empty ring. With 212 units, at
	// most 211 messages are queued. The unit under readOffset, which a peeked pointer refers to,
	// is therefore never overwritten before it is released.
	int32_t next = queue->writeOffset + queue->unitSize;
	if (next == queue->totalSize) next = 0;
	if (next == queue->readOffset) {
		lock.unlock();
		QUEUE_LOG("controller queue: queue is full.\n");
		return 0;
	}
	// The unit's first two bytes hold the length in host order, which ctrl_queue_unit_length reads
	// back. A length of 0 still takes a unit, and the drain treats that unit as holding no
	// message.
	char *unit = queue->buffer + queue->writeOffset;
	uint16_t size = (uint16_t)length;
	memcpy(unit, &size, sizeof(size));
	if (length > 0) memcpy(unit + 2, message, (size_t)length);
	queue->writeOffset = next;
	return length;
}

// The result is also stored in g_controlChannelSettings.lastUnit under the same lock. It is null
// when the ring is empty or has no buffer. The log line is written only after the lock is dropped.
const char *ctrl_queue_peek_msg(ControllerQueue *queue)
{
	const char *unit = nullptr;
	bool released = false;
	{
		std::lock_guard<std::mutex> guard(queue->mutex);
		if (queue->buffer == nullptr) {
			released = true;
		} else if (queue->readOffset != queue->writeOffset) {
			unit = queue->buffer + queue->readOffset;
		}
		g_controlChannelSettings.lastUnit = unit;
	}
	if (released) QUEUE_LOG("controller queue: buffer released.\n");
	return unit;
}

// On an empty ring nothing moves. Example with unit size 1542: readOffset 325362 (the 212th unit)
// advances to 326904, which equals totalSize, so it wraps to 0.
void ctrl_queue_release_msg(const char *unit, ControllerQueue *queue)
{
	bool released = false, wrong = false;
	{
		std::lock_guard<std::mutex> guard(queue->mutex);
		if (queue->buffer == nullptr) {
			released = true;
		} else if (queue->readOffset != queue->writeOffset) {
			// The oldest unit goes whatever was passed, so the ring stays
			// consistent.
			wrong = (unit != queue->buffer + queue->readOffset);
			int32_t next = queue->readOffset + queue->unitSize;
			queue->readOffset = (next == queue->totalSize) ? 0 : next;
		}
	}
	if (released) QUEUE_LOG("controller queue: buffer released.\n");
	if (wrong) QUEUE_LOG("controller queue: WARNING - release an incorrect msg?\n");
}

// memcpy reads the prefix without assuming that the unit address is aligned for a u16.
int ctrl_queue_unit_length(const char *unit)
{
	uint16_t size;
	memcpy(&size, unit, sizeof(size));
	return size;
}

// A zero-length message still queues an empty unit and wakes the transports. It returns 0, the
// same as a refusal, because written equals length.
int ctrl_client_sendmsg(const void *message, int length)
{
	int written = ctrl_queue_write_msg(&g_ctrlQueue, message, length);
	if (written < length) {
		QUEUE_LOG("controller client-sendmsg: queue full, message dropped.\n");
		return 0;
	}
	g_ctrlQueueWakeup.notify_all();
	return length;
}

//---------------------------------------------------------------------
// Messages the engine builds
//---------------------------------------------------------------------
int ctrl_build_stream_packet(void *out, size_t outSize, uint16_t packetType,
	const void *payload, int payloadLength)
{
	// The packet (2-byte type plus payload) is at most 124 bytes, so the payload is at most 122.
	// Example: a 4-byte bitrate payload gives a total of 4 + 2 + 4 = 10, and type 0x0309 is stored
	// as bytes 09 03 at offsets 4-5.
	if (payloadLength < 0 || 2 + payloadLength > CONTROL_STREAM_PACKET_MAX) return 0;
	int total = SDLMSG_HEADER_SIZE + 2 + payloadLength;
	if ((size_t)total > outSize) return 0;
	uint8_t *p = (uint8_t *)out;
	sdlmsg_header_set(p, (uint16_t)total, SDL_EVENT_MSGTYPE_CONTROL_STREAM, 0);
	byteorder::putLe16(p + 4, packetType);
	if (payloadLength > 0) memcpy(p + 6, payload, (size_t)payloadLength);
	return total;
}

int ctrl_send_stream_packet(uint16_t packetType, const void *payload, int payloadLength)
{
	// 128 bytes hold the header plus the largest packet, so any packet that passes the builder's
	// length check fits.
	uint8_t message[SDLMSG_HEADER_SIZE + CONTROL_STREAM_PACKET_MAX];
	int length = ctrl_build_stream_packet(message, sizeof(message), packetType, payload, payloadLength);
	if (length == 0) return 0;
	return ctrl_client_sendmsg(message, length);
}

static std::atomic<int> s_lastFrameRateSent(0);

int ctrl_send_frame_rate_on_change(int frameRate)
{
	// The rate is recorded before the send. If the queue refuses the message, the same rate is not
	// sent again until it changes or ctrl_reset_frame_rate clears the record. Only the low 8 bits
	// reach byte 4.
	if (frameRate <= 0 || frameRate == s_lastFrameRateSent.load()) return 0;
	s_lastFrameRateSent.store(frameRate);
	uint8_t message[FRAME_RATE_MESSAGE_SIZE];
	sdlmsg_header_set(message, FRAME_RATE_MESSAGE_SIZE, SDL_EVENT_MSGTYPE_PLAYER_INFO,
		SDL_EVENT_PLAYER_INFO_FRAMERATE);
	message[4] = (uint8_t)frameRate;
	return ctrl_client_sendmsg(message, sizeof(message));
}

void ctrl_reset_frame_rate(void)
{
	s_lastFrameRateSent.store(0);
}

int SendCommandToLauncher(LauncherCommand command)
{
	CXLogInfo("%s com:%d", "SendCommandToLauncher", (int)command.command);
	uint8_t message[LAUNCHER_COMMAND_MESSAGE_SIZE];
	// Zeroing leaves every byte outside the header and the 260-byte command (bytes 24 to 283) at
	// 0. The send's result is not passed on.
	memset(message, 0, sizeof(message));
	sdlmsg_header_set(message, LAUNCHER_COMMAND_MESSAGE_SIZE, SDL_EVENT_MSGTYPE_LAUNCHER_COMMAND_C2S, 0);
	memcpy(message + LAUNCHER_COMMAND_OFFSET, &command, sizeof(command));
	ctrl_client_sendmsg(message, sizeof(message));
	return 0;
}

void onUserSetImageBitrate(int index)
{
	uint32_t kbps;
	// Indexes 0 to 3 take the preset table, and a preset below 1 becomes 6000. For example, index
	// 2 with preset 0 asks for 6000 kbps. Any other index takes the configured encode bitrate, or
	// 0 when no configuration is loaded.
	if (index >= 0 && index <= 3) {
		int preset = g_bitratePresetKbps[index];
		kbps = preset < 1 ? (uint32_t)DEFAULT_ENCODE_BITRATE_KBPS : (uint32_t)preset;
	} else {
		kbps = g_rtspConfig ? g_rtspConfig->encodeBitrateKbps : 0;
	}
	CXLogInfo("[MediaPlayer] user set image bitrateKbps: %d Kbps", (int)kbps);
	uint8_t payload[4];
	byteorder::putLe32(payload, kbps);
	if (ctrl_send_stream_packet(CONTROL_STREAM_PACKET_ENCODE_BITRATE, payload, sizeof(payload)) == 0) {
		CXLogError("[MediaPlayer] user set image bitrateKbps failed");
	}
	// This is recorded even when the packet was refused, so the asked-for value stands until a
	// statistics reply overwrites it.
	g_currentEncodeBitrateKbps = kbps;
}

void onNotifyLauncher(void)
{
	LauncherCommand command;
	memset(&command, 0, sizeof(command));
	CXLogInfo("[MediaPlayer] notify launcher: %d", 0);
	SendCommandToLauncher(command);
}
