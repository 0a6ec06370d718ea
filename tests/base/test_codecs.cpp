// Base64, base32 and base16 against RFC 4648, and RC4 on a bare box.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "system/imembase.h"
#include "system/imemdata.h"

namespace {

// A null output pointer asks for the needed size; otherwise both return the number of characters
// or bytes written.
typedef ilong (*Encoder)(const void *, ilong, char *);
typedef ilong (*Decoder)(const char *, ilong, void *);

struct Codec {
	const char *name;
	Encoder encode;
	Decoder decode;
	// base64 and base32 write a NUL after nonempty text and base16 does not, so the helpers count
	// one extra byte only where it is set.
	bool writes_nul;
};

const Codec kCodecs[] = {
	{"base64", ibase64_encode, ibase64_decode, true},
	{"base32", ibase32_encode, ibase32_decode, true},
	{"base16", ibase16_encode, ibase16_decode, false},
};

const unsigned char kSentinel = 0xA5;

// Encodes into a sentinel-filled buffer of the size the null call
// reports and checks nothing beyond the reported text was touched.
std::string encode(const Codec &codec, const std::string &data)
{
	// The null call's size must cover the text plus any NUL; one more sentinel byte is added so a
	// write just past that size is caught.
	ilong need = codec.encode(data.data(), (ilong)data.size(), nullptr);
	std::vector<char> out((size_t)need + 1, (char)kSentinel);
	ilong n = codec.encode(data.data(), (ilong)data.size(), out.data());
	EXPECT_LE(n + (codec.writes_nul && n > 0 ? 1 : 0), need) << codec.name;
	size_t used = (size_t)n + (codec.writes_nul && n > 0 ? 1 : 0);
	if (codec.writes_nul && n > 0) {
		EXPECT_EQ(out[(size_t)n], 0) << codec.name;
	}
	for (size_t i = used; i < out.size(); i++) {
		EXPECT_EQ((unsigned char)out[i], kSentinel) << codec.name << " wrote past its text";
	}
	// The returned string excludes the NUL.
	return std::string(out.data(), (size_t)n);
}

// Decodes likewise: nothing past the reported byte count may change.
std::string decode(const Codec &codec, const std::string &text)
{
	// The size comes from the same text, then 8 extra sentinel bytes catch writes beyond it.
	ilong need = codec.decode(text.c_str(), (ilong)text.size(), nullptr);
	std::vector<unsigned char> out((size_t)need + 8, kSentinel);
	ilong n = codec.decode(text.c_str(), (ilong)text.size(), out.data());
	EXPECT_LE(n, need) << codec.name;
	for (size_t i = (size_t)n; i < out.size(); i++) {
		EXPECT_EQ(out[i], kSentinel) << codec.name << " wrote past its bytes for '" << text << "'";
	}
	return std::string((const char *)out.data(), (size_t)n);
}

}  // namespace

TEST(Codecs, Rfc4648TestVectors)
{
	struct {
		const char *data, *b64, *b32, *b16;
	} cases[] = {
		{"", "", "", ""},
		{"f", "Zg==", "MY======", "66"},
		{"fo", "Zm8=", "MZXQ====", "666F"},
		{"foo", "Zm9v", "MZXW6===", "666F6F"},
		{"foob", "Zm9vYg==", "MZXW6YQ=", "666F6F62"},
		{"fooba", "Zm9vYmE=", "MZXW6YTB", "666F6F6261"},
		{"foobar", "Zm9vYmFy", "MZXW6YTBOI======", "666F6F626172"},
	};
	for (const auto &c : cases) {
		// Order matches kCodecs: base64, base32, base16.
		const char *texts[] = {c.b64, c.b32, c.b16};
		for (int k = 0; k < 3; k++) {
			EXPECT_EQ(encode(kCodecs[k], c.data), texts[k]) << kCodecs[k].name << " of " << c.data;
			EXPECT_EQ(decode(kCodecs[k], texts[k]), c.data) << kCodecs[k].name << " of " << texts[k];
		}
	}
}

