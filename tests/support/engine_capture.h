// What the streaming engine hands out, captured for tests: its log lines
// (through the log hook) and the messages waiting in the controller queue.
#ifndef TESTS_SUPPORT_ENGINE_CAPTURE_H
#define TESTS_SUPPORT_ENGINE_CAPTURE_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "ControllerQueue.h"
#include "EngineLog.h"

namespace support {

namespace detail {

inline std::mutex &EngineLogLock()
{
	static std::mutex lock;
	return lock;
}

inline std::vector<std::string> &EngineLogLines()
{
	static std::vector<std::string> lines;
	return lines;
}

inline void CaptureEngineLog(const char *format, ...)
{
	char line[1024];
	va_list args;
	va_start(args, format);
	vsnprintf(line, sizeof(line), format, args);
	va_end(args);
	std::lock_guard<std::mutex> guard(EngineLogLock());
	EngineLogLines().push_back(line);
}

}  // namespace detail

// Forgets the lines captured so far.
inline void ClearEngineLog()
{
	std::lock_guard<std::mutex> guard(detail::EngineLogLock());
	detail::EngineLogLines().clear();
}

// Captures the engine's log lines from now on, forgetting earlier ones.
inline void StartEngineLog()
{
	ClearEngineLog();
	g_engineLogHook = &detail::CaptureEngineLog;
}

inline void StopEngineLog()
{
	g_engineLogHook = nullptr;
}

// Captured lines that are text exactly.
inline int EngineLogLinesEqual(const std::string &text)
{
	std::lock_guard<std::mutex> guard(detail::EngineLogLock());
	const std::vector<std::string> &lines = detail::EngineLogLines();
	return (int)std::count(lines.begin(), lines.end(), text);
}

// Captured lines that hold part.
inline int EngineLogLinesWith(const std::string &part)
{
	std::lock_guard<std::mutex> guard(detail::EngineLogLock());
	const std::vector<std::string> &lines = detail::EngineLogLines();
	return (int)std::count_if(lines.begin(), lines.end(),
		[&](const std::string &line) { return line.find(part) != std::string::npos; });
}

// Every message waiting in the controller queue, taken out.
inline std::vector<std::string> DrainControllerQueue()
{
	std::vector<std::string> messages;
	while (const char *unit = ctrl_queue_peek_msg()) {
		messages.emplace_back(ctrl_queue_unit_message(unit), ctrl_queue_unit_length(unit));
		ctrl_queue_release_msg(unit);
	}
	return messages;
}

// Little-endian fields of a message.
inline uint32_t Le32(const std::string &m, int offset)
{
	const uint8_t *p = (const uint8_t *)m.data() + offset;
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline uint64_t Le64(const std::string &m, int offset)
{
	return (uint64_t)Le32(m, offset) | ((uint64_t)Le32(m, offset + 4) << 32);
}

}  // namespace support

#endif
