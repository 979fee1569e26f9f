#!/usr/bin/env bash
# Demo: the quote simulator on a free loopback port and the quote printer
# connected to it, printing live quotes until Ctrl-C (or DEMO_QUOTES of them).
#
# Environment: BUILD_DIR (default: build/ of the checkout), DEMO_RATE (quotes
# per second per contract, default 2), DEMO_SEED (default 1), DEMO_QUOTES
# (stop after that many quotes; default: run until Ctrl-C).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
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

"$sim" --port 0 --rate "${DEMO_RATE:-2}" --user demo --password demo --seed "${DEMO_SEED:-1}" \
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
printer_args=(--port "$port" --user demo --password demo)
if [ -n "${DEMO_QUOTES:-}" ]; then
  printer_args+=(--count "$DEMO_QUOTES")
  echo "run_demo: quote simulator on 127.0.0.1:$port; the printer stops after $DEMO_QUOTES quotes (or Ctrl-C)"
else
  echo "run_demo: quote simulator on 127.0.0.1:$port; printing quotes until Ctrl-C"
fi
"$printer" "${printer_args[@]}" &
printer_pid=$!
status=0
wait "$printer_pid" || status=$?
printer_pid=""
exit "$status"
