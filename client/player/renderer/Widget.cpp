#include "player/renderer/Widget.h"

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
	style.WindowPadding = ImVec2(1, 1);
	style.TouchExtraPadding = ImVec2(1, 1);
	ImGui::SetNextWindowPos(ImVec2(0.0f, (float)(height / 3)), ImGuiCond_Always);
	ImGui::SetNextWindowSize(ImVec2(320.0f, (float)(height / 2)), ImGuiCond_Always);
	ImGui::Begin("debug info", nullptr,
		ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
	ImGui::Text("%s", text.c_str());
	ImGui::End();
}
