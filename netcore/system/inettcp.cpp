/*
 * Implements a reliable, TCP-like byte stream carried over packets that the caller moves through
 * the output callback and feeds back into itcp_input. itcp_write queues bytes into a send ring and
 * a list of send records. itcp_attempt_send picks how much the peer's window and the congestion
 * window allow, itcp_transmit splits records at mss, and itcp_packet builds each header and copies
 * the payload straight from the ring. On receipt, itcp_input handles acknowledgements, congestion
 * control and duplicate-ack recovery, and places data in the receive ring, tracking out-of-order
 * ranges in rlist. itcp_update must be called with the clock before input and output, because
 * every function reads tcp->current; it drives the retransmission, zero-window probe and
 * delayed-ack timers.
 */
#include "system/inettcp.h"
#include "system/byteorder.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// sflags for itcp_attempt_send: NONE sends data only, DELAYED schedules an acknowledgement after
// ack_delay (or sends one at once if one is already pending), and IMMEDIATE sends a bare
// acknowledgement right away.
#define ITCP_SEND_NONE      0
#define ITCP_SEND_DELAYED   1
#define ITCP_SEND_IMMEDIATE 2

//---------------------------------------------------------------------
// helpers
//---------------------------------------------------------------------
static inline IINT32 itimediff(IUINT32 later, IUINT32 earlier)
{
	// Signed distance between wrapping 32-bit counters, correct across wraparound while the two
	// are within 2^31 of each other. Example: later 5 and earlier 0xfffffffe give 7.
	return (IINT32)(later - earlier);
}

static inline IUINT32 imin(IUINT32 a, IUINT32 b) { return a <= b ? a : b; }
static inline IUINT32 imax(IUINT32 a, IUINT32 b) { return a >= b ? a : b; }

static void itcp_log(ITCPCB *tcp, int mask, const char *fmt, ...)
{
	// Formats nothing unless both a log callback and a matching mask bit exist; vsnprintf
	// truncates messages longer than 255 characters.
	if ((tcp->logmask & mask) == 0 || tcp->writelog == NULL) return;
	char buffer[256];
	va_list argptr;
	va_start(argptr, fmt);
	vsnprintf(buffer, sizeof(buffer), fmt, argptr);
	va_end(argptr);
	tcp->writelog(buffer, tcp, tcp->user);
}

static inline ITCPSEG *itcp_seg_of(ilist_head *node)
{
	return ilist_entry(node, ITCPSEG, node);
}

// Segments serve both as send records on slist and as received ranges on rlist. A cached spare is
// reused before allocating, and the returned segment is on no list until the caller adds it.
static ITCPSEG *itcp_seg_new(ITCPCB *tcp, IUINT32 seq, IUINT32 len, int ctrl)
{
	ITCPSEG *seg;
	if (!ilist_is_empty(&tcp->cache)) {
		seg = itcp_seg_of(tcp->cache.next);
		ilist_del(&seg->node);
		tcp->ncache--;
	} else {
		seg = (ITCPSEG *)ikmem_malloc(sizeof(ITCPSEG));
		if (seg == NULL) return NULL;
		ilist_init(&seg->node);
	}
	seg->seq = seq;
	seg->len = len;
	seg->xmit = 0;
	seg->ctrl = ctrl;
	return seg;
}

static void itcp_seg_free(ITCPCB *tcp, ITCPSEG *seg)
{
	// Unlinks the segment from whatever list holds it and keeps at most ITCP_CACHE_MAX spares for
	// reuse.
	ilist_del(&seg->node);
	if (tcp->ncache < ITCP_CACHE_MAX) {
		ilist_add(&seg->node, &tcp->cache);
		tcp->ncache++;
	} else {
		ikmem_free(seg);
	}
}

static void itcp_list_clear(ITCPCB *tcp, ilist_head *head)
{
	while (!ilist_is_empty(head)) itcp_seg_free(tcp, itcp_seg_of(head->next));
}

// copies bytes offset bytes past the ring's held data without making
// them readable yet
static void itcp_ring_put_ahead(IRING *ring, ilong offset, const char *data, ilong len)
{
	// pos wraps modulo the ring size, so the copy is split in two when it crosses the end. Fitting
	// is guaranteed by itcp_input clipping offset + len to rcv_wnd, which equals bufsize minus the
	// held bytes, and the ring is larger than bufsize.
	ilong pos = (ring->head + offset) % ring->size;
	ilong first = ring->size - pos;
	if (first > len) first = len;
	memcpy(ring->data + pos, data, (size_t)first);
	if (len > first) memcpy(ring->data, data + first, (size_t)(len - first));
}

static ilong itcp_ring_size(ilong bufsize)
{
	// Adds one spare byte per 256 plus 4. Example: 1024 gives 1024 + 4 + 4 = 1032.
	return bufsize + bufsize / 256 + 4;
}

