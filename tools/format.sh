#!/usr/bin/env bash
# Formats the C++ sources with the house style in .clang-format.
#
#   tools/format.sh          rewrite every source file in place
#   tools/format.sh --check  list unformatted files and fail if there are any
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
case "$mode" in ''|--check) ;; *) echo "usage: $0 [--check]" >&2; exit 2 ;; esac
if ! command -v clang-format >/dev/null 2>&1; then
  echo "format: clang-format not found (tools/setup-deps.sh installs it)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files --cached --others --exclude-standard \
  'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' 'tools/*.h' \
  'bench/*.cpp' 'bench/*.h' 'server/*.cpp' 'server/*.h' | sort -u)
[ ${#files[@]} -gt 0 ] || exit 0
if [ "$mode" = --check ]; then
  bad=()
  for f in "${files[@]}"; do
    [ -f "$f" ] || continue
    if ! clang-format --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then bad+=("$f"); fi
  done
  if [ ${#bad[@]} -gt 0 ]; then
    echo "format: these files are not formatted (run 'make format'):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files formatted"
else
  existing=()
  for f in "${files[@]}"; do [ -f "$f" ] && existing+=("$f"); done
  clang-format --style=file -i "${existing[@]}"
fi
