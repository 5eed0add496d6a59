#!/usr/bin/env bash
# Fuzzes the sprite set reader with libFuzzer for a bounded time.
#
#   tools/run-sprite-fuzz.sh [SECONDS]     (default 60)
#
# Builds, with clang, the reader's sources (the set file and the bit stream)
# and the fuzz target tests/sprites/fuzz/sprite_reader_fuzz.cpp with
# -fsanitize=fuzzer,address, writes a seed corpus of a few generated sets and
# runs the target on it for SECONDS seconds. Everything goes under
# build-fuzz/sprites/ (or $MW_FUZZ_DIR/sprites): the grown corpus in corpus/,
# crashing inputs in artifacts/. Exits non-zero when the fuzzer finds a
# crash, a leak, a timeout or a memory blow-up.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac
out=${MW_FUZZ_DIR:-$root/build-fuzz}/sprites
cxx=${MW_FUZZ_CXX:-clang++}
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "run-sprite-fuzz: $cxx not found (tools/setup-deps.sh installs clang)" >&2
  exit 1
fi

mkdir -p "$out/corpus" "$out/seeds" "$out/artifacts"
cd "$root"
sources=(
  src/sprites/sprite_set.cpp
  src/persist/bit_stream.cpp
  src/persist/bit_stream_codecs.cpp
  tests/levels/fuzz/fuzz_support.cpp
)
flags=(-std=c++20 -g -O1 -Isrc -Wall -Wextra -Wno-unused-parameter)
zlib=$(pkg-config --libs zlib 2>/dev/null || echo -lz)

echo "run-sprite-fuzz: building the seed writer and the fuzz target"
"$cxx" "${flags[@]}" -DMW_SPRITE_FUZZ_SEEDS tests/sprites/fuzz/sprite_reader_fuzz.cpp "${sources[@]}" $zlib \
  -o "$out/make_seeds"
"$cxx" "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  tests/sprites/fuzz/sprite_reader_fuzz.cpp "${sources[@]}" $zlib -o "$out/sprite_reader_fuzz"

"$out/make_seeds" "$out/seeds"
echo "run-sprite-fuzz: $(ls "$out/seeds" | wc -l) seeds, running for ${seconds}s"

# Inputs up to 256 KiB; 2 GiB of memory at most; 10 s per input at most.
"$out/sprite_reader_fuzz" \
  -max_total_time="$seconds" \
  -max_len=262144 \
  -rss_limit_mb=2048 \
  -malloc_limit_mb=1024 \
  -timeout=10 \
  -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/" \
  "$out/corpus" "$out/seeds"
echo "run-sprite-fuzz: no failures in ${seconds}s"
