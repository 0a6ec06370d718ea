// Media datagram headers, the control records and the media packet.
#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "source/rtpmessage.h"

using namespace Brumeway;
using System::ByteArray;
using System::ByteError;

namespace {

typedef std::vector<uint8_t> Bytes;

// Serialises a record into a fresh array and copies out its bytes, so tests can compare exact wire
// layouts as plain vectors.
Bytes bytes_of(const System::Marshallable &record)
{
	ByteArray array;
	record.marshal(array);
	return Bytes(array.data(), array.data() + array.size());
}

// Collects what a record's trace writes, for comparing whole lines.
std::string trace_of(const System::Marshallable &record)
{
	std::ostringstream os;
	record.trace(os);
	return os.str();
}

}

TEST(MediaHeaders, WireBytes)
{
	RtpHeader rtp;
	rtp.header = 2;
	rtp.type = 'p';
	rtp.seq = 0x0102;
	rtp.bs = 0x0304;
	rtp.sn = 0x0506;
	rtp.ext = 7;
	// The expected bytes put the 16-bit fields high byte first (0x0102 gives 1, 2), and ext fills
	// a 4-byte field as 0, 0, 0, 7.
	EXPECT_EQ(bytes_of(rtp), (Bytes{0x02, 0x70, 1, 2, 3, 4, 5, 6, 0, 0, 0, 7}));

	VideoHeader video;
	video.sindex = 0x04030201;
	video.frame = 0x08070605;
	video.flags = 9;
	video.size = 0x0B0A;
	video.spare = 0x0C;
	video.fec_info = 0x100F0E0D;
	// Unlike RtpHeader, every VideoHeader field comes out low byte first: sindex 0x04030201 gives
	// 1, 2, 3, 4.
	EXPECT_EQ(bytes_of(video),
		(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}));

	// Each header sets its own byte order, whatever the array had.
	ByteArray array;
	array.endian(ByteArray::BigEndian);
	video.marshal(array);
	// The order is forced again between the two headers, so the test does not depend on what the
	// first marshal left behind.
	array.endian(ByteArray::BigEndian);
	rtp.marshal(array);
	array.rewind();
	array.endian(ByteArray::LittleEndian);
	VideoHeader v2;
	v2.unmarshal(array);
	RtpHeader r2;
	// Little-endian is set again before the second read because reading the VideoHeader may have
	// changed the array's order; the values must still match what was written.
	array.endian(ByteArray::LittleEndian);
	r2.unmarshal(array);
	EXPECT_EQ(v2.size, 0x0B0A);
	EXPECT_EQ(v2.fec_info, 0x100F0E0Du);
	EXPECT_EQ(r2.seq, 0x0102);
	EXPECT_EQ(r2.ext, 7u);
}

TEST(MediaHeaders, FecInfoFieldsAndParityRounding)
{
	uint32_t info = fec_make_info(1023, 1023, 255);
	EXPECT_EQ(fec_data_shards(info), 1023);
	EXPECT_EQ(fec_shard_index(info), 1023);
	EXPECT_EQ(fec_percentage(info), 255);
	EXPECT_EQ(info & 0xF, 0u);
	// The packed layout puts data shards at bit 22, the shard index at bit 12 and the percentage
	// at bit 4. Each of the first two takes values up to 1023, and the lowest four bits stay zero.
	EXPECT_EQ(fec_make_info(4, 2, 25), (4u << 22) | (2u << 12) | (25u << 4));

	struct {
		int data, percent, parity;
	} rounding[] = {
		{4, 25, 1},
		{5, 25, 2},
		{1, 0, 0},
		{4, 50, 2},
		{150, 33, 50},
		{1, 1, 1},
	};
	// Parity shards are the data count times the percentage, rounded up. For example, 5 at 25 % is
	// 1.25, giving 2, and 150 at 33 % is 49.5, giving 50. Zero percent gives none, but 1 % of a
	// single shard still gives one.
	for (auto &r : rounding)
		EXPECT_EQ(fec_parity_shards(r.data, r.percent), r.parity) << r.data << "@" << r.percent;
}

