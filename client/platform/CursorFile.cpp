/*
 * Decodes cursor images into 0xAARRGGBB pixel frames: .cur/.ico containers holding a bitmap or
 * PNG, bare PNG files, and animated RIFF "ACON" files whose frames are such containers.
 * decodeCursorImage picks a decoder from the leading bytes, and loadCursorImageFile feeds it a
 * file of at most 1 MiB. A PlatformCursor is itself a frame (its still picture), plus the
 * animation's frames and its steps, each step pairing a frame index with a duration.
 * platformCursorHandle starts the animation clock on its first call, picks the current step with
 * cursorStepAt, and creates each frame's SDL cursor lazily. freePlatformCursor releases those
 * handles and the cursor.
 */
#include "platform/CursorFile.h"

#include <string.h>

#include <fstream>
#include <iterator>

#include <SDL.h>
#include <png.h>

#include "system/byteorder.h"

namespace {

// Byte sizes of the icon directory header, of one directory entry, and of the smallest bitmap
// header that decodeBitmap accepts.
const size_t DIR_HEADER = 6;
const size_t DIR_ENTRY = 16;
const size_t BITMAP_HEADER = 40;

// Decodes one bitmap image (header, colour table, colour rows, mask rows;
// rows bottom-up, each padded to 4 bytes). Every read is bounded by size.
bool decodeBitmap(const uint8_t *img, size_t size, CursorFrame *out)
{
	if (size < BITMAP_HEADER) return false;
	// Little-endian header fields at fixed offsets: header size at 0, width at 4, doubled height
	// at 8, bits per pixel at 14, compression at 16, colours used at 32. Only uncompressed images
	// pass.
	uint32_t headerSize = byteorder::getLe32(img);
	int32_t width = (int32_t)byteorder::getLe32(img + 4);
	int32_t doubledHeight = (int32_t)byteorder::getLe32(img + 8);
	uint16_t bits = byteorder::getLe16(img + 14);
	uint32_t compression = byteorder::getLe32(img + 16);
	uint32_t colorsUsed = byteorder::getLe32(img + 32);
	if (headerSize < BITMAP_HEADER || headerSize > size || compression != 0) return false;
	if (width <= 0 || width > CURSOR_MAX_SIDE || doubledHeight <= 0 || doubledHeight > 2 * CURSOR_MAX_SIDE) return false;
	int height = doubledHeight / 2;  // colour bitmap and mask stacked
	if (height == 0) return false;
	if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;

	size_t paletteCount = 0;
	if (bits <= 8) {
		// A colours-used of 0 means the full palette, e.g. 16 entries at 4 bits; more than 1 <<
		// bits entries is refused.
		paletteCount = colorsUsed ? colorsUsed : (1u << bits);
		if (paletteCount > (1u << bits)) return false;
	}
	// Rows are padded to whole 32-bit words: a width of 10 at 24 bits is 30 bytes padded to 32,
	// and its 1-bit mask row is 4 bytes.
	size_t colorRow = (((size_t)width * bits + 31) / 32) * 4;
	size_t maskRow = (((size_t)width + 31) / 32) * 4;
	size_t paletteAt = headerSize;
	size_t colorAt = paletteAt + paletteCount * 4;
	size_t maskAt = colorAt + colorRow * (size_t)height;
	size_t end = maskAt + maskRow * (size_t)height;
	// With width, height and palette bounded above, this one end check covers every colour,
	// palette and mask read below.
	if (end > size) return false;

	// A 32-bit image with any alpha uses it; otherwise the mask decides.
	bool useAlpha = false;
	if (bits == 32) {
		for (size_t i = colorAt + 3; i < maskAt && !useAlpha; i += 4) useAlpha = img[i] != 0;
	}
	out->width = width;
	out->height = height;
	out->argb.assign((size_t)width * (size_t)height, 0);
	for (int y = 0; y < height; y++) {
		// Output row y comes from stored row height - 1 - y, because the bitmap stores its bottom
		// row first.
		const uint8_t *row = img + colorAt + colorRow * (size_t)(height - 1 - y);
		const uint8_t *mask = img + maskAt + maskRow * (size_t)(height - 1 - y);
		for (int x = 0; x < width; x++) {
			uint32_t pixel;
			if (bits == 32) {
				const uint8_t *p = row + x * 4;
				// Bytes are stored blue, green, red (then alpha) and are assembled here into
				// 0xAARRGGBB.
				pixel = ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
				if (useAlpha) pixel |= (uint32_t)p[3] << 24;
			} else if (bits == 24) {
				const uint8_t *p = row + x * 3;
				pixel = ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
			} else {
				size_t bit = (size_t)x * bits;
				// Indexed pixels pack from the high bit: at 4 bits, x = 2 reads the high nibble of
				// byte 1 and x = 3 its low nibble. An index past the palette fails the whole
				// image.
				unsigned index = (row[bit / 8] >> (8 - bits - (bit % 8))) & ((1u << bits) - 1);
				if (index >= paletteCount) return false;
				const uint8_t *c = img + paletteAt + index * 4;
				pixel = ((uint32_t)c[2] << 16) | ((uint32_t)c[1] << 8) | c[0];
			}
			// A set mask bit marks a transparent pixel. Without alpha, opaque pixels get alpha
			// 0xFF and transparent ones keep their colour at alpha 0; when the image uses alpha,
			// the mask is not consulted.
			bool transparent = (mask[x / 8] >> (7 - x % 8)) & 1;
			if (!useAlpha && !transparent) pixel |= 0xFF000000u;
			out->argb[(size_t)y * width + x] = pixel;
		}
	}
	return true;
}

const uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool isPng(const uint8_t *data, size_t size)
{
	return size >= sizeof(PNG_SIGNATURE) && memcmp(data, PNG_SIGNATURE, sizeof(PNG_SIGNATURE)) == 0;
}

// A PNG image, its side checked before any pixel is decoded.
bool decodePng(const uint8_t *data, size_t size, CursorFrame *out)
{
	png_image image;
	memset(&image, 0, sizeof(image));
	image.version = PNG_IMAGE_VERSION;
	// Only the header has been read at this point, so the side limit is applied before the pixel
	// buffer is allocated.
	if (!png_image_begin_read_from_memory(&image, data, size)) return false;
	if (image.width == 0 || image.width > CURSOR_MAX_SIDE || image.height == 0 || image.height > CURSOR_MAX_SIDE) {
		png_image_free(&image);
		return false;
	}
	// BGRA bytes read as little-endian 32-bit words give 0xAARRGGBB, the layout of argb.
	image.format = PNG_FORMAT_BGRA;
	std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
	if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
		png_image_free(&image);
		return false;
	}
	out->width = (int)image.width;
	out->height = (int)image.height;
	out->argb.resize((size_t)out->width * (size_t)out->height);
	for (size_t i = 0; i < out->argb.size(); i++) {
		out->argb[i] = byteorder::getLe32(pixels.data() + i * 4);
	}
	return true;
}

