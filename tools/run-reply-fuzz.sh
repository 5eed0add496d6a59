#!/usr/bin/env bash
# Fuzzes the backend reply readers (MW_LGN login, MW_GSC score list index and
# entries, MW_RPL replay check) with libFuzzer for a bounded time.
#
#   tools/run-reply-fuzz.sh [SECONDS]     (default 60)
#
# Builds, with clang, the readers' sources (the messages, the scrambler, the
# bit stream) and the fuzz target tests/online/fuzz/reply_fuzz.cpp with
# -fsanitize=fuzzer,address,undefined, writes seeds with the messages' own
# writers and runs the target on them for SECONDS seconds. Everything goes
# under build-fuzz/reply/ (or $MW_FUZZ_DIR/reply): the grown corpus in
# corpus/, crashing inputs in artifacts/. Exits non-zero when the fuzzer
# finds a crash, a leak, a timeout or a memory blow-up.
set -euo pipefail

. "$(dirname "$0")/fuzz-lib.sh"
fuzz_init "$@"
out=${MW_FUZZ_DIR:-$root/build-fuzz}/reply

fuzz_dirs "$out/corpus" "$out/seeds" "$out/artifacts"
sources=(
  src/online/backend_messages.cpp
  src/online/scrambler.cpp
  src/persist/bit_stream.cpp
  tests/levels/fuzz/fuzz_support.cpp
)
flags=("${fuzz_flags[@]}")

echo "$fuzz_tag: building the seed writer and the fuzz target"
"$cxx" "${flags[@]}" -DMW_REPLY_FUZZ_SEEDS tests/online/fuzz/reply_fuzz.cpp "${sources[@]}" -o "$out/make_seeds"
"$cxx" "${flags[@]}" "${fuzz_sanitize[@]}" tests/online/fuzz/reply_fuzz.cpp "${sources[@]}" -o "$out/reply_fuzz"

"$out/make_seeds" "$out/seeds"
echo "$fuzz_tag: $(ls "$out/seeds" | wc -l) seeds, running for ${seconds}s"

# Replies are small; inputs up to 64 KiB.
fuzz_run "$out/reply_fuzz" 65536 "$out/artifacts/" "$out/corpus" "$out/seeds"
fuzz_done
