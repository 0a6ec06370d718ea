// Number conversion, C-string helpers, escaping and ib_string.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "system/imembase.h"
#include "system/imemdata.h"

//---------------------------------------------------------------------
// Text to integer
//---------------------------------------------------------------------
TEST(TextToInteger, Signed32)
{
	// Each row gives the input text, the base passed in, the expected value and the offset of the
	// end pointer. Base 0 lets a prefix choose the base: "0x" gives hex, "0b" binary and a leading
	// "0" octal. So "09" stops after the "0" and "0x" alone gives 0 with both characters consumed.
	// Overflow saturates at the type's limits. Sign runs keep the last sign ("+-5" is -5), but
	// "--5" stops at the first minus. A base of 1 or 37 parses nothing.
	struct {
		const char *text;
		int base;
		IINT32 value;
		// When nothing parses, the end pointer equals the text start, so this is 0, as for "xyz"
		// or "".
		int end;  // characters consumed
	} cases[] = {
		{"  -0x1A", 0, -26, 7},
		{"0b101", 0, 5, 5},
		{"017", 0, 15, 3},
		{"09", 0, 0, 1},
		{"0x", 0, 0, 2},
		{"1a", 16, 26, 2},
		{"0XfF", 16, 255, 4},
		{"0b11", 2, 3, 4},
		{"zz", 36, 35 * 36 + 35, 2},
		{"Zz", 36, 35 * 36 + 35, 2},
		{"\t\n 42abc", 10, 42, 5},
		{"-5", 10, -5, 2},
		{"+-5", 10, -5, 3},
		{"-+5", 10, -5, 3},
		{"++5", 10, 5, 3},
		{"--5", 10, 0, 1},
		{"2147483647", 10, 2147483647, 10},
		{"2147483648", 10, 2147483647, 10},
		{"-2147483648", 10, INT32_MIN, 11},
		{"-2147483649", 10, INT32_MIN, 11},
		{"99999999999999999999x", 10, 2147483647, 20},
		{"-99999999999999999999", 10, INT32_MIN, 21},
		{"xyz", 10, 0, 0},
		{"xyz", 37, 0, 0},
		{"  12", 1, 0, 0},
		{"", 10, 0, 0},
	};
	// Each case is parsed twice, with and without an end pointer, so the value must not depend on
	// the end pointer being requested.
	for (const auto &c : cases) {
		const char *end = nullptr;
		EXPECT_EQ(istrtol(c.text, &end, c.base), c.value) << c.text << " base " << c.base;
		EXPECT_EQ(end - c.text, c.end) << c.text << " base " << c.base;
		EXPECT_EQ(istrtol(c.text, nullptr, c.base), c.value) << c.text << " without end pointer";
	}
}

// The unsigned parsers give 0 for a leading minus rather than wrapping. Every width saturates at
// its maximum, or at its minimum for the signed ones.
TEST(TextToInteger, UnsignedAnd64Bit)
{
	const char *end;
	EXPECT_EQ(istrtoul("4294967295", &end, 10), 4294967295u);
	EXPECT_EQ(istrtoul("4294967296", &end, 10), 4294967295u);
	// After an overflow the end pointer still reaches the NUL, so digits past the point of
	// saturation are consumed.
	EXPECT_EQ(*end, 0);
	EXPECT_EQ(istrtoul("-1", &end, 10), 0u);
	EXPECT_EQ(istrtoul("0xFFFFFFFF", nullptr, 0), 0xFFFFFFFFu);

	EXPECT_EQ(istrtoll("9223372036854775807", nullptr, 10), INT64_MAX);
	EXPECT_EQ(istrtoll("9223372036854775808", nullptr, 10), INT64_MAX);
	EXPECT_EQ(istrtoll("-9223372036854775808", nullptr, 10), INT64_MIN);
	EXPECT_EQ(istrtoll("-9223372036854775809", nullptr, 10), INT64_MIN);
	// A magnitude just past 32 bits checks that the 64-bit parser does not truncate.
	EXPECT_EQ(istrtoll("-4294967296", nullptr, 10), -4294967296LL);
	EXPECT_EQ(istrtoull("18446744073709551615", nullptr, 10), UINT64_MAX);
	EXPECT_EQ(istrtoull("18446744073709551616", &end, 10), UINT64_MAX);
	EXPECT_EQ(*end, 0);
	EXPECT_EQ(istrtoull("0x1234567890abcdef", nullptr, 0), 0x1234567890abcdefULL);
	EXPECT_EQ(istrtoull("-7", nullptr, 10), 0u);
}

