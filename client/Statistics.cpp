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
#include "ShellPlayer.h"
#include "Watchdog.h"
#include "OverlayMessage.h"
#include "utility.h"
#include "system/byteorder.h"

namespace {

const uint32_t kTextColour = 0xff000000;
const char *const kNetworkWarning = "大侠延迟较高, 影响出招速度, 请对网络环境进行检查";
const char *const kBalanceExhausted = "抱歉，云点消耗完了，期待与你再次相遇";

int64_t SteadyMs(void)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(
		std::chrono::steady_clock::now().time_since_epoch())
		.count();
}

std::atomic<StatisticsClock> s_clock{SteadyMs};

// When the draw handler last had something drawn; the draw timer's pace.
std::atomic<int64_t> s_lastDrawnMs{0};
std::atomic<bool> s_drawnOnce{false};

// The draw handler's state lives on the main thread; the balance and quit
// timers' state on SDL's timer thread. The lock only makes the reset safe.
struct StatisticsState {
	std::mutex lock;
	bool started = false;  // the stopwatches have a start
	int64_t statsMark = 0;
	int64_t balanceMark = 0;
	int64_t warningMark = 0;
	int drawCount = 0;
	int lastWarnedLoss = 0;
	bool balanceSeen = false;
	bool quitStarted = false;
	int64_t quitMark = 0;
};

StatisticsState &statisticsState()
{
	static StatisticsState state;
	return state;
}

std::atomic<int> s_statisticsIndex{0};

LoopThread s_statisticsThread;

void putFloatLe(uint8_t *p, float f)
{
	uint32_t v;
	memcpy(&v, &f, sizeof(v));
	byteorder::putLe32(p, v);
}

// The signature is a digest of the launch token: only its start is logged.
std::string maskedSignature(const std::string &signature)
{
	return signature.size() <= 4 ? std::string("****") : signature.substr(0, 4) + "****";
}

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
	message.priority = 1;
	message.addLine(kBalanceExhausted, kTextColour);
	message.firstButtonShown = true;
	message.firstButtonLabel = "购买云点";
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

void statisticsSetClock(StatisticsClock clock)
{
	s_clock.store(clock ? clock : SteadyMs);
}

int64_t statisticsNowMs(void)
{
	return s_clock.load()();
}

void statisticsReset(void)
{
	StatisticsState &s = statisticsState();
	std::lock_guard<std::mutex> guard(s.lock);
	s.started = false;
	s.statsMark = s.balanceMark = s.warningMark = 0;
	s.drawCount = 0;
	s.lastWarnedLoss = 0;
	s_drawnOnce.store(false);
	s.balanceSeen = false;
	s.quitStarted = false;
	s.quitMark = 0;
}

//---------------------------------------------------------------------
// Timers
//---------------------------------------------------------------------
uint32_t drawTimerCallback(uint32_t interval, void *param)
{
	postUserEvent(SDL_USEREVENT_RENDER);
	if (!g_clientContext.window.load()) return DRAW_TIMER_WAIT_WINDOW_MS;
	const bool active = !s_drawnOnce.load() || statisticsNowMs() - s_lastDrawnMs.load() < DRAW_TIMER_ACTIVE_MS;
	return active ? DRAW_TIMER_INTERVAL_MS : DRAW_TIMER_REST_MS;
}

uint32_t balanceTimerCallback(uint32_t interval, void *param)
{
	balanceTimerTick();
	return interval;
}

uint32_t quitTimerCallback(uint32_t interval, void *param)
{
	quitTimerTick();
	return interval;
}

