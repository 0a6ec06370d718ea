// The start-up's test of whether this machine decodes a codec in hardware:
// a hardware renderer is initialised for it on a hidden window.
#ifndef PLAYWIRE_HARDWAREDETECTORCLIENT_H
#define PLAYWIRE_HARDWAREDETECTORCLIENT_H

#include "platform/videodevice.h"

// FFmpeg codec id (27 H.264, 173 HEVC), on a GPU of the given backend
// selection. Main thread, SDL video initialised.
bool HardwareDetectorClient(int codecId, VideoBackendSelection &backends = videoBackends());

#endif
