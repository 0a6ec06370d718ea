// Dictionary: chained hashing over a power-of-two bucket table, entries
// in a node pool for stable positions, and a small cache of recently
// found entries in front of the table.
#include "system/imemdata.h"

#include <string.h>

#define IDICT_INIT_SHIFT 6
#define IDICT_GROW_LIMIT 8192

// String keys reuse the stored hash when rehash is set, which idict_insert does for every key it
// stores. Other keys use tu.l directly as their hash.
static iulong idict_hash(const IVALUE *key)
{
	if (key->type == ITYPE_STR) {
		if (key->rehash) return key->hash;
		return (iulong)it_strhash(it_str(key), key->size);
	}
	return (iulong)key->tu.l;
}

// Folds bits from above bit 16 into the low bits before masking, so more of the hash reaches the
// cache index. The mask works as a modulo only while IDICT_LRU_SIZE is a power of two.
static inline int idict_slot(iulong h)
{
	return (int)((h + (h >> 16)) & (IDICT_LRU_SIZE - 1));
}

// Repoints table at the vector's data, which iv_resize may have moved, and empties every bucket.
// Entries must be relinked afterwards.
static void idict_reset_table(IDICTIONARY *dict)
{
	dict->table = (IDICTBUCKET *)dict->vect.data;
	for (ilong i = 0; i < dict->length; i++) {
		ilist_init(&dict->table[i].head);
		dict->table[i].count = 0;
	}
}

// Starts with 64 buckets (shift 6) and an empty cache. Returns NULL if either the dictionary or
// its bucket array cannot be allocated.
IDICTIONARY *idict_create(void)
{
	IDICTIONARY *dict = (IDICTIONARY *)ikmem_malloc(sizeof(IDICTIONARY));
	if (dict == NULL) return NULL;
	imnode_init(&dict->nodes, (ilong)sizeof(IDICTENTRY), ikmem_allocator);
	dict->nodes.grow_limit = IDICT_GROW_LIMIT;
	iv_init(&dict->vect, ikmem_allocator);
	dict->shift = IDICT_INIT_SHIFT;
	dict->length = (ilong)1 << IDICT_INIT_SHIFT;
	dict->mask = (iulong)dict->length - 1;
	if (iv_resize(&dict->vect, (size_t)dict->length * sizeof(IDICTBUCKET)) != 0) {
		imnode_destroy(&dict->nodes);
		ikmem_free(dict);
		return NULL;
	}
	idict_reset_table(dict);
	dict->size = 0;
	dict->inc = 0;
	for (int i = 0; i < IDICT_LRU_SIZE; i++) dict->lru[i] = NULL;
	return dict;
}

static IDICTENTRY *idict_entry(IDICTIONARY *dict, ilong pos)
{
	// Stale, freed or out-of-range positions give NULL, so every pos_ call below tolerates them.
	if (pos < 0 || pos >= dict->nodes.node_max) return NULL;
	if (IMNODE_MODE(&dict->nodes, pos) == 0) return NULL;
	return (IDICTENTRY *)IMNODE_DATA(&dict->nodes, pos);
}

// Finds the entry of `key` (hash h); *cached tells whether the cache
// answered.
static IDICTENTRY *idict_find(IDICTIONARY *dict, const IVALUE *key, iulong h, int *cached)
{
	int slot = idict_slot(h);
	IDICTENTRY *entry = dict->lru[slot];
	// The cheap hash check runs before it_cmp, so most wrong cache entries are rejected without a
	// byte comparison.
	if (entry && entry->key.hash == h && it_cmp(&entry->key, key) == 0) {
		*cached = 1;
		return entry;
	}
	*cached = 0;
	IDICTBUCKET *bucket = &dict->table[h & dict->mask];
	for (ilist_head *it = bucket->head.next; it != &bucket->head; it = it->next) {
		entry = ilist_entry(it, IDICTENTRY, queue);
		if (entry->key.hash == h && it_cmp(&entry->key, key) == 0) {
			// A table hit replaces whatever entry held this cache slot.
			dict->lru[slot] = entry;
			return entry;
		}
	}
	return NULL;
}

