/*
 * Moves the stream's health figures between the engine, the overlay and the server. Three SDL
 * timers feed the main thread: the draw timer posts render events at a pace drawInterval picks,
 * the balance timer watches the balance and raises the exhausted dialog, and the quit timer clears
 * the running flag some seconds after exhaustion. The draw handler refreshes the overlay texts
 * once a second and zeroes the per-second counters that addReceivedBytes fills, while a separate
 * thread sends a signed statistics message over the control channel. One Statistics object holds
 * the marks all of them share, guarded by its mutex.
 */
#include "Statistics.h"

#include <SDL2/SDL.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "CXLog.h"
#include "ClientContext.h"
#include "ControllerQueue.h"
#include "OwnedThreads.h"
#include "PlatformThreads.h"
#include "ShellPlayer.h"
#include "Watchdog.h"
#include "OverlayMessage.h"
#include "utility.h"
#include "system/byteorder.h"

namespace {

const uint32_t kTextColour = 0xff000000;
const char *const kNetworkWarning = "大侠延迟较高, 影响出招速度, 请对网络环境进行检查";
const char *const kBalanceExhausted = "抱歉，云点消耗完了，期待与你再次相遇";

// Milliseconds on the steady clock; the clock a Statistics built with null uses.
int64_t SteadyMs(void)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(
		std::chrono::steady_clock::now().time_since_epoch())
		.count();
}

Statistics s_statistics;

// Copies the float's bit pattern into an integer first, then stores those four bytes
// little-endian.
void putFloatLe(uint8_t *p, float f)
{
	uint32_t v;
	memcpy(&v, &f, sizeof(v));
	byteorder::putLe32(p, v);
}

// The signature is a digest of the launch token: only its start is logged.
std::string maskedSignature(const std::string &signature)
{
	// For example "abcdef12" logs as "abcd****"; a signature of four characters or fewer logs as
	// "****" alone.
	return signature.size() <= 4 ? std::string("****") : signature.substr(0, 4) + "****";
}

// A zeroed SDL user event carrying code; the timers call this from SDL's timer thread.
void postUserEvent(int code)
{
	SDL_Event event;
	memset(&event, 0, sizeof(event));
	event.type = SDL_USEREVENT;
	event.user.code = code;
	SDL_PushEvent(&event);
}

void showNetworkWarning(Player &player)
{
	OverlayMessage message;
	message.window = g_clientContext.window.load();
	message.priority = 0;
	message.addLine(kNetworkWarning, kTextColour);
	message.secondButtonShown = true;
	// The option's checkbox writes warningsMuted, which onDraw reads before it warns again.
	message.secondButtonAction = []() { return false; };
	message.optionShown = true;
	message.optionChecked = g_clientContext.warningsMuted.load() != 0;
	message.optionAction = [](bool checked) { g_clientContext.warningsMuted.store(checked ? 1 : 0); };
	player.showMessage(true, &message);
}

void showBalanceExhausted(Player &player)
{
	OverlayMessage message;
	message.window = g_clientContext.window.load();
	// Priority 1 and shown through showWarning, unlike the network warning's priority 0 message.
	message.priority = 1;
	message.addLine(kBalanceExhausted, kTextColour);
	message.firstButtonShown = true;
	message.firstButtonLabel = "购买云点";
	// Sends an all-zero LauncherCommand to the launcher.
	message.firstButtonAction = []() {
		LauncherCommand command;
		memset(&command, 0, sizeof(command));
		SendCommandToLauncher(command);
		return true;
	};
	message.secondButtonShown = true;
	message.secondButtonLabel = "确定";
	message.secondButtonAction = []() {
		g_clientContext.running.store(0);
		return false;
	};
	player.showWarning(true, &message);
}

}  // namespace

// A null clock falls back to SteadyMs, so nowMs always has a function to call.
Statistics::Statistics(StatisticsClock clock) : _clock(clock ? clock : SteadyMs)
{
}

//---------------------------------------------------------------------
// Timers
//---------------------------------------------------------------------
uint32_t drawTimerCallback(uint32_t interval, void *param)
{
	postUserEvent(SDL_USEREVENT_RENDER);
	// SDL reschedules this timer with the returned value; drawInterval never returns 0, which
	// would cancel it.
	return s_statistics.drawInterval();
}

