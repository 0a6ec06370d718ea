/*
 * Tests System::ByteArray, a growable byte buffer with one read/write position and a selectable
 * byte order, together with the Marshallable base and the free byteorder helpers. Typed writes are
 * checked byte by byte in both orders and then read back through the stream operators. A read that
 * runs short throws ByteError and leaves the position unchanged. Writes or growth past the end
 * fill the gap with zeros, a declared text length can run past the data only within a bounded
 * overrun, and clear, move, assignment and the editing operations keep the rules shown for
 * position and order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "system/byteorder.h"
#include "system/system.h"

using System::ByteArray;
using System::ByteError;

namespace {

// Copies the whole content from data() for size() bytes, independent of the current position.
std::vector<uint8_t> Bytes(const ByteArray &a)
{
	return std::vector<uint8_t>(a.data(), a.data() + a.size());
}

// An array built from a vector starts at position 0, which the read tests rely on.
ByteArray FromBytes(std::vector<uint8_t> bytes)
{
	return ByteArray(bytes);
}

}  // namespace

// Every typed write must lay its bytes out in the array's order and read back.
TEST(ByteArrayOrder, TypedValuesUseTheArraysByteOrder)
{
	struct Case {
		const char *name;
		void (*write)(ByteArray &);
		std::vector<uint8_t> little;
		std::vector<uint8_t> big;
	};
	// A new array is little-endian. Text is a u32 length followed by the raw bytes, a bool is one
	// byte of 1, and 1.0f has the bit pattern 0x3F800000.
	const Case cases[] = {
		{"u8", [](ByteArray &a) { a.write_uint8(0xA5); }, {0xA5}, {0xA5}},
		{"u16", [](ByteArray &a) { a.write_uint16(0x0102); }, {0x02, 0x01}, {0x01, 0x02}},
		{"u32", [](ByteArray &a) { a.write_uint32(0x01020304); },
			{0x04, 0x03, 0x02, 0x01}, {0x01, 0x02, 0x03, 0x04}},
		{"u64", [](ByteArray &a) { a.write_uint64(0x0102030405060708ULL); },
			{8, 7, 6, 5, 4, 3, 2, 1}, {1, 2, 3, 4, 5, 6, 7, 8}},
		{"i16", [](ByteArray &a) { a.write_int16(-2); }, {0xFE, 0xFF}, {0xFF, 0xFE}},
		{"i32", [](ByteArray &a) { a.write_int32(-2); },
			{0xFE, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFE}},
		{"bool", [](ByteArray &a) { a.write_bool(true); }, {1}, {1}},
		{"float", [](ByteArray &a) { a.write_float(1.0f); },
			{0x00, 0x00, 0x80, 0x3F}, {0x3F, 0x80, 0x00, 0x00}},
		{"string", [](ByteArray &a) { a.write_string("ab"); },
			{2, 0, 0, 0, 'a', 'b'}, {0, 0, 0, 2, 'a', 'b'}},
	};
	for (const Case &c : cases) {
		ByteArray le;
		c.write(le);
		EXPECT_EQ(Bytes(le), c.little) << c.name;
		ByteArray be;
		be.endian(ByteArray::BigEndian);
		c.write(be);
		EXPECT_EQ(Bytes(be), c.big) << c.name;
	}
}

TEST(ByteArrayOrder, ValuesRoundTripInBothOrders)
{
	for (ByteArray::Endian e : {ByteArray::LittleEndian, ByteArray::BigEndian}) {
		ByteArray a;
		// Streaming an Endian value into the array sets its byte order, just as endian() does.
		a << e;
		a << (uint8_t)0xFE << (uint16_t)0x0102 << (uint32_t)0xDEADBEEF
		  << (uint64_t)0x1122334455667788ULL << (int8_t)-3 << (int16_t)-300
		  << (int32_t)-70000 << (int64_t)std::numeric_limits<int64_t>::min()
		  << true << 2.5f << -1.25e300 << std::string("text") << "c-text";
		a.rewind();
		uint8_t u8;
		uint16_t u16;
		uint32_t u32;
		uint64_t u64;
		int8_t i8;
		int16_t i16;
		int32_t i32;
		int64_t i64;
		bool b;
		float f;
		double d;
		std::string s1, s2;
		a >> u8 >> u16 >> u32 >> u64 >> i8 >> i16 >> i32 >> i64 >> b >> f >> d >> s1 >> s2;
		EXPECT_EQ(u8, 0xFE);
		EXPECT_EQ(u16, 0x0102);
		EXPECT_EQ(u32, 0xDEADBEEFu);
		EXPECT_EQ(u64, 0x1122334455667788ULL);
		EXPECT_EQ(i8, -3);
		EXPECT_EQ(i16, -300);
		EXPECT_EQ(i32, -70000);
		EXPECT_EQ(i64, std::numeric_limits<int64_t>::min());
		EXPECT_TRUE(b);
		EXPECT_EQ(f, 2.5f);
		EXPECT_EQ(d, -1.25e300);
		EXPECT_EQ(s1, "text");
		EXPECT_EQ(s2, "c-text");
		// A remain of 0 shows that every read consumed exactly the bytes its write produced, the
		// C-string text included.
		EXPECT_EQ(a.remain(), 0);
	}
}

TEST(ByteArrayRead, ShortReadThrowsAndKeepsThePosition)
{
	ByteArray a = FromBytes({1, 2, 3, 4});
	a.position(1);
	try {
		a.read_uint32();
		FAIL() << "a u32 read with 3 bytes remaining must throw";
	} catch (const ByteError &e) {
		EXPECT_STREQ(e.what(), "ByteArray: require more data");
	}
	// The failed read left the position at 1, so a later read still starts from there.
	EXPECT_EQ(a.position(), 1);
	EXPECT_THROW(a.peek_uint32(), ByteError);
	uint8_t buf[4];
	EXPECT_THROW(a.read(buf, 4), ByteError);
	EXPECT_EQ(a.position(), 1);
	// The bytes at position 1 are {2, 3}, read as little-endian 0x0302. The peek that follows does
	// not advance the position.
	EXPECT_EQ(a.read_uint16(), 0x0302);
	EXPECT_EQ(a.peek_uint8(), 4);
	EXPECT_EQ(a.position(), 3);
}

TEST(ByteArrayWrite, WritePastTheEndZeroFillsTheGap)
{
	ByteArray a;
	// Whence 0 seeks from the start. Writing at 6 grows the array to 10 bytes, with bytes 0–5 as
	// zeros.
	a.seek(6, 0);
	a.write_uint32(0xFFFFFFFF);
	EXPECT_EQ(a.size(), 10);
	EXPECT_EQ(Bytes(a), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

	// Shrinking and clearing keep the storage; whatever comes back into the
	// array, by growing it or by a write past its end, reads as zeros.
	ByteArray b;
	b.repeat(0xAA, 8);
	b.resize(2);
	b.resize(4);
	EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{0xAA, 0xAA, 0, 0}));
	b.seek(0, 0);
	b.repeat(0xAA, 8);
	b.resize(2);
	b.seek(6, 0);
	b.write_uint8(0xEE);
	EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{0xAA, 0xAA, 0, 0, 0, 0, 0xEE}));
	b.clear();
	b.seek(3, 0);
	b.write_uint8(0xDD);
	EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{0, 0, 0, 0xDD}));
	b.clear();
	b.resize(3);
	EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{0, 0, 0}));

	ByteArray r;
	// repeat moves the position forward by the count, just as write does.
	r.repeat(0, 1024 * 1024);
	EXPECT_EQ(r.size(), 1024 * 1024);
	EXPECT_EQ(r.position(), 1024 * 1024);
}

TEST(ByteArrayRead, TextRunningShortIsPaddedWithZeros)
{
	ByteArray a;
	a.write_uint32(10);
	a.write("abcd", 4);
	a.rewind();
	std::string s = a.read_string();
	// The declared length is 10 but only 4 bytes follow, so the result is padded with zeros. The
	// position then moves by the full 4 + 10 = 14, even though the array holds only 8 bytes.
	EXPECT_EQ(s, std::string("abcd\0\0\0\0\0\0", 10));
	EXPECT_EQ(a.position(), 14);
	EXPECT_EQ(a.remain(), 0);
	EXPECT_THROW(a.read_uint8(), ByteError);

	// nothing after the length: zeros, and the position stays after the length
	ByteArray b;
	b.write_uint32(3);
	b.rewind();
	EXPECT_EQ(b.read_string(), std::string(3, '\0'));
	EXPECT_EQ(b.position(), 4);

	// The 4-byte length itself is incomplete, so the read throws and the position stays at 0.
	ByteArray c = FromBytes({5, 0, 0});
	EXPECT_THROW(c.read_string(), ByteError);
	EXPECT_EQ(c.position(), 0);
}

// A declared text length from the wire must not size an allocation far beyond
// the datagram: a small overrun pads, a huge claim is refused.
TEST(ByteArrayRead, HugeDeclaredTextLengthIsRefused)
{
	const int mib = 1024 * 1024;
	struct Case {
		uint32_t declared;
		int present;
		bool refused;
	};
	// A claim is accepted when it exceeds the bytes present by at most 1 MiB. mib + 8 with 8 bytes
	// present is accepted, mib + 9 is refused, and 0x80000000 with no bytes is refused. A refusal
	// leaves the position before the length.
	const Case cases[] = {
		{0xFFFFFFFFu, 8, true},
		{0x80000000u, 0, true},
		{(uint32_t)(mib + 9), 8, true},
		{(uint32_t)(mib + 8), 8, false},
		{(uint32_t)mib, 0, false},
	};
	for (const Case &c : cases) {
		ByteArray a;
		a.write_uint32(c.declared);
		a.repeat('x', c.present);
		a.rewind();
		if (c.refused) {
			EXPECT_THROW(a.read_string(), ByteError) << c.declared;
			EXPECT_EQ(a.position(), 0) << c.declared;
		} else {
			std::string s = a.read_string();
			EXPECT_EQ(s.size(), c.declared);
			EXPECT_EQ(s.substr(0, c.present), std::string(c.present, 'x'));
		}
	}
}

TEST(ByteArrayShape, ClearKeepsOrderAndMoveEmptiesTheSource)
{
	ByteArray a;
	a.endian(ByteArray::BigEndian);
	a.write_uint16(0x0102);
	a.clear();
	EXPECT_EQ(a.size(), 0);
	EXPECT_EQ(a.position(), 0);
	EXPECT_EQ(a.endian(), ByteArray::BigEndian);
	a.write_uint16(0x0102);
	EXPECT_EQ(Bytes(a), (std::vector<uint8_t>{1, 2}));

	// The moved-from array is left empty at position 0. The target keeps the content, position 2
	// and the big-endian order.
	ByteArray b(std::move(a));
	EXPECT_EQ(a.size(), 0);
	EXPECT_EQ(a.position(), 0);
	EXPECT_EQ(b.size(), 2);
	EXPECT_EQ(b.position(), 2);
	EXPECT_EQ(b.endian(), ByteArray::BigEndian);

	ByteArray c;
	c = std::move(b);
	EXPECT_EQ(b.size(), 0);
	EXPECT_EQ(c.size(), 2);

	// assignments of content restart at position 0
	c = std::string("xyz");
	EXPECT_EQ(c.size(), 3);
	EXPECT_EQ(c.position(), 0);
	EXPECT_EQ(c.dump_string(), "xyz");
	c = "hello";
	EXPECT_EQ(c.dump_string(), "hello");
	EXPECT_EQ(c.dump_hex(true), "68 65 6C 6C 6F");
}

TEST(ByteArrayShape, EditingOperations)
{
	ByteArray a("abcdef", 6);
	a.position(2);
	// insert places the bytes at the position and moves the position past them. erase removes
	// bytes from the position onward and returns how many it removed, so erase(100) with 2 bytes
	// left returns 2.
	a.insert("XY", 2);
	EXPECT_EQ(a.dump_string(), "abXYcdef");
	EXPECT_EQ(a.position(), 4);
	EXPECT_EQ(a.erase(2), 2);
	EXPECT_EQ(a.dump_string(), "abXYef");
	EXPECT_EQ(a.erase(100), 2);
	EXPECT_EQ(a.dump_string(), "abXY");

	// push appends at the end and leaves the position alone. pop takes bytes from the end and
	// throws when asked for more than the array holds.
	a.push("!!", 2);
	EXPECT_EQ(a.dump_string(), "abXY!!");
	EXPECT_EQ(a.position(), 4);
	char tail[8] = {0};
	a.pop(tail, 2);
	EXPECT_STREQ(tail, "!!");
	EXPECT_THROW(a.pop(tail, 5), ByteError);

	a << ByteArray::ENDING;
	EXPECT_EQ(a.position(), 4);
	// Whence 1 seeks relative to the position and whence 2 from the end. Seeking 10 back from the
	// end of a 1-byte array stops at 0.
	a.seek(-3, 1);
	EXPECT_EQ(a.position(), 1);
	// TRUNCATE cuts the content at the position, 1 here.
	a << ByteArray::TRUNCATE;
	EXPECT_EQ(a.dump_string(), "a");
	a.seek(-10, 2);
	EXPECT_EQ(a.position(), 0);
	a >> ByteArray::CLEAR;
	EXPECT_EQ(a.size(), 0);
}

namespace {

struct Sample : public System::Marshallable {
	uint16_t id = 0;
	std::string name;
	// Sample fixes little-endian on both sides, whatever order the caller set. That is why a[0] is
	// 0x01 even though the array was set to big-endian.
	void marshal(ByteArray &a) const override
	{
		a.endian(ByteArray::LittleEndian);
		a << id << name;
	}
	void unmarshal(ByteArray &a) override
	{
		a.endian(ByteArray::LittleEndian);
		a >> id >> name;
	}
};

}  // namespace

TEST(Marshallable, RecordSetsItsOwnOrderAndBaseTracesNothing)
{
	Sample out;
	out.id = 0x0201;
	out.name = "probe";
	ByteArray a;
	a.endian(ByteArray::BigEndian);
	out.marshal(a);
	EXPECT_EQ(a[0], 0x01);
	a.rewind();
	a.endian(ByteArray::BigEndian);
	Sample in;
	in.unmarshal(a);
	EXPECT_EQ(in.id, 0x0201);
	EXPECT_EQ(in.name, "probe");

	std::ostringstream os;
	in.trace(os);
	EXPECT_TRUE(os.str().empty());
}

// The free byte-order helpers write exactly the bytes the order names, and
// read them back the same, at any address.
TEST(ByteOrder, HelpersWriteTheNamedOrderAtAnyAddress)
{
	uint8_t buf[1 + 8] = {};
	// Starting at buf + 1 leaves p unaligned, and buf[0] acts as a guard byte for writes before p.
	uint8_t *p = buf + 1;  // not aligned
	using namespace byteorder;
	struct Case {
		int width;
		bool big;
		std::vector<uint8_t> bytes;
	};
	const Case cases[] = {
		{16, false, {0x02, 0x01}},
		{16, true, {0x01, 0x02}},
		{32, false, {0x04, 0x03, 0x02, 0x01}},
		{32, true, {0x01, 0x02, 0x03, 0x04}},
		{64, false, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
		{64, true, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
	};
	for (const Case &c : cases) {
		memset(buf, 0, sizeof buf);
		uint64_t back = 0;
		// The width is negated for big-endian, so each width and order pair gets its own case
		// label.
		switch (c.width * (c.big ? -1 : 1)) {
		case 16: putLe16(p, 0x0102), back = getLe16(p); break;
		case -16: putBe16(p, 0x0102), back = getBe16(p); break;
		case 32: putLe32(p, 0x01020304u), back = getLe32(p); break;
		case -32: putBe32(p, 0x01020304u), back = getBe32(p); break;
		case 64: putLe64(p, 0x0102030405060708ull), back = getLe64(p); break;
		case -64: putBe64(p, 0x0102030405060708ull), back = getBe64(p); break;
		}
		EXPECT_EQ(std::vector<uint8_t>(p, p + c.width / 8), c.bytes) << c.width << (c.big ? " big" : " little");
		EXPECT_EQ(back, c.width == 16 ? 0x0102u : c.width == 32 ? 0x01020304u :
																  0x0102030405060708ull);
		EXPECT_EQ(buf[0], 0) << "wrote before its address";
	}
	// The top bit survives (no sign extension on the way back).
	putLe32(p, 0xFFFFFFFEu);
	EXPECT_EQ(getLe32(p), 0xFFFFFFFEu);
	putBe16(p, 0x8001);
	EXPECT_EQ(getBe16(p), 0x8001u);
}
