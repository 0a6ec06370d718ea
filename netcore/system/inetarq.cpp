/*
 * Provides a reliable, ordered transport on top of an unreliable packet layer, sending numbered
 * segments, acknowledgements and window probes through the output callback, with time-outs, fast
 * resends and a congestion window. iarq_send cuts user data into segments on snd_queue; iarq_flush
 * moves them into snd_buf as the windows allow, packs segments, acks and probes into the MTU-sized
 * buffer and resends overdue ones. iarq_input decodes incoming packets, releases acknowledged
 * segments, updates the round-trip estimate and files data segments into rcv_buf in order, from
 * where in-order ones move to rcv_queue for iarq_recv. All state lives in the IARQCB. iarq_update
 * must be called before iarq_flush sends anything.
 */
#include "system/inetarq.h"
#include "system/byteorder.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

//---------------------------------------------------------------------
// helpers
//---------------------------------------------------------------------
static inline IINT32 itimediff(IUINT32 later, IUINT32 earlier)
{
	// Casting the unsigned difference to signed orders time stamps and sequence numbers across
	// wraparound while they are under 2^31 apart, e.g. later=2, earlier=0xFFFFFFFE gives 4.
	return (IINT32)(later - earlier);
}

static inline IUINT32 imin(IUINT32 a, IUINT32 b) { return a <= b ? a : b; }
static inline IUINT32 imax(IUINT32 a, IUINT32 b) { return a >= b ? a : b; }
static inline IUINT32 ibound(IUINT32 lower, IUINT32 middle, IUINT32 upper)
{
	// imin is applied last, so upper wins if lower exceeds it; e.g. ibound(100, 50, 60000) is 100.
	return imin(imax(lower, middle), upper);
}

static char *iarq_encode8u(char *p, IUINT8 c)
{
	*(unsigned char *)p++ = c;
	return p;
}

// Fields go out little-endian whatever the host order, and each encoder returns the pointer past
// what it wrote, so calls chain as in iarq_encode_seg.
static char *iarq_encode16u(char *p, IUINT16 w)
{
	byteorder::putLe16(p, w);
	return p + 2;
}

static char *iarq_encode32u(char *p, IUINT32 l)
{
	byteorder::putLe32(p, l);
	return p + 4;
}

static const char *iarq_decode8u(const char *p, IUINT8 *c)
{
	*c = *(const unsigned char *)p++;
	return p;
}

// Decoders check no bounds; iarq_input tests size against IARQ_OVERHEAD before reading a header.
static const char *iarq_decode16u(const char *p, IUINT16 *w)
{
	*w = byteorder::getLe16(p);
	return p + 2;
}

static const char *iarq_decode32u(const char *p, IUINT32 *l)
{
	*l = byteorder::getLe32(p);
	return p + 4;
}

static inline IARQSEG *iarq_seg_of(ilist_head *node)
{
	return ilist_entry(node, IARQSEG, node);
}

static IARQSEG *iarq_segment_new(IUINT32 size)
{
	// Only the header up to data is zeroed; the payload bytes are left for the caller to fill.
	IARQSEG *seg = (IARQSEG *)ikmem_malloc(offsetof(IARQSEG, data) + size + 1);
	if (seg) {
		memset(seg, 0, offsetof(IARQSEG, data));
		ilist_init(&seg->node);
	}
	return seg;
}

static void iarq_segment_delete(IARQSEG *seg)
{
	ikmem_free(seg);
}

static bool iarq_canlog(const IARQCB *arq, int mask)
{
	// Logging is active only when a mask bit matches and a writelog callback is installed.
	return (arq->logmask & mask) != 0 && arq->writelog != NULL;
}

static void iarq_log(IARQCB *arq, int mask, const char *fmt, ...)
{
	if (!iarq_canlog(arq, mask)) return;
	char buffer[512];
	va_list argptr;
	va_start(argptr, fmt);
	// Messages longer than the 512-byte buffer are truncated by vsnprintf.
	vsnprintf(buffer, sizeof(buffer), fmt, argptr);
	va_end(argptr);
	arq->writelog(buffer, arq, arq->user);
}

static int iarq_output(IARQCB *arq, const char *data, int size)
{
	// iarq_flush always ends with a call here, so an empty buffer is filtered out instead of
	// becoming an empty packet.
	if (size == 0 || arq->output == NULL) return 0;
	iarq_log(arq, IARQ_LOG_OUTPUT, "[RO] %ld bytes", (long)size);
	return arq->output(data, size, arq, arq->user);
}

