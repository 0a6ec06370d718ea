// The hash table (AVL-tree buckets) and the hash map built on it, with the
// hash and comparison functions of the key kinds.
#include "system/imembase.h"
#include "system/byteorder.h"

#include <string.h>

//---------------------------------------------------------------------
// Hash table
//---------------------------------------------------------------------
#define ib_hash_node_of(avl)    ((ib_hash_node *)((char *)(avl)-offsetof(ib_hash_node, avlnode)))
#define ib_hash_bucket_of(link) ilist_entry(link, ib_hash_index, node)

static inline ib_hash_index *ib_hash_bucket(const ib_hash_table *ht, size_t hash)
{
	return &ht->index[hash & ht->index_mask];
}

// Bucket order: hash as unsigned, then the keys.
static inline int ib_hash_order(const ib_hash_table *ht, size_t hash, const void *key,
	const ib_hash_node *other)
{
	if (hash < other->hash) return -1;
	if (hash > other->hash) return 1;
	return ht->compare(key, other->key);
}

// Each bucket gets an empty tree and a self-linked list node; the node joins the table's list only
// when the bucket gains its first entry.
static void ib_hash_buckets_reset(ib_hash_index *index, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		ilist_init(&index[i].node);
		index[i].avlroot.node = NULL;
	}
}

void ib_hash_init(ib_hash_table *ht, ib_hash_fn hash, ib_hash_compare_fn compare)
{
	ht->count = 0;
	ht->index_size = IB_HASH_INIT_SIZE;
	ht->index_mask = IB_HASH_INIT_SIZE - 1;
	ht->hash = hash;
	ht->compare = compare;
	ilist_init(&ht->head);
	ht->index = ht->init;
	ib_hash_buckets_reset(ht->init, IB_HASH_INIT_SIZE);
}

// Sets the key and caches its hash; the node must get both before any find, add or track call,
// since those read node->hash.
void ib_hash_node_key(ib_hash_table *ht, ib_hash_node *node, void *key)
{
	node->key = key;
	node->hash = ht->hash(key);
}

ib_hash_node *ib_hash_find(const ib_hash_table *ht, const ib_hash_node *node)
{
	ib_node *avl = ib_hash_bucket(ht, node->hash)->avlroot.node;
	while (avl) {
		ib_hash_node *other = ib_hash_node_of(avl);
		int hr = ib_hash_order(ht, node->hash, node->key, other);
		if (hr == 0) return other;
		avl = hr < 0 ? avl->left : avl->right;
	}
	return NULL;
}

// Returns the empty child slot where the node belongs and sets parent to that slot's owner, NULL
// for an empty bucket; on an equal key it returns NULL with parent holding the match.
ib_node **ib_hash_track(ib_hash_table *ht, const ib_hash_node *node, ib_node **parent)
{
	ib_node **link = &ib_hash_bucket(ht, node->hash)->avlroot.node;
	*parent = NULL;
	while (*link) {
		ib_node *p = *link;
		int hr = ib_hash_order(ht, node->hash, node->key, ib_hash_node_of(p));
		*parent = p;
		if (hr == 0) return NULL;
		link = hr < 0 ? &p->left : &p->right;
	}
	return link;
}

// Links a node at a slot found by ib_hash_track.
static void ib_hash_link(ib_hash_table *ht, ib_hash_node *node, ib_node *parent,
	ib_node **link)
{
	ib_hash_index *bucket = ib_hash_bucket(ht, node->hash);
	ib_node_link(&node->avlnode, parent, link);
	// A first node in a bucket puts the bucket at the tail of the list of non-empty buckets and
	// needs no rebalancing; a later one is rebalanced up its tree.
	if (parent == NULL) {
		ilist_add_tail(&bucket->node, &ht->head);
	} else {
		ib_node_post_insert(&node->avlnode, &bucket->avlroot);
	}
	ht->count++;
}

