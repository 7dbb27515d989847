#!/bin/sh
# The streaming recogniser's fused decode step (BM_FusedB3B1Step, fp16 and int8 matrices, 1 and
# 8 threads) of several builds in alternating rounds (A B … B A), one line per build and case
# with the median step in microseconds, then the load and the host's steal over the run.
# usage: fused_step_compare.sh <build folder>[,<build folder>...] [rounds]
# CASES='threads:8' (a regular expression) times only the cases it matches.
set -eu
# Runs are held to the processors CORES names (default 0-7; empty: wherever the system puts them).
cores=${CORES-0-7}
echo "cores: ${cores:-any}"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../rounds.sh"
builds=$(echo "$1" | tr ',' ' ')
rounds=${2:-5}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
run_one() {
  ${cores:+taskset -c $cores} "$1/bench/speech_streaming/speech_streaming_bench" --benchmark_filter="BM_FusedB3B1Step.*${CASES:-}" --benchmark_min_time=0.5 2>/dev/null |
    awk -v b="$1" '/^BM_FusedB3B1Step/ { print b, $1, $2 }' >> "$out"
}
echo "load: $(uptime)"
before=$(cpu_ticks)
# shellcheck disable=SC2086
abba_rounds "$rounds" run_one $builds
echo "stolen by the host: $(stolen_since "$before")% of the busy processor time"
echo "load: $(uptime)"
for b in $builds; do
  for case in $(awk '{ print $2 }' "$out" | sort -u); do
    echo "$b $case $(median $(awk -v b="$b" -v c="$case" '$1 == b && $2 == c { print $3 }' "$out")) us"
  done
done
