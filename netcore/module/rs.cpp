#include "module/rs.h"
#include "module/rs_kernels.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

//=====================================================================
// Field tables
//=====================================================================
IUINT8 rs_gf_exp[510];
IUINT8 rs_gf_log[256];
IUINT8 rs_gf_inv[256];
IUINT8 rs_gf_mul[256][256];

// rs_prepare of every coefficient, made with the other tables.
static IUINT8 rs_prep_table[256][RS_PREP_BYTES];
static void rs_prep_table_build(void);

static std::atomic<int> rs_field_built(0);
static std::mutex rs_field_lock;

static void rs_field_build(void)
{
	unsigned int x = 1;
	for (int i = 0; i < 255; i++) {
		rs_gf_exp[i] = (IUINT8)x;
		x <<= 1;
		if (x & 0x100) x ^= 0x11D;
	}
	for (int i = 0; i < 255; i++) rs_gf_exp[255 + i] = rs_gf_exp[i];
	rs_gf_log[0] = 255;
	for (int i = 0; i < 255; i++) rs_gf_log[rs_gf_exp[i]] = (IUINT8)i;
	rs_gf_inv[0] = 0;
	rs_gf_inv[1] = 1;
	for (int a = 2; a < 256; a++) rs_gf_inv[a] = rs_gf_exp[255 - rs_gf_log[a]];
	for (int a = 0; a < 256; a++) {
		for (int b = 0; b < 256; b++) {
			rs_gf_mul[a][b] = (a == 0 || b == 0) ? 0 :
												   rs_gf_exp[(rs_gf_log[a] + rs_gf_log[b]) % 255];
		}
	}
}

