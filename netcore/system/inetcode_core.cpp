// inetcode: the asynchronous core (many asynchronous sockets driven by one
// poll loop, reported as a queue of messages). The blocking pointer queue
// is in inetcode_queue.cpp.
#include "system/inetcode.h"

#include <limits.h>
#include <string.h>

// Starting size of each half of the shared storage; the vector holds twice this plus 128 bytes,
// the first half for received messages and the second for data handed to a filter's WRITE command.
#define ASYNC_CORE_BUFSIZE   0x400000
#define ASYNC_CORE_PAGE      8192
// Cap on live sockets; the slot index must also fit the low 16 bits of a hid.
#define ASYNC_CORE_MAXNODES  65535
// Upper limit of the serial kept in bits 16 and up of a hid; with 32766 the largest hid is
// 0x7ffeffff, which stays a positive int.
#define ASYNC_CORE_MAXSERIAL 32766
#define ASYNC_CORE_MIB       0x100000

// Storage retired by a growth while a filter may still hold a pointer into
// it; freed once no filter runs.
struct async_core_retired {
	// At most eight superseded vectors can wait here; when all eight are held, async_core_grow
	// fails.
	IVECTOR *list[8];
	int count;
};

// Declared ahead because async_core_grow and async_core_free_retired need the list before the
// block type that holds it is defined.
static async_core_retired *async_core_retire_list(CAsyncCore *core);

// With ASYNC_CORE_FLAG_NOLOCK these locks do nothing, so such a core has to be driven from a
// single thread.
static void async_core_lock(CAsyncCore *core)
{
	if (!core->nolock) imutex_lock(&core->lock);
}

static void async_core_unlock(CAsyncCore *core)
{
	if (!core->nolock) imutex_unlock(&core->lock);
}

// The message queue has its own lock, separate from the core lock, so read, push and post calls
// from other threads can run while async_core_wait holds the core lock across the poll.
static void async_core_msg_lock(CAsyncCore *core)
{
	if (!core->nolock) imutex_lock(&core->xmsg);
}

static void async_core_msg_unlock(CAsyncCore *core)
{
	if (!core->nolock) imutex_unlock(&core->xmsg);
}

//---------------------------------------------------------------------
// Sockets by handle
//---------------------------------------------------------------------
static CAsyncSock *async_core_get(const CAsyncCore *core, long hid)
{
	// A hid is the slot index in its low 16 bits and a serial above; the slot's stored hid must
	// match exactly, so a hid whose slot was freed and reused, e.g. 0x30005 after slot 5 became
	// 0x40005, yields NULL.
	if (hid < 0 || hid > 0x7fffffffL) return NULL;
	ilong index = (ilong)(hid & 0xffff);
	if (index >= core->nodes->node_max) return NULL;
	if (IMNODE_MODE(core->nodes, index) == 0) return NULL;
	CAsyncSock *sock = (CAsyncSock *)IMNODE_DATA(core->nodes, index);
	if (sock->hid != (int)hid) return NULL;
	return sock;
}

static CAsyncSock *async_core_node_new(CAsyncCore *core)
{
	// The count check comes before allocation, so a full core never touches the node pool.
	if (core->count >= ASYNC_CORE_MAXNODES) return NULL;
	ilong index = imnode_new(core->nodes);
	if (index < 0) return NULL;
	// A slot above 0xffff could not be encoded in a hid, so it is handed back and the creation
	// fails.
	if (index > 0xffff) {
		imnode_del(core->nodes, index);
		return NULL;
	}
	CAsyncSock *sock = (CAsyncSock *)IMNODE_DATA(core->nodes, index);
	async_sock_init(sock, core->cache);
	// Example: slot 7 with serial 2 gives hid 0x20007; the serial then advances and wraps from
	// 32766 back to 1, so serial 0 never appears.
	sock->hid = (int)(index | ((ilong)core->index << 16));
	core->index++;
	if (core->index > ASYNC_CORE_MAXSERIAL) core->index = 1;
	// New sockets receive through the core's shared storage instead of an own buffer, and take the
	// core's current limits; later async_core_limit calls do not reach sockets already made.
	sock->external = core->buffer;
	sock->bufsize = core->bufsize;
	sock->maxsize = core->maxsize;
	sock->limited = core->limited;
	sock->time = core->current;
	core->count++;
	return sock;
}

static void async_core_node_free(CAsyncCore *core, CAsyncSock *sock)
{
	// The node is unlinked from both the activity and pending lists before it is destroyed, and
	// hid is set to -1 so async_core_get no longer matches it.
	ilong index = (ilong)(sock->hid & 0xffff);
	ilist_del(&sock->node);
	ilist_del(&sock->pending);
	async_sock_destroy(sock);
	sock->hid = -1;
	imnode_del(core->nodes, index);
	core->count--;
}

// Only these kinds carry a framed stream; listeners and datagram sockets are never flushed, given
// IPOLL_OUT for queued data, or shut down.
static bool async_core_is_connection(const CAsyncSock *sock)
{
	return sock->mode == ASYNC_CORE_NODE_IN || sock->mode == ASYNC_CORE_NODE_OUT ||
		sock->mode == ASYNC_CORE_NODE_ASSIGN;
}

// mask keeps the events wanted, while the poller is given them without IPOLL_IN while reading is
// paused; calling this again with sock->mask restores reading once the flag is cleared.
static int async_core_setmask(CAsyncCore *core, CAsyncSock *sock, int mask)
{
	sock->mask = mask;
	int polled = mask;
	if (sock->flags & ASYNC_SOCK_FLAG_NOREAD) polled &= ~IPOLL_IN;
	return ipoll_set(core->pfd, sock->fd, polled);
}

//---------------------------------------------------------------------
// Message queue
//---------------------------------------------------------------------
static void async_core_msg_push(CAsyncCore *core, int event, long wparam, long lparam,
	const void *data, long size)
{
	// A record is a 4-byte length that counts the 14-byte head, a 2-byte event, 4-byte wparam and
	// 4-byte lparam in native byte order, then the data; an 8-byte payload gives length 22.
	if (size < 0) size = 0;
	unsigned char head[ASYNC_CORE_MSG_HEAD];
	IUINT32 length = (IUINT32)(size + ASYNC_CORE_MSG_HEAD);
	IUINT16 ev = (IUINT16)event;
	IINT32 w = (IINT32)wparam;
	IINT32 l = (IINT32)lparam;
	memcpy(head, &length, 4);
	memcpy(head + 4, &ev, 2);
	memcpy(head + 6, &w, 4);
	memcpy(head + 10, &l, 4);
	// The head is built outside the lock; the lock covers both writes and the count so a reader
	// never sees half a record.
	async_core_msg_lock(core);
	ims_write(&core->msgs, head, ASYNC_CORE_MSG_HEAD);
	if (size > 0) ims_write(&core->msgs, data, size);
	core->msgcnt++;
	async_core_msg_unlock(core);
}