uint32_t Statistics::drawInterval()
{
	if (!g_clientContext.window.load()) return DRAW_TIMER_WAIT_WINDOW_MS;
	const int64_t now = nowMs();
	// Active while nothing has been drawn yet, or the last successful render was under
	// DRAW_TIMER_ACTIVE_MS ago.
	const bool active = !_drawnOnce.load() || now - _lastDrawnMs.load() < DRAW_TIMER_ACTIVE_MS;
	if (active) return DRAW_TIMER_INTERVAL_MS;
	// At rest the draw handler's next work is the statistics text; the
	// balance and warning checks run on the same ticks.
	int64_t due = DRAW_TIMER_REST_MS;
	{
		std::lock_guard<std::mutex> guard(_lock);
		// For example a mark at 10,000 and now at 10,400 gives due 600 and an interval of 602;
		// before the first draw starts the stopwatches, due stays 1000.
		if (_started) due = _statsMark + STATISTICS_TEXT_PERIOD_MS - now;
	}
	// An overdue refresh gives 0 plus the slack, a 2 ms wait.
	if (due < 0) due = 0;
	if (due > DRAW_TIMER_REST_MS) due = DRAW_TIMER_REST_MS;
	return (uint32_t)due + DRAW_TIMER_REST_SLACK_MS;
}

uint32_t balanceTimerCallback(uint32_t interval, void *param)
{
	s_statistics.balanceTick();
	return interval;
}

uint32_t quitTimerCallback(uint32_t interval, void *param)
{
	s_statistics.quitTick();
	return interval;
}

namespace {
// Draw, balance and quit timers in that order; 0 means not added, so a second removal does
// nothing.
SDL_TimerID s_timers[3] = {0, 0, 0};
}  // namespace

void addStatisticsTimers(void)
{
	s_timers[0] = SDL_AddTimer(DRAW_TIMER_WAIT_WINDOW_MS, drawTimerCallback, nullptr);
	s_timers[1] = SDL_AddTimer(BALANCE_TIMER_INTERVAL_MS, balanceTimerCallback, nullptr);
	s_timers[2] = SDL_AddTimer(QUIT_TIMER_INTERVAL_MS, quitTimerCallback, nullptr);
}

void removeStatisticsTimers(void)
{
	for (SDL_TimerID &id : s_timers) {
		if (id != 0) SDL_RemoveTimer(id);
		id = 0;
	}
}

void Statistics::balanceTick()
{
	Player &player = shellPlayer();
	double balance = g_clientContext.balance.load();
	bool hideWarning = false;
	{
		std::lock_guard<std::mutex> guard(_lock);
		// Nothing happens until a positive balance is seen; the first positive reading hides the
		// warning once.
		if (balance > 0) {
			if (!_balanceSeen) {
				_balanceSeen = true;
				hideWarning = true;
			}
		} else if (!_balanceSeen) {
			return;
		}
	}
	// Player calls are made after the guard is released.
	if (hideWarning) player.showWarning(false, nullptr);
	// A balance within about a millionth of zero counts as exhausted; clearing _balanceSeen makes
	// this fire once per positive period, and the balance is pinned to 0.
	if (balance > -0.0000001 && balance < 0.000001) {
		{
			std::lock_guard<std::mutex> guard(_lock);
			_balanceSeen = false;
		}
		g_clientContext.balanceExhausted.store(1);
		player.showMessage(false, nullptr);
		showBalanceExhausted(player);
		g_clientContext.balance.store(0.0);
		player.setBalanceText(0.0);
	}
}

void Statistics::quitTick()
{
	if (!g_clientContext.balanceExhausted.load()) return;
	const int64_t now = nowMs();
	std::lock_guard<std::mutex> guard(_lock);
	// The first tick after exhaustion only starts the stopwatch; with the 2,000 ms timer the first
	// tick at or past 9,000 ms comes about 10 s later, and each later tick clears the flag and
	// posts again.
	if (!_quitStarted) {
		_quitStarted = true;
		_quitMark = now;
		return;
	}
	if (now - _quitMark >= QUIT_AFTER_EXHAUSTED_MS) {
		g_clientContext.running.store(0);
		// The main loop looks at the flag once an event wakes it.
		postUserEvent(SDL_USEREVENT_NATIVE_WINDOW);
	}
}

