// inetcode: the asynchronous socket (framed, optionally RC4-encrypted TCP),
// the asynchronous core that runs many of them from one poll loop, the
// blocking pointer queue, and the proxy connector (HTTP CONNECT, SOCKS4,
// SOCKS5).
#ifndef NETCORE_SYSTEM_INETCODE_H
#define NETCORE_SYSTEM_INETCODE_H

#include "system/imembase.h"
#include "system/imemdata.h"
#include "system/inetbase.h"

struct CAsyncCore;

//=====================================================================
// Asynchronous socket
//=====================================================================
#define ASYNC_SOCK_STATE_CLOSED     0
#define ASYNC_SOCK_STATE_CONNECTING 1
#define ASYNC_SOCK_STATE_ESTAB      2

// Header modes: the length field in front of every message. "incl" means
// the length counts the header itself.
#define ASYNC_HDR_U16LE      0  // 2 bytes, incl
#define ASYNC_HDR_U16BE      1
#define ASYNC_HDR_U32LE      2  // 4 bytes, incl
#define ASYNC_HDR_U32BE      3
#define ASYNC_HDR_U8         4  // 1 byte, incl
#define ASYNC_HDR_U8B        5  // same as 4
#define ASYNC_HDR_U16LE_EXCL 6  // 2 bytes, payload only
#define ASYNC_HDR_U16BE_EXCL 7
#define ASYNC_HDR_U32LE_EXCL 8
#define ASYNC_HDR_U32BE_EXCL 9
#define ASYNC_HDR_U8_EXCL    10
#define ASYNC_HDR_U8B_EXCL   11
#define ASYNC_HDR_U32MASK    12  // u32 LE: low 24 bits length (incl), top 8 a mask byte
#define ASYNC_HDR_RAW        13  // no framing
#define ASYNC_HDR_LINE       14  // no header on send; received data cut at "\n"

// Flag bits of CAsyncSock::flags
#define ASYNC_SOCK_FLAG_SENDEMPTY  1  // event 4 when the send queue drains
#define ASYNC_SOCK_FLAG_NOSENDTRY  2  // no send attempt before the queue-limit check
#define ASYNC_SOCK_FLAG_DRAINCLOSE 4  // close once the send queue has drained
#define ASYNC_SOCK_FLAG_NOREAD     8  // reading paused (async_core_disable)

#define ASYNC_SOCK_OWN_BUFSIZE 16384
#define ASYNC_SOCK_RAW_CHUNK   16384
#define ASYNC_SOCK_MAXSIZE     0x800000

// Filter: called with the core, its object, the hid, a command
// (ASYNC_CORE_FILTER_*) and data.
typedef int (*CAsyncFilter)(CAsyncCore *core, void *object, long hid,
	int cmd, const void *data, long size);

struct CAsyncSock {
	IUINT32 time;  // ms clock of the last receive activity
	int fd;
	int state;
	int hid;
	int tag;
	int error;   // last socket error number
	int header;  // header mode 0-14
	int mask;    // poll events wanted
	int mode;    // node kind in the core
	int ipv6;
	int flags;
	char *buffer;    // receive and encryption scratch in use
	char *external;  // buffer owned elsewhere, used instead of an own one
	int bufsize;
	int maxsize;  // largest message accepted
	int limited;  // send-queue limit in bytes (<= 0: none)
	int rc4_send_x;
	int rc4_send_y;
	int rc4_recv_x;
	int rc4_recv_y;
	CAsyncFilter filter;
	void *object;
	int closing;
	int exitcode;
	ilist_head node;     // core's activity list
	ilist_head pending;  // core's pending-close list
	IMSTREAM linemsg;    // unfinished line (line mode)
	IMSTREAM sendmsg;
	IMSTREAM recvmsg;
	unsigned char rc4_send_box[256];
	unsigned char rc4_recv_box[256];
};

void async_sock_init(CAsyncSock *asock, IMEMNODE *nodes);
void async_sock_destroy(CAsyncSock *asock);

