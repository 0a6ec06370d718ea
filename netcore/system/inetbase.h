// inetbase: clocks, threads and locks, sockets and polling, family-neutral
// addresses, name resolution and a few small tools (stream reader, wakeable
// select, console colours, signed messages).
#ifndef NETCORE_SYSTEM_INETBASE_H
#define NETCORE_SYSTEM_INETBASE_H

#include <pthread.h>
#include <errno.h>
#include <sys/types.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>

#include "system/imembase.h"

struct IMEMNODE;

//=====================================================================
// Critical sections: recursive mutexes
//=====================================================================
typedef pthread_mutex_t IMUTEX_TYPE;

void imutex_init(IMUTEX_TYPE *mutex);
void imutex_destroy(IMUTEX_TYPE *mutex);
void imutex_lock(IMUTEX_TYPE *mutex);
void imutex_unlock(IMUTEX_TYPE *mutex);
int imutex_trylock(IMUTEX_TYPE *mutex);  // 1 when taken

#define IMUTEX_INIT(m)    imutex_init(m)
#define IMUTEX_DESTROY(m) imutex_destroy(m)
#define IMUTEX_LOCK(m)    imutex_lock(m)
#define IMUTEX_UNLOCK(m)  imutex_unlock(m)

// Milliseconds meaning "wait for ever" in every timed wait.
#define IINFINITE 0xFFFFFFFFu

//=====================================================================
// Internal lock table: 64 sections made on first use
//=====================================================================
#define INTERNAL_LOCK_CLOCK  0
#define INTERNAL_LOCK_POLL   1
#define INTERNAL_LOCK_COND   2
#define INTERNAL_LOCK_THREAD 3

void internal_lock(int id);
void internal_unlock(int id);
// section id (32..63) picked from an address
int internal_lock_hash(const void *address);
// a word read under the address's hashed section
long internal_atomic_get(const volatile long *ptr);

//=====================================================================
// Clocks (milliseconds and microseconds since 1970, UTC)
//=====================================================================
void itimeofday(long *sec, long *usec);
IUINT32 iclock(void);
IINT64 iclock64(void);
IINT64 iclockrt(void);
void isleep(unsigned long millisecond);

// fixed-rate pacing for a loop
void ifix_interval_start(IUINT32 *time);
void ifix_interval_running(IUINT32 *time, long interval);

//=====================================================================
// Plain threads
//=====================================================================
typedef pthread_t ithread_t;
typedef void (*ITHREADPROC)(void *args);

// control: 0 not run, 1 running, 2 done
int ithread_once(volatile int *control, void (*run_once)(void));

int ithread_create(ithread_t *id, ITHREADPROC fun, long stacksize, void *args);
void ithread_exit(long retval);
int ithread_join(ithread_t id);
int ithread_detach(ithread_t id);
int ithread_kill(ithread_t id);
int ithread_close(ithread_t id);

//=====================================================================
// Condition variable used with a critical section
//=====================================================================
struct iConditionVariable {
	pthread_cond_t cond_var;  // waits measure time on the monotonic clock
};

iConditionVariable *iposix_cond_new(void);
void iposix_cond_delete(iConditionVariable *cond);
// 1 when woken, 0 on time-out
int iposix_cond_sleep_cs_time(iConditionVariable *cond, IMUTEX_TYPE *mutex, IUINT32 millisec);
int iposix_cond_sleep_cs(iConditionVariable *cond, IMUTEX_TYPE *mutex);
void iposix_cond_wake(iConditionVariable *cond);
void iposix_cond_wake_all(iConditionVariable *cond);

//=====================================================================
// Auto-reset event
//=====================================================================
struct iEventPosix {
	iConditionVariable *cond;
	IMUTEX_TYPE mutex;
	int signal;
};

iEventPosix *iposix_event_new(void);
void iposix_event_delete(iEventPosix *event);
void iposix_event_set(iEventPosix *event);
void iposix_event_reset(iEventPosix *event);
// 1 when the event was set, 0 on time-out
int iposix_event_wait(iEventPosix *event, IUINT32 millisec);

