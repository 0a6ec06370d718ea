// General containers of the toolkit: pointer arrays, the intrusive AVL tree,
// object bins, and the hash table / hash map built on them. Everything is
// iterative so that no key set can drive the stack deep.
#include "system/imembase.h"

#include <string.h>

//---------------------------------------------------------------------
// Array
//---------------------------------------------------------------------
static inline void ib_array_refresh(ib_array *array)
{
	array->items = (void **)array->vec.data;
}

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

void ib_array_remove(ib_array *array, size_t index)
{
	IASSERT(index < array->size);
	if (array->fn_destroy) array->fn_destroy(array->items[index]);
	ib_array_pop_at(array, index);
}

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

ilong ib_array_search(const ib_array *array, ib_array_compare_fn compare,
		const void *item, ilong start_pos)
{
	size_t i = start_pos > 0 ? (size_t)start_pos : 0;
	for (; i < array->size; i++) {
		if (compare(array->items[i], item) == 0) return (ilong)i;
	}
	return -1;
}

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
// AVL tree
//---------------------------------------------------------------------
static inline int ib_node_height(const ib_node *node)
{
	return node ? node->height : 0;
}

static inline void ib_node_height_update(ib_node *node)
{
	int lh = ib_node_height(node->left);
	int rh = ib_node_height(node->right);
	node->height = (lh > rh ? lh : rh) + 1;
}

ib_node *ib_node_first(ib_root *root)
{
	ib_node *node = root->node;
	if (node == NULL) return NULL;
	while (node->left) node = node->left;
	return node;
}

ib_node *ib_node_last(ib_root *root)
{
	ib_node *node = root->node;
	if (node == NULL) return NULL;
	while (node->right) node = node->right;
	return node;
}

ib_node *ib_node_next(ib_node *node)
{
	if (node == NULL) return NULL;
	if (node->right) {
		node = node->right;
		while (node->left) node = node->left;
		return node;
	}
	ib_node *parent;
	while ((parent = node->parent) != NULL && parent->right == node) node = parent;
	return parent;
}

ib_node *ib_node_prev(ib_node *node)
{
	if (node == NULL) return NULL;
	if (node->left) {
		node = node->left;
		while (node->right) node = node->right;
		return node;
	}
	ib_node *parent;
	while ((parent = node->parent) != NULL && parent->left == node) node = parent;
	return parent;
}

void ib_node_link(ib_node *node, ib_node *parent, ib_node **link)
{
	node->parent = parent;
	node->left = node->right = NULL;
	node->height = 1;
	*link = node;
}

// Points whatever held `oldnode` (its parent's slot or the root) at `newnode`.
static inline void ib_child_replace(ib_node *oldnode, ib_node *newnode,
		ib_node *parent, ib_root *root)
{
	if (parent) {
		if (parent->left == oldnode) parent->left = newnode;
		else parent->right = newnode;
	} else {
		root->node = newnode;
	}
}

static ib_node *ib_node_rotate_left(ib_node *node, ib_root *root)
{
	ib_node *right = node->right;
	ib_node *parent = node->parent;
	node->right = right->left;
	if (right->left) right->left->parent = node;
	right->left = node;
	right->parent = parent;
	ib_child_replace(node, right, parent, root);
	node->parent = right;
	return right;
}

static ib_node *ib_node_rotate_right(ib_node *node, ib_root *root)
{
	ib_node *left = node->left;
	ib_node *parent = node->parent;
	node->left = left->right;
	if (left->right) left->right->parent = node;
	left->right = node;
	left->parent = parent;
	ib_child_replace(node, left, parent, root);
	node->parent = left;
	return left;
}

// Left subtree two higher than the right one.
static ib_node *ib_node_fix_left(ib_node *node, ib_root *root)
{
	ib_node *left = node->left;
	if (ib_node_height(left->right) > ib_node_height(left->left)) {
		left = ib_node_rotate_left(left, root);
		ib_node_height_update(left->left);
		ib_node_height_update(left);
	}
	node = ib_node_rotate_right(node, root);
	ib_node_height_update(node->right);
	ib_node_height_update(node);
	return node;
}

static ib_node *ib_node_fix_right(ib_node *node, ib_root *root)
{
	ib_node *right = node->right;
	if (ib_node_height(right->left) > ib_node_height(right->right)) {
		right = ib_node_rotate_right(right, root);
		ib_node_height_update(right->right);
		ib_node_height_update(right);
	}
	node = ib_node_rotate_left(node, root);
	ib_node_height_update(node->left);
	ib_node_height_update(node);
	return node;
}

