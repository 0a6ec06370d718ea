/*
 * Runs a five-level timing wheel and builds a millisecond timer manager and repeating events on
 * top of it. itimer_place files each node by its distance from timer_jiffies: into a single-tick
 * tv1 slot, or into a coarser tv2..tv5 slot chosen by higher bits of its expiry. itimer_core_run
 * advances one tick at a time; whenever the low bits roll over to zero it cascades the due outer
 * slots down a level, then fires the current tv1 slot. itimer_mgr_run turns wall-clock
 * milliseconds into ticks and a logical `current` clock, and itimer_evt_expired compares each
 * event's `slap` against `current` to count expiries and schedule the next one.
 */
#include "system/itimer.h"

//---------------------------------------------------------------------
// Wheel
//---------------------------------------------------------------------
static void itimer_list_take(ilist_head *from, ilist_head *to)
{
	// `to` is initialised first so that an empty source yields an empty list.
	ilist_init(to);
	if (ilist_is_empty(from)) return;
	to->next = from->next;
	to->prev = from->prev;
	// The first and last nodes still point back at the old slot head; relinking them to `to` moves
	// the whole chain in constant time.
	to->next->prev = to;
	to->prev->next = to;
	ilist_init(from);
}

static void itimer_place(itimer_core *core, itimer_node *node)
{
	IUINT32 expires = node->expires;
	// The unsigned difference measures distance across the 32-bit wrap. Example: with
	// timer_jiffies 1000, expires 1100 gives delta 100 and slot tv1[76], while expires 1300 gives
	// delta 300 and slot tv2[(1300 >> 8) & 63] = tv2[5].
	IUINT32 delta = expires - core->timer_jiffies;
	ilist_head *vec;
	if (delta < (1u << ITIMER_TVR_BITS)) {
		vec = core->tv1 + (expires & ITIMER_TVR_MASK);
	} else if (delta < (1u << (ITIMER_TVR_BITS + ITIMER_TVN_BITS))) {
		vec = core->tv2 + ((expires >> ITIMER_TVR_BITS) & ITIMER_TVN_MASK);
	} else if (delta < (1u << (ITIMER_TVR_BITS + 2 * ITIMER_TVN_BITS))) {
		vec = core->tv3 + ((expires >> (ITIMER_TVR_BITS + ITIMER_TVN_BITS)) & ITIMER_TVN_MASK);
	} else if (delta < (1u << (ITIMER_TVR_BITS + 3 * ITIMER_TVN_BITS))) {
		vec = core->tv4 + ((expires >> (ITIMER_TVR_BITS + 2 * ITIMER_TVN_BITS)) & ITIMER_TVN_MASK);
	} else if ((IINT32)delta < 0) {
		// already overdue: due at the next tick
		vec = core->tv1 + (core->timer_jiffies & ITIMER_TVR_MASK);
	} else {
		// This reaches distances from 2^26 ticks up to just under 2^31, which is why
		// ITIMER_MAX_TICKS stays below 2^31.
		vec = core->tv5 + ((expires >> (ITIMER_TVR_BITS + 3 * ITIMER_TVN_BITS)) & ITIMER_TVN_MASK);
	}
	ilist_add_tail(&node->head, vec);
}

// Moves every node of one outer slot to where it belongs now; returns the
// slot index so the caller knows whether the next vector is due as well.
static int itimer_cascade(itimer_core *core, ilist_head *tv, int index)
{
	ilist_head queue;
	// The loop works on a detached copy of the slot, so each node is re-placed exactly once.
	itimer_list_take(tv + index, &queue);
	while (!ilist_is_empty(&queue)) {
		itimer_node *node = ilist_entry(queue.next, itimer_node, head);
		ilist_del(&node->head);
		itimer_place(core, node);
	}
	// An index of 0 means this vector has also wrapped, so the caller must cascade the next outer
	// vector too.
	return index;
}

void itimer_core_init(itimer_core *core, IUINT32 jiffies)
{
	core->timer_jiffies = jiffies;
	// tvecs lets the destroy routine walk all five vectors in one loop.
	core->tvecs[0] = core->tv1;
	core->tvecs[1] = core->tv2;
	core->tvecs[2] = core->tv3;
	core->tvecs[3] = core->tv4;
	core->tvecs[4] = core->tv5;
	for (int i = 0; i < ITIMER_TVR_SIZE; i++) ilist_init(core->tv1 + i);
	for (int i = 0; i < ITIMER_TVN_SIZE; i++) {
		ilist_init(core->tv2 + i);
		ilist_init(core->tv3 + i);
		ilist_init(core->tv4 + i);
		ilist_init(core->tv5 + i);
	}
}

void itimer_core_destroy(itimer_core *core)
{
	for (int v = 0; v < 5; v++) {
		int count = (v == 0) ? ITIMER_TVR_SIZE : ITIMER_TVN_SIZE;
		for (int i = 0; i < count; i++) {
			ilist_head *list = core->tvecs[v] + i;
			while (!ilist_is_empty(list)) {
				itimer_node *node = ilist_entry(list->next, itimer_node, head);
				ilist_del(&node->head);
				// Nodes are unlinked without calling their callbacks.
				node->core = NULL;
			}
		}
	}
}

