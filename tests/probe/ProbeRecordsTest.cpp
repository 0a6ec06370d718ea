// Byte layout of the probe's command records.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/BandWidthMsg.h"

using namespace Brumeway;

namespace {

// Copies every byte the array holds, from its start, whatever its current position; the layout
// tests compare whole datagrams this way.
std::vector<uint8_t> Bytes(const System::ByteArray &a)
{
	return std::vector<uint8_t>(a.data(), a.data() + a.size());
}

// A command datagram as the senders build it: "BAND" then the record.
System::ByteArray Datagram(const System::Marshallable &msg)
{
	System::ByteArray a;
	a.endian(System::ByteArray::BigEndian);  // the record must not care
	a.write("BAND", 4);
	msg.marshal(a);
	return a;
}

}  // namespace

TEST(ProbeRecords, PingIsFourteenBytesLittleEndian)
{
	System::ByteArray a = Datagram(MsgPing(0x01020304, ""));
	std::vector<uint8_t> want = {0x42, 0x41, 0x4E, 0x44, 0x01, 0x20,
		0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00};
	EXPECT_EQ(Bytes(a), want);
	// Writing advances the position, so after the 4 header bytes, the 2-byte id, the 4-byte
	// timestamp and the 4-byte empty payload count it sits at 14.
	EXPECT_EQ(a.position(), 14);
	a.position(0);
	// Read back as one uint32, the "BAND" prefix must equal FixedHeader.
	EXPECT_EQ(a.read_uint32(), FixedHeader);
}

TEST(ProbeRecords, TaskInitAsTheClientSendsIt)
{
	// 26 bytes are expected: "BAND", the id, then version 7, size 1024 (0x400), count 20 (0x14)
	// and repeat 300 (0x12C), all little-endian, and a zero sign count.
	System::ByteArray a = Datagram(MsgTaskInit(7, 1024, 20, 300, ""));
	std::vector<uint8_t> want = {0x42, 0x41, 0x4E, 0x44, 0x03, 0x20,
		0x07, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00,
		0x2C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
	EXPECT_EQ(Bytes(a), want);
}

TEST(ProbeRecords, RoundTripLeavesPositionAfterRecord)
{
	System::ByteArray a;
	MsgTaskInit(0xA1B2C3D4, 8192, 40, 799, "signed").marshal(a);
	MsgPing(99, "xy").marshal(a);
	// The id takes 2 bytes, the four uint32 fields 16, the sign count 4 and "signed" 6, so the
	// task record ends at byte 28.
	int after_first = 2 + 16 + 4 + 6;
	a.position(0);
	// Reading with the other byte order must still give the written values, because the records do
	// not follow the array's endian setting.
	a.endian(System::ByteArray::BigEndian);

	MsgTaskInit task;
	task.unmarshal(a);
	EXPECT_EQ(a.position(), after_first);
	EXPECT_EQ(task.version, 0xA1B2C3D4u);
	EXPECT_EQ(task.packet_size, 8192u);
	EXPECT_EQ(task.packet_count, 40u);
	EXPECT_EQ(task.repeat, 799u);
	EXPECT_EQ(task.sign, "signed");

	MsgPing ping;
	ping.unmarshal(a);
	// The ping record takes the remaining 12 bytes (id, timestamp, count and "xy"), which leaves
	// the position at the end.
	EXPECT_EQ(a.position(), a.size());
	EXPECT_EQ(ping.timestamp, 99u);
	EXPECT_EQ(ping.payload, "xy");
}

TEST(ProbeRecords, ReadersRejectShortAndForeignRecords)
{
	struct Case {
		const char *name;
		std::vector<uint8_t> bytes;
		bool ping;          // read as MsgPing, else as MsgTaskInit
		const char *error;  // null: any text
	} cases[] = {
		{"ping cut in timestamp", {0x01, 0x20, 0x04, 0x03, 0x02}, true,
			"ByteArray: require more data"},
		{"ping without payload count", {0x01, 0x20, 1, 2, 3, 4}, true,
			"ByteArray: require more data"},
		{"id alone", {0x01}, true, "ByteArray: require more data"},
		{"task id read as ping", {0x03, 0x20, 0, 0, 0, 0, 0, 0, 0, 0}, true,
			"MsgPing: message type mismatch"},
		{"ping id read as task", {0x01, 0x20, 0, 0, 0, 0, 0, 0, 0, 0}, false, nullptr},
		{"task cut in repeat", {0x03, 0x20, 1, 0, 0, 0, 0, 4, 0, 0, 2, 0, 0, 0, 1},
			false, "ByteArray: require more data"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		System::ByteArray a(c.bytes);
		try {
			if (c.ping) {
				MsgPing m;
				m.unmarshal(a);
			} else {
				MsgTaskInit m;
				m.unmarshal(a);
			}
			// This is reached only when unmarshal returns instead of throwing ByteError.
			ADD_FAILURE() << "no error";
		} catch (const System::ByteError &e) {
			if (c.error) {
				EXPECT_STREQ(e.what(), c.error);
			}
		}
	}
}

TEST(ProbeRecords, ShortTextIsPaddedAndHugeCountIsBounded)
{
	// The sign claims 6 bytes but only "ab" follows.
	System::ByteArray a(std::vector<uint8_t>{0x03, 0x20, 1, 0, 0, 0, 0, 4, 0, 0,
		2, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0, 'a', 'b'});
	MsgTaskInit task;
	task.unmarshal(a);
	// The record holds the id, version 1, size 1024, count 2 and repeat 1, then a sign count of 6
	// with only two bytes carried; the four missing bytes come back as zeros.
	EXPECT_EQ(task.sign, std::string("ab\0\0\0\0", 6));

	// A payload count near 4 GiB must not be honoured with an allocation.
	System::ByteArray b(std::vector<uint8_t>{0x01, 0x20, 1, 0, 0, 0,
		0xF0, 0xFF, 0xFF, 0xFF, 'z'});
	MsgPing ping;
	// Only one byte follows the count 0xFFFFFFF0, so the read must throw.
	EXPECT_THROW(ping.unmarshal(b), System::ByteError);
}

TEST(ProbeRecords, TraceLines)
{
	std::ostringstream os;
	MsgPing(4294967295u, "p").trace(os);
	EXPECT_EQ(os.str(), "MsgPing(timestamp=4294967295, payload=p)");
	// Clears the stream so that the second trace line is compared on its own.
	os.str("");
	MsgTaskInit(1, 1024, 2, 300, "").trace(os);
	EXPECT_EQ(os.str(),
		"MsgTaskInit(version=1, packet_size=1024, packet_count=2, repeat=300, sign=)");
}
