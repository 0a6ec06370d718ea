// The vector shard kernels against the byte loops, on every path this CPU
// runs, and the decode caches of both codecs.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "module/rs.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Switches the kernels to one path for a scope, then back to the best.
class PathScope {
public:
	explicit PathScope(int path) { ok_ = rs_path_select(path) == 0; }
	~PathScope() { rs_path_select(-1); }
	bool ok() const { return ok_; }

private:
	bool ok_;
};

std::vector<int> SupportedPaths()
{
	std::vector<int> paths;
	std::string names;
	for (int path = 0; path < RS_PATH_COUNT; path++) {
		if (!rs_path_supported(path)) continue;
		paths.push_back(path);
		names += std::string(" ") + rs_path_name(path);
	}
	static bool said = false;
	if (!said) {
		printf("shard kernel paths on this CPU:%s\n", names.c_str());
		said = true;
	}
	return paths;
}

Bytes RandomBytes(std::mt19937 &rng, size_t size)
{
	Bytes b(size);
	for (uint8_t &x : b) x = (uint8_t)rng();
	return b;
}

std::vector<Bytes> RandomShards(std::mt19937 &rng, int count, int size)
{
	std::vector<Bytes> shards;
	for (int i = 0; i < count; i++) shards.push_back(RandomBytes(rng, (size_t)size));
	return shards;
}

template <typename T>
std::vector<T *> Pointers(std::vector<Bytes> &shards)
{
	std::vector<T *> ptrs;
	for (Bytes &s : shards) ptrs.push_back(s.data());
	return ptrs;
}

// out[j] = sum of coef[j * k + i] * src[i], straight from the table.
std::vector<Bytes> Reference(const Bytes &coef, int rows, const std::vector<Bytes> &src)
{
	int k = (int)src.size();
	size_t size = src.empty() ? 0 : src[0].size();
	std::vector<Bytes> out((size_t)rows, Bytes(size, 0));
	for (int j = 0; j < rows; j++) {
		uint8_t *o = out[j].data();
		for (int i = 0; i < k; i++) {
			const uint8_t *row = rs_gf_mul[coef[(size_t)j * k + i]];
			const uint8_t *s = src[i].data();
			for (size_t x = 0; x < size; x++) o[x] ^= row[s[x]];
		}
	}
	return out;
}

// What the affine instruction does with one byte and one matrix.
uint8_t Affine(uint64_t matrix, uint8_t x)
{
	uint8_t out = 0;
	for (int i = 0; i < 8; i++) {
		uint8_t row = (uint8_t)(matrix >> (8 * (7 - i)));
		out |= (uint8_t)((__builtin_popcount(row & x) & 1) << i);
	}
	return out;
}

}

TEST(ShardKernels, PathSelection)
{
	rs_field_init();
	EXPECT_EQ(rs_path_supported(RS_PATH_BYTE), 1);
	EXPECT_EQ(rs_path_supported(RS_PATH_COUNT), 0);
	EXPECT_EQ(rs_path_select(RS_PATH_COUNT), -1);
	for (int path : SupportedPaths()) {
		PathScope scope(path);
		ASSERT_TRUE(scope.ok());
		EXPECT_EQ(rs_path_current(), path);
	}
	// The default is the most capable supported path.
	EXPECT_EQ(rs_path_current(), SupportedPaths().back());
}

// The prepared products for every coefficient and byte: both nibble
// tables and the bit matrix (checked without the instruction, so this
// holds on CPUs that lack it too).
TEST(ShardKernels, PreparedProductsMatchTheMultiplicationTable)
{
	rs_field_init();
	for (int c = 0; c < 256; c++) {
		uint8_t coef = (uint8_t)c;
		uint8_t prep[RS_PREP_BYTES];
		rs_prepare(prep, &coef, 1);
		uint64_t matrix;
		memcpy(&matrix, prep + 32, sizeof(matrix));
		ASSERT_EQ(matrix, rs_gfni_matrix(coef));
		for (int x = 0; x < 256; x++) {
			uint8_t want = rs_gf_mul[c][x];
			ASSERT_EQ(prep[x & 15] ^ prep[16 + (x >> 4)], want) << c << "*" << x;
			ASSERT_EQ(Affine(matrix, (uint8_t)x), want) << c << "*" << x;
		}
	}
}

