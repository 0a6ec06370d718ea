#include "source/frameunit.h"

#include <string.h>

#include <memory>

namespace Brumeway {

FrameUnit::FrameUnit() : _frame(0), _base(0), _data_shards(0), _parity_shards(0), _total(0),
						 _received(0), _percentage(0), _bs(0), _datagram_size(0), _state(EMPTY)
{
}

FrameUnit::~FrameUnit()
{
	clear_slots();
}

void FrameUnit::clear_slots()
{
	// A frame's packets come from one pool: they go back under one lock.
	std::shared_ptr<RtpPacketPool> pool;
	for (RtpPacket *p : _slots) {
		if (p && p->pool()) {
			pool = p->pool()->shared_from_this();
			break;
		}
	}
	if (pool) pool->take_back(_slots.data(), (int)_slots.size());
	// What is left (another pool's, none, past what the pool keeps) goes
	// one by one, each taking its own locks: holding one here while a
	// packet of another pool takes that pool's would nest them the other
	// way round from a pool making packets.
	for (RtpPacket *&p : _slots) {
		RtpPacket::release(p);
		p = nullptr;
	}
	_slots.clear();
}

void FrameUnit::reset()
{
	clear_slots();
	_frame = 0;
	_base = 0;
	_data_shards = _parity_shards = _total = 0;
	_received = 0;
	_percentage = 0;
	_bs = 0;
	_datagram_size = 0;
	_state = EMPTY;
}

const RtpPacket *FrameUnit::packet(int index) const
{
	if (index < 0 || index >= (int)_slots.size()) return nullptr;
	return _slots[(size_t)index];
}

int FrameUnit::add(RtpPacket *raw)
{
	IASSERT(raw != nullptr);
	std::unique_ptr<RtpPacket> packet(raw);
	if (_state == COMPLETE || _state == FAILED) return 1;

	if (packet->size() < VIDEO_PAYLOAD_OFFSET) return -7;
	// The receive path has read them already; fec_info is the word at
	// VIDEO_FEC_INFO_OFFSET.
	if (!packet->headers_read) packet->read_headers();
	uint32_t fec_info = packet->video.fec_info;
	int data_count = fec_data_shards(fec_info);
	int index = fec_shard_index(fec_info);
	int percentage = fec_percentage(fec_info);
	packet->data_shards = data_count;
	packet->shard_index = index;
	packet->percentage = percentage;

	if (_state == EMPTY) {
		_frame = packet->video.frame;
		_data_shards = data_count;
		_parity_shards = fec_parity_shards(data_count, percentage);
		_total = _data_shards + _parity_shards;
		_percentage = percentage;
		_base = (uint16_t)(packet->rtp.seq - index);
		_bs = packet->rtp.bs;
		_datagram_size = _bs + RTP_HEADER_SIZE;
		if (data_count == 0) {
			_state = FAILED;
			return -1;
		}
		// Shard indexes stop at 1023, and a shard area must hold at least
		// the VideoHeader inside one media datagram.
		if (_total > MAX_SHARDS || _bs < VIDEO_HEADER_SIZE ||
			_datagram_size > MAX_DATAGRAM) {
			_state = FAILED;
			return -1;
		}
		_slots.assign((size_t)_total, nullptr);
		_state = COLLECTING;
		// A unit used again keeps its codecs when the layout repeats.
		if (_ec.init(_data_shards, _parity_shards) != 0) {
			_state = FAILED;
			return -6;
		}
	}

	int k = (int16_t)(uint16_t)(packet->rtp.seq - _base);
	if (k < 0 || k >= _total) return -3;
	if (k != index) return -4;
	if (packet->rtp.bs != _bs) return -5;
	if (_slots[(size_t)k] != nullptr) return 2;
	// A data shard must carry the payload it announces.
	if (k < _data_shards && VIDEO_PAYLOAD_OFFSET + (int)packet->video.size > packet->size())
		return -7;

	_slots[(size_t)k] = packet.release();
	_received++;
	if (k < _ec.shards()) _ec.mark(k);

	if (_ec.ready()) {
		if (recover() != 0) {
			_state = FAILED;
			return -6;
		}
		_state = COMPLETE;
	}
	return 0;
}

int FrameUnit::recover()
{
	bool all_data = true;
	for (int i = 0; i < _data_shards; i++) {
		if (_slots[(size_t)i] == nullptr) {
			all_data = false;
			break;
		}
	}

	if (!all_data) {
		if (_parity_shards == 0) return -2;
		if (_received < _data_shards) return -3;
		if (!_ec.ready()) return -4;

		std::vector<uint8_t> &missing = _missing;
		std::vector<uint8_t *> &shards = _shard_bytes;
		missing.assign((size_t)_total, 0);
		shards.assign((size_t)_total, nullptr);
		// Rebuilt shards take storage from the pool the others came from.
		RtpPacketPool *pool = nullptr;
		for (RtpPacket *p : _slots) {
			if (p && p->pool()) {
				pool = p->pool();
				break;
			}
		}
		for (int i = 0; i < _total; i++) {
			RtpPacket *&slot = _slots[(size_t)i];
			if (slot == nullptr) {
				missing[(size_t)i] = 1;
				if (pool && pool->room() >= _datagram_size) {
					slot = pool->make();
					// zeroed below, as a fresh packet would be
					slot->data.ensure_room(_datagram_size);
				} else {
					slot = new RtpPacket(_datagram_size);
				}
			}
			System::ByteArray &bytes = slot->data;
			int had = bytes.size();
			if (had < _datagram_size) {
				bytes.resize(_datagram_size);
				memset(bytes.data() + had, 0, (size_t)(_datagram_size - had));
			}
			shards[(size_t)i] = bytes.data() + RTP_HEADER_SIZE;
		}

		if (_data_shards > 0 && _parity_shards > 0) {
			if (_ec.decode(shards.data(), missing.data(), _bs) != 0) return -5;
		}

		for (int i = 0; i < _total; i++) {
			if (!missing[(size_t)i]) continue;
			RtpPacket *p = _slots[(size_t)i];
			System::ByteArray &bytes = p->data;
			RtpHeader h;
			h.header = RTP_HEADER_MEDIA;
			h.type = RTP_TYPE_VIDEO;
			h.seq = (uint16_t)(_base + i);
			bytes.position(0);
			h.marshal(bytes);
			bytes.endian(System::ByteArray::LittleEndian);
			bytes.position(VIDEO_FEC_INFO_OFFSET);
			bytes.write_uint32(fec_make_info(_data_shards, i, _percentage));
			bytes.position(VIDEO_FRAME_OFFSET);
			bytes.write_uint32(_frame);
			p->read_headers();
			p->shard_index = i;
			p->percentage = _percentage;
			p->data_shards = _data_shards;
			// The payload of a rebuilt shard must lie inside the coded area.
			if ((int)p->video.size > _bs - VIDEO_HEADER_SIZE) return -6;
		}
	}

	for (int i = 0; i < _data_shards; i++) {
		RtpPacket *p = _slots[(size_t)i];
		if ((int)p->video.size > _bs) return -7;
		if (p->video.flags >= 16) return -8;
		p->data.resize(VIDEO_PAYLOAD_OFFSET + p->video.size);
	}
	return 0;
}

int FrameUnit::output(void *buffer) const
{
	if (_state != COMPLETE) return -1;
	int length = 0;
	uint8_t *out = (uint8_t *)buffer;
	for (int i = 0; i < _data_shards; i++) {
		const RtpPacket *p = _slots[(size_t)i];
		int size = p->video.size;
		if (out) {
			memcpy(out + length, p->data.data() + VIDEO_PAYLOAD_OFFSET, (size_t)size);
		}
		length += size;
	}
	return length;
}

int FrameUnit::output(RawBytes &out) const
{
	int length = output(nullptr);
	if (length < 0) return -1;
	out.reserve(out.size() + length);
	for (int i = 0; i < _data_shards; i++) {
		const RtpPacket *p = _slots[(size_t)i];
		out.append_raw(p->data.data() + VIDEO_PAYLOAD_OFFSET, p->video.size);
	}
	return length;
}

}
