// system_address: IPv4/IPv6 and plain IPv4 socket addresses.
#ifndef NETCORE_SYSTEM_SYSTEM_ADDRESS_H
#define NETCORE_SYSTEM_SYSTEM_ADDRESS_H

#include <string.h>

#include <string>

#include "system/inetbase.h"

namespace System {

//---------------------------------------------------------------------
// PosixAddress: IPv4 or IPv6 socket address, ordered by family, then
// address bytes, then port
//---------------------------------------------------------------------
class PosixAddress {
public:
	// With no argument the address is IPv4. iposix_addr_init empties it and gives it the family,
	// as set_family does.
	PosixAddress(int family = AF_INET) { iposix_addr_init(&_address, family); }
	PosixAddress(const iPosixAddress &src) { _address = src; }
	PosixAddress(const PosixAddress &src) { _address = src._address; }
	// A null pointer gives an empty IPv4 address; otherwise the source's sa_family picks how many
	// bytes assign copies.
	PosixAddress(const struct sockaddr *src) { assign(src); }
	PosixAddress(const struct sockaddr_in &src) { assign((const struct sockaddr *)&src); }
	PosixAddress(const struct sockaddr_in6 &src) { assign((const struct sockaddr *)&src); }
	// The constructor drops the result of make. Call make directly when a bad text or family must
	// be detected.
	PosixAddress(int family, const char *text, int port) { make(family, text, port); }

	PosixAddress &operator=(const PosixAddress &src)
	{
		_address = src._address;
		return *this;
	}
	PosixAddress &operator=(const iPosixAddress &src)
	{
		_address = src;
		return *this;
	}
	PosixAddress &operator=(const struct sockaddr *src)
	{
		assign(src);
		return *this;
	}
	PosixAddress &operator=(const struct sockaddr_in &src)
	{
		assign((const struct sockaddr *)&src);
		return *this;
	}
	PosixAddress &operator=(const struct sockaddr_in6 &src)
	{
		assign((const struct sockaddr *)&src);
		return *this;
	}

	// This is the generic sockaddr view for socket calls; pair it with size() for the length
	// argument.
	struct sockaddr *address() { return &_address.address; }
	const struct sockaddr *address() const { return &_address.address; }
	iPosixAddress &posix() { return _address; }
	const iPosixAddress &posix() const { return _address; }
	int size() const { return iposix_addr_get_size(&_address); }
	struct sockaddr_in *sin4() { return &_address.sin4; }
	const struct sockaddr_in *sin4() const { return &_address.sin4; }
	struct sockaddr_in6 *sin6() { return &_address.sin6; }
	const struct sockaddr_in6 *sin6() const { return &_address.sin6; }

	// empties the address and gives it the family
	void set_family(int family) { iposix_addr_init(&_address, family); }
	int get_family() const { return iposix_addr_get_family(&_address); }
	void set_ip(const void *ip) { iposix_addr_set_ip(&_address, ip); }
	int get_ip(void *ip) const { return iposix_addr_get_ip(&_address, ip); }
	void set_port(int port) { iposix_addr_set_port(&_address, port); }
	int get_port() const { return iposix_addr_get_port(&_address); }
	int set_ip_text(const char *text) { return iposix_addr_set_ip_text(&_address, text); }

	// text holds at least 64 bytes
	char *get_ip_text(char *text) const { return iposix_addr_get_ip_text(&_address, text); }
	// The 256-byte buffer is well above the 64-byte minimum noted above. A null result from the
	// formatter becomes an empty string rather than a crash.
	std::string get_ip_text() const
	{
		char text[256];
		const char *p = iposix_addr_get_ip_text(&_address, text);
		return p ? std::string(p) : std::string();
	}

	// Returns whatever iposix_addr_make reports, so callers can check whether the family and text
	// were accepted.
	int make(int family, const char *text, int port)
	{
		return iposix_addr_make(&_address, family, text, port);
	}

	// "a.b.c.d:port" or "[v6]:port"
	std::string string() const
	{
		// As with get_ip_text, a null result from iposix_addr_str yields an empty string.
		char text[256];
		const char *p = iposix_addr_str(&_address, text);
		return p ? std::string(p) : std::string();
	}

	int compare(const iPosixAddress &other) const { return iposix_addr_compare(&_address, &other); }

	// Equality without the ordering's work: two IPv4 addresses compare in
	// place (a receive loop checks every datagram's sender).
	bool equals(const iPosixAddress &other) const
	{
		// The shortcut applies only when both sides are AF_INET. It compares the stored
		// network-order port and address words directly. Mixed families or IPv6 fall through to
		// the full compare.
		if (_address.address.sa_family == AF_INET && other.address.sa_family == AF_INET)
			return _address.sin4.sin_port == other.sin4.sin_port &&
				_address.sin4.sin_addr.s_addr == other.sin4.sin_addr.s_addr;
		return compare(other) == 0;
	}

