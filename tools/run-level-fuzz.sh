#!/usr/bin/env bash
# Fuzzes the level reader with libFuzzer for a bounded time.
#
#   tools/run-level-fuzz.sh [SECONDS]     (default 60)
#
# Builds, with clang, the reader's sources (level container, segment blocks,
# persist records, the bit stream) and the fuzz target
# tests/levels/fuzz/level_reader_fuzz.cpp with -fsanitize=fuzzer,address,
# writes a seed corpus from a few generated levels, and runs the target on it
# for SECONDS seconds. Everything goes under build-fuzz/ (or $MW_FUZZ_DIR):
# the grown corpus in corpus/, crashing inputs in artifacts/. Exits non-zero
# when the fuzzer finds a crash, a leak, a timeout or a memory blow-up.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac
out=${MW_FUZZ_DIR:-$root/build-fuzz}
cxx=${MW_FUZZ_CXX:-clang++}
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "run-level-fuzz: $cxx not found (tools/setup-deps.sh installs clang)" >&2
  exit 1
fi

mkdir -p "$out/corpus" "$out/seeds" "$out/artifacts"
cd "$root"
sources=(
  src/levels/level_file.cpp
  src/levels/segment_block.cpp
  src/levels/persist_record.cpp
  src/persist/bit_stream.cpp
  src/persist/bit_stream_codecs.cpp
  tests/levels/fuzz/fuzz_support.cpp
)
flags=(-std=c++20 -g -O1 -Isrc -Itests/levels -Wall -Wextra -Wno-unused-parameter)
zlib=$(pkg-config --libs zlib 2>/dev/null || echo -lz)

echo "run-level-fuzz: building the seed writer and the fuzz target"
"$cxx" "${flags[@]}" -DMW_LEVEL_FUZZ_SEEDS tests/levels/fuzz/level_reader_fuzz.cpp "${sources[@]}" $zlib \
  -o "$out/make_seeds"
"$cxx" "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  tests/levels/fuzz/level_reader_fuzz.cpp "${sources[@]}" $zlib -o "$out/level_reader_fuzz"

"$out/make_seeds" "$out/seeds"
echo "run-level-fuzz: $(ls "$out/seeds" | wc -l) seeds, running for ${seconds}s"

# Inputs up to 256 KiB; 2 GiB of memory at most; 10 s per input at most.
"$out/level_reader_fuzz" \
  -max_total_time="$seconds" \
  -max_len=262144 \
  -rss_limit_mb=2048 \
  -malloc_limit_mb=1024 \
  -timeout=10 \
  -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/" \
  "$out/corpus" "$out/seeds"
echo "run-level-fuzz: no failures in ${seconds}s"
