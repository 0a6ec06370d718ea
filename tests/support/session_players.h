// Players for driving the stream session and the shell without the real
// media player: QuietPlayer answers every call and keeps nothing;
// RecordingSessionPlayer keeps each frame (with the number the session
// counted for it) and each audio packet. UseSessionPlayer puts one in use
// with the user and password the media-stream thread presents. Also the
// small helpers the end-to-end tests, the demo and the benchmark share.
#ifndef TESTS_SUPPORT_SESSION_PLAYERS_H
#define TESTS_SUPPORT_SESSION_PLAYERS_H

#include <stdint.h>
#include <stdio.h>

#include <mutex>
#include <string>
#include <vector>

#include "ClientContext.h"
#include "MediaStream.h"
#include "ShellPlayer.h"
#include "StreamSession.h"
#include "support/threads.h"

class QuietPlayer : public Player {
public:
	explicit QuietPlayer(int fps = 30, std::string user = "player", std::string password = "secret")
		: _fps(fps), _user(std::move(user)), _password(std::move(password)) {}

	int pushVideoData(const MediaPacket &) override { return 0; }
	int pushAudioData(const MediaPacket &) override { return 0; }
	int getAdaptiveFps() override { return _fps; }
	int setStreamOptions(const PlayerOptions &) override { return 0; }
	int getStaticInfo(ClientStaticInfo *) override { return 0; }
	int showMessage(bool, const OverlayMessage *) override { return 0; }
	int showWarning(bool, const OverlayMessage *) override { return 0; }
	bool warningShown() override { return false; }
	int render(const std::string &) override { return 0; }
	void setBalanceText(double) override {}
	void setLossText(int) override {}
	void setLatencyText(int) override {}
	int createRenderer(SDL_Window *) override { return 0; }
	void resizeRenderer() override {}
	int openAudio() override { return 0; }
	void closeAudio() override {}
	void pauseAudio(bool) override {}
	void showDebugWidget(bool) override {}
	void overlayEvent(const SDL_Event *) override {}
	bool overlayHitTest(int, int) override { return false; }
	void videoSize(int *width, int *height) override { *width = *height = 0; }
	bool probeHardwareDecoder(int) override { return false; }
	void markInitialised() override {}
	int start(int) override { return 0; }
	void stop() override {}

	const std::string &User() const { return _user; }
	const std::string &Password() const { return _password; }

private:
	int _fps;
	std::string _user;
	std::string _password;
};

// Puts player in use (null: none again) and its user and password where
// the command line leaves them.
inline void UseSessionPlayer(QuietPlayer *player)
{
	shellSetPlayer(player);
	ClientContext &c = g_clientContext;
	snprintf(c.userName, sizeof(c.userName), "%s", player ? player->User().c_str() : "");
	snprintf(c.password, sizeof(c.password), "%s", player ? player->Password().c_str() : "");
}

struct DeliveredFrame {
	int number;
	std::vector<uint8_t> bytes;
};

class RecordingSessionPlayer : public QuietPlayer {
public:
	using QuietPlayer::QuietPlayer;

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
