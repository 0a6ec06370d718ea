/*
 * Draws the floating settings ball with ImGui once per overlay frame. draw loads the pictures
 * lazily and places the window on its first call. It confines the pointer while the ball is
 * dragged, snaps the window back inside the streaming window once the button is up, and switches
 * between the ball and the open panel on a short click. The switch is held in a local and stored
 * only at the end of draw, so each frame is drawn wholly in the state it began in. hitTest reads
 * the position the last draw left, and drawable is false until a draw has placed the window.
 */
#include "player/renderer/SettingsBall.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>

#include <SDL.h>

#include "imgui.h"

namespace {

const char *const kServerLabel = "服务器";
const char *const kLatencyLabel = "延迟";

// Shown for a value that has not come yet.
const char *const kNoValue = "--";

// The text of a value, or the placeholder while it is blank.
std::string shownValue(const std::string &value)
{
	// An empty value has no non-space character either, so "" and "   " both show "--", while "
	// 12" is kept as it is.
	return value.find_first_not_of(' ') == std::string::npos ? std::string(kNoValue) : value;
}

ImTextureID textureId(const OverlayPicture &picture)
{
	return (ImTextureID)picture.texture;
}

void image(const OverlayPicture &picture, float x, float y, float width, float height)
{
	ImGui::SetCursorPos(ImVec2(x, y));
	ImGui::Image(textureId(picture), ImVec2(width, height));
}

}  // namespace

SettingWidget::SettingWidget()
	: lossText("1"), latencyText("10"), regionText("华南"), balanceText("9999"), qualityIndex(1),
	  _expanded(false), _ballCurrent(0), _closeCurrent(0), _ballPointedAt(false), _confined(false),
	  _windowX(0), _windowY(0), _clampedX(0), _clampedY(0), _placed(false)
{
}

SettingWidget::~SettingWidget()
{
	releaseCursor();
	releasePictures();
}

void SettingWidget::show()
{
	Widget::show();
}

void SettingWidget::hide()
{
	Widget::hide();
}

void SettingWidget::releasePictures()
{
	for (OverlayPicture *p : {&_panel, &_icon, &_cloud, &_cloudBackground}) p->release();
	for (auto &p : _balls) p.release();
	for (auto &p : _recharge) p.release();
	for (auto &p : _close) p.release();
	for (auto &p : _check) p.release();
}

bool SettingWidget::loadPictures()
{
	// Once any picture of this kind has failed, the flag set in need makes later calls stop here
	// instead of trying the files again.
	if (overlayPictureFailed(OVERLAY_KIND_SETTINGS)) return false;
	if (overlayDevice() == nullptr || overlayWindow() == nullptr) return false;
	auto need = [](OverlayPicture &p, const char *file, int w, int h) {
		if (p.loaded()) return true;
		if (p.load(file, w, h) == 0) return true;
		setOverlayPictureFailed(OVERLAY_KIND_SETTINGS);
		return false;
	};
	if (!need(_panel, "background2.png", 380, 110)) return false;
	if (!need(_icon, "icon.png", 45, 45)) return false;
	if (!need(_cloud, "cloud.png", 30, 22)) return false;
	if (!need(_cloudBackground, "cloud_background.png", 110, 20)) return false;
	char file[64];
	// There are four recharge and four close pictures but only two ball and two check pictures,
	// hence the i < 2 guard; file numbers count from 1, so i = 0 gives "close1.png".
	for (int i = 0; i < 4; ++i) {
		snprintf(file, sizeof(file), "recharge%d.png", i + 1);
		if (!need(_recharge[i], file, 33, 20)) return false;
		snprintf(file, sizeof(file), "close%d.png", i + 1);
		if (!need(_close[i], file, 25, 25)) return false;
		if (i < 2) {
			snprintf(file, sizeof(file), "floating_button%d.png", i + 1);
			if (!need(_balls[i], file, 150, 150)) return false;
			snprintf(file, sizeof(file), "check%d.png", i + 1);
			if (!need(_check[i], file, 19, 17)) return false;
		}
	}
	return true;
}

