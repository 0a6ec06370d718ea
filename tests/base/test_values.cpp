// Tagged values, their string operations, string lists and CSV rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "system/imembase.h"
#include "system/imemdata.h"

namespace {

// An owned string value that cleans up after itself.
struct Str {
	// The wrapped value. Copying is deleted so that it_destroy runs once per value.
	IVALUE v;
	explicit Str(const std::string &text = "")
	{
		it_init(&v, ITYPE_STR);
		// The explicit size lets the text contain zero bytes.
		it_strcpyc(&v, text.data(), (ilong)text.size());
	}
	~Str() { it_destroy(&v); }
	Str(const Str &) = delete;
	Str &operator=(const Str &) = delete;
	// Unary & is overloaded so tests can pass &str directly to it_* functions that take IVALUE*.
	IVALUE *operator&() { return &v; }
	std::string s() const { return std::string(it_str(&v), it_size(&v)); }
};

std::string text_of(const IVALUE *v)
{
	return std::string(it_str(v), it_size(v));
}

// The heap block size the tests expect: the smallest power of two, starting at 8, that holds
// length plus a terminating zero. For example 63 -> 64, 64 -> 128 and 100 -> 128.
iulong expected_block(iulong length)
{
	iulong size = 8;
	while (size < length + 1) size <<= 1;
	return size;
}

}  // namespace

//---------------------------------------------------------------------
// Storage
//---------------------------------------------------------------------
TEST(ValueStorage, ShortStringsStayInPlaceLongerOnesTakePowerOfTwoBlocks)
{
	// one value walked through growth and shrinkage; the pattern checks
	// that every move keeps the bytes that survive the resize
	const iulong lengths[] = {0, IT_INPLACE - 1, IT_INPLACE, 2 * IT_INPLACE - 1, 2 * IT_INPLACE,
		100, 40, 20, IT_INPLACE, IT_INPLACE - 1, 2, 300};
	// One value goes through every resize. After each resize only the newly exposed bytes get
	// pattern bytes, so matching the pattern prefix proves that the first min(old, new) bytes
	// survived each move between in-place and heap storage.
	IVALUE v;
	it_init(&v, ITYPE_STR);
	std::string pattern;
	for (int i = 0; i < 400; i++) pattern += (char)('a' + i % 26);
	iulong current = 0;
	for (iulong n : lengths) {
		it_sresize(&v, n);
		iulong kept = current < n ? current : n;
		memcpy(it_str(&v) + kept, pattern.data() + kept, (size_t)(n - kept));
		current = n;
		SCOPED_TRACE("length " + std::to_string(n));
		ASSERT_EQ(it_size(&v), n);
		EXPECT_EQ(it_str(&v)[n], 0);
		EXPECT_EQ(text_of(&v), pattern.substr(0, n));
		// A string stays in place exactly when its bytes plus the terminator fit in IT_INPLACE.
		if (n + 1 <= IT_INPLACE) {
			EXPECT_TRUE(it_inplace(&v));
		} else {
			EXPECT_FALSE(it_inplace(&v));
		}
	}
	it_destroy(&v);
	// it_destroy resets the type to ITYPE_NONE.
	EXPECT_EQ(it_type(&v), ITYPE_NONE);
}

TEST(ValueStorage, BlockShrinksOnlyWhenAtMostHalfIsNeeded)
{
	// param holds the heap block. A block grows when length + 1 exceeds it, and shrinks only when
	// length + 1 fits in half of it. From 20 (block 32): 30 and 31 keep 32, 32 needs 33 bytes and
	// moves to 64. A block of 0 means the string is back in place.
	struct {
		iulong from, to, block;
	} cases[] = {
		{100, 64, 128},  // 65 bytes still need more than half of 128
		{100, 63, 64},   // 64 bytes fit in half
		{20, 30, 32},
		{20, 31, 32},
		{20, 32, 64},
		{2 * IT_INPLACE, IT_INPLACE - 1, 0},  // back in place
	};
	for (const auto &c : cases) {
		IVALUE v;
		it_init(&v, ITYPE_STR);
		it_sresize(&v, c.from);
		EXPECT_EQ((iulong)v.param, expected_block(c.from));
		it_sresize(&v, c.to);
		if (c.block == 0) {
			EXPECT_TRUE(it_inplace(&v)) << c.from << "->" << c.to;
		} else {
			EXPECT_FALSE(it_inplace(&v));
			EXPECT_EQ((iulong)v.param, c.block) << c.from << "->" << c.to;
		}
		it_destroy(&v);
	}
}

