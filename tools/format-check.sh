#!/usr/bin/env bash
# Fails when a tracked C++ file is not as clang-format leaves it. The version is pinned: another
# clang-format release lays out a few constructs differently, and the check must mean the same on
# every machine. Fix with: tools/format-check.sh --fix
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-14
command -v "$format" >/dev/null || { echo "format-check: $format is not installed (tools/setup.sh installs it)" >&2; exit 1; }
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.cc')
if [[ "${1:-}" == "--fix" ]]; then
  "$format" -i "${files[@]}"
  exit 0
fi
if ! "$format" --dry-run --Werror "${files[@]}" 2>/tmp/format-check.$$; then
  grep -o '^[^:]*:[0-9]*' /tmp/format-check.$$ | sort -u | head -40 >&2
  rm -f /tmp/format-check.$$
  echo "format-check: the files above are not formatted; run tools/format-check.sh --fix" >&2
  exit 1
fi
rm -f /tmp/format-check.$$
echo "format-check: ${#files[@]} files formatted"
