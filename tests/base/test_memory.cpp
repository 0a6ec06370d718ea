// Allocator routing, vectors, the node pool, the ring buffer and the
// paged memory stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "system/imembase.h"
#include "system/imemdata.h"
#include "support/recording_allocator.h"

namespace {

using support::RecordingAllocator;

// Installs a recording allocator as the library allocator for one test.
class LibraryAllocator : public testing::Test {
protected:
	// The library reads the global ikmem_allocator, so the recorder is installed before the test
	// body allocates. It is reset to nullptr afterwards so that other tests use the default path.
	void SetUp() override { ikmem_allocator = &rec.base; }
	void TearDown() override
	{
		ikmem_allocator = nullptr;
		// Expects the recorder's wrong_owner count to stay at zero for the whole test.
		EXPECT_EQ(rec.wrong_owner, 0);
	}
	// Records the blocks handed out (live, sizes) and can refuse allocations once its budget runs
	// out.
	RecordingAllocator rec;
};

// Produces deterministic bytes: byte i is (i * 131 + seed * 7) & 0xff. Each seed shifts the
// pattern, so data read back can be matched to the write that produced it.
std::string Bytes(size_t n, unsigned seed)
{
	std::string s(n, 0);
	for (size_t i = 0; i < n; i++) s[i] = (char)((i * 131 + seed * 7) & 0xff);
	return s;
}

}  // namespace

//---------------------------------------------------------------------
// Allocator routing
//---------------------------------------------------------------------
TEST_F(LibraryAllocator, EveryToolkitAllocationReachesTheInstalledAllocator)
{
	// The vector, node pool, string and stream below each allocate through the installed
	// allocator, leaving at least eight blocks live.
	IVECTOR *v = iv_create();
	ASSERT_NE(v, nullptr);
	ASSERT_EQ(iv_push(v, "abc", 3), 0);
	IMEMNODE *pool = imnode_create(40, 0);
	ASSERT_NE(pool, nullptr);
	ASSERT_GE(imnode_new(pool), 0);
	ib_string *str = ib_string_new_from("a string longer than fourteen");
	IMSTREAM ms;
	ims_init(&ms, nullptr, 1024, 4096);
	ASSERT_EQ(ims_write(&ms, "x", 1), 1);
	EXPECT_GE(rec.live.size(), 8u);

	ims_destroy(&ms);
	ib_string_delete(str);
	imnode_delete(pool);
	iv_delete(v);
	// Freeing everything in reverse order of creation must leave no block in the recorder.
	EXPECT_TRUE(rec.live.empty()) << rec.live.size() << " blocks leaked";
}

TEST(Allocator, HooksServeWhenNoAllocatorIsGiven)
{
	// Only captureless lambdas convert to the hook function pointers, so the counter is a static
	// that is reset at the start.
	static int calls;
	calls = 0;
	// Malloc adds 1 and free adds 100, so a total of 101 shows each hook ran exactly once.
	__ihook_malloc = [](size_t n) { calls++; return malloc(n); };
	__ihook_free = [](void *p) { calls += 100; free(p); };
	void *p = ikmem_malloc(16);
	ikmem_free(p);
	// The hooks are cleared before the check, so a failure cannot leave them installed for later
	// tests.
	__ihook_malloc = nullptr;
	__ihook_free = nullptr;
	EXPECT_EQ(calls, 101);

	// a given allocator wins over the hooks
	RecordingAllocator rec;
	// With an explicit allocator, the block appears in rec.live and leaves it again on
	// internal_free.
	void *q = internal_malloc(&rec.base, 8);
	EXPECT_EQ(rec.live.count(q), 1u);
	internal_free(&rec.base, q);
	EXPECT_TRUE(rec.live.empty());
}

