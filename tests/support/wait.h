// Waiting in tests for what other threads or processes do.
#ifndef TESTS_SUPPORT_WAIT_H
#define TESTS_SUPPORT_WAIT_H

#include <chrono>
#include <functional>
#include <thread>

namespace support {

// Polls every stepMs until condition holds or limitMs pass; returns the
// condition then. The limits only keep a broken run from hanging.
inline bool WaitUntil(const std::function<bool()> &condition, int limitMs = 10000, int stepMs = 5)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
	while (std::chrono::steady_clock::now() < deadline) {
		if (condition()) return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
	}
	return condition();
}

}  // namespace support

#endif
