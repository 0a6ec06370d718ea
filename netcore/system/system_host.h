// system_host: whole arrays to and from files, digests and host facts.
#ifndef NETCORE_SYSTEM_SYSTEM_HOST_H
#define NETCORE_SYSTEM_SYSTEM_HOST_H

#include <list>
#include <string>

#include "system/system_bytes.h"

namespace System {

//---------------------------------------------------------------------
// Whole arrays and host facts
//---------------------------------------------------------------------
// the machine's host name; false when the system gives none
bool GetHostName2(std::string &name);

// false (and an empty array) when the file cannot be read
bool ByteArray_Load(const char *filename, ByteArray &array);

// false when the file cannot be opened, written in full or closed
bool ByteArray_Save(const char *filename, const ByteArray &array);

// lower-case hexadecimal digests of the array's content
std::string ByteArray_MD5(const ByteArray &array);
std::string ByteArray_SHA1(const ByteArray &array);

// "127.0.0.1", then the host name's IPv4 addresses, then (when asked) its
// IPv6 addresses
bool GetAvailableIpList(std::list<std::string> &ips, bool include_ipv6);


}  // namespace System

#endif