//---------------------------------------------------------------------
// create and release
//---------------------------------------------------------------------
ITCPCB *itcp_create(void *user)
{
	ITCPCB *tcp = (ITCPCB *)ikmem_malloc(sizeof(ITCPCB));
	if (tcp == NULL) return NULL;
	// memset zeroes every field not set below, so sequence numbers, callbacks, counters and timers
	// start at 0.
	memset(tcp, 0, sizeof(ITCPCB));
	tcp->user = user;
	tcp->conv = ITCP_CONV;
	tcp->state = ITCP_LISTEN;
	tcp->bufsize = ITCP_BUFSIZE;
	const ilong ringsize = ITCP_BUFSIZE + ITCP_BUFSIZE / 256;
	tcp->sndmem = (char *)ikmem_malloc((size_t)ringsize);
	tcp->rcvmem = (char *)ikmem_malloc((size_t)ringsize);
	tcp->buffer_size = ITCP_MTU_DEF;
	tcp->buffer = (char *)ikmem_malloc(tcp->buffer_size);
	if (tcp->sndmem == NULL || tcp->rcvmem == NULL || tcp->buffer == NULL) {
		ikmem_free(tcp->sndmem);
		ikmem_free(tcp->rcvmem);
		ikmem_free(tcp->buffer);
		ikmem_free(tcp);
		return NULL;
	}
	iring_init(&tcp->sndbuf, tcp->sndmem, ringsize);
	iring_init(&tcp->rcvbuf, tcp->rcvmem, ringsize);
	ilist_init(&tcp->slist);
	ilist_init(&tcp->rlist);
	ilist_init(&tcp->cache);
	tcp->rcv_wnd = ITCP_BUFSIZE;
	tcp->snd_wnd = ITCP_BUFSIZE;  // the peer starts with the same window
	tcp->mtu = ITCP_MTU_DEF;
	tcp->mss = ITCP_MTU_DEF - ITCP_OVERHEAD;
	// Slow start begins at two segments and runs until ssthresh, which starts at the full buffer
	// size.
	tcp->cwnd = 2 * tcp->mss;
	tcp->ssthresh = ITCP_BUFSIZE;
	tcp->rx_rto = ITCP_RTO_DEF;
	tcp->rx_minrto = ITCP_RTO_MIN;
	tcp->ack_delay = ITCP_ACK_DELAY;
	return tcp;
}

void itcp_release(ITCPCB *tcp)
{
	IASSERT(tcp);
	itcp_list_clear(tcp, &tcp->slist);
	itcp_list_clear(tcp, &tcp->rlist);
	while (!ilist_is_empty(&tcp->cache)) {
		ITCPSEG *seg = itcp_seg_of(tcp->cache.next);
		ilist_del(&seg->node);
		ikmem_free(seg);
	}
	ikmem_free(tcp->sndmem);
	ikmem_free(tcp->rcvmem);
	ikmem_free(tcp->buffer);
	ikmem_free(tcp);
}

static void itcp_adjust_mtu(ITCPCB *tcp)
{
	// mss follows the current mtu; ssthresh and cwnd are only raised, to at least 8 segments and 1
	// segment respectively.
	tcp->mss = tcp->mtu - ITCP_OVERHEAD;
	tcp->ssthresh = imax(tcp->ssthresh, 8 * tcp->mss);
	tcp->cwnd = imax(tcp->cwnd, tcp->mss);
}

static void itcp_set_established(ITCPCB *tcp)
{
	tcp->state = ITCP_ESTAB;
	itcp_log(tcp, ITCP_LOG_STATE, "[%d] state: TCP_ESTAB", (int)tcp->conv);
	itcp_adjust_mtu(tcp);
	// on_connected runs after the state is already ESTAB, so the callback may read and write.
	if (tcp->on_connected) tcp->on_connected(tcp, tcp->user);
}

int itcp_establish(ITCPCB *tcp, int mtu)
{
	IASSERT(tcp);
	// Returns -1 when mtu leaves no room for payload and -2 when growing the buffer fails, with
	// the state unchanged in both cases; the packet buffer is only ever grown, never shrunk.
	if (mtu <= ITCP_OVERHEAD) return -1;
	if ((IUINT32)mtu > tcp->buffer_size) {
		char *buffer = (char *)ikmem_malloc((size_t)mtu);
		if (buffer == NULL) return -2;
		ikmem_free(tcp->buffer);
		tcp->buffer = buffer;
		tcp->buffer_size = (IUINT32)mtu;
	}
	tcp->mtu = (IUINT32)mtu;
	itcp_set_established(tcp);
	return 0;
}

//---------------------------------------------------------------------
// sending
//---------------------------------------------------------------------
static void itcp_closedown(ITCPCB *tcp, int code)
{
	// Unsent and unacknowledged output is discarded and the timers stop, but received data stays
	// in rcvbuf. on_closed runs last, when the state is already CLOSED.
	tcp->state = ITCP_CLOSED;
	tcp->error = code;
	iring_drop(&tcp->sndbuf, iring_dsize(&tcp->sndbuf));
	itcp_list_clear(tcp, &tcp->slist);
	tcp->snd_nxt = tcp->snd_una;
	tcp->rto_running = 0;
	tcp->ack_pending = 0;
	itcp_log(tcp, ITCP_LOG_CLOSE, "[%d] closed %d", (int)tcp->conv, code);
	if (tcp->on_closed) tcp->on_closed(tcp, code, tcp->user);
}

static IUINT32 itcp_window_field(const ITCPCB *tcp)
{
	// A negative window is advertised as 0, and anything above 24 bits is capped.
	if (tcp->rcv_wnd <= 0) return 0;
	return imin((IUINT32)tcp->rcv_wnd, 0xffffff);
}