TEST(ValueStorage, CopyKeepsDestinationRefAndOwnsItsBytes)
{
	// Passing 19 explicitly keeps the embedded zero and the bytes after it.
	Str src(std::string("long text\0with zero", 19));
	IVALUE dst;
	it_init_int(&dst, 7);
	// it_cpy copies type and content but leaves the destination's ref alone, as the checks after
	// each copy show.
	dst.ref = 42;
	it_cpy(&dst, &src);
	EXPECT_EQ(it_type(&dst), ITYPE_STR);
	EXPECT_EQ(dst.ref, 42);
	EXPECT_EQ(text_of(&dst), src.s());
	// Different pointers show that the destination holds its own block rather than sharing the
	// source's.
	EXPECT_NE(it_ptr(&dst), it_ptr(&src));

	// a non-string source releases the block (the leak checker sees it)
	IVALUE number;
	it_init_int(&number, -5);
	number.ref = 9;
	it_cpy(&dst, &number);
	EXPECT_EQ(it_type(&dst), ITYPE_INT);
	EXPECT_EQ(it_int(&dst), -5);
	EXPECT_EQ(dst.ref, 42);

	// Copying a value onto itself must leave the text intact.
	Str self("abcdefghijklmnop");
	it_cpy(&self, &self);
	EXPECT_EQ(self.s(), "abcdefghijklmnop");
	it_destroy(&dst);
}

TEST(ValueStorage, EqualityNeedsSameTypeAndContent)
{
	IVALUE i5, p5, f1, f1b, n1, n2;
	it_init_int(&i5, 5);
	it_init_ptr(&p5, (void *)5);
	it_init(&f1, ITYPE_FLOAT);
	f1.tu.f = 1.5f;
	it_init(&f1b, ITYPE_FLOAT);
	f1b.tu.f = 1.5f;
	it_init(&n1, ITYPE_NONE);
	it_init(&n2, ITYPE_NONE);
	n2.tu.l = 99;
	Str a("ab"), b(std::string("ab\0", 3)), c("ab");
	// Equal payload bits with different types compare unequal. Two ITYPE_NONE values are equal
	// whatever their payload. "ab" and "ab\0" differ only in length and still compare unequal.
	EXPECT_NE(it_cmp(&i5, &p5), 0);
	EXPECT_EQ(it_cmp(&f1, &f1b), 0);
	EXPECT_EQ(it_cmp(&n1, &n2), 0);
	EXPECT_NE(it_cmp(&a, &b), 0);
	EXPECT_EQ(it_cmp(&a, &c), 0);
}

TEST(ValueStorage, HashSamplesBytesAsSignedAndIsDroppedOnChange)
{
	Str a("a"), ff("\xff");
	// 1 ^ (32 + 0 + 97) and 1 ^ (32 + 0 - 1)
	EXPECT_EQ(it_hashstr(&a), 128u);
	EXPECT_EQ(it_hashstr(&ff), 30u);
	// A nonzero rehash after hashing is reset to 0 by the append, so the stored hash is not reused
	// after the text changes.
	EXPECT_NE(a.v.rehash, 0);
	it_strcatc2(&a, "b");
	EXPECT_EQ(a.v.rehash, 0);

	// 64 bytes: step 3 samples indexes 63, 60, ..., 3 and skips the rest
	std::string base(64, 'x');
	Str plain(base);
	iulong h = it_hashstr(&plain);
	std::string skipped = base, sampled = base;
	// Index 62 is not among the sampled indexes, so changing it keeps the hash, while index 60 is
	// sampled and changes it.
	skipped[62] = 'y';
	sampled[60] = 'y';
	Str s1(skipped), s2(sampled);
	EXPECT_EQ(it_hashstr(&s1), h);
	EXPECT_NE(it_hashstr(&s2), h);

	// A value that is not a string hashes to its integer.
	IVALUE number;
	it_init_int(&number, 12345);
	EXPECT_EQ(it_hashstr(&number), (iulong)12345);
}

TEST(ValueStorage, AppendingAValueToItselfDoublesIt)
{
	Str s("abc");
	// The source is the destination itself, so growing it must not lose the bytes still being
	// read. Two self-appends give four copies.
	it_strcat(&s, &s);
	EXPECT_EQ(s.s(), "abcabc");
	it_strcat(&s, &s);
	EXPECT_EQ(s.s(), "abcabcabcabc");
}