// Row counts around each path's group sizes, lengths around the vector
// widths; every path gives the byte loop's bytes.
TEST(ShardKernels, DotProductMatchesTheByteLoopOnEveryPath)
{
	rs_field_init();
	std::mt19937 rng(21);
	const int row_counts[] = {1, 2, 5, 6, 7, 8, 9, 13, 17, 25};
	const int input_counts[] = {1, 3, 20};
	const int sizes[] = {1, 15, 16, 17, 31, 32, 33, 63, 100, 1400};
	for (int rows : row_counts) {
		for (int k : input_counts) {
			for (int size : sizes) {
				Bytes coef = RandomBytes(rng, (size_t)rows * k);
				coef[0] = 0;  // zero and one take shortcuts in the byte loop
				if (coef.size() > 1) coef[1] = 1;
				Bytes prep(coef.size() * RS_PREP_BYTES);
				rs_prepare(prep.data(), coef.data(), (int)coef.size());
				std::vector<Bytes> src = RandomShards(rng, k, size);
				std::vector<Bytes> want = Reference(coef, rows, src);
				std::vector<const uint8_t *> in = Pointers<const uint8_t>(src);
				for (int path : SupportedPaths()) {
					PathScope scope(path);
					std::vector<Bytes> out = RandomShards(rng, rows, size);
					std::vector<uint8_t *> outp = Pointers<uint8_t>(out);
					rs_shard_dot(outp.data(), rows, coef.data(), prep.data(), in.data(), k, size);
					ASSERT_EQ(out, want) << rs_path_name(path) << " rows " << rows
										 << " k " << k << " size " << size;
				}
			}
		}
	}
}

// The single-shard operations, also multiplying a shard in place (as the
// matrix inversion does).
TEST(ShardKernels, MultiplyAndMultiplyAddMatchOnEveryPath)
{
	rs_field_init();
	std::mt19937 rng(22);
	for (int size : {1, 31, 32, 33, 47, 64, 255, 1400}) {
		for (int c : {0, 1, 2, 0x8E, 0xFF}) {
			Bytes src = RandomBytes(rng, (size_t)size);
			Bytes acc = RandomBytes(rng, (size_t)size);
			Bytes product((size_t)size), sum = acc;
			for (int x = 0; x < size; x++) {
				product[x] = rs_gf_mul[c][src[x]];
				sum[x] ^= product[x];
			}
			for (int path : SupportedPaths()) {
				PathScope scope(path);
				std::string where = std::string(rs_path_name(path)) + " size " +
					std::to_string(size) + " c " + std::to_string(c);
				Bytes out((size_t)size, 0x5A);
				rs_shard_mul(out.data(), src.data(), (uint8_t)c, size);
				EXPECT_EQ(out, product) << where;
				Bytes in_place = src;
				rs_shard_mul(in_place.data(), in_place.data(), (uint8_t)c, size);
				EXPECT_EQ(in_place, product) << where;
				Bytes added = acc;
				rs_shard_addmul(added.data(), src.data(), (uint8_t)c, size);
				EXPECT_EQ(added, sum) << where;
			}
		}
	}
}