//---------------------------------------------------------------------
// Vector
//---------------------------------------------------------------------
TEST(Vector, ResizeGrowsGeometricallyAndNeverShrinks)
{
	// Capacity starts at 4 for an empty vector and doubles until it covers the new size (8 -> 16
	// -> 32 -> 64 for 40). A smaller or equal size keeps the capacity, and only size changes.
	struct {
		size_t start_cap, newsize, cap;
	} cases[] = {
		{0, 5, 8},
		{0, 4, 4},
		{0, 1, 4},
		{8, 9, 16},
		{8, 40, 64},
		{8, 3, 8},
		{16, 16, 16},
	};
	for (const auto &c : cases) {
		IVECTOR v;
		iv_init(&v, nullptr);
		// A start_cap of 0 means the vector starts with no buffer at all.
		if (c.start_cap) {
			ASSERT_EQ(iv_capacity(&v, c.start_cap), 0);
		}
		ASSERT_EQ(iv_resize(&v, c.newsize), 0);
		EXPECT_EQ(v.capacity, c.cap) << c.start_cap << " -> " << c.newsize;
		EXPECT_EQ(v.size, c.newsize);
		iv_destroy(&v);
	}
}

TEST(Vector, EditsKeepContentInOrder)
{
	IVECTOR v;
	iv_init(&v, nullptr);
	// Trace: "hello", then ">>" at 0 gives ">>hello", "!" at 7 (the size) appends, and "--" at 4
	// gives the 10-byte ">>he--llo!".
	ASSERT_EQ(iv_push(&v, "hello", 5), 0);
	ASSERT_EQ(iv_insert(&v, 0, ">>", 2), 0);
	ASSERT_EQ(iv_insert(&v, 7, "!", 1), 0);
	ASSERT_EQ(iv_insert(&v, 4, "--", 2), 0);
	EXPECT_EQ(std::string((char *)v.data, v.size), ">>he--llo!");

	// Position 11 is past the size of 10, so the insert fails and leaves the content as it was.
	EXPECT_EQ(iv_insert(&v, 11, "x", 1), -1);
	EXPECT_EQ(std::string((char *)v.data, v.size), ">>he--llo!");

	// Erasing 2 bytes at 4 gives ">>hello!" (8 bytes). The erase from 8 starts at the end and
	// removes nothing, and the one from 20 is ignored; all three return 0.
	EXPECT_EQ(iv_erase(&v, 4, 2), 0);
	EXPECT_EQ(iv_erase(&v, 8, 100), 0);  // cut at the end
	EXPECT_EQ(iv_erase(&v, 20, 1), 0);   // past the end: nothing
	EXPECT_EQ(std::string((char *)v.data, v.size), ">>hello!");

	char tail[4] = {};
	// Pop copies the last bytes into the buffer and returns how many it took. With nullptr the
	// bytes are discarded, and a count above the size removes only the 5 that remain.
	EXPECT_EQ(iv_pop(&v, tail, 3), 3u);
	EXPECT_STREQ(tail, "lo!");
	EXPECT_EQ(iv_pop(&v, nullptr, 99), 5u);
	EXPECT_EQ(v.size, 0u);

	ASSERT_EQ(iv_push(&v, "abcdef", 6), 0);
	// iv_capacity sets the buffer to exactly the given size, cutting size to 4 and the content to
	// "abcd". A capacity of 0 frees the buffer.
	ASSERT_EQ(iv_capacity(&v, 4), 0);  // exact capacity, content cut
	EXPECT_EQ(v.capacity, 4u);
	EXPECT_EQ(std::string((char *)v.data, v.size), "abcd");
	ASSERT_EQ(iv_reserve(&v, 2), 0);  // never below the size
	EXPECT_EQ(v.capacity, 4u);
	ASSERT_EQ(iv_capacity(&v, 0), 0);
	EXPECT_EQ(v.data, nullptr);
	iv_destroy(&v);
}

TEST(Vector, FailedGrowthLeavesTheVectorUnchanged)
{
	RecordingAllocator rec;
	IVECTOR v;
	iv_init(&v, &rec.base);
	ASSERT_EQ(iv_push(&v, "abcd", 4), 0);
	// A budget of 0 refuses every further allocation. Each call below needs more room than the
	// 4-byte capacity, so each fails with -1 and leaves data, size and capacity unchanged.
	rec.budget = 0;
	EXPECT_EQ(iv_push(&v, "e", 1), -1);
	EXPECT_EQ(iv_insert(&v, 0, "e", 1), -1);
	EXPECT_EQ(iv_capacity(&v, 100), -1);
	EXPECT_EQ(std::string((char *)v.data, v.size), "abcd");
	EXPECT_EQ(v.capacity, 4u);
	iv_destroy(&v);
	EXPECT_TRUE(rec.live.empty());
}

