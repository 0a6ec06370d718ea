// Field arithmetic and both erasure codecs.
#include <gtest/gtest.h>

#include <stdint.h>

#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "module/rs.h"
#include "source/reedsolomon.h"

namespace {

// One shard's bytes; comparing whole vectors with EXPECT_EQ checks every byte of every shard at
// once.
typedef std::vector<uint8_t> Bytes;

// Carry-less multiply reduced by x^8 + x^4 + x^3 + x^2 + 1.
uint8_t slow_mul(uint8_t a, uint8_t b)
{
	// r collects the XOR of the shifted copies of a picked by b's bits, and x holds a times x^i,
	// kept under 0x100; for a = 0x80, b = 2, x becomes 0x100 and reduces to 0x1D, which bit 1 of b
	// adds into r, giving 0x1D.
	unsigned r = 0, x = a;
	for (int i = 0; i < 8; i++) {
		if (b & (1 << i)) r ^= x;
		x <<= 1;
		// 0x11D is the polynomial above written as bits, so dropping bit 8 also folds in x^4 + x^3
		// + x^2 + 1.
		if (x & 0x100) x ^= 0x11D;
	}
	return (uint8_t)r;
}

// The low byte of each generator output fills one byte, so a fixed seed gives the same shards on
// every run and a failure repeats.
std::vector<Bytes> random_shards(std::mt19937 &rng, int count, int size)
{
	std::vector<Bytes> shards((size_t)count, Bytes((size_t)size));
	for (Bytes &s : shards)
		for (uint8_t &b : s) b = (uint8_t)rng();
	return shards;
}

// The pointers address the vectors' own storage, so whatever the codec writes through them lands
// in the Bytes the test later compares.
std::vector<uint8_t *> pointers(std::vector<Bytes> &shards)
{
	std::vector<uint8_t *> ptrs;
	for (Bytes &s : shards) ptrs.push_back(s.data());
	return ptrs;
}

}

TEST(GaloisField, TablesAgreeWithPolynomialArithmetic)
{
	rs_field_init();
	// Each test that reads the tables calls rs_field_init first, and this one expects the state to
	// read 2 afterwards.
	ASSERT_EQ(rs_field_state(), 2);
	EXPECT_EQ(rs_gf_exp[0], 1);
	// The eighth power of 2 overflows once and reduces to 0x1D, the same value slow_mul gives for
	// 0x80 times 2.
	EXPECT_EQ(rs_gf_exp[8], 0x1D);
	// Zero has no logarithm; the table is expected to hold 255 in that slot.
	EXPECT_EQ(rs_gf_log[0], 255);
	for (int i = 0; i < 255; i++) {
		// The power table repeats itself after 255 entries, checked up to index 509.
		EXPECT_EQ(rs_gf_exp[255 + i], rs_gf_exp[i]);
		EXPECT_EQ(rs_gf_log[rs_gf_exp[i]], i);
	}
	// Zero has no inverse, so its slot holds 0 and the product check starts at 1.
	EXPECT_EQ(rs_gf_inv[0], 0);
	for (int a = 1; a < 256; a++) EXPECT_EQ(rs_gf_mul[a][rs_gf_inv[a]], 1) << a;
	// All 65536 products are checked; ASSERT stops at the first mismatch.
	for (int a = 0; a < 256; a++)
		for (int b = 0; b < 256; b++)
			ASSERT_EQ(rs_gf_mul[a][b], slow_mul((uint8_t)a, (uint8_t)b)) << a << "*" << b;
}

TEST(GaloisField, ShardMultiplyAddCoversOddLengths)
{
	rs_field_init();
	std::mt19937 rng(7);
	// Length 0 must leave dst untouched, and 15, 16, 17 and 33 fall on either side of 16-byte
	// blocks; c of 0 must leave dst unchanged and c of 1 adds src in.
	for (int size : {0, 1, 15, 16, 17, 33}) {
		for (int c : {0, 1, 2, 0x8E}) {
			Bytes src((size_t)size), dst((size_t)size), want((size_t)size);
			for (int i = 0; i < size; i++) {
				src[i] = (uint8_t)rng();
				dst[i] = (uint8_t)rng();
				// Addition in this field is XOR, so the expected result is dst XOR c times src.
				want[i] = dst[i] ^ slow_mul((uint8_t)c, src[i]);
			}
			rs_shard_addmul(dst.data(), src.data(), (uint8_t)c, size);
			EXPECT_EQ(dst, want) << "size " << size << " c " << c;
		}
	}
}

