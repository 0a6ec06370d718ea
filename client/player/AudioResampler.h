// Converts the decoder's 16-bit PCM to the rate and channel count the audio
// device actually opened with.
#ifndef PLAYWIRE_AUDIORESAMPLER_H
#define PLAYWIRE_AUDIORESAMPLER_H

#include <stdint.h>

struct SwrContext;

class AudioResampler {
public:
	AudioResampler();
	~AudioResampler();
	AudioResampler(const AudioResampler &) = delete;
	AudioResampler &operator=(const AudioResampler &) = delete;

	// Both sides signed 16-bit interleaved with the default layouts of the
	// channel counts. The output array holds what `maxInputFrames` input
	// frames can become, so convert allocates nothing. False (with
	// "[AudioResampler] swr_init() failed.") when the converter cannot start.
	bool init(int inRate, int inChannels, int outRate, int outChannels, int maxInputFrames);

	// Converts up to maxInputFrames frames; returns the frames written to
	// output(), or a negative value on failure.
	int convert(const uint8_t *input, int frames);
	const uint8_t *output() const { return _output; }

	int inRate() const { return _inRate; }
	int outRate() const { return _outRate; }
	int channels() const { return _outChannels; }
	int bits() const { return _bits; }

private:
	void release();

	int _inRate;
	int _inChannels;
	int _outRate;
	int _outChannels;
	int _sampleFormat;  // AV_SAMPLE_FMT_S16
	int _bits;
	int _maxInputFrames;
	int _outputFrames;  // capacity of _output
	SwrContext *_swr;
	uint8_t *_output;
};

#endif
