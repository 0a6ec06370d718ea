/*
 * Adds forward error correction to a stream of packets. On the send side, output wraps each
 * message in a length-prefixed body, emits it at once, and after every k bodies pads the group to
 * its longest body and emits n - k Vandermonde parity packets. On the receive side, input checks
 * the header and checksums, stores each packet in a 48-slot ring indexed by seq, and hands data up
 * either on arrival or in seq order when sorted mode is on. try_decode rebuilds the missing data
 * of a group once any k of its n packets are held. Codes are cached in _codes by increasing
 * redundancy. set_code and choose_dynamic move _code between them, but only at group boundaries.
 */
#include "rudp/fec.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "rudp/checksum.h"
#include "rudp/options.h"
#include "system/byteorder.h"

namespace Rudp {

namespace {

// Signed distance between two wrapping 32-bit numbers, so ordering survives wraparound: SeqDiff(1,
// 0xFFFFFFFF) is 2 and SeqDiff(0xFFFFFFFF, 1) is -2.
IINT32 SeqDiff(IUINT32 a, IUINT32 b)
{
	return (IINT32)(a - b);
}

// A code must have at least one data packet, no fewer packets than data packets, and both counts
// must fit the 4-bit header fields.
bool ValidCode(int k, int n)
{
	return k >= 1 && n >= k && n <= FecTransmission::MAX_SHARDS;
}

}

FecTransmission::FecTransmission(NetKit::Trace *trace)
	: _trace(trace)
{
	// Pairs are {k, n}; their redundancies 1 - k/n run from 0.125 (7/8) to 0.5 (2/4), which gives
	// choose_dynamic a spread of codes to pick from.
	static const int initial[][2] = {
		{2, 4},
		{3, 5},
		{5, 8},
		{4, 6},
		{3, 4},
		{4, 5},
		{5, 6},
		{7, 8},
	};
	for (const auto &pair : initial) find_code(pair[0], pair[1]);
	// 4/5 has redundancy 0.2, which matches the default _lostrate.
	set_code(4, 5);
}

FecTransmission::~FecTransmission()
{
	// Code keeps a raw codec pointer, so each codec is released here; the unique_ptr frees only
	// the struct.
	for (auto &code : _codes) rs_vand_delete(code->codec);
}

// Returns the cached code when one exists. Otherwise it builds one and inserts it before the first
// code of strictly higher redundancy, so codes of equal redundancy keep their creation order. The
// result is nullptr for an invalid pair or when the codec cannot be created.
FecTransmission::Code *FecTransmission::find_code(int k, int n)
{
	for (auto &code : _codes) {
		if (code->k == k && code->n == n) return code.get();
	}
	if (!ValidCode(k, n)) return nullptr;
	RSVAND *codec = rs_vand_new(k, n);
	if (codec == nullptr) return nullptr;
	std::unique_ptr<Code> code(new Code{k, n, codec});
	Code *result = code.get();
	double r = code->redundancy();
	// Keeps _codes sorted ascending; for example, 3/4 (0.25) lands after 4/5 (0.2) and before 4/6
	// (0.333).
	auto pos = std::find_if(_codes.begin(), _codes.end(),
		[r](const std::unique_ptr<Code> &c) { return c->redundancy() > r; });
	_codes.insert(pos, std::move(code));
	return result;
}

int FecTransmission::set_code(int k, int n)
{
	// k and n travel in 4 bits each and k divides the group: 1 <= k <= n <= 15
	if (!ValidCode(k, n)) return -1;
	Code *code = find_code(k, n);
	if (code == nullptr) return -1;
	// Setting the current code again is a no-op, so a group already being sent keeps going.
	if (code != _code) {
		// a half-sent group keeps no parity; the next one starts here
		_code = code;
		// The next outgoing packet becomes index 0 of a new group, numbered from the current seq.
		_group_start = _seq;
		_longest = 0;
	}
	return 0;
}

void FecTransmission::choose_dynamic()
{
	Code *chosen = nullptr;
	for (auto &code : _codes) {
		if (code->redundancy() >= _lostrate) {
			chosen = code.get();
			break;
		}
	}
	// When the loss rate is above every redundancy, the most redundant code (last in the list) is
	// used.
	if (chosen == nullptr && !_codes.empty()) chosen = _codes.back().get();
	if (chosen) _code = chosen;
}

int FecTransmission::set_option(int id, int value)
{
	switch (id) {
	case OPT_FEC_ENABLE:
		_enable = value != 0;
		return 0;
	case OPT_FEC_SORTED:
		_sorted = value != 0;
		return 0;
	case OPT_FEC_LOSTRATE:
		// The value is a percentage with its sign dropped: -25 and 25 both give 0.25.
		_lostrate = (double)abs(value) / 100.0;
		return 0;
	case OPT_FEC_DYNAMIC:
		_dynamic = value != 0;
		return 0;
	case OPT_FEC_K: {
		int k = value;
		// Keeps the current n when k lies between n/2 and n, otherwise uses k + 2. From 4/5: k=2
		// gives 2/5, and k=7 gives 7/9.
		int n = (_code && _code->n >= k && k >= _code->n / 2) ? _code->n : k + 2;
		return set_code(k, n);
	}
	case OPT_FEC_N: {
		int n = value;
		// Keeps the current k when k < n <= 2k, otherwise uses half of n rounded up. From 4/5: n=8
		// gives 4/8, and n=4 gives 2/4.
		int k = (_code && _code->k < n && n <= 2 * _code->k) ? _code->k : (n + 1) / 2;
		return set_code(k, n);
	}
	}
	return -1;
}

int FecTransmission::get_option(int id) const
{
	switch (id) {
	case OPT_FEC_ENABLE: return _enable ? 1 : 0;
	case OPT_FEC_SORTED: return _sorted ? 1 : 0;
	// Rounds to the nearest whole percent.
	case OPT_FEC_LOSTRATE: return (int)(_lostrate * 100.0 + 0.5);
	case OPT_FEC_DYNAMIC: return _dynamic ? 1 : 0;
	case OPT_FEC_K: return k();
	case OPT_FEC_N: return n();
	case OPT_DELIVERED: return (int)_delivered;
	case OPT_RECOVERED: return (int)_recovered;
	}
	return -1;
}

//---------------------------------------------------------------------
// sending
//---------------------------------------------------------------------
void FecTransmission::emit(IUINT32 seq, IUINT32 isrc, int index, const unsigned char *body,
	size_t size)
{
	if (_output == nullptr) return;
	// The header is 11 bytes, or 13 when the outer checksum follows it.
	size_t head = HEADER_SIZE + (_checksum ? CHECKSUM_SIZE : 0);
	std::unique_ptr<ProtocolPacket> packet(new ProtocolPacket(head + size));
	unsigned char *p = (unsigned char *)packet->data();
	// Null data only advances the tail, which claims the whole area that is then filled in place
	// through p.
	packet->push_tail(nullptr, head + size);
	p[0] = _checksum ? KIND_CHECKED : KIND_UNCHECKED;
	byteorder::putLe32(p + 1, seq);
	byteorder::putLe32(p + 5, isrc);
	// Layout word: index in the high byte, k in bits 4-7, n in bits 0-3. Index 4 of code 4/5 gives
	// 0x0445.
	byteorder::putLe16(p + 9, (IUINT16)((index << 8) | (_code->k << 4) | _code->n));
	if (size > 0) memcpy(p + head, body, size);
	// The checksum covers only the body, so it is computed after the body has been copied in.
	if (_checksum) byteorder::putLe16(p + 11, ByteSum16(p + head, size));
	if (_trace && _trace->available(TRACE_PACK)) {
		_trace->out(TRACE_PACK, "[FEC] zfec_pack output size=%d, sn=%d", (int)packet->size(), (int)seq);
	}
	_output(std::move(packet), _output_owner);
}

void FecTransmission::emit_plain(const ProtocolPacket &message)
{
	if (_output == nullptr) return;
	// Plain packets have a single kind byte in front of the message; the receiver strips that byte
	// from any packet that is not an FEC kind.
	std::unique_ptr<ProtocolPacket> packet(new ProtocolPacket(message.size() + 1));
	unsigned char kind = KIND_PLAIN;
	packet->push_tail(&kind, 1);
	packet->push_tail(message.data(), message.size());
	if (_trace && _trace->available(TRACE_PACK)) {
		_trace->out(TRACE_PACK, "[FEC] zfec_pack  output size=%d", (int)packet->size());
	}
	_output(std::move(packet), _output_owner);
}

void FecTransmission::output(std::unique_ptr<ProtocolPacket> packet)
{
	if (_trace && _trace->available(TRACE_PACK)) {
		_trace->out(TRACE_PACK, "[FEC] zfec_pack input size=%d", (int)packet->size());
	}
	// The body length field is 16 bits, so larger messages bypass FEC entirely.
	if (!_enable || _code == nullptr || packet->size() > 0xffff) {
		emit_plain(*packet);
		return;
	}
	int k = _code->k;
	int n = _code->n;
	// Counts positions from the start of the group. After k data packets the parity packets take
	// seq up to _group_start + n and the group restarts, so data indices stay below k.
	int index = (int)((IUINT32)(_seq - _group_start) % (IUINT32)n);
	// Send slots only grow, so a switch to a smaller k reuses the first k slots.
	if ((int)_send_slots.size() < k) _send_slots.resize(k);

	// body: u16 length, u16 inner checksum (checked kind only), message
	std::vector<unsigned char> &body = _send_slots[index];
	// Body layout: u16 message length, then a u16 inner byte sum when checksums are on, then the
	// message.
	size_t head = _checksum ? 4 : 2;
	body.resize(head + packet->size());
	byteorder::putLe16(&body[0], (IUINT16)packet->size());
	if (_checksum) byteorder::putLe16(&body[2], ByteSum16(packet->data(), packet->size()));
	if (packet->size() > 0) memcpy(&body[head], packet->data(), packet->size());
	// Parity is computed over bodies padded to this length.
	if (body.size() > _longest) _longest = body.size();

	// Each data packet carries its own source number. _source counts only data packets, while _seq
	// also counts parity packets.
	emit(_seq, _source, index, body.data(), body.size());
	_seq++;
	_source++;

	// With k=4, n=5 and _group_start 0, data goes out as seq 0-3 and parity as seq 4; the next
	// group then starts at 5.
	if (index + 1 == k) {
		std::vector<const IUINT8 *> sources(k);
		std::vector<std::vector<unsigned char>> padded(k);
		for (int i = 0; i < k; i++) {
			// Padding is applied to copies, so the stored bodies keep their real lengths.
			padded[i] = _send_slots[i];
			padded[i].resize(_longest, 0);
			sources[i] = padded[i].data();
		}
		std::vector<unsigned char> parity(_longest);
		for (int p = k; p < n; p++) {
			rs_vand_encode(_code->codec, sources.data(), parity.data(), p, (ilong)_longest);
			// Parity carries the source number of the group's last data packet; the receiver
			// subtracts k - 1 from it to find the first one.
			emit(_seq, _source - 1, p, parity.data(), parity.size());
			_seq++;
		}
		// The code is only changed here, between groups, so every packet of a group shares one
		// k/n.
		if (_dynamic) choose_dynamic();
		_group_start = _seq;
		_longest = 0;
	}
}

//---------------------------------------------------------------------
// receiving
//---------------------------------------------------------------------
bool FecTransmission::open_body(const unsigned char *body, size_t size, size_t &offset,
	size_t &length, bool checked) const
{
	// Accepts bodies longer than header plus length, which lets zero-padded bodies from decoding
	// pass. Rejects a body too short for its header or for its length field, and, when checked,
	// one whose inner sum differs.
	size_t head = checked ? 4 : 2;
	if (size < head) return false;
	length = byteorder::getLe16(body);
	if (head + length > size) return false;
	offset = head;
	if (checked && ByteSum16(body + head, length) != byteorder::getLe16(body + 2)) return false;
	return true;
}

void FecTransmission::trace_drop(const char *what, const unsigned char *data, size_t size)
{
	if (_trace && _trace->available(TRACE_DROP)) {
		_trace->out(TRACE_DROP, "%s", what);
		_trace->binary(TRACE_DROP, data, (int)size);
	}
}

// Hands up a stored data body. A malformed body is skipped and stays undelivered, and nothing is
// counted. Only bodies that open successfully are counted, as received or rebuilt.
void FecTransmission::deliver(Slot &slot, bool recovered)
{
	size_t offset = 0, length = 0;
	if (!open_body(slot.body.data(), slot.body.size(), offset, length, slot.checked)) {
		return;
	}
	slot.delivered = true;
	if (recovered) _recovered++;
	else _delivered++;
	if (_input == nullptr) return;
	std::unique_ptr<ProtocolPacket> packet = ProtocolPacket::make(slot.body.data() + offset, length);
	if (_trace && _trace->available(TRACE_PACK)) {
		_trace->out(TRACE_PACK, "[FEC] zfec_unpack output size=%d", (int)length);
	}
	// first + index equals slot.isrc, so the upper layer receives the data packet's own source
	// number.
	IUINT32 first = slot.isrc - (IUINT32)slot.index;
	_input(std::move(packet), first + (IUINT32)slot.index, _input_owner);
}

void FecTransmission::input(std::unique_ptr<ProtocolPacket> packet)
{
	const unsigned char *p = packet->data();
	size_t size = packet->size();
	if (_trace && _trace->available(TRACE_PACK)) {
		_trace->out(TRACE_PACK, "[FEC] zfec_unpack input size=%d", (int)size);
	}
	if (size == 0) return;
	// A packet shorter than the header, or whose first byte is neither FEC kind (such as a plain
	// packet), loses its first byte and is passed up with source 0.
	if (size < HEADER_SIZE || (p[0] != KIND_CHECKED && p[0] != KIND_UNCHECKED)) {
		packet->pop_head(nullptr, 1);
		if (_input) _input(std::move(packet), 0, _input_owner);
		return;
	}
	bool checked = p[0] == KIND_CHECKED;
	size_t head = HEADER_SIZE + (checked ? CHECKSUM_SIZE : 0);
	if (size < head) return;
	if (checked) {
		IUINT16 want = byteorder::getLe16(p + 11);
		// The outer checksum covers everything after the 13-byte header.
		IUINT16 got = ByteSum16(p + head, size - head);
		if (want != got) {
			fprintf(stderr, "[FEC] rm_checksum failed! %d vs %d, size=%d\n", (int)want, (int)got,
				(int)size);
			return;
		}
	}
	IUINT32 seq = byteorder::getLe32(p + 1);
	IUINT32 isrc = byteorder::getLe32(p + 5);
	IUINT16 layout = byteorder::getLe16(p + 9);
	int index = layout >> 8;
	int k = (layout >> 4) & 15;
	int n = layout & 15;
	// values from the wire: a group the codec cannot describe is dropped
	if (!ValidCode(k, n) || index >= n) return;
	const unsigned char *body = p + head;
	size_t body_size = size - head;
	// The check is >=, so a body of exactly RECV_SLOT_SIZE bytes is also dropped.
	if (body_size >= RECV_SLOT_SIZE) {
		fprintf(stderr, "[FEC]  packet size erro!, size=%x\n", (unsigned)body_size);
		return;
	}
	// Parity bodies cannot be checked until a decode, so only data bodies are opened below.
	bool parity = index >= k;
	// an empty parity body rebuilds nothing and would hand the decoder no data
	if (parity && body_size == 0) return;
	if (!parity) {
		size_t offset, length;
		// A data body must be exactly its header plus its stated length.
		if (!open_body(body, body_size, offset, length, checked) || offset + length != body_size) {
			fprintf(stderr, "[FEC] source packet checksum failed!, size=%d\n", (int)body_size);
			if (_trace && _trace->available(TRACE_DROP)) {
				_trace->out(TRACE_DROP, "[FEC] source packet checksum failed! the packet is dropped!");
				_trace->out(TRACE_DROP, "[FEC] recv=%d, k=%d, n=%d, in=%d, isend=%d, isrc=%d,!",
					(int)size, k, n, index, (int)seq, (int)isrc);
				_trace->binary(TRACE_DROP, p, (int)size);
			}
			return;
		}
	}

	// the window covers WINDOW consecutive numbers ending at _window_end
	IUINT32 group = seq - (IUINT32)index;
	// The window end moves forward only, to one past the newest group seen. A packet of group 90
	// with n=5 sets it to 95.
	IUINT32 group_end = group + (IUINT32)n;
	if (!_window_set || SeqDiff(group_end, _window_end) > 0) {
		_window_end = group_end;
		_window_set = true;
	}
	// With _window_end 100, any seq below 52 is dropped.
	if (SeqDiff(seq, _window_end - WINDOW) < 0) return;  // too old to place
	// Sorted delivery starts from the first group that arrives.
	if (_sorted && !_sorted_set) {
		_next_sorted = group;
		_sorted_set = true;
	}

	// Ring slots are shared by seq values 48 apart. holds compares the full seq, so an older
	// occupant is simply overwritten.
	Slot &slot = slot_of(seq);
	if (holds(slot, seq)) return;  // a second copy
	// The copy check above also catches an original arriving after its rebuilt version, because
	// rebuilt slots are marked used with the same seq.
	slot.used = true;
	slot.delivered = false;
	slot.parity = parity;
	slot.seq = seq;
	slot.isrc = isrc;
	slot.index = index;
	slot.k = k;
	slot.n = n;
	slot.checked = checked;
	slot.body.assign(body, body + body_size);
	// Unsorted mode hands data up on arrival; sorted mode waits for deliver_sorted.
	if (!parity && !_sorted) deliver(slot, false);

	// A decode is attempted after every packet of the group, so recovery happens as soon as the
	// k-th packet arrives.
	try_decode(group, k, n, checked);
	if (_sorted) deliver_sorted(group, n);
}

// Rebuilds a group's missing data. For k=4, n=5, holding data 0, 1, 3 and parity 4 gives held=4
// with data 2 missing, so a decode runs.
void FecTransmission::try_decode(IUINT32 group, int k, int n, bool checked)
{
	// A group whose start has left the window may already have slots reused by later packets.
	if (SeqDiff(group, _window_end - WINDOW) < 0) return;
	int held = 0;
	bool missing = false;
	size_t longest = 0;
	for (int i = 0; i < n; i++) {
		Slot &slot = slot_of(group + i);
		// A slot counts only when it belongs to this seq and agrees on k, n and position. This
		// keeps packets from a group with a different code out of the decode.
		bool here = holds(slot, group + i) && slot.k == k && slot.n == n && slot.index == i;
		if (here) {
			held++;
			if (slot.body.size() > longest) longest = slot.body.size();
		} else if (i < k) {
			missing = true;
		}
	}
	// Nothing to rebuild when all data is present, and decoding needs at least k shards.
	if (!missing || held < k) return;

	Code *code = find_code(k, n);
	if (code == nullptr) return;
	std::vector<std::vector<unsigned char>> shards;
	std::vector<int> numbers;
	// Takes the first k held shards in position order, padded to the longest, and records each
	// one's position for the codec.
	for (int i = 0; i < n && (int)shards.size() < k; i++) {
		Slot &slot = slot_of(group + i);
		if (!(holds(slot, group + i) && slot.k == k && slot.n == n && slot.index == i)) continue;
		shards.push_back(slot.body);
		shards.back().resize(longest, 0);
		numbers.push_back(i);
	}
	std::vector<IUINT8 *> pointers(k);
	for (int i = 0; i < k; i++) pointers[i] = shards[i].data();
	// After a successful decode, the code reads pointers[i] as the body of data position i.
	if (rs_vand_decode(code->codec, pointers.data(), numbers.data(), (ilong)longest) != 0) return;

	for (int i = 0; i < k; i++) {
		Slot &slot = slot_of(group + i);
		// Data positions that were received keep their own copies.
		if (holds(slot, group + i) && slot.index == i) continue;
		size_t offset, length;
		const unsigned char *body = pointers[i];
		// Rebuilt bodies keep their zero padding; open_body accepts this and only the stated
		// length is kept.
		if (!open_body(body, longest, offset, length, checked)) {
			fprintf(stderr, "[FEC] [Dropped] decoded packet checksum failed! size=%d, groupsize=%d,\n",
				(int)longest, n);
			if (_trace && _trace->available(TRACE_DROP)) {
				for (int j = 0; j < k; j++) {
					_trace->out(TRACE_DROP, "[FEC] decoded packet! k=%d, ipkt=%d, isrc=%d, size=%d,group=%d",
						k, j, (int)(group + j), (int)longest, n);
				}
				trace_drop("[FEC] -------------------packets in decoding---------------------",
					body, longest);
			}
			continue;
		}
		// the group's source numbers follow from any of its data packets
		IUINT32 first_source = 0;
		// Any held packet gives the group's first source number. If it starts at 100 with k=4,
		// parity carries 103 (103 - 3 = 100) and data 2 carries 102 (102 - 2 = 100).
		for (int j = 0; j < n; j++) {
			Slot &other = slot_of(group + j);
			if (holds(other, group + j) && other.index == j) {
				first_source = other.parity ? other.isrc - (IUINT32)(k - 1) : other.isrc - (IUINT32)j;
				break;
			}
		}
		// The rebuilt slot is filled like a received data packet, so later copies of it are
		// treated as duplicates.
		slot.used = true;
		slot.delivered = false;
		slot.parity = false;
		slot.seq = group + i;
		slot.isrc = first_source + (IUINT32)i;
		slot.index = i;
		slot.k = k;
		slot.n = n;
		slot.checked = checked;
		slot.body.assign(body, body + offset + length);
		if (!_sorted) deliver(slot, true);
	}
}

// Moves _next_sorted forward through the ring, handing up held data in seq order and stepping over
// parity slots and parity positions known to be absent.
void FecTransmission::deliver_sorted(IUINT32 newest_group, int n)
{
	// a stalled head is given up once it lies two groups behind the newest
	if (SeqDiff(newest_group, _next_sorted) >= 2 * n) {
		// When the stall rule fires, the cursor is first raised to the oldest seq still in the
		// window.
		IUINT32 floor = _window_end - WINDOW;
		if (SeqDiff(_next_sorted, floor) < 0) _next_sorted = floor;
		// Flushes everything up to the newest group's start and leaves gaps behind. With n=5,
		// cursor 10 and newest group 20, seq 10-19 are passed over.
		while (SeqDiff(newest_group, _next_sorted) > 0) {
			Slot &slot = slot_of(_next_sorted);
			if (holds(slot, _next_sorted) && !slot.parity && !slot.delivered) deliver(slot, false);
			_next_sorted++;
		}
	}
	// Stops at the first missing seq that could still be data.
	while (true) {
		Slot &slot = slot_of(_next_sorted);
		if (!holds(slot, _next_sorted)) {
			// a known parity position needs no waiting
			bool skip = false;
			// Finds the nearest held packet behind the gap and projects its group position
			// forward.
			for (int back = 1; back < MAX_SHARDS && !skip; back++) {
				Slot &prev = slot_of(_next_sorted - back);
				if (holds(prev, _next_sorted - back)) {
					int pos = prev.index + back;
					// With k=4, n=5, a held index 3 at seq 8 makes missing seq 9 position 4, which
					// is parity, so the cursor moves on. A projected position below k, or at or
					// beyond n, means waiting.
					skip = pos >= prev.k && pos < prev.n;
					break;
				}
			}
			if (!skip) break;
		} else if (!slot.parity && !slot.delivered) {
			deliver(slot, false);
		}
		_next_sorted++;
	}
}

}
