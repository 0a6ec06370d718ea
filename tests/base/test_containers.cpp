// Pointer arrays, AVL trees, object bins, the hash table and the hash map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "system/imembase.h"
#include "support/recording_allocator.h"

namespace {

using CountingAllocator = support::RecordingAllocator;

// Every test of this file runs on a counting library allocator and must
// hand back every block it took.
class Containers : public testing::Test {
protected:
	// Installs the recording allocator as the library-wide allocator before any test body runs, so
	// every ikmem block a container takes is counted in mem.
	void SetUp() override { ikmem_allocator = &mem.base; }
	// The global pointer is cleared first so nothing later in the process allocates through a
	// fixture that is about to go away. Then the test fails if any block is still live, or if a
	// free arrived for a block this allocator never handed out.
	void TearDown() override
	{
		ikmem_allocator = nullptr;
		EXPECT_TRUE(mem.live.empty()) << mem.live.size() << " blocks leaked";
		EXPECT_EQ(mem.foreign_frees, 0) << "blocks not from this allocator freed";
	}
	// Tests read mem.sizes to see the request sizes, and mem.live to see unreturned blocks. They
	// set mem.budget to 0 to make allocations fail and to -1 to let them succeed again.
	CountingAllocator mem;
};

//---------------------------------------------------------------------
// Array
//---------------------------------------------------------------------
void *Int(ilong v) { return (void *)v; }
// Int and Val round-trip integers through pointer values. The array never dereferences its items,
// so these tests store plain numbers and need no item memory.
ilong Val(const void *p) { return (ilong)p; }

// Orders the stored integers as signed values and returns -1, 0 or 1 by comparison rather than by
// subtraction. Subtracting two large values could overflow.
int CompareInt(const void *a, const void *b)
{
	ilong x = Val(a), y = Val(b);
	return x < y ? -1 : (x > y ? 1 : 0);
}

// Snapshots the array by index so it can be compared with a std::vector in one assertion.
std::vector<ilong> Contents(ib_array *a)
{
	std::vector<ilong> out;
	for (size_t i = 0; i < ib_array_size(a); i++) out.push_back(Val(ib_array_index(a, i)));
	return out;
}

// Pushes the values in order, so element i of values ends at index i. The optional destroy
// callback is handed to ib_array_new.
ib_array *MakeArray(const std::vector<ilong> &values, void (*destroy)(void *) = nullptr)
{
	ib_array *a = ib_array_new(destroy);
	for (ilong v : values) ib_array_push(a, Int(v));
	return a;
}

// Global because the destroy callback receives only the item. Tests clear it before use.
std::vector<ilong> g_destroyed;
void RecordDestroy(void *item) { g_destroyed.push_back(Val(item)); }

using ContainersArray = Containers;

// Trace: {2,3} becomes {1,2,3} after push_left. insert_before at index 3, which equals the size,
// appends 4. Inserting at 1 then shifts 2, 3 and 4 right, giving {1,9,2,3,4}.
TEST_F(ContainersArray, EndsAndMiddleKeepOrder)
{
	ib_array *a = MakeArray({2, 3});
	ib_array_push_left(a, Int(1));
	ib_array_insert_before(a, 3, Int(4));  // at the end
	ib_array_insert_before(a, 1, Int(9));
	EXPECT_EQ(Contents(a), (std::vector<ilong>{1, 9, 2, 3, 4}));

	// Removing from the middle, the end and the front in turn hands back 9, 4 and 1, leaving
	// {2,3}.
	EXPECT_EQ(Val(ib_array_pop_at(a, 1)), 9);
	EXPECT_EQ(Val(ib_array_pop(a)), 4);
	EXPECT_EQ(Val(ib_array_pop_left(a)), 1);
	EXPECT_EQ(Contents(a), (std::vector<ilong>{2, 3}));

	// A second array checks that pop_at of the middle of three closes the gap.
	ib_array *three = MakeArray({10, 20, 30});
	EXPECT_EQ(Val(ib_array_pop_at(three, 1)), 20);
	EXPECT_EQ(Contents(three), (std::vector<ilong>{10, 30}));
	ib_array_delete(three);
	// a is ended with ib_array_release instead of ib_array_delete. The fixture's teardown checks
	// that this path also returns every block.
	ib_array_release(a);
}

// Reserving only 4 slots and then pushing 1000 items forces the table to grow many times. The test
// checks that contents and order survive each growth.
TEST_F(ContainersArray, PointerTableFollowsGrowth)
{
	ib_array *a = ib_array_new(nullptr);
	ib_array_reserve(a, 4);
	for (ilong i = 0; i < 1000; i++) ib_array_push(a, Int(i));
	ASSERT_EQ(ib_array_size(a), 1000u);
	// The raw table is taken after the last push and read directly, index by index.
	void **items = ib_array_ptr(a);
	for (ilong i = 0; i < 1000; i++) ASSERT_EQ(Val(items[i]), i);
	// Popping all 1000 items returns them in reverse push order and leaves the size at zero.
	for (ilong i = 999; i >= 0; i--) ASSERT_EQ(Val(ib_array_pop(a)), i);
	EXPECT_EQ(ib_array_size(a), 0u);
	ib_array_delete(a);
}

// Trace: {1..5}; both pops return items without calling destroy, leaving {2,3,4}. remove(1)
// destroys 3, giving {2,4}. replace(0) destroys the old 2, giving {7,4}. delete then destroys the
// remaining 7 and 4 in index order.
TEST_F(ContainersArray, DestroyRunsOnRemoveReplaceAndDeleteOnly)
{
	g_destroyed.clear();
	ib_array *a = MakeArray({1, 2, 3, 4, 5}, RecordDestroy);
	EXPECT_EQ(Val(ib_array_pop(a)), 5);  // pops hand the item back
	EXPECT_EQ(Val(ib_array_pop_left(a)), 1);
	EXPECT_TRUE(g_destroyed.empty());

	ib_array_remove(a, 1);           // 3
	ib_array_replace(a, 0, Int(7));  // 2
	EXPECT_EQ(Contents(a), (std::vector<ilong>{7, 4}));
	EXPECT_EQ(g_destroyed, (std::vector<ilong>{3, 2}));

	ib_array_delete(a);
	EXPECT_EQ(g_destroyed, (std::vector<ilong>{3, 2, 7, 4}));
}

// The cases cover empty, single, duplicated, negative and fully reversed inputs. Each result must
// equal std::sort on the same values.
TEST_F(ContainersArray, SortOrdersAscending)
{
	const std::vector<std::vector<ilong>> cases = {
		{},
		{1},
		{2, 1},
		{3, 1, 2},
		{5, 5, 1, 5, 0, -3},
		{9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
	};
	for (const auto &values : cases) {
		ib_array *a = MakeArray(values);
		ib_array_sort(a, CompareInt);
		std::vector<ilong> want = values;
		std::sort(want.begin(), want.end());
		EXPECT_EQ(Contents(a), want);
		ib_array_delete(a);
	}
}

// For sizes 0 to 5 the array holds 10, 20, and so on. Every present value must be found at its own
// index.
TEST_F(ContainersArray, BinarySearchFindsEveryItemAndMissesOthers)
{
	for (size_t n = 0; n <= 5; n++) {
		std::vector<ilong> values;
		for (size_t i = 0; i < n; i++) values.push_back((ilong)(i * 10 + 10));
		ib_array *a = MakeArray(values);
		for (size_t i = 0; i < n; i++) {
			EXPECT_EQ(ib_array_bsearch(a, CompareInt, Int(values[i])), (ilong)i) << "n=" << n;
		}
		// 0 lies below all items, 15 lies between the first two, and n*10+20 lies above the last,
		// so each must give -1. With n = 0 every probe misses.
		for (ilong missing : {0L, 15L, (ilong)(n * 10 + 20)}) {
			EXPECT_EQ(ib_array_bsearch(a, CompareInt, Int(missing)), -1) << "n=" << n;
		}
		ib_array_delete(a);
	}
	// among equal items the first middle probed wins: (0 + 3) / 2
	ib_array *same = MakeArray({5, 5, 5, 5});
	// Returning 1 rather than 0 shows that bsearch does not promise the leftmost of several equal
	// items.
	EXPECT_EQ(ib_array_bsearch(same, CompareInt, Int(5)), 1);
	ib_array_delete(same);
}

// The array {4,7,4,9} holds 4 twice. This lets the start position decide which match is found, or
// whether any is found.
TEST_F(ContainersArray, LinearSearchStartsAtGivenPosition)
{
	ib_array *a = MakeArray({4, 7, 4, 9});
	struct Case {
		ilong item, start, want;
	};
	// A negative start behaves like 0. Start 1 skips the first 4 and finds index 2. Start 3 finds
	// no 4 at or after it. A start past the end gives -1.
	const Case cases[] = {
		{4, -5, 0},
		{4, 0, 0},
		{4, 1, 2},
		{4, 3, -1},
		{9, 0, 3},
		{8, 0, -1},
		{7, 10, -1},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(ib_array_search(a, CompareInt, Int(c.item), c.start), c.want)
			<< c.item << " from " << c.start;
	}
	ib_array_delete(a);
}

std::vector<ilong> g_visited;
void Visit(void *item) { g_visited.push_back(Val(item)); }

// The second call passes a null callback. It must visit nothing, so g_visited holds exactly one
// pass in index order.
TEST_F(ContainersArray, ForEachVisitsInOrder)
{
	ib_array *a = MakeArray({3, 1, 2});
	g_visited.clear();
	ib_array_for_each(a, Visit);
	ib_array_for_each(a, nullptr);
	EXPECT_EQ(g_visited, (std::vector<ilong>{3, 1, 2}));
	ib_array_delete(a);
}

// This test uses no fixture, so the recording allocator is not installed. The threadsafe style
// runs each death statement in a freshly started process, and each pattern must match the
// assertion text printed as it dies.
TEST(ContainersArrayDeathTest, OutOfRangeAndEmptyPopsStop)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	ib_array *a = MakeArray({1});
	EXPECT_DEATH(ib_array_index(a, 1), "index < array->size");
	EXPECT_DEATH(ib_array_remove(a, 5), "index < array->size");
	EXPECT_DEATH(ib_array_pop_at(a, 1), "index < array->size");
	// One pop empties the single-item array, so both later pops hit the size check.
	ib_array_pop(a);
	EXPECT_DEATH(ib_array_pop(a), "array->size > 0");
	EXPECT_DEATH(ib_array_pop_left(a), "array->size > 0");
	ib_array_delete(a);
}

//---------------------------------------------------------------------
// AVL tree
//---------------------------------------------------------------------
struct Item {
	// CompareItem reads only key, so lookups can use a stack probe with an empty node.
	int key;
	// The tree is given offsetof(Item, node), so it converts between item pointers and the
	// embedded links.
	ib_node node;
};

// Receives whole Item pointers, not ib_node pointers, because the tree is set up with the node's
// offset.
int CompareItem(const void *a, const void *b)
{
	int x = static_cast<const Item *>(a)->key, y = static_cast<const Item *>(b)->key;
	return x < y ? -1 : (x > y ? 1 : 0);
}

// Checks links, stored heights and balance of the whole tree and returns
// its height; every failure is reported once.
int CheckTree(const ib_node *node, const ib_node *parent)
{
	// An empty subtree has height 0, so a leaf has height 1 and a root with two leaves has height
	// 2.
	if (node == nullptr) return 0;
	EXPECT_EQ(node->parent, parent);
	int lh = CheckTree(node->left, node);
	int rh = CheckTree(node->right, node);
	// This is the AVL rule: sibling subtrees may differ in height by at most one.
	EXPECT_LE(std::abs(lh - rh), 1);
	int h = std::max(lh, rh) + 1;
	EXPECT_EQ(node->height, h);
	return h;
}

// Forward walk from first through next. ReverseOrder below does the same from last through prev.
std::vector<int> InOrder(ib_tree *tree)
{
	std::vector<int> keys;
	for (void *p = ib_tree_first(tree); p; p = ib_tree_next(tree, p)) keys.push_back(static_cast<Item *>(p)->key);
	return keys;
}

std::vector<int> ReverseOrder(ib_tree *tree)
{
	std::vector<int> keys;
	for (void *p = ib_tree_last(tree); p; p = ib_tree_prev(tree, p)) keys.push_back(static_cast<Item *>(p)->key);
	return keys;
}

class TreeFixture : public Containers {
protected:
	// The base SetUp runs first, so the allocator is in place before the tree exists.
	void SetUp() override
	{
		Containers::SetUp();
		ib_tree_init(&tree, CompareItem, sizeof(Item), offsetof(Item, node));
	}
	// items is resized once before any add. The tree links point into this vector, so its storage
	// must not move while items are in the tree.
	void Fill(const std::vector<int> &keys)
	{
		items.resize(keys.size());
		for (size_t i = 0; i < keys.size(); i++) {
			items[i].key = keys[i];
			// A null return means the item was inserted. A non-null return means an equal key was
			// already present.
			ASSERT_EQ(ib_tree_add(&tree, &items[i]), nullptr);
		}
	}
	Item *Find(int key)
	{
		Item probe{key, {}};
		return static_cast<Item *>(ib_tree_find(&tree, &probe));
	}
	ib_tree tree;
	std::vector<Item> items;
};

using ContainersTree = TreeFixture;

// Ascending and descending inputs are the worst cases for an unbalanced tree. The bound
// 1.44*log2(1002), about 14.36, allows a height of at most 14 for 1000 keys.
TEST_F(ContainersTree, StaysBalancedThroughInsertsAndErases)
{
	const int n = 1000;
	std::vector<int> ascending(n), descending(n), shuffled(n);
	for (int i = 0; i < n; i++) ascending[i] = i + 1;
	descending.assign(ascending.rbegin(), ascending.rend());
	shuffled = ascending;
	std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
	const double bound = 1.44 * std::log2(n + 2.0);

	for (const auto *keys : {&ascending, &descending, &shuffled}) {
		// Re-initialised for each input order; the erase loop of the previous pass has already
		// emptied the tree.
		ib_tree_init(&tree, CompareItem, sizeof(Item), offsetof(Item, node));
		Fill(*keys);
		ASSERT_EQ(tree.count, (size_t)n);
		// CheckTree checks parent links, stored heights and balance over all 1000 nodes after the
		// inserts.
		int h = CheckTree(tree.root.node, nullptr);
		EXPECT_LE(h, bound);
		EXPECT_EQ(InOrder(&tree), ascending);
		std::vector<int> back = ReverseOrder(&tree);
		std::reverse(back.begin(), back.end());
		EXPECT_EQ(back, ascending);

		// erase in a scrambled order, including roots, checking as we go
		std::vector<int> order = ascending;
		std::shuffle(order.begin(), order.end(), std::mt19937(11));
		std::set<int> left(ascending.begin(), ascending.end());
		for (size_t i = 0; i < order.size(); i++) {
			Item *it = Find(order[i]);
			ASSERT_NE(it, nullptr);
			ib_tree_remove(&tree, it);
			// A removed node's parent points to itself, marking it as detached.
			// RemoveTwiceAndReplace relies on this mark.
			EXPECT_EQ(it->node.parent, &it->node);
			left.erase(order[i]);
			// The full structural check runs only at i = 0, 97, 194 and so on, to keep the 1000
			// removals cheap. The set left supplies the expected in-order keys.
			if (i % 97 == 0) {
				CheckTree(tree.root.node, nullptr);
				ASSERT_EQ(InOrder(&tree), std::vector<int>(left.begin(), left.end()));
			}
		}
		EXPECT_EQ(tree.count, 0u);
		EXPECT_EQ(tree.root.node, nullptr);
	}
}

// Removing 20 from 20 over {10,30} puts its in-order successor 30 at the root. The tree still has
// height 2 and stays balanced.
TEST_F(ContainersTree, ErasingRootOfThreeLeavesSuccessor)
{
	Fill({20, 10, 30});
	Item *root = Find(20);
	ASSERT_EQ(tree.root.node, &root->node);
	ib_tree_remove(&tree, root);
	Item *successor = Find(30);
	EXPECT_EQ(tree.root.node, &successor->node);
	EXPECT_EQ(CheckTree(tree.root.node, nullptr), 2);
	EXPECT_EQ(InOrder(&tree), (std::vector<int>{10, 30}));
}

// Adding a second item with key 3 hands back the stored item, leaves the count at 3 and keeps the
// original in the tree.
TEST_F(ContainersTree, AddOfEqualKeyReturnsPresentItem)
{
	Fill({5, 3, 8});
	Item dup{3, {}};
	EXPECT_EQ(ib_tree_add(&tree, &dup), Find(3));
	EXPECT_EQ(tree.count, 3u);
	EXPECT_NE(Find(3), &dup);
}

// A null result on an empty tree is checked before any items exist.
TEST_F(ContainersTree, NearestIsLastItemOnSearchPath)
{
	Item probe{0, {}};
	EXPECT_EQ(ib_tree_nearest(&tree, &probe), nullptr);
	Fill({20, 10, 30});
	struct Case {
		int key, want;
	};
	// equality continues to the right, so 20 ends at 30
	const Case cases[] = {{19, 10}, {25, 30}, {5, 10}, {15, 10}, {35, 30}, {20, 30}, {10, 10}};
	for (const Case &c : cases) {
		probe.key = c.key;
		Item *got = static_cast<Item *>(ib_tree_nearest(&tree, &probe));
		ASSERT_NE(got, nullptr);
		EXPECT_EQ(got->key, c.want) << "for " << c.key;
	}
}

// The second remove finds the node already detached and changes nothing, so the count stays at 4.
TEST_F(ContainersTree, RemoveTwiceAndReplace)
{
	Fill({1, 2, 3, 4, 5});
	Item *two = Find(2);
	ib_tree_remove(&tree, two);
	ib_tree_remove(&tree, two);  // already out: nothing
	EXPECT_EQ(tree.count, 4u);

	Item *four = Find(4);
	Item other{4, {}};
	// The replacement must carry an equal key. It takes over four's place, and four is left
	// detached.
	ib_tree_replace(&tree, four, &other);
	EXPECT_EQ(four->node.parent, &four->node);
	EXPECT_EQ(Find(4), &other);
	EXPECT_EQ(InOrder(&tree), (std::vector<int>{1, 3, 4, 5}));
	CheckTree(tree.root.node, nullptr);

	Item none{99, {}};
	EXPECT_EQ(ib_tree_find(&tree, &none), nullptr);
	// A null position and a step past either end both give null.
	EXPECT_EQ(ib_tree_next(&tree, nullptr), nullptr);
	EXPECT_EQ(ib_tree_prev(&tree, nullptr), nullptr);
	EXPECT_EQ(ib_tree_next(&tree, Find(5)), nullptr);
	EXPECT_EQ(ib_tree_prev(&tree, Find(1)), nullptr);
}

std::vector<int> g_cleared;
void RecordClear(void *data) { g_cleared.push_back(static_cast<Item *>(data)->key); }

// The keys (i*17)%50 are checked below to cover 0 to 49 once each. Clear must call the callback
// exactly once per item, in any order, which is why the results are sorted.
TEST_F(ContainersTree, ClearDestroysEveryItemOnce)
{
	std::vector<int> keys(50);
	for (int i = 0; i < 50; i++) keys[i] = (i * 17) % 50;
	Fill(keys);
	g_cleared.clear();
	ib_tree_clear(&tree, RecordClear);
	std::sort(g_cleared.begin(), g_cleared.end());
	std::vector<int> want(50);
	for (int i = 0; i < 50; i++) want[i] = i;
	EXPECT_EQ(g_cleared, want);
	EXPECT_EQ(tree.count, 0u);
	EXPECT_EQ(tree.root.node, nullptr);
	// Clearing an already empty tree with a null callback must do nothing.
	ib_tree_clear(&tree, nullptr);
}

// Tearing an empty root gives null at once.
TEST_F(ContainersTree, TearDetachesLeavesAndEndsWithRoot)
{
	ib_node *next = nullptr;
	EXPECT_EQ(ib_node_tear(&tree.root, &next), nullptr);

	std::vector<int> keys(200);
	for (int i = 0; i < 200; i++) keys[i] = (i * 73) % 200;
	Fill(keys);
	// The original root is saved because tear hands nodes out from the bottom up, leaves first,
	// and must end with this node.
	ib_node *root = tree.root.node;
	std::set<ib_node *> seen;
	ib_node *node, *last = nullptr;
	// Each returned node has no children left. After 200 distinct nodes the loop ends with next
	// and the root both null.
	while ((node = ib_node_tear(&tree.root, &next)) != nullptr) {
		EXPECT_EQ(node->left, nullptr);
		EXPECT_EQ(node->right, nullptr);
		EXPECT_TRUE(seen.insert(node).second) << "node returned twice";
		last = node;
	}
	EXPECT_EQ(seen.size(), 200u);
	EXPECT_EQ(last, root);
	EXPECT_EQ(next, nullptr);
	EXPECT_EQ(tree.root.node, nullptr);
}

//---------------------------------------------------------------------
// Object bin
//---------------------------------------------------------------------
using ContainersFastbin = Containers;

TEST_F(ContainersFastbin, PageSizesStartFromObjectSizeAndDouble)
{
	// The expected page sizes below hold only where pointers are 8 bytes.
	static_assert(sizeof(void *) == 8, "expected page sizes are for 64-bit pointers");
	struct Case {
		size_t obj, rounded;
		std::vector<size_t> pages;
	};
	// a page holds 32 objects after its link word and 16-byte alignment
	const Case cases[] = {
		{1, 8, {512, 1024, 2048}},
		{28, 32, {2048, 4096, 8192, 16384, 32768, 65536, 65536}},
		{sizeof(ib_hash_entry), 56, {2048, 4096}},
		{3000, 3000, {131072, 131072}},  // a first page above the maximum keeps its size
	};
	for (const Case &c : cases) {
		mem.sizes.clear();
		ib_fastbin fb;
		ib_fastbin_init(&fb, c.obj);
		EXPECT_EQ(fb.obj_size, c.rounded);
		EXPECT_EQ(fb.maximum, 65536u);
		size_t carved = 0;
		std::vector<char *> objs;
		for (;;) {
			// Each object must be pointer-aligned. Filling it with 0xAB would corrupt a page link
			// or a neighbour if objects overlapped.
			char *p = static_cast<char *>(ib_fastbin_new(&fb));
			ASSERT_NE(p, nullptr);
			ASSERT_EQ((iulong)p % sizeof(void *), 0u);
			memset(p, 0xAB, fb.obj_size);  // must not hit a page link or a neighbour
			objs.push_back(p);
			carved++;
			// Carving stops once at least the expected number of pages has been requested and the
			// current page has no room for one more object.
			if (mem.sizes.size() >= c.pages.size() && (size_t)(fb.endup - fb.start) < fb.obj_size) break;
		}
		EXPECT_EQ(mem.sizes, c.pages) << "object size " << c.obj;
		// Every page must have yielded at least 32 objects. Sorting the addresses and finding no
		// equal neighbours shows that no object was handed out twice.
		EXPECT_GE(carved, 32 * c.pages.size()) << "object size " << c.obj;
		std::sort(objs.begin(), objs.end());
		EXPECT_EQ(std::adjacent_find(objs.begin(), objs.end()), objs.end());
		ib_fastbin_destroy(&fb);
		EXPECT_TRUE(mem.live.empty());
	}
}

// Freeing a and then c, then allocating twice, gives c first and a second: the free list is last
// in, first out. Neither reuse requests a new page.
TEST_F(ContainersFastbin, FreedObjectsComeBackLastInFirstOut)
{
	ib_fastbin fb;
	ib_fastbin_init(&fb, 24);
	void *a = ib_fastbin_new(&fb);
	void *b = ib_fastbin_new(&fb);
	void *c = ib_fastbin_new(&fb);
	EXPECT_TRUE(a != b && b != c && a != c);
	size_t pages = mem.sizes.size();
	ib_fastbin_del(&fb, a);
	ib_fastbin_del(&fb, c);
	EXPECT_EQ(ib_fastbin_new(&fb), c);
	EXPECT_EQ(ib_fastbin_new(&fb), a);
	EXPECT_EQ(mem.sizes.size(), pages);
	ib_fastbin_destroy(&fb);
	// Destroy returns every page and leaves the page list null.
	EXPECT_EQ(fb.pages, nullptr);
}

// With the budget at 0 the first page is refused. new returns null without recording a page, and a
// later request with an unlimited budget succeeds.
TEST_F(ContainersFastbin, RefusedPageGivesNullAndBinRecovers)
{
	ib_fastbin fb;
	ib_fastbin_init(&fb, 16);
	mem.budget = 0;
	EXPECT_EQ(ib_fastbin_new(&fb), nullptr);
	EXPECT_EQ(fb.pages, nullptr);
	mem.budget = -1;
	EXPECT_NE(ib_fastbin_new(&fb), nullptr);
	ib_fastbin_destroy(&fb);
}

//---------------------------------------------------------------------
// Hash table
//---------------------------------------------------------------------
size_t ConstantHash(const void *) { return 42; }

// The hash node comes first in the struct. Tests pass &hn and compare against it directly.
struct Node {
	ib_hash_node hn;
	int tag;
};

using ContainersHashTable = Containers;

// ConstantHash sends every key to the same bucket. The assertion on each add proves the 500 keys
// are distinct, so all 500 share one bucket tree.
TEST_F(ContainersHashTable, CollidingKeysStillFindAddAndErase)
{
	ib_hash_table ht;
	ib_hash_init(&ht, ConstantHash, ib_hash_compare_uint);
	const int n = 500;
	std::vector<Node> nodes(n);
	for (int i = 0; i < n; i++) {
		ib_hash_node_key(&ht, &nodes[i].hn, Int((i * 7919) % n));
		nodes[i].tag = i;
		ASSERT_EQ(ib_hash_add(&ht, &nodes[i].hn), nullptr);
	}
	EXPECT_EQ(ht.count, (size_t)n);
	// The single bucket is 42 masked by the index mask. Its tree must stay within the AVL height
	// bound, about 12.9 for 500 keys.
	ib_root *bucket = &ht.index[42 & ht.index_mask].avlroot;
	EXPECT_LE(CheckTree(bucket->node, nullptr), 1.44 * std::log2(n + 2.0));

	Node dup;
	ib_hash_node_key(&ht, &dup.hn, Int(3));
	// A duplicate key is not inserted. add hands back the stored node and the count stays at 500.
	ib_hash_node *present = ib_hash_add(&ht, &dup.hn);
	ASSERT_NE(present, nullptr);
	EXPECT_EQ(present->key, Int(3));
	EXPECT_EQ(ht.count, (size_t)n);

	// Erasing the even-indexed nodes leaves 250 in the table.
	for (int i = 0; i < n; i += 2) ib_hash_erase(&ht, &nodes[i].hn);
	for (int i = 0; i < n; i++) {
		Node probe;
		probe.hn.key = nodes[i].hn.key;
		// The probe's hash is set by hand to 42, which is what ConstantHash would give, instead of
		// calling ib_hash_node_key.
		probe.hn.hash = 42;
		ib_hash_node *found = ib_hash_find(&ht, &probe.hn);
		if (i % 2 == 0) {
			EXPECT_EQ(found, nullptr);
			EXPECT_EQ(nodes[i].hn.avlnode.parent, &nodes[i].hn.avlnode);
		} else {
			EXPECT_EQ(found, &nodes[i].hn);
		}
	}
	EXPECT_EQ(ht.count, (size_t)n / 2);
	ib_hash_clear(&ht, nullptr);
}

TEST_F(ContainersHashTable, IterationFollowsBucketFillOrder)
{
	ib_hash_table ht;
	ib_hash_init(&ht, ib_hash_func_uint, ib_hash_compare_uint);
	// 8 buckets: 5 and 13 share bucket 5, which filled before bucket 3
	const ilong keys[] = {13, 3, 5, 11};
	Node nodes[4];
	for (int i = 0; i < 4; i++) {
		ib_hash_node_key(&ht, &nodes[i].hn, Int(keys[i]));
		ASSERT_EQ(ib_hash_add(&ht, &nodes[i].hn), nullptr);
	}
	std::vector<ilong> forward, backward;
	for (ib_hash_node *n = ib_hash_node_first(&ht); n; n = ib_hash_node_next(&ht, n)) forward.push_back(Val(n->key));
	for (ib_hash_node *n = ib_hash_node_last(&ht); n; n = ib_hash_node_prev(&ht, n)) backward.push_back(Val(n->key));
	EXPECT_EQ(forward, (std::vector<ilong>{5, 13, 3, 11}));
	EXPECT_EQ(backward, (std::vector<ilong>{11, 3, 13, 5}));

	// an emptied bucket leaves the list and rejoins it at the end
	ib_hash_erase(&ht, &nodes[1].hn);
	ib_hash_erase(&ht, &nodes[3].hn);
	ib_hash_erase(&ht, &nodes[0].hn);
	ib_hash_add(&ht, &nodes[3].hn);
	ib_hash_add(&ht, &nodes[0].hn);
	forward.clear();
	for (ib_hash_node *n = ib_hash_node_first(&ht); n; n = ib_hash_node_next(&ht, n)) forward.push_back(Val(n->key));
	EXPECT_EQ(forward, (std::vector<ilong>{5, 13, 11}));
	ib_hash_clear(&ht, nullptr);
	EXPECT_EQ(ib_hash_node_first(&ht), nullptr);
	EXPECT_EQ(ib_hash_node_last(&ht), nullptr);
}

TEST_F(ContainersHashTable, TrackGivesSlotOrPresentNode)
{
	ib_hash_table ht;
	ib_hash_init(&ht, ib_hash_func_uint, ib_hash_compare_uint);
	Node a, probe;
	ib_hash_node_key(&ht, &probe.hn, Int(9));
	// Seeded with a non-null value so the test can see that track writes null for an empty bucket.
	ib_node *parent = reinterpret_cast<ib_node *>(1);
	// Key 9 masked to 8 buckets is bucket 1. With that bucket empty, track returns the address of
	// its root link for the caller to fill.
	ib_node **slot = ib_hash_track(&ht, &probe.hn, &parent);
	EXPECT_EQ(slot, &ht.index[1].avlroot.node);
	EXPECT_EQ(parent, nullptr);

	ib_hash_node_key(&ht, &a.hn, Int(9));
	ib_hash_add(&ht, &a.hn);
	// With key 9 present, track returns null and reports the matching node through parent.
	EXPECT_EQ(ib_hash_track(&ht, &probe.hn, &parent), nullptr);
	EXPECT_EQ(parent, &a.hn.avlnode);

	// probe carries the same key. It takes a's place, so finding a's key now yields probe and a is
	// left detached.
	ib_hash_replace(&ht, &a.hn, &probe.hn);
	EXPECT_EQ(ib_hash_find(&ht, &a.hn), &probe.hn);
	EXPECT_EQ(a.hn.avlnode.parent, &a.hn.avlnode);
	ib_hash_clear(&ht, nullptr);
}

int g_node_destroys = 0;
void CountNodeDestroy(ib_hash_node *) { g_node_destroys++; }

TEST_F(ContainersHashTable, ClearDetachesEveryNode)
{
	ib_hash_table ht;
	ib_hash_init(&ht, ib_hash_func_uint, ib_hash_compare_uint);
	std::vector<Node> nodes(100);
	for (int i = 0; i < 100; i++) {
		ib_hash_node_key(&ht, &nodes[i].hn, Int(i));
		ib_hash_add(&ht, &nodes[i].hn);
	}
	g_node_destroys = 0;
	// Clear calls the callback once for each of the 100 nodes, empties the bucket list and
	// detaches every node.
	ib_hash_clear(&ht, CountNodeDestroy);
	EXPECT_EQ(g_node_destroys, 100);
	EXPECT_EQ(ht.count, 0u);
	EXPECT_TRUE(ilist_is_empty(&ht.head));
	for (int i = 0; i < 100; i++) EXPECT_EQ(nodes[i].hn.avlnode.parent, &nodes[i].hn.avlnode);
	// the table is usable again
	EXPECT_EQ(ib_hash_add(&ht, &nodes[0].hn), nullptr);
	EXPECT_EQ(ht.count, 1u);
	ib_hash_clear(&ht, nullptr);
}

TEST_F(ContainersHashTable, SwapInstallsBucketArraysAndMovesNodes)
{
	// B is the size of one bucket. Byte counts in the cases are multiples or fractions of it.
	const size_t B = sizeof(ib_hash_index);
	ib_hash_table ht;
	ib_hash_init(&ht, ib_hash_func_uint, ib_hash_compare_uint);
	std::vector<Node> nodes(40);
	for (int i = 0; i < 40; i++) {
		ib_hash_node_key(&ht, &nodes[i].hn, Int(i * 3));
		ib_hash_add(&ht, &nodes[i].hn);
	}
	auto all_found = [&]() {
		for (int i = 0; i < 40; i++) {
			if (ib_hash_find(&ht, &nodes[i].hn) != &nodes[i].hn) return false;
		}
		return ht.count == 40;
	};

	// null while on the built-in buckets: nothing to give up
	EXPECT_EQ(ib_hash_swap(&ht, nullptr, 0), nullptr);
	EXPECT_EQ(ht.index, ht.init);

	struct Case {
		size_t nbytes, buckets;
	};
	// The bucket count is the largest power of two that fits the block. For example 8.5 buckets
	// gives 8, and 2B-1 bytes gives 1. 100B is capped at 64 buckets.
	const Case cases[] = {
		{8 * B + B / 2, 8},
		{2 * B - 1, 1},
		{B, 1},
		{2 * B, 2},
		{64 * B, 64},
		{100 * B, 64},
	};
	void *current = nullptr;
	for (const Case &c : cases) {
		void *block = ikmem_malloc(c.nbytes);
		// Each swap hands back the block given by the previous swap, null the first time, and the
		// caller frees it. all_found checks that every node was moved into the new buckets.
		void *given_up = ib_hash_swap(&ht, block, c.nbytes);
		EXPECT_EQ(given_up, current);
		if (given_up) ikmem_free(given_up);
		current = block;
		EXPECT_EQ(ht.index_size, c.buckets) << c.nbytes << " bytes";
		EXPECT_EQ(ht.index_mask, c.buckets - 1);
		EXPECT_TRUE(all_found()) << c.nbytes << " bytes";
	}

	// the array in use is handed back untouched
	EXPECT_EQ(ib_hash_swap(&ht, current, 0), current);
	EXPECT_EQ(ht.index_size, 64u);

	// the built-in buckets given explicitly count as one bucket
	EXPECT_EQ(ib_hash_swap(&ht, ht.init, 0), current);
	ikmem_free(current);
	EXPECT_EQ(ht.index_size, 1u);
	EXPECT_TRUE(all_found());

	// From the built-in buckets, a swap hands back null. Swapping null then returns the block and
	// restores the built-in 8 buckets.
	void *block = ikmem_malloc(16 * B);
	EXPECT_EQ(ib_hash_swap(&ht, block, 16 * B), nullptr);
	EXPECT_EQ(ib_hash_swap(&ht, nullptr, 0), block);
	ikmem_free(block);
	EXPECT_EQ(ht.index, ht.init);
	EXPECT_EQ(ht.index_size, 8u);
	EXPECT_TRUE(all_found());
	ib_hash_clear(&ht, nullptr);
}

TEST(ContainersHashTableDeathTest, SwapRefusesBlockSmallerThanOneBucket)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	ib_hash_table ht;
	ib_hash_init(&ht, ib_hash_func_uint, ib_hash_compare_uint);
	char small[sizeof(ib_hash_index)];
	// A block one byte short of a single bucket must stop at the size assertion. This test runs
	// without the allocator fixture.
	EXPECT_DEATH(ib_hash_swap(&ht, small, sizeof(small) - 1), "nbytes >= sizeof");
}