TEST(MatrixInvert, InverseTimesMatrixIsIdentityAndSingularIsRefused)
{
	rs_field_init();
	std::mt19937 rng(3);
	const int k = 6;
	// Scratch for the inversion; the test supplies 3 * k ints.
	int work[3 * k];
	Bytes m((size_t)k * k);
	for (uint8_t &b : m) b = (uint8_t)rng();
	// The inversion works in place, so it gets a copy and m stays for the product check.
	Bytes inv = m;
	ASSERT_EQ(rs_matrix_invert(inv.data(), k, work), 0);
	for (int r = 0; r < k; r++) {
		for (int c = 0; c < k; c++) {
			uint8_t sum = 0;
			// Row r of m times column c of the inverse, summed by XOR, must give the identity.
			for (int x = 0; x < k; x++) sum ^= rs_gf_mul[m[r * k + x]][inv[x * k + c]];
			EXPECT_EQ(sum, r == c ? 1 : 0);
		}
	}
	// The first two rows are equal, so the matrix is singular; the inversion returns -1 and prints
	// "pivot not found".
	Bytes singular = {1, 2, 3, 1, 2, 3, 4, 5, 6};
	testing::internal::CaptureStderr();
	EXPECT_EQ(rs_matrix_invert(singular.data(), 3, work), -1);
	EXPECT_NE(testing::internal::GetCapturedStderr().find("pivot not found"), std::string::npos);
}

TEST(CauchyCodec, MatrixRowsAndCreationLimits)
{
	RSCAUCHY *codec = rs_cauchy_new(4, 2);
	ASSERT_NE(codec, nullptr);
	EXPECT_EQ(rs_cauchy_last_error(), 0);
	for (int j = 0; j < 2; j++)
		for (int i = 0; i < 4; i++)
			EXPECT_EQ(codec->matrix[(4 + j) * 4 + i], rs_gf_inv[j ^ (2 + i)]);
	rs_cauchy_delete(codec);

	struct {
		int k, p;
	} bad[] = {{0, 2}, {4, 0}, {200, 56}, {-1, 3}};
	for (auto &b : bad) {
		testing::internal::CaptureStderr();
		EXPECT_EQ(rs_cauchy_new(b.k, b.p), nullptr);
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "err=1\n");
		EXPECT_EQ(rs_cauchy_last_error(), 1);
	}
}

namespace {

// Lets the first `budget` toolkit allocations through, then fails.
struct FailingAllocator : IALLOCATOR {
	// Allocations still allowed; at 0 the very first one fails.
	int budget = 0;
	static void *do_alloc(IALLOCATOR *self, size_t size)
	{
		FailingAllocator *me = static_cast<FailingAllocator *>(self);
		if (me->budget <= 0) return nullptr;
		me->budget--;
		// Only alloc counts against the budget; free and realloc always pass straight through.
		return ::malloc(size);
	}
	static void do_free(IALLOCATOR *, void *ptr) { ::free(ptr); }
	static void *do_realloc(IALLOCATOR *, void *ptr, size_t size) { return ::realloc(ptr, size); }
	FailingAllocator()
	{
		// The toolkit calls through these pointers with self set to this object, which do_alloc
		// casts back to reach budget.
		alloc = do_alloc;
		free = do_free;
		realloc = do_realloc;
		udata = nullptr;
	}
};

}