// The .cur/.ico container: its first image, bitmap or PNG.
bool decodeContainer(const uint8_t *bytes, size_t size, CursorFrame *out)
{
	// The directory needs a reserved word of 0, kind 1 (icon) or 2 (cursor), and a non-zero image
	// count. Only the first entry is decoded.
	if (bytes == nullptr || size < DIR_HEADER + DIR_ENTRY) return false;
	uint16_t kind = byteorder::getLe16(bytes + 2);
	if (byteorder::getLe16(bytes) != 0 || (kind != 1 && kind != 2) || byteorder::getLe16(bytes + 4) == 0) return false;
	const uint8_t *entry = bytes + DIR_HEADER;
	uint32_t imageSize = byteorder::getLe32(entry + 8);
	uint32_t imageAt = byteorder::getLe32(entry + 12);
	// The check is written as a subtraction so that offset plus size cannot wrap around.
	if (imageAt > size || imageSize > size - imageAt) return false;
	const uint8_t *image = bytes + imageAt;
	bool decoded = isPng(image, imageSize) ? decodePng(image, imageSize, out) : decodeBitmap(image, imageSize, out);
	if (!decoded) return false;
	// Icons (kind 1) have no hot spot: point at the top left corner.
	if (kind == 2) {
		out->hotX = byteorder::getLe16(entry + 4);
		out->hotY = byteorder::getLe16(entry + 6);
		// A hot spot outside the image is moved to its last column or row: (40, 5) on a 32 x 32
		// frame becomes (31, 5).
		if (out->hotX >= out->width) out->hotX = out->width - 1;
		if (out->hotY >= out->height) out->hotY = out->height - 1;
	}
	return true;
}

bool chunkIs(const uint8_t *p, const char *id) { return memcmp(p, id, 4) == 0; }

// ANI_HEADER is the smallest accepted "anih" size. A file without the icon flag, whose frames
// would not be containers, is refused.
const size_t ANI_HEADER = 36;
const uint32_t ANI_FLAG_ICON = 1;
// A zero rate would switch frames without end: hold each for a jiffy at least.
const uint32_t MIN_JIFFIES = 1;