//---------------------------------------------------------------------
// Hash map
//---------------------------------------------------------------------
char *CopyText(const char *text)
{
	// Copies go through ikmem_malloc, so the recording allocator sees them. KeyDestroy and
	// ValueDestroy return them with ikmem_free.
	size_t n = strlen(text) + 1;
	char *p = static_cast<char *>(ikmem_malloc(n));
	memcpy(p, text, n);
	return p;
}

// These counters are reset in MapFixture::SetUp. Tests compare copies with destroys to show that
// every copy is released.
int g_key_copies, g_key_destroys, g_value_copies, g_value_destroys;
void *KeyCopy(void *key)
{
	g_key_copies++;
	return CopyText(static_cast<char *>(key));
}
void KeyDestroy(void *key)
{
	g_key_destroys++;
	ikmem_free(key);
}
void *ValueCopy(void *value)
{
	g_value_copies++;
	return CopyText(static_cast<char *>(value));
}
void ValueDestroy(void *value)
{
	g_value_destroys++;
	ikmem_free(value);
}

class MapFixture : public Containers {
protected:
	void SetUp() override
	{
		Containers::SetUp();
		g_key_copies = g_key_destroys = g_value_copies = g_value_destroys = 0;
	}
	// Sets up a map that copies C-string keys and values on insert and frees them on removal.
	void InitTextMap()
	{
		ib_map_init(&hm, ib_hash_func_cstr, ib_hash_compare_cstr);
		hm.key_copy = KeyCopy;
		hm.key_destroy = KeyDestroy;
		hm.value_copy = ValueCopy;
		hm.value_destroy = ValueDestroy;
	}
	ib_hash_map hm;
};