// Returns NULL after linking, or the present node with an equal key, leaving node unlinked.
ib_hash_node *ib_hash_add(ib_hash_table *ht, ib_hash_node *node)
{
	ib_node *parent;
	ib_node **link = ib_hash_track(ht, node, &parent);
	if (link == NULL) return ib_hash_node_of(parent);
	ib_hash_link(ht, node, parent, link);
	return NULL;
}

// A node whose parent points to itself counts as unlinked, so the assert rejects a second erase.
// An emptied bucket leaves the list, so iteration never visits it.
void ib_hash_erase(ib_hash_table *ht, ib_hash_node *node)
{
	IASSERT(node->avlnode.parent != &node->avlnode);
	ib_hash_index *bucket = ib_hash_bucket(ht, node->hash);
	ib_node_erase(&node->avlnode, &bucket->avlroot);
	if (bucket->avlroot.node == NULL) ilist_del(&bucket->node);
	node->avlnode.parent = &node->avlnode;
	ht->count--;
}

// newnode takes the victim's tree slot as it stands, so it must order exactly where the victim
// did; count does not change and the victim is marked unlinked.
void ib_hash_replace(ib_hash_table *ht, ib_hash_node *victim, ib_hash_node *newnode)
{
	ib_hash_index *bucket = ib_hash_bucket(ht, victim->hash);
	ib_node_replace(&victim->avlnode, &newnode->avlnode, &bucket->avlroot);
	victim->avlnode.parent = &victim->avlnode;
}

static inline ib_hash_node *ib_hash_bucket_first(ilist_head *link)
{
	return ib_hash_node_of(ib_node_first(&ib_hash_bucket_of(link)->avlroot));
}

static inline ib_hash_node *ib_hash_bucket_last(ilist_head *link)
{
	return ib_hash_node_of(ib_node_last(&ib_hash_bucket_of(link)->avlroot));
}

// Iteration runs bucket by bucket in the order the buckets became non-empty, and inside a bucket
// by hash, then key.
ib_hash_node *ib_hash_node_first(ib_hash_table *ht)
{
	if (ilist_is_empty(&ht->head)) return NULL;
	return ib_hash_bucket_first(ht->head.next);
}

ib_hash_node *ib_hash_node_last(ib_hash_table *ht)
{
	if (ilist_is_empty(&ht->head)) return NULL;
	return ib_hash_bucket_last(ht->head.prev);
}

// After the last node of a bucket the walk moves to the next bucket on the list; reaching the list
// head ends it with NULL.
ib_hash_node *ib_hash_node_next(ib_hash_table *ht, ib_hash_node *node)
{
	if (node == NULL) return NULL;
	ib_node *avl = ib_node_next(&node->avlnode);
	if (avl) return ib_hash_node_of(avl);
	ilist_head *link = ib_hash_bucket(ht, node->hash)->node.next;
	if (link == &ht->head) return NULL;
	return ib_hash_bucket_first(link);
}

ib_hash_node *ib_hash_node_prev(ib_hash_table *ht, ib_hash_node *node)
{
	if (node == NULL) return NULL;
	ib_node *avl = ib_node_prev(&node->avlnode);
	if (avl) return ib_hash_node_of(avl);
	ilist_head *link = ib_hash_bucket(ht, node->hash)->node.prev;
	if (link == &ht->head) return NULL;
	return ib_hash_bucket_last(link);
}

// Tearing takes each bucket apart without rebalancing; each node is marked unlinked before destroy
// runs, so destroy may free it. The bucket index itself is kept.
void ib_hash_clear(ib_hash_table *ht, void (*destroy)(ib_hash_node *node))
{
	while (!ilist_is_empty(&ht->head)) {
		ib_hash_index *bucket = ib_hash_bucket_of(ht->head.next);
		ib_node *next = NULL, *avl;
		while ((avl = ib_node_tear(&bucket->avlroot, &next)) != NULL) {
			ib_hash_node *node = ib_hash_node_of(avl);
			avl->parent = avl;
			if (destroy) destroy(node);
		}
		ilist_del(&bucket->node);
	}
	ht->count = 0;
}