static void iarq_free_list(ilist_head *head)
{
	while (!ilist_is_empty(head)) {
		IARQSEG *seg = iarq_seg_of(head->next);
		ilist_del(&seg->node);
		iarq_segment_delete(seg);
	}
}

//---------------------------------------------------------------------
// create and release
//---------------------------------------------------------------------
IARQCB *iarq_create(void *user)
{
	IARQCB *arq = (IARQCB *)ikmem_malloc(sizeof(IARQCB));
	if (arq == NULL) return NULL;
	memset(arq, 0, sizeof(IARQCB));
	arq->conv = IARQ_CONV;
	arq->user = user;
	arq->snd_wnd = IARQ_WND_SND;
	arq->rcv_wnd = IARQ_WND_RCV;
	arq->rmt_wnd = IARQ_WND_RCV;
	arq->mtu = IARQ_MTU_DEF;
	// mss leaves room for one header, so one header plus a full segment fits in the MTU.
	arq->mss = arq->mtu - IARQ_OVERHEAD;
	arq->buffer = (char *)ikmem_malloc((arq->mtu + IARQ_OVERHEAD) * 3);
	if (arq->buffer == NULL) {
		ikmem_free(arq);
		return NULL;
	}
	ilist_init(&arq->snd_queue);
	ilist_init(&arq->snd_buf);
	ilist_init(&arq->rcv_buf);
	ilist_init(&arq->rcv_queue);
	iv_init(&arq->acklist, NULL);
	arq->rx_rto = IARQ_RTO_DEF;
	arq->rx_minrto = IARQ_RTO_MIN;
	arq->interval = IARQ_INTERVAL;
	arq->ts_flush = IARQ_INTERVAL;
	arq->ssthresh = IARQ_THRESH_INIT;
	arq->fastlimit = IARQ_FASTACK_LIMIT;
	arq->dead_link = IARQ_DEADLINK;
	return arq;
}

void iarq_release(IARQCB *arq)
{
	IASSERT(arq);
	// All four segment lists, the ack vector, the packet buffer and the block itself are freed;
	// the pointer must not be used afterwards.
	iarq_free_list(&arq->snd_buf);
	iarq_free_list(&arq->rcv_buf);
	iarq_free_list(&arq->snd_queue);
	iarq_free_list(&arq->rcv_queue);
	iv_destroy(&arq->acklist);
	ikmem_free(arq->buffer);
	ikmem_free(arq);
}

//---------------------------------------------------------------------
// user side
//---------------------------------------------------------------------
int iarq_peeksize(const IARQCB *arq)
{
	// Returns the byte size of the next complete message, or -1 when the queue is empty or not all
	// its fragments have arrived. frg counts the fragments still to follow, so a head with frg=2
	// needs at least 3 queued segments; lengths are then summed up to the one with frg 0.
	if (ilist_is_empty(&arq->rcv_queue)) return -1;
	const IARQSEG *seg = iarq_seg_of(arq->rcv_queue.next);
	if (seg->frg == 0) return (int)seg->len;
	if (arq->nrcv_que < seg->frg + 1) return -1;
	int length = 0;
	for (const ilist_head *p = arq->rcv_queue.next; p != &arq->rcv_queue; p = p->next) {
		const IARQSEG *s = ilist_entry(p, const IARQSEG, node);
		length += (int)s->len;
		if (s->frg == 0) break;
	}
	return length;
}

// moves in-order segments from the receive buffer to the receive queue
static void iarq_move_ready(IARQCB *arq)
{
	while (!ilist_is_empty(&arq->rcv_buf)) {
		IARQSEG *seg = iarq_seg_of(arq->rcv_buf.next);
		// rcv_buf is sorted by sn, so only its head can be next; the move stops at the first gap
		// or once the receive queue holds rcv_wnd segments.
		if (seg->sn != arq->rcv_nxt || arq->nrcv_que >= arq->rcv_wnd) break;
		ilist_del(&seg->node);
		arq->nrcv_buf--;
		ilist_add_tail(&seg->node, &arq->rcv_queue);
		arq->nrcv_que++;
		arq->rcv_nxt++;
	}
}