void itimer_core_run(itimer_core *core, IUINT32 jiffies)
{
	const int shift2 = ITIMER_TVR_BITS;
	const int shift3 = ITIMER_TVR_BITS + ITIMER_TVN_BITS;
	const int shift4 = ITIMER_TVR_BITS + 2 * ITIMER_TVN_BITS;
	const int shift5 = ITIMER_TVR_BITS + 3 * ITIMER_TVN_BITS;
	// The signed difference handles tick wrap and includes `jiffies` itself. With timer_jiffies 5
	// and jiffies 5, one tick runs and timer_jiffies becomes 6.
	while ((IINT32)(jiffies - core->timer_jiffies) >= 0) {
		IUINT32 now = core->timer_jiffies;
		int index = (int)(now & ITIMER_TVR_MASK);
		// Short-circuiting limits the cascade to the levels that wrapped. At now = 256 only tv2[1]
		// cascades; at now = 16384, tv2[0] and then tv3[1] cascade.
		if (index == 0 &&
			itimer_cascade(core, core->tv2, (int)((now >> shift2) & ITIMER_TVN_MASK)) == 0 &&
			itimer_cascade(core, core->tv3, (int)((now >> shift3) & ITIMER_TVN_MASK)) == 0 &&
			itimer_cascade(core, core->tv4, (int)((now >> shift4) & ITIMER_TVN_MASK)) == 0) {
			itimer_cascade(core, core->tv5, (int)((now >> shift5) & ITIMER_TVN_MASK));
		}
		// The tick advances before any callback runs. A callback that adds a node for `now`
		// therefore gets delta -1, takes the overdue branch and fires on the next tick instead of
		// being lost.
		core->timer_jiffies++;
		// a private list, so callbacks may add or delete nodes freely
		ilist_head queue;
		itimer_list_take(core->tv1 + index, &queue);
		while (!ilist_is_empty(&queue)) {
			itimer_node *node = ilist_entry(queue.next, itimer_node, head);
			ilist_del(&node->head);
			// core is cleared before the callback, so the callback can add the node again.
			node->core = NULL;
			if (node->callback) node->callback(node->data);
		}
	}
}

//---------------------------------------------------------------------
// Nodes
//---------------------------------------------------------------------
void itimer_node_init(itimer_node *node, void (*callback)(void *), void *data)
{
	// An empty head marks the node as unscheduled; the OK state is what the asserts in add, del
	// and destroy check for.
	ilist_init(&node->head);
	node->expires = 0;
	node->state = ITIMER_NODE_STATE_OK;
	node->callback = callback;
	node->data = data;
	node->core = NULL;
}

void itimer_node_destroy(itimer_node *node)
{
	IASSERT(node->state == ITIMER_NODE_STATE_OK);
	if (!ilist_is_empty(&node->head)) {
		ilist_del(&node->head);
	}
	node->core = NULL;
	// The BAD state makes any later add, del or destroy on this node fail its assertion.
	node->state = ITIMER_NODE_STATE_BAD;
	node->callback = NULL;
	node->data = NULL;
}

void itimer_node_add(itimer_core *core, itimer_node *node, IUINT32 expires)
{
	IASSERT(node->state == ITIMER_NODE_STATE_OK);
	// Unlinking first turns a second add into a move rather than a double link.
	if (!ilist_is_empty(&node->head)) {
		ilist_del(&node->head);
	}
	node->expires = expires;
	node->core = core;
	itimer_place(core, node);
}

int itimer_node_del(itimer_core *core, itimer_node *node)
{
	IASSERT(node->state == ITIMER_NODE_STATE_OK);
	if (ilist_is_empty(&node->head)) return 0;
	IASSERT(node->core != NULL);
	ilist_del(&node->head);
	node->core = NULL;
	return 1;
}

int itimer_node_mod(itimer_core *core, itimer_node *node, IUINT32 expires)
{
	// Returns whether the node was scheduled before it was moved.
	int hr = itimer_node_del(core, node);
	itimer_node_add(core, node, expires);
	return hr;
}

//---------------------------------------------------------------------
// Manager
//---------------------------------------------------------------------
void itimer_mgr_init(itimer_mgr *mgr, IUINT32 millisec, IUINT32 interval)
{
	// The clamp also keeps the division in itimer_ticks away from zero.
	mgr->interval = (interval < 1) ? 1 : interval;
	mgr->current = millisec;
	mgr->millisec = 0;
	mgr->jiffies = 0;
	itimer_core_init(&mgr->core, mgr->jiffies);
}

void itimer_mgr_destroy(itimer_mgr *mgr)
{
	itimer_core_destroy(&mgr->core);
}

