// A deterministic voice SDK: no audio, no network. Init, room entry (which
// completes after a set number of polls) and the controls follow a small
// state machine; every call except Poll is recorded with its arguments and
// result.
#include "gmesdk.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Declared ahead because the control classes hold a pointer to the context and call its Control
// and BlockList.
class StandinContext;

// Guards g_calls and g_polls; _stateLock is always released before this lock is taken, so the two
// are never held together.
std::mutex g_lock;
std::vector<std::string> g_calls;
int g_polls = 0;

// Null shows as "(null)": Init(nullptr, "p") records "Init((null),p)=1004".
std::string Text(const char *s)
{
	return s ? std::string(s) : std::string("(null)");
}

// Appends "call=result" and returns the result, so callers can end with return Record(...).
int Record(const std::string &call, int result)
{
	std::lock_guard<std::mutex> guard(g_lock);
	g_calls.push_back(call + "=" + std::to_string(result));
	return result;
}

// Keeps no state: the switch and volume calls go to the context's Control, and the two list calls
// go to its BlockList.
class StandinAudioCtrl : public ITMGAudioCtrl {
public:
	explicit StandinAudioCtrl(StandinContext *context) : _context(context) {}
	int EnableMic(bool enable) override;
	int EnableSpeaker(bool enable) override;
	int EnableLoopBack(bool enable) override;
	int AddAudioBlackList(const char *openId) override;
	int RemoveAudioBlackList(const char *openId) override;
	int SetMicVolume(int volume) override;
	int SetSpeakerVolume(int volume) override;

private:
	StandinContext *_context;
};

class StandinEffectCtrl : public ITMGAudioEffectCtrl {
public:
	explicit StandinEffectCtrl(StandinContext *context) : _context(context) {}
	int SetVoiceType(int type) override;

private:
	StandinContext *_context;
};

class StandinContext : public ITMGContext {
public:
	StandinContext() : _audio(this), _effect(this) {}

	// Restores every field except _room, which each accepted EnterRoom rewrites before Poll reads
	// it; the recorded calls are cleared by gmesdk_standin_reset.
	void Reset()
	{
		std::lock_guard<std::mutex> guard(_stateLock);
		_delegate = nullptr;
		_initialised = false;
		_inRoom = false;
		_entering = false;
		_pollsLeft = 0;
		_enterPolls = 1;
		_blockList.clear();
	}
	// A negative count becomes 0. The count is copied at the next EnterRoom, so an entry already
	// counting down keeps its count. 0 and 1 both finish on the first Poll, and 3 finishes on the
	// third.
	void SetEnterPolls(int polls)
	{
		std::lock_guard<std::mutex> guard(_stateLock);
		_enterPolls = polls < 0 ? 0 : polls;
	}

	// Records only "set" or "null", never the address, so records match across runs.
	int SetTMGDelegate(ITMGDelegate *delegate) override
	{
		{
			std::lock_guard<std::mutex> guard(_stateLock);
			_delegate = delegate;
		}
		return Record(std::string("SetTMGDelegate(") + (delegate ? "set" : "null") + ")", GMESDK_OK);
	}

	// With a count of 2, the first Poll leaves 1 and the second reaches 0, sets _inRoom and fires
	// one ENTER_ROOM with the room id. The event is raised after the lock is released, so the
	// delegate may call back into the context. Every Poll is counted, but none is recorded.
	void Poll() override
	{
		ITMGDelegate *delegate = nullptr;
		bool entered = false;
		std::string room;
		{
			std::lock_guard<std::mutex> guard(_stateLock);
			if (_entering) {
				if (_pollsLeft > 0) --_pollsLeft;
				if (_pollsLeft == 0) {
					_entering = false;
					_inRoom = true;
					entered = true;
					room = _room;
				}
			}
			delegate = _delegate;
		}
		{
			std::lock_guard<std::mutex> guard(g_lock);
			++g_polls;
		}
		if (entered && delegate) delegate->OnEvent(GMESDK_EVENT_ENTER_ROOM, room.c_str());
	}

