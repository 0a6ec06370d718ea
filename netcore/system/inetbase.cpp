// inetbase: clocks, locks, conditions, events, reader/writer lock, named
// threads, timers, semaphores and the packed date-time.
#include "system/inetbase.h"

#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

//=====================================================================
// Critical sections
//=====================================================================
void imutex_init(IMUTEX_TYPE *mutex)
{
	// The recursive type lets a thread that already holds the lock take it again without deadlock;
	// every lock then needs a matching unlock before another thread can get in.
	pthread_mutexattr_t attr;
	pthread_mutexattr_init(&attr);
	pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
	pthread_mutex_init(mutex, &attr);
	pthread_mutexattr_destroy(&attr);
}

void imutex_destroy(IMUTEX_TYPE *mutex) { pthread_mutex_destroy(mutex); }
void imutex_lock(IMUTEX_TYPE *mutex) { pthread_mutex_lock(mutex); }
void imutex_unlock(IMUTEX_TYPE *mutex) { pthread_mutex_unlock(mutex); }
// Returns 1 when the lock was taken and 0 on any failure, including when another thread holds it.
int imutex_trylock(IMUTEX_TYPE *mutex) { return pthread_mutex_trylock(mutex) == 0 ? 1 : 0; }

//=====================================================================
// Internal lock table
//=====================================================================
static IMUTEX_TYPE internal_mutex[64];
// Two flags split the one-time set-up of the table: setup marks that a thread has claimed the
// work, ready marks that all 64 locks can be used.
static int internal_mutex_setup = 0;
static int internal_mutex_ready = 0;

static void internal_mutex_prepare(void)
{
	// Fast path once the table exists: this acquire load pairs with the release store below, so
	// the initialised locks are visible to the caller.
	if (__atomic_load_n(&internal_mutex_ready, __ATOMIC_ACQUIRE)) return;
	// Only the first caller sees the old value 0 and initialises every lock; later callers fall
	// through and sleep in 1 ms steps until ready is published.
	if (__atomic_exchange_n(&internal_mutex_setup, 1, __ATOMIC_ACQ_REL) == 0) {
		for (int i = 0; i < 64; i++) imutex_init(&internal_mutex[i]);
		__atomic_store_n(&internal_mutex_ready, 1, __ATOMIC_RELEASE);
		return;
	}
	while (__atomic_load_n(&internal_mutex_ready, __ATOMIC_ACQUIRE) == 0) isleep(1);
}

void internal_lock(int id)
{
	internal_mutex_prepare();
	// Any id maps into the table by its low six bits, so ids 70 and 6 share one lock.
	imutex_lock(&internal_mutex[id & 63]);
}

void internal_unlock(int id)
{
	internal_mutex_prepare();
	imutex_unlock(&internal_mutex[id & 63]);
}

int internal_lock_hash(const void *address)
{
	size_t a = (size_t)address;
	// Results fall in 32 to 63, the upper half of the table, so address locks never share a lock
	// with ids 0 to 31. Example: address 0x1000 gives 0 ^ 0 ^ 1024, and 1024 % 32 is 0, so lock
	// 32.
	return 32 + (int)(((a >> 24) ^ (a >> 16) ^ (a >> 2)) % 32);
}

long internal_atomic_get(const volatile long *ptr)
{
	int id = internal_lock_hash((const void *)ptr);
	// The read happens under the hashed lock, so it cannot interleave with other code that takes
	// the same lock for the same address.
	internal_lock(id);
	long value = *ptr;
	internal_unlock(id);
	return value;
}

//=====================================================================
// Clocks
//=====================================================================
void itimeofday(long *sec, long *usec)
{
	struct timespec ts;
	// This is wall-clock time, so results move when the system clock is set; the timed waits below
	// use the monotonic clock instead.
	clock_gettime(CLOCK_REALTIME, &ts);
	if (sec) *sec = (long)ts.tv_sec;
	if (usec) *usec = (long)(ts.tv_nsec / 1000);
}

IINT64 iclock64(void)
{
	long sec, usec;
	itimeofday(&sec, &usec);
	// Milliseconds since the epoch, with microseconds truncated, so 1999 µs counts as 1 ms.
	return (IINT64)sec * 1000 + usec / 1000;
}

// Only the low 32 bits are kept, so the value wraps about every 49.7 days; differences should be
// taken as signed 32-bit values, as ifix_interval_running does.
IUINT32 iclock(void) { return (IUINT32)(iclock64() & 0xfffffffful); }

IINT64 iclockrt(void)
{
	long sec, usec;
	itimeofday(&sec, &usec);
	// Microseconds since the epoch, from the same wall clock.
	return (IINT64)sec * 1000000 + usec;
}

