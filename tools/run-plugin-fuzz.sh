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

. "$(dirname "$0")/fuzz-lib.sh"
fuzz_init "$@"
out=${MW_FUZZ_DIR:-$root/build-fuzz-plugin}

fuzz_dirs "$out/corpus" "$out/seeds" "$out/artifacts"
sources=(
  src/script/plugin_blob.cpp
  src/persist/bit_stream.cpp
  src/persist/bit_stream_codecs.cpp
  tests/levels/fuzz/fuzz_support.cpp
)
flags=("${fuzz_flags[@]}")
sodium=$(pkg-config --libs libsodium 2>/dev/null || echo -lsodium)

echo "run-plugin-fuzz: building the seed writer and the fuzz target"
"$cxx" "${flags[@]}" -DMW_PLUGIN_FUZZ_SEEDS tests/script/fuzz/plugin_blob_fuzz.cpp "${sources[@]}" $sodium \
  -o "$out/make_seeds"
"$cxx" "${flags[@]}" "${fuzz_sanitize[@]}" \
  tests/script/fuzz/plugin_blob_fuzz.cpp "${sources[@]}" $sodium -o "$out/plugin_blob_fuzz"

"$out/make_seeds" "$out/seeds"
echo "run-plugin-fuzz: $(ls "$out/seeds" | wc -l) seeds, running for ${seconds}s"

fuzz_run "$out/plugin_blob_fuzz" 65536 "$out/artifacts/" "$out/corpus" "$out/seeds"
fuzz_done
