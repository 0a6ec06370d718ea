/*
 * The hook starts null, so ENGINE_LOG drops its lines until start-up sets it.
 */
#include "EngineLog.h"

CXLogHook g_engineLogHook = nullptr;
