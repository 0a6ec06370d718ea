#!/usr/bin/env bash
# Installs the dependencies, checks the formatting, builds everything with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test; then
# the media tests built with clang, and the engine, Rudp and media tests
# under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
# Each stage ends with its wall time and the CPU time (user, system) of all
# stages so far, to see where a slow run spends it. times runs in this shell:
# in a subshell it would see none of the programs run.
stage_start=$SECONDS
stage_done() {
	echo "== $1: $((SECONDS - stage_start)) s; CPU so far (this script, then the programs it ran):"
	times
	stage_start=$SECONDS
}
bash scripts/install-deps.sh
stage_done "dependencies"
# Formatting first: it takes seconds, the build below takes minutes.
bash scripts/format.sh --check
stage_done "format check"
build=${BUILD_DIR:-build-asan}
# Light optimisation and line tables only: the sanitizer build is the CI's
# main cost on small machines.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNC_SANITIZE=ON -DNC_WERROR=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
cmake --build "$build"
stage_done "build (address and undefined-behaviour sanitizers)"
# The tests carry their sanitizer options (tests/CMakeLists.txt): ctest
# alone runs them as this script does.
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 300)
stage_done "tests (address and undefined-behaviour sanitizers)"

# The media tests once more built with clang: the erasure-code kernels are
# written with vector intrinsics, and one compiler may encode an instruction
# wrongly where the other does not.
clang_build=${CLANG_BUILD_DIR:-build-clang}
cmake -S . -B "$clang_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "$clang_build" --target test_media
stage_done "build (clang)"
(cd "$clang_build" && ctest --output-on-failure -j "$(nproc)" --timeout 300 -L '^media$')
stage_done "tests (clang)"

# The streaming engine, Rudp and media tests once more under ThreadSanitizer:
# only those three test programs (and what they link) are built there.
tsan=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNC_TSAN=ON -DNC_WERROR=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
cmake --build "$tsan" --target test_engine test_rudp test_media
stage_done "build (thread sanitizer)"
(cd "$tsan" && ctest --output-on-failure -j "$(nproc)" --timeout 300 -L '^(engine|rudp|media)$')
stage_done "tests (thread sanitizer)"
