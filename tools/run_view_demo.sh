#!/usr/bin/env bash
# The candlestick view's demo host: seeded one-minute bars of one contract, a
# live quote stream, a long and a short position line. On the user's X display
# it runs until its window "Lumivex demo" is closed (or Ctrl-C); without a display it runs
# under a virtual X server and writes a screenshot instead.
#
# Environment: BUILD_DIR (default: build/ of the checkout), VIEW_DEMO_SCREENSHOT
# (the PNG written without a display, default: view_demo.png in the current
# directory). Other arguments go to the demo (view_demo --help lists them).
set -euo pipefail

usage() {
  cat <<'EOF_USAGE'
usage: tools/run_view_demo.sh [options of view_demo]
Shows the candlestick view's demo host (view_demo) on the display of $DISPLAY until its window
"Lumivex demo" is closed (or Ctrl-C); without a display it runs under a virtual X server and
writes a screenshot. Build the project into $BUILD_DIR first (./run.sh view does both). The
arguments go to view_demo, which refuses an option it does not take or a bad value:
  --width N, --height N, --bars N, --seed N, --period N, --rate QUOTES_PER_SECOND, --quotes N,
  --screenshot FILE.png (view_demo --help lists each with its range and default)
Environment: BUILD_DIR (default: build/ of the checkout), VIEW_DEMO_SCREENSHOT (the PNG written
without a display, default: view_demo.png in the current folder).
EOF_USAGE
}

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/tools/script_values.sh"

# view_demo's options with the ranges it takes (view_demo --help), checked
# here as view_demo checks them, so that a bad one is refused before ./run.sh
# sets up and builds.
check_view_options() {
  while [ $# -gt 0 ]; do
    case "$1" in
      --width | --height | --bars | --seed | --period | --rate | --quotes | --screenshot) ;;
      *)
        echo "run_view_demo: unknown option \"$(shown_value "$1")\"" >&2
        return 1
        ;;
    esac
    if [ $# -lt 2 ]; then
      echo "run_view_demo: $1 needs a value" >&2
      return 1
    fi
    case "$1" in
      --width | --height) check_whole run_view_demo "$1" "$2" 1 8192 || return 1 ;;
      --bars) check_whole run_view_demo "$1" "$2" 0 1000000 || return 1 ;;
      --seed | --period | --quotes) check_whole run_view_demo "$1" "$2" 0 9223372036854775807 || return 1 ;;
      --rate) check_decimal run_view_demo "$1" "$2" 0 1000000 above || return 1 ;;
    esac
    shift 2
  done
}

# --check-arguments: check the arguments and stop (./run.sh does so before
# its set-up and build).
check_only=0
if [ "${1:-}" = "--check-arguments" ]; then
  check_only=1
  shift
fi
for argument in "$@"; do
  case "$argument" in
    -h | --help)
      usage
      exit 0
      ;;
  esac
done
if ! check_view_options "$@"; then
  usage | sed -n 1p >&2
  exit 2
fi
if [ "$check_only" = 1 ]; then exit 0; fi

build="${BUILD_DIR:-$root/build}"
demo="$build/tools/view_demo/view_demo"
if [ ! -x "$demo" ]; then
  echo "run_view_demo: $demo is missing; build the project into $build first" >&2
  exit 1
fi

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  source "$root/tools/window_manager.sh"
  stop="close the window to stop"
  if ! has_window_manager; then
    # No window manager: the window has no title bar to close it with.
    stop="no window manager runs there, so press Ctrl-C (or run x11_window_tool close \"Lumivex demo\") to stop"
  fi
  echo "run_view_demo: showing the view on $DISPLAY; drag to pan, wheel or Up/Down to zoom," \
       "double-click for the crosshair, Left/Right to move it; $stop"
  exec "$demo" "$@"
fi

shot="${VIEW_DEMO_SCREENSHOT:-$PWD/view_demo.png}"
echo "run_view_demo: no X display; running under a virtual one and writing $shot"
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$demo" --screenshot "$shot" "$@"
