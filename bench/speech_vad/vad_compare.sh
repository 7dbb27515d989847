#!/bin/sh
# One hour of audio through the Silero-sized detector on one thread (speech_vad_bench's
# BM_SileroSegmentOneHour) by two builds, an older one first, alternating old, new, new, old in
# each round; prints each build's processor seconds per hour (median), its speed against real
# time by processor time, and the new build's speed-up, with the load and the share of processor
# time the host took. With one build folder it times that build alone.
# usage: vad_compare.sh <build folder> [<newer build folder>] [rounds]
set -eu
# Runs are held to the processors CORES names (default 0-7; empty: wherever the system puts them).
cores=${CORES-0-7}
echo "cores: ${cores:-any}"
. "$(dirname "$0")/../rounds.sh"
old_new_rounds "$@"
run() { ${cores:+taskset -c $cores} "$1/bench/speech_vad/speech_vad_bench" --benchmark_filter=SileroSegmentOneHour --benchmark_format=csv 2>/dev/null | awk -F, '/SileroSegment/ { print $4 }'; }
realtime() { echo "$1" | awk '{ printf "%.0f", 3600 / $1 }'; }
echo "load: $(uptime)"
before=$(cpu_ticks)
all_old="" all_new=""
r=0
while [ $r -lt "$rounds" ]; do
  all_old="$all_old $(run "$old")"
  if [ -n "$new" ]; then all_new="$all_new $(run "$new") $(run "$new")"; fi
  all_old="$all_old $(run "$old")"
  r=$((r + 1))
done
a=$(median $all_old)
if [ -z "$new" ]; then
  echo "cpu_s_per_hour $a x_realtime_by_cpu $(realtime "$a") (runs: $all_old)"
else
  b=$(median $all_new)
  echo "old_cpu_s_per_hour $a old_x_realtime_by_cpu $(realtime "$a") new_cpu_s_per_hour $b new_x_realtime_by_cpu $(realtime "$b")"
  echo "new_over_old_speedup $(echo "$a $b" | awk '{ printf "%.3f", $1 / $2 }') (old: $all_old; new: $all_new)"
fi
echo "stolen by the host: $(stolen_since "$before")% of the busy processor time"
echo "load: $(uptime)"
