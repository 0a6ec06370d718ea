// inetcode: the blocking pointer queue.
#include "system/inetcode.h"

//---------------------------------------------------------------------
// Blocking pointer queue: the semaphore counts the pointers, and its hooks
// move them in the stream under the semaphore's lock, so count and stream
// never disagree.
//---------------------------------------------------------------------
struct queue_safe_io {
	// The caller's pointer array, which a hook reads or fills for the count the semaphore grants.
	iQueueSafe *q;
	void **vec;
};

static void queue_safe_hook_put(iulong count, void *arg)
{
	queue_safe_io *io = (queue_safe_io *)arg;
	// The byte size is count pointers. The hook runs inside the semaphore call, so the stream
	// changes together with the count.
	ims_write(&io->q->stream, io->vec, (ilong)(count * sizeof(void *)));
}

static void queue_safe_hook_get(iulong count, void *arg)
{
	queue_safe_io *io = (queue_safe_io *)arg;
	ims_read(&io->q->stream, io->vec, (ilong)(count * sizeof(void *)));
}

static void queue_safe_hook_peek(iulong count, void *arg)
{
	queue_safe_io *io = (queue_safe_io *)arg;
	// Copies without removing, so a peek leaves the queue size unchanged.
	ims_peek(&io->q->stream, io->vec, (ilong)(count * sizeof(void *)));
}

static IUINT32 queue_safe_ms(long ms)
{
	// A negative timeout waits without limit; zero and positive values are milliseconds.
	return ms < 0 ? IINFINITE : (IUINT32)ms;
}

iQueueSafe *queue_safe_new(iulong capacity)
{
	iQueueSafe *q = (iQueueSafe *)ikmem_malloc(sizeof(iQueueSafe));
	if (q == NULL) return NULL;
	// A capacity of 0 means the semaphore's largest limit, 0xffffffff pointers.
	q->sem = iposix_sem_new(capacity == 0 ? (iulong)0xffffffffu : capacity);
	if (q->sem == NULL) {
		ikmem_free(q);
		return NULL;
	}
	ims_init(&q->stream, NULL, 4096, 4096);
	q->stop = 0;
	return q;
}

void queue_safe_delete(iQueueSafe *q)
{
	if (q == NULL) return;
	q->stop = 1;
	iposix_sem_delete(q->sem);
	ims_destroy(&q->stream);
	ikmem_free(q);
}

int queue_safe_put_vec(iQueueSafe *q, void *const vecptr[], int count, long ms)
{
	IASSERT(q);
	// A stopped queue or a non-positive count returns 0 without waiting.
	if (q->stop || count <= 0) return 0;
	queue_safe_io io = {q, (void **)vecptr};
	// The result is whatever iposix_sem_post returns, cast to int.
	return (int)iposix_sem_post(q->sem, (iulong)count, queue_safe_ms(ms), queue_safe_hook_put, &io);
}

int queue_safe_get_vec(iQueueSafe *q, void *vecptr[], int count, long ms)
{
	IASSERT(q);
	if (q->stop || count <= 0) return 0;
	queue_safe_io io = {q, vecptr};
	return (int)iposix_sem_wait(q->sem, (iulong)count, queue_safe_ms(ms), queue_safe_hook_get, &io);
}

int queue_safe_peek_vec(iQueueSafe *q, void *vecptr[], int count, long ms)
{
	IASSERT(q);
	if (q->stop || count <= 0) return 0;
	queue_safe_io io = {q, vecptr};
	return (int)iposix_sem_peek(q->sem, (iulong)count, queue_safe_ms(ms), queue_safe_hook_peek, &io);
}

int queue_safe_put(iQueueSafe *q, void *ptr, long ms)
{
	void *vec[1] = {ptr};
	return queue_safe_put_vec(q, vec, 1, ms);
}

int queue_safe_get(iQueueSafe *q, void **ptr, long ms)
{
	// ptr serves as a one-element array that receives the pointer.
	return queue_safe_get_vec(q, ptr, 1, ms);
}

int queue_safe_peek(iQueueSafe *q, void **ptr, long ms)
{
	return queue_safe_peek_vec(q, ptr, 1, ms);
}

long queue_safe_size(iQueueSafe *q)
{
	IASSERT(q);
	// The semaphore value is the number of pointers held in the stream.
	return (long)iposix_sem_value(q->sem);
}
