#!/usr/bin/env bash
# Fuzzes the sound loading paths (WAV chunks, Ogg Vorbis decoding over
# memory, stream loop seeks) with libFuzzer for a bounded time.
#
#   tools/run-sound-fuzz.sh [SECONDS]     (default 60)
#
# Builds, with clang, src/audio/sound_decode.cpp and the fuzz target
# tests/audio/fuzz/sound_fuzz.cpp with -fsanitize=fuzzer,address,undefined,
# writes seeds made by the engine's own WAV and Ogg encoders, and runs the
# target for SECONDS seconds. Everything goes under build-fuzz/sound/ (or
# $MW_FUZZ_DIR/sound): the grown corpus in corpus/, crashing inputs in
# artifacts/. Exits non-zero when the fuzzer finds a crash, a leak, a
# timeout or a memory blow-up.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac
out=${MW_FUZZ_DIR:-$root/build-fuzz}/sound
cxx=${MW_FUZZ_CXX:-clang++}
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "run-sound-fuzz: $cxx not found (tools/setup-deps.sh installs clang)" >&2
  exit 1
fi

mkdir -p "$out/corpus" "$out/seeds" "$out/artifacts"
cd "$root"
flags=(-std=c++20 -g -O1 -Isrc -Wall -Wextra -Wno-unused-parameter)
vorbis=$(pkg-config --libs vorbisfile vorbisenc vorbis ogg)

echo "run-sound-fuzz: building the seed writer and the fuzz target"
"$cxx" "${flags[@]}" -DMW_SOUND_FUZZ_SEEDS tests/audio/fuzz/sound_fuzz.cpp src/audio/sound_decode.cpp \
  src/audio/sound_encode.cpp $vorbis -o "$out/make_seeds"
"$cxx" "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  tests/audio/fuzz/sound_fuzz.cpp src/audio/sound_decode.cpp $vorbis -o "$out/sound_fuzz"

"$out/make_seeds" "$out/seeds"
echo "run-sound-fuzz: $(ls "$out/seeds" | wc -l) seeds, running for ${seconds}s"

# Inputs up to 256 KiB; 2 GiB of memory at most; 10 s per input at most.
"$out/sound_fuzz" \
  -max_total_time="$seconds" \
  -max_len=262144 \
  -rss_limit_mb=2048 \
  -malloc_limit_mb=1024 \
  -timeout=10 \
  -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/" \
  "$out/corpus" "$out/seeds"
echo "run-sound-fuzz: no failures in ${seconds}s"
