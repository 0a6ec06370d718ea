// Where the overlay's font comes from: the font file shipped beside the
// program when it is there, otherwise the suite's one family (theme.h) or,
// without it, a system font that fontconfig says has the glyphs of the
// overlay's Chinese texts.
#ifndef PLAYWIRE_OVERLAYFONT_H
#define PLAYWIRE_OVERLAYFONT_H

#include <string>

struct OverlayFontFile {
	// Empty when no font was found.
	std::string path;
	// Face within a font collection (.ttc); 0 for a single font.
	int index = 0;
};

// Every character of the texts the overlay draws that the program itself
// holds (UTF-8): the font atlas always has them, and a system font must have
// a glyph for each.
extern const char *const OVERLAY_FONT_SAMPLE;

// OVERLAY_FONT_FILE in the working directory, then beside the program; when
// neither can be read, findSystemFont (sample).
OverlayFontFile findOverlayFont(const char *sample);

// The scalable TrueType or OpenType face that fontconfig matches best for
// the theme's family in Simplified Chinese among those with a glyph for
// every character of sample (UTF-8); in bold when asked. Empty path when
// there is none.
OverlayFontFile findSystemFont(const char *sample);
OverlayFontFile findSystemFont(const char *sample, bool bold);

#endif
