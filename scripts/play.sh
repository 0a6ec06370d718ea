#!/usr/bin/env bash
# The whole user journey on this machine: builds (Release, in build/), starts
# the loopback service and the real Nimbra. A person then signs in, checks
# the network, queues, plays in playwire and ends the game.
#
#   scripts/play.sh               Nimbra on $DISPLAY (under Xvfb when there is none)
#   scripts/play.sh --headless    the same journey driven through an Xvfb server
#                                 with xdotool; screenshots of each step, a
#                                 summary, exit 0 when every step passed
#
# Options: --build-dir DIR (default build), --no-build (use the binaries as
# they are), --shots DIR (headless screenshots, default DIR/journey).
#
# The headless journey keeps in the screenshots' folder what the programs
# said: service.log, nimbra-output.log (Nimbra's standard output and error),
# launcher.log (this run's part of Nimbra's log, with how playwire ended),
# playwire-stderr.log, playwire-stream.log, xvfb.log, the sanitizer's
# sanitizer.PID files and crash-reports/. When a program dies, the summary
# says why.
set -uo pipefail
cd "$(dirname "$0")/.."

headless=0
build=${BUILD_DIR:-build}
do_build=1
shots=
while [ $# -gt 0 ]; do
  case "$1" in
    --headless) headless=1 ;;
    --build-dir) build=$2; shift ;;
    --no-build) do_build=0 ;;
    --shots) shots=$2; shift ;;
    *) echo "usage: scripts/play.sh [--headless] [--build-dir DIR] [--no-build] [--shots DIR]" >&2; exit 2 ;;
  esac
  shift
done

if [ "$do_build" = 1 ]; then
  [ "$(id -u)" = 0 ] && bash scripts/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release || exit 1
  # A program's target brings the libraries it loads at run time (the crash
  # dumper, the voice SDK and the performance module of standins/).
  cmake --build "$build" -j3 --target Nimbra playwire linkprobe updater faultsend loopback-service || exit 1
fi
bin=$(cd "$build/bin" && pwd) || { echo "no $build/bin" >&2; exit 1; }
work=$(mktemp -d /tmp/play.XXXXXX)
shots=${shots:-$build/journey}
mkdir -p "$shots"
shots=$(cd "$shots" && pwd)

# Nimbra's log is kept across runs: this run's part starts after its
# present lines.
launcher_log=$bin/TaviLauncher.log
# Its lines; 0 before Nimbra has made it. Errors are silenced first: the
# shell opens the log before any redirection written after it.
launcher_log_lines() { wc -l 2>/dev/null <"$launcher_log" || echo 0; }
launcher_log_start=$(launcher_log_lines)
this_run_log() {
  local from=$((launcher_log_start + 1))
  # A log rotated meanwhile is this run's alone.
  [ "$(launcher_log_lines)" -ge "$launcher_log_start" ] || from=1
  tail -n +"$from" "$launcher_log" 2>/dev/null | tr -d '\r'
}
# What the programs said stays in the screenshots' folder once the work
# folder goes.
keep_outputs() {
  [ -d "$work" ] || return 0
  cp "$work/service.log" "$shots/service.log" 2>/dev/null
  cp "$work/nimbra.out" "$shots/nimbra-output.log" 2>/dev/null
  cp "$work/xvfb.log" "$shots/xvfb.log" 2>/dev/null
  cp "$work"/sanitizer.* "$shots/" 2>/dev/null
  this_run_log >"$shots/launcher.log"
  cp "$bin/logs/playwire-stderr.log" "$shots/playwire-stderr.log" 2>/dev/null
  local f; f=$(stream_log 2>/dev/null)
  [ -n "$f" ] && cp "$f" "$shots/playwire-stream.log"
  if [ -n "$(ls -A "$work/run/Dumper" 2>/dev/null)" ]; then cp -r "$work/run/Dumper" "$shots/crash-reports"; fi
}
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[$i]}" 2>/dev/null
    for _ in $(seq 50); do kill -0 "${pids[$i]}" 2>/dev/null || break; sleep 0.1; done
    kill -9 "${pids[$i]}" 2>/dev/null
  done
  [ "$headless" = 1 ] && keep_outputs
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Settings stay out of the user's home in the headless journey.
if [ "$headless" = 1 ]; then
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data
  # The GL library's shader cache follows XDG_CACHE_HOME, else the account's
  # home as the system names it, whatever HOME says.
  export XDG_CACHE_HOME=$work/home/cache
  mkdir -p "$XDG_CONFIG_HOME"
  # So is the runtime folder (single-instance lock and socket, private temporary
  # files): a launcher already running on this machine does not turn this one away.
  export XDG_RUNTIME_DIR=$work/run
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  export SDL_AUDIODRIVER=dummy
  # A sanitizer build's reports go to files in the work folder.
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$work/sanitizer"
  # And the desktop bus: the programs would otherwise reach the user's desktop,
  # or have their bus library try to launch one for the virtual display (which
  # outlives the journey where it works, and leaves its error text unfreed
  # where it does not).
  if bus=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 2>/dev/null); then
    export DBUS_SESSION_BUS_ADDRESS=${bus%%$'\n'*}
    pids+=("${bus##*$'\n'}")
  else
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
  fi