// Each allocation step that fails is reported with its own number and
// leaves nothing behind (the sanitizer build checks for leaks).
TEST(CauchyCodec, AllocationFailuresAreNumberedAndClean)
{
	rs_field_init();
	FailingAllocator failing;
	IALLOCATOR *saved = ikmem_allocator;
	// Budgets 0 to 3 let that many allocations succeed, and the code reported is budget + 2:
	// failing the first gives err=2, failing the fourth err=5.
	for (int budget = 0; budget < 4; budget++) {
		failing.budget = budget;
		ikmem_allocator = &failing;
		testing::internal::CaptureStderr();
		RSCAUCHY *codec = rs_cauchy_new(4, 2);
		std::string err = testing::internal::GetCapturedStderr();
		// The allocator is restored before the checks, so whatever they allocate goes through the
		// normal one.
		ikmem_allocator = saved;
		EXPECT_EQ(codec, nullptr);
		EXPECT_EQ(rs_cauchy_last_error(), budget + 2);
		EXPECT_EQ(err, "err=" + std::to_string(budget + 2) + "\n");
	}

	Brumeway::ReedSolomon rs;
	failing.budget = 1;
	ikmem_allocator = &failing;
	testing::internal::CaptureStderr();
	// With one allocation allowed the codec fails with err=3; init returns -2, logs the sizes and
	// keeps no codec.
	int hr = rs.init(4, 2);
	std::string err = testing::internal::GetCapturedStderr();
	ikmem_allocator = saved;
	EXPECT_EQ(hr, -2);
	EXPECT_EQ(err, "err=3\n[ReedSolomon] rs error=3 ds=4 ps=2\n");
	EXPECT_FALSE(rs.has_codec());
}

// The product tables are made by the first encode and decode; without
// memory for them the codec still codes, through the byte loop.
TEST(CauchyCodec, CodesWithoutMemoryForItsTables)
{
	const int k = 6, p = 3, size = 100;
	std::mt19937 rng(13);
	RSCAUCHY *codec = rs_cauchy_new(k, p);
	ASSERT_NE(codec, nullptr);
	RSCAUCHY *roomy = rs_cauchy_new(k, p);
	ASSERT_NE(roomy, nullptr);
	std::vector<Bytes> shards = random_shards(rng, k + p, size);
	std::vector<uint8_t *> ptrs = pointers(shards);
	// roomy encodes with the normal allocator and gives the reference parity.
	rs_cauchy_encode(roomy, ptrs.data(), ptrs.data() + k, size);
	const std::vector<Bytes> original = shards;

	FailingAllocator failing;
	IALLOCATOR *saved = ikmem_allocator;
	// budget is 0 here, so every toolkit allocation during this encode and decode fails.
	ikmem_allocator = &failing;
	// The parity is zeroed, so it only matches again if codec's own encode rewrites it.
	for (int i = k; i < k + p; i++) shards[i].assign(size, 0);
	rs_cauchy_encode(codec, ptrs.data(), ptrs.data() + k, size);
	Bytes marks((size_t)(k + p), 0);
	// Shards 0 and 4 are both data shards, since k is 6; three parity shards remain to rebuild
	// them.
	marks[0] = marks[4] = 1;
	shards[0].assign(size, 0);
	shards[4].assign(size, 0);
	int hr = rs_cauchy_decode(codec, ptrs.data(), marks.data(), size);
	ikmem_allocator = saved;
	EXPECT_EQ(hr, 0);
	// The whole set is compared, parity included, so codec's parity must also equal roomy's.
	EXPECT_EQ(shards, original);
	rs_cauchy_delete(codec);
	rs_cauchy_delete(roomy);
}

// Every erasure pattern of up to p shards rebuilds the data exactly.
TEST(CauchyCodec, EveryPatternWithinParityIsRepaired)
{
	const int k = 5, p = 3, n = k + p, size = 37;
	std::mt19937 rng(11);
	RSCAUCHY *codec = rs_cauchy_new(k, p);
	ASSERT_NE(codec, nullptr);
	std::vector<Bytes> shards = random_shards(rng, n, size);
	std::vector<uint8_t *> ptrs = pointers(shards);
	rs_cauchy_encode(codec, ptrs.data(), ptrs.data() + k, size);
	const std::vector<Bytes> original = shards;

	for (int mask = 0; mask < (1 << n); mask++) {
		// n is 8, so 1 + 8 + 28 + 56 = 93 of the 256 masks are kept.
		if (__builtin_popcount(mask) > p) continue;
		std::vector<Bytes> work = original;
		Bytes marks((size_t)n, 0);
		for (int i = 0; i < n; i++) {
			if (mask & (1 << i)) {
				marks[i] = 1;
				// 0xEE rather than the original bytes, so a lost shard matches only if the decoder
				// rebuilds it.
				std::fill(work[i].begin(), work[i].end(), 0xEE);
			}
		}
		std::vector<uint8_t *> wp = pointers(work);
		ASSERT_EQ(rs_cauchy_decode(codec, wp.data(), marks.data(), size), 0) << mask;
		// Only the data shards are checked; lost parity is not required to come back.
		for (int i = 0; i < k; i++) ASSERT_EQ(work[i], original[i]) << "mask " << mask;
	}
	rs_cauchy_delete(codec);
}

