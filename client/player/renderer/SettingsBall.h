// The floating settings ball of overlay slot 3: a round picture the player
// drags anywhere inside the window showing the control latency; a short
// click opens it into a panel with the balance, the server region and the
// latency.
#ifndef PLAYWIRE_SETTINGSBALL_H
#define PLAYWIRE_SETTINGSBALL_H

#include <stdint.h>

#include <functional>
#include <string>

#include "player/renderer/Widget.h"

class SettingWidget : public Widget {
public:
	SettingWidget();
	~SettingWidget() override;

	// The rectangle is the window's (0, 0, width, height); the text is unused.
	void draw(int32_t x, int32_t y, int32_t width, int32_t height, std::string text) override;
	void show() override;
	void hide() override;
	bool drawable() const override;
	// Window coordinates; true on the ball, or on the open panel, once drawn.
	virtual bool hitTest(int x, int y);

	bool expanded() const { return _expanded; }
	// Where ImGui placed the window at the last draw, before clamping.
	float windowX() const { return _windowX; }
	float windowY() const { return _windowY; }
	// After clamping.
	float clampedX() const { return _clampedX; }
	float clampedY() const { return _clampedY; }
	bool cursorConfined() const { return _confined; }
	bool ballPointedAt() const { return _ballPointedAt; }

	// Written by the player under its render lock. The loss text is kept,
	// not drawn; the region text never changes after construction.
	std::string lossText;
	std::string latencyText;
	std::string regionText;
	std::string balanceText;
	// Kept for the stream, never called from the ball or its panel.
	std::function<void()> onNotifyLauncher;
	std::function<void(int)> onUserSetImageBitrate;
	int32_t qualityIndex;

	static const int kBalanceMaxLength = 15;

private:
	bool loadPictures();
	void releasePictures();
	void confineCursor(int width, int height);
	void releaseCursor();

	bool _expanded;
	std::string _label;
	OverlayPicture _panel;
	OverlayPicture _icon;
	OverlayPicture _cloud;
	OverlayPicture _cloudBackground;
	OverlayPicture _balls[2];
	int _ballCurrent;
	OverlayPicture _recharge[4];
	OverlayPicture _close[4];
	int _closeCurrent;
	OverlayPicture _check[2];
	bool _ballPointedAt;
	bool _confined;
	float _windowX;
	float _windowY;
	float _clampedX;
	float _clampedY;
	bool _placed;
};

#endif
