#!/usr/bin/env bash
# Installs the dependencies, builds the screenshot renderers and saves every
# window of Nimbra, the Installer, the updater, faultsend's dialog and a
# playwire frame, in English and Chinese, as PNG files in one folder
# (SCREENS_DIR, default <build>/screens). Each renderer also checks what it
# drew and prints every failed check; the exit status is non-zero if any did.
#
# --x11: the Qt windows are shown on an X server of their own with openbox
# and no compositor, and saved as the screen shows them (see-through pixels
# black, a cut-away part as the white root).
set -euo pipefail
cd "$(dirname "$0")/.."
x11=0
[ "${1:-}" = --x11 ] && x11=1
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
if [ "$x11" = 1 ]; then
  display=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x900x24 -wr -nolisten tcp 3>"$display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$display" ] && break; sleep 0.1; done
  export DISPLAY=:$(head -1 "$display") QT_QPA_PLATFORM=xcb
  rm -f "$display"
  # openbox keeps a cache: a folder of the run's own, not the home's.
  cache=$(mktemp -d)
  XDG_CACHE_HOME=$cache openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  trap 'kill $wm $xvfb 2>/dev/null; rm -rf "$cache"' EXIT
  sleep 1
fi
status=0
for r in "${renderers[@]}"; do
  "$build/bin/render_screens_$r" "$out" || status=1
done
echo "screenshots in $out"
exit $status
