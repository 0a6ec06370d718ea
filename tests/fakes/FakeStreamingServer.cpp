/*
 * Joins a media server and a control server into one fake game server. The control server's hooks
 * call OnMessage for every client message and OnAccepted for every connection. OnMessage
 * classifies and records the message under _lock and may answer an IDR request. The playing
 * methods feed the clip and audio lists to the media server under _playLock. The two locks are
 * never held together here: OnMessage releases _lock before AnswerIdrRequest takes _playLock.
 * Waiters block on _changed until enough matching messages are recorded.
 */
#include "fakes/FakeStreamingServer.h"

#include <chrono>
#include <thread>

#include "system/byteorder.h"

namespace fakes {

namespace {

// Message layout read below: byte 2 is the message type and byte 3 a sub-field; a control-stream
// message carries its tunnelled packet type as a little-endian 16-bit value right after the 4-byte
// header.
enum {
	MSGTYPE_CONTROL_STREAM = 253,
	MSGTYPE_PLAYER_INFO = 254,
	PLAYER_INFO_FRAMERATE = 4,
	MSGTYPE_LAUNCHER_COMMAND = 35,
	HEADER_SIZE = 4,
};

}  // namespace

FakeStreamingServer::FakeStreamingServer(Transport transport, uint32_t seed)
	: _media(seed), _control(transport)
{
	// The hooks run on the control server's side, once per message and once per accepted client.
	_control.SetHooks([this](const std::string &m) { OnMessage(m); }, [this]() { OnAccepted(); });
}

FakeStreamingServer::~FakeStreamingServer()
{
	Stop();
}

bool FakeStreamingServer::Start(const std::string &password, const std::string &host, int mediaPort,
	int controlPort)
{
	Stop();
	// Stop first, so a second Start restarts both servers; if control fails, media is stopped
	// again so neither is left running alone.
	if (!_media.Start(password, host, mediaPort)) return false;
	if (!_control.Start(host, controlPort)) {
		_media.Stop();
		return false;
	}
	// Kept for RestartControl, which takes no host.
	_host = host;
	return true;
}

void FakeStreamingServer::Stop()
{
	// control first: its thread may be answering with a frame
	_control.Stop();
	_media.Stop();
}

bool FakeStreamingServer::RestartControl()
{
	// Read before Stop so the restart binds the port the client already knows.
	const int port = _control.Port();
	_control.Stop();
	return _control.Start(_host, port);
}

//---------------------------------------------------------------------
// Control messages
//---------------------------------------------------------------------
void FakeStreamingServer::Send(const std::string &message)
{
	_control.Send(message);
}

void FakeStreamingServer::SetScript(const std::vector<std::string> &messages)
{
	std::lock_guard<std::mutex> guard(_lock);
	_script = messages;
}

void FakeStreamingServer::OnAccepted()
{
	std::vector<std::string> script;
	{
		std::lock_guard<std::mutex> guard(_lock);
		// Copied under the lock and sent outside it, so sending never holds _lock and SetScript
		// may run meanwhile.
		script = _script;
	}
	for (const std::string &m : script) _control.Send(m);
}

void FakeStreamingServer::OnMessage(const std::string &message)
{
	ControlMessage m;
	m.kind = MessageKind::Input;
	m.packetType = 0;
	m.bytes = message;
	const uint8_t *b = (const uint8_t *)message.data();
	if (message.size() >= HEADER_SIZE) {
		// The type is read only when the 2 bytes after the header are present; a 5-byte message of
		// type 253 matches none of the branches and stays Input.
		if (b[2] == MSGTYPE_CONTROL_STREAM && message.size() >= HEADER_SIZE + 2) {
			m.kind = MessageKind::ControlStream;
			// Example: bytes 4 and 5 holding 0x01 0x03 give packet type 0x0301, an IDR request.
			m.packetType = byteorder::getLe16(b + 4);
		} else if (b[2] == MSGTYPE_PLAYER_INFO && b[3] == PLAYER_INFO_FRAMERATE) {
			m.kind = MessageKind::FrameRate;
		} else if (b[2] == MSGTYPE_LAUNCHER_COMMAND) {
			m.kind = MessageKind::LauncherCommand;
		}
	}
	const bool idrRequest = m.kind == MessageKind::ControlStream &&
		(m.packetType == PACKET_IDR_REQUEST || m.packetType == PACKET_STRICT_IDR_REQUEST);
	{
		std::lock_guard<std::mutex> guard(_lock);
		_received.push_back(std::move(m));
		if (idrRequest) _idrRequests++;
	}
	// Notified after the lock is released; the wait predicate rereads _received under the lock.
	_changed.notify_all();
	// Answered outside _lock, since AnswerIdrRequest takes _playLock and may send a frame.
	if (idrRequest && _answer.load()) AnswerIdrRequest();
}

std::vector<FakeStreamingServer::ControlMessage> FakeStreamingServer::Received() const
{
	std::lock_guard<std::mutex> guard(_lock);
	return _received;
}

std::vector<FakeStreamingServer::ControlMessage> FakeStreamingServer::Received(MessageKind kind) const
{
	std::vector<ControlMessage> out;
	std::lock_guard<std::mutex> guard(_lock);
	for (const ControlMessage &m : _received) {
		if (m.kind == kind) out.push_back(m);
	}
	return out;
}

std::vector<FakeStreamingServer::ControlMessage> FakeStreamingServer::ReceivedPackets(uint16_t packetType) const
{
	std::vector<ControlMessage> out;
	// Filters the ControlStream copy, so packetType 0 here matches only control-stream packets
	// whose type was read as 0.
	for (const ControlMessage &m : Received(MessageKind::ControlStream)) {
		if (m.packetType == packetType) out.push_back(m);
	}
	return out;
}

bool FakeStreamingServer::WaitReceived(MessageKind kind, size_t count, int timeoutMs, uint16_t packetType) const
{
	std::unique_lock<std::mutex> lock(_lock);
	return _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
		size_t n = 0;
		for (const ControlMessage &m : _received)
			n += m.kind == kind && (packetType == 0 || m.packetType == packetType);
		return n >= count;
	});
}

