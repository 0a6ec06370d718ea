// rs_kernels: the vector shard kernels behind one signature, one per path.
#ifndef NETCORE_MODULE_RS_KERNELS_H
#define NETCORE_MODULE_RS_KERNELS_H

#include "module/rs.h"

// RS_DOT_SET may write the last vector twice (overlapping the one before),
// so its outputs must not overlap the inputs; RS_DOT_SET_INPLACE allows
// dst == src for one row of one input; RS_DOT_ADD adds into dst.
enum {
	RS_DOT_SET = 0,
	RS_DOT_SET_INPLACE = 1,
	RS_DOT_ADD = 2
};

typedef void (*rs_dot_kernel)(IUINT8 *const *dst, int rows, const IUINT8 *prep,
	const IUINT8 *const *src, int k, ilong size, int mode);

// The kernel of a vector path, or null when the CPU or build lacks it.
rs_dot_kernel rs_kernel_for(int path);

// Bytes from..size-1 of the outputs through the multiplication table, the
// coefficients read back from prep (entry 1 of the low table is c).
void rs_dot_tail(IUINT8 *const *dst, int rows, const IUINT8 *prep,
	const IUINT8 *const *src, int k, ilong from, ilong size, int mode);

#endif
