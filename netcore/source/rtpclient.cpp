#include "source/rtpclient.h"

#include <string.h>

#include <exception>
#include <memory>

namespace Brumeway {

static IUINT32 DefaultClock(void *)
{
	return iclock();
}

std::string MaskSecret(const std::string &secret)
{
	if (secret.empty()) return "(empty)";
	return secret.substr(0, 4) + "****";
}

RtpClient::RtpClient() : _trace(&NetKit::Trace::Global), _remote(AF_INET), _now(0),
						 _clock(DefaultClock), _clock_user(NULL), _connected(false), _active(false),
						 _nack(true), _defer_requests(false), _repeat(2), _max_gap(50), _quality_interval(200),
						 _count(0), _base(0), _window(4000), _epoch(0), _snapshot_ts(0), _oversized(0), _changed(Batch)
{
	_pool = std::make_shared<RtpPacketPool>((int)MaxDatagram, (int)PoolKeep);
	_table.resize(65536, Entry{0, 0, false, false});
	_requests.reserve(RequestsKept);
	_accepted.reserve(Batch);
	for (RawBytes *&array : _arrays) array = nullptr;
	table_clear();
}

void RtpClient::table_clear()
{
	if (++_epoch == 0) {
		for (Entry &e : _table) e.epoch = 0;
		_epoch = 1;
	}
}

RtpClient::~RtpClient()
{
	finish();
}

void RtpClient::set_clock(Clock clock, void *user)
{
	_clock = clock ? clock : DefaultClock;
	_clock_user = clock ? user : NULL;
}

bool RtpClient::connect(const char *host, int port, const char *password)
{
	finish();
	_socket.close();

	System::PosixAddress remote(AF_INET);
	if (host == NULL || remote.set_ip_text(host) != 0) return false;
	remote.set_port(port);

	if (!_socket.open("0.0.0.0", 0)) return false;
	_socket.set_buffer(1024 * 1024, 1024 * 1024);
	_socket.set_buffer(2 * 1024 * 1024, 0);
	_socket.set_buffer(4 * 1024 * 1024, 0);

	// Storage for the first frames is made now, not while they arrive.
	_pool->prepare(PoolPrepared);

	_remote = remote;
	_connected = true;
	_now = clock();
	_count = 0;
	_base = 0;
	_window = 2000;
	_active = false;
	_counters = Counters();
	_snapshot = Counters();
	_snapshot_ts = _now;
	_rto.reset();

	if (password == NULL || password[0] == 0) {
		_passwd.clear();
	} else {
		char digest[41];
		hash_sha1sum(password, strlen(password), digest);
		_passwd = digest;
	}

	MsgRtpActive active;
	active.ts = _now;
	send_signed(active);
	send_signed(active);

	_keepalive.start(250);
	if (_quality_interval < 10) _quality_interval = 10;
	_quality_check.start((IUINT32)_quality_interval);
	_analyzer.reset();

	if (_trace->available(TraceConnect)) {
		_trace->out(TraceConnect, "[rtp] connect to %s:%d", host, port);
		_trace->out(TraceConnect, "[rtp] passwd=%s", MaskSecret(_passwd).c_str());
	}
	return true;
}

void RtpClient::finish()
{
	if (_active) {
		MsgRtpFinish msg;
		msg.ts = _now;
		send_signed(msg);
		send_signed(msg);
		if (_trace->available(TraceConnect))
			_trace->out(TraceConnect, "[rtp] request finish");
	}
	_socket.close();
	_remote = System::PosixAddress(AF_INET);
	clear_queue();
	_requests.clear();
	// The read slots' storage goes back to the pool too.
	for (std::unique_ptr<RtpPacket> &slot : _batch) slot.reset();
	_changed = Batch;
	table_clear();
	_keepalive.stop();
	_connected = false;
	_count = 0;
	_base = 0;
	_window = 2000;
	_active = false;
}

void RtpClient::update()
{
	size_t queued = _queued.load(std::memory_order_acquire);
	if (!_connected) return;
	flush_requests();

	// With nothing queued the read itself waits (up to the socket's
	// ReceiveWaitMs) for the first datagram and takes whatever else is
	// there: one system call a wake-up, no poll before it. The clock is
	// read once a poll: after the wait when one ended with data, else
	// before the read (or after a wait that timed out).
	bool wait = queued == 0;
	if (!wait) _now = clock();
	int read = read_waiting(wait);
	if (wait && read == 0) _now = clock();

	if (_keepalive.check(_now)) {
		MsgRtpActive active;
		active.ts = _now;
		send_signed(active);
		if (_trace->available(TraceRequest) && _trace->available(TraceActive))
			_trace->out(TraceRequest, "[rtp] request active command");
	}

	NetKit::SocketUdp::statistic s;
	_socket.stat(s);
	_counters.in_count = s.in_count;
	_counters.in_size = s.in_size;
	_counters.in_data = s.in_data;
	if (_quality_check.check(_now)) report();
}

int RtpClient::read_waiting(bool wait)
{
	System::PosixAddress *from = _from;
	// Every waiting datagram is read while the pool has storage to spare.
	// Once it runs dry and ReadBudget datagrams are in, the poll ends: under
	// a flood the owner gets to take the packets (their storage goes back
	// to the pool) instead of the queue growing on fresh memory while the
	// socket never runs dry. The rest is read by the next poll, which does
	// not wait.
	int read = 0;
	for (;;) {
		int count = Batch;
		// The slots whose packets went to the queue get the pool's next
		// ones, all in one call. Only the slots the last read used can be
		// empty.
		RtpPacket *fresh[Batch];
		int empty = 0;
		for (int i = 0; i < _changed; i++)
			if (!_batch[i]) empty++;
		if (empty > 0) {
			_pool->make(fresh, empty);
			for (int i = 0, k = 0; i < _changed; i++) {
				if (_batch[i]) continue;
				_batch[i].reset(fresh[k++]);
				_arrays[i] = &_batch[i]->data;
			}
		}
		int n = _socket.recv_batch(_arrays, from, count, wait, _changed);
		if (n <= 0) {
			_changed = 0;
			break;
		}
		// Only the slots read into may get new packets before the next read.
		_changed = n;
		if (wait) {
			// time went by while this thread slept
			_now = clock();
			wait = false;
		}
		read += n;
		for (int i = 0; i < n; i++) {
			// Only the server may feed the queue or the round trip.
			if (from[i] != _remote) {
				_counters.foreign++;
				continue;
			}
			if (_batch[i]->size() < 4) continue;
			try {
				input(_batch[i]);
			} catch (const std::exception &) {
				_counters.malformed++;
			}
		}
		publish();
		if (n < count) break;
		if (read >= ReadBudget && _pool->idle() < (int)Batch) break;
	}
	return read;
}

void RtpClient::input(std::unique_ptr<RtpPacket> &slot)
{
	System::ByteArray &datagram = slot->data;
	const uint8_t *data = datagram.data();
	int size = datagram.size();

	if (data[0] == RTP_HEADER_MEDIA) {
		// The slot's packet came from the pool with no headers, or held
		// only control records since: nothing to forget first.
		std::unique_ptr<RtpPacket> packet(std::move(slot));
		packet->read_rtp_header();
		// A video shard must at least hold its VideoHeader.
		if (packet->rtp.type == RTP_TYPE_VIDEO && size < VIDEO_PAYLOAD_OFFSET) {
			_counters.malformed++;
			return;
		}
		track(packet.release());
		return;
	}

	if (data[0] != RTP_HEADER_CONTROL || data[1] != 0) return;
	datagram.endian(System::ByteArray::LittleEndian);
	datagram.position(2);
	if (datagram.peek_uint16() != MSG_RTP_ACTIVE_RESP) return;

	MsgRtpActiveResp resp;
	resp.unmarshal(datagram);
	// An echoed time stamp ahead of the clock or over a minute old is no
	// round trip of ours: the sample is refused, the answer still counts.
	int32_t sample = (int32_t)(_now - resp.ts);
	if (sample >= 0 && sample <= System::TimeRTO::MaxSample) {
		_rto.update(sample < 1 ? 1 : sample);
		_counters.rtt = (uint32_t)_rto.rtt();
	}
	if (!_active) {
		_keepalive.start(2500);
		_active = true;
	}
	if (_trace->available(TraceRtt))
		_trace->out(TraceRtt, "[rtp] rtt update: %d/%d ms", (int)_rto.rtt(), (int)_rto.rto());
}

void RtpClient::track(RtpPacket *raw)
{
	std::unique_ptr<RtpPacket> packet(raw);
	uint16_t a = packet->rtp.sn;
	if (_trace->available(TraceInput))
		_trace->out(TraceInput, "[rtp] input packet sn=%u", (unsigned)a);

	if (_count > 0) {
		int w = 2 * (int)_window;
		if (w > 16384) w = 16384;
		int d = (int16_t)(uint16_t)(a - _base);
		if (d > w || d < -w) {
			_count = 0;
			table_clear();
		}
	}

	if (_count == 0) {
		_base = a;
		table_set(a, false, true);
		_count = 1;
		output(packet.release());
		return;
	}

	_count++;
	int d = (int16_t)(uint16_t)(a - _base);

	if (d <= 0) {
		if (d + (int)_window < 0) return;
		if (table_has(a)) {
			if (_table[a].received) return;
			_table[a].received = true;
		} else {
			// Remember it, so another copy is dropped as a duplicate.
			table_set(a, false, true);
		}
		output(packet.release());
		_counters.saved++;
		return;
	}

	int gap = d - 1;
	if (gap < _max_gap) {
		for (int i = 1; i <= gap; i++) {
			uint16_t sn = (uint16_t)(_base + i);
			table_set(sn, true, false);
			if (_nack) {
				if (_defer_requests) {
					if (_requests.size() >= (size_t)RequestsKept) flush_requests();
					_requests.push_back(sn);
				} else {
					MsgRtpRequestPacket request;
					request.sn = sn;
					send_message(request, _repeat);
				}
				if (_trace->available(TraceRequest))
					_trace->out(TraceRequest, "[rtp] request packet sn=%u", (unsigned)sn);
			}
		}
	}
	while ((int16_t)(uint16_t)(a - _base) > 0) {
		table_erase((uint16_t)(_base - _window));
		_base++;
	}
	table_set(a, false, true);
	output(packet.release());
	_counters.lost += (uint64_t)gap;
	_counters.recv++;
}

void RtpClient::output(RtpPacket *packet)
{
	_accepted.push_back(packet);
	if (_trace->available(TraceOutput))
		_trace->out(TraceOutput, "[rtp] output packet sn=%u", (unsigned)packet->rtp.sn);
}

void RtpClient::publish()
{
	if (_accepted.empty()) return;
	System::CriticalScope lock(_queue_lock);
	for (RtpPacket *packet : _accepted) _queue.push_back(packet);
	_accepted.clear();
	_queued.store(_queue.size(), std::memory_order_release);
}

int RtpClient::recv(void *buffer)
{
	System::CriticalScope lock(_queue_lock);
	if (_queue.empty()) return -1;
	RtpPacket *packet = _queue.front();
	int size = packet->size();
	if (size > MaxDatagram) {
		_queue.pop_front();
		_queued.store(_queue.size(), std::memory_order_release);
		drop_oversized(packet);
		return -2;
	}
	if (buffer == NULL) return size;
	_queue.pop_front();
	_queued.store(_queue.size(), std::memory_order_release);
	if (size > 0) memcpy(buffer, packet->data.data(), (size_t)size);
	delete packet;
	return size;
}

int RtpClient::take(RtpPacket **out)
{
	*out = nullptr;
	System::CriticalScope lock(_queue_lock);
	if (_queue.empty()) return -1;
	RtpPacket *packet = _queue.pop_front();
	_queued.store(_queue.size(), std::memory_order_release);
	if (drop_oversized(packet)) return -2;
	*out = packet;
	return packet->size();
}

int RtpClient::take(RtpPacket **out, int count, int *dropped)
{
	int taken = 0;
	System::CriticalScope lock(_queue_lock);
	while (taken < count && !_queue.empty()) {
		RtpPacket *packet = _queue.pop_front();
		if (drop_oversized(packet)) {
			if (dropped) (*dropped)++;
			continue;
		}
		out[taken++] = packet;
	}
	_queued.store(_queue.size(), std::memory_order_release);
	return taken;
}

bool RtpClient::drop_oversized(RtpPacket *packet)
{
	int size = packet->size();
	if (size <= MaxDatagram) return false;
	_oversized++;
	if (_trace->available(TraceConnect))
		_trace->out(TraceConnect, "[rtp] drop packet sn=%u: %d bytes exceed %d", (unsigned)packet->rtp.sn,
			size, (int)MaxDatagram);
	delete packet;
	return true;
}

int RtpClient::pending()
{
	System::CriticalScope lock(_queue_lock);
	return (int)_queue.size();
}

uint64_t RtpClient::oversized()
{
	System::CriticalScope lock(_queue_lock);
	return _oversized;
}

void RtpClient::clear_queue()
{
	for (RtpPacket *packet : _accepted) delete packet;
	_accepted.clear();
	System::CriticalScope lock(_queue_lock);
	while (!_queue.empty()) delete _queue.pop_front();
	_queued.store(0, std::memory_order_release);
}

void RtpClient::report()
{
	int interval = _quality_interval < 1 ? 1 : _quality_interval;

	uint64_t lost = _counters.lost - _snapshot.lost;
	uint64_t recv = _counters.recv - _snapshot.recv;
	uint64_t saved = _counters.saved - _snapshot.saved;
	uint64_t in_count = _counters.in_count - _snapshot.in_count;
	uint64_t in_size = _counters.in_size - _snapshot.in_size;
	uint64_t in_data = _counters.in_data - _snapshot.in_data;
	_snapshot = _counters;

	// Per second of the time that passed since the snapshot: a late poll
	// makes a longer period, not a higher rate. A rate past what the field
	// holds reads as its largest value.
	int32_t elapsed = (int32_t)(_now - _snapshot_ts);
	_snapshot_ts = _now;
	if (elapsed < 1) elapsed = 1;
	uint64_t bandwidth = in_data * 1000 / (uint64_t)elapsed;
	_counters.bandwidth = bandwidth > UINT32_MAX ? UINT32_MAX : (uint32_t)bandwidth;
	if (in_count > 0) {
		_counters.lost_rate = (uint32_t)(lost * 10000 / in_count);
		_counters.save_rate = (uint32_t)(saved * 10000 / in_count);
	} else {
		_counters.lost_rate = 0;
		_counters.save_rate = 0;
	}

	_quality.interval = (uint32_t)interval;
	_quality.pkt_recv = (uint32_t)recv;
	_quality.pkt_lost = (uint32_t)lost;
	_quality.pkt_saved = (uint32_t)saved;
	_quality.recv_size = (uint32_t)in_size;
	_quality.recv_data = (uint32_t)in_data;
	_quality.rtt = (uint32_t)_rto.rtt();
	_quality.lost_rate = _counters.lost_rate;
	_quality.save_rate = _counters.save_rate;
	_quality.bandwidth = _counters.bandwidth;

	_analyzer.input(_quality);
	send_message(_quality);
}

void RtpClient::flush_requests()
{
	if (_requests.empty()) return;
	if (_repeat > 0) {
		// Every request is a datagram of its own, as always; they leave
		// together, each `repeat` times in a row, in one system call.
		System::CriticalScope lock(_send_lock);
		_send_buffer.clear();
		int size = 0;
		for (uint16_t sn : _requests) {
			MsgRtpRequestPacket request;
			request.sn = sn;
			_send_buffer.write_uint8(RTP_HEADER_CONTROL);
			_send_buffer.write_uint8(0);
			request.marshal(_send_buffer);
			if (size == 0) size = _send_buffer.size();
		}
		_socket.send_each(_send_buffer.data(), size, (int)_requests.size(), _remote, _repeat);
	}
	_requests.clear();
}

void RtpClient::send_signed(MsgRtpSigned &msg)
{
	msg.passwd = _passwd;
	msg.sign = _sign;
	send_message(msg);
}

void RtpClient::send_message(const System::Marshallable &msg, int copies)
{
	if (copies <= 0) return;
	System::CriticalScope lock(_send_lock);
	_send_buffer.clear();
	_send_buffer.write_uint8(RTP_HEADER_CONTROL);
	_send_buffer.write_uint8(0);
	msg.marshal(_send_buffer);
	if (copies == 1) _socket.send(_send_buffer.data(), _send_buffer.size(), _remote);
	else _socket.send_copies(_send_buffer.data(), _send_buffer.size(), _remote, copies);
}

}
