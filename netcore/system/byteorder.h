// byteorder: fixed-width integers read from and written to byte buffers in
// an explicit byte order. Every wire record, file format and shared record
// of the suite goes through these, whatever the host's own order; the
// compiler turns each into one load or store (and a byte swap for the
// other order).
#ifndef NETCORE_SYSTEM_BYTEORDER_H
#define NETCORE_SYSTEM_BYTEORDER_H

#include <stdint.h>
#include <string.h>

namespace byteorder {

// Little-endian.
inline uint16_t getLe16(const void *p)
{
	const uint8_t *b = static_cast<const uint8_t *>(p);
	return (uint16_t)(b[0] | (b[1] << 8));
}
inline uint32_t getLe32(const void *p)
{
	const uint8_t *b = static_cast<const uint8_t *>(p);
	return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}
inline uint64_t getLe64(const void *p)
{
	const uint8_t *b = static_cast<const uint8_t *>(p);
	return (uint64_t)getLe32(b) | ((uint64_t)getLe32(b + 4) << 32);
}
inline void putLe16(void *p, uint16_t v)
{
	uint8_t *b = static_cast<uint8_t *>(p);
	b[0] = (uint8_t)v;
	b[1] = (uint8_t)(v >> 8);
}
inline void putLe32(void *p, uint32_t v)
{
	uint8_t *b = static_cast<uint8_t *>(p);
	b[0] = (uint8_t)v;
	b[1] = (uint8_t)(v >> 8);
	b[2] = (uint8_t)(v >> 16);
	b[3] = (uint8_t)(v >> 24);
}
inline void putLe64(void *p, uint64_t v)
{
	uint8_t *b = static_cast<uint8_t *>(p);
	putLe32(b, (uint32_t)v);
	putLe32(b + 4, (uint32_t)(v >> 32));
}

// Big-endian (network order).
inline uint16_t getBe16(const void *p)
{
	const uint8_t *b = static_cast<const uint8_t *>(p);
	return (uint16_t)((b[0] << 8) | b[1]);
}
inline uint32_t getBe32(const void *p)
{
	const uint8_t *b = static_cast<const uint8_t *>(p);
	return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | (uint32_t)b[3];
}
inline uint64_t getBe64(const void *p)
{
	const uint8_t *b = static_cast<const uint8_t *>(p);
	return ((uint64_t)getBe32(b) << 32) | (uint64_t)getBe32(b + 4);
}
inline void putBe16(void *p, uint16_t v)
{
	uint8_t *b = static_cast<uint8_t *>(p);
	b[0] = (uint8_t)(v >> 8);
	b[1] = (uint8_t)v;
}
inline void putBe32(void *p, uint32_t v)
{
	uint8_t *b = static_cast<uint8_t *>(p);
	b[0] = (uint8_t)(v >> 24);
	b[1] = (uint8_t)(v >> 16);
	b[2] = (uint8_t)(v >> 8);
	b[3] = (uint8_t)v;
}
inline void putBe64(void *p, uint64_t v)
{
	uint8_t *b = static_cast<uint8_t *>(p);
	putBe32(b, (uint32_t)(v >> 32));
	putBe32(b + 4, (uint32_t)v);
}

}  // namespace byteorder

#endif
