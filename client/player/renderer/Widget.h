// Base of the overlay widgets that draw themselves over the video with ImGui,
// and the debug-text widget.
#ifndef PLAYWIRE_WIDGET_H
#define PLAYWIRE_WIDGET_H

#include <stdint.h>

#include <string>

#include "imgui.h"
#include "linux/theme.h"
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

// The overlay's share of the visual system: theme colours for ImGui and the
// drawing every widget has in common. Called inside a widget's ImGui window;
// positions are offsets from its top-left corner.
namespace overlay {

ImU32 packed(const theme::Rgba &colour);
ImVec4 floats(const theme::Rgba &colour);
// The contrast ratio of two opaque colours, 1 to 21.
float contrast(const ImVec4 &a, const ImVec4 &b);
// A line colour as the producers give it for a box of any background, made
// readable on the dark surface: kept when it reads (4.5:1), the body text
// colour for a dark grey or black, else lightened until it reads.
ImVec4 readableOnSurface(const ImVec4 &colour);
// True for the label of a button that buys play time: only those take the
// warm colour.
bool isPurchaseLabel(const std::string &label);
// Text centred in the rectangle.
void centredText(ImFont *font, const std::string &text, float x, float y, float width, float height,
	ImU32 colour);

// Looks of a button: the one main action, the others, and buying.
enum ButtonLook {
	BUTTON_PRIMARY,
	BUTTON_SECONDARY,
	BUTTON_BUY
};
// A button without pictures of its own in the secondary look, in one of the
// pictures' states (0 normal, 1 pointed at, 2 pressed).
void drawSecondaryButton(float x, float y, float width, float height, int state);
// The label of a button in its look's colour and face, centred on it.
void drawButtonLabel(ButtonLook look, const std::string &label, float x, float y, float width, float height);

}  // namespace overlay

#endif
