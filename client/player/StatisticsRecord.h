// The client statistics record (ClientStaticInfo): an in-process binary
// layout of 948 bytes. The player fills its own fields of it; the shell
// fills the rest and hands it to the performance module and the
// statistics sender.
#ifndef PLAYWIRE_STATISTICSRECORD_H
#define PLAYWIRE_STATISTICSRECORD_H

#include <stddef.h>
#include <stdint.h>

enum {
	CLIENT_INFO_TEXT_SIZE = 128,
	CLIENT_INFO_LONG_TEXT_MAX = 125,  // server texts: at most this many characters
	CLIENT_INFO_SHORT_TEXT_MAX = 35,  // the player's texts
};

#pragma pack(push, 1)
struct ClientStaticInfo {
	uint8_t callerOwned[8];   // left untouched
	int32_t videoFrames;      // received in the last second
	int32_t videoKilobytes;   // received in the last second, bytes / 1024
	int32_t controlLatency;   // ms
	int32_t encodingLatency;  // ms
	int32_t videoFrameRate;   // the player's adaptive rate
	int32_t videoPacketsWaiting;
	int32_t audioPacketsWaiting;
	int32_t pcmBytes;
	int32_t decodingTimePerFrame;  // ms
	int32_t serverProcessId;
	float videoLossRate;  // percent
	char serverAddress[CLIENT_INFO_TEXT_SIZE];
	char libraryVersion[CLIENT_INFO_TEXT_SIZE];
	char streamType[CLIENT_INFO_TEXT_SIZE];   // "H264" or "HEVC"
	char resolution[CLIENT_INFO_TEXT_SIZE];   // "%dx%d"
	char decoderType[CLIENT_INFO_TEXT_SIZE];  // "dxva2" or "software"
	char user[CLIENT_INFO_TEXT_SIZE];
	char omrel[CLIENT_INFO_TEXT_SIZE];
};
#pragma pack(pop)
static_assert(sizeof(ClientStaticInfo) == 948, "client statistics record is 948 bytes");
static_assert(offsetof(ClientStaticInfo, videoLossRate) == 48, "loss rate at 48");
static_assert(offsetof(ClientStaticInfo, serverAddress) == 52, "texts from 52");
static_assert(offsetof(ClientStaticInfo, omrel) == 820, "omrel text at 820");

#endif