//---------------------------------------------------------------------
// Slicing, comparing, searching
//---------------------------------------------------------------------
TEST(ValueStrings, SubstringIndexesCountFromTheEndAndClamp)
{
	// Negative indexes count from the end of the 6-byte string, so -3 becomes 3 and -1 becomes 5,
	// giving [3,5) = "de". The end is exclusive. Indexes beyond either end clamp, and start >= end
	// gives an empty string.
	struct {
		ilong start, endup;
		const char *expect;
	} cases[] = {
		{-3, -1, "de"},
		{4, 2, ""},
		{0, 100, "abcdef"},
		{-100, 2, "ab"},
		{2, -100, ""},
		{6, 6, ""},
		{5, 6, "f"},
	};
	Str src("abcdef"), dst("old contents that are long");
	for (const auto &c : cases) {
		EXPECT_EQ(it_strsub(&src, &dst, c.start, c.endup), &dst);
		EXPECT_EQ(dst.s(), c.expect) << c.start << ".." << c.endup;
	}
	// A null source empties dst. A null dst makes the call return nullptr.
	EXPECT_EQ(it_strsub(nullptr, &dst, 0, 3), &dst);
	EXPECT_EQ(dst.s(), "");
	EXPECT_EQ(it_strsub(&src, nullptr, 0, 3), nullptr);

	Str same("0123456789abcdef");
	// The source and destination are the same value: [10,14) of "0123456789abcdef" leaves "abcd".
	it_strsub(&same, &same, 10, 14);
	EXPECT_EQ(same.s(), "abcd");
}

TEST(ValueStrings, CompareIsSignedBytewiseThenLonger)
{
	// start offsets into src, and negative values count from its end. A start past the end
	// compares as the empty string. Results are -1, 0 or 1. Bytes compare as signed chars, and a
	// shorter equal prefix sorts first. In the last case the exact compare stops at 'a' > 'A',
	// while folding makes them equal and then '[' (0x5B) < '{' (0x7B).
	struct {
		const char *src;
		ilong start;
		const char *str;
		int exact, folded;
	} cases[] = {
		{"abc", 0, "abc", 0, 0},
		{"abc", 0, "ABC", 1, 0},
		{"xabc", 1, "abc", 0, 0},
		{"abc", 0, "abcd", -1, -1},
		{"abcd", 0, "abc", 1, 1},
		{"abc", -2, "bc", 0, 0},
		{"abc", 10, "", 0, 0},
		{"\x80", 0, "a", -1, -1},  // 0x80 is negative as a signed byte
		{"a[", 0, "A{", 1, -1},    // only letters fold
	};
	for (const auto &c : cases) {
		Str src(c.src);
		EXPECT_EQ(it_strcmpc(&src, c.str, c.start), c.exact) << c.src << " vs " << c.str;
		EXPECT_EQ(it_stricmpc(&src, c.str, c.start), c.folded) << c.src << " vs " << c.str;
	}
}

TEST(ValueStrings, FindLooksOnlyInsideTheRange)
{
	// A match counts only if it lies wholly inside [start, endup). reverse returns the last such
	// match, and incase ignores letter case. A negative start counts from the end (-2 -> 3). No
	// match, or an empty range, gives -1.
	struct {
		const char *src, *str;
		ilong start, endup;
		int incase, reverse;
		ilong expect;
	} cases[] = {
		{"abcab", "ab", 0, 5, 0, 1, 3},
		{"abcab", "ab", 1, 5, 0, 0, 3},
		{"abcab", "ab", 0, 5, 0, 0, 0},
		{"xab", "AB", 0, 3, 1, 0, 1},
		{"xab", "AB", 0, 3, 0, 0, -1},
		{"abcab", "ab", 0, 4, 0, 1, 0},  // the last one ends past endup
		{"abcab", "ab", -2, 100, 0, 0, 3},
		{"abcab", "ab", 4, 5, 0, 0, -1},  // start + length past the end
		{"abcab", "c", 3, 3, 0, 0, -1},
		{"aAbB", "ab", 0, 4, 1, 1, 1},
		{"abc", "abcd", 0, 3, 0, 0, -1},
	};
	for (const auto &c : cases) {
		Str src(c.src), str(c.str);
		EXPECT_EQ(it_strfindx(&src, &str, c.start, c.endup, c.incase, c.reverse), c.expect)
			<< c.str << " in " << c.src << " [" << c.start << "," << c.endup << ")";
	}
	Str src("abcab");
	// Starting at 1 skips the match at 0. The case-insensitive "CA" matches "ca" at 2.
	EXPECT_EQ(it_strfindc2(&src, "ab", 1), 3);
	EXPECT_EQ(it_strfindic2(&src, "CA", 0), 2);
}

