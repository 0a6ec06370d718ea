// imembase: the toolkit's basic types, its replaceable allocator, growable
// vectors, the node pool, strings and the general containers (arrays, AVL
// trees, object bins, hash tables and maps).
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

//---------------------------------------------------------------------
// Intrusive doubly-linked list (circular, with a sentinel head)
//---------------------------------------------------------------------
struct ilist_head {
	ilist_head *next, *prev;
};

static inline void ilist_init(ilist_head *head) { head->next = head->prev = head; }
static inline int ilist_is_empty(const ilist_head *head) { return head->next == head; }

static inline void ilist_add_between(ilist_head *node, ilist_head *prev, ilist_head *next)
{
	next->prev = node;
	node->next = next;
	node->prev = prev;
	prev->next = node;
}

static inline void ilist_add(ilist_head *node, ilist_head *head) { ilist_add_between(node, head, head->next); }
static inline void ilist_add_tail(ilist_head *node, ilist_head *head) { ilist_add_between(node, head->prev, head); }

static inline void ilist_del(ilist_head *node)
{
	node->next->prev = node->prev;
	node->prev->next = node->next;
	node->next = node->prev = node;
}

#define ilist_entry(ptr, type, member) ((type *)((char *)(ptr)-offsetof(type, member)))

//---------------------------------------------------------------------
// Growable byte vector
//---------------------------------------------------------------------
struct IVECTOR {
	unsigned char *data;
	size_t size;      // bytes in use
	size_t capacity;  // bytes allocated
	IALLOCATOR *allocator;
};

void iv_init(IVECTOR *v, IALLOCATOR *allocator);
void iv_destroy(IVECTOR *v);
int iv_capacity(IVECTOR *v, size_t newcap);
int iv_resize(IVECTOR *v, size_t newsize);
int iv_reserve(IVECTOR *v, size_t size);
int iv_push(IVECTOR *v, const void *data, size_t size);
size_t iv_pop(IVECTOR *v, void *data, size_t size);
int iv_insert(IVECTOR *v, size_t pos, const void *data, size_t size);
int iv_erase(IVECTOR *v, size_t pos, size_t size);

IVECTOR *iv_create(void);
void iv_delete(IVECTOR *vec);

//---------------------------------------------------------------------
// Node pool: fixed-size nodes handed out by stable index
//---------------------------------------------------------------------
struct IMEMNODE {
	IALLOCATOR *allocator;

	// one slot per node in each vector; the m* pointers alias their data
	IVECTOR vprev, vnext, vnode, vdata, vmode;
	ilong *mprev;  // previous index on the node's list
	ilong *mnext;  // next index on the node's list
	ilong *mnode;  // per-node word, cleared when the node is made
	void **mdata;  // node address
	ilong *mmode;  // 0 free, 1 in use
	ilong *extra;

	ilong node_free;
	ilong node_used;
	ilong node_max;
	ilong grow_limit;
	ilong node_size;
	ilong node_shift;

	IVECTOR vmem;  // memory blocks the nodes are carved from
	char **mmem;
	ilong mem_max;
	ilong mem_count;

	ilong list_open;   // first free node, -1 when none
	ilong list_close;  // first node in use, -1 when none
	ilong total_mem;
};

#define IMNODE_NODE(mnodeptr, i) ((mnodeptr)->mnode[i])
#define IMNODE_PREV(mnodeptr, i) ((mnodeptr)->mprev[i])
#define IMNODE_NEXT(mnodeptr, i) ((mnodeptr)->mnext[i])
#define IMNODE_DATA(mnodeptr, i) ((mnodeptr)->mdata[i])
#define IMNODE_MODE(mnodeptr, i) ((mnodeptr)->mmode[i])