//---------------------------------------------------------------------
// Draw handler
//---------------------------------------------------------------------
std::string composeStatisticsText(void)
{
	ClientContext &c = g_clientContext;
	const ServerTexts texts = c.serverTexts();
	char text[STATISTICS_TEXT_SIZE];
	// Truncated to STATISTICS_TEXT_SIZE; the byte counters cover about one second, since onDraw
	// zeroes them after each refresh.
	snprintf(text, sizeof(text),
		"  Server IP: %s\n  Dll Version: %s\n  Loss rate: %.2f%%\n  Bandwidth(total): %d KB/s\n"
		"  Bandwidth(pure data): %d KB/s\n  Bitrate : %d Kbps\n  Recv: %dfps\n  Control-Latency: %dms\n"
		"  Encoding-Latency: %dms\n",
		c.serverAddressText.c_str(), texts.libraryVersion.c_str(), (double)c.videoLossRate.load(),
		c.overlayReceivedBytes.load() / 1024, c.overlayVideoBytes.load() / 1024,
		(int)g_currentEncodeBitrateKbps, c.overlayVideoFrames.load(), c.controlLatency.load(),
		c.encodingLatency.load());
	return text;
}

void onDrawEvent(Player &player)
{
	s_statistics.onDraw(player);
}

void Statistics::onDraw(Player &player)
{
	ClientContext &c = g_clientContext;
	if (!c.window.load()) return;
	const int64_t now = nowMs();
	std::string statisticsText;
	bool refreshed = false;
	bool setBalance = false;
	bool warn = false;
	double balance = c.balance.load();
	{
		std::lock_guard<std::mutex> guard(_lock);
		if (!_started) {
			// The stopwatches start with the first draw.
			_started = true;
			_statsMark = _balanceMark = _warningMark = now;
		}
		if (now - _statsMark >= STATISTICS_TEXT_PERIOD_MS) refreshed = true;

		// Until two statistics refreshes have passed the balance text is set on every draw, then
		// every 15 s; a balance whose integer value is not positive sets _drawCount back to 0.
		if (_drawCount < 2 || now - _balanceMark >= BALANCE_TEXT_PERIOD_MS) {
			if (clampToInt(balance) > 0) {
				_balanceMark = now;
				setBalance = true;
			} else {
				_drawCount = 0;
			}
		}

		if (!c.warningsMuted.load() && now - _warningMark >= WARNING_PERIOD_MS) {
			_warningMark = now;
			const int loss = (int)c.videoLossRate.load();
			// Warns when loss is at least 20% and differs from the last warned loss, the encode
			// bitrate is below the second preset, or control latency exceeds 50 ms; checked at
			// most every 5 s and skipped while muted.
			if ((loss >= WARNING_LOSS_PERCENT && loss != _lastWarnedLoss) ||
				(int)g_currentEncodeBitrateKbps < g_bitratePresetKbps[1] ||
				c.controlLatency.load() > WARNING_CONTROL_LATENCY_MS) {
				_lastWarnedLoss = loss;
				warn = true;
			}
		}
		if (refreshed) {
			_statsMark = now;
			_drawCount++;
		}
	}

	if (refreshed) {
		statisticsText = composeStatisticsText();
		// Zeroed only after composing, so each text reports the interval just ended.
		c.overlayVideoFrames.store(0);
		c.overlayVideoBytes.store(0);
		c.overlayReceivedBytes.store(0);
		player.setLossText((int)c.videoLossRate.load());
		player.setLatencyText(c.controlLatency.load());
	}
	if (setBalance) player.setBalanceText(balance);
	if (warn) showNetworkWarning(player);
	// Only a render returning 0 counts as drawn and keeps the draw timer at its fast pace.
	if (player.render(statisticsText) == 0) {
		_lastDrawnMs.store(nowMs());
		_drawnOnce.store(true);
	}
}

//---------------------------------------------------------------------
// Statistics message
//---------------------------------------------------------------------
std::string statisticsSignature(const char *password, const char *user, uint64_t sendTimeMs)
{
	// Two MD5 rounds: a digest of password and user, then a digest of that with the decimal send
	// time; null inputs become empty strings.
	const std::string inner = joinedStringsMd5Hex(password ? password : "", user ? user : "");
	return joinedStringsMd5Hex(inner, std::to_string((unsigned long long)sendTimeMs));
}

