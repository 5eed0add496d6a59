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

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac
out=${MW_FUZZ_DIR:-$root/build-fuzz}/crash
cxx=${MW_FUZZ_CXX:-clang++}
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "run-crash-fuzz: $cxx not found (tools/setup-deps.sh installs clang)" >&2
  exit 1
fi

mkdir -p "$out/corpus" "$out/seeds" "$out/artifacts"
cd "$root"
sources=(src/platform/crash_report.cpp src/platform/crash_symbolise.cpp)
flags=(-std=c++20 -g -O1 -Isrc -Wall -Wextra -Wno-unused-parameter)
dw=$(pkg-config --libs libdw 2>/dev/null || echo "-ldw -lelf")

echo "run-crash-fuzz: building the fuzz target"
"$cxx" "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  tests/platform/fuzz/crash_report_fuzz.cpp "${sources[@]}" $dw -o "$out/crash_report_fuzz"

printf 'MOPWRIGHT CRASH REPORT 1\nsignal 11 SIGSEGV\ncode 1\n[registers]\nrip 0x0000000000401000\n[stack]\n0x0000000000401000\n0x0000000000402000\n[modules]\n00400000-00500000 r-xp 00000000 00:00 1 /bin/true\n[angelstacks]\n  void main() main.cpp:3\n\nWORKER 0\n[end]\n' \
  > "$out/seeds/full"
printf 'MOPWRIGHT CRASH REPORT 1\nsignal 6 SIGABRT\n[exception]\nuncaught exception int\n[registers]\n[stack]\n[modules]\n[angelstacks]\n' \
  > "$out/seeds/truncated"
echo "run-crash-fuzz: running for ${seconds}s"

"$out/crash_report_fuzz" \
  -max_total_time="$seconds" \
  -max_len=65536 \
  -rss_limit_mb=2048 \
  -malloc_limit_mb=1024 \
  -timeout=10 \
  -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/" \
  "$out/corpus" "$out/seeds"
echo "run-crash-fuzz: no failures in ${seconds}s"