long async_core_read(CAsyncCore *core, int *event, long *wparam, long *lparam,
	void *data, long size)
{
	IASSERT(core);
	async_core_msg_lock(core);
	// A positive count with fewer than 14 stored bytes is also treated as empty.
	if (core->msgcnt <= 0 || ims_dsize(&core->msgs) < ASYNC_CORE_MSG_HEAD) {
		async_core_msg_unlock(core);
		return -1;
	}
	unsigned char head[ASYNC_CORE_MSG_HEAD];
	ims_peek(&core->msgs, head, ASYNC_CORE_MSG_HEAD);
	IUINT32 length;
	IUINT16 ev;
	IINT32 w, l;
	memcpy(&length, head, 4);
	memcpy(&ev, head + 4, 2);
	memcpy(&w, head + 6, 4);
	memcpy(&l, head + 10, 4);
	long dsize = (long)length - ASYNC_CORE_MSG_HEAD;
	// The event and parameters are filled in before the size checks, so they are valid even when
	// -2 is returned or data is null.
	if (event) *event = ev;
	if (wparam) *wparam = w;
	if (lparam) *lparam = l;
	// A null data pointer only peeks: the record stays queued and its payload size is returned.
	if (data == NULL) {
		async_core_msg_unlock(core);
		return dsize;
	}
	// A buffer too small leaves the record in the queue, so the caller can retry with a buffer of
	// the returned size.
	if (size < dsize) {
		async_core_msg_unlock(core);
		return -2;
	}
	// Head and payload are consumed together, keeping the next record aligned at the front of the
	// stream.
	ims_drop(&core->msgs, ASYNC_CORE_MSG_HEAD);
	if (dsize > 0) ims_read(&core->msgs, data, dsize);
	core->msgcnt--;
	async_core_msg_unlock(core);
	return dsize;
}

void async_core_push(CAsyncCore *core, int event, long wparam, long lparam,
	const void *data, long size)
{
	IASSERT(core);
	async_core_msg_push(core, event, wparam, lparam, data, size);
}

// xfd[2] allows one wake byte in flight; the poll loop clears it after draining, so repeated
// notifies between waits send nothing more. Without a wake pair nothing is sent and 0 is returned;
// a failed send returns its result.
int async_core_notify(CAsyncCore *core)
{
	IASSERT(core);
	int hr = 0;
	imutex_lock(&core->xmtx);
	if (core->xfd[1] >= 0 && core->xfd[2] == 0) {
		char one = 1;
		hr = isend(core->xfd[1], &one, 1, 0);
		if (hr == 1) {
			core->xfd[2] = 1;
			hr = 0;
		}
	}
	imutex_unlock(&core->xmtx);
	return hr;
}

void async_core_post(CAsyncCore *core, long wparam, long lparam,
	const void *data, long size)
{
	IASSERT(core);
	// A post is a queued record plus a wake-up, so a thread blocked in async_core_wait returns to
	// let the reader see it.
	async_core_msg_push(core, ASYNC_CORE_EVT_POST, wparam, lparam, data, size);
	async_core_notify(core);
}

//---------------------------------------------------------------------
// Shared buffer
//---------------------------------------------------------------------
static void async_core_free_retired(CAsyncCore *core)
{
	// Nothing is freed while a filter runs, since that filter may still point into retired
	// storage.
	async_core_retired *r = async_core_retire_list(core);
	if (core->dispatch > 0) return;
	for (int i = 0; i < r->count; i++) iv_delete(r->list[i]);
	r->count = 0;
}

// Growth adds 1 MiB per step while the size is at most 8 MiB, then half of it; e.g. from 8 MiB a
// need of 10 MiB goes to 9 MiB, then 13.5 MiB.
static int async_core_grow(CAsyncCore *core, long need)
{
	if (need <= core->bufsize) return 0;
	IINT64 size = core->bufsize;
	while (size < need) {
		if (size <= 8 * ASYNC_CORE_MIB) size += ASYNC_CORE_MIB;
		else size += size / 2;
	}
	// The limit keeps size * 2 + 128 within int range for the vector and bufsize.
	if (size > INT_MAX / 2 - 128) return -1;
	async_core_retired *r = async_core_retire_list(core);
	// Retired vectors are freed first when possible, so the list has room for the one being
	// replaced.
	async_core_free_retired(core);
	if (r->count >= (int)(sizeof(r->list) / sizeof(r->list[0]))) return -1;
	IVECTOR *vector = iv_create();
	if (vector == NULL) return -1;
	if (iv_resize(vector, (size_t)(size * 2 + 128)) != 0) {
		iv_delete(vector);
		return -1;
	}
	// The old vector is retired rather than freed because a running filter may hold core->buffer
	// or core->data from it.
	r->list[r->count++] = core->vector;
	core->vector = vector;
	core->bufsize = (int)size;
	core->buffer = (char *)vector->data;
	core->data = core->buffer + size;
	// Every socket using the shared storage is repointed to the new one; sockets with their own
	// buffer, external NULL, are left alone.
	for (ilong i = imnode_head(core->nodes); i >= 0; i = imnode_next(core->nodes, i)) {
		CAsyncSock *sock = (CAsyncSock *)IMNODE_DATA(core->nodes, i);
		if (sock->external == NULL) continue;
		sock->external = core->buffer;
		sock->buffer = core->buffer;
		sock->bufsize = core->bufsize;
	}
	return 0;
}

// The retired list lives just after the core record.
struct async_core_block {
	// The core is allocated as this block, so the retired list sits right after the record; any
	// core passed here must come from async_core_new.
	CAsyncCore core;
	async_core_retired retired;
};

static async_core_retired *async_core_retire_list(CAsyncCore *core)
{
	return &((async_core_block *)core)->retired;
}

//---------------------------------------------------------------------
// Filters and closes
//---------------------------------------------------------------------
static int async_core_filter_call(CAsyncCore *core, CAsyncSock *sock, int cmd,
	const void *data, long size)
{
	// The dispatch count marks that a filter is running: it enables async_core_dispatch, blocks
	// async_core_filter and keeps retired storage alive. Without a filter the result is -1.
	CAsyncFilter filter = sock->filter;
	if (filter == NULL) return -1;
	core->dispatch++;
	int hr = filter(core, sock->object, sock->hid, cmd, data, size);
	core->dispatch--;
	return hr;
}

static void async_core_close_report(CAsyncCore *core, CAsyncSock *sock, int code)
{
	// hid and tag are saved first, because the socket is closed before the leave record is pushed
	// and freed right after.
	long hid = sock->hid;
	// a filter told of the close must not send or close again
	sock->closing = 1;
	// RELEASE goes out before the socket is closed, and the filter is cleared so no later path
	// reaches it.
	if (sock->filter) {
		async_core_filter_call(core, sock, ASYNC_CORE_FILTER_RELEASE, NULL, 0);
		sock->filter = NULL;
		sock->object = NULL;
	}
	// Established connections get one last flush attempt of queued data before the descriptor
	// goes.
	if (sock->fd >= 0 && sock->state == ASYNC_SOCK_STATE_ESTAB && async_core_is_connection(sock)) {
		async_sock_update(sock, 2);
	}
	if (sock->fd >= 0) ipoll_del(core->pfd, sock->fd);
	// The leave record carries 8 bytes, the socket error then the close code, with the hid as
	// wparam and the tag as lparam.
	IINT32 report[2];
	report[0] = sock->error;
	report[1] = code;
	long tag = sock->tag;
	async_sock_close(sock);
	async_core_msg_push(core, ASYNC_CORE_EVT_LEAVE, hid, tag, report, sizeof(report));
	async_core_node_free(core, sock);
}

