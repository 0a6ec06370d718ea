// Forward error correction of Rudp packets: outgoing packets are grouped k
// at a time and followed by n - k parity packets of the Vandermonde codec;
// the receiver delivers data packets as they come and rebuilds the missing
// ones of a group once any k of its n packets are in.
#ifndef NETCORE_RUDP_FEC_H
#define NETCORE_RUDP_FEC_H

#include <memory>
#include <vector>

#include "module/rs.h"
#include "network/TraceLog.h"
#include "rudp/packetbuffer.h"

namespace Rudp {

// A protection layer between a session's carriers and its datagrams.
class Transmission {
public:
	// a protected packet to send
	typedef void (*OutputFn)(std::unique_ptr<ProtocolPacket> packet, void *owner);
	// a message recovered from the network, with its source number
	typedef void (*InputFn)(std::unique_ptr<ProtocolPacket> packet, IUINT32 source, void *owner);

	virtual ~Transmission() {}

	// a packet received from the peer
	virtual void input(std::unique_ptr<ProtocolPacket> packet) = 0;
	// a packet to protect and send
	virtual void output(std::unique_ptr<ProtocolPacket> packet) = 0;
	virtual void update(IUINT32 now) = 0;
	virtual int kind() const = 0;
	// 0, or -1 when the option is refused
	virtual int set_option(int id, int value) = 0;
	// the value, or -1 for an unknown option
	virtual int get_option(int id) const = 0;

	void set_output(OutputFn fn, void *owner)
	{
		_output = fn;
		_output_owner = owner;
	}
	void set_input(InputFn fn, void *owner)
	{
		_input = fn;
		_input_owner = owner;
	}

protected:
	OutputFn _output = nullptr;
	void *_output_owner = nullptr;
	InputFn _input = nullptr;
	void *_input_owner = nullptr;
};

class FecTransmission : public Transmission {
public:
	enum {
		KIND = 11,
		KIND_CHECKED = 0xED,
		KIND_UNCHECKED = 0xEC,
		KIND_PLAIN = 0x13,
		HEADER_SIZE = 11,  // kind, seq, isrc, index/k/n
		CHECKSUM_SIZE = 2,
		SEND_SLOT_SIZE = 2068,
		RECV_SLOT_SIZE = 2064,
		WINDOW = 48,
		MAX_SHARDS = 15,  // k and n travel in 4 bits
		OPT_DELIVERED = 0x110B,
		OPT_RECOVERED = 0x110C,
		TRACE_DROP = 1,
		TRACE_PACK = 1024,
	};

	explicit FecTransmission(NetKit::Trace *trace = nullptr);
	virtual ~FecTransmission();

	FecTransmission(const FecTransmission &) = delete;
	FecTransmission &operator=(const FecTransmission &) = delete;

	void input(std::unique_ptr<ProtocolPacket> packet) override;
	void output(std::unique_ptr<ProtocolPacket> packet) override;
	void update(IUINT32 now) override {}
	int kind() const override { return KIND; }
	int set_option(int id, int value) override;
	int get_option(int id) const override;

	// current code; 0 / 0 when none
	int k() const { return _code ? _code->k : 0; }
	int n() const { return _code ? _code->n : 0; }

private:
	struct Code {
		int k;
		int n;
		RSVAND *codec;
		double redundancy() const { return 1.0 - (double)k / (double)n; }
	};
	struct Slot {
		bool used = false;
		bool delivered = false;
		bool parity = false;
		bool checked = true;  // data body carries an inner checksum
		IUINT32 seq = 0;
		IUINT32 isrc = 0;
		int index = 0;
		int k = 0;
		int n = 0;
		std::vector<unsigned char> body;
	};

	Code *find_code(int k, int n);
	int set_code(int k, int n);
	void choose_dynamic();
	void emit(IUINT32 seq, IUINT32 isrc, int index, const unsigned char *body, size_t size);
	void emit_plain(const ProtocolPacket &packet);
	Slot &slot_of(IUINT32 seq) { return _window[seq % WINDOW]; }
	bool holds(const Slot &slot, IUINT32 seq) const { return slot.used && slot.seq == seq; }
	// the message inside a data body, or false when the body is malformed
	bool open_body(const unsigned char *body, size_t size, size_t &offset, size_t &length,
		bool checked) const;
	void deliver(Slot &slot, bool recovered);
	void try_decode(IUINT32 group, int k, int n, bool checked);
	void deliver_sorted(IUINT32 newest_group, int n);
	void trace_drop(const char *what, const unsigned char *data, size_t size);

	NetKit::Trace *_trace;
	bool _enable = true;
	bool _checksum = true;
	bool _sorted = false;
	bool _dynamic = false;
	double _lostrate = 0.2;

	std::vector<std::unique_ptr<Code>> _codes;  // in increasing redundancy
	Code *_code = nullptr;

	// sending
	IUINT32 _seq = 0;
	IUINT32 _group_start = 0;
	IUINT32 _source = 0;
	size_t _longest = 0;
	std::vector<std::vector<unsigned char>> _send_slots;

	// receiving
	bool _window_set = false;
	IUINT32 _window_end = 0;  // one past the newest seq covered
	Slot _window[WINDOW];
	bool _sorted_set = false;
	IUINT32 _next_sorted = 0;
	IUINT32 _delivered = 0;
	IUINT32 _recovered = 0;
};

}

#endif
