// The description of an overlay message box, built by value by the engine
// and the shell and handed to the player, which shows it in a message box or
// a warning box.
#ifndef PLAYWIRE_OVERLAYMESSAGE_H
#define PLAYWIRE_OVERLAYMESSAGE_H

#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct SDL_Window;

struct OverlayMessage {
	// The window the message belongs to; the player ignores a message without.
	SDL_Window *window = nullptr;
	// Text (UTF-8) and ImGui packed colour (0xff000000 is opaque black), in
	// the order added; a text occurs at most once (use addLine).
	std::vector<std::pair<std::string, uint32_t>> lines;
	// A new message replaces the shown one only when this is not below its.
	int32_t priority = 0;
	bool firstButtonShown = false;
	bool secondButtonShown = false;
	// Button actions: false closes the box.
	std::function<bool()> firstButtonAction;
	std::function<bool()> secondButtonAction;
	// Empty: the box's default label.
	std::string firstButtonLabel;
	std::string secondButtonLabel;
	bool optionShown = false;
	bool optionChecked = false;
	std::function<void(bool)> optionAction;
	bool thirdButtonShown = false;
	std::function<bool()> thirdButtonAction;
	std::string thirdButtonLabel;

	// Adds a line unless its text is already there; true when added.
	bool addLine(const std::string &text, uint32_t colour)
	{
		for (const auto &line : lines) {
			if (line.first == text) return false;
		}
		lines.emplace_back(text, colour);
		return true;
	}
};

#endif
