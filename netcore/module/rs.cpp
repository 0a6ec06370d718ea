#include "module/rs.h"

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
	std::lock_guard<std::mutex> guard(rs_field_lock);
	rs_field_built.store(2, std::memory_order_release);
}

int rs_field_state(void)
{
	return rs_field_built.load(std::memory_order_acquire);
}

//=====================================================================
// Shard arithmetic: one table row per coefficient, looked up per byte
//=====================================================================
void rs_shard_mul(IUINT8 *dst, const IUINT8 *src, IUINT8 c, ilong size)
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

void rs_shard_addmul(IUINT8 *dst, const IUINT8 *src, IUINT8 c, ilong size)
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
// Decode scratch: input pointers, inversion bookkeeping, the k x k matrix.
#define RS_CAUCHY_WORK(k) \
	((sizeof(IUINT8*) + sizeof(int) * 3) * (size_t)(k) + (size_t)(k) * (size_t)(k))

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

	RSCAUCHY *codec = (RSCAUCHY*)ikmem_malloc(sizeof(RSCAUCHY));
	if (codec == NULL) return rs_cauchy_fail(NULL, 2);
	memset(codec, 0, sizeof(RSCAUCHY));
	codec->data_shards = k;
	codec->parity_shards = p;
	codec->total_shards = k + p;

	codec->matrix = (IUINT8*)ikmem_malloc((size_t)(k + p) * k);
	if (codec->matrix == NULL) return rs_cauchy_fail(codec, 3);
	codec->parity = (IUINT8*)ikmem_malloc((size_t)p * k);
	if (codec->parity == NULL) return rs_cauchy_fail(codec, 4);
	codec->work = (IUINT8*)ikmem_malloc(RS_CAUCHY_WORK(k));
	if (codec->work == NULL) return rs_cauchy_fail(codec, 5);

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
	ikmem_free(codec);
}

void rs_cauchy_encode(const RSCAUCHY *codec, const IUINT8 *const *data,
	IUINT8 *const *parity, ilong size)
{
	IASSERT(codec != NULL);
	int k = codec->data_shards;
	for (int j = 0; j < codec->parity_shards; j++) {
		const IUINT8 *row = codec->parity + j * k;
		rs_shard_mul(parity[j], data[0], row[0], size);
		for (int i = 1; i < k; i++) rs_shard_addmul(parity[j], data[i], row[i], size);
	}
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

	const IUINT8 **inputs = (const IUINT8**)codec->work;
	int *ints = (int*)(codec->work + sizeof(IUINT8*) * (size_t)k);
	IUINT8 *matrix = codec->work + (sizeof(IUINT8*) + sizeof(int) * 3) * (size_t)k;
	int row = 0;
	for (int i = 0; i < k; i++) {
		if (marks[i]) continue;
		memset(matrix + row * k, 0, (size_t)k);
		matrix[row * k + i] = 1;
		inputs[row++] = shards[i];
	}
	for (int j = 0; j < p && row < k; j++) {
		if (marks[k + j]) continue;
		memcpy(matrix + row * k, codec->parity + j * k, (size_t)k);
		inputs[row++] = shards[k + j];
	}
	if (rs_matrix_invert(matrix, k, ints) != 0) return -2;

	for (int d = 0; d < k; d++) {
		if (!marks[d]) continue;
		const IUINT8 *coef = matrix + d * k;
		IUINT8 *out = shards[d];
		rs_shard_mul(out, inputs[0], coef[0], size);
		for (int r = 1; r < k; r++) rs_shard_addmul(out, inputs[r], coef[r], size);
	}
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
	RSVAND *codec = (RSVAND*)rs_vand_alloc(sizeof(RSVAND), "new_code");
	codec->k = k;
	codec->n = n;
	codec->enc_matrix = (IUINT8*)rs_vand_alloc((size_t)n * k, "enc_matrix");

	IUINT8 *v = (IUINT8*)rs_vand_alloc((size_t)n * k, "tmp_m");
	int *work = (int*)rs_vand_alloc(sizeof(int) * 3 * (size_t)k, "work");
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
	return codec;
}

void rs_vand_delete(RSVAND *codec)
{
	if (codec == NULL) return;
	if (codec->enc_matrix) ikmem_free(codec->enc_matrix);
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
		const IUINT8 *row = codec->enc_matrix + index * k;
		memset(dst, 0, (size_t)size);
		for (int i = 0; i < k; i++) rs_shard_addmul(dst, src[i], row[i], size);
	} else {
		fprintf(stderr, "Invalid index %d (max %d)\n", index, codec->n - 1);
	}
}

int rs_vand_decode(const RSVAND *codec, IUINT8 **shards, int *numbers,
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

	IUINT8 *m = (IUINT8*)rs_vand_alloc((size_t)k * k, "dec_matrix");
	int *work = (int*)rs_vand_alloc(sizeof(int) * 3 * (size_t)k, "work");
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

	int rebuilt = 0;
	for (int i = 0; i < k; i++) {
		if (numbers[i] >= k) rebuilt++;
	}
	IUINT8 *out = NULL;
	if (rebuilt > 0) {
		out = (IUINT8*)rs_vand_alloc((size_t)rebuilt * (size_t)size, "new pkt pointers");
		memset(out, 0, (size_t)rebuilt * (size_t)size);
	}
	int slot = 0;
	for (int i = 0; i < k; i++) {
		if (numbers[i] < k) continue;
		IUINT8 *dst = out + (size_t)slot++ * (size_t)size;
		const IUINT8 *row = m + i * k;
		for (int c = 0; c < k; c++) rs_shard_addmul(dst, shards[c], row[c], size);
	}
	// Only now overwrite the parity buffers: they were inputs above.
	slot = 0;
	for (int i = 0; i < k; i++) {
		if (numbers[i] < k) continue;
		memcpy(shards[i], out + (size_t)slot++ * (size_t)size, (size_t)size);
		numbers[i] = i;
	}
	if (out) ikmem_free(out);
	ikmem_free(m);
	return 0;
}
