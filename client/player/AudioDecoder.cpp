/*
 * Wraps one libopus decoder for the audio decode thread and turns one packet per call into 16-bit
 * PCM. With in-band FEC on, each good packet is held and decoded one call later. A missing next
 * packet therefore still lets the held one play, and the packet after a loss first rebuilds the
 * lost frame from its FEC data. create() must succeed before decode(). destroy() also drops the
 * held packet and the counters.
 */
#include "player/AudioDecoder.h"

#include <stdio.h>
#include <string.h>

#include <opus/opus.h>

namespace Audio {

OpusDecoder::OpusDecoder()
	: _created(false), _hasHeld(false), _lastLost(false), _packetCount(0), _decoder(nullptr)
{
}

OpusDecoder::~OpusDecoder()
{
	destroy();
}

int OpusDecoder::create(const OpusSettings &settings)
{
	destroy();
	_settings = settings;
	int error = OPUS_OK;
	_decoder = opus_decoder_create(settings.sampleRate, settings.channels, &error);
	if (_decoder == nullptr || error != OPUS_OK) {
		fprintf(stderr, "[OpusDecoder] Cannot create encoder: %s\n", opus_strerror(error));
		if (_decoder != nullptr) opus_decoder_destroy(_decoder);
		_decoder = nullptr;
		return error != OPUS_OK ? error : OPUS_ALLOC_FAIL;
	}
	_created = true;
	return 0;
}

void OpusDecoder::destroy()
{
	if (_decoder != nullptr) opus_decoder_destroy(_decoder);
	_decoder = nullptr;
	_created = false;
	_held.clear();
	_hasHeld = false;
	_lastLost = false;
	_packetCount = 0;
}

int OpusDecoder::decode(const uint8_t *data, int length, int16_t *out)
{
	if (!_created) return -1;
	bool lost = data == nullptr || length <= 0;
	int channels = _settings.channels > 0 ? _settings.channels : 1;

	int frameSize = kMaxFrameSize;
	if (_lastLost) {
		// Ask for exactly the lost frame's duration, which FEC and
		// concealment need.
		opus_int32 duration = 0;
		// After a loss of a 20 ms packet, for example, the ctl gives 960. FEC or concealment then
		// produces exactly that frame instead of up to 5760 samples.
		if (opus_decoder_ctl(_decoder, OPUS_GET_LAST_PACKET_DURATION(&duration)) != OPUS_OK || duration < 0)
			duration = kMaxFrameSize;
		frameSize = duration;
	}
	// With stereo the cap is 100000 / 2 / 2 = 25000, above kMaxFrameSize. It keeps frameSize times
	// channels inside the output buffer.
	int cap = kOutputBufferBytes / channels / 2;
	if (frameSize > cap) frameSize = cap;

	int samples = 0;
	if (!_settings.inbandFec) {
		// Without FEC, a loss is concealed only once a packet has been decoded.
		if (_packetCount > 0 || !lost)
			samples = opus_decode(_decoder, lost ? nullptr : data, lost ? 0 : length, out, frameSize, 0);
	} else if (_packetCount > 0) {
		if (_lastLost) {
			samples = opus_decode(_decoder, lost ? nullptr : data, lost ? 0 : length, out, frameSize, 1);
		} else if (_hasHeld) {
			samples = opus_decode(_decoder, _held.data(), (opus_int32)_held.size(), out, frameSize, 0);
			_held.clear();
			_hasHeld = false;
		}
	}
	if (samples < 0) samples = 0;  // a damaged packet gives nothing this step

	_lastLost = lost;
	if (!lost) {
		_packetCount++;
		if (_settings.inbandFec) {
			_held.assign(data, data + length);
			_hasHeld = true;
		}
	}
	return samples;
}

}  // namespace Audio