//---------------------------------------------------------------------
// Node pool
//---------------------------------------------------------------------
TEST(NodePool, GrowsByDoublingInBlocksOfAlignedNodes)
{
	IMEMNODE pool;
	// The requested node size of 13 is rounded up to 16.
	imnode_init(&pool, 13, nullptr);
	EXPECT_EQ(pool.node_size, 16);

	// node_max after each taking that triggers growth
	std::map<int, ilong> grown_at = {{1, 8}, {9, 16}, {17, 32}, {33, 64}};
	std::set<void *> addresses;
	for (int n = 1; n <= 40; n++) {
		ilong index = imnode_new(&pool);
		if (n == 1) {
			EXPECT_EQ(index, 0);
		}
		ASSERT_GE(index, 0);
		if (grown_at.count(n)) {
			EXPECT_EQ(pool.node_max, grown_at[n]) << "taking " << n;
		}
		void *p = imnode_data(&pool, index);
		// Every node must get a distinct address.
		EXPECT_TRUE(addresses.insert(p).second);
		memset(p, 0xAB, (size_t)pool.node_size);  // the sanitizer checks the extent
	}
	EXPECT_EQ(pool.node_used, 40);
	// After 40 takings from 64 nodes, 24 are free across 4 blocks. total_mem is the 64 nodes at 16
	// bytes each plus 16 bytes for each of the 4 blocks.
	EXPECT_EQ(pool.node_free, 24);
	EXPECT_EQ(pool.mem_count, 4);
	EXPECT_EQ(pool.total_mem, (8 + 8 + 16 + 32) * 16 + 4 * 16);
	imnode_destroy(&pool);
	// Destroy resets node_max and leaves nothing to walk.
	EXPECT_EQ(pool.node_max, 0);
	EXPECT_EQ(imnode_head(&pool), -1);
}

TEST(NodePool, GrowLimitCapsEachGrowth)
{
	// A grow limit of 3 caps each growth at three nodes, so 20 takings end with node_max at 21.
	IMEMNODE *pool = imnode_create(24, 3);
	ASSERT_NE(pool, nullptr);
	ilong before = 0;
	for (int n = 0; n < 20; n++) {
		ASSERT_GE(imnode_new(pool), 0);
		EXPECT_LE(pool->node_max - before, 3);
		before = pool->node_max;
	}
	EXPECT_EQ(pool->node_max, 21);
	imnode_delete(pool);
}

TEST(NodePool, WalkReuseAndStableAddresses)
{
	IMEMNODE pool;
	imnode_init(&pool, 32, nullptr);
	ilong a = imnode_new(&pool), b = imnode_new(&pool), c = imnode_new(&pool);
	// Indices are handed out from 0 in order.
	ASSERT_EQ(a, 0);
	ASSERT_EQ(b, 1);
	ASSERT_EQ(c, 2);
	void *addr_b = imnode_data(&pool, b);

	std::vector<ilong> walk;
	for (ilong i = imnode_head(&pool); i >= 0; i = imnode_next(&pool, i)) walk.push_back(i);
	// The walk from the head visits the newest node first. prev runs the other way, so the node
	// before 0 is 1.
	EXPECT_EQ(walk, (std::vector<ilong>{2, 1, 0}));
	EXPECT_EQ(imnode_prev(&pool, 0), 1);

	// Deleting b clears its mode and unlinks it from the walk, and the next new hands the freed
	// index b out again.
	imnode_del(&pool, b);
	EXPECT_EQ(IMNODE_MODE(&pool, b), 0);
	walk.clear();
	for (ilong i = imnode_head(&pool); i >= 0; i = imnode_next(&pool, i)) walk.push_back(i);
	EXPECT_EQ(walk, (std::vector<ilong>{2, 0}));
	EXPECT_EQ(imnode_new(&pool), b);

	// growing the tables many times over does not move existing nodes
	for (int n = 0; n < 5000; n++) ASSERT_GE(imnode_new(&pool), 0);
	// 5000 more nodes force many growths, yet b's address stays the same through both the mutable
	// and the const accessor.
	EXPECT_EQ(imnode_data(&pool, b), addr_b);
	EXPECT_EQ(imnode_data_const(&pool, b), addr_b);
	imnode_destroy(&pool);
}

