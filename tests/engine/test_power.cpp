// Power events: logind's sleep signal on a private bus started by the test
// reaches the listener's handler and, through the main thread's event,
// pauses and resumes audio; the listener follows logind's name to a new
// owner, and a flood of foreign signals costs neither a bus query nor a log
// line each; without a bus the listener says so and the program goes on.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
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
#include "support/repeated_lines.h"
#include "support/session_players.h"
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

// A connection to the bus that sends the sleep signal as logind does; the
// fake logind owns logind's name for as long as it lives, any other sender
// does not.
class SleepSender {
public:
	SleepSender(const std::string &address, bool asLogind)
	{
		DBusError error;
		dbus_error_init(&error);
		_connection = dbus_connection_open_private(address.c_str(), &error);
		if (_connection != nullptr && dbus_bus_register(_connection, &error)) {
			_ok = !asLogind || dbus_bus_request_name(_connection, "org.freedesktop.login1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
		}
		dbus_error_free(&error);
	}
	~SleepSender()
	{
		if (_connection == nullptr) return;
		dbus_connection_close(_connection);
		dbus_connection_unref(_connection);
	}
	bool ok() const { return _ok; }
	const char *name() const { return dbus_bus_get_unique_name(_connection); }

	// Gives logind's name up while staying on the bus.
	bool releaseLogindName()
	{
		return dbus_bus_release_name(_connection, "org.freedesktop.login1", nullptr) == DBUS_RELEASE_NAME_REPLY_RELEASED;
	}

	// Broadcast, or sent to one bus name when destination is given.
	bool emitSleep(bool sleeping, const char *destination = nullptr)
	{
		DBusMessage *m =
			dbus_message_new_signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
		dbus_bool_t value = sleeping ? TRUE : FALSE;
		dbus_message_append_args(m, DBUS_TYPE_BOOLEAN, &value, DBUS_TYPE_INVALID);
		if (destination != nullptr) dbus_message_set_destination(m, destination);
		bool sent = dbus_connection_send(_connection, m, nullptr);
		dbus_connection_flush(_connection);
		dbus_message_unref(m);
		return sent;
	}

	// The bus's announcement of a new owner of logind's name, forged.
	bool emitOwnerChange(const char *destination, const char *owner)
	{
		DBusMessage *m = dbus_message_new_signal(DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "NameOwnerChanged");
		const char *name = "org.freedesktop.login1";
		const char *previous = "";
		dbus_message_append_args(m, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &previous, DBUS_TYPE_STRING, &owner,
			DBUS_TYPE_INVALID);
		dbus_message_set_destination(m, destination);
		bool sent = dbus_connection_send(_connection, m, nullptr);
		dbus_connection_flush(_connection);
		dbus_message_unref(m);
		return sent;
	}

	// The unique names of the other connections on the bus. Its reply also
	// means the bus has routed everything this connection sent before.
	std::vector<std::string> otherConnections()
	{
		std::vector<std::string> names;
		DBusMessage *query = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "ListNames");
		DBusMessage *reply = dbus_connection_send_with_reply_and_block(_connection, query, 5000, nullptr);
		dbus_message_unref(query);
		char **list = nullptr;
		int count = 0;
		if (reply != nullptr &&
			dbus_message_get_args(reply, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &list, &count, DBUS_TYPE_INVALID)) {
			for (int i = 0; i < count; i++) {
				if (list[i][0] == ':' && strcmp(list[i], dbus_bus_get_unique_name(_connection)) != 0)
					names.push_back(list[i]);
			}
			dbus_free_string_array(list);
		}
		if (reply != nullptr) dbus_message_unref(reply);
		return names;
	}

private:
	DBusConnection *_connection = nullptr;
	bool _ok = false;
};

