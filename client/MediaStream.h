// The media-stream thread and the session's adapters: the shell's side of
// the stream session. The thread fills the video, audio and listener tables
// with the adapters below and starts the session; from then on the engine's
// threads call them, and they hand frames, audio packets and status
// messages to the player in use (ShellPlayer.h) and count the frames in the
// client context.
#ifndef PLAYWIRE_MEDIASTREAM_H
#define PLAYWIRE_MEDIASTREAM_H

#include <stdint.h>

#include "EngineLog.h"
#include "RepeatedWarning.h"
#include "callbacks.h"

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

	// A player that refuses every frame would have each refusal logged.
	RepeatedWarning _refused{&g_engineLogHook};
};

//---------------------------------------------------------------------
// The media-stream thread and the adapters
//---------------------------------------------------------------------
// The media-stream thread's body; always 0. Takes a context argument only
// so that it fits thread starters of that shape.
int mediaStreamThreadProc(void *unused = nullptr);
// Starts the media-stream thread; the stop joins it and then unwinds the
// session.
void startMediaStream(void);
void stopMediaStream(void);

int drSubmitDecodeUnit(DecodeUnit *unit);
int drSubmitFrameData(const uint8_t *data, int length, int frameNumber);
// A frame with its storage: handed to the player without a copy.
int drSubmitFrame(const MediaPacket &packet, int frameNumber);
int arDecodeAndPlaySample(const char *data, int length);
void clConnectionStatusUpdate(int status);

#endif
