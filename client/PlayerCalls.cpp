/*
 * Keeps two tables, the default and the one in use, both starting with stubs that draw nothing and
 * answer -1; setting the default overwrites both, and reset copies the default back over the table
 * in use.
 */
#include "PlayerCalls.h"

#include <string>

namespace {

// Before the shell wires the player in there is none to draw or show.
PlayerCalls Unwired()
{
	PlayerCalls calls;
	calls.render = [](const std::string &) { return -1; };
	calls.setBalanceText = [](double) {};
	calls.setLossText = [](int) {};
	calls.setLatencyText = [](int) {};
	calls.showMessage = [](bool, const OverlayMessage *) { return -1; };
	calls.showWarning = [](bool, const OverlayMessage *) { return -1; };
	calls.getStaticInfo = [](ClientStaticInfo *) { return -1; };
	return calls;
}

PlayerCalls &Default()
{
	static PlayerCalls calls = Unwired();
	return calls;
}

PlayerCalls &Table()
{
	// Built as a copy of Default on first use, so until a default is set the table in use holds
	// the stubs.
	static PlayerCalls calls = Default();
	return calls;
}

}  // namespace

PlayerCalls &playerCalls(void)
{
	return Table();
}

void playerCallsSetDefault(const PlayerCalls &calls)
{
	Default() = calls;
	Table() = calls;
}

void playerCallsReset(void)
{
	Table() = Default();
}
