/*
 * Reports connected network interfaces and watches for changes using netlink. listConnections
 * takes a snapshot with getifaddrs, and adapterTypeOf classifies a link from its sysfs entries
 * under _sysClassNet. start opens a route socket and a wake pipe and runs run on its own thread.
 * That thread passes every read to parseRouteMessages, which tracks link state in _linkFlags and
 * reports changes to the handler. stop sets _stop, writes to the pipe to wake the thread and joins
 * it. A virtual link counts only when it has a device entry or carries a default route.
 */
#include "platform/NetworkEnvironment.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "PlatformThreads.h"

LinuxNetworkEnvironment::LinuxNetworkEnvironment(const std::string &sysClassNet)
	: _sysClassNet(sysClassNet)
{
}

LinuxNetworkEnvironment::~LinuxNetworkEnvironment()
{
	stop();
}

bool LinuxNetworkEnvironment::listConnections(std::vector<std::string> *identifiers)
{
	// Clearing first means a failure returns false with an empty list.
	identifiers->clear();
	struct ifaddrs *list = nullptr;
	if (getifaddrs(&list) != 0) return false;
	for (struct ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
		if (ifa->ifa_addr == nullptr || ifa->ifa_name == nullptr) continue;
		const unsigned wanted = IFF_UP | IFF_RUNNING;
		if ((ifa->ifa_flags & wanted) != wanted || (ifa->ifa_flags & IFF_LOOPBACK)) continue;
		int family = ifa->ifa_addr->sa_family;
		if (family == AF_INET6) {
			// A link-local address alone does not make a connected network.
			const struct sockaddr_in6 *sin6 = (const struct sockaddr_in6 *)ifa->ifa_addr;
			if (IN6_IS_ADDR_LINKLOCAL(&sin6->sin6_addr)) continue;
		} else if (family != AF_INET) {
			continue;
		}
		std::string name(ifa->ifa_name);
		// An interface with several addresses, for example IPv4 and IPv6, is listed once, in the
		// order it was first seen.
		if (std::find(identifiers->begin(), identifiers->end(), name) == identifiers->end()) {
			identifiers->push_back(name);
		}
	}
	freeifaddrs(list);
	return true;
}

int LinuxNetworkEnvironment::adapterTypeOf(const std::string &identifier)
{
	// An interface name is one path component.
	if (identifier.empty() || identifier == "." || identifier == ".." ||
		identifier.find('/') != std::string::npos) {
		return NETWORK_TYPE_UNKNOWN;
	}
	std::string folder = _sysClassNet + "/" + identifier;
	std::ifstream typeFile(folder + "/type");
	int hardwareType = -1;
	if (!(typeFile >> hardwareType)) return NETWORK_TYPE_UNKNOWN;
	if (hardwareType != 1) return NETWORK_TYPE_UNKNOWN;  // not Ethernet framing
	// Virtual links have Ethernet framing too; they are no network of
	// their own unless the default route leaves through them.
	if (!linkCounts((int)if_nametoindex(identifier.c_str()), identifier)) return NETWORK_TYPE_UNKNOWN;
	struct stat st;
	// Either sysfs entry marks the adapter as wireless; otherwise it is wired.
	if (stat((folder + "/wireless").c_str(), &st) == 0 || stat((folder + "/phy80211").c_str(), &st) == 0) {
		return NETWORK_TYPE_WIRELESS;
	}
	return NETWORK_TYPE_WIRED;
}

bool LinuxNetworkEnvironment::start(ChangeHandler handler)
{
	// Calling stop first means a second start replaces the old thread, socket and pipe.
	stop();
	int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
	if (fd < 0) return false;
	struct sockaddr_nl local;
	memset(&local, 0, sizeof(local));
	local.nl_family = AF_NETLINK;
	// These groups subscribe to link changes and to IPv4 and IPv6 route changes.
	local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
	if (bind(fd, (struct sockaddr *)&local, sizeof(local)) != 0 || pipe2(_wake, O_CLOEXEC) != 0) {
		close(fd);
		return false;
	}
	_socket = fd;
	_handler = std::move(handler);
	_stop.store(false);
	// The thread starts only after _socket, _handler and _stop are set, because run reads them.
	_thread = std::thread(&LinuxNetworkEnvironment::run, this);
	return true;
}

void LinuxNetworkEnvironment::stop()
{
	if (_thread.joinable()) {
		_stop.store(true);
		char b = 1;
		// _stop is set before the byte is written, so the woken loop sees it and exits.
		ssize_t ignored = write(_wake[1], &b, 1);
		(void)ignored;
		_thread.join();
	}
	// Only descriptors >= 0 are closed and each is then reset to -1, so a second stop closes
	// nothing.
	if (_socket >= 0) close(_socket);
	_socket = -1;
	for (int &fd : _wake) {
		if (fd >= 0) close(fd);
		fd = -1;
	}
}