// A connection that watches the bus for owner queries of logind's name.
class OwnerQueries {
public:
	explicit OwnerQueries(const std::string &address)
	{
		_connection = dbus_connection_open_private(address.c_str(), nullptr);
		if (_connection == nullptr || !dbus_bus_register(_connection, nullptr)) return;
		DBusMessage *become = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
			"org.freedesktop.DBus.Monitoring", "BecomeMonitor");
		const char *rule = "type='method_call',interface='org.freedesktop.DBus',member='GetNameOwner'";
		const char **rules = &rule;
		dbus_uint32_t flags = 0;
		dbus_message_append_args(become, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &rules, 1, DBUS_TYPE_UINT32, &flags,
			DBUS_TYPE_INVALID);
		DBusMessage *reply = dbus_connection_send_with_reply_and_block(_connection, become, 5000, nullptr);
		dbus_message_unref(become);
		_ok = reply != nullptr;
		if (reply != nullptr) dbus_message_unref(reply);
	}
	~OwnerQueries()
	{
		if (_connection == nullptr) return;
		dbus_connection_close(_connection);
		dbus_connection_unref(_connection);
	}
	bool ok() const { return _ok; }

	// The queries seen so far, once the bus has been quiet for a moment.
	int count()
	{
		while (dbus_connection_read_write(_connection, 200)) {
			bool any = false;
			for (DBusMessage *m = dbus_connection_pop_message(_connection); m != nullptr;
				 m = dbus_connection_pop_message(_connection)) {
				if (dbus_message_is_method_call(m, DBUS_INTERFACE_DBUS, "GetNameOwner")) _count++;
				dbus_message_unref(m);
				any = true;
			}
			if (!any) break;
		}
		return _count;
	}

private:
	DBusConnection *_connection = nullptr;
	bool _ok = false;
	int _count = 0;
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
	SleepSender logind(bus.address, true);
	ASSERT_TRUE(logind.ok());
	Seen seen;
	PowerListener listener;
	ASSERT_TRUE(listener.start(bus.address, [&seen](bool sleeping) { seen.add(sleeping); }));
	ASSERT_TRUE(logind.emitSleep(true));
	ASSERT_TRUE(logind.emitSleep(false));
	std::vector<bool> values = seen.waitFor(2);
	ASSERT_EQ(values.size(), 2u);
	EXPECT_TRUE(values[0]);
	EXPECT_FALSE(values[1]);

	// After stop nothing more arrives, and a second stop is harmless.
	listener.stop();
	ASSERT_TRUE(logind.emitSleep(true));
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	EXPECT_EQ(seen.waitFor(0).size(), 2u);
	listener.stop();
}

TEST(PowerEvents, SleepSignalsOfOtherSendersAreIgnored)
{
	PrivateBus bus;
	ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
	Seen seen;
	PowerListener listener;
	ASSERT_TRUE(listener.start(bus.address, [&seen](bool sleeping) { seen.add(sleeping); }));
	SleepSender other(bus.address, false);
	ASSERT_TRUE(other.ok());
	// While nobody owns logind's name, and once someone does: broadcast, and
	// sent to each connection by its own name.
	ASSERT_TRUE(other.emitSleep(true));
	SleepSender logind(bus.address, true);
	ASSERT_TRUE(logind.ok());
	ASSERT_TRUE(other.emitSleep(true));
	const std::vector<std::string> names = other.otherConnections();
	ASSERT_EQ(names.size(), 2u);
	for (const std::string &name : names) ASSERT_TRUE(other.emitSleep(true, name.c_str()));
	ASSERT_TRUE(logind.emitSleep(false));
	ASSERT_FALSE(seen.waitFor(1).empty());
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	EXPECT_EQ(seen.waitFor(0), std::vector<bool>{false}) << "only logind's signal counts";
	listener.stop();
}

