// Ciphers against published vectors, the 64-bit key exchange and its text
// form, and the random generators' reproducible sequences.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "system/isecure.h"

namespace {

// Reads hex two digits at a time; a trailing odd digit is ignored because the loop needs both
// characters of a pair.
std::vector<unsigned char> FromHex(const std::string &hex)
{
	std::vector<unsigned char> out;
	for (size_t i = 0; i + 1 < hex.size(); i += 2) {
		out.push_back((unsigned char)std::stoul(hex.substr(i, 2), NULL, 16));
	}
	return out;
}

// Copies the characters byte for byte with no terminating NUL, so keys and texts keep their exact
// lengths.
std::vector<unsigned char> Bytes(const std::string &text)
{
	return std::vector<unsigned char>(text.begin(), text.end());
}

// One keyed vector: encrypting plain under key must give cipher, and applying the same keystream
// to cipher must give plain back.
struct Rc4Case {
	std::vector<unsigned char> key;
	std::vector<unsigned char> plain;
	std::vector<unsigned char> cipher;
};

std::vector<Rc4Case> Rc4Cases()
{
	return {
		{Bytes("Key"), Bytes("Plaintext"), FromHex("bbf316e8d940af0ad3")},
		{Bytes("Wiki"), Bytes("pedia"), FromHex("1021bf0420")},
		{Bytes("Secret"), Bytes("Attack at dawn"), FromHex("4543cb48deea40ac797757fb1333")},
		// 40-bit key, first 16 keystream bytes
		{FromHex("0102030405"), std::vector<unsigned char>(16, 0),
			FromHex("b2396305f03dc027ccc3524a0a1118a8")},
	};
}

}  // namespace

TEST(Rc4, MatchesPublishedVectorsWholeInPiecesAndInPlace)
{
	for (const Rc4Case &c : Rc4Cases()) {
		SCOPED_TRACE(std::string(c.plain.begin(), c.plain.end()));
		CRYPTO_RC4_CTX ctx;
		std::vector<unsigned char> out(c.plain.size());
		// Init is repeated before each check because Apply advances the context; a used context
		// would continue where the last pass ended.
		CRYPTO_RC4_Init(&ctx, c.key.data(), (int)c.key.size());
		CRYPTO_RC4_Apply(&ctx, c.plain.data(), out.data(), out.size());
		EXPECT_EQ(out, c.cipher);

		// the keystream continues across calls, in place
		std::vector<unsigned char> buf = c.plain;
		CRYPTO_RC4_Init(&ctx, c.key.data(), (int)c.key.size());
		// Splitting after three bytes checks that the second call resumes the keystream at byte 3
		// instead of restarting it; every vector here is at least five bytes long.
		CRYPTO_RC4_Apply(&ctx, buf.data(), buf.data(), 3);
		CRYPTO_RC4_Apply(&ctx, buf.data() + 3, buf.data() + 3, buf.size() - 3);
		EXPECT_EQ(buf, c.cipher);

		// a fresh context with the same key restores the text
		CRYPTO_RC4_Init(&ctx, c.key.data(), (int)c.key.size());
		// buf now holds the ciphertext, so one more pass under a fresh key schedule removes the
		// same keystream again.
		CRYPTO_RC4_Apply(&ctx, buf.data(), buf.data(), buf.size());
		EXPECT_EQ(buf, c.plain);
	}
}

TEST(Rc4, RepeatedPassesContinueTheKeystream)
{
	// Case 2 is the "Secret" vector, 14 bytes long.
	const Rc4Case c = Rc4Cases()[2];
	const int keylen = (int)c.key.size();
	const size_t n = c.plain.size();

	// the same two passes done by hand on one context
	std::vector<unsigned char> twice(n);
	CRYPTO_RC4_CTX ctx;
	CRYPTO_RC4_Init(&ctx, c.key.data(), keylen);
	CRYPTO_RC4_Apply(&ctx, c.plain.data(), twice.data(), n);
	// The second pass continues the keystream from byte n, so it does not decrypt and the result
	// differs from the plaintext.
	CRYPTO_RC4_Apply(&ctx, twice.data(), twice.data(), n);

	// Prefilling with 0xEE lets the later loop detect any write at all.
	std::vector<unsigned char> out(n, 0xEE);
	// The last argument is the pass count: 2 must match two Apply calls of n bytes on one freshly
	// keyed context.
	CRYPTO_RC4_Crypto(c.key.data(), keylen, c.plain.data(), out.data(), n, 2);
	EXPECT_EQ(out, twice);
	EXPECT_NE(out, c.plain);

	CRYPTO_RC4_Crypto(c.key.data(), keylen, c.plain.data(), out.data(), n, 1);
	EXPECT_EQ(out, c.cipher);

	// Zero and negative pass counts must leave the output exactly as filled, not even copying the
	// input into it.
	for (int ntimes : {0, -3}) {
		std::vector<unsigned char> untouched(n, 0xEE);
		CRYPTO_RC4_Crypto(c.key.data(), keylen, c.plain.data(), untouched.data(), n, ntimes);
		EXPECT_EQ(untouched, std::vector<unsigned char>(n, 0xEE)) << ntimes;
	}
}

