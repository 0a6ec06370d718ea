// rtpmessage: the media protocol's datagram headers, its five control
// records and the in-memory media packet.
//
// Media datagram: RtpHeader (12 bytes, big-endian), for video shards a
// VideoHeader (16 bytes, little-endian), then the payload. Control
// datagram: the bytes 3 and 0, then one little-endian record that begins
// with its u16 type.
#ifndef NETCORE_SOURCE_RTPMESSAGE_H
#define NETCORE_SOURCE_RTPMESSAGE_H

#include <stdint.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "system/system.h"

namespace Brumeway {

enum {
	RTP_HEADER_MEDIA = 2,
	RTP_HEADER_CONTROL = 3,
	RTP_TYPE_VIDEO = 'p',
	RTP_TYPE_AUDIO = 'a',
	RTP_HEADER_SIZE = 12,
	VIDEO_HEADER_SIZE = 16,
	// Where the shard payload starts in a video datagram.
	VIDEO_PAYLOAD_OFFSET = RTP_HEADER_SIZE + VIDEO_HEADER_SIZE,
	// Where the VideoHeader's fec_info and frame fields sit in a datagram.
	VIDEO_FEC_INFO_OFFSET = RTP_HEADER_SIZE + 12,
	VIDEO_FRAME_OFFSET = RTP_HEADER_SIZE + 4,
};

enum {
	MSG_RTP_ACTIVE = 0x6601,
	MSG_RTP_ACTIVE_RESP = 0x6602,
	MSG_RTP_REQUEST_PACKET = 0x6603,
	MSG_RTP_FINISH = 0x6604,
	MSG_RTP_QUALITY = 0x6005,
};

// fec_info: bits 22-31 data shards, 12-21 shard index, 4-11 parity percent.
inline int fec_data_shards(uint32_t fec_info) { return (int)(fec_info >> 22); }
inline int fec_shard_index(uint32_t fec_info) { return (int)((fec_info >> 12) & 0x3FF); }
inline int fec_percentage(uint32_t fec_info) { return (int)((fec_info >> 4) & 0xFF); }
inline uint32_t fec_make_info(int data_shards, int index, int percentage)
{
	return ((uint32_t)data_shards << 22) | (((uint32_t)index << 12) & 0x3FFFFF) |
		(((uint32_t)percentage << 4) & 0xFFF);
}
// Parity shards of a frame: data x percentage / 100, rounded up.
inline int fec_parity_shards(int data_shards, int percentage)
{
	return (data_shards * percentage + 99) / 100;
}


//---------------------------------------------------------------------
// Headers of media datagrams
//---------------------------------------------------------------------
class RtpHeader : public System::Marshallable {
public:
	uint8_t header = 0;
	uint8_t type = 0;
	uint16_t seq = 0;
	uint16_t bs = 0;
	uint16_t sn = 0;
	uint32_t ext = 0;

	void marshal(System::ByteArray &array) const override;
	void unmarshal(System::ByteArray &array) override;
	void trace(std::ostream &os) const override;
};

class VideoHeader : public System::Marshallable {
public:
	uint32_t sindex = 0;
	uint32_t frame = 0;
	uint8_t flags = 0;
	uint16_t size = 0;
	uint8_t spare = 0;
	uint32_t fec_info = 0;

	void marshal(System::ByteArray &array) const override;
	void unmarshal(System::ByteArray &array) override;
	void trace(std::ostream &os) const override;
};


//---------------------------------------------------------------------
// Control records
//---------------------------------------------------------------------

// Layout shared by MsgRtpActive and MsgRtpFinish.
class MsgRtpSigned : public System::Marshallable {
public:
	std::string passwd;
	std::string sign;
	uint32_t ts = 0;

	void marshal(System::ByteArray &array) const override;
	void unmarshal(System::ByteArray &array) override;
	void trace(std::ostream &os) const override;

protected:
	MsgRtpSigned(uint16_t type, const char *name) : _type(type), _name(name) {}

private:
	uint16_t _type;
	const char *_name;
};

class MsgRtpActive : public MsgRtpSigned {
public:
	MsgRtpActive() : MsgRtpSigned(MSG_RTP_ACTIVE, "MsgRtpActive") {}
};

class MsgRtpFinish : public MsgRtpSigned {
public:
	MsgRtpFinish() : MsgRtpSigned(MSG_RTP_FINISH, "MsgRtpFinish") {}
};

class MsgRtpActiveResp : public System::Marshallable {
public:
	uint32_t status = 0;
	uint32_t ts = 0;

	void marshal(System::ByteArray &array) const override;
	void unmarshal(System::ByteArray &array) override;
	void trace(std::ostream &os) const override;
};

class MsgRtpRequestPacket : public System::Marshallable {
public:
	uint16_t sn = 0;

	void marshal(System::ByteArray &array) const override;
	void unmarshal(System::ByteArray &array) override;
	void trace(std::ostream &os) const override;
};

class MsgRtpQuality : public System::Marshallable {
public:
	uint32_t interval = 0;
	uint32_t pkt_recv = 0;
	uint32_t pkt_lost = 0;
	uint32_t pkt_saved = 0;
	uint32_t recv_size = 0;
	uint32_t recv_data = 0;
	uint32_t rtt = 0;
	uint32_t lost_rate = 0;
	uint32_t save_rate = 0;
	uint32_t bandwidth = 0;

