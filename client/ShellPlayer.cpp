/*
 * Hands out one Player, chosen at each call. A player set by shellSetPlayer comes first, then the
 * media player once shellUseMediaPlayer has run, and otherwise a static absent player whose calls
 * answer -1, 0, false or nothing. Both choices are atomics, so any thread may ask while another
 * sets them. The media player is built on its first request and is wired to the voice bridge at
 * that point.
 */
#include "ShellPlayer.h"

#include <atomic>

#include "VoiceBridge.h"
#include "player/MediaPlayer.h"

namespace {

// Answers as the program does before it has a player: nothing is drawn,
// shown or queued.
class AbsentPlayer : public Player {
public:
	int pushVideoData(const MediaPacket &) override { return -1; }
	int pushAudioData(const MediaPacket &) override { return -1; }
	int getAdaptiveFps() override { return 0; }
	int setStreamOptions(const PlayerOptions &) override { return -1; }
	int getStaticInfo(ClientStaticInfo *) override { return -1; }
	int showMessage(bool, const OverlayMessage *) override { return -1; }
	int showWarning(bool, const OverlayMessage *) override { return -1; }
	bool warningShown() override { return false; }
	int render(const std::string &) override { return -1; }
	void setBalanceText(double) override {}
	void setLossText(int) override {}
	void setLatencyText(int) override {}
	int createRenderer(SDL_Window *) override { return -1; }
	void resizeRenderer() override {}
	int openAudio() override { return -1; }
	void closeAudio() override {}
	void pauseAudio(bool) override {}
	void showDebugWidget(bool) override {}
	void overlayEvent(const SDL_Event *) override {}
	bool overlayHitTest(int, int) override { return false; }
	// Both sizes are written as 0, so callers must pass valid pointers.
	void videoSize(int *width, int *height) override { *width = *height = 0; }
	bool probeHardwareDecoder(int) override { return false; }
	void markInitialised() override {}
	int start(int) override { return -1; }
	void stop() override {}
};

AbsentPlayer s_absent;
std::atomic<Player *> s_player{nullptr};
std::atomic<bool> s_useMediaPlayer{false};

// The process-wide media player, built on first use as before any other
// player call, with the voice bridge it reports and stops.
Player &mediaPlayer(void)
{
	// The static runs this lambda once, so setVoiceBridge is called once. The first callback stops
	// the bridge, and the second fills the room, microphone and speaker flags from it.
	static MediaPlayer &player = []() -> MediaPlayer & {
		MediaPlayer &built = MediaPlayer::instance();
		built.setVoiceBridge([]() { VoiceBridge::instance().stop(); },
			[](bool *room, bool *mic, bool *speaker) {
				VoiceBridge &voice = VoiceBridge::instance();
				*room = voice.roomEntered();
				*mic = voice.micOn();
				*speaker = voice.speakerOn();
			});
		return built;
	}();
	return player;
}

}  // namespace

Player &shellPlayer(void)
{
	Player *player = s_player.load();
	if (player != nullptr) return *player;
	// Falling back to s_absent means a caller always gets a player and needs no null check.
	return s_useMediaPlayer.load() ? mediaPlayer() : s_absent;
}

void shellSetPlayer(Player *player)
{
	s_player.store(player);
}

void shellUseMediaPlayer(void)
{
	s_useMediaPlayer.store(true);
}
