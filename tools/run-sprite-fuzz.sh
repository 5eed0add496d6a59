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

. "$(dirname "$0")/fuzz-lib.sh"
fuzz_init "$@"
out=${MW_FUZZ_DIR:-$root/build-fuzz}/sprites

fuzz_dirs "$out/corpus" "$out/seeds" "$out/artifacts"
sources=(
  src/sprites/sprite_set.cpp
  src/persist/bit_stream.cpp
  src/persist/bit_stream_codecs.cpp
  tests/levels/fuzz/fuzz_support.cpp
)
flags=("${fuzz_flags[@]}")
zlib=$(pkg-config --libs zlib 2>/dev/null || echo -lz)

echo "run-sprite-fuzz: building the seed writer and the fuzz target"
"$cxx" "${flags[@]}" -DMW_SPRITE_FUZZ_SEEDS tests/sprites/fuzz/sprite_reader_fuzz.cpp "${sources[@]}" $zlib \
  -o "$out/make_seeds"
"$cxx" "${flags[@]}" "${fuzz_sanitize[@]}" \
  tests/sprites/fuzz/sprite_reader_fuzz.cpp "${sources[@]}" $zlib -o "$out/sprite_reader_fuzz"

"$out/make_seeds" "$out/seeds"
echo "run-sprite-fuzz: $(ls "$out/seeds" | wc -l) seeds, running for ${seconds}s"

# Inputs up to 256 KiB.
fuzz_run "$out/sprite_reader_fuzz" 262144 "$out/artifacts/" "$out/corpus" "$out/seeds"
fuzz_done