static void idict_grow(IDICTIONARY *dict)
{
	// Doubles the bucket count and relinks every entry by its stored hash. For example, the 128th
	// entry grows 64 buckets to 128, and mask becomes 127.
	ilong length = dict->length * 2;
	// when the bigger table cannot be had, the old one keeps serving
	if (iv_resize(&dict->vect, (size_t)length * sizeof(IDICTBUCKET)) != 0) return;
	dict->shift++;
	dict->length = length;
	dict->mask = (iulong)length - 1;
	idict_reset_table(dict);
	// Walks the node pool, not the buckets, since idict_reset_table has already emptied them.
	for (ilong pos = imnode_head(&dict->nodes); pos >= 0; pos = imnode_next(&dict->nodes, pos)) {
		IDICTENTRY *entry = (IDICTENTRY *)IMNODE_DATA(&dict->nodes, pos);
		IDICTBUCKET *bucket = &dict->table[entry->key.hash & dict->mask];
		ilist_add_tail(&entry->queue, &bucket->head);
		bucket->count++;
	}
}

static ilong idict_insert(IDICTIONARY *dict, const IVALUE *key, const IVALUE *val, iulong h)
{
	// Callers must first check that the key is absent. Returns the new pool position, or -3 when
	// the pool cannot supply a node.
	ilong pos = imnode_new(&dict->nodes);
	if (pos < 0) return -3;
	IDICTENTRY *entry = (IDICTENTRY *)IMNODE_DATA(&dict->nodes, pos);
	// String keys get their own copy of the bytes, so a borrowed caller key need not outlive the
	// call. Other keys are copied by value with ref zeroed.
	if (key->type == ITYPE_STR) {
		it_init(&entry->key, ITYPE_STR);
		it_cpy(&entry->key, key);
	} else {
		entry->key = *key;
		entry->key.ref = 0;
	}
	// Storing the hash and setting rehash lets idict_hash skip rehashing this key on later
	// lookups.
	entry->key.hash = h;
	entry->key.rehash = 1;
	it_init(&entry->val, ITYPE_NONE);
	it_cpy(&entry->val, val);
	entry->pos = pos;
	// sid counts inserts and never repeats, which tells a new entry apart from an earlier one that
	// held the same pos.
	entry->sid = ++dict->inc;

	IDICTBUCKET *bucket = &dict->table[h & dict->mask];
	ilist_add_tail(&entry->queue, &bucket->head);
	bucket->count++;
	dict->size++;
	dict->lru[idict_slot(h)] = entry;

	// Grows once the average chain reaches two entries. If the grow fails, the old table keeps
	// working.
	if (dict->size >= 2 * dict->length) idict_grow(dict);
	return pos;
}

static void idict_remove(IDICTIONARY *dict, IDICTENTRY *entry)
{
	iulong h = entry->key.hash;
	ilist_del(&entry->queue);
	dict->table[h & dict->mask].count--;
	// The cache slot is cleared even when it held a different entry. That costs at most a later
	// miss, and no cached pointer to this entry survives.
	dict->lru[idict_slot(h)] = NULL;
	it_destroy(&entry->key);
	it_destroy(&entry->val);
	ilong pos = entry->pos;
	entry->pos = -1;
	entry->sid = -1;
	imnode_del(&dict->nodes, pos);
	dict->size--;
}

void idict_clear(IDICTIONARY *dict)
{
	IASSERT(dict);
	// Always takes the current head, because idict_remove frees it and a next link from it could
	// not be followed afterwards.
	for (ilong pos = imnode_head(&dict->nodes); pos >= 0; pos = imnode_head(&dict->nodes)) {
		idict_remove(dict, (IDICTENTRY *)IMNODE_DATA(&dict->nodes, pos));
	}
	for (int i = 0; i < IDICT_LRU_SIZE; i++) dict->lru[i] = NULL;
}

void idict_delete(IDICTIONARY *dict)
{
	IASSERT(dict);
	idict_clear(dict);
	iv_destroy(&dict->vect);
	imnode_destroy(&dict->nodes);
	ikmem_free(dict);
}

IVALUE *idict_search(IDICTIONARY *dict, const IVALUE *key, ilong *pos)
{
	int cached;
	IDICTENTRY *entry = idict_find(dict, key, idict_hash(key), &cached);
	if (pos) *pos = entry ? entry->pos : -1;
	return entry ? &entry->val : NULL;
}

ilong idict_add(IDICTIONARY *dict, const IVALUE *key, const IVALUE *val)
{
	iulong h = idict_hash(key);
	int cached;
	// Duplicate keys are refused: -1 when the cache held the key and -2 when the table did.
	// Otherwise the result is the new position or -3.
	if (idict_find(dict, key, h, &cached) != NULL) return cached ? -1 : -2;
	return idict_insert(dict, key, val, h);
}

