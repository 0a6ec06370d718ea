// BandWidthMsg: the probe's command records and the constants of its
// datagrams. Every datagram starts with the letters "BAND" and a u16 id;
// all fields are little-endian.
#ifndef NETCORE_TOOLS_BANDWIDTHMSG_H
#define NETCORE_TOOLS_BANDWIDTHMSG_H

#include <stdint.h>

#include <ostream>
#include <string>

#include "system/system.h"

namespace Brumeway {

// "BAND" read as a little-endian u32.
const uint32_t FixedHeader = 0x444E4142;

// Id of the payload datagrams of a burst (they have no record type).
const uint16_t PayloadId = 0x7777;

// Length of a server tick.
const int PeriodInMs = 5;


//---------------------------------------------------------------------
// MsgPing: round-trip probe, echoed unchanged by the server
//---------------------------------------------------------------------
class MsgPing : public System::Marshallable {
public:
	enum {
		MID = 0x2001
	};

	uint32_t timestamp;
	std::string payload;

	MsgPing() : timestamp(0) {}
	MsgPing(uint32_t timestamp, const std::string &payload) : timestamp(timestamp), payload(payload) {}

	void marshal(System::ByteArray &array) const override
	{
		array.endian(System::ByteArray::LittleEndian);
		array.write_uint16(MID);
		array.write_uint32(timestamp);
		array.write_string(payload);
	}

	void unmarshal(System::ByteArray &array) override
	{
		array.endian(System::ByteArray::LittleEndian);
		if (array.read_uint16() != MID)
			throw System::ByteError("MsgPing: message type mismatch");
		timestamp = array.read_uint32();
		payload = array.read_string();
	}

	~MsgPing() override {}

	void trace(std::ostream &os) const override
	{
		os << "MsgPing(timestamp=" << timestamp << ", payload=" << payload << ")";
	}
};


//---------------------------------------------------------------------
// MsgTaskInit: asks the server for a burst of payload datagrams
//---------------------------------------------------------------------
class MsgTaskInit : public System::Marshallable {
public:
	enum {
		MID = 0x2003
	};

	uint32_t version;
	uint32_t packet_size;
	uint32_t packet_count;
	uint32_t repeat;
	std::string sign;

	MsgTaskInit() : version(0), packet_size(0), packet_count(0), repeat(0) {}
	MsgTaskInit(uint32_t version, uint32_t packet_size, uint32_t packet_count,
		uint32_t repeat, const std::string &sign) : version(version), packet_size(packet_size), packet_count(packet_count),
													repeat(repeat), sign(sign) {}

	void marshal(System::ByteArray &array) const override
	{
		array.endian(System::ByteArray::LittleEndian);
		array.write_uint16(MID);
		array.write_uint32(version);
		array.write_uint32(packet_size);
		array.write_uint32(packet_count);
		array.write_uint32(repeat);
		array.write_string(sign);
	}

	void unmarshal(System::ByteArray &array) override
	{
		array.endian(System::ByteArray::LittleEndian);
		if (array.read_uint16() != MID)
			throw System::ByteError("MsgTaskInit: message type mismatch");
		version = array.read_uint32();
		packet_size = array.read_uint32();
		packet_count = array.read_uint32();
		repeat = array.read_uint32();
		sign = array.read_string();
	}

	~MsgTaskInit() override {}

	void trace(std::ostream &os) const override
	{
		os << "MsgTaskInit(version=" << version << ", packet_size=" << packet_size
		   << ", packet_count=" << packet_count << ", repeat=" << repeat
		   << ", sign=" << sign << ")";
	}
};


}  // namespace Brumeway

#endif
