#!/usr/bin/env bash
# Times one streaming encoder chunk (BM_EncoderChunk/<chunk ms>/8) of two builds in alternating
# rounds (old, new, new, old, …) and prints each side's median, their ratio, the load and the
# host's steal; the newer build also prints the streaming read of the chunk's weight bytes
# beside each of its chunks (bound_ms), the most memory allowed in that stretch.
#
#   bench/speech_streaming/streaming_compare.sh <old build> <new build> [rounds] [chunk ms]
set -euo pipefail
# Runs are held to the processors CORES names (default 0-7; empty: wherever the system puts them).
cores=${CORES-0-7}
echo "cores: ${cores:-any}"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../rounds.sh"
old_new_rounds "$@"
[ -n "$new" ] || { echo "usage: $0 <old build> <new build> [rounds] [chunk ms]" >&2; exit 2; }
chunk=${4:-160}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

run_one() {
  local b=$1 tag
  tag=$([ "$b" = "$old" ] && echo old || echo new)
  TMPDIR=$scratch ${cores:+taskset -c $cores} "$b/bench/speech_streaming/speech_streaming_bench" \
    --benchmark_filter="BM_EncoderChunk/$chunk/8/" 2>/dev/null |
    awk -v tag="$tag" '/^BM_EncoderChunk/ {
        bound = ""; for (i = 1; i <= NF; ++i) if ($i ~ /^bound_ms=/) { split($i, kv, "="); bound = kv[2] }
        print tag, $2, bound }' >>"$scratch/times"
}

ticks=$(cpu_ticks)
load_before=$(cut -d' ' -f1 /proc/loadavg)
abba_rounds "$rounds" run_one "$old" "$new"
load_after=$(cut -d' ' -f1 /proc/loadavg)
steal=$(stolen_since "$ticks")
old_ms=$(median $(awk '$1 == "old" { print $2 }' "$scratch/times"))
new_ms=$(median $(awk '$1 == "new" { print $2 }' "$scratch/times"))
bound_ms=$(median $(awk '$1 == "new" && $3 != "" { print $3 }' "$scratch/times"))
echo "chunk of $chunk ms at 8 threads, $rounds rounds, load $load_before → $load_after, steal $steal%"
echo "  old $old_ms ms   new $new_ms ms   new/old $(awk -v a="$new_ms" -v b="$old_ms" 'BEGIN { printf "%.3f", a / b }')"
[ -n "$bound_ms" ] && echo "  streaming read of the weight bytes (the bound) $bound_ms ms; new/bound $(awk -v a="$new_ms" -v b="$bound_ms" 'BEGIN { printf "%.2f", a / b }')"
awk '{ print "  " $0 }' "$scratch/times"