//---------------------------------------------------------------------
// Creation and deletion
//---------------------------------------------------------------------
CAsyncCore *async_core_new(int flags)
{
	async_core_block *block = (async_core_block *)ikmem_malloc(sizeof(async_core_block));
	if (block == NULL) return NULL;
	// Zeroing starts validator, timeout, dispatch and the retired count at zero; the wake
	// descriptors are then set to -1 because 0 is a valid descriptor.
	memset(block, 0, sizeof(*block));
	CAsyncCore *core = &block->core;
	core->xfd[0] = core->xfd[1] = -1;
	core->nodes = imnode_create(sizeof(CAsyncSock), 64);
	core->cache = imnode_create(ASYNC_CORE_PAGE, 64);
	core->vector = iv_create();
	// Any failed allocation or poller creation releases whatever was made and returns NULL.
	if (core->nodes == NULL || core->cache == NULL || core->vector == NULL ||
		iv_resize(core->vector, (size_t)ASYNC_CORE_BUFSIZE * 2 + 128) != 0 ||
		ipoll_create(&core->pfd, 20000) != 0) {
		if (core->nodes) imnode_delete(core->nodes);
		if (core->cache) imnode_delete(core->cache);
		if (core->vector) iv_delete(core->vector);
		ikmem_free(block);
		return NULL;
	}
	// the queue is touched from other threads, so its pages come from the
	// allocator rather than the sockets' pool
	ims_init(&core->msgs, NULL, ASYNC_CORE_PAGE, 65536);
	// Both lists start empty: head orders sockets by last receive, pending holds deferred closes.
	ilist_init(&core->head);
	ilist_init(&core->pending);
	core->bufsize = ASYNC_CORE_BUFSIZE;
	core->buffer = (char *)core->vector->data;
	core->data = core->buffer + core->bufsize;
	core->maxsize = ASYNC_SOCK_MAXSIZE;
	core->limited = 0;
	// The serial starts at 1, so the first socket gets hid 0x10000 plus its slot.
	core->index = 1;
	core->nolock = (flags & ASYNC_CORE_FLAG_NOLOCK) ? 1 : 0;
	core->flags = flags;
	imutex_init(&core->lock);
	imutex_init(&core->xmtx);
	imutex_init(&core->xmsg);
	core->current = iclock();
	core->lastsec = core->current / 1000;
	// Unless NOWAKE is given, a non-blocking socket pair is made; the read end is polled by the
	// core and async_core_notify writes to the other end.
	if ((flags & ASYNC_CORE_FLAG_NOWAKE) == 0) {
		int pair[2];
		if (isocket_pair_ex(pair) != 0) {
			async_core_delete(core);
			return NULL;
		}
		ikeepalive(pair[0], 50, 300, 10);
		ikeepalive(pair[1], 50, 300, 10);
		ienable(pair[0], ISOCK_NOBLOCK);
		ienable(pair[1], ISOCK_NOBLOCK);
		core->xfd[0] = pair[0];
		core->xfd[1] = pair[1];
		if (ipoll_add(core->pfd, pair[0], IPOLL_IN | IPOLL_ERR, NULL) != 0) {
			async_core_delete(core);
			return NULL;
		}
	}
	return core;
}

void async_core_delete(CAsyncCore *core)
{
	if (core == NULL) return;
	async_core_lock(core);
	ilong index;
	// Each socket still open gets RELEASE and is freed, but no leave records are queued for them.
	while ((index = imnode_head(core->nodes)) >= 0) {
		CAsyncSock *sock = (CAsyncSock *)IMNODE_DATA(core->nodes, index);
		sock->closing = 1;
		if (sock->filter) {
			async_core_filter_call(core, sock, ASYNC_CORE_FILTER_RELEASE, NULL, 0);
			sock->filter = NULL;
		}
		if (sock->fd >= 0) ipoll_del(core->pfd, sock->fd);
		async_core_node_free(core, sock);
	}
	if (core->xfd[0] >= 0) ipoll_del(core->pfd, core->xfd[0]);
	ipoll_delete(core->pfd);
	iclose(core->xfd[0]);
	iclose(core->xfd[1]);
	ims_destroy(&core->msgs);
	// No filter runs here, so every retired vector is freed before the current one.
	async_core_free_retired(core);
	iv_delete(core->vector);
	imnode_delete(core->nodes);
	imnode_delete(core->cache);
	async_core_unlock(core);
	imutex_destroy(&core->lock);
	imutex_destroy(&core->xmtx);
	imutex_destroy(&core->xmsg);
	// Freed as the block, since the core is its first member.
	ikmem_free((async_core_block *)core);
}

//---------------------------------------------------------------------
// The poll loop
//---------------------------------------------------------------------
static void async_core_accept(CAsyncCore *core, CAsyncSock *listener)
{
	iPosixAddress remote;
	int len = sizeof(remote);
	memset(&remote, 0, sizeof(remote));
	// The peer address is kept to report in the new-connection record.
	int fd = iaccept(listener->fd, &remote.address, &len);
	if (fd < 0) return;
	// A full core or a refusing validator closes the accepted descriptor at once, with no event
	// queued.
	if (core->count >= ASYNC_CORE_MAXNODES) {
		iclose(fd);
		return;
	}
	if (core->validator && core->validator(&remote.address, len, core, listener->hid, core->user) == 0) {
		iclose(fd);
		return;
	}
	CAsyncSock *sock = async_core_node_new(core);
	if (sock == NULL) {
		iclose(fd);
		return;
	}
	// Accepted sockets inherit the listener's header mode, limits and address family rather than
	// the core's current ones.
	async_sock_assign(sock, fd, listener->header);
	sock->mode = ASYNC_CORE_NODE_IN;
	sock->ipv6 = listener->ipv6;
	sock->limited = listener->limited;
	sock->maxsize = listener->maxsize;
	sock->time = core->current;
	sock->mask = IPOLL_IN | IPOLL_ERR;
	// The hid is stored as the poll user pointer; async_core_wait maps each event back through
	// async_core_get.
	if (ipoll_add(core->pfd, fd, sock->mask, (void *)(iulong)sock->hid) != 0) {
		async_core_node_free(core, sock);
		return;
	}
	ilist_add_tail(&sock->node, &core->head);
	// The NEW record carries the new hid as wparam, the listener's hid as lparam and the peer
	// address as data.
	async_core_msg_push(core, ASYNC_CORE_EVT_NEW, sock->hid, listener->hid, &remote, len);
}