//---------------------------------------------------------------------
// Integer to text
//---------------------------------------------------------------------
TEST(IntegerToText, WritesDigitsOrReportsLength)
{
	// Each case pairs a converter with its expected text. Called with a null buffer, it must
	// return the length it would write. Called with a buffer, it returns 0 and writes the
	// NUL-terminated text. For example, 1295 in base 36 is 35*36+35, giving "zz".
	struct {
		std::function<int(char *)> convert;
		const char *want;
	} cases[] = {
		{[](char *b) { return iltoa(-255, b, 16); }, "-ff"},
		{[](char *b) { return iultoa(0, b, 2); }, "0"},
		{[](char *b) { return iltoa(INT32_MIN, b, 10); }, "-2147483648"},
		{[](char *b) { return iultoa(0xFFFFFFFFu, b, 16); }, "ffffffff"},
		{[](char *b) { return illtoa(INT64_MIN, b, 10); }, "-9223372036854775808"},
		{[](char *b) { return iulltoa(UINT64_MAX, b, 2); },
			"1111111111111111111111111111111111111111111111111111111111111111"},
		{[](char *b) { return iltoa(1295, b, 36); }, "zz"},
	};
	for (const auto &c : cases) {
		// Eighty bytes hold the longest case: 64 binary digits plus the NUL.
		char buf[80];
		EXPECT_EQ(c.convert(nullptr), (int)strlen(c.want)) << c.want;
		EXPECT_EQ(c.convert(buf), 0);
		EXPECT_STREQ(buf, c.want);
	}
}

// The fixed seed makes any failure reproducible. The radix is 2 + (0..34), so every base from 2 to
// 36 is drawn. Each value is also truncated to 32 bits, so the 32-bit pair is checked on the same
// draws.
TEST(IntegerToText, RoundTripsThroughTextToInteger)
{
	std::mt19937_64 rng(7);
	char buf[80];
	for (int i = 0; i < 2000; i++) {
		IINT64 v = (IINT64)rng();
		int radix = 2 + (int)(rng() % 35);
		illtoa(v, buf, radix);
		EXPECT_EQ(istrtoll(buf, nullptr, radix), v) << buf << " radix " << radix;
		IINT32 w = (IINT32)v;
		iltoa(w, buf, radix);
		EXPECT_EQ(istrtol(buf, nullptr, radix), w) << buf << " radix " << radix;
	}
}

//---------------------------------------------------------------------
// C-string helpers
//---------------------------------------------------------------------
TEST(CStrings, CaseInsensitiveSearchAndCompare)
{
	// In "Content-Length: 12", "Length" starts at index 8 and "12" at index 16.
	const char *hay = "Content-Length: 12";
	EXPECT_EQ(istrcasestr(hay, "LENGTH"), hay + 8);
	EXPECT_EQ(istrcasestr(hay, "content"), hay);
	EXPECT_EQ(istrcasestr(hay, "12"), hay + 16);
	EXPECT_EQ(istrcasestr(hay, "123"), nullptr);
	// An empty or null needle matches at the start of the haystack.
	EXPECT_EQ(istrcasestr(hay, ""), hay);
	EXPECT_EQ(istrcasestr(hay, nullptr), hay);
	const char *aab = "aab";
	EXPECT_EQ(istrcasestr(aab, "AB"), aab + 1);  // retries after a partial match

	// At most n bytes are compared. A count of 0, or a null first argument, yields 0. In "abX"
	// against "ABx" with n = 2, the differing third byte is never reached.
	EXPECT_LT(istrncasecmp("ABC", "abd", 3), 0);
	EXPECT_EQ(istrncasecmp("ABC", "abc", 3), 0);
	EXPECT_EQ(istrncasecmp("ABC", "xyz", 0), 0);
	EXPECT_EQ(istrncasecmp(nullptr, "xyz", 3), 0);
	EXPECT_EQ(istrncasecmp("abX", "ABx", 2), 0);
	// folded to upper case: '_' (0x5F) sorts above 'A' but below 'a'
	EXPECT_GT(istrncasecmp("_", "a", 1), 0);
	// bytes compare as signed
	EXPECT_LT(istrncasecmp("\xC0", "A", 1), 0);
	// the NUL does not stop the comparison
	EXPECT_NE(istrncasecmp("a\0b", "a\0c", 3), 0);
}