ilong idict_update(IDICTIONARY *dict, const IVALUE *key, const IVALUE *val)
{
	iulong h = idict_hash(key);
	int cached;
	IDICTENTRY *entry = idict_find(dict, key, h, &cached);
	// An existing entry keeps its pos and sid and only its value is replaced. A failed insert is
	// reported as -1.
	if (entry) {
		it_cpy(&entry->val, val);
		return entry->pos;
	}
	ilong pos = idict_insert(dict, key, val, h);
	return pos < 0 ? -1 : pos;
}

int idict_del(IDICTIONARY *dict, const IVALUE *key)
{
	int cached;
	IDICTENTRY *entry = idict_find(dict, key, idict_hash(key), &cached);
	if (entry == NULL) return -1;
	idict_remove(dict, entry);
	return 0;
}

IVALUE *idict_pos_get_key(IDICTIONARY *dict, ilong pos)
{
	IDICTENTRY *entry = idict_entry(dict, pos);
	return entry ? &entry->key : NULL;
}

IVALUE *idict_pos_get_val(IDICTIONARY *dict, ilong pos)
{
	IDICTENTRY *entry = idict_entry(dict, pos);
	return entry ? &entry->val : NULL;
}

ilong idict_pos_get_sid(IDICTIONARY *dict, ilong pos)
{
	IDICTENTRY *entry = idict_entry(dict, pos);
	return entry ? entry->sid : -1;
}

void idict_pos_update(IDICTIONARY *dict, ilong pos, const IVALUE *val)
{
	IDICTENTRY *entry = idict_entry(dict, pos);
	if (entry) it_cpy(&entry->val, val);
}

void idict_pos_delete(IDICTIONARY *dict, ilong pos)
{
	IDICTENTRY *entry = idict_entry(dict, pos);
	if (entry) idict_remove(dict, entry);
}

ilong idict_pos_head(IDICTIONARY *dict)
{
	return imnode_head(&dict->nodes);
}

ilong idict_pos_next(IDICTIONARY *dict, ilong pos)
{
	// Returns the next live position in pool order, or -1 at the end or when pos is not live.
	if (idict_entry(dict, pos) == NULL) return -1;
	return imnode_next(&dict->nodes, pos);
}

//---------------------------------------------------------------------
// Typed forms
//---------------------------------------------------------------------
int idict_search_ss(IDICTIONARY *dict, const char *key, ilong keysize, char **val, ilong *valsize)
{
	// Results for the typed searches: 0 found, -1 missing, 1 present but of another type. valsize
	// stays -1 unless a string is returned.
	if (valsize) *valsize = -1;
	IVALUE k;
	it_strref(&k, key, keysize);
	IVALUE *v = idict_search(dict, &k, NULL);
	if (v == NULL) return -1;
	if (v->type != ITYPE_STR) return 1;
	// *val points into the stored value itself, so it follows later updates and removal of that
	// entry.
	if (val) *val = it_str(v);
	if (valsize) *valsize = (ilong)v->size;
	return 0;
}

int idict_search_is(IDICTIONARY *dict, ilong key, char **val, ilong *valsize)
{
	if (valsize) *valsize = -1;
	IVALUE k;
	it_init_int(&k, key);
	IVALUE *v = idict_search(dict, &k, NULL);
	if (v == NULL) return -1;
	if (v->type != ITYPE_STR) return 1;
	if (val) *val = it_str(v);
	if (valsize) *valsize = (ilong)v->size;
	return 0;
}

// Shared result mapping for integer values: -1 missing, 1 wrong type, 0 with *val set.
static int idict_int_result(const IVALUE *v, ilong *val)
{
	if (v == NULL) return -1;
	if (v->type != ITYPE_INT) return 1;
	if (val) *val = v->tu.l;
	return 0;
}

int idict_search_si(IDICTIONARY *dict, const char *key, ilong keysize, ilong *val)
{
	IVALUE k;
	it_strref(&k, key, keysize);
	return idict_int_result(idict_search(dict, &k, NULL), val);
}

int idict_search_ii(IDICTIONARY *dict, ilong key, ilong *val)
{
	IVALUE k;
	it_init_int(&k, key);
	return idict_int_result(idict_search(dict, &k, NULL), val);
}

// Same mapping for pointer values. The callers clear *ptr first, so it is NULL on every failure.
static int idict_ptr_result(const IVALUE *v, void **ptr)
{
	if (v == NULL) return -1;
	if (v->type != ITYPE_PTR) return 1;
	if (ptr) *ptr = v->tu.p;
	return 0;
}

int idict_search_sp(IDICTIONARY *dict, const char *key, ilong keysize, void **ptr)
{
	if (ptr) *ptr = NULL;
	IVALUE k;
	it_strref(&k, key, keysize);
	return idict_ptr_result(idict_search(dict, &k, NULL), ptr);
}