	// Both ids must be non-null and non-empty; a failed Init records 1004 and keeps an earlier
	// success in force.
	int Init(const char *appId, const char *openId) override
	{
		int result = GMESDK_ERR_INVALID_ARGUMENT;
		if (appId && openId && *appId && *openId) {
			std::lock_guard<std::mutex> guard(_stateLock);
			_initialised = true;
			result = GMESDK_OK;
		}
		return Record("Init(" + Text(appId) + "," + Text(openId) + ")", result);
	}

	// Always returns OK; it drops a room or a pending entry without EXIT_ROOM and keeps the
	// delegate and the block list.
	int Uninit() override
	{
		{
			std::lock_guard<std::mutex> guard(_stateLock);
			_initialised = false;
			_inRoom = false;
			_entering = false;
		}
		return Record("Uninit()", GMESDK_OK);
	}

	// Initialisation is checked first, so bad arguments before Init give 1101. The buffer's bytes
	// are neither read nor recorded, and a second accepted call restarts the countdown.
	int EnterRoom(const char *roomId, int roomType, const char *authBuffer, int authLength) override
	{
		int result;
		{
			std::lock_guard<std::mutex> guard(_stateLock);
			if (!_initialised) {
				result = GMESDK_ERR_NOT_INITIALISED;
			} else if (!roomId || !*roomId || !authBuffer || authLength <= 0) {
				result = GMESDK_ERR_INVALID_ARGUMENT;
			} else {
				_room = roomId;
				_inRoom = false;
				_entering = true;
				_pollsLeft = _enterPolls;
				result = GMESDK_OK;
			}
		}
		return Record("EnterRoom(" + Text(roomId) + "," + std::to_string(roomType) + "," +
				std::to_string(authLength) + ")",
			result);
	}

	// Returns OK for an entered room or a pending entry. Only a fully entered room with a delegate
	// gets EXIT_ROOM, which is raised after recording and outside the lock.
	int ExitRoom() override
	{
		int result;
		ITMGDelegate *delegate = nullptr;
		{
			std::lock_guard<std::mutex> guard(_stateLock);
			result = (_inRoom || _entering) ? GMESDK_OK : GMESDK_ERR_NOT_IN_ROOM;
			if (_inRoom) delegate = _delegate;
			_inRoom = false;
			_entering = false;
		}
		Record("ExitRoom()", result);
		if (delegate) delegate->OnEvent(GMESDK_EVENT_EXIT_ROOM, "");
		return result;
	}

	bool IsRoomEntered() override
	{
		std::lock_guard<std::mutex> guard(_stateLock);
		return _inRoom;
	}

	ITMGAudioCtrl *GetAudioCtrl() override { return &_audio; }
	ITMGAudioEffectCtrl *GetAudioEffectCtrl() override { return &_effect; }

	// Controls need an initialised SDK.
	int Control(const std::string &call)
	{
		// Only initialisation is checked, so controls succeed outside a room too.
		bool initialised;
		{
			std::lock_guard<std::mutex> guard(_stateLock);
			initialised = _initialised;
		}
		return Record(call, initialised ? GMESDK_OK : GMESDK_ERR_NOT_INITIALISED);
	}

	// Initialisation is checked before the id; a repeated add, or a remove of an absent id, still
	// returns OK.
	int BlockList(const std::string &call, const char *openId, bool add)
	{
		int result = GMESDK_ERR_NOT_INITIALISED;
		{
			std::lock_guard<std::mutex> guard(_stateLock);
			if (_initialised) {
				if (!openId || !*openId) {
					result = GMESDK_ERR_INVALID_ARGUMENT;
				} else {
					if (add) _blockList.insert(openId);
					else _blockList.erase(openId);
					result = GMESDK_OK;
				}
			}
		}
		return Record(call + "(" + Text(openId) + ")", result);
	}

private:
	// Guards the fields through _blockList; _inRoom and _entering are never both true.
	std::mutex _stateLock;
	ITMGDelegate *_delegate = nullptr;
	bool _initialised = false;
	bool _inRoom = false;
	bool _entering = false;
	int _pollsLeft = 0;
	int _enterPolls = 1;
	std::string _room;
	std::set<std::string> _blockList;
	StandinAudioCtrl _audio;
	StandinEffectCtrl _effect;
};

