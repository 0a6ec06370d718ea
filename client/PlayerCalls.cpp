#include "PlayerCalls.h"

#include <string>

#include "ClientStaticInfo.h"
#include "player/MediaPlayer.h"

namespace {

PlayerCalls Forwarding()
{
	PlayerCalls calls;
	calls.render = [](const std::string &text) { return MediaPlayer::instance().render(text); };
	calls.setBalanceText = [](double balance) { MediaPlayer::instance().setBalanceText(balance); };
	calls.setLossText = [](int loss) { MediaPlayer::instance().setLossText(std::to_string(loss)); };
	calls.setLatencyText = [](int latency) { MediaPlayer::instance().setLatencyText(std::to_string(latency)); };
	calls.showMessage = [](bool show, const OverlayMessage *message) {
		return MediaPlayer::instance().showMessage(show, message);
	};
	calls.showWarning = [](bool show, const OverlayMessage *message) {
		return MediaPlayer::instance().showWarning(show, message);
	};
	calls.getStaticInfo = [](ClientStaticInfo *info) {
		return MediaPlayer::instance().getStaticInfo(reinterpret_cast<uint8_t *>(info));
	};
	return calls;
}

PlayerCalls &Table()
{
	static PlayerCalls calls = Forwarding();
	return calls;
}

}  // namespace

PlayerCalls &playerCalls(void)
{
	return Table();
}

void playerCallsReset(void)
{
	Table() = Forwarding();
}
