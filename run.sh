#!/usr/bin/env bash
# Set up the machine, build what the chosen demo needs (its programs and the
# libraries they load; no tests, no benchmarks: ./test.sh builds everything),
# and run it:
#   ./run.sh            the desktop program Corvina against the quote simulator
#                       and the HTTPS cloud simulator on loopback, on the user's
#                       display or under Xvfb with a screenshot (tools/run_corvina.sh)
#   ./run.sh printer    the quote simulator with the console quote printer (tools/run_demo.sh)
#   ./run.sh view       the candlestick view's demo host (tools/run_view_demo.sh)
# Arguments after the demo's name go to its script: printer takes --count N,
# --rate R and --seed N; view takes view_demo's options; corvina takes none.
# "./run.sh DEMO --help" prints the demo script's usage. The arguments and the
# numbers in the environment are checked before the set-up and the build.
# Environment: JOBS (build parallelism, 1 to 1024, default: the number of
# processors), BUILD_DIR (the build folder, default build/), and what the demo
# scripts read.
set -euo pipefail
cd "$(dirname "$0")"
source tools/script_values.sh
usage() {
  echo "usage: ./run.sh [corvina|printer|view] [arguments of the demo]"
}
demo="${1:-corvina}"
[ $# -gt 0 ] && shift
case "$demo" in
  corvina) targets=(Corvina quote_simulator x11_window_tool) script=tools/run_corvina.sh ;;
  printer) targets=(quote_simulator quote_printer) script=tools/run_demo.sh ;;
  # x11_window_tool: the demo's closing hint names it where no window manager runs.
  view) targets=(view_demo x11_window_tool) script=tools/run_view_demo.sh ;;
  -h | --help)
    usage
    sed -n '2,17s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
  *)
    echo "run.sh: unknown demo \"$(shown_value "$demo")\"" >&2
    usage >&2
    exit 2
    ;;
esac
for argument in "$@"; do
  case "$argument" in
    -h | --help) exec bash "$script" --help ;;
  esac
done
if [ -n "${JOBS:-}" ] && ! check_whole run.sh JOBS "$JOBS" 1 1024; then
  usage >&2
  exit 2
fi
# The demo script refuses what it does not take, before anything is built.
bash "$script" --check-arguments "$@"
bash tools/setup.sh
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
export BUILD_DIR="${BUILD_DIR:-$PWD/build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${targets[@]}"
exec bash "$script" "$@"