using ContainersMap = MapFixture;

TEST_F(ContainersMap, IndexGrowsWithEntryCount)
{
	struct Case {
		int entries;
		size_t buckets;
		int fixed;
	};
	// Per the table: up to 5 entries keep 8 buckets, 6 to 11 use 16, 12 use 32, and 100 use 256.
	// With fixed set, 100 entries stay in 8 buckets.
	const Case cases[] = {
		{0, 8, 0},
		{5, 8, 0},
		{6, 16, 0},
		{11, 16, 0},
		{12, 32, 0},
		{100, 256, 0},
		{100, 8, 1},
	};
	for (const Case &c : cases) {
		ib_map_init(&hm, ib_hash_func_uint, ib_hash_compare_uint);
		hm.fixed = c.fixed;
		for (int i = 0; i < c.entries; i++) ib_map_add(&hm, Int(i), Int(i + 1), nullptr);
		EXPECT_EQ(hm.ht.index_size, c.buckets) << c.entries << " entries, fixed " << c.fixed;
		for (int i = 0; i < c.entries; i++) ASSERT_EQ(ib_map_get(&hm, Int(i)), Int(i + 1));
		ib_map_destroy(&hm);
	}

	ib_map_init(&hm, ib_hash_func_uint, ib_hash_compare_uint);
	// Reserving room for 12 entries gives the same 32 buckets that 12 adds would.
	ib_map_reserve(&hm, 12);
	EXPECT_EQ(hm.ht.index_size, 32u);
	ib_map_reserve(&hm, 1);  // never shrinks
	EXPECT_EQ(hm.ht.index_size, 32u);
	// An impossible reservation leaves the index at 32 buckets.
	ib_map_reserve(&hm, (size_t)-1);
	EXPECT_EQ(hm.ht.index_size, 32u);
	ib_map_destroy(&hm);
}