// one segment of len bytes taken offset bytes into the send ring
static int itcp_packet(ITCPCB *tcp, IUINT32 seq, int flags, IUINT32 offset, IUINT32 len)
{
	IUINT32 now = tcp->current;
	unsigned char *p = (unsigned char *)tcp->buffer;
	IUINT32 wnd = itcp_window_field(tcp);
	// FRESH marks that the echoed time stamp was taken less than 10 clock ticks ago.
	if (itimediff(now, tcp->ts_recent_time) < 10 && tcp->ts_recent != 0) {
		flags |= ITCP_FLAG_FRESH;
	}
	IASSERT(ITCP_OVERHEAD + len <= tcp->buffer_size);
	// Layout: conv, seq and ack (rcv_nxt) big endian; the 24-bit window split around the flags
	// byte (high byte at 12, flags at 13, low 16 bits at 14–15); then this side's clock and the
	// peer's time stamp to echo.
	byteorder::putBe32(p, tcp->conv);
	byteorder::putBe32(p + 4, seq);
	byteorder::putBe32(p + 8, tcp->rcv_nxt);
	p[12] = (unsigned char)(wnd >> 16);
	p[13] = (unsigned char)flags;
	p[14] = (unsigned char)(wnd >> 8);
	p[15] = (unsigned char)wnd;
	byteorder::putBe32(p + 16, now);
	byteorder::putBe32(p + 20, tcp->ts_recent);
	if (len > 0) {
		// Reads offset bytes past snd_una without consuming anything, because the ring holds bytes
		// until they are acknowledged.
		ilong got = iring_get(&tcp->sndbuf, (ilong)offset, p + ITCP_OVERHEAD, (ilong)len);
		if (got != (ilong)len) {
			printf("ERROR: slen \n");
			return ITCP_OUT_FAIL;
		}
	}
	int hr = ITCP_OUT_OK;
	if (tcp->output) {
		hr = tcp->output(tcp->buffer, (int)(ITCP_OVERHEAD + len), tcp, tcp->user);
	}
	// A refused packet skips the bookkeeping below, so any pending acknowledgement stays pending
	// and the send does not count as traffic.
	if (hr == ITCP_OUT_TOOBIG || hr == ITCP_OUT_FAIL) {
		tcp->refused = 1;
		return hr;
	}
	// Every packet that goes out carries rcv_nxt as its ack, so it also fulfils a pending delayed
	// acknowledgement.
	tcp->ts_lastack = tcp->rcv_nxt;
	tcp->ack_pending = 0;
	if (len > 0) tcp->lastsend = now;
	tcp->lasttraffic = now;
	tcp->traffic_out = 1;
	return ITCP_OUT_OK;
}

// sends a record (or its first mss bytes); 0 on failure
static int itcp_transmit(ITCPCB *tcp, ITCPSEG *seg)
{
	// Gives up after 30 sends of the same record, or 15 while in SYN_RECV; the caller then aborts
	// the connection.
	IUINT32 limit = (tcp->state == ITCP_SYN_RECV) ? 15 : 30;
	if (seg->xmit >= limit) {
		itcp_log(tcp, ITCP_LOG_STATE, "[%d] retry limited %d", (int)tcp->conv, (int)seg->xmit);
		return 0;
	}
	IUINT32 ntransmit = imin(seg->len, tcp->mss);
	for (;;) {
		int flags = seg->ctrl ? ITCP_FLAG_CTL : 0;
		// The record's position in the send ring is its distance from snd_una.
		int hr = itcp_packet(tcp, seg->seq, flags, seg->seq - tcp->snd_una, ntransmit);
		if (hr == ITCP_OUT_OK) break;
		if (hr == ITCP_OUT_FAIL) {
			itcp_log(tcp, ITCP_LOG_STATE, "[%d] packet failed", (int)tcp->conv);
			return 0;
		}
		// On TOOBIG the mtu shrinks to 80 percent and the send is retried. Example: 1400 becomes
		// 1120, then 896. The loop fails once the mtu would no longer exceed the header.
		IUINT32 mtu = tcp->mtu * 8 / 10;
		if (mtu <= ITCP_OVERHEAD) return 0;
		tcp->mtu = mtu;
		tcp->mss = mtu - ITCP_OVERHEAD;
		itcp_log(tcp, ITCP_LOG_STATE, "[%d] adjust mss to %d", (int)tcp->conv, (int)tcp->mss);
		ntransmit = imin(seg->len, tcp->mss);
	}
	// A record longer than one segment is split: the tail becomes a new record placed right after
	// it, carrying the same retry count.
	if (ntransmit < seg->len) {
		ITCPSEG *rest = itcp_seg_new(tcp, seg->seq + ntransmit, seg->len - ntransmit, seg->ctrl);
		if (rest == NULL) return 0;
		rest->xmit = seg->xmit;
		seg->len = ntransmit;
		ilist_add(&rest->node, &seg->node);
	}
	// Only a first send advances snd_nxt, since a retransmission reuses sequence space that is
	// already counted.
	if (seg->xmit == 0) tcp->snd_nxt += seg->len;
	seg->xmit++;
	if (!tcp->rto_running) {
		tcp->rto_running = 1;
		tcp->rto_base = tcp->current;
	}
	return 1;
}