TEST(Codecs, RandomBytesRoundTripWithinReportedSizes)
{
	// Fixed seed so a failing length repeats from run to run.
	std::mt19937 rng(7);
	// Lengths 0 to 199 cover every remainder of the 3-byte and 5-byte groups many times over.
	for (int length = 0; length < 200; length++) {
		std::string data((size_t)length, '\0');
		for (char &c : data) c = (char)(rng() & 0xFF);
		for (const Codec &codec : kCodecs) {
			std::string text = encode(codec, data);
			EXPECT_EQ(decode(codec, text), data) << codec.name << " length " << length;
		}
	}
}

TEST(Codecs, Base64DecoderSkipsNoiseAndStopsAtPadding)
{
	struct {
		const char *text;
		std::string bytes;
	} cases[] = {
		{"Zm9v\r\nYmFy", "foobar"},
		{"Z m 9 v\tY m F y", "foobar"},
		{"Zm9vYQ", "foo"},         // an unpadded final group is dropped
		{"Zm9vYg==Zm9v", "foob"},  // padding ends the text
		{"Zm8=ignored", "fo"},
		{"==AA", std::string(3, '\0')},  // "=" early on counts as zero
		{"*&^%", ""},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(decode(kCodecs[0], c.text), c.bytes) << c.text;
	}
	// a size below 0 reads up to the NUL
	unsigned char out[8];
	EXPECT_EQ(ibase64_decode("Zm9v", -1, out), 3);
	// The estimate counts (4 + 7) / 4 = 2 groups of 3, so 6 bytes, an upper bound on the 3
	// actually written.
	EXPECT_EQ(ibase64_decode("Zm9v", -1, nullptr), ((4 + 7) / 4) * 3);
	// Size 0 reads nothing, unlike a negative size.
	EXPECT_EQ(ibase64_decode("Zm9v", 0, out), 0);
}

TEST(Codecs, Base32AndBase16DecodersAcceptCaseAndSkipOtherCharacters)
{
	EXPECT_EQ(decode(kCodecs[1], "mzxw6ytboi======"), "foobar");
	EXPECT_EQ(decode(kCodecs[1], "MZXW 6YTB\nOI"), "foobar");
	// The leftover 6 bits after the three bytes are dropped.
	EXPECT_EQ(decode(kCodecs[1], "MZXW6Y"), "foo");  // 30 bits: three whole bytes

	EXPECT_EQ(decode(kCodecs[2], "01 ab"), std::string("\x01\xab", 2));
	EXPECT_EQ(decode(kCodecs[2], "0:1-A:b"), std::string("\x01\xab", 2));
	EXPECT_EQ(decode(kCodecs[2], "abc"), "\xab");  // the unpaired digit is dropped
	// Characters outside the hex digits are skipped, so "zz" yields nothing.
	EXPECT_EQ(decode(kCodecs[2], "zz"), "");

	// base16 writes exactly two digits per byte and no NUL
	char out[5] = {'x', 'x', 'x', 'x', 'x'};
	const unsigned char bytes[] = {0x01, 0xAB};
	EXPECT_EQ(ibase16_encode(bytes, 2, out), 4);
	// The fifth character keeps its 'x'.
	EXPECT_EQ(std::string(out, 5), "01ABx");
	EXPECT_EQ(ibase16_encode(bytes, 0, out), 0);
	// The null call with a null input still reports two digits per byte.
	EXPECT_EQ(ibase16_encode(nullptr, 3, nullptr), 6);
}

TEST(Codecs, NullCallSizesCoverLineBreakAllowance)
{
	struct {
		ilong size, b64, b32;
	} cases[] = {
		{0, 0, 0},
		{1, 4 + 0 + 1, 8 + 0 + 1},
		{57, 76 + 0 + 1, 96 + 1 + 1},
		{58, 80 + 1 + 1, 96 + 1 + 1},
	};
	for (const auto &c : cases) {
		// Each expected size is text length, then a line-break allowance, then one for the NUL;
		// the allowance is 0 at 76 characters and 1 at 80 or 96.
		EXPECT_EQ(ibase64_encode(nullptr, c.size, nullptr), c.b64) << c.size;
		EXPECT_EQ(ibase32_encode(nullptr, c.size, nullptr), c.b32) << c.size;
	}
	// For 8 characters, (8 + 15) / 8 = 2 groups of 5 bytes, so 10.
	EXPECT_EQ(ibase32_decode("ABCDEFGH", -1, nullptr), ((8 + 15) / 8) * 5);
	// "ABCDE" holds two whole digit pairs.
	EXPECT_EQ(ibase16_decode("ABCDE", -1, nullptr), 2);
}

