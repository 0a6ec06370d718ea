// Clocks, events, conditions, locks, named threads, timers, semaphores and
// the packed date-time.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

#include "system/inetbase.h"

namespace {

// Polls cond every millisecond, giving up after about ten seconds.
template <typename F>
bool eventually(F cond)
{
	for (int i = 0; i < 10000; i++) {
		if (cond()) return true;
		isleep(1);
	}
	// One last check after the final sleep, so a condition met on the last millisecond still
	// counts.
	return cond();
}

// Reads a field under the lock's own mutex, so the test does not race the threads that update it.
template <typename T>
T locked_read(IMUTEX_TYPE *mutex, const T *field)
{
	imutex_lock(mutex);
	T value = *field;
	imutex_unlock(mutex);
	return value;
}

}  // namespace

//---------------------------------------------------------------------
// Clocks
//---------------------------------------------------------------------
TEST(Clock, MillisecondAndMicrosecondClocksAgree)
{
	IINT64 ms = iclock64();
	IINT64 us = iclockrt();
	IUINT32 low = iclock();
	EXPECT_GT(ms, (IINT64)1500000000000LL);  // after 2017: counted from 1970
	// The microsecond clock, scaled to milliseconds, must lie within 5 seconds of iclock64.
	EXPECT_LT(us / 1000 - ms, 5000);
	// iclock is iclock64 cut to 32 bits; compared as a signed difference
	EXPECT_LT((IINT32)(low - (IUINT32)ms), 5000);
	EXPECT_GE((IINT32)(low - (IUINT32)ms), 0);
	long sec = 0;
	itimeofday(&sec, NULL);
	// Both pointers may be null; the call must simply return.
	itimeofday(NULL, NULL);
	EXPECT_GT(sec, 1500000000L);
}

TEST(Clock, FixedIntervalAdvancesByWholeIntervalEvenWhenLate)
{
	IUINT32 t = 0;
	ifix_interval_start(&t);
	t -= 1000;  // a round that ran long must not stretch the schedule
	IUINT32 before = t;
	// From a mark 1000 ms behind, one call must move it by exactly the interval of 100, leaving it
	// still behind the current time rather than snapping to it.
	ifix_interval_running(&t, 100);
	EXPECT_EQ(t - before, 100u);
}

TEST(Once, RunsExactlyOnceAcrossThreads)
{
	// Static because ithread_once is given a lambda without captures, which it needs in order to
	// convert to a plain function pointer.
	static std::atomic<int> runs;
	runs = 0;
	volatile int control = 0;
	std::vector<std::thread> threads;
	for (int i = 0; i < 8; i++) {
		threads.emplace_back([&] {
			ithread_once(&control, [] {
				// The 5 ms sleep keeps the body running long enough for other threads to arrive
				// and find it in progress.
				isleep(5);
				runs++;
			});
			// a caller that found it running returns only once it is done
			EXPECT_EQ(runs.load(), 1);
		});
	}
	for (auto &t : threads) t.join();
	EXPECT_EQ(runs.load(), 1);
	// After the body has finished, control is expected to hold 2.
	EXPECT_EQ(control, 2);
}

TEST(PlainThread, CreateAndJoin)
{
	// Static for the same reason: ithread_create gets a captureless lambda, and the argument
	// travels through the void pointer.
	static std::atomic<int> seen;
	seen = 0;
	ithread_t id;
	int value = 41;
	// Stack size 0 here; the second thread asks for 256 KiB.
	ASSERT_EQ(ithread_create(
				  &id, [](void *p) { seen = *(int *)p + 1; }, 0, &value),
		0);
	// join waits for the body, so seen is read only after it has been written.
	EXPECT_EQ(ithread_join(id), 0);
	EXPECT_EQ(seen.load(), 42);
	// no forced termination on this platform, and it says so
	ithread_t other;
	ASSERT_EQ(ithread_create(
				  &other, [](void *) {}, 256 * 1024, NULL),
		0);
	EXPECT_EQ(ithread_kill(other), -1);
	// The thread is still joined so it is not left running.
	EXPECT_EQ(ithread_join(other), 0);
}