// Every whole message waiting on a socket goes to its filter or the queue;
// -1 when the socket was closed meanwhile.
static int async_core_take_messages(CAsyncCore *core, long hid)
{
	for (;;) {
		// The socket is looked up again on every pass because a filter or a close may have freed
		// it during the previous one.
		CAsyncSock *sock = async_core_get(core, hid);
		if (sock == NULL) return -1;
		// A null buffer only sizes the next message; -1 means no complete message and ends the
		// pass.
		long size = async_sock_recv(sock, NULL, 0);
		if (size == -1) return 0;
		if (size == -3) {
			async_core_close_report(core, sock, ASYNC_CORE_CLOSE_BADLEN);
			return -1;
		}
		if (size == -4 || size < 0) {
			async_core_close_report(core, sock, ASYNC_CORE_CLOSE_TOOLARGE);
			return -1;
		}
		// A message larger than the shared storage makes it grow first; e.g. a 5 MiB message with
		// 4 MiB halves grows them to 5 MiB.
		if (size > core->bufsize && async_core_grow(core, size) != 0) {
			async_core_close_report(core, sock, ASYNC_CORE_CLOSE_NOMEM);
			return -1;
		}
		// The second call copies the message into core->buffer; a negative result here ends the
		// pass without closing.
		size = async_sock_recv(sock, core->buffer, core->bufsize);
		if (size < 0) return 0;
		// With a filter, the data goes to its INPUT command instead of the queue; the filter may
		// push or send it on through async_core_dispatch.
		if (sock->filter) {
			async_core_filter_call(core, sock, ASYNC_CORE_FILTER_INPUT, core->buffer, size);
		} else {
			async_core_msg_push(core, ASYNC_CORE_EVT_DATA, hid, sock->tag, core->buffer, size);
		}
	}
}

static void async_core_handle(CAsyncCore *core, CAsyncSock *sock, int event)
{
	long hid = sock->hid;
	// Datagram sockets are not read here: the record gives the descriptor, the event bits and the
	// IPv6 flag, 8 bytes, and the caller does the I/O itself.
	if (sock->mode == ASYNC_CORE_NODE_DGRAM) {
		unsigned char info[8];
		IINT32 fd = sock->fd;
		IUINT16 ev = (IUINT16)event;
		IUINT16 v6 = (IUINT16)sock->ipv6;
		memcpy(info, &fd, 4);
		memcpy(info + 4, &ev, 2);
		memcpy(info + 6, &v6, 2);
		async_core_msg_push(core, ASYNC_CORE_EVT_DGRAM, hid, sock->tag, info, 8);
		return;
	}
	if (sock->mode == ASYNC_CORE_NODE_LISTEN4 || sock->mode == ASYNC_CORE_NODE_LISTEN6) {
		async_core_accept(core, sock);
		return;
	}
	// Taken before a connect completes, so finishing a connect with nothing queued does not also
	// raise a progress event.
	bool was_estab = sock->state == ASYNC_SOCK_STATE_ESTAB;
	// a finished connect is reported before any data that came with it
	if (sock->state == ASYNC_SOCK_STATE_CONNECTING && (event & IPOLL_OUT)) {
		int err = 0;
		int len = sizeof(err);
		// SO_ERROR gives the outcome of the non-blocking connect; a nonzero value becomes the
		// socket error in the leave record.
		if (igetsockopt(sock->fd, SOL_SOCKET, SO_ERROR, (char *)&err, &len) != 0) err = ierrno();
		if (err != 0) {
			sock->error = err;
			async_core_close_report(core, sock, ASYNC_CORE_CLOSE_CONNECT);
			return;
		}
		sock->state = ASYNC_SOCK_STATE_ESTAB;
		async_core_msg_push(core, ASYNC_CORE_EVT_ESTAB, hid, sock->tag, NULL, 0);
		// IPOLL_OUT is dropped after connecting; async_core_send_direct adds it back when data is
		// queued.
		async_core_setmask(core, sock, IPOLL_IN | IPOLL_ERR);
	}
	if (event & (IPOLL_IN | IPOLL_ERR)) {
		// A failed read closes with the peer code 0.
		if (async_sock_update(sock, 1) < 0) {
			async_core_close_report(core, sock, ASYNC_CORE_CLOSE_PEER);
			return;
		}
		if (sock->state == ASYNC_SOCK_STATE_CONNECTING && (event & IPOLL_ERR)) {
			async_core_close_report(core, sock, ASYNC_CORE_CLOSE_ERROR);
			return;
		}
		// Moving the socket to the tail keeps head ordered by last receive, which lets the idle
		// check stop at the first socket that is still active.
		sock->time = core->current;
		ilist_del(&sock->node);
		ilist_add_tail(&sock->node, &core->head);
		if (async_core_take_messages(core, hid) != 0) return;
		sock = async_core_get(core, hid);
		if (sock == NULL) return;
	}
	// Queued data is flushed on writability; IPOLL_OUT stays set only while bytes remain.
	if ((event & IPOLL_OUT) && sock->state == ASYNC_SOCK_STATE_ESTAB) {
		bool had = async_sock_remain(sock) > 0;
		if (had && async_sock_update(sock, 2) < 0) {
			async_core_close_report(core, sock, ASYNC_CORE_CLOSE_SEND);
			return;
		}
		if (async_sock_remain(sock) > 0) {
			async_core_setmask(core, sock, IPOLL_IN | IPOLL_OUT | IPOLL_ERR);
		} else {
			async_core_setmask(core, sock, IPOLL_IN | IPOLL_ERR);
			if ((had || was_estab) && (sock->flags & ASYNC_SOCK_FLAG_SENDEMPTY)) {
				async_core_msg_push(core, ASYNC_CORE_EVT_PROGRESS, hid, sock->tag, NULL, 0);
			}
		}
	}
	// Set by a shutdown option: once nothing remains queued the socket closes with the drained
	// code.
	if ((sock->flags & ASYNC_SOCK_FLAG_DRAINCLOSE) && async_sock_remain(sock) == 0) {
		async_core_close_report(core, sock, ASYNC_CORE_CLOSE_DRAINED);
	}
}

static void async_core_idle_check(CAsyncCore *core)
{
	// The scan runs at most once per second of the clock and only when a timeout is set.
	IUINT32 sec = core->current / 1000;
	if (sec == core->lastsec) return;
	core->lastsec = sec;
	if (core->timeout == 0) return;
	while (!ilist_is_empty(&core->head)) {
		CAsyncSock *sock = ilist_entry(core->head.next, CAsyncSock, node);
		// The signed difference copes with clock wrap-around; e.g. timeout 30000, current 100000
		// and time 65000 gives 35000, so that socket closes. Listeners and datagram sockets are
		// never on this list and never time out.
		if ((IINT32)(core->current - sock->time) < (IINT32)core->timeout) break;
		async_core_close_report(core, sock, ASYNC_CORE_CLOSE_TIMEOUT);
	}
}