//=====================================================================
// Reader/writer lock: waiting writers go before new readers
//=====================================================================
struct iRwLockGeneric {
	IMUTEX_TYPE mutex;
	iConditionVariable *read_cond;
	iConditionVariable *write_cond;
	IUINT32 readers_active;
	IUINT32 writers_active;
	IUINT32 readers_waiting;
	IUINT32 writers_waiting;
};

struct iRwLockPosix {
	iRwLockGeneric rwlock;
};

iRwLockPosix *iposix_rwlock_new(void);
void iposix_rwlock_delete(iRwLockPosix *rwlock);
void iposix_rwlock_w_lock(iRwLockPosix *rwlock);
void iposix_rwlock_w_unlock(iRwLockPosix *rwlock);
void iposix_rwlock_r_lock(iRwLockPosix *rwlock);
void iposix_rwlock_r_unlock(iRwLockPosix *rwlock);

//=====================================================================
// Named threads whose body is called again while it returns non-zero
//=====================================================================
#define IPOSIX_THREAD_STATE_STOP     0
#define IPOSIX_THREAD_STATE_STARTING 1
#define IPOSIX_THREAD_STATE_RUNNING  2

#define IPOSIX_THREAD_PRIO_LOW      0
#define IPOSIX_THREAD_PRIO_NORMAL   1
#define IPOSIX_THREAD_PRIO_HIGH     2
#define IPOSIX_THREAD_PRIO_HIGHEST  3
#define IPOSIX_THREAD_PRIO_REALTIME 4

#define IPOSIX_THREAD_MASK 0x11223344u

typedef int (*iPosixThreadFun)(void *obj);

struct iPosixThread {
	int state;
	int priority;
	IUINT32 stacksize;
	IMUTEX_TYPE lock;      // guards state
	IMUTEX_TYPE critical;  // guards sig
	iPosixThreadFun target;
	iEventPosix *event;        // start handshake
	iConditionVariable *cond;  // join wake-up
	void *obj;
	int sig;
	int sched;
	volatile int alive;
	pthread_t th;
	int joinable;  // th still has to be joined
	long tid;
	IUINT32 mask;
	char name[64];
};

iPosixThread *iposix_thread_new(iPosixThreadFun target, void *obj, const char *name);
void iposix_thread_delete(iPosixThread *thread);
int iposix_thread_start(iPosixThread *thread);
int iposix_thread_join(iPosixThread *thread, IUINT32 millisec);
int iposix_thread_cancel(iPosixThread *thread);
iPosixThread *iposix_thread_current(void);
// a null thread means the calling one in the next five
void iposix_thread_set_notalive(iPosixThread *thread);
int iposix_thread_is_running(iPosixThread *thread);
int iposix_thread_set_signal(iPosixThread *thread, int sig);
int iposix_thread_get_signal(iPosixThread *thread);
const char *iposix_thread_get_name(iPosixThread *thread);
int iposix_thread_set_priority(iPosixThread *thread, int priority);
int iposix_thread_set_stack(iPosixThread *thread, int stacksize);
int iposix_thread_affinity(iPosixThread *thread, unsigned int cpumask);

//=====================================================================
// Timer on a condition variable
//=====================================================================
struct iPosixTimer {
	iConditionVariable *wait;
	IMUTEX_TYPE lock;
	IINT64 start;  // ms, monotonic
	IINT64 slap;   // next expiry
	int started;
	int periodic;
	int signal;
	IUINT32 delay;
};

iPosixTimer *iposix_timer_new(void);
void iposix_timer_delete(iPosixTimer *timer);
int iposix_timer_start(iPosixTimer *timer, IUINT32 delay, int periodic);
void iposix_timer_stop(iPosixTimer *timer);
// 1 on expiry or signal, 0 at the deadline
int iposix_timer_wait_time(iPosixTimer *timer, IUINT32 millisec);
int iposix_timer_wait(iPosixTimer *timer);
void iposix_timer_set(iPosixTimer *timer);
void iposix_timer_reset(iPosixTimer *timer);

