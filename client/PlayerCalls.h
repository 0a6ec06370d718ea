// The media player's operations that the statistics, the warnings and the
// file services call. They go through this table so those services can run
// against a recording fake in tests; the shell installs the default that
// forwards to the media player.
#ifndef PLAYWIRE_PLAYERCALLS_H
#define PLAYWIRE_PLAYERCALLS_H

#include <functional>
#include <string>

struct OverlayMessage;
struct ClientStaticInfo;

struct PlayerCalls {
	// 0 when a picture was drawn, else -1.
	std::function<int(const std::string &statisticsText)> render;
	std::function<void(double balance)> setBalanceText;
	std::function<void(int lossPercent)> setLossText;
	std::function<void(int latencyMs)> setLatencyText;
	// 0 or -1; a null message with show false hides the box.
	std::function<int(bool show, const OverlayMessage *message)> showMessage;
	std::function<int(bool show, const OverlayMessage *message)> showWarning;
	std::function<int(ClientStaticInfo *info)> getStaticInfo;
};

// The table in use.
PlayerCalls &playerCalls(void);
// Makes calls the default and the table in use (the shell's wiring).
void playerCallsSetDefault(const PlayerCalls &calls);
// Puts the default back (tests replace single entries).
void playerCallsReset(void);

#endif
