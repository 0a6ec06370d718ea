// GlobalVariable: the streaming client's process-wide mouse-cursor state.
// The cursors the game may ask for by index (loaded from the files that the
// configuration keys "0", "1", ... name under the folder "config"), dynamic
// cursors the server sends in fragments, the cursor to show now and whether
// the cursor is visible.
#ifndef PLAYWIRE_GLOBALVARIABLE_H
#define PLAYWIRE_GLOBALVARIABLE_H

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/CursorFile.h"

// The cursor loaded from a file, or null when it cannot be loaded.
PlatformCursor *loadCursorFile(const std::string &path);

class GlobalVariable {
public:
	enum {
		MAX_CONFIGURED_CURSORS = 1024,
		CURSOR_KEY_VALUE_MAX = 255,
		FRAGMENT_LAST = 2,
	};

	// The instance, built on first use.
	static GlobalVariable &Instance();

	// Loads the configured cursors.
	GlobalVariable();
	virtual ~GlobalVariable();

	GlobalVariable(const GlobalVariable &) = delete;
	GlobalVariable &operator=(const GlobalVariable &) = delete;

	// Collects one fragment of a dynamic cursor: the first (fragment index
	// 0) opens the file, later ones append, the last (flag 2) closes it and
	// stores the loaded cursor under index. Always 0.
	int SaveDynamicCursor(uint16_t index, uint8_t fragIndex, uint8_t fragFlag,
			const char *data, int fragSize);

	// The cursor stored under index; with addMissing an unknown index is
	// added without a cursor. found tells whether the index was known.
	PlatformCursor *cursorFor(uint16_t index, bool addMissing = false, bool *found = nullptr);
	size_t cursorMapSize();

	std::string cursorFolder;
	std::string dynamicCursorPath;
	FILE *dynamicCursorFile = nullptr;
	std::atomic<PlatformCursor *> currentCursor{nullptr};
	uint16_t cursorCount = 0;
	std::atomic<uint8_t> cursorVisible{1};

private:
	void storeCursor(uint16_t index, PlatformCursor *cursor);

	std::mutex _mapLock;
	std::unordered_map<uint16_t, PlatformCursor *> _cursorMap;
	// Every cursor ever loaded: a replaced one may still be the current
	// cursor, so they all live as long as the instance.
	std::vector<std::unique_ptr<PlatformCursor, void (*)(PlatformCursor *)>> _loaded;
};

#endif
