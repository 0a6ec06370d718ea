/*
 * A mutex-guarded byte buffer carries decoded PCM from the audio decode thread to SDL's audio
 * thread, and AudioOutput owns the one SDL device whose callback pulls from it. The callback plays
 * silence until five periods are buffered, then takes one period per call. It converts that period
 * through an AudioResampler when the device opened with another rate or channel count. open() and
 * adopt() run on the main thread. close() pauses the device under SDL's device lock before closing
 * it, so the callback has finished with the resampler before it is dropped.
 */
#include "player/AudioPlayer.h"

#include <string.h>

#include "CXLog.h"

//---------------------------------------------------------------------
// PcmBuffer
//---------------------------------------------------------------------
PcmBuffer::PcmBuffer() : _read(0), _write(0)
{
	_bytes.resize(kCapacity);
}

int PcmBuffer::buffered()
{
	std::lock_guard<std::mutex> guard(_lock);
	return _write - _read;
}

void PcmBuffer::compactLocked()
{
	// Nothing has been consumed yet, so the data already starts at 0.
	if (_read <= 0) return;
	int unplayed = _write - _read;
	if (unplayed > 0) memmove(_bytes.data(), _bytes.data() + _read, unplayed);
	_read = 0;
	_write = unplayed;
}

bool PcmBuffer::append(const uint8_t *data, int bytes)
{
	std::lock_guard<std::mutex> guard(_lock);
	// The test is on bytes already waiting, so one call may still carry the total past
	// kMaxBuffered.
	if (_write - _read > kMaxBuffered) return false;
	int room = kCapacity - _write;
	// Bytes past the end of the array are cut off. Compacting after each append keeps the free
	// room at kCapacity minus the unplayed bytes.
	int n = bytes < room ? bytes : room;
	if (n > 0) {
		memcpy(_bytes.data() + _write, data, n);
		_write += n;
	}
	compactLocked();
	return true;
}

bool PcmBuffer::take(uint8_t *dest, int n)
{
	std::lock_guard<std::mutex> guard(_lock);
	if (_write - _read < n) {
		compactLocked();
		return false;
	}
	memcpy(dest, _bytes.data() + _read, n);
	_read += n;
	return true;
}

void PcmBuffer::clear()
{
	std::lock_guard<std::mutex> guard(_lock);
	_read = _write = 0;
}

//---------------------------------------------------------------------
// AudioOutput
//---------------------------------------------------------------------
AudioOutput::AudioOutput(PcmBuffer &pcm) : _pcm(pcm), _device(0), _state(AUDIO_DEVICE_CLOSED), _paused(false)
{
	SDL_zero(_desired);
	SDL_zero(_obtained);
}

AudioOutput::~AudioOutput()
{
	close();
}

int AudioOutput::open()
{
	std::unique_lock<std::mutex> guard(_lock);
	// Only a closed device opens. A failed state stays failed, so every later call returns -1.
	if (_state.load() != AUDIO_DEVICE_CLOSED) return -1;
	SDL_zero(_desired);
	_desired.freq = kSampleRate;
	_desired.format = AUDIO_S16SYS;
	_desired.channels = kChannels;
	_desired.samples = kSamplesPerCallback;
	_desired.callback = &AudioOutput::callback;
	_desired.userdata = this;
	SDL_AudioSpec obtained;
	SDL_zero(obtained);
	SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &_desired, &obtained,
		SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
	if (device == 0) {
		CXLogError("[MediaPlayer] Failed to open audio device: %s\n", SDL_GetError());
		_state.store(AUDIO_DEVICE_FAILED);
		return -1;
	}
	// Unlocked first because adopt() takes the same non-recursive mutex.
	guard.unlock();
	return adopt(device, obtained);
}

