// PowerEvents: tells when the machine is about to sleep and when it has
// woken. logind announces both with its PrepareForSleep signal on the
// system bus (true before sleeping, false after waking); a thread of its
// own waits for the signal and hands it on. Only the signal of the bus
// name that owns logind's name counts; the owner is asked once at the
// start and then followed through the bus's owner-change signal.
#ifndef PLAYWIRE_PLATFORM_POWEREVENTS_H
#define PLAYWIRE_PLATFORM_POWEREVENTS_H

#include <atomic>
#include <functional>
#include <string>
#include <thread>

struct DBusConnection;

class PowerListener {
public:
	// true: about to sleep; false: woken. Called on the listener's thread.
	typedef std::function<void(bool)> Handler;

	PowerListener() {}
	~PowerListener() { stop(); }
	PowerListener(const PowerListener &) = delete;
	PowerListener &operator=(const PowerListener &) = delete;

	// Connects to the bus at `address` (the system bus when empty) and
	// starts listening. False, with one log line, when there is no bus:
	// the program works on without power events.
	bool start(const std::string &address, Handler handler);
	void stop();

private:
	void run();

	DBusConnection *_connection = nullptr;
	Handler _handler;
	// The unique name owning logind's name, empty when none does: set by
	// start, then the listener thread's own.
	std::string _logind;
	std::atomic<bool> _stopping{false};
	std::thread _thread;
};

#endif
