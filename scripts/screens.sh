#!/usr/bin/env bash
# Installs the dependencies, builds the screenshot renderers and saves every
# window of Nimbra, the Installer, the updater, faultsend's dialog and a
# playwire frame, in English and Chinese, as PNG files in one folder
# (SCREENS_DIR, default <build>/screens). Each renderer also checks what it
# drew. The terminal gets a line per renderer: the pictures it saved and the
# result of its checks, each failed check, and on a failure the log to read.
# What the programs themselves print goes to <folder>/logs/<renderer>.log. A
# renderer still running after 300 s (a window waiting behind a box) is
# ended and fails. The exit status is non-zero if any renderer failed.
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
limit=300
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
renderers=(nimbra installer updater faultsend playwire)
targets=()
for r in "${renderers[@]}"; do
  targets+=("render_screens_$r")
done
cmake --build "$build" --target "${targets[@]}"
mkdir -p "$out/logs"
out=$(cd "$out" && pwd)
logs=$out/logs

# The renderer running, the X server and the window manager end with the
# script, however it ends.
running=
cleanup() {
  if [ -n "$running" ]; then kill -TERM "$running" 2>/dev/null; fi
  if [ -n "${wm:-}" ]; then kill "$wm" 2>/dev/null; fi
  if [ -n "${xvfb:-}" ]; then kill "$xvfb" 2>/dev/null; fi
  if [ -n "${cache:-}" ]; then rm -rf "$cache"; fi
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Qt draws offscreen and SDL draws into memory: no display is needed.
export QT_QPA_PLATFORM=offscreen SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
if [ "$x11" = 1 ]; then
  display=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x900x24 -wr -nolisten tcp 3>"$display" >"$logs/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$display" ] && break; sleep 0.1; done
  if [ ! -s "$display" ]; then
    rm -f "$display"
    echo "screens: Xvfb did not start; its output: $logs/xvfb.log"
    exit 1
  fi
  export DISPLAY=:$(head -1 "$display") QT_QPA_PLATFORM=xcb
  rm -f "$display"
  # openbox keeps a cache: a folder of the run's own, not the home's.
  cache=$(mktemp -d)
  XDG_CACHE_HOME=$cache openbox --sm-disable >"$logs/openbox.log" 2>&1 &
  wm=$!
  sleep 1
fi

# Runs one renderer under the time limit, its output in its log, and says
# how it went. Each language pass of a renderer ends its output with
# "<program>/<lang>: <n> windows, <m> failures", after a "FAIL ..." line for
# each failed check.
render() {
  local r=$1 log=$logs/$1.log status=0 since
  since=$(date +%s)
  # In the background, so that Ctrl-C ends the script at once: timeout runs
  # the renderer in a process group of its own, which the terminal's
  # signals do not reach.
  timeout -k 10 "$limit" "$build/bin/render_screens_$r" "$out" >"$log" 2>&1 &
  running=$!
  wait "$running" || status=$?
  running=
  local pictures="" checks
  pictures=$(sed -nE 's|^[^ /]+/([a-z]+): ([0-9]+) windows, [0-9]+ failures$|\2 in \1|p' "$log" | paste -sd, - | sed 's/,/, /g')
  checks=$(grep -c '^FAIL ' "$log" || true)
  if [ "$status" = 0 ] && [ "$checks" = 0 ] && [ -n "$pictures" ]; then
    echo "$r: pictures $pictures; every check passed"
    return 0
  fi
  if [ "$status" = 124 ] || { [ "$status" = 137 ] && [ $(($(date +%s) - since)) -ge "$limit" ]; }; then
    local last
    last=$(find "$out" -maxdepth 1 -name "${r}_*.png" -newermt "@$((since - 1))" -printf '%T@ %p\n' 2>/dev/null |
      sort -n | tail -1 | cut -d' ' -f2- || true)
    echo "$r: FAILED: still running after $limit s, ended (a window waiting behind a box?);" \
      "the last picture it saved: ${last:-none}"
  elif [ "$status" -gt 128 ]; then
    echo "$r: FAILED: killed by signal $((status - 128)) (SIG$(kill -l $((status - 128)) 2>/dev/null)); pictures ${pictures:-none}"
  elif [ -z "$pictures" ]; then
    echo "$r: FAILED: exit status $status before any picture was checked"
  else
    echo "$r: FAILED: $checks failed checks (exit status $status); pictures $pictures"
  fi
  grep '^FAIL ' "$log" | sed 's/^FAIL /  failed: /' || true
  echo "  its output: $log"
  return 1
}

failed=()
for r in "${renderers[@]}"; do
  render "$r" || failed+=("$r")
done
echo "$(find "$out" -maxdepth 1 -name '*.png' | wc -l) PNG files in $out; the programs' output in $logs"
if [ ${#failed[@]} -gt 0 ]; then
  echo "screens: FAILED: ${failed[*]}"
  exit 1
fi
echo "screens: every check passed"