// istrsep splits in place. The adjacent ";;" yields an empty token. After the last token the
// cursor becomes null, and further calls return null.
TEST(CStrings, SepAndStrip)
{
	// The text must be a writable array, because istrsep writes NULs over the delimiters.
	char text[] = "a,b;;c";
	char *p = text;
	std::vector<std::string> parts;
	while (char *tok = istrsep(&p, ",;")) parts.push_back(tok);
	EXPECT_EQ(parts, (std::vector<std::string>{"a", "b", "", "c"}));
	EXPECT_EQ(p, nullptr);
	EXPECT_EQ(istrsep(&p, ","), nullptr);

	// Any character listed in delim is trimmed from both ends in place, and the same buffer is
	// returned. Inner delimiters survive, and an input made only of delimiters becomes empty.
	struct {
		const char *in, *delim, *out;
	} strips[] = {
		{"  hello \t", " \t", "hello"},
		{"xxhixx", "x", "hi"},
		{"xxxx", "x", ""},
		{"", " ", ""},
		{"mid dle", " ", "mid dle"},
	};
	for (const auto &c : strips) {
		char buf[32];
		strcpy(buf, c.in);
		EXPECT_EQ(istrstrip(buf, c.delim), buf);
		EXPECT_STREQ(buf, c.out) << "'" << c.in << "'";
	}
}

//---------------------------------------------------------------------
// Escaping
//---------------------------------------------------------------------
namespace {

// The first pass, with a null output, reports the size to allocate. The buffer is pre-filled with
// '#' so that unwritten bytes stay visible. The written length must fall below that size and be
// followed by a NUL, so the reported size includes the terminator.
std::string Save(const std::string &in)
{
	ilong need = istrsave(in.data(), (ilong)in.size(), nullptr);
	std::vector<char> out((size_t)need, '#');
	ilong n = istrsave(in.data(), (ilong)in.size(), out.data());
	EXPECT_LT(n, need) << "reported size leaves no room for the NUL";
	EXPECT_EQ(out[(size_t)n], 0);
	return std::string(out.data(), (size_t)n);
}

// For every input, the sizing pass must report exactly the input length plus one. Decoding never
// lengthens text; for example, the four bytes "\x41" become one byte.
std::string Load(const std::string &in)
{
	ilong need = istrload(in.data(), (ilong)in.size(), nullptr);
	EXPECT_EQ(need, (ilong)in.size() + 1);
	std::vector<char> out((size_t)need, '#');
	ilong n = istrload(in.data(), (ilong)in.size(), out.data());
	EXPECT_EQ(out[(size_t)n], 0);
	return std::string(out.data(), (size_t)n);
}

}  // namespace