void ib_node_post_insert(ib_node *node, ib_root *root)
{
	node->height = 1;
	for (node = node->parent; node != NULL; node = node->parent) {
		int lh = ib_node_height(node->left);
		int rh = ib_node_height(node->right);
		int height = (lh > rh ? lh : rh) + 1;
		int diff = lh - rh;
		if (node->height == height) break;
		node->height = height;
		if (diff <= -2) node = ib_node_fix_right(node, root);
		else if (diff >= 2) node = ib_node_fix_left(node, root);
	}
}

static void ib_node_rebalance(ib_node *node, ib_root *root)
{
	while (node) {
		int lh = ib_node_height(node->left);
		int rh = ib_node_height(node->right);
		int height = (lh > rh ? lh : rh) + 1;
		int diff = lh - rh;
		if (node->height == height && diff >= -1 && diff <= 1) break;
		node->height = height;
		if (diff <= -2) node = ib_node_fix_right(node, root);
		else if (diff >= 2) node = ib_node_fix_left(node, root);
		node = node->parent;
	}
}

void ib_node_erase(ib_node *node, ib_root *root)
{
	ib_node *child, *parent;
	if (node->left && node->right) {
		// the in-order successor takes the node's place
		ib_node *old = node;
		node = node->right;
		while (node->left) node = node->left;
		child = node->right;
		parent = node->parent;
		if (child) child->parent = parent;
		ib_child_replace(node, child, parent, root);
		if (node->parent == old) parent = node;
		node->left = old->left;
		node->right = old->right;
		node->parent = old->parent;
		node->height = old->height;
		ib_child_replace(old, node, old->parent, root);
		old->left->parent = node;
		if (old->right) old->right->parent = node;
	} else {
		child = node->left ? node->left : node->right;
		parent = node->parent;
		ib_child_replace(node, child, parent, root);
		if (child) child->parent = parent;
	}
	if (parent) ib_node_rebalance(parent, root);
}

void ib_node_replace(ib_node *victim, ib_node *newnode, ib_root *root)
{
	ib_child_replace(victim, newnode, victim->parent, root);
	if (victim->left) victim->left->parent = newnode;
	if (victim->right) victim->right->parent = newnode;
	newnode->left = victim->left;
	newnode->right = victim->right;
	newnode->parent = victim->parent;
	newnode->height = victim->height;
}

ib_node *ib_node_tear(ib_root *root, ib_node **next)
{
	ib_node *node = *next ? *next : root->node;
	if (node == NULL) return NULL;
	for (;;) {
		if (node->left) node = node->left;
		else if (node->right) node = node->right;
		else break;
	}
	ib_node *parent = node->parent;
	if (parent == NULL) {
		*next = NULL;
		root->node = NULL;
		return node;
	}
	if (parent->left == node) parent->left = NULL;
	else parent->right = NULL;
	*next = parent;
	return node;
}

//---------------------------------------------------------------------
// Typed tree
//---------------------------------------------------------------------
static inline ib_node *ib_tree_node(const ib_tree *tree, const void *data)
{
	return (ib_node *)((char *)data + tree->offset);
}

static inline void *ib_tree_data(const ib_tree *tree, ib_node *node)
{
	return node ? (void *)((char *)node - tree->offset) : NULL;
}

void ib_tree_init(ib_tree *tree, int (*compare)(const void *, const void *),
		size_t size, size_t offset)
{
	tree->root.node = NULL;
	tree->offset = offset;
	tree->size = size;
	tree->count = 0;
	tree->compare = compare;
}

void *ib_tree_first(ib_tree *tree) { return ib_tree_data(tree, ib_node_first(&tree->root)); }

void *ib_tree_last(ib_tree *tree) { return ib_tree_data(tree, ib_node_last(&tree->root)); }

void *ib_tree_next(ib_tree *tree, void *data)
{
	if (data == NULL) return NULL;
	return ib_tree_data(tree, ib_node_next(ib_tree_node(tree, data)));
}

void *ib_tree_prev(ib_tree *tree, void *data)
{
	if (data == NULL) return NULL;
	return ib_tree_data(tree, ib_node_prev(ib_tree_node(tree, data)));
}

void *ib_tree_find(ib_tree *tree, const void *data)
{
	ib_node *node = tree->root.node;
	while (node) {
		void *item = ib_tree_data(tree, node);
		int hr = tree->compare(data, item);
		if (hr == 0) return item;
		node = hr < 0 ? node->left : node->right;
	}
	return NULL;
}