//---------------------------------------------------------------------
// Media
//---------------------------------------------------------------------
void FakeStreamingServer::SetClip(const std::vector<AccessUnit> &clip)
{
	std::lock_guard<std::mutex> guard(_playLock);
	_clip = clip;
	_position = 0;
}

void FakeStreamingServer::SetAudio(const std::vector<std::vector<uint8_t>> &packets)
{
	std::lock_guard<std::mutex> guard(_playLock);
	_audio = packets;
	_audioPosition = 0;
}

void FakeStreamingServer::SetClipPosition(size_t index)
{
	std::lock_guard<std::mutex> guard(_playLock);
	// Wraps instead of rejecting: index 7 in a 5-frame clip gives 2.
	_position = _clip.empty() ? 0 : index % _clip.size();
}

void FakeStreamingServer::SetAnswerIdrRequests(bool on)
{
	_answer.store(on);
}

size_t FakeStreamingServer::NextIdrFrom(size_t index) const
{
	// Scans forward from index, wrapping: in a 5-frame clip with IDR frames at 0 and 3, starting
	// at 4 returns 0; with no IDR frame, index comes back unchanged.
	for (size_t i = 0; i < _clip.size(); i++) {
		size_t at = (index + i) % _clip.size();
		if (_clip[at].idr) return at;
	}
	return index;
}

bool FakeStreamingServer::SendClipFrame(size_t index, bool answer)
{
	const AccessUnit &au = _clip[index];
	// A negative frame number means the media server sent nothing; no record is added and the
	// position stays.
	int64_t number = _media.SendVideoFrame(au.bytes, _percentage);
	if (number < 0) return false;
	_sent.push_back(SentFrame{number, (int)index, au.idr, answer});
	// Playing goes on behind the frame just sent, so after an answered IDR at 3 the next frame
	// played is 4; the modulo needs a non-empty clip, which both callers check.
	_position = (index + 1) % _clip.size();
	return true;
}

void FakeStreamingServer::AnswerIdrRequest()
{
	std::lock_guard<std::mutex> guard(_playLock);
	// With an empty clip the request is neither answered nor kept pending; an answer uses the
	// parity set by the last PlayClip.
	if (_clip.empty()) return;
	// Without a client the next frame played answers instead.
	if (!_media.HasClient() || !SendClipFrame(NextIdrFrom(_position), true)) _idrPending = true;
}

int FakeStreamingServer::PlayClip(int count, int percentage, int intervalMs, int audioPerFrame)
{
	int sent = 0;
	for (int i = 0; i < count; i++) {
		{
			std::lock_guard<std::mutex> guard(_playLock);
			if (_clip.empty()) break;
			_percentage = percentage;
			// A request that could not be answered earlier is answered by this frame, which jumps
			// to the next IDR; the flag clears only after a successful send.
			const bool answer = _idrPending;
			const size_t index = answer ? NextIdrFrom(_position) : _position;
			if (!SendClipFrame(index, answer)) break;
			_idrPending = false;
			// Audio goes out under the same lock right after its frame, so SentAudio stays in step
			// with SentFrames.
			for (int a = 0; a < audioPerFrame; a++) SendNextAudio();
		}
		sent++;
		// The sleep is outside the lock so IDR answers can go out between frames.
		if (intervalMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
	}
	return sent;
}

int FakeStreamingServer::PlayAudio(int count)
{
	std::lock_guard<std::mutex> guard(_playLock);
	int sent = 0;
	while (sent < count && SendNextAudio()) sent++;
	return sent;
}

bool FakeStreamingServer::SendNextAudio()
{
	if (_audio.empty()) return false;
	const std::vector<uint8_t> &packet = _audio[_audioPosition];
	// On failure the position stays, so the same packet is tried next time.
	if (_media.SendAudio(packet) < 0) return false;
	_sentAudio.push_back(packet);
	_audioPosition = (_audioPosition + 1) % _audio.size();
	return true;
}

int64_t FakeStreamingServer::SkipFrame()
{
	std::lock_guard<std::mutex> guard(_playLock);
	// Under _playLock so the skipped number cannot interleave with a frame being sent.
	return _media.SkipVideoFrame();
}

std::vector<FakeStreamingServer::SentFrame> FakeStreamingServer::SentFrames() const
{
	std::lock_guard<std::mutex> guard(_playLock);
	return _sent;
}

std::vector<std::vector<uint8_t>> FakeStreamingServer::SentAudio() const
{
	std::lock_guard<std::mutex> guard(_playLock);
	return _sentAudio;
}

}  // namespace fakes
