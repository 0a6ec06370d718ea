// isecure: message digests (MD5, SHA-1) and checksums (CRC-32, byte sum).
#ifndef NETCORE_SYSTEM_ISECURE_H
#define NETCORE_SYSTEM_ISECURE_H

#include "system/imembase.h"

struct HASH_MD5_CTX {
	IUINT32 i[2];            // message length in bits, low word first
	IUINT32 buf[4];          // chaining state A, B, C, D
	unsigned char in[64];    // pending block
};

void HASH_MD5_Init(HASH_MD5_CTX *ctx, IUINT32 pseudoRandomNumber);
void HASH_MD5_Update(HASH_MD5_CTX *ctx, const void *input, size_t len);
void HASH_MD5_Final(HASH_MD5_CTX *ctx, unsigned char digest[16]);
void HASH_MD5_Transform(IUINT32 buf[4], const IUINT32 in[16]);

struct HASH_SHA1_CTX {
	IUINT32 state[5];
	IUINT32 count[2];        // message length in bits, low word first
	unsigned char buffer[64];
};

void HASH_SHA1_Init(HASH_SHA1_CTX *ctx);
void HASH_SHA1_Update(HASH_SHA1_CTX *ctx, const void *input, size_t len);
void HASH_SHA1_Final(HASH_SHA1_CTX *ctx, unsigned char digest[20]);
void HASH_SHA1_Transform(IUINT32 state[5], const unsigned char buffer[64]);

extern const IUINT32 crc_32_tab[256];
extern const unsigned char HASH_MD5_PADDING[64];

// lower-case hex of `size` bytes plus a NUL; returns out
char *hash_digest_to_string(const unsigned char *in, int size, char *out);

// one-call digests as lower-case hex (33 / 41 bytes with the NUL); a null
// `out` uses a per-thread static buffer
char *hash_md5sum(const void *in, size_t len, char *out);
char *hash_sha1sum(const void *in, size_t len, char *out);

IUINT32 hash_crc32(const void *in, size_t len);
IUINT32 hash_checksum(const void *in, size_t len);

#endif
