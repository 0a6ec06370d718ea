#include "module/rs_kernels.h"

#include <string.h>

// Only x86 has these kernels; elsewhere every path but the byte loop is
// reported unsupported.
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>

namespace {

// Outputs computed per pass over the inputs: the accumulators, the input
// and its nibbles and two products fit the 16 vector registers.
const int kMaxGroupShuffle = 6;
const int kMaxGroupAffine = 8;

inline const IUINT8 *PrepAt(const IUINT8 *prep, int k, int row, int input)
{
	return prep + ((size_t)row * (size_t)k + (size_t)input) * RS_PREP_BYTES;
}

// Returns the first byte left for the tail: whole vectors are done, and
// with RS_DOT_SET the last partial vector too, by redoing the one before.
template <int W>
inline ilong NextBlock(ilong pos, ilong size, int mode, bool *stop)
{
	*stop = false;
	if (pos + W <= size) return pos;
	if (pos >= size || mode != RS_DOT_SET || size < W) {
		*stop = true;
		return pos;
	}
	return size - W;
}

template <int G>
__attribute__((target("ssse3")))
ilong
DotSsse3(IUINT8 *const *dst, const IUINT8 *prep, const IUINT8 *const *src,
	int k, ilong size, int mode)
{
	const __m128i mask = _mm_set1_epi8(0x0f);
	const size_t stride = (size_t)k * RS_PREP_BYTES;
	ilong pos = 0;
	for (;;) {
		bool stop;
		pos = NextBlock<16>(pos, size, mode, &stop);
		if (stop) break;
		__m128i acc[G];
		for (int j = 0; j < G; j++) {
			acc[j] = mode == RS_DOT_ADD ?
				_mm_loadu_si128((const __m128i *)(dst[j] + pos)) :
				_mm_setzero_si128();
		}
		for (int i = 0; i < k; i++) {
			__m128i s = _mm_loadu_si128((const __m128i *)(src[i] + pos));
			__m128i lo = _mm_and_si128(s, mask);
			__m128i hi = _mm_and_si128(_mm_srli_epi64(s, 4), mask);
			const IUINT8 *t = prep + (size_t)i * RS_PREP_BYTES;
			for (int j = 0; j < G; j++) {
				__m128i tl = _mm_loadu_si128((const __m128i *)(t + j * stride));
				__m128i th = _mm_loadu_si128((const __m128i *)(t + j * stride + 16));
				acc[j] = _mm_xor_si128(acc[j], _mm_xor_si128(_mm_shuffle_epi8(tl, lo), _mm_shuffle_epi8(th, hi)));
			}
		}
		for (int j = 0; j < G; j++) _mm_storeu_si128((__m128i *)(dst[j] + pos), acc[j]);
		pos += 16;
	}
	return pos;
}

template <int G>
__attribute__((target("avx2")))
ilong
DotAvx2(IUINT8 *const *dst, const IUINT8 *prep, const IUINT8 *const *src,
	int k, ilong size, int mode)
{
	const __m256i mask = _mm256_set1_epi8(0x0f);
	const size_t stride = (size_t)k * RS_PREP_BYTES;
	ilong pos = 0;
	for (;;) {
		bool stop;
		pos = NextBlock<32>(pos, size, mode, &stop);
		if (stop) break;
		__m256i acc[G];
		for (int j = 0; j < G; j++) {
			acc[j] = mode == RS_DOT_ADD ?
				_mm256_loadu_si256((const __m256i *)(dst[j] + pos)) :
				_mm256_setzero_si256();
		}
		for (int i = 0; i < k; i++) {
			__m256i s = _mm256_loadu_si256((const __m256i *)(src[i] + pos));
			__m256i lo = _mm256_and_si256(s, mask);
			__m256i hi = _mm256_and_si256(_mm256_srli_epi64(s, 4), mask);
			const IUINT8 *t = prep + (size_t)i * RS_PREP_BYTES;
			for (int j = 0; j < G; j++) {
				__m256i tl = _mm256_broadcastsi128_si256(
					_mm_loadu_si128((const __m128i *)(t + j * stride)));
				__m256i th = _mm256_broadcastsi128_si256(
					_mm_loadu_si128((const __m128i *)(t + j * stride + 16)));
				acc[j] = _mm256_xor_si256(acc[j], _mm256_xor_si256(_mm256_shuffle_epi8(tl, lo), _mm256_shuffle_epi8(th, hi)));
			}
		}
		for (int j = 0; j < G; j++) _mm256_storeu_si256((__m256i *)(dst[j] + pos), acc[j]);
		pos += 32;
	}
	return pos;
}

template <int G>
__attribute__((target("gfni,avx2")))
ilong
DotGfni(IUINT8 *const *dst, const IUINT8 *prep, const IUINT8 *const *src,
	int k, ilong size, int mode)
{
	const size_t stride = (size_t)k * RS_PREP_BYTES;
	ilong pos = 0;
	for (;;) {
		bool stop;
		pos = NextBlock<32>(pos, size, mode, &stop);
		if (stop) break;
		__m256i acc[G];
		for (int j = 0; j < G; j++) {
			acc[j] = mode == RS_DOT_ADD ?
				_mm256_loadu_si256((const __m256i *)(dst[j] + pos)) :
				_mm256_setzero_si256();
		}
		for (int i = 0; i < k; i++) {
			__m256i s = _mm256_loadu_si256((const __m256i *)(src[i] + pos));
			const IUINT8 *t = prep + (size_t)i * RS_PREP_BYTES + 32;
			for (int j = 0; j < G; j++) {
				long long bits;
				memcpy(&bits, t + j * stride, sizeof(bits));
				acc[j] = _mm256_xor_si256(acc[j],
					_mm256_gf2p8affine_epi64_epi8(s, _mm256_set1_epi64x(bits), 0));
			}
		}
		for (int j = 0; j < G; j++) _mm256_storeu_si256((__m256i *)(dst[j] + pos), acc[j]);
		pos += 32;
	}
	return pos;
}

// The 512-bit paths work on blocks of up to kColumns 64-byte columns, every
// output group of a block before the next block, so the block's inputs are
// read from the first level cache after the first group. Each input vector
// is loaded once per group and each coefficient once per block; the last
// column of the shard goes through byte masks, so every length is done in
// vector registers and nothing past the end is touched. Group sizes keep
// the accumulators (group x columns), the inputs, the coefficients and two
// products within the 32 registers.
const int kColumns = 4;
const int kMaxGroup512Shuffle = 4;
const int kMaxGroup512Affine = 5;

// GCC 12 takes the undefined first operand of some 512-bit intrinsics for
// an uninitialised variable; clang has no such warning.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The loops over outputs and columns are unrolled so that every
// accumulator stays in a register for the whole pass. Accumulators start
// from dst with RS_DOT_ADD, else from zero: a masked load without bytes
// reads nothing, where a branch (or adding dst after the pass) would cost
// the pass its registers.
template <int G, int C, bool Masked>
__attribute__((target("avx512f,avx512bw"))) inline void
StartBlock(IUINT8 *const *dst, ilong pos, __mmask64 last, int mode, __m512i (&acc)[G][C])
{
	const __mmask64 add = mode == RS_DOT_ADD ? ~(__mmask64)0 : 0;
#pragma GCC unroll 8
	for (int j = 0; j < G; j++) {
#pragma GCC unroll 8
		for (int c = 0; c < C; c++)
			acc[j][c] = _mm512_maskz_loadu_epi8(Masked && c == C - 1 ? add & last : add, dst[j] + pos + 64 * c);
	}
}

template <int G, int C, bool Masked>
__attribute__((target("avx512f,avx512bw"))) inline void
StoreBlock(IUINT8 *const *dst, ilong pos, __mmask64 last, const __m512i (&acc)[G][C])
{
#pragma GCC unroll 8
	for (int j = 0; j < G; j++) {
#pragma GCC unroll 8
		for (int c = 0; c < C; c++) {
			IUINT8 *d = dst[j] + pos + 64 * c;
			if (Masked && c == C - 1) _mm512_mask_storeu_epi8(d, last, acc[j][c]);
			else _mm512_storeu_si512((void *)d, acc[j][c]);
		}
	}
}

template <int C, bool Masked>
__attribute__((target("avx512f,avx512bw"))) inline void
LoadColumns(const IUINT8 *from, __mmask64 last, __m512i (&s)[C])
{
#pragma GCC unroll 8
	for (int c = 0; c < C; c++) {
		s[c] = Masked && c == C - 1 ? _mm512_maskz_loadu_epi8(last, from + 64 * c) :
									  _mm512_loadu_si512((const void *)(from + 64 * c));
	}
}

template <int G, int C, bool Masked>
__attribute__((target("avx512f,avx512bw"))) void
BlockShuffle512(IUINT8 *const *dst, const IUINT8 *prep, const IUINT8 *const *src,
	int k, ilong pos, __mmask64 last, int mode)
{
	const __m512i mask = _mm512_set1_epi8(0x0f);
	const size_t stride = (size_t)k * RS_PREP_BYTES;
	__m512i acc[G][C];
	StartBlock<G, C, Masked>(dst, pos, last, mode, acc);
	for (int i = 0; i < k; i++) {
		__m512i s[C], lo[C], hi[C];
		LoadColumns<C, Masked>(src[i] + pos, last, s);
#pragma GCC unroll 8
		for (int c = 0; c < C; c++) {
			lo[c] = _mm512_and_si512(s[c], mask);
			hi[c] = _mm512_and_si512(_mm512_srli_epi64(s[c], 4), mask);
		}
		const IUINT8 *t = prep + (size_t)i * RS_PREP_BYTES;
#pragma GCC unroll 8
		for (int j = 0; j < G; j++) {
			__m512i tl = _mm512_broadcast_i32x4(_mm_loadu_si128((const __m128i *)(t + j * stride)));
			__m512i th = _mm512_broadcast_i32x4(_mm_loadu_si128((const __m128i *)(t + j * stride + 16)));
#pragma GCC unroll 8
			for (int c = 0; c < C; c++) {
				acc[j][c] = _mm512_ternarylogic_epi64(acc[j][c], _mm512_shuffle_epi8(tl, lo[c]),
					_mm512_shuffle_epi8(th, hi[c]), 0x96);
			}
		}
	}
	StoreBlock<G, C, Masked>(dst, pos, last, acc);
}

// A coefficient's bit matrix in every lane, held in a register. Left to
// itself, clang 14 folds the broadcast into the affine instruction as a
// memory operand and encodes its displacement eight times too large; the
// empty asm leaves it nothing to fold.
__attribute__((target("avx512f"))) inline __m512i
MatrixAt(const IUINT8 *at)
{
	long long bits;
	memcpy(&bits, at, sizeof(bits));
	__m512i m = _mm512_set1_epi64(bits);
	__asm__(""
			: "+v"(m));
	return m;
}

// Takes the inputs two at a time, so that one three-way exclusive or adds
// both products: the affine instructions then have the vector units to
// themselves.
template <int G, int C, bool Masked>
__attribute__((target("avx512f,avx512bw,gfni"))) void
BlockAffine512(IUINT8 *const *dst, const IUINT8 *prep, const IUINT8 *const *src,
	int k, ilong pos, __mmask64 last, int mode)
{
	const size_t stride = (size_t)k * RS_PREP_BYTES;
	__m512i acc[G][C];
	StartBlock<G, C, Masked>(dst, pos, last, mode, acc);
	int i = 0;
	for (; i + 2 <= k; i += 2) {
		__m512i a[C], b[C];
		LoadColumns<C, Masked>(src[i] + pos, last, a);
		LoadColumns<C, Masked>(src[i + 1] + pos, last, b);
		const IUINT8 *t = prep + (size_t)i * RS_PREP_BYTES + 32;
#pragma GCC unroll 8
		for (int j = 0; j < G; j++) {
			__m512i ma = MatrixAt(t + j * stride);
			__m512i mb = MatrixAt(t + j * stride + RS_PREP_BYTES);
#pragma GCC unroll 8
			for (int c = 0; c < C; c++) {
				acc[j][c] = _mm512_ternarylogic_epi64(acc[j][c], _mm512_gf2p8affine_epi64_epi8(a[c], ma, 0),
					_mm512_gf2p8affine_epi64_epi8(b[c], mb, 0), 0x96);
			}
		}
	}
	if (i < k) {
		__m512i a[C];
		LoadColumns<C, Masked>(src[i] + pos, last, a);
		const IUINT8 *t = prep + (size_t)i * RS_PREP_BYTES + 32;
#pragma GCC unroll 8
		for (int j = 0; j < G; j++) {
			__m512i m = MatrixAt(t + j * stride);
#pragma GCC unroll 8
			for (int c = 0; c < C; c++)
				acc[j][c] = _mm512_xor_si512(acc[j][c], _mm512_gf2p8affine_epi64_epi8(a[c], m, 0));
		}
	}
	StoreBlock<G, C, Masked>(dst, pos, last, acc);
}

#pragma GCC diagnostic pop

typedef void (*BlockFn)(IUINT8 *const *, const IUINT8 *, const IUINT8 *const *, int,
	ilong, __mmask64, int);

// Per group size: a whole block, then the short blocks of 1 to kColumns
// columns whose last column is masked.
struct BlockSet {
	BlockFn whole;
	BlockFn part[kColumns];
};

template <template <int, int, bool> class K, int G>
constexpr BlockSet BlocksOf()
{
	return {K<G, kColumns, false>::fn, {K<G, 1, true>::fn, K<G, 2, true>::fn, K<G, 3, true>::fn, K<G, 4, true>::fn}};
}

template <int G, int C, bool Masked>
struct Shuffle512 {
	static constexpr BlockFn fn = BlockShuffle512<G, C, Masked>;
};
template <int G, int C, bool Masked>
struct Affine512 {
	static constexpr BlockFn fn = BlockAffine512<G, C, Masked>;
};

const BlockSet kShuffle512Groups[] = {
	BlocksOf<Shuffle512, 1>(),
	BlocksOf<Shuffle512, 2>(),
	BlocksOf<Shuffle512, 3>(),
	BlocksOf<Shuffle512, 4>(),
};
const BlockSet kAffine512Groups[] = {
	BlocksOf<Affine512, 1>(),
	BlocksOf<Affine512, 2>(),
	BlocksOf<Affine512, 3>(),
	BlocksOf<Affine512, 4>(),
	BlocksOf<Affine512, 5>(),
};

// Rows split as in DotGroups; all groups of a block before the next.
void DotBlocks(const BlockSet *groups, int most, IUINT8 *const *dst, int rows,
	const IUINT8 *prep, const IUINT8 *const *src, int k, ilong size, int mode)
{
	const ilong width = 64 * kColumns;
	int count = (rows + most - 1) / most;
	ilong pos = 0;
	for (; pos + width <= size; pos += width) {
		for (int g = 0, row = 0; g < count; g++) {
			int n = (rows - row) / (count - g);
			groups[n - 1].whole(dst + row, PrepAt(prep, k, row, 0), src, k, pos, ~(__mmask64)0, mode);
			row += n;
		}
	}
	if (pos == size) return;
	ilong left = size - pos;
	int columns = (int)((left + 63) / 64);
	ilong tail = left - 64 * (columns - 1);
	__mmask64 last = tail == 64 ? ~(__mmask64)0 : (((__mmask64)1 << tail) - 1);
	for (int g = 0, row = 0; g < count; g++) {
		int n = (rows - row) / (count - g);
		groups[n - 1].part[columns - 1](dst + row, PrepAt(prep, k, row, 0), src, k, pos, last, mode);
		row += n;
	}
}

typedef ilong (*GroupFn)(IUINT8 *const *, const IUINT8 *, const IUINT8 *const *,
	int, ilong, int);

const GroupFn kSsse3Groups[] = {
	DotSsse3<1>,
	DotSsse3<2>,
	DotSsse3<3>,
	DotSsse3<4>,
	DotSsse3<5>,
	DotSsse3<6>,
};
const GroupFn kAvx2Groups[] = {
	DotAvx2<1>,
	DotAvx2<2>,
	DotAvx2<3>,
	DotAvx2<4>,
	DotAvx2<5>,
	DotAvx2<6>,
};
const GroupFn kGfniGroups[] = {
	DotGfni<1>,
	DotGfni<2>,
	DotGfni<3>,
	DotGfni<4>,
	DotGfni<5>,
	DotGfni<6>,
	DotGfni<7>,
	DotGfni<8>,
};

// Splits the rows into as few groups as the registers allow, of even size.
void DotGroups(const GroupFn *groups, int most, IUINT8 *const *dst, int rows,
	const IUINT8 *prep, const IUINT8 *const *src, int k, ilong size, int mode)
{
	int count = (rows + most - 1) / most;
	int row = 0;
	for (int g = 0; g < count; g++) {
		int n = (rows - row) / (count - g);
		const IUINT8 *p = PrepAt(prep, k, row, 0);
		ilong done = groups[n - 1](dst + row, p, src, k, size, mode);
		if (done < size) rs_dot_tail(dst + row, n, p, src, k, done, size, mode);
		row += n;
	}
}

void KernelSsse3(IUINT8 *const *dst, int rows, const IUINT8 *prep,
	const IUINT8 *const *src, int k, ilong size, int mode)
{
	DotGroups(kSsse3Groups, kMaxGroupShuffle, dst, rows, prep, src, k, size, mode);
}

void KernelAvx2(IUINT8 *const *dst, int rows, const IUINT8 *prep,
	const IUINT8 *const *src, int k, ilong size, int mode)
{
	DotGroups(kAvx2Groups, kMaxGroupShuffle, dst, rows, prep, src, k, size, mode);
}

void KernelGfni(IUINT8 *const *dst, int rows, const IUINT8 *prep,
	const IUINT8 *const *src, int k, ilong size, int mode)
{
	DotGroups(kGfniGroups, kMaxGroupAffine, dst, rows, prep, src, k, size, mode);
}

void KernelShuffle512(IUINT8 *const *dst, int rows, const IUINT8 *prep,
	const IUINT8 *const *src, int k, ilong size, int mode)
{
	DotBlocks(kShuffle512Groups, kMaxGroup512Shuffle, dst, rows, prep, src, k, size, mode);
}

void KernelAffine512(IUINT8 *const *dst, int rows, const IUINT8 *prep,
	const IUINT8 *const *src, int k, ilong size, int mode)
{
	DotBlocks(kAffine512Groups, kMaxGroup512Affine, dst, rows, prep, src, k, size, mode);
}

// The 512-bit registers are usable only when the CPU has the instructions
// and the operating system saves the mask and upper register state.
bool HasAvx512Bw(bool *gfni)
{
	unsigned int a, b, c, d;
	*gfni = false;
	if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return false;
	unsigned int xcr0_low, xcr0_high;
	__asm__("xgetbv"
			: "=a"(xcr0_low), "=d"(xcr0_high)
			: "c"(0));
	// SSE, AVX, opmask, upper halves of ZMM0-15, ZMM16-31.
	const unsigned int zmm_state = 0x02 | 0x04 | 0x20 | 0x40 | 0x80;
	if ((xcr0_low & zmm_state) != zmm_state) return false;
	if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
	if (!(b & bit_AVX512F) || !(b & bit_AVX512BW)) return false;
	*gfni = (c & bit_GFNI) != 0;
	return true;
}

}  // namespace

rs_dot_kernel rs_kernel_for(int path)
{
	__builtin_cpu_init();
	switch (path) {
	case RS_PATH_SSSE3:
		return __builtin_cpu_supports("ssse3") ? KernelSsse3 : NULL;
	case RS_PATH_AVX2:
		return __builtin_cpu_supports("avx2") ? KernelAvx2 : NULL;
	case RS_PATH_GFNI:
		return __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx2") ?
			KernelGfni :
			NULL;
	case RS_PATH_AVX512:
	case RS_PATH_AVX512_GFNI: {
		bool gfni;
		if (!HasAvx512Bw(&gfni)) return NULL;
		if (path == RS_PATH_AVX512) return KernelShuffle512;
		return gfni ? KernelAffine512 : NULL;
	}
	default:
		return NULL;
	}
}

#else

rs_dot_kernel rs_kernel_for(int)
{
	return NULL;
}

#endif