int iarq_recv(IARQCB *arq, char *buffer, int len)
{
	IASSERT(arq);
	// Returns -1 for an empty queue, -2 for an incomplete message, -3 when len is too small for
	// it.
	if (ilist_is_empty(&arq->rcv_queue)) return -1;
	int peeksize = iarq_peeksize(arq);
	if (peeksize < 0) return -2;
	if (peeksize > len) return -3;

	// A full queue was advertised as a zero window; once reading frees room, IARQ_ASK_TELL makes
	// the next flush send a WINS so the peer learns the window is open again.
	bool recover = arq->nrcv_que >= arq->rcv_wnd;
	int copied = 0;
	while (!ilist_is_empty(&arq->rcv_queue)) {
		IARQSEG *seg = iarq_seg_of(arq->rcv_queue.next);
		IUINT32 fragment = seg->frg;
		// A null buffer discards the message while still returning its length.
		if (buffer && seg->len > 0) {
			memcpy(buffer + copied, seg->data, seg->len);
		}
		copied += (int)seg->len;
		iarq_log(arq, IARQ_LOG_RECV, "recv sn=%lu", (unsigned long)seg->sn);
		ilist_del(&seg->node);
		iarq_segment_delete(seg);
		arq->nrcv_que--;
		if (fragment == 0) break;
	}
	// Reading freed queue room, so segments waiting in rcv_buf may now follow.
	iarq_move_ready(arq);
	if (recover && arq->nrcv_que < arq->rcv_wnd) {
		arq->probe |= IARQ_ASK_TELL;
	}
	return copied;
}

// Returns 0 on success, -1 for a negative length, -2 when allocation fails or the message needs
// too many fragments.
int iarq_send(IARQCB *arq, const char *buffer, int len)
{
	IASSERT(arq && arq->mss > 0);
	if (len < 0) return -1;

	// In stream mode, bytes first top up the last queued segment up to mss. Segments have a fixed
	// allocated size, so a larger copy replaces the old one.
	if (arq->stream != 0 && !ilist_is_empty(&arq->snd_queue)) {
		IARQSEG *old = iarq_seg_of(arq->snd_queue.prev);
		if (old->len < arq->mss) {
			IUINT32 capacity = arq->mss - old->len;
			IUINT32 extend = imin((IUINT32)len, capacity);
			IARQSEG *seg = iarq_segment_new(old->len + extend);
			if (seg == NULL) return -2;
			memcpy(seg, old, offsetof(IARQSEG, data));
			memcpy(seg->data, old->data, old->len);
			if (buffer) {
				memcpy(seg->data + old->len, buffer, extend);
				buffer += extend;
			}
			seg->len = old->len + extend;
			seg->frg = 0;
			// The copy goes in just before the old segment before the old one is unlinked, keeping
			// its place in the queue; nsnd_que stays unchanged.
			ilist_add_between(&seg->node, old->node.prev, &old->node);
			ilist_del(&old->node);
			iarq_segment_delete(old);
			len -= (int)extend;
			if (len == 0) return 0;
		}
	}

	IUINT32 count;
	// E.g. mss=1000, len=2500 gives count 3, sizes 1000, 1000 and 500. len 0 still makes one empty
	// segment.
	if ((IUINT32)len <= arq->mss) count = 1;
	else count = ((IUINT32)len + arq->mss - 1) / arq->mss;
	if (count >= IARQ_FRG_MAX) return -2;

	for (IUINT32 i = 0; i < count; i++) {
		IUINT32 size = imin((IUINT32)len, arq->mss);
		IARQSEG *seg = iarq_segment_new(size);
		if (seg == NULL) return -2;
		if (buffer && size > 0) {
			memcpy(seg->data, buffer, size);
			buffer += size;
		}
		seg->len = size;
		// In message mode frg counts the fragments after this one, so the example above gets 2, 1,
		// 0; stream segments all get 0 and are delivered one by one.
		seg->frg = (arq->stream == 0) ? (count - i - 1) : 0;
		ilist_add_tail(&seg->node, &arq->snd_queue);
		arq->nsnd_que++;
		len -= (int)size;
	}
	iarq_log(arq, IARQ_LOG_SEND, "send %lu segments", (unsigned long)count);
	return 0;
}

//---------------------------------------------------------------------
// input
//---------------------------------------------------------------------
static void iarq_update_ack(IARQCB *arq, IINT32 rtt)
{
	// The first sample sets srtt to rtt and the variance to half of it. Later samples blend in a
	// quarter of the deviation and an eighth of the rtt. rto is srtt plus at least 1 and four
	// variances, clamped to [rx_minrto, IARQ_RTO_MAX]; e.g. a first rtt of 100 gives 100 + 200 =
	// 300 before clamping.
	if (arq->rx_srtt == 0) {
		arq->rx_srtt = rtt;
		arq->rx_rttval = rtt / 2;
	} else {
		IINT32 delta = rtt - arq->rx_srtt;
		if (delta < 0) delta = -delta;
		arq->rx_rttval = (3 * arq->rx_rttval + delta) / 4;
		arq->rx_srtt = (7 * arq->rx_srtt + rtt) / 8;
		if (arq->rx_srtt < 1) arq->rx_srtt = 1;
	}
	IUINT32 term = 4 * (IUINT32)arq->rx_rttval;
	if (term == 0) term = 1;
	IUINT32 rto = (IUINT32)arq->rx_srtt + term;
	arq->rx_rto = (IINT32)ibound((IUINT32)arq->rx_minrto, rto, IARQ_RTO_MAX);
}

