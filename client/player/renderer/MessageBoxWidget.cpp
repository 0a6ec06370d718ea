/*
 * Draws the message box as a fixed-size ImGui window once per overlay frame: draw loads any stale
 * pictures, paints the background, the text lines, the optional check box and up to two picture
 * buttons, and runs a button's action on a click. The setters only store state and ask the font
 * atlas for their characters, and draw reads that state every frame. A click whose action is
 * absent or returns false hides the box. A failed picture load marks the message kind as failed,
 * and later frames then skip drawing.
 */
#include "player/renderer/MessageBoxWidget.h"

#include <math.h>
#include <stdio.h>

#include <SDL.h>

namespace {

const char *const kFirstDefault = "确认";
const char *const kSecondDefault = "取消";
const char *const kSecondOnlyLabel = "关闭提示";
const char *const kNoMoreHints = "不再提示";

// No title, border or background of ImGui's own: the background picture is the box's only frame,
// and nothing is written to ImGui's settings.
const ImGuiWindowFlags kBoxFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
	ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
	ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;

// ImGui's SDL renderer backend takes the SDL texture pointer itself as the texture ID.
ImTextureID textureId(const OverlayPicture &picture)
{
	return (ImTextureID)picture.texture;
}

}  // namespace

// Both buttons start disabled and the check box hidden, so a box shows nothing clickable until the
// setters run.
MessageWidget::MessageWidget()
	: _boxWidth(604), _boxHeight(147), _firstLabel(kFirstDefault), _secondLabel(kSecondDefault),
	  _checkCurrent(0), _thirdShown(false), _firstEnabled(false), _secondEnabled(false),
	  _checked(false), _checkShown(false)
{
}

MessageWidget::~MessageWidget()
{
	releasePictures();
}

void MessageWidget::releasePictures()
{
	_background.release();
	for (int i = 0; i < 4; ++i) {
		_lower.looks[i].release();
		_upper.looks[i].release();
	}
	for (auto &picture : _checkPictures) picture.release();
}

void MessageWidget::show()
{
	Widget::show();
}

void MessageWidget::hide()
{
	Widget::hide();
}

void MessageWidget::setFirstButton(bool enabled, std::function<bool()> action, const std::string &label)
{
	_firstEnabled = enabled;
	_firstAction = std::move(action);
	_firstLabel = label.empty() ? kFirstDefault : label;
	requestOverlayGlyphs(label);
}

void MessageWidget::setSecondButton(bool enabled, std::function<bool()> action, const std::string &label)
{
	_secondEnabled = enabled;
	_secondAction = std::move(action);
	_secondLabel = label.empty() ? kSecondDefault : label;
	requestOverlayGlyphs(label);
}

void MessageWidget::setCheckBox(bool shown, bool checked, std::function<void(bool)> action)
{
	_checkShown = shown;
	_checked = checked;
	_checkAction = std::move(action);
}

void MessageWidget::addLine(const std::string &text, uint32_t colour)
{
	// A linear scan over the lines: a repeated text keeps its first colour, and the new colour is
	// dropped.
	for (const auto &line : _lines) {
		if (line.first == text) return;
	}
	_lines.emplace_back(text, ImGui::ColorConvertU32ToFloat4(colour));
	requestOverlayGlyphs(text);
}

void MessageWidget::clear()
{
	_firstEnabled = false;
	_secondEnabled = false;
	_checkShown = false;
	_lines.clear();
}

void MessageWidget::cancel()
{
	// The action's result is ignored here, so the box stays as it is whatever the action returns.
	if (_secondEnabled && _secondAction) _secondAction();
}

void MessageWidget::setThirdButton(bool shown, std::function<bool()> action, const std::string &label)
{
	(void)shown;
	_thirdLabel = label;
	requestOverlayGlyphs(label);
	_thirdAction = std::move(action);
	_thirdShown = true;
}

bool MessageWidget::drawable() const
{
	return visible && !overlayPictureFailed(OVERLAY_KIND_MESSAGE) && _background.loaded();
}

