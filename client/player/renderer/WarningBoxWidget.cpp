#include "player/renderer/WarningBoxWidget.h"

#include <stdio.h>

#include <SDL.h>

namespace {

const ImGuiWindowFlags kBoxFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
	ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
	ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;

}  // namespace

WarningWidget::WarningWidget()
{
	_boxWidth = kBoxWidth;
	_boxHeight = kBoxHeight;
}

WarningWidget::~WarningWidget() = default;

bool WarningWidget::loadPictures()
{
	if (overlayPictureFailed(OVERLAY_KIND_WARNING)) return false;
	if (overlayDevice() == nullptr || overlayWindow() == nullptr) return false;
	auto fail = [] {
		setOverlayPictureFailed(OVERLAY_KIND_WARNING);
		return false;
	};
	if (!_background.loaded()) {
		if (_background.load("background3.png", kBoxWidth, kBoxHeight) != 0) return fail();
		_boxWidth = kBoxWidth;
		_boxHeight = kBoxHeight;
	}
	// The first set is the purchase look, the second the primary one.
	char file[64];
	for (int i = 0; i < 4; ++i) {
		if (!_lower.looks[i].loaded()) {
			snprintf(file, sizeof(file), "yellow_button%d.png", i + 1);
			if (_lower.looks[i].load(file, kButtonWidth, kButtonHeight) != 0) return fail();
		}
		if (!_upper.looks[i].loaded()) {
			snprintf(file, sizeof(file), "blue_button%d.png", i + 1);
			if (_upper.looks[i].load(file, kButtonWidth, kButtonHeight) != 0) return fail();
		}
	}
	return true;
}

void WarningWidget::draw(int32_t x, int32_t y, int32_t width, int32_t height, std::string text)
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

	ImGui::SetNextWindowPos(ImVec2((float)((width - kBoxWidth) / 2), (float)((height - kBoxHeight) / 2)),
		ImGuiCond_Always);
	ImGui::SetNextWindowSize(ImVec2(kBoxWidth, kBoxHeight), ImGuiCond_Always);
	ImGui::SetNextWindowFocus();
	ImGui::Begin("warning-box", nullptr, kBoxFlags);

	ImGui::SetCursorPos(ImVec2(0, 0));
	ImGui::Image((ImTextureID)_background.texture, ImVec2(kBoxWidth, kBoxHeight));

	// The lines and buttons are centred on the box's right of its side band.
	drawLines(0.0f, kBoxWidth / 2.0f + 25.0f, kBoxHeight / 2 - 20 - linesHeight() / 2.0f);

	const float buttonY = kBoxHeight - 80;
	const float start = (_firstEnabled && !_secondEnabled) ? 215.0f : 125.0f;
	bool keep = true;
	bool clicked = false;
	for (int i = 0; i < 2; ++i) {
		const bool enabled = i == 0 ? _firstEnabled : _secondEnabled;
		if (!enabled) continue;
		const float buttonX = start + 190.0f * i;
		const std::string &label = i == 0 ? _firstLabel : _secondLabel;
		// The first button is the main action (the warm one when it buys);
		// the second is the main one only when alone.
		overlay::ButtonLook look = overlay::BUTTON_SECONDARY;
		if (i == 0) look = overlay::isPurchaseLabel(label) ? overlay::BUTTON_BUY : overlay::BUTTON_PRIMARY;
		else if (!_firstEnabled) look = overlay::BUTTON_PRIMARY;
		ButtonPictures &pictures = look == overlay::BUTTON_BUY ? _lower : _upper;
		if (drawButton(pictures, look, buttonX, buttonY, label)) {
			clicked = true;
			keep = runAction(i == 0 ? _firstAction : _secondAction);
		}
	}
	if (clicked && !keep) hide();

	ImGui::End();
	ImGui::PopStyleVar(2);
	ImGui::PopStyleColor(3);
}

bool WarningWidget::drawable() const
{
	// The background loads first and any later failure sets the flag, so a
	// loaded background with the flag clear means every picture is in hand.
	return visible && !overlayPictureFailed(OVERLAY_KIND_WARNING) && _background.loaded();
}

bool WarningWidget::hitTest(int x, int y)
{
	SDL_Window *window = overlayWindow();
	if (!drawable() || window == nullptr) return false;
	int width = 0, height = 0;
	SDL_GetWindowSize(window, &width, &height);
	const int cx = width / 2, cy = height / 2;
	return x >= cx - 252 && x <= cx + 253 && y >= cy - 138 && y <= cy + 138;
}