// Whether an acknowledgement answers the latest sending of a segment still
// waiting. A late copy (a duplicate, or one rebuilt by the layer below long
// after it was sent) echoes an older time stamp: it tells nothing about the
// round trip and would inflate the estimate and with it every time-out.
static bool iarq_acks_latest(IARQCB *arq, IUINT32 sn, IUINT32 ts)
{
	for (ilist_head *p = arq->snd_buf.next; p != &arq->snd_buf; p = p->next) {
		const IARQSEG *seg = iarq_seg_of(p);
		// snd_buf is sorted by sn, so the search stops once past sn; ts is rewritten at each
		// sending, so only the newest sending matches.
		if (seg->sn == sn) return seg->ts == ts;
		if (itimediff(sn, seg->sn) < 0) break;
	}
	return false;
}

static void iarq_shrink_buf(IARQCB *arq)
{
	if (!ilist_is_empty(&arq->snd_buf)) {
		// snd_una is the lowest unacknowledged sn: the head of snd_buf, or snd_nxt when nothing is
		// in flight.
		arq->snd_una = iarq_seg_of(arq->snd_buf.next)->sn;
	} else {
		arq->snd_una = arq->snd_nxt;
	}
}

static void iarq_parse_ack(IARQCB *arq, IUINT32 sn)
{
	// Selective ack: an sn outside [snd_una, snd_nxt) is ignored, otherwise only the matching
	// segment is released.
	if (itimediff(sn, arq->snd_una) < 0 || itimediff(sn, arq->snd_nxt) >= 0) return;
	for (ilist_head *p = arq->snd_buf.next; p != &arq->snd_buf; p = p->next) {
		IARQSEG *seg = iarq_seg_of(p);
		if (sn == seg->sn) {
			ilist_del(&seg->node);
			iarq_segment_delete(seg);
			arq->nsnd_buf--;
			break;
		}
		if (itimediff(sn, seg->sn) < 0) break;
	}
}

static void iarq_parse_una(IARQCB *arq, IUINT32 una)
{
	// Cumulative ack: every segment with sn below una is released.
	while (!ilist_is_empty(&arq->snd_buf)) {
		IARQSEG *seg = iarq_seg_of(arq->snd_buf.next);
		if (itimediff(una, seg->sn) <= 0) break;
		ilist_del(&seg->node);
		iarq_segment_delete(seg);
		arq->nsnd_buf--;
	}
}

// Each in-flight segment below the highest sn acked in a packet counts one skip; e.g. an ack for 5
// with 3 and 4 outstanding bumps both. iarq_flush resends at fastresend skips.
static void iarq_parse_fastack(IARQCB *arq, IUINT32 sn)
{
	if (itimediff(sn, arq->snd_una) < 0 || itimediff(sn, arq->snd_nxt) >= 0) return;
	for (ilist_head *p = arq->snd_buf.next; p != &arq->snd_buf; p = p->next) {
		IARQSEG *seg = iarq_seg_of(p);
		if (itimediff(sn, seg->sn) <= 0) break;
		seg->fastack++;
	}
}

// Each entry is 8 bytes, sn then ts little-endian; iarq_flush reads them back at that stride.
static int iarq_ack_push(IARQCB *arq, IUINT32 sn, IUINT32 ts)
{
	char entry[8];
	iarq_encode32u(entry, sn);
	iarq_encode32u(entry + 4, ts);
	return iv_push(&arq->acklist, entry, 8);
}

