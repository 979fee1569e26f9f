#!/usr/bin/env bash
# Fails when a C or C++ file of the project differs from the house style
# in .clang-format. Run `tools/check_format.sh --fix` to apply it.
# In a git checkout the files are those git tracks; in a tree without git (an
# unpacked archive) every such file under the top folder but the build
# folders (/build*/, /out/, as .gitignore has them). Finding no file at all is
# a failure, never a pass.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
  echo "format: clang-format is not installed (tools/setup.sh installs it)" >&2
  exit 1
fi
if git rev-parse --show-toplevel >/dev/null 2>&1 && [ "$(git rev-parse --show-toplevel)" = "$PWD" ]; then
  listing="$(git ls-files -- '*.c' '*.cpp' '*.h' '*.hpp')"
else
  listing="$(find . \( -path './build*' -o -path ./out -o -name .git \) -prune -o -type f \
    \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print | sed 's|^\./||' | sort)"
fi
if [ -z "$listing" ]; then
  echo "format: found no C or C++ file under $PWD to check" >&2
  exit 1
fi
mapfile -t files <<<"$listing"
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
if [ "$bad" = 0 ]; then echo "format: ${#files[@]} files checked, all in the house style"; fi
exit "$bad"
