#!/usr/bin/env bash
# Installs the dependencies, builds the programs and runs the main job: a
# bandwidth probe on loopback (linkprobe serving, linkprobe measuring).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNC_BUILD_TESTS=OFF
cmake --build "$build"
bin="$build/bin"
port=${PROBE_PORT:-47123}
"$bin/linkprobe" -s "$port" 127.0.0.1 >/dev/null &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
sleep 0.5
echo "bandwidth (KB/s), then round-trip time (ms):"
"$bin/linkprobe" -c "$port" 127.0.0.1 -rtt
