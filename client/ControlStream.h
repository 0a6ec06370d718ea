// ControlStream: the engine's feedback channel to the server's encoder.
// One send thread builds every control-stream packet (loss statistics at
// most every 50 ms, IDR and strict IDR requests, reference invalidation)
// and tunnels it in a type-253 control message; the demultiplexer, the
// transports and the media receive thread only raise request flags and
// wake it.
#ifndef PLAYWIRE_CONTROLSTREAM_H
#define PLAYWIRE_CONTROLSTREAM_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "BlockingQueue.h"
#include "RepeatedWarning.h"

// Packet kinds by table index.
enum {
	CONTROL_STREAM_IDX_REQUEST_IDR_STRICT = 0,
	CONTROL_STREAM_IDX_START_B = 1,
	CONTROL_STREAM_IDX_INVALIDATE_REF_FRAMES = 2,  // also the IDR request
	CONTROL_STREAM_IDX_LOSS_STATS = 3,
	CONTROL_STREAM_IDX_COUNT = 8,
	CONTROL_STREAM_PAYLOAD_COUNT = 6,
};

enum {
	CONTROL_STREAM_REPORT_INTERVAL_MS = 50,
	CONTROL_STREAM_REFRESH_INTERVAL_MS = 180000,
	CONTROL_STREAM_QUEUE_FULL_PAUSE_MS = 500,
	CONTROL_STREAM_INVALIDATION_QUEUE_SIZE = 20,
	// The IDR request asks for the frames from this far behind the last one.
	CONTROL_STREAM_IDR_SPAN = 32,
};

// The packet types and payload lengths (-1: none) of one server generation.
struct ControlStreamTables {
	uint16_t packetTypes[CONTROL_STREAM_IDX_COUNT];
	int16_t payloadLengths[CONTROL_STREAM_PAYLOAD_COUNT];
};

// The tables chosen by the first number of the application version (3, 4,
// 5, any other).
const ControlStreamTables &controlStreamTablesFor(int versionMajor);

class ControlStream {
public:
	// Steady milliseconds.
	typedef int64_t (*Clock)(void *user);
	// Queues one packet (type and payload) as a type-253 message; the
	// message length, or 0 when the controller queue refused it.
	typedef int (*Sender)(uint16_t packetType, const void *payload, int length, void *user);

	// What the stream reads the time from and sends through; null members
	// take std::chrono::steady_clock and ctrl_send_stream_packet.
	struct Environment {
		Clock clock = nullptr;
		void *clockUser = nullptr;
		Sender sender = nullptr;
		void *senderUser = nullptr;
	};

	ControlStream();
	explicit ControlStream(const Environment &env);
	virtual ~ControlStream();

	ControlStream(const ControlStream &) = delete;
	ControlStream &operator=(const ControlStream &) = delete;

	// Control-stream initialisation: picks the tables, clears the request
	// flags, the invalidation queue and the report snapshots.
	void init(int versionMajor);
	// Joins a previous send thread and starts a new one; -1 (with the stop
	// flag set) when it cannot be started.
	int start();
	// Sets the stop flag, joins the send thread, shuts the invalidation
	// queue down.
	void stop();
	bool running() const { return _thread.joinable() && !_stop.load(); }

	// Requests. The strict one logs; the others are raised by the
	// demultiplexer, which then wakes the thread.
	void requestIdrOnDemandStrict();
	void markIdrRequest() { _idrWanted.store(true); }
	// false when the queue is full or shut down.
	bool queueInvalidation(int64_t firstFrame, int64_t lastFrame);
	// Sets pending and signals the send thread.
	void wake();

	// Values published by the media receive thread and the demultiplexer.
	void setRtpCounters(uint64_t recv, uint64_t lost)
	{
		// Only read for the next statistics report: no ordering needed.
		_rtpRecv.store(recv, std::memory_order_relaxed);
		_rtpLost.store(lost, std::memory_order_relaxed);
	}
	void setLastCompletedFrame(int32_t frame) { _lastCompleted.store(frame, std::memory_order_relaxed); }
	void setLastDeliveredFrame(int64_t frame) { _lastDelivered.store(frame, std::memory_order_relaxed); }
	int32_t lastCompletedFrame() const { return _lastCompleted.load(); }
	int64_t lastDeliveredFrame() const { return _lastDelivered.load(); }

	bool strictIdrWanted() const { return _strictWanted.load(); }
	bool idrWanted() const { return _idrWanted.load(); }
	bool pending() const { return _pending.load(); }
	int invalidationQueued();
	const ControlStreamTables &tables() const { return *_tables; }

	// The send thread's pieces. begin() starts the report clock; step()
	// runs one pass of the loop (it may wait up to 50 ms, less when pending
	// is raised); dispatch() sends the waiting request. The thread runs
	// begin() and then step() until stopped; tests call them directly.
	void begin();
	void step();
	void dispatch();

private:
	void threadMain();
	void joinThread();
	int64_t now() const { return _clock(_clockUser); }
	// Waits up to ms or until pending (or stop) is raised.
	void waitPending(int64_t ms);
	void sendLossStats(int64_t now);
	int send(int index, const void *payload, int length);
	void sendStrictIdr();
	void sendIdr();
	void sendInvalidation();
	// Removes and frees every queued entry; the span of those taken.
	bool takeInvalidations(int64_t *first, int64_t *last);
	// Writes the requests' counts whose period is over (or all of them).
	void tickWarnings(int64_t now);
	void flushWarnings();

	const ControlStreamTables *_tables;
	Clock _clock;
	void *_clockUser;
	Sender _sender;
	void *_senderUser;

	std::thread _thread;
	std::atomic<bool> _stop;
	std::atomic<bool> _strictWanted;
	std::atomic<bool> _idrWanted;
	std::atomic<bool> _pending;
	std::mutex _wakeLock;
	std::condition_variable _wakeup;

	BlockingQueue _invalidations;

	std::atomic<uint64_t> _rtpRecv;
	std::atomic<uint64_t> _rtpLost;
	std::atomic<int32_t> _lastCompleted;
	std::atomic<int64_t> _lastDelivered;

	// Send-thread state.
	uint64_t _snapRecv;
	uint64_t _snapLost;
	int64_t _lastSend;
	int64_t _lastRefresh;
	int64_t _lastReport;

	// A server can cause a request every frame (a frame gap before each,
	// frames the player refuses): their lines are written once a period
	// with a count. The strict request is asked for from several threads.
	RepeatedWarning _strictAsked{CXLOG_INFO};
	RepeatedWarning _strictSent{CXLOG_INFO};
	RepeatedWarning _idrSent{CXLOG_INFO};
	RepeatedWarning _invalidationSent{CXLOG_INFO};
};

// The process-wide control stream.
ControlStream &controlStream(void);

// Raises a strict IDR request on the process-wide control stream.
void requestIdrOnDemandStrict(void);
// The control stream's network-change hook: logs only.
void controlStreamOnNetChange(void);
// Start and stop of the process-wide send thread.
int startControlStream(void);
void stopControlStream(void);

#endif