void async_core_wait(CAsyncCore *core, IUINT32 millisec)
{
	IASSERT(core);
	async_core_lock(core);
	// With no sockets and no wake pair there is nothing to poll, so the call only sleeps.
	if (core->count == 0 && core->xfd[0] < 0) {
		async_core_unlock(core);
		if (millisec != 0) isleep(millisec);
		return;
	}
	// Deferred closes run first, so their leave records are queued before any new events.
	while (!ilist_is_empty(&core->pending)) {
		CAsyncSock *sock = ilist_entry(core->pending.next, CAsyncSock, pending);
		ilist_del(&sock->pending);
		async_core_close_report(core, sock, sock->exitcode);
	}
	async_core_msg_lock(core);
	int queued = core->msgcnt;
	async_core_msg_unlock(core);
	// IINFINITE waits without limit, larger values are clamped to INT_MAX, and a non-empty queue
	// turns the wait into a non-blocking poll.
	int ms = (millisec == IINFINITE) ? -1 : (millisec > INT_MAX ? INT_MAX : (int)millisec);
	if (queued > 0) ms = 0;
	int ready = ipoll_wait(core->pfd, ms);
	core->current = iclock();
	if (ready > 0) {
		int fd, event;
		void *user;
		while (ipoll_event(core->pfd, &fd, &event, &user) == 0) {
			// The wake bytes are drained and the pending flag cleared under xmtx, so the next
			// async_core_notify sends again.
			if (fd == core->xfd[0]) {
				char dump[8];
				imutex_lock(&core->xmtx);
				irecv(core->xfd[0], dump, sizeof(dump), 0);
				core->xfd[2] = 0;
				imutex_unlock(&core->xmtx);
				continue;
			}
			CAsyncSock *sock = async_core_get(core, (long)(iulong)user);
			// Events for a socket freed earlier in the same batch, or whose slot now holds another
			// descriptor, are skipped.
			if (sock == NULL || sock->fd != fd) continue;
			async_core_handle(core, sock, event);
		}
	}
	async_core_idle_check(core);
	// Storage retired by a growth during this pass is freed now that no filter runs.
	async_core_free_retired(core);
	async_core_unlock(core);
}

//---------------------------------------------------------------------
// New sockets
//---------------------------------------------------------------------
long async_core_new_connect(CAsyncCore *core, const struct sockaddr *addr,
	int addrlen, int header)
{
	IASSERT(core && addr);
	async_core_lock(core);
	// Returns -1 with no free node, -2 when the connect fails at once and -3 when the poller
	// refuses the descriptor.
	CAsyncSock *sock = async_core_node_new(core);
	if (sock == NULL) {
		async_core_unlock(core);
		return -1;
	}
	if (async_sock_connect(sock, addr, addrlen, header) != 0) {
		async_core_node_free(core, sock);
		async_core_unlock(core);
		return -2;
	}
	sock->mode = ASYNC_CORE_NODE_OUT;
	sock->time = iclock();
	// IPOLL_OUT is wanted so the poll loop learns when the connect finishes.
	sock->mask = IPOLL_IN | IPOLL_OUT | IPOLL_ERR;
	if (ipoll_add(core->pfd, sock->fd, sock->mask, (void *)(iulong)sock->hid) != 0) {
		async_core_node_free(core, sock);
		async_core_unlock(core);
		return -3;
	}
	ilist_add_tail(&sock->node, &core->head);
	long hid = sock->hid;
	// The NEW record carries lparam 0 and the target address; a non-positive addrlen is taken as
	// an IPv4 address length.
	int len = addrlen <= 0 ? (int)sizeof(struct sockaddr_in) : addrlen;
	async_core_msg_push(core, ASYNC_CORE_EVT_NEW, hid, 0, addr, len);
	async_core_unlock(core);
	return hid;
}

long async_core_new_listen(CAsyncCore *core, const struct sockaddr *addr,
	int addrlen, int flags)
{
	IASSERT(core && addr);
	// A length above 20 can only be an IPv6 address, which is then bound as IPv6 only.
	int ipv6 = addrlen > 20 ? 1 : 0;
	int fd = isocket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
	if (fd < 0) return -1;
	if (ipv6) {
		int on = 1;
		isetsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, (const char *)&on, sizeof(on));
	}
	// With CHOOSE each option follows its flag; otherwise only exclusive binding is enabled.
	if (flags & ASYNC_LISTEN_CHOOSE) {
		if (flags & ASYNC_LISTEN_REUSE) ienable(fd, ISOCK_REUSEADDR);
		else idisable(fd, ISOCK_REUSEADDR);
		if (flags & ASYNC_LISTEN_REUSEPORT) ienable(fd, ISOCK_REUSEPORT);
		else idisable(fd, ISOCK_REUSEPORT);
		if (flags & ASYNC_LISTEN_EXCLUSIVE) ienable(fd, ISOCK_EXCLUSIVE);
		else idisable(fd, ISOCK_EXCLUSIVE);
	} else {
		ienable(fd, ISOCK_EXCLUSIVE);
	}
	ienable(fd, ISOCK_NOBLOCK);
	if (ibind(fd, addr, addrlen) != 0) {
		iclose(fd);
		return -2;
	}
	// The descriptor is closed on a failed bind (-2) or listen (-3); none of these steps need the
	// core lock.
	if (ilisten(fd, 20) != 0) {
		iclose(fd);
		return -3;
	}
	async_core_lock(core);
	CAsyncSock *sock = async_core_node_new(core);
	if (sock == NULL) {
		async_core_unlock(core);
		iclose(fd);
		return -4;
	}
	sock->fd = fd;
	sock->state = ASYNC_SOCK_STATE_ESTAB;
	sock->mode = ipv6 ? ASYNC_CORE_NODE_LISTEN6 : ASYNC_CORE_NODE_LISTEN4;
	sock->ipv6 = ipv6;
	// The low 8 bits of flags become the header mode handed to accepted sockets.
	sock->header = flags & 0xff;
	sock->mask = IPOLL_IN | IPOLL_ERR;
	if (ipoll_add(core->pfd, fd, sock->mask, (void *)(iulong)sock->hid) != 0) {
		async_core_node_free(core, sock);
		async_core_unlock(core);
		return -6;
	}
	long hid = sock->hid;
	iPosixAddress local;
	int len = sizeof(local);
	memset(&local, 0, sizeof(local));
	if (isockname(fd, &local.address, &len) != 0) len = 0;
	// lparam -1 marks a listener; the data is its local address, empty when that cannot be read.
	// Listeners are not put on the activity list.
	async_core_msg_push(core, ASYNC_CORE_EVT_NEW, hid, -1, &local, len);
	async_core_unlock(core);
	return hid;
}

