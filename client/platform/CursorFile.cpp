#include "platform/CursorFile.h"

#include <string.h>

#include <fstream>
#include <iterator>

#include <SDL.h>

namespace {

uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24); }

const size_t DIR_HEADER = 6;
const size_t DIR_ENTRY = 16;
const size_t BITMAP_HEADER = 40;

// Decodes one bitmap image (header, colour table, colour rows, mask rows;
// rows bottom-up, each padded to 4 bytes). Every read is bounded by size.
bool decodeBitmap(const uint8_t *img, size_t size, PlatformCursor *out)
{
	if (size < BITMAP_HEADER) return false;
	uint32_t headerSize = le32(img);
	int32_t width = (int32_t)le32(img + 4);
	int32_t doubledHeight = (int32_t)le32(img + 8);
	uint16_t bits = le16(img + 14);
	uint32_t compression = le32(img + 16);
	uint32_t colorsUsed = le32(img + 32);
	if (headerSize < BITMAP_HEADER || headerSize > size || compression != 0) return false;
	if (width <= 0 || width > CURSOR_MAX_SIDE || doubledHeight <= 0 || doubledHeight > 2 * CURSOR_MAX_SIDE) return false;
	int height = doubledHeight / 2;      // colour bitmap and mask stacked
	if (height == 0) return false;
	if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;

	size_t paletteCount = 0;
	if (bits <= 8) {
		paletteCount = colorsUsed ? colorsUsed : (1u << bits);
		if (paletteCount > (1u << bits)) return false;
	}
	size_t colorRow = (((size_t)width * bits + 31) / 32) * 4;
	size_t maskRow = (((size_t)width + 31) / 32) * 4;
	size_t paletteAt = headerSize;
	size_t colorAt = paletteAt + paletteCount * 4;
	size_t maskAt = colorAt + colorRow * (size_t)height;
	size_t end = maskAt + maskRow * (size_t)height;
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
		const uint8_t *row = img + colorAt + colorRow * (size_t)(height - 1 - y);
		const uint8_t *mask = img + maskAt + maskRow * (size_t)(height - 1 - y);
		for (int x = 0; x < width; x++) {
			uint32_t pixel;
			if (bits == 32) {
				const uint8_t *p = row + x * 4;
				pixel = ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
				if (useAlpha) pixel |= (uint32_t)p[3] << 24;
			} else if (bits == 24) {
				const uint8_t *p = row + x * 3;
				pixel = ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
			} else {
				size_t bit = (size_t)x * bits;
				unsigned index = (row[bit / 8] >> (8 - bits - (bit % 8))) & ((1u << bits) - 1);
				if (index >= paletteCount) return false;
				const uint8_t *c = img + paletteAt + index * 4;
				pixel = ((uint32_t)c[2] << 16) | ((uint32_t)c[1] << 8) | c[0];
			}
			bool transparent = (mask[x / 8] >> (7 - x % 8)) & 1;
			if (!useAlpha && !transparent) pixel |= 0xFF000000u;
			out->argb[(size_t)y * width + x] = pixel;
		}
	}
	return true;
}

}	// namespace

PlatformCursor *decodeCursorImage(const void *data, size_t size)
{
	const uint8_t *bytes = (const uint8_t *)data;
	if (data == nullptr || size < DIR_HEADER + DIR_ENTRY) return nullptr;
	uint16_t kind = le16(bytes + 2);
	if (le16(bytes) != 0 || (kind != 1 && kind != 2) || le16(bytes + 4) == 0) return nullptr;
	const uint8_t *entry = bytes + DIR_HEADER;
	uint32_t imageSize = le32(entry + 8);
	uint32_t imageAt = le32(entry + 12);
	if (imageAt > size || imageSize > size - imageAt) return nullptr;

	PlatformCursor *cursor = new PlatformCursor();
	if (!decodeBitmap(bytes + imageAt, imageSize, cursor)) {
		delete cursor;
		return nullptr;
	}
	// Icons (kind 1) have no hot spot: point at the top left corner.
	if (kind == 2) {
		cursor->hotX = le16(entry + 4);
		cursor->hotY = le16(entry + 6);
		if (cursor->hotX >= cursor->width) cursor->hotX = cursor->width - 1;
		if (cursor->hotY >= cursor->height) cursor->hotY = cursor->height - 1;
	}
	return cursor;
}

PlatformCursor *loadCursorImageFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in) return nullptr;
	// Cursor files are small; a larger file is not one.
	const std::streamsize limit = 1 << 20;
	std::vector<char> data(limit + 1);
	in.read(data.data(), limit + 1);
	std::streamsize got = in.gcount();
	if (got <= 0 || got > limit) return nullptr;
	return decodeCursorImage(data.data(), (size_t)got);
}

void freePlatformCursor(PlatformCursor *cursor)
{
	if (cursor == nullptr) return;
	if (cursor->sdlCursor) SDL_FreeCursor(cursor->sdlCursor);
	delete cursor;
}

SDL_Cursor *platformCursorHandle(PlatformCursor *cursor)
{
	if (cursor == nullptr) return nullptr;
	if (cursor->sdlCursor == nullptr && !cursor->argb.empty()) {
		SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormatFrom(cursor->argb.data(), cursor->width,
			cursor->height, 32, cursor->width * 4, SDL_PIXELFORMAT_ARGB8888);
		if (surface == nullptr) return nullptr;
		cursor->sdlCursor = SDL_CreateColorCursor(surface, cursor->hotX, cursor->hotY);
		SDL_FreeSurface(surface);
	}
	return cursor->sdlCursor;
}
