#!/usr/bin/env bash
# Demo: the quote simulator on a free loopback port and the quote printer
# connected to it, printing live quotes until Ctrl-C (or --count of them).
# Arguments and environment: see usage below.
set -euo pipefail

usage() {
  cat <<'EOF_USAGE'
usage: tools/run_demo.sh [--count N] [--rate R] [--seed N]
Starts the quote simulator on a free loopback port and the quote printer against it, which
prints live quotes until Ctrl-C (or N of them). Build the project into $BUILD_DIR first
(./run.sh printer does both).
  --count N   stop after N quotes, 0 to 1000000000 (default $DEMO_QUOTES, else 0: until Ctrl-C)
  --rate R    quotes per second per contract, 0 to 1000000 (default $DEMO_RATE, else 2)
  --seed N    the simulator's seed, 0 to 9223372036854775807 (default $DEMO_SEED, else 1)
Environment: BUILD_DIR (default: build/ of the checkout), DEMO_QUOTES, DEMO_RATE, DEMO_SEED.
EOF_USAGE
}

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/tools/script_values.sh"

# --check-arguments first: check the arguments and the environment and stop
# (./run.sh does so before its build).
check_only=0
if [ "${1:-}" = "--check-arguments" ]; then
  check_only=1
  shift
fi
count="${DEMO_QUOTES:-0}" count_name=DEMO_QUOTES
rate="${DEMO_RATE:-2}" rate_name=DEMO_RATE
seed="${DEMO_SEED:-1}" seed_name=DEMO_SEED
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help)
      usage
      exit 0
      ;;
    --count | --rate | --seed)
      if [ $# -lt 2 ]; then
        echo "run_demo: $1 needs a value" >&2
        usage | sed -n 1p >&2
        exit 2
      fi
      case "$1" in
        --count) count="$2" count_name=--count ;;
        --rate) rate="$2" rate_name=--rate ;;
        --seed) seed="$2" seed_name=--seed ;;
      esac
      shift 2
      ;;
    *)
      echo "run_demo: unknown argument \"$(shown_value "$1")\"" >&2
      usage | sed -n 1p >&2
      exit 2
      ;;
  esac
done
if ! check_whole run_demo "$count_name" "$count" 0 1000000000 ||
  ! check_decimal run_demo "$rate_name" "$rate" 0 1000000 ||
  ! check_whole run_demo "$seed_name" "$seed" 0 9223372036854775807; then
  usage | sed -n 1p >&2
  exit 2
fi
if [ "$check_only" = 1 ]; then exit 0; fi

build="${BUILD_DIR:-$root/build}"
sim="$build/tools/quote_simulator/quote_simulator"
printer="$build/tools/quote_printer/quote_printer"
for program in "$sim" "$printer"; do
  if [ ! -x "$program" ]; then
    echo "run_demo: $program is missing; build the project into $build first" >&2
    exit 1
  fi
done

work="$(mktemp -d)"
sim_pid=""
printer_pid=""
cleanup() {
  trap - EXIT INT TERM
  for pid in "$printer_pid" "$sim_pid"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid" 2>/dev/null || true; fi
  done
  for pid in "$printer_pid" "$sim_pid"; do
    if [ -n "$pid" ]; then wait "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$sim" --port 0 --rate "$rate" --user demo --password demo --seed "$seed" \
  >"$work/sim.out" 2>&1 &
sim_pid=$!

# The simulator prints its address once it listens.
port=""
for _ in $(seq 1 50); do
  port="$(sed -n 's/^quote_simulator listening on ws:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.out")"
  [ -n "$port" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "run_demo: the quote simulator did not start:" >&2
  cat "$work/sim.out" >&2
  exit 1
fi
printer_args=(--port "$port" --user demo --password demo --count "$count")
if [ "$((10#$count))" -gt 0 ]; then
  echo "run_demo: quote simulator on 127.0.0.1:$port; the printer stops after $((10#$count)) quotes (or Ctrl-C)"
else
  echo "run_demo: quote simulator on 127.0.0.1:$port; printing quotes until Ctrl-C"
fi
"$printer" "${printer_args[@]}" &
printer_pid=$!
status=0
wait "$printer_pid" || status=$?
printer_pid=""
exit "$status"
