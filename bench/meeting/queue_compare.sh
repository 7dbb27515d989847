#!/bin/sh
# Times the two-track meeting through the queue with the synthetic Parakeet encoder for each of
# the given build folders, in rounds that go A B … B A, and prints each run with the load and the
# share of processor time the host took meanwhile, then the medians and their ratios.
#   bench/meeting/queue_compare.sh before/build,build [minutes] [rounds]
# The queue's time is set against the encoder alone on the same windows wherever a build prints
# that (`encoder_alone_s`). Every run is held to the processors CORES names (default 0-7; empty:
# wherever the system puts it), and its line gives them with the threads a piece ran on.
set -eu
cores=${CORES-0-7}
builds=${1:?build folders, separated by commas}
minutes=${2:-10}
rounds=${3:-2}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$(dirname "$0")/../rounds.sh"
list=$(echo "$builds" | tr ',' ' ')
echo "load: $(uptime)"
echo "cores: ${cores:-any}"
one_run() {
  b=$1
  before=$(cpu_ticks)
  DORVU_MEETING_BENCH_MINUTES=$minutes ${cores:+taskset -c $cores} "$b/bench/meeting/meeting_queue_bench" \
    --benchmark_filter=SyntheticParakeet --benchmark_format=json >"$out/run.json" 2>/dev/null
  steal=$(stolen_since "$before")
  load=$(cut -d' ' -f1 /proc/loadavg)
  python3 - "$out/run.json" "$b" "$load" "$steal" >>"$out/lines" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
run = doc["benchmarks"][0]
where = doc["context"].get("cores", "-")
print(sys.argv[2], run.get("queue_s", run["real_time"]), run.get("encoder_alone_s", "-"), run.get("audio_s", 0),
    sys.argv[3], sys.argv[4], where, int(run.get("encoders_at_once", 0)), int(run.get("lane_threads", 0)),
    "%08x" % int(run.get("text_hash", 0)))
PY
  tail -1 "$out/lines" | awk '{ printf "%-40s queue %7.1f s  encoder alone %s  audio %s s  cores %s  lanes %s x %s threads  text %s  load %s  stolen %s%%\n", $1, $2, ($3 == "-" ? "-" : $3 " s"), $4, $7, $8, $9, $10, $5, $6 }'
}
abba_rounds "$rounds" one_run $list
python3 - "$out/lines" $list <<'PY'
import statistics, sys
lines = [l.split() for l in open(sys.argv[1])]
builds = sys.argv[2:]
med = {}
enc = [float(l[2]) for l in lines if l[2] != "-"]
encoder = statistics.median(enc) if enc else None
for b in builds:
    q = [float(l[1]) for l in lines if l[0] == b]
    med[b] = statistics.median(q)
    line = "%-40s median queue %.1f s over %d runs" % (b, med[b], len(q))
    if encoder:
        line += ", %.2fx the encoder alone (median %.1f s)" % (med[b] / encoder, encoder)
    print(line)
if len(builds) > 1:
    print("last over first: %.3f" % (med[builds[-1]] / med[builds[0]]))
PY
echo "load: $(uptime)"