TEST_F(ContainersMap, AddOfPresentKeyChangesNothing)
{
	InitTextMap();
	char key[] = "alpha", value[] = "one", other[] = "two";
	int success = -1;
	ib_hash_entry *first = ib_map_add(&hm, key, value, &success);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(success, 1);
	EXPECT_EQ(hm.insert, 1);
	EXPECT_NE(first->node.key, (void *)key);  // stored through key_copy
	EXPECT_STREQ(static_cast<char *>(first->node.key), "alpha");

	void *stored_key = first->node.key, *stored_value = first->value;
	// A second add for "alpha" returns the same entry with success 0 and insert 0. It copies
	// nothing and keeps the first stored key and value.
	EXPECT_EQ(ib_map_add(&hm, key, other, &success), first);
	EXPECT_EQ(success, 0);
	EXPECT_EQ(hm.insert, 0);
	EXPECT_EQ(first->node.key, stored_key);
	EXPECT_EQ(first->value, stored_value);
	EXPECT_EQ(g_key_copies, 1);
	EXPECT_EQ(g_value_copies, 1);
	EXPECT_EQ(hm.ht.count, 1u);
	ib_map_destroy(&hm);
	EXPECT_EQ(g_key_destroys, 1);
	EXPECT_EQ(g_value_destroys, 1);
}

