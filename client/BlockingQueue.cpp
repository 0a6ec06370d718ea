/*
 * Implements the bounded FIFO: offers append under the mutex and set the event, polls take from
 * the head and reset the event once it empties, and the shut-down flag makes offers refuse and
 * pollers return null.
 */
#include "BlockingQueue.h"

void blockingQueueInit(BlockingQueue *queue, int maximumSize)
{
	std::lock_guard<std::mutex> guard(queue->mutex);
	queue->maximumSize = maximumSize;
	queue->currentSize = 0;
	queue->lifetimeSize = 0;
	queue->head = nullptr;
	queue->tail = nullptr;
	queue->shutdown.store(0);
	queue->event.reset();
}

int blockingQueueOffer(BlockingQueue *queue, void *data, BlockingQueueEntry *entry)
{
	if (queue->shutdown.load()) return BLOCKING_QUEUE_SHUTDOWN;
	{
		std::lock_guard<std::mutex> guard(queue->mutex);
		// Counted before the size check, so refused offers are included too.
		queue->lifetimeSize++;
		// A full queue returns without setting the event; the entry stays the caller's.
		if (queue->currentSize >= queue->maximumSize) return BLOCKING_QUEUE_FULL;
		entry->data = data;
		entry->next = nullptr;
		entry->previous = queue->tail;
		if (queue->tail) queue->tail->next = entry;
		else queue->head = entry;
		queue->tail = entry;
		queue->currentSize++;
	}
	queue->event.set();
	return BLOCKING_QUEUE_OK;
}

// Caller holds the mutex.
static void *takeHead(BlockingQueue *queue)
{
	BlockingQueueEntry *entry = queue->head;
	if (entry == nullptr) {
		// An empty queue resets the event so a waiting consumer sleeps again.
		queue->event.reset();
		return nullptr;
	}
	queue->head = entry->next;
	if (queue->head) queue->head->previous = nullptr;
	else queue->tail = nullptr;
	queue->currentSize--;
	if (queue->head == nullptr) queue->event.reset();
	return entry->data;
}

void *blockingQueuePoll(BlockingQueue *queue)
{
	if (queue->shutdown.load()) return nullptr;
	std::lock_guard<std::mutex> guard(queue->mutex);
	if (queue->head == nullptr) return nullptr;
	return takeHead(queue);
}

void *blockingQueueWaitPoll(BlockingQueue *queue)
{
	for (;;) {
		// The event can be set while empty (another poll won the entry), so an empty take loops
		// back to wait.
		queue->event.wait();
		if (queue->shutdown.load()) return nullptr;
		std::lock_guard<std::mutex> guard(queue->mutex);
		void *data = takeHead(queue);
		if (data) return data;
	}
}

BlockingQueueEntry *blockingQueueDrain(BlockingQueue *queue)
{
	std::lock_guard<std::mutex> guard(queue->mutex);
	// The returned chain keeps its next links; the caller frees each record.
	BlockingQueueEntry *chain = queue->head;
	queue->head = nullptr;
	queue->tail = nullptr;
	queue->currentSize = 0;
	queue->event.reset();
	return chain;
}

void blockingQueueShutdown(BlockingQueue *queue)
{
	queue->shutdown.store(1);
	queue->event.set();
}
