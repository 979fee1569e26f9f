#!/usr/bin/env bash
# Demo of the desktop program: the quote simulator and the HTTPS cloud
# simulator on free loopback ports, a working folder with a cfg.xml for both
# and the list's icons, and Corvina started there. With a display ($DISPLAY)
# it runs there until its window is closed (or Ctrl-C); without one it runs
# under Xvfb, saves a screenshot, and is closed the way a window manager
# closes a window. Where no window manager runs (Xvfb, a bare X server) the
# script places the windows as one would.
#
# Environment: BUILD_DIR (default: build/ of the checkout), DEMO_DIR (the
# working folder, default: $BUILD_DIR/corvina-demo, made afresh each run),
# DEMO_RATE (quotes per second per contract, default 2), DEMO_SEED (default
# 1), DEMO_SECONDS (how long the program runs under Xvfb before the
# screenshot, default 8), DEMO_XVFB=1 (use Xvfb even with a display).
set -euo pipefail

usage() {
  cat <<'EOF_USAGE'
usage: tools/run_corvina.sh
Starts the quote simulator and the HTTPS cloud simulator on free loopback ports and the desktop
program Corvina against them in a working folder of its own: on the display of $DISPLAY until its
window is closed (or Ctrl-C), or, without a display, under Xvfb for DEMO_SECONDS, with a
screenshot. Build the project into $BUILD_DIR first (./run.sh does both). Takes no arguments.
Environment:
  BUILD_DIR     the build folder (default: build/ of the checkout)
  DEMO_DIR      the working folder, made afresh each run (default: $BUILD_DIR/corvina-demo)
  DEMO_RATE     quotes per second per contract, 0 to 1000000 (default 2)
  DEMO_SEED     the quote simulator's seed, 0 to 9223372036854775807 (default 1)
  DEMO_SECONDS  how long the program runs under Xvfb before the screenshot, 0 to 3600 (default 8)
  DEMO_XVFB=1   run under Xvfb even with a display
EOF_USAGE
}

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/tools/script_values.sh"

# --check-arguments: check the arguments and the environment and stop
# (./run.sh does so before its build). --xvfb-session FOLDER is the script's
# own call of itself under Xvfb.
check_only=0
case "${1:-}" in
  -h | --help)
    usage
    exit 0
    ;;
  --check-arguments)
    check_only=1
    shift
    ;;