// 0; -1 no buffer, -2 no socket, -3 connect refused at once
int async_sock_connect(CAsyncSock *asock, const struct sockaddr *remote,
	int addrlen, int header);
// adopts a connected descriptor; 0 or -1 (no buffer)
int async_sock_assign(CAsyncSock *asock, int sock, int header);
void async_sock_close(CAsyncSock *asock);

// what: 1 receive, 2 send, 4 finish a connect; the first failure or 0
int async_sock_update(CAsyncSock *asock, int what);
void async_sock_process(CAsyncSock *asock);

int async_sock_state(const CAsyncSock *asock);
int async_sock_fd(const CAsyncSock *asock);
long async_sock_remain(const CAsyncSock *asock);

// Queues one message; the payload size, or -1 when the payload does not
// fit the header's length field.
long async_sock_send(CAsyncSock *asock, const void *ptr, long size, int mask);
long async_sock_send_vector(CAsyncSock *asock, const void *const vecptr[],
	const long veclen[], int count, int mask);

// Takes one message: its payload size; -1 nothing complete, -2 buffers too
// small (message kept), -3 length below the header, -4 above maxsize.
// A null ptr (or null vectors) only sizes the next message.
long async_sock_recv(CAsyncSock *asock, void *ptr, long size);
long async_sock_recv_vector(CAsyncSock *asock, void *const vecptr[],
	const long veclen[], int count);

void async_sock_rc4_set_skey(CAsyncSock *asock, const unsigned char *key, int keylen);
void async_sock_rc4_set_rkey(CAsyncSock *asock, const unsigned char *key, int keylen);

int async_sock_nodelay(CAsyncSock *asock, int nodelay);
int async_sock_sys_buffer(CAsyncSock *asock, long rcvbuf, long sndbuf);
int async_sock_keepalive(CAsyncSock *asock, int keepcnt, int keepidle, int keepintvl);

//=====================================================================
// Asynchronous core
//=====================================================================
#define ASYNC_CORE_EVT_NEW      0
#define ASYNC_CORE_EVT_LEAVE    1
#define ASYNC_CORE_EVT_ESTAB    2
#define ASYNC_CORE_EVT_DATA     3
#define ASYNC_CORE_EVT_PROGRESS 4  // send queue emptied
#define ASYNC_CORE_EVT_DGRAM    5
#define ASYNC_CORE_EVT_POST     6

#define ASYNC_CORE_NODE_IN      1  // accepted
#define ASYNC_CORE_NODE_OUT     2  // outgoing
#define ASYNC_CORE_NODE_LISTEN4 3
#define ASYNC_CORE_NODE_LISTEN6 4
#define ASYNC_CORE_NODE_ASSIGN  5
#define ASYNC_CORE_NODE_DGRAM   6

// close codes of the leave event
#define ASYNC_CORE_CLOSE_PEER     0
#define ASYNC_CORE_CLOSE_ERROR    2000
#define ASYNC_CORE_CLOSE_BADLEN   2001
#define ASYNC_CORE_CLOSE_TOOLARGE 2002
#define ASYNC_CORE_CLOSE_NOMEM    2003
#define ASYNC_CORE_CLOSE_CONNECT  2004
#define ASYNC_CORE_CLOSE_SEND     2005
#define ASYNC_CORE_CLOSE_DRAINED  2006
#define ASYNC_CORE_CLOSE_TIMEOUT  2007
#define ASYNC_CORE_CLOSE_LIMIT    2008

// async_core_new flags
#define ASYNC_CORE_FLAG_NOLOCK 1
#define ASYNC_CORE_FLAG_NOWAKE 2

// async_core_new_listen flags (the low 8 bits are the header mode)
#define ASYNC_LISTEN_CHOOSE    0x8000
#define ASYNC_LISTEN_REUSE     0x200
#define ASYNC_LISTEN_REUSEPORT 0x800
#define ASYNC_LISTEN_EXCLUSIVE 0x1000

