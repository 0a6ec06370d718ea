// inetarq: selective-repeat ARQ over datagrams. Messages are cut into
// numbered segments, acknowledged one by one and cumulatively, resent on
// time-out or after skipping acknowledgements. The peer runs the same
// rules, so the segment layout and the timing rules are fixed.
#ifndef NETCORE_SYSTEM_INETARQ_H
#define NETCORE_SYSTEM_INETARQ_H

#include "system/imembase.h"

#define IARQ_CONV     0x11223344u  // every connection uses it
#define IARQ_OVERHEAD 24           // segment header bytes

#define IARQ_CMD_PUSH 81
#define IARQ_CMD_ACK  82
#define IARQ_CMD_WASK 83  // window probe
#define IARQ_CMD_WINS 84  // window answer

#define IARQ_ASK_SEND 1  // ask the peer's window
#define IARQ_ASK_TELL 2  // tell our window

#define IARQ_WND_SND        32
#define IARQ_WND_RCV        64  // also the smallest receive window
#define IARQ_MTU_DEF        1400
#define IARQ_RTO_DEF        200
#define IARQ_RTO_MIN        100
#define IARQ_RTO_NDL        30
#define IARQ_RTO_MAX        60000
#define IARQ_RTT_SAMPLE_MAX 60000  // longer round trips are refused
#define IARQ_INTERVAL       100
#define IARQ_THRESH_INIT    2
#define IARQ_THRESH_MIN     2
#define IARQ_FASTACK_LIMIT  5
#define IARQ_DEADLINK       20
#define IARQ_PROBE_INIT     7000
#define IARQ_PROBE_LIMIT    120000
#define IARQ_FRG_MAX        64  // a message needs fewer fragments

// trace mask bits
#define IARQ_LOG_OUTPUT 1
#define IARQ_LOG_INPUT  2
#define IARQ_LOG_SEND   4
#define IARQ_LOG_RECV   8

struct IARQSEG {
	ilist_head node;
	IUINT32 conv;
	IUINT32 cmd;
	IUINT32 frg;
	IUINT32 wnd;
	IUINT32 ts;
	IUINT32 sn;
	IUINT32 una;
	IUINT32 len;
	IUINT32 resendts;
	IUINT32 rto;
	IUINT32 fastack;
	IUINT32 xmit;
	char data[1];
};

struct IARQCB {
	IUINT32 conv, mtu, mss;
	IINT32 state;  // 0, or -1 once a segment hit the dead-link count
	IUINT32 snd_una, snd_nxt, rcv_nxt;
	IUINT32 ssthresh;
	IINT32 rx_rttval, rx_srtt, rx_rto, rx_minrto;
	IUINT32 snd_wnd, rcv_wnd, rmt_wnd, cwnd, probe;
	IUINT32 current, interval, ts_flush, xmit;
	IUINT32 nrcv_buf, nsnd_buf, nrcv_que, nsnd_que;
	IUINT32 nodelay, updated;
	IUINT32 ts_probe, probe_wait;
	IUINT32 dead_link, incr;
	ilist_head snd_queue;
	ilist_head snd_buf;
	ilist_head rcv_buf;
	ilist_head rcv_queue;
	IVECTOR acklist;  // 8 bytes (sn, ts) per entry
	IINT32 fastresend;
	IINT32 fastlimit;
	IINT32 nocwnd, stream;
	IINT32 logmask;
	char *buffer;  // output datagram under construction
	void *user;
	int (*output)(const char *buf, int len, IARQCB *arq, void *user);
	void (*writelog)(const char *log, IARQCB *arq, void *user);
};

// a control block for one connection; user is handed to the callbacks
IARQCB *iarq_create(void *user);
void iarq_release(IARQCB *arq);

// 0, -1 for a negative length, -2 when it needs 64 fragments or more
int iarq_send(IARQCB *arq, const char *buffer, int len);

// the message length, -1 nothing queued, -2 no complete message,
// -3 the buffer is too small (the message stays queued)
int iarq_recv(IARQCB *arq, char *buffer, int len);
int iarq_peeksize(const IARQCB *arq);

// 0; -1 short datagram or another conversation; -2 a segment claims
// more bytes than remain; -3 unknown command
int iarq_input(IARQCB *arq, const char *data, long size);

void iarq_update(IARQCB *arq, IUINT32 current);
void iarq_flush(IARQCB *arq);

int iarq_setmtu(IARQCB *arq, int mtu);

// option setters
int iarq_interval(IARQCB *arq, int interval);
int iarq_nodelay(IARQCB *arq, int nodelay);
int iarq_resend(IARQCB *arq, int resend);
int iarq_nocwnd(IARQCB *arq, int nc);
int iarq_wndsize(IARQCB *arq, int sndwnd, int rcvwnd);
int iarq_minrto(IARQCB *arq, int minrto);
int iarq_setstream(IARQCB *arq, int stream);
int iarq_logmask(IARQCB *arq, int mask);

#endif