// Elapsed-time measurements of timed waits: immune to wall-clock jumps.
static IINT64 imonotonic_ms(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	// Nanoseconds are truncated to whole milliseconds.
	return (IINT64)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void isleep(unsigned long millisecond)
{
	struct timespec req, rem;
	// Example: 2500 ms becomes 2 s plus 500000000 ns.
	req.tv_sec = (time_t)(millisecond / 1000);
	req.tv_nsec = (long)(millisecond % 1000) * 1000000;
	while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

void ifix_interval_start(IUINT32 *time) { *time = iclock(); }

// Keeps a fixed cadence: *time advances by exactly interval on each call, so lateness does not add
// up. Example: from 1000 with interval 100, a call at 1030 sleeps 70 and sets 1100; a call at 1250
// with 1100 skips the sleep and sets 1200, so the next call sleeps only what is left to 1300.
void ifix_interval_running(IUINT32 *time, long interval)
{
	// The signed cast keeps the difference right across a wrap of iclock; a negative result, a
	// clock that seems to run back, counts as no time passed.
	IINT32 passed = (IINT32)(iclock() - *time);
	if (passed < 0) passed = 0;
	// Sleeps only the rest of the interval; a caller that is already late does not sleep at all.
	if (passed < interval) isleep((unsigned long)(interval - passed));
	*time += (IUINT32)interval;
}

//=====================================================================
// Plain threads
//=====================================================================
int ithread_once(volatile int *control, void (*run_once)(void))
{
	// control goes from 0 to 1 when a caller claims the run and from 1 to 2 once run_once has
	// returned; only the caller that wins the exchange runs it.
	int expected = 0;
	if (__atomic_compare_exchange_n((int *)control, &expected, 1, false,
			__ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
		run_once();
		__atomic_store_n((int *)control, 2, __ATOMIC_RELEASE);
		return 0;
	}
	while (__atomic_load_n((int *)control, __ATOMIC_ACQUIRE) != 2) isleep(1);
	// Every caller gets 0, and the losers return only after they see state 2, so run_once has
	// finished for all of them.
	return 0;
}

struct ithread_start_record {
	ITHREADPROC fun;
	void *args;
};

static void *ithread_trampoline(void *p)
{
	// The record is copied and freed before the body runs, so the heap block does not live as long
	// as the thread; on success the new thread owns it, and on failure ithread_create frees it.
	ithread_start_record rec = *(ithread_start_record *)p;
	ikmem_free(p);
	rec.fun(rec.args);
	return NULL;
}

int ithread_create(ithread_t *id, ITHREADPROC fun, long stacksize, void *args)
{
	ithread_start_record *rec = (ithread_start_record *)ikmem_malloc(sizeof(*rec));
	if (rec == NULL) return -1;
	rec->fun = fun;
	rec->args = args;
	pthread_attr_t attr;
	pthread_attr_init(&attr);
	if (stacksize > 0) {
		// A positive size below the platform minimum is raised to it; zero or a negative size
		// keeps the default stack.
		if (stacksize < PTHREAD_STACK_MIN) stacksize = PTHREAD_STACK_MIN;
		pthread_attr_setstacksize(&attr, (size_t)stacksize);
	}
	pthread_t th;
	int hr = pthread_create(&th, &attr, ithread_trampoline, rec);
	pthread_attr_destroy(&attr);
	if (hr != 0) {
		ikmem_free(rec);
		return -1;
	}
	// id is optional; with NULL the caller keeps no handle to join or detach the thread.
	if (id) *id = th;
	return 0;
}

// retval is handed over as the thread's exit pointer.
void ithread_exit(long retval) { pthread_exit((void *)retval); }

int ithread_join(ithread_t id) { return pthread_join(id, NULL) == 0 ? 0 : -1; }

int ithread_detach(ithread_t id) { return pthread_detach(id) == 0 ? 0 : -1; }

// No forced termination here: the thread is left to its owner's join or
// detach, and the failure is reported.
int ithread_kill(ithread_t id) { return -1; }

// A thread id is no separate handle on this platform.
int ithread_close(ithread_t id) { return 0; }

//=====================================================================
// Condition variables
//=====================================================================
iConditionVariable *iposix_cond_new(void)
{
	iConditionVariable *cond = (iConditionVariable *)ikmem_malloc(sizeof(*cond));
	if (cond == NULL) return NULL;
	pthread_condattr_t attr;
	pthread_condattr_init(&attr);
	// The condition measures deadlines on the monotonic clock, matching the absolute times built
	// in iposix_cond_sleep_cs_time.
	pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
	int hr = pthread_cond_init(&cond->cond_var, &attr);
	pthread_condattr_destroy(&attr);
	if (hr != 0) {
		ikmem_free(cond);
		return NULL;
	}
	return cond;
}

void iposix_cond_delete(iConditionVariable *cond)
{
	IASSERT(cond);
	pthread_cond_destroy(&cond->cond_var);
	ikmem_free(cond);
}

int iposix_cond_sleep_cs_time(iConditionVariable *cond, IMUTEX_TYPE *mutex, IUINT32 millisec)
{
	// IINFINITE waits with no deadline.
	if (millisec == IINFINITE) {
		pthread_cond_wait(&cond->cond_var, mutex);
		return 1;
	}
	struct timespec ts;
	// The deadline is now plus millisec on the monotonic clock. Carry example: 900 ms past a
	// second plus 250 ms gives tv_nsec 1150000000, folded into one more second and 150000000 ns.
	clock_gettime(CLOCK_MONOTONIC, &ts);
	ts.tv_sec += millisec / 1000;
	ts.tv_nsec += (long)(millisec % 1000) * 1000000;
	if (ts.tv_nsec >= 1000000000) {
		ts.tv_sec++;
		ts.tv_nsec -= 1000000000;
	}
	int hr = pthread_cond_timedwait(&cond->cond_var, mutex, &ts);
	// Returns 0 only on time-out; a wake-up or a spurious return gives 1, so callers must re-check
	// their own condition.
	return (hr == ETIMEDOUT) ? 0 : 1;
}

int iposix_cond_sleep_cs(iConditionVariable *cond, IMUTEX_TYPE *mutex)
{
	return iposix_cond_sleep_cs_time(cond, mutex, IINFINITE);
}

// Signal wakes at least one waiter and broadcast wakes all of them; the callers in this file hold
// the matching mutex, so a change made before waking is not missed.
void iposix_cond_wake(iConditionVariable *cond) { pthread_cond_signal(&cond->cond_var); }
void iposix_cond_wake_all(iConditionVariable *cond) { pthread_cond_broadcast(&cond->cond_var); }

// Waits on cond while *flag stays zero, for ever or up to millisec, in
// slices of at most 10 s.
static void iposix_wait_while_zero(iConditionVariable *cond, IMUTEX_TYPE *mutex,
	const volatile int *flag, IUINT32 millisec)
{
	if (millisec == IINFINITE) {
		while (*flag == 0) iposix_cond_sleep_cs(cond, mutex);
		return;
	}
	IINT64 start = imonotonic_ms();
	while (*flag == 0) {
		// Elapsed time is measured on the monotonic clock from the first entry, so wake-ups do not
		// reset the budget, and each sleep is capped at 10 s. Example: millisec 25000 sleeps 10 s,
		// 10 s, then 5 s unless the flag turns non-zero first.
		IINT64 elapsed = imonotonic_ms() - start;
		if (elapsed >= (IINT64)millisec) break;
		IINT64 remain = (IINT64)millisec - elapsed;
		if (remain > 10000) remain = 10000;
		iposix_cond_sleep_cs_time(cond, mutex, (IUINT32)remain);
	}
}

//=====================================================================
// Events
//=====================================================================
iEventPosix *iposix_event_new(void)
{
	iEventPosix *event = (iEventPosix *)ikmem_malloc(sizeof(*event));
	if (event == NULL) return NULL;
	event->cond = iposix_cond_new();
	if (event->cond == NULL) {
		ikmem_free(event);
		return NULL;
	}
	imutex_init(&event->mutex);
	// A new event starts unsignalled.
	event->signal = 0;
	return event;
}

void iposix_event_delete(iEventPosix *event)
{
	if (event == NULL) return;
	if (event->cond) iposix_cond_delete(event->cond);
	event->cond = NULL;
	imutex_destroy(&event->mutex);
	ikmem_free(event);
}

void iposix_event_set(iEventPosix *event)
{
	IASSERT(event && event->cond);
	imutex_lock(&event->mutex);
	// Every waiter is woken, but the first to retake the mutex clears signal in iposix_event_wait,
	// so the rest see zero and go back to waiting until their own time runs out.
	event->signal = 1;
	iposix_cond_wake_all(event->cond);
	imutex_unlock(&event->mutex);
}

void iposix_event_reset(iEventPosix *event)
{
	IASSERT(event && event->cond);
	imutex_lock(&event->mutex);
	event->signal = 0;
	imutex_unlock(&event->mutex);
}

int iposix_event_wait(iEventPosix *event, IUINT32 millisec)
{
	IASSERT(event && event->cond);
	imutex_lock(&event->mutex);
	// millisec 0 only polls the current state without waiting.
	if (millisec != 0) iposix_wait_while_zero(event->cond, &event->mutex, &event->signal, millisec);
	int result = event->signal ? 1 : 0;
	// Auto-reset: a successful wait consumes the signal, and so does a poll that finds it set.
	event->signal = 0;
	imutex_unlock(&event->mutex);
	return result;
}

//=====================================================================
// Reader/writer lock on two conditions
//=====================================================================
iRwLockPosix *iposix_rwlock_new(void)
{
	iRwLockPosix *rw = (iRwLockPosix *)ikmem_malloc(sizeof(*rw));
	if (rw == NULL) return NULL;
	iRwLockGeneric *g = &rw->rwlock;
	g->read_cond = iposix_cond_new();
	g->write_cond = iposix_cond_new();
	if (g->read_cond == NULL || g->write_cond == NULL) {
		if (g->read_cond) iposix_cond_delete(g->read_cond);
		if (g->write_cond) iposix_cond_delete(g->write_cond);
		ikmem_free(rw);
		return NULL;
	}
	imutex_init(&g->mutex);
	// All four counts are guarded by mutex; writers_active is only ever 0 or 1.
	g->readers_active = g->writers_active = 0;
	g->readers_waiting = g->writers_waiting = 0;
	return rw;
}

void iposix_rwlock_delete(iRwLockPosix *rwlock)
{
	if (rwlock == NULL) return;
	iRwLockGeneric *g = &rwlock->rwlock;
	iposix_cond_delete(g->read_cond);
	iposix_cond_delete(g->write_cond);
	imutex_destroy(&g->mutex);
	ikmem_free(rwlock);
}

void iposix_rwlock_w_lock(iRwLockPosix *rwlock)
{
	iRwLockGeneric *g = &rwlock->rwlock;
	imutex_lock(&g->mutex);
	// The waiting count is raised before blocking so that new readers hold back, which gives
	// writers precedence.
	g->writers_waiting++;
	while (g->writers_active || g->readers_active) iposix_cond_sleep_cs(g->write_cond, &g->mutex);
	g->writers_waiting--;
	g->writers_active = 1;
	imutex_unlock(&g->mutex);
}

void iposix_rwlock_w_unlock(iRwLockPosix *rwlock)
{
	iRwLockGeneric *g = &rwlock->rwlock;
	imutex_lock(&g->mutex);
	g->writers_active = 0;
	// A waiting writer is preferred over waiting readers; readers are released, all at once, only
	// when no writer waits.
	if (g->writers_waiting) iposix_cond_wake(g->write_cond);
	else if (g->readers_waiting) iposix_cond_wake_all(g->read_cond);
	imutex_unlock(&g->mutex);
}

void iposix_rwlock_r_lock(iRwLockPosix *rwlock)
{
	iRwLockGeneric *g = &rwlock->rwlock;
	imutex_lock(&g->mutex);
	// Readers also wait while a writer is merely queued, so a steady stream of writers can hold
	// readers back.
	g->readers_waiting++;
	while (g->writers_active || g->writers_waiting) iposix_cond_sleep_cs(g->read_cond, &g->mutex);
	g->readers_waiting--;
	g->readers_active++;
	imutex_unlock(&g->mutex);
}

void iposix_rwlock_r_unlock(iRwLockPosix *rwlock)
{
	iRwLockGeneric *g = &rwlock->rwlock;
	imutex_lock(&g->mutex);
	// An unlock without a matching lock leaves the count at zero instead of going negative.
	if (g->readers_active > 0) g->readers_active--;
	// Only the last reader out hands over to one waiting writer.
	if (g->readers_active == 0 && g->writers_waiting) iposix_cond_wake(g->write_cond);
	imutex_unlock(&g->mutex);
}

//=====================================================================
// Named threads
//=====================================================================
static thread_local iPosixThread *iposix_thread_self = NULL;

// state and alive are read and written with acquire and release atomics, because the body thread
// and its controllers touch them without always holding lock.
static inline int thread_state(const iPosixThread *t) { return __atomic_load_n(&t->state, __ATOMIC_ACQUIRE); }
static inline void thread_set_state(iPosixThread *t, int s) { __atomic_store_n(&t->state, s, __ATOMIC_RELEASE); }
static inline int thread_alive(const iPosixThread *t) { return __atomic_load_n(&t->alive, __ATOMIC_ACQUIRE); }
static inline void thread_set_alive(iPosixThread *t, int a) { __atomic_store_n(&t->alive, a, __ATOMIC_RELEASE); }

static void *iposix_thread_entry(void *p)
{
	iPosixThread *thread = (iPosixThread *)p;
	iposix_thread_self = thread;
	// The kernel thread id is kept while the body runs and cleared to 0 when it ends.
	thread->tid = (long)syscall(SYS_gettid);
	thread_set_state(thread, IPOSIX_THREAD_STATE_RUNNING);
	// Setting the event releases iposix_thread_start, which waits up to 10 s for this state
	// change.
	iposix_event_set(thread->event);
	// alive is checked before the first call too, so a start that gave up
	// waiting for this thread never sees its body run
	while (thread_alive(thread)) {
		// The body runs in rounds: it is called again while alive stays set and it returns
		// non-zero; a return of 0 ends the thread.
		if (thread->target(thread->obj) == 0) break;
	}
	// Taking the lock orders these stores against joiners, which sleep on cond under the same lock
	// and re-check the state.
	imutex_lock(&thread->lock);
	thread->tid = 0;
	thread_set_alive(thread, 0);
	thread_set_state(thread, IPOSIX_THREAD_STATE_STOP);
	iposix_cond_wake_all(thread->cond);
	imutex_unlock(&thread->lock);
	// nothing of *thread is touched past this point: its owner may free it
	iposix_thread_self = NULL;
	return NULL;
}

// Reaps the ended platform thread; called under thread->lock with the
// state stopped, when the body has already left the lock for good.
static void iposix_thread_reap(iPosixThread *thread)
{
	// joinable makes the platform join happen once per started thread; a second reap does nothing.
	if (thread->joinable) {
		pthread_join(thread->th, NULL);
		thread->joinable = 0;
	}
}

iPosixThread *iposix_thread_new(iPosixThreadFun target, void *obj, const char *name)
{
	if (target == NULL) return NULL;
	iPosixThread *thread = (iPosixThread *)ikmem_malloc(sizeof(*thread));
	if (thread == NULL) return NULL;
	// Zeroing first means the error path and later checks see NULL pointers and zero flags.
	memset(thread, 0, sizeof(*thread));
	thread->event = iposix_event_new();
	thread->cond = iposix_cond_new();
	if (thread->event == NULL || thread->cond == NULL) {
		if (thread->event) iposix_event_delete(thread->event);
		if (thread->cond) iposix_cond_delete(thread->cond);
		ikmem_free(thread);
		return NULL;
	}
	imutex_init(&thread->lock);
	imutex_init(&thread->critical);
	thread->state = IPOSIX_THREAD_STATE_STOP;
	thread->priority = IPOSIX_THREAD_PRIO_NORMAL;
	// The default stack is 1 MiB; start raises any smaller size to the platform minimum.
	thread->stacksize = 1024 * 1024;
	thread->target = target;
	thread->obj = obj;
	thread->sig = 0;
	thread->alive = 0;
	thread->joinable = 0;
	// mask marks a live object; start, join and current refuse or ignore objects whose mask does
	// not match.
	thread->mask = IPOSIX_THREAD_MASK;
	if (name == NULL) name = "NonameThread";
	// Names longer than 63 characters are cut, and the last byte is forced to 0 because strncpy
	// leaves a cut string unterminated.
	strncpy(thread->name, name, 63);
	thread->name[63] = 0;
	return thread;
}

void iposix_thread_delete(iPosixThread *thread)
{
	if (thread == NULL) return;
	// Deleting expects a stopped thread; alive is cleared anyway, and the join reaps the platform
	// thread.
	IASSERT(thread->state == IPOSIX_THREAD_STATE_STOP);
	thread_set_alive(thread, 0);
	iposix_thread_join(thread, IINFINITE);
	iposix_event_delete(thread->event);
	iposix_cond_delete(thread->cond);
	imutex_destroy(&thread->lock);
	imutex_destroy(&thread->critical);
	// The memory is cleared before it is freed, so the mask no longer matches.
	memset(thread, 0, sizeof(*thread));
	ikmem_free(thread);
}

// Platform scheduling classes need privileges this program does not ask
// for, so the priority is recorded and otherwise left to the system.
static void iposix_thread_apply_priority(iPosixThread *thread) { (void)thread; }

int iposix_thread_start(iPosixThread *thread)
{
	if (thread == NULL) return -1;
	if (thread->target == NULL) return -2;
	imutex_lock(&thread->lock);
	// Results: -1 null, -2 no body, -3 already starting or running, -4 bad mask, -5 platform
	// create failed, -6 no check-in within 10 s, and 0 when the thread is running.
	if (thread_state(thread) != IPOSIX_THREAD_STATE_STOP) {
		imutex_unlock(&thread->lock);
		return -3;
	}
	if (thread->mask != IPOSIX_THREAD_MASK || thread->target == NULL) {
		imutex_unlock(&thread->lock);
		return -4;
	}
	// A thread that stopped earlier is joined here before th is reused for the new run.
	iposix_thread_reap(thread);
	// The event is reset before the new thread can set it, so a stale signal cannot pass for this
	// run's check-in.
	iposix_event_reset(thread->event);
	thread_set_state(thread, IPOSIX_THREAD_STATE_STARTING);
	// alive must be set before the body's loop first tests it, or the body would return at once.
	thread_set_alive(thread, 1);

	pthread_attr_t attr;
	pthread_attr_init(&attr);
	size_t stack = thread->stacksize;
	if (stack < (size_t)PTHREAD_STACK_MIN) stack = PTHREAD_STACK_MIN;
	pthread_attr_setstacksize(&attr, stack);
	int hr = pthread_create(&thread->th, &attr, iposix_thread_entry, thread);
	pthread_attr_destroy(&attr);
	if (hr != 0) {
		thread_set_alive(thread, 0);
		thread_set_state(thread, IPOSIX_THREAD_STATE_STOP);
		imutex_unlock(&thread->lock);
		return -5;
	}
	thread->joinable = 1;

	// lock stays held during this wait; the new thread can still check in, since it takes lock
	// only when its body ends.
	iposix_event_wait(thread->event, 10000);
	if (thread_state(thread) == IPOSIX_THREAD_STATE_RUNNING) {
		iposix_thread_apply_priority(thread);
		imutex_unlock(&thread->lock);
		return 0;
	}

	// The thread never checked in: it cannot be terminated, so it is told
	// not to run its body and joined once it gets going.
	thread_set_alive(thread, 0);
	imutex_unlock(&thread->lock);
	// lock is released before joining so that the body's exit path, which takes lock, can finish.
	pthread_join(thread->th, NULL);
	imutex_lock(&thread->lock);
	thread->joinable = 0;
	thread_set_state(thread, IPOSIX_THREAD_STATE_STOP);
	imutex_unlock(&thread->lock);
	return -6;
}

int iposix_thread_join(iPosixThread *thread, IUINT32 millisec)
{
	if (thread == NULL) return -1;
	if (thread->target == NULL) return -2;
	if (thread->mask != IPOSIX_THREAD_MASK) return -3;
	// A thread cannot wait for its own end, so this returns -4 instead of blocking for ever.
	if (iposix_thread_self == thread) return -4;
	imutex_lock(&thread->lock);
	// A stopped thread only needs reaping; this also covers a thread that was never started.
	if (thread_state(thread) == IPOSIX_THREAD_STATE_STOP) {
		iposix_thread_reap(thread);
		imutex_unlock(&thread->lock);
		return 0;
	}
	if (millisec == IINFINITE) {
		while (thread_state(thread) != IPOSIX_THREAD_STATE_STOP)
			iposix_cond_sleep_cs(thread->cond, &thread->lock);
	} else {
		// Timed joins use the same monotonic budget and 10 s sleep slices as the other timed
		// waits.
		IINT64 start = imonotonic_ms();
		while (thread_state(thread) != IPOSIX_THREAD_STATE_STOP) {
			IINT64 elapsed = imonotonic_ms() - start;
			if (elapsed >= (IINT64)millisec) break;
			IINT64 remain = (IINT64)millisec - elapsed;
			if (remain > 10000) remain = 10000;
			iposix_cond_sleep_cs_time(thread->cond, &thread->lock, (IUINT32)remain);
		}
	}
	// -6 means the time ran out with the body still running.
	int result = -6;
	if (thread_state(thread) == IPOSIX_THREAD_STATE_STOP) {
		iposix_thread_reap(thread);
		result = 0;
	}
	iposix_cond_wake_all(thread->cond);
	imutex_unlock(&thread->lock);
	return result;
}

// Cooperative: the body is told to stop and given up to 10 s to return.
int iposix_thread_cancel(iPosixThread *thread)
{
	if (thread == NULL) return -1;
	if (thread->target == NULL) return -2;
	thread_set_alive(thread, 0);
	// Called from the thread itself, only the flag is cleared; the body ends once its current
	// round returns.
	if (iposix_thread_self == thread) return 0;
	if (thread_state(thread) == IPOSIX_THREAD_STATE_STOP) return 0;
	// Otherwise it waits up to 10 s; -4 means the body did not return in time, though it stays
	// flagged to stop.
	return iposix_thread_join(thread, 10000) == 0 ? 0 : -4;
}

iPosixThread *iposix_thread_current(void)
{
	iPosixThread *thread = iposix_thread_self;
	if (thread == NULL) return NULL;
	// The thread-local pointer is used only while its object still carries the mask and a body.
	if (thread->mask != IPOSIX_THREAD_MASK || thread->target == NULL) return NULL;
	return thread;
}

void iposix_thread_set_notalive(iPosixThread *thread)
{
	// A NULL argument means the calling thread; these helpers do nothing or fail when called
	// outside a named thread.
	if (thread == NULL) thread = iposix_thread_current();
	if (thread == NULL) return;
	thread_set_alive(thread, 0);
}

int iposix_thread_is_running(iPosixThread *thread)
{
	if (thread == NULL) thread = iposix_thread_current();
	if (thread == NULL) return 0;
	return thread_state(thread) != IPOSIX_THREAD_STATE_STOP ? 1 : 0;
}

int iposix_thread_set_signal(iPosixThread *thread, int sig)
{
	if (thread == NULL) thread = iposix_thread_current();
	if (thread == NULL) return -1;
	// sig is guarded by critical, a separate lock, so setting it never waits behind a start or
	// join that holds lock.
	imutex_lock(&thread->critical);
	thread->sig = sig;
	imutex_unlock(&thread->critical);
	return 0;
}

int iposix_thread_get_signal(iPosixThread *thread)
{
	if (thread == NULL) thread = iposix_thread_current();
	if (thread == NULL) return -1;
	imutex_lock(&thread->critical);
	int sig = thread->sig;
	imutex_unlock(&thread->critical);
	return sig;
}

const char *iposix_thread_get_name(iPosixThread *thread)
{
	if (thread == NULL) thread = iposix_thread_current();
	if (thread == NULL) return NULL;
	return thread->name;
}

int iposix_thread_set_priority(iPosixThread *thread, int priority)
{
	if (thread == NULL) return -1;
	imutex_lock(&thread->lock);
	int result = -2;
	// Priority and stack size change only while the thread is stopped; otherwise -2 is returned
	// and the old value stays.
	if (thread_state(thread) == IPOSIX_THREAD_STATE_STOP) {
		thread->priority = priority;
		result = 0;
	}
	imutex_unlock(&thread->lock);
	return result;
}

int iposix_thread_set_stack(iPosixThread *thread, int stacksize)
{
	if (thread == NULL) return -1;
	imutex_lock(&thread->lock);
	int result = -2;
	if (thread_state(thread) == IPOSIX_THREAD_STATE_STOP) {
		thread->stacksize = (IUINT32)stacksize;
		result = 0;
	}
	imutex_unlock(&thread->lock);
	return result;
}

int iposix_thread_affinity(iPosixThread *thread, unsigned int cpumask)
{
	if (thread == NULL || cpumask == 0) return -1;
	imutex_lock(&thread->lock);
	int result = 0;
	// The mask is applied only to a running thread; a stopped one returns 0 and keeps nothing for
	// later. Bits 0 to 31 map to CPUs 0 to 31, so 0x5 allows CPUs 0 and 2.
	if (thread_state(thread) == IPOSIX_THREAD_STATE_RUNNING) {
		cpu_set_t set;
		CPU_ZERO(&set);
		for (int i = 0; i < 32; i++) {
			if (cpumask & (1u << i)) CPU_SET(i, &set);
		}
		if (pthread_setaffinity_np(thread->th, sizeof(set), &set) != 0) result = -2;
	}
	imutex_unlock(&thread->lock);
	return result;
}

//=====================================================================
// Timers
//=====================================================================
iPosixTimer *iposix_timer_new(void)
{
	iPosixTimer *timer = (iPosixTimer *)ikmem_malloc(sizeof(*timer));
	if (timer == NULL) return NULL;
	// signal, started and the timing fields all begin at zero, so a new timer is stopped and
	// unsignalled.
	memset(timer, 0, sizeof(*timer));
	timer->wait = iposix_cond_new();
	if (timer->wait == NULL) {
		ikmem_free(timer);
		return NULL;
	}
	imutex_init(&timer->lock);
	return timer;
}

void iposix_timer_delete(iPosixTimer *timer)
{
	if (timer == NULL) return;
	iposix_cond_delete(timer->wait);
	imutex_destroy(&timer->lock);
	ikmem_free(timer);
}

int iposix_timer_start(iPosixTimer *timer, IUINT32 delay, int periodic)
{
	imutex_lock(&timer->lock);
	IINT64 now = imonotonic_ms();
	timer->start = now;
	// slap is the next expiry in monotonic milliseconds; a periodic timer moves it forward by
	// delay on each expiry.
	timer->slap = now + delay;
	timer->delay = delay;
	timer->periodic = periodic;
	timer->started = 1;
	// Waiters are woken so they plan again around the new expiry.
	iposix_cond_wake_all(timer->wait);
	imutex_unlock(&timer->lock);
	return 0;
}

void iposix_timer_stop(iPosixTimer *timer)
{
	imutex_lock(&timer->lock);
	timer->started = 0;
	// A stopped timer ends waits only through iposix_timer_set or the waiter's own deadline.
	iposix_cond_wake_all(timer->wait);
	imutex_unlock(&timer->lock);
}

void iposix_timer_set(iPosixTimer *timer)
{
	imutex_lock(&timer->lock);
	// signal ends one wait at once, whether or not the timer runs.
	timer->signal = 1;
	iposix_cond_wake_all(timer->wait);
	imutex_unlock(&timer->lock);
}

void iposix_timer_reset(iPosixTimer *timer)
{
	imutex_lock(&timer->lock);
	timer->signal = 0;
	imutex_unlock(&timer->lock);
}

int iposix_timer_wait_time(iPosixTimer *timer, IUINT32 millisec)
{
	imutex_lock(&timer->lock);
	bool forever = (millisec == IINFINITE);
	// deadline is not used when waiting for ever.
	IINT64 deadline = imonotonic_ms() + (forever ? 0 : (IINT64)millisec);
	int result = 0;
	for (;;) {
		IINT64 now = imonotonic_ms();
		// Example: delay 100 started at 0 expires at 100, 200 and so on; a waiter arriving at 250
		// returns at once and moves slap to 200, and its next call returns at once again with slap
		// 300, so missed expiries come back to back; only a lag over delay times 1000 ms drops
		// them by setting slap to now.
		if (timer->started) {
			// a waiter that was away long does not get a burst of expiries
			if (now - timer->slap > (IINT64)timer->delay * 1000) timer->slap = now;
			if (timer->signal) {
				timer->signal = 0;
				result = 1;
				break;
			}
			if (now >= timer->slap) {
				// Periodic expiries advance slap by exactly delay to keep the cadence; a one-shot
				// timer stops after firing.
				if (timer->periodic) timer->slap += timer->delay;
				else timer->started = 0;
				result = 1;
				break;
			}
			IINT64 wake = timer->slap;
			if (!forever) {
				if (now >= deadline) break;
				// The sleep ends at whichever comes first, the expiry or the caller's deadline,
				// and is capped at 10 s per slice.
				if (deadline < wake) wake = deadline;
			}
			IINT64 span = wake - now;
			if (span > 10000) span = 10000;
			iposix_cond_sleep_cs_time(timer->wait, &timer->lock, (IUINT32)span);
		} else {
			if (timer->signal) {
				timer->signal = 0;
				result = 1;
				break;
			}
			if (forever) {
				iposix_cond_sleep_cs(timer->wait, &timer->lock);
				continue;
			}
			// Returns 0 at the deadline when neither a signal nor an expiry came.
			if (now >= deadline) break;
			IINT64 span = deadline - now;
			if (span > 10000) span = 10000;
			iposix_cond_sleep_cs_time(timer->wait, &timer->lock, (IUINT32)span);
		}
	}
	imutex_unlock(&timer->lock);
	return result;
}

int iposix_timer_wait(iPosixTimer *timer) { return iposix_timer_wait_time(timer, IINFINITE); }

//=====================================================================
// Semaphores
//=====================================================================
iPosixSemaphore *iposix_sem_new(iulong maximum)
{
	iPosixSemaphore *sem = (iPosixSemaphore *)ikmem_malloc(sizeof(*sem));
	if (sem == NULL) return NULL;
	sem->cond_not_full = iposix_cond_new();
	sem->cond_not_empty = iposix_cond_new();
	if (sem->cond_not_full == NULL || sem->cond_not_empty == NULL) {
		if (sem->cond_not_full) iposix_cond_delete(sem->cond_not_full);
		if (sem->cond_not_empty) iposix_cond_delete(sem->cond_not_empty);
		ikmem_free(sem);
		return NULL;
	}
	imutex_init(&sem->lock);
	sem->value = 0;
	sem->maximum = maximum;
	return sem;
}

void iposix_sem_delete(iPosixSemaphore *sem)
{
	if (sem == NULL) return;
	iposix_cond_delete(sem->cond_not_full);
	iposix_cond_delete(sem->cond_not_empty);
	imutex_destroy(&sem->lock);
	ikmem_free(sem);
}

// Waits on cond while ready(sem) is false; for ever or up to millisec.
static void iposix_sem_await(iPosixSemaphore *sem, iConditionVariable *cond,
	bool (*ready)(const iPosixSemaphore *), IUINT32 millisec)
{
	if (millisec == IINFINITE) {
		while (!ready(sem)) iposix_cond_sleep_cs(cond, &sem->lock);
		return;
	}
	IINT64 start = imonotonic_ms();
	while (!ready(sem)) {
		IINT64 elapsed = imonotonic_ms() - start;
		if (elapsed >= (IINT64)millisec) break;
		IINT64 remain = (IINT64)millisec - elapsed;
		if (remain > 10000) remain = 10000;
		iposix_cond_sleep_cs_time(cond, &sem->lock, (IUINT32)remain);
	}
}

static bool sem_not_full(const iPosixSemaphore *s) { return s->value < s->maximum; }
static bool sem_not_empty(const iPosixSemaphore *s) { return s->value > 0; }

iulong iposix_sem_post(iPosixSemaphore *sem, iulong count, IUINT32 millisec,
	iPosixSemHook hook, void *arg)
{
	// Returns the number of units actually added: with maximum 10 and value 7, a post of 5 adds 3
	// and returns 3; a timed-out wait with no room returns 0.
	if (count == 0) return 0;
	imutex_lock(&sem->lock);
	iposix_sem_await(sem, sem->cond_not_full, sem_not_full, millisec);
	iulong amount = 0;
	if (sem->value < sem->maximum) {
		amount = sem->maximum - sem->value;
		if (amount > count) amount = count;
		sem->value += amount;
		// The hook runs with the semaphore lock held, after the value has changed.
		if (hook) hook(amount, arg);
		iposix_cond_wake_all(sem->cond_not_empty);
	}
	imutex_unlock(&sem->lock);
	return amount;
}

iulong iposix_sem_wait(iPosixSemaphore *sem, iulong count, IUINT32 millisec,
	iPosixSemHook hook, void *arg)
{
	if (count == 0) return 0;
	imutex_lock(&sem->lock);
	iposix_sem_await(sem, sem->cond_not_empty, sem_not_empty, millisec);
	iulong amount = 0;
	if (sem->value > 0) {
		// Takes what is there, up to count: with value 2 and count 5 it removes 2 and returns 2.
		amount = sem->value < count ? sem->value : count;
		sem->value -= amount;
		if (hook) hook(amount, arg);
		iposix_cond_wake_all(sem->cond_not_full);
	}
	imutex_unlock(&sem->lock);
	return amount;
}

iulong iposix_sem_peek(iPosixSemaphore *sem, iulong count, IUINT32 millisec,
	iPosixSemHook hook, void *arg)
{
	if (count == 0) return 0;
	imutex_lock(&sem->lock);
	iposix_sem_await(sem, sem->cond_not_empty, sem_not_empty, millisec);
	// Peek reports what a wait could take, without removing it and without waking posters.
	iulong amount = sem->value < count ? sem->value : count;
	if (amount > 0 && hook) hook(amount, arg);
	imutex_unlock(&sem->lock);
	return amount;
}

iulong iposix_sem_value(iPosixSemaphore *sem)
{
	imutex_lock(&sem->lock);
	iulong value = sem->value;
	imutex_unlock(&sem->lock);
	return value;
}

//=====================================================================
// Packed date-time
//=====================================================================
void iposix_date_make(IINT64 *datetime, int year, int mon, int mday, int wday,
	int hour, int min, int sec, int ms)
{
	IUINT64 d = 0;
	// Bit layout: year 48-63, month 35-38, day 30-34, weekday 27-29, hour 22-26, minute 16-21,
	// second 10-15, milliseconds 0-9; bits 39 to 47 stay zero. Each field is masked to its width,
	// so an ms of 1500 is stored as 476.
	d |= ((IUINT64)(year & 0xffff)) << 48;
	d |= ((IUINT64)(mon & 15)) << 35;
	d |= ((IUINT64)(mday & 31)) << 30;
	d |= ((IUINT64)(wday & 7)) << 27;
	d |= ((IUINT64)(hour & 31)) << 22;
	d |= ((IUINT64)(min & 63)) << 16;
	d |= ((IUINT64)(sec & 63)) << 10;
	d |= ((IUINT64)(ms & 1023));
	*datetime = (IINT64)d;
}

void iposix_datetime(int utc, IINT64 *datetime)
{
	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	time_t t = ts.tv_sec;
	struct tm tm;
	if (utc) gmtime_r(&t, &tm);
	else localtime_r(&t, &tm);
	// struct tm counts years from 1900 and months from 0, so both are shifted; the milliseconds
	// come from the same clock reading as the seconds.
	iposix_date_make(datetime, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday,
		tm.tm_hour, tm.tm_min, tm.tm_sec, (int)(ts.tv_nsec / 1000000));
}

// Indexed by weekday, with 0 for Sunday as in struct tm.
static const char *iposix_week_long[7] = {
	"Sunday",
	"Monday",
	"Tuesday",
	"Wednesday",
	"Thurday",
	"Friday",
	"Saturday",
};
static const char *iposix_week_short[7] = {"Sun", "Mon", "Tus", "Wed", "Thu", "Fri", "Sat"};
// Indexed by month minus 1.
static const char *iposix_month_long[12] = {
	"January",
	"February",
	"March",
	"April",
	"May",
	"June",
	"July",
	"August",
	"September",
	"October",
	"November",
	"December",
};
static const char *iposix_month_short[12] = {
	"Jan",
	"Feb",
	"Mar",
	"Apr",
	"May",
	"Jun",
	"Jul",
	"Aug",
	"Sep",
	"Oct",
	"Nov",
	"Dec",
};

char *iposix_date_format(const char *fmt, IINT64 datetime, char *dst)
{
	static thread_local char buffer[1024];
	// A dst from the caller gets no bound, so it must hold the whole result; without dst the text
	// goes to a per-thread buffer of up to 1023 characters, which the next call on that thread
	// overwrites.
	size_t limit = (size_t)-1;
	if (dst == NULL) {
		dst = buffer;
		limit = sizeof(buffer) - 1;
	}
	size_t pos = 0;
	auto put = [&](const char *text) {
		for (; *text && pos < limit; text++) dst[pos++] = *text;
	};
	auto putc = [&](char c) {
		if (pos < limit) dst[pos++] = c;
	};
	char num[32];
	// Numbers are formatted into num first so they pass through the same bounds check as the other
	// text.
	auto putn = [&](const char *f, int v) {
		snprintf(num, sizeof(num), f, v);
		put(num);
	};
	int year = iposix_time_year(datetime);
	int mon = iposix_time_mon(datetime);
	int wday = iposix_time_wday(datetime);
	int hour = iposix_time_hour(datetime);
	// names of out-of-range fields come out empty rather than read past the tables
	const char *wlong = wday < 7 ? iposix_week_long[wday] : "";
	const char *wshort = wday < 7 ? iposix_week_short[wday] : "";
	const char *mlong = (mon >= 1 && mon <= 12) ? iposix_month_long[mon - 1] : "";
	const char *mshort = (mon >= 1 && mon <= 12) ? iposix_month_short[mon - 1] : "";
	for (const char *p = fmt; *p; p++) {
		if (*p != '%') {
			putc(*p);
			continue;
		}
		char c = p[1];
		// A lone % at the end of fmt is copied as it is.
		if (c == 0) {
			putc('%');
			break;
		}
		p++;
		switch (c) {
		case 'Y': putn("%04d", year); break;
		case 'y': putn("%02d", year % 100); break;
		case 'm': putn("%02d", mon); break;
		case 'd': putn("%02d", iposix_time_mday(datetime)); break;
		case 'H': putn("%02d", hour); break;
		// 12-hour value without any offset: hour 15 prints 03.
		case 'h': putn("%02d", hour % 12); break;
		case 'M': putn("%02d", iposix_time_min(datetime)); break;
		case 'S':
		case 's': putn("%02d", iposix_time_sec(datetime)); break;
		case 'D': putn("%02d", wday); break;
		case 'F':
		case 'f': putn("%03d", iposix_time_ms(datetime)); break;
		case 'P':
		case 'p': put(hour > 11 ? "PM" : "AM"); break;
		case 'A': put(wlong); break;
		case 'a': put(wshort); break;
		case 'B': put(mlong); break;
		case 'b': put(mshort); break;
		case '%': putc('%'); break;
		// Unknown specifiers are copied through unchanged, so %q prints %q.
		default:
			putc('%');
			putc(c);
			break;
		}
	}
	// The text is always terminated: pos never passes limit, and the internal buffer keeps one
	// byte for the 0 after 1023 characters.
	dst[pos] = 0;
	return dst;
}
