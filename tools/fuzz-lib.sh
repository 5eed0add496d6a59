# Shared pieces of the tools/run-<name>-fuzz.sh scripts; source it, do not
# run it (tools/run-fuzz.sh only picks up run-*-fuzz.sh, so not this file).
#
#   . "$(dirname "$0")/fuzz-lib.sh"
#   fuzz_init "$@"            SECONDS check, sets root, seconds, cxx, tag
#   out=${MW_FUZZ_DIR:-$root/build-fuzz}/<name>
#   fuzz_dirs "$out/corpus" ...   mkdir -p, then cd to the repository
#   "$cxx" "${fuzz_flags[@]}" "${fuzz_sanitize[@]}" ...
#   fuzz_rss_limit_mb=N fuzz_malloc_limit_mb=N   optional, tighter limits
#   fuzz_run BINARY MAX_LEN ARTIFACT_PREFIX CORPUS...
#   fuzz_done                 the closing line
#
# Messages start with the runner's name ("run-level-fuzz: ...").

fuzz_tag=$(basename "$0" .sh)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Common compile flags and the instrumentation of fuzz targets.
fuzz_flags=(-std=c++20 -g -O1 -Isrc -Wall -Wextra -Wno-unused-parameter)
fuzz_sanitize=(-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

# Takes the runner's arguments: SECONDS (default 60), digits only; finds clang.
fuzz_init()
{
  seconds=${1:-60}
  case "$seconds" in
    ''|*[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
  esac
  cxx=${MW_FUZZ_CXX:-clang++}
  if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "$fuzz_tag: $cxx not found (tools/setup-deps.sh installs clang)" >&2
    exit 1
  fi
}

# Creates the output folders and moves to the repository root.
fuzz_dirs()
{
  mkdir -p "$@"
  cd "$root"
}

# Memory limits of every target, in MiB: the whole process (resident) and
# any one allocation. A target whose reader has a tighter bound sets lower
# ones before calling fuzz_run, so that input which breaks it fails the run.
fuzz_rss_limit_mb=2048
fuzz_malloc_limit_mb=1024

# Runs a built target for $seconds within the memory limits above, 10 s per
# input at most. A failure ends the runner with libFuzzer's exit code (set -e).
fuzz_run()
{
  local binary=$1 max_len=$2 prefix=$3
  shift 3
  "$binary" \
    -max_total_time="$seconds" \
    -max_len="$max_len" \
    -rss_limit_mb="$fuzz_rss_limit_mb" \
    -malloc_limit_mb="$fuzz_malloc_limit_mb" \
    -timeout=10 \
    -print_final_stats=1 \
    -artifact_prefix="$prefix" \
    "$@"
}

# The closing line; an optional suffix such as " per target".
fuzz_done()
{
  echo "$fuzz_tag: no failures in ${seconds}s${1:-}"
}
