// Digests and checksums against published vectors, plus the incremental
// interfaces' behaviour at block boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "system/isecure.h"

namespace {

struct DigestCase {
	std::string input;
	const char *md5;
	const char *sha1;
};

// Inputs run from empty to a million bytes, and each case carries its expected hexadecimal MD5 and
// SHA-1 digests.
std::vector<DigestCase> DigestCases()
{
	return {
		{"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
		{"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
		{"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "c12252ceda8be8994d5fa0290a47231c1d16aae3"},
		{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
			"8215ef0796a20bcaaae116d3876c664a", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
		{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
			"57edf4a22be3c955ac49da2e2107b67a", "50abf5706a150990a08b2c5ea40fa0e585554732"},
		{std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
			"34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
	};
}

// Feeds text in chunks of piece bytes, with std::min cutting the last chunk to what remains. The
// 16-byte digest is then formatted as 32 hex digits plus a terminator in hex. seed goes straight
// to HASH_MD5_Init.
std::string Md5Pieces(const std::string &text, size_t piece, IUINT32 seed = 0)
{
	HASH_MD5_CTX ctx;
	unsigned char digest[16];
	char hex[33];
	HASH_MD5_Init(&ctx, seed);
	for (size_t pos = 0; pos < text.size(); pos += piece) {
		size_t n = std::min(piece, text.size() - pos);
		HASH_MD5_Update(&ctx, text.data() + pos, n);
	}
	HASH_MD5_Final(&ctx, digest);
	return hash_digest_to_string(digest, 16, hex);
}

// Works like Md5Pieces for SHA-1, with a 20-byte digest and a 41-byte text buffer.
std::string Sha1Pieces(const std::string &text, size_t piece)
{
	HASH_SHA1_CTX ctx;
	unsigned char digest[20];
	char hex[41];
	HASH_SHA1_Init(&ctx);
	for (size_t pos = 0; pos < text.size(); pos += piece) {
		size_t n = std::min(piece, text.size() - pos);
		HASH_SHA1_Update(&ctx, text.data() + pos, n);
	}
	HASH_SHA1_Final(&ctx, digest);
	return hash_digest_to_string(digest, 20, hex);
}

}  // namespace

TEST(Digests, OneCallFormsMatchPublishedVectors)
{
	for (const DigestCase &c : DigestCases()) {
		char md5[33], sha1[41];
		// Only the first 20 characters are traced, so the million-byte case is not printed whole.
		SCOPED_TRACE(c.input.substr(0, 20));
		// The one-call forms return the caller's buffer, which is checked by comparing the
		// returned pointer before the text.
		EXPECT_EQ(hash_md5sum(c.input.data(), c.input.size(), md5), md5);
		EXPECT_STREQ(md5, c.md5);
		EXPECT_EQ(hash_sha1sum(c.input.data(), c.input.size(), sha1), sha1);
		EXPECT_STREQ(sha1, c.sha1);
	}
}

TEST(Digests, PiecewiseFeedingGivesTheSameDigest)
{
	// lengths around the 56-byte padding limit and the 64-byte block
	std::string text;
	for (int i = 0; i < 300; i++) text.push_back((char)(i * 7 + 3));
	// 55 bytes plus the 0x80 pad byte and the 8-byte length fill one 64-byte block exactly. At 56
	// the length no longer fits and a second block is needed; 119 and 120 repeat that edge one
	// block later.
	for (size_t total : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 300u}) {
		std::string part = text.substr(0, total);
		// With nullptr the text lands in a shared buffer, so it is copied into a std::string at
		// once, before another call overwrites it.
		std::string md5_whole = hash_md5sum(part.data(), part.size(), nullptr);
		std::string sha1_whole = hash_sha1sum(part.data(), part.size(), nullptr);
		// Piece 1 crosses every boundary byte by byte, while 63, 64 and 65 make chunks end just
		// before, at and just after a block edge.
		for (size_t piece : {1u, 63u, 64u, 65u}) {
			SCOPED_TRACE(testing::Message() << "total " << total << " piece " << piece);
			EXPECT_EQ(Md5Pieces(part, piece), md5_whole);
			EXPECT_EQ(Sha1Pieces(part, piece), sha1_whole);
		}
	}
}

TEST(Digests, Md5InitParameterPerturbsTheState)
{
	// Seed 0 gives the standard digest; a nonzero seed changes the starting state and so the
	// digest.
	EXPECT_EQ(Md5Pieces("abc", 3, 0), "900150983cd24fb0d6963f7d28e17f72");
	EXPECT_NE(Md5Pieces("abc", 3, 1), "900150983cd24fb0d6963f7d28e17f72");

	HASH_MD5_CTX ctx;
	HASH_MD5_Init(&ctx, 0xFFFFFFFFu);
	// u32 arithmetic: 0x67452301 + 11 * (2^32 - 1) wraps to 0x67452301 - 11
	EXPECT_EQ(ctx.buf[0], 0x67452301u - 11u);
	// Word 3 wraps the same way with 97 in place of 11: 0x10325476 + 97 * (2^32 - 1) equals
	// 0x10325476 - 97 modulo 2^32.
	EXPECT_EQ(ctx.buf[3], 0x10325476u - 97u);
}

TEST(Digests, Sha1FinalClearsContextButMd5FinalKeepsIt)
{
	HASH_SHA1_CTX sha;
	unsigned char digest[20];
	HASH_SHA1_Init(&sha);
	HASH_SHA1_Update(&sha, "abc", 3);
	HASH_SHA1_Final(&sha, digest);
	const unsigned char *raw = reinterpret_cast<const unsigned char *>(&sha);
	// SHA-1 final wipes every byte of its context, checked over the whole sizeof(sha).
	for (size_t i = 0; i < sizeof(sha); i++) ASSERT_EQ(raw[i], 0) << "byte " << i;

	HASH_MD5_CTX md5;
	HASH_MD5_Init(&md5, 0);
	HASH_MD5_Update(&md5, "abc", 3);
	HASH_MD5_Final(&md5, digest);
	EXPECT_EQ(md5.buf[0], 0x98500190u);  // first digest word, little-endian
	// MD5 final leaves the digest words in buf and the nonzero count in i.
	EXPECT_NE(md5.i[0], 0u);
}

TEST(Digests, DigestTextAndDefaultBuffers)
{
	const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
	char out[16];
	memset(out, 'x', sizeof(out));
	// Each byte becomes two lowercase hex digits followed by a terminator. out is prefilled with
	// 'x', so a missing terminator would show.
	EXPECT_STREQ(hash_digest_to_string(bytes, 4, out), "000fa5ff");
	// A zero or negative length yields an empty string.
	EXPECT_STREQ(hash_digest_to_string(bytes, 0, out), "");
	EXPECT_STREQ(hash_digest_to_string(bytes, -3, out), "");

	// without a caller buffer the text lands in one buffer per kind
	char *m1 = hash_md5sum("a", 1, nullptr);
	char *s1 = hash_sha1sum("a", 1, nullptr);
	EXPECT_NE(m1, s1);
	EXPECT_STREQ(m1, "0cc175b9c0f1b6a831c399e269772661");
	// A later MD5 call without a buffer returns the same pointer, so m1's text is overwritten;
	// that is why m1 was checked first.
	EXPECT_EQ(hash_md5sum("b", 1, nullptr), m1);
	EXPECT_STREQ(s1, "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8");
}

TEST(Checksums, Crc32MatchesIeeeValues)
{
	struct {
		const char *text;
		IUINT32 crc;
	} cases[] = {
		{"", 0},
		{"a", 0xe8b7be43u},
		{"123456789", 0xcbf43926u},
		{"The quick brown fox jumps over the lazy dog", 0x414fa339u},
	};
	for (const auto &c : cases) {
		// The empty input gives 0.
		EXPECT_EQ(hash_crc32(c.text, strlen(c.text)), c.crc) << c.text;
	}
	// Spot checks of the shared lookup table at its first, second and last entries.
	EXPECT_EQ(crc_32_tab[0], 0u);
	EXPECT_EQ(crc_32_tab[1], 0x77073096u);
	EXPECT_EQ(crc_32_tab[255], 0x2d02ef8du);
}

TEST(Checksums, ByteSumIsUnsignedAndWraps)
{
	const unsigned char high[] = {0x80, 0xff, 0x01};
	// 0x80 and 0xff count as 128 and 255, not as negative chars: 128 + 255 + 1 = 384.
	EXPECT_EQ(hash_checksum(high, 3), 128u + 255u + 1u);
	EXPECT_EQ(hash_checksum(high, 0), 0u);

	// 17 million bytes of 0xff pass 2^32 once
	std::vector<unsigned char> many(17000000, 0xff);
	// 17,000,000 * 255 = 4,335,000,000, which exceeds 2^32 - 1, so the 32-bit sum must equal
	// 4,335,000,000 - 2^32 = 40,032,704.
	IUINT64 exact = (IUINT64)many.size() * 255u;
	EXPECT_EQ(hash_checksum(many.data(), many.size()), (IUINT32)exact);
	EXPECT_GT(exact, 0xFFFFFFFFull);
}
