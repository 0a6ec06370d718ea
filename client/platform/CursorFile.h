// CursorFile: loads a cursor file (the .cur/.ico container with a bitmap
// or PNG image, a PNG file, or an animated cursor: a RIFF "ACON" file whose
// frames are such containers) into a cursor object. The object keeps the decoded picture and its
// hot spot; the SDL cursor is made from it when it is first shown, since
// SDL can only make cursors once its video subsystem runs.
#ifndef PLAYWIRE_PLATFORM_CURSORFILE_H
#define PLAYWIRE_PLATFORM_CURSORFILE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct SDL_Cursor;

struct CursorFrame {
	int width = 0;
	int height = 0;
	int hotX = 0;
	int hotY = 0;
	std::vector<uint32_t> argb;       // width x height, top row first
	SDL_Cursor *sdlCursor = nullptr;  // made on first use
};

// A still cursor is its one picture; an animated one also has its frames
// and the steps they show in (the picture is then the first step's frame).
struct PlatformCursor : CursorFrame {
	std::vector<CursorFrame> frames;
	std::vector<uint32_t> stepFrames;  // frame index per step
	std::vector<uint32_t> stepMs;      // how long each step shows
	uint64_t startedMs = 0;            // when it was first shown
	bool animated() const { return !stepFrames.empty(); }
};

enum {
	CURSOR_MAX_SIDE = 256,
	CURSOR_MAX_FRAMES = 64,
	CURSOR_MAX_STEPS = 256,
};

// The step of an animated cursor shown `elapsedMs` after it started (the
// steps repeat), and how long that step still shows. 0 and 0 for a still
// cursor.
size_t cursorStepAt(const PlatformCursor *cursor, uint64_t elapsedMs, uint32_t *remainingMs);

// The memory a decoded cursor holds: its picture and, for an animated one,
// every frame.
size_t platformCursorBytes(const PlatformCursor *cursor);

// Decodes a cursor file held in memory; null when it is not one this
// loader reads. Every offset and count is checked against the bytes
// present.
PlatformCursor *decodeCursorImage(const void *data, size_t size);
// Reads and decodes a file; null when it cannot be read or decoded.
PlatformCursor *loadCursorImageFile(const std::string &path);
void freePlatformCursor(PlatformCursor *cursor);
// The SDL cursor for it (for an animated cursor, of the frame due now; the
// first call starts its clock), made on first use; null when SDL cannot
// make one (no video subsystem). `remainingMs`, when given, gets how long
// the frame still shows (0 for a still cursor).
SDL_Cursor *platformCursorHandle(PlatformCursor *cursor, uint32_t *remainingMs = nullptr);

#endif