namespace {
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

void balanceTimerTick(void)
{
	Player &player = shellPlayer();
	StatisticsState &s = statisticsState();
	double balance = g_clientContext.balance.load();
	bool hideWarning = false;
	{
		std::lock_guard<std::mutex> guard(s.lock);
		if (balance > 0) {
			if (!s.balanceSeen) {
				s.balanceSeen = true;
				hideWarning = true;
			}
		} else if (!s.balanceSeen) {
			return;
		}
	}
	if (hideWarning) player.showWarning(false, nullptr);
	if (balance > -0.0000001 && balance < 0.000001) {
		{
			std::lock_guard<std::mutex> guard(s.lock);
			s.balanceSeen = false;
		}
		g_clientContext.balanceExhausted.store(1);
		player.showMessage(false, nullptr);
		showBalanceExhausted(player);
		g_clientContext.balance.store(0.0);
		player.setBalanceText(0.0);
	}
}

void quitTimerTick(void)
{
	if (!g_clientContext.balanceExhausted.load()) return;
	StatisticsState &s = statisticsState();
	const int64_t now = statisticsNowMs();
	std::lock_guard<std::mutex> guard(s.lock);
	if (!s.quitStarted) {
		s.quitStarted = true;
		s.quitMark = now;
		return;
	}
	if (now - s.quitMark >= QUIT_AFTER_EXHAUSTED_MS) g_clientContext.running.store(0);
}

//---------------------------------------------------------------------
// Draw handler
//---------------------------------------------------------------------
std::string composeStatisticsText(void)
{
	ClientContext &c = g_clientContext;
	const ServerTexts texts = c.serverTexts();
	char text[STATISTICS_TEXT_SIZE];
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
	ClientContext &c = g_clientContext;
	if (!c.window.load()) return;
	StatisticsState &s = statisticsState();
	const int64_t now = statisticsNowMs();
	std::string statisticsText;
	bool refreshed = false;
	bool setBalance = false;
	bool warn = false;
	double balance = c.balance.load();
	{
		std::lock_guard<std::mutex> guard(s.lock);
		if (!s.started) {
			// The stopwatches start with the first draw.
			s.started = true;
			s.statsMark = s.balanceMark = s.warningMark = now;
		}
		if (now - s.statsMark >= STATISTICS_TEXT_PERIOD_MS) refreshed = true;

		if (s.drawCount < 2 || now - s.balanceMark >= BALANCE_TEXT_PERIOD_MS) {
			if (clampToInt(balance) > 0) {
				s.balanceMark = now;
				setBalance = true;
			} else {
				s.drawCount = 0;
			}
		}

		if (!c.warningsMuted.load() && now - s.warningMark >= WARNING_PERIOD_MS) {
			s.warningMark = now;
			const int loss = (int)c.videoLossRate.load();
			if ((loss >= WARNING_LOSS_PERCENT && loss != s.lastWarnedLoss) ||
				(int)g_currentEncodeBitrateKbps < g_bitratePresetKbps[1] ||
				c.controlLatency.load() > WARNING_CONTROL_LATENCY_MS) {
				s.lastWarnedLoss = loss;
				warn = true;
			}
		}
		if (refreshed) {
			s.statsMark = now;
			s.drawCount++;
		}
	}

	if (refreshed) {
		statisticsText = composeStatisticsText();
		c.overlayVideoFrames.store(0);
		c.overlayVideoBytes.store(0);
		c.overlayReceivedBytes.store(0);
		player.setLossText((int)c.videoLossRate.load());
		player.setLatencyText(c.controlLatency.load());
	}
	if (setBalance) player.setBalanceText(balance);
	if (warn) showNetworkWarning(player);
	if (player.render(statisticsText) == 0) {
		s_lastDrawnMs.store(statisticsNowMs());
		s_drawnOnce.store(true);
	}
}

//---------------------------------------------------------------------
// Statistics message
//---------------------------------------------------------------------
std::string statisticsSignature(const char *password, const char *user, uint64_t sendTimeMs)
{
	const std::string inner = joinedStringsMd5Hex(password ? password : "", user ? user : "");
	return joinedStringsMd5Hex(inner, std::to_string((unsigned long long)sendTimeMs));
}

int statisticsIndex(void)
{
	return s_statisticsIndex.load();
}

void statisticsSetIndex(int index)
{
	s_statisticsIndex.store(index % STATISTICS_INDEX_LIMIT);
}

void GetClientInfoForServer(uint8_t *message)
{
	ClientStaticInfo info;
	memset(&info, 0, sizeof(info));
	GetClientStaticInfo(&info);
	CXLogInfo("%s lost:%f rece:%d fps:%d ctrlatency:%d,enclatency:%d pid1:%d\n", "GetClientInfoForServer",
		(double)info.videoLossRate, info.videoKilobytes, info.videoFrames, info.controlLatency,
		info.encodingLatency, info.serverProcessId);
	byteorder::putLe32(message + STATISTICS_OFFSET_CONTROL_LATENCY, (uint32_t)info.controlLatency);
	byteorder::putLe32(message + STATISTICS_OFFSET_KILOBYTES, (uint32_t)info.videoKilobytes);
	byteorder::putLe32(message + STATISTICS_OFFSET_FRAMES, (uint32_t)info.videoFrames);
	putFloatLe(message + STATISTICS_OFFSET_LOSS, info.videoLossRate);
}

int getTimeStaticInfo(const char *password, const char *user)
{
	uint8_t message[STATISTICS_MESSAGE_SIZE];
	memset(message, 0, sizeof(message));
	sdlmsg_header_set(message, STATISTICS_MESSAGE_SIZE, SDL_EVENT_MSGTYPE_GETSTATIC_C2S, 0);
	const uint64_t sendTime = wallClockMs();
	byteorder::putLe64(message + STATISTICS_OFFSET_SEND_TIME, sendTime);
	const std::string signature = statisticsSignature(password, user, sendTime);
	memcpy(message + STATISTICS_OFFSET_SIGNATURE, signature.data(),
		signature.size() < (size_t)STATISTICS_SIGNATURE_SIZE ? signature.size() : (size_t)STATISTICS_SIGNATURE_SIZE);

	int index = s_statisticsIndex.load();
	int next;
	do {
		next = (index + 1) % STATISTICS_INDEX_LIMIT;
	} while (!s_statisticsIndex.compare_exchange_weak(index, next));
	byteorder::putLe32(message + STATISTICS_OFFSET_INDEX, (uint32_t)index);

	GetClientInfoForServer(message);
	const int result = ctrl_client_sendmsg(message, sizeof(message));
	if (index % 10 == 0) {
		CXLogInfo("%s staticindex:%d sendTime:%llu rece:%d ctrl:%d signature:%s", "getTimeStaticInfo", index,
			(unsigned long long)sendTime, g_clientContext.lastSecondVideoBytes.load() / 1024,
			g_clientContext.controlLatency.load(), maskedSignature(signature).c_str());
	}
	return result;
}

void StatisticsLoop(void)
{
	char password[CLIENT_PASSWORD_SIZE];
	char user[CLIENT_USER_NAME_SIZE];
	snprintf(password, sizeof(password), "%s", g_clientContext.password);
	snprintf(user, sizeof(user), "%s", g_clientContext.userName);
	int64_t lastSend = 0;
	do {
		const int64_t now = (int64_t)time(nullptr);
		const int64_t gap = now - lastSend;
		if (gap != 0 && gap != 1) {
			lastSend = now;
			getTimeStaticInfo(password, user);
		}
	} while (s_statisticsThread.waitFor(1000));
}

void startStatisticsThread(void)
{
	s_statisticsThread.start(StatisticsLoop);
}

void stopStatisticsThread(void)
{
	s_statisticsThread.stop();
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
	g_clientContext.overlayReceivedBytes.fetch_add(bytes);
	g_clientContext.totalReceivedBytes.fetch_add(bytes);
	watchdogFrameArrived();
}
