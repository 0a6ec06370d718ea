/*
 * Runs the control channel's lifetime on the controller thread. It registers the network-change
 * hook, starts a counter thread and hands control to one transport; afterwards it waits for the
 * counter thread and removes the hook. The counter thread moves the per-second video counts
 * roughly every 990 ms. It sleeps on g_ctrlStopWakeup with the queue's mutex, so a stop of the
 * channel ends its wait at once. Both threads end on the same running check, so ControllerThread
 * returns only after control is switched off, even when the transport gave up earlier.
 */
#include "ControllerThread.h"

#include <errno.h>

#include <chrono>
#include <string>
#include <thread>

#include "CXLog.h"
#include "ClientContext.h"
#include "ControllerQueue.h"
#include "EngineLog.h"
#include "NetworkMonitor.h"
#include "PlatformThreads.h"
#include "RtspConfig.h"
#include "platform/ModuleLoader.h"
#include "linux/appfolders.h"

namespace {

void counterLoop(ControlChannelSettings *settings)
{
	typedef std::chrono::steady_clock Clock;
	Clock::time_point mark = Clock::now();
	while (ctrl_client_running(settings)) {
		{
			// Asleep until the second is over; the channel's stop wakes it.
			std::unique_lock<std::mutex> lock(g_ctrlQueue.mutex);
			g_ctrlStopWakeup.wait_until(lock, mark + std::chrono::milliseconds(COUNTER_SECOND_MS),
				[settings] { return !ctrl_client_running(settings); });
		}
		// The wait can end early on a stop or a spurious wake, so the elapsed time is checked
		// again before counting a second. mark restarts from the actual time of the move, so each
		// period runs from the previous move and not on a fixed grid.
		const Clock::time_point now = Clock::now();
		if (now - mark >= std::chrono::milliseconds(COUNTER_SECOND_MS)) {
			counterMoveSecond();
			mark = now;
		}
	}
}

}  // namespace

ControllerTransports controlChannelTransports(void)
{
	ControllerTransports transports;
	transports.enet = ctrl_client_thread_enet;
	transports.tcp = ctrl_client_thread_evpp;
	transports.rudp = ctrl_client_thread_rudp;
	return transports;
}

void counterMoveSecond(void)
{
	ClientContext &c = g_clientContext;
	// exchange takes the running count and zeroes it in one step, so bytes added meanwhile go into
	// the next second. The byte and frame counts are two separate exchanges, not one joint
	// snapshot.
	c.lastSecondVideoBytes.store(c.secondVideoBytes.exchange(0));
	c.lastSecondVideoFrames.store(c.secondVideoFrames.exchange(0));
}

void CounterThread(ControlChannelSettings *settings, int loadFlag)
{
	setThreadName("ctrlCounter");
	const std::string folder = platform::programFolder();
	(void)fileExists(folder + "/" PERF_MODULE_FILE);
	// With the flag off, the module is never loaded and only the counter loop runs.
	if (loadFlag == 0) {
		CXLogInfo("%s load_perf_flag:%d\n", "GetAllStaticInfo", 0);
		counterLoop(settings);
		return;
	}
	std::string error;
	// The module stays loaded for the whole counter loop and is unloaded only after control stops.
	// A failed load is logged with errno and the loader's text, and the counter still runs.
	void *module = loadModule(PERF_MODULE_FILE, &error);
	if (module) {
		CXLogInfo("%s load %s sucess\n", "GetAllStaticInfo", PERF_MODULE_FILE);
	} else {
		CXLogInfo("%s load %s fail dwError:%d\n", "GetAllStaticInfo", PERF_MODULE_FILE, errno);
		CXLogInfo("%s %s\n", "GetAllStaticInfo", error.c_str());
	}
	counterLoop(settings);
	if (module) {
		unloadModule(module);
		CXLogInfo("%s freelib %s sucess\n", "GetAllStaticInfo", PERF_MODULE_FILE);
	}
}

std::thread startCounterThread(ControlChannelSettings *settings)
{
	// The configuration is read here, before the thread exists: the thread
	// must not touch the record once its starter goes on.
	const int loadFlag = g_rtspConfig ? g_rtspConfig->loadPerfModule : 0;
	return std::thread(CounterThread, settings, loadFlag);
}

void ControllerThread(int protocol, ControlChannelSettings *settings, FirstConnectResultPtr result)
{
	// The same thread body, run on the real ENet, TCP and Rudp transports.
	ControllerThread(protocol, settings, result, controlChannelTransports());
}

void ControllerThread(int protocol, ControlChannelSettings *settings, FirstConnectResultPtr result,
	const ControllerTransports &transports)
{
	CXLogInfo("client proctoType:%d.", protocol);
	NetworkChangeCallback callback = ctrl_client_network_change_callback;
	ENGINE_LOG("%s type:%d callbackFun:%p", "RegisterNetworkChangeCallback", NETWORK_CHANGE_CALLBACK_CONTROL_CHANNEL,
		(void *)callback);
	RegisterNetworkChangeCallback(NETWORK_CHANGE_CALLBACK_CONTROL_CHANNEL, callback);

	std::thread counter = startCounterThread(settings);

	// Each transport call blocks for as long as that transport keeps running.
	if (protocol == CTRL_PROTO_TCP) {
		transports.tcp(settings);
	} else if (protocol == CTRL_PROTO_ENET) {
		transports.enet(settings, result);
	} else {
		// Only the Rudp path resets the shared network-change state before its transport starts,
		// and it starts with attempt 0.
		networkChangeState.store(NETWORK_CHANGE_NONE);
		transports.rudp(result, settings, 0);
	}
	// A transport that gave up returns while control still runs: the
	// counter goes on until the program switches control off.
	counter.join();
	// Control is off: a network change has no channel to reconnect.
	RegisterNetworkChangeCallback(NETWORK_CHANGE_CALLBACK_CONTROL_CHANNEL, nullptr);
}