static void itcp_attempt_send(ITCPCB *tcp, int sflags)
{
	// Sends new data while both windows allow and finishes with an acknowledgement when sflags
	// asks for one and no data packet carried it.
	for (;;) {
		if (tcp->state == ITCP_CLOSED) return;
		IUINT32 cwnd = tcp->cwnd;
		// During the first two duplicate acks the window grows by one mss for each, so new data
		// can leave while waiting for a possible third.
		if (tcp->dup_acks == 1 || tcp->dup_acks == 2) cwnd += (IUINT32)tcp->dup_acks * tcp->mss;
		IUINT32 window = imin(tcp->snd_wnd, cwnd);
		IUINT32 inflight = tcp->snd_nxt - tcp->snd_una;
		IUINT32 useable = (inflight < window) ? window - inflight : 0;
		IUINT32 buffered = (IUINT32)iring_dsize(&tcp->sndbuf);
		IUINT32 unsent = buffered > inflight ? buffered - inflight : 0;
		IUINT32 available = imin(unsent, tcp->mss);
		// When the usable window is smaller than the data ready, nothing is sent if less than a
		// quarter of the peer's window is usable; otherwise what fits is sent. Example: with
		// snd_wnd 8000, useable 1500 waits and useable 2500 sends 2500.
		if (available > useable) {
			available = (useable * 4 < tcp->snd_wnd) ? 0 : useable;
		}
		if (available == 0) {
			if (sflags == ITCP_SEND_NONE) return;
			if (sflags == ITCP_SEND_IMMEDIATE || tcp->ack_pending) {
				itcp_log(tcp, ITCP_LOG_ACK, "[%d] immediately ack=%u", (int)tcp->conv,
					(unsigned)tcp->rcv_nxt);
				itcp_packet(tcp, tcp->snd_nxt, 0, 0, 0);
			} else {
				tcp->ack_pending = 1;
				tcp->t_ack = tcp->current;
			}
			return;
		}
		// small segments wait while data is in flight
		if (inflight > 0 && available < tcp->mss) return;

		ITCPSEG *seg = NULL;
		// The first record never sent yet; every record before it is in flight.
		for (ilist_head *p = tcp->slist.next; p != &tcp->slist; p = p->next) {
			if (itcp_seg_of(p)->xmit == 0) {
				seg = itcp_seg_of(p);
				break;
			}
		}
		if (seg == NULL) {
			printf("ERROR: slen \n");
			return;
		}
		if (seg->len > available) {
			ITCPSEG *rest = itcp_seg_new(tcp, seg->seq + available, seg->len - available, seg->ctrl);
			if (rest == NULL) return;
			seg->len = available;
			ilist_add(&rest->node, &seg->node);
		}
		if (!itcp_transmit(tcp, seg)) {
			itcp_closedown(tcp, ITCP_ECONNABORTED);
			return;
		}
		// Later rounds send data only: the first pass already handled sflags, and any data packet
		// carries the acknowledgement.
		sflags = ITCP_SEND_NONE;
	}
}

static int itcp_queue(ITCPCB *tcp, const char *data, IUINT32 len, int ctrl)
{
	// Appends to the last record when it has the same ctrl value and was never sent, so many small
	// writes form one record.
	if (!ilist_is_empty(&tcp->slist)) {
		ITCPSEG *last = itcp_seg_of(tcp->slist.prev);
		if (last->ctrl == ctrl && last->xmit == 0) {
			last->len += len;
			iring_write(&tcp->sndbuf, data, (ilong)len);
			return 0;
		}
	}
	// A new record starts at snd_una plus all buffered bytes, which is the sequence number of the
	// first byte not yet queued.
	IUINT32 seq = tcp->snd_una + (IUINT32)iring_dsize(&tcp->sndbuf);
	ITCPSEG *seg = itcp_seg_new(tcp, seq, len, ctrl);
	if (seg == NULL) return -1;
	ilist_add_tail(&seg->node, &tcp->slist);
	iring_write(&tcp->sndbuf, data, (ilong)len);
	return 0;
}

//---------------------------------------------------------------------
// input
//---------------------------------------------------------------------
static void itcp_update_rtt(ITCPCB *tcp, IUINT32 tsecr)
{
	// an echoed time stamp ahead of the clock or over a minute old is no
	// round trip and would overflow the smoothing
	IINT32 rtt = itimediff(tcp->current, tsecr);
	if (rtt < 0 || rtt > ITCP_RTT_SAMPLE_MAX) return;
	// The first sample sets srtt and half of it as the variation; later samples are smoothed with
	// gains of 1/4 and 1/8. Example: a first rtt of 100 gives srtt 100, rttval 50 and rto 300,
	// then clamped to the range from rx_minrto to ITCP_RTO_MAX.
	if (tcp->rx_srtt == 0) {
		tcp->rx_srtt = rtt;
		tcp->rx_rttval = rtt / 2;
	} else {
		IINT32 delta = rtt - tcp->rx_srtt;
		if (delta < 0) delta = -delta;
		tcp->rx_rttval = (delta + 3 * tcp->rx_rttval) / 4;
		tcp->rx_srtt = (rtt + 7 * tcp->rx_srtt) / 8;
	}
	IINT32 term = 4 * tcp->rx_rttval;
	if (term == 0) term = 1;
	IINT32 rto = tcp->rx_srtt + term;
	if (rto < tcp->rx_minrto) rto = tcp->rx_minrto;
	if (rto > ITCP_RTO_MAX) rto = ITCP_RTO_MAX;
	tcp->rx_rto = rto;
	itcp_log(tcp, ITCP_LOG_ACK, "[%d] rtt=%d srtt=%d rttval=%d rto=%d", (int)tcp->conv,
		(int)rtt, (int)tcp->rx_srtt, (int)tcp->rx_rttval, (int)tcp->rx_rto);
}

