#include "platform/PowerEvents.h"

#include <dbus/dbus.h>

#include "CXLog.h"

namespace {

const char *const SLEEP_INTERFACE = "org.freedesktop.login1.Manager";
const char *const SLEEP_SIGNAL = "PrepareForSleep";
const char *const SLEEP_RULE =
	"type='signal',interface='org.freedesktop.login1.Manager',member='PrepareForSleep',"
	"path='/org/freedesktop/login1'";
// How long one wait for bus traffic lasts; stop() waits at most this long.
const int WAIT_MS = 100;

}  // namespace

bool PowerListener::start(const std::string &address, Handler handler)
{
	stop();
	dbus_threads_init_default();
	DBusError error;
	dbus_error_init(&error);
	DBusConnection *connection = nullptr;
	if (address.empty()) {
		connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
	} else {
		connection = dbus_connection_open_private(address.c_str(), &error);
		if (connection != nullptr && !dbus_bus_register(connection, &error)) {
			dbus_connection_close(connection);
			dbus_connection_unref(connection);
			connection = nullptr;
		}
	}
	if (connection != nullptr) {
		dbus_connection_set_exit_on_disconnect(connection, FALSE);
		dbus_bus_add_match(connection, SLEEP_RULE, &error);
		if (dbus_error_is_set(&error)) {
			dbus_connection_close(connection);
			dbus_connection_unref(connection);
			connection = nullptr;
		}
	}
	if (connection == nullptr) {
		CXLogWarn("power events unavailable: %s", dbus_error_is_set(&error) ? error.message : "no bus");
		dbus_error_free(&error);
		return false;
	}
	_connection = connection;
	_handler = std::move(handler);
	_stopping = false;
	_thread = std::thread(&PowerListener::run, this);
	return true;
}

void PowerListener::stop()
{
	if (_connection == nullptr) return;
	_stopping = true;
	if (_thread.joinable()) _thread.join();
	dbus_connection_close(_connection);
	dbus_connection_unref(_connection);
	_connection = nullptr;
	_handler = nullptr;
}

void PowerListener::run()
{
	while (!_stopping) {
		// False once the bus has gone: nothing more will come.
		if (!dbus_connection_read_write(_connection, WAIT_MS)) break;
		for (DBusMessage *message = dbus_connection_pop_message(_connection); message != nullptr;
			 message = dbus_connection_pop_message(_connection)) {
			dbus_bool_t sleeping = FALSE;
			if (dbus_message_is_signal(message, SLEEP_INTERFACE, SLEEP_SIGNAL) &&
				dbus_message_get_args(message, nullptr, DBUS_TYPE_BOOLEAN, &sleeping, DBUS_TYPE_INVALID)) {
				if (_handler) _handler(sleeping != FALSE);
			}
			dbus_message_unref(message);
		}
	}
}
