// The toolkit's intrusive AVL tree and the typed tree over it. Everything is
// iterative so that no key set can drive the stack deep.
#include "system/imembase.h"

#include <string.h>

//---------------------------------------------------------------------
// AVL tree
//---------------------------------------------------------------------
static inline int ib_node_height(const ib_node *node)
{
	// An empty subtree has height 0 and a leaf 1.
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

// Without a right subtree, climbs while coming up from a right child; the first parent reached
// from the left is the successor, and NULL means node was last.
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

// Only attaches a leaf; the caller must then rebalance with ib_node_post_insert, which ib_tree_add
// always does and ib_hash_link does for non-root nodes.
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

// Rotations fix parent links and the slot above but not heights; callers update the lowered node
// before the raised one, whose height depends on it.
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
	// When the left child leans right, a single right rotation would not balance the tree, so the
	// child is first rotated left; the new subtree root is returned.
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

// Walks up from the new leaf's parent and stops at the first ancestor whose height is unchanged;
// after a fix, the restored subtree height ends the walk one level up.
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
		// After an erase a node can be out of balance while its height stays the same, so the walk
		// stops only when both are fine.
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
	// With two children, the in-order successor, which has no left child, is unhooked from its
	// slot and then takes over old's links, slot and height.
	if (node->left && node->right) {
		// the in-order successor takes the node's place
		ib_node *old = node;
		node = node->right;
		while (node->left) node = node->left;
		child = node->right;
		parent = node->parent;
		if (child) child->parent = parent;
		ib_child_replace(node, child, parent, root);
		// If the successor was old's own right child, its former parent vanishes, so rebalancing
		// must start at the successor in old's place.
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
	// The erased node's links are left as they were; callers mark it unlinked by pointing its
	// parent at itself.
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

// Detaches one leaf per call, descending left first, so children come before parents and the root
// last. *next starts NULL and keeps the leaf's parent for the next descent; heights go stale, so
// the tree is only fit for tearing until empty.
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
	// offset is the byte position of the ib_node inside each stored item; these helpers convert
	// between item and node, and a NULL node maps to a NULL item.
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

// Returns the last item compared, next to the key's place in sort order on either side; an equal
// item sends the walk right, so the result can be its successor.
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

// Returns the present item with an equal key, leaving data out, or NULL once data's embedded node
// is linked.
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
	// A node marked as its own parent is not in the tree, so removing an item twice does nothing.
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

// Removes the root each time with full rebalancing and calls destroy only after removal, so
// destroy may free the item.
void ib_tree_clear(ib_tree *tree, void (*destroy)(void *data))
{
	while (tree->root.node) {
		void *data = ib_tree_data(tree, tree->root.node);
		ib_tree_remove(tree, data);
		if (destroy) destroy(data);
	}
}
