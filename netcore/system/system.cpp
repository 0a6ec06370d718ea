/*
 * Offers host helpers for the class layer: the host name, whole-file load and save of a ByteArray
 * through stdio, hex MD5 and SHA-1 digests, and a list of local IP address texts resolved from the
 * host name.
 */
#include "system/system.h"

#include <limits.h>
#include <stdio.h>
#include <unistd.h>

namespace System {

bool GetHostName2(std::string &name)
{
	char text[1024];
	if (gethostname(text, sizeof(text)) != 0) return false;
	// gethostname need not terminate a truncated name, so a terminator is forced.
	text[sizeof(text) - 1] = 0;
	name = text;
	return true;
}

bool ByteArray_Load(const char *filename, ByteArray &array)
{
	FILE *fp = fopen(filename, "rb");
	if (fp == NULL) {
		array.clear();
		return false;
	}
	long length = -1;
	// The file size is taken by seeking to the end; ftell returns -1 on failure, which the next
	// check rejects.
	if (fseek(fp, 0, SEEK_END) == 0) length = ftell(fp);
	// an array is indexed by int: larger files cannot be held
	if (length < 0 || length > INT_MAX || fseek(fp, 0, SEEK_SET) != 0) {
		fclose(fp);
		array.clear();
		return false;
	}
	std::string content((size_t)length, '\0');
	size_t done = 0;
	while (done < (size_t)length) {
		size_t n = fread(&content[done], 1, (size_t)length - done, fp);
		if (n == 0) break;
		done += n;
	}
	fclose(fp);
	// Assigning from a string replaces the content and resets the position to 0.
	array = content;
	return true;
}

bool ByteArray_Save(const char *filename, const ByteArray &array)
{
	FILE *fp = fopen(filename, "wb");
	if (fp == NULL) return false;
	size_t size = (size_t)array.size();
	size_t done = 0;
	while (done < size) {
		// Loops because fwrite may write less than asked; a return of 0 ends the loop, and the
		// shortfall is caught by done != size.
		size_t n = fwrite(array.data() + done, 1, size - done, fp);
		if (n == 0) break;
		done += n;
	}
	// buffered data only reaches the disk at close: its failure counts too
	bool closed = (fclose(fp) == 0);
	return done == size && closed;
}

std::string ByteArray_MD5(const ByteArray &array)
{
	// 48 bytes holds either hex digest, 32 or 40 characters, plus its terminator.
	char text[48];
	return hash_md5sum(array.data(), (size_t)array.size(), text);
}

std::string ByteArray_SHA1(const ByteArray &array)
{
	char text[48];
	return hash_sha1sum(array.data(), (size_t)array.size(), text);
}

static void AppendResolved(std::list<std::string> &ips, const char *host, int ipv)
{
	iPosixRes *res = iposix_res_get(host, ipv);
	if (res == NULL) return;
	for (int i = 0; i < res->size; i++) {
		char text[64];
		int family = res->family[i];
		// Addresses that cannot be turned into text are skipped.
		if (isockaddr_ntop(family, res->address[i], text, sizeof(text)) != NULL) {
			ips.push_back(text);
		}
	}
	iposix_res_free(res);
}

bool GetAvailableIpList(std::list<std::string> &ips, bool include_ipv6)
{
	ips.clear();
	// Loopback always comes first, and the result is true even when resolution yields nothing.
	ips.push_back("127.0.0.1");
	std::string host;
	if (GetHostName2(host)) {
		AppendResolved(ips, host.c_str(), 4);
		if (include_ipv6) AppendResolved(ips, host.c_str(), 6);
	}
	return true;
}

}  // namespace System
