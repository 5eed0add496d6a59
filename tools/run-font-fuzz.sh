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

. "$(dirname "$0")/fuzz-lib.sh"
fuzz_init "$@"
out=${MW_FUZZ_DIR:-$root/build-fuzz}/fonts

fuzz_dirs "$out/corpus" "$out/seeds" "$out/artifacts"
sources=(
  src/sprites/font_record.cpp
)
flags=("${fuzz_flags[@]}")

echo "run-font-fuzz: building the seed writer and the fuzz target"
"$cxx" "${flags[@]}" -DMW_FONT_FUZZ_SEEDS tests/sprites/fuzz/font_record_fuzz.cpp "${sources[@]}" \
  -o "$out/make_seeds"
"$cxx" "${flags[@]}" "${fuzz_sanitize[@]}" \
  tests/sprites/fuzz/font_record_fuzz.cpp "${sources[@]}" -o "$out/font_record_fuzz"

"$out/make_seeds" "$out/seeds"
echo "run-font-fuzz: $(ls "$out/seeds" | wc -l) seeds, running for ${seconds}s"

# Inputs up to 64 KiB.
fuzz_run "$out/font_record_fuzz" 65536 "$out/artifacts/" "$out/corpus" "$out/seeds"
fuzz_done
