/*
 * Encodes and decodes the media protocol's headers and control records, and recycles the memory of
 * received packets. RtpHeader is written big-endian, while VideoHeader and the control records are
 * little-endian, and each control record starts with its u16 type, which unmarshal checks before
 * reading the rest. RtpPacket keeps freed blocks of its own size in a process-wide list. A packet
 * made by RtpPacketPool either goes back to that pool whole when released, or, when destroyed
 * while still tied to it, hands back just its storage. read_headers and read_rtp_header decode
 * straight from the bytes when the datagram is long enough, fall back to unmarshal otherwise, and
 * leave the position at 0 either way.
 */
#include "source/rtpmessage.h"

#include "system/byteorder.h"

#include <string.h>

namespace Brumeway {

using System::ByteArray;
using System::ByteError;

// Reads the u16 in whatever byte order the array is set to, so callers set LittleEndian first. The
// two bytes are consumed even when the type does not match.
static void read_type(ByteArray &array, uint16_t type, const char *mismatch)
{
	if (array.read_uint16() != type) throw ByteError(mismatch);
}


//---------------------------------------------------------------------
// RtpHeader / VideoHeader
//---------------------------------------------------------------------
void RtpHeader::marshal(ByteArray &array) const
{
	// 1+1+2+2+2+4 = 12 bytes, matching RTP_HEADER_SIZE. The byte order stays set on the array
	// after return.
	array.endian(ByteArray::BigEndian);
	array.write_uint8(header);
	array.write_uint8(type);
	array.write_uint16(seq);
	array.write_uint16(bs);
	array.write_uint16(sn);
	array.write_uint32(ext);
}

void RtpHeader::unmarshal(ByteArray &array)
{
	array.endian(ByteArray::BigEndian);
	header = array.read_uint8();
	type = array.read_uint8();
	seq = array.read_uint16();
	bs = array.read_uint16();
	sn = array.read_uint16();
	ext = array.read_uint32();
}

void RtpHeader::trace(std::ostream &os) const
{
	os << "RtpHeader(header=" << (unsigned)header << ", type=" << (unsigned)type
	   << ", seq=" << seq << ", bs=" << bs << ")";
}

void VideoHeader::marshal(ByteArray &array) const
{
	// 4+4+1+2+1+4 = 16 bytes, matching VIDEO_HEADER_SIZE. frame lands at offset 4 and fec_info at
	// 12, which VIDEO_FRAME_OFFSET and VIDEO_FEC_INFO_OFFSET rely on.
	array.endian(ByteArray::LittleEndian);
	array.write_uint32(sindex);
	array.write_uint32(frame);
	array.write_uint8(flags);
	array.write_uint16(size);
	array.write_uint8(spare);
	array.write_uint32(fec_info);
}

void VideoHeader::unmarshal(ByteArray &array)
{
	array.endian(ByteArray::LittleEndian);
	sindex = array.read_uint32();
	frame = array.read_uint32();
	flags = array.read_uint8();
	size = array.read_uint16();
	spare = array.read_uint8();
	fec_info = array.read_uint32();
}

void VideoHeader::trace(std::ostream &os) const
{
	os << "VideoHeader(sindex=" << sindex << ", frame=" << frame
	   << ", flags=" << (unsigned)flags << ", size=" << size << ")";
}


//---------------------------------------------------------------------
// Control records
//---------------------------------------------------------------------
void MsgRtpSigned::marshal(ByteArray &array) const
{
	array.endian(ByteArray::LittleEndian);
	// The type written comes from the subclass, so MsgRtpActive and MsgRtpFinish share one layout
	// and differ only in these two bytes.
	array.write_uint16(_type);
	array.write_string(passwd);
	array.write_string(sign);
	array.write_uint32(ts);
}

void MsgRtpSigned::unmarshal(ByteArray &array)
{
	array.endian(ByteArray::LittleEndian);
	// The error text names the subclass, e.g. "MsgRtpActive: message type mismatch".
	if (array.read_uint16() != _type)
		throw ByteError(std::string(_name) + ": message type mismatch");
	passwd = array.read_string();
	sign = array.read_string();
	ts = array.read_uint32();
}

void MsgRtpSigned::trace(std::ostream &os) const
{
	os << _name << "(sign=" << sign << ", passwd=" << passwd << ", ts=" << ts << ")";
}

void MsgRtpActiveResp::marshal(ByteArray &array) const
{
	array.endian(ByteArray::LittleEndian);
	array.write_uint16(MSG_RTP_ACTIVE_RESP);
	array.write_uint32(status);
	array.write_uint32(ts);
}

void MsgRtpActiveResp::unmarshal(ByteArray &array)
{
	array.endian(ByteArray::LittleEndian);
	read_type(array, MSG_RTP_ACTIVE_RESP, "MsgRtpActiveResp: message type mismatch");
	status = array.read_uint32();
	ts = array.read_uint32();
}

void MsgRtpActiveResp::trace(std::ostream &os) const
{
	os << "MsgRtpActiveResp(status=" << status << ", ts=" << ts << ")";
}

void MsgRtpRequestPacket::marshal(ByteArray &array) const
{
	array.endian(ByteArray::LittleEndian);
	array.write_uint16(MSG_RTP_REQUEST_PACKET);
	array.write_uint16(sn);
}

void MsgRtpRequestPacket::unmarshal(ByteArray &array)
{
	array.endian(ByteArray::LittleEndian);
	read_type(array, MSG_RTP_REQUEST_PACKET, "MsgRtpRequestPacket: message type mismatch");
	sn = array.read_uint16();
}

void MsgRtpRequestPacket::trace(std::ostream &os) const
{
	os << "MsgRtpRequestPacket(" << sn << ")";
}

void MsgRtpQuality::marshal(ByteArray &array) const
{
	array.endian(ByteArray::LittleEndian);
	// Ten u32 fields after the type make a 42-byte record, and unmarshal reads them back in the
	// same order.
	array.write_uint16(MSG_RTP_QUALITY);
	array.write_uint32(interval);
	array.write_uint32(pkt_recv);
	array.write_uint32(pkt_lost);
	array.write_uint32(pkt_saved);
	array.write_uint32(recv_size);
	array.write_uint32(recv_data);
	array.write_uint32(rtt);
	array.write_uint32(lost_rate);
	array.write_uint32(save_rate);
	array.write_uint32(bandwidth);
}

void MsgRtpQuality::unmarshal(ByteArray &array)
{
	array.endian(ByteArray::LittleEndian);
	read_type(array, MSG_RTP_QUALITY, "MsgRtpQulity: message type mismatch");
	interval = array.read_uint32();
	pkt_recv = array.read_uint32();
	pkt_lost = array.read_uint32();
	pkt_saved = array.read_uint32();
	recv_size = array.read_uint32();
	recv_data = array.read_uint32();
	rtt = array.read_uint32();
	lost_rate = array.read_uint32();
	save_rate = array.read_uint32();
	bandwidth = array.read_uint32();
}

void MsgRtpQuality::trace(std::ostream &os) const
{
	os << "MsgRtpQuality(interval=" << interval << ", pkt_recv=" << pkt_recv
	   << ", pkt_lost=" << pkt_lost << ", pkt_saved=" << pkt_saved
	   << ", recv_size=" << recv_size << ", recv_data=" << recv_data
	   << ", rtt=" << rtt << ", lost_rate=" << lost_rate
	   << ", save_rate=" << save_rate << ", bandwidth=" << bandwidth << ")";
}


//---------------------------------------------------------------------
// RawBytes
//---------------------------------------------------------------------
void RawBytes::take_length(int n)
{
	// Only the size changes; the bytes are left as written. Position and byte order are reset, so
	// reused storage reads like a new array.
	IASSERT(n >= 0 && n <= (int)_data.size());
	_size = n;
	_pos = 0;
	_endian = LittleEndian;
}

void RawBytes::append_raw(const void *bytes, int n)
{
	// Whatever fits in storage already past _size is copied in place, and the rest grows the
	// vector. Example: storage 100, size 90, n 30: 10 bytes are copied, 20 are inserted, and the
	// size becomes 120.
	if (n <= 0) return;
	const uint8_t *src = (const uint8_t *)bytes;
	int inside = (int)_data.size() - _size;
	if (inside > n) inside = n;
	if (inside > 0) memcpy(_data.data() + _size, src, (size_t)inside);
	if (n > inside) _data.insert(_data.end(), src + inside, src + n);
	_size += n;
}


//---------------------------------------------------------------------
// RtpPacket
//---------------------------------------------------------------------
namespace {

// Memory of dropped packets, for the next ones. Made once and never
// destroyed: packets may still be dropped while the process exits.
struct PacketBlocks {
	enum {
		// Caps the idle list; blocks freed past 8192 go back to the global heap.
		Keep = 8192
	};
	std::recursive_mutex lock;
	std::vector<void *> idle;
};

PacketBlocks &packetBlocks()
{
	static PacketBlocks *blocks = new PacketBlocks();
	return *blocks;
}

// Under the address sanitizer every packet gets fresh memory, so a packet
// used after it was dropped is still caught.
#if defined(__SANITIZE_ADDRESS__)
const bool kReuseBlocks = false;
#else
const bool kReuseBlocks = true;
#endif

}  // namespace

void *RtpPacket::operator new(size_t size)
{
	// Only allocations of exactly sizeof(RtpPacket) are reused, so every block in idle has that
	// size; other sizes go straight to the global heap.
	if (kReuseBlocks && size == sizeof(RtpPacket)) {
		PacketBlocks &blocks = packetBlocks();
		std::lock_guard<std::recursive_mutex> guard(blocks.lock);
		if (!blocks.idle.empty()) {
			void *block = blocks.idle.back();
			blocks.idle.pop_back();
			return block;
		}
	}
	return ::operator new(size);
}

void RtpPacket::operator delete(void *block, size_t size)
{
	if (block == nullptr) return;
	if (kReuseBlocks && size == sizeof(RtpPacket)) {
		PacketBlocks &blocks = packetBlocks();
		std::lock_guard<std::recursive_mutex> guard(blocks.lock);
		if (blocks.idle.size() < (size_t)PacketBlocks::Keep) {
			// reserved at once, so keeping a block never allocates
			if (blocks.idle.capacity() == 0) blocks.idle.reserve(PacketBlocks::Keep);
			blocks.idle.push_back(block);
			return;
		}
	}
	::operator delete(block);
}

RtpPacket::RtpPacket(int size)
{
	// fill(0) zeroes every byte, whatever resize left in the storage.
	data.resize(size);
	data.fill(0);
}

RtpPacket::RtpPacket(const void *datagram, int size)
{
	// One copy, no clearing first.
	if (size > 0) data.append_raw(datagram, size);
	// Reads start at byte 0.
	data.rewind();
}

RtpPacket::RtpPacket(const std::shared_ptr<RtpPacketPool> &pool, RawBytes &&storage) : data(std::move(storage)), _pool(pool)
{
}

RtpPacket::~RtpPacket()
{
	// Runs with _pool set only when a pool packet is deleted outright, for example under the
	// address sanitizer; take_back clears _pool before it deletes a packet, so that packet's
	// storage is freed instead.
	if (_pool) _pool->give(std::move(data));
}

void RtpPacket::release(RtpPacket *packet)
{
	// Under the address sanitizer a dropped packet is deleted, so a use
	// after the drop is still caught.
	if (kReuseBlocks && packet && packet->_pool) packet->_pool->take_back(packet);
	else delete packet;
}

void RtpPacket::clear_headers()
{
	// Only decoded state is reset; data keeps its bytes.
	rtp = RtpHeader();
	video = VideoHeader();
	shard_index = 0;
	percentage = 0;
	data_shards = 0;
	headers_read = false;
}


//---------------------------------------------------------------------
// RtpPacketPool
//---------------------------------------------------------------------
RtpPacketPool::RtpPacketPool(int room, int keep) : _room(room > 0 ? room : 1), _keep(keep > 0 ? (size_t)keep : 0), _made(0)
{
}

RtpPacketPool::~RtpPacketPool()
{
	// Spare packets hold no pool reference, so deleting them here never calls give on the pool
	// being destroyed.
	for (RtpPacket *packet : _spare) delete packet;
}

RtpPacket *RtpPacketPool::take(const std::shared_ptr<RtpPacketPool> &self)
{
	std::lock_guard<std::recursive_mutex> guard(_lock);
	return take_locked(self);
}

RtpPacket *RtpPacketPool::take_locked(const std::shared_ptr<RtpPacketPool> &self)
{
	RtpPacket *packet;
	// Order of preference: a spare packet with its memory, then idle storage in a new packet, then
	// fresh storage, which is counted in _made.
	if (!_spare.empty()) {
		// The packet released last: its memory is the likeliest in the cache.
		packet = _spare.back();
		_spare.pop_back();
		packet->clear_headers();
		// The spare packet gets the pool reference back, which take_back removed.
		packet->_pool = self;
	} else {
		RawBytes storage;
		if (!_idle.empty()) {
			storage = std::move(_idle.back());
			_idle.pop_back();
		} else {
			_made++;
		}
		packet = new RtpPacket(self, std::move(storage));
	}
	// Storage that a rebuilt shard or a long datagram grew stays grown.
	packet->data.ensure_room(_room);
	// The size becomes 0 while the old bytes stay, so the receive path can write into them without
	// clearing.
	packet->data.take_length(0);
	return packet;
}

RtpPacket *RtpPacketPool::make()
{
	// shared_from_this requires the pool to be owned by a shared_ptr.
	return take(shared_from_this());
}

void RtpPacketPool::make(RtpPacket **out, int count)
{
	if (count <= 0) return;
	std::shared_ptr<RtpPacketPool> self = shared_from_this();
	// Idle packets come out whole: only fresh ones need the packet
	// memory's lock, and take it themselves.
	std::lock_guard<std::recursive_mutex> guard(_lock);
	for (int i = 0; i < count; i++) out[i] = take_locked(self);
}

void RtpPacketPool::take_back(RtpPacket *packet)
{
	// The packet's reference may be the pool's last: it goes once the
	// lock is let go.
	std::shared_ptr<RtpPacketPool> hold = std::move(packet->_pool);
	{
		std::lock_guard<std::recursive_mutex> guard(_lock);
		// The keep limit counts idle storage and spare packets together.
		if (idle_locked() < _keep) {
			_spare.push_back(packet);
			packet = nullptr;
		}
	}
	// A kept packet leaves this null, so nothing is deleted. Otherwise the packet is deleted with
	// _pool already empty, so its destructor frees the storage.
	delete packet;
}

int RtpPacketPool::take_back(RtpPacket **packets, int count)
{
	int kept = 0;
	{
		std::lock_guard<std::recursive_mutex> guard(_lock);
		for (int i = 0; i < count; i++) {
			RtpPacket *packet = packets[i];
			// Packets of another pool, and every packet when reuse is off, are left in place for
			// the caller to release.
			if (packet == nullptr || packet->_pool.get() != this || !kReuseBlocks) continue;
			// Stops at the limit, so the packets that remain also stay with the caller.
			if (idle_locked() >= _keep) break;
			// The caller still holds the pool: its reference goes last.
			packet->_pool.reset();
			_spare.push_back(packet);
			packets[i] = nullptr;
			kept++;
		}
	}
	return kept;
}

void RtpPacketPool::prepare(int count)
{
	// The target is clamped to keep, and spare packets count toward it.
	if (count > (int)_keep) count = (int)_keep;
	std::lock_guard<std::recursive_mutex> guard(_lock);
	while ((int)idle_locked() < count) {
		RawBytes storage;
		storage.ensure_room(_room);
		_idle.push_back(std::move(storage));
		_made++;
	}
}

void RtpPacketPool::give(RawBytes &&storage)
{
	std::lock_guard<std::recursive_mutex> guard(_lock);
	// Past the limit the storage is not taken and is freed with the caller's object.
	if (idle_locked() < _keep) _idle.push_back(std::move(storage));
}

int RtpPacketPool::idle()
{
	std::lock_guard<std::recursive_mutex> guard(_lock);
	return (int)idle_locked();
}

uint64_t RtpPacketPool::made()
{
	std::lock_guard<std::recursive_mutex> guard(_lock);
	return _made;
}

namespace {

// The RtpHeader from the first 12 bytes, as unmarshal reads it.
void decode_rtp(RtpHeader &h, const uint8_t *p)
{
	// Same offsets as RtpHeader::unmarshal: 0, 1, 2, 4, 6 and 8.
	h.header = p[0];
	h.type = p[1];
	h.seq = byteorder::getBe16(p + 2);
	h.bs = byteorder::getBe16(p + 4);
	h.sn = byteorder::getBe16(p + 6);
	h.ext = byteorder::getBe32(p + 8);
}

}  // namespace

void RtpPacket::read_headers()
{
	headers_read = false;
	data.rewind();
	// At 28 bytes or more both headers fit. The offsets follow VideoHeader::marshal: sindex 0,
	// frame 4, flags 8, size 9, spare 11, fec_info 12.
	if (data.size() >= VIDEO_PAYLOAD_OFFSET) {
		// Every datagram that holds both headers: read straight from the bytes.
		const uint8_t *p = data.data();
		decode_rtp(rtp, p);
		p += RTP_HEADER_SIZE;
		video.sindex = byteorder::getLe32(p);
		video.frame = byteorder::getLe32(p + 4);
		video.flags = p[8];
		video.size = byteorder::getLe16(p + 9);
		video.spare = p[11];
		video.fec_info = byteorder::getLe32(p + 12);
		// Leaves the byte order that video.unmarshal would have left.
		data.endian(System::ByteArray::LittleEndian);
		headers_read = true;
		return;
	}
	// Short datagrams take the unmarshal path. On a throw the position is rewound and headers_read
	// stays false.
	try {
		rtp.unmarshal(data);
		data.position(RTP_HEADER_SIZE);
		video.unmarshal(data);
	} catch (...) {
		data.rewind();
		throw;
	}
	data.rewind();
	headers_read = true;
}

void RtpPacket::read_rtp_header()
{
	headers_read = false;
	data.rewind();
	// headers_read is never set here, because the VideoHeader is not read.
	if (data.size() >= RTP_HEADER_SIZE) {
		decode_rtp(rtp, data.data());
		// Matches the byte order rtp.unmarshal would leave.
		data.endian(System::ByteArray::BigEndian);
		return;
	}
	try {
		rtp.unmarshal(data);
	} catch (...) {
		data.rewind();
		throw;
	}
	data.rewind();
}

}