// drops acknowledged bytes from the front of the send list
static void itcp_release_acked(ITCPCB *tcp, IUINT32 acked, IUINT32 old_una)
{
	// Whole records covered by acked are freed, and a partly covered record is trimmed at its
	// front.
	IUINT32 expect = old_una;
	while (acked > 0) {
		if (ilist_is_empty(&tcp->slist)) {
			printf("ERROR: slen \n");
			break;
		}
		ITCPSEG *seg = itcp_seg_of(tcp->slist.next);
		if (seg->seq != expect) printf("ERROR: seq ");
		if (acked < seg->len) {
			seg->seq += acked;
			seg->len -= acked;
			acked = 0;
		} else {
			acked -= seg->len;
			expect += seg->len;
			itcp_seg_free(tcp, seg);
		}
	}
}

// merges [seq, seq + len) into the sorted list of received ranges
static void itcp_rlist_insert(ITCPCB *tcp, IUINT32 seq, IUINT32 len)
{
	// Skips ranges wholly before seq and stops at the first range starting after end. Ranges that
	// touch or overlap are absorbed and freed, and one merged range takes their place, so the list
	// stays sorted and disjoint. Example: [10,20) and [30,40) with [18,32) inserted become
	// [10,40).
	IUINT32 end = seq + len;
	ilist_head *p = tcp->rlist.next;
	while (p != &tcp->rlist) {
		ITCPSEG *seg = itcp_seg_of(p);
		ilist_head *next = p->next;
		IUINT32 send = seg->seq + seg->len;
		if (itimediff(send, seq) < 0) {
			p = next;
			continue;
		}
		if (itimediff(seg->seq, end) > 0) break;
		// overlapping or adjacent: absorb it
		if (itimediff(seg->seq, seq) < 0) seq = seg->seq;
		if (itimediff(send, end) > 0) end = send;
		itcp_seg_free(tcp, seg);
		p = next;
	}
	ITCPSEG *range = itcp_seg_new(tcp, seq, end - seq, 0);
	if (range == NULL) return;
	ilist_add_between(&range->node, p->prev, p);
}

