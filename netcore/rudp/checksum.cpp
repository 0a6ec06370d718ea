/*
 * Computes byte sums of a buffer: the full 32-bit sum, its low 8 or 16 bits, and a ones'
 * complement of the sum folded once into 16 bits.
 */
#include "rudp/checksum.h"

namespace Rudp {

IUINT32 ByteSum(const void *data, size_t size)
{
	const unsigned char *p = (const unsigned char *)data;
	IUINT32 sum = 0;
	for (size_t i = 0; i < size; i++) sum += p[i];
	return sum;
}

IUINT8 ByteSum8(const void *data, size_t size)
{
	return (IUINT8)(ByteSum(data, size) & 0xff);
}

IUINT16 ByteSum16(const void *data, size_t size)
{
	return (IUINT16)(ByteSum(data, size) & 0xffff);
}

IUINT16 FoldedSum(const void *data, size_t size)
{
	IUINT32 sum = ByteSum(data, size);
	// A single fold; a sum of 0x12345 gives 0x2345 + 0x1 = 0x2346, whose complement is 0xDCB9.
	IUINT32 folded = (sum & 0xffff) + (sum >> 16);
	return (IUINT16)(~folded & 0xffff);
}

}
