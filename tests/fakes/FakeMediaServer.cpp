/*
 * Plays the server side of the media protocol over UDP. Start() opens the main socket and a second
 * one for misaddressed sends, then a thread in Run() reads control records that HandleControl()
 * authenticates, answers, ends sessions with, resends from the history ring for, or stores as
 * quality reports. Test threads call SendVideoFrame() and SendAudio(), which pass each datagram
 * through Emit() to number, keep and impair it, and Transmit() to send it. One mutex, _lock,
 * guards the client, counters, history and held queue, so the receive thread and test threads
 * never interleave inside these steps.
 */
#include "fakes/FakeMediaServer.h"

#include <string.h>

#include <chrono>

#include "source/erasurecode.h"
#include "source/rtpclient.h"
#include "system/byteorder.h"

namespace fakes {

using Brumeway::RtpHeader;
using Brumeway::VideoHeader;

// The seed is mixed into a fixed constant, so each seed gives its own repeatable impairment
// pattern.
FakeMediaServer::FakeMediaServer(uint32_t seed) : _client(AF_INET), _rng(0x9E3779B97F4A7C15ULL ^ seed), _history(HistorySize)
{
}

FakeMediaServer::~FakeMediaServer()
{
	Stop();
}

bool FakeMediaServer::Start(const std::string &password, const std::string &host, int port)
{
	// Stop() first lets Start() be called again; counters, history and sequence numbers are kept
	// as they were.
	Stop();
	if (password.empty()) {
		_digest.clear();
	} else {
		char digest[41];
		hash_sha1sum(password.data(), password.size(), digest);
		_digest = digest;
	}
	if (!_socket.open(port, host.c_str())) return false;
	// The second socket takes any free port; if it cannot open, the main one is closed again so a
	// failed Start() leaves nothing open.
	if (!_wrong.open(0, host.c_str())) {
		_socket.close();
		return false;
	}
	System::PosixAddress local;
	_socket.local(local);
	// Read back from the socket so that port 0 reports the port the system chose.
	_port = local.get_port();
	_stop = false;
	_thread = std::thread(&FakeMediaServer::Run, this);
	return true;
}

void FakeMediaServer::Stop()
{
	// Run() checks _stop between polls of up to 20 ms, so the join waits only for the current poll
	// and batch.
	_stop = true;
	if (_thread.joinable()) _thread.join();
	std::lock_guard<std::mutex> lock(_lock);
	_socket.close();
	_wrong.close();
	_has_client = false;
	_held.clear();
}

void FakeMediaServer::SetImpairment(const MediaImpairment &impairment)
{
	std::lock_guard<std::mutex> lock(_lock);
	_impairment = impairment;
}

void FakeMediaServer::SetWrongSource(bool on)
{
	std::lock_guard<std::mutex> lock(_lock);
	_wrong_source = on;
}

void FakeMediaServer::SetNextSequence(uint16_t sn)
{
	std::lock_guard<std::mutex> lock(_lock);
	_sn = sn;
}

bool FakeMediaServer::HasClient() const
{
	std::lock_guard<std::mutex> lock(_lock);
	return _has_client;
}

bool FakeMediaServer::WaitForClient(int timeout_ms)
{
	std::unique_lock<std::mutex> lock(_lock);
	return _client_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
		[this] { return _has_client; });
}

MediaServerCounters FakeMediaServer::Counters() const
{
	std::lock_guard<std::mutex> lock(_lock);
	return _count;
}

Brumeway::MsgRtpQuality FakeMediaServer::LastQuality() const
{
	std::lock_guard<std::mutex> lock(_lock);
	return _quality;
}

std::string FakeMediaServer::LastRejected() const
{
	std::lock_guard<std::mutex> lock(_lock);
	return _last_rejected;
}

