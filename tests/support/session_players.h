// Players for driving the stream session without the real media player:
// QuietSessionPlayer answers every call and keeps nothing;
// RecordingSessionPlayer keeps each frame (with the number the session
// counted for it) and each audio packet. Also the small helpers the
// end-to-end tests, the demo and the benchmark share.
#ifndef TESTS_SUPPORT_SESSION_PLAYERS_H
#define TESTS_SUPPORT_SESSION_PLAYERS_H

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "StreamSession.h"
#include "support/threads.h"

class QuietSessionPlayer : public SessionPlayer {
public:
	explicit QuietSessionPlayer(int fps = 30, std::string user = "player", std::string password = "secret")
		: _fps(fps), _user(std::move(user)), _password(std::move(password)) {}

	int pushVideoData(const MediaPacket &) override { return 0; }
	int pushAudioData(const MediaPacket &) override { return 0; }
	int getAdaptiveFps() override { return _fps; }
	int setStreamOptions(const PlayerOptions &) override { return 0; }
	int showMessage(bool, const OverlayMessage *) override { return 0; }
	SDL_Window *window() override { return nullptr; }
	bool balanceExhausted() override { return false; }
	void stopRunning() override {}
	void countVideoFrame(int) override {}
	std::string userName() override { return _user; }
	std::string password() override { return _password; }

private:
	int _fps;
	std::string _user;
	std::string _password;
};

struct DeliveredFrame {
	int number;
	std::vector<uint8_t> bytes;
};

class RecordingSessionPlayer : public QuietSessionPlayer {
public:
	using QuietSessionPlayer::QuietSessionPlayer;

	int pushVideoData(const MediaPacket &packet) override
	{
		// the session counts the frame on this thread before handing it on
		const int number = DecodeUnitBuilder::forThisThread().lastFrameNumber;
		std::lock_guard<std::mutex> guard(_lock);
		_frames.push_back({number, std::vector<uint8_t>(packet.data, packet.data + packet.length)});
		return 0;
	}
	int pushAudioData(const MediaPacket &packet) override
	{
		std::lock_guard<std::mutex> guard(_lock);
		if (packet.length > 0) _audio.emplace_back(packet.data, packet.data + packet.length);
		return 0;
	}

	std::vector<DeliveredFrame> Frames()
	{
		std::lock_guard<std::mutex> guard(_lock);
		return _frames;
	}
	std::vector<std::vector<uint8_t>> Audio()
	{
		std::lock_guard<std::mutex> guard(_lock);
		return _audio;
	}
	bool HasFrame(int64_t number)
	{
		std::lock_guard<std::mutex> guard(_lock);
		for (const DeliveredFrame &f : _frames) {
			if (f.number == number) return true;
		}
		return false;
	}

private:
	std::mutex _lock;
	std::vector<DeliveredFrame> _frames;
	std::vector<std::vector<uint8_t>> _audio;
};


// A control message: header (big-endian size, type, sub-field 0) and body.
inline std::string ControlMessage(uint8_t type, const std::string &body)
{
	size_t size = 4 + body.size();
	std::string out;
	out.push_back((char)(size >> 8));
	out.push_back((char)(size & 0xFF));
	out.push_back((char)type);
	out.push_back(0);
	return out + body;
}

#endif
