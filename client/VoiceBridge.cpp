/*
 * Carries out voice-chat commands in order on one voice thread. enqueueCommand copies each command
 * into a ring of 60 slots of 868 bytes. threadBody loads the SDK module and takes its context,
 * then loops: step either carries out one command through carryOut or polls the SDK. While an
 * EnterRoom is outstanding, step holds back further commands. stop joins the thread, whose
 * detachSdk drops what is still queued, exits the room and uninitialises, and then clears the
 * status flags.
 */
#include "VoiceBridge.h"

#include <string.h>

#include <chrono>
#include <string>

#include "CXLog.h"
#include "platform/ModuleLoader.h"
#include "system/byteorder.h"
#include "PlatformThreads.h"

namespace {

#define VOICE_SDK_MODULE_FILE "libgmesdk.so"

// A C text inside a fixed field, cut at the field's end when the server
// left no zero byte.
std::string fieldText(const uint8_t *command, int offset, int size)
{
	// strnlen stops at the first zero byte or after size bytes, so a 64-byte room-id field with no
	// zero gives a 64-character string and never reads past the field.
	const char *p = (const char *)command + offset;
	return std::string(p, strnlen(p, (size_t)size));
}

}  // namespace

void EventCallback::OnEvent(int type, const char *data)
{
	CXLogInfo("[GME-SDK] OnEvent, type:%d,  data:%s", type, data ? data : "");
}

VoiceBridge &VoiceBridge::instance()
{
	// Built on the first call; its destructor runs at process exit and calls stop, which joins a
	// voice thread still running.
	static VoiceBridge bridge;
	return bridge;
}

VoiceBridge::VoiceBridge()
	: _stop(false),
	  _ring((size_t)VOICE_RING_SLOTS * VOICE_COMMAND_SIZE, 0),
	  _writeIndex(0),
	  _readIndex(0),
	  _count(0),
	  _getInstance(nullptr),
	  _genAuthBuffer(nullptr),
	  _sdkModule(nullptr),
	  _context(nullptr),
	  _authLength(0),
	  _enterPending(false),
	  _roomEntered(false),
	  _micOn(false),
	  _speakerOn(false)
{
}

VoiceBridge::~VoiceBridge()
{
	stop();
	// The SDK module stays loaded: its context may outlive this object.
}

bool VoiceBridge::bindSdk()
{
	// A module that loaded but lacked a symbol stays loaded; the next call repeats only the two
	// lookups.
	if (_getInstance && _genAuthBuffer) return true;
	if (!_sdkModule) {
		std::string error;
		_sdkModule = loadModule(VOICE_SDK_MODULE_FILE, &error);
		if (!_sdkModule) {
			CXLogError("[GME-SDK] %s not loaded: %s", VOICE_SDK_MODULE_FILE, error.c_str());
			return false;
		}
	}
	_getInstance = (ITMGContextGetInstanceFn)moduleSymbol(_sdkModule, "ITMGContextGetInstance");
	_genAuthBuffer = (QAVSDK_AuthBuffer_GenAuthBufferFn)moduleSymbol(_sdkModule, "QAVSDK_AuthBuffer_GenAuthBuffer");
	return _getInstance && _genAuthBuffer;
}

void VoiceBridge::start()
{
	std::lock_guard<std::mutex> guard(_voiceLock);
	// A second start while a thread runs does nothing; clearing _stop lets a thread started after
	// a stop keep running.
	if (_thread.joinable()) return;
	_stop.store(false);
	_thread = std::thread(&VoiceBridge::threadBody, this);
}

void VoiceBridge::stop()
{
	std::lock_guard<std::mutex> guard(_voiceLock);
	if (!_thread.joinable()) return;
	_stop.store(true);
	// Joined first, so the thread has finished detachSdk before its context and flags are cleared.
	_thread.join();
	_context = nullptr;
	_enterPending = false;
	_roomEntered.store(false);
	_micOn.store(false);
	_speakerOn.store(false);
}

bool VoiceBridge::threadExists()
{
	std::lock_guard<std::mutex> guard(_voiceLock);
	return _thread.joinable();
}