//---------------------------------------------------------------------
// Conditions and events
//---------------------------------------------------------------------
TEST(Condition, TimedSleepReportsTimeoutAndWake)
{
	iConditionVariable *cond = iposix_cond_new();
	ASSERT_NE(cond, nullptr);
	IMUTEX_TYPE mutex;
	imutex_init(&mutex);

	imutex_lock(&mutex);
	// Nothing wakes this sleep, so it runs out after 10 ms and returns 0; the mutex is held around
	// it.
	EXPECT_EQ(iposix_cond_sleep_cs_time(cond, &mutex, 10), 0);
	imutex_unlock(&mutex);

	bool flag = false;
	std::thread waker([&] {
		imutex_lock(&mutex);
		flag = true;
		iposix_cond_wake_all(cond);
		imutex_unlock(&mutex);
	});
	imutex_lock(&mutex);
	// woke starts at 1 because the waker may set flag before this thread reaches the loop, in
	// which case no sleep happens; the loop also sleeps again after any wakeup that finds flag
	// still false.
	int woke = 1;
	while (!flag) woke = iposix_cond_sleep_cs_time(cond, &mutex, 60000);
	imutex_unlock(&mutex);
	waker.join();
	EXPECT_EQ(woke, 1);
	imutex_destroy(&mutex);
	iposix_cond_delete(cond);
}

TEST(Event, AutoResetTakesTheFlag)
{
	iEventPosix *e = iposix_event_new();
	ASSERT_NE(e, nullptr);
	// A new event starts unset, so a zero-timeout wait fails.
	EXPECT_EQ(iposix_event_wait(e, 0), 0);
	iposix_event_set(e);
	EXPECT_EQ(iposix_event_wait(e, 0), 1);
	EXPECT_EQ(iposix_event_wait(e, 0), 0);   // taken by the first wait
	EXPECT_EQ(iposix_event_wait(e, 10), 0);  // time-out
	iposix_event_set(e);
	// reset clears a pending set, so the next wait finds nothing.
	iposix_event_reset(e);
	EXPECT_EQ(iposix_event_wait(e, 0), 0);

	std::thread setter([&] { iposix_event_set(e); });
	// Either order works: if setter runs first the flag is waiting, otherwise the infinite wait is
	// woken.
	EXPECT_EQ(iposix_event_wait(e, IINFINITE), 1);
	setter.join();
	iposix_event_delete(e);
}

TEST(EventDeathTest, NullEventIsACallerError)
{
	// The death test matches the text of the failed assertion.
	EXPECT_DEATH(iposix_event_set(NULL), "event && event->cond");
}

//---------------------------------------------------------------------
// Reader/writer lock
//---------------------------------------------------------------------
TEST(RwLock, WaitingWriterGoesBeforeNewReaders)
{
	iRwLockPosix *rw = iposix_rwlock_new();
	ASSERT_NE(rw, nullptr);
	// g is the generic lock inside, whose counters show when each thread has blocked.
	iRwLockGeneric *g = &rw->rwlock;
	std::vector<char> order;
	std::mutex order_lock;
	auto note = [&](char c) {
		std::lock_guard<std::mutex> guard(order_lock);
		order.push_back(c);
	};

	iposix_rwlock_r_lock(rw);  // first reader holds the lock
	std::thread writer([&] {
		iposix_rwlock_w_lock(rw);
		note('W');
		iposix_rwlock_w_unlock(rw);
	});
	// Waiting until the writer is counted as waiting makes sure it queued before the second reader
	// starts.
	EXPECT_TRUE(eventually([&] { return locked_read(&g->mutex, &g->writers_waiting) == 1u; }));
	std::thread reader([&] {
		iposix_rwlock_r_lock(rw);
		note('R');
		iposix_rwlock_r_unlock(rw);
	});
	// The second reader must block behind the waiting writer even though only a reader holds the
	// lock.
	EXPECT_TRUE(eventually([&] { return locked_read(&g->mutex, &g->readers_waiting) == 1u; }));
	// Releasing the first reader lets the waiting writer in ahead of the blocked reader, so the
	// order recorded is W then R.
	iposix_rwlock_r_unlock(rw);
	writer.join();
	reader.join();
	EXPECT_EQ(std::string(order.begin(), order.end()), "WR");
	iposix_rwlock_delete(rw);
}

