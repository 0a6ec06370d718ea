/*
 * Small shared helpers: clock reads, saturating double-to-int conversion, directory creation one
 * path component at a time, a base64 codec, and an MD5 hex digest of two joined strings. The
 * encoder and decoder share this alphabet, whose last character is '-' where standard base64 has
 * '/', so text from one is read back by the other.
 */
#include "utility.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "system/inetbase.h"
#include "system/isecure.h"

const char base64Alphabet[65] =
	"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";

uint64_t wallClockMs(void)
{
	return (uint64_t)iclock64();
}

int get_time_of_day(struct timeval *tv)
{
	if (tv == NULL) return -1;
	long sec, usec;
	itimeofday(&sec, &usec);
	tv->tv_sec = (time_t)sec;
	tv->tv_usec = (suseconds_t)usec;
	return 0;
}

int clampToInt(double value)
{
	// NaN is the only value unequal to itself and gives 0; large values saturate, e.g. 3e9 gives
	// INT_MAX, and others truncate toward zero, so -2.7 gives -2.
	if (value != value) return 0;
	if (value >= (double)INT_MAX) return INT_MAX;
	if (value <= (double)INT_MIN) return INT_MIN;
	return (int)value;
}

bool folderExists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int makeFolder(const char *path)
{
	return mkdir(path, 0700) == 0 ? 0 : -1;
}

int makeDirs(const char *path)
{
	if (path == NULL) return 0;
	std::string p(path);
	// Both separators become '/', and each prefix ending before one is made in turn: "a\b/c" makes
	// "a", then "a/b", then the full "a/b/c". Position 0 is skipped, so "/" itself is never made.
	for (size_t i = 0; i < p.size(); i++) {
		if (p[i] != '/' && p[i] != '\\') continue;
		p[i] = '/';
		if (i == 0) continue;  // the root of an absolute path
		std::string prefix = p.substr(0, i);
		if (!folderExists(prefix) && makeFolder(prefix.c_str()) != 0) return -1;
	}
	return makeFolder(p.c_str());
}

std::string base64Encode(const void *bytes, size_t length)
{
	const unsigned char *in = (const unsigned char *)bytes;
	std::string out;
	// Four characters for each started group of three bytes, so 5 bytes reserve 8.
	out.reserve((length + 2) / 3 * 4);
	size_t i = 0;
	for (; i + 3 <= length; i += 3) {
		IUINT32 v = ((IUINT32)in[i] << 16) | ((IUINT32)in[i + 1] << 8) | in[i + 2];
		out += base64Alphabet[(v >> 18) & 63];
		out += base64Alphabet[(v >> 12) & 63];
		out += base64Alphabet[(v >> 6) & 63];
		out += base64Alphabet[v & 63];
	}
	size_t rest = length - i;
	if (rest > 0) {
		IUINT32 v = (IUINT32)in[i] << 16;
		if (rest == 2) v |= (IUINT32)in[i + 1] << 8;
		out += base64Alphabet[(v >> 18) & 63];
		out += base64Alphabet[(v >> 12) & 63];
		if (rest == 2) {
			out += base64Alphabet[(v >> 6) & 63];
			out += '=';
		} else {
			out += "==";
		}
	}
	return out;
}

static int base64Value(char c)
{
	if (c >= 'A' && c <= 'Z') return c - 'A';
	if (c >= 'a' && c <= 'z') return c - 'a' + 26;
	if (c >= '0' && c <= '9') return c - '0' + 52;
	if (c == '+') return 62;
	if (c == '-') return 63;
	return -1;
}

std::string base64Decode(const std::string &text)
{
	std::string out;
	IUINT32 group = 0;
	int count = 0;
	for (char c : text) {
		int v = base64Value(c);
		if (v < 0) break;  // '=' and foreign characters end the text
		group = (group << 6) | (IUINT32)v;
		if (++count == 4) {
			out += (char)((group >> 16) & 0xff);
			out += (char)((group >> 8) & 0xff);
			out += (char)(group & 0xff);
			group = 0;
			count = 0;
		}
	}
	// Leftover characters carry 12 or 18 bits and give one or two bytes: "QQ==" leaves the group
	// 1040 from two 16s, and 1040 >> 4 is 65, which is 'A'. A single leftover character gives
	// nothing.
	if (count == 2) {
		out += (char)((group >> 4) & 0xff);
	} else if (count == 3) {
		out += (char)((group >> 10) & 0xff);
		out += (char)((group >> 2) & 0xff);
	}
	return out;
}

std::string joinedStringsMd5Hex(const std::string &a, const std::string &b)
{
	// Two empty inputs give an empty string instead of a digest.
	if (a.empty() && b.empty()) return std::string();
	std::string joined = a + b;
	char hex[33];
	hash_md5sum(joined.data(), joined.size(), hex);
	return std::string(hex, 32);
}
