/*
 * Runs the media receive thread: it connects an RTP client to the server's video port, polls it
 * and routes each datagram by its second byte. Video packets go to a VideoDemuxer, and audio is
 * copied into a receive record for handleAudioPacketFromRtpClient. mediaStreamConfigure stores the
 * context under a lock, and startMediaRecv launches mediaRecvProc, which copies that context,
 * builds a MediaReceiver and calls Start and then Run until the thread's stop flag is set. A
 * network change only raises a flag, and Run reconnects on its next pass.
 */
#include "MediaRecv.h"

#include <string.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "CXLog.h"
#include "system/inetbase.h"
#include "utility.h"

using streamCommon::VideoDemuxer;

// Whatever the client hands out fits a record.
static_assert((int)MediaReceiveRecord::CAPACITY >= (int)Brumeway::RtpClient::MaxDatagram,
	"a receive record must hold the RTP client's longest datagram");

namespace {

// Each hook is read atomically at every call, so it can be set or cleared at any time; null means
// no call.
std::atomic<VideoLossHook> s_videoLossHook{nullptr};
std::atomic<ReceivedBytesHook> s_receivedBytesHook{nullptr};
// Set by mediaStreamOnNetChange and cleared only by Reconnect after a successful connect.
std::atomic<bool> s_netChanged{false};

std::mutex s_contextLock;
MediaStreamContext s_context;
PltThread s_thread;

// Sleeps up to ms, in short steps so a stop request ends the wait.
void waitUnlessStopped(int ms, const std::atomic<int> *stop)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
	// With a null stop pointer the full time passes; otherwise a 1000 ms wait runs as about 100
	// steps of 10 ms.
	while (!(stop && stop->load()) && std::chrono::steady_clock::now() < end)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Given to the demuxer as env.videoLoss, so a hook installed after Start still receives the
// reports.
void forwardVideoLoss(float percent)
{
	VideoLossHook hook = s_videoLossHook.load();
	if (hook) hook(percent);
}

}  // namespace

void setVideoLossHook(VideoLossHook hook)
{
	s_videoLossHook.store(hook);
}

void setReceivedBytesHook(ReceivedBytesHook hook)
{
	s_receivedBytesHook.store(hook);
}

MediaReceiver::MediaReceiver(const MediaStreamContext &context, ControlStream &control) : _context(context), _control(control), _record(nullptr), _audioCount(0)
{
	// Without a user name, _auth stays empty and connect receives an empty string.
	if (!_context.userName.empty())
		_auth = joinedStringsMd5Hex(_context.password, _context.userName);
}

MediaReceiver::~MediaReceiver()
{
	// The client is finished before the demuxer goes, and a record still held is freed.
	_client.finish();
	_demuxer.reset();
	if (_record) mediaRecordFree(_record);
}

bool MediaReceiver::Connect()
{
	// Run flushes the requests after each poll's datagrams are handed on.
	_client.set_request_deferral(true);
	return _client.connect(_context.serverAddress.c_str(), _context.videoPort, _auth.c_str());
}

bool MediaReceiver::Start(const std::atomic<int> *stop)
{
	CXLogInfo("%s server addr=%s, videoPort=%d\n", "mediaRecvProc", _context.serverAddress.c_str(),
		_context.videoPort);
	if (!Connect()) {
		CXLogError("%s client can't listen on %d !!\n", "mediaRecvProc", _context.videoPort);
		return false;
	}
	VideoDemuxer::Environment env;
	env.video = _context.video;
	env.submitFrame = _context.submitFrame;
	env.networkQuality = _context.listener.networkQuality;
	env.videoLoss = forwardVideoLoss;
	// A nonzero format selects the H.265 mask; zero selects H.264.
	env.formatMask = _context.format ? VIDEO_FORMAT_MASK_H265 : VIDEO_FORMAT_MASK_H264;
	env.control = &_control;
	_demuxer.reset(new VideoDemuxer(env));
	_demuxer->StartDelivery(stop);
	return true;
}

