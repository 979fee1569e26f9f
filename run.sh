#!/usr/bin/env bash
# Set up the machine, build, and run the main job: the quote simulator on
# loopback with a client that logs in, subscribes and prints live quotes.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/setup.sh
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$JOBS"
exec bash tools/run_demo.sh "$@"
