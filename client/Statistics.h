// The stream's health for the player and the server: the three SDL timers
// (draw, balance, quit after an empty balance), the draw handler with its
// once-a-second overlay statistics and network warnings, the signed
// statistics message sent every two seconds, and the engine's two counting
// hooks.
#ifndef PLAYWIRE_STATISTICS_H
#define PLAYWIRE_STATISTICS_H

#include <stdint.h>

#include <string>

#include "ClientStaticInfo.h"

class Player;

enum {
	STATISTICS_MESSAGE_SIZE = 420,
	SDL_EVENT_MSGTYPE_GETSTATIC_C2S = 27,
	STATISTICS_INDEX_LIMIT = 1000000,
	STATISTICS_TEXT_SIZE = 2048,
	DRAW_TIMER_INTERVAL_MS = 30,
	DRAW_TIMER_WAIT_WINDOW_MS = 3000,
	// With nothing drawn for DRAW_TIMER_ACTIVE_MS (no new picture, an
	// unchanged overlay) the draw timer slows down to the rest interval;
	// pictures and overlay input ask for their own draws.
	DRAW_TIMER_REST_MS = 250,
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

// A steady clock in milliseconds; replaceable so tests can move time.
typedef int64_t (*StatisticsClock)(void);
void statisticsSetClock(StatisticsClock clock);  // null: the steady clock
int64_t statisticsNowMs(void);

// SDL timer callbacks (SDL's timer thread). The draw timer posts user event
// 4 and asks for 30 ms once the window exists and something was drawn in the
// last second, 250 ms when nothing was, 3000 ms before the window exists.
uint32_t drawTimerCallback(uint32_t interval, void *param);
uint32_t balanceTimerCallback(uint32_t interval, void *param);
uint32_t quitTimerCallback(uint32_t interval, void *param);
// Adds the draw, balance and quit timers; the removal undoes it.
void addStatisticsTimers(void);
void removeStatisticsTimers(void);

// The timer bodies, for the callbacks and for tests.
void balanceTimerTick(void);
void quitTimerTick(void);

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
// The next statistics index (0 to 999,999); settable for tests.
int statisticsIndex(void);
void statisticsSetIndex(int index);

// The statistics thread's body, which sends every other second until the
// thread is stopped; its start (a running one is kept) and its stop, which
// wakes and joins it.
void StatisticsLoop(void);
void startStatisticsThread(void);
void stopStatisticsThread(void);

// Engine hooks (demultiplexer and receive threads).
void onVideoLossRate(float lossPercent);
void addReceivedBytes(int bytes);

// Back to the start state: stopwatches, draw count, last warned loss,
// balance-seen and the quit stopwatch (tests, and a fresh start).
void statisticsReset(void);

#endif