bool MessageWidget::loadPictures()
{
	// Once the kind is marked failed, no load is tried again until the failure flags are cleared.
	if (overlayPictureFailed(OVERLAY_KIND_MESSAGE)) return false;
	if (overlayDevice() == nullptr || overlayWindow() == nullptr) return false;
	auto fail = [] {
		setOverlayPictureFailed(OVERLAY_KIND_MESSAGE);
		return false;
	};
	// Each picture is loaded only when loaded() is false, so after the device is bound again (a
	// new generation) every picture loads anew.
	if (!_background.loaded()) {
		if (_background.load("background1.png", 604, 147) != 0) return fail();
		_boxWidth = 604;
		_boxHeight = 147;
	}
	char file[64];
	for (int i = 0; i < 4; ++i) {
		if (!_lower.looks[i].loaded()) {
			snprintf(file, sizeof(file), "blue_button%d.png", i + 1);
			if (_lower.looks[i].load(file, kButtonWidth, kButtonHeight) != 0) return fail();
		}
		if (!_upper.looks[i].loaded()) {
			snprintf(file, sizeof(file), "yellow_button%d.png", i + 1);
			if (_upper.looks[i].load(file, kButtonWidth, kButtonHeight) != 0) return fail();
		}
	}
	for (int i = 0; i < 2; ++i) {
		if (!_checkPictures[i].loaded()) {
			snprintf(file, sizeof(file), "check%d.png", i + 1);
			if (_checkPictures[i].load(file, 19, 17) != 0) return fail();
		}
	}
	return true;
}

bool MessageWidget::runAction(const std::function<bool()> &action)
{
	return action ? action() : false;
}

float MessageWidget::linesHeight() const
{
	ImFont *font = overlayFont(OVERLAY_TEXT_SUBTITLE);
	float height = 0.0f;
	// The summed height is used by draw to centre the block of lines vertically.
	for (const auto &line : _lines) height += font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, line.first.c_str()).y;
	return height;
}

void MessageWidget::drawLines(float x, float centreX, float y)
{
	ImFont *font = overlayFont(OVERLAY_TEXT_SUBTITLE);
	ImGui::PushFont(font);
	for (const auto &line : _lines) {
		const ImVec2 size = ImGui::CalcTextSize(line.first.c_str());
		// Positions are floored to whole pixels; for example, centreX 302 and a text 101 wide
		// gives x = floor(251.5) = 251.
		ImGui::SetCursorPos(ImVec2(floorf(centreX >= 0.0f ? centreX - size.x / 2.0f : x), floorf(y)));
		// The producers pick colours for any box; black was meant for a light one.
		ImGui::TextColored(overlay::readableOnSurface(line.second), "%s", line.first.c_str());
		y += size.y;
	}
	ImGui::PopFont();
}

bool MessageWidget::drawButton(ButtonPictures &button, overlay::ButtonLook look, float x, float y,
	const std::string &label)
{
	const ImGuiIO &io = ImGui::GetIO();
	const bool pointed = overlayPointerIn(x, y, kButtonWidth, kButtonHeight);
	// The look index is 0 for idle, 1 for hovered and 2 for pressed; index 3 is loaded but never
	// picked here.
	button.current = pointed ? (io.MouseDown[0] ? 2 : 1) : 0;
	if (look == overlay::BUTTON_SECONDARY) {
		overlay::drawSecondaryButton(x, y, kButtonWidth, kButtonHeight, button.current);
	} else {
		ImGui::SetCursorPos(ImVec2(x, y));
		ImGui::Image(textureId(button.looks[button.current]), ImVec2(kButtonWidth, kButtonHeight));
	}
	overlay::drawButtonLabel(look, label, x, y, kButtonWidth, kButtonHeight);
	// MouseDownDuration is 0 only on the frame the press began, so holding the button down fires
	// once.
	return pointed && io.MouseDown[0] && io.MouseDownDuration[0] == 0.0f;
}