// Parity bytes for every k with a few parity shards, a spread of k with p
// up to 13 (every way of splitting the outputs into groups) and with the
// largest p, and every p with one data shard, are the Cauchy rows applied
// by the table, on every path.
TEST(CauchyCodec, EncodeGivesTheTableBytesOnEveryPathAcrossSizes)
{
	rs_field_init();
	std::mt19937 rng(23);
	const int size = 33;  // whole vectors and a partial one on every path
	std::vector<std::pair<int, int>> sizes;
	for (int k = 1; k <= 254; k++) {
		for (int p = 1; p <= 13 && k + p <= 255; p++) {
			if (p <= 4 || k % 5 == 0) sizes.push_back({k, p});
		}
		if (255 - k > 13 && (k % 13 == 0 || k < 3)) sizes.push_back({k, 255 - k});
	}
	for (int p = 14; p < 254; p++) sizes.push_back({1, p});
	std::vector<int> paths = SupportedPaths();
	for (auto kp : sizes) {
		int k = kp.first, p = kp.second;
		RSCAUCHY *codec = rs_cauchy_new(k, p);
		ASSERT_NE(codec, nullptr) << k << "+" << p;
		Bytes coef((size_t)p * k);
		for (int j = 0; j < p; j++)
			for (int i = 0; i < k; i++) coef[(size_t)j * k + i] = rs_gf_inv[(j ^ (p + i)) & 0xff];
		std::vector<Bytes> data = RandomShards(rng, k, size);
		std::vector<Bytes> want = Reference(coef, p, data);
		std::vector<const uint8_t *> in = Pointers<const uint8_t>(data);
		for (int path : paths) {
			PathScope scope(path);
			std::vector<Bytes> parity((size_t)p, Bytes((size_t)size, 0xC3));
			std::vector<uint8_t *> out = Pointers<uint8_t>(parity);
			rs_cauchy_encode(codec, in.data(), out.data(), size);
			ASSERT_EQ(parity, want) << rs_path_name(path) << " " << k << "+" << p;
		}
		rs_cauchy_delete(codec);
	}
}

// The cached inverse belongs to one set of marks: a different lost shard,
// or the same lost shard with other surviving parity, must solve afresh.
TEST(CauchyCodec, DecodeCacheFollowsTheMarksOnEveryPath)
{
	rs_field_init();
	std::mt19937 rng(24);
	struct Case {
		int k, p, size;
	};
	const Case cases[] = {{20, 5, 1400}, {75, 25, 1400}, {5, 3, 33}};
	for (const Case &c : cases) {
		const int n = c.k + c.p;
		RSCAUCHY *codec = rs_cauchy_new(c.k, c.p);
		ASSERT_NE(codec, nullptr);
		std::vector<Bytes> original = RandomShards(rng, n, c.size);
		std::vector<uint8_t *> op = Pointers<uint8_t>(original);
		rs_cauchy_encode(codec, (const uint8_t *const *)op.data(), op.data() + c.k, c.size);

		// Lost shards per step; the first parity shards survive unless lost.
		const std::vector<std::vector<int>> steps = {
			{0, 1},
			{0, 1},
			{1, 2},
			{1, 2, c.k},
			{0, 1},
			{c.k - 1},
			{c.k - 1, c.k},
		};
		for (int path : SupportedPaths()) {
			PathScope scope(path);
			for (size_t s = 0; s < steps.size(); s++) {
				std::vector<Bytes> work = original;
				Bytes marks((size_t)n, 0);
				for (int lost : steps[s]) {
					marks[lost] = (uint8_t)(s + 1);  // any non-zero value marks
					std::fill(work[lost].begin(), work[lost].end(), 0xEE);
				}
				std::vector<uint8_t *> wp = Pointers<uint8_t>(work);
				ASSERT_EQ(rs_cauchy_decode(codec, wp.data(), marks.data(), c.size), 0);
				for (int i = 0; i < c.k; i++) {
					ASSERT_EQ(work[i], original[i]) << rs_path_name(path) << " " << c.k
													<< "+" << c.p << " step " << s << " shard " << i;
				}
			}
		}
		rs_cauchy_delete(codec);
	}
}