int itcp_input(ITCPCB *tcp, const char *data, long size)
{
	IASSERT(tcp);
	// Returns 0 when the segment is handled, -5 when it is short, -1 for another conv, -2 when
	// closed, -3 on reset, -4 for a bad control segment and -6 when the connection closed during
	// the call.
	if (data == NULL || size < ITCP_OVERHEAD) {
		itcp_log(tcp, ITCP_LOG_STATE, "[%d] short segment %ld", (int)tcp->conv, size);
		return -5;
	}
	const unsigned char *h = (const unsigned char *)data;
	IUINT32 conv = byteorder::getBe32(h);
	IUINT32 seq = byteorder::getBe32(h + 4);
	IUINT32 ack = byteorder::getBe32(h + 8);
	int flags = h[13];
	// The 24-bit window is rebuilt from bytes 12, 14 and 15, around the flags byte at 13.
	IUINT32 wnd = ((IUINT32)h[12] << 16) | ((IUINT32)h[14] << 8) | h[15];
	IUINT32 tsval = byteorder::getBe32(h + 16);
	IUINT32 tsecr = byteorder::getBe32(h + 20);
	const char *payload = data + ITCP_OVERHEAD;
	IUINT32 len = (IUINT32)(size - ITCP_OVERHEAD);
	IUINT32 now = tcp->current;

	if (conv != tcp->conv) {
		itcp_log(tcp, ITCP_LOG_STATE, "[%d] wrong conv %x not %x", (int)tcp->conv, conv, tcp->conv);
		return -1;
	}
	if (tcp->state == ITCP_CLOSED) {
		itcp_log(tcp, ITCP_LOG_STATE, "[%d] closed", (int)tcp->conv);
		return -2;
	}
	tcp->lastrecv = now;
	tcp->lasttraffic = now;
	tcp->traffic_out = 0;

	if (flags & ITCP_FLAG_RST) {
		itcp_closedown(tcp, ITCP_ECONNRESET);
		return -3;
	}

	bool connect = false;
	// Control code 0 is the only one accepted. In LISTEN the socket moves to SYN_RECV and queues a
	// one-byte control record of its own; in SYN_SENT the segment completes the handshake.
	if (flags & ITCP_FLAG_CTL) {
		if (len == 0) {
			itcp_log(tcp, ITCP_LOG_STATE, "[%d] wrong ctrl code", (int)tcp->conv);
			return -4;
		}
		if (payload[0] != 0) {
			itcp_log(tcp, ITCP_LOG_STATE, "[%d] unknow ctrl code", (int)tcp->conv);
			return -4;
		}
		connect = true;
		if (tcp->state == ITCP_LISTEN) {
			tcp->state = ITCP_SYN_RECV;
			itcp_log(tcp, ITCP_LOG_STATE, "[%d] state: TCP_SYN_RECV", (int)tcp->conv);
			char code = 0;
			itcp_queue(tcp, &code, 1, 1);
		} else if (tcp->state == ITCP_SYN_SENT) {
			itcp_set_established(tcp);
		}
	}

	// Takes the time stamp only from a segment covering ts_lastack, the ack last sent, so the
	// value echoed back belongs to the data being acknowledged.
	if (itimediff(tcp->ts_lastack, seq) >= 0 && itimediff(tcp->ts_lastack, seq + len) < 0) {
		tcp->ts_recent = tsval;
		tcp->ts_recent_time = now;
	}

	bool newack = false;
	// A new ack lies in (snd_una, snd_nxt]. It updates the RTT, window and snd_una, releases the
	// acked bytes, and restarts the retransmission timer while data remains in flight.
	if (itimediff(ack, tcp->snd_una) > 0 && itimediff(ack, tcp->snd_nxt) <= 0) {
		newack = true;
		if (tsecr != 0) itcp_update_rtt(tcp, tsecr);
		tcp->snd_wnd = wnd;
		IUINT32 acked = ack - tcp->snd_una;
		IUINT32 old_una = tcp->snd_una;
		tcp->snd_una = ack;
		tcp->rto_running = (tcp->snd_una != tcp->snd_nxt);
		tcp->rto_base = now;
		iring_drop(&tcp->sndbuf, (ilong)acked);
		itcp_release_acked(tcp, acked, old_una);

		// In fast recovery, an ack reaching recover ends recovery, with cwnd capped at ssthresh. A
		// partial ack resends the next record at once and deflates cwnd by the acked amount plus
		// one mss.
		if (tcp->dup_acks >= 3) {
			if (itimediff(tcp->snd_una, tcp->recover) >= 0) {
				itcp_log(tcp, ITCP_LOG_STATE, "[%d] exit recovery", (int)tcp->conv);
				tcp->dup_acks = 0;
				tcp->cwnd = imin(tcp->ssthresh, tcp->snd_nxt - tcp->snd_una + tcp->mss);
			} else {
				itcp_log(tcp, ITCP_LOG_STATE, "[%d] recovery retrans", (int)tcp->conv);
				if (ilist_is_empty(&tcp->slist) || !itcp_transmit(tcp, itcp_seg_of(tcp->slist.next))) {
					itcp_closedown(tcp, ITCP_ECONNABORTED);
					return -6;
				}
				IINT64 w = (IINT64)tcp->cwnd + tcp->mss - acked;
				if (w > 0) tcp->cwnd = (IUINT32)w;
			}
		} else {
			tcp->dup_acks = 0;
			// cwnd grows by one mss per ack in slow start, then by about mss²/cwnd. Example: mss
			// 1000 and cwnd 10000 give +100.
			if (tcp->cwnd < tcp->ssthresh) tcp->cwnd += tcp->mss;
			else tcp->cwnd += imax(1, tcp->mss * tcp->mss / tcp->cwnd);
		}
	} else if (ack == tcp->snd_una) {
		// also how a closed window learns that it opened
		tcp->snd_wnd = wnd;
		if (len > 0) {
			// carries data: not a duplicate acknowledgement
		} else if (tcp->snd_una != tcp->snd_nxt) {
			tcp->dup_acks++;
			// On the third duplicate the first record is resent, snd_nxt becomes the recovery
			// point, ssthresh is halved to at least 2 mss, and cwnd is inflated by three segments.
			// Example: 10000 in flight with mss 1000 gives ssthresh 5000 and cwnd 8000.
			if (tcp->dup_acks == 3) {
				if (ilist_is_empty(&tcp->slist)) {
					itcp_log(tcp, ITCP_LOG_STATE, "[%d] fatal ack error", (int)tcp->conv);
				} else if (!itcp_transmit(tcp, itcp_seg_of(tcp->slist.next))) {
					itcp_closedown(tcp, ITCP_ECONNABORTED);
					return -6;
				}
				tcp->recover = tcp->snd_nxt;
				IUINT32 inflight = tcp->snd_nxt - tcp->snd_una;
				tcp->ssthresh = imax(inflight / 2, 2 * tcp->mss);
				tcp->cwnd = tcp->ssthresh + 3 * tcp->mss;
			} else if (tcp->dup_acks > 3) {
				tcp->cwnd += tcp->mss;
			}
		} else {
			tcp->dup_acks = 0;
		}
	}

	// The passive side becomes established when a non-control segment acknowledges its control
	// record.
	if (tcp->state == ITCP_SYN_RECV && !connect && newack) {
		itcp_set_established(tcp);
	}

	// Fires once, after a short or refused write, when the send ring drops below two thirds of
	// bufsize.
	if (tcp->write_wait && iring_dsize(&tcp->sndbuf) < tcp->bufsize * 2 / 3) {
		tcp->write_wait = 0;
		if (tcp->on_writable) tcp->on_writable(tcp, tcp->user);
	}

	int sflags = ITCP_SEND_NONE;
	// Out-of-order or duplicate data is acknowledged at once so the peer sees duplicate acks;
	// in-order data gets a delayed acknowledgement.
	if (seq != tcp->rcv_nxt) sflags = ITCP_SEND_IMMEDIATE;
	else if (len != 0) sflags = ITCP_SEND_DELAYED;

	// keep only what the receive window admits
	if (itimediff(seq, tcp->rcv_nxt) < 0) {
		// Bytes before rcv_nxt are already held and are cut off; a segment that is entirely old
		// keeps no data.
		IUINT32 adjust = tcp->rcv_nxt - seq;
		if (adjust < len) {
			seq += adjust;
			payload += adjust;
			len -= adjust;
		} else {
			len = 0;
		}
	}
	// right is the end of the data measured from rcv_nxt, and anything past rcv_wnd is cut from
	// the tail. Example: rcv_wnd 100 with seq 80 past rcv_nxt and 50 bytes keeps 20.
	IINT64 right = (IINT64)itimediff(seq, tcp->rcv_nxt) + len;
	IINT64 admit = tcp->rcv_wnd > 0 ? tcp->rcv_wnd : 0;
	if (right > admit) {
		IINT64 adjust = right - admit;
		len = (adjust < (IINT64)len) ? len - (IUINT32)adjust : 0;
	}

	bool newdata = false;
	if (len > 0) {
		if (flags & ITCP_FLAG_CTL) {
			// the control byte takes sequence space but is no data
			if (seq == tcp->rcv_nxt) tcp->rcv_nxt += len;
		} else {
			IUINT32 offset = seq - tcp->rcv_nxt;
			// Bytes are first stored at their place past the held data; only in-order data is then
			// committed by advancing the write end without copying.
			itcp_ring_put_ahead(&tcp->rcvbuf, (ilong)offset, payload, (ilong)len);
			if (seq == tcp->rcv_nxt) {
				iring_write(&tcp->rcvbuf, NULL, (ilong)len);
				tcp->rcv_nxt += len;
				tcp->rcv_wnd -= (IINT32)len;
				newdata = true;
				// After a gap fills, ranges now reaching rcv_nxt are committed as well, since
				// their bytes already sit in the ring; ranges wholly below rcv_nxt are only freed.
				while (!ilist_is_empty(&tcp->rlist)) {
					ITCPSEG *range = itcp_seg_of(tcp->rlist.next);
					if (itimediff(range->seq, tcp->rcv_nxt) > 0) break;
					IUINT32 end = range->seq + range->len;
					if (itimediff(end, tcp->rcv_nxt) > 0) {
						// The jump in rcv_nxt is acknowledged at once.
						sflags = ITCP_SEND_IMMEDIATE;
						IUINT32 adjust = end - tcp->rcv_nxt;
						iring_write(&tcp->rcvbuf, NULL, (ilong)adjust);
						tcp->rcv_nxt += adjust;
						tcp->rcv_wnd -= (IINT32)adjust;
					}
					itcp_seg_free(tcp, range);
				}
			} else {
				itcp_rlist_insert(tcp, seq, len);
			}
		}
	}

	// A negative window means more was committed than was advertised, and the connection is torn
	// down.
	if (tcp->rcv_wnd < 0) {
		itcp_log(tcp, ITCP_LOG_STATE, "[%d] rcv_wnd fatal error", (int)tcp->conv);
		itcp_closedown(tcp, ITCP_EWNDBROKEN);
		return -6;
	}

	itcp_attempt_send(tcp, sflags);

	if (newdata && tcp->read_wait) {
		tcp->read_wait = 0;
		if (tcp->on_readable) tcp->on_readable(tcp, tcp->user);
	}
	// -6 also reports a close caused inside itcp_attempt_send.
	return tcp->state == ITCP_CLOSED ? -6 : 0;
}

