// inetcode: the asynchronous socket, one non-blocking TCP connection with
// message framing and optional RC4 in each direction.
#include "system/inetcode.h"
#include "system/byteorder.h"

#include <string.h>

//---------------------------------------------------------------------
// Header modes
//---------------------------------------------------------------------
// Bytes of the length field written in front of a message.
static int async_sock_send_hsize(int header)
{
	switch (header) {
	case 0:
	case 1:
	case 6:
	case 7: return 2;
	case 2:
	case 3:
	case 8:
	case 9:
	case 12: return 4;
	case 4:
	case 5:
	case 10:
	case 11: return 1;
	default: return 0;
	}
}

// Bytes in front of a received record; line mode stores its own u32.
static int async_sock_recv_hsize(int header)
{
	return header == ASYNC_HDR_LINE ? 4 : async_sock_send_hsize(header);
}

static bool async_sock_excludes_header(int header)
{
	return header >= 6 && header <= 11;
}

static void async_sock_encode(int header, IUINT32 value, unsigned char *p)
{
	switch (header) {
	case 0:
	case 6:
		byteorder::putLe16(p, (IUINT16)value);
		break;
	case 1:
	case 7:
		byteorder::putBe16(p, (IUINT16)value);
		break;
	case 2:
	case 8:
	case 12:
	case 14:
		byteorder::putLe32(p, value);
		break;
	case 3:
	case 9:
		byteorder::putBe32(p, value);
		break;
	case 4:
	case 5:
	case 10:
	case 11:
		p[0] = (unsigned char)(value & 0xff);
		break;
	default:
		break;
	}
}

static IUINT32 async_sock_decode(int header, const unsigned char *p)
{
	switch (header) {
	case 0:
	case 6:
		return byteorder::getLe16(p);
	case 1:
	case 7:
		return byteorder::getBe16(p);
	case 2:
	case 8:
	case 14:
		return byteorder::getLe32(p);
	case 12:
		// 24 bits: the fourth byte is the caller's
		return byteorder::getLe16(p) | ((IUINT32)p[2] << 16);
	case 3:
	case 9:
		return byteorder::getBe32(p);
	case 4:
	case 5:
	case 10:
	case 11:
		return p[0];
	default:
		return 0;
	}
}

// Largest value the length field of a mode can carry.
static IUINT64 async_sock_field_max(int header)
{
	if (header == ASYNC_HDR_U32MASK) return 0xffffffu;
	switch (async_sock_send_hsize(header)) {
	case 1: return 0xffu;
	case 2: return 0xffffu;
	default: return 0xffffffffu;
	}
}

static void ims_move(IMSTREAM *dst, IMSTREAM *src)
{
	void *ptr;
	ilong n;
	while ((n = ims_flat(src, &ptr)) > 0) {
		ims_write(dst, ptr, n);
		ims_drop(src, n);
	}
}

//---------------------------------------------------------------------
// Life cycle
//---------------------------------------------------------------------
static void async_sock_rc4_off(CAsyncSock *asock)
{
	asock->rc4_send_x = -1;
	asock->rc4_send_y = -1;
	asock->rc4_recv_x = -1;
	asock->rc4_recv_y = -1;
}

void async_sock_init(CAsyncSock *asock, IMEMNODE *nodes)
{
	IASSERT(asock);
	asock->time = 0;
	asock->fd = -1;
	asock->state = ASYNC_SOCK_STATE_CLOSED;
	asock->hid = -1;
	asock->tag = -1;
	asock->error = 0;
	asock->header = 0;
	asock->mask = 0;
	asock->mode = 0;
	asock->ipv6 = 0;
	asock->flags = 0;
	asock->buffer = NULL;
	asock->external = NULL;
	asock->bufsize = 0;
	asock->maxsize = ASYNC_SOCK_MAXSIZE;
	asock->limited = -1;
	async_sock_rc4_off(asock);
	asock->filter = NULL;
	asock->object = NULL;
	asock->closing = 0;
	asock->exitcode = 0;
	ilist_init(&asock->node);
	ilist_init(&asock->pending);
	ims_init(&asock->linemsg, nodes, 0, 0);
	ims_init(&asock->sendmsg, nodes, 0, 0);
	ims_init(&asock->recvmsg, nodes, 0, 0);
}

static bool async_sock_own_buffer(const CAsyncSock *asock)
{
	return asock->buffer != NULL && asock->buffer != asock->external;
}

void async_sock_destroy(CAsyncSock *asock)
{
	IASSERT(asock);
	async_sock_close(asock);
	if (async_sock_own_buffer(asock)) ikmem_free(asock->buffer);
	asock->buffer = NULL;
	asock->external = NULL;
	asock->bufsize = 0;
	ims_destroy(&asock->linemsg);
	ims_destroy(&asock->sendmsg);
	ims_destroy(&asock->recvmsg);
}