TEST(Rc4, WithoutAKeyDataPassesThrough)
{
	const std::vector<unsigned char> text = Bytes("plain text");
	const unsigned char key[] = {1, 2, 3};
	struct {
		const void *key;
		int keylen;
	} cases[] = {{NULL, 3}, {key, 0}, {key, -1}};
	for (const auto &c : cases) {
		CRYPTO_RC4_CTX ctx;
		CRYPTO_RC4_Init(&ctx, c.key, c.keylen);
		// With no key both indices are -1, and Apply then copies input to output, so two passes
		// still give the text.
		EXPECT_EQ(ctx.x, -1);
		EXPECT_EQ(ctx.y, -1);
		std::vector<unsigned char> out(text.size());
		CRYPTO_RC4_Apply(&ctx, text.data(), out.data(), out.size());
		EXPECT_EQ(out, text);
		CRYPTO_RC4_Apply(&ctx, out.data(), out.data(), out.size());
		EXPECT_EQ(out, text);
	}
}

TEST(Xtea, ThirtyTwoCyclesMatchPublishedVectorsAndInvert)
{
	const IUINT32 k1[4] = {0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f};
	const IUINT32 k0[4] = {0, 0, 0, 0};
	struct {
		const IUINT32 *key;
		IUINT32 plain[2];
		IUINT32 cipher[2];
	} cases[] = {
		{k1, {0x41424344, 0x45464748}, {0x497df3d0, 0x72612cb5}},
		{k1, {0x41414141, 0x41414141}, {0xe78f2d13, 0x744341d8}},
		{k1, {0x5a5b6e27, 0x8948d77f}, {0x41414141, 0x41414141}},
		{k0, {0x41424344, 0x45464748}, {0xa0390589, 0xf8b8efa5}},
		{k0, {0x41414141, 0x41414141}, {0xed23375a, 0x821a8c2d}},
		{k0, {0x70e1225d, 0x6e4e7655}, {0x41414141, 0x41414141}},
	};
	// Each vector is checked forward and back with the same 32-cycle count, so Decipher must undo
	// Encipher exactly.
	for (const auto &c : cases) {
		IUINT32 v[2] = {c.plain[0], c.plain[1]};
		CRYPTO_XTEA_Encipher(32, c.key, v);
		EXPECT_EQ(v[0], c.cipher[0]);
		EXPECT_EQ(v[1], c.cipher[1]);
		CRYPTO_XTEA_Decipher(32, c.key, v);
		EXPECT_EQ(v[0], c.plain[0]);
		EXPECT_EQ(v[1], c.plain[1]);
	}
}

TEST(Xtea, OtherCycleCountsInvertAndNonPositiveCountsLeaveTheBlock)
{
	const IUINT32 key[4] = {0xdeadbeef, 1, 2, 0x80000000};
	// Small, odd and doubled cycle counts must still invert; only the first word is required to
	// change.
	for (int rounds : {1, 7, 64}) {
		IUINT32 v[2] = {0x12345678, 0x9abcdef0};
		CRYPTO_XTEA_Encipher(rounds, key, v);
		EXPECT_NE(v[0], 0x12345678u) << rounds;
		CRYPTO_XTEA_Decipher(rounds, key, v);
		EXPECT_EQ(v[0], 0x12345678u) << rounds;
		EXPECT_EQ(v[1], 0x9abcdef0u) << rounds;
	}
	// For zero and negative counts only the pair is checked: enciphering then deciphering must
	// restore both words.
	for (int rounds : {0, -5}) {
		IUINT32 v[2] = {7, 8};
		CRYPTO_XTEA_Encipher(rounds, key, v);
		CRYPTO_XTEA_Decipher(rounds, key, v);
		EXPECT_EQ(v[0], 7u);
		EXPECT_EQ(v[1], 8u);
	}
}

