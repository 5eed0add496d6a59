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
# when the fuzzer finds a crash, a leak, a timeout or a memory blow-up (the
# limits below are tight enough that a level bomb is one).
set -euo pipefail

. "$(dirname "$0")/fuzz-lib.sh"
fuzz_init "$@"
out=${MW_FUZZ_DIR:-$root/build-fuzz}

fuzz_dirs "$out/corpus" "$out/seeds" "$out/artifacts"
sources=(
  src/levels/level_file.cpp
  src/levels/zlib_inflate.cpp
  src/levels/segment_block.cpp
  src/levels/persist_record.cpp
  src/persist/bit_stream.cpp
  src/persist/bit_stream_codecs.cpp
  tests/levels/fuzz/fuzz_support.cpp
)
flags=("${fuzz_flags[@]}" -Itests/levels)
zlib=$(pkg-config --libs zlib 2>/dev/null || echo -lz)

echo "run-level-fuzz: building the seed writer and the fuzz target"
"$cxx" "${flags[@]}" -DMW_LEVEL_FUZZ_SEEDS tests/levels/fuzz/level_reader_fuzz.cpp "${sources[@]}" $zlib \
  -o "$out/make_seeds"
"$cxx" "${flags[@]}" "${fuzz_sanitize[@]}" \
  tests/levels/fuzz/level_reader_fuzz.cpp "${sources[@]}" $zlib -o "$out/level_reader_fuzz"

"$out/make_seeds" "$out/seeds"
echo "run-level-fuzz: $(ls "$out/seeds" | wc -l) seeds, running for ${seconds}s"

# Inputs up to 256 KiB. Their regions may inflate to 16 MiB together (the
# reader's budget for files that small), read twice (as a level and as a
# diff) with a buffer per region: an input that makes the reader hold much
# more, or ask for 64 MiB at once, is a bomb it let through.
fuzz_rss_limit_mb=512
fuzz_malloc_limit_mb=64
fuzz_run "$out/level_reader_fuzz" 262144 "$out/artifacts/" "$out/corpus" "$out/seeds"
fuzz_done