// Re-adds every node under a new bucket array and returns the previous array for the caller to
// free, or NULL if it was the built-in one. ptr NULL returns to the built-in buckets, ptr equal to
// them uses one bucket, and any other block gets the largest power-of-two count fitting nbytes:
// 100 bytes of 12-byte buckets give 8.
void *ib_hash_swap(ib_hash_table *ht, void *ptr, size_t nbytes)
{
	ib_hash_index *old = ht->index;
	ib_hash_index *index;
	size_t size;
	if (ptr == NULL) {
		if (old == ht->init) return NULL;
		index = ht->init;
		size = IB_HASH_INIT_SIZE;
	} else if (ptr == (void *)old) {
		return old;
	} else if (ptr == (void *)ht->init) {
		index = ht->init;
		size = 1;
	} else {
		// a block that cannot hold one bucket would be written past its end
		IASSERT(nbytes >= sizeof(ib_hash_index));
		index = (ib_hash_index *)ptr;
		size = 1;
		while (size * 2 <= nbytes / sizeof(ib_hash_index)) size *= 2;
	}

	ib_hash_buckets_reset(index, size);

	ilist_head aside;
	ilist_init(&aside);
	// ht->head is bound to its address, so the first and last old buckets are relinked to aside
	// before ht->head is reset.
	if (!ilist_is_empty(&ht->head)) {
		// take the old bucket list over as a whole
		aside.next = ht->head.next;
		aside.prev = ht->head.prev;
		aside.next->prev = &aside;
		aside.prev->next = &aside;
		ilist_init(&ht->head);
	}

	ht->index = index;
	ht->index_size = size;
	ht->index_mask = size - 1;
	ht->count = 0;

	while (!ilist_is_empty(&aside)) {
		ib_hash_index *bucket = ib_hash_bucket_of(aside.next);
		ib_node *next = NULL, *avl;
		// Each node is placed by its cached hash under the new mask; no duplicate can appear since
		// the keys were already distinct, and each add counts the node again.
		while ((avl = ib_node_tear(&bucket->avlroot, &next)) != NULL) {
			ib_hash_node *node = ib_hash_node_of(avl);
			ib_hash_node *dup = ib_hash_add(ht, node);
			IASSERT(dup == NULL);
		}
		ilist_del(&bucket->node);
	}
	return old == ht->init ? NULL : old;
}

//---------------------------------------------------------------------
// Hash map
//---------------------------------------------------------------------
static inline ib_hash_entry *ib_hash_entry_of(ib_hash_node *node)
{
	return node ? (ib_hash_entry *)((char *)node - offsetof(ib_hash_entry, node)) : NULL;
}

// Copy and destroy hooks start unset, so keys and values are stored as given until the caller sets
// them.
void ib_map_init(ib_hash_map *hm, ib_hash_fn hash, ib_hash_compare_fn compare)
{
	hm->count = 0;
	hm->insert = 0;
	hm->fixed = 0;
	hm->builtin = 0;
	hm->key_copy = NULL;
	hm->key_destroy = NULL;
	hm->value_copy = NULL;
	hm->value_destroy = NULL;
	ib_fastbin_init(&hm->fb, sizeof(ib_hash_entry));
	ib_hash_init(&hm->ht, hash, compare);
}

