/*
 * Generates real H.264 and Opus media in process. EncodeTestClip paints each frame and sends it to
 * libx264. It drains packets after every send and after the final flush, and marks a unit IDR when
 * NalUnitTypes finds type 5 in it. It then checks for exactly one unit per frame and IDR frames
 * only at multiples of gop. EncodeTestTone builds a rising stereo tone and encodes it one packet
 * at a time with libopus. The deleter structs bind each library object to a unique_ptr, so every
 * throw path frees it.
 */
#include "fakes/TestMedia.h"

#include <math.h>
#include <string.h>

#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <opus/opus.h>

namespace fakes {

namespace {

enum {
	NAL_IDR_SLICE = 5
};

struct CodecContextFree {
	void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameFree {
	void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketFree {
	void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct OpusFree {
	void operator()(OpusEncoder *e) const { opus_encoder_destroy(e); }
};

// Xorshift step that updates state in place and returns it. A zero state would stay zero, so the
// caller seeds it with a non-zero value.
uint32_t NextNoise(uint32_t &state)
{
	state ^= state << 13;
	state ^= state >> 17;
	state ^= state << 5;
	return state;
}

// A textured picture that slides sideways, a bright square that moves
// across it, and a patch of fresh noise in every frame, so P frames carry
// real changes and key frames are large.
void PaintFrame(AVFrame *frame, int index)
{
	// Only luma gets the texture, the square and the noise patch. The chroma planes, half size on
	// each axis in YUV420P, get a slow gradient.
	const int w = frame->width, h = frame->height;
	uint32_t noise = 0x12345678u;
	for (int y = 0; y < h; y++) {
		uint8_t *row = frame->data[0] + y * frame->linesize[0];
		for (int x = 0; x < w; x++) {
			int sx = (x + 3 * index) % w;
			// a fixed texture sampled at a moving offset
			uint32_t t = (uint32_t)(sx * 2654435761u) ^ (uint32_t)(y * 40503u);
			row[x] = (uint8_t)(32 + ((t >> 7) & 0x7F) + (sx + y) / 8);
		}
	}
	const int side = 48;
	// The positions wrap by modulo, so width and height must exceed 64. At index 10 in 320x240,
	// the square sits at x 70, y 50, and the texture has slid 30 pixels.
	const int bx = (index * 7) % (w - side), by = (index * 5) % (h - side);
	for (int y = by; y < by + side; y++) memset(frame->data[0] + y * frame->linesize[0] + bx, 235, side);
	// Reseeding from index gives a different patch in every frame, yet the same patches from run
	// to run.
	noise += (uint32_t)index * 0x9E3779B9u;
	const int px = (index * 11) % (w - 64), py = (index * 13) % (h - 64);
	for (int y = py; y < py + 64; y++) {
		uint8_t *row = frame->data[0] + y * frame->linesize[0];
		for (int x = px; x < px + 64; x++) row[x] = (uint8_t)(16 + NextNoise(noise) % 220);
	}
	for (int plane = 1; plane < 3; plane++) {
		for (int y = 0; y < h / 2; y++) {
			uint8_t *row = frame->data[plane] + y * frame->linesize[plane];
			for (int x = 0; x < w / 2; x++) row[x] = (uint8_t)(96 + plane * 16 + ((x + y + index) & 31));
		}
	}
}

}  // namespace

std::vector<int> NalUnitTypes(const std::vector<uint8_t> &au)
{
	std::vector<int> types;
	const size_t n = au.size();
	// The i + 3 < n test keeps au[i + 3] in range. After a match, i skips the start code. A
	// four-byte 00 00 00 01 code is found at its last three bytes, and & 0x1F takes the NAL type
	// from the header byte.
	for (size_t i = 0; i + 3 < n; i++) {
		if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
			types.push_back(au[i + 3] & 0x1F);
			i += 2;
		}
	}
	return types;
}

std::vector<AccessUnit> EncodeTestClip(const TestClipSettings &s)
{
	// gop divides in the IDR check at the end, and fps forms the time base, so each must be
	// positive.
	if (s.width <= 0 || s.height <= 0 || s.frames <= 0 || s.gop <= 0 || s.fps <= 0)
		throw std::runtime_error("EncodeTestClip: bad settings");
	const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
	if (codec == nullptr)
		throw std::runtime_error("EncodeTestClip: this FFmpeg has no \"libx264\" encoder; the streaming tests need it");

	std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
	if (!context) throw std::runtime_error("EncodeTestClip: no codec context");
	AVCodecContext *c = context.get();
	c->width = s.width;
	c->height = s.height;
	c->pix_fmt = AV_PIX_FMT_YUV420P;
	c->time_base = AVRational{1, s.fps};
	c->framerate = AVRational{s.fps, 1};
	c->gop_size = s.gop;
	// keyint_min equal to gop, together with scenecut=0 in the params, leaves the encoder no other
	// key frames; the check at the end confirms this.
	c->keyint_min = s.gop;
	c->max_b_frames = 0;
	c->thread_count = 1;
	av_opt_set(c->priv_data, "preset", "ultrafast", 0);
	av_opt_set(c->priv_data, "tune", "zerolatency", 0);
	av_opt_set(c->priv_data, "crf", "18", 0);
	const std::string params = "keyint=" + std::to_string(s.gop) + ":min-keyint=" + std::to_string(s.gop) +
		":scenecut=0:bframes=0:log=-1";
	av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
	if (avcodec_open2(c, codec, nullptr) < 0) throw std::runtime_error("EncodeTestClip: libx264 did not open");

	std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
	std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
	if (!frame || !packet) throw std::runtime_error("EncodeTestClip: out of memory");
	frame->format = c->pix_fmt;
	frame->width = s.width;
	frame->height = s.height;
	if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::runtime_error("EncodeTestClip: no picture buffer");

	std::vector<AccessUnit> clip;
	// Takes every packet the encoder has ready. Any non-zero return, whether it needs more input
	// or has reached the end, stops the loop. av_packet_unref readies the packet for reuse.
	auto drain = [&]() {
		while (avcodec_receive_packet(c, packet.get()) == 0) {
			AccessUnit au;
			au.bytes.assign(packet->data, packet->data + packet->size);
			for (int type : NalUnitTypes(au.bytes)) au.idr = au.idr || type == NAL_IDR_SLICE;
			clip.push_back(std::move(au));
			av_packet_unref(packet.get());
		}
	};
	for (int i = 0; i < s.frames; i++) {
		// The encoder may still reference the last picture's buffer; make_writable gives a fresh
		// one so painting cannot change a frame in flight.
		if (av_frame_make_writable(frame.get()) < 0) throw std::runtime_error("EncodeTestClip: picture busy");
		PaintFrame(frame.get(), i);
		frame->pts = i;
		if (avcodec_send_frame(c, frame.get()) < 0) throw std::runtime_error("EncodeTestClip: encoding failed");
		drain();
	}
	// A null frame starts draining, so the last drain collects any buffered packets.
	avcodec_send_frame(c, nullptr);
	drain();

	// The layout the tests rely on, checked rather than assumed.
	if ((int)clip.size() != s.frames) throw std::runtime_error("EncodeTestClip: not one access unit per frame");
	for (int i = 0; i < s.frames; i++) {
		if (clip[(size_t)i].idr != (i % s.gop == 0))
			throw std::runtime_error("EncodeTestClip: frame " + std::to_string(i) + " breaks the IDR pattern");
	}
	return clip;
}

std::vector<std::vector<uint8_t>> EncodeTestTone(int count, int frameMs)
{
	const int rate = 48000, channels = 2;
	if (count < 0 || (frameMs != 5 && frameMs != 10)) throw std::runtime_error("EncodeTestTone: bad settings");
	int error = 0;
	std::unique_ptr<OpusEncoder, OpusFree> encoder(opus_encoder_create(rate, channels, OPUS_APPLICATION_AUDIO, &error));
	if (!encoder || error != OPUS_OK) throw std::runtime_error("EncodeTestTone: the Opus encoder did not open");
	opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(96000));