void imnode_init(IMEMNODE *mnode, ilong nodesize, IALLOCATOR *allocator);
void imnode_destroy(IMEMNODE *mnode);
ilong imnode_new(IMEMNODE *mnode);
void imnode_del(IMEMNODE *mnode, ilong index);
ilong imnode_head(const IMEMNODE *mnode);
ilong imnode_next(const IMEMNODE *mnode, ilong index);
ilong imnode_prev(const IMEMNODE *mnode, ilong index);
void *imnode_data(IMEMNODE *mnode, ilong index);
const void *imnode_data_const(const IMEMNODE *mnode, ilong index);
int imnode_node_resize(IMEMNODE *mnode, ilong size);

IMEMNODE *imnode_create(ilong nodesize, int grow_limit);
void imnode_delete(IMEMNODE *mnode);

//---------------------------------------------------------------------
// Growable string with a small in-place buffer
//---------------------------------------------------------------------
#define IB_STRING_SSO 14

struct ib_string {
	char *ptr;  // always NUL-terminated
	int size;
	int capacity;
	char sso[IB_STRING_SSO + 2];
};

ib_string *ib_string_new(void);
ib_string *ib_string_new_from(const char *text);
ib_string *ib_string_new_size(const char *text, int size);
void ib_string_delete(ib_string *str);

ib_string *ib_string_resize(ib_string *str, int newsize);
ib_string *ib_string_reserve(ib_string *str, int newsize);

ib_string *ib_string_insert(ib_string *str, int pos, const void *data, int size);
ib_string *ib_string_insert_c(ib_string *str, int pos, char c);
ib_string *ib_string_erase(ib_string *str, int pos, int size);

ib_string *ib_string_append(ib_string *str, const char *text);
ib_string *ib_string_append_size(ib_string *str, const void *data, int size);
ib_string *ib_string_append_c(ib_string *str, char c);
ib_string *ib_string_prepend(ib_string *str, const char *text);
ib_string *ib_string_prepend_size(ib_string *str, const void *data, int size);
ib_string *ib_string_prepend_c(ib_string *str, char c);

ib_string *ib_string_assign(ib_string *str, const char *text);
ib_string *ib_string_assign_size(ib_string *str, const void *src, int size);

ib_string *ib_string_rewrite(ib_string *str, int pos, const char *text);
ib_string *ib_string_rewrite_size(ib_string *str, int pos, const void *src, int size);

int ib_string_compare(const ib_string *a, const ib_string *b);

//---------------------------------------------------------------------
// Array of pointers with an optional destructor for its items
//---------------------------------------------------------------------
struct ib_array {
	IVECTOR vec;                     // holds the pointers
	void (*fn_destroy)(void *item);  // may be null
	size_t size;                     // items held
	void **items;                    // vec.data seen as pointers
};

typedef int (*ib_array_compare_fn)(const void *a, const void *b);

ib_array *ib_array_new(void (*destroy_func)(void *));
void ib_array_delete(ib_array *array);
void ib_array_release(ib_array *array);
void ib_array_reserve(ib_array *array, size_t new_size);
size_t ib_array_size(const ib_array *array);
void **ib_array_ptr(ib_array *array);
void *ib_array_index(ib_array *array, size_t index);
const void *ib_array_const_index(const ib_array *array, size_t index);
void ib_array_push(ib_array *array, void *item);
void ib_array_push_left(ib_array *array, void *item);
void ib_array_insert_before(ib_array *array, size_t index, void *item);
void ib_array_replace(ib_array *array, size_t index, void *item);
void *ib_array_pop(ib_array *array);
void *ib_array_pop_left(ib_array *array);
void *ib_array_pop_at(ib_array *array, size_t index);
void ib_array_remove(ib_array *array, size_t index);
void ib_array_sort(ib_array *array, ib_array_compare_fn compare);
void ib_array_for_each(ib_array *array, void (*iterator)(void *item));
ilong ib_array_search(const ib_array *array, ib_array_compare_fn compare,
	const void *item, ilong start_pos);
ilong ib_array_bsearch(const ib_array *array, ib_array_compare_fn compare,
	const void *item);

