#!/usr/bin/env bash
# The whole frame, measured on the real executable offscreen with the
# built-in frame profiler (MW_FRAME_PROFILE): not part of `make test`.
#
#   bench/frame-bench.sh frames [FRAMES] [LEVELS]   each level at 1920x1080
#       for FRAMES frames (default 1200) of random play; prints the
#       profiler's table per level: CPU per phase, median and p99,
#       allocations per phase. LEVELS (default "demo dense") are "demo" (the
#       bundled level) and the fixture levels built from bench/levels/*.txt;
#       a fixture is played in the demo's place.
#   bench/frame-bench.sh stability [MINUTES]    the demo for MINUTES of game
#       time (default 10) with random input (running, jumping, cleaning,
#       restarting, crossing the level); one line per game minute, then the
#       last minute against the second: resident memory, script objects and
#       p99 frame CPU must stay within 5%. Exits non-zero when they do not.
#       The p99 is judged against a fixed reference work the profiler times
#       in each minute (both figures are printed): this shared virtual
#       machine speeds up and slows down by tens of percent over minutes,
#       every phase of the frame together.
#
# Uses the executable of BUILD (default build-release, else build): run
# `make bench` or `make build` first. The run works on a private copy of the
# executable and its content, so nothing it writes (bytecode cache, user
# files) reaches the source tree. Input runs at a fixed 1/60 s per frame,
# so a game minute is 3600 frames (MW_STABILITY_WINDOW frames per window
# instead, for a quick check of the run itself).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-frames}
build=${BUILD:-}
if [ -z "$build" ]; then
  if [ -x "$root/build-release/bin/mopwright" ]; then build=$root/build-release; else build=$root/build; fi
fi
exe=$build/bin/mopwright
[ -x "$exe" ] || { echo "frame-bench: $exe not built" >&2; exit 1; }

work=$(mktemp -d /tmp/mw-frame-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cp -rL "$build/bin/." "$work/"

# Plays fixture level $1 (or the demo) in place of the demo level.
use_level() {
  local name=$1 levels=$work/content/levels2
  [ -f "$levels/demo.mwlevel.bundled" ] || cp "$levels/demo.mwlevel" "$levels/demo.mwlevel.bundled"
  if [ "$name" = demo ]; then
    cp "$levels/demo.mwlevel.bundled" "$levels/demo.mwlevel"
  else
    local fixture=$build/bench/levels/$name.mwlevel
    [ -f "$fixture" ] || { echo "frame-bench: $fixture not built (make bench builds it)" >&2; exit 1; }
    cp "$fixture" "$levels/demo.mwlevel"
  fi
  # A fresh user folder: no save game of an earlier run to resume.
  rm -rf "$work/home"
}

# Random play: hold a direction for a while, tap jump and clean, now and
# then restart; ends with quit at frame $1.
random_input() {
  local frames=$1 seed=${2:-7}
  awk -v frames="$frames" -v seed="$seed" 'BEGIN {
    srand(seed); f = 30; dir = "right"
    print f, "down", dir
    while (f < frames - 10) {
      step = 5 + int(rand() * 40); f += step
      r = rand()
      if (r < 0.15) { print f, "up", dir; dir = (dir == "right") ? "left" : "right"; print f, "down", dir }
      else if (r < 0.55) { print f, "down", "z"; print f + 2 + int(rand() * 20), "up", "z" }
      else if (r < 0.9) { print f, "down", "x"; print f + 2, "up", "x" }
      else if (r < 0.93) { print f, "down", "r"; print f + 2, "up", "r" }
      else { print f, "down", "up"; print f + 10, "up", "up" }
    }
    print frames, "quit"
  }' | sort -n -s -k1,1
}

run() {
  local frames=$1; shift
  random_input "$frames" > "$work/input.txt"
  mkdir -p "$work/home/data" "$work/run" && chmod 700 "$work/run"
  (cd "$work" && env SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=null MW_TEST_WINDOW_SIZE=1920x1080 \
     HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_RUNTIME_DIR="$work/run" \
     MW_TEST_INPUT="$work/input.txt" "$@" ./mopwright > "$work/out.log" 2>&1) || true
}

case "$mode" in
  frames)
    frames=${2:-1200}
    status=0
    for level in ${3:-demo dense}; do
      use_level "$level"
      run "$frames" MW_FRAME_PROFILE=$((frames - 60)) MW_FRAME_PROFILE_WARMUP=30
      echo "== level $level, 1920x1080"
      grep -A10 "^frame profile" "$work/out.log" || { cat "$work/out.log"; status=1; continue; }
      # Where the frame stands against the budget (the demo's target; the
      # dense fixture shows the headroom).
      grep -A10 "^frame profile" "$work/out.log" | awk -v level="$level" '
        $1 == "frame" && $2 == "build" { allocs = $6 }
        $1 == "frame" && NF == 5 { median = $2; p99 = $3 }
        END {
          ok = (median <= 4 && p99 <= 8 && allocs == 0)
          verdict = level == "demo" ? (ok ? "met" : "MISSED") : "the demo'"'"'s budget, for comparison"
          printf "budget: median %.3f ms (<= 4), p99 %.3f ms (<= 8), frame build allocations %d (0): %s\n",
                 median, p99, allocs, verdict
        }'
    done
    exit $status
    ;;
  stability)
    minutes=${2:-10}
    use_level demo
    window=${MW_STABILITY_WINDOW:-3600}
    # One software rasterizer thread: with two on two cores they and the
    # main thread take turns on the cores, and the main thread's CPU time
    # swings with that rather than with its own work.
    export LP_NUM_THREADS=${LP_NUM_THREADS:-1}
    run $((minutes * window + 60)) MW_FRAME_PROFILE=0 MW_FRAME_PROFILE_WARMUP=30 MW_FRAME_PROFILE_EVERY=$window
    grep "^frame window" "$work/out.log" || { cat "$work/out.log"; exit 1; }
    grep "^frame window [0-9]* *[:r]" "$work/out.log" | awk -v minutes="$minutes" '
      $4 == "reference:" { ref[$3 + 1] = $5; next }
      { n++; rss[n] = $(NF-4); objs[n] = $NF; p99[n] = $(NF-7) }
      END {
        if (n < 3) { print "stability: fewer than three minutes recorded"; exit 1 }
        bad = 0
        d_rss = (rss[n] - rss[2]) / rss[2]; d_obj = objs[2] ? (objs[n] - objs[2]) / objs[2] : 0
        d_p99 = (p99[n] - p99[2]) / p99[2]
        # The same p99 in units of the reference work timed in each window:
        # what the engine itself costs, without the machine speeding up or
        # slowing down under it.
        d_rel = (ref[n] > 0 && ref[2] > 0) ? (p99[n] / ref[n]) / (p99[2] / ref[2]) - 1 : d_p99
        printf "stability: last minute vs second: resident %+.1f%%, script objects %+.1f%%, p99 frame CPU %+.1f%%", \
               d_rss * 100, d_obj * 100, d_p99 * 100
        printf " (reference work %+.1f%%; p99 against it %+.1f%%)\n", (ref[n] - ref[2]) / ref[2] * 100, d_rel * 100
        # A handful of script objects in flight is not growth: counts within
        # 8 of each other pass whatever the percentage.
        if (objs[n] - objs[2] <= 8) d_obj = 0
        if (d_rss > 0.05 || d_obj > 0.05 || d_rel > 0.05) { print "stability: MISSED (over 5%)"; exit 1 }
        print "stability: ok"
      }'
    ;;
  *) echo "usage: $0 frames [FRAMES] | stability [MINUTES]" >&2; exit 2 ;;
esac
