// Ciphers, key exchange and random generators of isecure.
#include "system/isecure.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

//---------------------------------------------------------------------
// RC4
//---------------------------------------------------------------------
void CRYPTO_RC4_Init(CRYPTO_RC4_CTX *ctx, const void *key, int keylen)
{
	const unsigned char *k = (const unsigned char *)key;
	// With no key, x = y = -1 marks the context as a pass-through, and the box is left untouched.
	if (key == NULL || keylen <= 0) {
		ctx->x = ctx->y = -1;
		return;
	}
	// The key schedule swaps the identity table with key bytes repeating every keylen, so a 3-byte
	// key feeds k[0], k[1], k[2], k[0] and so on.
	for (int i = 0; i < 256; i++) ctx->box[i] = (unsigned char)i;
	int j = 0;
	for (int i = 0; i < 256; i++) {
		unsigned char a = ctx->box[i];
		j = (j + a + k[i % keylen]) & 255;
		ctx->box[i] = ctx->box[j];
		ctx->box[j] = a;
	}
	ctx->x = ctx->y = 0;
}

void CRYPTO_RC4_Apply(CRYPTO_RC4_CTX *ctx, const void *in, void *out, size_t size)
{
	const unsigned char *src = (const unsigned char *)in;
	unsigned char *dst = (unsigned char *)out;
	// A pass-through context copies the input; memmove allows overlapping buffers, and the copy is
	// skipped when the buffers are the same.
	if (ctx->x < 0 || ctx->y < 0) {
		if (src != dst && size > 0) memmove(dst, src, size);
		return;
	}
	int x = ctx->x, y = ctx->y;
	unsigned char *box = ctx->box;
	for (size_t i = 0; i < size; i++) {
		x = (x + 1) & 255;
		unsigned char a = box[x];
		y = (y + a) & 255;
		unsigned char b = box[y];
		box[x] = b;
		box[y] = a;
		dst[i] = src[i] ^ box[(a + b) & 255];
	}
	// The indices are saved so that the next call continues the keystream instead of restarting
	// it.
	ctx->x = x;
	ctx->y = y;
}

void CRYPTO_RC4_Crypto(const void *key, int keylen, const void *in, void *out,
	size_t size, int ntimes)
{
	if (ntimes <= 0) return;
	CRYPTO_RC4_CTX ctx;
	CRYPTO_RC4_Init(&ctx, key, keylen);
	CRYPTO_RC4_Apply(&ctx, in, out, size);
	for (int i = 1; i < ntimes; i++) {
		CRYPTO_RC4_Apply(&ctx, out, out, size);
	}
}

//---------------------------------------------------------------------
// XTEA
//---------------------------------------------------------------------
#define XTEA_DELTA 0x9E3779B9u

void CRYPTO_XTEA_Encipher(int nrounds, const IUINT32 key[4], IUINT32 v[2])
{
	// sum starts at 0; the first half of each round keys with sum & 3 before sum rises, and the
	// second half keys with (sum >> 11) & 3 after. An nrounds of 0 or less leaves v unchanged.
	IUINT32 v0 = v[0], v1 = v[1], sum = 0;
	for (int i = 0; i < nrounds; i++) {
		v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
		sum += XTEA_DELTA;
		v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
	}
	v[0] = v0;
	v[1] = v1;
}

void CRYPTO_XTEA_Decipher(int nrounds, const IUINT32 key[4], IUINT32 v[2])
{
	if (nrounds <= 0) return;
	IUINT32 v0 = v[0], v1 = v[1];
	// The product wraps mod 2^32 to the sum that Encipher ends with, so the rounds unwind in
	// reverse with the same keys.
	IUINT32 sum = XTEA_DELTA * (IUINT32)nrounds;
	for (int i = 0; i < nrounds; i++) {
		v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
		sum -= XTEA_DELTA;
		v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
	}
	v[0] = v0;
	v[1] = v1;
}

//---------------------------------------------------------------------
// Diffie-Hellman
//---------------------------------------------------------------------

