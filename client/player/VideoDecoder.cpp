/*
 * Wraps FFmpeg decoding of one video stream. open takes the codec from the first stream of a
 * probed format context and sets up either a hardware path, where answerHardwareFormat picks the
 * surface format during decoding, or a slice-threaded software path. decode then sends one whole
 * frame and receives at most one picture. readProbePacket feeds the probe a single buffered frame,
 * and findDecoderByName fills a lookup result from FFmpeg's decoder table. A decoder that is open
 * refuses a second open until closeContext has run.
 */
#include "player/VideoDecoder.h"

#include <string.h>

#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
}

#include "CXLog.h"
#include "platform/videodevice.h"

namespace {

// Size of the buffer that av_strerror writes FFmpeg's error text into in decode.
const int kErrorTextSize = 500;

// The pixel format FFmpeg decodes into for the selected video device, or
// AV_PIX_FMT_NONE when the codec has no matching hardware configuration.
AVPixelFormat hardwareFormatOf(const AVCodec *codec, AVHWDeviceType type)
{
	// Walks the codec's hardware configurations by index until avcodec_get_hw_config returns null;
	// the first one that takes a device context of the requested type decides the format.
	for (int i = 0;; i++) {
		const AVCodecHWConfig *config = avcodec_get_hw_config(codec, i);
		if (config == nullptr) return AV_PIX_FMT_NONE;
		if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) && config->device_type == type)
			return config->pix_fmt;
	}
}

// A hardware context always takes the device's format; for a device that
// takes software frames that is planar 4:2:0 (full or limited range).
AVPixelFormat answerHardwareFormat(AVCodecContext *context, const AVPixelFormat *offered)
{
	// FFmpeg passes the formats it can decode into, ending with AV_PIX_FMT_NONE. With software
	// frames the first YUV420P or YUVJ420P in that list wins; otherwise only the format the
	// codec's configuration names for the target device is accepted.
	VideoDecodeTarget target = videoDecodeTarget();
	AVPixelFormat wanted = AV_PIX_FMT_NONE;
	if (!target.softwareFrames)
		wanted = hardwareFormatOf(context->codec, av_hwdevice_find_type_by_name(target.deviceTypeName));
	for (const AVPixelFormat *format = offered; *format != AV_PIX_FMT_NONE; format++) {
		if (target.softwareFrames && (*format == AV_PIX_FMT_YUV420P || *format == AV_PIX_FMT_YUVJ420P))
			return *format;
		if (!target.softwareFrames && *format == wanted) return *format;
	}
	return AV_PIX_FMT_NONE;
}

}  // namespace

VideoFramePtr makeFrameHolder(AVFrame *frame)
{
	// A failed allocation gives a holder that tests false, which decode checks.
	return VideoFramePtr(frame, [](AVFrame *owned) { av_frame_free(&owned); });
}

VideoPacketPtr makePacketHolder(AVPacket *packet)
{
	return VideoPacketPtr(packet, [](AVPacket *owned) { av_packet_free(&owned); });
}

int readProbePacket(void *opaque, uint8_t *buffer, int size)
{
	ProbePacket *packet = static_cast<ProbePacket *>(opaque);
	// A consumed or empty packet answers -1, which ends the probe's input after its one frame.
	if (packet == nullptr || packet->data == nullptr || packet->length <= 0) return -1;
	int count = packet->length < size ? packet->length : size;
	memcpy(buffer, packet->data, count);
	// Zero-filled so that a packet shorter than five bytes logs zeros for the missing positions.
	uint8_t head[5] = {0, 0, 0, 0, 0};
	memcpy(head, packet->data, packet->length < 5 ? packet->length : 5);
	const char *format = "[Video Parser] parser video frame data: %x %x %x %x %x ... \n";
	if (packet->readLine)
		packet->readLine->Write(RepeatedWarning::NowMs(), format, head[0], head[1], head[2], head[3], head[4]);
	else
		CXLogDebug(format, head[0], head[1], head[2], head[3], head[4]);
	// Marking the packet consumed is what makes the next call return -1.
	packet->length = 0;
	return count;
}

int findDecoderByName(const char *name, DecoderLookupResult *found)
{
	// Answers 0 when nothing is found; found is written only on success, and then with the codec's
	// own name strings.
	if (name == nullptr || found == nullptr) return 0;
	const AVCodec *codec = avcodec_find_decoder_by_name(name);
	if (codec == nullptr) return 0;
	found->codec = codec;
	found->name = codec->name;
	found->longName = codec->long_name;
	return 1;
}

VideoDecoder::VideoDecoder() {}

VideoDecoder::~VideoDecoder()
{
	// The codec context is freed before the two failure warnings are flushed.
	closeContext();
	_sendFailed.Flush();
	_receiveFailed.Flush();
}

int VideoDecoder::softwareThreadCount(int reported)
{
	// Clamps the count to 2 to 4 threads, and uses 4 for unknown or single-core counts: 8 gives 4,
	// 3 gives 3, and 1 or 0 (hardware_concurrency's unknown) give 4.
	return (reported > 4 || reported <= 1) ? 4 : reported;
}