//---------------------------------------------------------------------
// clock
//---------------------------------------------------------------------
void itcp_update(ITCPCB *tcp, IUINT32 now)
{
	IASSERT(tcp);
	// Every other function reads this clock, so it must be set before input and output.
	tcp->current = now;
	if (tcp->state == ITCP_CLOSED) return;

	// On timeout the first record is resent, cwnd collapses to one mss and ssthresh is halved. rto
	// backs off ×1.5 with nodelay 1, ×1.25 with nodelay 2, else ×2, capped at ITCP_RTO_DEF before
	// ESTAB or after a refused send, and ITCP_RTO_MAX otherwise. Example: 200 becomes 400.
	if (tcp->rto_running && itimediff(now, tcp->rto_base + (IUINT32)tcp->rx_rto) >= 0) {
		if (ilist_is_empty(&tcp->slist)) {
			tcp->rto_running = 0;
		} else {
			// Cleared first, so refused reflects only this retransmission.
			tcp->refused = 0;
			if (!itcp_transmit(tcp, itcp_seg_of(tcp->slist.next))) {
				itcp_closedown(tcp, ITCP_ECONNABORTED);
				return;
			}
			IUINT32 inflight = tcp->snd_nxt - tcp->snd_una;
			tcp->ssthresh = imax(inflight / 2, 2 * tcp->mss);
			tcp->cwnd = tcp->mss;
			IINT64 rto = tcp->rx_rto;
			if (tcp->nodelay == 1) rto += rto / 2;
			else if (tcp->nodelay == 2) rto += rto / 4;
			else rto *= 2;
			IINT64 limit = (tcp->state < ITCP_ESTAB || tcp->refused) ? ITCP_RTO_DEF : ITCP_RTO_MAX;
			tcp->rx_rto = (IINT32)(rto < limit ? rto : limit);
			tcp->rto_base = now;
		}
	}

	// Zero-window probe: seq snd_nxt - 1 is one the peer already holds, which makes it answer with
	// an immediate ack carrying its window. The probe interval doubles up to ITCP_RTO_MAX, and the
	// connection is aborted after 15000 ticks of silence.
	if (tcp->snd_wnd == 0 && itimediff(now, tcp->lastsend + (IUINT32)tcp->rx_rto) >= 0) {
		if (itimediff(now, tcp->lastrecv) >= 15000) {
			itcp_closedown(tcp, ITCP_ECONNABORTED);
			return;
		}
		itcp_packet(tcp, tcp->snd_nxt - 1, 0, 0, 0);
		tcp->lastsend = now;
		IINT64 rto = (IINT64)tcp->rx_rto * 2;
		tcp->rx_rto = (IINT32)(rto < ITCP_RTO_MAX ? rto : ITCP_RTO_MAX);
	}

	// The delayed acknowledgement goes out once ack_delay has passed since it was scheduled.
	if (tcp->ack_pending && itimediff(now, tcp->t_ack + tcp->ack_delay) >= 0) {
		itcp_packet(tcp, tcp->snd_nxt, 0, 0, 0);
	}
}

