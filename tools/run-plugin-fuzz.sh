#!/usr/bin/env bash
# Fuzzes the plug-in blob readers with libFuzzer for a bounded time.
#
#   tools/run-plugin-fuzz.sh [SECONDS]     (default 60)
#
# Builds, with clang, the blob readers (src/script/plugin_blob.cpp and the
# bit stream) and the fuzz target tests/script/fuzz/plugin_blob_fuzz.cpp with
# -fsanitize=fuzzer,address,undefined, writes a few well-formed blobs as
# seeds and runs the target on them for SECONDS seconds. Everything goes
# under build-fuzz-plugin/ (or $MW_FUZZ_DIR). Exits non-zero when the fuzzer
# finds a crash, a leak, a timeout or a memory blow-up.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac
out=${MW_FUZZ_DIR:-$root/build-fuzz-plugin}
cxx=${MW_FUZZ_CXX:-clang++}
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "run-plugin-fuzz: $cxx not found (tools/setup-deps.sh installs clang)" >&2
  exit 1
fi

mkdir -p "$out/corpus" "$out/seeds" "$out/artifacts"
cd "$root"
sources=(
  src/script/plugin_blob.cpp
  src/persist/bit_stream.cpp
  src/persist/bit_stream_codecs.cpp
  tests/levels/fuzz/fuzz_support.cpp
)
flags=(-std=c++20 -g -O1 -Isrc -Wall -Wextra -Wno-unused-parameter)
sodium=$(pkg-config --libs libsodium 2>/dev/null || echo -lsodium)

echo "run-plugin-fuzz: building the seed writer and the fuzz target"
"$cxx" "${flags[@]}" -DMW_PLUGIN_FUZZ_SEEDS tests/script/fuzz/plugin_blob_fuzz.cpp "${sources[@]}" $sodium \
  -o "$out/make_seeds"
"$cxx" "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  tests/script/fuzz/plugin_blob_fuzz.cpp "${sources[@]}" $sodium -o "$out/plugin_blob_fuzz"

"$out/make_seeds" "$out/seeds"
echo "run-plugin-fuzz: $(ls "$out/seeds" | wc -l) seeds, running for ${seconds}s"

"$out/plugin_blob_fuzz" \
  -max_total_time="$seconds" \
  -max_len=65536 \
  -rss_limit_mb=2048 \
  -malloc_limit_mb=1024 \
  -timeout=10 \
  -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/" \
  "$out/corpus" "$out/seeds"
echo "run-plugin-fuzz: no failures in ${seconds}s"
