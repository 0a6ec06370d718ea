// PlatformThreads: the engine's small platform layer. Named threads with a
// stop flag their owner sets, a manual-reset event, the platform start and
// cleanup of the session, host-name resolution and the 64-bit byte-order
// conversion.
#ifndef PLAYWIRE_PLATFORMTHREADS_H
#define PLAYWIRE_PLATFORMTHREADS_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

typedef void (*PltThreadEntry)(void *context);

// A thread the engine starts; the owner asks it to end through stopFlag and
// then joins it (PltJoinThread) and closes it (PltCloseThread).
struct PltThread {
	pthread_t handle;
	bool started = false;
	std::atomic<int> stopFlag{0};
};

// 0, or -1 when the thread cannot be created. The new thread names itself
// and runs entry with a null context.
int PltCreateThread(const char *name, PltThreadEntry entry, PltThread *thread);
void PltInterruptThread(PltThread *thread);
bool PltIsThreadInterrupted(PltThread *thread);
// Whether the calling thread is this started thread.
bool PltIsCurrentThread(const PltThread *thread);
// Waits without time-out for the thread to end.
void PltJoinThread(PltThread *thread);
// Forgets the handle of a joined thread.
void PltCloseThread(PltThread *thread);

// Names the calling thread (at most 15 characters are kept).
void setThreadName(const char *name);

// Set while something waits; cleared only by reset.
class PltManualResetEvent {
public:
	void set();
	void reset();
	// Waits without time-out until the event is set.
	void wait();
	bool isSet();

private:
	std::mutex _mutex;
	std::condition_variable _cond;
	bool _signalled = false;
};

// Stage 1 of the session: the socket library and the 1 ms timer period,
// which need nothing here; 0.
int initializePlatform(void);
// Undoes initializePlatform.
void cleanupPlatform(void);

// 0 when the host resolves (UDP, AI_ADDRCONFIG); the resolver's error, or
// -1 for a result without addresses.
int resolveHostName(const char *host);

enum {
	BYTE_ORDER_LITTLE = 1,
	BYTE_ORDER_BIG = 2,
};
// A host value in the byte order of a buffer (order 1 or 2).
uint64_t byteSwapLongLong(int bufferOrder, uint64_t value);

#endif