bool VoiceBridge::enqueueCommand(const void *message, size_t length)
{
	// Only the dispatcher moves _writeIndex and only the voice thread moves _readIndex. A slot is
	// reused only after step has copied it out and decremented _count. With 60 commands queued, a
	// new one is dropped.
	if (_count.load() >= VOICE_RING_SLOTS) return false;
	uint8_t *slot = &_ring[(size_t)_writeIndex * VOICE_COMMAND_SIZE];
	const size_t copied = length < (size_t)VOICE_COMMAND_SIZE ? length : (size_t)VOICE_COMMAND_SIZE;
	// Longer messages are cut to 868 bytes, and shorter ones read as zero past their end. A
	// 10-byte message keeps its type byte at offset 2, and every later field reads as zero or an
	// empty string.
	memset(slot, 0, VOICE_COMMAND_SIZE);
	if (message && copied) memcpy(slot, message, copied);
	_writeIndex = (_writeIndex + 1) % VOICE_RING_SLOTS;
	_count.fetch_add(1);
	return true;
}

bool VoiceBridge::attachSdk()
{
	_context = bindSdk() ? _getInstance() : nullptr;
	if (!_context) {
		CXLogError("[GME-SDK] Get instance failed");
		return false;
	}
	_context->SetTMGDelegate(&_events);
	// _authLength stays 0 until an AUTH command fills the buffer, so an ENTER_ROOM before any AUTH
	// passes an empty auth buffer.
	_auth.assign(VOICE_AUTH_BUFFER_SIZE, 0);
	_authLength = 0;
	return true;
}

void VoiceBridge::detachSdk()
{
	// Only the read index moves: the queued commands are dropped, not carried out.
	while (_count.load() > 0) {
		_readIndex = (_readIndex + 1) % VOICE_RING_SLOTS;
		_count.fetch_sub(1);
	}
	if (_context) {
		_context->ExitRoom();
		_context->Uninit();
	}
}

void VoiceBridge::threadBody()
{
	setThreadName("voice");
	if (!attachSdk()) return;
	while (!_stop.load()) {
		_roomEntered.store(_context->IsRoomEntered());
		// The thread sleeps only when no command ran, so queued commands run back to back.
		if (step() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(VOICE_IDLE_SLEEP_MS));
	}
	detachSdk();
}

int VoiceBridge::step()
{
	if (!_context) return 0;
	if (_count.load() == 0) {
		_context->Poll();
		return 0;
	}
	// After EnterRoom, later commands stay queued and the SDK keeps being polled until it reports
	// the room entered. If that never happens, the ring fills and enqueueCommand starts dropping.
	if (_enterPending) {
		if (!_context->IsRoomEntered()) {
			_context->Poll();
			return 0;
		}
		_enterPending = false;
	}
	uint8_t command[VOICE_COMMAND_SIZE];
	// Copied out before _count drops, so the dispatcher cannot overwrite the slot while carryOut
	// reads it.
	memcpy(command, &_ring[(size_t)_readIndex * VOICE_COMMAND_SIZE], VOICE_COMMAND_SIZE);
	_readIndex = (_readIndex + 1) % VOICE_RING_SLOTS;
	_count.fetch_sub(1);
	carryOut(command);
	return 1;
}

