/*
 * Provides the toolkit's memory layer: every allocation is routed to a chosen allocator, then to
 * the malloc hooks, then to the C library, and the byte vector, the index-based node pool and the
 * in-place string are built on top of that routing. The vector does all its growth by allocating a
 * new block and copying; the node pool keeps five parallel vectors indexed by node, with every
 * node on either a free list or a used list, and carves node memory from blocks it keeps until it
 * is destroyed. The string keeps short text in its own buffer and moves to the heap only when it
 * outgrows it. A structure must be initialised before any other call on it, and the global
 * allocator and hooks are read again on every call.
 */
#include "system/imembase.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Never returns, so code after a failed IASSERT runs only on a true condition and needs no error
// path.
void iassert_fail(const char *text, const char *file, int line)
{
	fprintf(stderr, "assertion failed: %s (%s:%d)\n", text, file, line);
	fflush(stderr);
	abort();
}

// Null by default, so allocation falls through to the hooks or the C library; free dispatches on
// the value at the time of the free, so set it before the first allocation.
IALLOCATOR *ikmem_allocator = NULL;

void *(*__ihook_malloc)(size_t size) = NULL;
void (*__ihook_free)(void *ptr) = NULL;
void *(*__ihook_realloc)(void *ptr, size_t size) = NULL;

// An explicit allocator wins over the hooks, and the hooks win over malloc; internal_free and
// internal_realloc keep the same order, so a block is returned through the same route it came from
// only if that route is unchanged.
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

//---------------------------------------------------------------------
// Vector
//---------------------------------------------------------------------
void iv_init(IVECTOR *v, IALLOCATOR *allocator)
{
	IASSERT(v);
	v->data = NULL;
	v->size = 0;
	v->capacity = 0;
	v->allocator = allocator;
}

void iv_destroy(IVECTOR *v)
{
	IASSERT(v);
	if (v->data) internal_free(v->allocator, v->data);
	v->data = NULL;
	v->size = 0;
	v->capacity = 0;
}

// Moves the bytes to a fresh block of exactly newcap rather than reallocating, so on failure the
// vector is left as it was; a smaller newcap cuts size to match, and 0 frees everything.
int iv_capacity(IVECTOR *v, size_t newcap)
{
	IASSERT(v);
	if (newcap == v->capacity) return 0;
	if (newcap == 0) {
		iv_destroy(v);
		return 0;
	}
	unsigned char *block = (unsigned char *)internal_malloc(v->allocator, newcap);
	if (block == NULL) return -1;
	size_t keep = v->size < newcap ? v->size : newcap;
	if (v->data) {
		if (keep > 0) memcpy(block, v->data, keep);
		internal_free(v->allocator, v->data);
	}
	v->data = block;
	v->capacity = newcap;
	if (v->size > newcap) v->size = newcap;
	return 0;
}

// Grows by doubling, or to the first power of two from 4 that fits: capacity 0 with newsize 5
// gives 4 then 8; capacity 8 with newsize 10 gives 16. Shrinking only lowers size and never
// releases memory.
int iv_resize(IVECTOR *v, size_t newsize)
{
	IASSERT(v);
	if (newsize > v->capacity) {
		size_t newcap = v->capacity * 2;
		if (newcap < newsize) {
			newcap = 4;
			while (newcap < newsize) newcap *= 2;
		}
		if (iv_capacity(v, newcap) != 0) return -1;
	}
	v->size = newsize;
	return 0;
}

int iv_reserve(IVECTOR *v, size_t size)
{
	IASSERT(v);
	// Never cuts below the bytes in use, but it can shrink capacity down to size when asked for
	// less.
	return iv_capacity(v, size > v->size ? size : v->size);
}

// With null data the vector still grows and the new bytes are left unwritten.
int iv_push(IVECTOR *v, const void *data, size_t size)
{
	size_t current = v->size;
	if (iv_resize(v, current + size) != 0) return -1;
	if (data && size > 0) memcpy(v->data + current, data, size);
	return 0;
}

size_t iv_pop(IVECTOR *v, void *data, size_t size)
{
	IASSERT(v);
	if (size > v->size) size = v->size;
	if (size == 0) return 0;
	// The bytes come from the end, so popping 3 from "abcde" copies "cde" and leaves "ab".
	if (data) memcpy(data, v->data + v->size - size, size);
	v->size -= size;
	return size;
}