TEST(ValueStrings, SeparatorTokenizerYieldsEmptyPiecesAndThenEnds)
{
	// Every separator ends a piece, so adjacent or trailing separators yield empty pieces. Once
	// the pieces run out the call returns -3 and empties dst.
	struct {
		const char *text, *seps;
		std::vector<std::string> pieces;
	} cases[] = {
		{"a,,b", ",", {"a", "", "b"}},
		{"a,", ",", {"a", ""}},
		{"", ",", {""}},
		{"a;b,c", ";,", {"a", "b", "c"}},
	};
	for (const auto &c : cases) {
		Str src(c.text), dst;
		ilong pos = 0;
		std::vector<std::string> got;
		int hr;
		while ((hr = it_strsepc(&src, &pos, &dst, c.seps)) == 0) got.push_back(dst.s());
		EXPECT_EQ(hr, -3);
		EXPECT_EQ(dst.s(), "");
		EXPECT_EQ(got, c.pieces) << c.text;
	}
	Str src("x,y"), dst;
	IVALUE number;
	it_init_int(&number, 1);
	// With no position the whole text is one piece. A null source returns -1, and a destination
	// that is not a string returns -2.
	EXPECT_EQ(it_strsepc(&src, nullptr, &dst, ","), 0);
	EXPECT_EQ(dst.s(), "x,y");
	EXPECT_EQ(it_strsepc(nullptr, nullptr, &dst, ","), -1);
	EXPECT_EQ(it_strsepc(&src, nullptr, &number, ","), -2);
}

//---------------------------------------------------------------------
// Editing
//---------------------------------------------------------------------
TEST(ValueStrings, StripCaseAndNumbers)
{
	Str s("  \t-- padded --\t ");
	// Characters from the set are removed from both ends only. Stripping everything leaves an
	// empty string, and a value that is not a string comes back unchanged.
	it_strstripc(&s, " \t-");
	EXPECT_EQ(s.s(), "padded");
	Str all("----");
	it_strstripc(&all, "-");
	EXPECT_EQ(all.s(), "");
	IVALUE number;
	it_init_int(&number, 3);
	EXPECT_EQ(it_strstripc(&number, "3"), &number);
	EXPECT_EQ(it_int(&number), 3);

	Str mixed("Hello, World 9");
	// A flag of 1 lowers letters and 0 raises them. Digits and punctuation stay as they are.
	EXPECT_EQ(it_strcase(&mixed, 1), &mixed);
	EXPECT_EQ(mixed.s(), "hello, world 9");
	it_strcase(&mixed, 0);
	EXPECT_EQ(mixed.s(), "HELLO, WORLD 9");

	// Digits are lowercase and negative numbers get a leading '-'. INT64_MIN prints in full. The
	// append forms keep the existing text, and the set forms replace it.
	struct {
		ilong value;
		int radix;
		const char *expect;
	} signed_cases[] = {{-255, 16, "-ff"}, {0, 10, "0"}, {5, 2, "101"},
		{(ilong)INT64_MIN, 10, "-9223372036854775808"}};
	for (const auto &c : signed_cases) {
		Str t("n=");
		it_strappendl(&t, c.value, c.radix);
		EXPECT_EQ(t.s(), std::string("n=") + c.expect);
		it_strsetl(&t, c.value, c.radix);
		EXPECT_EQ(t.s(), c.expect);
	}
	Str u("x");
	// All-ones in hex is sixteen f's. 35 in radix 36 is the last digit, 'z'.
	it_strappendul(&u, ~(iulong)0, 16);
	EXPECT_EQ(u.s(), "xffffffffffffffff");
	it_strsetul(&u, 35, 36);
	EXPECT_EQ(u.s(), "z");
}

