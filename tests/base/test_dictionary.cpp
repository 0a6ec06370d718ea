// Dictionary of tagged values: growth, the recent-entry cache, stable
// positions, typed forms, and a randomised run against std::map.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "system/imembase.h"
#include "system/imemdata.h"

namespace {

// Lets std::unique_ptr release a dictionary through idict_delete, so every test frees its
// dictionary even when an ASSERT returns early.
struct DictDeleter {
	void operator()(IDICTIONARY *d) const { idict_delete(d); }
};
using Dict = std::unique_ptr<IDICTIONARY, DictDeleter>;

// Uses EXPECT_TRUE because gtest's ASSERT macros cannot return from a function that yields a
// value. A failed creation is recorded, and the null pointer goes back to the caller.
Dict make_dict()
{
	Dict dict(idict_create());
	EXPECT_TRUE(dict);
	return dict;
}

// Passes the key's explicit size so embedded zero bytes count, and rebuilds the value from the
// returned pointer and size for the same reason. Any nonzero result, whether the key is absent or
// holds a non-string value, becomes "<absent>".
std::string search_string(IDICTIONARY *dict, const std::string &key)
{
	char *val = nullptr;
	ilong size = 0;
	if (idict_search_ss(dict, key.data(), (ilong)key.size(), &val, &size) != 0) return "<absent>";
	return std::string(val, (size_t)size);
}

// Two integer keys that share a cache slot but not a bucket.
const ilong kKey = 1, kSameSlot = 17;

}  // namespace

// The table starts at 64 buckets and doubles only when the entry count reaches twice the bucket
// count. 127 entries leave it at 64, the 128th makes it 128 with mask 127, and shift follows the
// bucket count (6 at 64).
TEST(Dictionary, DoublesAtTwoEntriesPerBucketAndKeepsEveryEntry)
{
	Dict dict = make_dict();
	EXPECT_EQ(dict->length, 64);
	for (ilong i = 0; i < 127; i++) ASSERT_GE(idict_add_ii(dict.get(), i * 7919, i), 0);
	EXPECT_EQ(dict->length, 64);
	EXPECT_EQ(dict->shift, 6);
	ASSERT_GE(idict_add_ii(dict.get(), 127 * 7919, 127), 0);
	EXPECT_EQ(dict->length, 128);
	EXPECT_EQ(dict->mask, 127u);
	EXPECT_EQ(dict->size, 128);
	ilong in_buckets = 0;
	// Summing every bucket's count shows the rehash moved all 128 entries, with none lost or
	// counted twice.
	for (ilong b = 0; b < dict->length; b++) in_buckets += dict->table[b].count;
	EXPECT_EQ(in_buckets, 128);
	for (ilong i = 0; i < 128; i++) {
		ilong val = -1;
		ASSERT_EQ(idict_search_ii(dict.get(), i * 7919, &val), 0) << i;
		EXPECT_EQ(val, i);
	}
}

// kKey and kSameSlot collide in the recent-entry cache, so the two failed adds below take
// different paths and report different codes.
TEST(Dictionary, AddingAPresentKeyFailsAndUpdateReplacesInPlace)
{
	Dict dict = make_dict();
	ilong pos = idict_add_ii(dict.get(), kKey, 100);
	ASSERT_GE(pos, 0);
	EXPECT_EQ(idict_add_ii(dict.get(), kKey, 200), -1);  // the cache answers
	// Adding kSameSlot takes over the shared cache slot, so the next duplicate add reaches the
	// bucket search and gets -2. Neither failed add changes the stored 100.
	ASSERT_GE(idict_add_ii(dict.get(), kSameSlot, 300), 0);
	EXPECT_EQ(idict_add_ii(dict.get(), kKey, 200), -2);  // found in its bucket
	ilong val = 0;
	idict_search_ii(dict.get(), kKey, &val);
	EXPECT_EQ(val, 100);

	// Update on a present key returns that key's existing position and leaves size at 2.
	EXPECT_EQ(idict_update_ii(dict.get(), kKey, 200), pos);
	idict_search_ii(dict.get(), kKey, &val);
	EXPECT_EQ(val, 200);
	EXPECT_EQ(dict->size, 2);

	// update adds a missing key; a replaced value keeps its ref
	IVALUE *stored = idict_pos_get_val(dict.get(), pos);
	// Marking the stored IVALUE shows that changing its type to string reuses the same slot: the
	// pointer taken earlier still sees ref 77 along with the new type.
	stored->ref = 77;
	idict_update_is(dict.get(), kKey, "now a string value", -1);
	EXPECT_EQ(stored->ref, 77);
	EXPECT_EQ(it_type(stored), ITYPE_STR);
	// Update of a missing key (99) adds it, raising size to 3.
	EXPECT_GE(idict_update_ii(dict.get(), 99, 1), 0);
	EXPECT_EQ(dict->size, 3);
}