void FakeMediaServer::Run()
{
	std::vector<uint8_t> buffer(65536);
	while (!_stop) {
		if ((_socket.poll(1, 20) & 1) == 0) continue;
		for (;;) {
			System::PosixAddress from(AF_INET);
			// Reads until recv returns a negative count, draining every queued datagram before
			// polling again.
			int n = _socket.recv(buffer.data(), (int)buffer.size(), from);
			if (n < 0) break;
			try {
				HandleControl(buffer.data(), n, from);
			} catch (const System::ByteError &) {
				// a malformed record is dropped
			}
		}
	}
}

void FakeMediaServer::HandleControl(const uint8_t *data, int size, const System::PosixAddress &from)
{
	// Only records with the control header byte, a zero second byte and room for a type are
	// handled; media and short datagrams are ignored.
	if (size < 4 || data[0] != Brumeway::RTP_HEADER_CONTROL || data[1] != 0) return;
	System::ByteArray array(data, size);
	array.endian(System::ByteArray::LittleEndian);
	array.position(2);
	// unmarshal reads from offset 2, the layout Reply() produces by writing the same two leading
	// bytes before marshal.
	uint16_t type = array.peek_uint16();

	std::lock_guard<std::mutex> lock(_lock);
	switch (type) {
	case Brumeway::MSG_RTP_ACTIVE: {
		Brumeway::MsgRtpActive msg;
		msg.unmarshal(array);
		// A wrong digest is counted and only its masked form is kept; no answer is sent.
		if (msg.passwd != _digest) {
			_count.rejected++;
			_last_rejected = Brumeway::MaskSecret(msg.passwd);
			return;
		}
		_count.actives++;
		// Any authenticated sender becomes the client, so a keep-alive from a new address takes
		// over the session.
		_client = from;
		_has_client = true;
		_client_cv.notify_all();
		Brumeway::MsgRtpActiveResp resp;
		resp.status = 0;
		resp.ts = msg.ts;
		Reply(resp, from);
		break;
	}
	case Brumeway::MSG_RTP_FINISH: {
		Brumeway::MsgRtpFinish msg;
		msg.unmarshal(array);
		if (msg.passwd != _digest) {
			_count.rejected++;
			_last_rejected = Brumeway::MaskSecret(msg.passwd);
			return;
		}
		// A finish with the right digest from another address changes nothing and is not counted.
		if (_has_client && from == _client) {
			_count.finishes++;
			_has_client = false;
			_held.clear();
		}
		break;
	}
	case Brumeway::MSG_RTP_REQUEST_PACKET: {
		if (!_has_client || from != _client) return;
		Brumeway::MsgRtpRequestPacket msg;
		msg.unmarshal(array);
		_count.requests++;
		// A slot is sn % 4096, so sn 5 and sn 4101 share one; the later overwrites it and a
		// request for the older counts as unknown. 4096 divides 65536, so the mapping holds across
		// the 16-bit wrap.
		const Kept &kept = _history[msg.sn % HistorySize];
		if (!kept.valid || kept.sn != msg.sn) {
			_count.unknown++;
			return;
		}
		_count.resent++;
		// Resends skip the impairment and leave from whichever socket SetWrongSource() chose.
		Transmit(kept.data);
		break;
	}
	case Brumeway::MSG_RTP_QUALITY: {
		if (!_has_client || from != _client) return;
		Brumeway::MsgRtpQuality msg;
		msg.unmarshal(array);
		_count.qualities++;
		_quality = msg;
		break;
	}
	default:
		break;
	}
}

void FakeMediaServer::Reply(const System::Marshallable &msg, const System::PosixAddress &to)
{
	System::ByteArray out;
	out.write_uint8(Brumeway::RTP_HEADER_CONTROL);
	out.write_uint8(0);
	msg.marshal(out);
	_socket.send(out.data(), out.size(), to);
}

double FakeMediaServer::Random()
{
	// xorshift64*: the same seed gives the same pattern on every machine
	_rng ^= _rng >> 12;
	_rng ^= _rng << 25;
	_rng ^= _rng >> 27;
	// The top 53 bits of the scrambled state, scaled to a value in [0, 1).
	return (double)((_rng * 0x2545F4914F6CDD1DULL) >> 11) / 9007199254740992.0;
}

