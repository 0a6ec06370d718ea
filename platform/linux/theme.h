// The suite's one visual system: palette, type scale, spacing grid, corner
// radii and control sizes. Every Qt program's style sheet is written with
// these tokens (see qttheme.h) and playwire's overlay draws with them, so a
// colour or size changes here and nowhere else.
//
// Text colours are chosen for a contrast of at least 4.5:1 on the surfaces
// they are used on (checked by the screenshot tests).
#ifndef PLATFORM_LINUX_THEME_H
#define PLATFORM_LINUX_THEME_H

#include <stdint.h>

namespace theme {

struct Rgba
{
    uint8_t r, g, b, a;
};
constexpr Rgba rgb(uint32_t hex, uint8_t alpha = 255)
{
    return Rgba{uint8_t(hex >> 16), uint8_t(hex >> 8), uint8_t(hex), alpha};
}

// ---- Palette (dark) ----
// Surfaces, from the window's base to the raised controls on a panel.
constexpr Rgba kWindow = rgb(0x141821);
constexpr Rgba kSurface = rgb(0x1C212C);  // panels, dialogs, cards
constexpr Rgba kRaised = rgb(0x252B38);   // inputs, tiles, secondary buttons
constexpr Rgba kHover = rgb(0x2D3444);    // a raised control under the mouse
constexpr Rgba kBorder = rgb(0x353D4E);
constexpr Rgba kBorderStrong = rgb(0x4A5468);
constexpr Rgba kScrim = rgb(0x000000, 150);  // behind a modal box over video

// Text on the surfaces above.
constexpr Rgba kText = rgb(0xF2F4F8);
constexpr Rgba kTextSecondary = rgb(0xA9B2C3);
constexpr Rgba kTextHint = rgb(0x8A93A6);
constexpr Rgba kTextDisabled = rgb(0x6B7488);

// The accent: primary buttons, selection, focus, progress.
constexpr Rgba kAccent = rgb(0x2563EB);
constexpr Rgba kAccentHover = rgb(0x2F6EF0);
constexpr Rgba kAccentPressed = rgb(0x1D4ED8);
constexpr Rgba kAccentTint = rgb(0x1E2A44);  // a selected tile or row
constexpr Rgba kOnAccent = rgb(0xFFFFFF);
constexpr Rgba kLink = rgb(0x6EA8FF);  // links and accent text on dark

// Buying play time: the one warm colour, only on purchase actions.
constexpr Rgba kBuy = rgb(0xF5B83D);
constexpr Rgba kBuyHover = rgb(0xF7C55E);
constexpr Rgba kBuyPressed = rgb(0xE0A52E);
constexpr Rgba kOnBuy = rgb(0x1A1405);

// States.
constexpr Rgba kDanger = rgb(0xC9303A);  // destructive buttons
constexpr Rgba kDangerHover = rgb(0xD63C46);
constexpr Rgba kDangerText = rgb(0xFF7B7B);   // error lines on dark
constexpr Rgba kSuccessText = rgb(0x4ED38A);  // good results on dark
constexpr Rgba kWarningText = rgb(0xF5B83D);

// ---- Type ----
// One family for Latin and Chinese alike (Debian's fonts-noto-cjk); two
// weights, five sizes in pixels.
constexpr const char* kFontFamily = "Noto Sans CJK SC";
constexpr int kWeightRegular = 400;
constexpr int kWeightBold = 700;
constexpr int kCaption = 12;   // notes, units, secondary lines
constexpr int kBody = 14;      // labels, inputs, buttons
constexpr int kSubtitle = 16;  // group headings, prices
constexpr int kTitle = 20;     // window and dialog titles
constexpr int kDisplay = 28;   // one big figure per window (balance, result)

// ---- Spacing grid (px) ----
constexpr int kSpace1 = 4;
constexpr int kSpace2 = 8;
constexpr int kSpace3 = 12;
constexpr int kSpace4 = 16;
constexpr int kSpace5 = 24;
constexpr int kSpace6 = 32;

// ---- Shapes and control sizes (px) ----
constexpr int kRadiusSmall = 4;   // inputs, check boxes, tiles
constexpr int kRadius = 6;        // buttons
constexpr int kRadiusLarge = 10;  // dialogs and panels
constexpr int kControlHeight = 32;
constexpr int kControlHeightLarge = 40;
constexpr int kButtonMinWidth = 96;

}  // namespace theme

#endif