TEST(Dictionary, KeysDifferByTypeAndByLength)
{
	Dict dict = make_dict();
	// i5 and p5 carry the same number 5 under different types. Both adds succeed, so the type is
	// part of key equality.
	IVALUE i5, p5, none;
	it_init_int(&i5, 5);
	it_init_ptr(&p5, (void *)5);
	it_init(&none, ITYPE_NONE);
	EXPECT_GE(idict_add(dict.get(), &i5, &none), 0);
	EXPECT_GE(idict_add(dict.get(), &p5, &none), 0);
	// "ab" with length 2 and with length 3 (a trailing zero byte) are distinct keys, and a
	// zero-length key is accepted. A value length of -1 is read up to the terminator, as the
	// "short" lookup shows.
	EXPECT_GE(idict_add_ss(dict.get(), "ab", 2, "short", -1), 0);
	EXPECT_GE(idict_add_ss(dict.get(), "ab\0", 3, "with zero", -1), 0);
	EXPECT_GE(idict_add_ss(dict.get(), "", 0, "empty", -1), 0);
	EXPECT_EQ(dict->size, 5);
	EXPECT_EQ(search_string(dict.get(), std::string("ab", 2)), "short");
	EXPECT_EQ(search_string(dict.get(), std::string("ab\0", 3)), "with zero");
	EXPECT_EQ(search_string(dict.get(), ""), "empty");
	// Deleting the pointer key leaves the integer key 5 findable, and a second delete of the
	// pointer key reports -1.
	EXPECT_EQ(idict_del(dict.get(), &p5), 0);
	EXPECT_NE(idict_search(dict.get(), &i5, nullptr), nullptr);
	EXPECT_EQ(idict_del(dict.get(), &p5), -1);
}

// The freed position of "a" is handed to the next add ("c"), and its serial exceeds b's. A
// position alone cannot tell an old entry from its replacement; the serial can.
TEST(Dictionary, DeletedPositionIsReusedWithALargerSerial)
{
	Dict dict = make_dict();
	ilong a = idict_add_si(dict.get(), "a", -1, 1);
	ilong b = idict_add_si(dict.get(), "b", -1, 2);
	ilong sid_b = idict_pos_get_sid(dict.get(), b);
	EXPECT_GT(sid_b, idict_pos_get_sid(dict.get(), a));
	EXPECT_EQ(idict_del_s(dict.get(), "a", -1), 0);
	EXPECT_EQ(idict_del_s(dict.get(), "a", -1), -1);
	ilong c = idict_add_si(dict.get(), "c", -1, 3);
	EXPECT_EQ(c, a);
	EXPECT_GT(idict_pos_get_sid(dict.get(), c), sid_b);
	ilong val = 0;
	// "a" stays absent even though its old position is live again.
	EXPECT_EQ(idict_search_si(dict.get(), "a", -1, &val), -1);

	// every form that takes a position ignores a bad one
	const ilong bad[] = {-1, 1 << 20, 5};
	// -1 is below range, 1 << 20 is beyond the table, and 5 is in range but holds no entry, since
	// only two entries exist.
	for (ilong pos : bad) {
		EXPECT_EQ(idict_pos_get_key(dict.get(), pos), nullptr) << pos;
		EXPECT_EQ(idict_pos_get_val(dict.get(), pos), nullptr) << pos;
		EXPECT_EQ(idict_pos_get_sid(dict.get(), pos), -1) << pos;
		EXPECT_EQ(idict_pos_next(dict.get(), pos), -1) << pos;
		IVALUE v;
		it_init_int(&v, 1);
		idict_pos_update(dict.get(), pos, &v);
		idict_pos_delete(dict.get(), pos);
	}
	// Size still at 2 shows that the update and delete calls above changed nothing.
	EXPECT_EQ(dict->size, 2);

	// Deleting by a valid position removes the entry: its value pointer becomes null and the key
	// search fails.
	idict_pos_delete(dict.get(), b);
	EXPECT_EQ(idict_pos_get_val(dict.get(), b), nullptr);
	EXPECT_EQ(idict_search_si(dict.get(), "b", -1, &val), -1);
}