TEST_F(ContainersMap, SetOfPresentKeyReplacesValue)
{
	InitTextMap();
	char key[] = "k", v1[] = "first", v2[] = "second";
	ib_hash_entry *e = ib_map_set(&hm, key, v1);
	EXPECT_EQ(hm.insert, 1);
	// set on a present key returns the same entry and copies only the new value. The old value
	// copy is destroyed, and the key is not copied again.
	EXPECT_EQ(ib_map_set(&hm, key, v2), e);
	EXPECT_EQ(hm.insert, 0);
	EXPECT_STREQ(static_cast<char *>(ib_map_get(&hm, "k")), "second");
	EXPECT_EQ(g_value_destroys, 1);  // the old copy
	EXPECT_EQ(g_key_copies, 1);
	ib_map_destroy(&hm);
}

TEST_F(ContainersMap, RemoveAndEraseReleaseKeyAndValue)
{
	InitTextMap();
	char a[] = "a", b[] = "b", c[] = "c", v[] = "v";
	ib_map_add(&hm, a, v, nullptr);
	ib_map_add(&hm, b, v, nullptr);
	ib_map_add(&hm, c, v, nullptr);
	// remove returns -1 for a missing key and 0 when it drops an entry, releasing one key and one
	// value. lookup then gives the supplied default.
	EXPECT_EQ(ib_map_remove(&hm, "zz"), -1);
	EXPECT_EQ(ib_map_remove(&hm, "b"), 0);
	EXPECT_EQ(ib_map_remove(&hm, "b"), -1);
	EXPECT_EQ(g_key_destroys, 1);
	EXPECT_EQ(g_value_destroys, 1);
	EXPECT_EQ(ib_map_lookup(&hm, "b", Int(77)), Int(77));
	EXPECT_EQ(hm.ht.count, 2u);

	// an erased entry is recycled by the next insert
	ib_hash_entry *e = ib_map_find(&hm, "a");
	// The next add reuses the erased entry's memory, shown by the equal address.
	ib_map_erase(&hm, e);
	EXPECT_EQ(ib_map_add(&hm, b, v, nullptr), e);
	ib_map_clear(&hm);
	EXPECT_EQ(hm.ht.count, 0u);
	EXPECT_EQ(ib_map_first(&hm), nullptr);
	// After clear, every key and value copy has been destroyed.
	EXPECT_EQ(g_key_destroys, g_key_copies);
	EXPECT_EQ(g_value_destroys, g_value_copies);
	ib_map_destroy(&hm);
}