long async_core_new_assign(CAsyncCore *core, int fd, int header, int estab)
{
	IASSERT(core);
	if (fd < 0 || ienable(fd, ISOCK_NOBLOCK) != 0) return -1;
	iPosixAddress local;
	int llen = sizeof(local);
	memset(&local, 0, sizeof(local));
	int hr = isockname(fd, &local.address, &llen);
	// When estab is set the descriptor has to be bound, show no pending error and have SO_ERROR 0;
	// otherwise it is treated as a connect still in progress and polled for IPOLL_OUT.
	if (estab) {
		if (hr != 0) return -2;
		int event = ipollfd(fd, IPOLL_ERR, 0);
		if (event < 0 || (event & IPOLL_ERR)) return -3;
		int err = 0;
		int len = sizeof(err);
		if (igetsockopt(fd, SOL_SOCKET, SO_ERROR, (char *)&err, &len) != 0 || err != 0) return -4;
	}
	async_core_lock(core);
	CAsyncSock *sock = async_core_node_new(core);
	if (sock == NULL) {
		async_core_unlock(core);
		return -1;
	}
	async_sock_assign(sock, fd, header);
	sock->mode = ASYNC_CORE_NODE_ASSIGN;
	sock->ipv6 = (hr == 0 && local.address.sa_family == AF_INET6) ? 1 : 0;
	sock->time = iclock();
	if (estab) {
		sock->mask = IPOLL_IN | IPOLL_ERR;
	} else {
		sock->state = ASYNC_SOCK_STATE_CONNECTING;
		sock->mask = IPOLL_IN | IPOLL_OUT | IPOLL_ERR;
	}
	if (ipoll_add(core->pfd, fd, sock->mask, (void *)(iulong)sock->hid) != 0) {
		sock->fd = -1;  // the caller keeps its descriptor
		async_core_node_free(core, sock);
		async_core_unlock(core);
		return -1;
	}
	ilist_add_tail(&sock->node, &core->head);
	iPosixAddress peer;
	int plen = sizeof(peer);
	memset(&peer, 0, sizeof(peer));
	long hid = sock->hid;
	// The NEW record carries the peer address, or the local one when the peer cannot be read.
	if (ipeername(fd, &peer.address, &plen) == 0) {
		async_core_msg_push(core, ASYNC_CORE_EVT_NEW, hid, 0, &peer, plen);
	} else {
		async_core_msg_push(core, ASYNC_CORE_EVT_NEW, hid, 0, &local, hr == 0 ? llen : 0);
	}
	async_core_unlock(core);
	return hid;
}

long async_core_new_dgram(CAsyncCore *core, const struct sockaddr *addr,
	int addrlen, int mode)
{
	IASSERT(core && addr);
	// Bits 8-15 of mode go to the opener and its failure code is returned as is; the low 3 bits
	// become the polled events.
	int fd = isocket_udp_open(addr, addrlen, (mode >> 8) & 0xff);
	if (fd < 0) return fd;
	async_core_lock(core);
	CAsyncSock *sock = async_core_node_new(core);
	if (sock == NULL) {
		async_core_unlock(core);
		iclose(fd);
		return -4;
	}
	iPosixAddress local;
	int len = sizeof(local);
	memset(&local, 0, sizeof(local));
	if (isockname(fd, &local.address, &len) != 0) len = 0;
	sock->fd = fd;
	sock->state = ASYNC_SOCK_STATE_ESTAB;
	sock->mode = ASYNC_CORE_NODE_DGRAM;
	sock->ipv6 = (len > 0 && local.address.sa_family == AF_INET6) ? 1 : 0;
	sock->mask = mode & 7;
	if (ipoll_add(core->pfd, fd, sock->mask, (void *)(iulong)sock->hid) != 0) {
		async_core_node_free(core, sock);
		async_core_unlock(core);
		return -6;
	}
	long hid = sock->hid;
	// lparam -2 marks a datagram socket in the NEW record.
	async_core_msg_push(core, ASYNC_CORE_EVT_NEW, hid, -2, &local, len);
	async_core_unlock(core);
	return hid;
}

//---------------------------------------------------------------------
// Closing and sending
//---------------------------------------------------------------------
static int async_core_close_locked(CAsyncCore *core, CAsyncSock *sock, int code)
{
	// A flush is tried even when the socket is already closing; a second close then returns -2.
	if (sock->state == ASYNC_SOCK_STATE_ESTAB && async_core_is_connection(sock)) {
		async_sock_update(sock, 2);
	}
	if (sock->closing) return -2;
	sock->closing = 1;
	sock->exitcode = code;
	// The close itself waits for the next async_core_wait, so the socket stays valid for code
	// running now, such as a filter, and its leave record carries code.
	ilist_add_tail(&sock->pending, &core->pending);
	return 0;
}

int async_core_close(CAsyncCore *core, long hid, int code)
{
	IASSERT(core);
	async_core_lock(core);
	CAsyncSock *sock = async_core_get(core, hid);
	int hr = sock ? async_core_close_locked(core, sock, code) : -1;
	async_core_unlock(core);
	return hr;
}

static long async_core_send_direct(CAsyncCore *core, CAsyncSock *sock,
	const void *const vecptr[], const long veclen[], int count, int mask)
{
	// -100 unknown socket, -110 closing; -200 when the queue is over the limit after one send
	// attempt, unless NOSENDTRY, and the socket has then been closed at once, not deferred.
	if (sock == NULL) return -100;
	if (sock->closing) return -110;
	if (sock->limited > 0 && async_sock_remain(sock) > sock->limited) {
		if ((sock->flags & ASYNC_SOCK_FLAG_NOSENDTRY) == 0 && sock->fd >= 0) {
			async_sock_update(sock, 2);
		}
		if (async_sock_remain(sock) > sock->limited) {
			async_core_close_report(core, sock, ASYNC_CORE_CLOSE_LIMIT);
			return -200;
		}
	}
	long hr = async_sock_send_vector(sock, vecptr, veclen, count, mask);
	if (hr < 0) return hr;
	// IPOLL_OUT is added when bytes remain so the poll loop flushes them.
	if (async_core_is_connection(sock) && sock->state == ASYNC_SOCK_STATE_ESTAB &&
		async_sock_remain(sock) > 0 && (sock->mask & IPOLL_OUT) == 0) {
		async_core_setmask(core, sock, sock->mask | IPOLL_OUT);
	}
	return hr;
}

long async_core_send_vector(CAsyncCore *core, long hid, const void *const vecptr[],
	const long veclen[], int count, int mask)
{
	IASSERT(core);
	async_core_lock(core);
	CAsyncSock *sock = async_core_get(core, hid);
	long hr;
	if (sock == NULL) {
		hr = -1;
	} else if (sock->filter) {
		// With a filter, the pieces are joined into core->data and given to its WRITE command,
		// whose result is returned; the mask goes unused on this path and -1000 means the storage
		// could not grow.
		long total = 0;
		for (int i = 0; i < count; i++) total += veclen[i];
		if (total > core->bufsize && async_core_grow(core, total) != 0) {
			hr = -1000;
		} else {
			char *p = core->data;
			for (int i = 0; i < count; i++) {
				if (veclen[i] > 0) memcpy(p, vecptr[i], (size_t)veclen[i]);
				p += veclen[i] > 0 ? veclen[i] : 0;
			}
			hr = async_core_filter_call(core, sock, ASYNC_CORE_FILTER_WRITE, core->data, total);
		}
	} else {
		hr = async_core_send_direct(core, sock, vecptr, veclen, count, mask);
	}
	// Storage retired while a filter ran is freed once it has returned.
	async_core_free_retired(core);
	async_core_unlock(core);
	return hr;
}

