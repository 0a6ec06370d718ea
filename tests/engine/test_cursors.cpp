// Cursor store: the configured cursors (key scan, index by count), dynamic
// cursors collected from fragments, and the cursor file decoder beneath.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <png.h>

#include <SDL.h>

#include "ClientContext.h"
#include "Dispatcher.h"
#include "GlobalVariable.h"
#include "InputEvents.h"
#include "configreader.h"
#include "platform/CursorFile.h"
#include "support/files.h"

namespace {

// Writes v little-endian at byte at, as the cursor and RIFF formats store numbers.
void put16(std::string &s, size_t at, uint16_t v)
{
	s[at] = (char)(v & 0xFF);
	s[at + 1] = (char)(v >> 8);
}
// Four-byte little-endian store, e.g. 22 becomes 16 00 00 00.
void put32(std::string &s, size_t at, uint32_t v)
{
	for (int i = 0; i < 4; i++) s[at + i] = (char)((v >> (8 * i)) & 0xFF);
}

// A cursor file with one bitmap image. Pixel (x, y) of the colour image is
// color(x, y); mask bit set marks a transparent pixel. 1-bit images use the
// palette black, white.
std::string makeCursor(int width, int height, int hotX, int hotY, int bits,
	uint32_t (*color)(int, int), bool (*transparent)(int, int), uint16_t kind = 2)
{
	// Palette of 4-byte entries, 1 << bits of them up to 8 bits: 8 bytes at 1 bit, none at 24 or
	// 32.
	size_t palette = bits <= 8 ? (size_t)(1u << bits) * 4 : 0;
	// Colour rows are padded to whole 32-bit words: width 4 at 24 bits gives (96 + 31) / 32 × 4 =
	// 12 bytes, at 1 bit 4 bytes.
	size_t colorRow = (((size_t)width * bits + 31) / 32) * 4;
	// The mask is one bit a pixel with the same padding, 4 bytes a row for widths up to 32.
	size_t maskRow = (((size_t)width + 31) / 32) * 4;
	// 40-byte image header, palette, colour rows and mask rows: a 4x4 1-bit cursor takes 40 + 8 +
	// (4 + 4) × 4 = 80 bytes.
	size_t imageSize = 40 + palette + (colorRow + maskRow) * height;
	// A 6-byte file header and one 16-byte entry precede the image, so the image starts at byte
	// 22.
	std::string s(6 + 16 + imageSize, '\0');
	// Bytes 0-1 stay zero; byte 2 holds the kind (1 is the kind the tests expect to ignore the hot
	// spot) and byte 4 the image count, 1.
	put16(s, 2, kind);
	put16(s, 4, 1);
	// Width and height are single bytes in the entry.
	s[6] = (char)width;
	s[7] = (char)height;
	// The hot spot sits in the entry at bytes 10 and 12.
	put16(s, 10, (uint16_t)hotX);
	put16(s, 12, (uint16_t)hotY);
	// The entry's image size at 14 and image offset at 18 are the fields the refusal tests patch.
	put32(s, 14, (uint32_t)imageSize);
	put32(s, 18, 22);
	size_t img = 22;
	// Image header: its size 40, width, height, planes 1 at 12 and bits per pixel at 14;
	// compression at 16 and colours used at 32 stay zero.
	put32(s, img, 40);
	put32(s, img + 4, (uint32_t)width);
	// The height covers colour and mask images together, so it is doubled; the refusal test's 1026
	// thus means 513 rows.
	put32(s, img + 8, (uint32_t)(2 * height));
	put16(s, img + 12, 1);
	put16(s, img + 14, (uint16_t)bits);
	// Palette entry 0 stays zero, black, and entry 1 becomes white, so a 1-bit pixel shows white
	// when its bit is set.
	if (bits == 1) put32(s, img + 40 + 4, 0x00FFFFFF);  // entry 1 white
	size_t colorAt = img + 40 + palette;
	size_t maskAt = colorAt + colorRow * height;
	for (int y = 0; y < height; y++) {
		// Rows are stored bottom up: y 0 of a 4-high image goes into the last colour row and the
		// last mask row.
		size_t row = colorAt + colorRow * (height - 1 - y);
		size_t mrow = maskAt + maskRow * (height - 1 - y);
		for (int x = 0; x < width; x++) {
			uint32_t c = color(x, y);
			// 32 bits store the word whole, alpha included; 24 bits store blue, green, red and
			// drop the alpha.
			if (bits == 32) put32(s, row + x * 4, c);
			else if (bits == 24) {
				s[row + x * 3] = (char)(c & 0xFF);
				s[row + x * 3 + 1] = (char)(c >> 8);
				s[row + x * 3 + 2] = (char)(c >> 16);
			} else if (bits == 1 && c) s[row + x / 8] |= (char)(0x80 >> (x % 8));
			// A set mask bit marks the pixel transparent, in the same bit order.
			if (transparent(x, y)) s[mrow + x / 8] |= (char)(0x80 >> (x % 8));
		}
	}
	return s;
}

uint32_t diagonalWhite(int x, int y) { return x == y ? 0xFFFFFF : 0; }
// Red is x × 16 and blue y × 16: pixel (1, 1) is 0x100010.
uint32_t gradient(int x, int y) { return (uint32_t)(x * 16) << 16 | (uint32_t)(y * 16); }
// Alpha 0x80 with x in the blue byte, to show that 32-bit alpha is kept.
uint32_t withAlpha(int x, int y) { return 0x80000000u | (uint32_t)x; }
// Only column 0 is transparent.
bool leftOpen(int x, int) { return x == 0; }
bool noneOpen(int, int) { return false; }

TEST(CursorFileTest, DecodesBitmapImages)
{
	struct Case {
		const char *name;
		std::string file;
		int hotX, hotY;
		uint32_t px00, px11, px01;
	};
	// Pixels read as ARGB: the 1-bit case keeps white at (0, 0) but clears its alpha since column
	// 0 is masked, (0, 1) is black and masked, 0, and (1, 1) is opaque white.
	const Case cases[] = {
		{"1-bit with mask", makeCursor(4, 4, 1, 2, 1, diagonalWhite, leftOpen), 1, 2,
			0x00FFFFFF, 0xFFFFFFFF, 0x00000000},
		{"24-bit", makeCursor(8, 4, 7, 3, 24, gradient, noneOpen), 7, 3,
			0xFF000000, 0xFF100010, 0xFF000010},
		{"32-bit with alpha ignores the mask", makeCursor(4, 4, 0, 0, 32, withAlpha, leftOpen), 0, 0,
			0x80000000, 0x80000001, 0x80000000},
		{"icon has no hot spot", makeCursor(4, 4, 3, 3, 24, gradient, noneOpen, 1), 0, 0,
			0xFF000000, 0xFF100010, 0xFF000010},
		{"hot spot kept inside", makeCursor(4, 4, 200, 9, 24, gradient, noneOpen), 3, 3,
			0xFF000000, 0xFF100010, 0xFF000010},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		PlatformCursor *cursor = decodeCursorImage(c.file.data(), c.file.size());
		ASSERT_NE(nullptr, cursor);
		EXPECT_EQ(c.hotX, cursor->hotX);
		EXPECT_EQ(c.hotY, cursor->hotY);
		// Decoded pixels fill width × height words; 24-bit pixels get alpha 0xFF, the 32-bit case
		// keeps its 0x80 even in the masked column, kind 1 reports hot spot 0, 0, and 200, 9 on a
		// 4x4 cursor become 3, 3.
		ASSERT_EQ((size_t)(cursor->width * cursor->height), cursor->argb.size());
		EXPECT_EQ(c.px00, cursor->argb[0]);
		EXPECT_EQ(c.px11, cursor->argb[cursor->width + 1]);
		EXPECT_EQ(c.px01, cursor->argb[cursor->width]);  // x 0, y 1: rows are top first
		// Each cursor from decodeCursorImage goes back through freePlatformCursor.
		freePlatformCursor(cursor);
	}
}

TEST(CursorFileTest, RefusesWhatIsNotAReadableCursor)
{
	// One valid cursor; each case below breaks one thing in a copy of it.
	const std::string good = makeCursor(4, 4, 0, 0, 1, diagonalWhite, leftOpen);
	struct Case {
		const char *name;
		std::string file;
	};
	std::vector<Case> cases = {
		{"empty", ""},
		{"header only", good.substr(0, 10)},
		{"image cut short", good.substr(0, good.size() - 1)},
		{"PNG image", [&] { std::string s = good; memcpy(&s[22], "\x89PNG\r\n\x1a\n", 8); return s; }()},
	};
	// Copies good and writes a 4-byte (wide) or 2-byte value at the offset, so each case breaks a
	// single field.
	auto patched = [&](const char *name, size_t at, uint32_t value, bool wide) {
		std::string s = good;
		if (wide) put32(s, at, value);
		else put16(s, at, (uint16_t)value);
		cases.push_back({name, s});
	};
	patched("reserved word set", 0, 1, false);
	patched("bitmap kind", 2, 3, false);
	patched("no images", 4, 0, false);
	// 14 and 18 are the entry's size and offset; from 22 on is the image header, so 22 + 4 is
	// width, 22 + 8 height, 22 + 14 bits, 22 + 16 compression and 22 + 32 colours used.
	patched("image offset past the end", 18, 0xFFFFFFF0u, true);
	patched("image size past the end", 14, 0x7FFFFFFFu, true);
	patched("header size past the image", 22, 0x10000, true);
	patched("zero width", 22 + 4, 0, true);
	// 0xFFFFFFFF in a signed width field is -1.
	patched("negative width", 22 + 4, 0xFFFFFFFFu, true);
	patched("width above 256", 22 + 4, 257, true);
	patched("height above 256", 22 + 8, 1026, true);
	patched("16 bits a pixel", 22 + 14, 16, false);
	patched("compressed", 22 + 16, 1, true);
	// A 1-bit image has two palette entries, so 3 colours used is refused.
	patched("more colours than the depth allows", 22 + 32, 3, true);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(nullptr, decodeCursorImage(c.file.data(), c.file.size()));
	}
	// A path that cannot be opened also gives null.
	EXPECT_EQ(nullptr, loadCursorImageFile("/nonexistent/cursor.cur"));
}

