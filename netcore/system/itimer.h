// itimer: a hierarchical timing wheel scheduling nodes by tick, a manager
// that drives it from a millisecond clock, and periodic or counted timer
// events on that manager. One thread owns a wheel and everything on it.
#ifndef NETCORE_SYSTEM_ITIMER_H
#define NETCORE_SYSTEM_ITIMER_H

#include "system/imembase.h"

#define ITIMER_NODE_STATE_OK  6529
#define ITIMER_NODE_STATE_BAD 8212

// tv1 resolves single ticks; tv2..tv5 each cover 64 times the span of the
// vector before them, so 8 + 4 * 6 bits reach the whole 32-bit tick range.
#define ITIMER_TVN_BITS 6
#define ITIMER_TVR_BITS 8
#define ITIMER_TVN_SIZE (1 << ITIMER_TVN_BITS)
#define ITIMER_TVR_SIZE (1 << ITIMER_TVR_BITS)
#define ITIMER_TVN_MASK (ITIMER_TVN_SIZE - 1)
#define ITIMER_TVR_MASK (ITIMER_TVR_SIZE - 1)

// longest distance an event is scheduled ahead, in ticks
#define ITIMER_MAX_TICKS 0x70000000u

struct itimer_core;

struct itimer_node {
	ilist_head head;
	IUINT32 expires;  // tick it is due at
	IUINT32 state;    // ITIMER_NODE_STATE_OK while live
	void *data;
	void (*callback)(void *data);
	itimer_core *core;  // wheel it is scheduled on, or NULL
};

struct itimer_core {
	IUINT32 timer_jiffies;  // next tick to process
	ilist_head *tvecs[5];
	ilist_head tv1[ITIMER_TVR_SIZE];
	ilist_head tv2[ITIMER_TVN_SIZE];
	ilist_head tv3[ITIMER_TVN_SIZE];
	ilist_head tv4[ITIMER_TVN_SIZE];
	ilist_head tv5[ITIMER_TVN_SIZE];
};

void itimer_core_init(itimer_core *core, IUINT32 jiffies);
void itimer_core_destroy(itimer_core *core);
// processes every tick up to and including jiffies
void itimer_core_run(itimer_core *core, IUINT32 jiffies);

void itimer_node_init(itimer_node *node, void (*callback)(void *), void *data);
void itimer_node_destroy(itimer_node *node);
// schedules the node (a scheduled node is moved)
void itimer_node_add(itimer_core *core, itimer_node *node, IUINT32 expires);
// 1 when the node was scheduled and is now removed, 0 when it was not
int itimer_node_del(itimer_core *core, itimer_node *node);
int itimer_node_mod(itimer_core *core, itimer_node *node, IUINT32 expires);

struct itimer_mgr {
	IUINT32 interval;  // ms per tick, at least 1
	IUINT32 current;   // logical ms: advanced by interval per tick
	IUINT32 millisec;  // wall-clock ms of the next tick
	IUINT32 jiffies;   // ticks processed so far
	itimer_core core;
};

// `millisec` is the starting logical time; an interval of 0 becomes 1
void itimer_mgr_init(itimer_mgr *mgr, IUINT32 millisec, IUINT32 interval);
void itimer_mgr_destroy(itimer_mgr *mgr);
// catches up with the wall clock `millisec`, one tick per interval
void itimer_mgr_run(itimer_mgr *mgr, IUINT32 millisec);

struct itimer_evt {
	IUINT32 period;  // ms
	IUINT32 slap;    // logical ms of the next expiry
	IINT32 repeat;   // 0 without end, n > 0 expiries left
	IINT32 running;  // inside the callback loop
	void (*callback)(void *data, void *user);
	void *data;
	void *user;
	itimer_mgr *mgr;  // set while started
	itimer_node node;
};

void itimer_evt_init(itimer_evt *evt, void (*callback)(void *data, void *user),
	void *data, void *user);
void itimer_evt_destroy(itimer_evt *evt);
// (re)starts the event; a period of 0 is taken as 1 ms and periods beyond
// the signed 32-bit range as 0x7FFFFFFF, since expiry times are compared
// as signed differences
void itimer_evt_start(itimer_mgr *mgr, itimer_evt *evt, IUINT32 period, IINT32 repeat);
void itimer_evt_stop(itimer_mgr *mgr, itimer_evt *evt);

#endif