//---------------------------------------------------------------------
// user side
//---------------------------------------------------------------------
long itcp_read(ITCPCB *tcp, char *buffer, long len)
{
	IASSERT(tcp);
	// Returns -1 with ENOTCONN, or with EWOULDBLOCK, which also arms on_readable for the next
	// in-order data.
	if (tcp->state != ITCP_ESTAB) {
		tcp->error = ITCP_ENOTCONN;
		return -1;
	}
	if (iring_dsize(&tcp->rcvbuf) == 0) {
		tcp->read_wait = 1;
		tcp->error = ITCP_EWOULDBLOCK;
		return -1;
	}
	// A negative len peeks -len bytes without consuming them or changing the window.
	if (len < 0) return (long)iring_peek(&tcp->rcvbuf, buffer, -len);
	long count = (long)iring_read(&tcp->rcvbuf, buffer, len);
	IINT32 old = tcp->rcv_wnd;
	// The window is recomputed as bufsize minus the bytes still held, rather than by adding count.
	tcp->rcv_wnd = (IINT32)(tcp->bufsize - iring_dsize(&tcp->rcvbuf));
	// a window that was too small to use has opened: say so now
	if (old < (IINT32)tcp->mss && tcp->rcv_wnd >= (IINT32)tcp->mss) {
		itcp_attempt_send(tcp, ITCP_SEND_IMMEDIATE);
	}
	return count;
}

long itcp_write(ITCPCB *tcp, const char *data, long len)
{
	IASSERT(tcp);
	if (tcp->state != ITCP_ESTAB) {
		tcp->error = ITCP_ENOTCONN;
		return -1;
	}
	if (len < 0) return -1;
	// Accepts only what fits under bufsize; a short or refused write sets write_wait so itcp_input
	// later fires on_writable. Returns the bytes taken.
	long room = (long)(tcp->bufsize - iring_dsize(&tcp->sndbuf));
	if (room <= 0) {
		tcp->write_wait = 1;
		tcp->error = ITCP_EWOULDBLOCK;
		return -1;
	}
	long count = len < room ? len : room;
	if (count < len) tcp->write_wait = 1;
	if (count > 0) {
		if (itcp_queue(tcp, data, (IUINT32)count, 0) != 0) return -1;
		// NONE: data goes out if the windows allow, but no acknowledgement is forced.
		itcp_attempt_send(tcp, ITCP_SEND_NONE);
	}
	return count;
}

int itcp_setbuf(ITCPCB *tcp, long size)
{
	IASSERT(tcp);
	// Both rings take size (at least 1024) and the function fails with -1 if either holds more
	// than that. Held bytes move through iring_swap. Dropped out-of-order ranges were never
	// acknowledged, so the peer sends them again.
	if (size < 1024) size = 1024;
	if (size < iring_dsize(&tcp->sndbuf) || size < iring_dsize(&tcp->rcvbuf)) return -1;
	ilong ringsize = itcp_ring_size(size);
	char *sndmem = (char *)ikmem_malloc((size_t)ringsize);
	if (sndmem == NULL) return -2;
	char *rcvmem = (char *)ikmem_malloc((size_t)ringsize);
	if (rcvmem == NULL) {
		ikmem_free(sndmem);
		return -3;
	}
	iring_swap(&tcp->sndbuf, sndmem, ringsize);
	iring_swap(&tcp->rcvbuf, rcvmem, ringsize);
	ikmem_free(tcp->sndmem);
	ikmem_free(tcp->rcvmem);
	tcp->sndmem = sndmem;
	tcp->rcvmem = rcvmem;
	// out-of-order bytes lived past the held ones and did not move
	itcp_list_clear(tcp, &tcp->rlist);
	tcp->bufsize = size;
	tcp->rcv_wnd = (IINT32)(size - iring_dsize(&tcp->rcvbuf));
	return 0;
}

int itcp_nodelay(ITCPCB *tcp, int mode)
{
	IASSERT(tcp);
	// Mode 0 keeps ITCP_RTO_MIN as the rto floor; modes 1 and 2 lower it to 1 and soften the
	// backoff in itcp_update.
	if (mode < 0 || mode > 2) return -1;
	tcp->nodelay = mode;
	tcp->rx_minrto = mode ? 1 : ITCP_RTO_MIN;
	return 0;
}

long itcp_msgsize(ITCPCB *tcp)
{
	IASSERT(tcp);
	// A message is a 4-byte little-endian length that counts itself, followed by the payload;
	// example: length 10 means 6 payload bytes. Returns -1 when not established or not complete
	// yet, and -2 after closing the connection for a length below 4 or above bufsize.
	if (tcp->state != ITCP_ESTAB) return -1;
	ilong held = iring_dsize(&tcp->rcvbuf);
	if (held < 4) return -1;
	unsigned char head[4];
	iring_peek(&tcp->rcvbuf, head, 4);
	IUINT32 length = byteorder::getLe32(head);
	if (length < 4 || length > (IUINT32)tcp->bufsize) {
		itcp_log(tcp, ITCP_LOG_STATE, "[%d] bad message length %u", (int)tcp->conv, (unsigned)length);
		itcp_closedown(tcp, ITCP_EMSGSIZE);
		return -2;
	}
	if (held < (ilong)length) return -1;
	return (long)length - 4;
}

long itcp_recvmsg(ITCPCB *tcp, char *buffer, long len)
{
	long size = itcp_msgsize(tcp);
	if (size < 0) return size;
	// Returns -3 without consuming anything when the buffer is too small; otherwise the length and
	// payload are read in two steps.
	if (size > len) return -3;
	char head[4];
	itcp_read(tcp, head, 4);
	if (size > 0) itcp_read(tcp, buffer, size);
	return size;
}