void SettingWidget::confineCursor(int width, int height)
{
	// Keep the pointer where the whole ball window stays inside the streaming
	// window: its offset inside the ball window plus the room left around it.
	const ImGuiIO &io = ImGui::GetIO();
	const ImVec2 pos = ImGui::GetWindowPos();
	const ImVec2 size = ImGui::GetWindowSize();
	SDL_Rect rect;
	rect.x = (int)(io.MousePos.x - pos.x);
	rect.y = (int)(io.MousePos.y - pos.y);
	// Example: a 1920 × 1080 window with the collapsed 130 × 132 ball window grabbed 20 px in
	// gives a rectangle from x 20 that is 1791 wide. The pointer then ranges over 20..1810, and
	// the window's left edge over 0..1790.
	rect.w = width - (int)size.x + 1;
	rect.h = height - (int)size.y + 1;
	if (rect.w < 1) rect.w = 1;
	if (rect.h < 1) rect.h = 1;
	SDL_Window *window = overlayWindow();
	if (window != nullptr) SDL_SetWindowMouseRect(window, &rect);
	_confined = true;
}

void SettingWidget::releaseCursor()
{
	if (!_confined) return;
	SDL_Window *window = overlayWindow();
	if (window != nullptr) SDL_SetWindowMouseRect(window, nullptr);
	_confined = false;
}