//=====================================================================
// Counting semaphore with hooks called under its lock
//=====================================================================
typedef void (*iPosixSemHook)(iulong count, void *arg);

struct iPosixSemaphore {
	iulong value;
	iulong maximum;
	IMUTEX_TYPE lock;
	iConditionVariable *cond_not_full;
	iConditionVariable *cond_not_empty;
};

iPosixSemaphore *iposix_sem_new(iulong maximum);
void iposix_sem_delete(iPosixSemaphore *sem);
iulong iposix_sem_post(iPosixSemaphore *sem, iulong count, IUINT32 millisec,
	iPosixSemHook hook, void *arg);
iulong iposix_sem_wait(iPosixSemaphore *sem, iulong count, IUINT32 millisec,
	iPosixSemHook hook, void *arg);
iulong iposix_sem_peek(iPosixSemaphore *sem, iulong count, IUINT32 millisec,
	iPosixSemHook hook, void *arg);
iulong iposix_sem_value(iPosixSemaphore *sem);

//=====================================================================
// Packed date-time (i64): ms 0-9, sec 10-15, min 16-21, hour 22-26,
// weekday 27-29 (0 Sunday), mday 30-34, month 35-38, year 48-63
//=====================================================================
#define iposix_time_ms(d)   ((int)(((d) >> 0) & 1023))
#define iposix_time_sec(d)  ((int)(((d) >> 10) & 63))
#define iposix_time_min(d)  ((int)(((d) >> 16) & 63))
#define iposix_time_hour(d) ((int)(((d) >> 22) & 31))
#define iposix_time_wday(d) ((int)(((d) >> 27) & 7))
#define iposix_time_mday(d) ((int)(((d) >> 30) & 31))
#define iposix_time_mon(d)  ((int)(((d) >> 35) & 15))
#define iposix_time_year(d) ((int)(((d) >> 48) & 0xffff))

void iposix_datetime(int utc, IINT64 *datetime);
void iposix_date_make(IINT64 *datetime, int year, int mon, int mday, int wday,
	int hour, int min, int sec, int ms);
// a null dst formats into a per-thread buffer of 1024 bytes
char *iposix_date_format(const char *fmt, IINT64 datetime, char *dst);

//=====================================================================
// Sockets
//=====================================================================
#define IPOLL_IN  1
#define IPOLL_OUT 2
#define IPOLL_ERR 4

// modes of ienable / idisable
#define ISOCK_NOBLOCK   1
#define ISOCK_REUSEADDR 2
#define ISOCK_NODELAY   3
#define ISOCK_NOPUSH    4
#define ISOCK_CLOEXEC   5
#define ISOCK_REUSEPORT 8
#define ISOCK_EXCLUSIVE 16

// flags of isocket_udp_open
#define ISOCK_UDP_REUSE      0x02
#define ISOCK_UDP_EXCL       0x10
#define ISOCK_UDP_APPLYREUSE 0x80
#define ISOCK_UDP_BLOCKING   0x200

#define IEAGAIN      EAGAIN
#define IEWOULDBLOCK EWOULDBLOCK
#define IEINPROGRESS EINPROGRESS
#define IEINTR       EINTR

int isocket_init(void);

int isocket(int family, int type, int protocol);
int iclose(int fd);
int iconnect(int fd, const struct sockaddr *addr, int addrlen);
int ishutdown(int fd, int mode);
int ibind(int fd, const struct sockaddr *addr, int addrlen);
int ilisten(int fd, int count);
int iaccept(int fd, struct sockaddr *addr, int *addrlen);
int ierrno(void);
int isend(int fd, const void *buf, long size, int mode);
int irecv(int fd, void *buf, long size, int mode);
int isendto(int fd, const void *buf, long size, int mode,
	const struct sockaddr *addr, int addrlen);
int irecvfrom(int fd, void *buf, long size, int mode,
	struct sockaddr *addr, int *addrlen);
