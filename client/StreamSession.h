// StreamSession: connects the streaming engine to the player. The
// media-stream thread fills the three callback tables with the adapters
// below, runs the connection stages in order and hands the player its
// options; from then on the engine's threads call the adapters. The stages
// are unwound in reverse by stopConnection, and every report that a
// component has failed goes through one termination thread.
#ifndef PLAYWIRE_STREAMSESSION_H
#define PLAYWIRE_STREAMSESSION_H

#include <stdint.h>

#include <string>

#include "callbacks.h"
#include "OverlayMessage.h"

struct SDL_Window;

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
// What the session needs of the player and of the client's context
//---------------------------------------------------------------------
class SessionPlayer {
public:
	virtual ~SessionPlayer() {}

	// 0 when queued, negative when the player needs an IDR frame.
	virtual int pushVideoData(const MediaPacket &packet) = 0;
	virtual int pushAudioData(const MediaPacket &packet) = 0;
	virtual int getAdaptiveFps() = 0;
	virtual int setStreamOptions(const PlayerOptions &options) = 0;
	// message is null when hiding.
	virtual int showMessage(bool show, const OverlayMessage *message) = 0;

	// The client context.
	virtual SDL_Window *window() = 0;
	virtual bool balanceExhausted() = 0;
	// Clears the main loop's running flag.
	virtual void stopRunning() = 0;
	// One video frame of length bytes for the statistics counters.
	virtual void countVideoFrame(int length) = 0;
	// The command line's user name and password.
	virtual std::string userName() = 0;
	virtual std::string password() = 0;
};

// The player the adapters talk to: the one the shell wired in, else one
// that takes nothing. Set it before the stream starts; null drops it.
void setSessionPlayer(SessionPlayer *player);
SessionPlayer &sessionPlayer(void);

//---------------------------------------------------------------------
// Frame bookkeeping of one submitting thread
//---------------------------------------------------------------------
class DecodeUnitBuilder {
public:
	// Bytes allocated behind every frame copy.
	enum {
		FRAME_PADDING = 64
	};

	DecodeUnitBuilder();
	virtual ~DecodeUnitBuilder();

	DecodeUnitBuilder(const DecodeUnitBuilder &) = delete;
	DecodeUnitBuilder &operator=(const DecodeUnitBuilder &) = delete;

	// Both 0, or -1 when the player wants an IDR frame.
	virtual int submitDecodeUnit(const DecodeUnit *unit);
	virtual int submitFrameData(const uint8_t *data, int length, int frameNumber);
	// The same for a frame whose storage (with FRAME_PADDING zero bytes
	// behind it) comes along: handed on without a copy.
	int submitFrame(const MediaPacket &packet, int frameNumber);

	// The calling thread's builder, created on first use and destroyed
	// with the thread.
	static DecodeUnitBuilder &forThisThread(void);

	int32_t framesReceived;
	int32_t framesExpected;
	int32_t framesMissing;
	uint32_t firstFrameTime;  // SDL ticks of the first frame
	int32_t lastFrameNumber;  // 0: none yet

private:
	void countFrame(int frameNumber);
	int deliver(const MediaPacket &packet);
};

//---------------------------------------------------------------------
// The session
//---------------------------------------------------------------------
// The media-stream thread's body; always 0. Takes a context argument only
// so that it fits thread starters of that shape.
int mediaStreamThreadProc(void *unused = nullptr);

// Runs the stages in order; 0, or the failing stage's error (-1 for a bad
// application version). A failed start has already been unwound.
int startConnection(const ServerInformation *serverInfo, const SessionConfiguration *config,
	const ConnectionListenerCallbacks *listener, const DecoderRendererCallbacks *video,
	const AudioRendererCallbacks *audio);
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

// The adapters.
int drSubmitDecodeUnit(DecodeUnit *unit);
int drSubmitFrameData(const uint8_t *data, int length, int frameNumber);
int drSubmitFrame(const MediaPacket &packet, int frameNumber);
int arDecodeAndPlaySample(const char *data, int length);
void clConnectionStatusUpdate(int status);

#endif