TEST(CursorFileTest, PaletteIndexBeyondTheColoursUsedIsRefused)
{
	std::string s = makeCursor(4, 4, 0, 0, 1, diagonalWhite, noneOpen);
	put32(s, 22 + 32, 1);  // only black is in the palette, white pixels point past it
	EXPECT_EQ(nullptr, decodeCursorImage(s.data(), s.size()));
}

// A PNG of width x height whose pixel (x, y) is color(x, y) (ARGB).
std::string makePng(int width, int height, uint32_t (*color)(int, int))
{
	png_image image;
	memset(&image, 0, sizeof(image));
	image.version = PNG_IMAGE_VERSION;
	image.width = (png_uint_32)width;
	image.height = (png_uint_32)height;
	// BGRA bytes are the ARGB word's bytes from the lowest up, as the loop stores them.
	image.format = PNG_FORMAT_BGRA;
	std::vector<uint8_t> pixels((size_t)width * height * 4);
	for (int y = 0; y < height; y++) {
		for (int x = 0; x < width; x++) {
			uint32_t c = color(x, y);
			uint8_t *p = &pixels[((size_t)y * width + x) * 4];
			p[0] = (uint8_t)c;
			p[1] = (uint8_t)(c >> 8);
			p[2] = (uint8_t)(c >> 16);
			p[3] = (uint8_t)(c >> 24);
		}
	}
	// The first call, with no buffer, only reports the size needed; the second writes into a
	// buffer of that size and sets size to the bytes written.
	png_alloc_size_t size = 0;
	// An empty result means libpng failed; callers assert it is not empty.
	if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return std::string();
	std::string out(size, '\0');
	if (!png_image_write_to_memory(&image, &out[0], &size, 0, pixels.data(), 0, nullptr)) return std::string();
	out.resize(size);
	return out;
}