TEST(ValueStrings, JustifyPadsOnlyShorterStrings)
{
	// Padding is width minus length. The middle form puts the extra odd pad on the left: "ab" at
	// width 5 gets 2 left and 1 right, and "abcdef" at width 20 gets 7 on each side. A string
	// already at or past the width is left unchanged.
	struct {
		const char *text;
		iulong width;
		const char *left, *right, *middle;
	} cases[] = {
		{"ab", 5, "ab***", "***ab", "**ab*"},
		{"ab", 6, "ab****", "****ab", "**ab**"},
		{"abc", 2, "abc", "abc", "abc"},
		{"", 3, "***", "***", "***"},
		{"abcdef", 20, "abcdef**************", "**************abcdef", "*******abcdef*******"},
	};
	for (const auto &c : cases) {
		Str l(c.text), r(c.text), m(c.text);
		it_strljust(&l, c.width, '*');
		it_strrjust(&r, c.width, '*');
		it_strmiddle(&m, c.width, '*');
		EXPECT_EQ(l.s(), c.left);
		EXPECT_EQ(r.s(), c.right);
		EXPECT_EQ(m.s(), c.middle);
	}
}

TEST(ValueStrings, ReplaceHonoursCountAndAliasing)
{
	// count limits how many matches are replaced: -1 replaces all and 0 replaces none. Matches are
	// taken left to right without overlap, so "aaaa" with "aa" gives "bb". An empty pattern leaves
	// the text unchanged.
	struct {
		const char *src, *old, *news;
		ilong count;
		const char *expect;
	} cases[] = {
		{"aXbXc", "X", "YY", 1, "aYYbXc"},
		{"aXbXc", "X", "YY", -1, "aYYbYYc"},
		{"aXbXc", "X", "Y", 1, "aYbXc"},
		{"aXbXc", "X", "Y", -1, "aYbYc"},
		{"aXbXc", "X", "YY", 0, "aXbXc"},
		{"aXXbXX", "XX", "", -1, "ab"},
		{"aaaa", "aa", "b", -1, "bb"},
		{"abc", "", "z", -1, "abc"},  // an empty pattern must end
		{"abc", "zz", "y", -1, "abc"},
		{"path/to/file", "/", "\\\\", -1, "path\\\\to\\\\file"},
	};
	for (const auto &c : cases) {
		Str src(c.src), old(c.old), news(c.news), out("previous");
		EXPECT_EQ(it_replace(&src, &out, &old, &news, c.count), &out);
		EXPECT_EQ(out.s(), c.expect) << c.src << " " << c.old << "->" << c.news;
		// the same with the result written over the source
		Str inplace(c.src);
		it_replace(&inplace, &inplace, &old, &news, c.count);
		EXPECT_EQ(inplace.s(), c.expect);
	}
	Str src("abc"), out;
	IVALUE number;
	it_init_int(&number, 1);
	// A pattern that is not a string, or a null pattern, makes the call return nullptr.
	EXPECT_EQ(it_replace(&src, &out, &number, &src, -1), nullptr);
	EXPECT_EQ(it_replace(&src, &out, nullptr, &src, -1), nullptr);
}

//---------------------------------------------------------------------
// String lists
//---------------------------------------------------------------------
namespace {

std::vector<std::string> elements(const ISTRINGLIST *list)
{
	std::vector<std::string> out;
	for (ilong i = 0; i < list->count; i++) {
		const IVALUE *v = list->values[i];
		out.push_back(it_type(v) == ITYPE_STR ? text_of(v) : std::string("<none>"));
	}
	return out;
}

// Lets List release its list through istring_list_delete.
struct ListDeleter {
	void operator()(ISTRINGLIST *l) const { istring_list_delete(l); }
};
using List = std::unique_ptr<ISTRINGLIST, ListDeleter>;

List make_list(const std::vector<std::string> &items)
{
	List list(istring_list_new());
	for (const auto &s : items) istring_list_push_backc(list.get(), s.data(), (ilong)s.size());
	return list;
}

}  // namespace

