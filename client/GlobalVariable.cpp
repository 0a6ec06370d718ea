#include "GlobalVariable.h"

#include <errno.h>
#include <string.h>

#include <iterator>

#include "CXLog.h"
#include "configreader.h"

PlatformCursor *loadCursorFile(const std::string &path)
{
	return loadCursorImageFile(path);
}

namespace {

// Configured paths are written with backslashes; on this system either
// separator names a folder.
std::string toLocalPath(std::string path)
{
	for (char &c : path) {
		if (c == '\\') c = '/';
	}
	return path;
}

}  // namespace

GlobalVariable &GlobalVariable::Instance()
{
	static GlobalVariable instance;
	return instance;
}

GlobalVariable::GlobalVariable()
{
	_cursorMap.max_load_factor(1.0f);
	_cursorMap.rehash(8);
	char value[CURSOR_KEY_VALUE_MAX + 1];
	char nextValue[CURSOR_KEY_VALUE_MAX + 1];
	for (int i = 0; i < MAX_CONFIGURED_CURSORS; i++) {
		bool have = config_get_string(std::to_string(i).c_str(), value, sizeof(value)) != nullptr;
		bool haveNext = config_get_string(std::to_string(i + 1).c_str(), nextValue, sizeof(nextValue)) != nullptr;
		if (have) {
			std::string path = toLocalPath(std::string("config") + value);
			size_t slash = path.find('/');
			cursorFolder = (slash == std::string::npos) ? path : path.substr(0, slash + 1);
			dynamicCursorPath.clear();
			CXLogInfo("%s full_path_name:%s", "GlobalVariable::GlobalVariable", path.c_str());
			// The count, not the key, gives the index: gaps close up.
			storeCursor(cursorCount, loadCursorFile(path));
			cursorCount++;
		} else if (!haveNext) {
			break;
		}
	}
	bool found = false;
	currentCursor.store(cursorFor(0, false, &found));
}

GlobalVariable::~GlobalVariable()
{
}

void GlobalVariable::storeCursor(uint16_t index, PlatformCursor *cursor, bool dynamic)
{
	std::lock_guard<std::mutex> guard(_mapLock);
	if (cursor) _loaded.emplace_back(cursor, freePlatformCursor);
	auto it = _cursorMap.find(index);
	PlatformCursor *replaced = it != _cursorMap.end() ? it->second : nullptr;
	_cursorMap[index] = cursor;
	forgetDynamicLocked(index);
	if (dynamic && cursor) {
		_dynamicOrder.push_front(index);
		const size_t bytes = platformCursorBytes(cursor);
		_dynamicEntries[index] = std::make_pair(_dynamicOrder.begin(), bytes);
		_dynamicBytes += bytes;
	}
	if (replaced != nullptr && replaced != cursor) retireLocked(replaced);
	evictDynamicLocked(cursor);
}

void GlobalVariable::forgetDynamicLocked(uint16_t index)
{
	auto entry = _dynamicEntries.find(index);
	if (entry == _dynamicEntries.end()) return;
	_dynamicBytes -= entry->second.second;
	_dynamicOrder.erase(entry->second.first);
	_dynamicEntries.erase(entry);
}

// One decoded cursor per 16-bit index could reach gigabytes: past the bound
// the least recently used dynamic cursor leaves the map (its index becomes
// unknown) unless it is the one shown or the one just stored, so that one
// animated cursor larger than the bound is still taken.
void GlobalVariable::evictDynamicLocked(const PlatformCursor *newest)
{
	PlatformCursor *shown = currentCursor.load();
	auto candidate = _dynamicOrder.end();
	while (_dynamicBytes > DYNAMIC_CURSORS_MAX_BYTES && candidate != _dynamicOrder.begin()) {
		--candidate;
		const uint16_t index = *candidate;
		PlatformCursor *cursor = _cursorMap[index];
		if (cursor == shown || cursor == newest) continue;
		candidate = std::next(candidate);
		forgetDynamicLocked(index);
		_cursorMap.erase(index);
		retireLocked(cursor);
	}
}

