// The stream configuration: filled by parse_rtsp_config from the key store,
// patched by the start-up from the command line, then read by the session,
// the control channel and the player.
#ifndef PLAYWIRE_RTSPCONFIG_H
#define PLAYWIRE_RTSPCONFIG_H

#include <netinet/in.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

struct AVCodec;  // FFmpeg's decoder description

#define RTSPCONF_OBJECT_SIZE       128
#define RTSPCONF_TITLE_SIZE        256
#define RTSPCONF_DISPLAY_SIZE      16
#define RTSPCONF_MANAGER_HOST_SIZE 256
#define RTSPCONF_PASSWD_SIZE       512
#define RTSPCONF_MAX_DECODERS      8

struct RtspConfig {
	int32_t initialized;  // 1 once parsed
	char object[RTSPCONF_OBJECT_SIZE];
	char title[RTSPCONF_TITLE_SIZE];
	char display[RTSPCONF_DISPLAY_SIZE];
	char *serverName;                  // owned heap copy, null when unset
	struct sockaddr_in serverAddress;  // resolved by the start-up
	int32_t serverPort;
	int32_t videoPort;
	int32_t audioPort;
	uint8_t mediaTransport;  // 6 TCP, 17 UDP
	int32_t controlEnabled;
	int32_t controllerPort;
	int32_t playerFlags;       // bit 0: hardware decoding allowed
	uint8_t controlTransport;  // 6 TCP, 17 UDP
	int32_t sendMouseMotion;
	const char *videoDecoderNames[RTSPCONF_MAX_DECODERS + 1];  // null-terminated
	const AVCodec *videoDecoder;
	int32_t videoFps;
	int32_t softwareRenderer;
	const char *audioDecoderNames[RTSPCONF_MAX_DECODERS + 1];  // null-terminated
	const AVCodec *audioDecoder;
	uint32_t audioBitrate;
	uint32_t audioSampleRate;
	int32_t audioChannels;
	std::vector<std::string> *videoSpecific;  // owned: name, value, name, value ...
	char streamingManagerHost[RTSPCONF_MANAGER_HOST_SIZE];
	uint32_t streamingManagerPort;
	int32_t loadPerfModule;
	char mediaPasswd[RTSPCONF_PASSWD_SIZE];
	uint32_t encodeBitrateKbps;  // set by the start-up
};

// The pointer through which everyone reaches the record. Threads read it
// while the start-up (and the media thread) set it, so it is atomic; it
// reads and assigns like the plain pointer it stands for.
class RtspConfigPointer {
public:
	RtspConfigPointer() = default;
	RtspConfigPointer(const RtspConfigPointer &) = delete;
	RtspConfigPointer &operator=(const RtspConfigPointer &) = delete;
	RtspConfigPointer &operator=(RtspConfig *config)
	{
		_config.store(config, std::memory_order_release);
		return *this;
	}
	operator RtspConfig *() const { return _config.load(std::memory_order_acquire); }
	RtspConfig *operator->() const { return _config.load(std::memory_order_acquire); }

private:
	std::atomic<RtspConfig *> _config{nullptr};
};

// The record and the pointer through which everyone reaches it; the
// start-up points g_rtspConfig at g_rtspConfigRecord before parsing.
extern RtspConfig g_rtspConfigRecord;
extern RtspConfigPointer g_rtspConfig;

#endif
