/*
 * Computes MD5 and SHA-1 digests, their lower-case hex text, a CRC-32 and a plain byte sum. Both
 * digests stream the same way. Init sets the chaining words and zeroes a 64-bit bit count. Update
 * adds to that count and fills a 64-byte block, running the block transform each time the block
 * fills. Final pads, appends the saved count and writes the state out, so the three calls must
 * come in that order on one context. The one-call helpers run all three steps and format the
 * result as hex, and the CRC table is built at compile time.
 */
#include "system/isecure.h"
#include "system/byteorder.h"

#include <string.h>

//---------------------------------------------------------------------
// MD5
//---------------------------------------------------------------------
const unsigned char HASH_MD5_PADDING[64] = {0x80};

// F takes each bit from y where x has a 1 and from z where x has a 0; G takes it from x where z
// has a 1 and from y elsewhere.
#define MD5_F(x, y, z) (((x) & (y)) | ((~x) & (z)))
#define MD5_G(x, y, z) (((x) & (z)) | ((y) & (~z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | (~z)))
// Valid only for n in 1..31, since n = 0 would shift a 32-bit value by 32; every use below passes
// 1 to 30.
#define ROTL32(x, n)   (((x) << (n)) | ((x) >> (32 - (n))))

// One step adds the round function, a message word and a constant into a, rotates a by s and then
// adds b. The calls below rotate the roles of a..d so that each word is updated in turn.
#define MD5_STEP(f, a, b, c, d, x, s, ac) \
	do { \
		(a) += f((b), (c), (d)) + (x) + (IUINT32)(ac); \
		(a) = ROTL32((a), (s)); \
		(a) += (b); \
	} while (0)

// A nonzero pseudoRandomNumber moves each starting word by its own multiple, so its digests differ
// from those made with 0; hash_md5sum passes 0.
void HASH_MD5_Init(HASH_MD5_CTX *ctx, IUINT32 pseudoRandomNumber)
{
	IUINT32 n = pseudoRandomNumber;
	ctx->i[0] = ctx->i[1] = 0;
	ctx->buf[0] = 0x67452301u + n * 11u;
	ctx->buf[1] = 0xefcdab89u + n * 71u;
	ctx->buf[2] = 0x98badcfeu + n * 37u;
	ctx->buf[3] = 0x10325476u + n * 97u;
}

// Reads the block as sixteen little-endian words, so the digest does not depend on the host byte
// order.
static void md5_block(HASH_MD5_CTX *ctx)
{
	IUINT32 words[16];
	for (int k = 0; k < 16; k++) {
		words[k] = byteorder::getLe32(ctx->in + k * 4);
	}
	HASH_MD5_Transform(ctx->buf, words);
}

void HASH_MD5_Update(HASH_MD5_CTX *ctx, const void *input, size_t len)
{
	const unsigned char *src = (const unsigned char *)input;
	// Bytes already waiting in the block are the bit count / 8 mod 64; after 70 bytes the count is
	// 560 bits, and 560 >> 3 = 70, & 63 = 6.
	unsigned int offset = (unsigned int)((ctx->i[0] >> 3) & 0x3f);
	// Joins the two count words so that the carry from the low word reaches the high one; the
	// count wraps only after 2^64 bits.
	IUINT64 bits = ((IUINT64)ctx->i[1] << 32) | ctx->i[0];
	bits += (IUINT64)len << 3;
	ctx->i[0] = (IUINT32)bits;
	ctx->i[1] = (IUINT32)(bits >> 32);
	while (len-- > 0) {
		ctx->in[offset++] = *src++;
		if (offset == 64) {
			md5_block(ctx);
			offset = 0;
		}
	}
}

