// The media the loopback programs (the demo and the loopback service) play:
// a real H.264 clip, 640x360 at 30 frames a second, 120 frames long, and
// Opus audio in 10 ms packets.
#ifndef TESTS_SUPPORT_LOOPBACK_MEDIA_H
#define TESTS_SUPPORT_LOOPBACK_MEDIA_H

#include <stdint.h>

#include <exception>
#include <string>
#include <vector>

#include "fakes/TestMedia.h"

namespace support {

struct LoopbackMedia {
	fakes::TestClipSettings clipSettings;
	std::vector<fakes::AccessUnit> clip;
	std::vector<std::vector<uint8_t>> tone;
};

// Encodes the clip with an IDR frame every gop frames and toneCount audio
// packets; false with the reason in error when an encoder is missing.
inline bool MakeLoopbackMedia(int gop, int toneCount, LoopbackMedia &media, std::string &error)
{
	media.clipSettings.width = 640;
	media.clipSettings.height = 360;
	media.clipSettings.frames = 120;
	media.clipSettings.gop = gop;
	try {
		media.clip = fakes::EncodeTestClip(media.clipSettings);
		media.tone = fakes::EncodeTestTone(toneCount, 10);
	} catch (const std::exception &e) {
		error = e.what();
		return false;
	}
	return true;
}

}  // namespace support

#endif