namespace {

// unsigned __int128 is a compiler extension; it holds any product of two 64-bit values, so the
// reference arithmetic cannot overflow.
typedef unsigned __int128 u128;

// Square-and-multiply over the exponent's bits from lowest up, reducing mod c in 128 bits each
// step. Example: a=2, b=10, c=1000 multiplies in base 4 and base 256, giving 1024 % 1000 = 24.
IUINT64 ReferencePowMod(IUINT64 a, IUINT64 b, IUINT64 c)
{
	// Starting from 1 % c makes a modulus of 1 return 0 even when b is 0.
	u128 result = 1 % c, base = a % c;
	for (; b; b >>= 1) {
		if (b & 1) result = result * base % c;
		base = base * base % c;
	}
	return (IUINT64)result;
}

}  // namespace

TEST(KeyExchange, ModularArithmeticHoldsForModuliNearTwoToTheSixtyFour)
{
	const IUINT64 big = 0xFFFFFFFFFFFFFFC5ull;  // largest 64-bit prime
	struct {
		IUINT64 a, b, c;
	} cases[] = {
		{2, 10, 1000},
		{0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, big},
		{big - 1, 3, big},
		{0x123456789abcdef0ull, 0xfedcba9876543210ull, DH_MODULUS},
		{DH_MODULUS + 5, 77, DH_MODULUS},  // a >= c is reduced first
		{5, 0x7FFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull},
	};
	for (const auto &c : cases) {
		// Both functions are compared with 128-bit arithmetic, so operands near 2^64 expose any
		// overflow in their intermediate products.
		EXPECT_EQ(DH_MulMod(c.a, c.b, c.c), (IUINT64)((u128)c.a * c.b % c.c)) << c.a;
		EXPECT_EQ(DH_PowerMod(c.a, c.b, c.c), ReferencePowMod(c.a, c.b, c.c)) << c.a;
	}
	EXPECT_EQ(DH_PowerMod(12345, 0, DH_MODULUS), 1u);
	EXPECT_EQ(DH_PowerMod(12345, 1, DH_MODULUS), 12345u);
	EXPECT_EQ(DH_PowerMod(0, 99, DH_MODULUS), 0u);
	// DH_MODULUS + 1 reduces to 1, and 1 to any power is 1.
	EXPECT_EQ(DH_PowerMod(DH_MODULUS + 1, 99, DH_MODULUS), 1u);
}

TEST(KeyExchange, BothSidesReachTheSameKeyOverTheTextForm)
{
	for (int round = 0; round < 8; round++) {
		// Each side picks a private value and publishes DH_Exchange of it as hex text; the peer
		// parses that text back before calling DH_Final.
		IUINT64 a = DH_Random(), b = DH_Random();
		// 16 hex digits plus the terminating NUL.
		char ta[17], tb[17];
		DH_U64_TO_STR(DH_Exchange(a), ta);
		DH_U64_TO_STR(DH_Exchange(b), tb);
		IUINT64 ra = 0, rb = 0;
		DH_STR_TO_U64(tb, &rb);
		DH_STR_TO_U64(ta, &ra);
		EXPECT_EQ(DH_Final(a, rb), DH_Final(b, ra));
		// a*b can exceed 64 bits, so the exponent is formed in 128 bits and reduced modulo
		// DH_MODULUS - 1 before the reference power.
		EXPECT_EQ(DH_Final(a, rb), ReferencePowMod(DH_GENERATOR, (IUINT64)((u128)a * b % (DH_MODULUS - 1)), DH_MODULUS));
	}
}

TEST(KeyExchange, PrivateKeysUseThirtyOneBitWordsAndDoNotFollowTheCGenerator)
{
	std::set<IUINT64> seen;
	for (int i = 0; i < 16; i++) {
		// Reseeding the C generator to the same value before every call means the set would hold a
		// single key if DH_Random drew from rand().
		srand(1);
		IUINT64 key = DH_Random();
		// The mask has bits 63 and 31 set; both being clear fits a key built from two 31-bit
		// words.
		EXPECT_EQ(key & 0x8000000080000000ull, 0u);
		seen.insert(key);
	}
	// reseeding the C library's generator must not repeat a secret
	EXPECT_GT(seen.size(), 1u);
}