// The rows fix the Save rules. Tab, CR and LF become \t, \r and \n. A double quote is doubled, and
// so is a backslash. Other bytes below 0x20 become \x plus two upper-case hex digits, as 0x1F
// becomes "\x1F". 0x7F and every byte from 0x80 pass through unchanged.
TEST(Escaping, SaveEscapesControlsQuotesAndBackslashes)
{
	struct {
		std::string in, out;
	} cases[] = {
		{std::string("a\t\"\x01", 4), "a\\t\"\"\\x01"},
		{"\r\n", "\\r\\n"},
		{"\\\\", "\\\\\\\\"},
		{std::string("\x1f\x7f\x80\xff", 4), std::string("\\x1F\x7f\x80\xff", 7)},
		{"plain", "plain"},
		{"", ""},
	};
	for (const auto &c : cases) EXPECT_EQ(Save(c.in), c.out) << c.in;

	char out[16];
	// A length of -1 makes istrsave measure a NUL-terminated input. It returns the escaped length,
	// 2 here.
	EXPECT_EQ(istrsave("ab", -1, out), 2);
	EXPECT_STREQ(out, "ab");
}

// Random strings of 0 to 63 bytes, including NULs and high bytes, must survive Save then Load
// unchanged. The fixed seed keeps runs repeatable.
TEST(Escaping, LoadUndoesSaveForAnyBytes)
{
	std::mt19937 rng(99);
	for (int i = 0; i < 300; i++) {
		std::string in(rng() % 64, 0);
		for (char &ch : in) ch = (char)(rng() % 256);
		EXPECT_EQ(Load(Save(in)), in);
	}
}

TEST(Escaping, LoadAcceptsOtherEscapes)
{
	// Load also accepts \' and \", and \0 for a NUL byte. Hex escapes accept x or X with two
	// digits. An unknown escape, a trailing backslash or a short hex escape is copied as written.
	// Three quotes give two, because the doubled pair collapses and the lone third stays.
	struct {
		std::string in, out;
	} cases[] = {
		{"\\'\\\"", "'\""},
		{"a\\0b", std::string("a\0b", 3)},
		{"\\x41\\X4a", "AJ"},
		{"\\xG1", std::string("\x01", 1)},  // invalid high digit counts 0
		{"\\x4G", std::string("\x40", 1)},  // invalid low digit adds nothing
		{"\\x4", "\\x4"},                   // too short: copied
		{"\\q", "\\q"},
		{"end\\", "end\\"},
		{"\"\"\"", "\"\""},
	};
	for (const auto &c : cases) EXPECT_EQ(Load(c.in), c.out) << c.in;
}

//---------------------------------------------------------------------
// ib_string
//---------------------------------------------------------------------
TEST(IbString, SmallStringsStayInPlaceThenCapacityDoubles)
{
	// A new string uses its in-place buffer of capacity 14. The 15th character moves it to the
	// heap at twice that, 28. Resizing to 57 doubles again: 56 is still short, so capacity becomes
	// 112. Shrinking the size keeps the capacity. reserve(0) moves the text back in place once it
	// fits.
	ib_string *s = ib_string_new();
	EXPECT_EQ(s->ptr, s->sso);
	EXPECT_EQ(s->capacity, 14);
	for (int i = 0; i < 14; i++) ib_string_append_c(s, (char)('a' + i));
	EXPECT_EQ(s->ptr, s->sso);
	ib_string_append_c(s, 'o');
	EXPECT_NE(s->ptr, s->sso);
	EXPECT_EQ(s->capacity, 28);
	EXPECT_STREQ(s->ptr, "abcdefghijklmno");
	ib_string_resize(s, 57);
	EXPECT_EQ(s->capacity, 112);
	ib_string_resize(s, 3);
	EXPECT_EQ(s->capacity, 112);
	EXPECT_STREQ(s->ptr, "abc");
	ib_string_reserve(s, 0);  // back into the in-place buffer
	EXPECT_EQ(s->ptr, s->sso);
	EXPECT_STREQ(s->ptr, "abc");
	ib_string_delete(s);

	// A zero length ignores the data pointer, and a null source gives an empty string.
	ib_string *e = ib_string_new_size("xyz", 0);
	EXPECT_EQ(e->size, 0);
	EXPECT_STREQ(e->ptr, "");
	ib_string_delete(e);
	e = ib_string_new_from(nullptr);
	EXPECT_EQ(e->size, 0);
	ib_string_delete(e);
}

