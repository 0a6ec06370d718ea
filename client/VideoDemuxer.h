// VideoDemuxer: gathers the shards of each video frame in frame units,
// drops everything until the first IDR frame, notices skipped frames and
// asks the control stream for an IDR frame (or reference invalidation),
// measures frame loss per three-second window and hands whole frames to a
// delivery thread that calls the video table's submit slot.
#ifndef PLAYWIRE_VIDEODEMUXER_H
#define PLAYWIRE_VIDEODEMUXER_H

#include <stdint.h>
#include <string.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ControlStream.h"
#include "RepeatedWarning.h"
#include "callbacks.h"
#include "source/frameunit.h"
#include "source/ring.h"
#include "source/rtpmessage.h"
#include "system/system.h"

namespace streamCommon {

// Frame units by frame index; at most two at a time, so an incomplete
// frame is given up as soon as two newer ones have started.
class FrameUnitMgr {
public:
	enum {
		UnitLimit = 2
	};

	FrameUnitMgr();
	virtual ~FrameUnitMgr();

	FrameUnitMgr(const FrameUnitMgr &) = delete;
	FrameUnitMgr &operator=(const FrameUnitMgr &) = delete;

	// Takes ownership of a packet whose headers are read. 1 the frame is
	// complete, 0 not yet, -1 the unit failed (and is gone).
	int AddPacket(Brumeway::RtpPacket *packet);
	// Drops every unit older than frame (recording it as completed).
	void Prune(int32_t frame);
	// The unit of frame (owned by the manager), or null.
	Brumeway::FrameUnit *GetFrameUnit(int32_t frame) const;
	// Removes every unit up to and including frame.
	void RemoveUpTo(int32_t frame);

	int32_t LastCompleted() const { return _lastCompleted; }
	uint32_t ToBeRescued() const { return _toBeRescued; }
	uint32_t Rescued() const { return _rescued; }
	int Units() const { return (int)_units.size(); }

private:
	// By ascending index; at most UnitLimit, so a short vector.
	typedef std::vector<std::pair<int32_t, std::unique_ptr<Brumeway::FrameUnit>>> UnitList;
	UnitList::iterator Find(int32_t frame);
	// Drops a unit, keeping its object for a later frame.
	UnitList::iterator Erase(UnitList::iterator it);

	int32_t _lastCompleted;
	uint32_t _toBeRescued;
	uint32_t _rescued;
	UnitList _units;
	std::vector<std::unique_ptr<Brumeway::FrameUnit>> _spare;
	uint8_t _unitLimit;
};

// Memory for the holders' bookkeeping (each handed-out frame's shared
// count), kept for the next frames instead of going back to the heap.
// Process-wide and never destroyed, so a holder may let go at any time.
class HolderBlocks {
public:
	enum {
		Keep = 64
	};
	static void *Take(size_t bytes);
	static void Give(void *block, size_t bytes);
};

template <typename T>
struct HolderAllocator {
	typedef T value_type;
	HolderAllocator() = default;
	template <typename U>
	HolderAllocator(const HolderAllocator<U> &)
	{
	}
	T *allocate(size_t n) { return static_cast<T *>(HolderBlocks::Take(n * sizeof(T))); }
	void deallocate(T *p, size_t n) { HolderBlocks::Give(p, n * sizeof(T)); }
	template <typename U>
	bool operator==(const HolderAllocator<U> &) const
	{
		return true;
	}
	template <typename U>
	bool operator!=(const HolderAllocator<U> &) const
	{
		return false;
	}
};

// Storage of frames handed out: a frame's bytes stay in it until the last
// holder lets go, and then wait for the next frame. Holders keep the store
// alive, so frames may outlive the demultiplexer.
class FrameStore : public std::enable_shared_from_this<FrameStore> {
public:
	enum {
		// Idle storage kept; a player holding more frames gets fresh ones.
		Keep = 8
	};

	// A packet of length bytes and padding zero bytes behind them; fill
	// writes the length bytes into the storage it is given.
	template <typename Fill>
	MediaPacket Take(int length, int padding, Fill fill);
	// With no idle storage, makes some of at least bytes now, so the next
	// Take neither allocates nor touches fresh memory while a finished
	// frame waits for it.
	void Reserve(size_t bytes);
	int Idle();
	// Bytes the storage the next Take gets already holds; 0 with none idle.
	size_t Ready();

private:
	std::vector<uint8_t> *Acquire();
	void Give(std::vector<uint8_t> *storage);

	std::mutex _lock;
	std::vector<std::unique_ptr<std::vector<uint8_t>>> _idle;
};

template <typename Fill>
MediaPacket FrameStore::Take(int length, int padding, Fill fill)
{
	std::vector<uint8_t> *storage = Acquire();
	// Grown storage stays grown: a stream's frames stop allocating once
	// the largest has come.
	if (storage->size() < (size_t)length + (size_t)padding) storage->resize((size_t)length + (size_t)padding);
	fill(storage->data());
	// The decoder's bitstream reader may look into the padding: zeros
	// there end any start code search.
	memset(storage->data() + length, 0, (size_t)padding);
	std::shared_ptr<FrameStore> self = shared_from_this();
	MediaPacket packet;
	packet.holder = std::shared_ptr<uint8_t>(
		storage->data(), [self, storage](uint8_t *) { self->Give(storage); },
		HolderAllocator<uint8_t>());
	packet.data = packet.holder.get();
	packet.length = length;
	return packet;
}

class VideoDemuxer {
public:
	enum {
		LossLimit = 120,
		FrameQueueLimit = 15,
		LossWindowMs = 3000,
		// How often an idle delivery thread looks at its owner's stop flag.
		// The owner also calls StopDelivery, which wakes it at once: the
		// look is only a fallback, and a rare one keeps a stream at rest
		// from waking the thread.
		OwnerStopLookMs = 1000,
		// Bytes behind each frame the decoder may read.
		FramePadding = 64,
	};

