// imembase: the toolkit's basic types, its replaceable allocator, growable
// vectors and the node pool.
#ifndef NETCORE_SYSTEM_IMEMBASE_H
#define NETCORE_SYSTEM_IMEMBASE_H

#include <stddef.h>
#include <stdint.h>

//---------------------------------------------------------------------
// Fixed-width integers and the pointer-sized signed size type
//---------------------------------------------------------------------
typedef int8_t IINT8;
typedef uint8_t IUINT8;
typedef int16_t IINT16;
typedef uint16_t IUINT16;
typedef int32_t IINT32;
typedef uint32_t IUINT32;
typedef int64_t IINT64;
typedef uint64_t IUINT64;
typedef intptr_t ilong;
typedef uintptr_t iulong;

//---------------------------------------------------------------------
// Precondition checks: a broken precondition is a caller error, so the
// condition is printed and the process stops.
//---------------------------------------------------------------------
void iassert_fail(const char *text, const char *file, int line);
#define IASSERT(x) ((x) ? (void)0 : iassert_fail(#x, __FILE__, __LINE__))

//---------------------------------------------------------------------
// Allocator
//---------------------------------------------------------------------
struct IALLOCATOR {
	void *(*alloc)(struct IALLOCATOR *, size_t);
	void (*free)(struct IALLOCATOR *, void *);
	void *(*realloc)(struct IALLOCATOR *, void *, size_t);
	void *udata;
};

extern IALLOCATOR *ikmem_allocator;

extern void *(*__ihook_malloc)(size_t size);
extern void (*__ihook_free)(void *ptr);
extern void *(*__ihook_realloc)(void *ptr, size_t size);

void *internal_malloc(IALLOCATOR *allocator, size_t size);
void internal_free(IALLOCATOR *allocator, void *ptr);
void *internal_realloc(IALLOCATOR *allocator, void *ptr, size_t size);

void *ikmem_malloc(size_t size);
void ikmem_free(void *ptr);
void *ikmem_realloc(void *ptr, size_t size);

#endif