void SettingWidget::draw(int32_t x, int32_t y, int32_t width, int32_t height, std::string text)
{
	(void)x;
	(void)y;
	(void)text;
	if (!overlayFrameActive() || !loadPictures() || !visible) return;
	const ImGuiIO &io = ImGui::GetIO();

	ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
	const ImVec4 clear(0, 0, 0, 0);
	for (ImGuiCol col : {ImGuiCol_WindowBg, ImGuiCol_FrameBg, ImGuiCol_FrameBgActive, ImGuiCol_Button,
			 ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive}) {
		ImGui::PushStyleColor(col, clear);
	}

	// The open panel is 447 × 160 and the ball 150 × 150; the ImGui window is made 20 × 18 smaller
	// than these, while the clamping below uses the full sizes.
	const float w = _expanded ? 150 + 380 - 83 : 150;
	const float h = _expanded ? 150 + 110 - 100 : 150;
	if (!_placed) {
		// Only the first draw places the window, three quarters across and a quarter down, e.g.
		// (1440, 270) in 1920 × 1080; after that ImGui keeps wherever it was dragged.
		ImGui::SetNextWindowPos(ImVec2((float)(width - width / 4), (float)(int)(height * 0.25)), ImGuiCond_Always);
		_placed = true;
	}
	ImGui::SetNextWindowSize(ImVec2(w - 20, h - 18), ImGuiCond_Always);
	ImGui::SetNextWindowBgAlpha(0.0f);
	ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
		ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
		ImGuiWindowFlags_NoSavedSettings;
	// Movable only when the pointer was on the ball at the last draw or the panel is open, so a
	// press elsewhere on the window does not drag it.
	if (!_ballPointedAt && !_expanded) flags |= ImGuiWindowFlags_NoMove;
	ImGui::Begin("floating-ball", nullptr, flags);

	if (io.MouseDown[0] && ImGui::IsWindowHovered()) {
		confineCursor(width, height);
	} else if (_confined) {
		releaseCursor();
	}

	const ImVec2 pos = ImGui::GetWindowPos();
	_windowX = pos.x;
	_windowY = pos.y;
	_clampedX = std::min(std::max(pos.x, 0.0f), std::max(0.0f, (float)width - w));
	_clampedY = std::min(std::max(pos.y, 0.0f), std::max(0.0f, (float)height - h));
	// While the button is down the window may sit past the edge; once it is up, the window is
	// ended and begun again under the same name so that the clamped position takes effect.
	if ((_clampedX != pos.x || _clampedY != pos.y) && !io.MouseDown[0]) {
		ImGui::End();
		ImGui::SetNextWindowPos(ImVec2(_clampedX, _clampedY), ImGuiCond_Always);
		ImGui::Begin("floating-ball", nullptr, flags);
	}

	bool expanded = _expanded;
	_ballPointedAt = overlayPointerIn(40, 50, 50, 50);
	_ballCurrent = _ballPointedAt ? 1 : 0;
	// A release on the ball counts as a click only when the button had been down under 0.2 s: held
	// 0.15 s gives 15 < 20 and switches, held 0.25 s gives 25 and is taken as a drag.
	if (_ballPointedAt && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
		(int)(io.MouseDownDurationPrev[0] * 100) < 20) {
		expanded = !expanded;
	}

	ImFont *body = overlayFont(OVERLAY_TEXT_BODY);
	const ImU32 textColour = overlay::packed(theme::kText);
	const ImU32 secondary = overlay::packed(theme::kTextSecondary);
	if (!_expanded) {
		image(_balls[_ballCurrent], 0, 0, 150, 150);
		// Centred on the ball's disc, whatever the number's width.
		_label = shownValue(latencyText) + "ms";
		overlay::centredText(body, _label, 70 - 25, 75 - 12, 50, 24, textColour);
	} else {
		image(_panel, 48, 35, (float)_panel.width, (float)_panel.height);

		if (balanceText.size() > kBalanceMaxLength) balanceText = "     ";
		const std::string t = shownValue(balanceText);
		// The text's right end stays at x 295 and the pill's at 320 whatever the width: a 40 px
		// balance gives x0 220, a pill from 240 to 320 and text from 255 to 295.
		const int x0 = 260 - (int)ImGui::CalcTextSize(t.c_str()).x;
		// The pill keeps its rounded ends at their own size; only its flat
		// middle follows the text.
		const float pillX = (float)(x0 + 20), pillWidth = (float)(300 - x0), cap = 10.0f;
		const float u = cap / 110.0f;
		ImGui::SetCursorPos(ImVec2(pillX, 43));
		ImGui::Image(textureId(_cloudBackground), ImVec2(cap, 20), ImVec2(0, 0), ImVec2(u, 1));
		ImGui::SetCursorPos(ImVec2(pillX + cap, 43));
		ImGui::Image(textureId(_cloudBackground), ImVec2(pillWidth - 2 * cap, 20), ImVec2(u, 0), ImVec2(1 - u, 1));
		ImGui::SetCursorPos(ImVec2(pillX + pillWidth - cap, 43));
		ImGui::Image(textureId(_cloudBackground), ImVec2(cap, 20), ImVec2(1 - u, 0), ImVec2(1, 1));
		image(_cloud, (float)x0, 43, (float)_cloud.width, (float)_cloud.height);
		overlay::centredText(body, t, (float)(x0 + 35), 43, ImGui::CalcTextSize(t.c_str()).x, 20, textColour);

		// Label and value: "服务器: 华南", "延迟: 10ms".
		auto field = [&](float fx, const char *name, const std::string &value) {
			const std::string head = std::string(name) + ": ";
			const float headWidth = ImGui::CalcTextSize(head.c_str()).x;
			const ImVec2 origin = ImGui::GetWindowPos();
			ImDrawList *list = ImGui::GetWindowDrawList();
			const float top = origin.y + 77.5f - body->FontSize / 2.0f;
			list->AddText(body, body->FontSize, ImVec2(origin.x + fx, floorf(top)), secondary, head.c_str());
			list->AddText(body, body->FontSize, ImVec2(origin.x + fx + headWidth, floorf(top)), textColour, value.c_str());
		};
		_label = regionText;
		field(110, kServerLabel, shownValue(_label));
		_label = shownValue(latencyText) + "ms";
		field(220, kLatencyLabel, _label);

		// The close area is 35 × 30 from (355, 60), a little larger than its 25 × 25 picture, and
		// closing acts on the press rather than on the release.
		const bool closePointed = overlayPointerIn(360 - 5, 65 - 5, 35, 30);
		_closeCurrent = closePointed ? 1 : 0;
		if (closePointed && io.MouseDown[0]) expanded = false;
		image(_close[_closeCurrent], 360, 65, 25, 25);

		image(_balls[_ballCurrent], 0, 0, 150, 150);
		image(_icon, 51, 52, (float)_icon.width, (float)_icon.height);
	}

	ImGui::End();
	ImGui::PopStyleColor(6);
	ImGui::PopStyleVar(2);
	_expanded = expanded;
}

bool SettingWidget::drawable() const
{
	return visible && _placed && !overlayPictureFailed(OVERLAY_KIND_SETTINGS) && _balls[0].loaded() &&
		_balls[1].loaded();
}

bool SettingWidget::hitTest(int x, int y)
{
	if (!drawable()) return false;
	const int px = (int)_windowX;
	const int py = (int)_windowY;
	// Uses the position from before clamping. The collapsed target is 70 × 70 starting 30, 40 into
	// the window, e.g. x 1470..1540 and y 310..380 for a window at (1440, 270); when open it is
	// 380 wide.
	const int extent = _expanded ? 380 + 150 - 150 : 150 - 80;
	return x >= px + 30 && x <= px + 30 + extent && y >= py + 40 && y <= py + 40 + 70;
}
