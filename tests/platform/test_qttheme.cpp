// The visual system: every token of the base sheet expands, the palette's
// text colours read on the surfaces they are used on, and the one font
// family is installed and draws Latin and Chinese alike.
#include "linux/qttheme.h"
#include "linux/theme.h"

#include "support/qt_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QRawFont>

#include <cmath>

namespace {

// Relative luminance as WCAG defines it: each sRGB channel is linearised, then weighted, so white
// gives 1 and black 0.
double luminance(theme::Rgba c)
{
	auto channel = [](uint8_t v) {
		const double s = v / 255.0;
		return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
	};
	return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

// WCAG contrast ratio, from 1 for equal colours to 21 for white on black ((1 + 0.05) / (0 +
// 0.05)); the swap makes the order of the arguments irrelevant.
double contrast(theme::Rgba a, theme::Rgba b)
{
	double la = luminance(a), lb = luminance(b);
	if (la < lb) std::swap(la, lb);
	return (la + 0.05) / (lb + 0.05);
}

TEST(Theme, EveryTokenOfTheBaseSheetExpands)
{
	support::offscreenTestApp("test_platform");
	const QString sheet = theme::styleSheet();
	ASSERT_FALSE(sheet.isEmpty());
	// Any '@' left means a token was not expanded; the message shows 40 characters from the first
	// one.
	EXPECT_FALSE(sheet.contains(QLatin1Char('@'))) << qPrintable(sheet.mid(sheet.indexOf('@'), 40));
	// @accent-hover must expand as a whole name, not as @accent's value followed by "-hover".
	EXPECT_EQ(theme::expandTokens("a { color: @accent-hover; border: 1px solid @accent; }"),
		"a { color: #2F6EF0; border: 1px solid #2563EB; }");
	// An unknown name is left for the reader of the sheet to see.
	EXPECT_EQ(theme::expandTokens("b { color: @no-such-token; }"), "b { color: @no-such-token; }");
}

TEST(Theme, TextColoursReadOnTheirSurfaces)
{
	struct Pair {
		const char *what;
		theme::Rgba text, back;
	};
	const Pair pairs[] = {
		{"text on window", theme::kText, theme::kWindow},
		{"text on raised", theme::kText, theme::kRaised},
		{"secondary on surface", theme::kTextSecondary, theme::kSurface},
		{"secondary on hover", theme::kTextSecondary, theme::kHover},
		{"hint on surface", theme::kTextHint, theme::kSurface},
		{"hint on raised", theme::kTextHint, theme::kRaised},
		{"link on surface", theme::kLink, theme::kSurface},
		{"link on raised", theme::kLink, theme::kRaised},
		{"on accent", theme::kOnAccent, theme::kAccent},
		{"on accent hover", theme::kOnAccent, theme::kAccentHover},
		{"on accent pressed", theme::kOnAccent, theme::kAccentPressed},
		{"text on selected tile", theme::kText, theme::kAccentTint},
		{"on buy", theme::kOnBuy, theme::kBuy},
		{"on buy hover", theme::kOnBuy, theme::kBuyHover},
		{"on danger", theme::kOnAccent, theme::kDanger},
		{"error on surface", theme::kDangerText, theme::kSurface},
		{"success on surface", theme::kSuccessText, theme::kSurface},
		{"warning on surface", theme::kWarningText, theme::kSurface},
	};
	// 4.5 is the WCAG minimum ratio for body text.
	for (const Pair &p : pairs)
		EXPECT_GE(contrast(p.text, p.back), 4.5) << p.what;
}

TEST(Theme, OneFamilyDrawsLatinAndChinese)
{
	QApplication *app = support::offscreenTestApp("test_platform");
	const support::SavedApplicationSetUp before;
	theme::apply(*app);
	const QFont font = QApplication::font();
	// QFontInfo reports the family actually matched, so this fails when the family is not
	// installed and another stands in.
	EXPECT_EQ(QFontInfo(font).family(), QString::fromLatin1(theme::kFontFamily));
	EXPECT_EQ(font.pixelSize(), theme::kBody);
	// A raw font is the one font file behind the QFont, so supportsCharacter sees no fallback to
	// other families.
	const QRawFont raw = QRawFont::fromFont(font);
	// Each character of a Latin and a Chinese sample must have a glyph in that one font.
	for (const QString &text : {QStringLiteral("Sign in 0123"), QString::fromUtf8("登录云点余额")})
		for (const QChar c : text)
			EXPECT_TRUE(raw.supportsCharacter(c)) << qPrintable(QString(c));
	// The families the programs name resolve to the same one.
	EXPECT_EQ(QFontInfo(QFont(QString::fromUtf8("黑体"))).family(), QString::fromLatin1(theme::kFontFamily));
}

}  // namespace
