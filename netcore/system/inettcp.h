// inettcp: a TCP-like byte stream carried in datagrams: byte sequence
// numbers, a sliding window, slow start and congestion avoidance, fast
// retransmit with recovery, retransmission back-off, delayed
// acknowledgements and zero-window probing.
#ifndef NETCORE_SYSTEM_INETTCP_H
#define NETCORE_SYSTEM_INETTCP_H

#include "system/imembase.h"
#include "system/imemdata.h"

#define ITCP_CONV     0x11223344u
#define ITCP_OVERHEAD 24

// states
#define ITCP_LISTEN   0
#define ITCP_SYN_SENT 1
#define ITCP_SYN_RECV 2
#define ITCP_ESTAB    3
#define ITCP_CLOSED   4

// segment flags
#define ITCP_FLAG_CTL   2
#define ITCP_FLAG_RST   4
#define ITCP_FLAG_FRESH 8  // the echoed stamp was taken within 10 ms

// error codes (also the close codes)
#define ITCP_ENOTCONN     1002
#define ITCP_EWOULDBLOCK  1003
#define ITCP_ECONNABORTED 1004  // retry limit or silence
#define ITCP_ECONNRESET   1005
#define ITCP_EWNDBROKEN   1006
#define ITCP_EMSGSIZE     1007  // a framed message that can never be read

// results of the output callback
#define ITCP_OUT_OK     0
#define ITCP_OUT_TOOBIG 2
#define ITCP_OUT_FAIL   3

// trace mask bits
#define ITCP_LOG_STATE 1
#define ITCP_LOG_CLOSE 2
#define ITCP_LOG_ACK   4

#define ITCP_BUFSIZE        8192
#define ITCP_MTU_DEF        1400
#define ITCP_RTO_DEF        3000
#define ITCP_RTO_MIN        250
#define ITCP_RTO_MAX        60000
#define ITCP_RTT_SAMPLE_MAX 60000  // longer round trips are refused
#define ITCP_ACK_DELAY      500
#define ITCP_CACHE_MAX      200

struct ITCPSEG {
	ilist_head node;
	IUINT32 seq;
	IUINT32 len;
	IUINT32 xmit;
	int ctrl;
};

struct ITCPCB {
	IUINT32 conv;
	int state;
	int error;
	IUINT32 mtu, mss;
	IUINT32 snd_una, snd_nxt;
	IUINT32 snd_wnd;  // the peer's window
	IUINT32 rcv_nxt;
	IINT32 rcv_wnd;  // our free receive space
	IUINT32 cwnd, ssthresh;
	IUINT32 recover;
	int dup_acks;
	IINT32 rx_rto, rx_minrto, rx_srtt, rx_rttval;
	IUINT32 ack_delay;
	int nodelay;
	ilong bufsize;
	IRING sndbuf, rcvbuf;
	char *sndmem, *rcvmem;
	ilist_head slist;  // queued records from snd_una on
	ilist_head rlist;  // received ranges beyond rcv_nxt
	ilist_head cache;  // spare records
	int ncache;
	IUINT32 current;
	IUINT32 lastsend;     // last data send
	IUINT32 lasttraffic;  // last send or receive
	int traffic_out;      // the last traffic was a send
	IUINT32 lastrecv;     // last segment received
	IUINT32 rto_base;
	int rto_running;
	IUINT32 t_ack;
	int ack_pending;
	int refused;        // a send was refused since the last time-out
	IUINT32 ts_recent;  // the peer's stamp to echo
	IUINT32 ts_recent_time;
	IUINT32 ts_lastack;  // the acknowledgement number last sent
	int read_wait, write_wait;
	int logmask;
	char *buffer;  // output segment under construction
	IUINT32 buffer_size;
	void *user;
	int (*output)(const char *buf, int len, ITCPCB *tcp, void *user);
	void (*on_connected)(ITCPCB *tcp, void *user);
	void (*on_closed)(ITCPCB *tcp, int code, void *user);
	void (*on_readable)(ITCPCB *tcp, void *user);
	void (*on_writable)(ITCPCB *tcp, void *user);
	void (*writelog)(const char *log, ITCPCB *tcp, void *user);
};

// a stream in the listen state; user is handed to the callbacks
ITCPCB *itcp_create(void *user);
void itcp_release(ITCPCB *tcp);

// puts a new stream straight into the established state with the given
// mtu, as a Rudp session holds it
int itcp_establish(ITCPCB *tcp, int mtu);

// 0, or -1 another conversation, -2 closed, -3 reset, -4 bad control
// segment, -5 shorter than a header, -6 the stream closed on it
int itcp_input(ITCPCB *tcp, const char *data, long size);

void itcp_update(ITCPCB *tcp, IUINT32 now);

// bytes read (a negative len peeks), or -1 with error 1002 / 1003
long itcp_read(ITCPCB *tcp, char *buffer, long len);

// bytes queued, or -1 with error 1002 / 1003 (no room)
long itcp_write(ITCPCB *tcp, const char *data, long len);

// 0; -1 smaller than what the rings hold; -2 / -3 out of memory
int itcp_setbuf(ITCPCB *tcp, long size);

// mode 0, 1 or 2
int itcp_nodelay(ITCPCB *tcp, int mode);

// Messages framed by a u32 little-endian length counting its own 4
// bytes. The size of the next message's body when the whole of it is
// readable, -1 when not yet; a length below 4 or above the buffer size
// can never be read: the stream closes with ITCP_EMSGSIZE and -2 returns.
long itcp_msgsize(ITCPCB *tcp);

// takes the next message body: its size, -1 none, -2 broken framing,
// -3 the buffer is too small (the message stays)
long itcp_recvmsg(ITCPCB *tcp, char *buffer, long len);

#endif