// Each row starts from a fresh string, and the op must return non-null exactly when ok. Insert
// accepts positions 0 through size; any other position fails and leaves the text unchanged. Erase
// clips a count that runs past the end, but fails at pos == size or with a count of 0. Rewrite
// clips to the existing text. At -2, the first two bytes of "xyAB" are dropped, so "AB" lands at
// 0. Past the end it writes nothing yet still succeeds.
TEST(IbString, EditsTable)
{
	enum Op {
		INSERT,
		ERASE,
		REWRITE,
		PREPEND,
		ASSIGN
	};
	struct {
		const char *start;
		Op op;
		int pos, size;
		const char *data;
		bool ok;
		const char *result;
	} cases[] = {
		{"hello", INSERT, 0, 2, ">>", true, ">>hello"},
		{"hello", INSERT, 5, 1, "!", true, "hello!"},
		{"hello", INSERT, 2, 3, "---", true, "he---llo"},
		{"hello", INSERT, 6, 1, "!", false, "hello"},
		{"hello", INSERT, -1, 1, "!", false, "hello"},
		{"hello", ERASE, 1, 2, nullptr, true, "hlo"},
		{"hello", ERASE, 2, 50, nullptr, true, "he"},
		{"hello", ERASE, 5, 1, nullptr, false, "hello"},
		{"hello", ERASE, 1, 0, nullptr, false, "hello"},
		{"hello", REWRITE, 1, 2, "EL", true, "hELlo"},
		{"hello", REWRITE, 3, 5, "LOOOO", true, "helLO"},
		{"hello", REWRITE, -2, 4, "xyAB", true, "ABllo"},
		{"hello", REWRITE, 9, 2, "zz", true, "hello"},
		{"world", PREPEND, 0, 6, "hello ", true, "hello world"},
		{"old", ASSIGN, 0, 20, "a longer replacement", true, "a longer replacement"},
	};
	for (const auto &c : cases) {
		ib_string *s = ib_string_new_from(c.start);
		ib_string *r = nullptr;
		switch (c.op) {
		case INSERT: r = ib_string_insert(s, c.pos, c.data, c.size); break;
		case ERASE: r = ib_string_erase(s, c.pos, c.size); break;
		case REWRITE: r = ib_string_rewrite_size(s, c.pos, c.data, c.size); break;
		case PREPEND: r = ib_string_prepend_size(s, c.data, c.size); break;
		case ASSIGN: r = ib_string_assign_size(s, c.data, c.size); break;
		}
		// The trace is declared after the switch but still labels every expectation that follows
		// it in this iteration.
		SCOPED_TRACE(testing::Message() << c.start << " op " << c.op << " pos " << c.pos);
		EXPECT_EQ(r != nullptr, c.ok);
		EXPECT_STREQ(s->ptr, c.result);
		EXPECT_EQ(s->size, (int)strlen(c.result));
		ib_string_delete(s);
	}
}

// Bytes are compared as unsigned, so 0x80 sorts above 0x7F. A proper prefix sorts first, and an
// embedded NUL counts as content, so "a\0" is above "a". The results are exactly -1, 0 or 1.
TEST(IbString, CompareIsUnsignedThenByLength)
{
	struct {
		std::string a, b;
		int result;
	} cases[] = {
		{"abc", "abc", 0},
		{"abc", "abd", -1},
		{"abd", "abc", 1},
		{"ab", "abc", -1},
		{"abc", "ab", 1},
		{"", "", 0},
		{"\x80", "\x7f", 1},
		{std::string("a\0", 2), "a", 1},
	};
	for (const auto &c : cases) {
		// An explicit length keeps embedded NULs that a C-string constructor would cut off.
		ib_string *a = ib_string_new_size(c.a.data(), (int)c.a.size());
		ib_string *b = ib_string_new_size(c.b.data(), (int)c.b.size());
		EXPECT_EQ(ib_string_compare(a, b), c.result) << c.a << " vs " << c.b;
		ib_string_delete(a);
		ib_string_delete(b);
	}
}