int iv_insert(IVECTOR *v, size_t pos, const void *data, size_t size)
{
	IASSERT(v);
	size_t current = v->size;
	// pos equal to size is allowed and appends.
	if (pos > current) return -1;
	if (iv_resize(v, current + size) != 0) return -1;
	if (pos < current) memmove(v->data + pos + size, v->data + pos, current - pos);
	if (data && size > 0) memcpy(v->data + pos, data, size);
	return 0;
}

int iv_erase(IVECTOR *v, size_t pos, size_t size)
{
	IASSERT(v);
	size_t current = v->size;
	// A pos past the end is not an error and removes nothing; size is clipped to the bytes after
	// pos, and capacity stays as it was.
	if (pos >= current) return 0;
	if (size > current - pos) size = current - pos;
	if (size == 0) return 0;
	memmove(v->data + pos, v->data + pos + size, current - pos - size);
	return iv_resize(v, current - size) == 0 ? 0 : -1;
}

IVECTOR *iv_create(void)
{
	IVECTOR *v = (IVECTOR *)ikmem_malloc(sizeof(IVECTOR));
	if (v == NULL) return NULL;
	iv_init(v, ikmem_allocator);
	return v;
}

void iv_delete(IVECTOR *vec)
{
	IASSERT(vec);
	iv_destroy(vec);
	ikmem_free(vec);
}

//---------------------------------------------------------------------
// Node pool
//---------------------------------------------------------------------
void imnode_init(IMEMNODE *mnode, ilong nodesize, IALLOCATOR *allocator)
{
	IASSERT(mnode != NULL);
	mnode->allocator = allocator;
	iv_init(&mnode->vprev, allocator);
	iv_init(&mnode->vnext, allocator);
	iv_init(&mnode->vnode, allocator);
	iv_init(&mnode->vdata, allocator);
	iv_init(&mnode->vmode, allocator);
	iv_init(&mnode->vmem, allocator);
	mnode->mprev = NULL;
	mnode->mnext = NULL;
	mnode->mnode = NULL;
	mnode->mdata = NULL;
	mnode->mmode = NULL;
	mnode->extra = NULL;
	mnode->mmem = NULL;
	mnode->node_free = 0;
	mnode->node_used = 0;
	mnode->node_max = 0;
	mnode->grow_limit = 0;
	// Rounds the node size up to a multiple of 8, e.g. 13 becomes 16, so node addresses carved
	// from 16-aligned blocks stay 8-aligned.
	mnode->node_size = (nodesize + 7) & ~((ilong)7);
	mnode->node_shift = 0;
	mnode->mem_max = 0;
	mnode->mem_count = 0;
	mnode->list_open = -1;
	mnode->list_close = -1;
	mnode->total_mem = 0;
}

void imnode_destroy(IMEMNODE *mnode)
{
	IASSERT(mnode != NULL);
	// Frees the carved blocks first, then reinitialises the pool, keeping grow_limit, so the same
	// pool can be used again after destroy.
	for (ilong i = 0; i < mnode->mem_count; i++) {
		internal_free(mnode->allocator, mnode->mmem[i]);
	}
	iv_destroy(&mnode->vmem);
	iv_destroy(&mnode->vprev);
	iv_destroy(&mnode->vnext);
	iv_destroy(&mnode->vnode);
	iv_destroy(&mnode->vdata);
	iv_destroy(&mnode->vmode);
	ilong limit = mnode->grow_limit;
	imnode_init(mnode, mnode->node_size, mnode->allocator);
	mnode->grow_limit = limit;
}

int imnode_node_resize(IMEMNODE *mnode, ilong size)
{
	IASSERT(mnode != NULL);
	size_t n = (size_t)size;
	if (iv_resize(&mnode->vprev, n * sizeof(ilong)) != 0) return -1;
	if (iv_resize(&mnode->vnext, n * sizeof(ilong)) != 0) return -2;
	if (iv_resize(&mnode->vnode, n * sizeof(ilong)) != 0) return -3;
	if (iv_resize(&mnode->vdata, n * sizeof(void *)) != 0) return -5;
	if (iv_resize(&mnode->vmode, n * sizeof(ilong)) != 0) return -6;
	// The pointers are taken again after every resize because any of the vectors may have moved,
	// so a pointer kept from an earlier call is stale after growth.
	mnode->mprev = (ilong *)mnode->vprev.data;
	mnode->mnext = (ilong *)mnode->vnext.data;
	mnode->mnode = (ilong *)mnode->vnode.data;
	mnode->mdata = (void **)mnode->vdata.data;
	mnode->mmode = (ilong *)mnode->vmode.data;
	mnode->node_max = size;
	return 0;
}

