#!/usr/bin/env bash
# Fuzzes the particle, emitter and wind file readers with libFuzzer for a
# bounded time.
#
#   tools/run-fx-fuzz.sh [SECONDS]     (default 60)
#
# Builds, with clang, the readers' sources (records, wind file, the bit
# stream) and the fuzz target tests/fx/fuzz/fx_reader_fuzz.cpp with
# -fsanitize=fuzzer,address, writes seeds from sample tables, and runs the
# target on them for SECONDS seconds. Everything goes under build-fuzz-fx/
# (or $MW_FUZZ_DIR): the grown corpus in corpus/, crashing inputs in
# artifacts/. Exits non-zero when the fuzzer finds a crash, a leak, a
# timeout or a memory blow-up.
set -euo pipefail

. "$(dirname "$0")/fuzz-lib.sh"
fuzz_init "$@"
out=${MW_FUZZ_DIR:-$root/build-fuzz-fx}

fuzz_dirs "$out/corpus" "$out/seeds" "$out/artifacts"
sources=(
  src/fx/particle_records.cpp
  src/fx/wind_file.cpp
  src/fx/fx_files.cpp
  src/persist/bit_stream.cpp
  src/persist/bit_stream_codecs.cpp
  tests/levels/fuzz/fuzz_support.cpp
  tests/fx/fuzz/fuzz_log.cpp
)
flags=("${fuzz_flags[@]}")

echo "run-fx-fuzz: building the seed writer and the fuzz target"
"$cxx" "${flags[@]}" -DMW_FX_FUZZ_SEEDS tests/fx/fuzz/fx_reader_fuzz.cpp "${sources[@]}" -o "$out/make_seeds"
"$cxx" "${flags[@]}" "${fuzz_sanitize[@]}" \
  tests/fx/fuzz/fx_reader_fuzz.cpp "${sources[@]}" -o "$out/fx_reader_fuzz"

"$out/make_seeds" "$out/seeds"
echo "run-fx-fuzz: $(ls "$out/seeds" | wc -l) seeds, running for ${seconds}s"

# Inputs up to 256 KiB.
fuzz_run "$out/fx_reader_fuzz" 262144 "$out/artifacts/" "$out/corpus" "$out/seeds"
fuzz_done
