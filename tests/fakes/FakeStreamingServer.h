// FakeStreamingServer: a loopback streaming server for the whole client
// engine. It pairs a FakeMediaServer (the stream URL's media port) with a
// FakeControlServer (the control port, over TCP, ENet or Rudp) and adds
// what a game server does on top of them:
// - it records every control message the client sends, sorted by kind
//   (tunnelled control-stream packets with their packet type, frame-rate
//   messages, launcher commands, everything else as input);
// - it sends server messages on request, and a script of them to every
//   client that connects;
// - it plays a clip of access units as video frames (and Opus packets as
//   audio), and answers an IDR request by sending the next IDR frame of
//   the clip, after which playing goes on behind that frame.
//
// Typical use:
//   FakeStreamingServer server(FakeStreamingServer::Transport::Rudp);
//   server.Start(mediaPassword);              // free ports
//   server.SetClip(EncodeTestClip());
//   server.SetAudio(EncodeTestTone(100));
//   ... point the client at MediaPort() and ControlPort() ...
//   server.Media().WaitForClient(10000);
//   server.PlayClip(45);
#ifndef TESTS_FAKES_FAKESTREAMINGSERVER_H
#define TESTS_FAKES_FAKESTREAMINGSERVER_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/FakeControlServer.h"
#include "fakes/FakeMediaServer.h"
#include "fakes/TestMedia.h"

namespace fakes {

class FakeStreamingServer {
public:
	typedef FakeControlServer::Transport Transport;

	// Control-stream packet types of the server generation the client's
	// application version selects.
	enum : uint16_t {
		PACKET_STRICT_IDR_REQUEST = 0x0305,
		PACKET_IDR_REQUEST = 0x0301,  // also reference invalidation
		PACKET_LOSS_STATS = 0x0201,
	};

	enum class MessageKind {
		ControlStream,    // type 253
		FrameRate,        // type 254, sub-field 4
		LauncherCommand,  // type 35
		Input,            // anything else
	};

	struct ControlMessage {
		MessageKind kind;
		uint16_t packetType;  // ControlStream: the tunnelled packet's type; else 0
		std::string bytes;    // the whole message, header included
	};

	struct SentFrame {
		int64_t number;  // the media frame number
		int clipIndex;
		bool idr;
		bool answer;  // sent to answer an IDR request
	};

	explicit FakeStreamingServer(Transport transport, uint32_t seed = 1);
	~FakeStreamingServer();

	FakeStreamingServer(const FakeStreamingServer &) = delete;
	FakeStreamingServer &operator=(const FakeStreamingServer &) = delete;

	// Starts both servers (port 0: a free one). password as for
	// FakeMediaServer::Start. False when either cannot start.
	bool Start(const std::string &password, const std::string &host = "127.0.0.1", int mediaPort = 0,
		int controlPort = 0);
	void Stop();
	// Stops the control server the way a restarting server does and starts
	// it again on the same port.
	bool RestartControl();
	int MediaPort() const { return _media.Port(); }
	int ControlPort() const { return _control.Port(); }

	// The parts, for impairment, counters and waits.
	FakeMediaServer &Media() { return _media; }
	FakeControlServer &Control() { return _control; }

	//-----------------------------------------------------------------
	// Control messages
	//-----------------------------------------------------------------
	// Sends one message to every connected client now.
	void Send(const std::string &message);
	// Messages sent to every client as it connects (reconnects included).
	void SetScript(const std::vector<std::string> &messages);

	std::vector<ControlMessage> Received() const;
	std::vector<ControlMessage> Received(MessageKind kind) const;
	// Control-stream packets of one type.
	std::vector<ControlMessage> ReceivedPackets(uint16_t packetType) const;
	// Waits until at least count messages of the kind (and, for control-
	// stream packets, of packetType unless it is 0) have come.
	bool WaitReceived(MessageKind kind, size_t count, int timeoutMs, uint16_t packetType = 0) const;

	//-----------------------------------------------------------------
	// Media
	//-----------------------------------------------------------------
	void SetClip(const std::vector<AccessUnit> &clip);
	void SetAudio(const std::vector<std::vector<uint8_t>> &packets);
	// Where the next PlayClip frame comes from.
	void SetClipPosition(size_t index);
	// On by default. Off: requests are recorded but not answered.
	void SetAnswerIdrRequests(bool on);

	// Sends count access units from the clip position (wrapping at the
	// end) as video frames with percentage parity, each followed by
	// audioPerFrame audio packets, one frame every intervalMs. Returns the
	// frames sent; stops early when the media server has no client.
	int PlayClip(int count, int percentage = 20, int intervalMs = 10, int audioPerFrame = 0);
	// Sends count audio packets (the audio list in turn).
	int PlayAudio(int count);
	// Uses up a frame number that is never sent.
	int64_t SkipFrame();

	std::vector<SentFrame> SentFrames() const;
	// The audio packets sent, in order.
	std::vector<std::vector<uint8_t>> SentAudio() const;
	// IDR and strict IDR requests received.
	int IdrRequests() const { return _idrRequests.load(); }

private:
	void OnMessage(const std::string &message);
	void OnAccepted();
	void AnswerIdrRequest();
	// Sends the clip's frame at index; the caller holds _playLock.
	bool SendClipFrame(size_t index, bool answer);
	bool SendNextAudio();
	size_t NextIdrFrom(size_t index) const;

	FakeMediaServer _media;
	FakeControlServer _control;
	std::string _host = "127.0.0.1";

	mutable std::mutex _lock;  // received messages and script
	mutable std::condition_variable _changed;
	std::vector<ControlMessage> _received;
	std::vector<std::string> _script;
	std::atomic<int> _idrRequests{0};
	std::atomic<bool> _answer{true};

	mutable std::mutex _playLock;  // clip, audio and what was sent
	std::vector<AccessUnit> _clip;
	std::vector<std::vector<uint8_t>> _audio;
	size_t _position = 0;
	size_t _audioPosition = 0;
	int _percentage = 20;      // parity of answers: PlayClip's last
	bool _idrPending = false;  // a request came while no client was known
	std::vector<SentFrame> _sent;
	std::vector<std::vector<uint8_t>> _sentAudio;
};

}  // namespace fakes

#endif
