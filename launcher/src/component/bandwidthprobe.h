#pragma once

#include <QString>

// Runs the bandwidth probe program from the program folder against a probe
// server and reads its two output lines: bandwidth in KB/s and round-trip
// time in ms, -1 each when the run gave no usable result. Waits in a nested
// event loop, so the caller's own slots may run meanwhile. GUI thread.
void runBandwidthProbe(const QString& ip, int port, int* bandwidth, int* rtt);