void LinuxNetworkEnvironment::run()
{
	setThreadName("netMonitor");
	std::vector<char> buffer(16384);
	while (!_stop.load()) {
		struct pollfd fds[2] = {{_socket, POLLIN, 0}, {_wake[0], POLLIN, 0}};
		// The wait has no timeout; only a netlink message or the wake byte ends it.
		int n = poll(fds, 2, -1);
		if (n < 0) {
			if (errno == EINTR) continue;
			break;
		}
		if (fds[1].revents || _stop.load()) break;
		if (!(fds[0].revents & POLLIN)) continue;
		ssize_t got = recv(_socket, buffer.data(), buffer.size(), 0);
		std::string identifier;
		int connectivity = -1;
		if (got < 0) {
			if (errno == EINTR || errno == EAGAIN) continue;
			// Lost messages (ENOBUFS): the state is unknown, so look again.
			if (errno != ENOBUFS) break;
			// After ENOBUFS the handler gets an empty identifier with state 1, which asks the
			// caller to look again.
			connectivity = 1;
		} else {
			parseRouteMessages(
				buffer.data(), (size_t)got, &_linkFlags,
				[this](int index, const std::string &name) { return linkCounts(index, name); },
				[&](const std::string &id, int state) { identifier = id; connectivity = state; });
		}
		// One notification per read: a burst of route messages is one change.
		if (connectivity >= 0 && _handler) _handler(identifier, connectivity);
	}
}

namespace {

std::string linkName(const struct nlmsghdr *nh)
{
	const struct ifinfomsg *info = (const struct ifinfomsg *)NLMSG_DATA(nh);
	// remaining is the number of attribute bytes after the ifinfomsg header, which bounds the
	// attribute walk.
	int remaining = (int)nh->nlmsg_len - (int)NLMSG_LENGTH(sizeof(*info));
	for (const struct rtattr *rta = IFLA_RTA(info); RTA_OK(rta, remaining); rta = RTA_NEXT(rta, remaining)) {
		if (rta->rta_type != IFLA_IFNAME) continue;
		const char *text = (const char *)RTA_DATA(rta);
		size_t size = RTA_PAYLOAD(rta);
		// strnlen stays within the payload even when the name there has no terminating NUL.
		return std::string(text, strnlen(text, size));
	}
	char name[IF_NAMESIZE] = {0};
	// Without an IFLA_IFNAME attribute the name is looked up by index, and is empty once the
	// interface is gone.
	return if_indextoname((unsigned)info->ifi_index, name) ? std::string(name) : std::string();
}

// The output interface of a default route; 0 for any other route.
int defaultRouteInterface(const struct nlmsghdr *nh)
{
	const struct rtmsg *rt = (const struct rtmsg *)NLMSG_DATA(nh);
	// A default route has destination prefix length 0 and lives in the main table.
	if (rt->rtm_dst_len != 0 || rt->rtm_table != RT_TABLE_MAIN) return 0;
	int remaining = (int)nh->nlmsg_len - (int)NLMSG_LENGTH(sizeof(*rt));
	for (const struct rtattr *rta = RTM_RTA(rt); RTA_OK(rta, remaining); rta = RTA_NEXT(rta, remaining)) {
		// The payload size is checked before the copy, so a short attribute is skipped.
		if (rta->rta_type == RTA_OIF && RTA_PAYLOAD(rta) >= sizeof(int)) {
			int oif;
			memcpy(&oif, RTA_DATA(rta), sizeof(oif));
			return oif;
		}
	}
	return 0;
}

}  // namespace

bool LinuxNetworkEnvironment::deviceBacked(const std::string &name) const
{
	if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
	struct stat st;
	return stat((_sysClassNet + "/" + name + "/device").c_str(), &st) == 0;
}

bool LinuxNetworkEnvironment::linkCounts(int index, const std::string &name)
{
	// The sysfs check runs first, so the route dump with its socket round trip happens only for
	// links with no device.
	if (deviceBacked(name)) return true;
	return index > 0 && defaultRouteInterfaces().count(index) != 0;
}