void VoiceBridge::carryOut(const uint8_t *command)
{
	ITMGContext *sdk = _context;
	ITMGAudioCtrl *audio = sdk->GetAudioCtrl();
	// Read for every type; INIT, AUTH, BLOCK and UNBLOCK use it.
	const std::string openId = fieldText(command, VOICE_OFFSET_OPEN_ID, VOICE_ID_SIZE);
	int ret = 0;
	switch (command[VOICE_OFFSET_TYPE]) {
	case VOICE_CMD_INIT:
		sdk->Init(fieldText(command, VOICE_OFFSET_APP_ID, VOICE_ID_SIZE).c_str(), openId.c_str());
		break;
	case VOICE_CMD_UNINIT:
		CXLogInfo("[GME-SDK]Uninit");
		sdk->Uninit();
		break;
	case VOICE_CMD_AUTH:
		// The returned length is kept with _auth for the next ENTER_ROOM.
		_authLength = _genAuthBuffer(byteorder::getLe32(command + VOICE_OFFSET_APP_NUMBER),
			fieldText(command, VOICE_OFFSET_ROOM_ID, VOICE_ID_SIZE).c_str(), openId.c_str(),
			fieldText(command, VOICE_OFFSET_KEY, VOICE_KEY_SIZE).c_str(), _auth.data(), VOICE_AUTH_BUFFER_SIZE);
		break;
	case VOICE_CMD_ENTER_ROOM:
		// Leaves a room already entered before entering the new one.
		if (sdk->IsRoomEntered()) sdk->ExitRoom();
		sdk->EnterRoom(fieldText(command, VOICE_OFFSET_ROOM_ID, VOICE_ID_SIZE).c_str(),
			(int)byteorder::getLe32(command + VOICE_OFFSET_ROOM_TYPE), (const char *)_auth.data(), _authLength);
		_enterPending = true;
		break;
	case VOICE_CMD_EXIT_ROOM:
		CXLogInfo("[GME-SDK] ExitRoom");
		sdk->ExitRoom();
		break;
	case VOICE_CMD_MIC: {
		const bool on = byteorder::getLe32(command + VOICE_OFFSET_MIC) != 0;
		CXLogInfo("[GME-SDK] EnableMic:%d", on ? 1 : 0);
		ret = audio->EnableMic(on);
		// The flag records the requested state whatever EnableMic returned.
		_micOn.store(on);
		if (ret != 0) CXLogError("[GME-SDK] EnableMic failed, ret=%d", ret);
		break;
	}
	case VOICE_CMD_SPEAKER: {
		const bool on = byteorder::getLe32(command + VOICE_OFFSET_SPEAKER) != 0;
		CXLogInfo("[GME-SDK] EnableSpeaker:%d", on ? 1 : 0);
		_speakerOn.store(on);
		ret = audio->EnableSpeaker(on);
		if (ret != 0) CXLogError("[GME-SDK] EnableSpeaker failed, ret=%d", ret);
		break;
	}
	case VOICE_CMD_LOOPBACK: {
		const bool on = byteorder::getLe32(command + VOICE_OFFSET_LOOPBACK) != 0;
		CXLogInfo("[GME-SDK] EnableLoopBack:%d", on ? 1 : 0);
		ret = audio->EnableLoopBack(on);
		if (ret != 0) CXLogError("[GME-SDK] EnableLoopBack failed, ret=%d", ret);
		break;
	}
	case VOICE_CMD_BLOCK:
		CXLogInfo("[GME-SDK] AddAudioBlackList: %s", openId.c_str());
		ret = audio->AddAudioBlackList(openId.c_str());
		if (ret != 0) CXLogError("[GME-SDK] AddAudioBlackList failed, ret=%d", ret);
		break;
	case VOICE_CMD_UNBLOCK:
		CXLogInfo("[GME-SDK] RemoveAudioBlackList: %s", openId.c_str());
		ret = audio->RemoveAudioBlackList(openId.c_str());
		if (ret != 0) CXLogError("[GME-SDK] RemoveAudioBlackList failed, ret=%d", ret);
		break;
	case VOICE_CMD_MIC_VOLUME: {
		const int volume = (int)byteorder::getLe32(command + VOICE_OFFSET_VOLUME);
		CXLogInfo("[GME-SDK] SetMicVolume: %d", volume);
		ret = audio->SetMicVolume(volume);
		if (ret != 0) CXLogError("[GME-SDK] SetMicVolume failed, ret=%d", ret);
		break;
	}
	case VOICE_CMD_SPEAKER_VOLUME: {
		const int volume = (int)byteorder::getLe32(command + VOICE_OFFSET_VOLUME);
		CXLogInfo("[GME-SDK] SetSpeakerVolume: %d", volume);
		ret = audio->SetSpeakerVolume(volume);
		if (ret != 0) CXLogError("[GME-SDK] SetSpeakerVolume failed, ret=%d", ret);
		break;
	}
	case VOICE_CMD_VOICE_TYPE: {
		const int type = (int)byteorder::getLe32(command + VOICE_OFFSET_VOICE_TYPE);
		CXLogInfo("[GME-SDK] SetVoiceType: %d", type);
		ret = sdk->GetAudioEffectCtrl()->SetVoiceType(type);
		if (ret != 0) CXLogError("[GME-SDK] SetVoiceType failed, ret=%d", ret);
		break;
	}
	// Unknown types are taken off the queue without any SDK call.
	default:
		break;
	}
}