fi
unset QT_QPA_PLATFORM SDL_VIDEODRIVER

if [ "$headless" = 1 ] || [ -z "${DISPLAY:-}" ]; then
  command -v Xvfb >/dev/null || { echo "Xvfb is missing (scripts/install-deps.sh)" >&2; exit 1; }
  exec 3>"$work/display"
  # No reset when the last client leaves: the probes below and the journey's
  # xdotool polls come and go before Nimbra connects, and a server resetting
  # just as Nimbra connects drops it ("could not connect to display").
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  pids+=($xvfb)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=:$(head -1 "$work/display")
  # The programs start only once the server answers.
  for _ in $(seq 100); do timeout 5 xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  if ! timeout 5 xdpyinfo >/dev/null 2>&1; then
    echo "Xvfb on $DISPLAY does not answer:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  [ "$headless" = 1 ] || echo "no display: Nimbra runs on the virtual display $DISPLAY"
fi

"$bin/loopback-service" --nimbra-dir "$bin" >"$work/service.log" 2>&1 &
service=$!
pids+=($service)
for _ in $(seq 600); do grep -q '^ready' "$work/service.log" && break; kill -0 "${pids[-1]}" 2>/dev/null || break; sleep 0.1; done
if ! grep -q '^ready' "$work/service.log"; then
  cat "$work/service.log" >&2
  echo "the loopback service did not start" >&2
  exit 1
fi

(cd "$bin" && exec ./Nimbra) >"$work/nimbra.out" 2>&1 &
nimbra=$!
pids+=($nimbra)

if [ "$headless" = 0 ]; then
  echo "Nimbra runs; its log is $bin/TaviLauncher.log, playwire's in $bin/logs/streaming-log/. Quit Nimbra or press Ctrl-C to end."
  tail -n +1 -f "$work/service.log" --pid "$nimbra" | grep -v '^ready' &
  wait "$nimbra"
  exit 0
fi

