#!/usr/bin/env bash
# Installs the dependencies, builds the screenshot renderers and saves every
# window of Nimbra, the Installer, the updater, faultsend's dialog and a
# playwire frame, in English and Chinese, as PNG files in one folder
# (SCREENS_DIR, default <build>/screens). Each renderer also checks what it
# drew and prints every failed check; the exit status is non-zero if any did.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
out=${SCREENS_DIR:-$build/screens}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
renderers=(nimbra installer updater faultsend playwire)
targets=()
for r in "${renderers[@]}"; do
  targets+=("render_screens_$r")
done
cmake --build "$build" --target "${targets[@]}"
mkdir -p "$out"
# Qt draws offscreen and SDL draws into memory: no display is needed.
export QT_QPA_PLATFORM=offscreen SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
status=0
for r in "${renderers[@]}"; do
  "$build/bin/render_screens_$r" "$out" || status=1
done
echo "screenshots in $out"
exit $status
