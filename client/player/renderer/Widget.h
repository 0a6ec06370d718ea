// Base of the overlay widgets that draw themselves over the video with ImGui,
// and the debug-text widget.
#ifndef PLAYWIRE_WIDGET_H
#define PLAYWIRE_WIDGET_H

#include <stdint.h>

#include <string>

#include "player/renderer/OverlayContext.h"

class Widget {
public:
	// Makes sure the overlay context exists; starts visible.
	Widget();
	virtual ~Widget();
	Widget(const Widget &) = delete;
	Widget &operator=(const Widget &) = delete;

	// Draws the widget for one frame into the rectangle.
	virtual void draw(int32_t x, int32_t y, int32_t width, int32_t height, std::string text);
	virtual void show();
	virtual void hide();
	// True when the widget draws something this frame: visible, with its
	// pictures in hand. Input is taken only where something is drawn.
	virtual bool drawable() const;

	bool visible;
};

// Overlay slot 0: the player's debug text in a narrow window on the left.
class DebugWidget : public Widget {
public:
	void draw(int32_t x, int32_t y, int32_t width, int32_t height, std::string text) override;
};

#endif
