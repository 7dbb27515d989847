#!/bin/sh
# Offline diarisation of 300 s at 8 threads for each of the given build folders, in rounds that
# go A B … B A, each run with the load and the share of processor time the host took meanwhile.
#   bench/speech_diarizer/diarizer_compare.sh before/build,build [rounds]
# Every run is held to the processors CORES names (default 0-7; empty: wherever the system puts it).
set -eu
cores=${CORES-0-7}
builds=${1:?build folders, separated by commas}
rounds=${2:-2}
. "$(dirname "$0")/../rounds.sh"
list=$(echo "$builds" | tr ',' ' ')
echo "load: $(uptime)"
echo "cores: ${cores:-any}"
one_run() {
  b=$1
  before=$(cpu_ticks)
  line=$(${cores:+taskset -c $cores} "$b/bench/speech_diarizer/speech_diarizer_bench" --benchmark_filter='BM_OfflineDiarisation/300/8' \
    --benchmark_format=json 2>/dev/null | python3 -c 'import json, sys
doc = json.load(sys.stdin)
r = doc["benchmarks"][0]
print("wall %.2f s  cpu %.1f s  RTF %.4f  segmentation %.2f s  embedding %.2f s  clustering %.2f s  segments %d (%08x)  cores %s" % (
    r["real_time"], r["cpu_time"], r["real_time"] / 300, r.get("segmentation_s", 0), r.get("embedding_s", 0),
    r.get("clustering_s", 0), r.get("segments", 0), int(r.get("segments_hash", 0)), doc["context"].get("cores", "-")))')
  steal=$(stolen_since "$before")
  echo "$b  $line  load $(cut -d' ' -f1 /proc/loadavg)  stolen $steal%"
}
abba_rounds "$rounds" one_run $list
echo "load: $(uptime)"