# ---- headless journey ----
command -v xdotool >/dev/null || { echo "xdotool is missing (scripts/install-deps.sh)" >&2; exit 1; }
command -v import >/dev/null || { echo "ImageMagick is missing (scripts/install-deps.sh)" >&2; exit 1; }
rm -rf "$shots"/*.png "$shots"/*.log "$shots"/sanitizer.* "$shots/crash-reports"
results=()
failed=0
step() {  # step NAME OK|FAIL [detail]
  results+=("$(printf '%-4s %s %s' "$2" "$1" "${3:-}")")
  echo "step: $2 $1 ${3:-}"
  [ "$2" = ok ] || failed=1
}
# Polls a condition every 0.2 s for up to $1 seconds.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  while [ $SECONDS -lt $end ]; do "$@" && return 0; sleep 0.2; done
  "$@"
}
shot() { timeout 20 import -window root "$shots/$1.png" 2>/dev/null; }
# The visible window whose title matches $1 and whose size is $2 (WxH, or any).
find_window() {
  local w
  for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    xdotool getwindowname "$w" 2>/dev/null | grep -Eq -- "$1" || continue
    if [ "${2:-any}" = any ] || xdotool getwindowgeometry "$w" 2>/dev/null | grep -q "Geometry: $2\$"; then
      echo "$w"; return 0
    fi
  done
  return 1
}
logged() { grep -q -- "$1" "$work/service.log"; }
# Asks a window to close as its title bar's close button would (there is no
# window manager here): a WM_DELETE_WINDOW message, sent through libX11.
close_window() {
  python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class Msg(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", Msg), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
if not d:
    sys.exit(1)
w = int(sys.argv[1])
e = Event()
e.xclient.type = 33  # ClientMessage
e.xclient.window = w
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
e.xclient.data[1] = 0  # CurrentTime
ok = x.XSendEvent(d, w, 0, 0, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
sys.exit(0 if ok else 1)
PY
}
# How a program the script waited for ended: "exit status N" or "killed by
# signal N (SIGNAME)".
status_text() {
  if [ "$1" -gt 128 ]; then
    echo "killed by signal $(($1 - 128)) (SIG$(kill -l $(($1 - 128)) 2>/dev/null))"
  else
    echo "exit status $1"
  fi
}
# Names a sanitizer output file by the process it came from.
sanitized_program() {
  case "${1##*.}" in
    "${nimbra:-}") echo Nimbra ;;
    "${service:-}") echo loopback-service ;;
    "${pid:-}") echo playwire ;;
    *) echo "process ${1##*.}" ;;
  esac
}
finish() {
  echo
  echo "journey summary (screenshots and the programs' output in $shots):"
  printf '  %s\n' "${results[@]}"
  if [ "$failed" = 0 ]; then echo "every step passed"; exit 0; fi
  echo "service log:"; sed 's/^/  /' "$work/service.log"
  echo "Nimbra log (tail):"; this_run_log | tail -20 | sed 's/^/  /'
  echo "Nimbra output (tail):"; tail -20 "$work/nimbra.out" 2>/dev/null | sed 's/^/  /'
  if [ -s "$work/xvfb.log" ]; then echo "Xvfb output (tail):"; tail -20 "$work/xvfb.log" | sed 's/^/  /'; fi
  if [ -n "${xvfb:-}" ]; then
    echo "Xvfb on $DISPLAY: $(kill -0 "$xvfb" 2>/dev/null && echo running || echo gone)," \
      "$(timeout 5 xdpyinfo >/dev/null 2>&1 && echo answers || echo does not answer)"
  fi
  if [ -n "${nimbra:-}" ] && [ -z "${nimbra_stopped:-}" ] && ! kill -0 "$nimbra" 2>/dev/null; then
    wait "$nimbra"
    echo "Nimbra ended before the journey was over: $(status_text $?)"
  fi
  if [ -n "${service:-}" ] && [ -z "${service_status:-}" ] && ! kill -0 "$service" 2>/dev/null; then
    wait "$service"
    echo "the loopback service ended before the journey was over: $(status_text $?)"
  fi
  # How each game ended (the signal, when one ended it) and the error
  # output Nimbra's log shows of one that ended abnormally.
  if this_run_log | grep -q 'onGameExited'; then
    echo "playwire's end (Nimbra's log):"
    this_run_log | grep -E 'onGameExited|game error output|  \| ' | cut -c1-300 | sed 's/^/  /'
  fi
  # One still running, or ended normally, has its error output in its file.
  if [ -s "$bin/logs/playwire-stderr.log" ] && ! this_run_log | grep -q 'game error output'; then
    echo "playwire's error output (tail of playwire-stderr.log):"
    tail -20 "$bin/logs/playwire-stderr.log" | cut -c1-300 | sed 's/^/  /'
  fi
  # Every sanitizer output: a leak check that failed or an undefined
  # behaviour report carries no "ERROR:" line, yet ends the program.
  for f in "$work"/sanitizer.*; do
    [ -s "$f" ] || continue
    echo "sanitizer output of $(sanitized_program "$f") ($(basename "$f")):"
    head -60 "$f" | sed 's/^/  /'
    if [ "$(wc -l <"$f")" -gt 60 ]; then
      echo "  ... ($(wc -l <"$f") lines in all, kept in $shots)"
      grep '^SUMMARY' "$f" | sed 's/^/  /'
    fi
  done
  for f in "$work"/run/Dumper/*.xml; do
    [ -f "$f" ] && echo "crash report $(basename "$f"): $(grep -o '<ExceptionDescription>[^<]*' "$f" | cut -d'>' -f2)"
  done
  exit 1
}

# 1. The sign-in window.
if login=$(wait_for 60 find_window '^Nimbra$' any); then
  shot 01-signin; step sign-in-window ok
else
  shot 01-signin; step sign-in-window FAIL "no sign-in window"; finish
fi
# The name field has the focus; Return moves to the password, and there
# signs in.
xdotool windowfocus --sync "$login"
xdotool key --window "$login" ctrl+a
xdotool type --delay 20 player
xdotool key Return
sleep 0.3
xdotool type --delay 20 secret
xdotool key Return
# 2. Signed in: the main window's title ends in the name, the balance has arrived.
if main=$(wait_for 60 find_window '(User:|用户：) player' any) && wait_for 30 logged '/user/queryCoin'; then
  sleep 1; shot 02-main; step sign-in ok
else
  shot 02-main; step sign-in FAIL "no main window"; finish
fi
# 3. Launch (the button's place in the current layout): the network check
# runs the probe, then the queue.
xdotool mousemove --window "$main" 473 627 click 1
if wait_for 60 logged '/user/testSpeed'; then
  shot 03-network-check
  if wait_for 90 logged '/user/endTestSpeed'; then step network-check ok; else step network-check FAIL "no probe result"; finish; fi
else
  shot 03-network-check; step network-check FAIL "the launch button did not start it"; finish
fi
if wait_for 60 logged 'queue: player is number'; then
  shot 04-queue; step queue ok
else
  shot 04-queue; step queue FAIL "never queued"; finish
fi
# 4. playwire's window shows moving video: two frames differ and are not black.
if game=$(wait_for 90 find_window '^Nimbra$' any); then
  step playwire-window ok
else
  shot 05-video; step playwire-window FAIL "no playwire window"; finish
fi
# Grabs the game window into $1, waits $3 seconds and grabs it into $2. The
# window is looked up on every call: one found while playwire was still
# setting up may be gone by now.
grab_two() {
  game=$(find_window '^Nimbra$' any) || return 1
  timeout 20 import -window "$game" "$1" 2>/dev/null || return 1
  sleep "$3"
  timeout 20 import -window "$game" "$2" 2>/dev/null
}
moving() {
  grab_two "$shots/05-video-1.png" "$shots/05-video-2.png" 0.7 || return 1
  local bright diff
  bright=$(convert "$shots/05-video-2.png" -colorspace Gray -format '%[fx:mean]' info: 2>/dev/null)
  diff=$(compare -metric AE -fuzz 5% "$shots/05-video-1.png" "$shots/05-video-2.png" null: 2>&1)
  echo "video: brightness $bright, pixels changed ${diff%% *}" >"$work/video"
  awk -v b="$bright" -v d="${diff%% *}" 'BEGIN { exit !(b > 0.05 && d > 500) }'
}
if wait_for 60 moving; then
  shot 05-game; step moving-video ok "$(cat "$work/video")"
else
  shot 05-game; step moving-video FAIL "$(cat "$work/video" 2>/dev/null)"; finish
fi
# The stream's log (named after playwire's process id) says whether the
# sound is decoded and played: headless, the audio device is SDL's dummy.
pid=$(xdotool getwindowpid "$game" 2>/dev/null)
stream_log() { ls -t "$bin"/logs/streaming-log/*/*_"${pid:-none}"_*.log 2>/dev/null | head -1; }
audio_played() {
  local f; f=$(stream_log)
  [ -n "$f" ] && grep -q 'Audio device opened' "$f" && grep -Eq 'nPCMBuffer:[1-9]' "$f"
}
if wait_for 30 audio_played; then
  step audio ok "decoded Opus reaches the audio device ($(basename "$(stream_log)"))"
