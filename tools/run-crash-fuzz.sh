#!/usr/bin/env bash
# Fuzzes the crash report reader with libFuzzer for a bounded time.
#
#   tools/run-crash-fuzz.sh [SECONDS]     (default 60)
#
# Builds, with clang, the report reader and symboliser and the target
# tests/platform/fuzz/crash_report_fuzz.cpp with -fsanitize=fuzzer,address,
# seeds it with a few reports and runs it for SECONDS seconds. Everything goes
# under build-fuzz/crash/ (or $MW_FUZZ_DIR/crash): the corpus in corpus/,
# crashing inputs in artifacts/. Exits non-zero when the fuzzer finds a
# crash, a leak, a timeout or a memory blow-up.
set -euo pipefail

. "$(dirname "$0")/fuzz-lib.sh"
fuzz_init "$@"
out=${MW_FUZZ_DIR:-$root/build-fuzz}/crash

fuzz_dirs "$out/corpus" "$out/seeds" "$out/artifacts"
sources=(src/platform/crash_report.cpp src/platform/crash_symbolise.cpp)
flags=("${fuzz_flags[@]}")
dw=$(pkg-config --libs libdw 2>/dev/null || echo "-ldw -lelf")

echo "run-crash-fuzz: building the fuzz target"
"$cxx" "${flags[@]}" "${fuzz_sanitize[@]}" \
  tests/platform/fuzz/crash_report_fuzz.cpp "${sources[@]}" $dw -o "$out/crash_report_fuzz"

printf 'MOPWRIGHT CRASH REPORT 1\nsignal 11 SIGSEGV\ncode 1\n[registers]\nrip 0x0000000000401000\n[stack]\n0x0000000000401000\n0x0000000000402000\n[modules]\n00400000-00500000 r-xp 00000000 00:00 1 /bin/true\n[angelstacks]\n  void main() main.cpp:3\n\nWORKER 0\n[end]\n' \
  > "$out/seeds/full"
printf 'MOPWRIGHT CRASH REPORT 1\nsignal 6 SIGABRT\n[exception]\nuncaught exception int\n[registers]\n[stack]\n[modules]\n[angelstacks]\n' \
  > "$out/seeds/truncated"
echo "run-crash-fuzz: running for ${seconds}s"

fuzz_run "$out/crash_report_fuzz" 65536 "$out/artifacts/" "$out/corpus" "$out/seeds"
fuzz_done