TEST(RwLock, WritersExcludeReaders)
{
	iRwLockPosix *rw = iposix_rwlock_new();
	ASSERT_NE(rw, nullptr);
	long a = 0, b = 0;
	std::atomic<int> torn(0);
	std::vector<std::thread> threads;
	for (int i = 0; i < 4; i++) {
		threads.emplace_back([&, i] {
			for (int n = 0; n < 2000; n++) {
				// Threads 0 and 2 write, 1 and 3 read; two writers times 2000 increments gives
				// 4000.
				if (i % 2 == 0) {
					iposix_rwlock_w_lock(rw);
					a++;
					b++;
					iposix_rwlock_w_unlock(rw);
				} else {
					iposix_rwlock_r_lock(rw);
					// a and b are bumped together under the write lock, so a reader seeing them
					// differ would have run during a write.
					if (a != b) torn++;
					iposix_rwlock_r_unlock(rw);
				}
			}
		});
	}
	for (auto &t : threads) t.join();
	EXPECT_EQ(torn.load(), 0);
	EXPECT_EQ(a, 4000);
	iposix_rwlock_delete(rw);
}

//---------------------------------------------------------------------
// Named threads
//---------------------------------------------------------------------
namespace {

struct Body {
	// Counts calls to body_fn; the thread calls the body again each time it returns nonzero.
	std::atomic<int> calls{0};
	// When 0, body_fn returns 0 and the thread stops after that call.
	int keep_going = 1;
	// Starts at 1 so the expected -4 can only come from the self-join.
	std::atomic<int> join_self{1};
	iPosixThread *self = nullptr;
	std::string name_seen;
	int signal_seen = 0;
};

int body_fn(void *p)
{
	Body *b = (Body *)p;
	int n = ++b->calls;
	// Only the first call probes the thread API from inside the thread; later calls just loop.
	if (n == 1) {
		b->self = iposix_thread_current();
		b->join_self = iposix_thread_join(b->self, IINFINITE);
		// NULL selects the calling named thread for the signal and name calls.
		iposix_thread_set_signal(NULL, 7);
		b->signal_seen = iposix_thread_get_signal(NULL);
		const char *name = iposix_thread_get_name(NULL);
		b->name_seen = name ? name : "";
	}
	// Returns 1 after a 1 ms pause to ask for another call, 0 to end.
	if (!b->keep_going) return 0;
	isleep(1);
	return 1;
}

}  // namespace

TEST(NamedThread, BodyReturningZeroRunsOnce)
{
	Body b;
	b.keep_going = 0;
	iPosixThread *t = iposix_thread_new(body_fn, &b, "worker");
	ASSERT_NE(t, nullptr);
	ASSERT_EQ(iposix_thread_start(t), 0);
	EXPECT_EQ(iposix_thread_join(t, IINFINITE), 0);
	EXPECT_EQ(b.calls.load(), 1);
	// iposix_thread_current inside the body returned the very handle the test created.
	EXPECT_EQ(b.self, t);
	EXPECT_EQ(b.join_self.load(), -4);  // joining itself is refused
	EXPECT_EQ(b.name_seen, "worker");
	EXPECT_EQ(b.signal_seen, 7);
	// After join the thread reports not running.
	EXPECT_EQ(iposix_thread_is_running(t), 0);
	EXPECT_EQ(iposix_thread_current(), nullptr);  // not a named thread here
	// a stopped thread can be started again
	ASSERT_EQ(iposix_thread_start(t), 0);
	EXPECT_EQ(iposix_thread_join(t, IINFINITE), 0);
	EXPECT_EQ(b.calls.load(), 2);
	iposix_thread_delete(t);
}

TEST(NamedThread, BodyReturningOneRunsUntilNotAlive)
{
	Body b;
	iPosixThread *t = iposix_thread_new(body_fn, &b, NULL);
	ASSERT_NE(t, nullptr);
	EXPECT_STREQ(iposix_thread_get_name(t), "NonameThread");
	ASSERT_EQ(iposix_thread_start(t), 0);
	ASSERT_TRUE(eventually([&] { return b.calls.load() >= 3; }));
	// Starting a thread that is already running returns -3.
	EXPECT_EQ(iposix_thread_start(t), -3);
	// Join with timeout 0 on a thread still running returns -6.
	EXPECT_EQ(iposix_thread_join(t, 0), -6);
	EXPECT_EQ(iposix_thread_is_running(t), 1);
	// Priority and stack size cannot be changed while running (-2) but can once it has stopped.
	EXPECT_EQ(iposix_thread_set_priority(t, IPOSIX_THREAD_PRIO_HIGH), -2);
	EXPECT_EQ(iposix_thread_set_stack(t, 2 * 1024 * 1024), -2);
	// An affinity mask of 0 is rejected with -1, while 1 is accepted.
	EXPECT_EQ(iposix_thread_affinity(t, 0), -1);
	EXPECT_EQ(iposix_thread_affinity(t, 1), 0);
	// set_notalive makes the thread stop after its current body call, so join returns.
	iposix_thread_set_notalive(t);
	EXPECT_EQ(iposix_thread_join(t, IINFINITE), 0);
	int calls = b.calls.load();
	isleep(5);
	// No further calls after 5 ms confirms the body is no longer being run.
	EXPECT_EQ(b.calls.load(), calls);
	EXPECT_EQ(iposix_thread_set_priority(t, IPOSIX_THREAD_PRIO_HIGH), 0);
	EXPECT_EQ(iposix_thread_set_stack(t, 2 * 1024 * 1024), 0);
	iposix_thread_delete(t);
}

