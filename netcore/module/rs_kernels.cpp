#include "module/rs_kernels.h"

#include <string.h>

// Only x86 has these kernels; elsewhere every path but the byte loop is
// reported unsupported.
#if defined(__x86_64__) || defined(__i386__)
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