//---------------------------------------------------------------------
// Intrusive AVL tree
//---------------------------------------------------------------------
struct ib_node {
	ib_node *left;
	ib_node *right;
	ib_node *parent;  // the node itself: not in any tree
	IINT32 height;    // 1 for a leaf, an empty subtree counts 0
};

struct ib_root {
	ib_node *node;  // null when empty
};

ib_node *ib_node_first(ib_root *root);
ib_node *ib_node_last(ib_root *root);
ib_node *ib_node_next(ib_node *node);
ib_node *ib_node_prev(ib_node *node);
void ib_node_link(ib_node *node, ib_node *parent, ib_node **link);
void ib_node_post_insert(ib_node *node, ib_root *root);
void ib_node_erase(ib_node *node, ib_root *root);
void ib_node_replace(ib_node *victim, ib_node *newnode, ib_root *root);
ib_node *ib_node_tear(ib_root *root, ib_node **next);

// Typed tree over the caller's items, whose ib_node sits at `offset`.
struct ib_tree {
	ib_root root;
	size_t offset;
	size_t size;  // item size, kept for the owner
	size_t count;
	int (*compare)(const void *a, const void *b);
};

void ib_tree_init(ib_tree *tree, int (*compare)(const void *, const void *),
	size_t size, size_t offset);
void *ib_tree_first(ib_tree *tree);
void *ib_tree_last(ib_tree *tree);
void *ib_tree_next(ib_tree *tree, void *data);
void *ib_tree_prev(ib_tree *tree, void *data);
void *ib_tree_find(ib_tree *tree, const void *data);
void *ib_tree_nearest(ib_tree *tree, const void *data);
void *ib_tree_add(ib_tree *tree, void *data);
void ib_tree_remove(ib_tree *tree, void *data);
void ib_tree_replace(ib_tree *tree, void *victim, void *newdata);
void ib_tree_clear(ib_tree *tree, void (*destroy)(void *data));

//---------------------------------------------------------------------
// Object bin: equal-sized objects carved from growing pages
//---------------------------------------------------------------------
struct ib_fastbin {
	size_t obj_size;   // rounded up to pointer alignment
	size_t page_size;  // size of the next page
	size_t maximum;    // pages stop doubling at or above this
	char *start;       // free remainder of the newest page
	char *endup;
	void *next;   // free list, linked through each object's first word
	void *pages;  // newest page; each page's first word links the older one
};

void ib_fastbin_init(ib_fastbin *fb, size_t obj_size);
void ib_fastbin_destroy(ib_fastbin *fb);
void *ib_fastbin_new(ib_fastbin *fb);
void ib_fastbin_del(ib_fastbin *fb, void *ptr);

//---------------------------------------------------------------------
// Hash table whose buckets are AVL trees
//---------------------------------------------------------------------
struct ib_hash_node {
	ib_node avlnode;
	void *key;
	size_t hash;
};

struct ib_hash_index {
	ilist_head node;  // link in the table's list of non-empty buckets
	ib_root avlroot;
};

#define IB_HASH_INIT_SIZE 8

typedef size_t (*ib_hash_fn)(const void *key);
typedef int (*ib_hash_compare_fn)(const void *key1, const void *key2);

struct ib_hash_table {
	size_t count;
	size_t index_size;  // a power of two
	size_t index_mask;
	ib_hash_fn hash;
	ib_hash_compare_fn compare;
	ilist_head head;  // non-empty buckets, in the order they filled
	ib_hash_index *index;
	ib_hash_index init[IB_HASH_INIT_SIZE];
};