int AudioOutput::adopt(SDL_AudioDeviceID device, const SDL_AudioSpec &obtained)
{
	std::lock_guard<std::mutex> guard(_lock);
	_device = device;
	_obtained = obtained;
	_resampler.reset();
	// A device opened at 44100 Hz, for example, gets a resampler sized for 50000 / 4 = 12500 input
	// frames.
	if (obtained.freq != kSampleRate || obtained.channels != kChannels) {
		CXLogError("[MediaPlayer] create audio resampler. ");
		auto resampler = std::make_shared<AudioResampler>();
		if (!resampler->init(kSampleRate, kChannels, obtained.freq, obtained.channels,
				kScratchBytes / (kChannels * 2))) {
			CXLogError("[MediaPlayer] Failed to init audio resampler.");
			if (_device != 0) SDL_CloseAudioDevice(_device);
			_device = 0;
			return -1;
		}
		_resampler = resampler;
	}
	if (_device != 0) SDL_PauseAudioDevice(_device, 0);
	CXLogInfo("[MediaPlayer] Audio device opened, samplerate:%d, channels:%d, format:%x, samples: %d",
		obtained.freq, obtained.channels, obtained.format, obtained.samples);
	_paused.store(false);
	_state.store(AUDIO_DEVICE_OPEN);
	return 0;
}

void AudioOutput::closeLocked()
{
	if (_state.load() == AUDIO_DEVICE_OPEN && _device != 0) {
		SDL_LockAudioDevice(_device);
		SDL_PauseAudioDevice(_device, 1);
		SDL_UnlockAudioDevice(_device);
		// Closing waits for the audio thread, so the callback is done with
		// the resampler before it goes.
		SDL_CloseAudioDevice(_device);
	}
	// A failed device keeps its state. Only an open one returns to closed, so open() may be asked
	// again.
	if (_state.load() == AUDIO_DEVICE_OPEN) {
		_device = 0;
		_state.store(AUDIO_DEVICE_CLOSED);
		_paused.store(false);
		_resampler.reset();
	}
}

void AudioOutput::close()
{
	std::lock_guard<std::mutex> guard(_lock);
	closeLocked();
}

void AudioOutput::pause(bool paused)
{
	std::lock_guard<std::mutex> guard(_lock);
	if (_state.load() != AUDIO_DEVICE_OPEN) return;
	if (_device != 0) {
		SDL_LockAudioDevice(_device);
		SDL_PauseAudioDevice(_device, paused ? 1 : 0);
		SDL_ClearQueuedAudio(_device);
		SDL_UnlockAudioDevice(_device);
	}
	_paused.store(paused);
}

void AudioOutput::pull(uint8_t *stream, int len)
{
	if (_scratch.empty()) _scratch.resize(kScratchBytes);
	// Silence is written first, so every early return below plays silence.
	if (len > 0) memset(stream, _obtained.silence, len);
	if (_state.load() != AUDIO_DEVICE_OPEN || _paused.load() || len <= 0) return;

	const int frameBytes = kChannels * 2;
	// Rounded down to whole stereo frames: a len of 3842 gives 3840.
	int n = len / frameBytes * frameBytes;
	// SDL's period never comes near the scratch size; a larger one is cut.
	if (n > kScratchBytes) n = kScratchBytes / frameBytes * frameBytes;
	// Start with 100 ms in hand and stay 80 ms behind the decoder.
	if (_pcm.buffered() < 5 * n) return;
	if (!_pcm.take(_scratch.data(), n)) return;

	AudioResampler *resampler = _resampler.get();
	if (resampler != nullptr) {
		int frames = resampler->convert(_scratch.data(), n / kChannels / 2);
		if (frames <= 0) return;
		// The byte count is frames times output channels times 2. When it exceeds len nothing is
		// copied and the period stays silent.
		int bytes = resampler->channels() * resampler->bits() / 8 * frames;
		if (bytes <= len) memcpy(stream, resampler->output(), bytes);
	} else {
		memcpy(stream, _scratch.data(), len < kScratchBytes ? len : kScratchBytes);
	}
}

void SDLCALL AudioOutput::callback(void *userdata, Uint8 *stream, int len)
{
	// userdata is the AudioOutput set in open(), so pull() runs on SDL's audio thread.
	static_cast<AudioOutput *>(userdata)->pull(stream, len);
}