TEST(ReedSolomon, InitSizesAndLimits)
{
	Brumeway::ReedSolomon rs;
	EXPECT_EQ(rs.init(4, 2), 0);
	EXPECT_TRUE(rs.has_codec());
	// A second init with the same sizes succeeds again.
	EXPECT_EQ(rs.init(4, 2), 0);
	EXPECT_EQ(rs.shards(), 6);
	EXPECT_EQ(rs.shard_pointers().size(), 6u);
	EXPECT_EQ(rs.erasures().size(), 6u);

	testing::internal::CaptureStderr();
	// 200 + 56 = 256 shards is over the limit of 255: init returns -1 and drops the codec it had.
	EXPECT_EQ(rs.init(200, 56), -1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
		"[ReedSolomon] rs shards=256 exceeds limit=255\n");
	EXPECT_FALSE(rs.has_codec());
	// The failed sizes are not remembered, so the old ones build again.
	EXPECT_EQ(rs.init(4, 2), 0);
	EXPECT_TRUE(rs.has_codec());

	// 255 data shards with no parity still succeed, but without a codec: decode returns 0 with no
	// marks and -1000 once a shard is marked lost.
	EXPECT_EQ(rs.init(255, 0), 0);
	EXPECT_FALSE(rs.has_codec());
	EXPECT_EQ(rs.decode(8), 0);
	rs.erasures()[3] = 1;
	EXPECT_EQ(rs.decode(8), -1000);
}

TEST(ReedSolomon, RebuildsLostDataFromParity)
{
	const int size = 64;
	std::mt19937 rng(5);
	Brumeway::ReedSolomon rs;
	ASSERT_EQ(rs.init(4, 2), 0);
	std::vector<Bytes> shards = random_shards(rng, 6, size);
	// The caller points each slot at its own buffer; encode writes parity into slots 4 and 5.
	for (int i = 0; i < 6; i++) rs.shard_pointers()[i] = shards[i].data();
	ASSERT_EQ(rs.encode(size), 0);
	const std::vector<Bytes> original = shards;

	shards[1].assign(size, 0);
	shards[3].assign(size, 0);
	rs.erasures()[1] = rs.erasures()[3] = 1;
	ASSERT_EQ(rs.decode(size), 0);
	EXPECT_EQ(shards, original);

	// Three data shards gone, two parity left: refused, nothing touched.
	Brumeway::ReedSolomon rs2;
	ASSERT_EQ(rs2.init(3, 2), 0);
	std::vector<Bytes> few = random_shards(rng, 5, size);
	for (int i = 0; i < 5; i++) rs2.shard_pointers()[i] = few[i].data();
	const std::vector<Bytes> before = few;
	for (int i = 0; i < 3; i++) rs2.erasures()[i] = 1;
	// Three lost shards against two parity shards is refused with -1 before any buffer is written.
	EXPECT_EQ(rs2.decode(size), -1);
	EXPECT_EQ(few, before);
}

TEST(VandermondeCodec, CreationLimits)
{
	testing::internal::CaptureStderr();
	// n below k, n of 257 and k of 0 are each refused with a message; 4 and 6 is accepted.
	EXPECT_EQ(rs_vand_new(4, 3), nullptr);
	EXPECT_EQ(rs_vand_new(4, 257), nullptr);
	EXPECT_EQ(rs_vand_new(0, 4), nullptr);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
		"Invalid parameters k 4 n 3 GF_SIZE 255\n"
		"Invalid parameters k 4 n 257 GF_SIZE 255\n"
		"Invalid parameters k 0 n 4 GF_SIZE 255\n");
	RSVAND *codec = rs_vand_new(4, 6);
	ASSERT_NE(codec, nullptr);
	rs_vand_delete(codec);
}

