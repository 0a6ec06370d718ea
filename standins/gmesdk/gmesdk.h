// The voice SDK's interface as the streaming client drives it: a context
// singleton with room, audio and effect controls, an event delegate, and the
// generator of the room's authentication buffer.
//
// This library is a stand-in: a deterministic in-process state machine that
// records every call, so the client's voice bridge can be tested. The
// gmesdk_standin_* functions are for tests only.
#ifndef GMESDK_H
#define GMESDK_H

#include <stdint.h>

#define GMESDK_API extern "C" __attribute__((visibility("default")))

// Results of the SDK's calls.
enum {
	GMESDK_OK = 0,
	GMESDK_ERR_NOT_INITIALISED = 1101,
	GMESDK_ERR_NOT_IN_ROOM = 1201,
	GMESDK_ERR_INVALID_ARGUMENT = 1004,
};

// Event types the delegate receives.
enum {
	GMESDK_EVENT_ENTER_ROOM = 1,
	GMESDK_EVENT_EXIT_ROOM = 2,
};

class ITMGDelegate {
public:
	virtual ~ITMGDelegate() {}
	virtual void OnEvent(int type, const char *data) = 0;
};

class ITMGAudioCtrl {
public:
	virtual int EnableMic(bool enable) = 0;
	virtual int EnableSpeaker(bool enable) = 0;
	virtual int EnableLoopBack(bool enable) = 0;
	virtual int AddAudioBlackList(const char *openId) = 0;
	virtual int RemoveAudioBlackList(const char *openId) = 0;
	virtual int SetMicVolume(int volume) = 0;
	virtual int SetSpeakerVolume(int volume) = 0;

protected:
	virtual ~ITMGAudioCtrl() {}
};

class ITMGAudioEffectCtrl {
public:
	virtual int SetVoiceType(int type) = 0;

protected:
	virtual ~ITMGAudioEffectCtrl() {}
};

class ITMGContext {
public:
	virtual int SetTMGDelegate(ITMGDelegate *delegate) = 0;
	// Delivers pending events to the delegate on the calling thread.
	virtual void Poll() = 0;
	virtual int Init(const char *appId, const char *openId) = 0;
	virtual int Uninit() = 0;
	// Asynchronous: the room counts as entered after later polls.
	virtual int EnterRoom(const char *roomId, int roomType, const char *authBuffer, int authLength) = 0;
	virtual int ExitRoom() = 0;
	virtual bool IsRoomEntered() = 0;
	virtual ITMGAudioCtrl *GetAudioCtrl() = 0;
	virtual ITMGAudioEffectCtrl *GetAudioEffectCtrl() = 0;

protected:
	virtual ~ITMGContext() {}
};

typedef ITMGContext *(*ITMGContextGetInstanceFn)(void);
typedef int (*QAVSDK_AuthBuffer_GenAuthBufferFn)(unsigned int appId, const char *roomId,
	const char *openId, const char *key, unsigned char *out, unsigned int outSize);

GMESDK_API ITMGContext *ITMGContextGetInstance(void);
// The length of the buffer written to `out`, or -1 when it does not fit.
GMESDK_API int QAVSDK_AuthBuffer_GenAuthBuffer(unsigned int appId, const char *roomId,
	const char *openId, const char *key, unsigned char *out, unsigned int outSize);

// Test side of the stand-in.
// Forgets the recorded calls and returns the state machine to its start.
GMESDK_API void gmesdk_standin_reset(void);
// How many polls after EnterRoom the room counts as entered (default 1).
GMESDK_API void gmesdk_standin_set_enter_polls(int polls);
GMESDK_API int gmesdk_standin_call_count(void);
// Copies call `index` ("Name(arg,...)=result") into `buffer`; its length, or
// -1 for an index out of range.
GMESDK_API int gmesdk_standin_call(int index, char *buffer, int size);
// Polls seen since the reset (they are not recorded as calls).
GMESDK_API int gmesdk_standin_poll_count(void);

typedef void (*gmesdk_standin_reset_fn)(void);
typedef void (*gmesdk_standin_set_enter_polls_fn)(int);
typedef int (*gmesdk_standin_call_count_fn)(void);
typedef int (*gmesdk_standin_call_fn)(int, char *, int);
typedef int (*gmesdk_standin_poll_count_fn)(void);

#endif
