// Opus decoding with one packet of delay and in-band FEC, the PCM buffer,
// the device's pull callback and the resampler behind it.
#include <gtest/gtest.h>

#include <math.h>
#include <opus/opus.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <SDL2/SDL.h>

#include <memory>
#include <vector>

#include "player/AudioDecoder.h"
#include "player/AudioPlayer.h"
#include "player/AudioResampler.h"
#include "support/scoped_env.h"

namespace {

const int kRate = 48000;
const int kFrame = 960;  // 20 ms per channel

typedef std::vector<uint8_t> Packet;

// 20 ms stereo frames: silence for `quietFrames`, then a voiced sound with
// a 180 Hz fundamental, so a frame lost at the onset cannot be guessed from
// what came before it.
std::vector<int16_t> voicedFrame(int index, int quietFrames)
{
	std::vector<int16_t> pcm(kFrame * 2, 0);
	if (index < quietFrames) return pcm;
	for (int i = 0; i < kFrame; i++) {
		double t = (double)(index * kFrame + i) / kRate;
		double v = 0;
		for (int h = 1; h <= 6; h++) v += sin(2 * M_PI * 180 * h * t) / h;
		pcm[2 * i] = pcm[2 * i + 1] = (int16_t)(v * 6000);
	}
	return pcm;
}

// Encodes with FEC data for the previous frame in every packet.
std::vector<Packet> encodeVoice(int frames, int quietFrames)
{
	int error = 0;
	OpusEncoder *encoder = opus_encoder_create(kRate, 2, OPUS_APPLICATION_VOIP, &error);
	EXPECT_EQ(error, OPUS_OK);
	opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000));
	opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
	opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(30));
	opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
	std::vector<Packet> packets;
	for (int f = 0; f < frames; f++) {
		std::vector<int16_t> pcm = voicedFrame(f, quietFrames);
		Packet packet(1500);
		int n = opus_encode(encoder, pcm.data(), kFrame, packet.data(), (opus_int32)packet.size());
		EXPECT_GT(n, 0);
		packet.resize(n > 0 ? n : 0);
		packets.push_back(packet);
	}
	opus_encoder_destroy(encoder);
	return packets;
}

double energy(const int16_t *pcm, int samples)
{
	double e = 0;
	for (int i = 0; i < samples; i++) e += (double)pcm[i] * pcm[i];
	return e;
}

// Sum of squared differences between two sample runs, relative to the
// reference's energy.
double relativeError(const int16_t *got, const int16_t *want, int samples)
{
	double d = 0;
	for (int i = 0; i < samples; i++) d += ((double)got[i] - want[i]) * ((double)got[i] - want[i]);
	return d / energy(want, samples);
}

struct Step {
	int samples;
	std::vector<int16_t> pcm;
};

// Runs our decoder over the packets, with the listed ones missing.
std::vector<Step> decodeAll(const std::vector<Packet> &packets, const std::vector<int> &lost)
{
	Audio::OpusDecoder decoder;
	EXPECT_EQ(decoder.create(), 0);
	std::vector<int16_t> out(Audio::OpusDecoder::kOutputBufferBytes / 2);
	std::vector<Step> steps;
	for (size_t i = 0; i < packets.size(); i++) {
		bool missing = false;
		for (int l : lost) missing = missing || (int)i == l;
		int n = missing ? decoder.decode(nullptr, 0, out.data()) : decoder.decode(packets[i].data(), (int)packets[i].size(), out.data());
		steps.push_back({n, std::vector<int16_t>(out.begin(), out.begin() + (n > 0 ? n * 2 : 0))});
	}
	return steps;
}

// What a plain libopus decoder makes of each packet, none lost.
std::vector<std::vector<int16_t>> referenceDecode(const std::vector<Packet> &packets)
{
	int error = 0;
	OpusDecoder *decoder = opus_decoder_create(kRate, 2, &error);
	std::vector<std::vector<int16_t>> frames;
	std::vector<int16_t> out(5760 * 2);
	for (const Packet &p : packets) {
		int n = opus_decode(decoder, p.data(), (opus_int32)p.size(), out.data(), 5760, 0);
		frames.emplace_back(out.begin(), out.begin() + (n > 0 ? n * 2 : 0));
	}
	opus_decoder_destroy(decoder);
	return frames;
}

}  // namespace

