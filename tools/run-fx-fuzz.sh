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

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac
out=${MW_FUZZ_DIR:-$root/build-fuzz-fx}
cxx=${MW_FUZZ_CXX:-clang++}
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "run-fx-fuzz: $cxx not found (tools/setup-deps.sh installs clang)" >&2
  exit 1
fi

mkdir -p "$out/corpus" "$out/seeds" "$out/artifacts"
cd "$root"
sources=(
  src/fx/particle_records.cpp
  src/fx/wind_file.cpp
  src/fx/fx_files.cpp
  src/persist/bit_stream.cpp
  src/persist/bit_stream_codecs.cpp
  tests/levels/fuzz/fuzz_support.cpp
  tests/fx/fuzz/fuzz_log.cpp
)
flags=(-std=c++20 -g -O1 -Isrc -Wall -Wextra -Wno-unused-parameter)

echo "run-fx-fuzz: building the seed writer and the fuzz target"
"$cxx" "${flags[@]}" -DMW_FX_FUZZ_SEEDS tests/fx/fuzz/fx_reader_fuzz.cpp "${sources[@]}" -o "$out/make_seeds"
"$cxx" "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  tests/fx/fuzz/fx_reader_fuzz.cpp "${sources[@]}" -o "$out/fx_reader_fuzz"

"$out/make_seeds" "$out/seeds"
echo "run-fx-fuzz: $(ls "$out/seeds" | wc -l) seeds, running for ${seconds}s"

# Inputs up to 256 KiB; 2 GiB of memory at most; 10 s per input at most.
"$out/fx_reader_fuzz" \
  -max_total_time="$seconds" \
  -max_len=262144 \
  -rss_limit_mb=2048 \
  -malloc_limit_mb=1024 \
  -timeout=10 \
  -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/" \
  "$out/corpus" "$out/seeds"
echo "run-fx-fuzz: no failures in ${seconds}s"
