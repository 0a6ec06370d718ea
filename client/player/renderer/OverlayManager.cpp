#include "player/renderer/OverlayManager.h"

#include <SDL.h>

#include "player/renderer/OverlayContext.h"

OverlayManager::OverlayManager() = default;

OverlayManager::~OverlayManager() = default;

void OverlayManager::enableOverlaySlots()
{
	for (auto &slot : _overlaySlots) slot.enabled = true;
}

void OverlayManager::releaseOverlay()
{
	shutdownOverlayBackends();
}

void OverlayManager::setOverlayWidget(int index, bool visible, Widget *widget)
{
	if (!validOverlayIndex(index) || !_overlaySlots[index].enabled) return;
	_overlaySlots[index].visible = visible;
	_overlaySlots[index].widget = widget;
}

void OverlayManager::setOverlayText(int index, const std::string &text)
{
	if (!validOverlayIndex(index)) return;
	_overlaySlots[index].text = text;
	requestOverlayGlyphs(text);
}

void OverlayManager::drawOverlayWidget(int index)
{
	if (!validOverlayIndex(index)) return;
	OverlaySlot &slot = _overlaySlots[index];
	if (!slot.visible || slot.widget == nullptr) return;
	int width = 0, height = 0;
	if (overlayWindow() != nullptr) SDL_GetWindowSize(overlayWindow(), &width, &height);
	slot.widget->draw(0, 0, width, height, slot.text);
}

void OverlayManager::runOverlayPass()
{
	if (buildOverlayPass() != 0) submitOverlayPass();
}

uint64_t OverlayManager::buildOverlayPass()
{
	bool anyVisible = false;
	for (const auto &slot : _overlaySlots) anyVisible = anyVisible || slot.visible;
	if (!anyVisible) return 0;
	// A picture is never held up by the fonts still being built (the first
	// one comes while they are): it goes without the overlay, and the first
	// draw after they are ready brings it.
	if (!overlayFontsReady()) return 0;
	if (!beginOverlayFrame()) return 0;
	for (int i = 0; i < OVERLAY_SLOT_COUNT; ++i) drawOverlayWidget(i);
	return finishOverlayFrame();
}

void OverlayManager::submitOverlayPass()
{
	drawOverlayFrame();
}
