// Base of every renderer: the four overlay slots (0 debug text, 1 message
// box, 2 warning box, 3 settings ball) and the overlay pass that draws them
// after the picture. Slots hold widgets they do not own: the player does.
#ifndef PLAYWIRE_OVERLAYMANAGER_H
#define PLAYWIRE_OVERLAYMANAGER_H

#include <stdint.h>

#include <string>

#include "player/renderer/Widget.h"

enum OverlaySlotIndex {
	OVERLAY_SLOT_DEBUG = 0,
	OVERLAY_SLOT_MESSAGE = 1,
	OVERLAY_SLOT_WARNING = 2,
	OVERLAY_SLOT_SETTINGS = 3,
	OVERLAY_SLOT_COUNT = 4,
};

struct OverlaySlot {
	bool enabled = false;  // set once by the renderer
	bool visible = false;
	std::string text;          // handed to the widget's draw
	Widget *widget = nullptr;  // not owned
};

class OverlayManager {
public:
	OverlayManager();
	virtual ~OverlayManager();
	OverlayManager(const OverlayManager &) = delete;
	OverlayManager &operator=(const OverlayManager &) = delete;

	// Renderers' own; the defaults do what both renderers share.
	// Sets the enabled flag of slots 0 to 3.
	virtual void enableOverlaySlots();
	// Frees the overlay's drawing resources; the default unbinds the overlay.
	virtual void releaseOverlay();
	// For an enabled slot: stores visible and the widget. Others are ignored.
	virtual void setOverlayWidget(int index, bool visible, Widget *widget);
	// Replaces the slot's text; the font atlas is asked for its characters.
	virtual void setOverlayText(int index, const std::string &text);
	// When the slot is visible and has a widget, lets it draw itself over the
	// whole bound window with the slot's text.
	virtual void drawOverlayWidget(int index);

	const OverlaySlot &overlaySlot(int index) const { return _overlaySlots[index]; }

protected:
	// The overlay pass a renderer runs after the picture and before
	// presenting: nothing when no slot is visible; otherwise, when an overlay
	// frame starts, slots 0 to 3 in order, then ImGui's draw data.
	void runOverlayPass();
	// The same pass in two steps, for a renderer that presents only on a
	// change: buildOverlayPass lets the widgets draw and returns the
	// fingerprint of the result (0: no overlay frame); submitOverlayPass then
	// draws it over the picture.
	uint64_t buildOverlayPass();
	void submitOverlayPass();
	static bool validOverlayIndex(int index) { return index >= 0 && index < OVERLAY_SLOT_COUNT; }

	OverlaySlot _overlaySlots[OVERLAY_SLOT_COUNT];
};

#endif
