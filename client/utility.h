// Small helpers the streaming client shares: wall-clock time, folder
// creation, its own Base64 variant and the digest that authenticates the
// media connection.
#ifndef PLAYWIRE_UTILITY_H
#define PLAYWIRE_UTILITY_H

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include <string>

// Milliseconds since 1970-01-01 UTC.
uint64_t wallClockMs(void);

// Fills `tv` with the same clock as whole seconds and microseconds since
// 1970; 0, or -1 when `tv` is missing.
int get_time_of_day(struct timeval *tv);

// A figure from a peer as an int: truncated toward zero and held to the
// int range (a plain cast of a larger value is undefined); NaN gives 0.
int clampToInt(double value);

// True when `path` names a folder.
bool folderExists(const std::string &path);
// Creates the one folder `path` (not its parents) for this account only:
// it holds logs or the player's files. 0, or -1 when it cannot (also when
// it exists already).
int makeFolder(const char *path);
// Creates every folder of `path` ("/" and "\\" both separate; the separators
// are rewritten as "/"), then the path itself, each by makeFolder. Returns
// the result of the last creation (-1 also when it exists already), -1 when
// an intermediate folder cannot be created, 0 for a missing path.
int makeDirs(const char *path);

// This Base64 uses '+' and '-' for 62 and 63 (not '/'); it is a separate
// variant from the toolkit's standard ibase64_encode/ibase64_decode.
extern const char base64Alphabet[65];
std::string base64Encode(const void *bytes, size_t length);
// Stops at the end, at '=' or at the first character outside the alphabet.
std::string base64Decode(const std::string &text);

// MD5 of a followed by b as 32 lower-case hex digits; empty when both are
// empty.
std::string joinedStringsMd5Hex(const std::string &a, const std::string &b);

#endif
