#!/usr/bin/env bash
# Builds the configuration screen's fuzz target with clang (libFuzzer, ASan,
# UBSan) and runs it: the screen and TinyXML get the same bytes, and any
# disagreement on the nesting depth is a finding (an abort with the input
# saved under findings/).
# Usage: tools/fuzz/run_config_fuzz.sh [runs] [extra libFuzzer flags]
# Environment: FUZZ_BUILD_DIR (default <repo>/build-fuzz), FUZZ_SOURCE_DIR
# (default the repository), FUZZ_JOBS (build parallelism, default 4).
set -euo pipefail
usage() {
  cat <<'EOF'
usage: tools/fuzz/run_config_fuzz.sh [RUNS] [libFuzzer flags...]
Configures a clang build with ZENTREL_FUZZ=ON (ASan, UBSan, libFuzzer) in $FUZZ_BUILD_DIR
(default build-fuzz/), builds zentrel_config_screen_fuzzer, writes its seeds to
build-fuzz/tools/fuzz/config_corpus/ and runs RUNS inputs (default 5000000; -1 runs until
stopped). Each input goes to the configuration screen and to TinyXML; where they disagree the
target aborts and the input lands in build-fuzz/tools/fuzz/findings/.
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
fuzz_check_values run_config_fuzz.sh "$@"
runs="${1:-5000000}"
shift || true

fuzz_build zentrel_config_screen_fuzzer

corpus="$work/config_corpus"
mkdir -p "$corpus" "$work/findings"
# Seeds: a real configuration of each reader and the shapes that once got
# past the screen.
printf '<?xml version="1.0" encoding="GBK"?>\n<root>\n  <quote ip="127.0.0.1" port="9000" username="u" password="p"/>\n  <banner id="a" key="k" productID="1" channel_name="c" reg_class="r"/>\n</root>\n' >"$corpus/cfg.xml"
printf '<?xml version="1.0"?>\r\n<root><srcs><src name="a" ip="h" port="1" level="4"/><!-- x --></srcs></root>\r\n' >"$corpus/config.xml"
printf '<?x><a><a><a><a>' >"$corpus/pi"
printf "<'x><a><a><a>" >"$corpus/quote"
printf '<?xml?><r x="\xf0"/><b y="/><a><a><a>' >"$corpus/utf8"
printf '<r>&#<a><a>#5;</r><![CDATA[<a>]]>' >"$corpus/entity"

cd "$work"
exec "$work/zentrel_config_screen_fuzzer" -runs="$runs" -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
  -dict="$here/config_screen.dict" -artifact_prefix="$work/findings/" -print_final_stats=1 "$@" "$corpus"