// Encoding matrices, parity and decoding agree with the byte path for
// codes from the smallest to the largest.
TEST(VandermondeCodec, EncodeAndDecodeGiveTheByteLoopBytesOnEveryPath)
{
	rs_field_init();
	std::mt19937 rng(25);
	const int size = 77;
	const std::pair<int, int> codes[] = {
		{1, 1},
		{1, 4},
		{2, 4},
		{4, 5},
		{5, 8},
		{7, 8},
		{13, 15},
		{16, 32},
		{31, 40},
		{33, 64},
		{100, 150},
		{128, 256},
		{255, 256},
		{256, 256},
	};
	for (auto kn : codes) {
		int k = kn.first, n = kn.second;
		std::vector<Bytes> data = RandomShards(rng, k, size);
		std::vector<const uint8_t *> in = Pointers<const uint8_t>(data);
		Bytes byte_matrix;
		std::vector<Bytes> byte_parity;
		for (int path : SupportedPaths()) {
			PathScope scope(path);
			RSVAND *codec = rs_vand_new(k, n);
			ASSERT_NE(codec, nullptr);
			Bytes matrix(codec->enc_matrix, codec->enc_matrix + (size_t)n * k);
			std::vector<Bytes> all((size_t)n, Bytes((size_t)size, 0x77));
			for (int i = 0; i < n; i++) rs_vand_encode(codec, in.data(), all[i].data(), i, size);
			std::vector<Bytes> parity(all.begin() + k, all.end());
			if (path == RS_PATH_BYTE) {
				byte_matrix = matrix;
				byte_parity = parity;
			} else {
				ASSERT_EQ(matrix, byte_matrix) << rs_path_name(path) << " " << k << "/" << n;
				ASSERT_EQ(parity, byte_parity) << rs_path_name(path) << " " << k << "/" << n;
			}
			// Lose the first data shards (as many as there is parity) and
			// decode twice, then lose others: cached and fresh solves.
			int lost = std::min(n - k, k);
			for (int shift : {0, 0, k - lost}) {
				std::vector<Bytes> got;
				std::vector<int> numbers;
				for (int i = 0; i < n && (int)got.size() < k; i++) {
					if (i >= shift && i < shift + lost) continue;
					got.push_back(all[i]);
					numbers.push_back(i);
				}
				std::vector<uint8_t *> gp = Pointers<uint8_t>(got);
				ASSERT_EQ(rs_vand_decode(codec, gp.data(), numbers.data(), size), 0);
				for (int i = 0; i < k; i++) {
					ASSERT_EQ(Bytes(gp[i], gp[i] + size), data[i]) << rs_path_name(path)
																   << " " << k << "/" << n << " shift " << shift << " shard " << i;
				}
			}
			rs_vand_delete(codec);
		}
	}
}

// Shards arrive in any order and the decoder swaps data shards into place:
// the same shards in another order reuse the solve, other shards do not.
TEST(VandermondeCodec, DecodeCacheFollowsTheShardNumbers)
{
	rs_field_init();
	std::mt19937 rng(26);
	const int k = 4, n = 7, size = 40;
	RSVAND *codec = rs_vand_new(k, n);
	ASSERT_NE(codec, nullptr);
	std::vector<Bytes> data = RandomShards(rng, k, size);
	std::vector<const uint8_t *> in = Pointers<const uint8_t>(data);
	std::vector<Bytes> all((size_t)n, Bytes((size_t)size));
	for (int i = 0; i < n; i++) rs_vand_encode(codec, in.data(), all[i].data(), i, size);
	const std::vector<std::vector<int>> steps = {
		{0, 2, 3, 4},
		{4, 3, 2, 0},
		{0, 2, 3, 5},
		{0, 1, 3, 5},
		{5, 4, 6, 1},
		{0, 1, 3, 5},
	};
	for (const std::vector<int> &step : steps) {
		std::vector<Bytes> got;
		for (int i : step) got.push_back(all[i]);
		std::vector<int> numbers = step;
		std::vector<uint8_t *> gp = Pointers<uint8_t>(got);
		ASSERT_EQ(rs_vand_decode(codec, gp.data(), numbers.data(), size), 0);
		for (int i = 0; i < k; i++) {
			ASSERT_EQ(numbers[i], i);
			ASSERT_EQ(Bytes(gp[i], gp[i] + size), data[i]) << "shard " << i;
		}
	}
	rs_vand_delete(codec);
}