void FakeMediaServer::SetSendObserver(std::function<void(const uint8_t *data, int size)> observer)
{
	std::lock_guard<std::mutex> lock(_lock);
	_observer = std::move(observer);
}

void FakeMediaServer::Transmit(const std::vector<uint8_t> &data)
{
	// The observer runs before the send while the caller holds _lock, so calling a locking method
	// of the server from it would deadlock.
	if (_observer) _observer(data.data(), (int)data.size());
	NetKit::SocketUdp &out = _wrong_source ? _wrong : _socket;
	out.send(data.data(), (int)data.size(), _client);
}

void FakeMediaServer::Emit(std::vector<uint8_t> &datagram)
{
	uint16_t sn = _sn++;
	// The sequence number goes big-endian into bytes 6 and 7 and wraps from 65535 to 0.
	byteorder::putBe16(&datagram[6], sn);

	// Kept before any impairment, so a dropped or held datagram can still be resent on request.
	Kept &kept = _history[sn % HistorySize];
	kept.valid = true;
	kept.sn = sn;
	kept.data = datagram;
	_count.media++;

	// Datagrams held back go out once enough later ones have passed them.
	auto release = [this]() {
		for (size_t i = 0; i < _held.size();) {
			if (--_held[i].countdown <= 0) {
				Transmit(_held[i].data);
				_held.erase(_held.begin() + (long)i);
			} else {
				i++;
			}
		}
	};

	// Draws come in the order loss, reorder, depth, duplicate; changing that order or the number
	// of draws changes the pattern a seed gives.
	if (Random() < _impairment.loss) {
		_count.dropped++;
		// Returning before release() means a dropped datagram does not advance the countdown of
		// held ones.
		return;
	}
	if (Random() < _impairment.reorder) {
		_count.reordered++;
		int depth = _impairment.reorder_depth < 1 ? 1 : _impairment.reorder_depth;
		// Countdown is 1 to depth: with depth 3 and a draw of 0.5 it is 2, so it goes out after
		// the second later datagram that is sent.
		_held.push_back(Held{datagram, 1 + (int)(Random() * depth)});
		return;
	}
	Transmit(datagram);
	if (Random() < _impairment.duplicate) {
		_count.duplicated++;
		Transmit(datagram);
	}
	// Countdowns drop once per datagram sent here, a duplicate not counting twice; a held one with
	// countdown 1 leaves right after the next.
	release();
}

void FakeMediaServer::Flush()
{
	std::lock_guard<std::mutex> lock(_lock);
	for (const Held &h : _held) {
		// Without a client the held datagrams are discarded, not sent.
		if (_has_client) Transmit(h.data);
	}
	_held.clear();
}