TEST(NodePool, FailedGrowthReportsAndKeepsThePoolUsable)
{
	RecordingAllocator rec;
	IMEMNODE pool;
	imnode_init(&pool, 16, &rec.base);
	// Eight takings fill the first 8-node block, so the next taking must grow the pool.
	for (int n = 0; n < 8; n++) ASSERT_GE(imnode_new(&pool), 0);

	// the five index tables may grow; the node block after them is refused
	rec.budget = 5;
	// The refused block makes imnode_new return -2 with node_max and node_used unchanged. Once the
	// budget is lifted with -1, the next taking succeeds at index 8.
	EXPECT_EQ(imnode_new(&pool), -2);
	EXPECT_EQ(pool.node_max, 8);
	EXPECT_EQ(pool.node_used, 8);
	rec.budget = -1;
	EXPECT_EQ(imnode_new(&pool), 8);
	imnode_destroy(&pool);
	EXPECT_TRUE(rec.live.empty());
}

TEST(NodePoolDeathTest, FreeingAFreeNodeStops)
{
	IMEMNODE pool;
	imnode_init(&pool, 16, nullptr);
	ilong i = imnode_new(&pool);
	imnode_del(&pool, i);
	// A second delete of the same index, and a delete beyond node_max, each stop the process on an
	// assertion whose text the regex matches, with parentheses escaped.
	EXPECT_DEATH(imnode_del(&pool, i), "IMNODE_MODE\\(mnode, index\\) != 0");
	EXPECT_DEATH(imnode_del(&pool, 99), "index < mnode->node_max");
	imnode_destroy(&pool);
}

//---------------------------------------------------------------------
// Ring buffer
//---------------------------------------------------------------------
TEST(Ring, HoldsOneByteLessThanItsBuffer)
{
	char buf[8];
	IRING ring;
	// An 8-byte buffer holds 7 bytes, so the write accepts only 7 of 10 and a further write takes
	// 0.
	iring_init(&ring, buf, 8);
	EXPECT_EQ(iring_fsize(&ring), 7);
	EXPECT_EQ(iring_write(&ring, "abcdefghij", 10), 7);
	EXPECT_EQ(iring_write(&ring, "x", 1), 0);
	EXPECT_EQ(iring_dsize(&ring), 7);
	EXPECT_EQ(iring_fsize(&ring), 0);
	char out[8] = {};
	// Read returns only what is held, which empties the ring.
	EXPECT_EQ(iring_read(&ring, out, 100), 7);
	EXPECT_STREQ(out, "abcdefg");
	EXPECT_EQ(iring_read(&ring, out, 1), 0);
}

TEST(Ring, WrapsAcrossTheBufferEnd)
{
	char buf[8];
	IRING ring;
	iring_init(&ring, buf, 8);
	// Trace: writing 6 and dropping 5 leaves "5" at index 5 (tail 5, head 6). The next 6 bytes go
	// to indices 6, 7, 0, 1, 2, 3.
	ASSERT_EQ(iring_write(&ring, "012345", 6), 6);
	ASSERT_EQ(iring_drop(&ring, 5), 5);
	ASSERT_EQ(iring_write(&ring, "6789ab", 6), 6);  // head wraps to 4

	char *p1, *p2;
	ilong s1, s2;
	// iring_ptr returns the held count and two pieces: buf[5..7] up to the buffer end, then the
	// wrapped buf[0..3].
	EXPECT_EQ(iring_ptr(&ring, &p1, &s1, &p2, &s2), 7);
	EXPECT_EQ(std::string(p1, s1), "567");
	EXPECT_EQ(std::string(p2, s2), "89ab");

	void *flat;
	// iring_flat gives only the first contiguous piece, starting at the tail.
	EXPECT_EQ(iring_flat(&ring, &flat), 3);
	EXPECT_EQ(flat, buf + 5);

	char out[8] = {};
	// Peek copies without consuming, so dsize stays 7. get reads at an offset from the tail, here
	// offsets 2 to 4.
	EXPECT_EQ(iring_peek(&ring, out, 7), 7);
	EXPECT_STREQ(out, "56789ab");
	EXPECT_EQ(iring_dsize(&ring), 7);
	EXPECT_EQ(iring_get(&ring, 2, out, 3), 3);
	EXPECT_EQ(std::string(out, 3), "789");
	EXPECT_EQ(iring_read(&ring, out, 7), 7);
	EXPECT_EQ(std::string(out, 7), "56789ab");
	// After the read the ring is empty, so flat returns 0.
	EXPECT_EQ(iring_flat(&ring, &flat), 0);

	// one piece when nothing wraps
	iring_write(&ring, "xy", 2);
	// Tail and head both sit at 4, so two bytes fit without wrapping; the second piece is null
	// with size 0.
	EXPECT_EQ(iring_ptr(&ring, &p1, &s1, &p2, &s2), 2);
	EXPECT_EQ(s1, 2);
	EXPECT_EQ(p2, nullptr);
	EXPECT_EQ(s2, 0);
}

