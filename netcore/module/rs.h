// rs: GF(2^8) arithmetic and two erasure codecs over it.
//
// The Cauchy codec (k data + p parity shards, k + p <= 255) repairs lost
// data shards of video frames; the Vandermonde codec (k of n shards,
// n <= 256) protects Rudp packet groups. Both are systematic: shard i < k is
// data shard i.
#ifndef NETCORE_MODULE_RS_H
#define NETCORE_MODULE_RS_H

#include "system/imembase.h"

//---------------------------------------------------------------------
// Field GF(2^8), polynomial x^8 + x^4 + x^3 + x^2 + 1, generator 2.
// The tables are built once per process and only read afterwards.
//---------------------------------------------------------------------
#define RS_GF_SIZE 255

extern IUINT8 rs_gf_exp[510];
extern IUINT8 rs_gf_log[256];
extern IUINT8 rs_gf_inv[256];
extern IUINT8 rs_gf_mul[256][256];

// Builds the tables unless built; concurrent callers wait for the first.
void rs_field_init(void);

// 0 not built, 1 building, 2 built.
int rs_field_state(void);

// dst = c * src (dst may equal src).
void rs_shard_mul(IUINT8 *dst, const IUINT8 *src, IUINT8 c, ilong size);

// dst ^= c * src.
void rs_shard_addmul(IUINT8 *dst, const IUINT8 *src, IUINT8 c, ilong size);

//---------------------------------------------------------------------
// Shard kernels. The byte loop over the multiplication table is the
// reference; the vector paths split each byte into nibbles looked up in
// 16-entry product tables (SSSE3, AVX2, AVX-512BW), or apply the
// coefficient as an 8x8 bit matrix (GFNI on 256 or 512 bits). The best
// path this CPU runs is chosen on first use; tests force the others to
// compare them with the reference. Later paths are the faster ones.
//---------------------------------------------------------------------
#define RS_PATH_BYTE        0
#define RS_PATH_SSSE3       1
#define RS_PATH_AVX2        2
#define RS_PATH_GFNI        3
#define RS_PATH_AVX512      4
#define RS_PATH_AVX512_GFNI 5
#define RS_PATH_COUNT       6

// 1 when this CPU runs the path.
int rs_path_supported(int path);

// Uses `path` from now on, process-wide (-1: the best supported one).
// Returns 0, or -1 when the path is not supported (nothing changes).
int rs_path_select(int path);

int rs_path_current(void);
const char *rs_path_name(int path);

// Per coefficient: the products of the 16 low nibbles, of the 16 high
// nibbles, and the 8x8 bit matrix, padded to 48 bytes.
#define RS_PREP_BYTES 48

// Fills count * RS_PREP_BYTES bytes of prep for the coefficients.
void rs_prepare(IUINT8 *prep, const IUINT8 *coef, int count);

// The multiplication by c as the matrix operand of an affine bit
// transform: byte 7 - i holds the input bits feeding output bit i.
IUINT64 rs_gfni_matrix(IUINT8 c);

// dst[j] = sum over i of coef[j * k + i] * src[i], for `rows` outputs.
// prep holds rs_prepare of the same rows * k coefficients (null: the byte
// loop). Each input byte is loaded once per group of outputs. No dst may
// overlap any src.
void rs_shard_dot(IUINT8 *const *dst, int rows, const IUINT8 *coef,
	const IUINT8 *prep, const IUINT8 *const *src, int k, ilong size);

// Inverts the k x k row-major matrix in place (Gauss-Jordan, full
// pivoting). work holds 3 * k ints. Returns 0, or -1 when singular.
int rs_matrix_invert(IUINT8 *matrix, int k, int *work);

//---------------------------------------------------------------------
// Cauchy codec
//---------------------------------------------------------------------
struct RSCAUCHY {
	int data_shards;      // k
	int parity_shards;    // p
	int total_shards;     // k + p
	IUINT8 *matrix;       // (k + p) x k: identity, then the Cauchy rows
	IUINT8 *parity;       // p x k: the parity rows
	IUINT8 *work;         // decode scratch, then the cached decode
	IUINT8 *parity_prep;  // made by the first encode
	// Last decode: its marks (0/1), the missing data shards and their rows
	// of the inverse, reused while the same shards are missing.
	int cache_valid;
	int cache_rows;
	IUINT8 *cache_marks;  // k + p
	int *cache_missing;   // up to min(k, p)
	IUINT8 *cache_coef;   // cache_rows x k
	IUINT8 *cache_prep;   // made by the first decode, null without memory
	int cache_prep_rows;
};

// Error of the last creation attempt, process-wide: 0 success, 1 bad
// sizes, 2 to 5 memory exhausted at the successive allocations.
int rs_cauchy_last_error(void);

// Returns null on failure after writing "err=%d\n" to stderr.
RSCAUCHY *rs_cauchy_new(int data_shards, int parity_shards);
void rs_cauchy_delete(RSCAUCHY *codec);

// Computes the p parity shards from the k data shards.
void rs_cauchy_encode(RSCAUCHY *codec, const IUINT8 *const *data,
	IUINT8 *const *parity, ilong size);

// shards: k + p pointers, data first; marks: non-zero = missing. Missing
// data shards are regenerated in place (their buffers must exist).
// Returns 0, -1 when too few shards survive, -2 when the matrix is singular.
int rs_cauchy_decode(RSCAUCHY *codec, IUINT8 *const *shards,
	const IUINT8 *marks, ilong size);

//---------------------------------------------------------------------
// Vandermonde codec
//---------------------------------------------------------------------
struct RSVAND {
	int k;               // data shards
	int n;               // shards in all
	IUINT8 *enc_matrix;  // n x k: identity, then the parity rows
	IUINT8 *enc_prep;    // prep of the n - k parity rows
	// Last decode: the shard number at each position and the inverse rows
	// of the positions that held parity. Rudp rebuilds the same loss
	// pattern (one lost data packet) over and over.
	int dec_valid;
	int dec_rows;
	int *dec_numbers;  // k
	IUINT8 *dec_coef;  // up to min(k, n - k) rows of k
	IUINT8 *dec_prep;
};

// Returns null after "Invalid parameters k %d n %d GF_SIZE %d\n".
RSVAND *rs_vand_new(int k, int n);
void rs_vand_delete(RSVAND *codec);

// Writes shard `index` (a data copy below k, parity below n) into dst.
void rs_vand_encode(const RSVAND *codec, const IUINT8 *const *src,
	IUINT8 *dst, int index, ilong size);

// shards/numbers: k received shards and their shard numbers. On success
// returns 0 with shards[i] holding data shard i (pointers and numbers are
// permuted, parity buffers overwritten with the rebuilt data). Returns 1
// for a repeated or invalid number or a singular matrix.
int rs_vand_decode(RSVAND *codec, IUINT8 **shards, int *numbers,
	ilong size);

#endif