void MediaReceiver::Reconnect(const std::atomic<int> *stop)
{
	CXLogInfo("mediaStream on net change");
	_client.finish();
	waitUnlessStopped(100, stop);
	CXLogInfo("%s type:%d stage:%d result:%d", "NetworkChangeProcessCallback", 3, 1, 1);
	// Retries once a second until a connect succeeds or the stop flag is set; on stop it returns
	// with s_netChanged still true.
	while (!(stop && stop->load())) {
		if (Connect()) {
			s_netChanged.store(false);
			// After reconnecting, the audio order is reset and an IDR request goes to the control
			// stream before polling resumes.
			audioStreamResetOrder();
			CXLogInfo("%s type:%d stage:%d result:%d", "NetworkChangeProcessCallback", 3, 2, 1);
			_control.requestIdrOnDemandStrict();
			return;
		}
		CXLogError("%s client can't listen on %d !!\n", "mediaRecvProc", _context.videoPort);
		waitUnlessStopped(1000, stop);
	}
}

void MediaReceiver::Run(const std::atomic<int> *stop)
{
	while (!(stop && stop->load())) {
		if (s_netChanged.load()) {
			Reconnect(stop);
			// Going back to the loop head re-checks the stop flag before the next poll.
			continue;
		}
		_client.update();
		if (!Drain()) {
			// Drain fails only when no record can be allocated; the listener then gets -1 and
			// receiving ends.
			if (_context.listener.connectionTerminated) _context.listener.connectionTerminated(-1);
			break;
		}
		// Resend requests leave once this poll's datagrams are in their
		// frames, so a frame the poll completes is handed out first.
		_client.flush_requests();
		TickWarnings();
	}
	// Warnings still being counted are written out before the thread exits.
	for (RepeatedWarning *w : Warnings()) w->Flush();
	// The delivery thread ends with the stop, as it did when it polled the
	// flag, not only when the demultiplexer goes.
	if (stop && stop->load() && _demuxer) _demuxer->StopDelivery();
	_client.finish();
	CXLogInfo("%s exited\n", "mediaRecvProc");
	_demuxer.reset();
}

void MediaReceiver::TickWarnings()
{
	// Most polls have no warning open: no clock read for them.
	int64_t now = 0;
	for (RepeatedWarning *w : Warnings()) {
		if (!w->Open()) continue;
		// The clock is read once per tick, and only if some warning is open.
		if (now == 0) now = iclock64();
		w->Tick(now);
	}
	if (_demuxer) _demuxer->TickWarnings();
}

bool MediaReceiver::Drain()
{
	Brumeway::RtpPacket *taken[Brumeway::RtpClient::Batch];
	bool any = false;
	for (;;) {
		int dropped = 0;
		int count = _client.take(taken, (int)Brumeway::RtpClient::Batch, &dropped);
		for (int i = 0; i < dropped; i++) {
			// longer than any record: dropped by the client
			_oversized.Write(iclock64(), "%s drop datagram longer than %d bytes\n", "mediaRecvProc",
				(int)Brumeway::RtpClient::MaxDatagram);
		}
		if (count == 0 && dropped == 0) break;
		for (int i = 0; i < count; i++) {
			// Each taken packet is owned here; if allocation fails, the packets not yet handled
			// are deleted so none leak.
			std::unique_ptr<Brumeway::RtpPacket> packet(taken[i]);
			if (_record == nullptr) {
				_record = mediaRecordAlloc();
				if (_record == nullptr) {
					CXLogError("%s malloc recv buffer failed\n", "mediaRecvProc");
					for (int j = i + 1; j < count; j++) delete taken[j];
					return false;
				}
			}
			// A return of 1 means the audio path kept the record, so the next non-video packet
			// gets a fresh one; otherwise the same record is reused.
			if (HandlePacket(_record, packet.release()) == 1) _record = nullptr;
			any = true;
		}
		// Fewer than asked for: the queue is empty now.
		if (count + dropped < (int)Brumeway::RtpClient::Batch) break;
	}
	// The counters change only in the client's poll: once a drain is enough.
	if (any) {
		const Brumeway::RtpClient::Counters &counters = _client.counters();
		_control.setRtpCounters(counters.recv, counters.lost);
	}
	return true;
}