int FakeMediaServer::BuildVideoFrame(const std::vector<uint8_t> &frame, int percentage,
	int shard_payload, uint8_t flags, uint32_t number, uint16_t first_seq,
	std::vector<std::vector<uint8_t>> &datagrams)
{
	using namespace Brumeway;
	datagrams.clear();
	if (shard_payload < 1 || percentage < 0 || percentage > 255) return -1;
	int length = (int)frame.size();
	// Data shards, rounded up and at least 1: a 3000-byte frame with 1400-byte shards gives D = 3
	// with sizes 1400, 1400 and 200; an empty frame gives one empty shard.
	int D = length <= 0 ? 1 : (length + shard_payload - 1) / shard_payload;
	int P = fec_parity_shards(D, percentage);
	int S = D + P;
	int bs = VIDEO_HEADER_SIZE + shard_payload;
	// Limits beyond which the frame is refused: 1023 data shards, 1024 in all, and 4112 bytes per
	// datagram.
	if (D > 1023 || S > 1024 || bs + RTP_HEADER_SIZE > 4112) return -1;

	// Whole shard areas: VideoHeader, payload, zero padding.
	std::vector<std::vector<uint8_t>> area((size_t)S, std::vector<uint8_t>((size_t)bs, 0));
	std::vector<int> sizes((size_t)S, bs - VIDEO_HEADER_SIZE);
	for (int i = 0; i < D; i++) {
		int offset = i * shard_payload;
		int size = length - offset;
		if (size > shard_payload) size = shard_payload;
		if (size < 0) size = 0;
		VideoHeader vh;
		vh.frame = number;
		vh.flags = flags;
		vh.size = (uint16_t)size;
		vh.fec_info = fec_make_info(D, i, percentage);
		System::ByteArray head;
		vh.marshal(head);
		memcpy(area[(size_t)i].data(), head.data(), VIDEO_HEADER_SIZE);
		if (size > 0) memcpy(area[(size_t)i].data() + VIDEO_HEADER_SIZE, frame.data() + offset, (size_t)size);
		sizes[(size_t)i] = size;
	}
	// Parity is computed over whole zero-padded areas, headers included, so every shard is bs
	// bytes long for the encoder.
	if (P > 0) {
		ErasureCode ec;
		if (ec.init(D, P) != 0) return -1;
		std::vector<uint8_t *> shards((size_t)S);
		for (int i = 0; i < S; i++) shards[(size_t)i] = area[(size_t)i].data();
		if (ec.encode(shards.data(), bs) != 0) return -1;
		// The client rewrites exactly these two fields of a rebuilt shard,
		// so parity shards may carry their own values there.
		for (int i = D; i < S; i++) {
			System::ByteArray fields;
			fields.endian(System::ByteArray::LittleEndian);
			fields.write_uint32(number);
			fields.write_uint32(fec_make_info(D, i, percentage));
			// The frame number goes to offset 4 and the fec info to offset 12 of each parity
			// shard, little-endian.
			memcpy(area[(size_t)i].data() + 4, fields.data(), 4);
			memcpy(area[(size_t)i].data() + 12, fields.data() + 4, 4);
		}
	}

	for (int i = 0; i < S; i++) {
		RtpHeader header;
		header.header = RTP_HEADER_MEDIA;
		header.type = RTP_TYPE_VIDEO;
		header.seq = (uint16_t)(first_seq + i);
		header.bs = (uint16_t)bs;
		System::ByteArray out;
		header.marshal(out);
		// Data shards are sent trimmed to header plus real size; parity shards carry all bs bytes.
		out.write(area[(size_t)i].data(), (i < D) ? VIDEO_HEADER_SIZE + sizes[(size_t)i] : bs);
		datagrams.emplace_back(out.data(), out.data() + out.size());
	}
	return 0;
}

int64_t FakeMediaServer::SendVideoFrame(const std::vector<uint8_t> &frame, int percentage,
	int shard_payload, uint8_t flags)
{
	std::lock_guard<std::mutex> lock(_lock);
	if (!_has_client) return -1;
	std::vector<std::vector<uint8_t>> datagrams;
	if (BuildVideoFrame(frame, percentage, shard_payload, flags, _frame, _video_seq, datagrams) != 0)
		return -1;
	for (std::vector<uint8_t> &d : datagrams) Emit(d);
	// Advances by the shard count so the next frame continues the shard numbering.
	_video_seq = (uint16_t)(_video_seq + datagrams.size());
	return _frame++;
}

int64_t FakeMediaServer::SkipVideoFrame()
{
	std::lock_guard<std::mutex> lock(_lock);
	return _frame++;
}

int FakeMediaServer::SendAudio(const std::vector<uint8_t> &payload)
{
	std::lock_guard<std::mutex> lock(_lock);
	if (!_has_client) return -1;
	RtpHeader header;
	header.header = Brumeway::RTP_HEADER_MEDIA;
	header.type = Brumeway::RTP_TYPE_AUDIO;
	header.seq = _audio_seq++;
	header.bs = (uint16_t)payload.size();
	System::ByteArray out;
	header.marshal(out);
	out.write(payload.data(), (int)payload.size());
	std::vector<uint8_t> datagram(out.data(), out.data() + out.size());
	Emit(datagram);
	return header.seq;
}

}  // namespace fakes
