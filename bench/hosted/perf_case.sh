#!/usr/bin/env bash
# Records one editor case in JUCE's host with perf, for perf_stacks.py.
#
#   bench/hosted/perf_case.sh OUT.data BUNDLE "ACTIONS" [silence|audio] [SECONDS] [CPUS]
#
# Runs plugin-check (PLUGIN_CHECK, default build/tools/plugin-check) with the
# bundle's editor open in a private Xvfb, does the actions (the case's in
# editor_host_cost.py CASES), waits SETTLE seconds (15) from the start, then
# records the whole host with perf (cpu-clock at FREQ Hz (2000), DWARF call
# stacks) for SECONDS (10), pinned to CPUS (6,7). Prints the UI thread's id
# (the host process's own).
set -u
out=$1; bundle=$2; actions=$3; audio=${4:-silence}; secs=${5:-10}; cpus=${6:-6,7}
checker=${PLUGIN_CHECK:-build/tools/plugin-check}
flag=--editor-silence
[ "$audio" = audio ] && flag=--editor-audio
script="${actions:+$actions; }wait 100000"
scratch=$(mktemp -d)
taskset -c "$cpus" "$checker" "$bundle" --no-process --no-state --editor --xvfb $flag --editor-wait 10000 \
    --editor-actions "$script" --out-dir "$scratch" >/dev/null 2>&1 &
pid=$!
sleep "${SETTLE:-15}"
perf record -F "${FREQ:-2000}" -e cpu-clock --call-graph dwarf,16384 -p "$pid" -o "$out" -- sleep "$secs" >/dev/null 2>&1
xserver=$(awk '{print $1}' "/proc/$pid/task/$pid/children" 2>/dev/null)
kill "$pid"
sleep 1
[ -n "$xserver" ] && kill "$xserver" 2>/dev/null
rm -rf "$scratch"
echo "ui tid $pid"
