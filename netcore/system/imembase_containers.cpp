// General containers of the toolkit: pointer arrays and object bins. The
// AVL tree lives in imembase_tree.cpp, the hash table and hash map built
// on it in imembase_hash.cpp.
#include "system/imembase.h"

#include <string.h>

//---------------------------------------------------------------------
// Array
//---------------------------------------------------------------------
static inline void ib_array_refresh(ib_array *array)
{
	// The vector may move its buffer on any growth or erase, so every call that changes it
	// re-reads the address into items.
	array->items = (void **)array->vec.data;
}

// Returns NULL when the header cannot be allocated; items are destroyed by the array only when
// destroy_func is given.
ib_array *ib_array_new(void (*destroy_func)(void *))
{
	ib_array *array = (ib_array *)ikmem_malloc(sizeof(ib_array));
	if (array == NULL) return NULL;
	iv_init(&array->vec, ikmem_allocator);
	array->fn_destroy = destroy_func;
	array->size = 0;
	ib_array_refresh(array);
	return array;
}

void ib_array_delete(ib_array *array)
{
	IASSERT(array);
	if (array->fn_destroy) {
		for (size_t i = 0; i < array->size; i++) array->fn_destroy(array->items[i]);
	}
	iv_destroy(&array->vec);
	array->size = 0;
	array->items = NULL;
	ikmem_free(array);
}

void ib_array_release(ib_array *array)
{
	ib_array_delete(array);
}

// Never asks for less than the current count, and asks in bytes, since the vector counts bytes.
void ib_array_reserve(ib_array *array, size_t new_size)
{
	size_t want = new_size > array->size ? new_size : array->size;
	int hr = iv_reserve(&array->vec, want * sizeof(void *));
	IASSERT(hr == 0);
	ib_array_refresh(array);
}

size_t ib_array_size(const ib_array *array) { return array->size; }

void **ib_array_ptr(ib_array *array) { return array->items; }

void *ib_array_index(ib_array *array, size_t index)
{
	IASSERT(index < array->size);
	return array->items[index];
}

const void *ib_array_const_index(const ib_array *array, size_t index)
{
	IASSERT(index < array->size);
	return array->items[index];
}

void ib_array_push(ib_array *array, void *item)
{
	int hr = iv_push(&array->vec, &item, sizeof(void *));
	IASSERT(hr == 0);
	ib_array_refresh(array);
	array->size++;
}

// index counts pointers and becomes a byte offset for the vector; 0 puts the item first.
void ib_array_insert_before(ib_array *array, size_t index, void *item)
{
	int hr = iv_insert(&array->vec, index * sizeof(void *), &item, sizeof(void *));
	IASSERT(hr == 0);
	ib_array_refresh(array);
	array->size++;
}

void ib_array_push_left(ib_array *array, void *item)
{
	ib_array_insert_before(array, 0, item);
}

void ib_array_replace(ib_array *array, size_t index, void *item)
{
	IASSERT(index < array->size);
	if (array->fn_destroy) array->fn_destroy(array->items[index]);
	array->items[index] = item;
}

// The removed pointer is returned without fn_destroy, so the caller takes it over.
void *ib_array_pop_at(ib_array *array, size_t index)
{
	IASSERT(array->size > 0);
	// past the end, the vector would stay as it is while the count dropped
	IASSERT(index < array->size);
	void *item = array->items[index];
	int hr = iv_erase(&array->vec, index * sizeof(void *), sizeof(void *));
	IASSERT(hr == 0);
	ib_array_refresh(array);
	array->size--;
	return item;
}

void *ib_array_pop(ib_array *array)
{
	IASSERT(array->size > 0);
	return ib_array_pop_at(array, array->size - 1);
}

void *ib_array_pop_left(ib_array *array)
{
	IASSERT(array->size > 0);
	return ib_array_pop_at(array, 0);
}

// Unlike the pop calls, fn_destroy runs on the item first and nothing is returned.
void ib_array_remove(ib_array *array, size_t index)
{
	IASSERT(index < array->size);
	if (array->fn_destroy) array->fn_destroy(array->items[index]);
	ib_array_pop_at(array, index);
}