// logind restarted under a new unique name: only the bus's own word moves
// the listener to the new owner, and the old one no longer counts.
TEST(PowerEvents, OnlyTheCurrentOwnerOfLogindsNameCounts)
{
	PrivateBus bus;
	ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
	SleepSender first(bus.address, true);
	ASSERT_TRUE(first.ok());
	Seen seen;
	PowerListener listener;
	ASSERT_TRUE(listener.start(bus.address, [&seen](bool sleeping) { seen.add(sleeping); }));
	SleepSender other(bus.address, false);
	ASSERT_TRUE(other.ok());
	std::vector<std::string> names = other.otherConnections();
	names.erase(std::remove(names.begin(), names.end(), std::string(first.name())), names.end());
	ASSERT_EQ(names.size(), 1u);
	const char *listenerName = names[0].c_str();

	ASSERT_TRUE(first.emitSleep(true));
	ASSERT_EQ(seen.waitFor(1).size(), 1u);
	ASSERT_TRUE(first.releaseLogindName());
	SleepSender second(bus.address, true);
	ASSERT_TRUE(second.ok());
	ASSERT_TRUE(first.emitSleep(false, listenerName));
	// a forged change of owner from anyone but the bus
	ASSERT_TRUE(other.emitOwnerChange(listenerName, other.name()));
	ASSERT_TRUE(other.emitSleep(false, listenerName));
	ASSERT_FALSE(other.otherConnections().empty());
	ASSERT_TRUE(second.emitSleep(true));
	ASSERT_EQ(seen.waitFor(2).size(), 2u);
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	EXPECT_EQ(seen.waitFor(0), (std::vector<bool>{true, true}));
	listener.stop();
}

// Another account floods the listener with sleep signals: no bus query per
// signal, and the log holds the refusal once a second with its count.
TEST(PowerEvents, AFloodOfForeignSignalsIsCountedNotLoggedOneByOne)
{
	const int flood = 3000;
	PrivateBus bus;
	ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
	SleepSender other(bus.address, false);
	ASSERT_TRUE(other.ok());
	Seen seen;
	PowerListener listener;
	ASSERT_TRUE(listener.start(bus.address, [&seen](bool sleeping) { seen.add(sleeping); }));
	const std::vector<std::string> names = other.otherConnections();
	ASSERT_EQ(names.size(), 1u);
	SleepSender logind(bus.address, true);
	ASSERT_TRUE(logind.ok());
	OwnerQueries queries(bus.address);
	ASSERT_TRUE(queries.ok());

	const uint32_t savedMask = CXLog::Instance().LevelMask();
	CXLog::Instance().SetLevelMask(255);
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	const auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < flood; i++) ASSERT_TRUE(other.emitSleep(true, names[0].c_str()));
	ASSERT_FALSE(other.otherConnections().empty());
	ASSERT_TRUE(logind.emitSleep(false));
	const std::vector<bool> values = seen.waitFor(1);
	listener.stop();
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	CXLog::Instance().SetLevelMask(savedMask);

	EXPECT_EQ(values, std::vector<bool>{false});
	EXPECT_EQ(queries.count(), 0);
	const support::RepeatedLines found = support::ReadRepeatedLines(log, "power signal from ");
	for (const std::string &line : found.lines) ASSERT_NE(line.find(": logind is "), std::string::npos) << line;
	for (const std::string &line : found.malformed) ADD_FAILURE() << line;
	EXPECT_EQ(found.firsts + found.summarised, (unsigned long long)flood);
	EXPECT_LE((int)found.lines.size(), 2 * ((int)seconds + 2)) << log.substr(0, 2000);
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
	class PausePlayer : public QuietPlayer {
	public:
		void pauseAudio(bool pause) override { paused.push_back(pause); }
		std::vector<bool> paused;
	} player;
	std::vector<bool> &paused = player.paused;
	shellSetPlayer(&player);

	SleepSender logind(bus.address, true);
	ASSERT_TRUE(logind.ok());
	PowerListener listener;
	ASSERT_TRUE(listener.start(bus.address, postPowerEvent));
	ASSERT_TRUE(logind.emitSleep(true));
	ASSERT_TRUE(logind.emitSleep(false));
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (paused.size() < 2 && std::chrono::steady_clock::now() < deadline) {
		SDL_Event event;
		while (SDL_PollEvent(&event)) ProcessEvent(&event);
		SDL_Delay(10);
	}
	listener.stop();
	shellSetPlayer(nullptr);
	SDL_Quit();
	ASSERT_EQ(paused.size(), 2u);
	EXPECT_TRUE(paused[0]);
	EXPECT_FALSE(paused[1]);
}
