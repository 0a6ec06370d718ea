// BandWidthDetect: the UDP probe server (BandWidthDetect), the client's
// endpoint (BandWidthSensor) and the client's measuring state machine
// (BandWidthClient).
#ifndef NETCORE_TOOLS_BANDWIDTHDETECT_H
#define NETCORE_TOOLS_BANDWIDTHDETECT_H

#include <stdint.h>

#include <list>
#include <map>
#include <vector>

#include "network/SocketUdp.h"
#include "system/system.h"
#include "tools/BandWidthMsg.h"

namespace Brumeway {

// Millisecond clock; every class takes it from a replaceable pointer so
// tests can drive the timing.
typedef uint32_t (*ProbeClock)();
uint32_t ProbeClockDefault();


//---------------------------------------------------------------------
// BandWidthDetect: the probe server
//---------------------------------------------------------------------
class BandWidthDetect {
public:
	struct TaskInfo {
		System::PosixAddress remote;
		uint32_t version;
		int index;  // socket on which to answer
		int packet_size;
		int packet_count;  // datagrams a tick
		int repeat;        // ticks left
	};

	typedef std::map<System::PosixAddress, TaskInfo> TaskMap;

	// What the server knows of one client host (an address without its
	// port): nothing a client sends proves that it reads the answers, so a
	// task is taken only from an address that keeps pinging, a host's bursts
	// start at the first step's rate and grow one doubling at a time, and
	// what it may be sent is bounded.
	struct HostInfo {
		uint32_t heard;       // clock of its last ping
		uint32_t granted;     // largest bytes a tick it has been given on its climb
		uint32_t granted_at;  // clock when that was given
		uint32_t active;      // clock of its last task tick or admission
		int64_t tokens;       // bytes it may still be sent
		uint32_t filled;      // clock of the last refill of tokens
		int tasks;            // its tasks in the task map
	};

	typedef std::map<System::PosixAddress, HostInfo> HostMap;

	// What the server knows of one pinging address (host and port).
	struct PingerInfo {
		uint32_t heard;   // clock of its last ping
		uint32_t filled;  // clock of the last refill of answers
		int64_t answers;  // answers it may still be sent, in thousandths
	};

	typedef std::map<System::PosixAddress, PingerInfo> PingMap;

	// Rate and duration caps of a task request.
	static const uint64_t LimitBytesPerSecond = 8389631;
	static const uint64_t LimitMilliseconds = 3999;
	static const int MaxNewPacketSize = 8192;
	// A datagram shorter than its header carries no version; and however
	// small the datagrams, one task may not cost more sends than this a tick.
	static const int MinPacketSize = 10;
	static const int MaxPacketsPerTick = 128;

	// An address pings while its last ping is at most this old (the client
	// pings every 100 ms from the socket it asks from). A task is taken only
	// from an address that pings, and once that address has gone quiet its
	// task gives up the host's slot to one that pings: one forged request
	// no longer holds a slot.
	static constexpr uint32_t PingFreshMs = 500;
	// A host's first burst may carry 4 KiB a tick (800 KB/s, twice the
	// client's first step); a later one twice the largest it was given, once
	// that one has run 500 ms (the client asks for its next step a measuring
	// window, 1000 ms, after the previous one arrived). A host without a task
	// for 3 s starts again from the bottom.
	static constexpr uint32_t StartBytesPerTick = 4096;
	static constexpr uint32_t GrowAfterMs = 500;
	static constexpr uint32_t ClimbIdleMs = 3000;
	// The most one check can draw: five bursts of 2, 3, 5, 10 and 20
	// datagrams of 1024 bytes a tick, 300 ticks each (a step the client
	// leaves before its burst ends draws less).
	static constexpr int64_t FullCheckBytes = int64_t(2 + 3 + 5 + 10 + 20) * 1024 * 300;
	// Per host: tasks at a time, and a bucket of bytes that holds three full
	// checks and fills again in a minute, so that three checks a minute from
	// one address (a player starting again, or players behind one shared
	// address) measure right.
	static constexpr int MaxTasksPerHost = 4;
	static constexpr int64_t HostBudgetBytes = 3 * FullCheckBytes;
	static constexpr int64_t HostRefillPerSecond = HostBudgetBytes / 60;
	// Hosts, and pinging addresses, remembered at a time; pings from more
	// are still answered.
	static constexpr size_t MaxHosts = 65536;
	static constexpr size_t MaxPingers = 65536;
	// An answer to a ping is a ping again: a server whose forged peer is
	// another server, or itself, would answer for ever. The client pings
	// twice every 100 ms, 20 a second; an address is answered at most this
	// many a second, so two servers forged into talking run dry at once.
	// Addresses beyond MaxPingers share one bound of their own.
	static constexpr int MaxPingsPerSecond = 40;
	static constexpr int OverflowPingsPerSecond = 1000;
	// The machine's interface addresses are listed again at most this often,
	// when a datagram with the port of one of the server's sockets comes
	// from an address not listed.
	static constexpr uint32_t ListAddressesMs = 1000;

	BandWidthDetect();
	virtual ~BandWidthDetect();

	BandWidthDetect(const BandWidthDetect &) = delete;
	BandWidthDetect &operator=(const BandWidthDetect &) = delete;

	bool ServiceStart(int port, const char *address);
	void ServiceStop();

	bool SocketOpen(int port, const char *address);
	void SocketClose();

	void Wait(int millisec);
	void Update();
	static int ThreadEntry(void *obj);