static void iarq_parse_data(IARQCB *arq, IARQSEG *newseg)
{
	IUINT32 sn = newseg->sn;
	// Only sequence numbers in [rcv_nxt, rcv_nxt + rcv_wnd) are kept.
	if (itimediff(sn, arq->rcv_nxt + arq->rcv_wnd) >= 0 || itimediff(sn, arq->rcv_nxt) < 0) {
		iarq_segment_delete(newseg);
		return;
	}
	// find the place from the back: arrivals are mostly in order
	ilist_head *p;
	bool repeat = false;
	// The walk stops at the first segment with a smaller sn, and ilist_add puts the new one after
	// it; reaching the head inserts at the front. An equal sn marks a duplicate, which is dropped.
	for (p = arq->rcv_buf.prev; p != &arq->rcv_buf; p = p->prev) {
		IARQSEG *seg = iarq_seg_of(p);
		if (seg->sn == sn) {
			repeat = true;
			break;
		}
		if (itimediff(sn, seg->sn) > 0) break;
	}
	if (repeat) {
		iarq_segment_delete(newseg);
	} else {
		ilist_add(&newseg->node, p);
		arq->nrcv_buf++;
	}
	iarq_move_ready(arq);
}

// Returns 0, or -1 for null, short or foreign-conv input, -2 for a truncated payload, -3 for an
// unknown command. Segments decoded before an error stay applied.
int iarq_input(IARQCB *arq, const char *data, long size)
{
	IASSERT(arq);
	IUINT32 prev_una = arq->snd_una;
	IUINT32 maxack = 0;
	bool acked = false;

	if (data == NULL || size < IARQ_OVERHEAD) return -1;
	iarq_log(arq, IARQ_LOG_INPUT, "[RI] %ld bytes", size);

	while (size >= IARQ_OVERHEAD) {
		IUINT32 conv, ts, sn, una, len;
		IUINT16 wnd;
		IUINT8 cmd, frg;
		data = iarq_decode32u(data, &conv);
		if (conv != arq->conv) return -1;
		data = iarq_decode8u(data, &cmd);
		data = iarq_decode8u(data, &frg);
		data = iarq_decode16u(data, &wnd);
		data = iarq_decode32u(data, &ts);
		data = iarq_decode32u(data, &sn);
		data = iarq_decode32u(data, &una);
		data = iarq_decode32u(data, &len);
		size -= IARQ_OVERHEAD;
		// len is unsigned, so both sides are compared unsigned.
		if ((unsigned long)size < (unsigned long)len) return -2;
		if (cmd != IARQ_CMD_PUSH && cmd != IARQ_CMD_ACK &&
			cmd != IARQ_CMD_WASK && cmd != IARQ_CMD_WINS)
			return -3;

		// Every segment type updates the peer's advertised window, including a zero that starts
		// probing in iarq_flush.
		arq->rmt_wnd = wnd;
		// asked before the una field may release the segment
		bool latest = cmd == IARQ_CMD_ACK && iarq_acks_latest(arq, sn, ts);
		iarq_parse_una(arq, una);
		iarq_shrink_buf(arq);

		if (cmd == IARQ_CMD_ACK) {
			// an echoed time stamp ahead of the clock or over a minute old
			// is no round trip and would overflow the smoothing; nor is one
			// of an earlier sending than the latest
			IINT32 rtt = itimediff(arq->current, ts);
			if (rtt >= 0 && rtt <= IARQ_RTT_SAMPLE_MAX && latest) {
				iarq_update_ack(arq, rtt);
			}
			iarq_parse_ack(arq, sn);
			iarq_shrink_buf(arq);
			// maxack keeps the highest sn acknowledged in this packet, using the wraparound
			// compare.
			if (!acked) {
				acked = true;
				maxack = sn;
			} else if (itimediff(sn, maxack) > 0) {
				maxack = sn;
			}
		} else if (cmd == IARQ_CMD_PUSH) {
			// a message of more fragments than the receive window can
			// hold would never become complete: refuse it unacknowledged
			if ((IUINT32)frg >= arq->rcv_wnd) {
				iarq_log(arq, IARQ_LOG_INPUT, "refuse sn=%lu frg=%u", (unsigned long)sn, frg);
			} else if (itimediff(sn, arq->rcv_nxt + arq->rcv_wnd) < 0) {
				IARQSEG *seg = NULL;
				// A segment below rcv_nxt was already delivered: it is acknowledged again without
				// being stored, so the peer stops resending it.
				bool wanted = itimediff(sn, arq->rcv_nxt) >= 0;
				if (wanted) {
					seg = iarq_segment_new(len);
					if (seg) {
						seg->conv = conv;
						seg->cmd = cmd;
						seg->frg = frg;
						seg->wnd = wnd;
						seg->ts = ts;
						seg->sn = sn;
						seg->una = una;
						seg->len = len;
						if (len > 0) memcpy(seg->data, data, len);
					}
				}
				// without memory the segment is neither kept nor acknowledged
				if (!wanted || seg != NULL) {
					iarq_ack_push(arq, sn, ts);
				}
				if (seg) iarq_parse_data(arq, seg);
			}
		} else if (cmd == IARQ_CMD_WASK) {
			arq->probe |= IARQ_ASK_TELL;
		}
		// The payload is skipped for every command, including ones that carry none.
		data += len;
		size -= (long)len;
	}

	if (acked) {
		iarq_parse_fastack(arq, maxack);
	}

	// The window grows only when snd_una advanced and cwnd is under the peer's window. Below
	// ssthresh, cwnd grows by one per call. Above it, incr grows by mss*mss/incr + mss/16 bytes,
	// and cwnd grows once incr reaches (cwnd+1)*mss; e.g. mss=1000, incr=4000 gives 4312, short of
	// the 5000 that cwnd 4 needs.
	if (itimediff(arq->snd_una, prev_una) > 0 && arq->cwnd < arq->rmt_wnd) {
		IUINT32 mss = arq->mss;
		if (arq->cwnd < arq->ssthresh) {
			arq->cwnd++;
			arq->incr += mss;
		} else {
			if (arq->incr < mss) arq->incr = mss;
			arq->incr += (mss * mss) / arq->incr + (mss / 16);
			if ((arq->cwnd + 1) * mss <= arq->incr) arq->cwnd++;
		}
		if (arq->cwnd > arq->rmt_wnd) {
			arq->cwnd = arq->rmt_wnd;
			arq->incr = arq->rmt_wnd * mss;
		}
	}
	return 0;
}

