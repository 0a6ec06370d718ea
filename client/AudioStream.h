// AudioStream: the engine's audio path. Audio datagrams from the media
// receive thread are put back into sequence order by a small reorder queue
// (at most 16 entries, 40 ms), pass through the audio packet queue (30
// entries) and are decoded on the "AudioDec" thread through the audio
// table's decode-and-play slot.
#ifndef PLAYWIRE_AUDIOSTREAM_H
#define PLAYWIRE_AUDIOSTREAM_H

#include <stdint.h>

#include <list>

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

// The reorder queue: puts datagrams back into sequence order before they go
// on to the audio packet queue (or straight to the slot). The engine keeps
// one for the media receive thread, which alone uses it, so it has no lock.
class AudioReorderQueue {
public:
	// Arrival times come from `clock`; null takes the steady clock.
	explicit AudioReorderQueue(AudioClock clock = nullptr);
	~AudioReorderQueue();
	AudioReorderQueue(const AudioReorderQueue &) = delete;
	AudioReorderQueue &operator=(const AudioReorderQueue &) = delete;

	// As handleAudioPacketFromRtpClient.
	int take(MediaReceiveRecord *record, int length);
	// Forgets the expected sequence and frees what is held.
	void reset();
	// Frees what is held; the expected sequence stays.
	void release();
	int count() const;

private:
	struct Entry {
		MediaReceiveRecord *record;
		uint64_t arrival;
	};
	bool add(MediaReceiveRecord *record, uint16_t seq);
	void drain(MediaReceiveRecord *newRecord, bool *newKept);

	AudioClock _clock;
	uint16_t _nextSequence;
	std::list<Entry> _entries;
	uint64_t _oldestArrival;
};

// Session stage 6: creates the audio packet queue and resets the engine's
// reorder queue.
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

// Packets waiting for the AudioDec thread.
int audioPacketQueueCount(void);

#endif
