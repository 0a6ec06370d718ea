// The media receive thread ("mediaRecv"): runs the RTP client against the
// server's video port, sorts each datagram into video (to the video
// demultiplexer) or audio (to the audio path), reconnects after a network
// change, and publishes the client's counters for the loss statistics.
#ifndef PLAYWIRE_MEDIARECV_H
#define PLAYWIRE_MEDIARECV_H

#include <stdint.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "AudioStream.h"
#include "CXLog.h"
#include "ControlStream.h"
#include "PlatformThreads.h"
#include "RepeatedWarning.h"
#include "VideoDemuxer.h"
#include "callbacks.h"
#include "source/rtpclient.h"

// What the media receive thread works with; the session fills it before
// the thread starts.
struct MediaStreamContext {
	std::string serverAddress;
	int videoPort = 0;
	std::string userName;
	std::string password;
	int32_t format = 0;  // the session configuration's format word
	DecoderRendererCallbacks video{};
	// Takes whole frames with their storage in place of the video table's
	// submitFrameData; null: the table's slot.
	int (*submitFrame)(const MediaPacket &packet, int frameNumber) = nullptr;
	ConnectionListenerCallbacks listener{};
};

// The engine's hooks into the statistics; installed by the start-up.
typedef void (*VideoLossHook)(float percent);
typedef void (*ReceivedBytesHook)(int bytes);
void setVideoLossHook(VideoLossHook hook);
void setReceivedBytesHook(ReceivedBytesHook hook);

// One receive loop: owns the RTP client and the demultiplexer.
class MediaReceiver {
public:
	MediaReceiver(const MediaStreamContext &context, ControlStream &control);
	virtual ~MediaReceiver();

	MediaReceiver(const MediaReceiver &) = delete;
	MediaReceiver &operator=(const MediaReceiver &) = delete;

	// Connects the client and starts the demultiplexer's delivery; false
	// when the client cannot listen.
	bool Start(const std::atomic<int> *stop);
	// Runs until stop is set (or a record cannot be allocated), then ends
	// the connection.
	void Run(const std::atomic<int> *stop);

	// Sorts one received datagram (record->data, length bytes). 1 when the
	// audio path kept the record, 0 when it may be reused. Malformed
	// datagrams are logged and dropped.
	int HandleDatagram(MediaReceiveRecord *record, int length);
	// The same for a datagram in the packet it was received into (owned
	// from here on): video stays in the packet, the rest is copied into
	// the record.
	int HandlePacket(MediaReceiveRecord *record, Brumeway::RtpPacket *packet);

	Brumeway::RtpClient &Client() { return _client; }
	streamCommon::VideoDemuxer *Demuxer() { return _demuxer.get(); }

private:
	bool Connect();
	// After a network change: ends the connection and reconnects until it
	// succeeds or stop is set.
	void Reconnect(const std::atomic<int> *stop);
	// Takes every waiting datagram; false when no record can be allocated.
	bool Drain();
	// A datagram other than video, in the record.
	int HandleOther(MediaReceiveRecord *record, int length);

	// Flushes the warnings' counts that are due.
	void TickWarnings();
	std::array<RepeatedWarning *, 6> Warnings()
	{
		return {&_oversized, &_badLength, &_shortVideo, &_unknownType, &_audioRefused, &_audioSample};
	}

	MediaStreamContext _context;
	ControlStream &_control;
	std::string _auth;
	Brumeway::RtpClient _client;
	std::unique_ptr<streamCommon::VideoDemuxer> _demuxer;
	MediaReceiveRecord *_record;
	uint32_t _audioCount;
	// What a flood of unwanted datagrams would log once each.
	RepeatedWarning _oversized;
	RepeatedWarning _badLength;
	RepeatedWarning _shortVideo;
	RepeatedWarning _unknownType;
	RepeatedWarning _audioRefused;
	// Every hundredth audio datagram, which a flood makes many a second.
	RepeatedWarning _audioSample{CXLOG_DEBUG};
};

// The context of the process-wide receive thread.
void mediaStreamConfigure(const MediaStreamContext &context);
// Starts "mediaRecv"; 0, or the thread starter's -1 (logged).
int startMediaRecv(void);
// Sets the thread's stop flag and joins it.
void stopMediaRecv(void);
// The thread body.
void mediaRecvProc(void *context);

// The media stream's network-change hook: the receive thread reconnects its
// RTP client.
void mediaStreamOnNetChange(void);
bool mediaStreamNetChangePending(void);

#endif