long async_core_send(CAsyncCore *core, long hid, const void *ptr, long len)
{
	const void *vecptr[1] = {ptr};
	long veclen[1] = {len};
	return async_core_send_vector(core, hid, vecptr, veclen, 1, 0);
}

//---------------------------------------------------------------------
// Queries and settings
//---------------------------------------------------------------------
int async_core_get_mode(const CAsyncCore *core, long hid)
{
	// The const is cast away only to take the lock; nothing is changed.
	CAsyncCore *c = (CAsyncCore *)core;
	async_core_lock(c);
	CAsyncSock *sock = async_core_get(c, hid);
	int hr = sock ? sock->mode : -1;
	async_core_unlock(c);
	return hr;
}

long async_core_get_tag(const CAsyncCore *core, long hid)
{
	CAsyncCore *c = (CAsyncCore *)core;
	async_core_lock(c);
	CAsyncSock *sock = async_core_get(c, hid);
	long hr = sock ? sock->tag : -1;
	async_core_unlock(c);
	return hr;
}

int async_core_set_tag(CAsyncCore *core, long hid, long tag)
{
	async_core_lock(core);
	CAsyncSock *sock = async_core_get(core, hid);
	if (sock) sock->tag = (int)tag;
	async_core_unlock(core);
	return sock ? 0 : -1;
}

long async_core_remain(const CAsyncCore *core, long hid)
{
	CAsyncCore *c = (CAsyncCore *)core;
	async_core_lock(c);
	CAsyncSock *sock = async_core_get(c, hid);
	long hr = sock ? async_sock_remain(sock) : -1;
	async_core_unlock(c);
	return hr;
}

// Live hid of the first slot from `index` on, walking by `step`; -1 at the end.
static long async_core_walk(const CAsyncCore *core, ilong index, int step)
{
	// The walk follows slot order, not creation or activity order; e.g. the next of slot 5 is the
	// first live slot from 6 on.
	for (; index >= 0 && index < core->nodes->node_max; index += step) {
		if (IMNODE_MODE(core->nodes, index) == 0) continue;
		const CAsyncSock *sock = (const CAsyncSock *)IMNODE_DATA(core->nodes, index);
		return sock->hid;
	}
	return -1;
}

long async_core_node_head(const CAsyncCore *core)
{
	CAsyncCore *c = (CAsyncCore *)core;
	async_core_lock(c);
	long hr = async_core_walk(c, 0, 1);
	async_core_unlock(c);
	return hr;
}

long async_core_node_next(const CAsyncCore *core, long hid)
{
	CAsyncCore *c = (CAsyncCore *)core;
	async_core_lock(c);
	// The given hid must be live, otherwise -1 is returned.
	long hr = async_core_get(c, hid) ? async_core_walk(c, (hid & 0xffff) + 1, 1) : -1;
	async_core_unlock(c);
	return hr;
}

long async_core_node_prev(const CAsyncCore *core, long hid)
{
	CAsyncCore *c = (CAsyncCore *)core;
	async_core_lock(c);
	long hr = async_core_get(c, hid) ? async_core_walk(c, (hid & 0xffff) - 1, -1) : -1;
	async_core_unlock(c);
	return hr;
}

static int async_core_option_locked(CAsyncCore *core, CAsyncSock *sock, int opt, long value)
{
	// Options act on the descriptor directly; only the mask options check the socket kind and
	// return -30 for non-datagram sockets.
	int fd = sock->fd;
	bool dgram = sock->mode == ASYNC_CORE_NODE_DGRAM;
	switch (opt) {
	case ASYNC_CORE_OPTION_NODELAY:
		return value ? ienable(fd, ISOCK_NODELAY) : idisable(fd, ISOCK_NODELAY);
	case ASYNC_CORE_OPTION_REUSEADDR:
		return value ? ienable(fd, ISOCK_REUSEADDR) : idisable(fd, ISOCK_REUSEADDR);
	case ASYNC_CORE_OPTION_KEEPALIVE:
		// Nonzero turns keepalive on with fixed counts; zero passes -1 for all three.
		return value ? ikeepalive(fd, 5, 40, 1) : ikeepalive(fd, -1, -1, -1);
	case ASYNC_CORE_OPTION_SYSSNDBUF:
		return isocket_set_buffer(fd, -1, value);
	case ASYNC_CORE_OPTION_SYSRCVBUF:
		return isocket_set_buffer(fd, value, -1);
	case ASYNC_CORE_OPTION_LIMITED:
		// Per-socket limits override the values copied from the core or listener.
		sock->limited = (int)value;
		return 0;
	case ASYNC_CORE_OPTION_MAXSIZE:
		sock->maxsize = (int)value;
		return 0;
	case ASYNC_CORE_OPTION_PROGRESS:
		if (value) sock->flags |= ASYNC_SOCK_FLAG_SENDEMPTY;
		else sock->flags &= ~ASYNC_SOCK_FLAG_SENDEMPTY;
		return -100;
	case ASYNC_CORE_OPTION_GETFD:
		return fd;
	case ASYNC_CORE_OPTION_REUSEPORT:
		return value ? ienable(fd, ISOCK_REUSEPORT) : idisable(fd, ISOCK_REUSEPORT);
	case ASYNC_CORE_OPTION_EXCLUSIVE:
		return value ? ienable(fd, ISOCK_EXCLUSIVE) : idisable(fd, ISOCK_EXCLUSIVE);
	case ASYNC_CORE_OPTION_NOSENDTRY:
		if (value) sock->flags |= ASYNC_SOCK_FLAG_NOSENDTRY;
		else sock->flags &= ~ASYNC_SOCK_FLAG_NOSENDTRY;
		return -100;
	case ASYNC_CORE_OPTION_MASKSET:
		if (!dgram) return -30;
		// Only the low three event bits are kept.
		return async_core_setmask(core, sock, (int)(value & 7));
	case ASYNC_CORE_OPTION_MASKGET:
		return dgram ? sock->mask : 0;
	case ASYNC_CORE_OPTION_MASKADD:
		if (!dgram) return -30;
		return async_core_setmask(core, sock, sock->mask | (int)(value & 7));
	case ASYNC_CORE_OPTION_MASKDEL:
		if (!dgram) return -30;
		return async_core_setmask(core, sock, sock->mask & ~(int)value);
	case ASYNC_CORE_OPTION_SHUTDOWN:
		// One flush is tried; with data still queued the socket is marked to close on drain and
		// polled for writability, otherwise a deferred close uses value as its code. Other kinds
		// are left alone.
		if (async_core_is_connection(sock)) {
			if (sock->state == ASYNC_SOCK_STATE_ESTAB) async_sock_update(sock, 2);
			if (async_sock_remain(sock) > 0) {
				sock->flags |= ASYNC_SOCK_FLAG_DRAINCLOSE;
				if ((sock->mask & IPOLL_OUT) == 0) async_core_setmask(core, sock, sock->mask | IPOLL_OUT);
			} else {
				async_core_close_locked(core, sock, (int)value);
			}
		}
		return -100;
	case ASYNC_CORE_OPTION_GETHEADER:
		return sock->header;
	default:
		return -100;
	}
}

