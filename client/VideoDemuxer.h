// VideoDemuxer: gathers the shards of each video frame in frame units,
// drops everything until the first IDR frame, notices skipped frames and
// asks the control stream for an IDR frame (or reference invalidation),
// measures frame loss per three-second window and hands whole frames to a
// delivery thread that calls the video table's submit slot.
#ifndef PLAYWIRE_VIDEODEMUXER_H
#define PLAYWIRE_VIDEODEMUXER_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ControlStream.h"
#include "callbacks.h"
#include "source/frameunit.h"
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
	std::shared_ptr<Brumeway::FrameUnit> GetFrameUnit(int32_t frame) const;
	// Removes every unit up to and including frame.
	void RemoveUpTo(int32_t frame);

	int32_t LastCompleted() const { return _lastCompleted; }
	uint32_t ToBeRescued() const { return _toBeRescued; }
	uint32_t Rescued() const { return _rescued; }
	int Units() const { return (int)_units.size(); }

private:
	int32_t _lastCompleted;
	uint32_t _toBeRescued;
	uint32_t _rescued;
	std::map<int32_t, std::shared_ptr<Brumeway::FrameUnit>> _units;
	uint8_t _unitLimit;
};

class VideoDemuxer {
public:
	enum {
		LossLimit = 120,
		FrameQueueLimit = 15,
		LossWindowMs = 3000,
		// How often an idle delivery thread looks at its owner's stop flag.
		OwnerStopLookMs = 100,
		// Storage of handed-out frames kept for the next ones.
		SpareFrames = 4,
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

	// An H.264 sequence or HEVC video parameter set right after a start
	// code: the first shard of an IDR frame.
	static bool IsIdrPayload(const uint8_t *payload, int length);

private:
	struct QueuedFrame {
		Brumeway::RawBytes bytes;
		int32_t index;
	};

	void DecodeInTread();
	// Keeps a handed-out frame's storage for a later frame.
	void KeepSpare(Brumeway::RawBytes &&bytes);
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
	std::deque<QueuedFrame> _queue;          // newest at the front
	std::vector<Brumeway::RawBytes> _spare;  // under _queueLock
	std::mutex _queueLock;
	// Signalled when a frame is queued or the thread is told to stop.
	std::condition_variable _queueSignal;
	std::thread _thread;
	std::atomic<bool> _stop;
	const std::atomic<int> *_ownerStop;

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