void ib_hash_init(ib_hash_table *ht, ib_hash_fn hash, ib_hash_compare_fn compare);
void ib_hash_node_key(ib_hash_table *ht, ib_hash_node *node, void *key);
ib_hash_node *ib_hash_find(const ib_hash_table *ht, const ib_hash_node *node);
ib_node **ib_hash_track(ib_hash_table *ht, const ib_hash_node *node, ib_node **parent);
ib_hash_node *ib_hash_add(ib_hash_table *ht, ib_hash_node *node);
void ib_hash_erase(ib_hash_table *ht, ib_hash_node *node);
void ib_hash_replace(ib_hash_table *ht, ib_hash_node *victim, ib_hash_node *newnode);
ib_hash_node *ib_hash_node_first(ib_hash_table *ht);
ib_hash_node *ib_hash_node_last(ib_hash_table *ht);
ib_hash_node *ib_hash_node_next(ib_hash_table *ht, ib_hash_node *node);
ib_hash_node *ib_hash_node_prev(ib_hash_table *ht, ib_hash_node *node);
void ib_hash_clear(ib_hash_table *ht, void (*destroy)(ib_hash_node *node));
void *ib_hash_swap(ib_hash_table *ht, void *ptr, size_t nbytes);

//---------------------------------------------------------------------
// Hash map on the table, entries taken from an object bin
//---------------------------------------------------------------------
struct ib_hash_entry {
	ib_hash_node node;
	void *value;
};

struct ib_hash_map {
	size_t count;  // cleared by init; the entry count is ht.count
	int insert;    // 1 when the last add or set inserted
	int fixed;     // non-zero: the bucket index never grows
	int builtin;
	void *(*key_copy)(void *key);
	void (*key_destroy)(void *key);
	void *(*value_copy)(void *value);
	void (*value_destroy)(void *value);
	ib_fastbin fb;
	ib_hash_table ht;
};

void ib_map_init(ib_hash_map *hm, ib_hash_fn hash, ib_hash_compare_fn compare);
void ib_map_destroy(ib_hash_map *hm);
ib_hash_entry *ib_map_find(ib_hash_map *hm, const void *key);
void *ib_map_lookup(ib_hash_map *hm, const void *key, void *defval);
void *ib_map_get(ib_hash_map *hm, const void *key);
ib_hash_entry *ib_map_add(ib_hash_map *hm, void *key, void *value, int *success);
ib_hash_entry *ib_map_set(ib_hash_map *hm, void *key, void *value);
void ib_map_erase(ib_hash_map *hm, ib_hash_entry *entry);
int ib_map_remove(ib_hash_map *hm, const void *key);
void ib_map_clear(ib_hash_map *hm);
void ib_map_reserve(ib_hash_map *hm, size_t capacity);
ib_hash_entry *ib_map_first(ib_hash_map *hm);
ib_hash_entry *ib_map_last(ib_hash_map *hm);
ib_hash_entry *ib_map_next(ib_hash_map *hm, ib_hash_entry *entry);
ib_hash_entry *ib_map_prev(ib_hash_map *hm, ib_hash_entry *entry);

// Lookups for maps made with the matching hash and compare functions.
ib_hash_entry *ib_map_find_uint(ib_hash_map *hm, iulong key);
ib_hash_entry *ib_map_find_int(ib_hash_map *hm, ilong key);
ib_hash_entry *ib_map_find_str(ib_hash_map *hm, const ib_string *key);
ib_hash_entry *ib_map_find_cstr(ib_hash_map *hm, const char *key);

// Hash and comparison functions; keys are pointer-sized.
extern size_t ib_hash_seed;

size_t ib_hash_func_uint(const void *key);
size_t ib_hash_func_int(const void *key);
size_t ib_hash_func_str(const void *key);
size_t ib_hash_func_cstr(const void *key);
size_t ib_hash_bytes_lua(const void *ptr, size_t size, size_t seed);
size_t ib_hash_bytes_stl(const void *ptr, size_t size, size_t seed);

int ib_hash_compare_uint(const void *key1, const void *key2);
int ib_hash_compare_int(const void *key1, const void *key2);
int ib_hash_compare_str(const void *key1, const void *key2);
int ib_hash_compare_cstr(const void *key1, const void *key2);
int ib_compare_bytes(const void *p1, size_t s1, const void *p2, size_t s2);

#endif
