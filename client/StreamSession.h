// StreamSession: the streaming engine's connection stages. startConnection
// takes the three callback tables (filled by the media-stream thread with
// its adapters, MediaStream.h) and runs the stages in order; from then on
// the engine's threads hand frames, audio and status reports upwards only
// through those tables. The stages are unwound in reverse by
// stopConnection, and every report that a component has failed goes
// through one termination thread.
#ifndef PLAYWIRE_STREAMSESSION_H
#define PLAYWIRE_STREAMSESSION_H

#include <stdint.h>

#include <string>

#include "callbacks.h"

// Connection stages as the listener hears of them.
enum {
	STAGE_NONE = 0,
	STAGE_PLATFORM_INIT = 1,
	STAGE_NAME_RESOLUTION = 2,
	STAGE_CONTROL_STREAM_INIT = 4,
	STAGE_VIDEO_STREAM_INIT = 5,
	STAGE_AUDIO_STREAM_INIT = 6,
	STAGE_INPUT_STREAM_INIT = 7,
	STAGE_CONTROL_STREAM_START = 8,
	STAGE_VIDEO_STREAM_START = 9,
	STAGE_AUDIO_STREAM_START = 10,
	STAGE_INPUT_STREAM_START = 11,
};

// The version texts the session presents to the server; the first number
// of the application version picks the control-stream tables.
#define STREAM_APP_VERSION    "7.1.415.0"
#define STREAM_SECOND_VERSION "3.19.0.94"

// The audio stream the audio table's initialise slot is handed: Opus at
// 48 kHz, stereo, 5 ms frames.
extern const AudioStreamDescription g_streamAudioDescription;

//---------------------------------------------------------------------
// The session
//---------------------------------------------------------------------
// Runs the stages in order; 0, or the failing stage's error (-1 for a bad
// application version). A failed start has already been unwound.
// submitFrame, when given, is the video table's frame slot for frames
// whose storage (with the decoder's padding behind it) comes along: the
// demultiplexer hands them over without a copy; null: submitFrameData.
int startConnection(const ServerInformation *serverInfo, const SessionConfiguration *config,
	const ConnectionListenerCallbacks *listener, const DecoderRendererCallbacks *video,
	const AudioRendererCallbacks *audio, int (*submitFrame)(const MediaPacket &packet, int frameNumber) = nullptr);
// Unwinds whatever stages have started; safe after a failed start and
// when nothing was started.
void stopConnection(void);

// The listener's connection-terminated slot as the engine sees it: the
// first report of a running session starts the "AsyncTerm" thread, which
// hands the error to the listener's own slot.
void AsyncTerm(int error);

// How far startConnection got (STAGE_*).
int streamSessionStage(void);

// The quality index whose bitrate preset equals kbps (1 low, 2 medium,
// 3 high; the last match wins), 0 when none does.
int streamQualityIndex(uint32_t kbps);

#endif