//---------------------------------------------------------------------
// RC4 on a bare box
//---------------------------------------------------------------------
namespace {

// Holds the 256-byte permutation and the two indices that icrypt_rc4_crypt advances, so successive
// apply calls continue one keystream.
struct Rc4 {
	unsigned char box[256];
	int x, y;
	explicit Rc4(const std::string &key)
	{
		icrypt_rc4_init(box, &x, &y, (const unsigned char *)key.data(), (ilong)key.size());
	}
	std::string apply(const std::string &in)
	{
		std::string out(in.size(), '\0');
		// &out[0] is writable contiguous storage of in.size() bytes.
		icrypt_rc4_crypt(box, &x, &y, (const unsigned char *)in.data(), (unsigned char *)&out[0], (ilong)in.size());
		return out;
	}
};

std::string hex(const std::string &bytes)
{
	// base16 writes no NUL, so a string sized by the null call is filled exactly.
	std::string out((size_t)ibase16_encode(bytes.data(), (ilong)bytes.size(), nullptr), '\0');
	ibase16_encode(bytes.data(), (ilong)bytes.size(), &out[0]);
	return out;
}

}  // namespace

TEST(Rc4Box, PublishedVectors)
{
	struct {
		const char *key, *plain, *cipher;
	} cases[] = {
		{"Key", "Plaintext", "BBF316E8D940AF0AD3"},
		{"Wiki", "pedia", "1021BF0420"},
		{"Secret", "Attack at dawn", "459448701A190F4FA514250A38D4"},
	};
	for (const auto &c : cases) {
		Rc4 rc4(c.key);
		// Output is compared as the uppercase hex that ibase16_encode produces.
		EXPECT_EQ(hex(rc4.apply(c.plain)), c.cipher) << c.key;
	}
}

TEST(Rc4Box, KeystreamContinuesAcrossCallsAndInPlace)
{
	std::string data(1000, '\0');
	// Byte i is i * 31 cut to 8 bits, so the data is not constant.
	for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 31);
	Rc4 whole("stream key"), pieces("stream key");
	std::string once = whole.apply(data);
	// Pieces of 1, 500 and 499 bytes must give the same bytes as one call.
	std::string split = pieces.apply(data.substr(0, 1));
	split += pieces.apply(data.substr(1, 500));
	split += pieces.apply(data.substr(501));
	EXPECT_TRUE(split == once);

	Rc4 inplace("stream key");
	std::string buffer = data;
	// The same pointer is input and output, the in-place case.
	icrypt_rc4_crypt(inplace.box, &inplace.x, &inplace.y, (unsigned char *)&buffer[0],
		(unsigned char *)&buffer[0], (ilong)buffer.size());
	EXPECT_TRUE(buffer == once);
	Rc4 back("stream key");
	EXPECT_TRUE(back.apply(once) == data);
}

TEST(Rc4Box, NoKeyPassesBytesThroughAndEmptyCallsChangeNothing)
{
	Rc4 none("");
	// An empty key leaves both indices at -1, the pass-through state.
	EXPECT_EQ(none.x, -1);
	EXPECT_EQ(none.y, -1);
	EXPECT_EQ(none.apply("clear text"), "clear text");

	Rc4 keyed("k");
	unsigned char before[256];
	// Snapshot of the permutation, so zero and negative lengths can be shown to leave it
	// untouched.
	memcpy(before, keyed.box, sizeof(before));
	unsigned char byte = 7;
	icrypt_rc4_crypt(keyed.box, &keyed.x, &keyed.y, &byte, &byte, 0);
	icrypt_rc4_crypt(keyed.box, &keyed.x, &keyed.y, &byte, &byte, -3);
	EXPECT_EQ(byte, 7);
	// A freshly keyed box starts with both indices at 0, and neither call moved them.
	EXPECT_EQ(keyed.x, 0);
	EXPECT_EQ(keyed.y, 0);
	EXPECT_EQ(memcmp(before, keyed.box, sizeof(before)), 0);
}
