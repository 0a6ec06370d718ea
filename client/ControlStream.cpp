/*
 * Runs the control-stream sender thread. Each step either waits out the rest of the report
 * interval or, once the interval has passed, sends a loss-statistics packet. While waiting, it
 * dispatches any strict IDR, IDR or reference-invalidation request that wakes it; after the
 * refresh interval it also forces a strict IDR. Packet types and payload lengths come from a
 * per-generation table that init picks from the server's major version. Environment can replace
 * the clock and the send path, which default to the steady clock and the controller queue. stop
 * joins the thread and shuts down the invalidation queue, and init sets the queue up again.
 */
#include "ControlStream.h"

#include <string.h>

#include <chrono>
#include <system_error>

#include "CXLog.h"
#include "ControllerQueue.h"
#include "system/byteorder.h"
#include "PlatformThreads.h"

namespace {

// Each table maps the CONTROL_STREAM_IDX_ slots to a packet type and a payload length.
const ControlStreamTables kTables3 = {
	{0x1407, 0x1410, 0x1404, 0x140C, 0x1417, 0xFFFF, 0xFFFF, 0xFFFF},
	{2, 16, 24, 32, 64, -1},
};
const ControlStreamTables kTables4 = {
	{0x0606, 0x0609, 0x0604, 0x060A, 0x0611, 0xFFFF, 0xFFFF, 0xFFFF},
	{2, 1, 24, 32, 64, -1},
};
const ControlStreamTables kTables5 = {
	{0x0305, 0x0307, 0x0301, 0x0201, 0x0204, 0x0207, 0xFFFF, 0xFFFF},
	{2, 1, 24, 32, 80, -1},
};
const ControlStreamTables kTablesLatest = {
	{0x0305, 0x0307, 0x0301, 0x0201, 0x0204, 0x0206, 0x010B, 0x0100},
	{2, 1, 24, 32, 80, -1},
};

// One queued range of frames to invalidate. link is the node handed to the queue, and drained
// nodes lead back to their entry through their data pointer.
struct InvalidationEntry {
	BlockingQueueEntry link;
	int64_t first;
	int64_t last;
};

// The strict IDR request's payload is the same in every generation.
const uint8_t kStrictIdrPayload[2] = {0, 0};

int64_t steadyMs(void *)
{
	using namespace std::chrono;
	// Steady time keeps intervals right when the wall clock is changed. The user pointer is not
	// used.
	return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int sendThroughControllerQueue(uint16_t packetType, const void *payload, int length, void *)
{
	return ctrl_send_stream_packet(packetType, payload, length);
}

// Writes a 32-bit field only when it lies inside the payload.
void putField32(uint8_t *payload, int length, int offset, uint32_t value)
{
	// Fields past the generation's length are skipped: with a length of 24, the fields at offsets
	// 24 and 28 are not written.
	if (offset + 4 <= length) byteorder::putLe32(payload + offset, value);
}

void putField64(uint8_t *payload, int length, int offset, uint64_t value)
{
	if (offset + 8 <= length) byteorder::putLe64(payload + offset, value);
}

}  // namespace

const ControlStreamTables &controlStreamTablesFor(int versionMajor)
{
	// Any major version other than 3, 4 or 5, including newer ones, uses the latest table.
	switch (versionMajor) {
	case 3: return kTables3;
	case 4: return kTables4;
	case 5: return kTables5;
	default: return kTablesLatest;
	}
}

ControlStream::ControlStream() : ControlStream(Environment())
{
}

// Each hook falls back to its default, and its user pointer is kept only when that hook was
// supplied. _stop starts true, so no thread counts as running before start. The tables stay at the
// latest until init is called.
ControlStream::ControlStream(const Environment &env)
	: _tables(&kTablesLatest), _clock(env.clock ? env.clock : steadyMs), _clockUser(env.clock ? env.clockUser : nullptr),
	  _sender(env.sender ? env.sender : sendThroughControllerQueue), _senderUser(env.sender ? env.senderUser : nullptr),
	  _stop(true), _strictWanted(false), _idrWanted(false), _pending(false),
	  _rtpRecv(0), _rtpLost(0), _lastCompleted(0), _lastDelivered(0),
	  _snapRecv(0), _snapLost(0), _lastSend(0), _lastRefresh(0), _lastReport(0)
{
	blockingQueueInit(&_invalidations, CONTROL_STREAM_INVALIDATION_QUEUE_SIZE);
}

ControlStream::~ControlStream()
{
	// Stops the thread before draining, so the remaining entries are deleted with no thread left
	// reading them.
	stop();
	takeInvalidations(nullptr, nullptr);
	flushWarnings();
}

void ControlStream::init(int versionMajor)
{
	_tables = &controlStreamTablesFor(versionMajor);
	_strictWanted.store(false);
	_idrWanted.store(false);
	_pending.store(false);
	// Drains and deletes leftover entries before blockingQueueInit sets the queue up again.
	takeInvalidations(nullptr, nullptr);
	blockingQueueInit(&_invalidations, CONTROL_STREAM_INVALIDATION_QUEUE_SIZE);
	_rtpRecv.store(0);
	_rtpLost.store(0);
	_lastCompleted.store(0);
	_lastDelivered.store(0);
	_snapRecv = 0;
	_snapLost = 0;
}

void ControlStream::joinThread()
{
	{
		// Under the lock so a waiter between its test and its wait still
		// sees the flag.
		std::lock_guard<std::mutex> lock(_wakeLock);
		_stop.store(true);
	}
	_wakeup.notify_all();
	// Joinable only while a started thread has not yet been joined, so a second call just flushes
	// the warnings.
	if (_thread.joinable()) _thread.join();
	flushWarnings();
}

int ControlStream::start()
{
	// Joins any thread still running, so at most one sender thread exists at a time.
	joinThread();
	_stop.store(false);
	try {
		_thread = std::thread(&ControlStream::threadMain, this);
	} catch (const std::system_error &) {
		// Thread creation failed. The stop flag is set back so joinThread has nothing to wait for,
		// and -1 reports the failure.
		_stop.store(true);
		return -1;
	}
	return 0;
}

void ControlStream::stop()
{
	joinThread();
	blockingQueueShutdown(&_invalidations);
}

void ControlStream::requestIdrOnDemandStrict()
{
	_strictAsked.Write(now(), "requestIdrOnDemandStrict");
	// The flag is set before the wake, so the woken thread sees the request when it dispatches.
	_strictWanted.store(true);
	wake();
}

bool ControlStream::queueInvalidation(int64_t firstFrame, int64_t lastFrame)
{
	InvalidationEntry *entry = new InvalidationEntry;
	entry->first = firstFrame;
	entry->last = lastFrame;
	// If the queue rejects the entry, it is deleted here. Once accepted, the entry belongs to the
	// queue until takeInvalidations deletes it.
	if (blockingQueueOffer(&_invalidations, entry, &entry->link) != BLOCKING_QUEUE_OK) {
		delete entry;
		return false;
	}
	return true;
}

int ControlStream::invalidationQueued()
{
	std::lock_guard<std::mutex> lock(_invalidations.mutex);
	return _invalidations.currentSize;
}

bool ControlStream::takeInvalidations(int64_t *first, int64_t *last)
{
	// Takes every queued range at once and merges them into one span: first comes from the chain's
	// head, last from its final entry. A chain of (10,12) then (15,18) gives 10 to 18.
	BlockingQueueEntry *chain = blockingQueueDrain(&_invalidations);
	if (chain == nullptr) return false;
	if (first) *first = ((InvalidationEntry *)chain->data)->first;
	while (chain) {
		InvalidationEntry *entry = (InvalidationEntry *)chain->data;
		chain = chain->next;
		if (last) *last = entry->last;
		delete entry;
	}
	return true;
}

void ControlStream::wake()
{
	{
		std::lock_guard<std::mutex> lock(_wakeLock);
		// Set under the lock, so a waiter that is between its predicate test and its wait cannot
		// miss it.
		_pending.store(true);
	}
	_wakeup.notify_all();
}

void ControlStream::waitPending(int64_t ms)
{
	std::unique_lock<std::mutex> lock(_wakeLock);
	// The predicate also covers spurious wakeups and a wake that arrived before the wait began.
	_wakeup.wait_for(lock, std::chrono::milliseconds(ms),
		[this] { return _pending.load() || _stop.load(); });
}

void ControlStream::threadMain()
{
	setThreadName("ctrlSend");
	CXLogInfo("%s ", "controlSendThreadFunc");
	begin();
	while (!_stop.load()) step();
	CXLogInfo("%s exited", "controlSendThreadFunc");
}

void ControlStream::begin()
{
	int64_t t = now();
	// All three timestamps start together, so the first report and refresh are measured from the
	// start.
	_lastSend = t;
	_lastRefresh = t;
	_lastReport = t;
}

void ControlStream::step()
{
	int64_t t = now();
	tickWarnings(t);
	int64_t elapsed = t - _lastSend;
	if (elapsed < 0) {
		CXLogWarn("%s wired thing happened, preTime=%lld, curTime=%lld", "controlSendThreadFunc",
			(long long)_lastSend, (long long)t);
		// The clock went backwards. The last send time is reset so the interval starts again from
		// now.
		_lastSend = t;
		elapsed = 0;
	}
	if (elapsed < CONTROL_STREAM_REPORT_INTERVAL_MS) {
		// Waits only for the rest of the interval: with a 1000 ms interval and 300 ms gone, up to
		// 700 ms. A request ends the wait early and is dispatched, and the step then returns
		// without sending a report.
		waitPending(CONTROL_STREAM_REPORT_INTERVAL_MS - elapsed);
		if (_pending.load()) dispatch();
		return;
	}
	if (t - _lastRefresh >= CONTROL_STREAM_REFRESH_INTERVAL_MS) {
		CXLogInfo("periodically refresh, interval=%u", (unsigned)CONTROL_STREAM_REFRESH_INTERVAL_MS);
		_lastRefresh = t;
		// The forced request sets _pending from this thread, and it goes out at the end of this
		// same step.
		requestIdrOnDemandStrict();
	}
	_lastSend = t;
	sendLossStats(t);
	// A request raised meanwhile goes out now; later ones wake the wait of
	// the next step, so no extra short wait is needed here.
	if (_pending.load()) dispatch();
}

void ControlStream::sendLossStats(int64_t t)
{
	// Fixed room: the largest statistics payload of any generation is 32.
	uint8_t payload[128];
	int length = _tables->payloadLengths[CONTROL_STREAM_IDX_LOSS_STATS];
	// A negative length clamps to 0 and a length above the buffer clamps to its size, so putField
	// never writes past the buffer.
	if (length < 0) length = 0;
	if (length > (int)sizeof(payload)) length = (int)sizeof(payload);
	memset(payload, 0, sizeof(payload));

	uint64_t recv = _rtpRecv.load();
	uint64_t lost = _rtpLost.load();
	// The counters are cumulative, so each report carries the difference since the last snapshot,
	// cut to 32 bits.
	putField32(payload, length, 0, (uint32_t)(lost - _snapLost));
	putField32(payload, length, 4, (uint32_t)(t - _lastReport));
	putField32(payload, length, 8, 1000);
	putField64(payload, length, 12, (uint64_t)_lastDelivered.load());
	putField32(payload, length, 20, (uint32_t)(recv - _snapRecv));
	putField32(payload, length, 24, 0);
	putField32(payload, length, 28, 20);

	// A send result of 0 or less pauses for CONTROL_STREAM_QUEUE_FULL_PAUSE_MS, unless a stop is
	// requested first.
	if (send(CONTROL_STREAM_IDX_LOSS_STATS, payload, length) <= 0) {
		// The queue logged the drop; back off while the channel is jammed.
		std::unique_lock<std::mutex> lock(_wakeLock);
		_wakeup.wait_for(lock, std::chrono::milliseconds(CONTROL_STREAM_QUEUE_FULL_PAUSE_MS),
			[this] { return _stop.load(); });
	}
	// The snapshots advance even when the send failed, so those counts are left out of the next
	// report.
	_snapRecv = recv;
	_snapLost = lost;
	_lastReport = t;
}

int ControlStream::send(int index, const void *payload, int length)
{
	// index selects this generation's packet type, and the sender gets its own user pointer back.
	return _sender(_tables->packetTypes[index], payload, length, _senderUser);
}

void ControlStream::dispatch()
{
	// Cleared before handling, so a request raised during the send sets the flag again and wakes
	// the next wait.
	_pending.store(false);
	// One request is handled per dispatch: strict IDR first, then IDR, then queued invalidations.
	// A lower-priority request stays for a later dispatch.
	if (_strictWanted.load()) {
		_strictWanted.store(false);
		sendStrictIdr();
	} else if (_idrWanted.load()) {
		// An IDR request discards the queued invalidations, and the range it sends takes their
		// place.
		takeInvalidations(nullptr, nullptr);
		_idrWanted.store(false);
		sendIdr();
	} else {
		sendInvalidation();
	}
}

void ControlStream::sendStrictIdr()
{
	send(CONTROL_STREAM_IDX_REQUEST_IDR_STRICT, kStrictIdrPayload, sizeof(kStrictIdrPayload));
	_strictSent.Write(now(), "strict IDR frame request sent\n");
}

void ControlStream::sendIdr()
{
	uint8_t payload[24];
	int64_t last = _lastCompleted.load();
	// Covers the last CONTROL_STREAM_IDR_SPAN frames up to the last completed one, starting at 0
	// when fewer frames than that have completed.
	int64_t first = last < CONTROL_STREAM_IDR_SPAN ? 0 : last - CONTROL_STREAM_IDR_SPAN;
	byteorder::putLe64(payload, (uint64_t)first);
	byteorder::putLe64(payload + 8, (uint64_t)last);
	byteorder::putLe64(payload + 16, 0);
	send(CONTROL_STREAM_IDX_INVALIDATE_REF_FRAMES, payload, sizeof(payload));
	_idrSent.Write(now(), "IDR frame request sent\n");
}

void ControlStream::sendInvalidation()
{
	int64_t first = 0, last = 0;
	// With nothing queued, nothing is sent.
	if (!takeInvalidations(&first, &last)) return;
	uint8_t payload[24];
	byteorder::putLe64(payload, (uint64_t)first);
	byteorder::putLe64(payload + 8, (uint64_t)last);
	byteorder::putLe64(payload + 16, 0);
	send(CONTROL_STREAM_IDX_INVALIDATE_REF_FRAMES, payload, sizeof(payload));
	_invalidationSent.Write(now(), "Invalidate reference frame request sent (%d to %d)\n", (int)first, (int)last);
}

void ControlStream::tickWarnings(int64_t t)
{
	for (RepeatedWarning *w : {&_strictAsked, &_strictSent, &_idrSent, &_invalidationSent}) {
		// Only open warnings are ticked.
		if (w->Open()) w->Tick(t);
	}
}

void ControlStream::flushWarnings()
{
	for (RepeatedWarning *w : {&_strictAsked, &_strictSent, &_idrSent, &_invalidationSent}) w->Flush();
}

ControlStream &controlStream(void)
{
	// Built on first use. C++ makes this initialisation thread-safe, and the destructor stops the
	// thread at exit.
	static ControlStream instance;
	return instance;
}

void requestIdrOnDemandStrict(void)
{
	controlStream().requestIdrOnDemandStrict();
}

void controlStreamOnNetChange(void)
{
	// Only logs; the stream's state is left unchanged.
	CXLogInfo("%s", "controlStreamOnNetChange");
}

int startControlStream(void)
{
	return controlStream().start();
}

void stopControlStream(void)
{
	controlStream().stop();
}
