#include "platform/PowerEvents.h"

#include <string.h>

#include <dbus/dbus.h>

#include "CXLog.h"
#include "PlatformThreads.h"
#include "RepeatedWarning.h"
#include "system/inetbase.h"

namespace {

const char *const LOGIND_NAME = "org.freedesktop.login1";
const char *const SLEEP_INTERFACE = "org.freedesktop.login1.Manager";
const char *const SLEEP_SIGNAL = "PrepareForSleep";
// Any account on the machine may send a signal on the system bus: the bus
// routes only logind's to us, and the listener checks the sender again
// (a signal sent to our own bus name bypasses the rule).
const char *const SLEEP_RULE =
	"type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Manager',"
	"member='PrepareForSleep',path='/org/freedesktop/login1'";
// The bus tells when logind's name changes hands, so the owner is asked
// once, not at each signal (another account could send thousands).
const char *const OWNER_RULE =
	"type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
	"path='/org/freedesktop/DBus',arg0='org.freedesktop.login1'";
// How long one wait for bus traffic lasts; stop() waits at most this long.
const int WAIT_MS = 100;
const int OWNER_QUERY_MS = 1000;

// The unique bus name that owns logind's name now; empty when none does.
std::string logindOwner(DBusConnection *connection)
{
	DBusMessage *query = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
		"GetNameOwner");
	if (query == nullptr) return std::string();
	std::string owner;
	if (dbus_message_append_args(query, DBUS_TYPE_STRING, &LOGIND_NAME, DBUS_TYPE_INVALID)) {
		DBusError error;
		dbus_error_init(&error);
		DBusMessage *reply = dbus_connection_send_with_reply_and_block(connection, query, OWNER_QUERY_MS, &error);
		const char *name = nullptr;
		if (reply != nullptr && dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID))
			owner = name;
		if (reply != nullptr) dbus_message_unref(reply);
		dbus_error_free(&error);
	}
	dbus_message_unref(query);
	return owner;
}

// True for the bus's own announcement that logind's name has a new owner
// (empty: none). Only the bus sends under its own name.
bool logindOwnerChange(DBusMessage *message, std::string *owner)
{
	if (!dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) return false;
	const char *sender = dbus_message_get_sender(message);
	if (sender == nullptr || strcmp(sender, DBUS_SERVICE_DBUS) != 0) return false;
	const char *name = nullptr;
	const char *previous = nullptr;
	const char *next = nullptr;
	if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &previous,
			DBUS_TYPE_STRING, &next, DBUS_TYPE_INVALID))
		return false;
	if (strcmp(name, LOGIND_NAME) != 0) return false;
	*owner = next;
	return true;
}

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
		if (!dbus_error_is_set(&error)) dbus_bus_add_match(connection, OWNER_RULE, &error);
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
	// Asked after the rule is in place: no change of owner is missed.
	_logind = logindOwner(connection);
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
	setThreadName("powerEvents");
	RepeatedWarning refused;
	while (!_stopping) {
		// False once the bus has gone: nothing more will come.
		if (!dbus_connection_read_write(_connection, WAIT_MS)) break;
		for (DBusMessage *message = dbus_connection_pop_message(_connection); message != nullptr;
			 message = dbus_connection_pop_message(_connection)) {
			// logind restarted under a new unique name, or stopped
			if (logindOwnerChange(message, &_logind)) {
				dbus_message_unref(message);
				continue;
			}
			dbus_bool_t sleeping = FALSE;
			if (dbus_message_is_signal(message, SLEEP_INTERFACE, SLEEP_SIGNAL) &&
				dbus_message_get_args(message, nullptr, DBUS_TYPE_BOOLEAN, &sleeping, DBUS_TYPE_INVALID)) {
				const char *sender = dbus_message_get_sender(message);
				if (sender != nullptr && !_logind.empty() && _logind == sender) {
					if (_handler) _handler(sleeping != FALSE);
				} else {
					refused.Write(iclock64(), "power signal from %s ignored: logind is %s", sender ? sender : "nobody",
						_logind.empty() ? "not running" : _logind.c_str());
				}
			}
			dbus_message_unref(message);
		}
		if (refused.Open()) refused.Tick(iclock64());
	}
	refused.Flush();
}
