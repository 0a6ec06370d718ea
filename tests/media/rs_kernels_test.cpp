// The vector shard kernels against the byte loops, on every path this CPU
// runs (one test instance per path), and the decode caches of both codecs.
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

// Shards at odd addresses inside larger buffers: the margins around each
// shard must stay as they were, whatever the vector stores do at its ends
// (masked stores are invisible to the address checker). Every other set
// ends its shards at the end of their buffers, where the checker catches
// a plain load or store past the end.
class PlacedShards {
public:
	PlacedShards(int count, int size, int misalign) : size_((size_t)size)
	{
		size_t trail = misalign % 2 ? kMargin : 0;
		for (int i = 0; i < count; i++) {
			size_t lead = kMargin + (size_t)((misalign + 7 * i) % 64);
			buffers_.emplace_back(lead + size_ + trail, kGuard);
			leads_.push_back(lead);
		}
		for (size_t i = 0; i < buffers_.size(); i++) ptrs_.push_back(buffers_[i].data() + leads_[i]);
	}

	// The first from.size() shards.
	void Fill(const std::vector<Bytes> &from)
	{
		for (size_t i = 0; i < from.size(); i++) memcpy(ptrs_[i], from[i].data(), size_);
	}

	std::vector<Bytes> Contents() const
	{
		std::vector<Bytes> out;
		for (uint8_t *p : ptrs_) out.emplace_back(p, p + size_);
		return out;
	}

	bool MarginsIntact() const
	{
		for (size_t i = 0; i < buffers_.size(); i++) {
			const Bytes &b = buffers_[i];
			for (size_t x = 0; x < b.size(); x++) {
				bool inside = x >= leads_[i] && x < leads_[i] + size_;
				if (!inside && b[x] != kGuard) return false;
			}
		}
		return true;
	}

	uint8_t *const *out() const { return ptrs_.data(); }
	const uint8_t *const *in() const { return (const uint8_t *const *)ptrs_.data(); }
	uint8_t *at(int i) const { return ptrs_[(size_t)i]; }

private:
	static constexpr size_t kMargin = 64;
	static constexpr uint8_t kGuard = 0xA5;
	size_t size_;
	std::vector<Bytes> buffers_;
	std::vector<size_t> leads_;
	std::vector<uint8_t *> ptrs_;
};

// What each path needs, for the message of a path this CPU cannot run.
const char *const kPathNeeds[RS_PATH_COUNT] = {
	"nothing",
	"SSSE3",
	"AVX2",
	"GFNI and AVX2",
	"AVX-512F and AVX-512BW with the 512-bit register state enabled by the system",
	"AVX-512F, AVX-512BW and GFNI with the 512-bit register state enabled by the system",
};

// One instance per path: the kernels of that path against the byte loops,
// skipped with the reason on a CPU that lacks the path.
class ShardPath : public ::testing::TestWithParam<int> {
protected:
	void SetUp() override
	{
		rs_field_init();
		int path = GetParam();
		if (!rs_path_supported(path))
			GTEST_SKIP() << "path " << rs_path_name(path) << " needs " << kPathNeeds[path] << ", which this CPU lacks";
		ASSERT_EQ(rs_path_select(path), 0);
	}
	void TearDown() override { rs_path_select(-1); }

	std::string Where() const { return rs_path_name(GetParam()); }
};

std::string PathTestName(const ::testing::TestParamInfo<int> &info)
{
	std::string name = rs_path_name(info.param);
	std::replace(name.begin(), name.end(), '-', '_');
	return name;
}

// The flags the system reports for this CPU (empty when it reports none).
std::string CpuFlags()
{
	FILE *f = fopen("/proc/cpuinfo", "r");
	if (f == NULL) return std::string();
	char line[8192];
	std::string flags;
	while (flags.empty() && fgets(line, sizeof(line), f) != NULL) {
		if (strncmp(line, "flags", 5) == 0) flags = std::string(" ") + (strchr(line, ':') + 1);
	}
	fclose(f);
	for (char &c : flags) {
		if (c == '\n' || c == '\t') c = ' ';
	}
	return flags;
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

// A path is on exactly when the system lists what it needs: a detection
// that turned a path off would otherwise only show as skipped tests.
TEST(ShardKernels, PathsFollowTheFlagsTheSystemReports)
{
	std::string flags = CpuFlags();
	if (flags.empty()) GTEST_SKIP() << "the system lists no CPU flags";
	auto has = [&](const char *flag) { return flags.find(std::string(" ") + flag + " ") != std::string::npos; };
	const bool avx512 = has("avx512f") && has("avx512bw");
	const bool expected[RS_PATH_COUNT] = {
		true,
		has("ssse3"),
		has("avx2"),
		has("gfni") && has("avx2"),
		avx512,
		avx512 && has("gfni"),
	};
	for (int path = 0; path < RS_PATH_COUNT; path++)
		EXPECT_EQ(rs_path_supported(path), expected[path] ? 1 : 0) << rs_path_name(path);
}

// Row counts around each path's group sizes, lengths around the vector
// widths and the 512-bit paths' four-column blocks, shards at every
// alignment; the path gives the byte loop's bytes and writes nothing
// outside the outputs.
TEST_P(ShardPath, DotProductMatchesTheByteLoop)
{
	std::mt19937 rng(21);
	const int row_counts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 17, 25};
	const int input_counts[] = {1, 2, 3, 20};
	const int sizes[] = {1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 127, 128, 129, 255, 256, 257, 321, 1399,
		1400, 1401};
	int misalign = 0;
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
				PlacedShards in(k, size, misalign++);
				in.Fill(src);
				PlacedShards out(rows, size, misalign++);
				out.Fill(RandomShards(rng, rows, size));
				rs_shard_dot(out.out(), rows, coef.data(), prep.data(), in.in(), k, size);
				std::string where = Where() + " rows " + std::to_string(rows) + " k " + std::to_string(k) +
					" size " + std::to_string(size);
				ASSERT_EQ(out.Contents(), want) << where;
				ASSERT_TRUE(out.MarginsIntact()) << where;
				ASSERT_EQ(in.Contents(), src) << where;
			}
		}
	}
}

