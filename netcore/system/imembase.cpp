#include "system/imembase.h"

#include <stdio.h>
#include <stdlib.h>

void iassert_fail(const char *text, const char *file, int line)
{
	fprintf(stderr, "assertion failed: %s (%s:%d)\n", text, file, line);
	fflush(stderr);
	abort();
}

IALLOCATOR *ikmem_allocator = NULL;

void *(*__ihook_malloc)(size_t size) = NULL;
void (*__ihook_free)(void *ptr) = NULL;
void *(*__ihook_realloc)(void *ptr, size_t size) = NULL;

void *internal_malloc(IALLOCATOR *allocator, size_t size)
{
	if (allocator) return allocator->alloc(allocator, size);
	if (__ihook_malloc) return __ihook_malloc(size);
	return malloc(size);
}

void internal_free(IALLOCATOR *allocator, void *ptr)
{
	if (allocator) {
		allocator->free(allocator, ptr);
		return;
	}
	if (__ihook_free) {
		__ihook_free(ptr);
		return;
	}
	free(ptr);
}

void *internal_realloc(IALLOCATOR *allocator, void *ptr, size_t size)
{
	if (allocator) return allocator->realloc(allocator, ptr, size);
	if (__ihook_realloc) return __ihook_realloc(ptr, size);
	return realloc(ptr, size);
}

void *ikmem_malloc(size_t size) { return internal_malloc(ikmem_allocator, size); }
void ikmem_free(void *ptr) { internal_free(ikmem_allocator, ptr); }
void *ikmem_realloc(void *ptr, size_t size) { return internal_realloc(ikmem_allocator, ptr, size); }
