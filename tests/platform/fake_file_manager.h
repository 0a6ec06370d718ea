// A private session bus and a fake file manager on it, for the tests of
// anything that shows a file in the file manager.
#ifndef TESTS_PLATFORM_FAKE_FILE_MANAGER_H
#define TESTS_PLATFORM_FAKE_FILE_MANAGER_H

#include <dbus/dbus.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platformtest {

// A private message bus that can start no services of its own, so only the
// test's fake owns the file manager's name. Its configuration is written
// into folder.
class PrivateBus {
public:
	// The constructor leaves address empty and the pid at -1 when the daemon cannot be started or
	// its output cannot be read, so callers check ok() before using the bus.
	explicit PrivateBus(const std::string &folder)
	{
		// The configuration listens on a fresh socket under /tmp, takes EXTERNAL authentication
		// only and lets any connection own any name and send anywhere; it names no service
		// folders, so no name can be activated by the bus itself.
		const std::string config = folder + "/bus.conf";
		std::ofstream(config, std::ios::binary)
			<< "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
			   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
			   "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
			   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
			   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
		// With --fork the daemon detaches and the shell that popen runs returns; the code reads
		// the first printed line as the address and the second as the pid.
		const std::string command = "dbus-daemon --config-file='" + config +
			"' --fork --nopidfile --print-address=1 --print-pid=1 2>/dev/null";
		FILE *out = popen(command.c_str(), "r");
		if (!out)
			return;
		char line[512];
		if (fgets(line, sizeof(line), out)) {
			address = line;
			// Trailing newline and spaces are stripped so the address can go unchanged to
			// dbus_connection_open_private and setenv.
			while (!address.empty() && (address.back() == '\n' || address.back() == ' '))
				address.pop_back();
		}
		if (fgets(line, sizeof(line), out))
			_pid = atoi(line);
		pclose(out);
	}
	// The daemon forked away from the popen shell, so pclose did not end it; this SIGTERM is what
	// stops it, and only when a pid was read.
	~PrivateBus()
	{
		if (_pid > 0)
			kill(_pid, SIGTERM);
	}
	bool ok() const { return !address.empty() && _pid > 0; }

	std::string address;

private:
	pid_t _pid = -1;
};

// Owns org.freedesktop.FileManager1 on the bus and records each ShowItems
// call; answers with an error instead when told to fail.
class FakeFileManager {
public:
	// One recorded ShowItems request; uris and startupId stay empty unless the signature is
	// exactly "ass".
	struct Call {
		std::string signature;
		std::vector<std::string> uris;
		std::string startupId;
	};

	// The name is asked for with DBUS_NAME_FLAG_DO_NOT_QUEUE, so the request fails at once when
	// another connection owns it; the reader thread starts only after every step succeeded, so a
	// false return leaves no thread running.
	bool start(const std::string &address, bool fail)
	{
		dbus_threads_init_default();
		_fail = fail;
		DBusError error;
		dbus_error_init(&error);
		_connection = dbus_connection_open_private(address.c_str(), &error);
		if (!_connection || !dbus_bus_register(_connection, &error) ||
			dbus_bus_request_name(_connection, "org.freedesktop.FileManager1", DBUS_NAME_FLAG_DO_NOT_QUEUE,
				&error) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
			dbus_error_free(&error);
			return false;
		}
		_thread = std::thread(&FakeFileManager::run, this);
		return true;
	}
	// _stopping is set before the join and run checks it at least every 20 ms; the connection is
	// closed only after the thread, its other user, has been joined.
	~FakeFileManager()
	{
		_stopping = true;
		if (_thread.joinable())
			_thread.join();
		if (_connection) {
			dbus_connection_close(_connection);
			dbus_connection_unref(_connection);
		}
	}
	// Returns a copy taken under the lock, so a test can read while the thread may still be
	// appending.
	std::vector<Call> calls()
	{
		std::lock_guard<std::mutex> guard(_lock);
		return _calls;
	}

private:
	// Each pass blocks for at most 20 ms; the loop ends when stopping or when read_write reports
	// the connection lost. Every popped message is unreferenced, answered or not.
	void run()
	{
		while (!_stopping && dbus_connection_read_write(_connection, 20)) {
			while (DBusMessage *message = dbus_connection_pop_message(_connection)) {
				if (dbus_message_is_method_call(message, "org.freedesktop.FileManager1", "ShowItems") &&
					std::string(dbus_message_get_path(message)) == "/org/freedesktop/FileManager1")
					answer(message);
				dbus_message_unref(message);
			}
		}
	}
	void answer(DBusMessage *message)
	{
		Call call;
		call.signature = dbus_message_get_signature(message);
		DBusMessageIter args, uris;
		// The first argument is an array walked element by element into uris; the iterator then
		// moves to the second argument, the startup id string.
		if (call.signature == "ass" && dbus_message_iter_init(message, &args)) {
			dbus_message_iter_recurse(&args, &uris);
			while (dbus_message_iter_get_arg_type(&uris) == DBUS_TYPE_STRING) {
				const char *uri = nullptr;
				dbus_message_iter_get_basic(&uris, &uri);
				call.uris.push_back(uri);
				dbus_message_iter_next(&uris);
			}
			dbus_message_iter_next(&args);
			const char *startupId = nullptr;
			dbus_message_iter_get_basic(&args, &startupId);
			call.startupId = startupId;
		}
		{
			std::lock_guard<std::mutex> guard(_lock);
			_calls.push_back(call);
		}
		// With _fail set the caller gets an error reply at once rather than waiting for a timeout.
		DBusMessage *reply = _fail ? dbus_message_new_error(message, "org.freedesktop.DBus.Error.Failed", "no window") : dbus_message_new_method_return(message);
		dbus_connection_send(_connection, reply, nullptr);
		dbus_connection_flush(_connection);
		dbus_message_unref(reply);
	}

	DBusConnection *_connection = nullptr;
	std::thread _thread;
	std::atomic<bool> _stopping{false};
	bool _fail = false;
	std::mutex _lock;
	std::vector<Call> _calls;
};

// Points DBUS_SESSION_BUS_ADDRESS at a bus for a scope.
class ScopedSessionBus {
public:
	// Whether the variable was set is kept apart from its value, so the destructor can unset it
	// again rather than leave it empty.
	explicit ScopedSessionBus(const std::string &address)
	{
		const char *old = getenv("DBUS_SESSION_BUS_ADDRESS");
		_had = old != nullptr;
		if (_had)
			_old = old;
		setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
	}
	~ScopedSessionBus()
	{
		if (_had)
			setenv("DBUS_SESSION_BUS_ADDRESS", _old.c_str(), 1);
		else
			unsetenv("DBUS_SESSION_BUS_ADDRESS");
	}

private:
	std::string _old;
	bool _had = false;
};

}  // namespace platformtest

#endif  // TESTS_PLATFORM_FAKE_FILE_MANAGER_H
