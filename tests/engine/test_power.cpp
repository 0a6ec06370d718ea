// Power events: logind's sleep signal on a private bus started by the test
// reaches the listener's handler and, through the main thread's event,
// pauses and resumes audio; without a bus the listener says so and the
// program goes on.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <dbus/dbus.h>

#include "CXLog.h"
#include "InputEvents.h"
#include "ShellServices.h"
#include "platform/PowerEvents.h"

namespace {

// A message bus of the test's own, ended with the test.
class PrivateBus {
public:
	PrivateBus()
	{
		FILE *out = popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 2>/dev/null", "r");
		if (out == nullptr) return;
		char line[512];
		if (fgets(line, sizeof(line), out) != nullptr) address = trimmed(line);
		if (fgets(line, sizeof(line), out) != nullptr) _pid = atoi(line);
		pclose(out);
	}
	~PrivateBus()
	{
		if (_pid > 0) kill(_pid, SIGTERM);
	}
	bool ok() const { return !address.empty() && _pid > 0; }

	// Emits the sleep signal as logind does.
	bool emitSleep(bool sleeping)
	{
		DBusError error;
		dbus_error_init(&error);
		DBusConnection *c = dbus_connection_open_private(address.c_str(), &error);
		if (c == nullptr) return false;
		bool sent = false;
		if (dbus_bus_register(c, &error)) {
			DBusMessage *m = dbus_message_new_signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
				"PrepareForSleep");
			dbus_bool_t value = sleeping ? TRUE : FALSE;
			dbus_message_append_args(m, DBUS_TYPE_BOOLEAN, &value, DBUS_TYPE_INVALID);
			sent = dbus_connection_send(c, m, nullptr);
			dbus_connection_flush(c);
			dbus_message_unref(m);
		}
		dbus_error_free(&error);
		dbus_connection_close(c);
		dbus_connection_unref(c);
		return sent;
	}

	std::string address;

private:
	static std::string trimmed(const char *text)
	{
		std::string s(text);
		while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
		return s;
	}
	int _pid = 0;
};

class Seen {
public:
	void add(bool sleeping)
	{
		std::lock_guard<std::mutex> lock(_mutex);
		_values.push_back(sleeping);
		_changed.notify_all();
	}
	std::vector<bool> waitFor(size_t count)
	{
		std::unique_lock<std::mutex> lock(_mutex);
		_changed.wait_for(lock, std::chrono::seconds(10), [&] { return _values.size() >= count; });
		return _values;
	}

private:
	std::mutex _mutex;
	std::condition_variable _changed;
	std::vector<bool> _values;
};

}  // namespace

TEST(PowerEvents, SleepSignalReachesTheHandler)
{
	PrivateBus bus;
	ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
	Seen seen;
	PowerListener listener;
	ASSERT_TRUE(listener.start(bus.address, [&seen](bool sleeping) { seen.add(sleeping); }));
	ASSERT_TRUE(bus.emitSleep(true));
	ASSERT_TRUE(bus.emitSleep(false));
	std::vector<bool> values = seen.waitFor(2);
	ASSERT_EQ(values.size(), 2u);
	EXPECT_TRUE(values[0]);
	EXPECT_FALSE(values[1]);

	// After stop nothing more arrives, and a second stop is harmless.
	listener.stop();
	ASSERT_TRUE(bus.emitSleep(true));
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	EXPECT_EQ(seen.waitFor(0).size(), 2u);
	listener.stop();
}

TEST(PowerEvents, NoBusLogsOnceAndGoesOn)
{
	uint32_t savedMask = CXLog::Instance().LevelMask();
	CXLog::Instance().SetLevelMask(255);
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	PowerListener listener;
	bool started = listener.start("unix:path=/nonexistent/pw-no-bus", [](bool) {});
	std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	CXLog::Instance().SetLevelMask(savedMask);
	EXPECT_FALSE(started);
	size_t first = log.find("power events unavailable");
	ASSERT_NE(first, std::string::npos) << log;
	EXPECT_EQ(log.find("power events unavailable", first + 1), std::string::npos) << log;
	listener.stop();
}

// The whole path: the signal on the bus, the listener posting to the main
// thread, the handler pausing audio before sleep and resuming after.
TEST(PowerEvents, SuspendPausesAudioAndResumeResumesIt)
{
	PrivateBus bus;
	ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
	ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
	ShellServices saved = shellServices();
	shellServices() = ShellServices();
	static std::vector<bool> paused;
	paused.clear();
	shellServices().pauseAudio = [](bool pause) { paused.push_back(pause); };

	PowerListener listener;
	ASSERT_TRUE(listener.start(bus.address, postPowerEvent));
	ASSERT_TRUE(bus.emitSleep(true));
	ASSERT_TRUE(bus.emitSleep(false));
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (paused.size() < 2 && std::chrono::steady_clock::now() < deadline) {
		SDL_Event event;
		while (SDL_PollEvent(&event)) ProcessEvent(&event);
		SDL_Delay(10);
	}
	listener.stop();
	shellServices() = saved;
	SDL_Quit();
	ASSERT_EQ(paused.size(), 2u);
	EXPECT_TRUE(paused[0]);
	EXPECT_FALSE(paused[1]);
}