TEST_F(ContainersMap, TypedLookupsMatchGenericFind)
{
	ib_hash_map um, im, sm, cm;
	ib_map_init(&um, ib_hash_func_uint, ib_hash_compare_uint);
	ib_map_init(&im, ib_hash_func_int, ib_hash_compare_int);
	ib_map_init(&sm, ib_hash_func_str, ib_hash_compare_str);
	ib_map_init(&cm, ib_hash_func_cstr, ib_hash_compare_cstr);
	std::vector<ib_string *> strings;
	std::vector<std::string> texts;
	for (int i = 0; i < 60; i++) texts.push_back("key-" + std::to_string(i * 31));
	for (int i = 0; i < 60; i++) {
		// Unsigned keys are spread by multiplying by a constant. The same value is rebuilt for the
		// lookups below.
		ib_map_add(&um, Int((ilong)((iulong)i * 0x9E3779B9u)), Int(i), nullptr);
		ib_map_add(&im, Int(i - 30), Int(i), nullptr);
		strings.push_back(ib_string_new_from(texts[i].c_str()));
		ib_map_add(&sm, strings.back(), Int(i), nullptr);
		ib_map_add(&cm, (void *)texts[i].c_str(), Int(i), nullptr);
	}
	for (int i = 0; i < 60; i++) {
		iulong uk = (iulong)i * 0x9E3779B9u;
		ib_hash_entry *u = ib_map_find_uint(&um, uk);
		ASSERT_NE(u, nullptr);
		EXPECT_EQ(u, ib_map_find(&um, (void *)uk));
		EXPECT_EQ(ib_map_find_int(&im, i - 30), ib_map_find(&im, Int(i - 30)));
		EXPECT_EQ(Val(ib_map_find_int(&im, i - 30)->value), i);

		// A fresh ib_string with equal text must find the entry, so str maps compare by content
		// and not by pointer.
		ib_string *probe = ib_string_new_from(texts[i].c_str());
		ib_hash_entry *s = ib_map_find_str(&sm, probe);
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(Val(s->value), i);
		ib_string_delete(probe);

		std::string copy = texts[i];  // a different pointer with equal text
		ib_hash_entry *t = ib_map_find_cstr(&cm, copy.c_str());
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(Val(t->value), i);
	}
	EXPECT_EQ(ib_map_find_uint(&um, 12345), nullptr);
	EXPECT_EQ(ib_map_find_int(&im, -31), nullptr);
	// "key-" is a prefix of every stored key but equals none of them, so it must miss.
	EXPECT_EQ(ib_map_find_cstr(&cm, "key-"), nullptr);

	for (ib_hash_map *m : {&um, &im, &sm, &cm}) ib_map_destroy(m);
	for (ib_string *s : strings) ib_string_delete(s);
}

