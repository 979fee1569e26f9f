#!/usr/bin/env bash
# Builds the frame-handler fuzz target with clang (libFuzzer, ASan, UBSan)
# and runs it. Usage: tools/fuzz/run_fuzz.sh [runs] [extra libFuzzer flags]
# Environment: FUZZ_BUILD_DIR (default <repo>/build-fuzz), FUZZ_SOURCE_DIR
# (default the repository), FUZZ_JOBS (build parallelism, default 4).
set -euo pipefail
usage() {
  cat <<'EOF'
usage: tools/fuzz/run_fuzz.sh [RUNS] [libFuzzer flags...]
Configures a clang build with ZENTREL_FUZZ=ON (ASan, UBSan, libFuzzer) in $FUZZ_BUILD_DIR
(default build-fuzz/), builds zentrel_frame_fuzzer and zentrel_frame_fuzz_seeds, writes the
seed corpus to build-fuzz/tools/fuzz/corpus/ and runs RUNS inputs (default 3000000; -1 runs
until stopped). Crashing inputs land in build-fuzz/tools/fuzz/findings/.
Environment: FUZZ_BUILD_DIR, FUZZ_SOURCE_DIR (default: this checkout), FUZZ_JOBS (1 to 1024,
default 4). RUNS is a whole number from -1 to 1000000000000.
EOF
}
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  usage
  exit 0
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/fuzz_build.sh"
fuzz_check_values run_fuzz.sh "$@"
runs="${1:-3000000}"
shift || true

fuzz_build zentrel_frame_fuzzer zentrel_frame_fuzz_seeds

corpus="$work/corpus"
mkdir -p "$corpus" "$work/findings"
"$work/zentrel_frame_fuzz_seeds" "$corpus"

# The library logs beside itself; keep the run's output to libFuzzer's own.
cd "$work"
exec "$work/zentrel_frame_fuzzer" -runs="$runs" -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix="$work/findings/" -print_final_stats=1 "$@" "$corpus"
