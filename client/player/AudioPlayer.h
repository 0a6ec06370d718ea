// The player's PCM buffer and its one SDL audio device, fed by a pull
// callback on SDL's audio thread.
#ifndef PLAYWIRE_AUDIOPLAYER_H
#define PLAYWIRE_AUDIOPLAYER_H

#include <stdint.h>

#include <SDL2/SDL.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "player/AudioResampler.h"

// Decoded 16-bit interleaved stereo waiting for the device. Positions change
// only under the buffer's lock.
class PcmBuffer {
public:
	static constexpr int kCapacity = 500000;
	// 200 ms at 48 kHz stereo 16-bit; more waiting than this drops new audio.
	static constexpr int kMaxBuffered = 38399;

	PcmBuffer();
	PcmBuffer(const PcmBuffer &) = delete;
	PcmBuffer &operator=(const PcmBuffer &) = delete;

	int buffered();
	// Decode thread: false when more than kMaxBuffered bytes already wait and
	// the samples were dropped. Otherwise appends what fits before the end,
	// then moves the unplayed bytes to the start.
	bool append(const uint8_t *data, int bytes);
	// Device side: copies n bytes and advances; when fewer than n wait, moves
	// the unplayed bytes to the start and copies nothing (false).
	bool take(uint8_t *dest, int n);
	void clear();

private:
	void compactLocked();

	std::mutex _lock;
	std::vector<uint8_t> _bytes;
	int _read;
	int _write;
};

// Device state: 0 closed, 1 open, -1 failed for good.
enum AudioDeviceState {
	AUDIO_DEVICE_FAILED = -1,
	AUDIO_DEVICE_CLOSED = 0,
	AUDIO_DEVICE_OPEN = 1,
};

class AudioOutput {
public:
	static constexpr int kSampleRate = 48000;
	static constexpr int kChannels = 2;
	static constexpr int kSamplesPerCallback = 960;  // 20 ms
	static constexpr int kScratchBytes = 50000;

	explicit AudioOutput(PcmBuffer &pcm);
	~AudioOutput();
	AudioOutput(const AudioOutput &) = delete;
	AudioOutput &operator=(const AudioOutput &) = delete;

	// Opens the device when closed: 0, or -1 (state -1 when SDL had no
	// device; state unchanged when the resampler could not start).
	int open();
	// Takes over a device SDL has opened with `obtained`: creates the
	// resampler when the format differs from 48 kHz stereo, starts playback
	// and marks the state open. open() ends here; tests hand it a format.
	int adopt(SDL_AudioDeviceID device, const SDL_AudioSpec &obtained);
	// Closes an open device; the next packet asks for a new one.
	void close();
	// Pauses or resumes an open device and clears SDL's queued audio.
	void pause(bool paused);

	int state() const { return _state.load(); }
	bool paused() const { return _paused.load(); }
	bool hasResampler() const { return (bool)_resampler; }
	const SDL_AudioSpec &obtained() const { return _obtained; }

	// The callback body: fills `stream` with len bytes, silence unless at
	// least five periods are buffered.
	void pull(uint8_t *stream, int len);
	static void SDLCALL callback(void *userdata, Uint8 *stream, int len);

private:
	void closeLocked();

	PcmBuffer &_pcm;
	std::mutex _lock;
	SDL_AudioDeviceID _device;
	SDL_AudioSpec _desired;
	SDL_AudioSpec _obtained;
	std::shared_ptr<AudioResampler> _resampler;
	std::atomic<int> _state;
	std::atomic<bool> _paused;
	std::vector<uint8_t> _scratch;  // allocated on the first callback
};

#endif