// The single-shard operations, also multiplying a shard in place (as the
// matrix inversion does).
TEST_P(ShardPath, MultiplyAndMultiplyAddMatchTheByteLoop)
{
	std::mt19937 rng(22);
	int misalign = 0;
	for (int size : {1, 31, 32, 33, 47, 63, 64, 65, 255, 256, 257, 1400, 1401}) {
		for (int c : {0, 1, 2, 0x8E, 0xFF}) {
			std::vector<Bytes> src = RandomShards(rng, 1, size), acc = RandomShards(rng, 1, size);
			Bytes product((size_t)size), sum = acc[0];
			for (int x = 0; x < size; x++) {
				product[x] = rs_gf_mul[c][src[0][x]];
				sum[x] ^= product[x];
			}
			std::string where = Where() + " size " + std::to_string(size) + " c " + std::to_string(c);
			PlacedShards in(1, size, misalign++), out(1, size, misalign++);
			in.Fill(src);
			out.Fill(acc);
			rs_shard_mul(out.at(0), in.at(0), (uint8_t)c, size);
			EXPECT_EQ(out.Contents()[0], product) << where;
			rs_shard_mul(in.at(0), in.at(0), (uint8_t)c, size);
			EXPECT_EQ(in.Contents()[0], product) << where << " in place";
			in.Fill(src);
			out.Fill(acc);
			rs_shard_addmul(out.at(0), in.at(0), (uint8_t)c, size);
			EXPECT_EQ(out.Contents()[0], sum) << where << " added";
			EXPECT_TRUE(in.MarginsIntact() && out.MarginsIntact()) << where;
		}
	}
}

// Encoding gives the Cauchy rows applied by the table; decoding the most
// data shards the parity allows, fresh and with the cached inverse, gives
// the data back: for small to large codes, lengths around the vector
// widths and blocks, shards at odd addresses.
TEST_P(ShardPath, CauchyEncodeAndDecodeMatchTheByteLoop)
{
	std::mt19937 rng(27);
	const std::pair<int, int> codes[] = {{1, 1}, {4, 2}, {7, 3}, {20, 5}, {75, 25}, {200, 55}};
	int misalign = 0;
	for (auto kp : codes) {
		const int k = kp.first, p = kp.second;
		RSCAUCHY *codec = rs_cauchy_new(k, p);
		ASSERT_NE(codec, nullptr);
		Bytes coef(codec->parity, codec->parity + (size_t)p * k);
		for (int size : {1, 63, 65, 256, 1399, 1400}) {
			std::string where = Where() + " " + std::to_string(k) + "+" + std::to_string(p) + " size " +
				std::to_string(size);
			std::vector<Bytes> data = RandomShards(rng, k, size);
			std::vector<Bytes> want = Reference(coef, p, data);
			PlacedShards shards(k + p, size, misalign++);
			shards.Fill(data);
			rs_cauchy_encode(codec, shards.in(), shards.out() + k, size);
			std::vector<Bytes> all = shards.Contents();
			ASSERT_EQ(std::vector<Bytes>(all.begin() + k, all.end()), want) << where;

			// Lost data shards spread over the frame, then the same again.
			const int lost = std::min(k, p);
			Bytes marks((size_t)(k + p), 0);
			for (int n = 0; n < lost; n++) marks[(size_t)(n * k / lost)] = 1;
			for (int round = 0; round < 2; round++) {
				for (int i = 0; i < k; i++) {
					if (marks[i]) memset(shards.at(i), 0xEE, (size_t)size);
				}
				ASSERT_EQ(rs_cauchy_decode(codec, shards.out(), marks.data(), size), 0) << where;
				all = shards.Contents();
				ASSERT_EQ(std::vector<Bytes>(all.begin(), all.begin() + k), data) << where << " round " << round;
			}
			ASSERT_TRUE(shards.MarginsIntact()) << where;
		}
		rs_cauchy_delete(codec);
	}
}

INSTANTIATE_TEST_SUITE_P(EveryPath, ShardPath, ::testing::Range(0, RS_PATH_COUNT), PathTestName);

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