int iioctl(int fd, unsigned long cmd, unsigned long *argp);
int isetsockopt(int fd, int level, int optname, const char *optval, int optlen);
int igetsockopt(int fd, int level, int optname, char *optval, int *optlen);
int isockname(int fd, struct sockaddr *addr, int *addrlen);
int ipeername(int fd, struct sockaddr *addr, int *addrlen);

int ienable(int fd, int mode);
int idisable(int fd, int mode);

// ready events among those asked (IPOLL_*); a negative ms waits for ever
int ipollfd(int fd, int event, long millisec);

int isendall(int fd, const void *buf, long size);
int irecvall(int fd, void *buf, long size);

// system text of an error number; a null msg uses a per-thread buffer
char *ierrstr(int errnum, char *msg, int size);

int igethostaddr(struct in_addr *addrs, int count);

// readiness of count descriptors; a null workmem returns the bytes needed
int iselect(const int *fds, const int *events, int *revents, int count,
	long millisec, void *workmem);
int ipollfds(const int *fds, const int *events, int *revents, int count,
	long millisec);

int ikeepalive(int fd, int keepcnt, int keepidle, int keepintvl);

int isocket_udp_open(const struct sockaddr *addr, int addrlen, int flags);
int isocket_set_buffer(int fd, long rcvbuf, long sndbuf);
int isocket_tcp_estab(int fd);
int isocket_pair(int *fds);

// IPv4 socket addresses: ip and port in host order
void isockaddr_set_ip(struct sockaddr *a, IUINT32 ip);
IUINT32 isockaddr_get_ip(const struct sockaddr *a);
void isockaddr_set_port(struct sockaddr *a, int port);
int isockaddr_get_port(const struct sockaddr *a);
void isockaddr_set_family(struct sockaddr *a, int family);
int isockaddr_get_family(const struct sockaddr *a);
struct sockaddr *isockaddr_set(struct sockaddr *a, IUINT32 ip, int port);
int isockaddr_set_ip_text(struct sockaddr *a, const char *text);
struct sockaddr *isockaddr_makeup(struct sockaddr *a, const char *ip, int port);
char *isockaddr_get_ip_text(const struct sockaddr *a, char *text);
char *isockaddr_str(const struct sockaddr *a, char *text);
int isockaddr_cmp(const struct sockaddr *a, const struct sockaddr *b);

// af: AF_INET, or AF_INET6 / -6
int isockaddr_pton(int af, const char *src, void *dst);
const char *isockaddr_ntop(int af, const void *src, char *dst, size_t size);

int isocket_update_address(int resolvname);

void *ikmalloc(size_t size);
void ikfree(void *ptr);
void ikmset(void *(*malloc_fn)(size_t), void (*free_fn)(void *));

//=====================================================================
// Poll drivers (this build has one, "SELECT", running on poll(2))
//=====================================================================
typedef void *ipolld;

struct IPOLL_DRIVER {
	int pdsize;
	int id;
	int performance;
	const char *name;
	int (*startup)(void);
	int (*shutdown)(void);
	int (*init_pd)(ipolld ipd, int param);
	int (*destroy_pd)(ipolld ipd);
	int (*poll_add)(ipolld ipd, int fd, int mask, void *user);
	int (*poll_del)(ipolld ipd, int fd);
	int (*poll_set)(ipolld ipd, int fd, int mask);
	int (*poll_wait)(ipolld ipd, int millisecond);
	int (*poll_event)(ipolld ipd, int *fd, int *event, void **user);
};

#define IDEVICE_AUTO   0
#define IDEVICE_SELECT 1

int ipoll_init(int device);
int ipoll_quit(void);
const char *ipoll_name(void);
int ipoll_create(ipolld *ipd, int param);
int ipoll_delete(ipolld ipd);
int ipoll_add(ipolld ipd, int fd, int mask, void *user);
int ipoll_del(ipolld ipd, int fd);
int ipoll_set(ipolld ipd, int fd, int mask);
int ipoll_wait(ipolld ipd, int millisecond);
int ipoll_event(ipolld ipd, int *fd, int *event, void **user);