// Grows the bucket index as if `capacity` entries were held.
static void ib_map_grow(ib_hash_map *hm, size_t capacity)
{
	ib_hash_table *ht = &hm->ht;
	// limit/6 keeps capacity*6 from overflowing. The index aims at 1.5 buckets per entry: at 16
	// buckets, 11 entries need 16 and nothing changes, while 12 need 18 and the index doubles to
	// 32. Setting fixed stops growth.
	size_t limit = ((size_t)-1) / sizeof(ib_hash_index) / 2;
	if (hm->fixed || capacity > limit / 6) return;
	size_t need = capacity * 6 / 4;
	if (ht->index_size >= need) return;
	size_t size = ht->index_size;
	while (size < need) size *= 2;
	size_t nbytes = size * sizeof(ib_hash_index);
	void *block = ikmem_malloc(nbytes);
	// without a block the table falls back to its built-in buckets
	void *given_up = ib_hash_swap(ht, block, block ? nbytes : 0);
	if (given_up) ikmem_free(given_up);
}

void ib_map_reserve(ib_hash_map *hm, size_t capacity)
{
	ib_map_grow(hm, capacity);
}

// Clearing first runs the destroy hooks; the swap back to built-in buckets hands back any
// allocated index, and only then are the bin's pages released.
void ib_map_destroy(ib_hash_map *hm)
{
	ib_map_clear(hm);
	void *block = ib_hash_swap(&hm->ht, NULL, 0);
	if (block) ikmem_free(block);
	ib_fastbin_destroy(&hm->fb);
}

ib_hash_entry *ib_map_find(ib_hash_map *hm, const void *key)
{
	ib_hash_node probe;
	probe.key = (void *)key;
	probe.hash = hm->ht.hash(key);
	return ib_hash_entry_of(ib_hash_find(&hm->ht, &probe));
}

void *ib_map_lookup(ib_hash_map *hm, const void *key, void *defval)
{
	ib_hash_entry *entry = ib_map_find(hm, key);
	return entry ? entry->value : defval;
}

void *ib_map_get(ib_hash_map *hm, const void *key)
{
	return ib_map_lookup(hm, key, NULL);
}

// Shared by add and set: with `update`, a present entry takes the new value.
static ib_hash_entry *ib_map_insert(ib_hash_map *hm, void *key, void *value,
	int update, int *success)
{
	ib_hash_table *ht = &hm->ht;
	ib_hash_node probe;
	ib_node *parent;
	probe.key = key;
	probe.hash = ht->hash(key);
	// insert is reset on every call and set only when an entry is created, so it reports the
	// latest add or set.
	hm->insert = 0;
	if (success) *success = 0;
	ib_node **link = ib_hash_track(ht, &probe, &parent);
	if (link == NULL) {
		ib_hash_entry *entry = ib_hash_entry_of(ib_hash_node_of(parent));
		// The new value is stored before the old one is destroyed; the passed key is neither
		// copied nor kept for a present entry.
		if (update) {
			void *old = entry->value;
			entry->value = hm->value_copy ? hm->value_copy(value) : value;
			if (hm->value_destroy) hm->value_destroy(old);
		}
		return entry;
	}
	ib_hash_entry *entry = (ib_hash_entry *)ib_fastbin_new(&hm->fb);
	if (entry == NULL) return NULL;
	entry->node.key = hm->key_copy ? hm->key_copy(key) : key;
	// The hash of the caller's key is reused for the copy, so key_copy must yield a key that
	// hashes and compares the same.
	entry->node.hash = probe.hash;
	entry->value = hm->value_copy ? hm->value_copy(value) : value;
	ib_hash_link(ht, &entry->node, parent, link);
	hm->insert = 1;
	if (success) *success = 1;
	// count already includes the new entry; a swap keeps entry addresses, since only bucket links
	// change.
	ib_map_grow(hm, ht->count);
	return entry;
}

ib_hash_entry *ib_map_add(ib_hash_map *hm, void *key, void *value, int *success)
{
	return ib_map_insert(hm, key, value, 0, success);
}

ib_hash_entry *ib_map_set(ib_hash_map *hm, void *key, void *value)
{
	return ib_map_insert(hm, key, value, 1, NULL);
}

