// The stream's health for the player and the server: the three SDL timers
// (draw, balance, quit after an empty balance), the draw handler with its
// once-a-second overlay statistics and network warnings, the signed
// statistics message sent every two seconds, and the engine's two counting
// hooks.
#ifndef PLAYWIRE_STATISTICS_H
#define PLAYWIRE_STATISTICS_H

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>

#include "ClientStaticInfo.h"
#include "OwnedThreads.h"

class Player;

enum {
	STATISTICS_MESSAGE_SIZE = 420,
	SDL_EVENT_MSGTYPE_GETSTATIC_C2S = 27,
	STATISTICS_INDEX_LIMIT = 1000000,
	STATISTICS_TEXT_SIZE = 2048,
	DRAW_TIMER_INTERVAL_MS = 30,
	DRAW_TIMER_WAIT_WINDOW_MS = 3000,
	// With nothing drawn for DRAW_TIMER_ACTIVE_MS (no new picture, an
	// unchanged overlay) the draw timer sleeps until the statistics text is
	// due (at most DRAW_TIMER_REST_MS, and DRAW_TIMER_REST_SLACK_MS past it,
	// so that the tick does not land a clock tick early); pictures and
	// overlay input ask for their own draws.
	DRAW_TIMER_REST_MS = 1000,
	DRAW_TIMER_REST_SLACK_MS = 2,
	DRAW_TIMER_ACTIVE_MS = 1000,
	BALANCE_TIMER_INTERVAL_MS = 1000,
	QUIT_TIMER_INTERVAL_MS = 2000,
	STATISTICS_TEXT_PERIOD_MS = 1000,
	BALANCE_TEXT_PERIOD_MS = 15000,
	WARNING_PERIOD_MS = 5000,
	QUIT_AFTER_EXHAUSTED_MS = 9000,
	WARNING_LOSS_PERCENT = 20,
	WARNING_CONTROL_LATENCY_MS = 50,
};

// Offsets of the statistics message (type 27).
enum {
	STATISTICS_OFFSET_SEND_TIME = 4,
	STATISTICS_OFFSET_INDEX = 12,
	STATISTICS_OFFSET_CONTROL_LATENCY = 36,
	STATISTICS_OFFSET_KILOBYTES = 40,
	STATISTICS_OFFSET_FRAMES = 44,
	STATISTICS_OFFSET_LOSS = 48,
	STATISTICS_OFFSET_SIGNATURE = 180,
	STATISTICS_SIGNATURE_SIZE = 32,
};

// A steady clock in milliseconds.
typedef int64_t (*StatisticsClock)(void);

// The state behind the timers, the draw handler and the statistics thread.
// The draw handler's part lives on the main thread, the balance and quit
// timers' part on SDL's timer thread. The program has one, which the free
// functions below act on; tests build their own on a clock they move.
class Statistics {
public:
	explicit Statistics(StatisticsClock clock = nullptr);  // null: the steady clock
	Statistics(const Statistics &) = delete;
	Statistics &operator=(const Statistics &) = delete;

	int64_t nowMs() const { return _clock(); }
	// The draw timer's next interval (see drawTimerCallback).
	uint32_t drawInterval();
	void balanceTick();
	void quitTick();
	void onDraw(Player &player);
	// getTimeStaticInfo on this statistics index.
	int send(const char *password, const char *user);
	// The next statistics index (0 to 999,999).
	int index() const { return _index.load(); }
	void setIndex(int index) { _index.store(index % STATISTICS_INDEX_LIMIT); }

	// The statistics thread: its body, its start (a running one is kept)
	// and its stop, which wakes and joins it.
	void loop();
	void start();
	void stop();

private:
	StatisticsClock _clock;
	std::mutex _lock;
	bool _started = false;  // the stopwatches have a start
	int64_t _statsMark = 0;
	int64_t _balanceMark = 0;
	int64_t _warningMark = 0;
	int _drawCount = 0;
	int _lastWarnedLoss = 0;
	bool _balanceSeen = false;
	bool _quitStarted = false;
	int64_t _quitMark = 0;
	// When the draw handler last had something drawn; the draw timer's pace.
	std::atomic<int64_t> _lastDrawnMs{0};
	std::atomic<bool> _drawnOnce{false};
	std::atomic<int> _index{0};
	// Last, so that it is joined before the rest goes.
	LoopThread _thread;
};

// What the program calls on its statistics.
// SDL timer callbacks (SDL's timer thread). The draw timer posts user event
// 4 and asks for 30 ms once the window exists and something was drawn in the
// last second, 250 ms when nothing was, 3000 ms before the window exists.
uint32_t drawTimerCallback(uint32_t interval, void *param);
uint32_t balanceTimerCallback(uint32_t interval, void *param);
uint32_t quitTimerCallback(uint32_t interval, void *param);
// Adds the draw, balance and quit timers; the removal undoes it.
void addStatisticsTimers(void);
void removeStatisticsTimers(void);

// The draw handler (user event 4, main thread): the overlay texts, then
// the player draws; nothing before the window exists.
void onDrawEvent(Player &player);

// Composes the overlay statistics text from the client context.
std::string composeStatisticsText(void);

// Builds and queues one statistics message; the ctrl_client_sendmsg result.
int getTimeStaticInfo(const char *password, const char *user);
// Fills the record (as GetClientStaticInfo does) and the message's four
// statistics fields.
void GetClientInfoForServer(uint8_t *message);
// The signature of a message sent at sendTimeMs.
std::string statisticsSignature(const char *password, const char *user, uint64_t sendTimeMs);

// The statistics thread's body, which sends every other second until the
// thread is stopped; its start (a running one is kept) and its stop, which
// wakes and joins it.
void StatisticsLoop(void);
void startStatisticsThread(void);
void stopStatisticsThread(void);

// Engine hooks (demultiplexer and receive threads).
void onVideoLossRate(float lossPercent);
void addReceivedBytes(int bytes);

#endif