TEST(Ring, PutAndGetAtOffsets)
{
	char buf[16];
	IRING ring;
	iring_init(&ring, buf, 16);
	ASSERT_EQ(iring_write(&ring, "ab", 2), 2);

	// beyond the held bytes: the held range extends to pos + len
	EXPECT_EQ(iring_put(&ring, 5, "XYZ", 3), 3);
	// The put at offset 5 on a 2-byte ring extended dsize to 5 + 3 = 8.
	EXPECT_EQ(iring_dsize(&ring), 8);
	char out[16] = {};
	// Get returns only the bytes held: from offset 5, just 3 of the 10 requested.
	EXPECT_EQ(iring_get(&ring, 5, out, 10), 3);
	EXPECT_EQ(std::string(out, 3), "XYZ");
	EXPECT_EQ(iring_put(&ring, 0, "A", 1), 1);  // inside: nothing grows
	EXPECT_EQ(iring_dsize(&ring), 8);
	EXPECT_EQ(iring_get(&ring, 0, out, 2), 2);
	EXPECT_EQ(std::string(out, 2), "Ab");

	struct {
		ilong pos, len, ret;
	} gets[] = {{8, 1, 0}, {9, 5, 0}, {7, 5, 1}, {0, 0, 0}};
	// Offsets at or past the held end (8) give 0, offset 7 with length 5 gives the one byte left,
	// and length 0 gives 0.
	for (const auto &g : gets) EXPECT_EQ(iring_get(&ring, g.pos, out, g.len), g.ret) << g.pos;

	// capped at size - 1 bytes held; reservation without data
	EXPECT_EQ(iring_put(&ring, 12, nullptr, 10), 3);
	// The 16-byte ring holds at most 15, so the put at 12 of 10 bytes was cut to 3, and with null
	// data the range is only reserved. Once the ring is full, a put at 15 and a zero-length put
	// both return 0.
	EXPECT_EQ(iring_dsize(&ring), 15);
	EXPECT_EQ(iring_put(&ring, 15, "Q", 1), 0);
	EXPECT_EQ(iring_put(&ring, 3, "xy", 0), 0);
}

TEST(Ring, PutWrapsAroundTheEnd)
{
	char buf[8];
	IRING ring;
	iring_init(&ring, buf, 8);
	iring_write(&ring, "012345", 6);
	iring_drop(&ring, 6);  // tail = head = 6
	// Offset 1 from tail 6 is index 7, so "abcd" lands at 7, 0, 1 and 2, and dsize becomes 1 + 4 =
	// 5.
	EXPECT_EQ(iring_put(&ring, 1, "abcd", 4), 4);
	EXPECT_EQ(iring_dsize(&ring), 5);
	char out[8] = {};
	EXPECT_EQ(iring_get(&ring, 1, out, 4), 4);
	EXPECT_EQ(std::string(out, 4), "abcd");
}

TEST(Ring, SwapNeedsRoomForHeldBytesPlusOne)
{
	char buf[8], small[4], fits[5];
	IRING ring;
	iring_init(&ring, buf, 8);
	iring_write(&ring, "012345", 6);
	iring_drop(&ring, 4);
	// Tail is 4 and head has wrapped to 0, holding 4 bytes.
	iring_write(&ring, "67", 2);  // "4567" wrapping around
	// 4 held bytes need a 5-byte buffer, so the 4-byte one is refused and the ring keeps using
	// buf.
	EXPECT_EQ(iring_swap(&ring, small, 4), -1);
	EXPECT_EQ(ring.data, buf);
	// Swap copies the held bytes to the start of the new buffer, giving tail 0 and head 4, which
	// fills the 5-byte buffer.
	EXPECT_EQ(iring_swap(&ring, fits, 5), 0);
	EXPECT_EQ(ring.data, fits);
	EXPECT_EQ(ring.tail, 0);
	EXPECT_EQ(ring.head, 4);
	EXPECT_EQ(std::string(fits, 4), "4567");
	EXPECT_EQ(iring_fsize(&ring), 0);
}

