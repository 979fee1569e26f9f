#!/usr/bin/env bash
# Fails when a C or C++ file of the project differs from the house style
# in .clang-format. Run `tools/check_format.sh --fix` to apply it.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
bad=0
for f in "${files[@]}"; do
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "format: $f differs from .clang-format (run tools/check_format.sh --fix)"
    bad=1
  fi
done
exit "$bad"
