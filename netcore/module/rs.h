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

// dst = c * src, byte by byte.
void rs_shard_mul(IUINT8 *dst, const IUINT8 *src, IUINT8 c, ilong size);

// dst ^= c * src, byte by byte.
void rs_shard_addmul(IUINT8 *dst, const IUINT8 *src, IUINT8 c, ilong size);

// Inverts the k x k row-major matrix in place (Gauss-Jordan, full
// pivoting). work holds 3 * k ints. Returns 0, or -1 when singular.
int rs_matrix_invert(IUINT8 *matrix, int k, int *work);

//---------------------------------------------------------------------
// Cauchy codec
//---------------------------------------------------------------------
struct RSCAUCHY {
	int data_shards;        // k
	int parity_shards;      // p
	int total_shards;       // k + p
	IUINT8 *matrix;         // (k + p) x k: identity, then the Cauchy rows
	IUINT8 *parity;         // p x k: the parity rows
	IUINT8 *work;           // decode scratch (inputs, pivots, a k x k matrix)
};

// Error of the last creation attempt, process-wide: 0 success, 1 bad
// sizes, 2 to 5 memory exhausted at the successive allocations.
int rs_cauchy_last_error(void);

// Returns null on failure after writing "err=%d\n" to stderr.
RSCAUCHY *rs_cauchy_new(int data_shards, int parity_shards);
void rs_cauchy_delete(RSCAUCHY *codec);

// Computes the p parity shards from the k data shards.
void rs_cauchy_encode(const RSCAUCHY *codec, const IUINT8 *const *data,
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
	int k;                  // data shards
	int n;                  // shards in all
	IUINT8 *enc_matrix;     // n x k: identity, then the parity rows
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
int rs_vand_decode(const RSVAND *codec, IUINT8 **shards, int *numbers,
	ilong size);

#endif
