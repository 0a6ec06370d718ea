/*
 * Tests the System helpers one group at a time, and each test builds its own objects, so no state
 * passes between tests. The timing classes get their clock values and samples from the test, so
 * their results are exact. Threads, select waits and the UDP socket run for real, with bounded
 * waits. The file tests work in a private temporary folder that TempDir removes when it goes out
 * of scope. Standard error is captured wherever the code under test echoes an error there.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "network/SocketUdp.h"
#include "system/system.h"

using namespace System;

namespace {

// A private folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
	// mkdtemp creates a folder with a unique suffix in place of the Xs. If it fails, path_ stays
	// empty and the destructor skips the removal.
	TempDir()
	{
		char pattern[] = "/tmp/nc-classes-XXXXXX";
		const char *made = mkdtemp(pattern);
		path_ = made ? made : "";
	}
	~TempDir()
	{
		// The whole tree is removed through the shell, including the files the tests created.
		if (!path_.empty()) system(("rm -rf '" + path_ + "'").c_str());
	}
	// An empty name yields the folder path with a trailing slash, which a later test uses to make
	// a save fail.
	std::string file(const char *name) const { return path_ + "/" + name; }

private:
	std::string path_;
};

}  // namespace

//---------------------------------------------------------------------
// SystemError
//---------------------------------------------------------------------
TEST(SystemError, FormatsItsTextAndEchoesItOnceToStderr)
{
	// Capture spans the whole scope, so whatever the error and its copy print, whether on
	// construction or destruction, is collected. Exactly one line must appear, so the copy must
	// not echo again.
	testing::internal::CaptureStderr();
	{
		SystemError e("create Thread failed", 10003, 372, "system/system");
		SystemError copy(e);
		// The text is laid out as "file:line: error(code): message".
		EXPECT_STREQ(e.what(), "system/system:372: error(10003): create Thread failed");
		EXPECT_STREQ(copy.what(), e.what());
		EXPECT_EQ(e.code(), 10003);
		EXPECT_EQ(e.line(), 372);
		EXPECT_STREQ(e.file(), "system/system");
	}
	std::string echoed = testing::internal::GetCapturedStderr();
	EXPECT_EQ(echoed, "system/system:372: error(10003): create Thread failed\n");
}

//---------------------------------------------------------------------
// IntervalCheck
//---------------------------------------------------------------------
TEST(IntervalCheck, FiresOncePerIntervalAndSkipsMissedOnes)
{
	// A step is one clock value passed to check, plus whether that call must fire.
	struct Step {
		uint32_t now;
		bool fires;
	};
	struct Case {
		const char *name;
		uint32_t interval;
		std::vector<Step> steps;
	};
	// The first check only arms the deadline, at now + interval. Missed intervals are skipped, but
	// the deadline stays on the first one's grid. In "plain", 1350 fires once for the missed 1200
	// and 1300, and the next fire is at 1400, not 1450. In the wrap case, 0xFFFFFF00 + 100 is
	// 0xFFFFFF64. Stepping by 100 past 0x12C lands on 0x158, which is 344.
	const Case cases[] = {
		{"plain", 100, {{1000, false}, {1099, false}, {1100, true}, {1101, false}, {1350, true}, {1399, false}, {1400, true}}},
		// the 32-bit millisecond clock wraps every 49.7 days
		{"deadline past the wrap", 100, {{0xFFFFFFF0u, false}, {0xFFFFFFFFu, false}, {0x53, false}, {0x54, true}, {0xB7, false}, {0xB8, true}}},
		{"armed at the last tick", 100, {{0xFFFFFFFFu, false}, {0x62, false}, {0x63, true}}},
		{"missed intervals across the wrap", 100, {{0xFFFFFF00u, false}, {0x0000012Cu, true}, {0x00000157u, false}, {0x00000158u, true}}},
	};
	for (const Case &c : cases) {
		IntervalCheck check;
		check.start(c.interval);
		for (const Step &s : c.steps) {
			EXPECT_EQ(check.check(s.now), s.fires) << c.name << " at " << s.now;
		}
	}
}

// A checker that was never started, or was started with 0, never fires. stop disarms it, and start
// re-arms it as new.
TEST(IntervalCheck, StoppedOrZeroIntervalNeverFires)
{
	IntervalCheck never;
	EXPECT_FALSE(never.check(5000));

	IntervalCheck zero;
	zero.start(0);
	EXPECT_FALSE(zero.check(1));
	EXPECT_FALSE(zero.check(1000000));

	IntervalCheck stopped;
	stopped.start(10);
	stopped.check(0);
	stopped.stop();
	EXPECT_FALSE(stopped.check(100));
	// a restart arms again: its first check never fires
	stopped.start(10);
	EXPECT_FALSE(stopped.check(200));
	EXPECT_TRUE(stopped.check(210));
}

//---------------------------------------------------------------------
// TimeRTO
//---------------------------------------------------------------------
TEST(TimeRTO, UpdatesFollowTheSmoothingRules)
{
	// Each case lists samples fed in order and the state expected after the last one. The first
	// rows match integer updates srtt = (7*srtt + s)/8, rttval = (3*rttval + |s - srtt|)/4 and rto
	// = srtt + 4*rttval. After 100 and 200, srtt is 900/8 = 112, rttval is 250/4 = 62, and rto is
	// 112 + 248 = 360. Samples of 0 or below expect srtt 1 and rto 3. A sample over 60000 is
	// ignored, leaving the state as it was.
	struct Case {
		std::vector<int> samples;
		int srtt, rttval, rto;
	};
	const Case cases[] = {
		{{100}, 100, 50, 300},
		{{100, 200}, 112, 62, 360},
		{{0}, 1, 0, 3},
		{{-5}, 1, 0, 3},
		{{1, 1}, 1, 0, 3},
		// over a minute: a stale or forged stamp, refused before it overflows
		{{2000000000, 2000000000}, 0, 0, 0},
		{{100, 60001}, 100, 50, 300},
		{{60000, 60000}, 60000, 22500, 150000},
	};
	for (const Case &c : cases) {
		TimeRTO rto;
		int last = 0;
		// update's return value must equal the stored rx_rto after each sample.
		for (int s : c.samples) last = rto.update(s);
		EXPECT_EQ(rto.rx_srtt, c.srtt);
		EXPECT_EQ(rto.rx_rttval, c.rttval);
		EXPECT_EQ(rto.rx_rto, c.rto);
		EXPECT_EQ(last, c.rto);
		EXPECT_EQ(rto.rto(), c.rto);
		EXPECT_EQ(rto.rtt(), c.srtt);
	}
	// After reset, the next sample counts as a first one: 40 gives a variance of 20 and an rto of
	// 40 + 80.
	TimeRTO r;
	r.update(100);
	r.reset();
	EXPECT_EQ(r.update(40), 40 + 4 * 20);
}

//---------------------------------------------------------------------
// CriticalSection
//---------------------------------------------------------------------
TEST(CriticalSection, IsRecursiveAndReleasedByItsScope)
{
	// The same thread enters twice. The other thread can take the section only if both scopes
	// released it on exit; otherwise join would hang.
	CriticalSection cs;
	{
		CriticalScope outer(cs);
		CriticalScope inner(cs);
	}
	std::atomic<bool> taken(false);
	std::thread other([&] {
		CriticalScope scope(cs);
		taken = true;
	});
	other.join();
	EXPECT_TRUE(taken);
}

//---------------------------------------------------------------------
// MessageQueue (on a node pool, so messages span pool pages)
//---------------------------------------------------------------------
TEST(MessageQueue, MessagesComeBackInOrderWithTheirFields)
{
	// The same sequence runs with the queue's locking and again with no_lock set.
	for (bool no_lock : {false, true}) {
		// A fresh pool per pass makes each pass start empty.
		MemNode pool(4096, 16);
		MessageQueue queue(&pool, no_lock);
		// An empty queue returns -1, and null outputs are accepted there.
		EXPECT_EQ(queue.read(NULL, NULL, NULL, NULL, 0), -1);

		std::string big(10000, 'b');
		queue.push(7, -1, 0x7fffffff, "hello", 5);
		queue.push(65535, 2, 3, big.data(), (int)big.size());
		// A negative length is stored as an empty message, which a read later returns as 0 bytes
		// with event 9.
		queue.push(9, 4, 5, "ignored", -3);
		EXPECT_EQ(queue.count(), 3);
		// The expected total counts 14 bytes per message plus its data, with the -3 length
		// counting as 0.
		EXPECT_EQ(queue.size(), 14 * 3 + 5 + 10000);
		// pending_size is the data length of the front message.
		EXPECT_EQ(queue.pending_size(), 5);

		int event = 0, wparam = 0, lparam = 0;
		char buf[16384];
		// A buffer too small for the front message returns -2 and leaves the message queued.
		EXPECT_EQ(queue.read(event, wparam, lparam, buf, 4), -2);
		EXPECT_EQ(queue.count(), 3);
		ASSERT_EQ(queue.read(event, wparam, lparam, buf, sizeof(buf)), 5);
		EXPECT_EQ(std::string(buf, 5), "hello");
		EXPECT_EQ(event, 7);
		EXPECT_EQ(wparam, -1);
		EXPECT_EQ(lparam, 0x7fffffff);

		ASSERT_EQ(queue.read(event, wparam, lparam, buf, sizeof(buf)), 10000);
		EXPECT_EQ(std::string(buf, 10000), big);
		EXPECT_EQ(event, 65535);

		ASSERT_EQ(queue.read(event, wparam, lparam, buf, 0), 0);
		EXPECT_EQ(event, 9);
		EXPECT_EQ(queue.count(), 0);
		EXPECT_EQ(queue.read(event, wparam, lparam, buf, sizeof(buf)), -1);

		queue.push(1, 1, 1, "x", 1);
		queue.clear();
		EXPECT_EQ(queue.count(), 0);
		// On an empty queue, pending_size reports -1.
		EXPECT_EQ(queue.pending_size(), -1);
	}
}

//---------------------------------------------------------------------
// Thread
//---------------------------------------------------------------------
namespace {

// The counter is shared between the test and the thread, so calls is atomic.
struct Counter {
	std::atomic<int> calls{0};
	int stop_after = 0;  // 0: run until told to stop
};

// A nonzero return asks for another call, and zero ends the thread. The 1 ms sleep keeps a looping
// body from spinning.
int CountingBody(void *obj)
{
	Counter *c = (Counter *)obj;
	int n = ++c->calls;
	if (c->stop_after > 0 && n >= c->stop_after) return 0;
	usleep(1000);
	return 1;
}

}  // namespace

// The body returns 0 on its fifth call, so join must observe exactly five calls.
TEST(Thread, BodyRunsAgainUntilItReturnsZero)
{
	Counter counter;
	counter.stop_after = 5;
	Thread thread(CountingBody, &counter, "worker");
	EXPECT_STREQ(thread.get_name(), "worker");
	thread.start();
	EXPECT_TRUE(thread.join());
	EXPECT_EQ(counter.calls, 5);
	EXPECT_FALSE(thread.is_running());
}

// A null name falls back to "NonameThread". A signal set before start must read back unchanged.
// set_notalive must end a body that never returns 0, after which no further calls happen.
TEST(Thread, NotAliveStopsALoopingBodyAndSignalsAreKept)
{
	Counter counter;
	Thread thread(CountingBody, &counter, NULL);
	EXPECT_STREQ(thread.get_name(), "NonameThread");
	thread.set_signal(3);
	EXPECT_EQ(thread.get_signal(), 3);
	thread.start();
	EXPECT_TRUE(thread.is_running());
	// let the body loop a few times (bounded) before telling it to stop
	for (int i = 0; i < 10000 && counter.calls < 3; i++) usleep(1000);
	ASSERT_GE(counter.calls, 3);
	thread.set_notalive();
	EXPECT_TRUE(thread.join(0xFFFFFFFFul));
	EXPECT_FALSE(thread.is_running());
	int stopped_at = counter.calls;
	usleep(5000);
	EXPECT_EQ(counter.calls, stopped_at);
}

// Starting a running thread throws code 10004, with the thread's name in the text. Standard error
// is captured because SystemError echoes its text there.
TEST(Thread, StartingARunningThreadThrows)
{
	Counter counter;
	Thread thread(CountingBody, &counter, "twice");
	thread.start();
	testing::internal::CaptureStderr();
	try {
		thread.start();
		ADD_FAILURE() << "a second start must throw";
	} catch (const SystemError &e) {
		EXPECT_EQ(e.code(), 10004);
		EXPECT_NE(std::string(e.what()).find("start thread(twice) failed errno="), std::string::npos);
		EXPECT_STREQ(e.file(), "system/system");
	}
	testing::internal::GetCapturedStderr();
	// The thread is stopped and joined before it leaves scope, because destroying a running Thread
	// ends the process, as the death test shows.
	thread.set_notalive();
	thread.join();
}

// The threadsafe style re-executes the test binary for the death statement, which is needed once
// threads exist. The pattern matches the failed check "! is_running()".
TEST(ThreadDeathTest, DestroyingARunningThreadStopsTheProcess)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_DEATH({
		Counter counter;
		Thread thread(CountingBody, &counter, "orphan");
		thread.start();
	},
		"! is_running\\(\\)");
}

//---------------------------------------------------------------------
// SelectNotify
//---------------------------------------------------------------------
TEST(SelectNotify, WakeCutsAWaitShortOnceAndReadinessIsReported)
{
	// Two wakes before a wait must make a 10-second wait return at once.
	SelectNotify notify;
	notify.wake();
	notify.wake();
	EXPECT_GE(notify.wait(NULL, NULL, NULL, 0, 10000), 1);
	// two wakes leave one byte, consumed by the first wait
	EXPECT_EQ(notify.wait(NULL, NULL, NULL, 0, 0), 0);

	// A loopback UDP socket on port 0 sends one datagram to its own address, so its descriptor has
	// data waiting. The requested bit 1 must come back in revents.
	NetKit::SocketUdp sock;
	ASSERT_TRUE(sock.open(0, "127.0.0.1"));
	PosixAddress self;
	sock.local(self);
	ASSERT_EQ(sock.send("x", 1, self), 1);
	int fd = sock.get_fd();
	int events = 1, revents = 0;
	EXPECT_GE(notify.wait(&fd, &events, &revents, 1, 10000), 1);
	EXPECT_EQ(revents, 1);
}

//---------------------------------------------------------------------
// PosixAddress and SockAddress
//---------------------------------------------------------------------
TEST(PosixAddress, OrdersByFamilyThenAddressThenPort)
{
	PosixAddress a(AF_INET, "10.0.0.1", 80);
	PosixAddress b(AF_INET, "10.0.0.1", 81);
	PosixAddress c(AF_INET, "10.0.0.2", 1);
	PosixAddress v6(-1, "::1", 1);
	EXPECT_TRUE(a < b);
	EXPECT_TRUE(b < c);
	EXPECT_TRUE(c < v6);
	EXPECT_TRUE(c >= a);
	EXPECT_TRUE(a != b);
	EXPECT_TRUE(a != PosixAddress(AF_INET, "10.0.0.2", 80)) << "same port, another host";
	EXPECT_TRUE(c != v6);
	EXPECT_TRUE(v6 == PosixAddress(-1, "::1", 1));
	EXPECT_TRUE(a == PosixAddress(-1, "10.0.0.1", 80));
	EXPECT_TRUE(a == a.posix());

	// The map relies on operator<. An equal key overwrites a's entry, leaving two entries, and the
	// smallest key, a, holds 3.
	std::map<PosixAddress, int> tasks;
	tasks[b] = 2;
	tasks[a] = 1;
	tasks[PosixAddress(AF_INET, "10.0.0.1", 80)] = 3;
	EXPECT_EQ(tasks.size(), 2u);
	EXPECT_EQ(tasks.begin()->second, 3);
}

TEST(PosixAddress, ConversionsKeepTheWholeAddress)
{
	// The text form brackets an IPv6 host before the port.
	PosixAddress v6(-1, "fe80::1", 8080);
	EXPECT_EQ(v6.get_family(), AF_INET6);
	EXPECT_EQ(v6.size(), (int)sizeof(sockaddr_in6));
	EXPECT_EQ(v6.string(), "[fe80::1]:8080");
	EXPECT_EQ(v6.get_port(), 8080);

	// Rebuilding from a sockaddr_in6, from the generic sockaddr or by assignment from a
	// sockaddr_in must keep equality.
	PosixAddress copy(*v6.sin6());
	EXPECT_TRUE(copy == v6);
	PosixAddress from_generic(v6.address());
	EXPECT_TRUE(from_generic == v6);

	PosixAddress v4(AF_INET, "127.0.0.1", 5000);
	EXPECT_EQ(v4.size(), (int)sizeof(sockaddr_in));
	EXPECT_EQ(v4.string(), "127.0.0.1:5000");
	EXPECT_EQ(v4.get_ip_text(), "127.0.0.1");
	PosixAddress assigned;
	assigned = *v4.sin4();
	EXPECT_TRUE(assigned == v4);

	SockAddress plain(v4.address());
	EXPECT_EQ(plain.get_port(), 5000);
	// get_ip returns the address as a host-order number, 0x7F000001 for 127.0.0.1.
	EXPECT_EQ(plain.get_ip(), 0x7F000001u);
	EXPECT_EQ(plain.string(), "127.0.0.1:5000");
	EXPECT_TRUE(plain == SockAddress("127.0.0.1", 5000));
	EXPECT_TRUE(plain != SockAddress(0x7F000001u, 5001));
}

//---------------------------------------------------------------------
// Whole-array functions and host facts
//---------------------------------------------------------------------
TEST(ByteArrayFiles, SaveAndLoadRoundTripAndFailuresAreReported)
{
	TempDir dir;
	std::string path = dir.file("blob.bin");
	ByteArray out;
	// The seven bytes include a NUL and 0xFF, so the save must not stop at a NUL.
	out.write("\x00\x01\xFFtext", 7);
	ASSERT_TRUE(ByteArray_Save(path.c_str(), out));

	ByteArray in;
	in.write_uint32(99);
	// Load replaces the uint32 written earlier and rewinds the position to 0.
	ASSERT_TRUE(ByteArray_Load(path.c_str(), in));
	EXPECT_EQ(in.size(), 7);
	EXPECT_EQ(in.position(), 0);
	EXPECT_EQ(in.dump_string(), out.dump_string());

	// A failed load leaves the array empty, at position 0.
	EXPECT_FALSE(ByteArray_Load(dir.file("missing").c_str(), in));
	EXPECT_EQ(in.size(), 0);
	EXPECT_EQ(in.position(), 0);

	// a directory cannot be opened for writing; /dev/full fails at the flush
	EXPECT_FALSE(ByteArray_Save(dir.file("").c_str(), out));
	// /dev/full is tried only where it exists and is writable.
	if (access("/dev/full", W_OK) == 0) {
		EXPECT_FALSE(ByteArray_Save("/dev/full", out));
	}
}

// Both digests must depend only on the bytes up to size().
TEST(ByteArrayFiles, DigestsCoverTheContentOnly)
{
	ByteArray a("abc", 3);
	EXPECT_EQ(ByteArray_MD5(a), "900150983cd24fb0d6963f7d28e17f72");
	EXPECT_EQ(ByteArray_SHA1(a), "a9993e364706816aba3e25717850c26c9cd0d89d");
	// storage beyond the size is not part of the content
	a.seek(0, 2);
	a.write("zzzz", 4);
	// Bytes written past the size and then cut off by resize must not affect the digest.
	a.resize(3);
	EXPECT_EQ(ByteArray_MD5(a), "900150983cd24fb0d6963f7d28e17f72");
	EXPECT_EQ(ByteArray_MD5(ByteArray()), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(HostFacts, LoopbackLeadsTheAddressList)
{
	std::string host;
	EXPECT_TRUE(GetHostName2(host));
	EXPECT_FALSE(host.empty());

	// The list is pre-filled so the test can check that GetAvailableIpList clears it first. With
	// true, loopback must come first, and each entry must parse back to the same text.
	std::list<std::string> ips;
	ips.push_back("stale");
	EXPECT_TRUE(GetAvailableIpList(ips, true));
	ASSERT_FALSE(ips.empty());
	EXPECT_EQ(ips.front(), "127.0.0.1");
	for (const std::string &ip : ips) {
		EXPECT_NE(ip, "stale");
		PosixAddress parsed(-1, ip.c_str(), 0);
		EXPECT_EQ(parsed.get_ip_text(), ip);
	}
}
