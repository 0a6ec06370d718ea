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

	// Rate and duration caps of a task request.
	static const uint64_t LimitBytesPerSecond = 8389631;
	static const uint64_t LimitMilliseconds = 3999;
	static const int MaxNewPacketSize = 8192;
	// A datagram shorter than its header carries no version; and however
	// small the datagrams, one task may not cost more sends than this a tick.
	static const int MinPacketSize = 10;
	static const int MaxPacketsPerTick = 128;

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

public:
	TaskMap _tasks;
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