//---------------------------------------------------------------------
// output
//---------------------------------------------------------------------
static char *iarq_encode_seg(char *ptr, const IARQSEG *seg)
{
	// Writes the header fields in the order iarq_input decodes them.
	ptr = iarq_encode32u(ptr, seg->conv);
	ptr = iarq_encode8u(ptr, (IUINT8)seg->cmd);
	ptr = iarq_encode8u(ptr, (IUINT8)seg->frg);
	ptr = iarq_encode16u(ptr, (IUINT16)seg->wnd);
	ptr = iarq_encode32u(ptr, seg->ts);
	ptr = iarq_encode32u(ptr, seg->sn);
	ptr = iarq_encode32u(ptr, seg->una);
	ptr = iarq_encode32u(ptr, seg->len);
	return ptr;
}

static IUINT32 iarq_wnd_unused(const IARQCB *arq)
{
	// The advertised window is the free room left in the receive queue.
	if (arq->nrcv_que < arq->rcv_wnd) return arq->rcv_wnd - arq->nrcv_que;
	return 0;
}

// sends what the buffer holds when need more bytes would pass the MTU
static char *iarq_make_room(IARQCB *arq, char *ptr, IUINT32 need)
{
	// Because of the used>0 test, an item larger than the MTU is still written into an empty
	// buffer.
	IUINT32 used = (IUINT32)(ptr - arq->buffer);
	if (used > 0 && used + need > arq->mtu) {
		iarq_output(arq, arq->buffer, (int)used);
		ptr = arq->buffer;
	}
	return ptr;
}