esac
if [ "${1:-}" != "--xvfb-session" ] && [ $# -gt 0 ]; then
  echo "run_corvina: takes no arguments, not \"$(shown_value "$1")\"" >&2
  usage | sed -n 1p >&2
  exit 2
fi
if ! check_decimal run_corvina DEMO_RATE "${DEMO_RATE:-2}" 0 1000000 ||
  ! check_whole run_corvina DEMO_SEED "${DEMO_SEED:-1}" 0 9223372036854775807 ||
  ! check_decimal run_corvina DEMO_SECONDS "${DEMO_SECONDS:-8}" 0 3600; then
  usage | sed -n 1p >&2
  exit 2
fi
if [ "$check_only" = 1 ]; then exit 0; fi

build="${BUILD_DIR:-$root/build}"
corvina="$build/corvina/Corvina"
window_tool="$build/tools/x11_window_tool/x11_window_tool"
main_title="期货行情软件"
banner_title=" "
# The Xvfb screen, and the banner window's size on it (600 x 300 on 1920 x 1080).
screen_width=1920
screen_height=1080

source "$root/tools/window_manager.sh"

# Places the windows on a display without a window manager as one would: the
# main window over the whole screen ($1 x $2) and the banner window at its
# bottom right, where it leaves the quote list's first columns in view.
place_windows() {
  local width="$1" height="$2"
  "$window_tool" wait "$banner_title" 10 || true
  "$window_tool" place "$main_title" 0 0 "$width" "$height" || true
  local banner_width=$((width * 600 / 1920))
  local banner_height=$((height * 300 / 1080))
  "$window_tool" place "$banner_title" $((width - banner_width - 40)) \
    $((height - banner_height - 80)) "$banner_width" "$banner_height" || true
}

# ---- inside Xvfb: run, wait, screenshot, close ----------------------------
if [ "${1:-}" = "--xvfb-session" ]; then
  work="$2"
  cd "$work"
  ./Corvina >"$work/corvina.out" 2>&1 &
  pid=$!
  if ! "$window_tool" wait "$main_title" 60; then
    echo "run_corvina: the main window did not appear; see $work/corvina.out" >&2
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    exit 1
  fi
  place_windows "$screen_width" "$screen_height"
  echo "run_corvina: Corvina is up under Xvfb; letting quotes flow for ${DEMO_SECONDS:-8} s"
  sleep "${DEMO_SECONDS:-8}"
  "$window_tool" list | sed 's/^/run_corvina: window /'
  import -window root "$work/screenshot.png"
  echo "run_corvina: screenshot saved to $work/screenshot.png"
  "$window_tool" close "$main_title"
  status=0
  wait "$pid" || status=$?
  echo "run_corvina: Corvina closed with exit code $status"
  exit "$status"
fi

for program in "$build/tools/quote_simulator/quote_simulator" "$corvina" "$window_tool"; do
  if [ ! -x "$program" ]; then
    echo "run_corvina: $program is missing; build the project into $build first" >&2
    exit 1
  fi
done

work="${DEMO_DIR:-$build/corvina-demo}"
rm -rf "$work"
mkdir -p "$work/rc"
sim_pid=""
cloud_pid=""
corvina_pid=""
cleanup() {
  trap - EXIT INT TERM
  for pid in "$corvina_pid" "$cloud_pid" "$sim_pid"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid" 2>/dev/null || true; fi
  done
  for pid in "$corvina_pid" "$cloud_pid" "$sim_pid"; do
    if [ -n "$pid" ]; then wait "$pid" 2>/dev/null || true; fi
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Prints the first line of $1 that matches the sed expression $2 once the
# program ($3) has written it.
first_line() {
  local value=""
  for _ in $(seq 1 300); do
    value="$(sed -n "$2" "$1" | head -n 1)"
    if [ -n "$value" ] || ! kill -0 "$3" 2>/dev/null; then break; fi
    sleep 0.1
  done
  printf '%s' "$value"
}

"$build/tools/quote_simulator/quote_simulator" --port 0 --rate "${DEMO_RATE:-2}" --user demo --password demo \
  --seed "${DEMO_SEED:-1}" >"$work/quote-simulator.out" 2>&1 &
sim_pid=$!
python3 "$root/tools/cloud_simulator/cloud_simulator.py" --port 0 --log "$work/cloud-requests.log" \
  >"$work/cloud-simulator.out" 2>&1 &
cloud_pid=$!

port="$(first_line "$work/quote-simulator.out" \
  's/^quote_simulator listening on ws:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$sim_pid")"
cloud_line="$(first_line "$work/cloud-simulator.out" '/^cloud_simulator listening on /p' "$cloud_pid")"
if [ -z "$port" ] || [ -z "$cloud_line" ]; then
  echo "run_corvina: a simulator did not start:" >&2
  cat "$work/quote-simulator.out" "$work/cloud-simulator.out" >&2
  exit 1
fi
cloud_url="$(printf '%s' "$cloud_line" | sed 's/^cloud_simulator listening on \([^ ]*\) ca=.*/\1/')"
cloud_ca="$(printf '%s' "$cloud_line" | sed 's/.* ca=//')"
echo "run_corvina: quote simulator on 127.0.0.1:$port, cloud simulator on $cloud_url"

cat >"$work/cfg.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<root>
  <quote ip="127.0.0.1" port="$port" username="demo" password="demo"/>
  <banner id="demo-app" key="demo-key" productID="1" channel_name="演示渠道" reg_class="demo"/>
</root>
XML
cp "$root/corvina/rc/up.png" "$root/corvina/rc/down.png" "$work/rc/"
# A copy of the program keeps its logs (Logs/ beside it) in the working folder.
cp "$corvina" "$work/Corvina"
export CORVINA_CLOUD_URL="$cloud_url"
export CORVINA_CLOUD_CA_BUNDLE="$cloud_ca"

display_reachable=0
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then display_reachable=1; fi
if [ "$display_reachable" = 1 ] && [ "${DEMO_XVFB:-0}" != "1" ]; then
  placer_pid=""
  window_manager=0
  if has_window_manager; then window_manager=1; fi
  if [ "$window_manager" = 1 ]; then
    echo "run_corvina: Corvina on display $DISPLAY; close its window (or press Ctrl-C) to stop"
  else
    echo "run_corvina: Corvina on display $DISPLAY, where no window manager runs: the script places its" \
         "windows; close the main window with $window_tool close $main_title (or press Ctrl-C) to stop"
  fi
  (cd "$work" && exec ./Corvina) &
  corvina_pid=$!
  if [ "$window_manager" = 0 ]; then
    size="$(xdpyinfo | sed -n 's/^ *dimensions: *\([0-9]*\)x\([0-9]*\) pixels.*/\1 \2/p' | head -n 1)"
    if [ -n "$size" ]; then
      # shellcheck disable=SC2086 # two numbers: width and height
      ("$window_tool" wait "$main_title" 60 && place_windows $size) &
      placer_pid=$!
    fi
  fi
  status=0
  wait "$corvina_pid" || status=$?
  corvina_pid=""
  if [ -n "$placer_pid" ]; then
    kill -TERM "$placer_pid" 2>/dev/null || true
    wait "$placer_pid" 2>/dev/null || true
  fi
  echo "run_corvina: Corvina ended with exit code $status; logs in $work/Logs"
  exit "$status"
fi

if [ "$display_reachable" = 1 ]; then
  echo "run_corvina: DEMO_XVFB=1: running Corvina under Xvfb instead of on display $DISPLAY"
elif [ -n "${DISPLAY:-}" ]; then
  echo "run_corvina: display $DISPLAY cannot be reached; running Corvina under Xvfb"
else
  echo "run_corvina: no display (DISPLAY is not set); running Corvina under Xvfb"
fi
status=0
xvfb-run -a -s "-screen 0 ${screen_width}x${screen_height}x24" bash "${BASH_SOURCE[0]}" --xvfb-session "$work" || status=$?
echo "run_corvina: logs in $work/Logs"
exit "$status"