// Takes the external buffer, or makes sure an own one exists.
static int async_sock_take_buffer(CAsyncSock *asock)
{
	if (asock->external) {
		if (async_sock_own_buffer(asock)) ikmem_free(asock->buffer);
		asock->buffer = asock->external;
		return 0;
	}
	if (asock->buffer == NULL) {
		asock->buffer = (char *)ikmem_malloc(ASYNC_SOCK_OWN_BUFSIZE);
		if (asock->buffer == NULL) return -1;
		asock->bufsize = ASYNC_SOCK_OWN_BUFSIZE;
	}
	return 0;
}

static int async_sock_reset(CAsyncSock *asock, int header)
{
	if (asock->fd >= 0) iclose(asock->fd);
	asock->fd = -1;
	asock->state = ASYNC_SOCK_STATE_CLOSED;
	asock->header = (header < 0 || header > 14) ? 0 : header;
	ims_clear(&asock->linemsg);
	ims_clear(&asock->sendmsg);
	ims_clear(&asock->recvmsg);
	asock->error = 0;
	return async_sock_take_buffer(asock);
}

int async_sock_connect(CAsyncSock *asock, const struct sockaddr *remote,
	int addrlen, int header)
{
	IASSERT(asock && remote);
	if (async_sock_reset(asock, header) != 0) return -1;
	async_sock_rc4_off(asock);
	asock->ipv6 = addrlen > 20 ? 1 : 0;
	int fd = isocket(asock->ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
	if (fd < 0) {
		asock->error = ierrno();
		return -2;
	}
	ienable(fd, ISOCK_NOBLOCK);
	idisable(fd, ISOCK_REUSEADDR);
	if (iconnect(fd, remote, addrlen) != 0) {
		int e = ierrno();
		if (e != IEAGAIN && e != IEWOULDBLOCK && e != IEINPROGRESS) {
			asock->error = e;
			iclose(fd);
			return -3;
		}
	}
	asock->fd = fd;
	asock->state = ASYNC_SOCK_STATE_CONNECTING;
	return 0;
}

int async_sock_assign(CAsyncSock *asock, int sock, int header)
{
	IASSERT(asock);
	if (async_sock_reset(asock, header) != 0) return -1;
	async_sock_rc4_off(asock);
	asock->fd = sock;
	ienable(sock, ISOCK_NOBLOCK);
	idisable(sock, ISOCK_REUSEADDR);
	asock->state = ASYNC_SOCK_STATE_ESTAB;
	return 0;
}

void async_sock_close(CAsyncSock *asock)
{
	IASSERT(asock);
	if (asock->fd >= 0) iclose(asock->fd);
	asock->fd = -1;
	asock->state = ASYNC_SOCK_STATE_CLOSED;
	async_sock_rc4_off(asock);
}

int async_sock_state(const CAsyncSock *asock) { return asock->state; }
int async_sock_fd(const CAsyncSock *asock) { return asock->fd; }
long async_sock_remain(const CAsyncSock *asock) { return (long)ims_dsize(&asock->sendmsg); }

//---------------------------------------------------------------------
// Receiving
//---------------------------------------------------------------------
// Line mode: each complete line becomes a record of a u32 LE length (line,
// bytes kept from earlier chunks, plus 4) followed by the bytes.
static void async_sock_feed_lines(CAsyncSock *asock, const char *p, long n)
{
	while (n > 0) {
		const char *lf = (const char *)memchr(p, '\n', (size_t)n);
		if (lf == NULL) {
			ims_write(&asock->linemsg, p, n);
			// A peer that never ends its line must not grow this without
			// bound: hand the bytes over as a record above maxsize, which
			// the reader rejects.
			ilong kept = ims_dsize(&asock->linemsg);
			if (kept + 4 > (ilong)asock->maxsize) {
				unsigned char head[4];
				IUINT64 len = (IUINT64)kept + 4;
				async_sock_encode(ASYNC_HDR_LINE, len > 0xffffffffu ? 0xffffffffu : (IUINT32)len, head);
				ims_write(&asock->recvmsg, head, 4);
				ims_move(&asock->recvmsg, &asock->linemsg);
			}
			return;
		}
		long linelen = (long)(lf - p) + 1;
		ilong kept = ims_dsize(&asock->linemsg);
		unsigned char head[4];
		async_sock_encode(ASYNC_HDR_LINE, (IUINT32)(kept + linelen + 4), head);
		ims_write(&asock->recvmsg, head, 4);
		ims_move(&asock->recvmsg, &asock->linemsg);
		ims_write(&asock->recvmsg, p, linelen);
		p += linelen;
		n -= linelen;
	}
}

static int async_sock_try_recv(CAsyncSock *asock)
{
	if (asock->state == ASYNC_SOCK_STATE_CLOSED || asock->fd < 0) return 0;
	if (asock->buffer == NULL || asock->bufsize <= 0) return 0;
	for (;;) {
		int n = irecv(asock->fd, asock->buffer, asock->bufsize, 0);
		if (n == 0) {
			asock->error = 0;
			return -1;
		}
		if (n < 0) {
			int e = ierrno();
			if (e == IEINTR) continue;
			if (e == IEAGAIN || e == IEWOULDBLOCK) return 0;
			asock->error = e;
			return -2;
		}
		if (asock->rc4_recv_x >= 0) {
			icrypt_rc4_crypt(asock->rc4_recv_box, &asock->rc4_recv_x, &asock->rc4_recv_y,
				(const unsigned char *)asock->buffer, (unsigned char *)asock->buffer, n);
		}
		if (asock->header == ASYNC_HDR_LINE) async_sock_feed_lines(asock, asock->buffer, n);
		else ims_write(&asock->recvmsg, asock->buffer, n);
		if (n < asock->bufsize) return 0;
	}
}

static int async_sock_try_send(CAsyncSock *asock)
{
	if (asock->state != ASYNC_SOCK_STATE_ESTAB || asock->fd < 0) return 0;
	for (;;) {
		void *ptr;
		ilong size = ims_flat(&asock->sendmsg, &ptr);
		if (size <= 0) return 0;
		int n = isend(asock->fd, ptr, (long)size, 0);
		if (n == 0) return 0;
		if (n < 0) {
			int e = ierrno();
			if (e == IEINTR) continue;
			if (e == IEAGAIN || e == IEWOULDBLOCK) return 0;
			asock->error = e;
			return -1;
		}
		ims_drop(&asock->sendmsg, n);
		if (n < size) return 0;
	}
}

static int async_sock_try_connect(CAsyncSock *asock)
{
	if (asock->state != ASYNC_SOCK_STATE_CONNECTING) return 0;
	int event = ipollfd(asock->fd, IPOLL_IN | IPOLL_OUT | IPOLL_ERR, 0);
	if (event < 0 || (event & IPOLL_ERR)) return -1;
	if ((event & IPOLL_OUT) == 0) return 0;
	int err = 0;
	int len = sizeof(err);
	if (igetsockopt(asock->fd, SOL_SOCKET, SO_ERROR, (char *)&err, &len) != 0) {
		asock->error = ierrno();
		return -2;
	}
	if (err != 0) {
		asock->error = err;
		return -2;
	}
	asock->state = ASYNC_SOCK_STATE_ESTAB;
	return 0;
}

int async_sock_update(CAsyncSock *asock, int what)
{
	IASSERT(asock);
	int hr;
	if (what & 1) {
		hr = async_sock_try_recv(asock);
		if (hr < 0) return hr;
	}
	if (what & 2) {
		hr = async_sock_try_send(asock);
		if (hr < 0) return hr;
	}
	if (what & 4) {
		hr = async_sock_try_connect(asock);
		if (hr < 0) return hr;
	}
	return 0;
}

void async_sock_process(CAsyncSock *asock)
{
	IASSERT(asock);
	if (asock->state == ASYNC_SOCK_STATE_CONNECTING) {
		if (async_sock_update(asock, 4) < 0) {
			async_sock_close(asock);
			return;
		}
	}
	if (asock->state == ASYNC_SOCK_STATE_ESTAB) {
		if (async_sock_update(asock, 2) < 0 || async_sock_update(asock, 1) < 0) {
			async_sock_close(asock);
		}
	}
}

//---------------------------------------------------------------------
// Messages
//---------------------------------------------------------------------
static void async_sock_queue(CAsyncSock *asock, const void *ptr, long size)
{
	if (size <= 0) return;
	if (asock->rc4_send_x < 0) {
		ims_write(&asock->sendmsg, ptr, size);
		return;
	}
	// Encrypted through a scratch of its own: the data may already live in
	// the receive buffer (a filter passing on what it was handed).
	unsigned char scratch[4096];
	const unsigned char *src = (const unsigned char *)ptr;
	while (size > 0) {
		long n = size < (long)sizeof(scratch) ? size : (long)sizeof(scratch);
		icrypt_rc4_crypt(asock->rc4_send_box, &asock->rc4_send_x, &asock->rc4_send_y,
			src, scratch, n);
		ims_write(&asock->sendmsg, scratch, n);
		src += n;
		size -= n;
	}
}

long async_sock_send_vector(CAsyncSock *asyncsock, const void *const vecptr[],
	const long veclen[], int count, int mask)
{
	IASSERT(asyncsock);
	long size = 0;
	for (int i = 0; i < count; i++) size += veclen[i];
	int header = asyncsock->header;
	int hsize = async_sock_send_hsize(header);
	if (hsize > 0) {
		IUINT64 value = (IUINT64)size;
		if (!async_sock_excludes_header(header)) value += (IUINT64)hsize;
		// a length the field cannot hold would desynchronise the stream
		if (value > async_sock_field_max(header)) return -1;
		IUINT32 word = (IUINT32)value;
		if (header == ASYNC_HDR_U32MASK) word |= ((IUINT32)(mask & 0xff)) << 24;
		unsigned char head[4];
		async_sock_encode(header, word, head);
		async_sock_queue(asyncsock, head, hsize);
	}
	for (int i = 0; i < count; i++) {
		async_sock_queue(asyncsock, vecptr[i], veclen[i]);
	}
	return size;
}

long async_sock_send(CAsyncSock *asock, const void *ptr, long size, int mask)
{
	const void *vecptr[1] = {ptr};
	long veclen[1] = {size};
	return async_sock_send_vector(asock, vecptr, veclen, 1, mask);
}

long async_sock_recv_vector(CAsyncSock *asyncsock, void *const vecptr[],
	const long veclen[], int count)
{
	IASSERT(asyncsock);
	ilong avail = ims_dsize(&asyncsock->recvmsg);
	int header = asyncsock->header;
	IINT64 total;
	int hsize;
	if (header == ASYNC_HDR_RAW) {
		hsize = 0;
		total = avail < ASYNC_SOCK_RAW_CHUNK ? avail : ASYNC_SOCK_RAW_CHUNK;
		if (total == 0) return -1;
	} else {
		hsize = async_sock_recv_hsize(header);
		if (avail < hsize) return -1;
		unsigned char head[4];
		ims_peek(&asyncsock->recvmsg, head, hsize);
		total = async_sock_decode(header, head);
		if (async_sock_excludes_header(header)) total += hsize;
		// a length below its own header (0 included) can never complete
		if (total < hsize) return -3;
		if (total > (IINT64)asyncsock->maxsize) return -4;
		if (avail < total) return -1;
	}
	long payload = (long)(total - hsize);
	if (vecptr == NULL || veclen == NULL) return payload;
	IINT64 room = 0;
	for (int i = 0; i < count; i++) room += veclen[i];
	if (room + hsize < total) return -2;
	ims_drop(&asyncsock->recvmsg, hsize);
	long left = payload;
	for (int i = 0; i < count && left > 0; i++) {
		long n = veclen[i] < left ? veclen[i] : left;
		ims_read(&asyncsock->recvmsg, vecptr[i], n);
		left -= n;
	}
	return payload;
}

long async_sock_recv(CAsyncSock *asock, void *ptr, long size)
{
	if (ptr == NULL) return async_sock_recv_vector(asock, NULL, NULL, 0);
	void *vecptr[1] = {ptr};
	long veclen[1] = {size};
	return async_sock_recv_vector(asock, vecptr, veclen, 1);
}

//---------------------------------------------------------------------
// Keys and options
//---------------------------------------------------------------------
void async_sock_rc4_set_skey(CAsyncSock *asock, const unsigned char *key, int keylen)
{
	IASSERT(asock);
	icrypt_rc4_init(asock->rc4_send_box, &asock->rc4_send_x, &asock->rc4_send_y, key, keylen);
}

void async_sock_rc4_set_rkey(CAsyncSock *asock, const unsigned char *key, int keylen)
{
	IASSERT(asock);
	icrypt_rc4_init(asock->rc4_recv_box, &asock->rc4_recv_x, &asock->rc4_recv_y, key, keylen);
}

int async_sock_nodelay(CAsyncSock *asock, int nodelay)
{
	IASSERT(asock);
	if (asock->fd < 0) return 0;
	return nodelay ? ienable(asock->fd, ISOCK_NODELAY) : idisable(asock->fd, ISOCK_NODELAY);
}

int async_sock_sys_buffer(CAsyncSock *asock, long rcvbuf, long sndbuf)
{
	if (asock == NULL) return -10;
	if (asock->fd < 0) return -20;
	return isocket_set_buffer(asock->fd, rcvbuf, sndbuf);
}

int async_sock_keepalive(CAsyncSock *asock, int keepcnt, int keepidle, int keepintvl)
{
	if (asock == NULL) return -10;
	if (asock->fd < 0) return -20;
	return ikeepalive(asock->fd, keepcnt, keepidle, keepintvl);
}