// A cursor container holding `image` as its one entry.
std::string inContainer(const std::string &image, int hotX, int hotY)
{
	// A 22-byte header with one entry whose width and height bytes stay zero; only kind, count,
	// hot spot, size and offset 22 are set.
	std::string s(22, '\0');
	put16(s, 2, 2);
	put16(s, 4, 1);
	put16(s, 10, (uint16_t)hotX);
	put16(s, 12, (uint16_t)hotY);
	put32(s, 14, (uint32_t)image.size());
	put32(s, 18, 22);
	return s + image;
}

// Alpha 0x80, red x × 0x10, blue y × 0x10; pixel (0, 0) is 0x80000000.
uint32_t pngColor(int x, int y) { return 0x80000000u | (uint32_t)(x * 0x10) << 16 | (uint32_t)(y * 0x10); }

std::string chunk(const char *id, const std::string &data)
{
	// A 4-byte id and little-endian data size, then the data and a pad byte after odd data that
	// the size does not count: "abc" becomes 12 bytes with size 3.
	std::string s(8, '\0');
	memcpy(&s[0], id, 4);
	put32(s, 4, (uint32_t)data.size());
	s += data;
	if (data.size() & 1) s.push_back('\0');
	return s;
}

// Packs each value as four little-endian bytes, for "rate" and "seq " chunks.
std::string words(const std::vector<uint32_t> &values)
{
	std::string s(values.size() * 4, '\0');
	for (size_t i = 0; i < values.size(); i++) put32(s, i * 4, values[i]);
	return s;
}

// build writes a RIFF "ACON" form holding the 36-byte "anih" header, then "rate" and "seq " when
// given, then a "LIST" "fram" of one "icon" chunk per frame.
struct Ani {
	std::vector<std::string> frames;
	// The counts are written as given, not taken from frames or sequence, so tests can make them
	// disagree.
	uint32_t frameCount = 0;
	uint32_t stepCount = 0;
	// Header rate in jiffies; the tests expect 6 jiffies to be 100 ms.
	uint32_t jiffies = 6;
	// The refusal test clears bit 0, flags 2, to mark raw frames.
	uint32_t flags = 3;
	std::vector<uint32_t> sequence;  // none when empty
	std::vector<uint32_t> rates;     // none when empty

	std::string build() const
	{
		std::string header(36, '\0');
		// Header words: size 36 at 0, frame count at 4, step count at 8, rate at 28, flags at 32;
		// the rest stay zero.
		put32(header, 0, 36);
		put32(header, 4, frameCount);
		put32(header, 8, stepCount);
		put32(header, 28, jiffies);
		put32(header, 32, flags);
		std::string body = "ACON" + chunk("anih", header);
		if (!rates.empty()) body += chunk("rate", words(rates));
		if (!sequence.empty()) body += chunk("seq ", words(sequence));
		std::string list = "fram";
		for (const std::string &f : frames) list += chunk("icon", f);
		body += chunk("LIST", list);
		// In the result the "anih" chunk starts at 12, so its size sits at 16, where the refusal
		// tests patch it.
		return chunk("RIFF", body);
	}
};

uint32_t red(int, int) { return 0xFF0000; }
uint32_t blue(int, int) { return 0x0000FF; }

// Two frames shown in the order 1, 0, 1 for 100, 200 and 50 ms.
Ani twoFrameAni()
{
	// Frame 0 is red with hot spot 1, 1, frame 1 blue with 2, 3; rates 6, 12 and 3 jiffies at 1000
	// / 60 ms each give the step times.
	Ani a;
	a.frames = {makeCursor(4, 4, 1, 1, 24, red, noneOpen), makeCursor(4, 4, 2, 3, 24, blue, noneOpen)};
	a.frameCount = 2;
	a.stepCount = 3;
	a.sequence = {1, 0, 1};
	a.rates = {6, 12, 3};
	return a;
}