else
  step audio FAIL "no decoded sound in ${stream_log:-the stream log}"
fi
# The overlay's settings ball: its window starts at three quarters of the
# width and a quarter of the height, the ball 70, 75 inside it; a click opens
# its panel: a dark block in the overlay's panel colour that was not there
# before the click and stands still while the video behind it moves.
read -r gw gh < <(xdotool getwindowgeometry "$game" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\)/\1 \2/p')
panel_colour='srgb(28,33,44)'
# Pixels in the panel's colour, of a whole picture or of a WxH+X+Y part.
panel_pixels() {
  convert "$1" ${2:+-crop "$2" +repage} -fuzz 2% -fill white -opaque "$panel_colour" -fill black +opaque white \
    -format '%[fx:int(mean*w*h+0.5)]' info: 2>/dev/null
}
# Pixels of the window in the panel's colour, and pixels that change
# between two grabs 0.5 s apart.
panel_and_motion() {
  grab_two "$work/grab-1.png" "$work/grab-2.png" 0.5 || return 1
  local panel changed
  panel=$(panel_pixels "$work/grab-2.png")
  changed=$(compare -metric AE -fuzz 5% "$work/grab-1.png" "$work/grab-2.png" null: 2>&1)
  echo "${panel:-0} ${changed%% *}"
}
# The overlay comes once its fonts are built, which a busy machine slows
# down: the ball's 50 x 50 square (40, 50 inside its window) is mostly its
# dark disc once it is drawn.
ball_shown() {
  game=$(find_window '^Nimbra$' any) || return 1
  timeout 20 import -window "$game" "$work/ball.png" 2>/dev/null || return 1
  local disc
  disc=$(panel_pixels "$work/ball.png" "50x50+$((gw * 3 / 4 + 40))+$((gh / 4 + 50))")
  [ "${disc:-0}" -ge 1000 ]
}
panel_opened() {
  read -r after_panel after_changed < <(panel_and_motion)
  [ "${after_panel:-0}" -ge 10000 ] && [ $(( ${after_panel:-0} - ${before_panel:-0} )) -ge 10000 ]
}
missing=$(grep -o 'cannot load picture [^:]*' "$(stream_log)" 2>/dev/null | head -1)
if [ -z "$missing" ] && ! wait_for 180 ball_shown; then
  shot 05-overlay; step overlay FAIL "no settings ball within 180 s"
