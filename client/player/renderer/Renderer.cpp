/*
 * Default renderer behaviour: the overlay pass, a refresh that always redraws the last picture,
 * and hit tests only the settings ball answers.
 */
#include "player/renderer/Renderer.h"

#include "player/renderer/SettingsBall.h"

void Renderer::drawOverlay()
{
	runOverlayPass();
}

int Renderer::refreshFrame()
{
	return renderFrame(nullptr);
}

bool Renderer::overlayHitTest(int x, int y)
{
	const OverlaySlot &slot = _overlaySlots[OVERLAY_SLOT_SETTINGS];
	if (!slot.visible || slot.widget == nullptr) return false;
	// Any other widget type in the settings slot never takes the point.
	SettingWidget *ball = dynamic_cast<SettingWidget *>(slot.widget);
	return ball != nullptr && ball->hitTest(x, y);
}