//---------------------------------------------------------------------
// Opus decoder
//---------------------------------------------------------------------
TEST(OpusDecoderTest, EveryPacketIsPlayedOneCallAfterItArrives)
{
	std::vector<Packet> packets = encodeVoice(6, 0);
	std::vector<std::vector<int16_t>> reference = referenceDecode(packets);
	std::vector<Step> steps = decodeAll(packets, {});

	EXPECT_EQ(steps[0].samples, 0) << "the first packet is held back";
	for (size_t i = 1; i < steps.size(); i++) {
		ASSERT_EQ(steps[i].samples, kFrame) << i;
		EXPECT_EQ(steps[i].pcm, reference[i - 1]) << "call " << i << " plays packet " << i - 1;
	}
}

TEST(OpusDecoderTest, MissingPacketIsRebuiltFromTheNextPacketsFec)
{
	// Packet 5 is the first voiced one: concealment can only extend the
	// silence before it, FEC carries the sound itself.
	const int lost = 5;
	std::vector<Packet> packets = encodeVoice(10, lost);
	std::vector<std::vector<int16_t>> reference = referenceDecode(packets);
	std::vector<Step> steps = decodeAll(packets, {lost});

	// Call `lost` plays packet 4; call lost + 1 rebuilds packet 5 from 6.
	ASSERT_EQ(steps[lost].samples, kFrame);
	EXPECT_EQ(steps[lost].pcm, reference[lost - 1]);
	const Step &rebuilt = steps[lost + 1];
	ASSERT_EQ(rebuilt.samples, kFrame);
	const std::vector<int16_t> &want = reference[lost];
	EXPECT_GT(energy(rebuilt.pcm.data(), kFrame * 2), 0.1 * energy(want.data(), kFrame * 2));
	EXPECT_LT(relativeError(rebuilt.pcm.data(), want.data(), kFrame * 2), 0.8);

	// Concealment alone, for comparison, misses the onset.
	int error = 0;
	OpusDecoder *plain = opus_decoder_create(kRate, 2, &error);
	std::vector<int16_t> out(5760 * 2);
	for (int i = 0; i < lost; i++)
		ASSERT_GT(opus_decode(plain, packets[i].data(), (opus_int32)packets[i].size(), out.data(), 5760, 0), 0);
	int n = opus_decode(plain, nullptr, 0, out.data(), kFrame, 0);
	opus_decoder_destroy(plain);
	ASSERT_EQ(n, kFrame);
	EXPECT_LT(energy(out.data(), kFrame * 2), energy(rebuilt.pcm.data(), kFrame * 2));

	// Afterwards the stream goes on one packet behind.
	EXPECT_EQ(steps[lost + 2].samples, kFrame);
}

TEST(OpusDecoderTest, TwoLossesAreConcealedThenRecovered)
{
	std::vector<Packet> packets = encodeVoice(8, 0);
	std::vector<Step> steps = decodeAll(packets, {3, 4});
	// 3: plays packet 2; 4: conceals packet 3 (no data at all); 5: packet 4
	// from FEC; 6 and on: one behind again.
	for (int i = 1; i < 8; i++) EXPECT_EQ(steps[i].samples, kFrame) << i;
	EXPECT_GT(energy(steps[4].pcm.data(), kFrame * 2), 0.0);
}

TEST(OpusDecoderTest, NothingBeforeTheFirstGoodPacketAndNothingWithoutDecoder)
{
	Audio::OpusDecoder none;
	std::vector<int16_t> out(Audio::OpusDecoder::kOutputBufferBytes / 2);
	std::vector<Packet> packets = encodeVoice(2, 0);
	EXPECT_EQ(none.decode(packets[0].data(), (int)packets[0].size(), out.data()), -1);

	Audio::OpusDecoder decoder;
	ASSERT_EQ(decoder.create(), 0);
	EXPECT_EQ(decoder.decode(nullptr, 0, out.data()), 0);
	EXPECT_EQ(decoder.decode(packets[0].data(), 0, out.data()), 0);
	EXPECT_EQ(decoder.packetCount(), 0);
}