int async_core_option(CAsyncCore *core, long hid, int opt, long value)
{
	IASSERT(core);
	async_core_lock(core);
	CAsyncSock *sock = async_core_get(core, hid);
	int hr;
	// -10 unknown hid, -20 no descriptor.
	if (sock == NULL) hr = -10;
	else if (sock->fd < 0) hr = -20;
	else hr = async_core_option_locked(core, sock, opt, value);
	async_core_unlock(core);
	return hr;
}

long async_core_status(CAsyncCore *core, long hid, int opt)
{
	IASSERT(core);
	async_core_lock(core);
	CAsyncSock *sock = async_core_get(core, hid);
	long hr;
	if (sock == NULL) hr = -10;
	else if (sock->fd < 0) hr = -20;
	else if (opt == 0) hr = sock->state;
	else if (opt == 1) hr = sock->ipv6;
	else if (opt == 2) hr = isocket_tcp_estab(sock->fd);
	else hr = -100;
	async_core_unlock(core);
	return hr;
}

int async_core_rc4_set_skey(CAsyncCore *core, long hid, const unsigned char *key, int len)
{
	async_core_lock(core);
	CAsyncSock *sock = async_core_get(core, hid);
	if (sock) async_sock_rc4_set_skey(sock, key, len);
	async_core_unlock(core);
	return sock ? 0 : -1;
}

int async_core_rc4_set_rkey(CAsyncCore *core, long hid, const unsigned char *key, int len)
{
	async_core_lock(core);
	CAsyncSock *sock = async_core_get(core, hid);
	if (sock) async_sock_rc4_set_rkey(sock, key, len);
	async_core_unlock(core);
	return sock ? 0 : -1;
}

void async_core_limit(CAsyncCore *core, long limited, long maxsize)
{
	async_core_lock(core);
	// A negative value keeps the current setting; only sockets created afterwards, and listeners'
	// accepted sockets through their listener's copy, see the change.
	if (limited >= 0) core->limited = (int)limited;
	if (maxsize >= 0) core->maxsize = (int)maxsize;
	async_core_unlock(core);
}

int async_core_disable(CAsyncCore *core, long hid, int value)
{
	async_core_lock(core);
	CAsyncSock *sock = async_core_get(core, hid);
	if (sock) {
		if (value) sock->flags |= ASYNC_SOCK_FLAG_NOREAD;
		else sock->flags &= ~ASYNC_SOCK_FLAG_NOREAD;
		// Reapplying the mask makes the poller drop or restore IPOLL_IN; messages already buffered
		// are not affected.
		if (sock->fd >= 0) async_core_setmask(core, sock, sock->mask);
	}
	async_core_unlock(core);
	return sock ? 0 : -1;
}

void async_core_firewall(CAsyncCore *core, CAsyncValidator validator, void *user)
{
	async_core_lock(core);
	// Consulted by async_core_accept for each new connection; a zero result refuses it.
	core->validator = validator;
	core->user = user;
	async_core_unlock(core);
}

void async_core_timeout(CAsyncCore *core, long seconds)
{
	async_core_lock(core);
	// Seconds become milliseconds, e.g. 30 gives 30000; zero or negative disables idle closing.
	core->timeout = seconds > 0 ? (IUINT32)(seconds * 1000) : 0;
	async_core_unlock(core);
}

int async_core_sockname(const CAsyncCore *core, long hid, struct sockaddr *addr, int *addrlen)
{
	CAsyncCore *c = (CAsyncCore *)core;
	async_core_lock(c);
	CAsyncSock *sock = async_core_get(c, hid);
	// -2 for an unknown hid; otherwise the result of the address call.
	int hr = sock ? isockname(sock->fd, addr, addrlen) : -2;
	async_core_unlock(c);
	return hr;
}

int async_core_peername(const CAsyncCore *core, long hid, struct sockaddr *addr, int *addrlen)
{
	CAsyncCore *c = (CAsyncCore *)core;
	async_core_lock(c);
	CAsyncSock *sock = async_core_get(c, hid);
	int hr = sock ? ipeername(sock->fd, addr, addrlen) : -2;
	async_core_unlock(c);
	return hr;
}

long async_core_nfds(const CAsyncCore *core)
{
	CAsyncCore *c = (CAsyncCore *)core;
	async_core_lock(c);
	long count = c->count;
	async_core_unlock(c);
	return count;
}

//---------------------------------------------------------------------
// Filters
//---------------------------------------------------------------------
int async_core_filter(CAsyncCore *core, long hid, CAsyncFilter filter, void *object)
{
	IASSERT(core);
	async_core_lock(core);
	// Filters cannot be installed or replaced from inside a filter call.
	if (core->dispatch > 0) {
		async_core_unlock(core);
		return -2;
	}
	CAsyncSock *sock = async_core_get(core, hid);
	if (sock == NULL) {
		// For an unknown hid the filter still gets RELEASE, with dispatch raised, so it can free
		// its object.
		if (filter) {
			core->dispatch++;
			filter(core, object, hid, ASYNC_CORE_FILTER_RELEASE, NULL, 0);
			core->dispatch--;
		}
		async_core_unlock(core);
		return -1;
	}
	// The old filter gets RELEASE before being replaced, and the new one gets INIT after its
	// fields are set.
	if (sock->filter) async_core_filter_call(core, sock, ASYNC_CORE_FILTER_RELEASE, NULL, 0);
	sock->filter = filter;
	sock->object = object;
	if (filter) async_core_filter_call(core, sock, ASYNC_CORE_FILTER_INIT, NULL, 0);
	async_core_unlock(core);
	return 0;
}

long async_core_dispatch(CAsyncCore *core, long hid, int cmd, const void *ptr, long size)
{
	IASSERT(core);
	async_core_lock(core);
	long hr;
	CAsyncSock *sock = NULL;
	// Only valid inside a filter call (-1 otherwise); -2 unknown hid, -3 closing. PUSH queues the
	// data as a data event, SEND goes straight to the socket's queue past the filter, CLOSE defers
	// a close with size as its code.
	if (core->dispatch <= 0) hr = -1;
	else if ((sock = async_core_get(core, hid)) == NULL) hr = -2;
	else if (sock->closing) hr = -3;
	else if (cmd == ASYNC_CORE_DISPATCH_PUSH) {
		async_core_msg_push(core, ASYNC_CORE_EVT_DATA, hid, sock->tag, ptr, size);
		hr = 0;
	} else if (cmd == ASYNC_CORE_DISPATCH_SEND) {
		const void *vecptr[1] = {ptr};
		long veclen[1] = {size};
		hr = async_core_send_direct(core, sock, vecptr, veclen, 1, 0);
	} else if (cmd == ASYNC_CORE_DISPATCH_CLOSE) {
		hr = async_core_close_locked(core, sock, (int)size);
	} else {
		hr = -100;
	}
	async_core_unlock(core);
	return hr;
}
