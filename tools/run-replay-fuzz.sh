#!/usr/bin/env bash
# Fuzzes the replay reader with libFuzzer for a bounded time.
#
#   tools/run-replay-fuzz.sh [SECONDS]     (default 60)
#
# Builds, with clang, the replay sources (the MW_RPL reader and writer, the
# recording and playback state, the bit stream) and the fuzz target
# tests/levels/fuzz/replay_reader_fuzz.cpp with -fsanitize=fuzzer,address,
# writes a seed corpus from a few generated replays, and runs the target on
# it for SECONDS seconds. Everything goes under build-fuzz/replay/ (or
# $MW_FUZZ_DIR/replay): the grown corpus in corpus/, crashing inputs in
# artifacts/. Exits non-zero when the fuzzer finds a crash, a leak, a
# timeout or a memory blow-up.
set -euo pipefail

. "$(dirname "$0")/fuzz-lib.sh"
fuzz_init "$@"
out=${MW_FUZZ_DIR:-$root/build-fuzz}/replay

fuzz_dirs "$out/corpus" "$out/seeds" "$out/artifacts"
sources=(
  src/levels/replay.cpp
  src/levels/replay_file.cpp
  src/levels/zlib_inflate.cpp
  src/persist/bit_stream.cpp
  src/persist/bit_stream_codecs.cpp
  tests/levels/fuzz/fuzz_support.cpp
  tests/levels/fuzz/quiet_log.cpp
)
flags=("${fuzz_flags[@]}" -Itests/levels)
zlib=$(pkg-config --libs zlib 2>/dev/null || echo -lz)

echo "run-replay-fuzz: building the seed writer and the fuzz target"
"$cxx" "${flags[@]}" -DMW_REPLAY_FUZZ_SEEDS tests/levels/fuzz/replay_reader_fuzz.cpp "${sources[@]}" $zlib \
  -o "$out/make_seeds"
"$cxx" "${flags[@]}" "${fuzz_sanitize[@]}" \
  tests/levels/fuzz/replay_reader_fuzz.cpp "${sources[@]}" $zlib -o "$out/replay_reader_fuzz"

"$out/make_seeds" "$out/seeds"
echo "run-replay-fuzz: $(ls "$out/seeds" | wc -l) seeds, running for ${seconds}s"

# Inputs up to 256 KiB.
fuzz_run "$out/replay_reader_fuzz" 262144 "$out/artifacts/" "$out/corpus" "$out/seeds"
fuzz_done
