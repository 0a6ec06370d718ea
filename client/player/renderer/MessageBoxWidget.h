// The message box of overlay slot 1: a 604 × 147 box near the top of the
// window with coloured text lines, up to two buttons and an optional
// "不再提示" check box, drawn as the suite's dark dialog.
#ifndef PLAYWIRE_MESSAGEBOXWIDGET_H
#define PLAYWIRE_MESSAGEBOXWIDGET_H

#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "imgui.h"
#include "player/renderer/Widget.h"

// The lines and labels handed to it ask the font atlas for their characters
// (requestOverlayGlyphs).
class MessageWidget : public Widget {
public:
	MessageWidget();
	~MessageWidget() override;

	void draw(int32_t x, int32_t y, int32_t width, int32_t height, std::string text) override;
	void show() override;
	void hide() override;

	// Stores enabled and the action; an empty label restores "确认".
	virtual void setFirstButton(bool enabled, std::function<bool()> action, const std::string &label);
	// The same for the second button; default "取消".
	virtual void setSecondButton(bool enabled, std::function<bool()> action, const std::string &label);
	virtual void setCheckBox(bool shown, bool checked, std::function<void(bool)> action);
	// Adds a line in an ImGui packed colour; a text already there is skipped.
	virtual void addLine(const std::string &text, uint32_t colour);
	// Both buttons disabled, the check box hidden, all lines removed.
	virtual void clear();
	// Runs the second button's action (its result ignored) when it is enabled.
	virtual void cancel();
	// Stores the label and the action and shows the third button.
	virtual void setThirdButton(bool shown, std::function<bool()> action, const std::string &label);
	// Loads what is not loaded yet; true when everything is.
	virtual bool loadPictures();
	bool drawable() const override;

	// Read by tests and the player.
	const std::vector<std::pair<std::string, ImVec4>> &lines() const { return _lines; }
	const std::string &firstLabel() const { return _firstLabel; }
	const std::string &secondLabel() const { return _secondLabel; }
	bool firstEnabled() const { return _firstEnabled; }
	bool secondEnabled() const { return _secondEnabled; }
	bool checkBoxShown() const { return _checkShown; }
	bool checkBoxChecked() const { return _checked; }
	bool thirdShown() const { return _thirdShown; }

	static const int kButtonWidth = 120;
	static const int kButtonHeight = 30;

protected:
	// One picture button of a set: its four looks and the one of this frame.
	struct ButtonPictures {
		OverlayPicture looks[4];
		int current = 0;
	};
	// Draws a 120 × 30 button in a look, from its pictures (primary and
	// purchase looks) or from the theme (secondary), with its label centred
	// on it; true on a click (pointer inside and the left button went down
	// this frame).
	bool drawButton(ButtonPictures &button, overlay::ButtonLook look, float x, float y, const std::string &label);
	// Draws the text lines in the message face, one below the other from y,
	// each centred on centreX or, when centreX is negative, starting at x.
	void drawLines(float x, float centreX, float y);
	void releasePictures();
	float linesHeight() const;
	// Runs a button action; a button without one closes the box.
	static bool runAction(const std::function<bool()> &action);

	OverlayPicture _background;
	int _boxWidth;
	int _boxHeight;
	std::string _firstLabel;
	ButtonPictures _lower;
	std::string _secondLabel;
	ButtonPictures _upper;
	OverlayPicture _checkPictures[2];
	int _checkCurrent;
	std::string _thirdLabel;
	bool _thirdShown;
	std::function<bool()> _thirdAction;
	std::vector<std::pair<std::string, ImVec4>> _lines;
	bool _firstEnabled;
	bool _secondEnabled;
	std::function<bool()> _firstAction;
	std::function<bool()> _secondAction;
	bool _checked;
	bool _checkShown;
	std::function<void(bool)> _checkAction;
};

#endif