// The entry leaves the table before its key and value are destroyed, and its memory goes back to
// the bin for the next insert.
void ib_map_erase(ib_hash_map *hm, ib_hash_entry *entry)
{
	ib_hash_erase(&hm->ht, &entry->node);
	if (hm->key_destroy) hm->key_destroy(entry->node.key);
	if (hm->value_destroy) hm->value_destroy(entry->value);
	entry->node.key = NULL;
	entry->value = NULL;
	ib_fastbin_del(&hm->fb, entry);
}

int ib_map_remove(ib_hash_map *hm, const void *key)
{
	ib_hash_entry *entry = ib_map_find(hm, key);
	if (entry == NULL) return -1;
	ib_map_erase(hm, entry);
	return 0;
}

// Erases the first entry until none are left, so each removal rebalances its bucket and runs both
// destroy hooks.
void ib_map_clear(ib_hash_map *hm)
{
	while (hm->ht.count > 0) ib_map_erase(hm, ib_map_first(hm));
}

ib_hash_entry *ib_map_first(ib_hash_map *hm)
{
	return ib_hash_entry_of(ib_hash_node_first(&hm->ht));
}

ib_hash_entry *ib_map_last(ib_hash_map *hm)
{
	return ib_hash_entry_of(ib_hash_node_last(&hm->ht));
}

ib_hash_entry *ib_map_next(ib_hash_map *hm, ib_hash_entry *entry)
{
	if (entry == NULL) return NULL;
	return ib_hash_entry_of(ib_hash_node_next(&hm->ht, &entry->node));
}

ib_hash_entry *ib_map_prev(ib_hash_map *hm, ib_hash_entry *entry)
{
	if (entry == NULL) return NULL;
	return ib_hash_entry_of(ib_hash_node_prev(&hm->ht, &entry->node));
}

//---------------------------------------------------------------------
// Hash and comparison functions
//---------------------------------------------------------------------
size_t ib_hash_seed = 0x11223344;

// Hashes at most about 32 bytes, walking back from the end with a stride of size/32+1: a 100-byte
// key uses stride 4 and bytes 99, 95, down to 3, 25 in all.
static inline IUINT32 ib_hash_step(const unsigned char *data, size_t size, IUINT32 h)
{
	size_t step = (size >> 5) + 1;
	for (size_t l = size; l >= step; l -= step) {
		h = h ^ ((h << 5) + (h >> 2) + (IUINT32)data[l - 1]);
	}
	return h;
}

size_t ib_hash_func_uint(const void *key) { return (size_t)key; }

size_t ib_hash_func_int(const void *key) { return (size_t)key; }

size_t ib_hash_func_str(const void *key)
{
	const ib_string *str = (const ib_string *)key;
	size_t size = (size_t)str->size;
	return ib_hash_step((const unsigned char *)str->ptr, size, (IUINT32)(size ^ ib_hash_seed));
}

size_t ib_hash_func_cstr(const void *key)
{
	const char *text = (const char *)key;
	size_t size = strlen(text);
	return ib_hash_step((const unsigned char *)text, size, (IUINT32)(size ^ ib_hash_seed));
}

size_t ib_hash_bytes_lua(const void *ptr, size_t size, size_t seed)
{
	return ib_hash_step((const unsigned char *)ptr, size, (IUINT32)(seed ^ size));
}

size_t ib_hash_bytes_stl(const void *ptr, size_t size, size_t seed)
{
	// Reads 4-byte blocks little-endian, so the result does not depend on host byte order; the
	// switch folds in a 1 to 3 byte tail, and the result fits 32 bits.
	const IUINT32 m = 0x5bd1e995;
	const int r = 24;
	const unsigned char *data = (const unsigned char *)ptr;
	IUINT32 h = (IUINT32)(seed ^ size);
	while (size >= 4) {
		IUINT32 k = byteorder::getLe32(data);
		k *= m;
		k ^= k >> r;
		k *= m;
		h *= m;
		h ^= k;
		data += 4;
		size -= 4;
	}
	switch (size) {
	case 3: h ^= (IUINT32)data[2] << 16; /* fall through */
	case 2: h ^= (IUINT32)data[1] << 8;  /* fall through */
	case 1: h ^= (IUINT32)data[0]; h *= m;
	}
	h ^= h >> 13;
	h *= m;
	h ^= h >> 15;
	return h;
}