// four 32-bit draws from the kernel's entropy pool; the C library's
// generator only when that pool cannot be read
static void dh_draw(IUINT32 r[4])
{
	unsigned char *p = (unsigned char *)r;
	size_t need = 4 * sizeof(IUINT32);
	size_t got = 0;
	// getrandom may return fewer bytes than asked for, so the loop asks for the rest; EINTR is
	// retried, and any other failure or a zero return ends the loop.
	while (got < need) {
		ssize_t n = getrandom(p + got, need - got, 0);
		if (n > 0) {
			got += (size_t)n;
		} else if (n < 0 && errno == EINTR) {
			continue;
		} else {
			break;
		}
	}
	if (got < need) {
		for (int i = 0; i < 4; i++) r[i] = (IUINT32)rand();
	}
}

IUINT64 DH_Random(void)
{
	IUINT32 r[4];
	dh_draw(r);
	// Each half is masked to 31 bits, so the result is below 2^63.
	IUINT64 high = ((r[0] << 16) ^ r[1]) & 0x7FFFFFFFu;
	IUINT64 low = ((r[2] << 16) ^ r[3]) & 0x7FFFFFFFu;
	return (high << 32) | low;
}

// (x + y) mod c for x, y < c, without overflow
static inline IUINT64 dh_add_mod(IUINT64 x, IUINT64 y, IUINT64 c)
{
	// Compares x with c - y instead of forming x + y, which could pass 2^64; with c = 10, x = 7
	// and y = 5, 7 >= 5 gives 2.
	return (x >= c - y) ? x - (c - y) : x + y;
}

IUINT64 DH_MulMod(IUINT64 a, IUINT64 b, IUINT64 c)
{
	IASSERT(c > 0);
	// Double-and-add over the bits of b, with t holding a * 2^k mod c. For 3 * 5 mod 7, x becomes
	// 3 and t goes 6, then 5, and x = 3 + 5 = 8, which reduces to 1.
	IUINT64 x = 0, t = a % c;
	for (; b != 0; b >>= 1) {
		if (b & 1) x = dh_add_mod(x, t, c);
		t = dh_add_mod(t, t, c);
	}
	return x;
}

IUINT64 DH_PowerMod(IUINT64 a, IUINT64 b, IUINT64 c)
{
	IASSERT(c > 0);
	if (a >= c) a %= c;
	if (b == 0) return 1;
	if (b == 1 || a == 0 || a == 1) return a;
	IUINT64 result = 1;
	// Square-and-multiply: each set bit of b multiplies in the current power of a.
	for (; b != 0; b >>= 1) {
		if (b & 1) result = DH_MulMod(result, a, c);
		a = DH_MulMod(a, a, c);
	}
	return result;
}

IUINT64 DH_Exchange(IUINT64 local)
{
	// The public value is g^local mod p.
	return DH_PowerMod(DH_GENERATOR, local, DH_MODULUS);
}

IUINT64 DH_Final(IUINT64 local, IUINT64 remote)
{
	// The peer's g^r raised to local gives g^(r * local), the same value on both sides.
	return DH_PowerMod(remote, local, DH_MODULUS);
}

char *DH_U64_TO_STR(IUINT64 x, char *str)
{
	static const char digits[] = "0123456789abcdef";
	// Fills from the right, so leading zeros are kept and the text is always 16 digits.
	for (int i = 15; i >= 0; i--) {
		str[i] = digits[x & 15];
		x >>= 4;
	}
	str[16] = 0;
	return str;
}

void DH_STR_TO_U64(const char *str, IUINT64 *x)
{
	IUINT64 value = 0;
	// A character that is not a hex digit still shifts, adding a 0 digit; past 16 digits only the
	// last 16 remain.
	for (; *str; str++) {
		char c = *str;
		unsigned digit = 0;
		if (c >= '0' && c <= '9') digit = (unsigned)(c - '0');
		else if (c >= 'a' && c <= 'f') digit = (unsigned)(c - 'a' + 10);
		else if (c >= 'A' && c <= 'F') digit = (unsigned)(c - 'A' + 10);
		value = (value << 4) + digit;
	}
	*x = value;
}