int VideoDecoder::open(AVFormatContext *stream, bool hardware)
{
	// An open decoder must be closed with closeContext before it can open again.
	if (_open) return -1;
	if (stream == nullptr) {
		CXLogError("[Video Decoder] video format context is null.\n");
		return -1;
	}
	const AVCodec *codec = nullptr;
	AVCodecParameters *parameters = nullptr;
	// Only stream 0 is considered; a context with no streams ends in the codec-not-found error.
	if (stream->nb_streams > 0 && stream->streams[0] != nullptr) {
		parameters = stream->streams[0]->codecpar;
		codec = avcodec_find_decoder(parameters->codec_id);
	}
	if (codec == nullptr) {
		CXLogError("[Video Decoder] video codec not found.");
		return -1;
	}
	_stream = stream;

	VideoDecodeTarget target = videoDecodeTarget();
	if (hardware) {
		// A target that takes software frames needs no device type; the format is recorded as
		// planar 4:2:0, so the parameter copy below runs.
		if (target.softwareFrames) {
			_hardwarePixelFormat = AV_PIX_FMT_YUV420P;
		} else {
			AVHWDeviceType type = av_hwdevice_find_type_by_name(target.deviceTypeName);
			if (type == AV_HWDEVICE_TYPE_NONE) {
				CXLogError("[Video Decoder] Device type %s is not supported.", target.deviceTypeName);
				return -1;
			}
			AVPixelFormat format = hardwareFormatOf(codec, type);
			if (format == AV_PIX_FMT_NONE) {
				CXLogError("[Video Decoder] Decoder %s does not support device type %s.\n", codec->name,
					av_hwdevice_get_type_name(type));
				return -1;
			}
			_hardwarePixelFormat = format;
		}
	}

	AVCodecContext *context = avcodec_alloc_context3(codec);
	if (context == nullptr) {
		CXLogError("[Video Decoder] avcodec_alloc_context3() failed.");
		return -1;
	}
	// The coded size comes from the probe on every path. The full parameter copy on the next line
	// depends on _hardwarePixelFormat. That value is still -1 on a first software open, but it
	// stays set after an earlier hardware open because closeContext does not reset it.
	context->coded_width = parameters->width;
	context->coded_height = parameters->height;
	// A first software open relies on the parameter sets inside the stream.
	if (_hardwarePixelFormat != -1) avcodec_parameters_to_context(context, parameters);
	if (hardware) {
		context->get_format = answerHardwareFormat;
		// A hardware decode runs on one thread, and the get_format callback chooses its format.
		context->thread_count = 1;
	} else {
		context->thread_type = FF_THREAD_SLICE;
		context->thread_count = softwareThreadCount((int)std::thread::hardware_concurrency());
		// Reset so that hardwarePixelFormat reports -1 for a software decoder.
		_hardwarePixelFormat = -1;
	}
	// Low delay, together with output of corrupt and pre-keyframe pictures, lets each frame yield
	// a picture instead of being held back or dropped.
	context->flags |= AV_CODEC_FLAG_LOW_DELAY | AV_CODEC_FLAG_OUTPUT_CORRUPT;
	context->flags2 |= AV_CODEC_FLAG2_SHOW_ALL;

	if (avcodec_open2(context, codec, nullptr) < 0) {
		CXLogError("[Video Decoder] cannot open decoder.");
		avcodec_free_context(&context);
		return -1;
	}
	CXLogInfo("[Video Decoder] video decoder support %s.", target.deviceTypeName);
	_codecContext = context;
	// State changes only after avcodec_open2 succeeds, so a failed open leaves the object closed.
	_hardware = hardware ? 1 : 0;
	_open = 1;
	return 0;
}

int VideoDecoder::decode(const uint8_t *data, int length, VideoFramePtr *picture)
{
	if (!_open || _codecContext == nullptr) return -1;
	// The packet borrows the caller's bytes; its holder frees only the packet struct.
	VideoPacketPtr packet = makePacketHolder(av_packet_alloc());
	if (!packet) return AVERROR(ENOMEM);
	packet->data = const_cast<uint8_t *>(data);
	packet->size = length;
	char text[kErrorTextSize];
	// One send and one receive per call mean at most one picture comes out; a picture the decoder
	// still holds comes out on a later call.
	int result = avcodec_send_packet(_codecContext, packet.get());
	if (result < 0) {
		av_strerror(result, text, sizeof(text));
		_sendFailed.Write(RepeatedWarning::NowMs(), "avcodec_send_packet failed, code:%d, info:%s", result, text);
		return result;
	}
	VideoFramePtr frame = makeFrameHolder(av_frame_alloc());
	if (!frame) return AVERROR(ENOMEM);
	result = avcodec_receive_frame(_codecContext, frame.get());
	// EAGAIN means the decoder wants more input before it can produce a picture, so it is reported
	// as 0, not as an error.
	if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return 0;
	if (result < 0) {
		av_strerror(result, text, sizeof(text));
		_receiveFailed.Write(RepeatedWarning::NowMs(), "avcodec_receive_frame failed, code:%d, info:%s", result,
			text);
		return result;
	}
	// picture may be null when the caller only wants the status.
	if (picture) *picture = frame;
	// A produced picture must read as one even if FFmpeg kept no size.
	return frame->pkt_size > 0 ? frame->pkt_size : 1;
}

void VideoDecoder::closeContext()
{
	// avcodec_free_context nulls _codecContext, so repeated calls do nothing more; _hardware and
	// _hardwarePixelFormat keep their values.
	if (_codecContext) avcodec_free_context(&_codecContext);
	_open = 0;
}

int VideoDecoder::codecId() const
{
	// These getters answer 0 while no context exists, that is before open or after closeContext.
	return _codecContext ? (int)_codecContext->codec_id : 0;
}

int VideoDecoder::width() const
{
	return _codecContext ? _codecContext->width : 0;
}

int VideoDecoder::height() const
{
	return _codecContext ? _codecContext->height : 0;
}

int VideoDecoder::codedWidth() const
{
	return _codecContext ? _codecContext->coded_width : 0;
}

int VideoDecoder::codedHeight() const
{
	return _codecContext ? _codecContext->coded_height : 0;
}
