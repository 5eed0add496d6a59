#!/usr/bin/env bash
# Runs every fuzz target of the engine within one shared time budget.
#
#   tools/run-fuzz.sh [TOTAL_SECONDS]      (default 60)
#
# A fuzz target plugs in by adding one script, tools/run-<name>-fuzz.sh, that
#   - takes the seconds it may fuzz as its only argument,
#   - builds what it needs itself (clang, -fsanitize=fuzzer,...), putting
#     everything under the folder in $MW_FUZZ_DIR when that is set,
#   - exits non-zero when the fuzzer finds a crash, leak, timeout or blow-up.
# tools/run-level-fuzz.sh is the model; tools/fuzz-lib.sh holds the shared
# argument check, folders and libFuzzer flags. Nothing else needs changing: this
# runner finds the scripts, gives each an equal share of the budget (at
# least MW_FUZZ_MIN_SECONDS, default 5) and gives each its own folder
# build-fuzz/<name>/. Build time is not part of the budget, only fuzzing.
#
# MW_FUZZ_ONLY=<name> runs just that target with the whole budget.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
total=${1:-60}
case "$total" in
  ''|*[!0-9]*) echo "usage: $0 [TOTAL_SECONDS]" >&2; exit 2 ;;
esac
min=${MW_FUZZ_MIN_SECONDS:-5}
base=${MW_FUZZ_BASE_DIR:-$root/build-fuzz}

runners=()
for script in "$root"/tools/run-*-fuzz.sh; do
  [ -f "$script" ] || continue
  name=$(basename "$script"); name=${name#run-}; name=${name%-fuzz.sh}
  if [ -n "${MW_FUZZ_ONLY:-}" ] && [ "$name" != "$MW_FUZZ_ONLY" ]; then continue; fi
  runners+=("$script")
done
if [ ${#runners[@]} -eq 0 ]; then
  echo "run-fuzz: no fuzz targets found" >&2
  exit 1
fi

share=$(( total / ${#runners[@]} ))
[ "$share" -lt "$min" ] && share=$min
echo "run-fuzz: ${#runners[@]} target(s), ${share}s each (budget ${total}s)"

failed=()
for script in "${runners[@]}"; do
  name=$(basename "$script"); name=${name#run-}; name=${name%-fuzz.sh}
  echo "== fuzz: $name (${share}s)"
  if ! MW_FUZZ_DIR="$base/$name" bash "$script" "$share"; then
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "run-fuzz: FAILED: ${failed[*]} (inputs under $base/<name>/artifacts/)" >&2
  exit 1
fi
echo "run-fuzz: all ${#runners[@]} target(s) clean"
