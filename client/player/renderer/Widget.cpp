/*
 * Holds the base widget, which tracks visibility and draws its text in a plain ImGui window, and
 * the debug widget. It also holds the overlay helpers the richer widgets share: converting theme
 * colours to ImGui's two colour forms, measuring WCAG contrast, lightening a colour until it reads
 * on the surface, and drawing centred text and button faces.
 */
#include "player/renderer/Widget.h"

#include <math.h>

#include <algorithm>

#include "imgui.h"

Widget::Widget()
{
	ensureOverlayContext();
	visible = true;
}

Widget::~Widget() = default;

void Widget::draw(int32_t x, int32_t y, int32_t width, int32_t height, std::string text)
{
	if (overlayDevice() == nullptr || !overlayFrameActive() || !visible) return;
	ImGui::SetNextWindowPos(ImVec2((float)x, (float)y));
	ImGui::SetNextWindowSize(ImVec2((float)width, (float)height));
	ImGui::Begin(" ", nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove);
	ImGui::Text("%s", text.c_str());
	ImGui::End();
}

void Widget::show()
{
	visible = true;
}

void Widget::hide()
{
	visible = false;
}

bool Widget::drawable() const
{
	return visible;
}

void DebugWidget::draw(int32_t x, int32_t y, int32_t width, int32_t height, std::string text)
{
	if (!visible || overlayWindow() == nullptr || !overlayFrameActive()) return;
	ImGuiStyle &style = ImGui::GetStyle();
	// GetStyle returns ImGui's shared style, so this padding stays in force for windows drawn
	// after this one as well.
	style.WindowPadding = ImVec2(1, 1);
	style.TouchExtraPadding = ImVec2(1, 1);
	// The width is ignored: a 1080-high window gives a 320 × 540 box starting 360 px down.
	ImGui::SetNextWindowPos(ImVec2(0.0f, (float)(height / 3)), ImGuiCond_Always);
	ImGui::SetNextWindowSize(ImVec2(320.0f, (float)(height / 2)), ImGuiCond_Always);
	ImGui::Begin("debug info", nullptr,
		ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
	ImGui::Text("%s", text.c_str());
	ImGui::End();
}

namespace overlay {

ImU32 packed(const theme::Rgba &colour)
{
	return IM_COL32(colour.r, colour.g, colour.b, colour.a);
}

ImVec4 floats(const theme::Rgba &colour)
{
	return ImVec4(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, colour.a / 255.0f);
}

static float luminance(const ImVec4 &c)
{
	// The sRGB-to-linear curve with the standard weights; contrast divides the lighter luminance
	// plus 0.05 by the darker plus 0.05, so white on black gives 1.05 / 0.05 = 21.
	auto channel = [](float v) { return v <= 0.03928f ? v / 12.92f : powf((v + 0.055f) / 1.055f, 2.4f); };
	return 0.2126f * channel(c.x) + 0.7152f * channel(c.y) + 0.0722f * channel(c.z);
}

float contrast(const ImVec4 &a, const ImVec4 &b)
{
	const float la = luminance(a), lb = luminance(b);
	return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

ImVec4 readableOnSurface(const ImVec4 &colour)
{
	const ImVec4 surface = floats(theme::kSurface);
	const float kReads = 4.5f;
	if (contrast(colour, surface) >= kReads) return ImVec4(colour.x, colour.y, colour.z, 1.0f);
	const float spread = std::max({colour.x, colour.y, colour.z}) - std::min({colour.x, colour.y, colour.z});
	// A channel spread under 0.1 marks a grey with no hue worth keeping, e.g. (0.3, 0.32, 0.3)
	// gives the body text colour.
	if (spread < 0.1f) return floats(theme::kText);
	// A hue of its own (a red warning) keeps it, lighter.
	ImVec4 lighter(colour.x, colour.y, colour.z, 1.0f);
	// Each step closes a fifth of the gap to white, e.g. 0.5 becomes 0.6, then 0.68; after ten
	// steps the colour is returned even if it still falls short.
	for (int step = 0; step < 10 && contrast(lighter, surface) < kReads; ++step) {
		lighter.x += (1.0f - lighter.x) * 0.2f;
		lighter.y += (1.0f - lighter.y) * 0.2f;
		lighter.z += (1.0f - lighter.z) * 0.2f;
	}
	return lighter;
}

bool isPurchaseLabel(const std::string &label)
{
	// The words the player's purchase actions are labelled with: buy, top up.
	for (const char *word : {"购买", "充值"}) {
		if (label.find(word) != std::string::npos) return true;
	}
	return false;
}

void centredText(ImFont *font, const std::string &text, float x, float y, float width, float height,
	ImU32 colour)
{
	if (font == nullptr) font = ImGui::GetFont();
	const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text.c_str());
	const ImVec2 origin = ImGui::GetWindowPos();
	// Whole pixels: the glyphs are snapped to them.
	const float left = floorf(origin.x + x + (width - size.x) / 2.0f);
	const float top = floorf(origin.y + y + (height - size.y) / 2.0f);
	ImGui::GetWindowDrawList()->AddText(font, font->FontSize, ImVec2(left, top), colour, text.c_str());
}

void drawSecondaryButton(float x, float y, float width, float height, int state)
{
	const theme::Rgba fills[3] = {theme::kRaised, theme::kHover, theme::kSurface};
	const ImVec2 origin = ImGui::GetWindowPos();
	const ImVec2 a(origin.x + x, origin.y + y), b(a.x + width, a.y + height);
	ImDrawList *list = ImGui::GetWindowDrawList();
	// The state is clamped, so 5 draws as pressed and -1 as normal.
	list->AddRectFilled(a, b, packed(fills[std::min(std::max(state, 0), 2)]), (float)theme::kRadius);
	// Inset by half a pixel so the one-pixel outline covers whole pixels instead of straddling
	// two.
	list->AddRect(ImVec2(a.x + 0.5f, a.y + 0.5f), ImVec2(b.x - 0.5f, b.y - 0.5f), packed(theme::kBorderStrong),
		(float)theme::kRadius, 0, 1.0f);
}

void drawButtonLabel(ButtonLook look, const std::string &label, float x, float y, float width, float height)
{
	ImU32 colour = packed(theme::kText);
	ImFont *font = overlayFont(OVERLAY_TEXT_BODY);
	if (look != BUTTON_SECONDARY) {
		colour = packed(look == BUTTON_BUY ? theme::kOnBuy : theme::kOnAccent);
		// The filled looks take the bold face, chosen by overlayFontFor with the label itself.
		font = overlayFontFor(OVERLAY_TEXT_BODY_BOLD, label.c_str());
	}
	centredText(font, label, x, y, width, height, colour);
}

}  // namespace overlay