TEST(NamedThread, CancelStopsALoopingBody)
{
	Body b;
	iPosixThread *t = iposix_thread_new(body_fn, &b, "loop");
	ASSERT_NE(t, nullptr);
	ASSERT_EQ(iposix_thread_start(t), 0);
	ASSERT_TRUE(eventually([&] { return b.calls.load() >= 1; }));
	// Right after cancel returns, the thread must report not running.
	EXPECT_EQ(iposix_thread_cancel(t), 0);
	EXPECT_EQ(iposix_thread_is_running(t), 0);
	iposix_thread_delete(t);
}

TEST(NamedThread, NamesAndNullArguments)
{
	const std::string seventy(70, 'x');
	struct Case {
		const char *name;
		std::string expect;
	} cases[] = {
		{seventy.c_str(), std::string(63, 'x')},
		{"", ""},
		{NULL, "NonameThread"},
	};
	// Seventy characters are cut to 63, an empty name stays empty, and only NULL gets the default
	// name.
	for (const auto &c : cases) {
		iPosixThread *t = iposix_thread_new(body_fn, NULL, c.name);
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(std::string(iposix_thread_get_name(t)), c.expect);
		iposix_thread_delete(t);
	}
	// A null body makes thread creation fail.
	EXPECT_EQ(iposix_thread_new(NULL, NULL, "x"), nullptr);
	EXPECT_EQ(iposix_thread_start(NULL), -1);
	EXPECT_EQ(iposix_thread_join(NULL, 0), -1);
	EXPECT_EQ(iposix_thread_cancel(NULL), -1);
	EXPECT_EQ(iposix_thread_set_priority(NULL, 1), -1);
	EXPECT_EQ(iposix_thread_get_signal(NULL), -1);  // not on a named thread
}

TEST(NamedThreadDeathTest, DeletingARunningThreadStops)
{
	// The threadsafe style runs the death statement in a freshly started process, needed because
	// this process already has a running thread.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	Body b;
	iPosixThread *t = iposix_thread_new(body_fn, &b, "busy");
	ASSERT_NE(t, nullptr);
	ASSERT_EQ(iposix_thread_start(t), 0);
	// Deleting before the thread has stopped trips an assertion on its state.
	EXPECT_DEATH(iposix_thread_delete(t), "thread->state == IPOSIX_THREAD_STATE_STOP");
	// In this process the thread is still running, so it is stopped and joined before the real
	// delete.
	iposix_thread_set_notalive(t);
	EXPECT_EQ(iposix_thread_join(t, IINFINITE), 0);
	iposix_thread_delete(t);
}

//---------------------------------------------------------------------
// Timers
//---------------------------------------------------------------------
TEST(Timer, OneShotExpiresOnceThenStops)
{
	iPosixTimer *t = iposix_timer_new();
	ASSERT_NE(t, nullptr);
	// A timer never started does not expire, so a zero wait returns 0.
	EXPECT_EQ(iposix_timer_wait_time(t, 0), 0);  // never started
	// Period 1 ms with last argument 0, so a single expiry.
	iposix_timer_start(t, 1, 0);
	EXPECT_EQ(iposix_timer_wait_time(t, 60000), 1);
	// Once the single expiry has fired, started is cleared and a further wait only times out.
	EXPECT_EQ(t->started, 0);
	EXPECT_EQ(iposix_timer_wait_time(t, 5), 0);
	iposix_timer_delete(t);
}

