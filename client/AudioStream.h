// AudioStream: the engine's audio path. Audio datagrams from the media
// receive thread are put back into sequence order by a small reorder queue
// (at most 16 entries, 40 ms), pass through the audio packet queue (30
// entries) and are decoded on the "AudioDec" thread through the audio
// table's decode-and-play slot.
#ifndef PLAYWIRE_AUDIOSTREAM_H
#define PLAYWIRE_AUDIOSTREAM_H

#include <stdint.h>

#include "BlockingQueue.h"
#include "PlatformThreads.h"

// One received datagram. The receive thread reuses a record until the audio
// path keeps it; the audio path then frees it with mediaRecordFree. It holds
// the longest datagram the RTP client hands out.
struct MediaReceiveRecord {
	enum {
		CAPACITY = 4112
	};
	char data[CAPACITY];  // RTP header first: byte 1 payload type, bytes 2-3 sequence number
	uint32_t length;
	BlockingQueueEntry link;  // the audio path's queue link
};

MediaReceiveRecord *mediaRecordAlloc(void);
void mediaRecordFree(MediaReceiveRecord *record);

enum {
	AUDIO_PACKET_QUEUE_SIZE = 30,
	AUDIO_REORDER_MAX_ENTRIES = 16,
	AUDIO_REORDER_MAX_WAIT_MS = 40,
	// a queue this full gives up waiting for the missing packet
	AUDIO_REORDER_OVERGROWTH = AUDIO_REORDER_MAX_ENTRIES - 1,
	AUDIO_CAPABILITY_DIRECT_SUBMIT = 1,
};

// The decode-and-play slot: a null data with length 0 asks for one
// loss-concealment call.
typedef int (*AudioDecodeAndPlay)(const char *data, int length);
// Steady milliseconds (the arrival times of the reorder queue).
typedef uint64_t (*AudioClock)(void);

// Installs the slot and the audio capabilities (bit 1: decode on the
// receiving thread, no AudioDec thread).
void audioStreamSetRenderer(AudioDecodeAndPlay decodeAndPlay, int capabilities);
// Null restores the steady clock.
void audioStreamSetClock(AudioClock clock);

// Session stage 6: creates the audio packet queue and resets the reorder
// queue.
void audioStreamInit(void);
// Stage 10: starts "AudioDec" unless the capabilities have bit 1; 0 or -1.
int audioStreamStartDecoder(void);
// "Stopping audio stream...": shuts the queue down, then stops and joins
// the AudioDec thread.
void audioStreamStop(void);
// Forgets the sequence the reorder queue expects and frees what it holds:
// a new media connection numbers its audio afresh. Receive thread only.
void audioStreamResetOrder(void);
// "Cleaning up audio stream...": frees every record still waiting.
void audioStreamCleanup(void);

// 1 when the audio path keeps the record (the caller must use a new one), 0
// when the record may be reused, -1 for a negative length.
int handleAudioPacketFromRtpClient(MediaReceiveRecord *record, int length);

// Counts for tests and statistics.
int audioReorderQueueCount(void);
int audioPacketQueueCount(void);

#endif