	// == and != go through equals, while the ordering operators go through compare. For IPv4,
	// equals must therefore keep agreeing with compare() == 0, or sorted containers and equality
	// would disagree.
	bool operator==(const PosixAddress &b) const { return equals(b._address); }
	bool operator!=(const PosixAddress &b) const { return !equals(b._address); }
	bool operator<(const PosixAddress &b) const { return compare(b._address) < 0; }
	bool operator>(const PosixAddress &b) const { return compare(b._address) > 0; }
	bool operator<=(const PosixAddress &b) const { return compare(b._address) <= 0; }
	bool operator>=(const PosixAddress &b) const { return compare(b._address) >= 0; }
	bool operator==(const iPosixAddress &b) const { return equals(b); }
	bool operator!=(const iPosixAddress &b) const { return !equals(b); }
	bool operator<(const iPosixAddress &b) const { return compare(b) < 0; }
	bool operator>(const iPosixAddress &b) const { return compare(b) > 0; }
	bool operator<=(const iPosixAddress &b) const { return compare(b) <= 0; }
	bool operator>=(const iPosixAddress &b) const { return compare(b) >= 0; }

protected:
	// For AF_INET6, sizeof(sockaddr_in6) bytes are copied without reinitializing first. Every
	// other family, known or not, is treated as IPv4: the address is reset with iposix_addr_init
	// and then sizeof(sockaddr_in) bytes are copied. The source must hold at least that many
	// bytes.
	void assign(const struct sockaddr *src)
	{
		if (src == NULL) {
			iposix_addr_init(&_address, AF_INET);
		} else if (src->sa_family == AF_INET6) {
			memcpy(&_address.sin6, src, sizeof(_address.sin6));
		} else {
			iposix_addr_init(&_address, AF_INET);
			memcpy(&_address.sin4, src, sizeof(_address.sin4));
		}
	}

protected:
	// All state lives here; every accessor and comparison reads this one iPosixAddress.
	iPosixAddress _address;
};


//---------------------------------------------------------------------
// SockAddress: a plain IPv4 socket address (16 bytes)
//---------------------------------------------------------------------
class SockAddress {
public:
	SockAddress()
	{
		memset(&_remote, 0, sizeof(_remote));
		_remote.sin_family = AF_INET;
	}
	SockAddress(const char *ip, int port) { isockaddr_makeup(address(), ip, port); }
	// The struct is zeroed first so that fields isockaddr_set does not touch hold no stale bytes.
	SockAddress(IUINT32 ip, int port)
	{
		memset(&_remote, 0, sizeof(_remote));
		isockaddr_set(address(), ip, port);
	}
	// Copies sizeof(sockaddr_in) bytes whatever the source's family, so src must point at at least
	// that many bytes.
	SockAddress(const struct sockaddr *src) { memcpy(&_remote, src, sizeof(_remote)); }
	// The destructor is virtual so a subclass can be deleted through a SockAddress pointer.
	virtual ~SockAddress() {}

	struct sockaddr *address() { return (struct sockaddr *)&_remote; }
	const struct sockaddr *address() const { return (const struct sockaddr *)&_remote; }

	void set_family(int family) { isockaddr_set_family(address(), family); }
	int get_family() const { return isockaddr_get_family(address()); }
	void set_ip(IUINT32 ip) { isockaddr_set_ip(address(), ip); }
	IUINT32 get_ip() const { return isockaddr_get_ip(address()); }
	// Unlike the numeric overload, this one returns the parser's result so bad text can be
	// detected.
	int set_ip(const char *text) { return isockaddr_set_ip_text(address(), text); }
	void set_port(int port) { isockaddr_set_port(address(), port); }
	int get_port() const { return isockaddr_get_port(address()); }
	void set(IUINT32 ip, int port) { isockaddr_set(address(), ip, port); }

	std::string get_ip_text() const
	{
		char text[64];
		return isockaddr_get_ip_text(address(), text);
	}

	// "a.b.c.d:port"
	std::string string() const
	{
		char text[64];
		return isockaddr_str(address(), text);
	}

	// Only equality is defined. Use a custom comparator to key an ordered container on
	// SockAddress.
	bool operator==(const SockAddress &b) const { return isockaddr_cmp(address(), b.address()) == 0; }
	bool operator!=(const SockAddress &b) const { return isockaddr_cmp(address(), b.address()) != 0; }

protected:
	struct sockaddr_in _remote;
};


}  // namespace System

#endif