//---------------------------------------------------------------------
// PCM buffer and the pull callback
//---------------------------------------------------------------------
namespace {

std::vector<uint8_t> ramp(int bytes, int start = 0)
{
	std::vector<uint8_t> v(bytes);
	for (int i = 0; i < bytes; i++) v[i] = (uint8_t)(start + i * 7);
	return v;
}

SDL_AudioSpec deviceSpec(int rate, int channels)
{
	SDL_AudioSpec spec;
	SDL_zero(spec);
	spec.freq = rate;
	spec.format = AUDIO_S16SYS;
	spec.channels = (Uint8)channels;
	spec.samples = 960;
	spec.silence = 0;
	spec.size = 960 * channels * 2;
	return spec;
}

}  // namespace

TEST(PcmBufferTest, DropsOnlyWhenMoreThanTwoHundredMillisecondsWait)
{
	PcmBuffer pcm;
	std::vector<uint8_t> block = ramp(3840);
	// 38,400 bytes wait after ten blocks: the eleventh is refused, but with
	// one byte less waiting it would have been taken.
	for (int i = 0; i < 10; i++) ASSERT_TRUE(pcm.append(block.data(), 3840));
	EXPECT_EQ(pcm.buffered(), 38400);
	EXPECT_FALSE(pcm.append(block.data(), 3840));
	EXPECT_EQ(pcm.buffered(), 38400);

	std::vector<uint8_t> one(1);
	ASSERT_TRUE(pcm.take(one.data(), 1));
	EXPECT_TRUE(pcm.append(block.data(), 3840)) << "38,399 bytes waiting is not too many";
}

TEST(PcmBufferTest, TakesWholeRequestsInOrderAndCompacts)
{
	PcmBuffer pcm;
	std::vector<uint8_t> data = ramp(10000);
	ASSERT_TRUE(pcm.append(data.data(), 6000));
	std::vector<uint8_t> got(4000);
	ASSERT_TRUE(pcm.take(got.data(), 4000));
	EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
	EXPECT_FALSE(pcm.take(got.data(), 4000)) << "only 2000 bytes wait";
	ASSERT_TRUE(pcm.append(data.data() + 6000, 4000));
	ASSERT_TRUE(pcm.take(got.data(), 4000));
	EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 4000));
	EXPECT_EQ(pcm.buffered(), 2000);
}

TEST(PullCallbackTest, PlaysOnlyWithFivePeriodsInHand)
{
	const int period = 3840;  // 20 ms at 48 kHz stereo
	struct Case {
		const char *name;
		int buffered;
		bool open;
		bool paused;
		bool plays;
	};
	const Case cases[] = {
		{"60 ms buffered", 11520, true, false, false},
		{"just under 100 ms", 5 * period - 4, true, false, false},
		{"100 ms buffered", 5 * period, true, false, true},
		{"paused", 8 * period, true, true, false},
		{"device closed", 8 * period, false, false, false},
	};
	for (const Case &c : cases) {
		PcmBuffer pcm;
		std::vector<uint8_t> data = ramp(c.buffered, 1);
		ASSERT_TRUE(pcm.append(data.data(), c.buffered));
		AudioOutput output(pcm);
		if (c.open) {
			ASSERT_EQ(output.adopt(0, deviceSpec(48000, 2)), 0);
		}
		if (c.paused) output.pause(true);
		std::vector<uint8_t> stream(period, 0xAB);
		output.pull(stream.data(), period);
		if (c.plays) {
			EXPECT_TRUE(std::equal(stream.begin(), stream.end(), data.begin())) << c.name;
			EXPECT_EQ(pcm.buffered(), c.buffered - period) << c.name;
		} else {
			EXPECT_EQ(stream, std::vector<uint8_t>(period, 0)) << c.name << ": silence";
			EXPECT_EQ(pcm.buffered(), c.buffered) << c.name << ": nothing consumed";
		}
	}
}

TEST(PullCallbackTest, ResumingAfterPausePlaysTheNextBufferedAudio)
{
	const int period = 3840;
	PcmBuffer pcm;
	std::vector<uint8_t> data = ramp(7 * period, 3);
	ASSERT_TRUE(pcm.append(data.data(), (int)data.size()));
	AudioOutput output(pcm);
	ASSERT_EQ(output.adopt(0, deviceSpec(48000, 2)), 0);
	std::vector<uint8_t> stream(period);
	output.pause(true);
	output.pull(stream.data(), period);
	EXPECT_EQ(stream, std::vector<uint8_t>(period, 0));
	output.pause(false);
	output.pull(stream.data(), period);
	EXPECT_TRUE(std::equal(stream.begin(), stream.end(), data.begin()));
}