// async_core_option
#define ASYNC_CORE_OPTION_NODELAY   1
#define ASYNC_CORE_OPTION_REUSEADDR 2
#define ASYNC_CORE_OPTION_KEEPALIVE 3
#define ASYNC_CORE_OPTION_SYSSNDBUF 4
#define ASYNC_CORE_OPTION_SYSRCVBUF 5
#define ASYNC_CORE_OPTION_LIMITED   6
#define ASYNC_CORE_OPTION_MAXSIZE   7
#define ASYNC_CORE_OPTION_PROGRESS  8
#define ASYNC_CORE_OPTION_GETFD     9
#define ASYNC_CORE_OPTION_REUSEPORT 10
#define ASYNC_CORE_OPTION_EXCLUSIVE 11
#define ASYNC_CORE_OPTION_NOSENDTRY 12
#define ASYNC_CORE_OPTION_MASKSET   13
#define ASYNC_CORE_OPTION_MASKGET   14
#define ASYNC_CORE_OPTION_MASKADD   15
#define ASYNC_CORE_OPTION_MASKDEL   16
#define ASYNC_CORE_OPTION_SHUTDOWN  17
#define ASYNC_CORE_OPTION_GETHEADER 18

// filter commands
#define ASYNC_CORE_FILTER_INIT    0
#define ASYNC_CORE_FILTER_RELEASE 1
#define ASYNC_CORE_FILTER_WRITE   2
#define ASYNC_CORE_FILTER_INPUT   3

// dispatch commands
#define ASYNC_CORE_DISPATCH_PUSH  0
#define ASYNC_CORE_DISPATCH_SEND  1
#define ASYNC_CORE_DISPATCH_CLOSE 2

// bytes of a message record before its data
#define ASYNC_CORE_MSG_HEAD 14

// Accept filter: a zero result refuses the connection.
typedef int (*CAsyncValidator)(const struct sockaddr *remote, int len,
	CAsyncCore *core, long listenhid, void *user);

struct CAsyncCore {
	IMEMNODE *nodes;  // sockets, one node each
	IMEMNODE *cache;  // 8192-byte pages of the streams
	IMSTREAM msgs;
	ilist_head head;  // sockets ordered by last receive
	IVECTOR *vector;  // shared storage
	ipolld pfd;
	int bufsize;
	int maxsize;
	int limited;
	char *buffer;  // receiving half of the shared storage
	char *data;    // outgoing filter data half
	void *user;
	int msgcnt;
	int count;
	int index;
	int xfd[3];  // wake pair (read end, write end) and pending flag
	int nolock;
	int flags;
	int dispatch;
	IMUTEX_TYPE lock;
	IMUTEX_TYPE xmtx;
	IMUTEX_TYPE xmsg;
	IUINT32 current;
	IUINT32 lastsec;
	IUINT32 timeout;
	ilist_head pending;
	CAsyncValidator validator;
};

CAsyncCore *async_core_new(int flags);
void async_core_delete(CAsyncCore *core);

void async_core_wait(CAsyncCore *core, IUINT32 millisec);
int async_core_notify(CAsyncCore *core);

// -1 none; with null data the size only; -2 size too small (kept)
long async_core_read(CAsyncCore *core, int *event, long *wparam,
	long *lparam, void *data, long size);
void async_core_push(CAsyncCore *core, int event, long wparam, long lparam,
	const void *data, long size);
void async_core_post(CAsyncCore *core, long wparam, long lparam,
	const void *data, long size);

long async_core_new_connect(CAsyncCore *core, const struct sockaddr *addr,
	int addrlen, int header);
long async_core_new_listen(CAsyncCore *core, const struct sockaddr *addr,
	int addrlen, int flags);
// The descriptor stays the caller's when this fails.
long async_core_new_assign(CAsyncCore *core, int fd, int header, int estab);
// mode: low byte the polled events, bits 8-15 the opener's flags
long async_core_new_dgram(CAsyncCore *core, const struct sockaddr *addr,
	int addrlen, int mode);

int async_core_close(CAsyncCore *core, long hid, int code);

long async_core_send(CAsyncCore *core, long hid, const void *ptr, long len);
long async_core_send_vector(CAsyncCore *core, long hid, const void *const vecptr[],
	const long veclen[], int count, int mask);