TEST(Timer, DeadlineBeforeExpiryReturnsZero)
{
	iPosixTimer *t = iposix_timer_new();
	ASSERT_NE(t, nullptr);
	// Periodic with a 600 s period, so a 5 ms wait returns 0 and the timer stays started.
	iposix_timer_start(t, 600000, 1);
	EXPECT_EQ(iposix_timer_wait_time(t, 5), 0);
	EXPECT_EQ(t->started, 1);
	iposix_timer_delete(t);
}

TEST(Timer, LateWaiterIsRebasedInsteadOfCatchingUp)
{
	iPosixTimer *t = iposix_timer_new();
	ASSERT_NE(t, nullptr);
	iposix_timer_start(t, 100, 1);
	// Moving slap back 200000 ms puts it 2000 periods of 100 ms behind.
	t->slap -= 200000;  // as if the waiter had been away for 200 s
	EXPECT_EQ(iposix_timer_wait_time(t, 0), 1);
	// one expiry, not 2000: the next lies a full period ahead
	EXPECT_EQ(iposix_timer_wait_time(t, 0), 0);
	EXPECT_EQ(iposix_timer_wait_time(t, 60000), 1);  // and it does come
	iposix_timer_delete(t);
}

TEST(Timer, SignalWakesStoppedAndStartedWaiters)
{
	iPosixTimer *t = iposix_timer_new();
	ASSERT_NE(t, nullptr);
	// set on a stopped timer makes the next wait return 1 and is consumed by it.
	iposix_timer_set(t);
	EXPECT_EQ(iposix_timer_wait_time(t, 0), 1);
	EXPECT_EQ(iposix_timer_wait_time(t, 0), 0);
	iposix_timer_set(t);
	// reset discards the pending set.
	iposix_timer_reset(t);
	EXPECT_EQ(iposix_timer_wait_time(t, 0), 0);

	iposix_timer_start(t, 600000, 0);
	std::thread setter([&] { iposix_timer_set(t); });
	// The period is 600 s, so only the other thread's set can end this untimed wait.
	EXPECT_EQ(iposix_timer_wait(t), 1);
	setter.join();
	iposix_timer_stop(t);
	iposix_timer_delete(t);
}

//---------------------------------------------------------------------
// Semaphores
//---------------------------------------------------------------------
TEST(Semaphore, PostWaitPeekAmounts)
{
	// 3 is the maximum count; the first step shows the value starts at 0.
	iPosixSemaphore *s = iposix_sem_new(3);
	ASSERT_NE(s, nullptr);
	iulong hooked = 0;
	// Captureless so it converts to the callback type; it adds each amount it is given to the
	// counter passed as arg.
	auto hook = [](iulong n, void *arg) { *(iulong *)arg += n; };
	struct Step {
		char op;  // p post, w wait, k peek
		iulong count;
		iulong result;
		iulong value_after;
	} steps[] = {
		{'p', 1, 1, 1},
		{'p', 5, 2, 3},  // only up to the maximum
		{'p', 1, 0, 3},  // full, no wait
		{'k', 2, 2, 3},  // peek takes nothing
		{'w', 2, 2, 1},
		{'w', 5, 1, 0},  // only what is there
		{'w', 1, 0, 0},  // empty, no wait
		{'k', 1, 0, 0},
		{'p', 0, 0, 0},  // a count of 0 is a no-op
	};
	iulong expect_hooked = 0;
	// Every step uses timeout 0, so none blocks, and the result is the amount actually moved.
	for (const auto &st : steps) {
		iulong r = 0;
		if (st.op == 'p') r = iposix_sem_post(s, st.count, 0, hook, &hooked);
		if (st.op == 'w') r = iposix_sem_wait(s, st.count, 0, hook, &hooked);
		if (st.op == 'k') r = iposix_sem_peek(s, st.count, 0, hook, &hooked);
		// The hook's running total must equal the sum of all amounts moved.
		expect_hooked += r;
		EXPECT_EQ(r, st.result) << st.op << st.count;
		EXPECT_EQ(iposix_sem_value(s), st.value_after) << st.op << st.count;
	}
	EXPECT_EQ(hooked, expect_hooked);
	iposix_sem_delete(s);
}

