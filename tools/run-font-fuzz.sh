#!/usr/bin/env bash
# Fuzzes the font metadata (MW_FMD) reader with libFuzzer for a bounded time.
#
#   tools/run-font-fuzz.sh [SECONDS]     (default 60)
#
# Builds, with clang, the record reader
# and the fuzz target tests/sprites/fuzz/font_record_fuzz.cpp with
# -fsanitize=fuzzer,address, writes a seed corpus of a few generated records and
# runs the target on it for SECONDS seconds. Everything goes under
# build-fuzz/fonts/ (or $MW_FUZZ_DIR/fonts): the grown corpus in corpus/,
# crashing inputs in artifacts/. Exits non-zero when the fuzzer finds a
# crash, a leak, a timeout or a memory blow-up.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac
out=${MW_FUZZ_DIR:-$root/build-fuzz}/fonts
cxx=${MW_FUZZ_CXX:-clang++}
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "run-font-fuzz: $cxx not found (tools/setup-deps.sh installs clang)" >&2
  exit 1
fi

mkdir -p "$out/corpus" "$out/seeds" "$out/artifacts"
cd "$root"
sources=(
  src/sprites/font_record.cpp
)
flags=(-std=c++20 -g -O1 -Isrc -Wall -Wextra -Wno-unused-parameter)

echo "run-font-fuzz: building the seed writer and the fuzz target"
"$cxx" "${flags[@]}" -DMW_FONT_FUZZ_SEEDS tests/sprites/fuzz/font_record_fuzz.cpp "${sources[@]}" \
  -o "$out/make_seeds"
"$cxx" "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  tests/sprites/fuzz/font_record_fuzz.cpp "${sources[@]}" -o "$out/font_record_fuzz"

"$out/make_seeds" "$out/seeds"
echo "run-font-fuzz: $(ls "$out/seeds" | wc -l) seeds, running for ${seconds}s"

# Inputs up to 64 KiB; 2 GiB of memory at most; 10 s per input at most.
"$out/font_record_fuzz" \
  -max_total_time="$seconds" \
  -max_len=65536 \
  -rss_limit_mb=2048 \
  -malloc_limit_mb=1024 \
  -timeout=10 \
  -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/" \
  "$out/corpus" "$out/seeds"
echo "run-font-fuzz: no failures in ${seconds}s"