TEST(KeyExchange, PublicValueText)
{
	struct {
		IUINT64 value;
		const char *text;
	} cases[] = {
		{1, "0000000000000001"},
		{0, "0000000000000000"},
		{0xFFFFFFFFFFFFFFFFull, "ffffffffffffffff"},
		{0x0123456789abcdefull, "0123456789abcdef"},
	};
	for (const auto &c : cases) {
		char text[18];
		// Filling with 'X' makes a missing terminator show up as trailing X characters in the
		// comparison.
		memset(text, 'X', sizeof(text));
		// DH_U64_TO_STR returns the buffer it was given, and for every case here writes 16
		// zero-padded lowercase digits.
		EXPECT_EQ(DH_U64_TO_STR(c.value, text), text);
		EXPECT_STREQ(text, c.text);
		// Starting from 7 shows the parse sets the value rather than leaving it.
		IUINT64 back = 7;
		DH_STR_TO_U64(text, &back);
		EXPECT_EQ(back, c.value);
	}
	struct {
		const char *text;
		IUINT64 value;
	} reads[] = {
		{"", 0},
		{"FFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFFull},
		{"aB", 0xAB},
		{"1g2", 0x102},            // an unknown character adds 0
		{"10000000000000001", 1},  // a 17th digit shifts the first out
	};
	// Each character shifts in four bits from the right: "1g2" gives ((1 << 4) + 0) << 4 | 2 =
	// 0x102, and in the 17-digit case the leading 1 is pushed past bit 63; the empty text resets 7
	// to 0.
	for (const auto &r : reads) {
		IUINT64 value = 7;
		DH_STR_TO_U64(r.text, &value);
		EXPECT_EQ(value, r.value) << r.text;
	}
}

TEST(Lcg, SequencesFromKnownSeeds)
{
	IUINT32 seed = 1;
	std::vector<IUINT32> msvc, c99;
	// The state is passed by pointer, so each call advances seed and the five values form one
	// sequence.
	for (int i = 0; i < 5; i++) msvc.push_back(random_std_msvc(&seed));
	EXPECT_EQ(msvc, (std::vector<IUINT32>{41, 18467, 6334, 26500, 19169}));
	// Reset to 1 so the second generator starts from the same seed.
	seed = 1;
	for (int i = 0; i < 5; i++) c99.push_back(random_std_c99(&seed));
	EXPECT_EQ(c99, (std::vector<IUINT32>{16838, 5758, 10113, 17515, 31051}));

	seed = 1;
	// From state 1 the step is 1 * 48271, and the returned value is the new state itself.
	EXPECT_EQ(random_std_cpp(&seed), 48271u);
	EXPECT_EQ(seed, 48271u);
	seed = 0;
	// A state of 0 does not stay at zero; 530981 is the expected first value from it.
	EXPECT_EQ(random_std_cpp(&seed), 530981u);
	seed = 1;
	IUINT32 last = 0;
	// The 10000th value from seed 1 is compared.
	for (int i = 0; i < 10000; i++) last = random_std_cpp(&seed);
	EXPECT_EQ(last, 399268537u);
}

TEST(Lcg, MinimalStandardStepAgreesWithDirectArithmeticForAnyState)
{
	const IUINT64 m = 2147483647;
	// 44487 and 44488 straddle 2147483647 / 48271 rounded down, which is 44488; 2147483647 and
	// above lie outside the modulus, so the step must reduce any 32-bit state.
	for (IUINT32 s : {2u, 44487u, 44488u, 2147483646u, 2147483647u, 2147483648u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
		IUINT32 seed = s;
		// Direct 64-bit product then remainder; for state 2 that is 96542.
		EXPECT_EQ(random_std_cpp(&seed), (IUINT32)((IUINT64)s * 48271 % m)) << s;
	}
}

TEST(ShuffleBag, EachRoundDealsEveryNumberOnceAndSeedsReproduce)
{
	IUINT32 state[5];
	RANDOM_BOX box;
	// The box keeps its bag in the caller's five-word array and is seeded separately before
	// drawing.
	RANDOM_BOX_Init(&box, state, 5);
	RANDOM_BOX_Seed(&box, 12345);
	std::vector<IUINT32> first, all;
	for (int round = 0; round < 4; round++) {
		std::vector<IUINT32> dealt;
		// Five draws empty one round of the bag, so sorted they must be exactly 0 to 4.
		for (int i = 0; i < 5; i++) dealt.push_back(RANDOM_BOX_Next(&box));
		all.insert(all.end(), dealt.begin(), dealt.end());
		std::sort(dealt.begin(), dealt.end());
		EXPECT_EQ(dealt, (std::vector<IUINT32>{0, 1, 2, 3, 4})) << round;
	}
	// not dealt in counting order every round
	EXPECT_NE(std::vector<IUINT32>(all.begin(), all.begin() + 5),
		std::vector<IUINT32>(all.begin() + 5, all.begin() + 10));

	IUINT32 state2[5];
	RANDOM_BOX again;
	RANDOM_BOX_Init(&again, state2, 5);
	// A second box with its own storage and the same seed must repeat all 20 draws in order.
	RANDOM_BOX_Seed(&again, 12345);
	for (size_t i = 0; i < all.size(); i++) EXPECT_EQ(RANDOM_BOX_Next(&again), all[i]) << i;

	IUINT32 one[1];
	RANDOM_BOX single;
	// A one-entry bag can only deal 0, even without a seed.
	RANDOM_BOX_Init(&single, one, 1);
	for (int i = 0; i < 3; i++) EXPECT_EQ(RANDOM_BOX_Next(&single), 0u);
}

TEST(ShuffleBagDeathTest, EmptyBagStops)
{
	IUINT32 state[1];
	RANDOM_BOX box;
	// A size of 0 is rejected by an assertion whose text includes "size > 0".
	EXPECT_DEATH(RANDOM_BOX_Init(&box, state, 0), "size > 0");
}

TEST(Pcg, PublishedSequenceFromSeedAndStream)
{
	RANDOM_PCG pcg;
	// 42 is the seed and 54 the stream selector.
	RANDOM_PCG_Init(&pcg, 42, 54);
	const IUINT32 expect[] = {0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293, 0xbfa4784b, 0xcbed606e};
	for (IUINT32 value : expect) EXPECT_EQ(RANDOM_PCG_Next(&pcg), value);

	// RANDOM_PCG_INITIALIZER gives a fixed state and increment without an Init call.
	RANDOM_PCG fixed = RANDOM_PCG_INITIALIZER;
	EXPECT_EQ(fixed.state, 0x853c49e6748fea9bull);
	EXPECT_EQ(fixed.inc, 0xda3e39cb94b95bdbull);
}

TEST(Pcg, RangeIsUnbiasedAndSmallBoundsDoNotStep)
{
	RANDOM_PCG pcg;
	RANDOM_PCG_Init(&pcg, 7, 3);
	// Bounds 0 and 1 return 0 without drawing, so the state is compared before and after.
	for (IUINT32 bound : {0u, 1u}) {
		RANDOM_PCG before = pcg;
		EXPECT_EQ(RANDOM_PCG_RANGE(&pcg, bound), 0u);
		EXPECT_EQ(pcg.state, before.state);
	}
	// Bound 6 must give values below 6 on each of 200 draws.
	for (int i = 0; i < 200; i++) EXPECT_LT(RANDOM_PCG_RANGE(&pcg, 6), 6u);

	// with bound 2^31 + 1 every draw below 2^31 - 1 is rejected
	const IUINT32 bound = 0x80000001u;
	// The rejection threshold (2^32 - bound) % bound works out to (2^31 - 1) % (2^31 + 1) =
	// 0x7FFFFFFF.
	for (int i = 0; i < 50; i++) {
		// probe is a copy that repeats the rejection loop by hand; the real generator must then
		// return raw % bound and reach the same state, so it took the same number of steps.
		RANDOM_PCG probe = pcg;
		IUINT32 raw;
		do raw = RANDOM_PCG_Next(&probe);
		while (raw < 0x7FFFFFFFu);
		EXPECT_EQ(RANDOM_PCG_RANGE(&pcg, bound), raw % bound);
		EXPECT_EQ(pcg.state, probe.state);
	}
}