void *ib_tree_nearest(ib_tree *tree, const void *data)
{
	ib_node *node = tree->root.node, *last = NULL;
	while (node) {
		last = node;
		int hr = tree->compare(data, ib_tree_data(tree, node));
		node = hr < 0 ? node->left : node->right;
	}
	return ib_tree_data(tree, last);
}

void *ib_tree_add(ib_tree *tree, void *data)
{
	ib_node **link = &tree->root.node, *parent = NULL;
	while (*link) {
		parent = *link;
		void *item = ib_tree_data(tree, parent);
		int hr = tree->compare(data, item);
		if (hr == 0) return item;
		link = hr < 0 ? &parent->left : &parent->right;
	}
	ib_node *node = ib_tree_node(tree, data);
	ib_node_link(node, parent, link);
	ib_node_post_insert(node, &tree->root);
	tree->count++;
	return NULL;
}

void ib_tree_remove(ib_tree *tree, void *data)
{
	ib_node *node = ib_tree_node(tree, data);
	if (node->parent == node) return;
	ib_node_erase(node, &tree->root);
	node->parent = node;
	tree->count--;
}

void ib_tree_replace(ib_tree *tree, void *victim, void *newdata)
{
	ib_node *vnode = ib_tree_node(tree, victim);
	ib_node_replace(vnode, ib_tree_node(tree, newdata), &tree->root);
	vnode->parent = vnode;
}

void ib_tree_clear(ib_tree *tree, void (*destroy)(void *data))
{
	while (tree->root.node) {
		void *data = ib_tree_data(tree, tree->root.node);
		ib_tree_remove(tree, data);
		if (destroy) destroy(data);
	}
}

//---------------------------------------------------------------------
// Object bin
//---------------------------------------------------------------------
// Objects are pointer-aligned and hold at least the free-list link; a page
// fits 32 of them after its link word and the 16-byte alignment.
#define IB_FASTBIN_ALIGN sizeof(void *)
#define IB_FASTBIN_OVERHEAD (sizeof(void *) + 16)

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

void ib_fastbin_del(ib_fastbin *fb, void *ptr)
{
	*(void **)ptr = fb->next;
	fb->next = ptr;
}

//---------------------------------------------------------------------
// Hash table
//---------------------------------------------------------------------
#define ib_hash_node_of(avl) ((ib_hash_node *)((char *)(avl) - offsetof(ib_hash_node, avlnode)))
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
	if (parent == NULL) {
		ilist_add_tail(&bucket->node, &ht->head);
	} else {
		ib_node_post_insert(&node->avlnode, &bucket->avlroot);
	}
	ht->count++;
}

ib_hash_node *ib_hash_add(ib_hash_table *ht, ib_hash_node *node)
{
	ib_node *parent;
	ib_node **link = ib_hash_track(ht, node, &parent);
	if (link == NULL) return ib_hash_node_of(parent);
	ib_hash_link(ht, node, parent, link);
	return NULL;
}

void ib_hash_erase(ib_hash_table *ht, ib_hash_node *node)
{
	IASSERT(node->avlnode.parent != &node->avlnode);
	ib_hash_index *bucket = ib_hash_bucket(ht, node->hash);
	ib_node_erase(&node->avlnode, &bucket->avlroot);
	if (bucket->avlroot.node == NULL) ilist_del(&bucket->node);
	node->avlnode.parent = &node->avlnode;
	ht->count--;
}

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
	hm->insert = 0;
	if (success) *success = 0;
	ib_node **link = ib_hash_track(ht, &probe, &parent);
	if (link == NULL) {
		ib_hash_entry *entry = ib_hash_entry_of(ib_hash_node_of(parent));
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
	entry->node.hash = probe.hash;
	entry->value = hm->value_copy ? hm->value_copy(value) : value;
	ib_hash_link(ht, &entry->node, parent, link);
	hm->insert = 1;
	if (success) *success = 1;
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
	const IUINT32 m = 0x5bd1e995;
	const int r = 24;
	const unsigned char *data = (const unsigned char *)ptr;
	IUINT32 h = (IUINT32)(seed ^ size);
	while (size >= 4) {
		IUINT32 k = (IUINT32)data[0] | ((IUINT32)data[1] << 8) |
			((IUINT32)data[2] << 16) | ((IUINT32)data[3] << 24);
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
	case 2: h ^= (IUINT32)data[1] << 8; /* fall through */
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
enum { IB_KEY_UINT, IB_KEY_INT, IB_KEY_STR, IB_KEY_CSTR };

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
