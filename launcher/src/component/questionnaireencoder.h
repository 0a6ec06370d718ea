#pragma once

#include <QtGlobal>

// The short player description carried in the questionnaire link: the
// bytes are XORed with a keystream drawn from a fixed table, then written
// as standard Base64. Only the questionnaire site decodes it, so the table,
// the addend and the seed must match the site's.

// 1 when the Base64 text and its terminating zero fit into capacity bytes
// of dst, else 0. At most the first 1023 bytes of src are used.
int scrambleToBase64(char* dst, int capacity, const char* src, unsigned seed);

// Scrambles (and, applied again, unscrambles) the buffer in place.
void xorScramble(unsigned length, unsigned char* buffer, unsigned seed);

// Standard Base64 with "=" padding. Fails (0) on null pointers or when
// capacity < 4 * ceil(length / 3); adds a zero only when room is left.
int encodeBase64Bounded(const unsigned char* src, int length, char* dst, int capacity,
                        int* written);

// The keystream table and the addend (fixed data shared with the site).
const quint32* scrambleTable(int* count);
constexpr quint32 kScrambleAddend = 0x5BD1E995u;

// The seed the questionnaire button passes: "questionnaire/seed" of
// "comm.ini" when set, else the built-in default.
unsigned questionnaireSeed();
constexpr unsigned kDefaultQuestionnaireSeed = 0x2F6B9A13u;