//---------------------------------------------------------------------
// Linear congruential generators
//---------------------------------------------------------------------
IUINT32 random_std_c99(IUINT32 *seed)
{
	*seed = *seed * 1103515245u + 12345u;
	// Returns 15 bits, 0..32767.
	return (*seed >> 16) & 0x7FFF;
}

IUINT32 random_std_msvc(IUINT32 *seed)
{
	*seed = *seed * 214013u + 2531011u;
	return (*seed >> 16) & 0x7FFF;
}

IUINT32 random_std_cpp(IUINT32 *seed)
{
	// Schrage: 48271 * x = 48271 * lo - 3399 * hi (mod 2^31 - 1), which
	// holds for any 32-bit x and keeps every term inside 32 bits
	const IINT64 m = 2147483647, a = 48271, q = 44488, r = 3399;
	IUINT32 x = *seed;
	// 0 is a fixed point of the generator
	if (x == 0) x = 11;
	// q = m / a and r = m % a split x so that neither product passes 32 bits.
	IINT64 hi = x / q, lo = x % q;
	IINT64 next = a * lo - r * hi;
	// A negative difference is brought back into range by one addition of m.
	if (next < 0) next += m;
	*seed = (IUINT32)next;
	return *seed;
}

//---------------------------------------------------------------------
// Shuffle bag
//---------------------------------------------------------------------
void RANDOM_BOX_Init(RANDOM_BOX *box, IUINT32 *state, IUINT32 size)
{
	IASSERT(size > 0);
	box->state = state;
	box->size = size;
	box->seed = 0;
	box->avail = 0;
}

void RANDOM_BOX_Seed(RANDOM_BOX *box, IUINT32 seed)
{
	box->seed = seed;
}

IUINT32 RANDOM_BOX_Next(RANDOM_BOX *box)
{
	// An empty bag begins a new round holding 0..size - 1.
	if (box->avail == 0) {
		for (IUINT32 i = 0; i < box->size; i++) box->state[i] = i;
		box->avail = box->size;
	}
	random_std_cpp(&box->seed);
	// Swap-remove: with a bag of 3 and k = 0, 0 is dealt and the last live entry, 2, moves into
	// slot 0.
	IUINT32 k = box->seed % box->avail;
	IUINT32 result = box->state[k];
	box->avail--;
	box->state[k] = box->state[box->avail];
	return result;
}

//---------------------------------------------------------------------
// PCG32: 64-bit LCG state, xorshift-high then random rotation output
//---------------------------------------------------------------------
void RANDOM_PCG_Init(RANDOM_PCG *pcg, IUINT64 initstate, IUINT64 initseq)
{
	pcg->state = 0;
	// The increment is forced odd.
	pcg->inc = (initseq << 1) | 1u;
	// Steps once from 0, adds the initial state, then steps again, so the seed passes through the
	// multiplier before the first output.
	RANDOM_PCG_Next(pcg);
	pcg->state += initstate;
	RANDOM_PCG_Next(pcg);
}

IUINT32 RANDOM_PCG_Next(RANDOM_PCG *pcg)
{
	IUINT64 old = pcg->state;
	pcg->state = old * 6364136223846793005ull + pcg->inc;
	// The output comes from the old state, permuted by an xorshift and a rotation set by its top 5
	// bits.
	IUINT32 xorshifted = (IUINT32)(((old >> 18) ^ old) >> 27);
	IUINT32 rot = (IUINT32)(old >> 59);
	return (xorshifted >> rot) | (xorshifted << ((0u - rot) & 31));
}

IUINT32 RANDOM_PCG_RANGE(RANDOM_PCG *pcg, IUINT32 bound)
{
	if (bound < 2) return 0;
	// The threshold is 2^32 mod bound, and draws below it are rejected so that each remainder is
	// equally likely; for bound 3 it is 1, so only a draw of 0 is retried.
	IUINT32 threshold = (0u - bound) % bound;
	for (;;) {
		IUINT32 r = RANDOM_PCG_Next(pcg);
		if (r >= threshold) return r % bound;
	}
}