int ib_hash_compare_uint(const void *key1, const void *key2)
{
	iulong a = (iulong)key1, b = (iulong)key2;
	return a == b ? 0 : (a < b ? -1 : 1);
}

int ib_hash_compare_int(const void *key1, const void *key2)
{
	ilong a = (ilong)key1, b = (ilong)key2;
	return a == b ? 0 : (a < b ? -1 : 1);
}

int ib_hash_compare_str(const void *key1, const void *key2)
{
	return ib_string_compare((const ib_string *)key1, (const ib_string *)key2);
}

// Orders by the common prefix, then by length, so "ab" sorts before "abc"; memcmp is skipped when
// the common length is zero.
int ib_compare_bytes(const void *p1, size_t s1, const void *p2, size_t s2)
{
	size_t n = s1 < s2 ? s1 : s2;
	int hr = n ? memcmp(p1, p2, n) : 0;
	if (hr != 0) return hr < 0 ? -1 : 1;
	if (s1 == s2) return 0;
	return s1 < s2 ? -1 : 1;
}

int ib_hash_compare_cstr(const void *key1, const void *key2)
{
	const char *a = (const char *)key1, *b = (const char *)key2;
	return ib_compare_bytes(a, strlen(a), b, strlen(b));
}

//---------------------------------------------------------------------
// Typed lookups: the key kind's hash and comparison without indirection
//---------------------------------------------------------------------
enum {
	IB_KEY_UINT,
	IB_KEY_INT,
	IB_KEY_STR,
	IB_KEY_CSTR
};

// Repeats the bucket order of ib_hash_order with the kind's comparison called directly, so it only
// finds entries in a map built with the matching hash and compare functions.
static ib_hash_entry *ib_map_walk(ib_hash_map *hm, size_t hash, const void *key, int kind)
{
	ib_hash_table *ht = &hm->ht;
	ib_node *avl = ib_hash_bucket(ht, hash)->avlroot.node;
	while (avl) {
		ib_hash_node *other = ib_hash_node_of(avl);
		int hr;
		if (hash != other->hash) {
			hr = hash < other->hash ? -1 : 1;
		} else {
			switch (kind) {
			case IB_KEY_UINT: hr = ib_hash_compare_uint(key, other->key); break;
			case IB_KEY_INT: hr = ib_hash_compare_int(key, other->key); break;
			case IB_KEY_STR: hr = ib_hash_compare_str(key, other->key); break;
			default: hr = ib_hash_compare_cstr(key, other->key); break;
			}
		}
		if (hr == 0) return ib_hash_entry_of(other);
		avl = hr < 0 ? avl->left : avl->right;
	}
	return NULL;
}

ib_hash_entry *ib_map_find_uint(ib_hash_map *hm, iulong key)
{
	return ib_map_walk(hm, (size_t)key, (const void *)key, IB_KEY_UINT);
}

ib_hash_entry *ib_map_find_int(ib_hash_map *hm, ilong key)
{
	return ib_map_walk(hm, (size_t)key, (const void *)key, IB_KEY_INT);
}

ib_hash_entry *ib_map_find_str(ib_hash_map *hm, const ib_string *key)
{
	return ib_map_walk(hm, ib_hash_func_str(key), key, IB_KEY_STR);
}

ib_hash_entry *ib_map_find_cstr(ib_hash_map *hm, const char *key)
{
	return ib_map_walk(hm, ib_hash_func_cstr(key), key, IB_KEY_CSTR);
}
