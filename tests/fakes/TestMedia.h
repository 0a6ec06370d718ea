// TestMedia: real media made at test time. A short H.264 clip encoded in
// process (Annex-B access units, an IDR frame every `gop` frames and P
// frames between, moving content so that frames differ and key frames
// span many shards) and a run of Opus packets of a rising tone (48 kHz
// stereo). Both throw std::runtime_error when the encoder is missing or
// fails, so a test cannot pass without real media.
#ifndef TESTS_FAKES_TESTMEDIA_H
#define TESTS_FAKES_TESTMEDIA_H

#include <stdint.h>

#include <vector>

namespace fakes {

struct AccessUnit {
	std::vector<uint8_t> bytes;  // Annex-B, start codes included
	bool idr = false;            // holds an IDR slice (NAL type 5)
};

struct TestClipSettings {
	int width = 320;
	int height = 240;
	int frames = 45;
	int gop = 15;  // an IDR frame every gop frames
	int fps = 30;
};

// Encodes the clip with libavcodec's "libx264" encoder (ultrafast,
// zerolatency, no B frames, no scene-cut key frames): one access unit per
// frame, in decode order.
std::vector<AccessUnit> EncodeTestClip(const TestClipSettings &settings = TestClipSettings());

// The NAL unit types of an Annex-B access unit, in order.
std::vector<int> NalUnitTypes(const std::vector<uint8_t> &accessUnit);

// Encodes count Opus packets of frameMs (5 or 10) milliseconds each,
// 48 kHz stereo, of a tone that rises over the run, so no two packets are
// alike.
std::vector<std::vector<uint8_t>> EncodeTestTone(int count, int frameMs = 5);

}  // namespace fakes

#endif