TEST(VandermondeCodec, SingleDataShardParityIsACopy)
{
	RSVAND *codec = rs_vand_new(1, 4);
	ASSERT_NE(codec, nullptr);
	Bytes data = {1, 2, 3, 250, 0, 77};
	const uint8_t *src[1] = {data.data()};
	for (int index = 1; index < 4; index++) {
		// Prefilled with 0xAA, so any byte the encoder leaves unwritten shows up as a mismatch.
		Bytes out(data.size(), 0xAA);
		rs_vand_encode(codec, src, out.data(), index, (ilong)data.size());
		EXPECT_EQ(out, data) << index;
	}
	rs_vand_delete(codec);
}

// Any k of the n shards, in any order, give back the k data shards.
TEST(VandermondeCodec, AnyKShardsDecode)
{
	const int k = 4, n = 7, size = 29;
	std::mt19937 rng(9);
	RSVAND *codec = rs_vand_new(k, n);
	ASSERT_NE(codec, nullptr);
	std::vector<Bytes> data = random_shards(rng, k, size);
	std::vector<const uint8_t *> src;
	for (Bytes &d : data) src.push_back(d.data());
	std::vector<Bytes> all((size_t)n, Bytes((size_t)size));
	// Every index from 0 to n - 1 is encoded, data indexes included.
	for (int i = 0; i < n; i++) rs_vand_encode(codec, src.data(), all[i].data(), i, size);

	for (int mask = 0; mask < (1 << n); mask++) {
		// Of the 128 masks, the 35 with exactly four bits are tried.
		if (__builtin_popcount(mask) != k) continue;
		std::vector<Bytes> got;
		std::vector<int> numbers;
		for (int i = n - 1; i >= 0; i--) {  // reversed: the decoder must sort
			if (mask & (1 << i)) {
				got.push_back(all[i]);
				numbers.push_back(i);
			}
		}
		std::vector<uint8_t *> ptrs = pointers(got);
		// After decoding, ptrs[i] holds data shard i, whatever order the shards arrived in.
		ASSERT_EQ(rs_vand_decode(codec, ptrs.data(), numbers.data(), size), 0) << mask;
		for (int i = 0; i < k; i++) {
			ASSERT_EQ(Bytes(ptrs[i], ptrs[i] + size), data[i]) << "mask " << mask;
		}
	}
	rs_vand_delete(codec);
}

TEST(VandermondeCodec, BadShardNumbersAreRefused)
{
	const int k = 3, n = 5, size = 4;
	RSVAND *codec = rs_vand_new(k, n);
	ASSERT_NE(codec, nullptr);
	struct {
		std::vector<int> numbers;
		const char *message;
	} cases[] = {
		{{0, 0, 3}, ""},
		{{1, 4, 1}, ""},
		{{3, 3, 4}, "pivot not found"},
		{{0, 1, 5}, "decode: invalid index 5 (max 4)\n"},
	};
	for (auto &c : cases) {
		std::vector<Bytes> shards((size_t)k, Bytes((size_t)size, 1));
		std::vector<uint8_t *> ptrs = pointers(shards);
		std::vector<int> numbers = c.numbers;
		testing::internal::CaptureStderr();
		// Each case must return 1; the empty message is always found, so the first two cases check
		// only that return value.
		EXPECT_EQ(rs_vand_decode(codec, ptrs.data(), numbers.data(), size), 1);
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_NE(err.find(c.message), std::string::npos) << err;
	}
	Bytes out((size_t)size, 9);
	const uint8_t *src[3] = {out.data(), out.data(), out.data()};
	testing::internal::CaptureStderr();
	// Index 5 equals n, so encode prints the message and the contents of out are not checked.
	rs_vand_encode(codec, src, out.data(), 5, size);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid index 5 (max 4)\n");
	rs_vand_delete(codec);
}