std::set<int> LinuxNetworkEnvironment::defaultRouteInterfaces()
{
	std::set<int> found;
	int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
	if (fd < 0) return found;
	struct {
		struct nlmsghdr nh;
		struct rtmsg rt;
	} request;
	memset(&request, 0, sizeof(request));
	request.nh.nlmsg_len = NLMSG_LENGTH(sizeof(struct rtmsg));
	request.nh.nlmsg_type = RTM_GETROUTE;
	// NLM_F_DUMP asks for every route, and AF_UNSPEC covers both IPv4 and IPv6.
	request.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
	request.nh.nlmsg_seq = 1;
	request.rt.rtm_family = AF_UNSPEC;
	struct sockaddr_nl kernel;
	memset(&kernel, 0, sizeof(kernel));
	kernel.nl_family = AF_NETLINK;
	if (sendto(fd, &request, request.nh.nlmsg_len, 0, (struct sockaddr *)&kernel, sizeof(kernel)) < 0) {
		close(fd);
		return found;
	}
	std::vector<char> buffer(32768);
	bool done = false;
	while (!done) {
		// the kernel answers at once; the wait only bounds a lost answer
		struct pollfd p = {fd, POLLIN, 0};
		// A silent second or a failed read ends the dump with whatever routes have been found so
		// far.
		if (poll(&p, 1, 1000) <= 0) break;
		ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
		if (got <= 0) break;
		int remaining = (int)got;
		for (const struct nlmsghdr *nh = (const struct nlmsghdr *)buffer.data(); NLMSG_OK(nh, remaining);
			 nh = NLMSG_NEXT(nh, remaining)) {
			// NLMSG_DONE ends the dump normally; an error message also ends it, keeping the routes
			// already found.
			if (nh->nlmsg_type == NLMSG_DONE || nh->nlmsg_type == NLMSG_ERROR) {
				done = true;
				break;
			}
			if (nh->nlmsg_type != RTM_NEWROUTE || nh->nlmsg_len < NLMSG_LENGTH(sizeof(struct rtmsg))) continue;
			int oif = defaultRouteInterface(nh);
			if (oif > 0) found.insert(oif);
		}
	}
	close(fd);
	return found;
}

void LinuxNetworkEnvironment::parseRouteMessages(const void *buffer, size_t length,
	std::map<int, unsigned> *linkFlags, const LinkFilter &counts,
	const std::function<void(const std::string &, int)> &report)
{
	// The netlink macros count in int, so longer lengths are clamped to the int range.
	int remaining = (int)std::min(length, (size_t)0x7FFFFFFF);
	for (const struct nlmsghdr *nh = (const struct nlmsghdr *)buffer; NLMSG_OK(nh, remaining);
		 nh = NLMSG_NEXT(nh, remaining)) {
		switch (nh->nlmsg_type) {
		case RTM_NEWLINK:
		case RTM_DELLINK: {
			// A link message shorter than its header stops parsing the rest of the buffer.
			if (nh->nlmsg_len < NLMSG_LENGTH(sizeof(struct ifinfomsg))) return;
			const struct ifinfomsg *info = (const struct ifinfomsg *)NLMSG_DATA(nh);
			if (info->ifi_flags & IFF_LOOPBACK) break;
			const unsigned wanted = IFF_UP | IFF_RUNNING;
			// A link counts as connected (1) only when it is both up and running and the message
			// is not a deletion: flags with IFF_UP alone give 0.
			unsigned connected = (nh->nlmsg_type != RTM_DELLINK && (info->ifi_flags & wanted) == wanted) ? 1 : 0;
			auto it = linkFlags->find(info->ifi_index);
			// Nothing is reported when the stored state is unchanged; the first message for an
			// unknown index is always reported.
			bool same = (it != linkFlags->end() && it->second == connected);
			if (nh->nlmsg_type == RTM_DELLINK) linkFlags->erase(info->ifi_index);
			else (*linkFlags)[info->ifi_index] = connected;
			// Other link messages (statistics, wireless events) change nothing,
			// and neither do links that cannot carry the stream.
			if (same) break;
			std::string name = linkName(nh);
			// An empty filter reports every link.
			if (!counts || counts(info->ifi_index, name)) report(name, (int)connected);
			break;
		}
		case RTM_NEWROUTE:
		case RTM_DELROUTE: {
			if (nh->nlmsg_len < NLMSG_LENGTH(sizeof(struct rtmsg))) return;
			int oif = defaultRouteInterface(nh);
			// Default route changes are reported without the link filter, with an empty name once
			// the interface has gone; other routes are ignored.
			if (oif == 0) break;
			char name[IF_NAMESIZE] = {0};
			const char *text = if_indextoname((unsigned)oif, name);
			report(text ? std::string(text) : std::string(), nh->nlmsg_type == RTM_NEWROUTE ? 1 : 0);
			break;
		}
		default:
			break;
		}
	}
}