//=====================================================================
// Family-neutral socket address
//=====================================================================
union iPosixAddress {
	struct sockaddr address;
	struct sockaddr_in sin4;
	struct sockaddr_in6 sin6;
};

void iposix_addr_init(iPosixAddress *addr, int family);
void iposix_addr_set_ip(iPosixAddress *addr, const void *ip);
// 4 or 16 bytes; ip may be null
int iposix_addr_get_ip(const iPosixAddress *addr, void *ip);
void iposix_addr_set_port(iPosixAddress *addr, int port);
int iposix_addr_get_port(const iPosixAddress *addr);
int iposix_addr_get_family(const iPosixAddress *addr);
int iposix_addr_get_size(const iPosixAddress *addr);
int iposix_addr_set_ip_text(iPosixAddress *addr, const char *text);
// text must hold 64 bytes; null: a per-thread buffer
char *iposix_addr_get_ip_text(const iPosixAddress *addr, char *text);
char *iposix_addr_str(const iPosixAddress *addr, char *text);
// family AF_INET or AF_INET6; anything else picks one from the text
int iposix_addr_make(iPosixAddress *addr, int family, const char *text, int port);
int iposix_addr_version(const char *text);
// family (+-3), address bytes (+-2), port (+-1)
int iposix_addr_compare(const iPosixAddress *a, const iPosixAddress *b);

//=====================================================================
// Name resolution results
//=====================================================================
struct iPosixRes {
	int size;
	unsigned char (*address)[16];  // IPv4 results fill the first 4 bytes
	int *family;
};

iPosixRes *iposix_res_new(int size);
void iposix_res_free(iPosixRes *res);
// ipv 4: IPv4 only, 6: IPv6 only, other: both
iPosixRes *iposix_res_get(const char *hostname, int ipv);
void iposix_res_unique(iPosixRes *res);

//=====================================================================
// Stream reader: bytes, delimited lines or fixed blocks
//=====================================================================
#define ISTREAM_READ_BYTE  0
#define ISTREAM_READ_LINE  1
#define ISTREAM_READ_BLOCK 2

struct CAsyncReader;

CAsyncReader *async_reader_new(IMEMNODE *fnode);
void async_reader_delete(CAsyncReader *reader);
void async_reader_mode(CAsyncReader *reader, int mode, ilong what);
// -1 nothing complete, -2 data too small; a null data only sizes the item
long async_reader_read(CAsyncReader *reader, void *data, long maxsize);
void async_reader_feed(CAsyncReader *reader, const void *data, long len);
void async_reader_clear(CAsyncReader *reader);

//=====================================================================
// Local socket pair and the select wait another thread can wake
//=====================================================================
int isocket_pair_ex(int *pair);

struct CSelectNotify {
	int fds[2];  // [0] is waited on, [1] is written to wake
	int event;   // a wake byte is pending
	IMUTEX_TYPE lock_pipe;
	IMUTEX_TYPE lock_select;
	char *buffer;
	long capacity;
};

CSelectNotify *select_notify_new(void);
void select_notify_delete(CSelectNotify *sn);
int select_notify_wait(CSelectNotify *sn, const int *fds, const int *event,
	int *revent, int count, long millisec);
int select_notify_wake(CSelectNotify *sn);

//=====================================================================
// Console: colour code bits 0 red, 1 green, 2 blue, 3 bright (text);
// bits 4-7 the same for the background
//=====================================================================
void console_set_color(int color);
void console_reset(void);
void console_cursor(int row, int col);
void console_clear(void);

//=====================================================================
// Signed messages: 40 hex digits (timestamp bytes, then MD5)
//=====================================================================
// out holds 41 bytes; secret_size < 0 means strlen(secret)
char *hash_signature_md5(char *out, const void *in, int in_size,
	const char *secret, int secret_size, IUINT32 timestamp);
IUINT32 hash_signature_time(const char *signature);

#endif