	// At 5 ms this is 48000 * 5 / 1000 = 240 samples per channel, so pcm holds 480 interleaved
	// values.
	const int samples = rate * frameMs / 1000;
	std::vector<int16_t> pcm((size_t)(samples * channels));
	// 1500 bytes caps one packet. At 96 kbit/s, a 5 ms packet averages about 60 bytes.
	std::vector<uint8_t> out(1500);
	std::vector<std::vector<uint8_t>> packets;
	double phase = 0;
	for (int p = 0; p < count; p++) {
		for (int i = 0; i < samples; i++) {
			// 300 Hz rising by 2 Hz a packet
			double hz = 300.0 + 2.0 * (p + (double)i / samples);
			phase += 2 * M_PI * hz / rate;
			int16_t v = (int16_t)(12000 * sin(phase));
			// Interleaved stereo: the left sample at full level, the right at half.
			pcm[(size_t)(2 * i)] = v;
			pcm[(size_t)(2 * i + 1)] = (int16_t)(v / 2);
		}
		int n = opus_encode(encoder.get(), pcm.data(), samples, out.data(), (opus_int32)out.size());
		if (n < 0) throw std::runtime_error("EncodeTestTone: encoding failed");
		packets.emplace_back(out.begin(), out.begin() + n);
	}
	return packets;
}

}  // namespace fakes
