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
#include <deque>
#include <list>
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
		// A cursor of the largest side with its masks is well below this.
		DYNAMIC_CURSOR_MAX_BYTES = 1 << 20,
		RETIRED_CURSORS_KEPT = 16,
		RETIRED_CURSORS_MAX_BYTES = 8 << 20,
		// Dynamic cursors kept decoded at once, in bytes (every frame of an
		// animated one counted): the least recently used one that is neither
		// shown nor just stored goes first.
		DYNAMIC_CURSORS_MAX_BYTES = 8 << 20,
	};

	// The instance, built on first use.
	static GlobalVariable &Instance();

	// Loads the configured cursors.
	GlobalVariable();
	virtual ~GlobalVariable();

	GlobalVariable(const GlobalVariable &) = delete;
	GlobalVariable &operator=(const GlobalVariable &) = delete;

	// Collects one fragment of a dynamic cursor: the first (fragment index
	// 0) starts it, later ones append, the last (flag 2) decodes it and
	// stores the cursor under index. Always 0.
	int SaveDynamicCursor(uint16_t index, uint8_t fragIndex, uint8_t fragFlag,
		const char *data, int fragSize);

	// The cursor stored under index; with addMissing an unknown index is
	// added without a cursor. found tells whether the index was known.
	PlatformCursor *cursorFor(uint16_t index, bool addMissing = false, bool *found = nullptr);
	size_t cursorMapSize();
	// Cursors alive: those in the map and the replaced ones kept a while.
	size_t liveCursorCount();
	// Bytes gathered of the dynamic cursor still being received.
	size_t pendingDynamicCursorBytes() const { return _dynamicData.size(); }
	// Bytes of the decoded dynamic cursors in the map.
	size_t dynamicCursorBytes();

	std::string cursorFolder;
	// The name the dynamic cursor goes by in the log.
	std::string dynamicCursorPath;
	std::atomic<PlatformCursor *> currentCursor{nullptr};
	uint16_t cursorCount = 0;
	std::atomic<uint8_t> cursorVisible{1};

private:
	void storeCursor(uint16_t index, PlatformCursor *cursor, bool dynamic = false);
	void retireLocked(PlatformCursor *replaced);
	void forgetDynamicLocked(uint16_t index);
	void evictDynamicLocked(const PlatformCursor *newest);

	std::mutex _mapLock;
	std::unordered_map<uint16_t, PlatformCursor *> _cursorMap;
	// Owners of the cursors in the map and of the retired ones.
	std::vector<std::unique_ptr<PlatformCursor, void (*)(PlatformCursor *)>> _loaded;
	// Replaced cursors kept alive a while, oldest first.
	std::deque<PlatformCursor *> _retired;
	// Indexes holding dynamic cursors, most recently used first, and the
	// bytes each one's cursor takes.
	std::list<uint16_t> _dynamicOrder;
	std::unordered_map<uint16_t, std::pair<std::list<uint16_t>::iterator, size_t>> _dynamicEntries;
	size_t _dynamicBytes = 0;
	std::vector<char> _dynamicData;
	bool _dynamicOpen = false;
};

#endif
