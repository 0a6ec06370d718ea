/*
 * Puts incoming RTP audio packets back in sequence order and passes their payloads to a renderer
 * callback. That happens either on the caller's thread or through a bounded queue read by a
 * decoder thread. take swaps the sequence into host order inside the record and refuses late
 * packets. It holds early packets in the reorder queue until the gap fills, the queue grows too
 * large or its oldest entry waits too long. handOn picks the path from the renderer's
 * capabilities, so audioStreamSetRenderer must come before audioStreamStartDecoder, which starts a
 * thread only for the queued path.
 */
#include "AudioStream.h"

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <list>

#include "EngineLog.h"
#include "system/byteorder.h"

namespace {

const uint16_t NO_SEQUENCE = 0xFFFF;
const uint64_t NO_ARRIVAL = ~(uint64_t)0;
const int RTP_HEADER_BYTES = 12;

uint64_t steadyMs(void)
{
	using namespace std::chrono;
	return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

AudioReorderQueue s_reorder;
BlockingQueue s_packetQueue;
PltThread s_decoderThread;
uint16_t s_lastDecodedSequence = 0;  // 0: none yet
AudioDecodeAndPlay s_decodeAndPlay = nullptr;
int s_capabilities = 0;

inline bool sequenceBefore(uint16_t a, uint16_t b)
{
	// Wrap-around order: for a = 65535 and b = 2, a - b is 65533, which as int16_t is -3, so 65535
	// comes before 2.
	return (int16_t)(uint16_t)(a - b) < 0;
}

uint16_t recordSequence(const MediaReceiveRecord *record)
{
	uint16_t seq;
	// Host order here: take has already rewritten the big-endian header field in place.
	memcpy(&seq, record->data + 2, sizeof(seq));
	return seq;
}

void freeChain(BlockingQueueEntry *entry)
{
	while (entry) {
		BlockingQueueEntry *next = entry->next;
		mediaRecordFree((MediaReceiveRecord *)entry->data);
		entry = next;
	}
}

void decodeRecord(MediaReceiveRecord *record)
{
	// The uint16_t cast carries the wrap: after 65535, 0 plays with no concealment; after 10, a 13
	// brings one play(nullptr, 0) first.
	uint16_t seq = recordSequence(record);
	AudioDecodeAndPlay play = s_decodeAndPlay;
	// One concealment call covers the gap, however long.
	if (s_lastDecodedSequence != 0 && seq != (uint16_t)(s_lastDecodedSequence + 1)) {
		if (play) play(nullptr, 0);
	}
	s_lastDecodedSequence = seq;
	// take refuses records of 11 bytes or fewer, so the payload length after the 12-byte header is
	// never negative.
	if (play) play(record->data + RTP_HEADER_BYTES, (int)record->length - RTP_HEADER_BYTES);
}

// True when the audio path keeps the record.
bool handOn(MediaReceiveRecord *record)
{
	if (s_capabilities & AUDIO_CAPABILITY_DIRECT_SUBMIT) {
		decodeRecord(record);
		return false;
	}
	int result = blockingQueueOffer(&s_packetQueue, record, &record->link);
	if (result == BLOCKING_QUEUE_OK) return true;
	if (result == BLOCKING_QUEUE_FULL) {
		// Everything waiting goes too; the player conceals the gap at the
		// next packet.
		ENGINE_LOG("Audio packet queue overflow\n");
		freeChain(blockingQueueDrain(&s_packetQueue));
	}
	return false;
}

void audioDecoderThreadProc(void *)
{
	// Each record the queue held is freed here after decoding; a null poll also ends the loop.
	while (!PltIsThreadInterrupted(&s_decoderThread) && !s_packetQueue.shutdown.load()) {
		MediaReceiveRecord *record = (MediaReceiveRecord *)blockingQueueWaitPoll(&s_packetQueue);
		if (record == nullptr) break;
		decodeRecord(record);
		mediaRecordFree(record);
	}
}

}  // namespace

MediaReceiveRecord *mediaRecordAlloc(void)
{
	return (MediaReceiveRecord *)malloc(sizeof(MediaReceiveRecord));
}

void mediaRecordFree(MediaReceiveRecord *record)
{
	free(record);
}

void audioStreamSetRenderer(AudioDecodeAndPlay decodeAndPlay, int capabilities)
{
	s_decodeAndPlay = decodeAndPlay;
	s_capabilities = capabilities;
}

void audioStreamInit(void)
{
	blockingQueueInit(&s_packetQueue, AUDIO_PACKET_QUEUE_SIZE);
	s_reorder.reset();
	s_lastDecodedSequence = 0;
}

int audioStreamStartDecoder(void)
{
	if (s_capabilities & AUDIO_CAPABILITY_DIRECT_SUBMIT) return 0;
	return PltCreateThread("AudioDec", audioDecoderThreadProc, &s_decoderThread);
}

void audioStreamStop(void)
{
	blockingQueueShutdown(&s_packetQueue);
	PltInterruptThread(&s_decoderThread);
	PltJoinThread(&s_decoderThread);
	PltCloseThread(&s_decoderThread);
}

void audioStreamResetOrder(void)
{
	s_reorder.reset();
}

void audioStreamCleanup(void)
{
	freeChain(blockingQueueDrain(&s_packetQueue));
	s_reorder.release();
}

AudioReorderQueue::AudioReorderQueue(AudioClock clock)
	: _clock(clock ? clock : steadyMs), _nextSequence(NO_SEQUENCE), _oldestArrival(NO_ARRIVAL)
{
}

AudioReorderQueue::~AudioReorderQueue()
{
	release();
}

// Adds to the queue; false for a duplicate (which is dropped).
bool AudioReorderQueue::add(MediaReceiveRecord *record, uint16_t seq)
{
	for (const Entry &e : _entries) {
		if (recordSequence(e.record) == seq) return false;
	}
	uint64_t now = _clock();
	// Only the first entry into an empty queue sets the oldest arrival; later ones arrive after
	// it.
	if (_entries.empty()) _oldestArrival = now;
	_entries.push_back(Entry{record, now});
	return true;
}

// Hands on every queued record from the expected sequence on; the new
// record's own fate decides what is reported to the caller.
void AudioReorderQueue::drain(MediaReceiveRecord *newRecord, bool *newKept)
{
	// The entries are unsorted, so each hand-on restarts the scan: expected 5 with 7, 5, 6 queued
	// hands on 5, 6 and 7 in turn, leaving 8 expected.
	bool found = true;
	while (found) {
		found = false;
		for (auto it = _entries.begin(); it != _entries.end(); ++it) {
			uint16_t seq = recordSequence(it->record);
			if (seq != _nextSequence) continue;
			MediaReceiveRecord *record = it->record;
			_entries.erase(it);
			_nextSequence = (uint16_t)(seq + 1);
			bool kept = handOn(record);
			if (record == newRecord) *newKept = kept;
			else if (!kept) mediaRecordFree(record);
			found = true;
			break;
		}
	}
	_oldestArrival = NO_ARRIVAL;
	for (const Entry &e : _entries) {
		if (e.arrival < _oldestArrival) _oldestArrival = e.arrival;
	}
}

void AudioReorderQueue::reset()
{
	release();
	_nextSequence = NO_SEQUENCE;
}

void AudioReorderQueue::release()
{
	for (const Entry &e : _entries) mediaRecordFree(e.record);
	_entries.clear();
	_oldestArrival = NO_ARRIVAL;
}

int AudioReorderQueue::count() const
{
	return (int)_entries.size();
}

int AudioReorderQueue::take(MediaReceiveRecord *record, int length)
{
	if (length < 0) return -1;
	// A negative length is an error (-1); a short record or one whose second byte is not 'a' is
	// refused (0).
	if (length <= 11 || record->data[1] != 'a') return 0;
	// A length beyond the record would read past its bytes.
	if ((uint32_t)length > MediaReceiveRecord::CAPACITY) return 0;
	record->length = (uint32_t)length;

	const uint8_t *raw = (const uint8_t *)record->data;
	uint16_t seq = byteorder::getBe16(raw + 2);
	memcpy(record->data + 2, &seq, sizeof(seq));

	bool haveNext = _nextSequence != NO_SEQUENCE;
	if (haveNext && sequenceBefore(seq, _nextSequence)) return 0;

	if (_entries.empty()) {
		if (!haveNext || seq == _nextSequence) {
			_nextSequence = (uint16_t)(seq + 1);
			return handOn(record) ? 1 : 0;
		}
		return add(record, seq) ? 1 : 0;
	}

	bool moved = false;
	bool overgrown = (int)_entries.size() >= AUDIO_REORDER_OVERGROWTH;
	// The gap is given up when the queue holds AUDIO_REORDER_OVERGROWTH entries or its oldest
	// waited over AUDIO_REORDER_MAX_WAIT_MS: the expected sequence jumps to the lowest queued one.
	if (overgrown || (int64_t)(_clock() - _oldestArrival) > AUDIO_REORDER_MAX_WAIT_MS) {
		if (overgrown) ENGINE_LOG("Returning RTP packet after queue overgrowth\n");
		uint16_t lowest = recordSequence(_entries.front().record);
		for (const Entry &e : _entries) {
			uint16_t s = recordSequence(e.record);
			if (sequenceBefore(s, lowest)) lowest = s;
		}
		_nextSequence = lowest;
		moved = true;
		// A new packet older than that new start is refused, but the queue still drains from it.
		if (sequenceBefore(seq, _nextSequence)) {
			bool unused = false;
			drain(nullptr, &unused);
			return 0;
		}
	}
	bool kept = add(record, seq);
	// After a jump, drain runs even when the new packet is not next, since queued ones may now be;
	// a refused duplicate still drains.
	if (kept && (seq == _nextSequence || moved)) {
		drain(record, &kept);
	} else if (!kept && moved) {
		bool unused = false;
		drain(nullptr, &unused);
	}
	return kept ? 1 : 0;
}

int handleAudioPacketFromRtpClient(MediaReceiveRecord *record, int length)
{
	return s_reorder.take(record, length);
}

int audioPacketQueueCount(void)
{
	std::lock_guard<std::mutex> guard(s_packetQueue.mutex);
	return s_packetQueue.currentSize;
}