void HASH_MD5_Final(HASH_MD5_CTX *ctx, unsigned char digest[16])
{
	// The count is saved before padding, because feeding the padding through Update adds its bits
	// too.
	IUINT32 count[2] = {ctx->i[0], ctx->i[1]};
	unsigned int offset = (unsigned int)((ctx->i[0] >> 3) & 0x3f);
	// Pads so that the block holds 56 bytes: offset 10 needs 46 bytes, while offset 60 needs 60
	// bytes, which finish this block and leave 56 in the next.
	unsigned int padlen = (offset < 56) ? (56 - offset) : (120 - offset);
	HASH_MD5_Update(ctx, HASH_MD5_PADDING, padlen);
	// the block now holds 56 bytes: the saved count fills its last 8
	byteorder::putLe32(ctx->in + 56, count[0]);
	byteorder::putLe32(ctx->in + 60, count[1]);
	md5_block(ctx);
	// Each state word is written out little-endian, A first.
	for (int k = 0; k < 4; k++) byteorder::putLe32(digest + k * 4, ctx->buf[k]);
}

void HASH_MD5_Transform(IUINT32 buf[4], const IUINT32 in[16])
{
	IUINT32 a = buf[0], b = buf[1], c = buf[2], d = buf[3];

	// Four rounds of sixteen steps follow, each round with its own function, order of message
	// words and set of rotations.
	MD5_STEP(MD5_F, a, b, c, d, in[0], 7, 0xd76aa478);
	MD5_STEP(MD5_F, d, a, b, c, in[1], 12, 0xe8c7b756);
	MD5_STEP(MD5_F, c, d, a, b, in[2], 17, 0x242070db);
	MD5_STEP(MD5_F, b, c, d, a, in[3], 22, 0xc1bdceee);
	MD5_STEP(MD5_F, a, b, c, d, in[4], 7, 0xf57c0faf);
	MD5_STEP(MD5_F, d, a, b, c, in[5], 12, 0x4787c62a);
	MD5_STEP(MD5_F, c, d, a, b, in[6], 17, 0xa8304613);
	MD5_STEP(MD5_F, b, c, d, a, in[7], 22, 0xfd469501);
	MD5_STEP(MD5_F, a, b, c, d, in[8], 7, 0x698098d8);
	MD5_STEP(MD5_F, d, a, b, c, in[9], 12, 0x8b44f7af);
	MD5_STEP(MD5_F, c, d, a, b, in[10], 17, 0xffff5bb1);
	MD5_STEP(MD5_F, b, c, d, a, in[11], 22, 0x895cd7be);
	MD5_STEP(MD5_F, a, b, c, d, in[12], 7, 0x6b901122);
	MD5_STEP(MD5_F, d, a, b, c, in[13], 12, 0xfd987193);
	MD5_STEP(MD5_F, c, d, a, b, in[14], 17, 0xa679438e);
	MD5_STEP(MD5_F, b, c, d, a, in[15], 22, 0x49b40821);

	MD5_STEP(MD5_G, a, b, c, d, in[1], 5, 0xf61e2562);
	MD5_STEP(MD5_G, d, a, b, c, in[6], 9, 0xc040b340);
	MD5_STEP(MD5_G, c, d, a, b, in[11], 14, 0x265e5a51);
	MD5_STEP(MD5_G, b, c, d, a, in[0], 20, 0xe9b6c7aa);
	MD5_STEP(MD5_G, a, b, c, d, in[5], 5, 0xd62f105d);
	MD5_STEP(MD5_G, d, a, b, c, in[10], 9, 0x02441453);
	MD5_STEP(MD5_G, c, d, a, b, in[15], 14, 0xd8a1e681);
	MD5_STEP(MD5_G, b, c, d, a, in[4], 20, 0xe7d3fbc8);
	MD5_STEP(MD5_G, a, b, c, d, in[9], 5, 0x21e1cde6);
	MD5_STEP(MD5_G, d, a, b, c, in[14], 9, 0xc33707d6);
	MD5_STEP(MD5_G, c, d, a, b, in[3], 14, 0xf4d50d87);
	MD5_STEP(MD5_G, b, c, d, a, in[8], 20, 0x455a14ed);
	MD5_STEP(MD5_G, a, b, c, d, in[13], 5, 0xa9e3e905);
	MD5_STEP(MD5_G, d, a, b, c, in[2], 9, 0xfcefa3f8);
	MD5_STEP(MD5_G, c, d, a, b, in[7], 14, 0x676f02d9);
	MD5_STEP(MD5_G, b, c, d, a, in[12], 20, 0x8d2a4c8a);

	MD5_STEP(MD5_H, a, b, c, d, in[5], 4, 0xfffa3942);
	MD5_STEP(MD5_H, d, a, b, c, in[8], 11, 0x8771f681);
	MD5_STEP(MD5_H, c, d, a, b, in[11], 16, 0x6d9d6122);
	MD5_STEP(MD5_H, b, c, d, a, in[14], 23, 0xfde5380c);
	MD5_STEP(MD5_H, a, b, c, d, in[1], 4, 0xa4beea44);
	MD5_STEP(MD5_H, d, a, b, c, in[4], 11, 0x4bdecfa9);
	MD5_STEP(MD5_H, c, d, a, b, in[7], 16, 0xf6bb4b60);
	MD5_STEP(MD5_H, b, c, d, a, in[10], 23, 0xbebfbc70);
	MD5_STEP(MD5_H, a, b, c, d, in[13], 4, 0x289b7ec6);
	MD5_STEP(MD5_H, d, a, b, c, in[0], 11, 0xeaa127fa);
	MD5_STEP(MD5_H, c, d, a, b, in[3], 16, 0xd4ef3085);
	MD5_STEP(MD5_H, b, c, d, a, in[6], 23, 0x04881d05);
	MD5_STEP(MD5_H, a, b, c, d, in[9], 4, 0xd9d4d039);
	MD5_STEP(MD5_H, d, a, b, c, in[12], 11, 0xe6db99e5);
	MD5_STEP(MD5_H, c, d, a, b, in[15], 16, 0x1fa27cf8);
	MD5_STEP(MD5_H, b, c, d, a, in[2], 23, 0xc4ac5665);

	MD5_STEP(MD5_I, a, b, c, d, in[0], 6, 0xf4292244);
	MD5_STEP(MD5_I, d, a, b, c, in[7], 10, 0x432aff97);
	MD5_STEP(MD5_I, c, d, a, b, in[14], 15, 0xab9423a7);
	MD5_STEP(MD5_I, b, c, d, a, in[5], 21, 0xfc93a039);
	MD5_STEP(MD5_I, a, b, c, d, in[12], 6, 0x655b59c3);
	MD5_STEP(MD5_I, d, a, b, c, in[3], 10, 0x8f0ccc92);
	MD5_STEP(MD5_I, c, d, a, b, in[10], 15, 0xffeff47d);
	MD5_STEP(MD5_I, b, c, d, a, in[1], 21, 0x85845dd1);
	MD5_STEP(MD5_I, a, b, c, d, in[8], 6, 0x6fa87e4f);
	MD5_STEP(MD5_I, d, a, b, c, in[15], 10, 0xfe2ce6e0);
	MD5_STEP(MD5_I, c, d, a, b, in[6], 15, 0xa3014314);
	MD5_STEP(MD5_I, b, c, d, a, in[13], 21, 0x4e0811a1);
	MD5_STEP(MD5_I, a, b, c, d, in[4], 6, 0xf7537e82);
	MD5_STEP(MD5_I, d, a, b, c, in[11], 10, 0xbd3af235);
	MD5_STEP(MD5_I, c, d, a, b, in[2], 15, 0x2ad7d2bb);
	MD5_STEP(MD5_I, b, c, d, a, in[9], 21, 0xeb86d391);

	// The block's result is added to the incoming state rather than replacing it.
	buf[0] += a;
	buf[1] += b;
	buf[2] += c;
	buf[3] += d;
}