TEST_F(ContainersMap, AgreesWithReferenceMapUnderRandomOperations)
{
	// A second pass uses ConstantHash, so all keys share one bucket and the bucket tree carries
	// every operation.
	for (ib_hash_fn hash : {ib_hash_func_uint, ConstantHash}) {
		ib_map_init(&hm, hash, ib_hash_compare_uint);
		std::map<iulong, iulong> ref;
		std::mt19937 rng(5);
		for (int step = 0; step < 6000; step++) {
			// A fixed seed makes the 6000 steps repeatable. Keys are drawn from 800 values, so
			// adds, sets and removes often hit present keys.
			iulong key = rng() % 800;
			iulong value = rng();
			switch (rng() % 3) {
			case 0: {
				int success = -1;
				ib_hash_entry *e = ib_map_add(&hm, (void *)key, (void *)value, &success);
				ASSERT_NE(e, nullptr);
				bool inserted = ref.emplace(key, value).second;
				// add reports success 1 only when the reference map also inserted. Either way the
				// entry holds the reference's value, so a present key keeps its old value.
				ASSERT_EQ(success, inserted ? 1 : 0);
				ASSERT_EQ((iulong)e->value, ref[key]);
				break;
			}
			case 1:
				ib_map_set(&hm, (void *)key, (void *)value);
				ref[key] = value;
				break;
			default:
				// remove returns 0 exactly when std::map::erase removed one element, and -1
				// otherwise.
				ASSERT_EQ(ib_map_remove(&hm, (void *)key), ref.erase(key) ? 0 : -1);
				break;
			}
		}
		ASSERT_EQ(hm.ht.count, ref.size());
		std::map<iulong, iulong> seen;
		for (ib_hash_entry *e = ib_map_first(&hm); e; e = ib_map_next(&hm, e)) {
			// Forward iteration must yield each key once, with the same pairs as the reference.
			// The backward walk must count the same number of entries.
			EXPECT_TRUE(seen.emplace((iulong)e->node.key, (iulong)e->value).second);
		}
		EXPECT_EQ(seen, ref);
		size_t backwards = 0;
		for (ib_hash_entry *e = ib_map_last(&hm); e; e = ib_map_prev(&hm, e)) backwards++;
		EXPECT_EQ(backwards, ref.size());
		ib_map_destroy(&hm);
	}
}