	void marshal(System::ByteArray &array) const override;
	void unmarshal(System::ByteArray &array) override;
	void trace(std::ostream &os) const override;
};


//---------------------------------------------------------------------
// RawBytes: a byte array whose storage the receive path writes directly.
// Bytes that a socket read or a copy is about to write are not cleared
// first; everything else keeps the array's rules (storage that comes back
// through resize reads as zeros).
//---------------------------------------------------------------------
class RawBytes : public System::ByteArray {
public:
	// Bytes of storage behind the start.
	int room() const { return (int)_data.size(); }
	uint8_t *storage() { return _data.data(); }
	// Storage for at least n bytes (new storage is cleared once).
	void ensure_room(int n)
	{
		if ((int)_data.size() < n) _data.resize((size_t)n);
	}
	// The first n bytes of the storage (n <= room), just written, become
	// the content: position 0, little endian.
	void take_length(int n);
	// Appends n bytes at the end without clearing their place first.
	void append_raw(const void *bytes, int n);
};


//---------------------------------------------------------------------
// RtpPacket: one received media datagram with its decoded headers
//---------------------------------------------------------------------
class RtpPacketPool;

class RtpPacket {
public:
	RtpHeader rtp;
	VideoHeader video;
	// Decoded from video.fec_info by the frame units.
	int shard_index = 0;
	int percentage = 0;
	int data_shards = 0;
	// The whole datagram.
	RawBytes data;
	// Both headers were read from data (read_headers) and not forgotten
	// since (clear_headers): a later reader need not read them again.
	bool headers_read = false;

	// A zero-filled datagram of `size` bytes.
	explicit RtpPacket(int size);
	// A copy of the datagram; the headers are not read yet.
	RtpPacket(const void *datagram, int size);
	// A packet of the pool's (RtpPacketPool::make) gives its storage back.
	~RtpPacket();

	RtpPacket(const RtpPacket &) = delete;
	RtpPacket &operator=(const RtpPacket &) = delete;

	// The receive path makes and drops one packet a datagram: their
	// memory is kept for the next ones instead of going back to the heap.
	static void *operator new(size_t size);
	static void operator delete(void *block, size_t size);

	// Reads the RtpHeader at 0 and the VideoHeader at 12 and leaves the
	// position at 0; throws System::ByteError when the datagram is short.
	void read_headers();
	// Reads only the RtpHeader at 0 (audio packets); position left at 0.
	void read_rtp_header();
	// Forgets decoded headers, as a new packet has none.
	void clear_headers();

	int size() const { return data.size(); }
	// Drops a packet (null: nothing). A packet of a pool goes back to it
	// whole, storage and all, for the pool's next make; others are deleted.
	static void release(RtpPacket *packet);
	// The pool whose storage this packet holds, or null.
	RtpPacketPool *pool() const { return _pool.get(); }

private:
	friend class RtpPacketPool;
	RtpPacket(const std::shared_ptr<RtpPacketPool> &pool, RawBytes &&storage);

	std::shared_ptr<RtpPacketPool> _pool;
};

// Owns a packet as std::unique_ptr does, dropping it by RtpPacket::release.
struct RtpPacketRelease {
	void operator()(RtpPacket *packet) const { RtpPacket::release(packet); }
};
typedef std::unique_ptr<RtpPacket, RtpPacketRelease> RtpPacketPtr;

// Datagram storage reused from one packet to the next, so the receive path
// neither allocates nor clears storage per datagram. Packets share the
// pool: it lives until its owner and the last of its packets are gone.
// When no idle storage is left a new one is made, so a burst never runs
// it dry; at most `keep` idle ones are kept afterwards.
class RtpPacketPool : public std::enable_shared_from_this<RtpPacketPool> {
public:
	// Storage of `room` bytes a packet.
	RtpPacketPool(int room, int keep);

	~RtpPacketPool();

	RtpPacketPool(const RtpPacketPool &) = delete;
	RtpPacketPool &operator=(const RtpPacketPool &) = delete;

	// An empty packet (size 0) with room() bytes of storage, whose bytes
	// are whatever the previous datagram left there.
	RtpPacket *make();
	// count such packets into out, under one lock.
	void make(RtpPacket **out, int count);
	// Takes this pool's packets among packets[0..count) back whole under
	// one lock, as RtpPacket::release would, and nulls their places; the
	// others (null, another pool's, past what the pool keeps) stay for the
	// caller to release. The caller holds a reference to the pool. The
	// number taken back.
	int take_back(RtpPacket **packets, int count);
	// Makes idle storage until `count` are idle (at most keep), so the
	// first datagrams do not wait for fresh memory.
	void prepare(int count);

	int room() const { return _room; }
	// Idle storage, and storage made in all.
	int idle();
	uint64_t made();

private:
	friend class RtpPacket;
	void give(RawBytes &&storage);
	// A packet from the idle ones, else around idle or fresh storage.
	RtpPacket *take(const std::shared_ptr<RtpPacketPool> &self);
	RtpPacket *take_locked(const std::shared_ptr<RtpPacketPool> &self);
	void take_back(RtpPacket *packet);
	size_t idle_locked() const { return _idle.size() + _spare.size(); }

	int _room;
	size_t _keep;
	uint64_t _made;
	// Taken before the packet memory's lock (a fresh packet made under
	// it), never after. The most recently given storage is handed out
	// first, while the datagram that used it is still in the cache.
	std::recursive_mutex _lock;
	std::vector<RawBytes> _idle;
	// Packets released whole; they hold no reference to the pool.
	std::vector<RtpPacket *> _spare;
};

}

#endif