std::string Flag(const char *name, bool enable)
{
	return std::string(name) + "(" + (enable ? "1" : "0") + ")";
}

int StandinAudioCtrl::EnableMic(bool enable) { return _context->Control(Flag("EnableMic", enable)); }
int StandinAudioCtrl::EnableSpeaker(bool enable) { return _context->Control(Flag("EnableSpeaker", enable)); }
int StandinAudioCtrl::EnableLoopBack(bool enable) { return _context->Control(Flag("EnableLoopBack", enable)); }
int StandinAudioCtrl::AddAudioBlackList(const char *openId)
{
	return _context->BlockList("AddAudioBlackList", openId, true);
}
int StandinAudioCtrl::RemoveAudioBlackList(const char *openId)
{
	return _context->BlockList("RemoveAudioBlackList", openId, false);
}
int StandinAudioCtrl::SetMicVolume(int volume)
{
	return _context->Control("SetMicVolume(" + std::to_string(volume) + ")");
}
int StandinAudioCtrl::SetSpeakerVolume(int volume)
{
	return _context->Control("SetSpeakerVolume(" + std::to_string(volume) + ")");
}
int StandinEffectCtrl::SetVoiceType(int type)
{
	return _context->Control("SetVoiceType(" + std::to_string(type) + ")");
}

// Built once, on first use; ITMGContextGetInstance and the test functions all reach this instance.
StandinContext &Context()
{
	static StandinContext context;
	return context;
}

}  // namespace

GMESDK_API ITMGContext *ITMGContextGetInstance(void)
{
	return &Context();
}

// appId 1400, room "r1", openId "u" and key "abc" give "auth:1400:r1:u:3", 16 bytes copied without
// a terminating zero. An outSize of 16 fits, while 15 gives -1. The call is recorded either way.
GMESDK_API int QAVSDK_AuthBuffer_GenAuthBuffer(unsigned int appId, const char *roomId,
	const char *openId, const char *key, unsigned char *out, unsigned int outSize)
{
	// The key itself stays out of the buffer and the record; only its length.
	const size_t keyLength = key ? strlen(key) : 0;
	std::string auth = "auth:" + std::to_string(appId) + ":" + Text(roomId) + ":" + Text(openId) +
		":" + std::to_string(keyLength);
	int result = -1;
	if (out && auth.size() <= outSize) {
		memcpy(out, auth.data(), auth.size());
		result = (int)auth.size();
	}
	return Record("GenAuthBuffer(" + std::to_string(appId) + "," + Text(roomId) + "," + Text(openId) +
			",key" + std::to_string(keyLength) + "," + std::to_string(outSize) + ")",
		result);
}

// Also restores the entry count to 1, so it must be set again after a reset.
GMESDK_API void gmesdk_standin_reset(void)
{
	Context().Reset();
	std::lock_guard<std::mutex> guard(g_lock);
	g_calls.clear();
	g_polls = 0;
}

GMESDK_API void gmesdk_standin_set_enter_polls(int polls)
{
	Context().SetEnterPolls(polls);
}

GMESDK_API int gmesdk_standin_call_count(void)
{
	std::lock_guard<std::mutex> guard(g_lock);
	return (int)g_calls.size();
}

// snprintf keeps size-1 characters plus a terminator, but the full length is returned:
// "Uninit()=0" returns 10 and needs a size of 11. A null buffer or a size of 0 only asks for the
// length.
GMESDK_API int gmesdk_standin_call(int index, char *buffer, int size)
{
	std::lock_guard<std::mutex> guard(g_lock);
	if (index < 0 || index >= (int)g_calls.size()) return -1;
	const std::string &call = g_calls[index];
	if (buffer && size > 0) snprintf(buffer, (size_t)size, "%s", call.c_str());
	return (int)call.size();
}

GMESDK_API int gmesdk_standin_poll_count(void)
{
	std::lock_guard<std::mutex> guard(g_lock);
	return g_polls;
}
