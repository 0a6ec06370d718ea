// The warning box of overlay slot 2: a 505 × 276 box in the centre of the
// window with text lines and one or two buttons, drawn as the suite's dark
// dialog.
#ifndef PLAYWIRE_WARNINGBOXWIDGET_H
#define PLAYWIRE_WARNINGBOXWIDGET_H

#include "player/renderer/MessageBoxWidget.h"

class WarningWidget : public MessageWidget {
public:
	WarningWidget();
	~WarningWidget() override;

	void draw(int32_t x, int32_t y, int32_t width, int32_t height, std::string text) override;
	bool loadPictures() override;
	bool drawable() const override;
	// True when the widget is drawn, a window is bound and the point (window
	// coordinates) lies on the centred box.
	virtual bool hitTest(int x, int y);

	static const int kBoxWidth = 505;
	static const int kBoxHeight = 276;
};

#endif