//---------------------------------------------------------------------
// SHA-1
//---------------------------------------------------------------------
void HASH_SHA1_Init(HASH_SHA1_CTX *ctx)
{
	ctx->state[0] = 0x67452301u;
	ctx->state[1] = 0xefcdab89u;
	ctx->state[2] = 0x98badcfeu;
	ctx->state[3] = 0x10325476u;
	ctx->state[4] = 0xc3d2e1f0u;
	ctx->count[0] = ctx->count[1] = 0;
}

// Reads the block as big-endian words.
void HASH_SHA1_Transform(IUINT32 state[5], const unsigned char buffer[64])
{
	IUINT32 w[80];
	for (int t = 0; t < 16; t++) {
		w[t] = byteorder::getBe32(buffer + t * 4);
	}
	// Expands 16 words to 80: each new word is the four earlier words XORed together and rotated
	// left by 1.
	for (int t = 16; t < 80; t++) {
		IUINT32 x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
		w[t] = ROTL32(x, 1);
	}
	IUINT32 a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
	// Eighty rounds in four bands of twenty, each band with its own function and constant; the
	// third band's function gives the majority of b, c and d.
	for (int t = 0; t < 80; t++) {
		IUINT32 f, k;
		if (t < 20) {
			f = (b & c) | ((~b) & d);
			k = 0x5a827999u;
		} else if (t < 40) {
			f = b ^ c ^ d;
			k = 0x6ed9eba1u;
		} else if (t < 60) {
			f = (b & c) | (b & d) | (c & d);
			k = 0x8f1bbcdcu;
		} else {
			f = b ^ c ^ d;
			k = 0xca62c1d6u;
		}
		IUINT32 temp = ROTL32(a, 5) + f + e + k + w[t];
		// Shifts the five working words one place, with b rotated by 30 on its way into c.
		e = d;
		d = c;
		c = ROTL32(b, 30);
		b = a;
		a = temp;
	}
	state[0] += a;
	state[1] += b;
	state[2] += c;
	state[3] += d;
	state[4] += e;
}

