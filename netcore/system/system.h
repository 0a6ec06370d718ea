// system: the class layer over the toolkit. Byte arrays and wire records,
// errors, locks, threads, select waits, addresses, queues and timing helpers.
// Each part has its own header beside this one; this header gathers them.
#ifndef NETCORE_SYSTEM_SYSTEM_H
#define NETCORE_SYSTEM_SYSTEM_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <exception>
#include <list>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "system/imembase.h"
#include "system/imemdata.h"
#include "system/inetbase.h"
#include "system/isecure.h"

#include "system/system_address.h"
#include "system/system_bytes.h"
#include "system/system_error.h"
#include "system/system_host.h"
#include "system/system_stream.h"
#include "system/system_sync.h"
#include "system/system_timing.h"

#endif