static int imnode_grow(IMEMNODE *mnode)
{
	ilong old_max = mnode->node_max;
	// Each growth adds as many nodes as already exist, starting at 8 and capped by grow_limit and
	// 4096: 8, 16, 32 and so on, then 4096 at a time.
	ilong count = old_max > 0 ? old_max : 8;
	if (mnode->grow_limit > 0 && count > mnode->grow_limit) count = mnode->grow_limit;
	if (count > 4096) count = 4096;

	if (imnode_node_resize(mnode, old_max + count) != 0) return -2;

	if (mnode->mem_count >= mnode->mem_max) {
		ilong newmax = mnode->mem_max == 0 ? 16 : mnode->mem_max * 2;
		if (iv_resize(&mnode->vmem, (size_t)newmax * sizeof(char *)) != 0) {
			// On failure the arrays are cut back to old_max; their capacity is kept, so a later
			// try need not allocate them again.
			imnode_node_resize(mnode, old_max);
			return -2;
		}
		mnode->mmem = (char **)mnode->vmem.data;
		mnode->mem_max = newmax;
	}

	// The extra 16 bytes leave room to align the first node to 16 below.
	size_t blocksize = (size_t)(mnode->node_size * count) + 16;
	char *block = (char *)internal_malloc(mnode->allocator, blocksize);
	if (block == NULL) {
		imnode_node_resize(mnode, old_max);
		return -2;
	}
	mnode->mmem[mnode->mem_count++] = block;
	mnode->total_mem += (ilong)blocksize;

	char *p = (char *)(((iulong)block + 15) & ~((iulong)15));
	// Walking from the highest new index down and pushing each on the free list's head leaves the
	// lowest new index at the head, so new nodes are handed out in ascending index order.
	for (ilong i = old_max + count - 1; i >= old_max; i--) {
		mnode->mnode[i] = 0;
		mnode->mmode[i] = 0;
		mnode->mdata[i] = p;
		p += mnode->node_size;
		mnode->mprev[i] = -1;
		mnode->mnext[i] = mnode->list_open;
		if (mnode->list_open >= 0) mnode->mprev[mnode->list_open] = i;
		mnode->list_open = i;
	}
	mnode->node_free += count;
	return 0;
}

// Moves the free list's head to the head of the used list; -2 means growth failed. The per-node
// word is set to 0 only when the node is carved, not here.
ilong imnode_new(IMEMNODE *mnode)
{
	IASSERT(mnode != NULL);
	if (mnode->list_open < 0) {
		if (imnode_grow(mnode) != 0) return -2;
	}
	if (mnode->list_open < 0) return -3;

	ilong index = mnode->list_open;
	ilong next = mnode->mnext[index];
	if (next >= 0) mnode->mprev[next] = -1;
	mnode->list_open = next;

	mnode->mprev[index] = -1;
	mnode->mnext[index] = mnode->list_close;
	if (mnode->list_close >= 0) mnode->mprev[mnode->list_close] = index;
	mnode->list_close = index;

	mnode->mmode[index] = 1;
	mnode->node_free--;
	mnode->node_used++;
	return index;
}

void imnode_del(IMEMNODE *mnode, ilong index)
{
	IASSERT(mnode != NULL);
	IASSERT((index >= 0) && (index < mnode->node_max));
	IASSERT(IMNODE_MODE(mnode, index) != 0);

	// A node with no previous one is the used list's head, so the head moves to its successor.
	ilong prev = mnode->mprev[index];
	ilong next = mnode->mnext[index];
	if (prev >= 0) mnode->mnext[prev] = next;
	else mnode->list_close = next;
	if (next >= 0) mnode->mprev[next] = prev;

	mnode->mprev[index] = -1;
	// The freed node goes to the free list's head, so the next imnode_new hands the same index
	// back; its memory stays with the pool.
	mnode->mnext[index] = mnode->list_open;
	if (mnode->list_open >= 0) mnode->mprev[mnode->list_open] = index;
	mnode->list_open = index;

	mnode->mmode[index] = 0;
	mnode->node_free++;
	mnode->node_used--;
}