// A rate above about 258 million jiffies is longer than 32 bits of
// milliseconds hold (49.7 days): such a step shows for that long.
uint32_t jiffiesToMs(uint32_t jiffies)
{
	if (jiffies < MIN_JIFFIES) jiffies = MIN_JIFFIES;
	// A jiffy is 1/60 s, rounded up to whole milliseconds: 1 jiffy gives 17 ms and 6 jiffies give
	// 100.
	const uint64_t ms = ((uint64_t)jiffies * 1000 + 59) / 60;
	return ms > UINT32_MAX ? UINT32_MAX : (uint32_t)ms;
}

// An animated cursor: RIFF "ACON" with "anih", optional "rate" and "seq "
// and a "LIST" "fram" of "icon" chunks, each a container. Chunk sizes are
// checked against the bytes present, counts against the header and limits.
bool decodeAnimated(const uint8_t *bytes, size_t size, PlatformCursor *out)
{
	if (size < 12 || !chunkIs(bytes, "RIFF") || !chunkIs(bytes + 8, "ACON")) return false;
	uint32_t riffSize = byteorder::getLe32(bytes + 4);
	// riffSize counts the bytes after the first 8, so the file must hold all of them; bytes past
	// that end are ignored.
	if (riffSize < 4 || riffSize > size - 8) return false;
	const size_t end = 8 + (size_t)riffSize;
	const uint8_t *header = nullptr;
	const uint8_t *rates = nullptr;
	size_t rateCount = 0;
	const uint8_t *sequence = nullptr;
	size_t sequenceCount = 0;
	bool sawFrames = false;
	for (size_t at = 12; at + 8 <= end;) {
		const uint8_t *chunk = bytes + at;
		uint32_t length = byteorder::getLe32(chunk + 4);
		// Each chunk must fit in the space left, checked by subtraction to avoid wrapping. Chunks
		// are padded to an even size, hence the (length & 1) step. A later "anih", "rate" or "seq
		// " chunk replaces an earlier one, and unknown chunks are skipped.
		if (length > end - at - 8) return false;
		const uint8_t *data = chunk + 8;
		if (chunkIs(chunk, "anih")) {
			if (length < ANI_HEADER) return false;
			header = data;
		} else if (chunkIs(chunk, "rate")) {
			rates = data;
			rateCount = length / 4;
		} else if (chunkIs(chunk, "seq ")) {
			sequence = data;
			sequenceCount = length / 4;
		} else if (chunkIs(chunk, "LIST") && length >= 4 && chunkIs(data, "fram")) {
			if (sawFrames) return false;
			sawFrames = true;
			for (size_t in = 4; in + 8 <= length;) {
				const uint8_t *sub = data + in;
				uint32_t subLength = byteorder::getLe32(sub + 4);
				if (subLength > length - in - 8) return false;
				if (chunkIs(sub, "icon")) {
					if (out->frames.size() >= CURSOR_MAX_FRAMES) return false;
					CursorFrame frame;
					if (!decodeContainer(sub + 8, subLength, &frame)) return false;
					out->frames.push_back(std::move(frame));
				}
				in += 8 + (size_t)subLength + (subLength & 1);
			}
		}
		at += 8 + (size_t)length + (length & 1);
	}
	// "anih" fields: frame count at 4, step count at 8, default rate at 28, flags at 32. The
	// number of decoded icons must equal the frame count.
	if (header == nullptr || !(byteorder::getLe32(header + 32) & ANI_FLAG_ICON)) return false;
	uint32_t frameCount = byteorder::getLe32(header + 4);
	uint32_t stepCount = byteorder::getLe32(header + 8);
	uint32_t defaultJiffies = byteorder::getLe32(header + 28);
	if (frameCount == 0 || frameCount > CURSOR_MAX_FRAMES || frameCount != out->frames.size()) return false;
	if (stepCount == 0 || stepCount > CURSOR_MAX_STEPS) return false;
	// Without a "seq " chunk, step i shows frame i, so the step and frame counts must match. A
	// "rate" chunk gives one rate per step; without it, every step uses the default.
	if (sequence == nullptr && stepCount != frameCount) return false;
	if (sequence != nullptr && sequenceCount < stepCount) return false;
	if (rates != nullptr && rateCount < stepCount) return false;
	for (uint32_t i = 0; i < stepCount; i++) {
		uint32_t frame = sequence ? byteorder::getLe32(sequence + 4 * i) : i;
		if (frame >= frameCount) return false;
		out->stepFrames.push_back(frame);
		out->stepMs.push_back(jiffiesToMs(rates ? byteorder::getLe32(rates + 4 * i) : defaultJiffies));
	}
	// The still picture is the first step's frame.
	static_cast<CursorFrame &>(*out) = out->frames[out->stepFrames[0]];
	return true;
}

}  // namespace

