// The voice bridge: the server drives voice chat with control messages
// 150 to 162, which the dispatcher queues here; one voice thread feeds them
// to the voice SDK one at a time and keeps polling it.
#ifndef PLAYWIRE_VOICEBRIDGE_H
#define PLAYWIRE_VOICEBRIDGE_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// The SDK is loaded at run time; its interface header sits with its stand-in.
#include "../standins/gmesdk/gmesdk.h"

enum {
	VOICE_COMMAND_SIZE = 868,
	VOICE_RING_SLOTS = 60,
	VOICE_AUTH_BUFFER_SIZE = 4096,
	VOICE_IDLE_SLEEP_MS = 100,
};

// Command types and the offsets of their fields (from the message start).
enum {
	VOICE_CMD_INIT = 150,
	VOICE_CMD_UNINIT = 151,
	VOICE_CMD_AUTH = 152,
	VOICE_CMD_ENTER_ROOM = 153,
	VOICE_CMD_EXIT_ROOM = 154,
	VOICE_CMD_MIC = 155,
	VOICE_CMD_SPEAKER = 156,
	VOICE_CMD_LOOPBACK = 157,
	VOICE_CMD_BLOCK = 158,
	VOICE_CMD_UNBLOCK = 159,
	VOICE_CMD_MIC_VOLUME = 160,
	VOICE_CMD_SPEAKER_VOLUME = 161,
	VOICE_CMD_VOICE_TYPE = 162,

	VOICE_OFFSET_TYPE = 2,
	VOICE_OFFSET_APP_ID = 4,
	VOICE_OFFSET_OPEN_ID = 68,
	VOICE_OFFSET_APP_NUMBER = 132,
	VOICE_OFFSET_KEY = 136,
	VOICE_OFFSET_ROOM_ID = 264,
	VOICE_OFFSET_ROOM_TYPE = 328,
	VOICE_OFFSET_MIC = 848,
	VOICE_OFFSET_SPEAKER = 852,
	VOICE_OFFSET_LOOPBACK = 856,
	VOICE_OFFSET_VOLUME = 860,
	VOICE_OFFSET_VOICE_TYPE = 864,

	VOICE_ID_SIZE = 64,
	VOICE_KEY_SIZE = 128,
};

// The client's delegate: logs every SDK event.
class EventCallback : public ITMGDelegate {
public:
	~EventCallback() override {}
	void OnEvent(int type, const char *data) override;
};

class VoiceBridge {
public:
	static VoiceBridge &instance();

	VoiceBridge();
	~VoiceBridge();
	VoiceBridge(const VoiceBridge &) = delete;
	VoiceBridge &operator=(const VoiceBridge &) = delete;

	// Starts the voice thread unless one exists.
	void start();
	// Stops and joins the voice thread and clears the voice state.
	void stop();
	bool threadExists();

	// Dispatcher side: copies the command (at most 868 bytes, the rest
	// zero) into the ring; false when the ring is full and it was dropped.
	bool enqueueCommand(const void *message, size_t length);
	int queuedCount() const { return _count.load(); }

	// Voice-thread side, public so tests can step it without the thread.
	// attachSdk takes the SDK context and sets the delegate (false without
	// one); step carries out at most one command (1) or polls (0);
	// detachSdk discards what is queued, exits the room and uninitialises.
	bool attachSdk();
	int step();
	void detachSdk();

	// For the debug overlay (read without locks).
	bool roomEntered() const { return _roomEntered.load(); }
	bool micOn() const { return _micOn.load(); }
	bool speakerOn() const { return _speakerOn.load(); }
	bool enterPending() const { return _enterPending; }

private:
	void threadBody();
	void carryOut(const uint8_t *command);
	bool bindSdk();

	std::mutex _voiceLock;  // guards starting and stopping
	std::thread _thread;
	std::atomic<bool> _stop;

	std::vector<uint8_t> _ring;  // VOICE_RING_SLOTS commands back to back
	int _writeIndex;             // the dispatcher's
	int _readIndex;              // the voice thread's
	std::atomic<int> _count;

	ITMGContextGetInstanceFn _getInstance;
	QAVSDK_AuthBuffer_GenAuthBufferFn _genAuthBuffer;
	void *_sdkModule;

	ITMGContext *_context;
	EventCallback _events;
	std::vector<unsigned char> _auth;
	int _authLength;
	bool _enterPending;
	std::atomic<bool> _roomEntered;
	std::atomic<bool> _micOn;
	std::atomic<bool> _speakerOn;
};

#endif