	// Steady milliseconds (the loss window's tick count).
	typedef int64_t (*Clock)(void *user);

	struct Environment {
		DecoderRendererCallbacks video{};
		// The listener's network-quality slot: 1 bad, 0 good.
		void (*networkQuality)(int quality) = nullptr;
		// Receives each window's loss in percent.
		void (*videoLoss)(float percent) = nullptr;
		// VIDEO_FORMAT_MASK_H264 or VIDEO_FORMAT_MASK_H265.
		int formatMask = VIDEO_FORMAT_MASK_H264;
		// Hands a frame over with its storage instead of submitFrameData's
		// pointer the callee must copy from; null: submitFrameData.
		int (*submitFrame)(const MediaPacket &packet, int frameNumber) = nullptr;
		ControlStream *control = nullptr;  // null: the process-wide one
		Clock clock = nullptr;             // null: steady clock
		void *clockUser = nullptr;
	};

	explicit VideoDemuxer(const Environment &env);
	// Stops and joins the delivery thread.
	virtual ~VideoDemuxer();

	VideoDemuxer(const VideoDemuxer &) = delete;
	VideoDemuxer &operator=(const VideoDemuxer &) = delete;

	// Asks for a strict IDR frame and, without direct submission, starts
	// the delivery thread, which runs until stop (or the destructor).
	// -1 when the thread cannot be started.
	int StartDelivery(const std::atomic<int> *stop);

	// Ends the delivery thread and waits for it; the owner calls it when it
	// stops, so the idle thread need not poll the owner's flag.
	void StopDelivery();

	// Takes ownership of one video packet whose headers are read.
	void AddPacket(Brumeway::RtpPacket *packet);
	// Writes the counts of repeated lines whose period is over; called on
	// AddPacket's thread between datagrams.
	void TickWarnings();
	// Hands one finished frame on (queue or direct submission).
	void DemuxFrameUnit(const Brumeway::FrameUnit &unit, bool isIdr);
	// One pass of the delivery loop; false when the queue was empty.
	bool DeliverOnce();

	bool WaitingForIdr() const { return _waitingIdr.load(); }
	bool FirstIdrSeen() const { return _firstIdrSeen; }
	int32_t NextExpected() const { return _nextExpected; }
	int32_t LastDelivered() const { return _lastDelivered; }
	int QueuedFrames();
	const FrameUnitMgr &Units() const { return _mgr; }
	FrameStore &Store() { return *_store; }

	// An H.264 sequence or HEVC video parameter set right after a start
	// code: the first shard of an IDR frame.
	static bool IsIdrPayload(const uint8_t *payload, int length);

private:
	struct QueuedFrame {
		MediaPacket packet;
		int32_t index;
	};

	void DecodeInTread();
	// One frame to the player; -1 when it needs an IDR frame.
	int Submit(const MediaPacket &packet, int32_t index);
	void CloseLossWindow(int32_t frame);
	bool ReferenceInvalidation() const;
	int64_t Now() const;

	Environment _env;
	ControlStream *_control;

	std::atomic<bool> _waitingIdr;
	bool _firstIdrSeen;
	uint16_t _lossCount;
	int32_t _nextExpected;
	int32_t _lastDelivered;
	uint16_t _lossLimit;
	FrameUnitMgr _mgr;
	uint16_t _queueLimit;
	// Oldest first; the ring is reused, so queueing a frame never allocates.
	Brumeway::Ring<QueuedFrame> _queue{FrameQueueLimit + 1};
	std::shared_ptr<FrameStore> _store;
	std::mutex _queueLock;
	// Signalled when a frame is queued or the thread is told to stop.
	std::condition_variable _queueSignal;
	std::thread _thread;
	std::atomic<bool> _stop;
	const std::atomic<int> *_ownerStop;
	// Every shard before the first IDR frame would log a line; so would
	// every frame of a server that sends only small IDR frames, or a gap
	// before each frame, or frames it never completes.
	RepeatedWarning _beforeIdr{CXLOG_DEBUG};
	RepeatedWarning _gotIdr{CXLOG_INFO};
	RepeatedWarning _frameLoss{CXLOG_WARN};
	RepeatedWarning _rescue{CXLOG_DEBUG};
	RepeatedWarning _bufferFull{CXLOG_ERROR};
	std::array<RepeatedWarning *, 5> Warnings()
	{
		return {&_beforeIdr, &_gotIdr, &_frameLoss, &_rescue, &_bufferFull};
	}

	// Loss window.
	int64_t _windowStart;
	int32_t _windowExpected;
	int32_t _windowDelivered;
	int32_t _lastCompleted;
	float _previousLoss;
	int32_t _qualityBad;
};

}  // namespace streamCommon

#endif
