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

#define ilist_entry(ptr, type, member) ((type *)((char *)(ptr) - offsetof(type, member)))

//---------------------------------------------------------------------
// Growable byte vector
//---------------------------------------------------------------------
struct IVECTOR {
	unsigned char *data;
	size_t size;         // bytes in use
	size_t capacity;     // bytes allocated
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
	ilong *mprev;        // previous index on the node's list
	ilong *mnext;        // next index on the node's list
	ilong *mnode;        // per-node word, cleared when the node is made
	void **mdata;        // node address
	ilong *mmode;        // 0 free, 1 in use
	ilong *extra;

	ilong node_free;
	ilong node_used;
	ilong node_max;
	ilong grow_limit;
	ilong node_size;
	ilong node_shift;

	IVECTOR vmem;        // memory blocks the nodes are carved from
	char **mmem;
	ilong mem_max;
	ilong mem_count;

	ilong list_open;     // first free node, -1 when none
	ilong list_close;    // first node in use, -1 when none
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
	char *ptr;           // always NUL-terminated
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

#endif