void MessageWidget::draw(int32_t x, int32_t y, int32_t width, int32_t height, std::string text)
{
	(void)x;
	(void)y;
	(void)text;
	if (!overlayFrameActive() || !loadPictures() || !visible) return;

	const ImVec4 clear(0, 0, 0, 0);
	ImGui::PushStyleColor(ImGuiCol_Button, clear);
	ImGui::PushStyleColor(ImGuiCol_ButtonHovered, clear);
	ImGui::PushStyleColor(ImGuiCol_ButtonActive, clear);
	// The window's clip rectangle is the box itself: ImGui would keep half
	// the padding and the border off it, cutting the frame's edge.
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);

	// Centred horizontally (302 is half the box width) and a tenth of the way down; for example, a
	// 1280 × 720 window puts the box at (338, 72).
	ImGui::SetNextWindowPos(ImVec2((float)(width / 2 - 302), (float)(height / 10)), ImGuiCond_Always);
	ImGui::SetNextWindowSize(ImVec2(604, 147), ImGuiCond_Always);
	ImGui::Begin("message-box-1", nullptr, kBoxFlags);

	ImGui::SetCursorPos(ImVec2(0, 0));
	ImGui::Image(textureId(_background), ImVec2((float)_boxWidth, (float)_boxHeight));

	// One 20-pixel line starts at y = 60 − 10 = 50; with the third button shown, lines start at x
	// 60 instead of being centred.
	drawLines(60.0f, _thirdShown ? -1.0f : (float)_boxWidth / 2.0f, 50.0f - linesHeight() / 2.0f + 10.0f);

	if (_checkShown) {
		_checkCurrent = _checked ? 1 : 0;
		ImGui::SetCursorPos(ImVec2(309, 92));
		// A frame padding of 0 makes the 19 × 17 picture the whole hit area; a click flips the
		// state and passes the new value to the callback.
		if (ImGui::ImageButton(textureId(_checkPictures[_checkCurrent]), ImVec2(19, 17),
				ImVec2(0, 0), ImVec2(1, 1), 0)) {
			_checked = !_checked;
			if (_checkAction) _checkAction(_checked);
		}
		// The label sits on the box's middle line.
		ImFont *font = overlayFont(OVERLAY_TEXT_BODY);
		const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, kNoMoreHints);
		const ImVec2 origin = ImGui::GetWindowPos();
		// Drawn through the window's draw list in screen space, so the window origin is added; a
		// 13-pixel-high label gets y = origin + 92 + 2.
		ImGui::GetWindowDrawList()->AddText(font, font->FontSize,
			ImVec2(origin.x + 334.0f, floorf(origin.y + 92.0f + (17.0f - size.y) / 2.0f)),
			overlay::packed(theme::kTextSecondary), kNoMoreHints);
	}

	// One main action: the purchase when it is offered, else the lower button.
	const bool purchase = _thirdShown && overlay::isPurchaseLabel(_thirdLabel);
	if (_firstEnabled || _secondEnabled) {
		// With only the second button enabled, the lower button shows the fixed close label
		// instead of _secondLabel but runs the second action.
		const std::string &label = _firstEnabled ? _firstLabel : std::string(kSecondOnlyLabel);
		const overlay::ButtonLook look = _thirdShown ? overlay::BUTTON_SECONDARY : overlay::BUTTON_PRIMARY;
		if (drawButton(_lower, look, 424, 87, label)) {
			if (!runAction(_firstEnabled ? _firstAction : _secondAction)) hide();
		}
	}

	if (_thirdShown) {
		const overlay::ButtonLook look = purchase ? overlay::BUTTON_BUY : overlay::BUTTON_PRIMARY;
		// A purchase label uses the upper picture set; any other label reuses the lower set.
		if (drawButton(look == overlay::BUTTON_BUY ? _upper : _lower, look, 424, 47, _thirdLabel)) {
			if (!runAction(_thirdAction)) hide();
		}
	}

	ImGui::End();
	// These pop counts must match the two style vars and three colours pushed above, or ImGui's
	// style stacks are left unbalanced.
	ImGui::PopStyleVar(2);
	ImGui::PopStyleColor(3);
}
