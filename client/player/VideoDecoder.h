// Video decoding with FFmpeg: the stream probe's read callback, the decoder
// wrapper that turns one whole frame into at most one picture (software, or
// into the hardware renderer's surfaces), and the decoder lookup by name
// that the configuration reader uses.
#ifndef PLAYWIRE_VIDEODECODER_H
#define PLAYWIRE_VIDEODECODER_H

#include <stdint.h>

#include <memory>

#include "RepeatedWarning.h"
#include "configreader.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

enum {
	VIDEO_CODEC_ID_H264 = 27,  // FFmpeg's numbering
	VIDEO_CODEC_ID_HEVC = 173,
};

// Shared owners whose release frees the FFmpeg object.
typedef std::shared_ptr<AVFrame> VideoFramePtr;
typedef std::shared_ptr<AVPacket> VideoPacketPtr;
VideoFramePtr makeFrameHolder(AVFrame *frame);
VideoPacketPtr makePacketHolder(AVPacket *packet);

// The one frame the stream probe reads.
struct ProbePacket {
	const uint8_t *data = nullptr;
	int length = 0;
	// Where the line about the frame read goes; null: written each time.
	RepeatedWarning *readLine = nullptr;
};

// Read callback of the probe's input context (opaque: a ProbePacket). Copies
// the packet once, then answers -1, so the probe sees exactly one frame.
int readProbePacket(void *opaque, uint8_t *buffer, int size);

// Decoder lookup for config_set_decoder_lookup: FFmpeg's decoder by name.
int findDecoderByName(const char *name, DecoderLookupResult *found);

class VideoDecoder {
public:
	VideoDecoder();
	~VideoDecoder();
	VideoDecoder(const VideoDecoder &) = delete;
	VideoDecoder &operator=(const VideoDecoder &) = delete;

	// Opens a decoder for the first stream of the probed format context
	// (not owned). 0 or -1.
	int open(AVFormatContext *stream, bool hardware);
	// Above 0: a picture was produced (its packet size); 0: none yet; below
	// 0: FFmpeg's error code (-1 when not open).
	int decode(const uint8_t *data, int length, VideoFramePtr *picture);
	// Frees the codec context; the decoder is closed afterwards.
	void closeContext();

	// Slice threads for a software decoder given the machine's count.
	static int softwareThreadCount(int reported);

	bool isOpen() const { return _open != 0; }
	bool isHardware() const { return _hardware != 0; }
	AVCodecContext *codecContext() const { return _codecContext; }
	int hardwarePixelFormat() const { return _hardwarePixelFormat; }
	int codecId() const;
	int width() const;
	int height() const;
	int codedWidth() const;
	int codedHeight() const;

private:
	uint8_t _open = 0;
	uint8_t _hardware = 0;
	// A stream of frames the codec refuses would log each one.
	RepeatedWarning _sendFailed{CXLOG_ERROR};
	RepeatedWarning _receiveFailed{CXLOG_ERROR};
	AVFormatContext *_stream = nullptr;
	AVCodecContext *_codecContext = nullptr;
	int32_t _hardwarePixelFormat = -1;
};

#endif
