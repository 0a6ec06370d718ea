// Player: everything the rest of playwire asks of the player, as one
// interface. MediaPlayer implements it; the shell hands out the one in use
// (ShellPlayer.h), and tests put their own in its place. Each call takes
// the player's locks itself; no caller ever holds one.
#ifndef PLAYWIRE_PLAYER_H
#define PLAYWIRE_PLAYER_H

#include <string>

#include "callbacks.h"

struct SDL_Window;
union SDL_Event;
struct OverlayMessage;
struct ClientStaticInfo;

class Player {
public:
	virtual ~Player() {}

	// Engine threads, through the session's adapters. 0 when queued, -1
	// when the player needs an IDR frame first.
	virtual int pushVideoData(const MediaPacket &packet) = 0;
	virtual int pushAudioData(const MediaPacket &packet) = 0;
	// The video frame rate to report to the server, read after each frame.
	virtual int getAdaptiveFps() = 0;
	virtual int setStreamOptions(const PlayerOptions &options) = 0;
	// Fills the player's fields of the client statistics record; 0.
	virtual int getStaticInfo(ClientStaticInfo *info) = 0;

	// Any thread. 0, or -1 when there is nothing to show it in; a null
	// message with show false hides the box.
	virtual int showMessage(bool show, const OverlayMessage *message) = 0;
	virtual int showWarning(bool show, const OverlayMessage *message) = 0;
	// True while a warning box is shown.
	virtual bool warningShown() = 0;

	// Main thread. 0 when a picture was drawn, else -1.
	virtual int render(const std::string &statisticsText) = 0;
	virtual void setBalanceText(double balance) = 0;
	virtual void setLossText(int lossPercent) = 0;
	virtual void setLatencyText(int latencyMs) = 0;
	virtual int createRenderer(SDL_Window *window) = 0;
	// The renderer follows a new window size.
	virtual void resizeRenderer() = 0;
	virtual int openAudio() = 0;
	virtual void closeAudio() = 0;
	virtual void pauseAudio(bool pause) = 0;
	// Shows or hides the debug widget in overlay slot 0.
	virtual void showDebugWidget(bool show) = 0;
	// Every window event, for the overlay's own input.
	virtual void overlayEvent(const SDL_Event *event) = 0;
	// True when the overlay takes a mouse button at that window point.
	virtual bool overlayHitTest(int x, int y) = 0;
	// The parsed stream's picture size; 0 × 0 before the first probe.
	virtual void videoSize(int *width, int *height) = 0;

	// Start-up and shutdown (main thread).
	// Hardware probe of one codec id (27 H.264, 173 HEVC); a supported one
	// allows hardware decoding of that codec.
	virtual bool probeHardwareDecoder(int codecId) = 0;
	// The start-up marks the player initialised before start.
	virtual void markInitialised() = 0;
	// 0, or -1 when not initialised or already running; bit 0 of the flags
	// allows hardware decoding.
	virtual int start(int playerFlags) = 0;
	virtual void stop() = 0;
};

#endif
