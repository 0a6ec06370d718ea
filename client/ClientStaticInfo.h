// The client statistics record: filled by GetClientStaticInfo for a module
// inside the process (the optional performance module) and by the
// statistics sender, which copies four of its fields into its message.
// An in-process binary layout of 948 bytes.
#ifndef PLAYWIRE_CLIENTSTATICINFO_H
#define PLAYWIRE_CLIENTSTATICINFO_H

#include "player/StatisticsRecord.h"

// Exported by name so a module loaded into the process can find it; fills
// everything but the first 8 bytes.
extern "C" __attribute__((visibility("default"))) void GetClientStaticInfo(ClientStaticInfo *info);
typedef void (*GetClientStaticInfoFn)(ClientStaticInfo *info);

#endif
