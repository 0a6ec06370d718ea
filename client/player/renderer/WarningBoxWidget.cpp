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
	// The first button is yellow, the second blue.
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

	ImGui::SetNextWindowPos(ImVec2((float)((width - kBoxWidth) / 2), (float)((height - kBoxHeight) / 2)),
		ImGuiCond_Always);
	ImGui::SetNextWindowSize(ImVec2(kBoxWidth, kBoxHeight), ImGuiCond_Always);
	ImGui::SetNextWindowFocus();
	ImGui::Begin("warning-box", nullptr, kBoxFlags);

	ImGui::SetCursorPos(ImVec2(0, 0));
	ImGui::Image((ImTextureID)_background.texture, ImVec2(kBoxWidth, kBoxHeight));

	float lineY = kBoxHeight / 2 - 20 - linesHeight() / 2.0f;
	for (const auto &line : _lines) {
		const ImVec2 size = ImGui::CalcTextSize(line.first.c_str());
		ImGui::SetCursorPos(ImVec2((kBoxWidth - size.x) / 2.0f + 25.0f, lineY));
		ImGui::TextColored(line.second, "%s", line.first.c_str());
		lineY += size.y;
	}

	const float buttonY = kBoxHeight - 80;
	const float start = (_firstEnabled && !_secondEnabled) ? 215.0f : 125.0f;
	bool keep = true;
	bool clicked = false;
	for (int i = 0; i < 2; ++i) {
		const bool enabled = i == 0 ? _firstEnabled : _secondEnabled;
		if (!enabled) continue;
		const float buttonX = start + 190.0f * i;
		const std::string &label = i == 0 ? _firstLabel : _secondLabel;
		const float labelX = buttonX + 64.0f - ImGui::CalcTextSize(label.c_str()).x / 2.0f;
		const ImU32 colour = i == 0 ? IM_COL32(130, 95, 34, 255) : IM_COL32(20, 109, 95, 255);
		if (drawPictureButton(i == 0 ? _lower : _upper, buttonX, buttonY, label, labelX,
				buttonY + 8.0f, colour)) {
			clicked = true;
			keep = runAction(i == 0 ? _firstAction : _secondAction);
		}
	}
	if (clicked && !keep) hide();

	ImGui::End();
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