// Iterates used nodes newest first via imnode_next; deleting the current node rewires its next
// link into the free list, so fetch the next index before deleting.
ilong imnode_head(const IMEMNODE *mnode)
{
	IASSERT(mnode);
	return mnode->list_close;
}

ilong imnode_next(const IMEMNODE *mnode, ilong index)
{
	IASSERT(mnode);
	return mnode->mnext[index];
}

ilong imnode_prev(const IMEMNODE *mnode, ilong index)
{
	IASSERT(mnode);
	return mnode->mprev[index];
}

void *imnode_data(IMEMNODE *mnode, ilong index)
{
	IASSERT(mnode);
	return mnode->mdata[index];
}

const void *imnode_data_const(const IMEMNODE *mnode, ilong index)
{
	IASSERT(mnode);
	return mnode->mdata[index];
}

IMEMNODE *imnode_create(ilong nodesize, int grow_limit)
{
	IMEMNODE *mnode = (IMEMNODE *)ikmem_malloc(sizeof(IMEMNODE));
	if (mnode == NULL) return NULL;
	imnode_init(mnode, nodesize, ikmem_allocator);
	mnode->grow_limit = grow_limit;
	return mnode;
}

void imnode_delete(IMEMNODE *mnode)
{
	IASSERT(mnode);
	imnode_destroy(mnode);
	ikmem_free(mnode);
}

//---------------------------------------------------------------------
// ib_string
//---------------------------------------------------------------------
static void ib_string_init(ib_string *str)
{
	str->ptr = str->sso;
	str->size = 0;
	str->capacity = IB_STRING_SSO;
	str->sso[0] = 0;
}

// Moves the characters to a buffer that fits `capacity`; small strings
// go back to the in-place buffer.
static void ib_string_set_capacity(ib_string *str, int capacity)
{
	IASSERT(capacity >= 0);
	// Any capacity up to IB_STRING_SSO means the in-place buffer: heap text is copied back, NUL
	// included, and the heap block freed.
	if (capacity <= IB_STRING_SSO) {
		if (str->ptr != str->sso) {
			memcpy(str->sso, str->ptr, (size_t)str->size + 1);
			ikmem_free(str->ptr);
			str->ptr = str->sso;
		}
		str->capacity = IB_STRING_SSO;
		return;
	}
	// Two bytes beyond capacity hold the terminator; a failed allocation stops the process through
	// IASSERT.
	char *ptr = (char *)ikmem_malloc((size_t)capacity + 2);
	IASSERT(ptr);
	memcpy(ptr, str->ptr, (size_t)str->size + 1);
	if (str->ptr != str->sso) ikmem_free(str->ptr);
	str->ptr = ptr;
	str->capacity = capacity;
}

ib_string *ib_string_new(void)
{
	ib_string *str = (ib_string *)ikmem_malloc(sizeof(ib_string));
	IASSERT(str);
	ib_string_init(str);
	return str;
}

ib_string *ib_string_new_from(const char *text)
{
	return ib_string_new_size(text, text ? (int)strlen(text) : 0);
}

ib_string *ib_string_new_size(const char *text, int size)
{
	ib_string *str = ib_string_new();
	if (text && size > 0) ib_string_assign_size(str, text, size);
	return str;
}

void ib_string_delete(ib_string *str)
{
	IASSERT(str);
	if (str->ptr != str->sso) ikmem_free(str->ptr);
	ikmem_free(str);
}

ib_string *ib_string_resize(ib_string *str, int newsize)
{
	IASSERT(str && newsize >= 0);
	// Capacity doubles from its current value until it fits: 14 with newsize 40 gives 28 then 56.
	// Storage never shrinks here; new bytes are unwritten but a NUL is put at newsize.
	if (newsize > str->capacity) {
		int capacity = str->capacity;
		while (capacity < newsize) capacity *= 2;
		ib_string_set_capacity(str, capacity);
	}
	str->size = newsize;
	str->ptr[newsize] = 0;
	return str;
}