// Swaps any later, smaller item into slot i, taking n*(n-1)/2 comparisons; equal items may change
// order. With 3,1,2 the first pass gives 1,3,2 and the second 1,2,3.
void ib_array_sort(ib_array *array, ib_array_compare_fn compare)
{
	void **items = array->items;
	size_t n = array->size;
	for (size_t i = 0; i + 1 < n; i++) {
		for (size_t j = i + 1; j < n; j++) {
			if (compare(items[i], items[j]) > 0) {
				void *t = items[i];
				items[i] = items[j];
				items[j] = t;
			}
		}
	}
}

void ib_array_for_each(ib_array *array, void (*iterator)(void *item))
{
	if (iterator == NULL) return;
	for (size_t i = 0; i < array->size; i++) iterator(array->items[i]);
}

// A negative start_pos is taken as 0; the stored item is passed to compare first, unlike in
// bsearch.
ilong ib_array_search(const ib_array *array, ib_array_compare_fn compare,
	const void *item, ilong start_pos)
{
	size_t i = start_pos > 0 ? (size_t)start_pos : 0;
	for (; i < array->size; i++) {
		if (compare(array->items[i], item) == 0) return (ilong)i;
	}
	return -1;
}

// Needs items sorted by the same compare; among equal items any one's index may come back, and an
// empty array returns -1 at once.
ilong ib_array_bsearch(const ib_array *array, ib_array_compare_fn compare,
	const void *item)
{
	ilong low = 0, high = (ilong)array->size - 1;
	while (low <= high) {
		ilong mid = low + (high - low) / 2;
		int hr = compare(item, array->items[mid]);
		if (hr < 0) high = mid - 1;
		else if (hr > 0) low = mid + 1;
		else return mid;
	}
	return -1;
}

//---------------------------------------------------------------------
// Object bin
//---------------------------------------------------------------------
// Objects are pointer-aligned and hold at least the free-list link; a page
// fits 32 of them after its link word and the 16-byte alignment.
#define IB_FASTBIN_ALIGN    sizeof(void *)
#define IB_FASTBIN_OVERHEAD (sizeof(void *) + 16)

// Objects get at least one pointer, since a freed one keeps the free-list link in its first bytes.
// The first page is the smallest power of two from 64 that fits 32 objects plus overhead: 5-byte
// objects on a 64-bit build become 8, need 280 bytes and get a 512-byte page.
void ib_fastbin_init(ib_fastbin *fb, size_t obj_size)
{
	size_t align = IB_FASTBIN_ALIGN;
	if (obj_size < sizeof(void *)) obj_size = sizeof(void *);
	obj_size = (obj_size + align - 1) & ~(align - 1);
	size_t need = obj_size * 32 + IB_FASTBIN_OVERHEAD;
	size_t page = 64;
	while (page < need) page *= 2;
	fb->obj_size = obj_size;
	fb->page_size = page;
	fb->maximum = 65536;
	fb->start = NULL;
	fb->endup = NULL;
	fb->next = NULL;
	fb->pages = NULL;
}

void ib_fastbin_destroy(ib_fastbin *fb)
{
	void *page = fb->pages;
	while (page) {
		void *older = *(void **)page;
		ikmem_free(page);
		page = older;
	}
	fb->pages = NULL;
	fb->start = NULL;
	fb->endup = NULL;
	fb->next = NULL;
}

// Freed objects are reused first. Before the first page, start and endup are both NULL, so the gap
// is zero and a page is allocated; each page is pushed on the chain through its first word, and
// later pages double until maximum.
void *ib_fastbin_new(ib_fastbin *fb)
{
	if (fb->next) {
		void *obj = fb->next;
		fb->next = *(void **)obj;
		return obj;
	}
	if ((size_t)(fb->endup - fb->start) < fb->obj_size) {
		char *page = (char *)ikmem_malloc(fb->page_size);
		if (page == NULL) return NULL;
		*(void **)page = fb->pages;
		fb->pages = page;
		iulong first = ((iulong)(page + sizeof(void *)) + 15) & ~(iulong)15;
		fb->start = page + (first - (iulong)page);
		fb->endup = page + fb->page_size;
		if (fb->page_size < fb->maximum) fb->page_size *= 2;
	}
	void *obj = fb->start;
	fb->start += fb->obj_size;
	return obj;
}

// The memory stays in its page until the bin is destroyed.
void ib_fastbin_del(ib_fastbin *fb, void *ptr)
{
	*(void **)ptr = fb->next;
	fb->next = ptr;
}
