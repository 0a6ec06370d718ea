#!/usr/bin/env bash
# Installs the dependencies, builds and runs the main job:
#  1. a bandwidth probe on loopback (linkprobe serving, linkprobe measuring);
#  2. the streaming engine against the loopback streaming server: a real
#     H.264 clip with Opus audio through a lossy link, printing what the
#     player side received.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target linkprobe demo_stream
bin="$build/bin"

port=${PROBE_PORT:-47123}
"$bin/linkprobe" -s "$port" 127.0.0.1 >/dev/null &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
sleep 0.5
echo "bandwidth (KB/s), then round-trip time (ms):"
"$bin/linkprobe" -c "$port" 127.0.0.1 -rtt
kill $server 2>/dev/null || true

echo
echo "streaming engine against the loopback streaming server:"
"$bin/demo_stream" --transport "${CONTROL_TRANSPORT:-tcp}"
