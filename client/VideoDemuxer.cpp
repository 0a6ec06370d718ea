#include "VideoDemuxer.h"

#include <chrono>
#include <system_error>

#include "CXLog.h"
#include "PlatformThreads.h"

using Brumeway::FrameUnit;
using Brumeway::RtpPacket;

namespace streamCommon {

namespace {

int64_t steadyMs()
{
	using namespace std::chrono;
	return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Frame indexes are compared as signed 32-bit differences.
inline bool olderThan(int32_t a, int32_t b)
{
	return (int32_t)((uint32_t)a - (uint32_t)b) < 0;
}

// Frame indexes wrap: steps are taken in unsigned 32-bit.
inline int32_t frameStep(int32_t frame, int32_t delta)
{
	return (int32_t)((uint32_t)frame + (uint32_t)delta);
}

// The shard payload of a packet, bounded by the bytes the datagram holds.
inline int payloadLength(const RtpPacket &packet)
{
	int n = packet.size() - Brumeway::VIDEO_PAYLOAD_OFFSET;
	return n > 0 ? n : 0;
}

inline const uint8_t *payloadOf(const RtpPacket &packet)
{
	return packet.data.data() + Brumeway::VIDEO_PAYLOAD_OFFSET;
}

}  // namespace

//---------------------------------------------------------------------
// FrameUnitMgr
//---------------------------------------------------------------------
FrameUnitMgr::FrameUnitMgr() : _lastCompleted(0), _toBeRescued(0), _rescued(0), _unitLimit(UnitLimit)
{
	_units.reserve(UnitLimit + 1);
	_spare.reserve(UnitLimit + 1);
}

FrameUnitMgr::~FrameUnitMgr()
{
}

FrameUnitMgr::UnitList::iterator FrameUnitMgr::Find(int32_t frame)
{
	for (auto it = _units.begin(); it != _units.end(); ++it)
		if (it->first == frame) return it;
	return _units.end();
}

FrameUnitMgr::UnitList::iterator FrameUnitMgr::Erase(UnitList::iterator it)
{
	// The unit is emptied and kept for a later frame: its codecs and
	// tables are built once per layout, not once per frame.
	std::unique_ptr<FrameUnit> unit = std::move(it->second);
	unit->reset();
	if ((int)_spare.size() < UnitLimit + 1) _spare.push_back(std::move(unit));
	return _units.erase(it);
}

int FrameUnitMgr::AddPacket(RtpPacket *packet)
{
	int32_t frame = (int32_t)packet->video.frame;
	auto it = Find(frame);
	if (it == _units.end()) {
		// counted here, logged by the demultiplexer
		if (!_units.empty() && olderThan(_units.front().first, frame)) _toBeRescued++;
		if ((int)_units.size() >= _unitLimit) Erase(_units.begin());
		std::unique_ptr<FrameUnit> unit;
		if (!_spare.empty()) {
			unit = std::move(_spare.back());
			_spare.pop_back();
		} else {
			unit.reset(new FrameUnit());
		}
		// Kept in ascending order of the index, as a map would.
		auto at = _units.begin();
		while (at != _units.end() && at->first < frame) ++at;
		it = _units.emplace(at, frame, std::move(unit));
	}
	FrameUnit *unit = it->second.get();
	unit->add(packet);
	if (unit->state() == FrameUnit::COMPLETE) {
		Prune(frame);
		return 1;
	}
	if (unit->state() == FrameUnit::FAILED) {
		Erase(it);
		return -1;
	}
	return 0;
}

void FrameUnitMgr::Prune(int32_t frame)
{
	if (olderThan(_lastCompleted, frame)) _lastCompleted = frame;
	if (_units.size() > 1 && olderThan(frame, _units.back().first)) _rescued++;
	for (auto it = _units.begin(); it != _units.end();) {
		if (olderThan(it->first, frame)) it = Erase(it);
		else ++it;
	}
}

FrameUnit *FrameUnitMgr::GetFrameUnit(int32_t frame) const
{
	for (const auto &entry : _units)
		if (entry.first == frame) return entry.second.get();
	return nullptr;
}

void FrameUnitMgr::RemoveUpTo(int32_t frame)
{
	for (auto it = _units.begin(); it != _units.end();) {
		if (!olderThan(frame, it->first)) it = Erase(it);
		else ++it;
	}
}

//---------------------------------------------------------------------
// HolderBlocks
//---------------------------------------------------------------------
namespace {

struct IdleHolderBlocks {
	std::mutex lock;
	size_t bytes = 0;  // one size: every holder is built the same way
	std::vector<void *> idle;
};

IdleHolderBlocks &idleHolderBlocks()
{
	static IdleHolderBlocks *blocks = new IdleHolderBlocks();
	return *blocks;
}

}  // namespace

void *HolderBlocks::Take(size_t bytes)
{
	IdleHolderBlocks &blocks = idleHolderBlocks();
	{
		std::lock_guard<std::mutex> lock(blocks.lock);
		if (bytes == blocks.bytes && !blocks.idle.empty()) {
			void *block = blocks.idle.back();
			blocks.idle.pop_back();
			return block;
		}
	}
	return ::operator new(bytes);
}

void HolderBlocks::Give(void *block, size_t bytes)
{
	IdleHolderBlocks &blocks = idleHolderBlocks();
	{
		std::lock_guard<std::mutex> lock(blocks.lock);
		if (blocks.bytes == 0) {
			blocks.bytes = bytes;
			blocks.idle.reserve(Keep);
		}
		if (bytes == blocks.bytes && blocks.idle.size() < (size_t)Keep) {
			blocks.idle.push_back(block);
			return;
		}
	}
	::operator delete(block);
}

//---------------------------------------------------------------------
// FrameStore
//---------------------------------------------------------------------
std::vector<uint8_t> *FrameStore::Acquire()
{
	{
		std::lock_guard<std::mutex> lock(_lock);
		if (!_idle.empty()) {
			std::vector<uint8_t> *storage = _idle.back().release();
			_idle.pop_back();
			return storage;
		}
	}
	return new std::vector<uint8_t>();
}

void FrameStore::Give(std::vector<uint8_t> *storage)
{
	std::unique_ptr<std::vector<uint8_t>> owned(storage);
	std::lock_guard<std::mutex> lock(_lock);
	if ((int)_idle.size() < Keep) _idle.push_back(std::move(owned));
}

void FrameStore::Reserve(size_t bytes)
{
	std::lock_guard<std::mutex> lock(_lock);
	if (!_idle.empty()) return;
	std::unique_ptr<std::vector<uint8_t>> storage(new std::vector<uint8_t>(bytes));
	_idle.push_back(std::move(storage));
}

size_t FrameStore::Ready()
{
	std::lock_guard<std::mutex> lock(_lock);
	return _idle.empty() ? 0 : _idle.back()->size();
}

int FrameStore::Idle()
{
	std::lock_guard<std::mutex> lock(_lock);
	return (int)_idle.size();
}

//---------------------------------------------------------------------
// VideoDemuxer
//---------------------------------------------------------------------
VideoDemuxer::VideoDemuxer(const Environment &env) : _env(env), _control(env.control ? env.control : &controlStream()),
													 _waitingIdr(true), _firstIdrSeen(false), _lossCount(0), _nextExpected(0),
													 _lastDelivered(0), _lossLimit(LossLimit), _queueLimit(FrameQueueLimit),
													 _store(std::make_shared<FrameStore>()), _stop(false), _ownerStop(nullptr),
													 _windowStart(0), _windowExpected(0), _windowDelivered(0), _lastCompleted(0),
													 _previousLoss(0), _qualityBad(0)
{
}

VideoDemuxer::~VideoDemuxer()
{
	StopDelivery();
	for (RepeatedWarning *w : Warnings()) w->Flush();
}

int64_t VideoDemuxer::Now() const
{
	return _env.clock ? _env.clock(_env.clockUser) : steadyMs();
}

bool VideoDemuxer::IsIdrPayload(const uint8_t *payload, int length)
{
	// Five bytes: the start code and the unit type behind it.
	if (payload == nullptr || length < 5) return false;
	if (payload[0] != 0 || payload[1] != 0 || payload[2] != 0 || payload[3] != 1) return false;
	return payload[4] == 0x67 || payload[4] == 0x40;
}

bool VideoDemuxer::ReferenceInvalidation() const
{
	int caps = _env.video.capabilities;
	return (_env.formatMask == VIDEO_FORMAT_MASK_H264 && (caps & CAPABILITY_REFERENCE_FRAME_INVALIDATION_AVC)) ||
		(_env.formatMask == VIDEO_FORMAT_MASK_H265 && (caps & CAPABILITY_REFERENCE_FRAME_INVALIDATION_HEVC));
}

int VideoDemuxer::StartDelivery(const std::atomic<int> *stop)
{
	_control->requestIdrOnDemandStrict();
	if (_env.video.capabilities & CAPABILITY_DIRECT_SUBMIT) return 0;
	CXLogInfo("VideoCallbacks.capabilities & CAPABILITY_DIRECT_SUBMIT) == 0");
	_ownerStop = stop;
	try {
		_thread = std::thread(&VideoDemuxer::DecodeInTread, this);
	} catch (const std::system_error &) {
		CXLogError("%s cannot start the delivery thread", "streamCommon::VideoDemuxer");
		return -1;
	}
	return 0;
}

void VideoDemuxer::AddPacket(RtpPacket *raw)
{
	// A shard dropped here (late, or before the first IDR frame) goes
	// back to its pool for the next datagram.
	Brumeway::RtpPacketPtr packet(raw);
	int32_t frame = (int32_t)packet->video.frame;

	if (!_firstIdrSeen) {
		if (!IsIdrPayload(payloadOf(*packet), payloadLength(*packet))) {
			_beforeIdr.Write(Now(), "drop non idr packet");
			return;
		}
		_beforeIdr.Flush();
		_lastDelivered = frameStep(frame, -1);
		_nextExpected = frame;
		// Loss is counted from the first frame shown, not from frame 0:
		// joining a stream late is not a bad network.
		_lastCompleted = frameStep(frame, -1);
		_firstIdrSeen = true;
	} else if (olderThan(frame, _nextExpected)) {
		return;
	}

	// A frame's first shard: storage for its bytes is made now, not once
	// the frame is whole (the first frames, or a player holding them all).
	if (_mgr.GetFrameUnit(frame) == nullptr) {
		int shards = Brumeway::fec_data_shards(packet->video.fec_info);
		int payload = (int)packet->rtp.bs - Brumeway::VIDEO_HEADER_SIZE;
		// within what a frame unit accepts
		bool fits = shards > 0 && shards <= FrameUnit::MAX_SHARDS && payload > 0 &&
			(int)packet->rtp.bs + Brumeway::RTP_HEADER_SIZE <= FrameUnit::MAX_DATAGRAM;
		if (fits) _store->Reserve((size_t)shards * (size_t)payload + FramePadding);
	}

	const uint32_t rescued = _mgr.Rescued(), toBeRescued = _mgr.ToBeRescued();
	const int added = _mgr.AddPacket(packet.release());
	if (_mgr.ToBeRescued() != toBeRescued) {
		_rescue.Write(Now(), "rescue=%u, to_be_rescue=%u, percentage=%.0f%%", rescued, _mgr.ToBeRescued(),
			(double)rescued / _mgr.ToBeRescued() * 100.0);
	}
	if (added != 1) return;

	CloseLossWindow(frame);

	FrameUnit *unit = _mgr.GetFrameUnit(frame);
	if (!unit) {
		CXLogError("%s GetFrameUnit return nullptr, SHOUNLD NOT enter", "streamCommon::VideoDemuxer::AddPacket");
		return;
	}

	if (frame != _nextExpected) {
		_frameLoss.Write(Now(), "%s detect packet loss nextFrameNum=%d, packet frameIndex=%d",
			"streamCommon::VideoDemuxer::AddPacket", _nextExpected, frame);
		bool invalidate = ReferenceInvalidation();
		if (invalidate) {
			if (!_control->queueInvalidation(_lastDelivered, frameStep(frame, -1)))
				_control->markIdrRequest();
		} else {
			_control->markIdrRequest();
		}
		if (++_lossCount >= _lossLimit) {
			_waitingIdr.store(true);
			_control->markIdrRequest();
			_lossCount = 0;
		}
		if (!invalidate) _waitingIdr.store(true);
		_control->wake();
	}

	_nextExpected = frameStep(frame, 1);
	const RtpPacket *first = unit->packet(0);
	bool isIdr = first != nullptr && IsIdrPayload(payloadOf(*first), payloadLength(*first));

	if (!_waitingIdr.load() || isIdr) {
		DemuxFrameUnit(*unit, isIdr);
		_lastDelivered = frame;
		_lossCount = 0;
	}
	_mgr.RemoveUpTo(frame);
}

void VideoDemuxer::TickWarnings()
{
	// Most calls find none open: no clock read for them.
	int64_t now = 0;
	bool read = false;
	for (RepeatedWarning *w : Warnings()) {
		if (!w->Open()) continue;
		if (!read) now = Now();
		read = true;
		w->Tick(now);
	}
}

void VideoDemuxer::CloseLossWindow(int32_t frame)
{
	int64_t now = Now();
	if (now - _windowStart >= LossWindowMs) {
		if (_windowExpected != 0) {
			float loss = 100.0f - (float)_windowDelivered * 100.0f / (float)_windowExpected;
			if (!_qualityBad && (loss >= 30.0f || (loss >= 15.0f && _previousLoss >= 15.0f))) {
				if (_env.networkQuality) _env.networkQuality(1);
				_qualityBad = 1;
			} else if (loss <= 5.0f && _qualityBad) {
				if (_env.networkQuality) _env.networkQuality(0);
				_qualityBad = 0;
			}
			if (_env.videoLoss) _env.videoLoss(loss);
			_previousLoss = loss;
		}
		_windowStart = now;
		_windowExpected = 0;
		_windowDelivered = 0;
	}
	_windowExpected = (int32_t)((uint32_t)_windowExpected + ((uint32_t)frame - (uint32_t)_lastCompleted));
	_lastCompleted = frame;
	_control->setLastCompletedFrame(frame);
}

void VideoDemuxer::DemuxFrameUnit(const FrameUnit &unit, bool isIdr)
{
	int length = unit.output(nullptr);
	if (length < 0) return;
	// The frame's one copy: the shards' payloads into storage the player
	// then holds until it is done with it.
	MediaPacket packet = _store->Take(length, FramePadding, [&unit](uint8_t *to) { unit.output(to); });
	int32_t index = (int32_t)unit.frame();

	if (isIdr) {
		_waitingIdr.store(false);
		_gotIdr.Write(Now(), "%s get IDR, fragment size=%d", "streamCommon::VideoDemuxer::DemuxFrameUnit",
			unit.received());
	}

	if (_env.video.capabilities & CAPABILITY_DIRECT_SUBMIT) {
		if (Submit(packet, index) == -1) {
			_waitingIdr.store(true);
			_control->requestIdrOnDemandStrict();
		}
	} else {
		{
			std::lock_guard<std::mutex> lock(_queueLock);
			_queue.push_back(QueuedFrame{std::move(packet), index});
		}
		_queueSignal.notify_one();
	}
	_windowDelivered++;
	_control->setLastDeliveredFrame(index);
}

int VideoDemuxer::Submit(const MediaPacket &packet, int32_t index)
{
	if (_env.submitFrame) return _env.submitFrame(packet, index);
	if (_env.video.submitFrameData) return _env.video.submitFrameData(packet.data, packet.length, index);
	return 0;
}

int VideoDemuxer::QueuedFrames()
{
	std::lock_guard<std::mutex> lock(_queueLock);
	return (int)_queue.size();
}

bool VideoDemuxer::DeliverOnce()
{
	std::unique_lock<std::mutex> lock(_queueLock);
	if ((int)_queue.size() >= _queueLimit) {
		_bufferFull.Write(Now(), "ERROR %s video buffer full %d", "streamCommon::VideoDemuxer::DecodeInTread",
			(int)_queueLimit);
		_waitingIdr.store(true);
		_control->markIdrRequest();
		_control->wake();
		_queue.clear();
	}
	if (_queue.empty()) return false;
	// The frame is taken out first: the player may take its time, and the
	// receiving thread must still be able to queue the next one.
	QueuedFrame frame = _queue.pop_front();
	lock.unlock();
	if (Submit(frame.packet, frame.index) == -1) {
		_waitingIdr.store(true);
		_control->requestIdrOnDemandStrict();
	}
	return true;
}

void VideoDemuxer::StopDelivery()
{
	{
		std::lock_guard<std::mutex> lock(_queueLock);
		_stop.store(true);
	}
	_queueSignal.notify_all();
	if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
}

void VideoDemuxer::DecodeInTread()
{
	setThreadName("videoDeliver");
	while (!_stop.load() && !(_ownerStop && _ownerStop->load())) {
		if (DeliverOnce()) continue;
		// Woken by the next frame or by StopDelivery. An owner that only
		// sets its stop flag is noticed at the next look, so an idle
		// thread does not wake a thousand times a second.
		std::unique_lock<std::mutex> lock(_queueLock);
		_queueSignal.wait_for(lock, std::chrono::milliseconds(OwnerStopLookMs),
			[this] { return !_queue.empty() || _stop.load(); });
	}
	CXLogInfo("%s thread exited", "streamCommon::VideoDemuxer::DecodeInTread");
}

}  // namespace streamCommon