TEST(PullCallbackTest, DeviceAt44100GetsAResamplerAndKeepsThePitch)
{
	PcmBuffer pcm;
	AudioOutput output(pcm);
	ASSERT_EQ(output.adopt(0, deviceSpec(44100, 2)), 0);
	EXPECT_TRUE(output.hasResampler());

	// A 1 kHz tone at 48 kHz, fed as the decoder would, pulled in 20 ms
	// periods of the device.
	const int period = 960 * 4;
	int64_t sample = 0;
	int crossings = 0, voiced = 0;
	for (int round = 0; round < 40; round++) {
		std::vector<int16_t> tone(kFrame * 2);
		for (int i = 0; i < kFrame; i++, sample++)
			tone[2 * i] = tone[2 * i + 1] = (int16_t)(12000 * sin(2 * M_PI * 1000 * sample / 48000.0));
		while (pcm.buffered() < 6 * period)
			ASSERT_TRUE(pcm.append((const uint8_t *)tone.data(), kFrame * 4));
		std::vector<uint8_t> stream(period);
		output.pull(stream.data(), period);
		// The converted frames lead the period; silence fills the rest.
		const int16_t *s = (const int16_t *)stream.data();
		int frames = 960;
		while (frames > 0 && s[2 * (frames - 1)] == 0) frames--;
		for (int i = 1; i < frames; i++) crossings += (s[2 * (i - 1)] < 0) != (s[2 * i] < 0);
		if (round > 0) voiced += frames;
		else crossings = 0;  // the filter's start-up
	}
	// 20 ms of input become about 882 frames at 44.1 kHz, and the tone keeps
	// two zero crossings per millisecond.
	EXPECT_NEAR(voiced / 39.0, 882.0, 20.0);
	EXPECT_NEAR(crossings / (voiced / 44100.0), 2000.0, 60.0);
}

TEST(AudioResamplerTest, ConvertsRateAndChannelCount)
{
	AudioResampler resampler;
	ASSERT_TRUE(resampler.init(48000, 2, 24000, 1, 4800));
	EXPECT_EQ(resampler.channels(), 1);
	std::vector<int16_t> input(4800 * 2, 1000);
	int total = 0;
	for (int i = 0; i < 4; i++) {
		int n = resampler.convert((const uint8_t *)input.data(), 4800);
		ASSERT_GE(n, 0);
		total += n;
	}
	EXPECT_NEAR(total, 9600, 64);
	const int16_t *out = (const int16_t *)resampler.output();
	EXPECT_NEAR(out[0], 1000, 30);
}

//---------------------------------------------------------------------
// The device itself (SDL's dummy driver)
//---------------------------------------------------------------------
TEST(AudioDeviceTest, OpensClosesAndReopensOnTheDummyDriver)
{
	support::ScopedEnv audioDriver("SDL_AUDIODRIVER", "dummy", false);
	ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
	{
		PcmBuffer pcm;
		AudioOutput output(pcm);
		ASSERT_EQ(output.open(), 0);
		EXPECT_EQ(output.state(), AUDIO_DEVICE_OPEN);
		EXPECT_EQ(output.obtained().freq, 48000);
		EXPECT_FALSE(output.hasResampler());
		EXPECT_EQ(output.open(), -1) << "one device at a time";
		output.pause(true);
		EXPECT_TRUE(output.paused());
		output.close();
		EXPECT_EQ(output.state(), AUDIO_DEVICE_CLOSED);
		EXPECT_FALSE(output.paused());
		EXPECT_EQ(output.open(), 0) << "a closed device is asked for again";
	}
	SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

TEST(AudioDeviceTest, DeviceThatCannotOpenIsNotAskedForAgain)
{
	ASSERT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);  // no audio: every open fails
	PcmBuffer pcm;
	AudioOutput output(pcm);
	EXPECT_EQ(output.open(), -1);
	EXPECT_EQ(output.state(), AUDIO_DEVICE_FAILED);
	output.close();
	EXPECT_EQ(output.state(), AUDIO_DEVICE_FAILED);
	EXPECT_EQ(output.open(), -1);
}
