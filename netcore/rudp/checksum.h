// Byte checksums of Rudp datagrams and FEC-carried packets.
#ifndef NETCORE_RUDP_CHECKSUM_H
#define NETCORE_RUDP_CHECKSUM_H

#include <stddef.h>

#include "system/imembase.h"

namespace Rudp {

// the sum of all bytes as unsigned integers
IUINT32 ByteSum(const void *data, size_t size);

// the byte sum modulo 256
IUINT8 ByteSum8(const void *data, size_t size);

// the byte sum modulo 65536
IUINT16 ByteSum16(const void *data, size_t size);

// ones' complement of the byte sum folded to 16 bits; datagrams carry
// its low byte
IUINT16 FoldedSum(const void *data, size_t size);

}

#endif