else
  read -r before_panel before_changed < <(panel_and_motion)
  xdotool mousemove --window "$game" $((gw * 3 / 4 + 65)) $((gh / 4 + 75)) click 1
  wait_for 30 panel_opened
  shot 05-overlay
  overlay_seen="panel-coloured pixels ${before_panel:-?} before the click, ${after_panel:-?} after; video pixels moving ${before_changed:-?} before, ${after_changed:-?} after"
  if [ -n "$missing" ]; then
    step overlay FAIL "playwire ${missing#cannot load }"
  elif [ "${after_panel:-0}" -ge 10000 ] && [ $(( ${after_panel:-0} - ${before_panel:-0} )) -ge 10000 ] \
    && [ "${before_changed:-0}" -gt 500 ] && [ "${after_changed:-0}" -gt 500 ]; then
    step overlay ok "$overlay_seen"
  else
    step overlay FAIL "no panel opened: $overlay_seen"
  fi
fi
# 5. End the game by closing playwire's window; Nimbra reports the end and
# comes back. playwire first asks in its overlay whether to quit: the
# question is a 505 x 276 box in the middle of the window whose first
# (primary) button, 120 x 30 at (125, 196) inside it, ends the game.
close_window "$game"
gone() { ! kill -0 "$pid" 2>/dev/null; }
# The question's box, mostly in the panel's colour, once it is drawn.
question_shown() {
  timeout 20 import -window "$game" "$work/question.png" 2>/dev/null || return 1
  local box
  box=$(panel_pixels "$work/question.png" "505x276+$(( (gw - 505) / 2 ))+$(( (gh - 276) / 2 ))")
  [ "${box:-0}" -ge 60000 ]
}
if ! wait_for 3 gone; then
  read -r gw gh < <(xdotool getwindowgeometry "$game" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\)/\1 \2/p')
  wait_for 60 question_shown
  shot 06-quit-question
  qx=$(( (gw - 505) / 2 + 125 + 60 )); qy=$(( (gh - 276) / 2 + 196 + 15 ))
  xdotool mousemove --window "$game" "$qx" "$qy"; sleep 0.3
  xdotool mousedown 1; sleep 0.15; xdotool mouseup 1
  if wait_for 15 gone; then
    step quit-question ok "its first button ended playwire"
  else
    unreadable=$(grep -o 'cannot load picture [^:]*' "$(stream_log)" 2>/dev/null | tail -1)
    step quit-question FAIL "${unreadable:-the first button of the question did not end playwire} (ended with SIGTERM)"
    kill -TERM "$pid" 2>/dev/null
  fi
