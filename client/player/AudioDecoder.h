// The Opus decoder of the audio decode thread: 48 kHz stereo into 16-bit
// interleaved PCM, with in-band FEC at the price of one packet of delay.
#ifndef PLAYWIRE_AUDIODECODER_H
#define PLAYWIRE_AUDIODECODER_H

#include <stdint.h>

#include <vector>

// libopus's decoder state.
struct OpusDecoder;

// libopus owns the global name OpusDecoder, so ours lives in a namespace.
namespace Audio {

struct OpusSettings {
	int32_t sampleRate = 48000;
	int32_t channels = 2;
	int32_t inbandFec = 1;
	// Carried for the encoder side; decoding does not use them.
	int32_t application = 2048;
	int32_t bitrate = 32000;
	int32_t complexity = 10;
	int32_t frameDuration = 5004;
};

class OpusDecoder {
public:
	// Bytes of the output buffer the decode step writes into.
	static constexpr int kOutputBufferBytes = 100000;
	// 120 ms at 48 kHz, per channel.
	static constexpr int kMaxFrameSize = 5760;

	OpusDecoder();
	~OpusDecoder();
	OpusDecoder(const OpusDecoder &) = delete;
	OpusDecoder &operator=(const OpusDecoder &) = delete;

	// Creates the libopus decoder for the settings' rate and channels.
	// 0, or libopus's (negative) error code, also printed on stderr.
	int create(const OpusSettings &settings = OpusSettings());
	void destroy();
	bool created() const { return _created; }

	// One step per packet taken from the ring; a null or empty packet counts
	// as lost. Writes into `out` (kOutputBufferBytes) the previous packet's
	// samples, or, after a loss, the lost frame rebuilt from this packet's
	// FEC data (concealed when this packet is missing too). Returns samples
	// per channel, 0 when nothing was decoded, -1 without a decoder.
	int decode(const uint8_t *data, int length, int16_t *out);

	int packetCount() const { return _packetCount; }

private:
	bool _created;
	OpusSettings _settings;
	std::vector<uint8_t> _held;
	bool _hasHeld;
	bool _lastLost;
	int _packetCount;
	struct ::OpusDecoder *_decoder;
};

}  // namespace Audio

#endif