void GetClientInfoForServer(uint8_t *message)
{
	ClientStaticInfo info;
	memset(&info, 0, sizeof(info));
	GetClientStaticInfo(&info);
	CXLogInfo("%s lost:%f rece:%d fps:%d ctrlatency:%d,enclatency:%d pid1:%d\n", "GetClientInfoForServer",
		(double)info.videoLossRate, info.videoKilobytes, info.videoFrames, info.controlLatency,
		info.encodingLatency, info.serverProcessId);
	// Negative values keep their two's-complement bits through the unsigned casts.
	byteorder::putLe32(message + STATISTICS_OFFSET_CONTROL_LATENCY, (uint32_t)info.controlLatency);
	byteorder::putLe32(message + STATISTICS_OFFSET_KILOBYTES, (uint32_t)info.videoKilobytes);
	byteorder::putLe32(message + STATISTICS_OFFSET_FRAMES, (uint32_t)info.videoFrames);
	putFloatLe(message + STATISTICS_OFFSET_LOSS, info.videoLossRate);
}

int getTimeStaticInfo(const char *password, const char *user)
{
	return s_statistics.send(password, user);
}

int Statistics::send(const char *password, const char *user)
{
	uint8_t message[STATISTICS_MESSAGE_SIZE];
	// Zeroed first, so unused fields and a short signature's tail are zero.
	memset(message, 0, sizeof(message));
	sdlmsg_header_set(message, STATISTICS_MESSAGE_SIZE, SDL_EVENT_MSGTYPE_GETSTATIC_C2S, 0);
	const uint64_t sendTime = wallClockMs();
	byteorder::putLe64(message + STATISTICS_OFFSET_SEND_TIME, sendTime);
	const std::string signature = statisticsSignature(password, user, sendTime);
	// At most 32 bytes, without a terminator; a 32-character hex MD5 digest fills the field
	// exactly.
	memcpy(message + STATISTICS_OFFSET_SIGNATURE, signature.data(),
		signature.size() < (size_t)STATISTICS_SIGNATURE_SIZE ? signature.size() : (size_t)STATISTICS_SIGNATURE_SIZE);

	// The compare-exchange loop claims the current index and advances it, wrapping 999,999 to 0,
	// so concurrent senders never share an index.
	int index = _index.load();
	int next;
	do {
		next = (index + 1) % STATISTICS_INDEX_LIMIT;
	} while (!_index.compare_exchange_weak(index, next));
	byteorder::putLe32(message + STATISTICS_OFFSET_INDEX, (uint32_t)index);

	GetClientInfoForServer(message);
	const int result = ctrl_client_sendmsg(message, sizeof(message));
	// Only every tenth message is logged, with the signature masked.
	if (index % 10 == 0) {
		CXLogInfo("%s staticindex:%d sendTime:%llu rece:%d ctrl:%d signature:%s", "getTimeStaticInfo", index,
			(unsigned long long)sendTime, g_clientContext.lastSecondVideoBytes.load() / 1024,
			g_clientContext.controlLatency.load(), maskedSignature(signature).c_str());
	}
	return result;
}

void StatisticsLoop(void)
{
	s_statistics.loop();
}

void Statistics::loop()
{
	char password[CLIENT_PASSWORD_SIZE];
	char user[CLIENT_USER_NAME_SIZE];
	// Copied once when the thread starts; later changes in the client context are not seen.
	snprintf(password, sizeof(password), "%s", g_clientContext.password);
	snprintf(user, sizeof(user), "%s", g_clientContext.userName);
	int64_t lastSend = 0;
	do {
		const int64_t now = (int64_t)time(nullptr);
		const int64_t gap = now - lastSend;
		// Sends when the wall-clock seconds since the last send are neither 0 nor 1; the first
		// pass, with lastSend 0, sends at once, and the loop continues while waitFor returns true.
		if (gap != 0 && gap != 1) {
			lastSend = now;
			send(password, user);
		}
	} while (_thread.waitFor(1000));
}

void Statistics::start()
{
	_thread.start([this] {
		setThreadName("statistics");
		loop();
	});
}

void Statistics::stop()
{
	_thread.stop();
}

void startStatisticsThread(void)
{
	s_statistics.start();
}

void stopStatisticsThread(void)
{
	s_statistics.stop();
}

//---------------------------------------------------------------------
// Engine hooks
//---------------------------------------------------------------------
void onVideoLossRate(float lossPercent)
{
	g_clientContext.videoLossRate.store(lossPercent);
}

void addReceivedBytes(int bytes)
{
	// The overlay counter is zeroed at each refresh while the total keeps growing; each call also
	// tells the watchdog a frame arrived.
	g_clientContext.overlayReceivedBytes.fetch_add(bytes);
	g_clientContext.totalReceivedBytes.fetch_add(bytes);
	watchdogFrameArrived();
}
