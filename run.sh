#!/usr/bin/env bash
# Set up the machine, build what the chosen demo needs (its programs and the
# libraries they load; no tests, no benchmarks: ./test.sh builds everything),
# and run it:
#   ./run.sh            the desktop program Corvina against the quote simulator
#                       and the HTTPS cloud simulator on loopback, on the user's
#                       display or under Xvfb with a screenshot (tools/run_corvina.sh)
#   ./run.sh printer    the quote simulator with the console quote printer (tools/run_demo.sh)
#   ./run.sh view       the candlestick view's demo host (tools/run_view_demo.sh)
# Environment: JOBS (build parallelism, default: the number of processors),
# BUILD_DIR (the build folder, default build/), and what the demo scripts read.
set -euo pipefail
cd "$(dirname "$0")"
demo="${1:-corvina}"
[ $# -gt 0 ] && shift
case "$demo" in
  corvina) targets=(Corvina quote_simulator x11_window_tool) script=tools/run_corvina.sh ;;
  printer) targets=(quote_simulator quote_printer) script=tools/run_demo.sh ;;
  view) targets=(view_demo) script=tools/run_view_demo.sh ;;
  -h | --help)
    echo "usage: ./run.sh [corvina|printer|view] [arguments of the demo]"
    sed -n '2,11s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
  *)
    echo "usage: ./run.sh [corvina|printer|view] [arguments of the demo]" >&2
    exit 2
    ;;
esac
bash tools/setup.sh
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
export BUILD_DIR="${BUILD_DIR:-$PWD/build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${targets[@]}"
exec bash "$script" "$@"