TEST_F(ContainersMap, AllocationFailuresKeepMapConsistent)
{
	ib_map_init(&hm, ib_hash_func_uint, ib_hash_compare_uint);
	ib_map_reserve(&hm, 12);
	// The reservation gives 32 buckets before the budget is cut.
	ASSERT_EQ(hm.ht.index_size, 32u);
	for (int i = 0; i < 20; i++) ib_map_add(&hm, Int(i), Int(i), nullptr);

	// growth refused: the map drops back to its built-in buckets and goes on
	mem.budget = 0;
	ib_map_reserve(&hm, 1000);
	EXPECT_EQ(hm.ht.index, hm.ht.init);
	EXPECT_EQ(hm.ht.index_size, 8u);
	for (int i = 0; i < 20; i++) ASSERT_EQ(ib_map_get(&hm, Int(i)), Int(i));

	// no page for a new entry: the add reports it and inserts nothing; the
	// page in hand still serves entries until it runs out
	size_t before = hm.ht.count, added = 0;
	ib_hash_entry *e = nullptr;
	int success = -1;
	// Adds keep succeeding while the entry page in hand has room, then the first refused page ends
	// the loop.
	for (int i = 100; i < 1000; i++) {
		e = ib_map_add(&hm, Int(i), Int(i), &success);
		if (e == nullptr) break;
		added++;
	}
	// The failed add returns null, reports success 0 and leaves insert at 0. The count and a full
	// walk both match the successful adds.
	EXPECT_EQ(e, nullptr);
	EXPECT_EQ(success, 0);
	EXPECT_EQ(hm.insert, 0);
	EXPECT_EQ(hm.ht.count, before + added);
	size_t n = 0;
	for (ib_hash_entry *walk = ib_map_first(&hm); walk; walk = ib_map_next(&hm, walk)) n++;
	EXPECT_EQ(n, hm.ht.count);

	// With the budget unlimited again, the next add succeeds.
	mem.budget = -1;
	EXPECT_NE(ib_map_add(&hm, Int(5000), Int(1), nullptr), nullptr);
	ib_map_destroy(&hm);
}

//---------------------------------------------------------------------
// Hash and comparison functions
//---------------------------------------------------------------------
TEST(ContainersHashFunctions, ByteComparison)
{
	struct Case {
		const char *a;
		size_t na;
		const char *b;
		size_t nb;
		int want;
	};
	// A shorter prefix sorts first. Otherwise the first differing byte decides whatever the
	// lengths, so "b" is greater than "abc". Bytes compare as unsigned, so 0xff is greater than
	// 0x01, and a zero byte inside the given length is compared like any other.
	const Case cases[] = {
		{"ab", 2, "abc", 3, -1},
		{"b", 1, "abc", 3, 1},
		{"abc", 3, "ab", 2, 1},
		{"abc", 3, "abc", 3, 0},
		{"", 0, "", 0, 0},
		{"", 0, "a", 1, -1},
		{"\xff", 1, "\x01", 1, 1},
		{"a\0b", 3, "a\0c", 3, -1},
	};
	for (const Case &c : cases) {
		// The failure message prints a and b only up to their first zero byte.
		EXPECT_EQ(ib_compare_bytes(c.a, c.na, c.b, c.nb), c.want) << c.a << " vs " << c.b;
	}
	EXPECT_EQ(ib_hash_compare_cstr("ab", "abc"), -1);
	EXPECT_EQ(ib_hash_compare_cstr("b", "abc"), 1);
	EXPECT_EQ(ib_hash_compare_cstr("same", "same"), 0);
}

TEST(ContainersHashFunctions, IntegerKeysCompareBySignedness)
{
	// As unsigned, -1 is the largest value and sorts after 1. As signed it sorts before 1.
	void *minus_one = Int(-1), *one = Int(1);
	EXPECT_EQ(ib_hash_compare_uint(minus_one, one), 1);
	EXPECT_EQ(ib_hash_compare_int(minus_one, one), -1);
	EXPECT_EQ(ib_hash_compare_uint(one, minus_one), -1);
	EXPECT_EQ(ib_hash_compare_int(one, one), 0);
	// Both integer hashes return the key's own bits.
	EXPECT_EQ(ib_hash_func_uint(Int(1234)), 1234u);
	EXPECT_EQ(ib_hash_func_int(Int(-2)), (size_t)-2);
}

TEST(ContainersHashFunctions, StepHashReferenceValues)
{
	// The expected values below depend on this seed; the empty input hashes to the seed unchanged.
	ASSERT_EQ(ib_hash_seed, 0x11223344u);
	std::string varied(100, '\0');
	for (int i = 0; i < 100; i++) varied[i] = (char)((i * 7 + 3) % 251);
	std::string tail33(33, '\0');
	for (int i = 0; i < 33; i++) tail33[i] = (char)((200 + i) % 256);

	struct Case {
		std::string text;
		size_t want;
	};
	// The lengths 0, 1, 5, 33 and 100 and the high bytes 0xff and 0x80 cover short, long and
	// sign-sensitive inputs.
	const Case cases[] = {
		{"", 0x11223344u},
		{"a", 0x39acc697u},
		{"hello", 0xbb73e491u},
		{std::string(100, 'x'), 0xbb8d9de5u},
		{varied, 0x73a5eb88u},
		{tail33, 0x2e2782d4u},
		{"\xff\x80", 0x7daf1863u},
	};
	for (const Case &c : cases) {
		ib_string *s = ib_string_new_size(c.text.data(), (int)c.text.size());
		// The ib_string hash, the C-string hash and ib_hash_bytes_lua must all agree on the same
		// bytes. The C-string form is skipped for text containing a zero byte, since it would stop
		// there.
		EXPECT_EQ(ib_hash_func_str(s), c.want) << "length " << c.text.size();
		if (c.text.find('\0') == std::string::npos) {
			EXPECT_EQ(ib_hash_func_cstr(c.text.c_str()), c.want);
		}
		EXPECT_EQ(ib_hash_bytes_lua(c.text.data(), c.text.size(), ib_hash_seed), c.want);
		ib_string_delete(s);
	}
	// A different seed must give its own fixed value.
	EXPECT_EQ(ib_hash_bytes_lua(varied.data(), varied.size(), 5), 0xa2598ac6u);
}

TEST(ContainersHashFunctions, MurmurReferenceValues)
{
	struct Case {
		std::string data;
		size_t seed;
		size_t want;
	};
	// These are fixed values for ib_hash_bytes_stl at given seeds. Empty input with seed 0 gives
	// 0, and the 7-byte case exercises a length that is not a multiple of 4.
	const Case cases[] = {
		{"", 0, 0},
		{"a", 0, 0x92685f5eu},
		{"abcd", 0, 0x26873021u},
		{"hello", 0, 0xe56129cbu},
		{"hello world", 0x9747b28cu, 0x48d0c363u},
		{std::string("\x01\x02\x03\x04\x05\x06\x07"), 1, 0x75df1090u},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(ib_hash_bytes_stl(c.data.data(), c.data.size(), c.seed), c.want) << c.data;
	}
}

}  // namespace
