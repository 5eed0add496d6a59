#!/usr/bin/env bash
# Prints one table of where every benchmark stands against its floor and its
# target (bench/targets.txt), from the CSV files `make bench` writes.
#
#   tools/bench-summary.sh RESULTS_DIR [TARGETS_FILE]
#
# RESULTS_DIR holds <program>.json per bench_<program>, written with
# --benchmark_repetitions and --benchmark_out_format=json; the medians are
# compared (CPU time, so a busy machine skews less; wall time for benchmarks
# that ask for it, named .../real_time, and the time a benchmark measured
# itself, .../manual_time). Exits 0 whether or not
# targets are met: the table is for reading, not a gate.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
results=${1:?usage: $0 RESULTS_DIR [TARGETS_FILE]}
targets=${2:-$root/bench/targets.txt}

awk -F'|' -v results="$results" '
function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
function to_ns(v, unit) { return unit == "s" ? v * 1e9 : unit == "ms" ? v * 1e6 : unit == "us" ? v * 1e3 : v }
function load(prog,    file, line, key, val, cur) {
    if (prog in loaded) return
    loaded[prog] = 1
    file = results "/" prog ".json"
    # Google Benchmark JSON, one field per line; only the medians are kept.
    while ((getline line < file) > 0) {
        if (line !~ /^ *"[a-z_]+": /) continue
        key = line; sub(/^ *"/, "", key); sub(/".*/, "", key)
        val = line; sub(/^ *"[a-z_]+": */, "", val); sub(/,$/, "", val); gsub(/"/, "", val)
        if (key == "name") { cur = (val ~ /_median$/) ? val : ""; sub(/_median$/, "", cur); continue }
        if (cur == "") continue
        if (key == "real_time") real[prog, cur] = val + 0
        else if (key == "cpu_time") cpu[prog, cur] = val + 0
        else if (key == "bytes_per_second") bps[prog, cur] = val + 0
        else if (key == "time_unit") {
            # Benchmarks timed in wall time (several threads) compare wall time.
            ns[prog, cur] = to_ns(cur ~ /\/(real|manual)_time$/ ? real[prog, cur] : cpu[prog, cur], val)
            if (!((prog, cur) in seen)) { seen[prog, cur] = 1; order[++count] = prog SUBSEP cur }
        }
    }
    close(file)
}
function fmt_time(v) { return v >= 1e6 ? sprintf("%.2f ms", v / 1e6) : v >= 1e3 ? sprintf("%.2f us", v / 1e3) : sprintf("%.1f ns", v) }
BEGIN {
    # Every program that wrote results, in name order.
    cmd = "ls " results "/*.json 2>/dev/null"
    while ((cmd | getline f) > 0) { sub(/.*\//, "", f); sub(/\.json$/, "", f); load(f) }
    close(cmd)
    printf "\n%-30s %-12s %-12s %-9s %-24s %s\n", "path", "median", "floor", "ratio", "target", "status"
    printf "%-30s %-12s %-12s %-9s %-24s %s\n", "----", "------", "-----", "-----", "------", "------"
}
/^[ \t]*#/ || NF < 5 { next }
{
    label = trim($1); prog = trim($2); b = trim($3); fl = trim($4); tg = trim($5)
    load(prog)
    covered[prog, b] = 1; covered[prog, fl] = 1
    if (!((prog, b) in seen) || !((prog, fl) in seen)) {
        printf "%-30s %-12s %-12s %-9s %-24s %s\n", label, "-", "-", "-", tg, "NOT RUN"
        next
    }
    t = ns[prog, b]; f = ns[prog, fl]; r = f > 0 ? t / f : 0
    ok = 1; n = split(tg, parts, " ")
    for (i = 1; i <= n; i++) {
        p = parts[i]
        if (p ~ /^ratio<=/) { v = substr(p, 8) + 0; if (r > v) ok = 0 }
        else if (p ~ /^ms<=/) { v = substr(p, 5) + 0; if (t > v * 1e6) ok = 0 }
        else if (p ~ /^GBps>=/) { v = substr(p, 7) + 0; if (bps[prog, b] < v * 1e9) ok = 0 }
    }
    shown = tg
    if (tg ~ /GBps/) shown = tg sprintf(" (%.2f)", bps[prog, b] / 1e9)
    printf "%-30s %-12s %-12s %-9s %-24s %s\n", label, fmt_time(t), fmt_time(f), sprintf("%.2fx", r), shown, ok ? "ok" : "MISSED"
}
END {
    for (i = 1; i <= count; i++) {
        split(order[i], k, SUBSEP)
        if ((k[1], k[2]) in covered) continue
        printf "%-30s %-12s %-12s %-9s %-24s %s\n", k[1] ": " k[2], fmt_time(ns[k[1], k[2]]), "-", "-", "(no floor)", "-"
    }
}' "$targets"