int idict_search_ip(IDICTIONARY *dict, ilong key, void **ptr)
{
	if (ptr) *ptr = NULL;
	IVALUE k;
	it_init_int(&k, key);
	return idict_ptr_result(idict_search(dict, &k, NULL), ptr);
}

// add (update == 0) or update with prepared key and value
static ilong idict_put(IDICTIONARY *dict, const IVALUE *key, const IVALUE *val, int update)
{
	return update ? idict_update(dict, key, val) : idict_add(dict, key, val);
}

// The key is wrapped in a local value for the call only; idict_insert keeps its own copy.
static ilong idict_put_s(IDICTIONARY *dict, const char *key, ilong keysize, const IVALUE *val, int update)
{
	IVALUE k;
	it_strref(&k, key, keysize);
	return idict_put(dict, &k, val, update);
}

static ilong idict_put_i(IDICTIONARY *dict, ilong key, const IVALUE *val, int update)
{
	IVALUE k;
	it_init_int(&k, key);
	return idict_put(dict, &k, val, update);
}

// Typed adds return what idict_add does: the position, -1 or -2 for a key already present, or -3
// when no node is available.
ilong idict_add_ss(IDICTIONARY *dict, const char *key, ilong keysize, const char *val, ilong valsize)
{
	IVALUE v;
	it_strref(&v, val, valsize);
	return idict_put_s(dict, key, keysize, &v, 0);
}

ilong idict_add_is(IDICTIONARY *dict, ilong key, const char *val, ilong valsize)
{
	IVALUE v;
	it_strref(&v, val, valsize);
	return idict_put_i(dict, key, &v, 0);
}

ilong idict_add_si(IDICTIONARY *dict, const char *key, ilong keysize, ilong val)
{
	IVALUE v;
	it_init_int(&v, val);
	return idict_put_s(dict, key, keysize, &v, 0);
}

ilong idict_add_ii(IDICTIONARY *dict, ilong key, ilong val)
{
	IVALUE v;
	it_init_int(&v, val);
	return idict_put_i(dict, key, &v, 0);
}

ilong idict_add_sp(IDICTIONARY *dict, const char *key, ilong keysize, void *ptr)
{
	IVALUE v;
	it_init_ptr(&v, ptr);
	return idict_put_s(dict, key, keysize, &v, 0);
}

ilong idict_add_ip(IDICTIONARY *dict, ilong key, void *ptr)
{
	IVALUE v;
	it_init_ptr(&v, ptr);
	return idict_put_i(dict, key, &v, 0);
}

// Typed updates overwrite an existing value or insert a new one, and return the position, or -1 on
// failure.
ilong idict_update_ss(IDICTIONARY *dict, const char *key, ilong keysize, const char *val, ilong valsize)
{
	IVALUE v;
	it_strref(&v, val, valsize);
	return idict_put_s(dict, key, keysize, &v, 1);
}

ilong idict_update_is(IDICTIONARY *dict, ilong key, const char *val, ilong valsize)
{
	IVALUE v;
	it_strref(&v, val, valsize);
	return idict_put_i(dict, key, &v, 1);
}

ilong idict_update_si(IDICTIONARY *dict, const char *key, ilong keysize, ilong val)
{
	IVALUE v;
	it_init_int(&v, val);
	return idict_put_s(dict, key, keysize, &v, 1);
}

ilong idict_update_ii(IDICTIONARY *dict, ilong key, ilong val)
{
	IVALUE v;
	it_init_int(&v, val);
	return idict_put_i(dict, key, &v, 1);
}

ilong idict_update_sp(IDICTIONARY *dict, const char *key, ilong keysize, void *ptr)
{
	IVALUE v;
	it_init_ptr(&v, ptr);
	return idict_put_s(dict, key, keysize, &v, 1);
}

ilong idict_update_ip(IDICTIONARY *dict, ilong key, void *ptr)
{
	IVALUE v;
	it_init_ptr(&v, ptr);
	return idict_put_i(dict, key, &v, 1);
}

// Returns 0 when the key was removed and -1 when it was absent.
int idict_del_s(IDICTIONARY *dict, const char *key, ilong keysize)
{
	IVALUE k;
	it_strref(&k, key, keysize);
	return idict_del(dict, &k);
}

int idict_del_i(IDICTIONARY *dict, ilong key)
{
	IVALUE k;
	it_init_int(&k, key);
	return idict_del(dict, &k);
}