int async_core_get_mode(const CAsyncCore *core, long hid);
long async_core_get_tag(const CAsyncCore *core, long hid);
int async_core_set_tag(CAsyncCore *core, long hid, long tag);
long async_core_remain(const CAsyncCore *core, long hid);

long async_core_node_head(const CAsyncCore *core);
long async_core_node_next(const CAsyncCore *core, long hid);
long async_core_node_prev(const CAsyncCore *core, long hid);

int async_core_option(CAsyncCore *core, long hid, int opt, long value);
long async_core_status(CAsyncCore *core, long hid, int opt);

int async_core_rc4_set_skey(CAsyncCore *core, long hid, const unsigned char *key, int len);
int async_core_rc4_set_rkey(CAsyncCore *core, long hid, const unsigned char *key, int len);

void async_core_limit(CAsyncCore *core, long limited, long maxsize);
int async_core_disable(CAsyncCore *core, long hid, int value);
void async_core_firewall(CAsyncCore *core, CAsyncValidator validator, void *user);
void async_core_timeout(CAsyncCore *core, long seconds);

int async_core_sockname(const CAsyncCore *core, long hid, struct sockaddr *addr, int *addrlen);
int async_core_peername(const CAsyncCore *core, long hid, struct sockaddr *addr, int *addrlen);

long async_core_nfds(const CAsyncCore *core);

// 0 installed; -1 invalid hid (the filter was told RELEASE); -2 inside a filter
int async_core_filter(CAsyncCore *core, long hid, CAsyncFilter filter, void *object);
long async_core_dispatch(CAsyncCore *core, long hid, int cmd, const void *ptr, long size);

//=====================================================================
// Blocking pointer queue
//=====================================================================
struct iQueueSafe {
	iPosixSemaphore *sem;
	IMSTREAM stream;  // the pointers, in order
	int stop;
};

// capacity 0: unbounded
iQueueSafe *queue_safe_new(iulong capacity);
void queue_safe_delete(iQueueSafe *q);

// each returns the pointers moved; ms < 0 waits for ever
int queue_safe_put(iQueueSafe *q, void *ptr, long ms);
int queue_safe_get(iQueueSafe *q, void **ptr, long ms);
int queue_safe_peek(iQueueSafe *q, void **ptr, long ms);
int queue_safe_put_vec(iQueueSafe *q, void *const vecptr[], int count, long ms);
int queue_safe_get_vec(iQueueSafe *q, void *vecptr[], int count, long ms);
int queue_safe_peek_vec(iQueueSafe *q, void *vecptr[], int count, long ms);
long queue_safe_size(iQueueSafe *q);

//=====================================================================
// Proxy connector
//=====================================================================
#define ISOCKPROXY_TYPE_NONE   0
#define ISOCKPROXY_TYPE_HTTP   1
#define ISOCKPROXY_TYPE_SOCKS4 2
#define ISOCKPROXY_TYPE_SOCKS5 3

#define ISOCKPROXY_DATA 1024

struct ISOCKPROXY {
	int type;
	int next;  // step: 0..7, 10 established, -1 failed
	int socket;
	int offset;  // bytes moved in the current step
	int totald;  // bytes to send in the current step
	int authen;
	int errorc;
	int block;
	struct sockaddr_in remote;
	struct sockaddr_in proxyd;
	char data[ISOCKPROXY_DATA];
};

// 0; -1 when the user or password do not fit the requests
int iproxy_init(ISOCKPROXY *proxy, int sock, int type,
	const struct sockaddr *remote, const struct sockaddr *proxyd,
	const char *user, const char *pass);
// 1 established, 0 in progress, -1 failed (errorc tells where)
int iproxy_process(ISOCKPROXY *proxy);

int iproxy_poll(int sock, int event);
int iproxy_send(ISOCKPROXY *proxy);
int iproxy_recv(ISOCKPROXY *proxy, int max);
// writes the Base64 text and a NUL; returns the characters written
int iproxy_base64(const unsigned char *in, unsigned char *out, int size);

#endif
