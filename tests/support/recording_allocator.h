// A library allocator for tests: it records every block it hands out, and
// can be told to refuse once a number of allocations have succeeded.
#ifndef TESTS_SUPPORT_RECORDING_ALLOCATOR_H
#define TESTS_SUPPORT_RECORDING_ALLOCATOR_H

#include <stdlib.h>

#include <map>
#include <vector>

#include "system/imembase.h"

namespace support {

struct RecordingAllocator {
	IALLOCATOR base;
	std::map<void *, size_t> live;
	std::vector<size_t> sizes;
	int wrong_owner = 0;    // calls that came with another allocator's header
	int foreign_frees = 0;  // blocks freed that this allocator never handed out
	long budget = -1;       // allocations still allowed; -1 for no limit

	RecordingAllocator()
	{
		base.alloc = &Alloc;
		base.free = &Free;
		base.realloc = &Realloc;
		base.udata = this;
	}
	RecordingAllocator(const RecordingAllocator &) = delete;
	RecordingAllocator &operator=(const RecordingAllocator &) = delete;

	static RecordingAllocator *Self(IALLOCATOR *a)
	{
		RecordingAllocator *self = static_cast<RecordingAllocator *>(a->udata);
		if (&self->base != a) self->wrong_owner++;
		return self;
	}
	static void *Alloc(IALLOCATOR *a, size_t size)
	{
		RecordingAllocator *self = Self(a);
		if (self->budget == 0) return nullptr;
		if (self->budget > 0) self->budget--;
		void *p = malloc(size);
		self->live[p] = size;
		self->sizes.push_back(size);
		return p;
	}
	static void Free(IALLOCATOR *a, void *p)
	{
		if (p == nullptr) return;
		RecordingAllocator *self = Self(a);
		if (self->live.erase(p) == 0) self->foreign_frees++;
		free(p);
	}
	static void *Realloc(IALLOCATOR *a, void *p, size_t size)
	{
		RecordingAllocator *self = Self(a);
		void *q = realloc(p, size);
		self->live.erase(p);
		self->live[q] = size;
		return q;
	}
};

}  // namespace support

#endif
