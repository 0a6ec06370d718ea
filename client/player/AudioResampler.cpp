/*
 * Wraps a libswresample context that converts interleaved signed 16-bit audio between two rates
 * and channel counts. The output array is allocated once in init(), sized for the largest input
 * convert() accepts. init() may be called again: it releases the previous context and array first.
 */
#include "player/AudioResampler.h"

#include "CXLog.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

AudioResampler::AudioResampler()
	: _inRate(0), _inChannels(0), _outRate(0), _outChannels(0), _sampleFormat(AV_SAMPLE_FMT_S16),
	  _bits(16), _maxInputFrames(0), _outputFrames(0), _swr(nullptr), _output(nullptr)
{
}

AudioResampler::~AudioResampler()
{
	release();
}

void AudioResampler::release()
{
	if (_swr != nullptr) swr_free(&_swr);
	// av_freep also nulls _output, so convert() returns -1 until init() succeeds again.
	if (_output != nullptr) av_freep(&_output);
	_outputFrames = 0;
}

bool AudioResampler::init(int inRate, int inChannels, int outRate, int outChannels, int maxInputFrames)
{
	release();
	_inRate = inRate;
	_inChannels = inChannels;
	_outRate = outRate;
	_outChannels = outChannels;
	_maxInputFrames = maxInputFrames;

	AVChannelLayout inLayout, outLayout;
	av_channel_layout_default(&inLayout, inChannels);
	av_channel_layout_default(&outLayout, outChannels);
	int rc = swr_alloc_set_opts2(&_swr, &outLayout, AV_SAMPLE_FMT_S16, outRate,
		&inLayout, AV_SAMPLE_FMT_S16, inRate, 0, nullptr);
	av_channel_layout_uninit(&inLayout);
	av_channel_layout_uninit(&outLayout);
	if (rc < 0 || _swr == nullptr || swr_init(_swr) < 0) {
		CXLogError("[AudioResampler] swr_init() failed.");
		release();
		return false;
	}
	// Room for the converted input plus what the filter may still hold.
	_outputFrames = (int)av_rescale_rnd(maxInputFrames, outRate, inRate, AV_ROUND_UP) + 256;
	// For 12500 frames from 48000 to 44100 Hz, 11484.375 rounds up to 11485, and adding 256 gives
	// 11741 frames.
	if (av_samples_alloc(&_output, nullptr, outChannels, _outputFrames, AV_SAMPLE_FMT_S16, 0) < 0) {
		CXLogError("[AudioResampler] av_samples_alloc() failed.");
		release();
		return false;
	}
	return true;
}

int AudioResampler::convert(const uint8_t *input, int frames)
{
	if (_swr == nullptr || _output == nullptr) return -1;
	// Larger inputs are cut, not split: frames past _maxInputFrames are never converted.
	if (frames > _maxInputFrames) frames = _maxInputFrames;
	const uint8_t *in[1] = {input};
	uint8_t *out[1] = {_output};
	return swr_convert(_swr, out, _outputFrames, in, frames);
}