TEST(StringList, InsertFillsGapsAndShiftsElements)
{
	List list(istring_list_new());
	ASSERT_TRUE(list);
	// Inserting at 5 in an empty list first fills positions 0 to 4 with entries that are not
	// strings.
	EXPECT_EQ(istring_list_insertc(list.get(), 5, "x", -1), 0);
	EXPECT_EQ(elements(list.get()),
		(std::vector<std::string>{"<none>", "<none>", "<none>", "<none>", "<none>", "x"}));

	List three = make_list({"a", "b", "c"});
	Str value("new");
	EXPECT_EQ(istring_list_insert(three.get(), 0, &value), 0);
	EXPECT_EQ(elements(three.get()), (std::vector<std::string>{"new", "a", "b", "c"}));
	// the list holds its own copy
	it_strcpyc(&value, "changed", -1);
	EXPECT_EQ(text_of(three->values[0]), "new");
	// Position -2 puts the new element before the current last one. The -100 that follows clamps
	// to the front.
	EXPECT_EQ(istring_list_insertc(three.get(), -2, "before-last", -1), 0);
	EXPECT_EQ(elements(three.get()), (std::vector<std::string>{"new", "a", "b", "before-last", "c"}));
	EXPECT_EQ(istring_list_insertc(three.get(), -100, "first", -1), 0);
	EXPECT_EQ(elements(three.get())[0], "first");
}

TEST(StringList, RemoveMapsNegativePositions)
{
	// With three elements, negative positions map to count + 1 + pos: -2 -> 2 removes "c" and -4
	// -> 0 removes "a". -1 -> 3, -5 -> -1 and 3 fall outside the list, so nothing is removed.
	struct {
		ilong pos;
		std::vector<std::string> expect;
	} cases[] = {
		{-1, {"a", "b", "c"}},
		{-2, {"a", "b"}},
		{-4, {"b", "c"}},
		{-5, {"a", "b", "c"}},
		{1, {"a", "c"}},
		{3, {"a", "b", "c"}},
	};
	for (const auto &c : cases) {
		List list = make_list({"a", "b", "c"});
		istring_list_remove(list.get(), c.pos);
		EXPECT_EQ(elements(list.get()), c.expect) << "position " << c.pos;
	}
	List list = make_list({"a", "b"});
	istring_list_clear(list.get());
	EXPECT_EQ(list->count, 0);
	istring_list_push_backc(list.get(), "again", -1);
	EXPECT_EQ(elements(list.get()), (std::vector<std::string>{"again"}));
	// Deleting a null list is allowed.
	istring_list_delete(nullptr);
}

TEST(StringList, SplitAndJoin)
{
	// Each character in seps splits on its own. Empty pieces are kept, so ";;" gives three and
	// empty text gives one.
	struct {
		const char *text, *seps;
		std::vector<std::string> pieces;
	} cases[] = {
		{"a;b,c", ";,", {"a", "b", "c"}},
		{"a;", ";", {"a", ""}},
		{"", ";", {""}},
		{";;", ";", {"", "", ""}},
		{"no separators", ";", {"no separators"}},
	};
	for (const auto &c : cases) {
		List list(istring_list_split(c.text, -1, c.seps, -1));
		ASSERT_TRUE(list);
		EXPECT_EQ(elements(list.get()), c.pieces) << c.text;
	}
	List list = make_list({"x", "", "yz"});
	Str out("stale");
	// join replaces the old "stale" text, keeping empty elements between separators. An empty list
	// gives an empty string.
	EXPECT_EQ(istring_list_join(list.get(), ", ", -1, &out), 0);
	EXPECT_EQ(out.s(), "x, , yz");
	List empty(istring_list_new());
	istring_list_join(empty.get(), ",", -1, &out);
	EXPECT_EQ(out.s(), "");
}

//---------------------------------------------------------------------
// CSV rows
//---------------------------------------------------------------------
TEST(CsvRow, EncodeQuotesOnlyWhereNeededAndDecodesBack)
{
	// Only fields holding a comma or a quote are quoted, with inner quotes doubled. The empty
	// field becomes nothing between two commas.
	List list = make_list({"a", "b,c", "", "say \"hi\""});
	Str row;
	EXPECT_EQ(istring_list_csv_encode(list.get(), &row), 0);
	EXPECT_EQ(row.s(), "a,\"b,c\",,\"say \"\"hi\"\"\"");
	List back(istring_list_csv_decode(it_str(&row), (ilong)it_size(&row)));
	ASSERT_TRUE(back);
	EXPECT_EQ(elements(back.get()), elements(list.get()));
}

TEST(CsvRow, FieldsAreEscapedAndQuotedExactly)
{
	// Tab, CR, LF and backslash get backslash escapes, and other control bytes become \x with
	// uppercase hex. A zero byte is escaped and also forces quotes.
	struct {
		std::string field;
		const char *row;
	} cases[] = {
		{std::string("a\0b", 3), "\"a\\x00b\""},  // a zero byte forces quotes
		{"x\ty\r\n", "x\\ty\\r\\n"},
		{"back\\", "back\\\\"},
		{"\x1f", "\\x1F"},
		{"a\"b", "\"a\"\"b\""},
	};
	for (const auto &c : cases) {
		List list = make_list({c.field});
		Str row;
		istring_list_csv_encode(list.get(), &row);
		EXPECT_EQ(row.s(), c.row);
	}
}

