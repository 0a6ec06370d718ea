// NetworkEnvironment: what the network change monitor asks of the system.
// The list of connected adapters, each adapter's kind, and a stream of
// connectivity events. On Linux a netlink route listener reports link and
// default-route changes, and getifaddrs with /sys/class/net lists and types
// the adapters.
#ifndef PLAYWIRE_PLATFORM_NETWORKENVIRONMENT_H
#define PLAYWIRE_PLATFORM_NETWORKENVIRONMENT_H

#include <stddef.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

enum {
	NETWORK_TYPE_UNKNOWN = 0,
	NETWORK_TYPE_WIRED = 1,
	NETWORK_TYPE_WIRELESS = 2,
};

class NetworkEnvironment {
public:
	// adapter identifier, connectivity (0 disconnected, 1 connected)
	typedef std::function<void(const std::string &, int)> ChangeHandler;

	virtual ~NetworkEnvironment() {}
	// Identifiers of the connected adapters; false when they cannot be read.
	virtual bool listConnections(std::vector<std::string> *identifiers) = 0;
	// NETWORK_TYPE_*; unknown for no match or an error.
	virtual int adapterTypeOf(const std::string &identifier) = 0;
	// Starts delivering events on a thread of the environment's own; false
	// when events cannot be had (the monitor then never hears of changes).
	virtual bool start(ChangeHandler handler) = 0;
	// Stops and joins that thread.
	virtual void stop() = 0;
};

// The Linux environment.
class LinuxNetworkEnvironment : public NetworkEnvironment {
public:
	// The sysfs folder holding one entry per interface (tests point it
	// elsewhere).
	explicit LinuxNetworkEnvironment(const std::string &sysClassNet = "/sys/class/net");
	~LinuxNetworkEnvironment() override;

	bool listConnections(std::vector<std::string> *identifiers) override;
	int adapterTypeOf(const std::string &identifier) override;
	bool start(ChangeHandler handler) override;
	void stop() override;

	// Whether a link (index, name) can carry the stream's network.
	typedef std::function<bool(int, const std::string &)> LinkFilter;

	// One netlink read: calls report for every link whose up/running state
	// changed and that passes the filter, and for every default-route
	// change. Stops at the first malformed message. linkFlags carries the
	// last state (1 up and running) per interface index, of every link.
	static void parseRouteMessages(const void *buffer, size_t length,
		std::map<int, unsigned> *linkFlags, const LinkFilter &counts,
		const std::function<void(const std::string &, int)> &report);

	// A link counts when a device backs it (a network card, not a veth
	// pair, bridge or container interface) or it carries a default route.
	bool linkCounts(int index, const std::string &name);
	// Indexes of the interfaces that carry a default route in the main
	// table, read afresh from the kernel (this thread's namespace).
	static std::set<int> defaultRouteInterfaces();

private:
	void run();
	bool deviceBacked(const std::string &name) const;

	std::string _sysClassNet;
	ChangeHandler _handler;
	std::thread _thread;
	int _socket = -1;
	int _wake[2] = {-1, -1};
	std::atomic<bool> _stop{false};
	std::map<int, unsigned> _linkFlags;
};

#endif