void HASH_SHA1_Update(HASH_SHA1_CTX *ctx, const void *input, size_t len)
{
	const unsigned char *src = (const unsigned char *)input;
	unsigned int offset = (unsigned int)((ctx->count[0] >> 3) & 0x3f);
	IUINT64 bits = ((IUINT64)ctx->count[1] << 32) | ctx->count[0];
	bits += (IUINT64)len << 3;
	ctx->count[0] = (IUINT32)bits;
	ctx->count[1] = (IUINT32)(bits >> 32);
	// Copies whole chunks up to the end of the block instead of a byte at a time, running the
	// transform each time the block fills.
	while (len > 0) {
		size_t chunk = 64 - offset;
		if (chunk > len) chunk = len;
		memcpy(ctx->buffer + offset, src, chunk);
		offset += (unsigned int)chunk;
		src += chunk;
		len -= chunk;
		if (offset == 64) {
			HASH_SHA1_Transform(ctx->state, ctx->buffer);
			offset = 0;
		}
	}
}

void HASH_SHA1_Final(HASH_SHA1_CTX *ctx, unsigned char digest[20])
{
	// The length is saved big-endian, high word first, before the padding changes the count.
	unsigned char length[8];
	byteorder::putBe32(length, ctx->count[1]);
	byteorder::putBe32(length + 4, ctx->count[0]);
	unsigned char pad = 0x80;
	HASH_SHA1_Update(ctx, &pad, 1);
	pad = 0;
	while ((ctx->count[0] & 511) != 448) HASH_SHA1_Update(ctx, &pad, 1);
	HASH_SHA1_Update(ctx, length, 8);
	for (int k = 0; k < 5; k++) byteorder::putBe32(digest + k * 4, ctx->state[k]);
	// The whole context is zeroed after use, so it must be initialised again before any reuse.
	memset(ctx, 0, sizeof(*ctx));
}

//---------------------------------------------------------------------
// Text forms
//---------------------------------------------------------------------
static const char hash_hex_lower[] = "0123456789abcdef";

// out needs 2 * size + 1 bytes; each byte is written high nibble first.
char *hash_digest_to_string(const unsigned char *in, int size, char *out)
{
	char *p = out;
	for (int k = 0; k < size; k++) {
		*p++ = hash_hex_lower[in[k] >> 4];
		*p++ = hash_hex_lower[in[k] & 15];
	}
	*p = 0;
	return out;
}