TEST(CsvRow, RoundTripOfEscapedBytes)
{
	std::vector<std::string> items = {
		"tab\there",
		"line\r\nbreak",
		"back\\slash",
		std::string("zero\0byte", 9),
		"\x01\x1f",
		"trailing,",
		"\"",
		"plain",
		"\xff\x80 high bytes",
	};
	List list = make_list(items);
	Str row;
	istring_list_csv_encode(list.get(), &row);
	// The encoded row has no zero byte and no line feed, so it fits on one text line. Decoding
	// restores every byte, high ones included.
	EXPECT_EQ(memchr(it_str(&row), 0, (size_t)it_size(&row)), nullptr);
	EXPECT_EQ(row.s().find('\n'), std::string::npos);
	List back(istring_list_csv_decode(it_str(&row), (ilong)it_size(&row)));
	ASSERT_TRUE(back);
	EXPECT_EQ(elements(back.get()), items);
}

TEST(CsvRow, DecodeEdgeRows)
{
	// An empty row has no fields, and a trailing comma adds an empty one. Trailing line feeds are
	// cut. Doubled quotes collapse inside a quoted field. A lone quote stays as text.
	struct {
		const char *row;
		std::vector<std::string> fields;
	} cases[] = {
		{"", {}},
		{"a,", {"a", ""}},
		{",", {"", ""}},
		{"a,b\n", {"a", "b"}},
		{"a,b\n\n", {"a", "b"}},
		{"a,b\r\n", {"a", "b\r"}},  // only line feeds are cut
		{"\"x\"\"y\",z", {"x\"y", "z"}},
		{"\"a,b\"c,d", {"\"a,b\"c", "d"}},  // quotes stay unless at both ends
		{"\\x41\\t\\\"", {"A\t\""}},
		{"\"", {"\""}},
	};
	for (const auto &c : cases) {
		List list(istring_list_csv_decode(c.row, -1));
		ASSERT_TRUE(list);
		EXPECT_EQ(elements(list.get()), c.fields) << c.row;
	}
}

TEST(CsvRow, UnterminatedRowsStayInsideTheirBytes)
{
	// rows handed over without a NUL, in buffers of their exact size, so
	// the address checker catches any read past them
	const char *rows[] = {"\"open quote,never closed", "ends in backslash\\", "\\x4", "a,\"\"\""};
	// Each row sits in a malloc block of its exact length with no terminator, and its length is
	// passed explicitly. Here the test only checks that decoding returns a list.
	for (const char *text : rows) {
		size_t n = strlen(text);
		char *exact = (char *)malloc(n);
		memcpy(exact, text, n);
		List list(istring_list_csv_decode(exact, (ilong)n));
		EXPECT_TRUE(list) << text;
		free(exact);
	}
}

TEST(CsvRow, TokenizerReportsRawFieldsAndTheEnd)
{
	// Each token points at the raw field, quotes included, and its size. next is the offset after
	// the following comma, or -1 after the last field. The quoted field at 2 is 7 bytes, and its
	// inner comma does not split it. The trailing comma yields a final empty field at 11.
	const char *row = "a,\"b,\"\"c\",,";
	struct {
		ilong offset, size, next;
	} expect[] = {{0, 1, 2}, {2, 7, 10}, {10, 0, 11}, {11, 0, -1}};
	// size starts at -5 so the checks show each call overwrites it.
	ilong next = 0, size = -5;
	for (const auto &e : expect) {
		const char *field = istrcsvtok(row, &next, &size);
		ASSERT_NE(field, nullptr);
		EXPECT_EQ(field - row, e.offset);
		EXPECT_EQ(size, e.size);
		EXPECT_EQ(next, e.next);
	}
	// After the last field the call returns nullptr and sets size to 0. Empty input ends at once
	// and sets next to -1.
	EXPECT_EQ(istrcsvtok(row, &next, &size), nullptr);
	EXPECT_EQ(size, 0);
	next = 0;
	EXPECT_EQ(istrcsvtok("", &next, &size), nullptr);
	EXPECT_EQ(next, -1);
}
