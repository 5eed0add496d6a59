#!/usr/bin/env bash
# Plays the demo's recorded route headless with this build's game and with
# other builds' (a release and a sanitizer build differ in every flag that
# could change a float), and compares the verify lines: a replay must play
# the same whichever build checks it.
#
#   tools/determinism-check.sh GAME OTHER_GAME...
#
# Builds that are not there are left out; with none left the check is
# skipped (exit 77). Exit 1 when a line differs or a game fails to give one.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
replay="$root/tests/e2e/routes/demo_full.mwreplay"
level="$root/content/levels2/demo.mwlevel"
this=$1
shift
others=()
for g in "$@"; do
  [ -x "$g" ] && [ "$(realpath "$g")" != "$(realpath "$this")" ] && others+=("$g")
done
if [ ${#others[@]} -eq 0 ]; then
  echo "determinism-check: no other build to compare with; skipped"
  exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The sanitizer build's leak report at exit is not what this checks.
export ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0
line_of() {
  XDG_DATA_HOME="$scratch/$2" "$1" --headless -- verify "$replay" "$level" 2>"$scratch/$2.err" \
    | grep -m1 '^{"finished"'
}
reference=$(line_of "$this" this)
if [ -z "$reference" ]; then
  echo "determinism-check: $this gave no verify line"; cat "$scratch/this.err"
  exit 1
fi
echo "$this: $reference"
status=0
for g in "${others[@]}"; do
  got=$(line_of "$g" other)
  echo "$g: $got"
  if [ "$got" != "$reference" ]; then
    echo "determinism-check: the lines differ"; cat "$scratch/other.err"
    status=1
  fi
done
exit $status