//---------------------------------------------------------------------
// Memory stream
//---------------------------------------------------------------------
TEST(MemStream, InitClampsPageSizes)
{
	// The table is consistent with putting each pair in order and clamping both bounds into
	// 1024..65536. For example, (5000, 2000) becomes (2000, 5000), and (2000, 100) becomes (1024,
	// 2000).
	struct {
		ilong low, high, lowater, hiwater;
	} cases[] = {
		{100, 70000, 1024, 65536},
		{5000, 2000, 2000, 5000},
		{2000, 100, 1024, 2000},
		{99999, 99999, 65536, 65536},
		{0, 0, 1024, 1024},
	};
	for (const auto &c : cases) {
		IMSTREAM s;
		ims_init(&s, nullptr, c.low, c.high);
		EXPECT_EQ(s.lowater, c.lowater) << c.low << "," << c.high;
		EXPECT_EQ(s.hiwater, c.hiwater) << c.low << "," << c.high;
		ims_destroy(&s);
	}
}

TEST_F(LibraryAllocator, MemStreamMakesPagesInPairsAndKeepsFourSpares)
{
	IMSTREAM s;
	ims_init(&s, nullptr, 1024, 65536);
	ASSERT_EQ(ims_write(&s, "0123456789", 10), 10);
	// The first write allocates two 1024-byte pages. One holds the data, and lrusize 1 shows the
	// other kept as a spare.
	EXPECT_EQ(rec.sizes, (std::vector<size_t>{1024, 1024}));
	EXPECT_EQ(s.lrusize, 1);
	IMSPAGE *page = ilist_entry(s.head.next, IMSPAGE, head);
	// A page's usable size is its block size minus IMSPAGE_OVERHEAD, and IMSPAGE_NO_NODE marks it
	// as not taken from a node pool.
	EXPECT_EQ((ilong)page->size, 1024 - IMSPAGE_OVERHEAD);
	EXPECT_EQ(page->index, IMSPAGE_NO_NODE);
	EXPECT_EQ(s.pos_write, 10);

	// pages grow with the amount held, up to hiwater
	std::string big = Bytes(200000, 1);
	// Writing 200000 more bytes makes larger pages as more data is held, the largest reaching the
	// 65536 hiwater.
	ASSERT_EQ(ims_write(&s, big.data(), (ilong)big.size()), (ilong)big.size());
	size_t largest = 0;
	for (size_t n : rec.sizes) largest = std::max(largest, n);
	EXPECT_EQ(largest, 65536u);

	std::string back(big.size() + 10, 0);
	// Reading everything back returns the bytes in write order and empties the page list. At most
	// four pages stay spare, and the recorder's live blocks are exactly those spares until destroy
	// frees them.
	EXPECT_EQ(ims_read(&s, &back[0], (ilong)back.size()), (ilong)back.size());
	EXPECT_EQ(back, "0123456789" + big);
	EXPECT_TRUE(ilist_is_empty(&s.head));
	EXPECT_LE(s.lrusize, 4);
	EXPECT_EQ(s.pos_write, 0);
	EXPECT_EQ(ims_dsize(&s), 0);
	EXPECT_EQ(rec.live.size(), (size_t)s.lrusize);
	ims_destroy(&s);
	EXPECT_TRUE(rec.live.empty());
}

