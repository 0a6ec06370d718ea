/*
 * Provides ordered delivery with repeat requests. The sender numbers each message, keeps copies of
 * the newest _bufsize messages and emits them with a flag and a little-endian sequence number; a
 * PULL for a kept number resends that copy. The receiver stores data by number and queues one
 * _expected entry per number it awaits, with a time. For gaps it sends pulls at once and schedules
 * repulls in _repull. update refreshes _now and _wait and sends due repulls. next returns packets
 * in number order, giving up a missing number once _wait has passed since its entry time.
 */
#include "rudp/requestrepeat.h"

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>

#include "rudp/options.h"
#include "system/byteorder.h"

namespace Rudp {

namespace {

// Wrap-safe signed difference of two 32-bit counters.
IINT32 TimeDiff(IUINT32 later, IUINT32 earlier)
{
	return (IINT32)(later - earlier);
}

}

RequestRepeat::RequestRepeat(OutputFn output, void *owner)
	: _output(output), _owner(owner)
{
}

RequestRepeat::~RequestRepeat()
{
}

void RequestRepeat::trace(int mask, const char *fmt, ...)
{
	// Output is produced only when a mask bit matches and a trace callback is set.
	if ((_logmask & mask) == 0 || _trace == nullptr) return;
	char text[256];
	va_list argptr;
	va_start(argptr, fmt);
	vsnprintf(text, sizeof(text), fmt, argptr);
	va_end(argptr);
	_trace(text, _trace_owner);
}

int RequestRepeat::option(int id, int value)
{
	switch (id) {
	case OPT_NACK_BUFSIZE:
		_bufsize = value;
		return 0;
	case OPT_NACK_LOG:
		_logmask = value;
		return 0;
	case OPT_NACK_SKIPSIZE:
		_skipsize = value;
		return 0;
	}
	return -1;
}

void RequestRepeat::emit(IUINT8 flag, IUINT32 sn, const void *data, size_t size)
{
	if (_output == nullptr) return;
	std::unique_ptr<ProtocolPacket> packet(new ProtocolPacket(HEADER_SIZE + size));
	unsigned char header[HEADER_SIZE];
	header[0] = flag;
	byteorder::putLe32(header + 1, sn);
	packet->push_tail(header, HEADER_SIZE);
	packet->push_tail(data, size);
	_output(std::move(packet), _owner);
}

void RequestRepeat::send(const void *data, size_t size)
{
	// The copy is kept before sending, so a pull arriving later can be answered; a non-positive
	// _bufsize keeps none.
	IUINT32 sn = ++_send_sn;
	_sent.emplace_back(sn, ProtocolPacket::make(data, size));
	// only the newest messages can still be pulled
	size_t keep = _bufsize > 0 ? (size_t)_bufsize : 0;
	while (_sent.size() > keep) _sent.pop_front();
	emit(FLAG_DATA, sn, data, size);
}

void RequestRepeat::send_pull(IUINT32 sn)
{
	// The pull counter grows with every pull sent, including repeats.
	_pull_count++;
	trace(LOG_EVENT, "send flag pull, sn:%d, times:%d", (int)sn, (int)_pull_count);
	emit(FLAG_PULL, sn, nullptr, 0);
}

bool RequestRepeat::is_expected(IUINT32 sn) const
{
	// Binary search relies on _expected being ascending by number; entries are appended in
	// increasing number.
	auto it = std::lower_bound(_expected.begin(), _expected.end(), sn,
		[](const Entry &entry, IUINT32 value) { return TimeDiff(entry.sn, value) < 0; });
	return it != _expected.end() && it->sn == sn;
}

int RequestRepeat::input(std::unique_ptr<ProtocolPacket> packet)
{
	// A null packet, or one shorter than the header, is rejected with -1.
	if (!packet || packet->size() < HEADER_SIZE) return -1;
	const unsigned char *p = packet->data();
	IUINT8 flag = p[0];
	IUINT32 sn = byteorder::getLe32(p + 1);
	if (flag == FLAG_DATA) {
		input_data(std::move(packet), sn);
		return 0;
	}
	if (flag == FLAG_PULL) {
		input_pull(sn);
		return 0;
	}
	return -1;
}

void RequestRepeat::input_data(std::unique_ptr<ProtocolPacket> packet, IUINT32 sn)
{
	// A jump past max + 1 opens a gap. With _max_sn 10 and sn 14, count is 3 (11, 12, 13).
	if (TimeDiff(sn, _max_sn + 1) > 0) {
		IUINT32 count = sn - _max_sn - 1;
		IUINT32 first = _max_sn + 1;
		if (count > MAX_GAP) {
			// a gap this wide is not tracked number by number
			IUINT32 untracked = count - MAX_GAP;
			// Numbers beyond MAX_GAP at the front of the gap are counted lost and never get
			// _expected entries; next later jumps over them.
			_stats.lost += untracked;
			first += untracked;
			trace(LOG_EVENT, "packet input skip pull, count:%d sn:%d, max_sn:%d recv_sn:%d ",
				(int)count, (int)sn, (int)_max_sn, (int)_recv_sn);
		}
		// Dating unpulled entries 500 ms back makes them expire at once in next, since _wait is at
		// most 500 (when _now exceeds 500).
		IUINT32 stale = _now > 500 ? _now - 500 : 0;
		for (IUINT32 m = first; m != sn; m++) {
			// Pulls go out only when the whole gap is smaller than _skipsize. Each number is
			// pulled twice, with a repull due after three fifths of _wait: 180 ms when _wait is
			// 300.
			if (count < (IUINT32)std::max(_skipsize, 0)) {
				send_pull(m);
				send_pull(m);
				_expected.push_back(Entry{_now, m});
				_repull.push_back(Entry{_now + (IUINT32)(_wait * 3 / 5), m});
			} else {
				_expected.push_back(Entry{stale, m});
				trace(LOG_EVENT, "packet input skip pull, count:%d sn:%d, max_sn:%d recv_sn:%d ",
					(int)count, (int)m, (int)_max_sn, (int)_recv_sn);
			}
		}
		// sn - _max_sn is count + 1, so a gap of 2 with _skipsize 3 is not a skip event, while a
		// gap of 3 is.
		if (sn - _max_sn > (IUINT32)std::max(_skipsize, 0)) {
			_stats.skip_events++;
			_stats.skipped += count;
		}
	}

	// Numbers already handed out by next are late.
	if (TimeDiff(sn, _recv_sn) <= 0) {
		_stats.too_late++;
		trace(LOG_EVENT, "packet input repeat timeout, sn:%d, max_sn:%d recv_sn:%d",
			(int)sn, (int)_max_sn, (int)_recv_sn);
		return;
	}
	// A new highest number also gets an _expected entry, so next finds it in order.
	if (TimeDiff(sn, _max_sn) > 0) {
		_expected.push_back(Entry{_now, sn});
		_received[sn] = std::move(packet);
		_max_sn = sn;
		trace(LOG_EVENT, "packet input normal, sn:%d, max_sn:%d recv_sn:%d",
			(int)sn, (int)_max_sn, (int)_recv_sn);
		return;
	}
	// Within range but untracked, such as a number dropped with a wide gap.
	if (!is_expected(sn)) {
		// inside the range but beyond what a wide gap kept track of
		_stats.too_late++;
		trace(LOG_EVENT, "packet input repeat timeout, sn:%d, max_sn:%d recv_sn:%d",
			(int)sn, (int)_max_sn, (int)_recv_sn);
		return;
	}
	if (_received.find(sn) == _received.end()) {
		_received[sn] = std::move(packet);
		trace(LOG_EVENT, "packet input repeat normal, sn:%d, max_sn:%d recv_sn:%d",
			(int)sn, (int)_max_sn, (int)_recv_sn);
	} else {
		_stats.duplicates++;
		trace(LOG_EVENT, "packet input repeat 2, sn:%d, max_sn:%d recv_sn:%d",
			(int)sn, (int)_max_sn, (int)_recv_sn);
	}
}

void RequestRepeat::input_pull(IUINT32 sn)
{
	trace(LOG_EVENT, "packet input ack, sn:%d, max_sn:%d recv_sn:%d",
		(int)sn, (int)_max_sn, (int)_recv_sn);
	if (_sent.empty()) return;
	// The position of the requested copy counts from the oldest kept one. With front 20 and 10
	// kept, sn 25 is index 5; anything outside is ignored.
	IINT32 index = TimeDiff(sn, _sent.front().first);
	if (index < 0 || (size_t)index >= _sent.size()) return;
	const ProtocolPacket &copy = *_sent[(size_t)index].second;
	trace(LOG_EVENT, "packet input ack output, sn:%d, max_sn:%d recv_sn:%d",
		(int)sn, (int)_max_sn, (int)_recv_sn);
	emit(FLAG_DATA, sn, copy.data(), copy.size());
}

void RequestRepeat::update(IUINT32 now, IINT32 rto)
{
	_now = now;
	// rto 100-250 gives twice rto, non-positive gives 300, above 250 gives 500, and 1-99 gives
	// 200.
	if (rto >= 100 && rto <= 250) _wait = 2 * rto;
	else if (rto <= 0) _wait = 300;
	else if (rto > 250) _wait = 500;
	else _wait = 200;

	// Stops at the first entry not yet due.
	while (!_repull.empty()) {
		Entry entry = _repull.front();
		if (TimeDiff(now, entry.time) < 0) break;
		_repull.pop_front();
		// Repulls only numbers that are neither delivered nor received.
		if (TimeDiff(entry.sn, _recv_sn) > 0 && _received.find(entry.sn) == _received.end()) {
			send_pull(entry.sn);
		}
	}
}

void RequestRepeat::purge_delivered()
{
	// Drops stored packets at or below the delivered number after next jumps forward.
	while (!_received.empty() && TimeDiff(_received.begin()->first, _recv_sn) <= 0) {
		_received.erase(_received.begin());
	}
}

std::unique_ptr<ProtocolPacket> RequestRepeat::next()
{
	// Each pass either returns the next packet, advances past stale or given-up numbers, or stops
	// to wait.
	while (!_received.empty()) {
		auto it = _received.find(_recv_sn + 1);
		if (it != _received.end()) {
			_recv_sn++;
			// The delivered number should be the head of _expected. If it is not, entries up to it
			// are discarded to resynchronise.
			if (!_expected.empty() && _expected.front().sn == _recv_sn) {
				_expected.pop_front();
			} else {
				trace(LOG_ERROR, "recv packet error, sn1:%d, sn2:%d",
					_expected.empty() ? -1 : (int)_expected.front().sn, (int)_recv_sn);
				while (!_expected.empty() && TimeDiff(_expected.front().sn, _recv_sn) <= 0) {
					_expected.pop_front();
				}
			}
			std::unique_ptr<ProtocolPacket> packet = std::move(it->second);
			_received.erase(it);
			size_t size_old = packet->size();
			// Strips the flag-and-number header so only the message is returned.
			packet->pop_head(nullptr, HEADER_SIZE);
			trace(LOG_EVENT, "recv packet exist, sn:%d  size_old:%d size_new:%d",
				(int)_recv_sn, (int)size_old, (int)packet->size());
			return packet;
		}
		// Stored packets with nothing expected cannot be ordered, so they are discarded.
		if (_expected.empty()) {
			trace(LOG_ERROR, "recv packet error, list is empty, but map has items");
			_received.clear();
			break;
		}
		const Entry head = _expected.front();
		if (TimeDiff(head.sn, _recv_sn) <= 0) {
			_expected.pop_front();
			continue;
		}
		// Numbers in front of the head have no entries, so delivery jumps to just before the head.
		if (TimeDiff(head.sn, _recv_sn + 1) > 0) {
			// numbers in front of the head were given up with a wide gap
			_recv_sn = head.sn - 1;
			purge_delivered();
			continue;
		}
		// The head is missing; it is kept until _wait has passed since its entry time.
		if (TimeDiff(_now, head.time) < _wait) break;
		_expected.pop_front();
		// The number is given up, counted lost and skipped.
		_stats.lost++;
		_recv_sn = head.sn;
		trace(LOG_EVENT, "recv packet lost, sn:%d, lost:%d rtt:%d",
			(int)head.sn, (int)_stats.lost, (int)_wait);
		purge_delivered();
	}
	return nullptr;
}

}
