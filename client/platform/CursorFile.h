// CursorFile: loads a cursor file (the .cur/.ico container with a bitmap
// image) into a cursor object. The object keeps the decoded picture and its
// hot spot; the SDL cursor is made from it when it is first shown, since
// SDL can only make cursors once its video subsystem runs.
#ifndef PLAYWIRE_PLATFORM_CURSORFILE_H
#define PLAYWIRE_PLATFORM_CURSORFILE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct SDL_Cursor;

struct PlatformCursor {
	int width = 0;
	int height = 0;
	int hotX = 0;
	int hotY = 0;
	std::vector<uint32_t> argb;      // width x height, top row first
	SDL_Cursor *sdlCursor = nullptr; // made on first use
};

enum {
	CURSOR_MAX_SIDE = 256,
};

// Decodes a cursor file held in memory; null when it is not one this
// loader reads (PNG images inside the container are not).
PlatformCursor *decodeCursorImage(const void *data, size_t size);
// Reads and decodes a file; null when it cannot be read or decoded.
PlatformCursor *loadCursorImageFile(const std::string &path);
void freePlatformCursor(PlatformCursor *cursor);
// The SDL cursor for it, made on first call; null when SDL cannot make one
// (no video subsystem).
SDL_Cursor *platformCursorHandle(PlatformCursor *cursor);

#endif