void iarq_flush(IARQCB *arq)
{
	IASSERT(arq);
	// Nothing is sent until iarq_update has set updated and the clock.
	if (arq->updated == 0) return;

	IUINT32 current = arq->current;
	char *ptr = arq->buffer;
	bool change = false, lost = false;

	IARQSEG seg;
	memset(&seg, 0, sizeof(seg));
	seg.conv = arq->conv;
	seg.cmd = IARQ_CMD_ACK;
	seg.wnd = iarq_wnd_unused(arq);
	seg.una = arq->rcv_nxt;

	// Each pending ack becomes its own header-only ACK echoing the segment's sn and ts.
	size_t count = arq->acklist.size / 8;
	for (size_t i = 0; i < count; i++) {
		ptr = iarq_make_room(arq, ptr, IARQ_OVERHEAD);
		iarq_decode32u((const char *)arq->acklist.data + i * 8, &seg.sn);
		iarq_decode32u((const char *)arq->acklist.data + i * 8 + 4, &seg.ts);
		ptr = iarq_encode_seg(ptr, &seg);
	}
	arq->acklist.size = 0;

	// probe the window while the peer reports it full
	if (arq->rmt_wnd == 0) {
		// While the peer's window is zero, the first wait is IARQ_PROBE_INIT; each expiry grows it
		// by half, up to IARQ_PROBE_LIMIT, and asks for a WASK.
		if (arq->probe_wait == 0) {
			arq->probe_wait = IARQ_PROBE_INIT;
			arq->ts_probe = current + arq->probe_wait;
		} else if (itimediff(current, arq->ts_probe) >= 0) {
			if (arq->probe_wait < IARQ_PROBE_INIT) arq->probe_wait = IARQ_PROBE_INIT;
			arq->probe_wait += arq->probe_wait / 2;
			if (arq->probe_wait > IARQ_PROBE_LIMIT) arq->probe_wait = IARQ_PROBE_LIMIT;
			arq->ts_probe = current + arq->probe_wait;
			arq->probe |= IARQ_ASK_SEND;
		}
	} else {
		arq->ts_probe = 0;
		arq->probe_wait = 0;
	}

	// WASK and WINS carry sn and ts zero but the same window and una as the acks.
	seg.sn = 0;
	seg.ts = 0;
	if (arq->probe & IARQ_ASK_SEND) {
		seg.cmd = IARQ_CMD_WASK;
		ptr = iarq_make_room(arq, ptr, IARQ_OVERHEAD);
		ptr = iarq_encode_seg(ptr, &seg);
	}
	if (arq->probe & IARQ_ASK_TELL) {
		seg.cmd = IARQ_CMD_WINS;
		ptr = iarq_make_room(arq, ptr, IARQ_OVERHEAD);
		ptr = iarq_encode_seg(ptr, &seg);
	}
	arq->probe = 0;

	// The effective window is the smallest of snd_wnd, the peer's window and, unless nocwnd is
	// set, cwnd; e.g. snd_una 10 and window 4 admit sn 10 to 13.
	IUINT32 cwnd = imin(arq->snd_wnd, arq->rmt_wnd);
	if (arq->nocwnd == 0) cwnd = imin(arq->cwnd, cwnd);

	while (itimediff(arq->snd_nxt, arq->snd_una + cwnd) < 0) {
		if (ilist_is_empty(&arq->snd_queue)) break;
		IARQSEG *newseg = iarq_seg_of(arq->snd_queue.next);
		ilist_del(&newseg->node);
		ilist_add_tail(&newseg->node, &arq->snd_buf);
		arq->nsnd_que--;
		arq->nsnd_buf++;
		newseg->conv = arq->conv;
		newseg->cmd = IARQ_CMD_PUSH;
		newseg->wnd = seg.wnd;
		newseg->ts = current;
		newseg->sn = arq->snd_nxt++;
		newseg->una = arq->rcv_nxt;
		newseg->resendts = current;
		newseg->rto = (IUINT32)arq->rx_rto;
		newseg->fastack = 0;
		newseg->xmit = 0;
	}

	// A fastresend of 0 disables fast resends with an unreachable threshold.
	IUINT32 resent = (arq->fastresend > 0) ? (IUINT32)arq->fastresend : 0xffffffffu;
	// Outside nodelay, the first time-out is put off by an extra eighth of rx_rto.
	IUINT32 rtomin = (arq->nodelay == 0) ? ((IUINT32)arq->rx_rto >> 3) : 0;

	for (ilist_head *p = arq->snd_buf.next; p != &arq->snd_buf; p = p->next) {
		IARQSEG *segment = iarq_seg_of(p);
		bool needsend = false;
		if (segment->xmit == 0) {
			needsend = true;
			segment->xmit++;
			segment->rto = (IUINT32)arq->rx_rto;
			segment->resendts = current + segment->rto + rtomin;
		} else if (itimediff(current, segment->resendts) >= 0) {
			needsend = true;
			segment->xmit++;
			arq->xmit++;
			if (arq->nodelay == 0) segment->rto += (IUINT32)arq->rx_rto;
			else segment->rto += (IUINT32)arq->rx_rto / 2;
			segment->resendts = current + segment->rto;
			lost = true;
		} else if (segment->fastack >= resent) {
			// fastlimit caps fast resends by the segment's transmit count; zero or less lifts the
			// cap.
			if ((IINT32)segment->xmit <= arq->fastlimit || arq->fastlimit <= 0) {
				needsend = true;
				segment->xmit++;
				segment->fastack = 0;
				segment->resendts = current + segment->rto;
				change = true;
			}
		}

		if (needsend) {
			// ts is refreshed at each sending; iarq_acks_latest compares against it.
			segment->ts = current;
			segment->wnd = seg.wnd;
			segment->una = arq->rcv_nxt;
			ptr = iarq_make_room(arq, ptr, IARQ_OVERHEAD + segment->len);
			ptr = iarq_encode_seg(ptr, segment);
			if (segment->len > 0) {
				memcpy(ptr, segment->data, segment->len);
				ptr += segment->len;
			}
			// state becomes -1 once any segment reaches dead_link transmissions; nothing here
			// clears it.
			if (segment->xmit >= arq->dead_link) {
				arq->state = -1;
			}
		}
	}

	iarq_output(arq, arq->buffer, (int)(ptr - arq->buffer));

	// After a fast resend, ssthresh is half the segments in flight and cwnd that plus the resend
	// threshold; a time-out drops cwnd to 1.
	if (change) {
		IUINT32 inflight = arq->snd_nxt - arq->snd_una;
		arq->ssthresh = inflight / 2;
		if (arq->ssthresh < IARQ_THRESH_MIN) arq->ssthresh = IARQ_THRESH_MIN;
		arq->cwnd = arq->ssthresh + resent;
		arq->incr = arq->cwnd * arq->mss;
	}
	if (lost) {
		arq->ssthresh = arq->cwnd / 2;
		if (arq->ssthresh < IARQ_THRESH_MIN) arq->ssthresh = IARQ_THRESH_MIN;
		arq->cwnd = 1;
		arq->incr = arq->mss;
	}
	if (arq->cwnd < 1) {
		arq->cwnd = 1;
		arq->incr = arq->mss;
	}
}

