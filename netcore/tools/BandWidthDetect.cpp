#include "tools/BandWidthDetect.h"

#include <ctype.h>
#include <ifaddrs.h>
#include <string.h>

#include <exception>
#include <string>

#include "source/BrumeBasic.h"
#include "system/inetbase.h"

namespace Brumeway {

uint32_t ProbeClockDefault() { return iclock(); }

namespace {

const int ReceiveBufferSize = 1024 * 1024;
const int PayloadTemplateZeros = 1024 * 1024;
const int PayloadHeaderSize = 10;
const int ChannelWarning = 2;

void WarnInvalidPacket(const std::exception &e)
{
	if (TraceCheck(ChannelWarning))
		Trace(ChannelWarning, "[warning] invalid udp detect packet: %s", e.what());
}

// Build the datagram "BAND" + record into the reused send array.
void BuildCommand(System::ByteArray &array, const System::Marshallable &msg)
{
	array.clear();
	array.endian(System::ByteArray::LittleEndian);
	array.write("BAND", 4);
	msg.marshal(array);
}

// Steps 1 to 3 of sorting a received datagram: the id, or -1 to ignore it.
// The position is left at 4, just before the id.
int SortDatagram(System::ByteArray &array)
{
	if (array.size() <= 5) return -1;
	if (array.read_uint32() != FixedHeader) return -1;
	return array.peek_uint16();
}

// Ask for ever larger socket buffers; the largest the system grants stays.
void AskBuffers(NetKit::SocketUdp &sock)
{
	for (int mb = 1; mb <= 8; mb *= 2)
		sock.set_buffer(mb * 1024 * 1024, mb * 1024 * 1024);
}

// A bind address must be a valid IPv4 or IPv6 address or a host name that
// resolves: text that parses to nothing must not end up bound to every
// interface or to the broadcast address.
bool ValidBindAddress(const char *text)
{
	unsigned char ip[16];
	if (strchr(text, ':')) return isockaddr_pton(AF_INET6, text, ip) == 0;
	bool dotted = true;
	for (const char *p = text; *p; p++) {
		if (!(isdigit((unsigned char)*p) || *p == '.')) dotted = false;
	}
	if (dotted) return isockaddr_pton(AF_INET, text, ip) == 0;
	struct sockaddr_in a;
	memset(&a, 0, sizeof(a));
	a.sin_family = AF_INET;
	return isockaddr_set_ip_text((struct sockaddr *)&a, text) == 0;
}

// A text field may declare more bytes than the datagram carries (the reader
// pads them with zeros); such a record is refused rather than echoed grown.
void RequireCarried(const System::ByteArray &array, int start, size_t fixed, size_t text)
{
	if ((size_t)(array.size() - start) < fixed + text)
		throw System::ByteError("ByteArray: require more data");
}

// Receives one datagram into the array: bytes 0 to its length, position 0,
// little-endian. The raw buffer keeps the array from being regrown (and its
// growth zeroed) to the full receive size for every datagram.
int ReceiveInto(NetKit::SocketUdp &sock, std::vector<uint8_t> &raw,
	System::ByteArray &array, System::PosixAddress &source)
{
	if (raw.size() < (size_t)ReceiveBufferSize) raw.resize(ReceiveBufferSize);
	int hr = sock.recv(raw.data(), ReceiveBufferSize, source);
	if (hr < 0) return hr;
	array.clear();
	array.write(raw.data(), hr);
	array.position(0);
	array.endian(System::ByteArray::LittleEndian);
	return hr;
}

// The addresses of this machine's interfaces, each with port 0.
void ListInterfaceAddresses(std::vector<System::PosixAddress> &list)
{
	list.clear();
	struct ifaddrs *all = NULL;
	if (getifaddrs(&all) != 0) return;
	for (struct ifaddrs *ifa = all; ifa; ifa = ifa->ifa_next) {
		if (ifa->ifa_addr == NULL) continue;
		if (ifa->ifa_addr->sa_family != AF_INET && ifa->ifa_addr->sa_family != AF_INET6) continue;
		System::PosixAddress address(ifa->ifa_addr);
		address.set_port(0);
		list.push_back(address);
	}
	freeifaddrs(all);
}

// Adds to a bucket what it earned since it was last filled, at per_second,
// up to full.
void Refill(int64_t &tokens, uint32_t &filled, uint32_t now, int64_t per_second, int64_t full)
{
	int32_t elapsed = (int32_t)(now - filled);
	if (elapsed <= 0) return;
	filled = now;
	tokens += (int64_t)elapsed * per_second / 1000;
	if (tokens > full) tokens = full;
}

// Loopback and unspecified addresses: whatever is sent to them stays on
// this machine (Linux gives all of 127.0.0.0/8 to the loopback device).
bool AlwaysLocal(const System::PosixAddress &address)
{
	unsigned char ip[16] = {0};
	address.get_ip(ip);
	static const unsigned char zero[16] = {0};
	if (address.get_family() == AF_INET) return ip[0] == 127 || memcmp(ip, zero, 4) == 0;
	if (memcmp(ip, zero, 15) != 0) return false;
	return ip[15] == 0 || ip[15] == 1;
}

}  // namespace


//=====================================================================
// BandWidthDetect
//=====================================================================
BandWidthDetect::BandWidthDetect() : _thread(ThreadEntry, this, NULL), _poll(NULL), _clock(ProbeClockDefault)
{
	_period = PeriodInMs;
	_payload.resize(PayloadHeaderSize + PayloadTemplateZeros);
	_payload.position(0);
	_payload.endian(System::ByteArray::LittleEndian);
	_payload.write("BAND", 4);
	_payload.write_uint16(PayloadId);
	_payload.write_uint32(0);
	_current = _clock();
	_timeslap = _current + _period;
	_swept = _current;
	_listed = _current - ListAddressesMs;
	_overflow.heard = _overflow.filled = _current;
	_overflow.answers = OverflowPingsPerSecond * 1000;
}

BandWidthDetect::~BandWidthDetect()
{
	ServiceStop();
	delete _poll;
	_poll = NULL;
}

bool BandWidthDetect::ServiceStart(int port, const char *address)
{
	ServiceStop();
	System::CriticalScope scope(_lock);
	if (_poll == NULL) _poll = new System::SelectNotify();
	if (!SocketOpen(port, address)) return false;
	_thread.set_signal(0);
	_thread.start();
	return true;
}

void BandWidthDetect::ServiceStop()
{
	System::CriticalScope scope(_lock);
	_thread.set_signal(1);
	_thread.set_notalive();
	if (_poll) _poll->wake();
	_thread.join();
	SocketClose();
}

bool BandWidthDetect::SocketOpen(int port, const char *address)
{
	SocketClose();
	if (_poll == NULL) _poll = new System::SelectNotify();

	std::vector<std::string> hosts;
	if (address == NULL || address[0] == 0) {
		hosts.push_back("0.0.0.0");
	} else if ((address[0] == '*' || address[0] == '+') && address[1] == 0) {
		std::string name;
		if (System::GetHostName2(name)) {
			iPosixRes *res = iposix_res_get(name.c_str(), 4);
			if (res) {
				for (int i = 0; i < res->size; i++) {
					if (res->family[i] != AF_INET) continue;
					char text[64];
					if (isockaddr_ntop(AF_INET, res->address[i], text, sizeof(text)))
						hosts.push_back(text);
				}
				iposix_res_free(res);
			}
		}
	} else {
		if (!ValidBindAddress(address)) {
			SocketClose();
			return false;
		}
		hosts.push_back(address);
	}

	for (size_t i = 0; i < hosts.size(); i++) {
		NetKit::SocketUdp *sock = new NetKit::SocketUdp();
		if (!sock->open(port, hosts[i].c_str(), false)) {
			delete sock;
			break;
		}
		_socks.push_back(sock);
	}
	// A server without a socket would run deaf: finding no local address
	// is a bind failure too.
	if (_socks.size() < hosts.size() || _socks.empty()) {
		SocketClose();
		return false;
	}

	for (size_t i = 0; i < _socks.size(); i++) {
		_fds.push_back(_socks[i]->get_fd());
		_events.push_back(1);
		AskBuffers(*_socks[i]);
		System::PosixAddress own;
		_socks[i]->local(own);
		_bound.push_back(own);
	}
	_revent.assign(_fds.size(), 0);
	_current = _clock();
	_timeslap = _current + _period;
	_tasks.clear();
	_hosts.clear();
	_pingers.clear();
	_swept = _current;
	return true;
}

void BandWidthDetect::SocketClose()
{
	for (size_t i = 0; i < _socks.size(); i++) delete _socks[i];
	_socks.clear();
	_bound.clear();
	_fds.clear();
	_events.clear();
	_revent.clear();
	_tasks.clear();
	_pending.clear();
	_hosts.clear();
	_pingers.clear();
	_current = _clock();
	_swept = _current;
	_local_hosts.clear();
	_listed = _current - ListAddressesMs;
}

void BandWidthDetect::Wait(int millisec)
{
	if (_poll == NULL) return;
	if (_socks.empty()) {
		_poll->wait(NULL, NULL, NULL, 0, millisec);
		return;
	}
	_poll->wait(_fds.data(), _events.data(), _revent.data(), (int)_fds.size(), millisec);
}

int BandWidthDetect::ThreadEntry(void *obj)
{
	BandWidthDetect *self = static_cast<BandWidthDetect *>(obj);
	if (self->_thread.get_signal() != 0) return 0;
	// A worker still behind on its ticks only looks at the sockets.
	bool behind = (int32_t)(self->_clock() - self->_timeslap) >= 0;
	self->Wait(behind ? 0 : (int)(self->_period / 2 + 1));
	self->Update();
	return 1;
}

void BandWidthDetect::Update()
{
	_current = _clock();

	for (size_t i = 0; i < _socks.size(); i++) {
		for (;;) {
			System::PosixAddress source;
			if (ReceiveInto(*_socks[i], _recv_raw, _recv_buffer, source) < 0) break;
			try {
				OnReceive((int)i, source, _recv_buffer);
			} catch (const std::exception &e) {
				WarnInvalidPacket(e);
			}
		}
	}

	if (_current - _swept >= 1000) HostSweep();

	int32_t late = (int32_t)(_current - _timeslap);
	if (late > 2000) {
		// too far behind: give up the missed ticks and run one now
		_timeslap = _current;
	} else if (late < 0) {
		return;
	}
	uint32_t start = _current;
	while ((int32_t)(_current - _timeslap) >= 0) {
		_pending.clear();
		for (TaskMap::iterator it = _tasks.begin(); it != _tasks.end(); ++it) {
			if (!TaskUpdate(it->second)) _pending.push_back(it->first);
		}
		for (std::list<System::PosixAddress>::iterator it = _pending.begin(); it != _pending.end(); ++it)
			EraseTask(_tasks.find(*it));
		_timeslap += _period;
		// Sending takes time too: after a period's worth of catching up,
		// waiting pings and requests are read before the next ticks.
		_current = _clock();
		if ((int32_t)(_current - start) >= (int32_t)_period) break;
	}
}

void BandWidthDetect::OnReceive(int index, const System::PosixAddress &source,
	System::ByteArray &array)
{
	if (FromItself(source)) return;
	int id = SortDatagram(array);
	int start = array.position();
	if (id == MsgPing::MID) {
		MsgPing ping;
		ping.unmarshal(array);
		RequireCarried(array, start, 10, ping.payload.size());
		HostInfo *host = FindHost(source, true);
		PingerInfo *pinger = NULL;
		if (host) {
			host->heard = _current;
			pinger = NotePing(source);
		}
		bool answer = pinger ? TakeAnswer(*pinger, MaxPingsPerSecond) : TakeAnswer(_overflow, OverflowPingsPerSecond);
		if (answer) SendCommand(index, source, ping);
	} else if (id == MsgTaskInit::MID) {
		MsgTaskInit task;
		task.unmarshal(array);
		RequireCarried(array, start, 22, task.sign.size());
		TaskInit(index, source, task);
	}
}

void BandWidthDetect::SendCommand(int index, const System::PosixAddress &to,
	const System::Marshallable &msg)
{
	BuildCommand(_send_buffer, msg);
	if (index < 0 || index >= (int)_socks.size()) return;
	_socks[index]->send(_send_buffer.data(), _send_buffer.size(), to);
}

void BandWidthDetect::SendPayload(int index, const System::PosixAddress &to,
	uint32_t version, int size)
{
	if (index < 0 || index >= (int)_socks.size() || size < 0) return;
	if (size > _payload.size()) _payload.resize(size);
	_payload.position(6);
	_payload.endian(System::ByteArray::LittleEndian);
	_payload.write_uint32(version);
	_socks[index]->send(_payload.data(), size, to);
}

void BandWidthDetect::SendData(int index, const System::PosixAddress &to,
	const System::ByteArray &array)
{
	if (index < 0 || index >= (int)_socks.size()) return;
	_socks[index]->send(array.data(), array.size(), to);
}

void BandWidthDetect::TaskInit(int index, const System::PosixAddress &source,
	const MsgTaskInit &msg)
{
	// 64-bit products so no request can wrap under the caps. Every datagram
	// costs a send whatever its size, so their number is capped on its own.
	if (msg.packet_size < (uint32_t)MinPacketSize) return;
	if (msg.packet_count > (uint32_t)MaxPacketsPerTick) return;
	uint64_t per_tick = (uint64_t)msg.packet_size * (uint64_t)msg.packet_count;
	if (per_tick > LimitBytesPerSecond / (1000 / PeriodInMs)) return;
	if ((uint64_t)msg.repeat * PeriodInMs > LimitMilliseconds) return;

	TaskMap::iterator it = _tasks.find(source);
	if (it != _tasks.end()) {
		it->second.index = index;
		if (it->second.version == msg.version) return;
	} else if (msg.packet_count == 0 || msg.repeat == 0 || msg.packet_size == 0) {
		return;
	}

	// A request proves nothing about who sent it: a burst goes only to an
	// address that keeps pinging, no faster than its host's climb allows,
	// and not to more of the host's ports than the limit.
	HostInfo *host = FindHost(source, false);
	if (host == NULL || !Pinging(source)) return;
	int size = (int)msg.packet_size;
	if (it == _tasks.end() && size > MaxNewPacketSize) size = MaxNewPacketSize;
	uint64_t bytes = (uint64_t)size * msg.packet_count;
	if (bytes > HostAllowance(*host)) return;
	if (it == _tasks.end() && host->tasks >= MaxTasksPerHost && !FreeQuietSlot(source)) return;
	if (bytes > host->granted) {
		host->granted = (uint32_t)bytes;
		host->granted_at = _current;
	}
	host->active = _current;

	if (it != _tasks.end()) {
		TaskInfo &task = it->second;
		task.version = msg.version;
		task.packet_size = size;
		task.packet_count = (int)msg.packet_count;
		task.repeat = (int)msg.repeat;
		return;
	}
	TaskInfo task;
	task.remote = source;
	task.version = msg.version;
	task.index = index;
	task.packet_size = size;
	task.packet_count = (int)msg.packet_count;
	task.repeat = (int)msg.repeat;
	_tasks.insert(std::make_pair(source, task));
	host->tasks++;
}

bool BandWidthDetect::TaskUpdate(TaskInfo &task)
{
	if (task.repeat > 0) {
		HostInfo *host = FindHost(task.remote, false);
		if (host) {
			HostRefill(*host);
			host->active = _current;
			// a host that has drawn its bytes gets what refills, no more
			for (int i = 0; i < task.packet_count && host->tokens >= task.packet_size; i++) {
				SendPayload(task.index, task.remote, task.version, task.packet_size);
				host->tokens -= task.packet_size;
			}
		}
		task.repeat--;
	}
	return task.repeat != 0;
}

// A host's key: its address with port 0.
System::PosixAddress BandWidthDetect::HostKey(const System::PosixAddress &source)
{
	System::PosixAddress key = source;
	key.set_port(0);
	return key;
}

BandWidthDetect::HostInfo *BandWidthDetect::FindHost(const System::PosixAddress &source, bool create)
{
	const System::PosixAddress key = HostKey(source);
	HostMap::iterator it = _hosts.find(key);
	if (it != _hosts.end()) return &it->second;
	if (!create || _hosts.size() >= MaxHosts) return NULL;
	HostInfo host;
	host.heard = host.granted_at = host.active = host.filled = _current;
	host.granted = 0;
	host.tokens = HostBudgetBytes;
	host.tasks = 0;
	return &_hosts.insert(std::make_pair(key, host)).first->second;
}

BandWidthDetect::PingerInfo *BandWidthDetect::NotePing(const System::PosixAddress &source)
{
	PingMap::iterator it = _pingers.find(source);
	if (it != _pingers.end()) {
		it->second.heard = _current;
		return &it->second;
	}
	if (_pingers.size() >= MaxPingers) return NULL;
	PingerInfo pinger;
	pinger.heard = pinger.filled = _current;
	pinger.answers = (int64_t)MaxPingsPerSecond * 1000;
	return &_pingers.insert(std::make_pair(source, pinger)).first->second;
}

bool BandWidthDetect::TakeAnswer(PingerInfo &pinger, int per_second)
{
	// in thousandths of an answer, up to one second's worth
	const int64_t full = (int64_t)per_second * 1000;
	Refill(pinger.answers, pinger.filled, _current, full, full);
	if (pinger.answers < 1000) return false;
	pinger.answers -= 1000;
	return true;
}

bool BandWidthDetect::FromItself(const System::PosixAddress &source)
{
	for (size_t i = 0; i < _bound.size(); i++) {
		const System::PosixAddress &own = _bound[i];
		if (own.get_family() != source.get_family() || own.get_port() != source.get_port()) continue;
		// a socket on the unspecified address is reached at every local one
		const System::PosixAddress host = HostKey(own);
		bool any = host == System::PosixAddress(own.get_family());
		if (any ? LocalAddress(source) : host == HostKey(source)) return true;
	}
	return false;
}

bool BandWidthDetect::LocalAddress(const System::PosixAddress &address)
{
	if (AlwaysLocal(address)) return true;
	const System::PosixAddress host = HostKey(address);
	for (int pass = 0; pass < 2; pass++) {
		for (size_t i = 0; i < _local_hosts.size(); i++) {
			if (_local_hosts[i] == host) return true;
		}
		// an address may have been added since the last listing
		if (pass > 0 || _current - _listed < ListAddressesMs) break;
		ListInterfaceAddresses(_local_hosts);
		_listed = _current;
	}
	return false;
}

bool BandWidthDetect::Pinging(const System::PosixAddress &source) const
{
	PingMap::const_iterator it = _pingers.find(source);
	return it != _pingers.end() && Fresh(it->second.heard);
}

bool BandWidthDetect::Fresh(uint32_t ping) const
{
	return (int32_t)(_current - ping) <= (int32_t)PingFreshMs;
}

// Erases a task of the host whose address no longer pings, so that one that
// does takes its slot; false when every task's address still pings.
bool BandWidthDetect::FreeQuietSlot(const System::PosixAddress &source)
{
	const System::PosixAddress key = HostKey(source);
	// a host's tasks lie together in the map, from its address with port 0
	for (TaskMap::iterator it = _tasks.lower_bound(key); it != _tasks.end() && HostKey(it->first) == key; ++it) {
		if (!Pinging(it->first)) {
			EraseTask(it);
			return true;
		}
	}
	return false;
}

void BandWidthDetect::EraseTask(TaskMap::iterator it)
{
	HostInfo *host = FindHost(it->first, false);
	if (host) host->tasks--;
	_tasks.erase(it);
}

void BandWidthDetect::HostRefill(HostInfo &host)
{
	Refill(host.tokens, host.filled, _current, HostRefillPerSecond, HostBudgetBytes);
}

uint64_t BandWidthDetect::HostAllowance(HostInfo &host)
{
	if (host.tasks == 0 && (int32_t)(_current - host.active) > (int32_t)ClimbIdleMs) host.granted = 0;
	uint64_t allowed = host.granted;
	if ((int32_t)(_current - host.granted_at) >= (int32_t)GrowAfterMs) allowed *= 2;
	return allowed > StartBytesPerTick ? allowed : (uint64_t)StartBytesPerTick;
}

// Forgets hosts that have nothing running, are not pinging and whose bytes
// have filled up again: they would be admitted afresh just the same; and
// addresses whose pings have gone stale.
void BandWidthDetect::HostSweep()
{
	_swept = _current;
	for (HostMap::iterator it = _hosts.begin(); it != _hosts.end();) {
		HostInfo &host = it->second;
		HostRefill(host);
		bool idle = host.tasks == 0 && !Fresh(host.heard) &&
			(int32_t)(_current - host.active) > (int32_t)ClimbIdleMs && host.tokens >= HostBudgetBytes;
		if (idle) _hosts.erase(it++);
		else ++it;
	}
	for (PingMap::iterator it = _pingers.begin(); it != _pingers.end();) {
		if (!Fresh(it->second.heard)) _pingers.erase(it++);
		else ++it;
	}
}


//=====================================================================
// BandWidthSensor
//=====================================================================
BandWidthSensor::BandWidthSensor() : _current(0), _rtt(40), _version(0), _version_remote(0), _alive(false),
									 _poll(NULL), _clock(ProbeClockDefault)
{
	memset(&_stat32, 0, sizeof(_stat32));
}

BandWidthSensor::~BandWidthSensor()
{
	_sock.close();
	delete _poll;
	_poll = NULL;
}

bool BandWidthSensor::Open(const char *address, int port)
{
	_sock.close();
	_alive = false;
	_current = _clock();
	if (_poll == NULL) _poll = new System::SelectNotify();
	if (!_sock.open(0, "0.0.0.0", false)) return false;
	AskBuffers(_sock);
	_remote.make(AF_INET, address, port);
	_rtt = 40;
	_interval_ping.start(100);
	_version = _version_remote = 0;
	_alive = false;
	memset(&_stat32, 0, sizeof(_stat32));
	SendPing();
	SendPing();
	return true;
}

void BandWidthSensor::Close()
{
	_sock.close();
	_alive = false;
}

void BandWidthSensor::Wait(int millisec)
{
	if (_poll) {
		int fd = _sock.get_fd();
		if (fd >= 0) {
			int event = 1, revent = 0;
			_poll->wait(&fd, &event, &revent, 1, millisec);
		} else {
			_poll->wait(NULL, NULL, NULL, 0, millisec);
		}
	}
	_current = _clock();
}

void BandWidthSensor::Wake()
{
	if (_poll) _poll->wake();
}

void BandWidthSensor::Update()
{
	_current = _clock();
	while (_sock.get_fd() >= 0) {
		System::PosixAddress source;
		if (ReceiveInto(_sock, _recv_raw, _recv_buffer, source) < 0) break;
		if (source != _remote) continue;
		try {
			OnReceive(_recv_buffer);
		} catch (const std::exception &e) {
			WarnInvalidPacket(e);
		}
	}
	if (_interval_ping.check(_current)) SendPing();
}

void BandWidthSensor::StatReset()
{
	_sock.stat(_stat32);
}

void BandWidthSensor::StatGet(NetKit::SocketUdp::statistic &stat)
{
	NetKit::SocketUdp::statistic now;
	_sock.stat(now);
	stat.out_count = now.out_count - _stat32.out_count;
	stat.out_size = now.out_size - _stat32.out_size;
	stat.out_data = now.out_data - _stat32.out_data;
	stat.in_count = now.in_count - _stat32.in_count;
	stat.in_size = now.in_size - _stat32.in_size;
	stat.in_data = now.in_data - _stat32.in_data;
	stat.discard_count = now.discard_count - _stat32.discard_count;
	stat.discard_size = now.discard_size - _stat32.discard_size;
	stat.discard_data = now.discard_data - _stat32.discard_data;
}

void BandWidthSensor::SendCommand(const System::Marshallable &msg)
{
	if (_sock.get_fd() < 0) return;
	BuildCommand(_send_buffer, msg);
	_sock.send(_send_buffer.data(), _send_buffer.size(), _remote);
}

void BandWidthSensor::SendTaskInit(uint32_t version, int packet_size, int packet_count, int repeat)
{
	MsgTaskInit msg(version, (uint32_t)packet_size, (uint32_t)packet_count, (uint32_t)repeat, "");
	SendCommand(msg);
	SendCommand(msg);
}

void BandWidthSensor::SendPing()
{
	_current = _clock();
	MsgPing msg(_current, "");
	SendCommand(msg);
	SendCommand(msg);
}

void BandWidthSensor::OnReceive(System::ByteArray &array)
{
	int id = SortDatagram(array);
	if (id == MsgPing::MID) {
		MsgPing ping;
		ping.unmarshal(array);
		_alive = true;
		uint32_t sample = _clock() - ping.timestamp;
		_rtt = (_rtt * 80 + sample * 20) / 100;
	} else if (id == PayloadId) {
		array.position(6);
		uint32_t version = array.read_uint32();
		if (version > _version_remote) _version_remote = version;
	}
}


//=====================================================================
// BandWidthClient
//=====================================================================
BandWidthClient::BandWidthClient() : _state(-1), _current(0), _task_start(0), _task_speed(0), _task_version(0),
									 _advanced(0), _remote_version(0), _config_mtu(1024), _config_period(1000),
									 _config_start(256), _config_end(4096), _highest_speed(-1),
									 _highest_bandwidth(-1), _actual_speed(-1), _actual_bandwidth(-1)
{
}

BandWidthClient::~BandWidthClient()
{
	DetectStop();
}

bool BandWidthClient::DetectStart(const char *address, int port)
{
	DetectStop();
	System::CriticalScope scope(_lock);
	if (!_sensor.Open(address, port)) return false;
	_state = 0;
	_remote_version = _task_version = 0;
	_task_speed = _config_start;
	_actual_speed = _actual_bandwidth = -1;
	_highest_speed = _highest_bandwidth = -1;
	_advanced = 0;
	_current = _task_start = _sensor._clock();
	return true;
}

void BandWidthClient::DetectStop()
{
	System::CriticalScope scope(_lock);
	_sensor.Wake();
	_sensor.Close();
	_state = -1;
}

void BandWidthClient::DetectWake()
{
	if (_state >= 0) _sensor.Wake();
}

int BandWidthClient::GetBandWidth() const
{
	return _highest_bandwidth < _config_end ? _highest_bandwidth : _config_end;
}

int BandWidthClient::GetSpeed() const
{
	return _highest_speed < _config_end ? _highest_speed : _config_end;
}

void BandWidthClient::TaskRequest(int speed)
{
	int count = (_config_mtu + speed * 5 - 1) / _config_mtu;
	_sensor.SendTaskInit((uint32_t)_task_version, _config_mtu, count, 300);
}

void BandWidthClient::DetectUpdate(long millisec)
{
	System::CriticalScope scope(_lock);
	_sensor.Wait((int)millisec);
	_sensor.Update();
	_current = _sensor._clock();
	if (_state < 0) return;

	if (_state == 0) {
		_interval.start(100);
		_task_version++;
		TaskRequest(_task_speed);
		_state = 1;
	}
	if (_state == 1) {
		if (_interval.check(_current)) TaskRequest(_task_speed);
		if (_sensor.GetRemoteVersion() == (uint32_t)_task_version) {
			// The window starts now: the previous step's datagrams still
			// queued on the way, and those already read, are not counted.
			_sensor.StatReset();
			_timeup.start((uint32_t)_config_period);
			_state = 2;
			_advanced++;
		}
	}
	if (_state == 2) {
		if (_timeup.check(_current)) {
			NetKit::SocketUdp::statistic delta;
			_sensor.StatGet(delta);
			uint64_t speed = delta.in_size * 1000 / (uint64_t)_config_period;
			uint64_t bandwidth = delta.in_data * 1000 / (uint64_t)_config_period;
			_actual_speed = (int64_t)speed;
			_actual_bandwidth = (int64_t)bandwidth;
			int kspeed = (int)(_actual_speed / 1024);
			int kbandwidth = (int)(_actual_bandwidth / 1024);
			if (kbandwidth > _highest_bandwidth) _highest_bandwidth = kbandwidth;
			if (kspeed > _highest_speed) _highest_speed = kspeed;
			if (kbandwidth < _task_speed * 70 / 100 || _task_speed >= _config_end) {
				_state = 100;
			} else {
				_task_speed *= 2;
				_state = 0;
			}
		}
	}

	int32_t elapsed = (int32_t)(_current - _task_start);
	if (elapsed > 30000) _state = 101;
	else if (elapsed > 3000 && _advanced == 0) _state = 102;
}


}  // namespace Brumeway
