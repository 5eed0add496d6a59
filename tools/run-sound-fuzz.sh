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

. "$(dirname "$0")/fuzz-lib.sh"
fuzz_init "$@"
out=${MW_FUZZ_DIR:-$root/build-fuzz}/sound

fuzz_dirs "$out/corpus" "$out/seeds" "$out/artifacts"
flags=("${fuzz_flags[@]}")
vorbis=$(pkg-config --libs vorbisfile vorbisenc vorbis ogg)

echo "run-sound-fuzz: building the seed writer and the fuzz target"
"$cxx" "${flags[@]}" -DMW_SOUND_FUZZ_SEEDS tests/audio/fuzz/sound_fuzz.cpp src/audio/sound_decode.cpp \
  src/audio/sound_encode.cpp $vorbis -o "$out/make_seeds"
"$cxx" "${flags[@]}" "${fuzz_sanitize[@]}" \
  tests/audio/fuzz/sound_fuzz.cpp src/audio/sound_decode.cpp $vorbis -o "$out/sound_fuzz"

"$out/make_seeds" "$out/seeds"
echo "run-sound-fuzz: $(ls "$out/seeds" | wc -l) seeds, running for ${seconds}s"

# Inputs up to 256 KiB.
fuzz_run "$out/sound_fuzz" 262144 "$out/artifacts/" "$out/corpus" "$out/seeds"
fuzz_done
