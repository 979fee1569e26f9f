#!/usr/bin/env bash
# Set up the machine, build everything into build/, run every test, then run
# the same tests again in an AddressSanitizer + UndefinedBehaviorSanitizer build
# and in a ThreadSanitizer build.
set -euo pipefail
usage() {
  cat <<'EOF'
usage: ./test.sh
Sets up the machine (tools/setup.sh: Debian packages, the private protobuf runtime), checks the
house style (tools/check_format.sh), builds everything into build/ and runs every test with CTest,
then builds build-asan/ (AddressSanitizer + UndefinedBehaviorSanitizer) and build-tsan/
(ThreadSanitizer) and runs every test in each. Takes no arguments.
Environment:
  JOBS=N             build and test parallelism, 1 to 1024 (default: the number of processors)
  SKIP_SANITIZERS=1  leave out both sanitizer builds and their test runs
  QT_QPA_PLATFORM    Qt's platform for the tests (default: offscreen)
  ZENTREL_CACHE      where tools/setup.sh caches the protobuf runtime (default: ~/.cache/zentrel-suite)
EOF
}
if [ $# -gt 0 ]; then
  case "$1" in
    -h | --help)
      usage
      exit 0
      ;;
  esac
  echo "test.sh: unknown argument $1" >&2
  usage >&2
  exit 2
fi
cd "$(dirname "$0")"
source tools/script_values.sh
if [ -n "${JOBS:-}" ] && ! check_whole test.sh JOBS "$JOBS" 1 1024; then
  usage >&2
  exit 2
fi
bash tools/setup.sh
bash tools/check_format.sh

JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$JOBS"
ctest --test-dir build --output-on-failure -j "$JOBS" --timeout 300

if [ "${SKIP_SANITIZERS:-0}" != "1" ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZENTREL_SANITIZE=ON -DZENTREL_BUILD_BENCH=OFF
  cmake --build build-asan -j "$JOBS"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir build-asan --output-on-failure -j "$JOBS" --timeout 600

  # Every test, the Qt ones (label qt) included. Qt and the libraries under it
  # are not instrumented: tools/tsan.supp names the frames of uninstrumented
  # libraries whose ordering the sanitizer cannot see, each with its reason.
  # Tests stretch the waits they keep short on purpose in this build
  # (testsupport/SlowBuild.h). The longest history per thread: a thread that
  # queues thousands of Qt calls otherwise loses the stack of an early
  # access, and a report without it escapes the suppressions that name Qt's
  # frames in it.
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTREL_TSAN=ON -DZENTREL_BUILD_BENCH=OFF \
    -DZENTREL_BUILD_DESKTOP=ON
  cmake --build build-tsan -j "$JOBS"
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=7:suppressions=$PWD/tools/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure -j "$JOBS" --timeout 600
fi
echo "test.sh: all tests passed in $((SECONDS / 60)) min $((SECONDS % 60)) s"
