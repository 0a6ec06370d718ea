// isecure: message digests (MD5, SHA-1) and checksums (CRC-32, byte sum).
#ifndef NETCORE_SYSTEM_ISECURE_H
#define NETCORE_SYSTEM_ISECURE_H

#include "system/imembase.h"

struct HASH_MD5_CTX {
	IUINT32 i[2];          // message length in bits, low word first
	IUINT32 buf[4];        // chaining state A, B, C, D
	unsigned char in[64];  // pending block
};

void HASH_MD5_Init(HASH_MD5_CTX *ctx, IUINT32 pseudoRandomNumber);
void HASH_MD5_Update(HASH_MD5_CTX *ctx, const void *input, size_t len);
void HASH_MD5_Final(HASH_MD5_CTX *ctx, unsigned char digest[16]);
void HASH_MD5_Transform(IUINT32 buf[4], const IUINT32 in[16]);

struct HASH_SHA1_CTX {
	IUINT32 state[5];
	IUINT32 count[2];  // message length in bits, low word first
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

//---------------------------------------------------------------------
// RC4 stream cipher on a context; x = y = -1 means "no key", and data
// then passes through unchanged
//---------------------------------------------------------------------
struct CRYPTO_RC4_CTX {
	int x;
	int y;
	unsigned char box[256];
};

void CRYPTO_RC4_Init(CRYPTO_RC4_CTX *ctx, const void *key, int keylen);
// in and out may be the same buffer
void CRYPTO_RC4_Apply(CRYPTO_RC4_CTX *ctx, const void *in, void *out, size_t size);
// one context applied ntimes: in to out, then out to out, the keystream
// running on; ntimes <= 0 writes nothing
void CRYPTO_RC4_Crypto(const void *key, int keylen, const void *in, void *out,
	size_t size, int ntimes);

//---------------------------------------------------------------------
// XTEA on a block of two words with a key of four, in host byte order
//---------------------------------------------------------------------
void CRYPTO_XTEA_Encipher(int nrounds, const IUINT32 key[4], IUINT32 v[2]);
void CRYPTO_XTEA_Decipher(int nrounds, const IUINT32 key[4], IUINT32 v[2]);

//---------------------------------------------------------------------
// Diffie-Hellman on 64-bit numbers: p = 2^63 - 25, g = 5. A public value
// travels as 16 lower-case hex digits and a NUL.
//---------------------------------------------------------------------
#define DH_MODULUS   0x7FFFFFFFFFFFFFE7ull
#define DH_GENERATOR 5ull

IUINT64 DH_Random(void);
IUINT64 DH_Exchange(IUINT64 local);
IUINT64 DH_Final(IUINT64 local, IUINT64 remote);
// a * b mod c and a ^ b mod c, for any 64-bit modulus c > 0
IUINT64 DH_MulMod(IUINT64 a, IUINT64 b, IUINT64 c);
IUINT64 DH_PowerMod(IUINT64 a, IUINT64 b, IUINT64 c);
// writes 17 bytes; returns str
char *DH_U64_TO_STR(IUINT64 x, char *str);
void DH_STR_TO_U64(const char *str, IUINT64 *x);

//---------------------------------------------------------------------
// Random generators: three linear congruential generators stepping the
// caller's seed, a shuffle bag and PCG32
//---------------------------------------------------------------------
IUINT32 random_std_c99(IUINT32 *seed);
IUINT32 random_std_msvc(IUINT32 *seed);
IUINT32 random_std_cpp(IUINT32 *seed);

// deals every number of 0..size - 1 once per round, in an order drawn
// from seed; state is the caller's array of size words
struct RANDOM_BOX {
	IUINT32 seed;
	IUINT32 size;
	IUINT32 avail;
	IUINT32 *state;
};

void RANDOM_BOX_Init(RANDOM_BOX *box, IUINT32 *state, IUINT32 size);
void RANDOM_BOX_Seed(RANDOM_BOX *box, IUINT32 seed);
IUINT32 RANDOM_BOX_Next(RANDOM_BOX *box);

struct RANDOM_PCG {
	IUINT64 state;
	IUINT64 inc;
};

#define RANDOM_PCG_INITIALIZER \
	{ \
		0x853c49e6748fea9bull, 0xda3e39cb94b95bdbull \
	}

void RANDOM_PCG_Init(RANDOM_PCG *pcg, IUINT64 initstate, IUINT64 initseq);
IUINT32 RANDOM_PCG_Next(RANDOM_PCG *pcg);
// uniform in 0..bound - 1; a bound below 2 gives 0 without stepping
IUINT32 RANDOM_PCG_RANGE(RANDOM_PCG *pcg, IUINT32 bound);

#endif
