// The tables through which the streaming engine hands its output to the
// player and reports to its listener, and the records that pass through
// them. The session fills the tables with its adapters; the engine's
// threads call them.
#ifndef PLAYWIRE_CALLBACKS_H
#define PLAYWIRE_CALLBACKS_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

// Capability bits of the video and audio tables.
enum {
	// Frames (or audio samples) are handed over on the receiving thread.
	CAPABILITY_DIRECT_SUBMIT = 1,
	// The decoder can recover from lost references without an IDR frame,
	// for the H.264 (format mask 1) and HEVC (format mask 256) streams.
	CAPABILITY_REFERENCE_FRAME_INVALIDATION_AVC = 2,
	CAPABILITY_REFERENCE_FRAME_INVALIDATION_HEVC = 4,
};

// Stream format masks; the session's format word selects HEVC when set.
enum {
	VIDEO_FORMAT_MASK_H264 = 1,
	VIDEO_FORMAT_MASK_H265 = 256,
};

//---------------------------------------------------------------------
// Records
//---------------------------------------------------------------------
struct DecodeUnitBuffer {
	DecodeUnitBuffer *next;
	char *data;
	int32_t length;
	uint32_t bufferType;
};

struct DecodeUnit {
	int32_t frameNumber;
	int32_t reserved[3];  // nothing in the engine reads them
	int32_t fullLength;
	DecodeUnitBuffer *bufferList;
};

// One frame or audio packet handed to the player; holder keeps data alive.
struct MediaPacket {
	const uint8_t *data = nullptr;
	std::shared_ptr<uint8_t> holder;
	int32_t length = 0;
};

// What the session passes to the player once the stream has started.
struct PlayerOptions {
	int32_t flag = 0;
	std::function<void()> onNotifyLauncher;
	int32_t qualityIndex = 0;  // 0 to 3
	std::function<void(int)> onUserSetImageBitrate;
};

// The audio stream as the audio table's initialise slot receives it.
struct AudioStreamDescription {
	int32_t sampleRate;
	int32_t channelCount;
	int32_t streams;
	int32_t coupledStreams;
	int32_t samplesPerFrame;
	uint8_t mapping[8];
};

struct ServerInformation {
	std::string address;     // the server name of the stream configuration
	std::string appVersion;  // four dot-separated numbers
	std::string secondVersion;
};

struct SessionConfiguration {
	int32_t format;  // 0: H.264 (mask 1), otherwise HEVC (mask 256)
	uint16_t serverPort;
	uint16_t videoPort;
	uint16_t audioPort;
	char userName[256];
	char password[512];
};

//---------------------------------------------------------------------
// Tables; a null slot is never called
//---------------------------------------------------------------------
struct DecoderRendererCallbacks {
	int (*setup)(void);
	void (*start)(void);
	void (*stop)(void);
	void (*cleanup)(void);
	int (*submitDecodeUnit)(DecodeUnit *unit);
	// 0, or -1 when the player needs an IDR frame.
	int (*submitFrameData)(const uint8_t *data, int length, int frameNumber);
	int capabilities;
};

struct AudioRendererCallbacks {
	int (*init)(const AudioStreamDescription *description, void *context, int flags);
	void (*start)(void);
	void (*stop)(void);
	void (*cleanup)(void);
	// A null data with length 0 asks for one loss-concealment call.
	int (*decodeAndPlaySample)(const char *data, int length);
	int capabilities;
};

struct ConnectionListenerCallbacks {
	void (*stageStarting)(int stage);
	void (*stageComplete)(int stage);
	void (*stageFailed)(int stage, int error);
	void (*connectionStarted)(void);
	void (*connectionTerminated)(int error);
	void (*unused6)(void);
	void (*unused7)(void);
	void (*logMessage)(const char *format, ...);
	void (*unused9)(void);
	// 1 bad, 0 good.
	void (*networkQuality)(int quality);
	void (*connectionStatusUpdate)(int status);
};

#endif