// With steps of 100, 50 and 200 ms the cycle is 350: elapsed 420 leaves 70, which is step 0 with
// 30 ms remaining, and elapsed 480 leaves 130, which is step 1 with 20 ms remaining. Still cursors
// give step 0 with 0 remaining.
size_t cursorStepAt(const PlatformCursor *cursor, uint64_t elapsedMs, uint32_t *remainingMs)
{
	if (remainingMs) *remainingMs = 0;
	if (cursor == nullptr || !cursor->animated()) return 0;
	uint64_t cycle = 0;
	for (uint32_t ms : cursor->stepMs) cycle += ms;
	if (cycle == 0) return 0;
	uint64_t t = elapsedMs % cycle;
	size_t step = 0;
	while (t >= cursor->stepMs[step]) t -= cursor->stepMs[step++];
	if (remainingMs) *remainingMs = (uint32_t)(cursor->stepMs[step] - t);
	return step;
}

// An estimate that counts the structs and the vectors' reserved storage, not the SDL cursors.
size_t platformCursorBytes(const PlatformCursor *cursor)
{
	if (cursor == nullptr) return 0;
	size_t bytes = sizeof(PlatformCursor) + cursor->argb.capacity() * sizeof(uint32_t);
	for (const CursorFrame &frame : cursor->frames) bytes += sizeof(CursorFrame) + frame.argb.capacity() * sizeof(uint32_t);
	bytes += (cursor->stepFrames.capacity() + cursor->stepMs.capacity()) * sizeof(uint32_t);
	return bytes;
}

// The caller owns the result and releases it with freePlatformCursor. Null data, or data that
// fails to decode, gives null.
PlatformCursor *decodeCursorImage(const void *data, size_t size)
{
	const uint8_t *bytes = (const uint8_t *)data;
	if (data == nullptr) return nullptr;
	PlatformCursor *cursor = new PlatformCursor();
	bool decoded;
	if (size >= 4 && chunkIs(bytes, "RIFF")) decoded = decodeAnimated(bytes, size, cursor);
	else if (isPng(bytes, size)) decoded = decodePng(bytes, size, cursor);
	else decoded = decodeContainer(bytes, size, cursor);
	if (!decoded) {
		delete cursor;
		return nullptr;
	}
	return cursor;
}

PlatformCursor *loadCursorImageFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in) return nullptr;
	// Cursor files are small; a larger file is not one.
	const std::streamsize limit = 1 << 20;
	// One byte more than the limit is read, so a file of exactly 1 MiB passes and a longer one is
	// caught; an empty file is refused.
	std::vector<char> data(limit + 1);
	in.read(data.data(), limit + 1);
	std::streamsize got = in.gcount();
	if (got <= 0 || got > limit) return nullptr;
	return decodeCursorImage(data.data(), (size_t)got);
}

namespace {

// Creates the SDL cursor once per frame, on first use. The surface only wraps argb and is freed
// once the cursor is made. A failed creation leaves sdlCursor null, so the next call tries again.
SDL_Cursor *frameHandle(CursorFrame *frame)
{
	if (frame->sdlCursor == nullptr && !frame->argb.empty()) {
		SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormatFrom(frame->argb.data(), frame->width,
			frame->height, 32, frame->width * 4, SDL_PIXELFORMAT_ARGB8888);
		if (surface == nullptr) return nullptr;
		frame->sdlCursor = SDL_CreateColorCursor(surface, frame->hotX, frame->hotY);
		SDL_FreeSurface(surface);
	}
	return frame->sdlCursor;
}

}  // namespace

// Frees the still picture's handle and each frame's handle before deleting the cursor.
void freePlatformCursor(PlatformCursor *cursor)
{
	if (cursor == nullptr) return;
	if (cursor->sdlCursor) SDL_FreeCursor(cursor->sdlCursor);
	for (CursorFrame &frame : cursor->frames) {
		if (frame.sdlCursor) SDL_FreeCursor(frame.sdlCursor);
	}
	delete cursor;
}

SDL_Cursor *platformCursorHandle(PlatformCursor *cursor, uint32_t *remainingMs)
{
	if (remainingMs) *remainingMs = 0;
	if (cursor == nullptr) return nullptr;
	if (!cursor->animated()) return frameHandle(cursor);
	uint64_t now = SDL_GetTicks64();
	// startedMs of 0 means the clock has not started, so the first request starts it, storing a
	// tick count of 0 as 1. remainingMs tells the caller when the next step is due.
	if (cursor->startedMs == 0) cursor->startedMs = now ? now : 1;
	uint64_t elapsed = now > cursor->startedMs ? now - cursor->startedMs : 0;
	size_t step = cursorStepAt(cursor, elapsed, remainingMs);
	return frameHandle(&cursor->frames[cursor->stepFrames[step]]);
}