	void OnReceive(int index, const System::PosixAddress &source, System::ByteArray &array);
	void SendCommand(int index, const System::PosixAddress &to, const System::Marshallable &msg);
	void SendPayload(int index, const System::PosixAddress &to, uint32_t version, int size);
	void SendData(int index, const System::PosixAddress &to, const System::ByteArray &array);

	void TaskInit(int index, const System::PosixAddress &source, const MsgTaskInit &msg);
	bool TaskUpdate(TaskInfo &task);

	static System::PosixAddress HostKey(const System::PosixAddress &source);
	HostInfo *FindHost(const System::PosixAddress &source, bool create);
	// The address's record, or NULL when MaxPingers are known.
	PingerInfo *NotePing(const System::PosixAddress &source);
	// Takes one answer from the bound of `per_second` answers a second.
	bool TakeAnswer(PingerInfo &pinger, int per_second);
	// The datagram came from one of the server's own sockets: answering it
	// would only make the server read its answer again.
	bool FromItself(const System::PosixAddress &source);
	// The address is one of this machine's, with any port.
	bool LocalAddress(const System::PosixAddress &address);
	bool Pinging(const System::PosixAddress &source) const;
	// A ping stamped at `ping` is recent enough that its address pings.
	bool Fresh(uint32_t ping) const;
	bool FreeQuietSlot(const System::PosixAddress &source);
	// Erases the task and takes it off its host's count.
	void EraseTask(TaskMap::iterator it);
	void HostRefill(HostInfo &host);
	uint64_t HostAllowance(HostInfo &host);
	void HostSweep();

public:
	TaskMap _tasks;
	HostMap _hosts;
	PingMap _pingers;
	PingerInfo _overflow;                            // the pingers beyond MaxPingers
	std::vector<System::PosixAddress> _bound;        // each socket's own address
	std::vector<System::PosixAddress> _local_hosts;  // interface addresses, port 0
	uint32_t _listed;                                // clock when they were listed
	uint32_t _swept;                                 // clock of the last sweep of idle hosts
	std::list<System::PosixAddress> _pending;
	uint32_t _current;
	uint32_t _timeslap;
	uint32_t _period;
	std::vector<NetKit::SocketUdp *> _socks;
	std::vector<int> _fds;
	std::vector<int> _events;
	std::vector<int> _revent;
	System::CriticalSection _lock;
	System::Thread _thread;
	System::ByteArray _payload;
	System::ByteArray _send_buffer;
	System::ByteArray _recv_buffer;
	std::vector<uint8_t> _recv_raw;  // what a datagram is received into
	System::SelectNotify *_poll;
	ProbeClock _clock;
};


//---------------------------------------------------------------------
// BandWidthSensor: the client's UDP endpoint
//---------------------------------------------------------------------
class BandWidthSensor {
public:
	BandWidthSensor();
	virtual ~BandWidthSensor();

	BandWidthSensor(const BandWidthSensor &) = delete;
	BandWidthSensor &operator=(const BandWidthSensor &) = delete;

	bool Open(const char *address, int port);
	void Close();
	void Wait(int millisec);
	void Wake();
	void Update();

	uint32_t GetRtt() const { return _rtt; }
	uint32_t GetRemoteVersion() const { return _version_remote; }
	bool IsAlive() const { return _alive; }
	void SetVersion(int version) { _version = (uint32_t)version; }

	void StatReset();
	void StatGet(NetKit::SocketUdp::statistic &stat);

	void SendCommand(const System::Marshallable &msg);
	void SendTaskInit(uint32_t version, int packet_size, int packet_count, int repeat);
	void SendPing();
	void OnReceive(System::ByteArray &array);

public:
	uint32_t _current;
	uint32_t _rtt;
	uint32_t _version;
	uint32_t _version_remote;
	bool _alive;
	System::IntervalCheck _interval_ping;
	System::ByteArray _send_buffer;
	System::ByteArray _recv_buffer;
	std::vector<uint8_t> _recv_raw;  // what a datagram is received into
	NetKit::SocketUdp::statistic _stat32;
	NetKit::SocketUdp _sock;
	System::PosixAddress _remote;
	System::SelectNotify *_poll;
	ProbeClock _clock;
};


//---------------------------------------------------------------------
// BandWidthClient: asks for bursts at doubling rates and measures them
//---------------------------------------------------------------------
class BandWidthClient {
public:
	BandWidthClient();
	virtual ~BandWidthClient();

	BandWidthClient(const BandWidthClient &) = delete;
	BandWidthClient &operator=(const BandWidthClient &) = delete;

	bool DetectStart(const char *address, int port);
	void DetectStop();
	void DetectUpdate(long millisec);
	void DetectWake();

	bool CheckFinish() const { return _state >= 100; }
	int GetBandWidth() const;
	int GetSpeed() const;
	int GetState() const { return _state; }
	int GetRtt() const { return (int)_sensor.GetRtt(); }

	void TaskRequest(int speed);

public:
	int _state;
	uint32_t _current;
	uint32_t _task_start;
	int _task_speed;
	int _task_version;
	int _advanced;
	int _remote_version;
	int _config_mtu;
	int _config_period;
	int _config_start;
	int _config_end;
	int _highest_speed;
	int _highest_bandwidth;
	int64_t _actual_speed;
	int64_t _actual_bandwidth;
	BandWidthSensor _sensor;
	System::CriticalSection _lock;
	System::IntervalCheck _interval;
	System::IntervalCheck _timeup;
};


}  // namespace Brumeway

#endif