TEST(MemStream, MatchesAQueueModelUnderMixedOperations)
{
	std::mt19937 rng(12345);
	IMSTREAM s;
	ims_init(&s, nullptr, 1024, 4096);
	std::deque<char> model;
	unsigned seed = 0;
	for (int step = 0; step < 3000; step++) {
		// Ops 0 and 1 both write, so writes are twice as likely as reads or drops and data builds
		// up across pages.
		int op = (int)(rng() % 4);
		ilong n = (ilong)(rng() % 3000);
		if (op == 0 || op == 1) {
			std::string data = Bytes((size_t)n, seed++);
			ASSERT_EQ(ims_write(&s, data.data(), n), n);
			model.insert(model.end(), data.begin(), data.end());
		} else if (op == 2) {
			std::string got((size_t)n, 0);
			// A peek and then a read of the same length must agree in count and bytes and match
			// the model's front; only the read consumes.
			ilong peeked = ims_peek(&s, &got[0], n);
			std::string again((size_t)n, 0);
			ilong read = ims_read(&s, &again[0], n);
			ASSERT_EQ(peeked, read);
			ASSERT_EQ(read, std::min<ilong>(n, (ilong)model.size()));
			ASSERT_EQ(got.substr(0, read), again.substr(0, read));
			ASSERT_TRUE(std::equal(again.begin(), again.begin() + read, model.begin()));
			model.erase(model.begin(), model.begin() + read);
		} else {
			ilong dropped = ims_drop(&s, n);
			ASSERT_EQ(dropped, std::min<ilong>(n, (ilong)model.size()));
			model.erase(model.begin(), model.begin() + dropped);
		}
		ASSERT_EQ(ims_dsize(&s), (ilong)model.size());
		ASSERT_LE(s.lrusize, 4);
		void *flat;
		// ims_flat returns nonzero exactly when data is held, and it points at the oldest byte.
		ilong f = ims_flat(&s, &flat);
		ASSERT_EQ(f == 0, model.empty());
		if (f > 0) {
			ASSERT_EQ(*(char *)flat, model.front());
		}
	}
	ims_clear(&s);
	EXPECT_EQ(ims_dsize(&s), 0);
	EXPECT_TRUE(ilist_is_empty(&s.head));
	ims_destroy(&s);
}

TEST(MemStream, PagesFromAPoolGoBackToIt)
{
	IMEMNODE pool;
	// Nodes have room for the page overhead plus 100 bytes, so each page holds 100 bytes of data.
	imnode_init(&pool, IMSPAGE_OVERHEAD + 100, nullptr);
	IMSTREAM s;
	ims_init(&s, &pool, 0, 0);
	std::string data = Bytes(1000, 3);
	ASSERT_EQ(ims_write(&s, data.data(), 1000), 1000);
	IMSPAGE *page = ilist_entry(s.head.next, IMSPAGE, head);
	// Pages come from the pool: a page's size is the node size minus the overhead, and its index
	// names the node holding it. So 1000 bytes need at least 10 nodes.
	EXPECT_EQ((ilong)page->size, pool.node_size - IMSPAGE_OVERHEAD);
	EXPECT_EQ(imnode_data(&pool, (ilong)page->index), (void *)page);
	EXPECT_GE(pool.node_used, 1000 / (ilong)page->size);

	std::string back(1000, 0);
	ASSERT_EQ(ims_read(&s, &back[0], 1000), 1000);
	EXPECT_EQ(back, data);
	// After everything is read, the only nodes still in use are the spare pages, and destroy gives
	// them back.
	EXPECT_EQ(pool.node_used, s.lrusize);
	ims_destroy(&s);
	EXPECT_EQ(pool.node_used, 0);
	imnode_destroy(&pool);
}

TEST(MemStream, WriteReportsShortfallWhenNoPageCanBeHad)
{
	RecordingAllocator rec;
	IMEMNODE pool;
	imnode_init(&pool, IMSPAGE_OVERHEAD + 64, &rec.base);
	IMSTREAM s;
	ims_init(&s, &pool, 0, 0);
	ASSERT_EQ(ims_write(&s, Bytes(64, 0).data(), 64), 64);  // pool now holds 8 nodes
	std::string data = Bytes(64 * 20, 9);
	// A budget of 0 stops the pool from growing, so the write can use only the existing nodes. One
	// already holds the first 64 bytes, leaving 7 pages of 64.
	rec.budget = 0;
	ilong written = ims_write(&s, data.data(), (ilong)data.size());
	EXPECT_EQ(written, 64 * 7);
	EXPECT_EQ(ims_dsize(&s), 64 + written);
	std::string back((size_t)ims_dsize(&s), 0);
	ASSERT_EQ(ims_read(&s, &back[0], (ilong)back.size()), (ilong)back.size());
	// The bytes written are a prefix of data, stored after the first 64 bytes.
	EXPECT_EQ(back.substr(64), data.substr(0, (size_t)written));
	ims_destroy(&s);
	imnode_destroy(&pool);
}