void GlobalVariable::retireLocked(PlatformCursor *replaced)
{
	// A replaced cursor may still be the one on screen, or have just been
	// read by the main thread: the last few stay alive, older ones go, so a
	// server that keeps sending cursors cannot grow memory without end. The
	// bytes count too (an animated cursor may hold megabytes); the one
	// retired last always stays.
	_retired.push_back(replaced);
	size_t bytes = 0;
	for (const PlatformCursor *cursor : _retired) bytes += platformCursorBytes(cursor);
	PlatformCursor *shown = currentCursor.load();
	for (auto it = _retired.begin(); std::next(it) != _retired.end() &&
		 (_retired.size() > RETIRED_CURSORS_KEPT || bytes > RETIRED_CURSORS_MAX_BYTES);) {
		PlatformCursor *oldest = *it;
		if (oldest == shown) {
			++it;
			continue;
		}
		bytes -= platformCursorBytes(oldest);
		it = _retired.erase(it);
		bool stillMapped = false;
		for (const auto &entry : _cursorMap) stillMapped |= entry.second == oldest;
		if (stillMapped) continue;
		for (auto owner = _loaded.begin(); owner != _loaded.end(); ++owner) {
			if (owner->get() == oldest) {
				_loaded.erase(owner);
				break;
			}
		}
	}
}

PlatformCursor *GlobalVariable::cursorFor(uint16_t index, bool addMissing, bool *found)
{
	std::lock_guard<std::mutex> guard(_mapLock);
	auto it = _cursorMap.find(index);
	if (found) *found = (it != _cursorMap.end());
	auto entry = _dynamicEntries.find(index);
	if (entry != _dynamicEntries.end())
		_dynamicOrder.splice(_dynamicOrder.begin(), _dynamicOrder, entry->second.first);
	if (it != _cursorMap.end()) return it->second;
	if (addMissing) _cursorMap[index] = nullptr;
	return nullptr;
}

size_t GlobalVariable::cursorMapSize()
{
	std::lock_guard<std::mutex> guard(_mapLock);
	return _cursorMap.size();
}

size_t GlobalVariable::dynamicCursorBytes()
{
	std::lock_guard<std::mutex> guard(_mapLock);
	return _dynamicBytes;
}

size_t GlobalVariable::liveCursorCount()
{
	std::lock_guard<std::mutex> guard(_mapLock);
	return _loaded.size();
}

int GlobalVariable::SaveDynamicCursor(uint16_t index, uint8_t fragIndex, uint8_t fragFlag,
	const char *data, int fragSize)
{
	static const char *const self = "GlobalVariable::SaveDynamicCursor";
	// Fragments are gathered in memory: nothing the server sends is written
	// to disk, and a cursor may not grow past the bound.
	if (fragIndex == 0) {
		dynamicCursorPath = cursorFolder + "dynamic" + std::to_string(index);
		// A new cursor discards one left unfinished.
		_dynamicData.clear();
		_dynamicOpen = true;
	}
	if (!_dynamicOpen) {
		CXLogError("%s file not open dynamic:%s coursorCount = %d fragIndex:%d fragSize:%d fragFlag:%d",
			self, dynamicCursorPath.c_str(), index, fragIndex, fragSize, fragFlag);
		return 0;
	}
	CXLogInfo("%s save dynamic:%s coursorCount = %d fragIndex:%d fragSize:%d fragFlag:%d",
		self, dynamicCursorPath.c_str(), index, fragIndex, fragSize, fragFlag);
	if (data && fragSize > 0) {
		if (_dynamicData.size() + (size_t)fragSize > DYNAMIC_CURSOR_MAX_BYTES) {
			CXLogError("%s dynamic:%s larger than %d bytes, dropped", self, dynamicCursorPath.c_str(),
				(int)DYNAMIC_CURSOR_MAX_BYTES);
			_dynamicData.clear();
			_dynamicOpen = false;
			return 0;
		}
		_dynamicData.insert(_dynamicData.end(), data, data + fragSize);
	}
	if (fragFlag == FRAGMENT_LAST) {
		_dynamicOpen = false;
		storeCursor(index, decodeCursorImage(_dynamicData.data(), _dynamicData.size()), true);
		_dynamicData.clear();
	}
	return 0;
}
