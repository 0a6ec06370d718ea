// The engine's process-wide log hook: the connection listener's log slot,
// which the start-up sets to CXLogInfo before any engine thread starts.
// While it is null the engine's hook lines are dropped.
#ifndef PLAYWIRE_ENGINELOG_H
#define PLAYWIRE_ENGINELOG_H

#include "CXLog.h"

extern CXLogHook g_engineLogHook;

#define ENGINE_LOG(...) \
	do { \
		CXLogHook engineHook_ = g_engineLogHook; \
		if (engineHook_) engineHook_(__VA_ARGS__); \
	} while (0)

#endif