ib_string *ib_string_reserve(ib_string *str, int newsize)
{
	IASSERT(str && newsize >= 0);
	// Can shrink storage down to the current size, back into the in-place buffer when it fits.
	ib_string_set_capacity(str, newsize > str->size ? newsize : str->size);
	return str;
}

ib_string *ib_string_insert(ib_string *str, int pos, const void *data, int size)
{
	IASSERT(str);
	IASSERT(size >= 0);
	int current = str->size;
	// NULL signals a pos outside 0..size; pos equal to size appends.
	if (pos < 0 || pos > current) return NULL;
	ib_string_resize(str, current + size);
	if (pos < current) memmove(str->ptr + pos + size, str->ptr + pos, (size_t)(current - pos));
	// With null data the gap is left unwritten.
	if (data && size > 0) memcpy(str->ptr + pos, data, (size_t)size);
	return str;
}

ib_string *ib_string_insert_c(ib_string *str, int pos, char c)
{
	return ib_string_insert(str, pos, &c, 1);
}

ib_string *ib_string_erase(ib_string *str, int pos, int size)
{
	IASSERT(str);
	IASSERT(size >= 0);
	int current = str->size;
	// Erasing to or past the end truncates at pos: "abcdef" with pos 4 and size 9 becomes "abcd";
	// "abcdef" with pos 2 and size 2 becomes "abef". Size 0 also returns NULL, so NULL does not
	// always mean a bad pos.
	if (pos < 0 || pos >= current) return NULL;
	if (size >= current - pos) return ib_string_resize(str, pos);
	if (size == 0) return NULL;
	memmove(str->ptr + pos, str->ptr + pos + size, (size_t)(current - pos - size));
	return ib_string_resize(str, current - size);
}

ib_string *ib_string_append(ib_string *str, const char *text)
{
	return ib_string_append_size(str, text, text ? (int)strlen(text) : 0);
}

ib_string *ib_string_append_size(ib_string *str, const void *data, int size)
{
	IASSERT(str);
	return ib_string_insert(str, str->size, data, size);
}

ib_string *ib_string_append_c(ib_string *str, char c)
{
	IASSERT(str);
	return ib_string_insert(str, str->size, &c, 1);
}

ib_string *ib_string_prepend(ib_string *str, const char *text)
{
	return ib_string_prepend_size(str, text, text ? (int)strlen(text) : 0);
}

ib_string *ib_string_prepend_size(ib_string *str, const void *data, int size)
{
	return ib_string_insert(str, 0, data, size);
}

ib_string *ib_string_prepend_c(ib_string *str, char c)
{
	return ib_string_insert(str, 0, &c, 1);
}

ib_string *ib_string_assign(ib_string *str, const char *text)
{
	return ib_string_assign_size(str, text, text ? (int)strlen(text) : 0);
}

ib_string *ib_string_assign_size(ib_string *str, const void *src, int size)
{
	IASSERT(str);
	IASSERT(size >= 0);
	ib_string_resize(str, size);
	if (src && size > 0) memmove(str->ptr, src, (size_t)size);
	return str;
}

ib_string *ib_string_rewrite(ib_string *str, int pos, const char *text)
{
	return ib_string_rewrite_size(str, pos, text, text ? (int)strlen(text) : 0);
}

// Overwrites in place and never grows: on a 5-character string, pos 3 with 4 source bytes writes
// only 2.
ib_string *ib_string_rewrite_size(ib_string *str, int pos, const void *src, int size)
{
	IASSERT(str);
	IASSERT(size >= 0);
	const char *p = (const char *)src;
	if (pos < 0) {
		// the part of src that falls before the string's start is skipped
		size += pos;
		if (p) p -= pos;
		pos = 0;
	}
	if (pos + size > str->size) size = str->size - pos;
	if (size <= 0 || p == NULL) return str;
	memmove(str->ptr + pos, p, (size_t)size);
	return str;
}

int ib_string_compare(const ib_string *a, const ib_string *b)
{
	IASSERT(a && b);
	int common = a->size < b->size ? a->size : b->size;
	// Bytes compare as unsigned through memcmp, and on a shared prefix the shorter string is
	// smaller: "ab" before "abc".
	int hr = common > 0 ? memcmp(a->ptr, b->ptr, (size_t)common) : 0;
	if (hr < 0) return -1;
	if (hr > 0) return 1;
	if (a->size < b->size) return -1;
	if (a->size > b->size) return 1;
	return 0;
}
