// BlockingQueue: a bounded FIFO between two threads, used for the audio
// packets. Entries are links embedded in the caller's records; the queue
// owns nothing until an entry is offered and gives it back when polled. Its
// event stays set while entries wait, so a consumer can sleep on it.
#ifndef PLAYWIRE_BLOCKINGQUEUE_H
#define PLAYWIRE_BLOCKINGQUEUE_H

#include <stdint.h>

#include <atomic>
#include <mutex>

#include "PlatformThreads.h"

struct BlockingQueueEntry {
	BlockingQueueEntry *next;
	BlockingQueueEntry *previous;
	void *data;
};

struct BlockingQueue {
	std::mutex mutex;
	PltManualResetEvent event;  // set while entries wait
	int32_t maximumSize = 0;
	int32_t currentSize = 0;
	std::atomic<int32_t> shutdown{0};
	int32_t lifetimeSize = 0;  // entries ever offered
	BlockingQueueEntry *head = nullptr;
	BlockingQueueEntry *tail = nullptr;
};

enum {
	BLOCKING_QUEUE_OK = 0,
	BLOCKING_QUEUE_SHUTDOWN = 1,
	BLOCKING_QUEUE_FULL = 2,
};

// Empties the queue (without touching any waiting entry), clears the
// shut-down flag and the event.
void blockingQueueInit(BlockingQueue *queue, int maximumSize);
// BLOCKING_QUEUE_OK, _SHUTDOWN or _FULL.
int blockingQueueOffer(BlockingQueue *queue, void *data, BlockingQueueEntry *entry);
// The oldest data, or null when empty or shut down; never waits.
void *blockingQueuePoll(BlockingQueue *queue);
// Waits for the event, then takes the oldest data. Null once the queue is
// shut down.
void *blockingQueueWaitPoll(BlockingQueue *queue);
// Unlinks every waiting entry and returns the oldest as a chain (next links).
BlockingQueueEntry *blockingQueueDrain(BlockingQueue *queue);
// Sets the flag and the event so a waiting consumer ends.
void blockingQueueShutdown(BlockingQueue *queue);

#endif
