#!/usr/bin/env bash
# Set up the machine, build, and run the main job: the desktop program
# Corvina against the quote simulator and the HTTPS cloud simulator on
# loopback, on the user's display or under Xvfb with a screenshot.
#   ./run.sh            the desktop program (tools/run_corvina.sh)
#   ./run.sh printer    the quote simulator with the console quote printer
#   ./run.sh view       the candlestick view's demo host (tools/run_view_demo.sh)
set -euo pipefail
cd "$(dirname "$0")"
bash tools/setup.sh
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$JOBS"
demo="${1:-corvina}"
[ $# -gt 0 ] && shift
case "$demo" in
  corvina) exec bash tools/run_corvina.sh "$@" ;;
  printer) exec bash tools/run_demo.sh "$@" ;;
  view) exec bash tools/run_view_demo.sh "$@" ;;
  *)
    echo "usage: ./run.sh [corvina|printer|view]" >&2
    exit 2
    ;;
esac
