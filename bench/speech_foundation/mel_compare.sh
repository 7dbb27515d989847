#!/bin/sh
# Our log-mel features of one hour of audio on one thread against numpy and scipy computing the
# same (mel_compare.py); prints the processors' seconds per hour (medians) and the ratio (> 1:
# ours is faster), with the load and the share of processor time the host took.
# With one build folder each round runs ours, theirs, theirs, ours. With two (an older build
# first), each round runs old, new, theirs, theirs, new, old, so both builds and the comparison
# meet the same load, and the new build's speed-up over the old one is printed too.
# usage: mel_compare.sh <build folder> [<newer build folder>] [rounds]   (Debian: python3-numpy, python3-scipy)
set -eu
# Runs are held to the processors CORES names (default 0-7; empty: wherever the system puts them).
cores=${CORES-0-7}
echo "cores: ${cores:-any}"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../rounds.sh"
old_new_rounds "$@"
ours() { ${cores:+taskset -c $cores} "$1/bench/speech_foundation/speech_foundation_bench" --benchmark_filter=MelTransposedOneHour --benchmark_format=csv 2>/dev/null | awk -F, '/MelTransposed/ { print $4 / 1000 }'; }
theirs() { ${cores:+taskset -c $cores} /usr/bin/python3 "$here/mel_compare.py" | awk '{ print $2 }'; }
ratio() { echo "$1 $2" | awk '{ printf "%.2f", $1 / $2 }'; }
echo "load: $(uptime)"
before=$(cpu_ticks)
all_old="" all_new="" all_theirs=""
r=0
while [ $r -lt "$rounds" ]; do
  all_old="$all_old $(ours "$old")"
  [ -n "$new" ] && all_new="$all_new $(ours "$new")"
  all_theirs="$all_theirs $(theirs) $(theirs)"
  [ -n "$new" ] && all_new="$all_new $(ours "$new")"
  all_old="$all_old $(ours "$old")"
  r=$((r + 1))
done
a=$(median $all_old)
b=$(median $all_theirs)
if [ -z "$new" ]; then
  echo "ours_cpu_s_per_hour $a numpy_scipy_cpu_s_per_hour $b ratio $(ratio "$b" "$a") (ours: $all_old; theirs: $all_theirs)"
else
  c=$(median $all_new)
  echo "old_cpu_s_per_hour $a new_cpu_s_per_hour $c numpy_scipy_cpu_s_per_hour $b"
  echo "ratio_old $(ratio "$b" "$a") ratio_new $(ratio "$b" "$c") new_over_old_speedup $(ratio "$a" "$c")"
  echo "(old: $all_old; new: $all_new; theirs: $all_theirs)"
fi
echo "stolen by the host: $(stolen_since "$before")% of the busy processor time"
echo "load: $(uptime)"