TEST(CursorFileTest, DecodesPngCursors)
{
	// A 3x2 PNG; PNG alpha comes through as is, so pixel (0, 0) reads 0x80000000.
	std::string png = makePng(3, 2, pngColor);
	ASSERT_FALSE(png.empty());
	struct Case {
		const char *name;
		std::string file;
		int hotX, hotY;
	};
	// A bare PNG has no hot spot and reports 0, 0; inside a container it takes the entry's 2, 1;
	// 256 wide is the largest side accepted.
	const Case cases[] = {
		{"PNG file", png, 0, 0},
		{"PNG in a cursor container", inContainer(png, 2, 1), 2, 1},
		{"PNG at the largest side", makePng(256, 2, pngColor), 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		PlatformCursor *cursor = decodeCursorImage(c.file.data(), c.file.size());
		ASSERT_NE(nullptr, cursor);
		EXPECT_FALSE(cursor->animated());
		EXPECT_EQ(c.hotX, cursor->hotX);
		EXPECT_EQ(c.hotY, cursor->hotY);
		ASSERT_EQ((size_t)(cursor->width * cursor->height), cursor->argb.size());
		EXPECT_EQ(0x80000000u, cursor->argb[0]);
		EXPECT_EQ(pngColor(1, 1), cursor->argb[cursor->width + 1]);
		freePlatformCursor(cursor);
	}

	// The contained cut-short case gives an entry size matching the shorter data; the next case
	// keeps the data whole and claims one byte more.
	std::vector<std::pair<const char *, std::string>> refused = {
		{"wider than 256", makePng(257, 1, pngColor)},
		{"PNG cut short", png.substr(0, png.size() / 2)},
		{"contained PNG cut short", inContainer(png.substr(0, png.size() - 13), 0, 0)},
		{"entry claims more than there is", [&] { std::string s = inContainer(png, 0, 0); put32(s, 14, (uint32_t)png.size() + 1); return s; }()},
		{"signature only", png.substr(0, 8)},
	};
	for (const auto &r : refused) {
		SCOPED_TRACE(r.first);
		EXPECT_EQ(nullptr, decodeCursorImage(r.second.data(), r.second.size()));
	}
}

TEST(CursorFileTest, DecodesAnimatedCursorsAndTheirSteps)
{
	std::string file = twoFrameAni().build();
	PlatformCursor *cursor = decodeCursorImage(file.data(), file.size());
	ASSERT_NE(nullptr, cursor);
	ASSERT_TRUE(cursor->animated());
	ASSERT_EQ(2u, cursor->frames.size());
	// Frame colours come back opaque: red 0xFFFF0000, blue 0xFF0000FF.
	EXPECT_EQ(0xFF0000FFu, cursor->frames[1].argb[0]);
	EXPECT_EQ(0xFFFF0000u, cursor->frames[0].argb[0]);
	EXPECT_EQ(std::vector<uint32_t>({1, 0, 1}), cursor->stepFrames);
	EXPECT_EQ(std::vector<uint32_t>({100, 200, 50}), cursor->stepMs);
	// The still picture is the first step's frame, hot spot and all.
	EXPECT_EQ(0xFF0000FFu, cursor->argb[0]);
	EXPECT_EQ(2, cursor->hotX);
	EXPECT_EQ(3, cursor->hotY);

	struct Step {
		uint64_t elapsed;
		size_t step;
		uint32_t remaining;
	};
	// Steps last 100, 200 and 50 ms, a 350 ms cycle; remaining is the time left in the step.
	// 350120 is 1000 cycles plus 120, inside step 1 with 180 ms to go.
	const Step steps[] = {
		{0, 0, 100},
		{99, 0, 1},
		{100, 1, 200},
		{299, 1, 1},
		{300, 2, 50},
		{349, 2, 1},
		{350, 0, 100},
		{350 * 1000 + 120, 1, 180},
	};
	for (const Step &s : steps) {
		uint32_t remaining = 0;
		EXPECT_EQ(s.step, cursorStepAt(cursor, s.elapsed, &remaining)) << s.elapsed;
		EXPECT_EQ(s.remaining, remaining) << s.elapsed;
	}
	freePlatformCursor(cursor);

	// Without "seq " and "rate" the frames show in order at the header's rate;
	// a zero rate still holds each frame for a jiffy.
	Ani plain = twoFrameAni();
	plain.sequence.clear();
	plain.rates.clear();
	// Without a sequence the step count must equal the frame count, 2 here.
	plain.stepCount = 2;
	plain.jiffies = 0;
	file = plain.build();
	cursor = decodeCursorImage(file.data(), file.size());
	ASSERT_NE(nullptr, cursor);
	EXPECT_EQ(std::vector<uint32_t>({0, 1}), cursor->stepFrames);
	// 1000 / 60 is 16.7 ms, held as 17.
	EXPECT_EQ(std::vector<uint32_t>({17, 17}), cursor->stepMs);
	freePlatformCursor(cursor);

	// A still cursor has no steps.
	std::string still = makeCursor(4, 4, 0, 0, 24, red, noneOpen);
	cursor = decodeCursorImage(still.data(), still.size());
	ASSERT_NE(nullptr, cursor);
	uint32_t remaining = 7;
	// A still cursor gives step 0 and overwrites the 7 in remaining with 0.
	EXPECT_EQ(0u, cursorStepAt(cursor, 12345, &remaining));
	EXPECT_EQ(0u, remaining);
	freePlatformCursor(cursor);
}

// 1,030,792,151 jiffies are 2^34 ms, which cut to 32 bits was a step of 0.
const uint32_t kEndlessJiffies = 1030792151u;

TEST(CursorFileTest, StepsLongerThanThirtyTwoBitsOfMillisecondsStillAnimate)
{
	// change edits twoFrameAni; stepMs is the expected list and stepAt100 the step expected 100 ms
	// in.
	struct Case {
		const char *name;
		void (*change)(Ani &);
		std::vector<uint32_t> stepMs;
		size_t stepAt100;
	};
	// Too long for 32 bits, a step is held as UINT32_MAX; in the rate-chunk case step 0 lasts 100
	// ms, so 100 ms in is step 1.
	const Case cases[] = {
		{"header rate", [](Ani &a) { a.rates.clear(); a.jiffies = kEndlessJiffies; },
			{UINT32_MAX, UINT32_MAX, UINT32_MAX}, 0},
		{"rate chunk", [](Ani &a) { a.rates = {6, kEndlessJiffies, 3}; }, {100, UINT32_MAX, 50}, 1},
		{"largest rate", [](Ani &a) { a.rates = {UINT32_MAX, UINT32_MAX, UINT32_MAX}; },
			{UINT32_MAX, UINT32_MAX, UINT32_MAX}, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Ani a = twoFrameAni();
		c.change(a);
		const std::string file = a.build();
		PlatformCursor *cursor = decodeCursorImage(file.data(), file.size());
		ASSERT_NE(nullptr, cursor);
		EXPECT_EQ(c.stepMs, cursor->stepMs);
		uint32_t remaining = 0;
		EXPECT_EQ(c.stepAt100, cursorStepAt(cursor, 100, &remaining));
		EXPECT_GT(remaining, 0u);
		// Even at elapsed times past 32 bits, up to UINT64_MAX, the step stays among the three and
		// the time left stays above zero.
		for (uint64_t elapsed : {(uint64_t)0, (uint64_t)UINT32_MAX + 100, UINT64_MAX}) {
			EXPECT_LT(cursorStepAt(cursor, elapsed, &remaining), 3u) << elapsed;
			EXPECT_GT(remaining, 0u) << elapsed;
		}
		freePlatformCursor(cursor);
	}
}

// The server's two messages (dynamic cursor, set cursor) and the main
// thread showing the cursor they chose.
TEST(CursorMessages, AnimatedCursorWithAnEndlessStepIsShown)
{
	// The cursor is shown through an SDL window, so video is started and a window made; the
	// store's current cursor is saved to put back at the end.
	ASSERT_EQ(0, SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
	clientContextReset();
	g_clientContext.window = SDL_CreateWindow("w", 0, 0, 64, 64, 0);
	ASSERT_NE(nullptr, g_clientContext.window.load());
	GlobalVariable &cursors = GlobalVariable::Instance();
	PlatformCursor *saved = cursors.currentCursor.load();

	Ani a = twoFrameAni();
	a.rates.clear();
	a.jiffies = kEndlessJiffies;
	const std::string file = a.build();
	// Dynamic-cursor message: 12 header bytes with type 12 at byte 2, the file size at 4, index 64
	// at 8 and the fragment flag at 11, followed by the whole file.
	std::string dynamic(12, '\0');
	dynamic[1] = 12;  // the size field is not read
	dynamic[2] = 12;
	put32(dynamic, 4, (uint32_t)file.size());
	put16(dynamic, 8, 64);
	dynamic[11] = 2;  // the first fragment and the last
	dynamic += file;
	sdlmsg_client_replay_callback(dynamic.data(), (int)dynamic.size());
	// Set-cursor message: size 6, type 11 and index 64, the one just stored.
	const char setCursor[6] = {0, 6, 11, 0, 0, 64};
	sdlmsg_client_replay_callback(setCursor, (int)sizeof(setCursor));
	int shown = 0;
	SDL_Event event;
	// The replay posts an SDL user event with code SDL_USEREVENT_SETCURSOR; ProcessEvent on this
	// thread installs the cursor, so the queue is drained here and that event counted once.
	while (SDL_PollEvent(&event)) {
		shown += event.type == SDL_USEREVENT && event.user.code == SDL_USEREVENT_SETCURSOR;
		ProcessEvent(&event);
	}
	EXPECT_EQ(1, shown);
	PlatformCursor *current = cursors.currentCursor.load();
	ASSERT_NE(nullptr, current);
	// The saturated step times survive the whole path into the current cursor.
	EXPECT_EQ(std::vector<uint32_t>({UINT32_MAX, UINT32_MAX, UINT32_MAX}), current->stepMs);

	cursors.currentCursor.store(saved);
	SDL_DestroyWindow(g_clientContext.window);
	clientContextReset();
	SDL_Quit();
}

TEST(CursorFileTest, RefusesAnimatedCursorsThatLie)
{
	const std::string good = twoFrameAni().build();
	// Every cut of the file is refused (and read within its bytes).
	for (size_t n = 0; n < good.size(); n++) {
		ASSERT_EQ(nullptr, decodeCursorImage(good.data(), n)) << "cut at " << n;
	}

	std::vector<std::pair<const char *, std::string>> cases;
	auto variant = [&](const char *name, void (*change)(Ani &)) {
		Ani a = twoFrameAni();
		change(a);
		cases.push_back({name, a.build()});
	};
	// Counts that disagree with the icons, no steps or too many, short sequence or rate lists, an
	// index past the frames, raw frames or a frame that does not decode: each must be refused.
	variant("more frames than icons", [](Ani &a) { a.frameCount = 3; });
	variant("fewer frames than icons", [](Ani &a) { a.frameCount = 1; });
	variant("no frames", [](Ani &a) { a.frames.clear(); a.frameCount = 0; });
	variant("no steps", [](Ani &a) { a.stepCount = 0; });
	variant("steps past the limit", [](Ani &a) { a.stepCount = 257; });
	// With four steps the rates grow to four but the sequence stays at three.
	variant("sequence shorter than the steps", [](Ani &a) { a.stepCount = 4; a.rates.push_back(6); });
	variant("rates shorter than the steps", [](Ani &a) { a.stepCount = 4; a.sequence.push_back(0); });
	variant("sequence names a missing frame", [](Ani &a) { a.sequence[2] = 2; });
	variant("no sequence and steps not the frames", [](Ani &a) { a.sequence.clear(); });
	variant("raw frames, not icons", [](Ani &a) { a.flags = 2; });
	variant("a frame that is no cursor", [](Ani &a) { a.frames[1] = "not a cursor"; });
	// One frame more than CURSOR_MAX_FRAMES, shown in order without sequence or rates, so only the
	// frame limit is broken.
	variant("frames past the limit", [](Ani &a) {
		a.frames.assign(CURSOR_MAX_FRAMES + 1, a.frames[0]);
		a.frameCount = CURSOR_MAX_FRAMES + 1;
		a.sequence.clear();
		a.rates.clear();
		a.stepCount = CURSOR_MAX_FRAMES + 1;
	});
	auto patched = [&](const char *name, size_t at, uint32_t value) {
		std::string s = good;
		put32(s, at, value);
		cases.push_back({name, s});
	};
	// Offset 4 is the RIFF size; good.size() claims 8 bytes past the data, since the size leaves
	// out the 8-byte chunk header.
	patched("RIFF size past the end", 4, (uint32_t)good.size());
	// 2 is less than the 4-byte "ACON" form type.
	patched("RIFF size too small for its form", 4, 2);
	// Offset 16 is the "anih" size: a huge one runs past the file, and 8 is shorter than the
	// 36-byte header.
	patched("header chunk past the end", 16, 0x7FFFFFF0u);
	patched("header chunk too short", 16, 8);
	{
		std::string s = good;
		size_t list = s.find("LIST");
		put32(s, list + 4, (uint32_t)(s.size() - list));  // one byte past the end
		cases.push_back({"list past the end", s});
		s = good;
		size_t icon = s.find("icon");
		// The first icon chunk claims far more than its list holds.
		put32(s, icon + 4, 0x7FFFFFF0u);
		cases.push_back({"icon past its list", s});
	}
	for (const auto &c : cases) {
		SCOPED_TRACE(c.first);
		EXPECT_EQ(nullptr, decodeCursorImage(c.second.data(), c.second.size()));
	}
}

//---------------------------------------------------------------------
// GlobalVariable
//---------------------------------------------------------------------
class CursorStoreTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Each test runs in a work folder of its own, and config_clear empties the settings so
		// keys from one case do not reach the next.
		ASSERT_TRUE(folder.ok());
		config_clear();
	}
	void TearDown() override { config_clear(); }

	// A cursor whose hot spot x tells it apart.
	void writeCursor(const std::string &relative, int hotX)
	{
		// mkdir results are ignored; the folders may exist from an earlier call.
		mkdir("config", 0700);
		mkdir("config/cursor", 0700);
		support::WriteFile(relative, makeCursor(8, 8, hotX, 0, 24, gradient, noneOpen));
	}
	// -1 stands for no cursor, apart from every hot spot these tests write.
	static int hotXOf(PlatformCursor *c) { return c ? c->hotX : -1; }

	support::ScopedWorkFolder folder;
};

TEST_F(CursorStoreTest, ScanStopsAtTwoMissingKeysAndIndexesByCount)
{
	writeCursor("config/cursor/a.cur", 1);
	writeCursor("config/cursor/b.cur", 2);
	writeCursor("config/cursor/c.cur", 3);
	struct Case {
		const char *name;
		std::vector<std::pair<const char *, const char *>> keys;
		std::vector<int> hotX;
	};
	// Keys "0", "1" and on are read until two in a row are missing, and each key found takes the
	// next index: keys 0 and 2 give indices 0 and 1, and missing keys 2 and 3 stop the scan before
	// 4.
	const Case cases[] = {
		{"two keys then two gaps", {{"0", "\\cursor\\a.cur"}, {"1", "\\cursor\\b.cur"}, {"4", "\\cursor\\c.cur"}}, {1, 2}},
		{"one-key gap is crossed", {{"0", "\\cursor\\a.cur"}, {"2", "\\cursor\\c.cur"}}, {1, 3}},
		{"scan starts at key 1 when 0 is missing", {{"1", "/cursor/b.cur"}}, {2}},
		{"unloadable file keeps its index", {{"0", "\\cursor\\missing.cur"}, {"1", "\\cursor\\b.cur"}}, {-1, 2}},
		{"no keys", {}, {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		config_clear();
		for (const auto &kv : c.keys) config_set(kv.first, kv.second);
		// A fresh store reads the configuration as it is built.
		GlobalVariable store;
		EXPECT_EQ(c.hotX.size(), (size_t)store.cursorCount);
		EXPECT_EQ(c.hotX.size(), store.cursorMapSize());
		for (size_t i = 0; i < c.hotX.size(); i++) {
			bool found = false;
			// With false the lookup adds nothing; found is true for every scanned index, even the
			// unloadable file's null.
			EXPECT_EQ(c.hotX[i], hotXOf(store.cursorFor((uint16_t)i, false, &found))) << i;
			EXPECT_TRUE(found);
		}
		// The current cursor starts as index 0's, null when there are no keys.
		EXPECT_EQ(store.cursorFor(0), store.currentCursor.load());
		EXPECT_EQ(1, store.cursorVisible.load());
		EXPECT_EQ(c.keys.empty() ? "" : "config/", store.cursorFolder);
	}
}

TEST_F(CursorStoreTest, DynamicCursorIsCollectedFromFragments)
{
	writeCursor("config/cursor/a.cur", 1);
	config_set("0", "\\cursor\\a.cur");
	GlobalVariable store;
	std::string file = makeCursor(8, 8, 5, 0, 24, gradient, noneOpen);
	// Sent in three parts; as these calls use them, 0 in the second argument marks a first
	// fragment and 2 in the third the last one.
	size_t third = file.size() / 3;
	EXPECT_EQ(0, store.SaveDynamicCursor(7, 0, 0, file.data(), (int)third));
	EXPECT_EQ(0, store.SaveDynamicCursor(7, 1, 0, file.data() + third, (int)third));
	EXPECT_EQ(nullptr, store.cursorFor(7)) << "nothing is stored before the last fragment";
	EXPECT_EQ(0, store.SaveDynamicCursor(7, 2, 2, file.data() + 2 * third, (int)(file.size() - 2 * third)));
	// The path is recorded as config/ plus dynamic and the index, though no file is written there.
	EXPECT_EQ("config/dynamic7", store.dynamicCursorPath);
	EXPECT_EQ(5, hotXOf(store.cursorFor(7)));
	// Collected in memory: the server's bytes never reach the disk.
	struct stat st;
	EXPECT_NE(0, stat("config/dynamic7", &st));

	// A later cursor under the same index replaces it; the one shown now
	// stays valid.
	store.currentCursor.store(store.cursorFor(7));
	std::string other = makeCursor(8, 8, 6, 0, 24, gradient, noneOpen);
	store.SaveDynamicCursor(7, 0, 2, other.data(), (int)other.size());
	EXPECT_EQ(6, hotXOf(store.cursorFor(7)));
	EXPECT_EQ(5, hotXOf(store.currentCursor.load()));
}

TEST_F(CursorStoreTest, FragmentsWithoutAnOpenFileAreDropped)
{
	writeCursor("config/cursor/a.cur", 1);
	config_set("0", "\\cursor\\a.cur");
	GlobalVariable store;
	std::string file = makeCursor(8, 8, 5, 0, 24, gradient, noneOpen);
	// A middle fragment first: no file, nothing stored.
	EXPECT_EQ(0, store.SaveDynamicCursor(3, 1, 2, file.data(), (int)file.size()));
	bool found = true;
	store.cursorFor(3, false, &found);
	EXPECT_FALSE(found);

	// A first fragment interrupting an unfinished cursor starts afresh.
	store.SaveDynamicCursor(4, 0, 0, "junk", 4);
	// Index 5's single fragment completes on its own, and the junk begun for index 4 is never
	// stored under 4.
	store.SaveDynamicCursor(5, 0, 2, file.data(), (int)file.size());
	EXPECT_EQ(5, hotXOf(store.cursorFor(5)));
	store.cursorFor(4, false, &found);
	EXPECT_FALSE(found);
}

TEST_F(CursorStoreTest, DynamicCursorsAreBoundedInSizeAndInWhatTheyLeaveBehind)
{
	GlobalVariable store;
	std::string file = makeCursor(8, 8, 5, 0, 24, gradient, noneOpen);
	// Fragments past the bound drop the cursor, and what follows it until
	// the next first fragment.
	std::string big(GlobalVariable::DYNAMIC_CURSOR_MAX_BYTES / 2 + 1, 'x');
	// Two fragments each one byte over half of DYNAMIC_CURSOR_MAX_BYTES exceed it by two, so the
	// cursor is dropped, and the valid last fragment after them too.
	store.SaveDynamicCursor(9, 0, 0, big.data(), (int)big.size());
	store.SaveDynamicCursor(9, 1, 0, big.data(), (int)big.size());
	store.SaveDynamicCursor(9, 2, 2, file.data(), (int)file.size());
	bool found = true;
	store.cursorFor(9, false, &found);
	EXPECT_FALSE(found);

	// Replacing one index over and over keeps only the last few replaced
	// cursors, and never frees the one on screen.
	store.SaveDynamicCursor(2, 0, 2, file.data(), (int)file.size());
	PlatformCursor *shown = store.cursorFor(2);
	ASSERT_NE(nullptr, shown);
	store.currentCursor.store(shown);
	// After a hundred replacements of the shown index, the shown pointer still reads hot spot 5
	// and the live count stays bounded.
	for (int i = 0; i < 100; i++) store.SaveDynamicCursor(2, 0, 2, file.data(), (int)file.size());
	EXPECT_EQ(5, hotXOf(shown));
	EXPECT_EQ(5, hotXOf(store.cursorFor(2)));
	EXPECT_LE(store.liveCursorCount(), (size_t)GlobalVariable::RETIRED_CURSORS_KEPT + 2);
}

TEST_F(CursorStoreTest, DynamicCursorsAreBoundedInTotalBytesLeastRecentlyUsedFirst)
{
	GlobalVariable store;
	// 64 KiB each once decoded.
	const std::string file = makeCursor(128, 128, 0, 0, 32, withAlpha, noneOpen);
	// How many such cursors fit: 128 × 128 × 4 = 65536 decoded bytes each, into
	// DYNAMIC_CURSORS_MAX_BYTES.
	const int kept = GlobalVariable::DYNAMIC_CURSORS_MAX_BYTES / (128 * 128 * 4);
	store.SaveDynamicCursor(0, 0, 2, file.data(), (int)file.size());
	PlatformCursor *shown = store.cursorFor(0);
	ASSERT_NE(nullptr, shown);
	store.currentCursor.store(shown);
	store.SaveDynamicCursor(1, 0, 2, file.data(), (int)file.size());
	for (int i = 2; i < 3 * kept; i++) {
		store.SaveDynamicCursor((uint16_t)i, 0, 2, file.data(), (int)file.size());
		// Touching index 1 every eighth save keeps it recently used, while index 2, never touched,
		// becomes the least recently used.
		if (i % 8 == 0) store.cursorFor(1);  // selected now and then
	}
	// Decoded bytes stay under the bound, and the live count within kept plus the retired ones
	// plus the shown one.
	EXPECT_LE(store.dynamicCursorBytes(), (size_t)GlobalVariable::DYNAMIC_CURSORS_MAX_BYTES);
	EXPECT_LE(store.liveCursorCount(), (size_t)(kept + GlobalVariable::RETIRED_CURSORS_KEPT + 1));

	struct Case {
		uint16_t index;
		bool kept;
	} cases[] = {
		{0, true},                         // shown, though the oldest
		{1, true},                         // used recently
		{2, false},                        // the least recently used
		{(uint16_t)(3 * kept - 1), true},  // the newest
	};
	for (const Case &c : cases) {
		bool found = false;
		// With false the lookup adds nothing, so an evicted index reports not found.
		PlatformCursor *cursor = store.cursorFor(c.index, false, &found);
		EXPECT_EQ(c.kept, found) << c.index;
		EXPECT_EQ(c.kept, cursor != nullptr) << c.index;
	}
	EXPECT_EQ(shown, store.cursorFor(0));
	EXPECT_EQ(0, hotXOf(shown));
}

// An animated cursor of a 1x1 still picture and 63 frames of 256x256: a
// few dozen kilobytes sent, 16 MiB once decoded.
std::string bigAnimatedCursor()
{
	// Frame 0, the first step and so the still picture, is a 1x1 PNG; the rest share one
	// single-colour PNG of CURSOR_MAX_SIDE that compresses small, and without sequence or rates
	// the steps equal the frames.
	Ani a;
	a.frames.push_back(inContainer(makePng(1, 1, red), 0, 0));
	const std::string frame = inContainer(makePng(CURSOR_MAX_SIDE, CURSOR_MAX_SIDE, blue), 0, 0);
	a.frames.insert(a.frames.end(), CURSOR_MAX_FRAMES - 1, frame);
	a.frameCount = CURSOR_MAX_FRAMES;
	a.stepCount = CURSOR_MAX_FRAMES;
	return a.build();
}

TEST_F(CursorStoreTest, AnimatedCursorsCountEveryFrameAgainstTheBound)
{
	const std::string big = bigAnimatedCursor();
	ASSERT_LT(big.size(), (size_t)64 * 1024);
	// Decoded size of the large frames alone: (CURSOR_MAX_FRAMES − 1) × side × side × 4.
	const size_t frameBytes = (size_t)(CURSOR_MAX_FRAMES - 1) * CURSOR_MAX_SIDE * CURSOR_MAX_SIDE * 4;
	GlobalVariable store;
	store.SaveDynamicCursor(1, 0, 2, big.data(), (int)big.size());
	PlatformCursor *shown = store.cursorFor(1);
	ASSERT_NE(nullptr, shown);
	store.currentCursor.store(shown);
	// Each new big cursor is stored whole and pushes older ones out; only the shown one and the
	// newest are sure to stay.
	for (uint16_t i = 2; i <= 6; i++) {
		store.SaveDynamicCursor(i, 0, 2, big.data(), (int)big.size());
		// The honest server's cursor is taken whole, however large.
		PlatformCursor *newest = store.cursorFor(i);
		ASSERT_NE(nullptr, newest) << i;
		EXPECT_EQ((size_t)CURSOR_MAX_FRAMES, newest->frames.size());
		EXPECT_GE(store.dynamicCursorBytes(), 2 * frameBytes) << "the shown one and the newest";
	}
	// Kept: the shown one, the newest and the one retired last.
	EXPECT_LE(store.liveCursorCount(), 3u);
	bool found = true;
	// Cursors 2 to 5 are gone from the index map; one retired may still be alive, but lookups no
	// longer find it.
	for (uint16_t i = 2; i <= 5; i++) {
		store.cursorFor(i, false, &found);
		EXPECT_FALSE(found) << i;
	}
	EXPECT_EQ(shown, store.cursorFor(1));
	EXPECT_EQ((size_t)CURSOR_MAX_FRAMES, shown->frames.size());

	// Animated cursors of an ordinary size (48x48, 16 frames) all stay.
	Ani ordinary;
	// 48 × 48 × 4 × 16 = 147456 decoded bytes each, 7,372,800 for all fifty, and every one must
	// stay.
	ordinary.frames.assign(16, makeCursor(48, 48, 0, 0, 32, withAlpha, noneOpen));
	ordinary.frameCount = ordinary.stepCount = 16;
	const std::string small = ordinary.build();
	GlobalVariable fresh;
	for (uint16_t i = 100; i < 150; i++) fresh.SaveDynamicCursor(i, 0, 2, small.data(), (int)small.size());
	for (uint16_t i = 100; i < 150; i++) {
		PlatformCursor *cursor = fresh.cursorFor(i);
		ASSERT_NE(nullptr, cursor) << i;
		EXPECT_EQ(16u, cursor->frames.size());
	}
}

TEST_F(CursorStoreTest, UnknownIndexCanBeAddedWithoutACursor)
{
	GlobalVariable store;
	bool found = true;
	// With true, the lookup adds the unknown index without a cursor and reports it was not found;
	// the next lookup finds it, still null.
	EXPECT_EQ(nullptr, store.cursorFor(64, true, &found));
	EXPECT_FALSE(found);
	EXPECT_EQ(nullptr, store.cursorFor(64, false, &found));
	EXPECT_TRUE(found);
	// Instance returns the same object on every call.
	EXPECT_EQ(&GlobalVariable::Instance(), &GlobalVariable::Instance());
}

}  // namespace