int MediaReceiver::HandleDatagram(MediaReceiveRecord *record, int length)
{
	// At least 2 bytes are needed because byte 1 holds the type; the upper bound is the record's
	// buffer.
	if (length < 2 || length > (int)sizeof(record->data)) {
		_badLength.Write(iclock64(), "%s drop datagram of %d bytes\n", "mediaRecvProc", length);
		return 0;
	}
	if ((uint8_t)record->data[1] == Brumeway::RTP_TYPE_VIDEO)
		return HandlePacket(record, new Brumeway::RtpPacket(record->data, length));
	record->length = (uint32_t)length;
	return HandleOther(record, length);
}

int MediaReceiver::HandlePacket(MediaReceiveRecord *record, Brumeway::RtpPacket *raw)
{
	// Every early return frees the packet through owned.
	std::unique_ptr<Brumeway::RtpPacket> owned(raw);
	int length = owned->size();
	if (length < 2 || length > (int)sizeof(record->data)) {
		_badLength.Write(iclock64(), "%s drop datagram of %d bytes\n", "mediaRecvProc", length);
		return 0;
	}
	const uint8_t *bytes = owned->data.data();
	if (bytes[1] != Brumeway::RTP_TYPE_VIDEO) {
		// Audio and the rest keep travelling in records; video never
		// touches the record.
		record->length = (uint32_t)length;
		memcpy(record->data, bytes, (size_t)length);
		return HandleOther(record, length);
	}
	// Ownership leaves the unique_ptr before read_headers, so the catch deletes the packet itself
	// and AddPacket takes it on success.
	Brumeway::RtpPacket *packet = owned.release();
	try {
		packet->read_headers();
	} catch (const System::ByteError &) {
		delete packet;
		_shortVideo.Write(iclock64(), "%s drop video datagram of %d bytes: shorter than its headers\n",
			"mediaRecvProc", length);
		return 0;
	}
	if (_demuxer) _demuxer->AddPacket(packet);
	else delete packet;
	// Only video packets whose headers parsed are counted, even when there is no demuxer.
	ReceivedBytesHook hook = s_receivedBytesHook.load();
	if (hook) hook(length);
	return 0;
}

int MediaReceiver::HandleOther(MediaReceiveRecord *record, int length)
{
	uint8_t type = (uint8_t)record->data[1];
	if (type == Brumeway::RTP_TYPE_AUDIO) {
		// Logs every 100th audio packet, e.g. the 100th and the 200th.
		if (++_audioCount % 100 == 0) _audioSample.Write(iclock64(), "handleAudioPacketFromRtpClient\n");
		int result = handleAudioPacketFromRtpClient(record, length);
		// 1 is passed up so Drain drops its record pointer.
		if (result == 1) return 1;
		if (result != 0)
			_audioRefused.Write(iclock64(), "%s handleAudioPacketFromRtpClient return !0\n", "mediaRecvProc");
		return 0;
	}
	_unknownType.Write(iclock64(), "%s should NOT enter\n", "mediaRecvProc");
	return 0;
}

void mediaStreamConfigure(const MediaStreamContext &context)
{
	std::lock_guard<std::mutex> lock(s_contextLock);
	// mediaRecvProc copies the context once at thread start, so a configuration made later applies
	// only to the next start.
	s_context = context;
}

void mediaRecvProc(void *)
{
	MediaStreamContext context;
	{
		std::lock_guard<std::mutex> lock(s_contextLock);
		context = s_context;
	}
	MediaReceiver receiver(context, controlStream());
	// If Start fails, Run is never called and connectionTerminated is not reported.
	if (!receiver.Start(&s_thread.stopFlag)) return;
	receiver.Run(&s_thread.stopFlag);
}

int startMediaRecv(void)
{
	int result = PltCreateThread("mediaRecv", mediaRecvProc, &s_thread);
	if (result != 0) CXLogError("%s PltCreateThread failed %d\n", "startMediaRecv", result);
	return result;
}

void stopMediaRecv(void)
{
	PltInterruptThread(&s_thread);
	// Join waits for mediaRecvProc to return before the thread is closed.
	PltJoinThread(&s_thread);
	PltCloseThread(&s_thread);
}

void mediaStreamOnNetChange(void)
{
	s_netChanged.store(true);
	CXLogInfo("%s", "mediaStreamOnNetChange");
}

bool mediaStreamNetChangePending(void)
{
	// True from a network change until a reconnect succeeds.
	return s_netChanged.load();
}
