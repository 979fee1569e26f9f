# Sourced by the fuzz scripts: where the sources and the clang build are
# (FUZZ_SOURCE_DIR, default this checkout; FUZZ_BUILD_DIR, default
# build-fuzz/), and fuzz_build TARGET..., which configures that build
# (libFuzzer, ASan, UBSan) and builds the targets with FUZZ_JOBS jobs
# (default 4), and fuzz_check_values SCRIPT [RUNS], which the scripts call
# before anything is configured or built.
fuzz_scripts="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="${FUZZ_SOURCE_DIR:-$(cd "$fuzz_scripts/../.." && pwd)}"
build_dir="${FUZZ_BUILD_DIR:-$source_dir/build-fuzz}"
work="$build_dir/tools/fuzz"

fuzz_build() {
  CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZENTREL_FUZZ=ON -DZENTREL_SANITIZE=ON \
    -DZENTREL_BUILD_TESTS=OFF -DZENTREL_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
  cmake --build "$build_dir" --target "$@" -j"${FUZZ_JOBS:-4}"
}

# Checks RUNS (-1: until stopped) and FUZZ_JOBS; a bad value is named in one
# line, followed by the usage line of the script (its function usage), and the
# script exits with 2.
source "$fuzz_scripts/../script_values.sh"
fuzz_check_values() {
  local script="$1"
  shift
  if { [ $# -gt 0 ] && ! check_whole "$script" RUNS "$1" -1 1000000000000; } ||
    ! check_whole "$script" FUZZ_JOBS "${FUZZ_JOBS:-4}" 1 1024; then
    usage | sed -n 1p >&2
    exit 2
  fi
}