void rs_field_init(void)
{
	for (;;) {
		{
			std::lock_guard<std::mutex> guard(rs_field_lock);
			int state = rs_field_built.load(std::memory_order_acquire);
			if (state == 2) return;
			if (state == 0) {
				rs_field_built.store(1, std::memory_order_release);
				break;
			}
		}
		// Another thread is building them.
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	rs_field_build();
	rs_prep_table_build();
	std::lock_guard<std::mutex> guard(rs_field_lock);
	rs_field_built.store(2, std::memory_order_release);
}

int rs_field_state(void)
{
	return rs_field_built.load(std::memory_order_acquire);
}

//=====================================================================
// Shard arithmetic. The byte loops, one table row per coefficient, are
// the reference every vector path must match.
//=====================================================================
static void rs_shard_mul_bytes(IUINT8 *dst, const IUINT8 *src, IUINT8 c, ilong size)
{
	if (c == 0) {
		memset(dst, 0, (size_t)size);
		return;
	}
	if (c == 1) {
		if (dst != src) memmove(dst, src, (size_t)size);
		return;
	}
	const IUINT8 *row = rs_gf_mul[c];
	ilong i = 0;
	for (; i + 8 <= size; i += 8) {
		dst[i + 0] = row[src[i + 0]];
		dst[i + 1] = row[src[i + 1]];
		dst[i + 2] = row[src[i + 2]];
		dst[i + 3] = row[src[i + 3]];
		dst[i + 4] = row[src[i + 4]];
		dst[i + 5] = row[src[i + 5]];
		dst[i + 6] = row[src[i + 6]];
		dst[i + 7] = row[src[i + 7]];
	}
	for (; i < size; i++) dst[i] = row[src[i]];
}

static void rs_shard_addmul_bytes(IUINT8 *dst, const IUINT8 *src, IUINT8 c, ilong size)
{
	if (c == 0) return;
	ilong i = 0;
	if (c == 1) {
		for (; i < size; i++) dst[i] ^= src[i];
		return;
	}
	const IUINT8 *row = rs_gf_mul[c];
	for (; i + 16 <= size; i += 16) {
		dst[i + 0] ^= row[src[i + 0]];
		dst[i + 1] ^= row[src[i + 1]];
		dst[i + 2] ^= row[src[i + 2]];
		dst[i + 3] ^= row[src[i + 3]];
		dst[i + 4] ^= row[src[i + 4]];
		dst[i + 5] ^= row[src[i + 5]];
		dst[i + 6] ^= row[src[i + 6]];
		dst[i + 7] ^= row[src[i + 7]];
		dst[i + 8] ^= row[src[i + 8]];
		dst[i + 9] ^= row[src[i + 9]];
		dst[i + 10] ^= row[src[i + 10]];
		dst[i + 11] ^= row[src[i + 11]];
		dst[i + 12] ^= row[src[i + 12]];
		dst[i + 13] ^= row[src[i + 13]];
		dst[i + 14] ^= row[src[i + 14]];
		dst[i + 15] ^= row[src[i + 15]];
	}
	for (; i < size; i++) dst[i] ^= row[src[i]];
}

void rs_dot_tail(IUINT8 *const *dst, int rows, const IUINT8 *prep,
	const IUINT8 *const *src, int k, ilong from, ilong size, int mode)
{
	for (int j = 0; j < rows; j++) {
		IUINT8 *d = dst[j];
		for (int i = 0; i < k; i++) {
			const IUINT8 *row = rs_gf_mul[prep[((size_t)j * k + i) * RS_PREP_BYTES + 1]];
			const IUINT8 *s = src[i];
			if (i == 0 && mode != RS_DOT_ADD) {
				for (ilong x = from; x < size; x++) d[x] = row[s[x]];
			} else {
				for (ilong x = from; x < size; x++) d[x] ^= row[s[x]];
			}
		}
	}
}

static const char *const rs_path_names[RS_PATH_COUNT] = {"byte", "ssse3", "avx2", "gfni",
	"avx512bw", "avx512-gfni"};

// -1 until the first use picks the best path.
static std::atomic<int> rs_path_now(-1);
static rs_dot_kernel rs_kernels[RS_PATH_COUNT];
static std::once_flag rs_kernels_once;

static void rs_kernels_find(void)
{
	std::call_once(rs_kernels_once, [] {
		for (int path = RS_PATH_SSSE3; path < RS_PATH_COUNT; path++)
			rs_kernels[path] = rs_kernel_for(path);
	});
}

int rs_path_supported(int path)
{
	if (path == RS_PATH_BYTE) return 1;
	if (path < 0 || path >= RS_PATH_COUNT) return 0;
	rs_kernels_find();
	return rs_kernels[path] != NULL;
}

int rs_path_select(int path)
{
	if (path < 0) {
		path = RS_PATH_COUNT - 1;
		while (!rs_path_supported(path)) path--;
	}
	if (!rs_path_supported(path)) return -1;
	rs_path_now.store(path, std::memory_order_release);
	return 0;
}

int rs_path_current(void)
{
	int path = rs_path_now.load(std::memory_order_acquire);
	if (path < 0) {
		rs_path_select(-1);
		path = rs_path_now.load(std::memory_order_acquire);
	}
	return path;
}

const char *rs_path_name(int path)
{
	return path >= 0 && path < RS_PATH_COUNT ? rs_path_names[path] : "?";
}

// The kernel to use, or null for the byte loops.
static rs_dot_kernel rs_kernel_now(void)
{
	int path = rs_path_current();
	return path == RS_PATH_BYTE ? NULL : rs_kernels[path];
}

IUINT64 rs_gfni_matrix(IUINT8 c)
{
	// Byte j of q is c * 2^j: bit i of it is the weight of input bit j in
	// output bit i. Transposing the 8x8 bits gathers each output's inputs
	// into one byte; the instruction wants output bit i's byte at 7 - i.
	IUINT64 q = 0;
	for (int j = 0; j < 8; j++) q |= (IUINT64)rs_gf_mul[c][1 << j] << (8 * j);
	IUINT64 t;
	t = (q ^ (q >> 7)) & 0x00AA00AA00AA00AAULL;
	q = q ^ t ^ (t << 7);
	t = (q ^ (q >> 14)) & 0x0000CCCC0000CCCCULL;
	q = q ^ t ^ (t << 14);
	t = (q ^ (q >> 28)) & 0x00000000F0F0F0F0ULL;
	q = q ^ t ^ (t << 28);
	return __builtin_bswap64(q);
}

static void rs_prep_table_build(void)
{
	for (int c = 0; c < 256; c++) {
		IUINT8 *prep = rs_prep_table[c];
		// c * (h << 4) = (c * 16) * h: both tables are rows of the
		// multiplication table.
		memcpy(prep, rs_gf_mul[c], 16);
		memcpy(prep + 16, rs_gf_mul[rs_gf_mul[c][16]], 16);
		IUINT64 bits = rs_gfni_matrix((IUINT8)c);
		memcpy(prep + 32, &bits, 8);
		memset(prep + 40, 0, RS_PREP_BYTES - 40);
	}
}

void rs_prepare(IUINT8 *prep, const IUINT8 *coef, int count)
{
	for (int e = 0; e < count; e++, prep += RS_PREP_BYTES)
		memcpy(prep, rs_prep_table[coef[e]], RS_PREP_BYTES);
}

void rs_shard_dot(IUINT8 *const *dst, int rows, const IUINT8 *coef,
	const IUINT8 *prep, const IUINT8 *const *src, int k, ilong size)
{
	if (rows <= 0 || k <= 0 || size <= 0) return;
	rs_dot_kernel kernel = prep != NULL ? rs_kernel_now() : NULL;
	if (kernel != NULL) {
		kernel(dst, rows, prep, src, k, size, RS_DOT_SET);
		return;
	}
	for (int j = 0; j < rows; j++) {
		const IUINT8 *row = coef + (size_t)j * k;
		rs_shard_mul_bytes(dst[j], src[0], row[0], size);
		for (int i = 1; i < k; i++) rs_shard_addmul_bytes(dst[j], src[i], row[i], size);
	}
}

// Below this a shard is done faster by the table than by preparing.
#define RS_VECTOR_MIN 32

void rs_shard_mul(IUINT8 *dst, const IUINT8 *src, IUINT8 c, ilong size)
{
	rs_dot_kernel kernel = c > 1 && size >= RS_VECTOR_MIN ? rs_kernel_now() : NULL;
	if (kernel == NULL) {
		rs_shard_mul_bytes(dst, src, c, size);
		return;
	}
	kernel(&dst, 1, rs_prep_table[c], &src, 1, size, dst == src ? RS_DOT_SET_INPLACE : RS_DOT_SET);
}

void rs_shard_addmul(IUINT8 *dst, const IUINT8 *src, IUINT8 c, ilong size)
{
	rs_dot_kernel kernel = c > 1 && size >= RS_VECTOR_MIN ? rs_kernel_now() : NULL;
	if (kernel == NULL) {
		rs_shard_addmul_bytes(dst, src, c, size);
		return;
	}
	kernel(&dst, 1, rs_prep_table[c], &src, 1, size, RS_DOT_ADD);
}

//=====================================================================
// Gauss-Jordan inversion with full pivoting
//=====================================================================
int rs_matrix_invert(IUINT8 *m, int k, int *work)
{
	int *indxc = work;
	int *indxr = work + k;
	int *ipiv = work + 2 * k;
	memset(ipiv, 0, sizeof(int) * (size_t)k);

	for (int col = 0; col < k; col++) {
		int irow = -1, icol = -1;
		// The diagonal is the likely pivot for the nearly-identity
		// matrices the codecs invert.
		if (ipiv[col] != 1 && m[col * k + col] != 0) {
			irow = col;
			icol = col;
		} else {
			for (int row = 0; row < k && icol < 0; row++) {
				if (ipiv[row] == 1) continue;
				for (int ix = 0; ix < k; ix++) {
					if (ipiv[ix] == 0) {
						if (m[row * k + ix] != 0) {
							irow = row;
							icol = ix;
							break;
						}
					} else if (ipiv[ix] > 1) {
						fprintf(stderr, "singular matrix\n");
						return -1;
					}
				}
			}
			if (icol < 0) {
				fprintf(stderr, "XXX pivot not found!\n");
				return -1;
			}
		}
		ipiv[icol]++;
		if (irow != icol) {
			IUINT8 *a = m + irow * k;
			IUINT8 *b = m + icol * k;
			for (int ix = 0; ix < k; ix++) {
				IUINT8 t = a[ix];
				a[ix] = b[ix];
				b[ix] = t;
			}
		}
		indxr[col] = irow;
		indxc[col] = icol;
		IUINT8 *pivot_row = m + icol * k;
		IUINT8 c = pivot_row[icol];
		if (c == 0) {
			fprintf(stderr, "singular matrix 2\n");
			return -1;
		}
		if (c != 1) {
			// In-place inversion: the pivot cell becomes 1 before scaling.
			pivot_row[icol] = 1;
			rs_shard_mul(pivot_row, pivot_row, rs_gf_inv[c], k);
		}
		for (int ix = 0; ix < k; ix++) {
			if (ix == icol) continue;
			IUINT8 *p = m + ix * k;
			IUINT8 f = p[icol];
			if (f == 0) continue;
			p[icol] = 0;
			rs_shard_addmul(p, pivot_row, f, k);
		}
	}

	for (int col = k - 1; col >= 0; col--) {
		if (indxr[col] < 0 || indxr[col] >= k) {
			fprintf(stderr, "AARGH, indxr[col] %d\n", indxr[col]);
			return -1;
		}
		if (indxc[col] < 0 || indxc[col] >= k) {
			fprintf(stderr, "AARGH, indxc[col] %d\n", indxc[col]);
			return -1;
		}
		if (indxr[col] != indxc[col]) {
			for (int row = 0; row < k; row++) {
				IUINT8 *p = m + row * k;
				IUINT8 t = p[indxr[col]];
				p[indxr[col]] = p[indxc[col]];
				p[indxc[col]] = t;
			}
		}
	}
	return 0;
}

//=====================================================================
// Cauchy codec
//=====================================================================
// Offsets inside the decode block: input and output pointers, inversion
// bookkeeping, the k x k matrix, then the cached decode but for its prep,
// which is allocated by the decode that needs it.
struct RSCauchyWork {
	size_t inputs, outputs, pivots, missing, matrix, marks, coef, total;
};

static RSCauchyWork rs_cauchy_work(int k, int p)
{
	size_t m = (size_t)(k < p ? k : p);
	RSCauchyWork w;
	w.inputs = 0;
	w.outputs = w.inputs + sizeof(IUINT8 *) * (size_t)k;
	w.pivots = w.outputs + sizeof(IUINT8 *) * m;
	w.missing = w.pivots + sizeof(int) * 3 * (size_t)k;
	w.matrix = w.missing + sizeof(int) * m;
	w.marks = w.matrix + (size_t)k * k;
	w.coef = w.marks + (size_t)(k + p);
	w.total = w.coef + m * k;
	return w;
}

static std::atomic<int> rs_cauchy_error(0);

int rs_cauchy_last_error(void)
{
	return rs_cauchy_error.load();
}

static RSCAUCHY *rs_cauchy_fail(RSCAUCHY *codec, int err)
{
	rs_cauchy_error.store(err);
	fprintf(stderr, "err=%d\n", err);
	rs_cauchy_delete(codec);
	return NULL;
}

RSCAUCHY *rs_cauchy_new(int k, int p)
{
	rs_field_init();
	if (k < 1 || p < 1 || k + p > 255) return rs_cauchy_fail(NULL, 1);

	RSCAUCHY *codec = (RSCAUCHY *)ikmem_malloc(sizeof(RSCAUCHY));
	if (codec == NULL) return rs_cauchy_fail(NULL, 2);
	memset(codec, 0, sizeof(RSCAUCHY));
	codec->data_shards = k;
	codec->parity_shards = p;
	codec->total_shards = k + p;

	codec->matrix = (IUINT8 *)ikmem_malloc((size_t)(k + p) * k);
	if (codec->matrix == NULL) return rs_cauchy_fail(codec, 3);
	codec->parity = (IUINT8 *)ikmem_malloc((size_t)p * k);
	if (codec->parity == NULL) return rs_cauchy_fail(codec, 4);
	RSCauchyWork w = rs_cauchy_work(k, p);
	codec->work = (IUINT8 *)ikmem_malloc(w.total);
	if (codec->work == NULL) return rs_cauchy_fail(codec, 5);
	codec->cache_marks = codec->work + w.marks;
	codec->cache_missing = (int *)(codec->work + w.missing);
	codec->cache_coef = codec->work + w.coef;

	memset(codec->matrix, 0, (size_t)(k + p) * k);
	for (int i = 0; i < k; i++) codec->matrix[i * k + i] = 1;
	for (int j = 0; j < p; j++) {
		for (int i = 0; i < k; i++) {
			IUINT8 v = rs_gf_inv[(j ^ (p + i)) & 0xff];
			codec->matrix[(k + j) * k + i] = v;
			codec->parity[j * k + i] = v;
		}
	}
	rs_cauchy_error.store(0);
	return codec;
}

void rs_cauchy_delete(RSCAUCHY *codec)
{
	if (codec == NULL) return;
	if (codec->matrix) ikmem_free(codec->matrix);
	if (codec->parity) ikmem_free(codec->parity);
	if (codec->work) ikmem_free(codec->work);
	if (codec->parity_prep) ikmem_free(codec->parity_prep);
	if (codec->cache_prep) ikmem_free(codec->cache_prep);
	ikmem_free(codec);
}

void rs_cauchy_encode(RSCAUCHY *codec, const IUINT8 *const *data,
	IUINT8 *const *parity, ilong size)
{
	IASSERT(codec != NULL);
	int k = codec->data_shards;
	int p = codec->parity_shards;
	// Receivers never encode, so only senders pay for the tables. Without
	// memory for them the byte loop still does the work.
	if (codec->parity_prep == NULL) {
		codec->parity_prep = (IUINT8 *)ikmem_malloc((size_t)p * k * RS_PREP_BYTES);
		if (codec->parity_prep != NULL) rs_prepare(codec->parity_prep, codec->parity, p * k);
	}
	rs_shard_dot(parity, p, codec->parity, codec->parity_prep, data, k, size);
}

// Solves for the missing data shards of these marks and keeps their rows
// of the decode inverse. Returns 0, or -2 when the matrix is singular.
//
// The decode matrix is identity rows for the surviving data plus the
// chosen parity rows; its inverse rows for the m missing shards come from
// the m x m block B of those parity rows at the missing columns: B^-1 for
// the parity inputs and B^-1 times the rest of the parity rows for the
// surviving data. Same rows as inverting all k x k, at m^2 k instead of k^3.
static int rs_cauchy_solve(RSCAUCHY *codec, const IUINT8 *marks)
{
	int k = codec->data_shards;
	int p = codec->parity_shards;
	RSCauchyWork w = rs_cauchy_work(k, p);
	int *ints = (int *)(codec->work + w.pivots);
	IUINT8 *block = codec->work + w.matrix;
	codec->cache_valid = 0;
	int *missing = codec->cache_missing;
	int rows = 0;
	for (int d = 0; d < k; d++) {
		if (marks[d]) missing[rows++] = d;
	}
	// First surviving parity shards, one per missing data shard.
	int chosen[RS_GF_SIZE];
	int used = 0;
	for (int j = 0; j < p && used < rows; j++) {
		if (!marks[k + j]) chosen[used++] = j;
	}
	// B in the first m x m bytes; the chosen rows at the surviving
	// columns after it, m rows of k - m.
	int m = rows, rest = k - m;
	IUINT8 *others = block + (size_t)m * m;
	for (int a = 0; a < m; a++) {
		const IUINT8 *row = codec->parity + (size_t)chosen[a] * k;
		IUINT8 *o = others + (size_t)a * rest;
		for (int b = 0; b < m; b++) block[a * m + b] = row[missing[b]];
		for (int i = 0; i < k; i++) {
			if (!marks[i]) *o++ = row[i];
		}
	}
	if (rs_matrix_invert(block, m, ints) != 0) return -2;
	// Coefficients per missing shard, inputs in decode order: surviving
	// data shards, then the chosen parity shards.
	for (int b = 0; b < m; b++) {
		IUINT8 *out = codec->cache_coef + (size_t)b * k;
		const IUINT8 *inv = block + (size_t)b * m;
		memset(out, 0, (size_t)rest);
		for (int a = 0; a < m; a++) rs_shard_addmul(out, others + (size_t)a * rest, inv[a], rest);
		memcpy(out + rest, inv, (size_t)m);
	}
	if (rows > codec->cache_prep_rows) {
		if (codec->cache_prep) ikmem_free(codec->cache_prep);
		codec->cache_prep = (IUINT8 *)ikmem_malloc((size_t)rows * k * RS_PREP_BYTES);
		codec->cache_prep_rows = codec->cache_prep ? rows : 0;
	}
	if (codec->cache_prep) rs_prepare(codec->cache_prep, codec->cache_coef, rows * k);
	for (int i = 0; i < k + p; i++) codec->cache_marks[i] = marks[i] ? 1 : 0;
	codec->cache_rows = rows;
	codec->cache_valid = 1;
	return 0;
}

int rs_cauchy_decode(RSCAUCHY *codec, IUINT8 *const *shards,
	const IUINT8 *marks, ilong size)
{
	IASSERT(codec != NULL);
	int k = codec->data_shards;
	int p = codec->parity_shards;
	int missing = 0;
	for (int i = 0; i < k; i++) {
		if (marks[i]) missing++;
	}
	if (missing == 0) return 0;
	int available = 0;
	for (int j = 0; j < p; j++) {
		if (!marks[k + j]) available++;
	}
	if (available < missing) return -1;

	bool cached = codec->cache_valid != 0;
	for (int i = 0; cached && i < k + p; i++) {
		if ((marks[i] ? 1 : 0) != codec->cache_marks[i]) cached = false;
	}
	if (!cached && rs_cauchy_solve(codec, marks) != 0) return -2;

	// Inputs in the order of the matrix rows: surviving data shards, then
	// the first surviving parity shards.
	RSCauchyWork w = rs_cauchy_work(k, p);
	const IUINT8 **inputs = (const IUINT8 **)(codec->work + w.inputs);
	IUINT8 **outputs = (IUINT8 **)(codec->work + w.outputs);
	int row = 0;
	for (int i = 0; i < k; i++) {
		if (!marks[i]) inputs[row++] = shards[i];
	}
	for (int j = 0; j < p && row < k; j++) {
		if (!marks[k + j]) inputs[row++] = shards[k + j];
	}
	for (int r = 0; r < codec->cache_rows; r++) outputs[r] = shards[codec->cache_missing[r]];
	rs_shard_dot(outputs, codec->cache_rows, codec->cache_coef, codec->cache_prep,
		inputs, k, size);
	return 0;
}

//=====================================================================
// Vandermonde codec
//=====================================================================
static void *rs_vand_alloc(size_t size, const char *what)
{
	void *ptr = ikmem_malloc(size ? size : 1);
	if (ptr == NULL) {
		fprintf(stderr, "-- malloc failure allocating %s\n", what);
		exit(1);
	}
	return ptr;
}

RSVAND *rs_vand_new(int k, int n)
{
	rs_field_init();
	// k < 1 would leave a codec with nothing to code.
	if (k < 1 || k > 256 || n > 256 || n < k) {
		fprintf(stderr, "Invalid parameters k %d n %d GF_SIZE %d\n", k, n,
			RS_GF_SIZE);
		return NULL;
	}
	RSVAND *codec = (RSVAND *)rs_vand_alloc(sizeof(RSVAND), "new_code");
	memset(codec, 0, sizeof(RSVAND));
	codec->k = k;
	codec->n = n;
	codec->enc_matrix = (IUINT8 *)rs_vand_alloc((size_t)n * k, "enc_matrix");

	IUINT8 *v = (IUINT8 *)rs_vand_alloc((size_t)n * k, "tmp_m");
	int *work = (int *)rs_vand_alloc(sizeof(int) * 3 * (size_t)k, "work");
	memset(v, 0, (size_t)n * k);
	v[0] = 1;
	for (int r = 0; r + 1 < n; r++) {
		for (int c = 0; c < k; c++) v[(r + 1) * k + c] = rs_gf_exp[(r * c) % 255];
	}
	if (rs_matrix_invert(v, k, work) != 0) {
		ikmem_free(work);
		ikmem_free(v);
		rs_vand_delete(codec);
		return NULL;
	}
	// Parity rows: bottom of V times the inverse of its top.
	memset(codec->enc_matrix, 0, (size_t)n * k);
	for (int i = 0; i < k; i++) codec->enc_matrix[i * k + i] = 1;
	for (int r = k; r < n; r++) {
		const IUINT8 *vr = v + r * k;
		IUINT8 *out = codec->enc_matrix + r * k;
		for (int j = 0; j < k; j++) rs_shard_addmul(out, v + j * k, vr[j], k);
	}
	ikmem_free(work);
	ikmem_free(v);
	codec->enc_prep = (IUINT8 *)rs_vand_alloc((size_t)(n - k) * k * RS_PREP_BYTES, "enc_prep");
	rs_prepare(codec->enc_prep, codec->enc_matrix + (size_t)k * k, (n - k) * k);
	int most = k < n - k ? k : n - k;
	codec->dec_valid = 0;
	codec->dec_rows = 0;
	codec->dec_numbers = (int *)rs_vand_alloc(sizeof(int) * (size_t)k, "dec_numbers");
	codec->dec_coef = (IUINT8 *)rs_vand_alloc((size_t)most * k, "dec_coef");
	codec->dec_prep = (IUINT8 *)rs_vand_alloc((size_t)most * k * RS_PREP_BYTES, "dec_prep");
	return codec;
}

void rs_vand_delete(RSVAND *codec)
{
	if (codec == NULL) return;
	if (codec->enc_matrix) ikmem_free(codec->enc_matrix);
	if (codec->enc_prep) ikmem_free(codec->enc_prep);
	if (codec->dec_numbers) ikmem_free(codec->dec_numbers);
	if (codec->dec_coef) ikmem_free(codec->dec_coef);
	if (codec->dec_prep) ikmem_free(codec->dec_prep);
	ikmem_free(codec);
}

void rs_vand_encode(const RSVAND *codec, const IUINT8 *const *src,
	IUINT8 *dst, int index, ilong size)
{
	IASSERT(codec != NULL);
	int k = codec->k;
	if (index >= 0 && index < k) {
		memcpy(dst, src[index], (size_t)size);
	} else if (index >= 0 && index < codec->n) {
		const IUINT8 *row = codec->enc_matrix + (size_t)index * k;
		const IUINT8 *prep = codec->enc_prep + (size_t)(index - k) * k * RS_PREP_BYTES;
		rs_shard_dot(&dst, 1, row, prep, src, k, size);
	} else {
		fprintf(stderr, "Invalid index %d (max %d)\n", index, codec->n - 1);
	}
}

// Inverts the decode matrix of these shard numbers and keeps the rows of
// the positions holding parity. Returns 0, or 1 when singular.
static int rs_vand_solve(RSVAND *codec, const int *numbers)
{
	int k = codec->k;
	codec->dec_valid = 0;
	IUINT8 *m = (IUINT8 *)rs_vand_alloc((size_t)k * k, "dec_matrix");
	int *work = (int *)rs_vand_alloc(sizeof(int) * 3 * (size_t)k, "work");
	for (int i = 0; i < k; i++) {
		if (numbers[i] < k) {
			memset(m + i * k, 0, (size_t)k);
			m[i * k + i] = 1;
		} else {
			memcpy(m + i * k, codec->enc_matrix + numbers[i] * k, (size_t)k);
		}
	}
	int hr = rs_matrix_invert(m, k, work);
	ikmem_free(work);
	if (hr != 0) {
		ikmem_free(m);
		return 1;
	}
	int rows = 0;
	for (int i = 0; i < k; i++) {
		if (numbers[i] < k) continue;
		memcpy(codec->dec_coef + (size_t)rows++ * k, m + i * k, (size_t)k);
	}
	ikmem_free(m);
	rs_prepare(codec->dec_prep, codec->dec_coef, rows * k);
	memcpy(codec->dec_numbers, numbers, sizeof(int) * (size_t)k);
	codec->dec_rows = rows;
	codec->dec_valid = 1;
	return 0;
}

int rs_vand_decode(RSVAND *codec, IUINT8 **shards, int *numbers,
	ilong size)
{
	IASSERT(codec != NULL);
	int k = codec->k;
	int n = codec->n;
	for (int i = 0; i < k; i++) {
		if (numbers[i] < 0 || numbers[i] >= n) {
			fprintf(stderr, "decode: invalid index %d (max %d)\n", numbers[i], n - 1);
			return 1;
		}
	}
	// Bring each data shard to the position of its number.
	for (int i = 0; i < k;) {
		int c = numbers[i];
		if (c >= k || c == i) {
			i++;
			continue;
		}
		if (numbers[c] == c) return 1;
		IUINT8 *t = shards[i];
		shards[i] = shards[c];
		shards[c] = t;
		numbers[i] = numbers[c];
		numbers[c] = c;
	}
	int rebuilt = 0;
	for (int i = 0; i < k; i++) {
		if (numbers[i] >= k) rebuilt++;
	}
	if (rebuilt == 0) return 0;
	// A cached solve was not singular, so a repeated parity number (which
	// would be) never matches it.
	bool cached = codec->dec_valid &&
		memcmp(codec->dec_numbers, numbers, sizeof(int) * (size_t)k) == 0;
	if (!cached && rs_vand_solve(codec, numbers) != 0) return 1;

	IUINT8 *out = (IUINT8 *)rs_vand_alloc((size_t)rebuilt * (size_t)size, "new pkt pointers");
	IUINT8 **outputs = (IUINT8 **)rs_vand_alloc(sizeof(IUINT8 *) * (size_t)rebuilt, "outputs");
	for (int r = 0; r < rebuilt; r++) outputs[r] = out + (size_t)r * (size_t)size;
	rs_shard_dot(outputs, rebuilt, codec->dec_coef, codec->dec_prep,
		(const IUINT8 *const *)shards, k, size);
	// Only now overwrite the parity buffers: they were inputs above.
	int slot = 0;
	for (int i = 0; i < k; i++) {
		if (numbers[i] < k) continue;
		memcpy(shards[i], outputs[slot++], (size_t)size);
		numbers[i] = i;
	}
	ikmem_free(outputs);
	ikmem_free(out);
	return 0;
}