fi
# playwire ended on its own, without a sanitizer's report (reports go to
# files named after it; a failed leak check or an undefined behaviour
# report has no "ERROR:"). The launcher's log says how it ended.
game_exit() { this_run_log | grep 'onGameExited\|game failed' | tail -1; }
if wait_for 60 logged 'game ended by player' && wait_for 30 find_window '(User:|用户：) player' any >/dev/null; then
  sleep 1; shot 06-ended
  report=$(grep -m1 -E 'ERROR:|fatal error|runtime error' "$work/sanitizer.$pid" 2>/dev/null)
  if ! game_exit | grep -q 'onGameExited normal end, exit code 0'; then
    step game-end FAIL "playwire did not end normally: $(game_exit | sed 's/^\[[^]]*\] *//')${report:+; its sanitizer: $report}"
  elif [ -n "$report" ]; then
    step game-end FAIL "playwire's sanitizer report: $report"
  else
    step game-end ok
  fi
else
  shot 06-ended; step game-end FAIL "Nimbra did not report the end"
fi
# The libraries playwire loads from its folder (the crash dumper, the voice
# SDK: standins/) were there: one missing is logged by every game.
game_log=$(stream_log)
unloaded=$(grep -o '\[[A-Za-z-]*\] lib[A-Za-z0-9_]*\.so not loaded.*' "$game_log" 2>/dev/null | sort -u | paste -sd';' - | sed 's/;/; /g')
if [ -z "$game_log" ]; then
  step libraries FAIL "no stream log of playwire"
elif [ -n "$unloaded" ]; then
  step libraries FAIL "playwire: $unloaded"
else
  step libraries ok
fi
# 6. The service ends cleanly on SIGTERM.
kill "$nimbra" 2>/dev/null && nimbra_stopped=1
kill -TERM "$service"
stopped() { ! kill -0 "$service" 2>/dev/null; }
if wait_for 30 stopped; then
  wait "$service"; service_status=$?
  if [ "$service_status" = 0 ] && grep -q 'loopback-service: stopped' "$work/service.log"; then
    step service-stop ok
  else
    step service-stop FAIL "$(status_text "$service_status")"
  fi
else
  step service-stop FAIL "still running 30 s after SIGTERM"
fi
finish