TEST(Semaphore, BlockedWaiterGetsLaterPost)
{
	iPosixSemaphore *s = iposix_sem_new(1);
	ASSERT_NE(s, nullptr);
	iulong got = 0;
	// The waiter may start before or after the post; either way it receives the one unit.
	std::thread waiter([&] { got = iposix_sem_wait(s, 1, IINFINITE, NULL, NULL); });
	iposix_sem_post(s, 1, IINFINITE, NULL, NULL);
	waiter.join();
	EXPECT_EQ(got, 1u);
	// a full semaphore lets a blocked poster in once a wait makes room
	iposix_sem_post(s, 1, 0, NULL, NULL);
	iulong posted = 0;
	// This post blocks until the main thread's wait below makes room, then adds its unit, leaving
	// the value at 1.
	std::thread poster([&] { posted = iposix_sem_post(s, 1, IINFINITE, NULL, NULL); });
	EXPECT_EQ(iposix_sem_wait(s, 1, IINFINITE, NULL, NULL), 1u);
	poster.join();
	EXPECT_EQ(posted, 1u);
	EXPECT_EQ(iposix_sem_value(s), 1u);
	iposix_sem_delete(s);
}

//---------------------------------------------------------------------
// Packed date-time
//---------------------------------------------------------------------
TEST(DateTime, FieldsPackAtTheirBits)
{
	IINT64 d = 0;
	// Arguments are year, month, day, weekday, hour, minute, second and milliseconds, matching the
	// shifts below; weekday 4 is formatted by %a as Thu.
	iposix_date_make(&d, 2020, 2, 13, 4, 9, 5, 7, 42);
	// Year from bit 48, month from 35, day from 30, weekday from 27, hour from 22, minute from 16,
	// second from 10, milliseconds in the low 10 bits.
	IINT64 expect = (2020LL << 48) | (2LL << 35) | (13LL << 30) | (4LL << 27) | (9LL << 22) |
		(5LL << 16) | (7LL << 10) | 42;
	EXPECT_EQ(d, expect);
	EXPECT_EQ(iposix_time_year(d), 2020);
	EXPECT_EQ(iposix_time_ms(d), 42);
}

TEST(DateTime, FormatTable)
{
	IINT64 thu = 0, tue = 0;
	iposix_date_make(&thu, 2020, 2, 13, 4, 9, 5, 7, 42);
	iposix_date_make(&tue, 1999, 12, 7, 2, 13, 0, 59, 3);
	struct Case {
		IINT64 when;
		const char *fmt;
		const char *expect;
	} cases[] = {
		{thu, "%Y-%m-%d %H:%M:%S.%f", "2020-02-13 09:05:07.042"},
		{thu, "%a %A", "Thu Thurday"},
		{thu, "%b %B %y %D", "Feb February 20 04"},
		{thu, "%h%p %s %F", "09AM 07 042"},
		{tue, "%h%P %a %A %b %B", "01PM Tus Tuesday Dec December"},
		{thu, "100%% %q end%", "100% %q end%"},
		{thu, "", ""},
	};
	// %h with %p or %P gives a 12-hour clock, so hour 13 prints as 01PM; %D prints the weekday
	// number, %s the seconds and %F the milliseconds; "%%" gives one percent, while an unknown
	// "%q" or a trailing "%" is copied as it is.
	for (const auto &c : cases) {
		char out[256];
		EXPECT_STREQ(iposix_date_format(c.fmt, c.when, out), c.expect) << c.fmt;
	}
	// a null destination formats into a buffer of the calling thread
	EXPECT_STREQ(iposix_date_format("%Y", thu, NULL), "2020");
}

TEST(DateTime, FormatWithNullDestinationIsBounded)
{
	std::string fmt(3000, 'a');
	// The per-thread buffer caps the result at 1023 characters plus the NUL, however long the
	// format.
	const char *out = iposix_date_format(fmt.c_str(), 0, NULL);
	EXPECT_EQ(strlen(out), 1023u);
}

TEST(DateTime, NowHasSaneFields)
{
	IINT64 utc = 0, local = 0;
	// Arguments 1 and 0 select the UTC and local readings the variable names give them.
	iposix_datetime(1, &utc);
	iposix_datetime(0, &local);
	// Both readings must have month, day, millisecond and weekday fields within their ranges.
	for (IINT64 d : {utc, local}) {
		EXPECT_GE(iposix_time_year(d), 2020);
		EXPECT_GE(iposix_time_mon(d), 1);
		EXPECT_LE(iposix_time_mon(d), 12);
		EXPECT_GE(iposix_time_mday(d), 1);
		EXPECT_LE(iposix_time_ms(d), 999);
		EXPECT_LE(iposix_time_wday(d), 6);
	}
}