// per thread, so concurrent callers without a buffer do not collide
static thread_local char hash_md5_text[48];
// 48 bytes hold the 41 of a SHA-1 text, and the 33 of an MD5 text in the buffer above.
static thread_local char hash_sha1_text[48];

char *hash_md5sum(const void *in, size_t len, char *out)
{
	HASH_MD5_CTX ctx;
	unsigned char digest[16];
	HASH_MD5_Init(&ctx, 0);
	HASH_MD5_Update(&ctx, in, len);
	HASH_MD5_Final(&ctx, digest);
	// A null out returns this thread's buffer, which the next call on the same thread overwrites.
	return hash_digest_to_string(digest, 16, out ? out : hash_md5_text);
}

char *hash_sha1sum(const void *in, size_t len, char *out)
{
	HASH_SHA1_CTX ctx;
	unsigned char digest[20];
	HASH_SHA1_Init(&ctx);
	HASH_SHA1_Update(&ctx, in, len);
	HASH_SHA1_Final(&ctx, digest);
	return hash_digest_to_string(digest, 20, out ? out : hash_sha1_text);
}

//---------------------------------------------------------------------
// Checksums
//---------------------------------------------------------------------
static constexpr IUINT32 crc32_entry(IUINT32 n)
{
	// Shifts the byte out lowest bit first, XORing in the reflected CRC-32 polynomial whenever a 1
	// falls off.
	for (int k = 0; k < 8; k++) n = (n & 1) ? (0xEDB88320u ^ (n >> 1)) : (n >> 1);
	return n;
}

struct Crc32Table {
	IUINT32 v[256];
	// v() zero-fills the array first, which a constexpr constructor needs before the loop assigns
	// it.
	constexpr Crc32Table() : v()
	{
		for (IUINT32 n = 0; n < 256; n++) v[n] = crc32_entry(n);
	}
};

// Evaluated at compile time, so no table-building code runs at startup.
static constexpr Crc32Table crc32_table{};

// The exported table is copied from the compile-time one in rows of eight entries, 32 rows in all.
const IUINT32 crc_32_tab[256] = {
#define CRC_ROW(b) crc32_table.v[b], crc32_table.v[b + 1], crc32_table.v[b + 2], crc32_table.v[b + 3], \
				   crc32_table.v[b + 4], crc32_table.v[b + 5], crc32_table.v[b + 6], crc32_table.v[b + 7]
	CRC_ROW(0),
	CRC_ROW(8),
	CRC_ROW(16),
	CRC_ROW(24),
	CRC_ROW(32),
	CRC_ROW(40),
	CRC_ROW(48),
	CRC_ROW(56),
	CRC_ROW(64),
	CRC_ROW(72),
	CRC_ROW(80),
	CRC_ROW(88),
	CRC_ROW(96),
	CRC_ROW(104),
	CRC_ROW(112),
	CRC_ROW(120),
	CRC_ROW(128),
	CRC_ROW(136),
	CRC_ROW(144),
	CRC_ROW(152),
	CRC_ROW(160),
	CRC_ROW(168),
	CRC_ROW(176),
	CRC_ROW(184),
	CRC_ROW(192),
	CRC_ROW(200),
	CRC_ROW(208),
	CRC_ROW(216),
	CRC_ROW(224),
	CRC_ROW(232),
	CRC_ROW(240),
	CRC_ROW(248),
#undef CRC_ROW
};

IUINT32 hash_crc32(const void *in, size_t len)
{
	// Empty input returns 0, the same value the loop would give, since ~0xFFFFFFFF is 0.
	if (len == 0) return 0;
	const unsigned char *p = (const unsigned char *)in;
	IUINT32 crc = 0xFFFFFFFFu;
	while (len-- > 0) crc = crc_32_tab[(crc ^ *p++) & 0xff] ^ (crc >> 8);
	return ~crc;
}

IUINT32 hash_checksum(const void *in, size_t len)
{
	const unsigned char *p = (const unsigned char *)in;
	// The sum is taken mod 2^32, and any byte order of the input gives the same sum.
	IUINT32 sum = 0;
	while (len-- > 0) sum += *p++;
	return sum;
}