// Typed searches return 0 when both key and value type match, 1 when the key exists with another
// value type, and -1 when the key is absent.
TEST(Dictionary, TypedSearchesReportWrongValueKinds)
{
	Dict dict = make_dict();
	int target = 0;
	idict_add_ss(dict.get(), "s", -1, "text", -1);
	idict_add_si(dict.get(), "i", -1, -42);
	idict_add_sp(dict.get(), "p", -1, &target);
	idict_add_is(dict.get(), 1, "one", -1);
	idict_add_ip(dict.get(), 2, &target);

	struct {
		const char *key;
		int ss, si, sp;
	} cases[] = {
		{"s", 0, 1, 1},
		{"i", 1, 0, 1},
		{"p", 1, 1, 0},
		{"absent", -1, -1, -1},
	};
	for (const auto &c : cases) {
		char *text = nullptr;
		// size and ptr start at non-neutral values (99 and a live address), so the checks below
		// prove that a failed search overwrites them with -1 and nullptr.
		ilong size = 99, number = 0;
		void *ptr = &number;
		EXPECT_EQ(idict_search_ss(dict.get(), c.key, -1, &text, &size), c.ss) << c.key;
		if (c.ss != 0) {
			EXPECT_EQ(size, -1);
		}
		EXPECT_EQ(idict_search_si(dict.get(), c.key, -1, &number), c.si) << c.key;
		EXPECT_EQ(idict_search_sp(dict.get(), c.key, -1, &ptr), c.sp) << c.key;
		if (c.sp != 0) {
			EXPECT_EQ(ptr, nullptr);
		}
	}
	ilong number = 0;
	void *ptr = nullptr;
	char *text = nullptr;
	ilong size = 0;
	EXPECT_EQ(idict_search_si(dict.get(), "i", -1, &number), 0);
	EXPECT_EQ(number, -42);
	EXPECT_EQ(idict_search_ip(dict.get(), 2, &ptr), 0);
	EXPECT_EQ(ptr, &target);
	EXPECT_EQ(idict_search_is(dict.get(), 1, &text, &size), 0);
	EXPECT_EQ(std::string(text, (size_t)size), "one");
	// Key 2 holds a pointer, so the string form returns 1. After key 1 is deleted, the same form
	// returns -1.
	EXPECT_EQ(idict_search_is(dict.get(), 2, &text, &size), 1);
	EXPECT_EQ(idict_del_i(dict.get(), 1), 0);
	EXPECT_EQ(idict_search_is(dict.get(), 1, &text, &size), -1);
}

