#!/bin/sh
# Offline diarisation of 300 s at 8 threads for each of the given build folders, in rounds that
# go A B … B A, each run with the load and the share of processor time the host took meanwhile.
#   bench/speech_diarizer/diarizer_compare.sh before/build,build [rounds]
set -eu
builds=${1:?build folders, separated by commas}
rounds=${2:-2}
. "$(dirname "$0")/../rounds.sh"
list=$(echo "$builds" | tr ',' ' ')
echo "load: $(uptime)"
one_run() {
  b=$1
  before=$(cpu_ticks)
  line=$("$b/bench/speech_diarizer/speech_diarizer_bench" --benchmark_filter='BM_OfflineDiarisation/300/8' \
    --benchmark_format=json 2>/dev/null | python3 -c 'import json, sys
r = json.load(sys.stdin)["benchmarks"][0]
print("wall %.2f s  cpu %.1f s  RTF %.4f" % (r["real_time"], r["cpu_time"], r["real_time"] / 300))')
  steal=$(stolen_since "$before")
  echo "$b  $line  load $(cut -d' ' -f1 /proc/loadavg)  stolen $steal%"
}
abba_rounds "$rounds" one_run $list
echo "load: $(uptime)"