TEST(ControlRecords, WireBytesOfActive)
{
	MsgRtpActive active;
	active.ts = 1;
	// After the little-endian type come a 4-byte length for passwd and another for sign, both
	// empty here, then ts as 4 bytes low first.
	EXPECT_EQ(bytes_of(active), (Bytes{0x01, 0x66, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));

	MsgRtpFinish finish;
	finish.passwd = "ab";
	finish.sign = "";
	finish.ts = 0x01020304;
	EXPECT_EQ(bytes_of(finish),
		(Bytes{0x04, 0x66, 2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 4, 3, 2, 1}));

	MsgRtpRequestPacket request;
	request.sn = 0xBEEF;
	// A request is only its type followed by the sequence number, low byte first.
	EXPECT_EQ(bytes_of(request), (Bytes{0x03, 0x66, 0xEF, 0xBE}));
}

TEST(ControlRecords, RoundTripKeepsEveryField)
{
	MsgRtpActive active;
	active.passwd = "5bc321d213e91c51bdc9f308e3206873acf1293f";
	active.sign = "s";
	active.ts = 4000000000u;
	MsgRtpActive active2;
	ByteArray a1;
	active.marshal(a1);
	a1.rewind();
	active2.unmarshal(a1);
	EXPECT_EQ(active2.passwd, active.passwd);
	EXPECT_EQ(active2.sign, "s");
	EXPECT_EQ(active2.ts, 4000000000u);

	MsgRtpActiveResp resp, resp2;
	resp.status = 3;
	resp.ts = 99;
	ByteArray a2;
	resp.marshal(a2);
	a2.rewind();
	resp2.unmarshal(a2);
	EXPECT_EQ(resp2.status, 3u);
	EXPECT_EQ(resp2.ts, 99u);

	MsgRtpQuality q, q2;
	uint32_t *fields[] = {&q.interval, &q.pkt_recv, &q.pkt_lost, &q.pkt_saved, &q.recv_size,
		&q.recv_data, &q.rtt, &q.lost_rate, &q.save_rate, &q.bandwidth};
	// Each field gets a distinct repeated byte (i + 1), so a swapped or skipped field would change
	// the bytes. bandwidth, the tenth field, reads 0x0A0A0A0A.
	for (int i = 0; i < 10; i++) *fields[i] = 0x01010101u * (uint32_t)(i + 1);
	ByteArray a3;
	q.marshal(a3);
	// The record is the 2-byte type plus ten 4-byte fields.
	EXPECT_EQ(a3.size(), 2 + 40);
	a3.rewind();
	q2.unmarshal(a3);
	EXPECT_EQ(bytes_of(q2), bytes_of(q));
	EXPECT_EQ(q2.bandwidth, 0x0A0A0A0Au);
}

TEST(ControlRecords, WrongTypeOrShortBufferThrows)
{
	struct Case {
		std::function<System::Marshallable *()> make;
		uint16_t other_type;
		const char *mismatch;
	} cases[] = {
		{[] { return new MsgRtpActive(); }, 0x6604, "MsgRtpActive: message type mismatch"},
		{[] { return new MsgRtpActiveResp(); }, 0x6601, "MsgRtpActiveResp: message type mismatch"},
		{[] { return new MsgRtpRequestPacket(); }, 0x6602, "MsgRtpRequestPacket: message type mismatch"},
		{[] { return new MsgRtpFinish(); }, 0x6601, "MsgRtpFinish: message type mismatch"},
		{[] { return new MsgRtpQuality(); }, 0x6602, "MsgRtpQulity: message type mismatch"},
	};
	for (auto &c : cases) {
		std::unique_ptr<System::Marshallable> record(c.make());
		ByteArray wrong;
		wrong.write_uint16(c.other_type);
		// Sixty-four zero bytes follow the other type, so only the type can make the read fail,
		// never a lack of data.
		wrong.repeat(0, 64);
		wrong.rewind();
		try {
			record->unmarshal(wrong);
			ADD_FAILURE() << "no throw for " << c.mismatch;
		} catch (const ByteError &e) {
			EXPECT_STREQ(e.what(), c.mismatch);
		}

		// The record's own bytes cut short by one.
		ByteArray own;
		record->marshal(own);
		// A copy one byte short of a valid record must fail with the array's shortage error rather
		// than the type error. This shows the type check passed and the read ran out of bytes.
		ByteArray cut(own.data(), own.size() - 1);
		try {
			record->unmarshal(cut);
			ADD_FAILURE() << "no throw on a short buffer";
		} catch (const ByteError &e) {
			EXPECT_STREQ(e.what(), "ByteArray: require more data");
		}
	}
}

TEST(ControlRecords, TraceLines)
{
	RtpHeader rtp;
	rtp.header = 2;
	rtp.type = 'a';
	rtp.seq = 7;
	rtp.bs = 1400;
	VideoHeader video;
	video.sindex = 1;
	video.frame = 2;
	video.flags = 3;
	video.size = 4;
	MsgRtpActive active;
	active.passwd = "pw";
	active.sign = "sg";
	active.ts = 5;
	MsgRtpFinish finish;
	finish.ts = 6;
	MsgRtpActiveResp resp;
	resp.status = 1;
	resp.ts = 8;
	MsgRtpRequestPacket request;
	request.sn = 65535;
	MsgRtpQuality q;
	q.interval = 200;
	q.bandwidth = 10;

	struct {
		const System::Marshallable *record;
		const char *text;
	} cases[] = {
		{&rtp, "RtpHeader(header=2, type=97, seq=7, bs=1400)"},
		{&video, "VideoHeader(sindex=1, frame=2, flags=3, size=4)"},
		{&active, "MsgRtpActive(sign=sg, passwd=pw, ts=5)"},
		{&finish, "MsgRtpFinish(sign=, passwd=, ts=6)"},
		{&resp, "MsgRtpActiveResp(status=1, ts=8)"},
		{&request, "MsgRtpRequestPacket(65535)"},
		{&q, "MsgRtpQuality(interval=200, pkt_recv=0, pkt_lost=0, pkt_saved=0, recv_size=0, "
			 "recv_data=0, rtt=0, lost_rate=0, save_rate=0, bandwidth=10)"},
	};
	for (auto &c : cases) EXPECT_EQ(trace_of(*c.record), c.text);
}

TEST(RtpPacketTest, ReadsBothHeadersAndRefusesShortDatagrams)
{
	ByteArray wire;
	RtpHeader rtp;
	rtp.header = 2;
	rtp.type = 'p';
	rtp.seq = 300;
	rtp.bs = 40;
	VideoHeader video;
	video.frame = 12;
	video.size = 3;
	video.fec_info = fec_make_info(2, 1, 50);
	rtp.marshal(wire);
	video.marshal(wire);
	wire.write("xyz", 3);

	RtpPacket packet(wire.data(), wire.size());
	packet.read_headers();
	// Reading the headers must not move the array's position, so the whole datagram stays
	// available from byte 0.
	EXPECT_EQ(packet.data.position(), 0);
	EXPECT_EQ(packet.rtp.seq, 300);
	EXPECT_EQ(packet.video.frame, 12u);
	EXPECT_EQ(packet.video.fec_info, video.fec_info);
	// The size counts 12 header bytes, 16 video header bytes and 3 payload bytes.
	EXPECT_EQ(packet.size(), 31);

	// Twenty bytes hold the 12-byte RtpHeader but not the 28 bytes of both headers. The full read
	// throws and leaves the position at 0, while the RtpHeader-only read still succeeds.
	RtpPacket shorter(wire.data(), 20);
	EXPECT_THROW(shorter.read_headers(), ByteError);
	EXPECT_EQ(shorter.data.position(), 0);
	shorter.read_rtp_header();
	EXPECT_EQ(shorter.rtp.bs, 40);

	// A packet built from a length alone starts zero-filled.
	RtpPacket blank(16);
	EXPECT_EQ(blank.size(), 16);
	for (int i = 0; i < 16; i++) EXPECT_EQ(blank.data[i], 0);
}

// The receive path reads both headers straight from the bytes; each field
// must come out as the record readers take it from the same datagram,
// whatever the bytes are, and the array is left as they leave it.
TEST(RtpPacketTest, HeadersReadFromTheBytesMatchTheRecordReaders)
{
	// Twenty-eight bytes is exactly both headers; 29 and 1400 add payload after them.
	for (int size : {28, 29, 1400}) {
		std::vector<uint8_t> bytes((size_t)size);
		// The fill gives neighbouring bytes different values, so a field read from the wrong
		// offset or in the wrong byte order would not match.
		for (int i = 0; i < size; i++) bytes[(size_t)i] = (uint8_t)(i * 37 + 11);
		ByteArray wire(bytes.data(), size);
		RtpHeader rtp;
		rtp.unmarshal(wire);
		VideoHeader video;
		video.unmarshal(wire);

		RtpPacket packet(bytes.data(), size);
		packet.read_headers();
		EXPECT_TRUE(packet.headers_read);
		EXPECT_EQ(packet.data.position(), 0);
		EXPECT_EQ(packet.data.endian(), ByteArray::LittleEndian);
		ByteArray got, want;
		packet.rtp.marshal(got);
		packet.video.marshal(got);
		rtp.marshal(want);
		video.marshal(want);
		ASSERT_EQ(got.size(), 28);
		EXPECT_EQ(std::vector<uint8_t>(got.data(), got.data() + 28),
			std::vector<uint8_t>(want.data(), want.data() + 28))
			<< size << " bytes";

		RtpPacket audio(bytes.data(), size);
		audio.read_rtp_header();
		// Reading only the RtpHeader does not mark the headers as read.
		EXPECT_FALSE(audio.headers_read);
		EXPECT_EQ(audio.data.position(), 0);
		EXPECT_EQ(audio.rtp.seq, rtp.seq);
		EXPECT_EQ(audio.rtp.bs, rtp.bs);
		EXPECT_EQ(audio.rtp.sn, rtp.sn);
		EXPECT_EQ(audio.rtp.ext, rtp.ext);
	}
	// One byte short of a header still throws.
	std::vector<uint8_t> bytes(27, 1);
	RtpPacket video(bytes.data(), 27);
	EXPECT_THROW(video.read_headers(), ByteError);
	EXPECT_FALSE(video.headers_read);
	// Eleven bytes are one short of the 12-byte RtpHeader.
	RtpPacket audio(bytes.data(), 11);
	EXPECT_THROW(audio.read_rtp_header(), ByteError);
}