void itimer_mgr_run(itimer_mgr *mgr, IUINT32 millisec)
{
	// The tolerance is 64 ticks plus 300000 ms. Right after init, millisec is 0, so a first call
	// with 500000 and interval 10 exceeds the limit of 300640, resyncs, and runs a single tick.
	IINT64 limit = (IINT64)mgr->interval * 64 + 300000;
	IINT64 diff = (IINT32)(millisec - mgr->millisec);
	// a clock jump is not caught up with tick by tick
	if (diff > limit || diff < -limit) {
		mgr->millisec = millisec;
	}
	// Example: with interval 10, millisec 1000 and a call with 1025, ticks are processed at 1000,
	// 1010 and 1020, leaving millisec at 1030.
	while ((IINT32)(millisec - mgr->millisec) >= 0) {
		itimer_core_run(&mgr->core, mgr->jiffies);
		mgr->jiffies++;
		// current advances only by whole ticks and ignores resyncs, so events see an even,
		// gap-free clock.
		mgr->current += mgr->interval;
		mgr->millisec += mgr->interval;
	}
}

//---------------------------------------------------------------------
// Events
//---------------------------------------------------------------------
static IUINT32 itimer_ticks(const itimer_mgr *mgr, IUINT32 ms)
{
	// This is ceiling division: 25 ms at interval 10 gives (25 + 9) / 10 = 3 ticks.
	IUINT64 ticks = ((IUINT64)ms + mgr->interval - 1) / mgr->interval;
	return (ticks > ITIMER_MAX_TICKS) ? ITIMER_MAX_TICKS : (IUINT32)ticks;
}

static void itimer_evt_expired(void *data)
{
	itimer_evt *evt = (itimer_evt *)data;
	itimer_mgr *mgr = evt->mgr;
	if (mgr == NULL) return;
	IUINT32 current = mgr->current;
	int count = 0;
	bool finished = false;
	// Counts every expiry that `current` has passed. Example: period 10, slap 100, current 125
	// gives count 3 and slap 130. A repeat of n stops after exactly n expiries in total.
	while ((IINT32)(current - evt->slap) >= 0) {
		count++;
		evt->slap += evt->period;
		if (evt->repeat == 1) {
			finished = true;
			break;
		}
		if (evt->repeat > 1) evt->repeat--;
	}
	if (finished) {
		// The event is stopped or rescheduled before its callbacks run, so a callback sees a
		// consistent state.
		itimer_evt_stop(mgr, evt);
	} else {
		// mgr->jiffies is still the tick being processed, so slap 130 at current 125 with interval
		// 10 schedules the event one tick ahead.
		IUINT32 ticks = itimer_ticks(mgr, evt->slap - current);
		itimer_node_add(&mgr->core, &evt->node, mgr->jiffies + ticks);
	}
	// stopping or restarting from inside the callback clears running and
	// ends the remaining calls
	evt->running = 1;
	for (int i = 0; i < count && evt->running; i++) {
		if (evt->callback) evt->callback(evt->data, evt->user);
	}
	evt->running = 0;
}

void itimer_evt_init(itimer_evt *evt, void (*callback)(void *data, void *user),
	void *data, void *user)
{
	// The event itself is the node's data, which is how itimer_evt_expired finds it.
	itimer_node_init(&evt->node, itimer_evt_expired, evt);
	evt->period = 0;
	evt->slap = 0;
	evt->repeat = 0;
	evt->running = 0;
	evt->callback = callback;
	evt->data = data;
	evt->user = user;
	evt->mgr = NULL;
}

void itimer_evt_destroy(itimer_evt *evt)
{
	if (evt->mgr != NULL) {
		itimer_evt_stop(evt->mgr, evt);
	}
	itimer_node_destroy(&evt->node);
	evt->running = 0;
	evt->callback = NULL;
}

void itimer_evt_start(itimer_mgr *mgr, itimer_evt *evt, IUINT32 period, IINT32 repeat)
{
	// Stopping first lets an event move from one manager to another.
	if (evt->mgr != NULL) {
		itimer_evt_stop(evt->mgr, evt);
	}
	// with period 0 the expiry time never passes the logical clock, and a
	// period of 2^31 or more reads as negative in a signed difference
	if (period < 1) period = 1;
	if (period > 0x7FFFFFFFu) period = 0x7FFFFFFFu;
	evt->period = period;
	evt->repeat = repeat;
	evt->slap = mgr->current + period;
	evt->mgr = mgr;
	// Firing at tick jiffies+k finds current advanced by k*interval, which is at least period, so
	// the event never fires before slap.
	itimer_node_add(&mgr->core, &evt->node, mgr->jiffies + itimer_ticks(mgr, period));
}

void itimer_evt_stop(itimer_mgr *mgr, itimer_evt *evt)
{
	// The manager the event is registered with takes precedence over the argument.
	itimer_mgr *owner = (evt->mgr != NULL) ? evt->mgr : mgr;
	if (owner != NULL) {
		itimer_node_del(&owner->core, &evt->node);
	}
	evt->mgr = NULL;
	evt->running = 0;
}