// Entries are walked from the head, newest first. 300 adds minus the deleted key 150 give 299
// positions, with 299 first and 0 last.
TEST(Dictionary, IterationVisitsEveryEntryNewestFirstAndClearEmptiesIt)
{
	Dict dict = make_dict();
	for (ilong i = 0; i < 300; i++) idict_add_ii(dict.get(), i, i * 2);
	idict_del_i(dict.get(), 150);
	std::vector<ilong> keys;
	for (ilong pos = idict_pos_head(dict.get()); pos >= 0; pos = idict_pos_next(dict.get(), pos)) {
		IVALUE *key = idict_pos_get_key(dict.get(), pos);
		ASSERT_NE(key, nullptr);
		ASSERT_NE(idict_pos_get_val(dict.get(), pos), nullptr);
		keys.push_back(it_int(key));
	}
	ASSERT_EQ(keys.size(), 299u);
	EXPECT_EQ(keys.front(), 299);
	EXPECT_EQ(keys.back(), 0);
	ilong length = dict->length;
	// Clear removes every entry but keeps the bucket count, and the dictionary accepts new adds
	// afterwards.
	idict_clear(dict.get());
	EXPECT_EQ(idict_pos_head(dict.get()), -1);
	EXPECT_EQ(dict->size, 0);
	EXPECT_EQ(dict->length, length);
	ilong val;
	EXPECT_EQ(idict_search_ii(dict.get(), 299, &val), -1);
	EXPECT_GE(idict_add_ii(dict.get(), 299, 1), 0);
}

TEST(Dictionary, RandomOperationsAgreeWithAReferenceMap)
{
	// string keys of many lengths (with zero bytes), values that grow and
	// shrink; the cache, buckets and growth must stay consistent with it
	std::mt19937 rng(12345);
	Dict dict = make_dict();
	std::map<std::string, std::string> model;
	auto random_text = [&](int maxlen) {
		// Lengths are rng() % maxlen, so keys run from 0 to 6 bytes and values from 0 to 39. With
		// five symbols, short keys repeat often, which exercises the duplicate and delete paths.
		std::string s(rng() % (unsigned)maxlen, '\0');
		// rng() % 5 picks among the five characters before the literal's terminator, one of which
		// is a zero byte.
		for (char &c : s) c = (char)("ab\0\xff-"[rng() % 5]);
		return s;
	};
	for (int step = 0; step < 20000; step++) {
		std::string key = random_text(7);
		switch (rng() % 4) {
		case 0: {
			std::string val = random_text(40);
			ilong pos = idict_add_ss(dict.get(), key.data(), (ilong)key.size(), val.data(), (ilong)val.size());
			bool present = model.count(key) != 0;
			// Add must return a negative position exactly when the model already has the key, and
			// the model keeps its old value then.
			EXPECT_EQ(pos < 0, present);
			if (!present) model[key] = val;
			break;
		}
		case 1: {
			std::string val = random_text(40);
			ASSERT_GE(idict_update_ss(dict.get(), key.data(), (ilong)key.size(), val.data(), (ilong)val.size()), 0);
			model[key] = val;
			break;
		}
		case 2:
			// erase returns the number removed (0 or 1), which maps to delete's 0 or -1.
			EXPECT_EQ(idict_del_s(dict.get(), key.data(), (ilong)key.size()), model.erase(key) ? 0 : -1);
			break;
		default: {
			auto it = model.find(key);
			EXPECT_EQ(search_string(dict.get(), key), it == model.end() ? "<absent>" : it->second);
		}
		}
		// Size is checked after every step, so any drift is caught at the operation that caused
		// it.
		ASSERT_EQ(dict->size, (ilong)model.size());
	}
	std::set<std::string> seen;
	// The final walk compares every entry with the model. Counting the distinct keys seen against
	// the model's size shows that no model key was skipped.
	for (ilong pos = idict_pos_head(dict.get()); pos >= 0; pos = idict_pos_next(dict.get(), pos)) {
		IVALUE *key = idict_pos_get_key(dict.get(), pos);
		IVALUE *val = idict_pos_get_val(dict.get(), pos);
		std::string k(it_str(key), it_size(key));
		EXPECT_EQ(model[k], std::string(it_str(val), it_size(val)));
		seen.insert(k);
	}
	EXPECT_EQ(seen.size(), model.size());
}