// ts_flush schedules flushes every interval: with interval 100, ts_flush 1000 and current 1030 a
// flush runs and ts_flush becomes 1100; at current 1250 and ts_flush 1100 it moves to 1350 instead
// of lagging. A jump of 10000 or more either way re-anchors the schedule.
void iarq_update(IARQCB *arq, IUINT32 current)
{
	IASSERT(arq);
	arq->current = current;
	if (arq->updated == 0) {
		arq->updated = 1;
		arq->ts_flush = current;
	}
	IINT32 slap = itimediff(current, arq->ts_flush);
	if (slap >= 10000 || slap < -10000) {
		arq->ts_flush = current;
		slap = 0;
	}
	if (slap >= 0) {
		arq->ts_flush += arq->interval;
		if (itimediff(current, arq->ts_flush) >= 0) {
			arq->ts_flush = current + arq->interval;
		}
		iarq_flush(arq);
	}
}

//---------------------------------------------------------------------
// settings
//---------------------------------------------------------------------
int iarq_setmtu(IARQCB *arq, int mtu)
{
	// The new buffer is allocated before anything changes, so a failure leaves the old MTU and
	// buffer; segments already queued keep their sizes.
	IASSERT(arq);
	if (mtu < 50) return -1;
	char *buffer = (char *)ikmem_malloc(((size_t)mtu + IARQ_OVERHEAD) * 3);
	if (buffer == NULL) return -2;
	arq->mtu = (IUINT32)mtu;
	arq->mss = arq->mtu - IARQ_OVERHEAD;
	ikmem_free(arq->buffer);
	arq->buffer = buffer;
	return 0;
}

int iarq_interval(IARQCB *arq, int interval)
{
	arq->interval = (IUINT32)interval;
	return 0;
}

int iarq_nodelay(IARQCB *arq, int nodelay)
{
	if (nodelay < 0) return -1;
	arq->nodelay = (IUINT32)nodelay;
	// nodelay also chooses the minimum rto used to clamp the estimate.
	arq->rx_minrto = nodelay ? IARQ_RTO_NDL : IARQ_RTO_MIN;
	return 0;
}

int iarq_resend(IARQCB *arq, int resend)
{
	if (resend < 0) return -1;
	arq->fastresend = resend;
	return 0;
}

int iarq_nocwnd(IARQCB *arq, int nc)
{
	if (nc < 0) return -1;
	arq->nocwnd = nc;
	return 0;
}

int iarq_wndsize(IARQCB *arq, int sndwnd, int rcvwnd)
{
	if (sndwnd > 0) arq->snd_wnd = (IUINT32)sndwnd;
	// Non-positive values leave a window unchanged, and the receive window never goes below
	// IARQ_WND_RCV.
	if (rcvwnd > 0) arq->rcv_wnd = imax((IUINT32)rcvwnd, IARQ_WND_RCV);
	return 0;
}

int iarq_minrto(IARQCB *arq, int minrto)
{
	arq->rx_minrto = minrto;
	return 0;
}

int iarq_setstream(IARQCB *arq, int stream)
{
	// Any positive value means stream mode, stored as 1.
	arq->stream = stream > 0 ? 1 : 0;
	return 0;
}

int iarq_logmask(IARQCB *arq, int mask)
{
	arq->logmask = mask > 0 ? mask : 0;
	return 0;
}
