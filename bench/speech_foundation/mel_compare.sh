#!/bin/sh
# Our log-mel features of one hour of audio on one thread against numpy and scipy computing the
# same (mel_compare.py), alternating ours, theirs, theirs, ours in each round; prints both
# processors' seconds per hour and the ratio (> 1: ours is faster), with the load and the share
# of processor time the host took.
# usage: mel_compare.sh <build folder> [rounds]   (Debian: python3-numpy, python3-scipy)
set -eu
build=$1
rounds=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
bench=$build/bench/speech_foundation/speech_foundation_bench
cpu_ticks() { awk '/^cpu /{ busy = $2 + $3 + $4 + $7 + $8; print busy, $9 }' /proc/stat; }
ours() { "$bench" --benchmark_filter=MelTransposedOneHour --benchmark_format=csv 2>/dev/null | awk -F, '/MelTransposed/ { print $4 / 1000 }'; }
theirs() { /usr/bin/python3 "$here/mel_compare.py" | awk '{ print $2 }'; }
echo "load: $(uptime)"
before=$(cpu_ticks)
all_ours="" all_theirs=""
r=0
while [ $r -lt "$rounds" ]; do
  all_ours="$all_ours $(ours)"
  all_theirs="$all_theirs $(theirs) $(theirs)"
  all_ours="$all_ours $(ours)"
  r=$((r + 1))
done
median() { echo "$@" | tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
a=$(median $all_ours)
b=$(median $all_theirs)
echo "ours_cpu_s_per_hour $a numpy_scipy_cpu_s_per_hour $b ratio $(echo "$b $a" | awk '{ printf "%.2f", $1 / $2 }') (ours: $all_ours; theirs: $all_theirs)"
echo "$before $(cpu_ticks)" | awk '{ busy = $3 - $1; stolen = $4 - $2
  printf "stolen by the host: %.1f%% of the busy processor time\n", (busy + stolen > 0 ? 100 * stolen / (busy + stolen) : 0) }'
echo "load: $(uptime)"
